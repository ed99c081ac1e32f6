// Stored property values and their conversions to and from runtime values.
//
// A `PropertyValue` is a `Value` that holds no node, relationship or path at any depth, and a
// `PropertyMap` is a `ValueMap` of them. Sharing the representation lets a store hand its property
// maps to node and relationship values without copying, and lets conversions that have nothing to
// change return their argument as it is.
//
// The 15 stored kinds (`PropertyKind`) map onto value kinds one to one, except for the two
// extended kinds, which each have two variants:
//   - ExtendedDate: `Ordinary` is a Date value carrying the "stored as extended" mark
//     (Value::stored_as_extended); `Extended` is an ExtendedDate value;
//   - ExtendedLocalDateTime: `Ordinary` is a LocalDateTime value carrying the mark; `Extended` is
//     an ExtendedLocalDateTime value (its time of day as hour, minute, second and nanosecond).
// The mark means nothing to runtime values: comparison, hashing and the debug text ignore it, and
// from_property drops it.
//
// The conversions recurse into lists and maps up to kMaxValueDepth and throw Error
// (InvalidArgument) for a deeper value; apart from that they never fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kestrin/value/value.hpp"

namespace kestrin {

using PropertyValue = Value;
using PropertyMap = ValueMap;

enum class PropertyKind : std::uint8_t {
  Null,
  Bool,
  Integer,
  Float,
  String,
  List,
  Map,
  Date,
  Time,
  LocalTime,
  DateTime,
  LocalDateTime,
  Duration,
  ExtendedDate,
  ExtendedLocalDateTime,
};

// The stored kind of `value`. REQUIRES: `value` is not a node, relationship or path.
PropertyKind property_kind(const PropertyValue& value);

// The kind's name, which is also its tag in the dump file ("Null", "Bool", …).
std::string_view property_kind_name(PropertyKind kind);

// Stored extended values. The date-time form takes the time of day as seconds of the day and
// nanoseconds (REQUIRES: seconds < 86,400).
PropertyValue stored_extended_date(DateValue date);                                    // Ordinary
PropertyValue stored_extended_date(ExtendedDateValue date);                            // Extended
PropertyValue stored_extended_local_datetime(LocalDateTimeValue datetime);             // Ordinary
PropertyValue stored_extended_local_datetime(ExtendedDateValue date, TimeOfDay time);  // Extended

// The dump text of a stored ExtendedDate ("%Y-%m-%d" when Ordinary, the signed extended text when
// Extended) or ExtendedLocalDateTime ("%Y-%m-%dT%H:%M:%S" and fraction when Ordinary, the signed
// extended text when Extended). REQUIRES: property_kind(value) is one of those two kinds.
void format_stored_extended(std::string& out, const PropertyValue& value);

// The stored form of `value`: nodes, relationships and paths at any depth become maps
//   node:         "_id", "_labels", then the properties (a property of the same name replaces
//                 the entry in place);
//   relationship: "_id", "_type", "_start", "_end", then the properties;
//   path:         "_nodes" (node maps), "_relationships" (relationship maps).
// Everything else is kept, extended dates and date-times as the `Extended` stored variants, and a
// Date or LocalDateTime as its plain kind even when it carries the stored mark (a value read from
// the store without from_property, such as a node value's property). Returns `value` itself when
// nothing changes; otherwise only the lists and maps on the way to a change are rebuilt.
PropertyValue to_property(Value value);

// The runtime form of a stored value: the `Ordinary` extended variants become plain Date and
// LocalDateTime values; everything else is kept. Returns `property` itself when nothing changes.
Value from_property(PropertyValue property);

// to_property of every entry, in insertion order. Returns `map` itself when nothing changes.
PropertyMap to_property_map(ValueMap map);

// from_property of every entry, in stored order. Shares `map` when nothing changes.
ValueMap from_property_map(const PropertyMap& map);

}  // namespace kestrin
