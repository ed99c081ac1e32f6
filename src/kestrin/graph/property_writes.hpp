// The property writes a store makes on one of its records, each reported at the store's change
// point (store_changes.hpp) once made: the same steps for a node and a relationship, in every
// store.
//
// The key handed in is the store's own copy of its text. A write that fails (allocation) changes
// nothing and reports nothing.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "kestrin/graph/records.hpp"
#include "kestrin/graph/store_changes.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin {

namespace property_writes_detail {

// The owner of a record's properties, as the property events name it.
inline changes::NodeOwner owner_of(const GraphNode& node) { return {node.id(), node.labels()}; }
inline changes::RelationshipOwner owner_of(const GraphEdge& relationship) {
  return {relationship.id(), relationship.rel_type().view()};
}
template <typename Record>
using OwnerOf = decltype(owner_of(std::declval<const Record&>()));

}  // namespace property_writes_detail

// Inserts or replaces (in place) property `key` of `record`; returns the value replaced, none
// when the key was new.
template <typename Changes, typename Record>
std::optional<Value> write_property(Changes& point, Record& record, Str key, Value value) {
  using property_writes_detail::owner_of;
  ValueMap& properties = record.properties();
  ValueMap::Exchanged written = properties.exchange(std::move(key), std::move(value));
  const MapEntry& entry = properties.entry(written.position);
  const Value* previous = written.replaced ? &*written.replaced : nullptr;
  point.report(changes::PropertySet<property_writes_detail::OwnerOf<Record>>{
      owner_of(record), entry.key.view(), previous, entry.value});
  return std::move(written.replaced);
}

// Removes property `key` of `record`, keeping the order of the rest; returns the removed value,
// none when absent.
template <typename Changes, typename Record>
std::optional<Value> take_property(Changes& point, Record& record, std::string_view key) {
  using property_writes_detail::owner_of;
  std::optional<Value> removed = record.properties().take(key);
  if (removed) {
    point.report(changes::PropertyRemoved<property_writes_detail::OwnerOf<Record>>{owner_of(record),
                                                                                   key, *removed});
  }
  return removed;
}

// Removes the properties of `record` at the positions of `removed` (ValueMap::take_at), moving
// each into its entry there.
template <typename Changes, typename Record>
void take_properties(Changes& point, Record& record, std::span<PlacedEntry> removed) {
  using property_writes_detail::owner_of;
  record.properties().take_at(removed);
  for (const PlacedEntry& placed : removed) {
    point.report(changes::PropertyRemoved<property_writes_detail::OwnerOf<Record>>{
        owner_of(record), placed.entry.key.view(), placed.entry.value});
  }
}

// Puts the properties of `removed`, absent from `record`, back at their positions
// (ValueMap::put_back).
template <typename Changes, typename Record>
void put_properties_back(Changes& point, Record& record, std::span<PlacedEntry> removed) {
  using property_writes_detail::owner_of;
  ValueMap& properties = record.properties();
  properties.put_back(removed);
  for (const PlacedEntry& placed : removed) {
    const MapEntry& entry = properties.entry(placed.position);
    point.report(changes::PropertySet<property_writes_detail::OwnerOf<Record>>{
        owner_of(record), entry.key.view(), nullptr, entry.value});
  }
}

// Replaces the whole property map of `record`.
template <typename Changes, typename Record>
void replace_properties(Changes& point, Record& record, ValueMap properties) {
  using property_writes_detail::owner_of;
  const ValueMap previous = std::exchange(record.properties(), std::move(properties));
  point.report(changes::PropertiesReplaced<property_writes_detail::OwnerOf<Record>>{
      owner_of(record), previous, record.properties()});
}

}  // namespace kestrin
