// The conversions between runtime and stored values, which share every untouched element, the
// stored mark of extended dates, and the stored kinds with their names.
#include "kestrin/value/property.hpp"

#include <bit>
#include <vector>

#include "kestrin/temporal/format.hpp"

namespace kestrin {

namespace {

// Rebuilds what `leaf` converts inside `value`. `leaf(v, depth, out)` converts a value that is
// not a list or map: it returns true and sets `out`, or returns false when `v` stays as it is.
// convert returns false, leaving `out` alone, when nothing inside `value` changes; otherwise it
// sets `out` to the converted value, in which untouched elements are shared, not copied.
template <typename Leaf>
bool convert(const Value& value, int depth, Value& out, const Leaf& leaf);

// Converts the entries of a map and copies nothing until one of them changes. At the first change
// the entries before it are appended to `out`, and from then on every entry is, converted or
// shared, so the order is kept. If a, b and c are given and only c changes, a and b are copied
// when c is reached. `out` must start empty and is untouched when the result is false.
template <typename Leaf>
[[gnu::noinline]] bool convert_map(const ValueMap& map, int depth, ValueMap& out,
                                   const Leaf& leaf) {
  bool changed = false;
  for (std::size_t i = 0; i < map.size(); ++i) {
    const MapEntry& entry = map.entry(i);
    Value converted;
    if (convert(entry.value, depth + 1, converted, leaf)) {
      if (!changed) {
        changed = true;
        out.reserve(map.size());
        for (std::size_t j = 0; j < i; ++j) out.append_new(map.entry(j).key, map.entry(j).value);
      }
      out.append_new(entry.key, std::move(converted));
    } else if (changed) {
      // Once the copy has begun, unchanged entries must be appended too, or they would be missing
      // from the result.
      out.append_new(entry.key, entry.value);
    }
  }
  return changed;
}

// Works like convert_map, with an empty `rebuilt` standing for "nothing changed yet". That is
// unambiguous because the first change pushes its element at once, even at index 0, where there is
// no prefix to copy. An empty list therefore reports no change.
template <typename Leaf>
[[gnu::noinline]] bool convert_list(const ValueList& items, int depth, Value& out,
                                    const Leaf& leaf) {
  std::vector<Value> rebuilt;
  for (std::size_t i = 0; i < items.size(); ++i) {
    Value converted;
    if (convert(items[i], depth + 1, converted, leaf)) {
      if (rebuilt.empty()) {
        // Room for the full list is taken first, so neither the prefix nor the later elements
        // cause another allocation.
        rebuilt.reserve(items.size());
        rebuilt.assign(items.begin(), items.begin() + i);
      }
      rebuilt.push_back(std::move(converted));
    } else if (!rebuilt.empty()) {
      rebuilt.push_back(items[i]);
    }
  }
  if (rebuilt.empty()) return false;
  out = Value::list(std::move(rebuilt));
  return true;
}

// Turns the result of convert_map into a Value; to_property_map and from_property_map call
// convert_map directly because they need the bare map.
template <typename Leaf>
[[gnu::noinline]] bool convert_map_value(const ValueMap& map, int depth, Value& out,
                                         const Leaf& leaf) {
  ValueMap converted;
  if (!convert_map(map, depth, converted, leaf)) return false;
  out = Value::map(std::move(converted));
  return true;
}

// Dispatches one value, recursing through lists and maps. The depth is checked for leaves as well,
// so a too deep value fails even when nothing in it would change.
template <typename Leaf>
bool convert(const Value& value, int depth, Value& out, const Leaf& leaf) {
  check_value_depth(depth);
  switch (value.kind()) {
    case ValueKind::List: return convert_list(value.as_list(), depth, out, leaf);
    case ValueKind::Map: return convert_map_value(value.as_map(), depth, out, leaf);
    default: return leaf(value, depth, out);
  }
}

// ---- the stored mark ----------------------------------------------------------------------------

// Clears the "stored as extended" mark: a runtime value never carries it, in either direction.
struct DropStoredMark {
  bool operator()(const Value& value, int, Value& out) const {
    if (!value.stored_as_extended()) return false;
    // The mark is cleared on the copy; the input, which may be shared with the store, keeps its
    // own.
    out = value;
    out.set_stored_as_extended(false);
    return true;
  }
};

// ---- to_property --------------------------------------------------------------------------------

struct ToStoredForm {
  // Entities always report a change, so any list or map holding one is rebuilt around the new map,
  // while its other elements remain shared.
  bool operator()(const Value& value, int depth, Value& out) const {
    switch (value.kind()) {
      case ValueKind::Node: out = Value::map(node_map(value.as_node(), depth)); return true;
      case ValueKind::Relationship:
        out = Value::map(relationship_map(value.as_relationship(), depth));
        return true;
      case ValueKind::Path: out = Value::map(path_map(value.as_path(), depth)); return true;
      // A Date or LocalDateTime read from the store without from_property (node values share the
      // stored properties) is written back as the plain kind it means.
      default: return DropStoredMark{}(value, depth, out);
    }
  }

  // Keeps all 64 bits: ids from 2^63 upward turn negative, the largest becoming -1, and different
  // ids stay different.
  static Value id_value(std::uint64_t id) {
    return Value::integer(std::bit_cast<std::int64_t>(id));
  }

  // Adds the converted properties; a key already written keeps its place and takes the value.
  void add_properties(ValueMap& map, const ValueMap& properties, int depth) const {
    for (const MapEntry& entry : properties) {
      Value converted;
      // Passing *this on means that entities nested in properties become maps too. When convert
      // returns false, `converted` is still empty and the original value is used. This calls
      // insert and not append_new because a property may have the name of a field written earlier,
      // such as "_id".
      map.insert(entry.key, convert(entry.value, depth + 1, converted, *this) ? std::move(converted)
                                                                              : entry.value);
    }
  }

  // The fixed fields go in before the properties, so they hold the first places in the map;
  // relationship_map follows the same order.
  ValueMap node_map(const NodeValue& node, int depth) const {
    std::vector<Value> labels;
    labels.reserve(node.labels.size());
    for (const Str& label : node.labels) labels.push_back(Value::string(label));
    ValueMap map;
    map.reserve(2 + node.properties.size());
    map.append_new(Str("_id"), id_value(node.id));
    map.append_new(Str("_labels"), Value::list(std::move(labels)));
    add_properties(map, node.properties, depth);
    return map;
  }

  ValueMap relationship_map(const RelationshipValue& rel, int depth) const {
    ValueMap map;
    map.reserve(4 + rel.properties.size());
    map.append_new(Str("_id"), id_value(rel.id));
    map.append_new(Str("_type"), Value::string(rel.rel_type));
    map.append_new(Str("_start"), id_value(rel.start_node_id));
    map.append_new(Str("_end"), id_value(rel.end_node_id));
    add_properties(map, rel.properties, depth);
    return map;
  }

  // Nodes and relationships get the depth of the path itself, so their properties are checked one
  // level below the path.
  ValueMap path_map(const PathValue& path, int depth) const {
    std::vector<Value> nodes;
    nodes.reserve(path.nodes.size());
    for (const NodeValue& node : path.nodes) nodes.push_back(Value::map(node_map(node, depth)));
    std::vector<Value> relationships;
    relationships.reserve(path.relationships.size());
    for (const RelationshipValue& rel : path.relationships) {
      relationships.push_back(Value::map(relationship_map(rel, depth)));
    }
    ValueMap map;
    map.reserve(2);
    map.append_new(Str("_nodes"), Value::list(std::move(nodes)));
    map.append_new(Str("_relationships"), Value::list(std::move(relationships)));
    return map;
  }
};

}  // namespace

// Extended kinds have two representations, a marked Date or LocalDateTime and the separate
// extended kinds, and both give the same PropertyKind. The mark has to be read before
// from_property drops it.
PropertyKind property_kind(const PropertyValue& value) {
  switch (value.kind()) {
    case ValueKind::Null: return PropertyKind::Null;
    case ValueKind::Boolean: return PropertyKind::Bool;
    case ValueKind::Integer: return PropertyKind::Integer;
    case ValueKind::Float: return PropertyKind::Float;
    case ValueKind::String: return PropertyKind::String;
    case ValueKind::List: return PropertyKind::List;
    case ValueKind::Date:
      return value.stored_as_extended() ? PropertyKind::ExtendedDate : PropertyKind::Date;
    case ValueKind::Time: return PropertyKind::Time;
    case ValueKind::LocalTime: return PropertyKind::LocalTime;
    case ValueKind::DateTime: return PropertyKind::DateTime;
    case ValueKind::LocalDateTime:
      return value.stored_as_extended() ? PropertyKind::ExtendedLocalDateTime
                                        : PropertyKind::LocalDateTime;
    case ValueKind::Duration: return PropertyKind::Duration;
    case ValueKind::ExtendedDate: return PropertyKind::ExtendedDate;
    case ValueKind::ExtendedLocalDateTime: return PropertyKind::ExtendedLocalDateTime;
    default: return PropertyKind::Map;  // Map (entities are excluded by the contract)
  }
}

std::string_view property_kind_name(PropertyKind kind) {
  constexpr std::string_view kNames[] = {
      "Null",     "Bool",          "Integer",  "Float",        "String",
      "List",     "Map",           "Date",     "Time",         "LocalTime",
      "DateTime", "LocalDateTime", "Duration", "ExtendedDate", "ExtendedLocalDateTime",
  };
  // Indexed by the number of the kind, so the names must keep the order of PropertyKind.
  return kNames[static_cast<int>(kind)];
}

// A date that fits the plain kind is held as a Date, and only the mark records that it was stored
// as extended. After from_property it is an ordinary Date.
PropertyValue stored_extended_date(DateValue date) {
  Value value = Value::date(date);
  value.set_stored_as_extended(true);
  return value;
}

// No mark is needed, as the value's own kind already says it is extended.
PropertyValue stored_extended_date(ExtendedDateValue date) { return Value::extended_date(date); }

PropertyValue stored_extended_local_datetime(LocalDateTimeValue datetime) {
  Value value = Value::local_datetime(datetime);
  value.set_stored_as_extended(true);
  return value;
}

PropertyValue stored_extended_local_datetime(ExtendedDateValue date, TimeOfDay time) {
  // Splits the seconds since midnight: 45296 gives hour 12, minute 754 % 60 = 34 and second 56.
  // The hour fits its byte because a day has fewer than 24 * 3600 seconds to count.
  return Value::extended_local_datetime(
      ExtendedLocalDateTimeValue{date, static_cast<std::uint8_t>(time.seconds / 3600),
                                 static_cast<std::uint8_t>(time.seconds / 60 % 60),
                                 static_cast<std::uint8_t>(time.seconds % 60), time.nanos});
}

// Accepts the four kinds that the stored_extended functions above produce. The default case reads
// the value as an ExtendedLocalDateTime, so no other kind may be passed.
void format_stored_extended(std::string& out, const PropertyValue& value) {
  switch (value.kind()) {
    case ValueKind::Date: format_date(out, value.as_date()); return;
    case ValueKind::ExtendedDate:
      format_extended_date_signed(out, value.as_extended_date());
      return;
    case ValueKind::LocalDateTime: format_local_datetime(out, value.as_local_datetime()); return;
    default: format_extended_local_datetime_signed(out, value.as_extended_local_datetime()); return;
  }
}

// Returns the argument itself when nothing inside needs converting, so plain values pass through
// without being rebuilt.
PropertyValue to_property(Value value) {
  Value converted;
  if (convert(value, 0, converted, ToStoredForm{})) return converted;
  return value;
}

// Undoes only the stored mark: a node that to_property turned into a map comes back as a map.
Value from_property(PropertyValue property) {
  Value converted;
  if (convert(property, 0, converted, DropStoredMark{})) return converted;
  return property;
}

// Starts at convert_map, so the map counts as depth 0 and its values are checked from depth 1,
// just as if it were wrapped in a Value.
PropertyMap to_property_map(ValueMap map) {
  ValueMap converted;
  if (convert_map(map, 0, converted, ToStoredForm{})) return converted;
  return map;
}

ValueMap from_property_map(const PropertyMap& map) {
  ValueMap converted;
  if (convert_map(map, 0, converted, DropStoredMark{})) return converted;
  return map;
}

}  // namespace kestrin
