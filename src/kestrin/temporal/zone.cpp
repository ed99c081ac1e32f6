// Zone look-up by name behind the name-shape check, with the thread's cache of loaded zones, and
// the placing of instants and wall-clock times in a zone.
#include "kestrin/temporal/zone.hpp"

#include <string>

#include "kestrin/common/hash_table.hpp"

namespace kestrin {

namespace {

// The longest zone name of the database has about 30 characters.
constexpr std::size_t kMaxZoneNameLength = 64;

bool is_zone_name_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '_' || c == '-' || c == '+' || c == '.';
}

// True for a text that can only name a zone of the database, never a path outside it or one of
// the special names the zone library reads from elsewhere.
bool has_zone_name_shape(std::string_view name) {
  if (name.empty() || name.size() > kMaxZoneNameLength || name == "localtime") return false;
  for (char c : name) {
    if (!is_zone_name_character(c)) return false;
  }
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view step = name.substr(start, end - start);
    if (step.empty() || step == "." || step == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<absl::TimeZone> find_time_zone(std::string_view name) {
  if (!has_zone_name_shape(name)) return std::nullopt;
  thread_local HashMap<std::string, absl::TimeZone> loaded;
  if (auto it = loaded.find(absl::string_view(name.data(), name.size())); it != loaded.end()) {
    return it->second;
  }
  absl::TimeZone zone;
  if (!absl::LoadTimeZone(std::string(name), &zone)) return std::nullopt;
  loaded.emplace(std::string(name), zone);
  return zone;
}

std::int32_t zone_offset_at(const absl::TimeZone& zone, std::int64_t utc_seconds) {
  return zone.At(absl::FromUnixSeconds(utc_seconds)).offset;
}

ZonePlacement place_in_zone(const absl::TimeZone& zone, std::int64_t local_seconds) {
  const absl::CivilSecond civil = absl::CivilSecond(1970, 1, 1, 0, 0, 0) + local_seconds;
  const absl::TimeZone::TimeInfo info = zone.At(civil);
  ZonePlacement placement;
  switch (info.kind) {
    case absl::TimeZone::TimeInfo::UNIQUE: placement.kind = ZonePlacement::Kind::Unique; break;
    case absl::TimeZone::TimeInfo::REPEATED: placement.kind = ZonePlacement::Kind::Overlap; break;
    case absl::TimeZone::TimeInfo::SKIPPED: placement.kind = ZonePlacement::Kind::Gap; break;
  }
  // For a unique or repeated time, `pre` is the (earlier) instant; for a skipped one it is the
  // instant the wall-clock time names under the offset in force before the gap.
  placement.offset = static_cast<std::int32_t>(local_seconds - absl::ToUnixSeconds(info.pre));
  return placement;
}

}  // namespace kestrin
