// Named time zones of the system's IANA database.
//
// A zone is looked up by name only: a text that is not shaped like a zone name (empty, too long, a
// leading "/", a "." or ".." path step, a character outside letters, digits, "/", "_", "-", "+"
// and ".", or the reserved name "localtime") is unknown without any file being opened. Loaded
// zones are kept per thread, so a name is read from the database once.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "absl/time/time.h"

namespace kestrin {

// The zone named `name`, or nullopt when the database does not know it.
std::optional<absl::TimeZone> find_time_zone(std::string_view name);

// The zone's offset from UTC, in seconds east, at the instant `utc_seconds` (since 1970-01-01Z).
std::int32_t zone_offset_at(const absl::TimeZone& zone, std::int64_t utc_seconds);

// Where a wall-clock time falls in a zone.
struct ZonePlacement {
  enum class Kind : std::uint8_t { Unique, Overlap, Gap };
  Kind kind = Kind::Unique;
  // The offset of the single instant, or of the earlier instant of an overlap; for a gap, the
  // offset in force before the gap.
  std::int32_t offset = 0;
};
// `local_seconds`: the wall-clock date and time as seconds since 1970-01-01T00:00:00 (no zone).
ZonePlacement place_in_zone(const absl::TimeZone& zone, std::int64_t local_seconds);

}  // namespace kestrin
