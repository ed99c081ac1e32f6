// PropertyGraph: the main in-memory store, behind the Python class `Graph`.
//
// A directed multigraph of nodes (any number of labels, a property map) and relationships (one
// type, a property map); parallel relationships and self-loops are allowed. It satisfies
// `GraphBackend` (graph_backend.hpp), whose contract holds here; this header adds the orders.
//
// Layout. Nodes and relationships live in two slot vectors indexed by 32-bit slot numbers. Removing
// an entity leaves its slot vacant and puts it at the front of that kind's free list; a creation
// takes the front of the free list, else a new slot at the end, so the most recently freed slot is
// reused first. Ids come from two counters starting at 1, grow by one per successful creation and
// are never reused; dense vectors map ids to slots. Each node slot heads two doubly linked lists of
// relationship slots, outgoing and incoming; a new relationship goes to the front of both, so walks
// yield the newest first, and removal unlinks in constant time; the undo keeps where the
// relationship stood (relationship_places), so that restoring it links it back in constant time.
// The store keeps nothing for deleted entities but their ids' entries in the id -> slot vectors
// (4 bytes per id ever given) and the vacant slots, which later creations reuse.
// A bit set per vector marks the occupied slots (slot_occupancy.hpp): the walks over all nodes and
// all relationships cost time in proportion to the entities, however many slots stand vacant.
// Labels and relationship types are interned per store; each label keeps the slots of the nodes
// that carry it.
//
// Observable orders:
//   - all_nodes / all_relationships: ascending slot order (creation order until slots are reused);
//   - adjacency walks: newest relationship first; node_relationships: outgoing part, then incoming;
//   - detach_delete_node removes the outgoing relationships newest first, then the incoming ones,
//     so later creations reuse their slots in the reverse order;
//   - nodes_with_label: no defined order (deterministic for a given history); a node leaving a
//     label (the label removed, the node deleted) hands its place to the label's last node, and
//     its restoration (restore_label, restore_node) moves that node back to the end;
//   - a node's labels: the order they were added in (no meaning attached);
//   - properties: insertion order; replacing keeps the place, removal keeps the order of the rest.
//
// Sharing. Stored labels and properties are shared copy-on-write values: `node_value_from_stored`
// and the records of paths share them with the store, and a later change of the store detaches the
// store's copy. Views are valid until the store next changes. The store keeps one copy of each
// property key's text and every stored map uses it.
//
// Derived structures. Beside its records the store keeps the algorithms' last working graph (a
// snapshot of its topology and relationship weights, algo/working_graph.hpp), the scans' node and
// relationship columns (node_columns.hpp, relationship_columns.hpp), the per-type relationship
// counts (relationship_counts.hpp), the nodes' counts by type (type_degrees.hpp) and the equality
// lookups (property_lookup.hpp). They follow the
// store's changes as subscribers of its change point (store_changes.hpp), through which every
// operation below that changes the store reports what it changed.
//
// Failures (thrown `Error`s; a failing operation changes nothing and uses up no id): NodeNotFound
// and RelationshipNotFound with the id asked for; ConstraintViolation for a plain deletion of a
// node with relationships; GraphOperationFailed when a creation needs a slot beyond the slot limit.
// Searches may throw `Interrupted` (common/interrupt.hpp), and so may the operations that charge
// the work budget for the labels and keys they handle (create_node, add_label), before changing
// anything. Labels cost time linear in their number: a node's labels collapse into a set through a
// hash set, and a label added is looked for among the node's labels or the label's nodes, whichever
// are fewer.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "kestrin/common/hash_table.hpp"
#include "kestrin/common/large_array_allocator.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/graph/interned_texts.hpp"
#include "kestrin/graph/node_columns.hpp"
#include "kestrin/graph/property_lookup.hpp"
#include "kestrin/graph/records.hpp"
#include "kestrin/graph/relationship_columns.hpp"
#include "kestrin/graph/relationship_counts.hpp"
#include "kestrin/graph/relationship_ends.hpp"
#include "kestrin/graph/slot_occupancy.hpp"
#include "kestrin/graph/slot_range.hpp"
#include "kestrin/graph/store_changes.hpp"
#include "kestrin/graph/type_degrees.hpp"
#include "kestrin/graph/working_graph_cache.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin {

// Index of a node or relationship slot.
using Slot = std::uint32_t;
// Stands for "no slot"; slots are numbered below it.
inline constexpr Slot kNoSlot = 0xFFFFFFFFu;

class PropertyGraph {
  struct NodeSlot;
  struct RelationshipSlot;

 public:
  using NodeRange = SlotRange<NodeSlot, GraphNode>;
  using RelationshipRange = SlotRange<RelationshipSlot, GraphEdge>;
  class LabelRange;
  class AdjacencyRange;

  // An empty store with the full slot range: at most 4,294,967,295 node slots and as many
  // relationship slots, vacant ones included.
  PropertyGraph() : PropertyGraph(kNoSlot) {}
  // An empty store with at most `slot_limit` node slots and as many relationship slots.
  explicit PropertyGraph(Slot slot_limit);

  PropertyGraph(PropertyGraph&&) noexcept = default;
  PropertyGraph& operator=(PropertyGraph&&) noexcept = default;
  PropertyGraph(const PropertyGraph&) = delete;
  PropertyGraph& operator=(const PropertyGraph&) = delete;

  // ---- creation ----

  // Stores a node with the given labels (duplicates collapse into one, first occurrence kept) and
  // takes over `properties` without copying them; charges the work budget per label and key.
  // Returns the stored node.
  const GraphNode& create_node(std::span<const std::string_view> labels, ValueMap properties);
  // The same; the name of the dump loader's path, whose labels are already a set.
  const GraphNode& create_node_with_label_set(std::span<const std::string_view> labels,
                                              ValueMap properties) {
    return create_node(labels, std::move(properties));
  }
  // Stores a relationship from `start` to `end` (the same node for a self-loop). Throws
  // NodeNotFound naming `start` when it is unknown, else `end`.
  const GraphEdge& create_relationship(NodeId start, NodeId end, std::string_view rel_type,
                                       ValueMap properties);

  // Makes room for `nodes` more nodes and `relationships` more relationships, so that creating
  // them in bulk does not move the slot vectors as they grow. Changes nothing observable.
  void reserve(std::size_t nodes, std::size_t relationships);

  // ---- look-up ----

  const GraphNode* get_node(NodeId id) const noexcept {
    const Slot slot = node_slot(id);
    return slot == kNoSlot ? nullptr : &nodes_[slot].record;
  }
  const GraphEdge* get_relationship(RelationshipId id) const noexcept {
    const Slot slot = relationship_slot(id);
    return slot == kNoSlot ? nullptr : &relationships_[slot].record;
  }
  std::optional<Endpoints> relationship_endpoints(RelationshipId id) const noexcept;
  LabelRange nodes_with_label(std::string_view label) const;
  // The node's place in nodes_with_label(label); 0 when it is unknown or lacks the label.
  std::size_t label_place(NodeId id, std::string_view label) const noexcept;
  // The equality lookup (graph_backend.hpp, property_lookup.hpp), in the order of the walk.
  bool nodes_with_property(LookupLabel label, std::string_view key, const Value& value,
                           std::vector<NodeId>& ids) const;
  bool nodes_with_property_in(LookupLabel label, std::string_view key, const LookupValues& values,
                              std::vector<NodeId>& ids) const;
  bool nodes_in_range(LookupLabel label, std::string_view key, const ValueRange& range,
                      std::vector<NodeId>& ids) const;
  std::optional<std::size_t> nodes_with_property_count(LookupLabel label, std::string_view key,
                                                       const Value& value) const;
  bool holds_only(LookupLabel label, std::string_view key, HeldValues held) const;
  // Its tables, for the tests.
  const PropertyLookup& property_lookup() const noexcept { return changes_.get<PropertyLookup>(); }
  NodeRange all_nodes() const noexcept;
  // The node's place in all_nodes: its slot.
  std::size_t node_place(NodeId id) const noexcept { return node_slot(id); }
  RelationshipRange all_relationships() const noexcept;
  std::uint64_t node_count() const noexcept { return node_count_; }
  std::uint64_t edge_count() const noexcept { return relationship_count_; }
  std::optional<NameToken> label_token(std::string_view label) const;
  std::optional<NameToken> type_token(std::string_view rel_type) const;
  std::uint64_t label_count(std::string_view label) const;
  std::uint64_t type_count(std::string_view rel_type) const {
    return changes_.get<RelationshipCounts>().of_type(rel_type);
  }
  // The changes reported so far (ChangeCount).
  std::uint64_t change_count() const noexcept { return changes_.get<ChangeCount>().count(); }
  std::uint64_t self_loop_count() const noexcept {
    return changes_.get<RelationshipCounts>().self_loops();
  }
  NodeId node_id_bound() const noexcept { return node_slot_of_id_.size(); }

  // ---- slot-level reads, for snapshots that keep the store's slot order ----

  // Slots ever used, occupied and vacant. The walks' iterators give the slot of each record they
  // reach (SlotRange::iterator::slot).
  Slot node_slot_count() const noexcept { return static_cast<Slot>(nodes_.size()); }
  // The slots of the start and end nodes of the relationship in `slot`. REQUIRES: an occupied
  // slot.
  Slot relationship_source_slot(Slot slot) const noexcept { return relationships_[slot].source; }
  Slot relationship_target_slot(Slot slot) const noexcept { return relationships_[slot].target; }

  // ---- the algorithms' snapshot ----

  // The working graph last built from this store, or null when none was kept or the store has
  // changed since in a way that could alter it (nodes or relationships added or removed, a
  // relationship's "weight" written; working_graph_cache.hpp).
  const std::shared_ptr<const algo::WorkingGraph>& cached_working_graph() const noexcept {
    return changes_.get<WorkingGraphCache<EdgeCosts::FromWeights>>().get();
  }
  // Keeps `graph`, built from the store in its current state, until the next such change.
  void cache_working_graph(std::shared_ptr<const algo::WorkingGraph> graph) const noexcept {
    changes_.get<WorkingGraphCache<EdgeCosts::FromWeights>>().keep(std::move(graph));
  }

  // ---- the scans' columns ----

  // The store's label members and property columns (graph/node_columns.hpp), made on first
  // request and dropped on every change of the nodes; null when none is kept.
  NodeColumns& node_columns() const { return changes_.get<NodeColumnsCache>().get(); }
  const NodeColumns* cached_node_columns() const noexcept {
    return changes_.get<NodeColumnsCache>().find();
  }
  // Its relationship property columns (graph/relationship_columns.hpp), made on first request
  // and dropped on every change of the relationships; null when none is kept.
  RelationshipColumns& relationship_columns() const {
    return changes_.get<RelationshipColumnsCache>().get();
  }
  const RelationshipColumns* cached_relationship_columns() const noexcept {
    return changes_.get<RelationshipColumnsCache>().find();
  }
  // Its tables of relationship ends (graph/relationship_ends.hpp), made on first request and
  // dropped whenever a relationship is added or removed; null when none is kept.
  RelationshipEnds& relationship_ends() const {
    return changes_.get<RelationshipEndsCache>().get();
  }
  const RelationshipEnds* cached_relationship_ends() const noexcept {
    return changes_.get<RelationshipEndsCache>().find();
  }
  // Its counts of the nodes' relationships by type (graph/type_degrees.hpp), kept current.
  const TypeDegrees& type_degrees() const noexcept { return changes_.get<TypeDegrees>(); }
  // Settles what the query call now ending made and asked for in them: kept where it ran to its
  // end (`completed`), else forgotten (graph/column_cache.hpp).
  void end_call(bool completed) noexcept { changes_.end_call(completed); }

  // ---- adjacency and paths ----

  // Newest first; empty for an unknown id. A self-loop appears once in each of the first two and
  // twice (once per part) in node_relationships.
  AdjacencyRange outgoing_relationships(NodeId id) const noexcept;
  AdjacencyRange incoming_relationships(NodeId id) const noexcept;
  AdjacencyRange node_relationships(NodeId id) const noexcept;
  // Outgoing plus incoming relationships; a self-loop counts twice. 0 for an unknown id.
  std::uint64_t degree(NodeId id) const noexcept;
  std::uint64_t out_degree(NodeId id) const noexcept {
    const Slot slot = node_slot(id);
    return slot == kNoSlot ? 0 : nodes_[slot].out_degree;
  }
  std::uint64_t in_degree(NodeId id) const noexcept {
    const Slot slot = node_slot(id);
    return slot == kNoSlot ? 0 : nodes_[slot].in_degree;
  }
  // See graph_backend.hpp: reads the relationship records of the lists only.
  void find_relationships_of_types(std::span<const NodeId> ids, bool incoming,
                                   std::span<const NameToken> types, bool* found) const noexcept;
  // See AdjacentSteps (graph_backend.hpp): a window of lists is walked together, each one's next
  // record fetched while the others are read.
  std::size_t adjacent_steps(std::span<const NodeId> ids, bool incoming, bool any_type,
                             std::span<const NameToken> types, std::size_t room,
                             std::vector<AdjacentStep>& steps, std::size_t* ends) const;

  // Breadth-first search along outgoing relationships. Of several shortest paths, the one found
  // first: nodes leave the queue in the order they entered it and each node's relationships are
  // tried newest first. A node to itself is the path of that node alone. None when either id is
  // unknown or the end cannot be reached.
  std::optional<StoredPath> shortest_path(NodeId start, NodeId end) const;
  // Every shortest path, in depth-first order of the choices made backwards from the end node,
  // each node's predecessors in the order the search recorded them (earlier queue exits first,
  // then newest relationship first). Empty when either id is unknown or the end cannot be reached.
  // The number of paths is not capped.
  std::vector<StoredPath> all_shortest_paths(NodeId start, NodeId end) const;

  // ---- properties, labels and deletion ----

  // Return the value replaced, none when the key was new.
  std::optional<Value> set_node_property(NodeId id, Str key, Value value);
  std::optional<Value> remove_node_property(NodeId id, std::string_view key);
  std::optional<Value> set_relationship_property(RelationshipId id, Str key, Value value);
  std::optional<Value> remove_relationship_property(RelationshipId id, std::string_view key);
  // Remove the properties at the positions of `removed` (ascending and distinct, each below the
  // map's size), moving each into its entry there, in one pass over the map.
  void remove_node_properties(NodeId id, std::span<PlacedEntry> removed);
  void remove_relationship_properties(RelationshipId id, std::span<PlacedEntry> removed);
  void add_label(NodeId id, std::string_view label);
  bool remove_label(NodeId id, std::string_view label);
  // Throws ConstraintViolation ("Cannot delete node <id> because it still has relationships. Use
  // DETACH DELETE to remove relationships.") when any relationship is attached, self-loops
  // included.
  GraphNode delete_node(NodeId id);
  GraphNode detach_delete_node(NodeId id);
  GraphEdge delete_relationship(RelationshipId id);
  // Where a relationship stands in its two lists: the relationship right before it (the next newer
  // one) in its start node's outgoing list and in its end node's incoming list, kNoSlot where it
  // is first; both kNoSlot for an unknown id.
  struct RelationshipPlaces {
    Slot out_before = kNoSlot;
    Slot in_before = kNoSlot;
  };
  RelationshipPlaces relationship_places(RelationshipId id) const noexcept;

  // ---- restoring (the undo of a failed query) ----

  // Take back a created node or relationship, deleted as by detach_delete_node and
  // delete_relationship (the slot it took stays freed), and an added label, as remove_label.
  void undo_node_creation(NodeId id) { detach_delete_node(id); }
  void undo_relationship_creation(RelationshipId id) { delete_relationship(id); }
  void undo_label_addition(NodeId id, std::string_view label) { remove_label(id, label); }
  // Puts back a deleted node under its own id, with its labels (in order) and properties, in the
  // slot it had and at `places` of its labels' walks (their label_place before the deletion, in
  // the order of its labels; see restore_label). REQUIRES: the id was given out and its node
  // deleted, and every change to the store since that deletion has been undone, newest first.
  void restore_node(GraphNode record, std::span<const std::size_t> places);
  // Puts back a deleted relationship under its own id between its old endpoints, at `places` (its
  // relationship_places before the deletion) in both adjacency lists and in the slot it had, in
  // constant time and without allocating; the same REQUIRES as restore_node (without it, the
  // relationship still goes where its id belongs, found by a walk). Throws NodeNotFound when an
  // endpoint is missing.
  void restore_relationship(GraphEdge record, NodeId start, NodeId end, RelationshipPlaces places);
  // Puts a removed label back at `position` of the node's label list and at `place` of the
  // label's walk (both clamped to their end); the node standing at that place goes back to the end,
  // where the removal took it from. The same REQUIRES as restore_node.
  void restore_label(NodeId id, std::string_view label, std::size_t position, std::size_t place);
  // Puts removed properties back at their positions in the map (ValueMap::put_back), as
  // remove_node_properties took them out. REQUIRES: their keys are absent.
  void restore_node_properties(NodeId id, std::span<PlacedEntry> removed);
  void restore_relationship_properties(RelationshipId id, std::span<PlacedEntry> removed);
  // Replaces the whole property map.
  void replace_node_properties(NodeId id, ValueMap properties);
  void replace_relationship_properties(RelationshipId id, ValueMap properties);

 private:
  // A label of a node and the node's position in that label's member list.
  struct LabelMembership {
    std::uint32_t label;
    std::uint32_t position;
  };

  // The label memberships of a node in eight bytes: one in place, or an array with room for a
  // number of them (at least two). They know neither their number nor their room: their owner
  // keeps both and passes them.
  class Memberships {
   public:
    Memberships() noexcept : one_{} {}
    Memberships(const Memberships&) = delete;
    Memberships& operator=(const Memberships&) = delete;

    std::span<LabelMembership> of(std::size_t count, std::uint32_t room) noexcept {
      return {room > 0 ? many_ : &one_, count};
    }
    std::span<const LabelMembership> of(std::size_t count, std::uint32_t room) const noexcept {
      return {room > 0 ? many_ : &one_, count};
    }
    // The room for `count` memberships where there is `room`: `room` when they fit, else at least
    // twice `room` (capped at the largest room), so that adding memberships one at a time costs
    // amortised constant time.
    static std::uint32_t grown_room(std::size_t count, std::uint32_t room) noexcept {
      if (count <= 1 || count <= room) return room;
      const std::size_t doubled = std::min<std::size_t>(2 * std::size_t{room}, kNoSlot);
      return static_cast<std::uint32_t>(std::max(count, doubled));
    }
    // The array that `count` memberships need where there is `room`: null when they fit.
    static std::unique_ptr<LabelMembership[]> array_for(std::size_t count, std::uint32_t room) {
      if (count <= 1 || count <= room) return nullptr;
      return std::make_unique_for_overwrite<LabelMembership[]>(count);
    }
    // Moves the `count` held (where there is `room`) into `array`, which array_for made, and frees
    // what held them.
    void move_to(std::size_t count, std::uint32_t room,
                 std::unique_ptr<LabelMembership[]> array) noexcept {
      const std::span<const LabelMembership> held = of(count, room);
      std::copy(held.begin(), held.end(), array.get());
      if (room > 0) delete[] many_;
      many_ = array.release();
    }
    // Frees the array of `room`, if any.
    void release(std::uint32_t room) noexcept {
      if (room > 0) delete[] many_;
      one_ = LabelMembership{};
    }
    // Takes over what `other` holds; it is left holding none. REQUIRES: none are held.
    void take(Memberships& other) noexcept {
      std::memcpy(static_cast<void*>(this), &other, sizeof(Memberships));
      other.one_ = LabelMembership{};
    }

   private:
    union {
      LabelMembership one_;
      LabelMembership* many_;
    };
  };
  static_assert(sizeof(LabelMembership) == sizeof(LabelMembership*));

  // A vacant slot keeps the next free slot in `out_head`. The record's label count is the number
  // of memberships. A slot's membership room only grows, and a vacated slot keeps it: putting back
  // what a node had there (a label, or the node itself) needs no allocation. A slot fills exactly
  // one cache line, so a scan that reads properties touches one line per node on its way to the
  // node's map.
  struct alignas(64) NodeSlot {
    NodeSlot() = default;
    // Growing the slot vector moves its slots.
    NodeSlot(NodeSlot&& other) noexcept
        : record(std::move(other.record)),
          out_head(other.out_head),
          in_head(other.in_head),
          out_degree(other.out_degree),
          in_degree(other.in_degree),
          membership_room(std::exchange(other.membership_room, 0)) {
      memberships.take(other.memberships);
    }
    NodeSlot& operator=(NodeSlot&&) = delete;
    ~NodeSlot() { memberships.release(membership_room); }

    bool occupied() const noexcept { return record.id() != 0; }
    // The memberships, parallel to record.labels().
    std::span<LabelMembership> label_memberships() noexcept {
      return memberships.of(record.labels().size(), membership_room);
    }
    std::span<const LabelMembership> label_memberships() const noexcept {
      return memberships.of(record.labels().size(), membership_room);
    }
    // Makes room for `count` memberships with `array` (from Memberships::array_for with this
    // slot's room), keeping the `held` ones; no change when it is null.
    void grow_room(std::size_t held, std::size_t count,
                   std::unique_ptr<LabelMembership[]> array) noexcept {
      if (!array) return;
      memberships.move_to(held, membership_room, std::move(array));
      membership_room = static_cast<std::uint32_t>(count);
    }

    GraphNode record;
    Memberships memberships;
    Slot out_head = kNoSlot;
    Slot in_head = kNoSlot;
    std::uint32_t out_degree = 0;
    std::uint32_t in_degree = 0;
    std::uint32_t membership_room = 0;  // 0: none or one, held in place
  };
  static_assert(sizeof(NodeSlot) == 64);

  // A vacant slot keeps the next free slot in `next_out`. What a list walk reads (the ends, the
  // next links, the id and the type) comes first, in kWalkedBytes: one cache line for three slots
  // in four, where the whole slot lies across two lines for one in two.
  struct RelationshipSlot {
    bool occupied() const noexcept { return record.id() != 0; }

    Slot source = kNoSlot;
    Slot target = kNoSlot;
    Slot next_out = kNoSlot;
    Slot next_in = kNoSlot;
    GraphEdge record;
    Slot prev_out = kNoSlot;
    Slot prev_in = kNoSlot;
  };
  static constexpr std::size_t kWalkedBytes =
      offsetof(RelationshipSlot, record) + offsetof(GraphEdge, properties_);
  static_assert(kWalkedBytes == 32);

  // The members that make up one of a node's two relationship lists.
  struct AdjacencyList {
    Slot RelationshipSlot::* node;  // the node whose list it is: source or target
    Slot RelationshipSlot::* next;
    Slot RelationshipSlot::* prev;
    Slot NodeSlot::* head;
    std::uint32_t NodeSlot::* degree;
  };
  static constexpr AdjacencyList kOutgoing{&RelationshipSlot::source, &RelationshipSlot::next_out,
                                           &RelationshipSlot::prev_out, &NodeSlot::out_head,
                                           &NodeSlot::out_degree};
  static constexpr AdjacencyList kIncoming{&RelationshipSlot::target, &RelationshipSlot::next_in,
                                           &RelationshipSlot::prev_in, &NodeSlot::in_head,
                                           &NodeSlot::in_degree};

  struct LabelEntry {
    Str name;
    std::vector<Slot> members;  // slots of the nodes carrying the label, in no defined order
  };

  Slot node_slot(NodeId id) const noexcept {
    return id < node_slot_of_id_.size() ? node_slot_of_id_[id] : kNoSlot;
  }
  // Starts fetching what a list walk reads of relationship slot `slot`, from both cache lines
  // it may lie across.
  void prefetch_relationship(Slot slot) const noexcept {
    const auto* walked = reinterpret_cast<const char*>(&relationships_[slot]);
    __builtin_prefetch(walked);
    __builtin_prefetch(walked + kWalkedBytes - 1);
  }
  Slot relationship_slot(RelationshipId id) const noexcept {
    return id < relationship_slot_of_id_.size() ? relationship_slot_of_id_[id] : kNoSlot;
  }
  Slot require_node(NodeId id) const;
  Slot require_relationship(RelationshipId id) const;
  // Sorts `ids`, nodes a lookup of `label` found, into the order of its walk: nodes_with_label's,
  // or all_nodes' without a label.
  void order_as_searched(LookupLabel label, std::span<NodeId> ids) const;

  Slot take_node_slot();
  // The membership room of the slot take_node_slot would take.
  std::uint32_t membership_room_to_take() const noexcept;
  Slot take_relationship_slot();
  std::uint32_t intern_label(std::string_view label);
  // The store's one copy of a relationship type / property key text, made on first use.
  Str intern_rel_type(std::string_view rel_type) {
    if (recent_rel_type_.view() != rel_type || recent_rel_type_.empty()) {
      recent_rel_type_ = rel_types_.intern(rel_type);
    }
    return recent_rel_type_;
  }
  // A key text seen lately is found by its identity, without the table (the keys of one query's
  // pattern come back row after row).
  Str intern_property_key(const Str& key);
  // Makes the keys of `properties` the store's copies, charging the work budget per key (may throw
  // Interrupted, the map whole).
  void intern_property_keys(ValueMap& properties);
  // Puts relationship `slot` at the front of its node's list / takes it out of the list.
  void link_front(Slot slot, const AdjacencyList& list);
  // Links relationship `slot` where its id belongs (the lists run from the newest id down): right
  // after `before` when that is where it belongs (kNoSlot: at the front), which costs one step;
  // else by a walk from the front.
  void link_back(Slot slot, const AdjacencyList& list, Slot before);
  void unlink(Slot slot, const AdjacencyList& list);
  // Takes the member at `position` out of the label's member list, moving the last member into
  // its place.
  void drop_membership(std::uint32_t label, std::uint32_t position);
  // The inverse: puts node `slot` at `position` of the label's member list, moving the member
  // there to the end. REQUIRES: position <= the member count, room for one more member.
  void place_membership(std::uint32_t label, Slot slot, std::uint32_t position) noexcept;
  // Whether node `slot` carries label `label`, found in the shorter of its memberships and the
  // label's members, charging the work budget for the entries searched (may throw Interrupted).
  bool carries(Slot slot, std::uint32_t label) const;
  // Adds a label the node lacks at `position` of its list and at `place` of the label's member
  // list (both clamped to their end).
  void insert_label(NodeId id, std::string_view label, std::size_t position, std::size_t place);
  GraphNode remove_node(Slot slot);
  GraphEdge remove_relationship(Slot slot);
  StoredPath copy_path(std::span<const Slot> node_slots,
                       std::span<const Slot> relationship_slots) const;

  // The label list for a new node with these labels (shared with the previous node when equal).
  TextList label_list_of(std::span<const LabelMembership> memberships);

  Slot slot_limit_;
  std::vector<NodeSlot, LargeArrayAllocator<NodeSlot>> nodes_;
  // Per node slot, the id of its node (0 while vacant): the ends of a relationship read as ids
  // from this table, a tenth of the slots' size, without touching the nodes' slots.
  std::vector<NodeId, LargeArrayAllocator<NodeId>> node_ids_;
  std::vector<RelationshipSlot, LargeArrayAllocator<RelationshipSlot>> relationships_;
  // The occupied slots of the two vectors, for the walks over all nodes and all relationships.
  SlotOccupancy occupied_nodes_;
  SlotOccupancy occupied_relationships_;
  Slot node_free_head_ = kNoSlot;
  Slot relationship_free_head_ = kNoSlot;
  std::uint64_t node_count_ = 0;
  std::uint64_t relationship_count_ = 0;
  // Indexed by id; kNoSlot for id 0 and for deleted ids. The size is the next id.
  std::vector<Slot> node_slot_of_id_;
  std::vector<Slot> relationship_slot_of_id_;
  // Interned labels by id; the map's keys view the entries' names. The two name tables are standard
  // maps, whose insertions change nothing when an allocation fails (absl's flat tables cannot be
  // used, nor even destroyed, after an allocation failure inside their growth).
  std::vector<LabelEntry> labels_;
  std::unordered_map<std::string_view, std::uint32_t, TextHash> label_ids_;
  // Interned relationship types and property keys. Every stored map shares its key texts through
  // `property_keys_`, so a key compared in a scan over many records is one text, not one per
  // record.
  InternedTexts rel_types_;
  InternedTexts property_keys_;
  // Key texts lately interned, by the identity of the text asked with (see intern_property_key).
  struct RecentKey {
    Str asked;
    Str interned;
  };
  std::array<RecentKey, 16> recent_keys_;
  // The label list of the most recently created node, shared by the next one with the same labels.
  TextList last_label_list_;
  // The last label, relationship type and property keys (by position in their map) interned:
  // entities created one after another mostly repeat them, and a comparison of the text spares
  // the hash look-up.
  static constexpr std::size_t kRecentKeyPositions = 8;
  std::uint32_t recent_label_ = 0;
  Str recent_rel_type_;
  std::array<Str, kRecentKeyPositions> recent_property_keys_;
  // The derived structures, following every change.
  ChangePoint<WorkingGraphCache<EdgeCosts::FromWeights>, NodeColumnsCache, RelationshipColumnsCache,
              RelationshipEndsCache, RelationshipCounts, PropertyLookup, TypeDegrees, ChangeCount>
      changes_;
};

// ---- walk ranges --------------------------------------------------------------------------------

// The nodes carrying one label.
class PropertyGraph::LabelRange {
 public:
  class iterator {
   public:
    using value_type = GraphNode;
    using difference_type = std::ptrdiff_t;
    using iterator_concept = std::forward_iterator_tag;

    iterator() = default;
    iterator(const NodeSlot* nodes, const Slot* at) noexcept : nodes_(nodes), at_(at) {}

    const GraphNode& operator*() const noexcept { return nodes_[*at_].record; }
    const GraphNode* operator->() const noexcept { return &nodes_[*at_].record; }
    iterator& operator++() noexcept {
      ++at_;
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++at_;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.at_ == b.at_; }

   private:
    const NodeSlot* nodes_ = nullptr;
    const Slot* at_ = nullptr;
  };

  LabelRange() = default;
  LabelRange(const NodeSlot* nodes, std::span<const Slot> members) noexcept
      : nodes_(nodes), members_(members) {}
  iterator begin() const noexcept { return iterator(nodes_, members_.data()); }
  iterator end() const noexcept { return iterator(nodes_, members_.data() + members_.size()); }
  std::size_t size() const noexcept { return members_.size(); }
  bool empty() const noexcept { return members_.empty(); }

 private:
  const NodeSlot* nodes_ = nullptr;
  std::span<const Slot> members_;
};

// A walk of a node's outgoing list, incoming list, or the outgoing list followed by the incoming
// list.
class PropertyGraph::AdjacencyRange {
 public:
  class iterator {
   public:
    using value_type = AdjacentRelationship;
    using difference_type = std::ptrdiff_t;
    using iterator_concept = std::forward_iterator_tag;

    iterator() = default;
    iterator(const PropertyGraph* graph, NodeId self, Slot current, bool incoming,
             Slot then_incoming) noexcept
        : graph_(graph),
          self_(self),
          current_(current),
          then_incoming_(then_incoming),
          incoming_(incoming) {
      settle();
    }

    AdjacentRelationship operator*() const noexcept {
      const RelationshipSlot& slot = graph_->relationships_[current_];
      if (incoming_) {
        return AdjacentRelationship(graph_->node_ids_[slot.source], self_, slot.record,
                                    graph_->nodes_[slot.source].record);
      }
      return AdjacentRelationship(self_, graph_->node_ids_[slot.target], slot.record,
                                  graph_->nodes_[slot.target].record);
    }
    iterator& operator++() noexcept {
      const RelationshipSlot& slot = graph_->relationships_[current_];
      current_ = incoming_ ? slot.next_in : slot.next_out;
      settle();
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) noexcept {
      return a.current_ == b.current_ && a.incoming_ == b.incoming_;
    }
    friend bool operator==(const iterator& a, std::default_sentinel_t) noexcept {
      return a.current_ == kNoSlot;
    }

   private:
    // At the end of the outgoing part of a combined walk, continues with the incoming part.
    void settle() noexcept {
      if (current_ == kNoSlot && then_incoming_ != kNoSlot) {
        current_ = std::exchange(then_incoming_, kNoSlot);
        incoming_ = true;
      }
    }

    const PropertyGraph* graph_ = nullptr;
    NodeId self_ = 0;
    Slot current_ = kNoSlot;
    Slot then_incoming_ = kNoSlot;
    bool incoming_ = false;
  };

  AdjacencyRange() = default;
  AdjacencyRange(const PropertyGraph* graph, NodeId self, Slot head, bool incoming,
                 Slot then_incoming) noexcept
      : graph_(graph),
        self_(self),
        head_(head),
        then_incoming_(then_incoming),
        incoming_(incoming) {}
  iterator begin() const noexcept {
    return iterator(graph_, self_, head_, incoming_, then_incoming_);
  }
  std::default_sentinel_t end() const noexcept { return {}; }

 private:
  const PropertyGraph* graph_ = nullptr;
  NodeId self_ = 0;
  Slot head_ = kNoSlot;
  Slot then_incoming_ = kNoSlot;
  bool incoming_ = false;
};

inline PropertyGraph::NodeRange PropertyGraph::all_nodes() const noexcept {
  return NodeRange(nodes_.data(), nodes_.data() + nodes_.size(), occupied_nodes_);
}

inline PropertyGraph::RelationshipRange PropertyGraph::all_relationships() const noexcept {
  return RelationshipRange(relationships_.data(), relationships_.data() + relationships_.size(),
                           occupied_relationships_);
}

static_assert(GraphBackend<PropertyGraph>);

}  // namespace kestrin
