// The NetworKit store's operations, section by section: ids and names, creation, look-up and
// adjacency, shortest paths, properties, labels, deletion, and restoring from a dump.
#include "kestrin/graph/backends/networkit_backend.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <utility>

#include "absl/container/inlined_vector.h"
#include "kestrin/common/error.hpp"
#include "kestrin/common/find_from_both_ends.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/common/room.hpp"
#include "kestrin/common/seen_keys.hpp"
#include "kestrin/graph/property_writes.hpp"

namespace kestrin {

namespace {

// Keeps a list's one type (list_types_) as a relationship of `type` joins a list that held
// `size_before` entries.
void note_list_type(NameToken& one_type, std::size_t size_before, NameToken type) noexcept {
  // A mixed list keeps the empty token until it has been emptied and filled again. Types A, A, B,
  // A joining in turn give A, A, empty, empty. Removals do not update the token, so a list that is
  // back to one type may still count as mixed, which costs a look at the records but gives the
  // same answer. A stale token on an emptied list does no harm: the first entry to join overwrites
  // it, so a reused slot needs no reset.
  one_type = size_before == 0 || one_type == type ? type : NameToken{};
}

// The label list of a node being changed, taken from the node for the change so that a list
// nothing else shares changes in place (keeping its room) instead of being copied, and given back
// when the change ends: changed, or as it was, room included, when the change failed.
class LabelEdit {
 public:
  // The node has no labels while the edit lives, because its own hold on the list has to go before
  // the list can count as unshared. Nothing may read the node's labels until the edit has ended.
  explicit LabelEdit(GraphNode& node) noexcept : node_(node), labels_(node.labels()) {
    node_ = GraphNode(node_.id(), TextList(), std::move(node_.properties()));
  }
  // A copy would write a second list back to the same node when it is destroyed.
  LabelEdit(const LabelEdit&) = delete;
  LabelEdit& operator=(const LabelEdit&) = delete;
  // This also runs when items() or a change to the list throws, and that is how a failed change
  // puts the labels back. Callers give the edit a block of its own, so that the node is whole
  // again before they report the change.
  ~LabelEdit() { node_ = GraphNode(node_.id(), std::move(labels_), std::move(node_.properties())); }

  // The labels, with room for `more` beyond them (TextList::mutate); when that fails, the list
  // stays as it was.
  std::vector<Str>& items(std::size_t more = 0) { return labels_.mutate(more); }

 private:
  GraphNode& node_;
  TextList labels_;
};

}  // namespace

// ---- ids and names ------------------------------------------------------------------------------

NetworKitBackend::NodeSlot NetworKitBackend::require_node(NodeId id) const {
  // Deleting a node, or undoing its creation, stores kNoNodeSlot for its id. An old id therefore
  // ends up here as an error and never leads to the node that later took the slot.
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
  // An entry stays once it is made, even when the operation that asked for it fails or its last
  // member leaves. A known label may therefore have no members. create_node keeps pointers to
  // entries while it interns further labels, so entries must stay where they are as the map grows.
  if (auto it = labels_.find(label); it != labels_.end()) return it->second;
  Str name(label);
  // The key is made from the stored name and not from the caller's view, whose text need not
  // outlive the call.
  return labels_.emplace(name.view(), LabelEntry{name, {}}).first->second;
}

std::optional<NameToken> NetworKitBackend::label_token(std::string_view label) const {
  auto it = labels_.find(label);
  // A look-up must not intern: an unknown label gives no token and leaves the map as it was.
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

TextList NetworKitBackend::label_list_of(std::span<LabelEntry* const> entries) {
  // Nodes created one after another with the same labels share one list instead of each building
  // its own. The match depends on order: after A, B a request for B, A builds a new list and
  // remembers that one instead.
  bool same = last_label_list_.size() == entries.size();
  for (std::size_t i = 0; same && i < entries.size(); ++i) {
    // Names come from the label entries, so the same label has the same payload, and comparing
    // pointers replaces comparing text.
    same = last_label_list_[i].payload().get() == entries[i]->name.payload().get();
  }
  if (!same) {
    std::vector<Str> texts;
    texts.reserve(entries.size());
    for (const LabelEntry* entry : entries) texts.push_back(entry->name);
    last_label_list_ = TextList(std::move(texts));
  }
  return last_label_list_;
}

const GraphNode& NetworKitBackend::create_node(std::span<const std::string_view> labels,
                                               ValueMap properties) {
  // Everything that can fail happens before the first change, the room of the set that collapses
  // the labels first: the labels cost time linear in their number, each charged.
  SeenKeys<const LabelEntry*> seen;
  seen.reserve(labels.size());
  absl::InlinedVector<LabelEntry*, 2> entries;
  for (std::string_view label : labels) {
    charge_work(1);
    LabelEntry* entry = &intern_label(label);
    // Each label counts once, at its first appearance: A, B, A gives the entries A, B.
    if (seen.add(entry)) entries.push_back(entry);
  }
  TextList label_list = label_list_of(entries);
  property_keys_.intern_keys(properties);
  // Ids are handed out in order and never used again, since a deletion blanks its place in
  // slot_of_id_ and does not shrink it. With nodes 0, 1 and 2 created and node 1 deleted, the next
  // node gets id 3 although it lives in slot 1.
  const NodeId id = slot_of_id_.size();
  // One set entry per label is allocated now, because link_member below may not fail.
  stock_members(entries.size());
  reserve_one_more(slot_of_id_);
  reserve_one_more(created_in_freed_slot_);
  reserve_one_more(nodes_);
  reserve_one_more(list_types_);
  occupied_nodes_.make_room(nodes_.size() + 1);
  // The coming change is announced while label_list and properties are still whole, since both are
  // moved into the record further down. The matching report reads them from the record instead.
  changes_.prepare(changes::NodeAdded{id, label_list, properties});

  // This is the last step that can run out of memory, and the graph then changes nothing. All
  // later steps use the room reserved above.
  const NodeSlot slot = graph_.add_node();
  // nodes_ has one entry per slot of the graph, so this has to be asked before nodes_ grows. With
  // three entries, slot 3 is new and slot 1 is a reused one.
  const bool freed_slot = slot < nodes_.size();
  if (!freed_slot) {
    nodes_.emplace_back();
    list_types_.emplace_back();
  }
  slot_of_id_.push_back(slot);
  // Kept by id, next to slot_of_id_, because undo_node_creation must know whether to put the slot
  // back on the stack or to drop it.
  created_in_freed_slot_.push_back(freed_slot);
  GraphNode& node = nodes_[slot].record;
  node = GraphNode(id, std::move(label_list), std::move(properties));
  occupied_nodes_.occupy(slot);
  for (LabelEntry* entry : entries) link_member(*entry, id);
  changes_.report(changes::NodeAdded{id, node.labels(), node.properties()});
  return node;
}

const GraphEdge& NetworKitBackend::create_relationship(NodeId start, NodeId end,
                                                       std::string_view rel_type,
                                                       ValueMap properties) {
  // Both ends are checked before anything is interned or reserved, so an unknown node leaves no
  // trace.
  const NodeSlot source = require_node(start);
  const NodeSlot target = require_node(end);
  Str type = rel_types_.intern(rel_type);
  property_keys_.intern_keys(properties);
  reserve_one_more(record_of_id_);
  reserve_one_more(created_in_freed_record_);
  // A waiting free record is filled again, and the two arrays then do not grow.
  if (free_records_.empty()) {
    reserve_one_more(relationships_);
    reserve_one_more(relationship_places_);
  }
  occupied_relationships_.make_room(relationships_.size() + 1);

  // The graph numbers its edges from 0 in creation order, as the store numbers relationships, and
  // every live end is accepted: the new edge's id is the relationship id.
  const RelationshipId id = record_of_id_.size();
  changes_.prepare(changes::RelationshipAdded{id, type.view(), start, end, properties});
  // The new entries go to the ends of both lists, so the sizes before the addition are their
  // positions. With two outgoing entries at the source and none incoming at the target, the places
  // are 2 and 0. delete_relationship relies on them to find both entries without a search.
  const RelationshipPlaces places{graph_.out_edges(source).size(), graph_.in_edges(target).size()};
  // The result needs no check, as both ends were found live above. The graph's edge counter and
  // record_of_id_ must grow together here. Undoing a creation takes neither of them back, which
  // keeps the two numberings equal.
  graph_.add_edge(source, target, std::nullopt);
  note_list_type(list_types_[source].outgoing, places.out_position, name_token(type));
  note_list_type(list_types_[target].incoming, places.in_position, name_token(type));
  const bool freed_record = !free_records_.empty();
  std::size_t at = relationships_.size();
  // Records are reused from the top of the stack, so that undoing changes in reverse order meets
  // the same records again.
  if (freed_record) {
    at = free_records_.back();
    free_records_.pop_back();
  } else {
    relationships_.emplace_back();
    relationship_places_.emplace_back();
  }
  record_of_id_.push_back(at);
  created_in_freed_record_.push_back(freed_record);
  RelationshipEntry& entry = relationships_[at];
  entry.record = GraphEdge(id, std::move(type), std::move(properties));
  entry.ends = Endpoints{start, end};
  entry.live = true;
  relationship_places_[at] = places;
  occupied_relationships_.occupy(at);
  // The type and the properties have been moved into the record, so the report must read them from
  // there.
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

bool NetworKitBackend::nodes_with_property(LookupLabel label, std::string_view key,
                                           const Value& value, std::vector<NodeId>& ids) const {
  // The caller's vector may already hold ids. Only those appended by this call are put in order:
  // with 5 present and 9 and 2 found under a label, the result is 5, 2, 9. On false the ordering
  // step is skipped.
  const std::size_t first = ids.size();
  if (!changes_.get<PropertyLookup>().find(*this, label, key, value, ids)) return false;
  order_as_searched(label, std::span<NodeId>(ids).subspan(first));
  return true;
}

std::optional<std::size_t> NetworKitBackend::nodes_with_property_count(LookupLabel label,
                                                                       std::string_view key,
                                                                       const Value& value) const {
  return changes_.get<PropertyLookup>().count(*this, label, key, value);
}

bool NetworKitBackend::holds_only(LookupLabel label, std::string_view key, HeldValues held) const {
  return changes_.get<PropertyLookup>().holds_only(*this, label, key, held);
}

bool NetworKitBackend::nodes_with_property_in(LookupLabel label, std::string_view key,
                                              const LookupValues& values,
                                              std::vector<NodeId>& ids) const {
  const std::size_t first = ids.size();
  if (!changes_.get<PropertyLookup>().find_any(*this, label, key, values, ids)) return false;
  order_as_searched(label, std::span<NodeId>(ids).subspan(first));
  return true;
}

bool NetworKitBackend::nodes_in_range(LookupLabel label, std::string_view key,
                                      const ValueRange& range, std::vector<NodeId>& ids) const {
  const std::size_t first = ids.size();
  if (!changes_.get<PropertyLookup>().find_range(*this, label, key, range, ids)) return false;
  order_as_searched(label, std::span<NodeId>(ids).subspan(first));
  return true;
}

void NetworKitBackend::order_as_searched(LookupLabel label, std::span<NodeId> ids) const {
  // Ids and slots stop running in parallel once a freed slot is reused, so ordering by id and
  // ordering by place are different orders. The choice here has to match the order a search would
  // give with or without a label.
  if (label) {
    std::sort(ids.begin(), ids.end());
  } else {
    order_by_node_place(*this, ids);
  }
}

NetworKitBackend::AdjacencyRange NetworKitBackend::outgoing_relationships(
    NodeId id) const noexcept {
  // Unlike require_node, an id without a node is no error here: it gives an empty range, which
  // lets the method be noexcept.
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
  // The outgoing list is handed over first and the incoming list second, the same order in which
  // detach_delete_node collects relationships.
  return AdjacencyRange(this, id, graph_.out_edges(slot), false, graph_.in_edges(slot));
}

void NetworKitBackend::find_relationships_of_types(std::span<const NodeId> ids, bool incoming,
                                                   std::span<const NameToken> types,
                                                   bool* found) const noexcept {
  // A list of one type answers from its slot. The others take passes per group of nodes, each
  // fetching what the next reads: the lists, the records of their first relationships; then the
  // lists are read (most nodes' first relationship already answers).
  constexpr std::size_t kGroup = 64;
  // With no types given nothing is wanted, and no entry of found is set.
  const auto wanted = [&types](NameToken type) {
    return std::find(types.begin(), types.end(), type) != types.end();
  };
  std::array<std::span<const algo::AdjacencyEdge>, kGroup> lists;
  std::array<std::size_t, kGroup> first_records;
  // The arrays hold one group at a time, and the last group may be shorter: 150 ids are taken as
  // 64, 64 and 22.
  for (std::size_t from = 0; from < ids.size(); from += kGroup) {
    const std::size_t count = std::min(kGroup, ids.size() - from);
    for (std::size_t i = 0; i < count; ++i) {
      // The arrays are reused from group to group, so the old list must be cleared. An empty list
      // tells the later passes that this node is settled.
      lists[i] = {};
      // Entries that are true on entry are left alone, so the caller must have set up the array,
      // and may pass the same one for the outgoing and then the incoming direction to learn
      // whether either matches.
      const NodeSlot slot = found[from + i] ? kNoNodeSlot : slot_of(ids[from + i]);
      if (slot == kNoNodeSlot) continue;
      const auto list = incoming ? graph_.in_edges(slot) : graph_.out_edges(slot);
      if (list.empty()) continue;
      const NameToken one_type = incoming ? list_types_[slot].incoming : list_types_[slot].outgoing;
      if (one_type.text != nullptr) {
        found[from + i] = wanted(one_type);
      } else {
        lists[i] = list;
        __builtin_prefetch(list.data());
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (lists[i].empty()) continue;
      const RelationshipId id = *lists[i].front().id;
      // The bound is checked because the element is indexed here directly, before record_of has
      // looked at the id.
      if (id < record_of_id_.size()) __builtin_prefetch(&record_of_id_[id]);
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (lists[i].empty()) continue;
      first_records[i] = record_of(*lists[i].front().id);
      __builtin_prefetch(&relationships_[first_records[i]]);
    }
    for (std::size_t i = 0; i < count; ++i) {
      for (std::size_t e = 0; e < lists[i].size(); ++e) {
        // The first record was already looked up in the pass before; the others are looked up only
        // when it did not match.
        const std::size_t record = e == 0 ? first_records[i] : record_of(*lists[i][e].id);
        if (wanted(relationships_[record].record.type_token())) {
          found[from + i] = true;
          break;
        }
      }
    }
  }
}

std::size_t NetworKitBackend::adjacent_steps(std::span<const NodeId> ids, bool incoming,
                                             bool any_type, std::span<const NameToken> types,
                                             std::size_t room, std::vector<AdjacentStep>& steps,
                                             std::size_t* ends) const {
  const auto wanted = [&](NameToken type) {
    return any_type || std::find(types.begin(), types.end(), type) != types.end();
  };
  const auto list_of = [&](NodeSlot slot) {
    // A missing node counts as one with an empty list, so it is still taken and gets its entry in
    // ends.
    return slot == kNoNodeSlot ? std::span<const algo::AdjacencyEdge>()
           : incoming          ? graph_.in_edges(slot)
                               : graph_.out_edges(slot);
  };
  // First the relationships with the slots of the nodes across them, the lists some nodes ahead
  // fetched while one is read.
  constexpr std::size_t kListsAhead = 16;
  const auto fetch = [&](std::size_t r) {
    if (r >= ids.size()) return;
    const NodeSlot slot = slot_of(ids[r]);
    const auto list = list_of(slot);
    if (list.empty()) return;
    __builtin_prefetch(list.data());
    // The cast makes 64 count bytes and not entries. A prefetch is only a hint and does not fault,
    // so the address may lie past the end of a short list.
    __builtin_prefetch(reinterpret_cast<const char*>(list.data()) + 64);
    __builtin_prefetch(&list_types_[slot]);
  };
  // The first 16 lists are fetched here, and the loop then fetches the list 16 places ahead at
  // each turn, so that each list is requested once before its turn to be read.
  for (std::size_t r = 0; r < kListsAhead; ++r) fetch(r);
  const std::size_t first = steps.size();
  std::size_t taken = 0;
  std::size_t total = 0;
  for (; taken < ids.size(); ++taken) {
    fetch(taken + kListsAhead);
    const NodeSlot slot = slot_of(ids[taken]);
    const auto list = list_of(slot);
    // Whole lists count against the room, including relationships the type filter will drop. With
    // room 10 and lists of 6, 3 and 4 entries, two nodes are taken, since 6 + 3 + 4 is 13. The
    // first node is taken even when its list alone is longer than the room; otherwise a caller
    // that goes on from the returned count would never get past it.
    if (taken > 0 && total + list.size() > room) break;
    total += list.size();
    if (!list.empty()) {
      const NameToken one_type = incoming ? list_types_[slot].incoming : list_types_[slot].outgoing;
      const bool each = one_type.text == nullptr;
      // A list of one type is accepted or passed over as a whole. Records are read only for a
      // mixed list with a type filter.
      if (each || wanted(one_type)) {
        for (const algo::AdjacencyEdge& edge : list) {
          const RelationshipId id = *edge.id;
          if (each && !any_type && !wanted(relationships_[record_of(id)].record.type_token())) {
            continue;
          }
          // The node field holds a slot for now; the loop at the end replaces it with the node's
          // id.
          steps.push_back({id, edge.neighbour});
        }
      }
    }
    // This is a position in the whole steps vector, counting what was there before the call. A
    // node's steps run from the previous node's end, or from the size at entry for the first node,
    // up to here. Two equal ends mean the node has no steps.
    ends[taken] = steps.size();
  }
  // Then the nodes' ids, each record fetched some steps before it is read.
  constexpr std::size_t kAhead = 16;
  const std::size_t count = steps.size();
  // Starting at first leaves the steps of earlier calls alone: they already hold ids, which must
  // not be read as slots.
  for (std::size_t i = first; i < count; ++i) {
    if (i + kAhead < count) __builtin_prefetch(&nodes_[steps[i + kAhead].node]);
    steps[i].node = nodes_[steps[i].node].record.id();
  }
  return taken;
}

std::uint64_t NetworKitBackend::degree(NodeId id) const noexcept {
  const NodeSlot slot = slot_of(id);
  if (slot == kNoNodeSlot) return 0;
  // A self-loop stands in both lists and so counts twice.
  return graph_.out_edges(slot).size() + graph_.in_edges(slot).size();
}

// ---- shortest paths -----------------------------------------------------------------------------

StoredPath NetworKitBackend::copy_path(std::span<const NodeSlot> node_slots,
                                       std::span<const std::size_t> relationship_records) const {
  StoredPath path;
  path.nodes.reserve(node_slots.size());
  // The path holds copies of the records, so it does not refer to the store's arrays.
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
  // A path from a node to itself is that node alone, with no relationship, even when the node has
  // a self-loop.
  if (from == to) return copy_path({&from, 1}, {});

  // reached_by[s]: the record of the relationship through which slot s was first reached. A
  // slot's predecessor is fixed when it is first reached, so the search may stop as soon as it
  // reaches the end: the path is already decided.
  std::vector<std::size_t> reached_by(graph_.slot_count(), kNoRecord);
  // The queue is never popped; head moves along it, and the slots behind head are those already
  // expanded.
  std::vector<NodeSlot> queue{from};
  InterruptCheckpoint checkpoint;
  for (std::size_t head = 0; head < queue.size() && reached_by[to] == kNoRecord; ++head) {
    for (const algo::AdjacencyEdge& edge : graph_.out_edges(queue[head])) {
      checkpoint.step();
      const NodeSlot next = edge.neighbour;
      // The start has no record in reached_by, so it has to be recognised by its slot, or a cycle
      // leading back would queue it again. Among parallel relationships the first in list order is
      // kept.
      if (next == from || reached_by[next] != kNoRecord) continue;
      reached_by[next] = record_of(*edge.id);
      // This leaves only the inner loop; the outer condition then sees that the end was reached.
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
    // The search follows outgoing entries only, so the predecessor is the start node of the
    // recorded relationship. For a -r0-> b -r1-> c the walk collects c, b, a and r1, r0, and both
    // lists are reversed below.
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
  // The node is looked up before the key is interned, so an unknown id throws without adding a
  // key.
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

void NetworKitBackend::remove_node_properties(NodeId id, std::span<PlacedEntry> removed) {
  take_properties(changes_, nodes_[require_node(id)].record, removed);
}

void NetworKitBackend::remove_relationship_properties(RelationshipId id,
                                                      std::span<PlacedEntry> removed) {
  take_properties(changes_, relationships_[require_relationship(id)].record, removed);
}

void NetworKitBackend::stock_members(std::size_t count) {
  // The count is the total wanted in stock, not an addition: with one spare entry and a count of
  // 3, two are made. If memory runs out part-way, the entries already made stay in stock for later
  // use.
  if (spare_members_.size() >= count) return;
  reserve_more(spare_members_, count - spare_members_.size());
  while (spare_members_.size() < count) {
    Members one;
    // The standard set allocates an entry only on insertion, so one is inserted into a temporary
    // set and extracted. The 0 is a placeholder that link_member overwrites.
    one.insert(0);
    spare_members_.push_back(one.extract(one.begin()));
  }
}

void NetworKitBackend::link_member(LabelEntry& entry, NodeId id) noexcept {
  // The stock must not be empty here: callers run stock_members first, while failing is still
  // allowed.
  Members::node_type member = std::move(spare_members_.back());
  spare_members_.pop_back();
  // The value can be written because the entry belongs to no set at this moment. Inserting it then
  // only links it in and allocates nothing.
  member.value() = id;
  entry.members.insert(std::move(member));
}

void NetworKitBackend::unlink_member(LabelEntry& entry, NodeId id) noexcept {
  // The id must be a member, or an empty handle would go into the stock.
  Members::node_type member = entry.members.extract(id);
  // Pushing without room would allocate, which a noexcept method cannot risk, so an entry that
  // does not fit is freed. Operations that may have to be undone reserve the room beforehand.
  if (spare_members_.size() < spare_members_.capacity()) {
    spare_members_.push_back(std::move(member));
  }
}

// ---- labels -------------------------------------------------------------------------------------

void NetworKitBackend::add_label(NodeId id, std::string_view label) {
  // The largest position is cut down to the list's size, so the label goes to the end.
  insert_label(id, label, std::numeric_limits<std::size_t>::max());
}

void NetworKitBackend::insert_label(NodeId id, std::string_view label, std::size_t position) {
  const NodeSlot slot = require_node(id);
  LabelEntry& entry = intern_label(label);
  GraphNode& node = nodes_[slot].record;
  // The label's set answers in logarithmic time, whatever number of labels the node has.
  if (entry.members.contains(id)) return;
  changes_.prepare(changes::LabelAdded{id, entry.name.view(), node.properties()});
  // The entry for the label's set is secured before the node's list changes, so that list and set
  // cannot end up disagreeing.
  stock_members(1);
  {
    LabelEdit edit(node);
    std::vector<Str>& items = edit.items(1);
    // A position past the end means the end: for two labels, position 5 becomes 2. The room for
    // one more was requested above, so the insertion does not have to grow the list.
    position = std::min(position, items.size());
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(position), entry.name);
  }
  link_member(entry, id);
  changes_.report(changes::LabelAdded{id, entry.name.view(), node.properties()});
}

bool NetworKitBackend::remove_label(NodeId id, std::string_view label) {
  // True asks for room in the stock, so that restore_label can later reuse the set entry freed
  // here.
  return take_label(id, label, true);
}

void NetworKitBackend::undo_label_addition(NodeId id, std::string_view label) {
  take_label(id, label, false);
}

bool NetworKitBackend::take_label(NodeId id, std::string_view label, bool for_restore) {
  const NodeSlot slot = require_node(id);
  GraphNode& node = nodes_[slot].record;
  const TextList& labels = node.labels();
  // Undoing labels added one after another takes each off the end, REMOVE n:A:B:... mostly the
  // first ones: searched from both ends, either is found in constant time.
  const std::size_t found =
      find_from_both_ends(labels.size(), [&](std::size_t i) { return labels[i].view() == label; });
  // A label the node does not have is no error: nothing changes and nothing is reported.
  if (found == labels.size()) return false;
  const auto index = static_cast<std::ptrdiff_t>(found);
  LabelEntry& entry = label_entry(label);
  // This can fail, so it comes before the label list is touched. Undoing an addition skips it,
  // since the addition took an entry out of the stock and left its place there.
  if (for_restore) reserve_one_more(spare_members_);
  {
    LabelEdit edit(node);
    std::vector<Str>& items = edit.items();
    items.erase(items.begin() + index);
  }
  unlink_member(entry, id);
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
  // With this room unlink_member keeps every set entry freed below, and restore_node can take them
  // again without allocating.
  reserve_more(spare_members_, nodes_[slot].record.labels().size());
  graph_.remove_node(slot);
  // The emptied entry stays in nodes_, which must keep one entry per slot for as long as the graph
  // counts the slot.
  GraphNode removed = std::exchange(nodes_[slot].record, GraphNode());
  occupied_nodes_.vacate(slot);
  // The labels are read from the removed record, as the one in the slot is already blank.
  for (const Str& label : removed.labels()) unlink_member(label_entry(label.view()), id);
  slot_of_id_[id] = kNoNodeSlot;
  changes_.report(changes::NodeRemoved{id, removed.labels(), removed.properties()});
  return removed;
}

GraphNode NetworKitBackend::detach_delete_node(NodeId id) {
  const NodeSlot slot = require_node(id);
  // Outgoing in list order, then incoming in list order; a self-loop stands in both lists and
  // goes with the outgoing part.
  std::vector<RelationshipId> attached;
  // The ids are copied out first because each deletion reorders the very lists walked here. With
  // outgoing r1 (a self-loop), r2 and incoming r1, r3 the result is r1, r2, r3. The degree counts
  // r1 twice, so the reserved room is enough.
  attached.reserve(degree(id));
  for (const algo::AdjacencyEdge& edge : graph_.out_edges(slot)) attached.push_back(*edge.id);
  for (const algo::AdjacencyEdge& edge : graph_.in_edges(slot)) {
    if (edge.neighbour != slot) attached.push_back(*edge.id);
  }
  // Room for every deletion first, so that none can fail part-way.
  reserve_more(free_records_, attached.size());
  reserve_more(spare_members_, nodes_[slot].record.labels().size());
  for (RelationshipId relationship : attached) delete_relationship(relationship);
  // All relationships are gone by now, so the check in delete_node passes, and the room it asks
  // for is already there.
  return delete_node(id);
}

GraphEdge NetworKitBackend::delete_relationship(RelationshipId id) {
  const std::size_t at = require_relationship(id);
  // The only allocation comes first; after it the deletion runs through without needing memory.
  reserve_one_more(free_records_);
  RelationshipEntry& entry = relationships_[at];
  const NodeSlot source = slot_of(entry.ends.start_node_id);
  const NodeSlot target = slot_of(entry.ends.end_node_id);
  const RelationshipPlaces places = relationship_places_[at];
  // The stored places make this constant time, but they must be exact. Removing r1 from r1, r2, r3
  // leaves r3, r2, so r3 now stands at 0, and the calls below update the places of the entries
  // that moved.
  graph_.remove_edge_at(source, places.out_position, target, places.in_position);
  moved_to(graph_.out_edges(source), places.out_position, &RelationshipPlaces::out_position);
  moved_to(graph_.in_edges(target), places.in_position, &RelationshipPlaces::in_position);
  GraphEdge removed = std::exchange(entry.record, GraphEdge());
  entry.live = false;
  occupied_relationships_.vacate(at);
  // The id is blanked and not given out again, while the record itself goes on the stack for the
  // next relationship.
  record_of_id_[id] = kNoRecord;
  free_records_.push_back(at);
  changes_.report(changes::RelationshipRemoved{id, removed.rel_type().view(),
                                               entry.ends.start_node_id, entry.ends.end_node_id,
                                               removed.properties()});
  return removed;
}

// ---- restoring ----------------------------------------------------------------------------------

void NetworKitBackend::undo_node_creation(NodeId id) noexcept {
  // The id is used without a check, so the node must still exist. Every later change must have
  // been undone first: the node then has no relationships, and a new slot is the last one.
  const NodeSlot slot = slot_of_id_[id];
  const bool freed_slot = created_in_freed_slot_[id];
  GraphNode removed = std::exchange(nodes_[slot].record, GraphNode());
  occupied_nodes_.vacate(slot);
  for (const Str& label : removed.labels()) unlink_member(label_entry(label.view()), id);
  graph_.undo_add_node(slot, freed_slot);
  // nodes_ and list_types_ shrink together with the graph's slot range. A reused slot existed
  // before the creation and keeps its entries.
  if (!freed_slot) {
    nodes_.pop_back();
    list_types_.pop_back();
  }
  slot_of_id_[id] = kNoNodeSlot;
  changes_.report(changes::NodeRemoved{id, removed.labels(), removed.properties()});
}

void NetworKitBackend::undo_relationship_creation(RelationshipId id) noexcept {
  const std::size_t at = record_of_id_[id];
  RelationshipEntry& entry = relationships_[at];
  // The ends are copied because the entry may be popped from relationships_ before the report
  // below needs them.
  const Endpoints ends = entry.ends;
  // Every later change undone, its entries are the last of both lists.
  graph_.undo_add_edge(slot_of(ends.start_node_id), slot_of(ends.end_node_id));
  const GraphEdge removed = std::exchange(entry.record, GraphEdge());
  entry.live = false;
  occupied_relationships_.vacate(at);
  record_of_id_[id] = kNoRecord;
  if (created_in_freed_record_[id]) {
    free_records_.push_back(at);  // into the room the creation left
  } else {
    // With all later changes undone, a record that was newly made is the last one, so popping
    // removes the right one.
    relationships_.pop_back();
    relationship_places_.pop_back();
  }
  changes_.report(changes::RelationshipRemoved{id, removed.rel_type().view(), ends.start_node_id,
                                               ends.end_node_id, removed.properties()});
}

void NetworKitBackend::restore_node(GraphNode record, std::span<const std::size_t>) {
  // The id is read before the record is moved into its slot.
  const NodeId id = record.id();
  // The deletion left the label-set entries in the stock: this finds them there.
  stock_members(record.labels().size());
  changes_.prepare(changes::NodeAdded{id, record.labels(), record.properties()});
  // Every later change undone, the node's slot is the most recently freed one.
  const NodeSlot slot = graph_.add_node();
  // The id gets its old place back, so slot_of_id_ does not grow. created_in_freed_slot_ keeps
  // what the original creation noted, which a later undo of that creation still needs.
  slot_of_id_[id] = slot;
  GraphNode& node = nodes_[slot].record;
  node = std::move(record);
  occupied_nodes_.occupy(slot);
  for (const Str& label : node.labels()) link_member(label_entry(label.view()), id);
  changes_.report(changes::NodeAdded{id, node.labels(), node.properties()});
}

void NetworKitBackend::restore_relationship(GraphEdge record, NodeId start, NodeId end,
                                            RelationshipPlaces places) {
  const NodeSlot source = require_node(start);
  const NodeSlot target = require_node(end);
  const RelationshipId id = record.id();
  Str type = rel_types_.intern(record.rel_type().view());
  changes_.prepare(changes::RelationshipAdded{id, type.view(), start, end, record.properties()});
  // Clamped to the ends of the lists, where the relationship then goes.
  places.out_position = std::min(places.out_position, graph_.out_edges(source).size());
  places.in_position = std::min(places.in_position, graph_.in_edges(target).size());
  // Usually the deletion left its record on the stack and no room is needed. The empty case is
  // provided for before the first change to the graph.
  if (free_records_.empty()) {
    reserve_one_more(relationships_);
    reserve_one_more(relationship_places_);
    occupied_relationships_.make_room(relationships_.size() + 1);
  }
  // This must run before the edge goes back in, because it needs the size of the list without it:
  // a size of 0 makes the list take this type alone.
  note_list_type(list_types_[source].outgoing, graph_.out_edges(source).size(), name_token(type));
  note_list_type(list_types_[target].incoming, graph_.in_edges(target).size(), name_token(type));
  // The edge returns under its old id, and the graph's edge counter does not move.
  graph_.restore_edge(source, target, std::nullopt, id, places.out_position, places.in_position);
  // The entries that stood at those places went to the ends of the lists.
  const auto out = graph_.out_edges(source);
  const auto in = graph_.in_edges(target);
  // Restoring r1 at 0 into r3, r2 gives r1, r2, r3: since 0 + 1 is below 3, an entry was displaced
  // and r3 must be noted at position 2. When the relationship itself went to the end, nothing else
  // moved and there is nothing to note.
  if (places.out_position + 1 < out.size()) {
    moved_to(out, out.size() - 1, &RelationshipPlaces::out_position);
  }
  if (places.in_position + 1 < in.size()) {
    moved_to(in, in.size() - 1, &RelationshipPlaces::in_position);
  }
  // Here slot is a position in relationships_, not a node slot.
  std::size_t slot = relationships_.size();
  if (free_records_.empty()) {
    relationships_.emplace_back();
    relationship_places_.emplace_back();
  } else {
    slot = free_records_.back();
    free_records_.pop_back();
  }
  record_of_id_[id] = slot;
  RelationshipEntry& entry = relationships_[slot];
  entry.record = GraphEdge(id, std::move(type), std::move(record.properties()));
  entry.ends = Endpoints{start, end};
  entry.live = true;
  // These are the places after clamping, the ones where the entries really stand.
  relationship_places_[slot] = places;
  occupied_relationships_.occupy(slot);
  changes_.report(changes::RelationshipAdded{id, entry.record.rel_type().view(), start, end,
                                             entry.record.properties()});
}

void NetworKitBackend::restore_label(NodeId id, std::string_view label, std::size_t position,
                                     std::size_t) {
  // The last argument is not used: position alone decides where the label goes.
  insert_label(id, label, position);
}

void NetworKitBackend::restore_node_properties(NodeId id, std::span<PlacedEntry> removed) {
  GraphNode& node = nodes_[require_node(id)].record;
  // The loop takes the entries by reference, so the interned keys replace those in the caller's
  // span before they are put back.
  for (PlacedEntry& placed : removed) placed.entry.key = property_keys_.intern(placed.entry.key);
  put_properties_back(changes_, node, removed);
}

void NetworKitBackend::restore_relationship_properties(RelationshipId id,
                                                       std::span<PlacedEntry> removed) {
  GraphEdge& relationship = relationships_[require_relationship(id)].record;
  for (PlacedEntry& placed : removed) placed.entry.key = property_keys_.intern(placed.entry.key);
  put_properties_back(changes_, relationship, removed);
}

void NetworKitBackend::replace_node_properties(NodeId id, ValueMap properties) {
  GraphNode& node = nodes_[require_node(id)].record;
  property_keys_.intern_keys(properties);
  replace_properties(changes_, node, std::move(properties));
}

void NetworKitBackend::replace_relationship_properties(RelationshipId id, ValueMap properties) {
  GraphEdge& relationship = relationships_[require_relationship(id)].record;
  // Keys are interned only after the relationship was found, so an unknown id adds none.
  property_keys_.intern_keys(properties);
  replace_properties(changes_, relationship, std::move(properties));
}

}  // namespace kestrin
