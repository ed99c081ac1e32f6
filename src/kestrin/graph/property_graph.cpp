// PropertyGraph's operations, section by section: slots and interning, creation, look-up,
// adjacency, shortest paths, properties, labels, deletion, and restoring from a dump.
#include "kestrin/graph/property_graph.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "kestrin/common/error.hpp"
#include "kestrin/common/find_from_both_ends.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/common/room.hpp"
#include "kestrin/common/seen_keys.hpp"
#include "kestrin/graph/property_writes.hpp"

namespace kestrin {

namespace {

// For the kind "node" and a limit of 5 the text reads "Cannot create node: all 5 node slots are in
// use".
Error slots_exhausted(const char* kind, Slot limit) {
  return Error::graph_operation_failed("Cannot create " + std::string(kind) + ": all " +
                                       std::to_string(limit) + " " + kind + " slots are in use");
}

}  // namespace

// Both id tables start with an entry for id 0 that has no slot. New ids are taken from the tables'
// sizes, so the first is 1, and 0 is free to mark a vacant slot in `node_ids_`.
PropertyGraph::PropertyGraph(Slot slot_limit)
    : slot_limit_(slot_limit), node_slot_of_id_(1, kNoSlot), relationship_slot_of_id_(1, kNoSlot) {}

// ---- slots and interning ------------------------------------------------------------------------

Slot PropertyGraph::require_node(NodeId id) const {
  // The operations that change a node go through this check before they touch anything, so an
  // unknown id throws with the graph unchanged.
  const Slot slot = node_slot(id);
  if (slot == kNoSlot) throw Error::node_not_found(id);
  return slot;
}

Slot PropertyGraph::require_relationship(RelationshipId id) const {
  const Slot slot = relationship_slot(id);
  if (slot == kNoSlot) throw Error::relationship_not_found(id);
  return slot;
}

// The arguments are numbers to come on top of what is held. The id tables need the full increase
// even when free slots exist, because each new node or relationship takes a new id but may reuse a
// slot.
void PropertyGraph::reserve(std::size_t nodes, std::size_t relationships) {
  reserve_more(nodes_, nodes);
  reserve_more(node_ids_, nodes);
  reserve_more(node_slot_of_id_, nodes);
  reserve_more(relationships_, relationships);
  reserve_more(relationship_slot_of_id_, relationships);
  // These sets are told a total and not an increase. Vacant slots count in it, so the room may
  // exceed what the new nodes need.
  occupied_nodes_.make_room(nodes_.size() + nodes);
  occupied_relationships_.make_room(relationships_.size() + relationships);
}

// Vacant slots are reused first, the one freed last at the front. The list of them runs through
// `out_head`, a field that an empty slot does not otherwise need.
Slot PropertyGraph::take_node_slot() {
  if (node_free_head_ != kNoSlot) {
    const Slot slot = node_free_head_;
    // Resetting `out_head` as the slot leaves the free list matters: left in place, the link to
    // the next free slot would pass for the new node's first outgoing relationship.
    node_free_head_ = std::exchange(nodes_[slot].out_head, kNoSlot);
    return slot;
  }
  if (nodes_.size() >= slot_limit_) throw slots_exhausted("node", slot_limit_);
  // Room is made in all three structures before either vector grows, so that a failed allocation
  // cannot leave `nodes_` and `node_ids_` with different lengths.
  occupied_nodes_.make_room(nodes_.size() + 1);
  reserve_one_more(nodes_);
  reserve_one_more(node_ids_);
  nodes_.emplace_back();
  node_ids_.push_back(0);
  return static_cast<Slot>(nodes_.size() - 1);
}

// Looks at the slot `take_node_slot` will hand out next, without taking it. The answer holds as
// long as no slot is taken or freed in between; a slot yet to be added has no room, hence 0.
std::uint32_t PropertyGraph::membership_room_to_take() const noexcept {
  return node_free_head_ == kNoSlot ? 0 : nodes_[node_free_head_].membership_room;
}

// Works as `take_node_slot` does, with the free list running through `next_out`. The limit applies
// to the slots in existence, so reusing a vacant one succeeds even at the limit.
Slot PropertyGraph::take_relationship_slot() {
  if (relationship_free_head_ != kNoSlot) {
    const Slot slot = relationship_free_head_;
    relationship_free_head_ = std::exchange(relationships_[slot].next_out, kNoSlot);
    return slot;
  }
  if (relationships_.size() >= slot_limit_) throw slots_exhausted("relationship", slot_limit_);
  occupied_relationships_.make_room(relationships_.size() + 1);
  reserve_one_more(relationships_);
  relationships_.emplace_back();
  return static_cast<Slot>(relationships_.size() - 1);
}

std::uint32_t PropertyGraph::intern_label(std::string_view label) {
  // Consecutive calls often ask for the same label, and this comparison spares them the hash
  // look-up. The bounds test covers the time before the first label exists.
  if (recent_label_ < labels_.size() && labels_[recent_label_].name.view() == label) {
    return recent_label_;
  }
  if (auto it = label_ids_.find(label); it != label_ids_.end()) return recent_label_ = it->second;
  // A label's id is its index in `labels_`, which memberships store; entries must therefore keep
  // their places, even once their last member is gone.
  const auto id = static_cast<std::uint32_t>(labels_.size());
  Str name(label);
  reserve_one_more(labels_);  // so that once the name is recorded, adding its entry cannot fail
  label_ids_.emplace(name.view(), id);
  labels_.push_back(LabelEntry{std::move(name), {}});
  return id;
}

// Keys are recognised by the address of their text before the table is asked, so a query that uses
// one key text again and again pays for hashing that text once.
Str PropertyGraph::intern_property_key(const Str& key) {
  const void* asked = key.payload().get();
  // The top three bits of the product choose one of eight pairs of places, so 5 leads to places 10
  // and 11. The multiplication is there because the low bits of addresses are mostly alike through
  // alignment.
  const auto bits = reinterpret_cast<std::uintptr_t>(asked);
  // Two places per text, so that two keys of one query that share a place are both kept: a miss
  // moves the first place's key to the second. A place holds the text it was asked with, so that
  // text is still the same one when its identity is.
  const std::size_t place = ((bits * 0x9E3779B97F4A7C15u) >> 61) * 2;
  // The null test keeps a key without a payload from matching a place that has not been filled
  // yet, whose address is null as well.
  for (std::size_t way = place; way < place + 2; ++way) {
    if (asked != nullptr && recent_keys_[way].asked.payload().get() == asked) {
      return recent_keys_[way].interned;
    }
  }
  Str interned = property_keys_.intern(key);
  // The inner exchange puts the new key first and hands back the former first one, which
  // overwrites the second place. The key used longest ago by this measure drops out.
  recent_keys_[place + 1] = std::exchange(recent_keys_[place], RecentKey{key, interned});
  return interned;
}

void PropertyGraph::intern_property_keys(ValueMap& properties) {
  std::size_t position = 0;
  properties.share_keys([&](const Str& key) -> const Str& {
    charge_work(1);
    // Each position in a map has its own remembered key, so maps of the same shape match place by
    // place. Positions past the last place share that one, and replace each other's key there.
    Str& recent = recent_property_keys_[std::min(position++, kRecentKeyPositions - 1)];
    // Maps made one after another mostly share their key texts: identity spares the comparison.
    const bool same = !recent.empty() && (recent.payload().get() == key.payload().get() ||
                                          recent.view() == key.view());
    // On a mismatch the place is overwritten, so the reference returned is to the interned key in
    // either case.
    if (!same) recent = intern_property_key(key);
    return recent;
  });
}

// Removes a member in constant time by moving the last one into its place. From members {4, 7, 9},
// dropping position 0 leaves {9, 7}, and slot 9's membership changes from position 2 to 0. The
// dropped node's own membership is left for the caller.
void PropertyGraph::drop_membership(std::uint32_t label, std::uint32_t position) {
  std::vector<Slot>& members = labels_[label].members;
  const Slot moved = members.back();
  members[position] = moved;
  members.pop_back();
  // Compared after the `pop_back`: equality means that the dropped member was the last one, so no
  // other node has moved. Without this exit the loop would rewrite the membership of the node
  // being dropped.
  if (position == members.size()) return;
  for (LabelMembership& membership : nodes_[moved].label_memberships()) {
    if (membership.label == label) {
      membership.position = position;
      return;
    }
  }
}

// The inverse of `drop_membership`: placing 4 at position 0 of {9, 7} sends 9 to the back and
// gives {4, 7, 9} again. The caller must have reserved room for one more member, since nothing may
// throw here, and sets the placed node's own position itself.
void PropertyGraph::place_membership(std::uint32_t label, Slot slot,
                                     std::uint32_t position) noexcept {
  std::vector<Slot>& members = labels_[label].members;
  if (position == members.size()) {
    members.push_back(slot);
    return;
  }
  const Slot moved = std::exchange(members[position], slot);
  members.push_back(moved);
  // The displaced member now sits at the end, and its membership must say so, or a later drop
  // would remove some other node from the list.
  for (LabelMembership& membership : nodes_[moved].label_memberships()) {
    if (membership.label == label) {
      membership.position = static_cast<std::uint32_t>(members.size() - 1);
      return;
    }
  }
}

// An `AdjacencyList` bundles pointers to the fields of one direction, so one body serves outgoing
// and incoming lists. The relationship's source and target must be set already, since they name
// the node whose list grows.
void PropertyGraph::link_front(Slot slot, const AdjacencyList& list) {
  RelationshipSlot& relationship = relationships_[slot];
  NodeSlot& node = nodes_[relationship.*list.node];
  relationship.*list.prev = kNoSlot;
  relationship.*list.next = node.*list.head;
  // The old head learns its predecessor while the node still points to it; with the head replaced
  // first, `slot` would become its own predecessor.
  if (node.*list.head != kNoSlot) relationships_[node.*list.head].*list.prev = slot;
  node.*list.head = slot;
  ++(node.*list.degree);
}

// Puts a restored relationship where its id belongs in a list that runs from the highest id to the
// lowest. `before` is a hint from the time of its removal, which spares the walk when it still
// holds.
void PropertyGraph::link_back(Slot slot, const AdjacencyList& list, Slot before) {
  RelationshipSlot& relationship = relationships_[slot];
  const Slot owner = relationship.*list.node;
  NodeSlot& node = nodes_[owner];
  const RelationshipId id = relationship.record.id();
  // The end of the list counts as older than anything, so the tests below need no separate case
  // for it.
  const auto older = [&](Slot other) {
    return other == kNoSlot || relationships_[other].record.id() < id;
  };
  // The hinted slot may have been vacated, reused or given to another node since, so it is checked
  // for range, occupancy and owner before its id is trusted. The new entry must then fall between
  // it and its successor; with no hint, it must be newer than the head.
  const bool belongs_there =
      before == kNoSlot ? older(node.*list.head)
                        : before < relationships_.size() && relationships_[before].occupied() &&
                              relationships_[before].*list.node == owner && !older(before) &&
                              older(relationships_[before].*list.next);
  if (!belongs_there) {
    before = kNoSlot;
    // Walks to the last relationship that is not older than the new one. In a list with ids 9, 7,
    // 3, restoring 5 stops with `before` at 7 and `next` becomes 3.
    for (Slot at = node.*list.head; !older(at); at = relationships_[at].*list.next) before = at;
  }
  const Slot next = before == kNoSlot ? node.*list.head : relationships_[before].*list.next;
  relationship.*list.prev = before;
  relationship.*list.next = next;
  if (before != kNoSlot) {
    relationships_[before].*list.next = slot;
  } else {
    node.*list.head = slot;
  }
  if (next != kNoSlot) relationships_[next].*list.prev = slot;
  ++(node.*list.degree);
}

// Joins the two neighbours to each other and leaves the relationship's own links as they were.
// `remove_relationship` then puts them to other use or clears them.
void PropertyGraph::unlink(Slot slot, const AdjacencyList& list) {
  const RelationshipSlot& relationship = relationships_[slot];
  NodeSlot& node = nodes_[relationship.*list.node];
  const Slot next = relationship.*list.next;
  const Slot prev = relationship.*list.prev;
  if (prev != kNoSlot) {
    relationships_[prev].*list.next = next;
  } else {
    // Without a predecessor the relationship was the head, so the node itself must point past it.
    node.*list.head = next;
  }
  if (next != kNoSlot) relationships_[next].*list.prev = prev;
  --(node.*list.degree);
}

// ---- creation -----------------------------------------------------------------------------------

TextList PropertyGraph::label_list_of(std::span<const LabelMembership> memberships) {
  // Nodes created one after another mostly carry the same labels: they share one list.
  bool same = last_label_list_.size() == memberships.size();
  // Comparing addresses is enough because each label has one interned name. The order counts too:
  // (A, B) after (B, A) makes a new list.
  for (std::size_t i = 0; same && i < memberships.size(); ++i) {
    same =
        last_label_list_[i].payload().get() == labels_[memberships[i].label].name.payload().get();
  }
  if (!same) {
    std::vector<Str> texts;
    texts.reserve(memberships.size());
    for (const LabelMembership& membership : memberships) {
      texts.push_back(labels_[membership.label].name);
    }
    // The new list takes the place of the remembered one, so nodes whose labels alternate between
    // two sets build a list each time.
    last_label_list_ = TextList(std::move(texts));
  }
  return last_label_list_;
}

// Works in two stages: everything the node needs is first collected and reserved, then slot,
// record and memberships are filled in without a further allocation. Repeated labels count once,
// in the order of their first mention: A, B, A gives A, B.
const GraphNode& PropertyGraph::create_node(std::span<const std::string_view> labels,
                                            ValueMap properties) {
  // Everything that can fail happens before the first change, the room of the set that collapses
  // the labels first: the labels cost time linear in their number, each charged.
  SeenKeys<std::uint32_t> seen;
  seen.reserve(labels.size());
  intern_property_keys(properties);
  absl::InlinedVector<LabelMembership, 2> memberships;
  for (std::string_view label : labels) {
    charge_work(1);
    const std::uint32_t id = intern_label(label);
    if (seen.add(id)) memberships.push_back(LabelMembership{id, 0});
  }
  TextList label_list = label_list_of(memberships);
  // The node will be appended to each member list, so its position there is the list's present
  // size. This is right only because the labels are distinct by now; a repeated one would get the
  // same position twice.
  for (LabelMembership& membership : memberships) {
    std::vector<Slot>& members = labels_[membership.label].members;
    reserve_one_more(members);
    membership.position = static_cast<std::uint32_t>(members.size());
  }
  // The array is sized against the room of the slot to be taken, so no slot may be taken or freed
  // between this line and `take_node_slot`.
  std::unique_ptr<LabelMembership[]> array =
      Memberships::array_for(memberships.size(), membership_room_to_take());
  reserve_one_more(node_slot_of_id_);
  // The id is the table's size, and the table does not shrink on deletion, so the id of a deleted
  // node is not given to a new one.
  const NodeId id = node_slot_of_id_.size();
  // The change is announced while the graph is still untouched, and reported once it is complete.
  // `take_node_slot` can still throw after the announcement, in which case no report follows.
  changes_.prepare(changes::NodeAdded{id, label_list, properties});
  const Slot slot = take_node_slot();

  // The push uses the room reserved above and gives the id its slot; the table's size must not
  // have changed since `id` was read from it.
  node_slot_of_id_.push_back(slot);
  ++node_count_;
  NodeSlot& node = nodes_[slot];
  node.record = GraphNode(id, std::move(label_list), std::move(properties));
  node_ids_[slot] = id;
  occupied_nodes_.occupy(slot);
  node.grow_room(0, memberships.size(), std::move(array));
  std::copy(memberships.begin(), memberships.end(), node.label_memberships().begin());
  for (const LabelMembership& membership : memberships) {
    // These pushes land at the positions computed above, since the member lists have not changed
    // in the meantime.
    labels_[membership.label].members.push_back(slot);
  }
  // Labels and properties were moved into the record, so the report reads them from there and not
  // from the parameters.
  changes_.report(changes::NodeAdded{id, node.record.labels(), node.record.properties()});
  return node.record;
}

const GraphEdge& PropertyGraph::create_relationship(NodeId start, NodeId end,
                                                    std::string_view rel_type,
                                                    ValueMap properties) {
  // Both end nodes are looked up before anything is interned or reserved, so a missing one leaves
  // no trace.
  const Slot source = require_node(start);
  const Slot target = require_node(end);
  Str type = intern_rel_type(rel_type);
  intern_property_keys(properties);
  reserve_one_more(relationship_slot_of_id_);
  const RelationshipId id = relationship_slot_of_id_.size();
  changes_.prepare(changes::RelationshipAdded{id, type.view(), start, end, properties});
  const Slot slot = take_relationship_slot();

  relationship_slot_of_id_.push_back(slot);
  ++relationship_count_;
  RelationshipSlot& relationship = relationships_[slot];
  relationship.record = GraphEdge(id, std::move(type), std::move(properties));
  occupied_relationships_.occupy(slot);
  relationship.source = source;
  relationship.target = target;

  // A new relationship has the highest id so far, so the front is its place in both lists. A
  // self-loop enters the outgoing and the incoming list of the same node.
  link_front(slot, kOutgoing);
  link_front(slot, kIncoming);
  changes_.report(changes::RelationshipAdded{id, relationship.record.rel_type().view(), start, end,
                                             relationship.record.properties()});
  return relationship.record;
}

// ---- look-up ------------------------------------------------------------------------------------

std::optional<Endpoints> PropertyGraph::relationship_endpoints(RelationshipId id) const noexcept {
  const Slot slot = relationship_slot(id);
  if (slot == kNoSlot) return std::nullopt;
  const RelationshipSlot& relationship = relationships_[slot];
  // Relationships store the slots of their nodes, not the ids; `node_ids_` translates them without
  // reading the larger node records.
  return Endpoints{node_ids_[relationship.source], node_ids_[relationship.target]};
}

PropertyGraph::LabelRange PropertyGraph::nodes_with_label(std::string_view label) const {
  auto it = label_ids_.find(label);
  // A label that was never interned gives an empty range, not an error.
  if (it == label_ids_.end()) return LabelRange();
  return LabelRange(nodes_.data(), labels_[it->second].members);
}

// The position is the one `restore_node` and `restore_label` accept as a place, so it has to be
// read before the removal. An absent node or label also gives 0, the same as the first member.
std::size_t PropertyGraph::label_place(NodeId id, std::string_view label) const noexcept {
  const Slot slot = node_slot(id);
  auto it = label_ids_.find(label);
  if (slot == kNoSlot || it == label_ids_.end()) return 0;
  for (const LabelMembership& membership : nodes_[slot].label_memberships()) {
    if (membership.label == it->second) return membership.position;
  }
  return 0;
}

bool PropertyGraph::nodes_with_property(LookupLabel label, std::string_view key, const Value& value,
                                        std::vector<NodeId>& ids) const {
  // Results are appended to what `ids` already holds, so its former size is noted and the
  // reordering below touches just the new part.
  const std::size_t first = ids.size();
  if (!changes_.get<PropertyLookup>().find(*this, label, key, value, ids)) return false;
  order_as_searched(label, std::span<NodeId>(ids).subspan(first));
  return true;
}

std::optional<std::size_t> PropertyGraph::nodes_with_property_count(LookupLabel label,
                                                                    std::string_view key,
                                                                    const Value& value) const {
  // No ordering step is needed here, as a count does not depend on the order of the nodes.
  return changes_.get<PropertyLookup>().count(*this, label, key, value);
}

bool PropertyGraph::holds_only(LookupLabel label, std::string_view key, HeldValues held) const {
  return changes_.get<PropertyLookup>().holds_only(*this, label, key, held);
}

bool PropertyGraph::nodes_with_property_in(LookupLabel label, std::string_view key,
                                           const LookupValues& values,
                                           std::vector<NodeId>& ids) const {
  const std::size_t first = ids.size();
  // Follows the same steps as `nodes_with_property`, for several values in one look-up and one
  // common order over all the nodes found.
  if (!changes_.get<PropertyLookup>().find_any(*this, label, key, values, ids)) return false;
  order_as_searched(label, std::span<NodeId>(ids).subspan(first));
  return true;
}

bool PropertyGraph::nodes_in_range(LookupLabel label, std::string_view key, const ValueRange& range,
                                   std::vector<NodeId>& ids) const {
  const std::size_t first = ids.size();
  if (!changes_.get<PropertyLookup>().find_range(*this, label, key, range, ids)) return false;
  order_as_searched(label, std::span<NodeId>(ids).subspan(first));
  return true;
}

// Puts nodes found through a look-up in the order a plain walk would meet them, so that the result
// does not depend on which way was taken. With ids {3, 8} at member positions 5 and 2, it gives
// {8, 3}.
void PropertyGraph::order_as_searched(LookupLabel label, std::span<NodeId> ids) const {
  if (ids.size() < 2) return;
  if (!label) {
    order_by_node_place(*this, ids);
    return;
  }
  // The label walk's order: each node's position in the label's member list.
  const std::uint32_t label_id = label_ids_.find(*label)->second;
  std::vector<std::pair<std::uint32_t, NodeId>> placed;
  placed.reserve(ids.size());
  for (const NodeId id : ids) {
    // The loop collects one pair for each id because a node carries a label at most once.
    // Positions within one label are distinct, so the sort is decided by them alone.
    for (const LabelMembership& membership : nodes_[node_slot(id)].label_memberships()) {
      if (membership.label == label_id) placed.emplace_back(membership.position, id);
    }
  }
  std::sort(placed.begin(), placed.end());
  for (std::size_t i = 0; i < placed.size(); ++i) ids[i] = placed[i].second;
}

std::optional<NameToken> PropertyGraph::label_token(std::string_view label) const {
  // The token comes from the interned name, so equal labels compare without reading their text. No
  // token means that the graph has not met the label, and no node can carry it.
  auto it = label_ids_.find(label);
  if (it == label_ids_.end()) return std::nullopt;
  return name_token(labels_[it->second].name);
}

std::optional<NameToken> PropertyGraph::type_token(std::string_view rel_type) const {
  const Str* type = rel_types_.find(rel_type);
  if (type == nullptr) return std::nullopt;
  return name_token(*type);
}

std::uint64_t PropertyGraph::label_count(std::string_view label) const {
  auto it = label_ids_.find(label);
  // The member list holds exactly the label's present nodes, so its size answers without a walk. A
  // label whose nodes are all gone gives 0, just as an unknown one does.
  return it == label_ids_.end() ? 0 : labels_[it->second].members.size();
}

// ---- adjacency ----------------------------------------------------------------------------------

PropertyGraph::AdjacencyRange PropertyGraph::outgoing_relationships(NodeId id) const noexcept {
  const Slot slot = node_slot(id);
  if (slot == kNoSlot) return AdjacencyRange();
  // The head read here is the newest relationship, so the walk along `next_out` runs from the
  // highest id to the lowest.
  return AdjacencyRange(this, id, nodes_[slot].out_head, false, kNoSlot);
}

PropertyGraph::AdjacencyRange PropertyGraph::incoming_relationships(NodeId id) const noexcept {
  const Slot slot = node_slot(id);
  if (slot == kNoSlot) return AdjacencyRange();
  return AdjacencyRange(this, id, nodes_[slot].in_head, true, kNoSlot);
}

// `found` is both input and output: nodes already marked are skipped, and an entry is set to true
// but not back to false. One call for each direction therefore answers for either direction.
void PropertyGraph::find_relationships_of_types(std::span<const NodeId> ids, bool incoming,
                                                std::span<const NameToken> types,
                                                bool* found) const noexcept {
  // Per group of nodes, the first relationship of each list is fetched; then the lists are read in
  // turns, a relationship of each at a time, each next one fetched as its list's turn passes, so
  // that the reads of the scattered records overlap (most nodes' first relationship answers).
  constexpr std::size_t kGroup = 64;
  std::array<Slot, kGroup> at;
  std::array<std::uint32_t, kGroup> of;  // the node of each list still read
  for (std::size_t from = 0; from < ids.size(); from += kGroup) {
    const std::size_t count = std::min(kGroup, ids.size() - from);
    std::size_t live = 0;
    for (std::size_t i = 0; i < count; ++i) {
      // Answered nodes and unknown ids both get no slot, and so take no part in the rounds. For an
      // unknown id, `found` stays as it was.
      const Slot slot = found[from + i] ? kNoSlot : node_slot(ids[from + i]);
      const Slot head = slot == kNoSlot ? kNoSlot
                        : incoming      ? nodes_[slot].in_head
                                        : nodes_[slot].out_head;
      if (head == kNoSlot) continue;
      prefetch_relationship(head);
      at[live] = head;
      of[live++] = static_cast<std::uint32_t>(i);
    }
    while (live > 0) {
      // A round: each list's relationship, in the order their fetches were started.
      std::size_t kept = 0;
      // Lists still unanswered are packed to the front as the round goes on. `kept` cannot pass
      // `l`, so no list is overwritten before it has had its turn.
      for (std::size_t l = 0; l < live; ++l) {
        const RelationshipSlot& relationship = relationships_[at[l]];
        if (std::find(types.begin(), types.end(), relationship.record.type_token()) !=
            types.end()) {
          found[from + of[l]] = true;
          continue;
        }
        const Slot next = incoming ? relationship.next_in : relationship.next_out;
        if (next != kNoSlot) {
          prefetch_relationship(next);
          at[kept] = next;
          of[kept++] = of[l];
        }
      }
      live = kept;
    }
  }
}

// Appends the matching relationships of as many leading nodes as fit in `room`, and returns how
// many nodes were taken; the caller goes on from there. After the call the steps of node r end at
// `ends[r]` and begin where those of node r - 1 end.
std::size_t PropertyGraph::adjacent_steps(std::span<const NodeId> ids, bool incoming, bool any_type,
                                          std::span<const NameToken> types, std::size_t room,
                                          std::vector<AdjacentStep>& steps,
                                          std::size_t* ends) const {
  const AdjacencyList& list = incoming ? kIncoming : kOutgoing;
  const auto degree_of = [&](NodeId id) -> std::size_t {
    const Slot slot = node_slot(id);
    return slot == kNoSlot ? 0 : nodes_[slot].*list.degree;
  };
  // Each list is given a place for its whole degree; ends[r] first holds where node r's begins.
  const std::size_t first = steps.size();
  std::size_t taken = 0;
  std::size_t total = 0;
  for (; taken < ids.size(); ++taken) {
    const std::size_t degree = degree_of(ids[taken]);
    // With room for 100 and degrees 60, 30 and 20, two nodes are taken, 90 places in all. The
    // first node is taken even if it exceeds the room by itself, since the caller would otherwise
    // make no progress.
    if (taken > 0 && total + degree > room) break;
    ends[taken] = first + total;
    total += degree;
  }
  steps.resize(first + total);

  // A window of lists in flight: each reads one record, fetches its next and yields to the next
  // list; a list that ends gives its place to the next node's. Each record may lie across two
  // cache lines, so the window holds enough lists to keep the core's outstanding misses busy.
  struct Cursor {
    Slot at;
    std::size_t write;
    std::size_t node;
  };
  constexpr std::size_t kInFlight = 32;
  std::array<Cursor, kInFlight> window;
  std::size_t opened = 0;
  // Gives a cursor the next node that has relationships, passing over those without, and returns
  // false when no taken node is left to start.
  const auto open = [&](Cursor& cursor) {
    while (opened < taken) {
      const std::size_t r = opened++;
      const Slot slot = node_slot(ids[r]);
      const Slot head = slot == kNoSlot ? kNoSlot : nodes_[slot].*list.head;
      if (head == kNoSlot) continue;  // ends[r] stays where its empty place begins
      prefetch_relationship(head);
      cursor = {head, ends[r], r};
      return true;
    }
    return false;
  };
  std::size_t active = 0;
  while (active < kInFlight && open(window[active])) ++active;
  const auto wanted = [&](const RelationshipSlot& relationship) {
    return any_type ||
           std::find(types.begin(), types.end(), relationship.record.type_token()) != types.end();
  };
  while (active > 0) {
    // The index advances inside the body, because a cursor that runs out may be replaced by
    // another one that still needs its turn at the same index.
    for (std::size_t i = 0; i < active;) {
      Cursor& cursor = window[i];
      const RelationshipSlot& relationship = relationships_[cursor.at];
      if (wanted(relationship)) {
        // Each cursor writes within the places set aside for its own node, so the steps stay
        // grouped by node and in list order although the lists are read in turns.
        steps[cursor.write++] = {relationship.record.id(),
                                 node_ids_[incoming ? relationship.source : relationship.target]};
      }
      cursor.at = relationship.*list.next;
      if (cursor.at != kNoSlot) {
        prefetch_relationship(cursor.at);
        ++i;
        continue;
      }
      // Until now `ends` held where the node's places begin; from here it holds where its kept
      // steps stop, still before the gaps are closed.
      ends[cursor.node] = cursor.write;
      if (open(cursor)) {
        ++i;
      } else {
        // The last active cursor fills the vacated place, and `i` stays put so that this cursor is
        // read in the same pass.
        cursor = window[--active];
      }
    }
  }
  // Closes up the places of the relationships of other types.
  std::size_t write = first;
  // `place` follows the places as they were given out, `write` the closed-up result. With degrees
  // 3 and 2 of which 1 and 2 are kept, the second node's steps move from place 3 to place 1, and
  // `ends` becomes 1, 3.
  std::size_t place = first;
  for (std::size_t r = 0; r < taken; ++r) {
    const std::size_t kept = ends[r] - place;
    if (write != place) {
      // The target lies before the source, so copying forwards is right even where the two
      // overlap.
      std::copy_n(steps.begin() + static_cast<std::ptrdiff_t>(place), kept,
                  steps.begin() + static_cast<std::ptrdiff_t>(write));
    }
    // Steps on by the whole degree, not by what was kept, to reach the next node's first place.
    // The degrees must be the same as in the first pass.
    place += degree_of(ids[r]);
    write += kept;
    ends[r] = write;
  }
  steps.resize(write);
  return taken;
}

PropertyGraph::AdjacencyRange PropertyGraph::node_relationships(NodeId id) const noexcept {
  const Slot slot = node_slot(id);
  if (slot == kNoSlot) return AdjacencyRange();
  // Both heads are handed over, the incoming one in the argument where the one-directional ranges
  // pass `kNoSlot`.
  return AdjacencyRange(this, id, nodes_[slot].out_head, false, nodes_[slot].in_head);
}

std::uint64_t PropertyGraph::degree(NodeId id) const noexcept {
  const Slot slot = node_slot(id);
  if (slot == kNoSlot) return 0;
  // Widened before the addition so that two large 32-bit degrees cannot overflow. A self-loop
  // counts twice, once in each direction.
  return std::uint64_t{nodes_[slot].out_degree} + nodes_[slot].in_degree;
}

// ---- shortest paths -----------------------------------------------------------------------------

StoredPath PropertyGraph::copy_path(std::span<const Slot> node_slots,
                                    std::span<const Slot> relationship_slots) const {
  // Callers pass the slots from start to end, with one more node than relationships; a path from a
  // node to itself is one node and nothing else.
  StoredPath path;
  path.nodes.reserve(node_slots.size());
  for (Slot slot : node_slots) path.nodes.push_back(nodes_[slot].record);
  path.relationships.reserve(relationship_slots.size());
  for (Slot slot : relationship_slots) path.relationships.push_back(relationships_[slot].record);
  return path;
}

std::optional<StoredPath> PropertyGraph::shortest_path(NodeId start, NodeId end) const {
  const Slot from = node_slot(start);
  const Slot to = node_slot(end);
  if (from == kNoSlot || to == kNoSlot) return std::nullopt;
  // The search below does not record how the start was reached, so this case has to be answered
  // before it.
  if (from == to) return copy_path({&from, 1}, {});

  // reached_by[n]: the relationship through which node slot n was first reached. Every node's
  // predecessor is fixed when it is first reached, so the search may stop as soon as it reaches
  // the end node: the path is already decided.
  std::vector<Slot> reached_by(nodes_.size(), kNoSlot);
  // The queue is a vector read through `head` and not popped. Each node enters it at most once, so
  // it cannot outgrow the number of node slots.
  std::vector<Slot> queue{from};
  InterruptCheckpoint checkpoint;
  for (std::size_t head = 0; head < queue.size() && reached_by[to] == kNoSlot; ++head) {
    for (Slot r = nodes_[queue[head]].out_head; r != kNoSlot; r = relationships_[r].next_out) {
      checkpoint.step();
      const Slot next = relationships_[r].target;
      // The start has no entry in `reached_by`, so it needs its own test: on a cycle back to it,
      // it would otherwise be queued again. For the other nodes the first relationship stays,
      // which among equally short paths favours the newest one in each list.
      if (next == from || reached_by[next] != kNoSlot) continue;
      reached_by[next] = r;
      if (next == to) break;
      queue.push_back(next);
    }
  }
  if (reached_by[to] == kNoSlot) return std::nullopt;

  std::vector<Slot> node_slots{to};
  std::vector<Slot> relationship_slots;
  // Follows the recorded relationships back to the start. Each leads to a node reached earlier, so
  // the walk ends; it collects the path in reverse, and the two reversals below set it right.
  for (Slot at = to; at != from;) {
    const Slot r = reached_by[at];
    relationship_slots.push_back(r);
    at = relationships_[r].source;
    node_slots.push_back(at);
  }
  std::reverse(node_slots.begin(), node_slots.end());
  std::reverse(relationship_slots.begin(), relationship_slots.end());
  return copy_path(node_slots, relationship_slots);
}

// First measures distances and notes for each node all relationships arriving from the level
// before, then walks those back from the end to list every path. Relationships are followed from
// source to target only, and two parallel ones give two paths.
std::vector<StoredPath> PropertyGraph::all_shortest_paths(NodeId start, NodeId end) const {
  std::vector<StoredPath> paths;
  const Slot from = node_slot(start);
  const Slot to = node_slot(end);
  if (from == kNoSlot || to == kNoSlot) return paths;
  if (from == to) {
    paths.push_back(copy_path({&from, 1}, {}));
    return paths;
  }

  // Level-wise search. Each reached node keeps the list of relationships that reach it from the
  // previous level, in the order they were met; a relationship's source is its predecessor.
  constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  struct Predecessor {
    Slot relationship;
    std::uint32_t next;  // next entry of the same node's list
  };
  std::vector<std::uint32_t> distance(nodes_.size(), kNone);
  std::vector<std::uint32_t> first(nodes_.size(), kNone);
  std::vector<std::uint32_t> last(nodes_.size(), kNone);
  std::vector<Predecessor> predecessors;
  // Appends to the node's list, which is threaded through the one shared vector by index. `last`
  // makes the append take constant time and keeps the order in which the relationships were met.
  auto record = [&](Slot node, Slot relationship) {
    const auto entry = static_cast<std::uint32_t>(predecessors.size());
    predecessors.push_back(Predecessor{relationship, kNone});
    if (first[node] == kNone) {
      first[node] = entry;
    } else {
      predecessors[last[node]].next = entry;
    }
    last[node] = entry;
  };

  InterruptCheckpoint checkpoint;
  std::vector<Slot> queue{from};
  distance[from] = 0;
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const Slot node = queue[head];
    // The search goes on after the end node is first reached, since other nodes of the same level
    // may lead to it too. It stops at the first node as far away as the end.
    const std::uint32_t d = distance[node];
    // Nodes at the end node's level or beyond reach no shortest path to it.
    if (distance[to] != kNone && d >= distance[to]) break;
    for (Slot r = nodes_[node].out_head; r != kNoSlot; r = relationships_[r].next_out) {
      checkpoint.step();
      const Slot next = relationships_[r].target;
      // With A to B, A to C, B to D and C to D, the first relationship into D sets its distance to
      // 2 and the second is added by the branch below. Relationships to the same level or an
      // earlier one lie on no shortest path and are passed over.
      if (distance[next] == kNone) {
        distance[next] = d + 1;
        record(next, r);
        queue.push_back(next);
      } else if (distance[next] == d + 1) {
        record(next, r);
      }
    }
  }
  if (distance[to] == kNone) return paths;

  // Depth-first enumeration backwards from the end node with an explicit stack. Entry i's `via`
  // is the relationship chosen into its node from the node of entry i + 1.
  struct Frame {
    Slot node;
    std::uint32_t cursor;  // next predecessor entry to try
    Slot via;
  };
  // The bottom entry is the end node, and each entry above it is one step nearer to the start, so
  // the stack is as deep as the present partial path is long.
  std::vector<Frame> stack{Frame{to, first[to], kNoSlot}};
  std::vector<Slot> node_slots;
  std::vector<Slot> relationship_slots;
  while (!stack.empty()) {
    // The number of paths can grow far beyond that of nodes: ten diamonds in a row give 2^10 =
    // 1024 of them. The checkpoint therefore counts in this phase as well.
    checkpoint.step();
    Frame& top = stack.back();
    if (top.node == from) {
      node_slots.clear();
      relationship_slots.clear();
      // Read from the top down, the stack gives the path from start to end. The topmost entry is
      // the start, which no relationship of the path enters, so its `via` is left out.
      for (std::size_t i = stack.size(); i-- > 0;) {
        node_slots.push_back(stack[i].node);
        if (i + 1 < stack.size()) relationship_slots.push_back(stack[i].via);
      }
      paths.push_back(copy_path(node_slots, relationship_slots));
      stack.pop_back();
      continue;
    }
    // All ways into this node have been tried. Popping it returns to the entry below, whose cursor
    // already points to its next choice.
    if (top.cursor == kNone) {
      stack.pop_back();
      continue;
    }
    const Predecessor& entry = predecessors[top.cursor];
    // Cursor and `via` are written before the push below, which may move the stack's storage and
    // leave `top` dangling.
    top.cursor = entry.next;
    top.via = entry.relationship;
    const Slot previous = relationships_[entry.relationship].source;
    stack.push_back(Frame{previous, first[previous], kNoSlot});
  }
  return paths;
}

// ---- properties ---------------------------------------------------------------------------------

std::optional<Value> PropertyGraph::set_node_property(NodeId id, Str key, Value value) {
  // The node is looked up first, so an unknown id throws before the key is interned.
  GraphNode& node = nodes_[require_node(id)].record;
  return write_property(changes_, node, intern_property_key(key), std::move(value));
}

std::optional<Value> PropertyGraph::remove_node_property(NodeId id, std::string_view key) {
  // The key is not interned: removing a property should not add a key text that the graph has not
  // met.
  return take_property(changes_, nodes_[require_node(id)].record, key);
}

std::optional<Value> PropertyGraph::set_relationship_property(RelationshipId id, Str key,
                                                              Value value) {
  GraphEdge& relationship = relationships_[require_relationship(id)].record;
  return write_property(changes_, relationship, intern_property_key(key), std::move(value));
}

std::optional<Value> PropertyGraph::remove_relationship_property(RelationshipId id,
                                                                 std::string_view key) {
  return take_property(changes_, relationships_[require_relationship(id)].record, key);
}

void PropertyGraph::remove_node_properties(NodeId id, std::span<PlacedEntry> removed) {
  // The span holds the same kind of entries that `restore_node_properties` accepts to undo this
  // removal.
  take_properties(changes_, nodes_[require_node(id)].record, removed);
}

void PropertyGraph::remove_relationship_properties(RelationshipId id,
                                                   std::span<PlacedEntry> removed) {
  take_properties(changes_, relationships_[require_relationship(id)].record, removed);
}

// ---- labels -------------------------------------------------------------------------------------

bool PropertyGraph::carries(Slot slot, std::uint32_t label) const {
  // The shorter of the node's memberships and the label's members is searched: adding many labels
  // to one node, each carried by few nodes, costs time linear in their number.
  const std::vector<Slot>& members = labels_[label].members;
  const std::span<const LabelMembership> held = nodes_[slot].label_memberships();
  if (members.size() < held.size()) {
    // The work charged is the length of the list about to be searched, the shorter one. For a
    // label no node carries yet it is 0, however many labels this node has.
    charge_work(members.size());
    return std::find(members.begin(), members.end(), slot) != members.end();
  }
  charge_work(held.size());
  return std::any_of(held.begin(), held.end(),
                     [label](const LabelMembership& m) { return m.label == label; });
}

void PropertyGraph::add_label(NodeId id, std::string_view label) {
  constexpr std::size_t kEnd = std::numeric_limits<std::size_t>::max();
  // The largest size stands for the end in both lists: `insert_label` cuts it down to the number
  // of labels and of members.
  insert_label(id, label, kEnd, kEnd);
}

// `position` is the label's index among the node's labels, `place` the node's index among the
// label's members. Both are cut to the list's end when too large, and a label already carried
// changes and reports nothing.
void PropertyGraph::insert_label(NodeId id, std::string_view label, std::size_t position,
                                 std::size_t place) {
  const Slot slot = require_node(id);
  const std::uint32_t label_id = intern_label(label);
  if (carries(slot, label_id)) return;
  NodeSlot& node = nodes_[slot];
  const Str& name = labels_[label_id].name;
  // Announced after the test for a label already carried and before the first change, so listeners
  // hear of no addition that turns out to be none.
  changes_.prepare(changes::LabelAdded{id, name.view(), node.record.properties()});
  std::vector<Slot>& members = labels_[label_id].members;
  reserve_one_more(members);
  const std::size_t count = node.record.labels().size();
  position = std::min(position, count);
  const auto at = static_cast<std::ptrdiff_t>(position);
  // Labels added one after another grow the room geometrically, as a vector does.
  const std::uint32_t room = Memberships::grown_room(count + 1, node.membership_room);
  std::unique_ptr<LabelMembership[]> array = Memberships::array_for(room, node.membership_room);
  // The last step that can fail: room in the label list (it has room when the label comes back).
  // A list that another node or a value shares is copied with its room.
  std::vector<Str>& items = node.record.labels_.mutate(1);

  // Nothing fails from here on.
  node.grow_room(count, room, std::move(array));
  // A place at the size of the member list means an append, which `place_membership` does without
  // displacing another node.
  const auto member_position = static_cast<std::uint32_t>(std::min(place, members.size()));
  const std::span<LabelMembership> memberships =
      node.memberships.of(count + 1, node.membership_room);
  // Opens a gap at `position`: with labels A, B, C and position 1, B and C move up one place. The
  // span already includes the extra place at its end, which holds nothing yet.
  std::copy_backward(memberships.begin() + at, memberships.end() - 1, memberships.end());
  memberships[position] = LabelMembership{label_id, member_position};
  // The label list takes the name at the same index as the membership, since the two run in
  // parallel and `remove_label` uses one index for both.
  items.insert(items.begin() + at, name);
  place_membership(label_id, slot, member_position);
  changes_.report(changes::LabelAdded{id, name.view(), node.record.properties()});
}

bool PropertyGraph::remove_label(NodeId id, std::string_view label) {
  const Slot slot = require_node(id);
  auto it = label_ids_.find(label);
  // A label the graph does not know cannot be on the node. Searching instead of interning keeps
  // such a request from adding a label.
  if (it == label_ids_.end()) return false;
  const std::uint32_t label_id = it->second;
  NodeSlot& node = nodes_[slot];
  const std::span<LabelMembership> held = node.label_memberships();
  // Undoing labels added one after another takes each off the end, REMOVE n:A:B:... mostly the
  // first ones: searched from both ends, either is found in constant time.
  const std::size_t found =
      find_from_both_ends(held.size(), [&](std::size_t i) { return held[i].label == label_id; });
  if (found == held.size()) return false;
  const auto index = static_cast<std::ptrdiff_t>(found);
  const auto membership = held.begin() + index;
  // Read before the memberships close up, as the entry is overwritten further down.
  const std::uint32_t position = membership->position;
  // The one step that can fail: a label list that another node or a value shares is copied, with
  // its room (restoring the label takes it back into that room).
  std::vector<Str>& items = node.record.labels_.mutate();

  // Nothing fails from here on. The label's last member moves into the dropped place: another
  // node's membership changes, or none when this node was that last member. The node keeps its
  // membership room.
  drop_membership(label_id, position);
  // Closes the gap while keeping the order of the other labels, unlike the member list, where the
  // last one jumps in. The label list below loses the same index.
  std::copy(membership + 1, held.end(), membership);
  items.erase(items.begin() + index);
  changes_.report(
      changes::LabelRemoved{id, labels_[label_id].name.view(), node.record.properties()});
  return true;
}

// ---- deletion -----------------------------------------------------------------------------------

GraphNode PropertyGraph::remove_node(Slot slot) {
  // Callers must have removed the node's relationships: `out_head` becomes the link of the free
  // list below, and a list still hanging there would be lost.
  NodeSlot& node = nodes_[slot];
  for (const LabelMembership& membership : node.label_memberships()) {
    drop_membership(membership.label, membership.position);
  }
  // The slot keeps the memberships' room, for restore_node.
  GraphNode removed = std::exchange(node.record, GraphNode());
  // From here the slot counts as vacant: no id, not occupied, and the old id leads nowhere. The
  // id's table entry stays, so `restore_node` can fill it again.
  node_ids_[slot] = 0;
  occupied_nodes_.vacate(slot);
  node_slot_of_id_[removed.id()] = kNoSlot;
  // The slot goes to the front of the free list and is the next to be taken. Undoing deletions in
  // reverse order thus gets the slots back together with their membership room.
  node.out_head = node_free_head_;
  node_free_head_ = slot;
  --node_count_;
  // Reported from the removed record, as the slot has been emptied by now.
  changes_.report(changes::NodeRemoved{removed.id(), removed.labels(), removed.properties()});
  return removed;
}

GraphEdge PropertyGraph::remove_relationship(Slot slot) {
  // Unlinking comes first: it finds the nodes through the source and target, and needs `next_out`
  // before that field turns into the free list's link.
  unlink(slot, kOutgoing);
  unlink(slot, kIncoming);
  RelationshipSlot& relationship = relationships_[slot];
  // The ids of the end nodes are needed for the report. They can still be read, because a node
  // gives up its slot after its relationships are gone.
  const NodeId start = node_ids_[relationship.source];
  const NodeId end = node_ids_[relationship.target];
  GraphEdge removed = std::exchange(relationship.record, GraphEdge());
  occupied_relationships_.vacate(slot);
  relationship_slot_of_id_[removed.id()] = kNoSlot;
  relationship.next_in = kNoSlot;
  relationship.next_out = relationship_free_head_;
  relationship_free_head_ = slot;
  --relationship_count_;
  changes_.report(changes::RelationshipRemoved{removed.id(), removed.rel_type().view(), start, end,
                                               removed.properties()});
  return removed;
}

GraphNode PropertyGraph::delete_node(NodeId id) {
  const Slot slot = require_node(id);
  // Refused before anything changes. Both lists are tested, since a node may have relationships in
  // one direction only.
  if (nodes_[slot].out_head != kNoSlot || nodes_[slot].in_head != kNoSlot) {
    throw Error::constraint_violation(
        "Cannot delete node " + std::to_string(id) +
        " because it still has relationships. Use DETACH DELETE to remove relationships.");
  }
  return remove_node(slot);
}

GraphNode PropertyGraph::detach_delete_node(NodeId id) {
  const Slot slot = require_node(id);
  // Outgoing newest first, then incoming newest first; a self-loop goes with the outgoing part.
  while (nodes_[slot].out_head != kNoSlot) remove_relationship(nodes_[slot].out_head);
  while (nodes_[slot].in_head != kNoSlot) remove_relationship(nodes_[slot].in_head);
  // Both loops read the head afresh after each removal, so the lists are empty here, as
  // `remove_node` requires.
  return remove_node(slot);
}

GraphEdge PropertyGraph::delete_relationship(RelationshipId id) {
  return remove_relationship(require_relationship(id));
}

PropertyGraph::RelationshipPlaces PropertyGraph::relationship_places(
    RelationshipId id) const noexcept {
  // To be asked before the relationship is deleted. The slots are hints for
  // `restore_relationship`, and since they may be reused in between, `link_back` checks them
  // again.
  const Slot slot = relationship_slot(id);
  if (slot == kNoSlot) return {};
  return RelationshipPlaces{relationships_[slot].prev_out, relationships_[slot].prev_in};
}

// ---- restoring ----------------------------------------------------------------------------------

void PropertyGraph::restore_node(GraphNode record, std::span<const std::size_t> places) {
  // Everything that can fail comes first; under the REQUIRES none of it allocates: the labels are
  // known, their member lists have room, and the slot to take has the node's membership room.
  for (const Str& label : record.labels()) {
    // The member list gets its room now, because `place_membership` below is not allowed to fail.
    reserve_one_more(labels_[intern_label(label.view())].members);
  }
  const std::size_t count = record.labels().size();
  std::unique_ptr<LabelMembership[]> array =
      Memberships::array_for(count, membership_room_to_take());
  const NodeId id = record.id();
  changes_.prepare(changes::NodeAdded{id, record.labels(), record.properties()});
  const Slot slot = take_node_slot();
  // The id was handed out earlier and keeps its entry in the table, so the slot is written in
  // place where `create_node` would append. The id must lie within the table.
  node_slot_of_id_[id] = slot;
  ++node_count_;
  NodeSlot& node = nodes_[slot];
  node.record = std::move(record);
  node_ids_[slot] = id;
  occupied_nodes_.occupy(slot);
  node.grow_room(0, count, std::move(array));
  const std::span<LabelMembership> memberships = node.label_memberships();
  // Labels beyond the end of `places`, or with a place too large for the list, go to the back of
  // their member lists. With the recorded places, the lists regain the order they had before the
  // removal.
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t label = label_ids_.find(node.record.labels()[i].view())->second;
    const std::size_t members = labels_[label].members.size();
    const auto place =
        static_cast<std::uint32_t>(std::min(i < places.size() ? places[i] : members, members));
    memberships[i] = LabelMembership{label, place};
    place_membership(label, slot, place);
  }
  changes_.report(changes::NodeAdded{id, node.record.labels(), node.record.properties()});
}

void PropertyGraph::restore_relationship(GraphEdge record, NodeId start, NodeId end,
                                         RelationshipPlaces places) {
  const Slot source = require_node(start);
  const Slot target = require_node(end);
  Str type = intern_rel_type(record.rel_type().view());
  const RelationshipId id = record.id();
  // The properties are announced from `record` here, as they are moved out of it when the new
  // record is built.
  changes_.prepare(changes::RelationshipAdded{id, type.view(), start, end, record.properties()});
  const Slot slot = take_relationship_slot();
  relationship_slot_of_id_[id] = slot;
  ++relationship_count_;
  RelationshipSlot& relationship = relationships_[slot];
  relationship.record = GraphEdge(id, std::move(type), std::move(record.properties_));
  occupied_relationships_.occupy(slot);
  relationship.source = source;
  relationship.target = target;
  // The record, source and target are in place by now: `link_back` finds the list through them and
  // compares the record's id. A newest-first order is kept even if relationships were added since.
  link_back(slot, kOutgoing, places.out_before);
  link_back(slot, kIncoming, places.in_before);
  changes_.report(changes::RelationshipAdded{id, relationship.record.rel_type().view(), start, end,
                                             relationship.record.properties()});
}

void PropertyGraph::restore_label(NodeId id, std::string_view label, std::size_t position,
                                  std::size_t place) {
  // Undoes `remove_label` when given the index and the member place the label had before.
  insert_label(id, label, position, place);
}

void PropertyGraph::restore_node_properties(NodeId id, std::span<PlacedEntry> removed) {
  GraphNode& node = nodes_[require_node(id)].record;
  // The keys are interned again so that the restored entries share the graph's key texts, as those
  // set in the ordinary way do.
  for (PlacedEntry& placed : removed) placed.entry.key = intern_property_key(placed.entry.key);
  put_properties_back(changes_, node, removed);
}

void PropertyGraph::restore_relationship_properties(RelationshipId id,
                                                    std::span<PlacedEntry> removed) {
  GraphEdge& relationship = relationships_[require_relationship(id)].record;
  for (PlacedEntry& placed : removed) placed.entry.key = intern_property_key(placed.entry.key);
  put_properties_back(changes_, relationship, removed);
}

void PropertyGraph::replace_node_properties(NodeId id, ValueMap properties) {
  GraphNode& node = nodes_[require_node(id)].record;
  // Done after the node is found and before it is touched, so a failure while interning leaves its
  // properties as they were.
  intern_property_keys(properties);
  replace_properties(changes_, node, std::move(properties));
}

void PropertyGraph::replace_relationship_properties(RelationshipId id, ValueMap properties) {
  GraphEdge& relationship = relationships_[require_relationship(id)].record;
  intern_property_keys(properties);
  replace_properties(changes_, relationship, std::move(properties));
}

}  // namespace kestrin
