// The JSON form of stored property values in dump files.
//
// Every value is tagged with its stored kind: `Null` is the bare string "Null", every other kind an
// object with one member whose key is the kind's name ("Bool", "Integer", …, the names of
// `property_kind_name`) and whose value is the payload: the JSON scalar, an array of tagged values
// (List), an object of tagged values (Map), a record of texts and numbers (the temporal kinds), or
// the text of an extended date or local date-time. Floats that are not finite are written as the
// strings "NaN", "Infinity" and "-Infinity" and read back from them (null reads as NaN).
//
// Temporal texts: dates "%Y-%m-%d" (a year outside 0 to 9999 with its sign and at least four
// digits), times "%H:%M:%S" with a fraction of 3, 6 or 9 digits when there is one, zoned
// date-times as RFC 3339 with the offset "+HH:MM" (":SS" added when the offset has seconds).
//
// Nesting. The reader of dump files accepts 127 levels of arrays and objects; the writer refuses,
// with the serialise error of the dump file, a value that would need more, so every file written
// can be read back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kestrin/common/hash_table.hpp"
#include "kestrin/dump/json_reader.hpp"
#include "kestrin/dump/json_writer.hpp"
#include "kestrin/value/property.hpp"

namespace kestrin::dump {

// The deepest level of arrays and objects the dump reader accepts.
inline constexpr int kMaxReadableLevel = 127;

// "%Y-%m-%dT%H:%M:%S", then "." and 3, 6 or 9 digits of fraction (the fewest that are exact) when
// the nanoseconds are not zero.
void append_local_datetime_text(std::string& out, LocalDateTimeValue datetime);

// Writes `properties` as the object of a `properties` member whose object sits at nesting level
// `level` of the file. Throws Error (InternalError) for a value nested too deeply, and the output
// file's errors.
void write_property_map(JsonWriter& out, const PropertyMap& properties, int level);

// Texts shared by the readers of one file: keys, labels and relationship types repeat from record
// to record, so each distinct text is allocated once (up to a bound on the distinct texts kept).
// A caller that meets texts in a repeating pattern (the keys of a map by position, say) names a
// `slot`: the text last given for that slot is compared first, sparing the look-up.
class TextPool {
 public:
  static constexpr std::size_t kSlots = 16;

  Str get(std::string_view text, std::size_t slot) {
    Str& recent = recent_[slot % kSlots];
    if (recent.view() != text) recent = get(text);
    return recent;
  }
  Str get(std::string_view text);

 private:
  static constexpr std::size_t kMaxTexts = 1 << 16;
  HashMap<std::string_view, Str> texts_;  // keys view their values
  Str recent_[kSlots];
};

// The slots of TextPool that the dump reader uses for labels and relationship types; map keys
// take the slots below them, by position.
inline constexpr std::size_t kLabelSlot = TextPool::kSlots - 2;
inline constexpr std::size_t kRelTypeSlot = TextPool::kSlots - 1;

// Reads the property map at hand (`{` peeked after white space, or the invalid-type error "a map").
// A key given twice keeps its first position and its last value. Records in a row mostly have
// as many properties as the one before: the map is made with room for `size_hint` entries, and
// `size_hint` is then set to the size read.
PropertyMap read_property_map(JsonReader& in, TextPool& pool, std::size_t& size_hint);

}  // namespace kestrin::dump
