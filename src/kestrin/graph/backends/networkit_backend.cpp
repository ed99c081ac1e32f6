// The NetworKit store's operations, section by section: ids and names, creation, look-up and
// adjacency, shortest paths, properties, labels, deletion, and restoring from a dump.
#include "kestrin/graph/backends/networkit_backend.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "absl/container/inlined_vector.h"
#include "kestrin/common/error.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/graph/property_writes.hpp"

namespace kestrin {

namespace {

// Makes sure the next push_back cannot throw, growing geometrically.
template <typename T>
void reserve_one_more(std::vector<T>& items) {
  if (items.size() == items.capacity()) items.reserve(std::max<std::size_t>(8, items.size() * 2));
}

// The position of the entry of edge `id` in a list that holds it.
std::size_t position_of(std::span<const algo::AdjacencyEdge> list, RelationshipId id) {
  std::size_t position = 0;
  while (list[position].id != id) ++position;
  return position;
}

}  // namespace

// ---- ids and names ------------------------------------------------------------------------------

NetworKitBackend::NodeSlot NetworKitBackend::require_node(NodeId id) const {
  const NodeSlot slot = slot_of(id);
  if (slot == kNoNodeSlot) throw Error::node_not_found(id);
  return slot;
}

std::size_t NetworKitBackend::require_relationship(RelationshipId id) const {
  const std::size_t at = record_of(id);
  if (at == kNoRecord) throw Error::relationship_not_found(id);
  return at;
}

NetworKitBackend::LabelEntry& NetworKitBackend::intern_label(std::string_view label) {
  if (auto it = labels_.find(label); it != labels_.end()) return it->second;
  Str name(label);
  return labels_.emplace(name.view(), LabelEntry{name, {}}).first->second;
}

std::optional<NameToken> NetworKitBackend::label_token(std::string_view label) const {
  auto it = labels_.find(label);
  if (it == labels_.end()) return std::nullopt;
  return name_token(it->second.name);
}

std::optional<NameToken> NetworKitBackend::type_token(std::string_view rel_type) const {
  const Str* type = rel_types_.find(rel_type);
  if (type == nullptr) return std::nullopt;
  return name_token(*type);
}

std::uint64_t NetworKitBackend::label_count(std::string_view label) const {
  auto it = labels_.find(label);
  return it == labels_.end() ? 0 : it->second.members.size();
}

// ---- creation -----------------------------------------------------------------------------------

const GraphNode& NetworKitBackend::create_node(std::span<const std::string_view> labels,
                                               ValueMap properties) {
  // Everything that can fail happens before the first change.
  absl::InlinedVector<LabelEntry*, 2> entries;
  for (std::string_view label : labels) {
    LabelEntry* entry = &intern_label(label);
    if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(entry);
  }
  std::vector<Str> texts;
  texts.reserve(entries.size());
  for (LabelEntry* entry : entries) texts.push_back(entry->name);
  TextList label_list(std::move(texts));
  property_keys_.intern_keys(properties);
  const NodeId id = slot_of_id_.size();
  MemberNodes member_nodes = make_member_nodes(id, entries.size());
  reserve_one_more(slot_of_id_);
  reserve_one_more(nodes_);
  changes_.prepare(changes::NodeAdded{id, label_list, properties});

  const NodeSlot slot = graph_.add_node();
  if (slot == nodes_.size()) nodes_.emplace_back();
  slot_of_id_.push_back(slot);
  GraphNode& node = nodes_[slot].record;
  node = GraphNode(id, std::move(label_list), std::move(properties));
  add_member(entries, member_nodes);
  changes_.report(changes::NodeAdded{id, node.labels(), node.properties()});
  return node;
}

const GraphEdge& NetworKitBackend::create_relationship(NodeId start, NodeId end,
                                                       std::string_view rel_type,
                                                       ValueMap properties) {
  const NodeSlot source = require_node(start);
  const NodeSlot target = require_node(end);
  Str type = rel_types_.intern(rel_type);
  property_keys_.intern_keys(properties);
  reserve_one_more(record_of_id_);
  if (free_records_.empty()) reserve_one_more(relationships_);

  // The graph numbers its edges from 0 in creation order, as the store numbers relationships, and
  // every live end is accepted: the new edge's id is the relationship id.
  const RelationshipId id = record_of_id_.size();
  changes_.prepare(changes::RelationshipAdded{id, type.view(), start, end, properties});
  graph_.add_edge(source, target, std::nullopt);
  std::size_t at = relationships_.size();
  if (free_records_.empty()) {
    relationships_.emplace_back();
  } else {
    at = free_records_.back();
    free_records_.pop_back();
  }
  record_of_id_.push_back(at);
  RelationshipEntry& entry = relationships_[at];
  entry.record = GraphEdge(id, std::move(type), std::move(properties));
  entry.ends = Endpoints{start, end};
  entry.live = true;
  changes_.report(changes::RelationshipAdded{id, entry.record.rel_type().view(), start, end,
                                             entry.record.properties()});
  return entry.record;
}

// ---- look-up and adjacency ----------------------------------------------------------------------

NetworKitBackend::LabelRange NetworKitBackend::nodes_with_label(std::string_view label) const {
  auto it = labels_.find(label);
  if (it == labels_.end()) return LabelRange();
  return LabelRange(this, it->second.members);
}

bool NetworKitBackend::nodes_with_property(std::string_view label, std::string_view key,
                                           const Value& value, std::vector<NodeId>& ids) const {
  const std::size_t first = ids.size();
  if (!changes_.get<PropertyLookup>().find(*this, label, key, value, ids)) return false;
  std::sort(ids.begin() + static_cast<std::ptrdiff_t>(first), ids.end());
  return true;
}

NetworKitBackend::AdjacencyRange NetworKitBackend::outgoing_relationships(
    NodeId id) const noexcept {
  const NodeSlot slot = slot_of(id);
  if (slot == kNoNodeSlot) return AdjacencyRange();
  return AdjacencyRange(this, id, graph_.out_edges(slot), false, {});
}

NetworKitBackend::AdjacencyRange NetworKitBackend::incoming_relationships(
    NodeId id) const noexcept {
  const NodeSlot slot = slot_of(id);
  if (slot == kNoNodeSlot) return AdjacencyRange();
  return AdjacencyRange(this, id, graph_.in_edges(slot), true, {});
}

NetworKitBackend::AdjacencyRange NetworKitBackend::node_relationships(NodeId id) const noexcept {
  const NodeSlot slot = slot_of(id);
  if (slot == kNoNodeSlot) return AdjacencyRange();
  return AdjacencyRange(this, id, graph_.out_edges(slot), false, graph_.in_edges(slot));
}

std::uint64_t NetworKitBackend::degree(NodeId id) const noexcept {
  const NodeSlot slot = slot_of(id);
  if (slot == kNoNodeSlot) return 0;
  return graph_.out_edges(slot).size() + graph_.in_edges(slot).size();
}

// ---- shortest paths -----------------------------------------------------------------------------

StoredPath NetworKitBackend::copy_path(std::span<const NodeSlot> node_slots,
                                       std::span<const std::size_t> relationship_records) const {
  StoredPath path;
  path.nodes.reserve(node_slots.size());
  for (NodeSlot slot : node_slots) path.nodes.push_back(nodes_[slot].record);
  path.relationships.reserve(relationship_records.size());
  for (std::size_t at : relationship_records)
    path.relationships.push_back(relationships_[at].record);
  return path;
}

std::optional<StoredPath> NetworKitBackend::shortest_path(NodeId start, NodeId end) const {
  const NodeSlot from = slot_of(start);
  const NodeSlot to = slot_of(end);
  if (from == kNoNodeSlot || to == kNoNodeSlot) return std::nullopt;
  if (from == to) return copy_path({&from, 1}, {});

  // reached_by[s]: the record of the relationship through which slot s was first reached. A
  // slot's predecessor is fixed when it is first reached, so the search may stop as soon as it
  // reaches the end: the path is already decided.
  std::vector<std::size_t> reached_by(graph_.slot_count(), kNoRecord);
  std::vector<NodeSlot> queue{from};
  InterruptCheckpoint checkpoint;
  for (std::size_t head = 0; head < queue.size() && reached_by[to] == kNoRecord; ++head) {
    for (const algo::AdjacencyEdge& edge : graph_.out_edges(queue[head])) {
      checkpoint.step();
      const NodeSlot next = edge.neighbour;
      if (next == from || reached_by[next] != kNoRecord) continue;
      reached_by[next] = record_of(*edge.id);
      if (next == to) break;
      queue.push_back(next);
    }
  }
  if (reached_by[to] == kNoRecord) return std::nullopt;

  std::vector<NodeSlot> node_slots{to};
  std::vector<std::size_t> relationship_records;
  for (NodeSlot at = to; at != from;) {
    const std::size_t record = reached_by[at];
    relationship_records.push_back(record);
    at = slot_of(relationships_[record].ends.start_node_id);
    node_slots.push_back(at);
  }
  std::reverse(node_slots.begin(), node_slots.end());
  std::reverse(relationship_records.begin(), relationship_records.end());
  return copy_path(node_slots, relationship_records);
}

std::vector<StoredPath> NetworKitBackend::all_shortest_paths(NodeId start, NodeId end) const {
  std::vector<StoredPath> paths;
  if (std::optional<StoredPath> path = shortest_path(start, end)) {
    paths.push_back(std::move(*path));
  }
  return paths;
}

// ---- properties ---------------------------------------------------------------------------------

std::optional<Value> NetworKitBackend::set_node_property(NodeId id, Str key, Value value) {
  GraphNode& node = nodes_[require_node(id)].record;
  return write_property(changes_, node, property_keys_.intern(key), std::move(value));
}

std::optional<Value> NetworKitBackend::remove_node_property(NodeId id, std::string_view key) {
  return take_property(changes_, nodes_[require_node(id)].record, key);
}

std::optional<Value> NetworKitBackend::set_relationship_property(RelationshipId id, Str key,
                                                                 Value value) {
  GraphEdge& relationship = relationships_[require_relationship(id)].record;
  return write_property(changes_, relationship, property_keys_.intern(key), std::move(value));
}

std::optional<Value> NetworKitBackend::remove_relationship_property(RelationshipId id,
                                                                    std::string_view key) {
  return take_property(changes_, relationships_[require_relationship(id)].record, key);
}

// Label-set entries for `id`, allocated before a store change so that linking the node into its
// labels' sets afterwards cannot fail.
NetworKitBackend::MemberNodes NetworKitBackend::make_member_nodes(NodeId id, std::size_t count) {
  MemberNodes nodes;
  nodes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Members one;
    one.insert(id);
    nodes.push_back(one.extract(one.begin()));
  }
  return nodes;
}

void NetworKitBackend::add_member(std::span<LabelEntry* const> entries,
                                  MemberNodes& nodes) noexcept {
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i]->members.insert(std::move(nodes[i]));
}

// ---- labels -------------------------------------------------------------------------------------

void NetworKitBackend::add_label(NodeId id, std::string_view label) {
  insert_label(id, label, std::numeric_limits<std::size_t>::max());
}

void NetworKitBackend::insert_label(NodeId id, std::string_view label, std::size_t position) {
  const NodeSlot slot = require_node(id);
  LabelEntry& entry = intern_label(label);
  GraphNode& node = nodes_[slot].record;
  if (node.has_label(label)) return;
  changes_.prepare(changes::LabelAdded{id, entry.name.view(), node.properties()});
  MemberNodes member_node = make_member_nodes(id, 1);
  TextList texts = node.labels();
  std::vector<Str>& items = texts.mutate();
  position = std::min(position, items.size());
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(position), entry.name);
  entry.members.insert(std::move(member_node.front()));
  node = GraphNode(id, std::move(texts), std::move(node.properties()));
  changes_.report(changes::LabelAdded{id, entry.name.view(), node.properties()});
}

bool NetworKitBackend::remove_label(NodeId id, std::string_view label) {
  const NodeSlot slot = require_node(id);
  GraphNode& node = nodes_[slot].record;
  const TextList& labels = node.labels();
  const auto found = std::find_if(labels.begin(), labels.end(),
                                  [label](const Str& text) { return text.view() == label; });
  if (found == labels.end()) return false;
  const auto index = found - labels.begin();
  TextList texts = labels;
  std::vector<Str>& items = texts.mutate();
  items.erase(items.begin() + index);
  LabelEntry& entry = labels_.find(label)->second;
  entry.members.erase(id);
  node = GraphNode(id, std::move(texts), std::move(node.properties()));
  changes_.report(changes::LabelRemoved{id, entry.name.view(), node.properties()});
  return true;
}

// ---- deletion -----------------------------------------------------------------------------------

GraphNode NetworKitBackend::delete_node(NodeId id) {
  const NodeSlot slot = require_node(id);
  if (!graph_.out_edges(slot).empty() || !graph_.in_edges(slot).empty()) {
    throw Error::delete_error("Cannot delete node " + std::to_string(id) +
                              " because it still has relationships. Use DETACH DELETE.");
  }
  GraphNode removed = std::exchange(nodes_[slot].record, GraphNode());
  for (const Str& label : removed.labels()) labels_.find(label.view())->second.members.erase(id);
  graph_.remove_node(slot);
  slot_of_id_[id] = kNoNodeSlot;
  changes_.report(changes::NodeRemoved{id, removed.labels(), removed.properties()});
  return removed;
}

GraphNode NetworKitBackend::detach_delete_node(NodeId id) {
  const NodeSlot slot = require_node(id);
  // Outgoing in list order, then incoming in list order; a self-loop stands in both lists and
  // goes with the outgoing part.
  std::vector<RelationshipId> attached;
  attached.reserve(degree(id));
  for (const algo::AdjacencyEdge& edge : graph_.out_edges(slot)) attached.push_back(*edge.id);
  for (const algo::AdjacencyEdge& edge : graph_.in_edges(slot)) {
    if (edge.neighbour != slot) attached.push_back(*edge.id);
  }
  for (RelationshipId relationship : attached) delete_relationship(relationship);
  return delete_node(id);
}

GraphEdge NetworKitBackend::delete_relationship(RelationshipId id) {
  const std::size_t at = require_relationship(id);
  reserve_one_more(free_records_);
  RelationshipEntry& entry = relationships_[at];
  const NodeSlot source = slot_of(entry.ends.start_node_id);
  const NodeSlot target = slot_of(entry.ends.end_node_id);
  deleted_places_.insert_or_assign(id, ListPlaces{position_of(graph_.out_edges(source), id),
                                                  position_of(graph_.in_edges(target), id)});
  graph_.remove_edge(source, target, id);
  GraphEdge removed = std::exchange(entry.record, GraphEdge());
  entry.live = false;
  record_of_id_[id] = kNoRecord;
  free_records_.push_back(at);
  changes_.report(changes::RelationshipRemoved{id, removed.rel_type().view(),
                                               entry.ends.start_node_id, entry.ends.end_node_id,
                                               removed.properties()});
  return removed;
}

// ---- restoring ----------------------------------------------------------------------------------

void NetworKitBackend::restore_node(GraphNode record, std::span<const std::size_t>) {
  absl::InlinedVector<LabelEntry*, 2> entries;
  for (const Str& label : record.labels()) entries.push_back(&intern_label(label.view()));
  const NodeId id = record.id();
  MemberNodes member_nodes = make_member_nodes(id, entries.size());
  reserve_one_more(nodes_);
  changes_.prepare(changes::NodeAdded{id, record.labels(), record.properties()});
  // Every later change undone, the node's slot is the most recently freed one.
  const NodeSlot slot = graph_.add_node();
  if (slot == nodes_.size()) nodes_.emplace_back();
  slot_of_id_[id] = slot;
  GraphNode& node = nodes_[slot].record;
  node = std::move(record);
  add_member(entries, member_nodes);
  changes_.report(changes::NodeAdded{id, node.labels(), node.properties()});
}

void NetworKitBackend::restore_relationship(GraphEdge record, NodeId start, NodeId end) {
  const NodeSlot source = require_node(start);
  const NodeSlot target = require_node(end);
  const RelationshipId id = record.id();
  Str type = rel_types_.intern(record.rel_type().view());
  changes_.prepare(changes::RelationshipAdded{id, type.view(), start, end, record.properties()});
  const auto places = deleted_places_.find(id);
  const ListPlaces at =
      places == deleted_places_.end()
          ? ListPlaces{graph_.out_edges(source).size(), graph_.in_edges(target).size()}
          : places->second;
  if (free_records_.empty()) reserve_one_more(relationships_);
  graph_.restore_edge(source, target, std::nullopt, id, at.out_position, at.in_position);
  if (places != deleted_places_.end()) deleted_places_.erase(places);
  std::size_t slot = relationships_.size();
  if (free_records_.empty()) {
    relationships_.emplace_back();
  } else {
    slot = free_records_.back();
    free_records_.pop_back();
  }
  record_of_id_[id] = slot;
  RelationshipEntry& entry = relationships_[slot];
  entry.record = GraphEdge(id, std::move(type), std::move(record.properties()));
  entry.ends = Endpoints{start, end};
  entry.live = true;
  changes_.report(changes::RelationshipAdded{id, entry.record.rel_type().view(), start, end,
                                             entry.record.properties()});
}

void NetworKitBackend::restore_label(NodeId id, std::string_view label, std::size_t position,
                                     std::size_t) {
  insert_label(id, label, position);
}

void NetworKitBackend::restore_node_property(NodeId id, Str key, Value value,
                                             std::size_t position) {
  GraphNode& node = nodes_[require_node(id)].record;
  put_property_back(changes_, node, property_keys_.intern(key), std::move(value), position);
}

void NetworKitBackend::restore_relationship_property(RelationshipId id, Str key, Value value,
                                                     std::size_t position) {
  GraphEdge& relationship = relationships_[require_relationship(id)].record;
  put_property_back(changes_, relationship, property_keys_.intern(key), std::move(value), position);
}

void NetworKitBackend::replace_node_properties(NodeId id, ValueMap properties) {
  GraphNode& node = nodes_[require_node(id)].record;
  property_keys_.intern_keys(properties);
  replace_properties(changes_, node, std::move(properties));
}

void NetworKitBackend::replace_relationship_properties(RelationshipId id, ValueMap properties) {
  GraphEdge& relationship = relationships_[require_relationship(id)].record;
  property_keys_.intern_keys(properties);
  replace_properties(changes_, relationship, std::move(properties));
}

}  // namespace kestrin
