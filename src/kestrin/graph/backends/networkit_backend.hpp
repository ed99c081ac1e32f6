// NetworKitBackend: the store behind the Python class NetworKitGraph.
//
// It satisfies `GraphBackend` (graph_backend.hpp), whose contract holds here, with a layout of its
// own: the topology lives in an `algo::AdjacencyGraph` (one slot per live node, one edge per live
// relationship, the edge's id being the relationship id), and the attributes beside it: each
// node's record (labels, properties) in a vector indexed by the node's slot, each relationship's
// record and endpoints in a vector of record slots, and dense vectors from ids to slots (ids are
// never reused: 8 bytes per id ever given, all the store keeps for a deleted entity beside the
// vacant slots that later creations reuse). The algorithm methods run on a compressed snapshot of
// `graph()` with the same slots (removed ones included: the normalisations count them) and list
// orders, every relationship costing 1.0 whatever its "weight" property holds; they translate with
// `slot_of` and `id_in_slot`. That snapshot, the scans' node and relationship columns
// (graph/node_columns.hpp, graph/relationship_columns.hpp), the per-type relationship counts, the
// nodes' counts by type (graph/type_degrees.hpp) and the equality lookups
// (graph/property_lookup.hpp) follow the store's changes as subscribers of its change point
// (graph/store_changes.hpp), through which every operation below that changes the store reports
// what it changed: the snapshot is kept until the topology next changes, the columns until any
// node, or relationship, next changes, the counts by type and the lookups always.
//
// Where a user sees it differ from PropertyGraph:
//   - relationship ids start at 0 (node ids at 1, as everywhere);
//   - adjacency walks yield a node's relationships oldest first; deleting one moves the
//     relationship that stood last in that node's list into the freed place;
//   - delete_node of a node with any relationship throws DeleteError "Cannot delete node <id>
//     because it still has relationships. Use DETACH DELETE.";
//   - detach_delete_node deletes the outgoing relationships in list order, then the incoming ones
//     (a self-loop once), then the node;
//   - shortest_path is a breadth-first search over the outgoing lists in list order, taking the
//     first of parallel relationships; all_shortest_paths answers at most that one path;
//   - all_nodes walks node slots and all_relationships relationship record slots in ascending
//     order; freed slots are reused most recently freed first, so the walks are the same in every
//     run for the same history but leave creation order once slots are reused.
// nodes_with_label walks the label's nodes in ascending id order (deterministic in every run);
// properties keep insertion order as in every store.
//
// Every change goes through the operations below and is the stored state at once, seen by every
// look-up and walk: a whole property map is replaced in place (`replace_node_properties`), so no
// record is ever handed out for writing and nothing waits to be written back.
//
// Failures (thrown `Error`s; a failing operation changes nothing and uses up no id): NodeNotFound
// and RelationshipNotFound with the id asked for; DeleteError as above. Searches may throw
// `Interrupted` (common/interrupt.hpp), and so may create_node, which charges the work budget per
// label, before changing anything. An operation that runs out of memory throws std::bad_alloc
// having changed nothing. Labels cost time linear in their number: a node's labels collapse into a
// set through a hash set, and a label added is looked for in the label's set of nodes.
//
// Undoing needs no memory. Each change makes, before it changes anything, the room its undo will
// take, and keeps what it removes where the undo finds it: a freed node slot or record slot waits
// on its stack (a deleted relationship's list places travel with the undo's record: see
// relationship_places), and the label-set entries of removed memberships in a stock that later
// memberships draw from (like freed slots, kept for what comes next). So the undo operations (the
// restores and the undo_* operations) never fail when their REQUIRES hold, provided that no value
// still shares the label list or property map they change (that one would be copied first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestrin/common/hash_table.hpp"
#include "kestrin/common/large_array_allocator.hpp"
#include "kestrin/graph/adjacency_graph.hpp"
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

class NetworKitBackend {
  struct NodeEntry {
    bool occupied() const noexcept { return record.id() != 0; }

    GraphNode record;
  };
  struct RelationshipEntry;

 public:
  // Where a relationship stands in its start node's outgoing list and its end node's incoming
  // list.
  struct RelationshipPlaces {
    std::size_t out_position = 0;
    std::size_t in_position = 0;
  };

  using NodeSlot = algo::AdjacencySlot;
  static constexpr NodeSlot kNoNodeSlot = ~NodeSlot{0};

  using NodeRange = SlotRange<NodeEntry, GraphNode>;
  using RelationshipRange = SlotRange<RelationshipEntry, GraphEdge>;
  class LabelRange;
  class AdjacencyRange;

  NetworKitBackend() = default;
  NetworKitBackend(NetworKitBackend&&) noexcept = default;
  NetworKitBackend& operator=(NetworKitBackend&&) = delete;  // as the adjacency graph's
  NetworKitBackend(const NetworKitBackend&) = delete;
  NetworKitBackend& operator=(const NetworKitBackend&) = delete;

  // ---- creation ----

  // Stores a node with the given labels (duplicates collapse into one, first occurrence kept) in
  // the slot the adjacency graph hands out, taking over `properties`; charges the work budget per
  // label. Returns the stored node.
  const GraphNode& create_node(std::span<const std::string_view> labels, ValueMap properties);
  // The same; the name of the dump loader's path, whose labels are already a set.
  const GraphNode& create_node_with_label_set(std::span<const std::string_view> labels,
                                              ValueMap properties) {
    return create_node(labels, std::move(properties));
  }
  // Stores a relationship from `start` to `end` at the end of both nodes' lists. Throws
  // NodeNotFound naming `start` when it is unknown, else `end`.
  const GraphEdge& create_relationship(NodeId start, NodeId end, std::string_view rel_type,
                                       ValueMap properties);

  // ---- look-up ----

  const GraphNode* get_node(NodeId id) const noexcept {
    const NodeSlot slot = slot_of(id);
    return slot == kNoNodeSlot ? nullptr : &nodes_[slot].record;
  }
  const GraphEdge* get_relationship(RelationshipId id) const noexcept {
    const std::size_t at = record_of(id);
    return at == kNoRecord ? nullptr : &relationships_[at].record;
  }
  std::optional<Endpoints> relationship_endpoints(RelationshipId id) const noexcept {
    const std::size_t at = record_of(id);
    if (at == kNoRecord) return std::nullopt;
    return relationships_[at].ends;
  }
  LabelRange nodes_with_label(std::string_view label) const;
  // The node's id: the label walk is in id order whatever the history, so a restored node or label
  // takes its old place without being told it.
  std::size_t label_place(NodeId id, std::string_view) const noexcept { return id; }
  // The equality lookup (graph_backend.hpp, property_lookup.hpp), in the order of the walk:
  // ascending ids under a label, all_nodes' without one.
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
  NodeRange all_nodes() const noexcept {
    return NodeRange(nodes_.data(), nodes_.data() + nodes_.size(), occupied_nodes_);
  }
  // The node's place in all_nodes: its slot.
  std::size_t node_place(NodeId id) const noexcept { return slot_of(id); }
  RelationshipRange all_relationships() const noexcept {
    return RelationshipRange(relationships_.data(), relationships_.data() + relationships_.size(),
                             occupied_relationships_);
  }
  std::uint64_t node_count() const noexcept { return graph_.node_count(); }
  std::uint64_t edge_count() const noexcept { return graph_.edge_count(); }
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
  NodeId node_id_bound() const noexcept { return slot_of_id_.size(); }

  // Room for `count` relationships to come, `ends_of(k)` giving the start and end node ids of the
  // k-th (ends that name no node are passed over): each node's lists are given their room at once,
  // node slots in order, so that the lists of a bulk creation lie in memory in slot order and a
  // walk over many nodes' lists reads them in order (algo::AdjacencyGraph::reserve_lists).
  // Changes nothing observable. Laying out takes a pass over every node's lists, so a few
  // relationships among many nodes are left to grow their lists as they go.
  template <typename EndsOf>
  void reserve_lists(std::size_t count, const EndsOf& ends_of) {
    if (count < graph_.slot_count() / 4) return;
    std::vector<std::size_t> out_room(graph_.slot_count());
    std::vector<std::size_t> in_room(graph_.slot_count());
    for (std::size_t k = 0; k < count; ++k) {
      const auto [start, end] = ends_of(k);
      const NodeSlot source = slot_of(start);
      const NodeSlot target = slot_of(end);
      if (source == kNoNodeSlot || target == kNoNodeSlot) continue;
      ++out_room[source];
      ++in_room[target];
    }
    graph_.reserve_lists(out_room, in_room);
  }

  // ---- adjacency and paths ----

  // Oldest first (list order); empty for an unknown id. A self-loop appears once in each of the
  // first two and twice (once per part) in node_relationships.
  AdjacencyRange outgoing_relationships(NodeId id) const noexcept;
  AdjacencyRange incoming_relationships(NodeId id) const noexcept;
  AdjacencyRange node_relationships(NodeId id) const noexcept;
  // Outgoing plus incoming relationships; a self-loop counts twice. 0 for an unknown id.
  std::uint64_t degree(NodeId id) const noexcept;
  std::uint64_t out_degree(NodeId id) const noexcept {
    const NodeSlot slot = slot_of(id);
    return slot == kNoNodeSlot ? 0 : graph_.out_edges(slot).size();
  }
  std::uint64_t in_degree(NodeId id) const noexcept {
    const NodeSlot slot = slot_of(id);
    return slot == kNoNodeSlot ? 0 : graph_.in_edges(slot).size();
  }
  // See graph_backend.hpp: a list of one type answers from its slot (list_types_), another from
  // its relationships' records.
  void find_relationships_of_types(std::span<const NodeId> ids, bool incoming,
                                   std::span<const NameToken> types, bool* found) const noexcept;
  // See AdjacentSteps (graph_backend.hpp): the lists are read one after another, the nodes across
  // them looked up afterwards in one pass that fetches ahead; a list of one type is taken or passed
  // over whole (list_types_), another is filtered by its relationships' records.
  std::size_t adjacent_steps(std::span<const NodeId> ids, bool incoming, bool any_type,
                             std::span<const NameToken> types, std::size_t room,
                             std::vector<AdjacentStep>& steps, std::size_t* ends) const;

  // Breadth-first search along outgoing relationships: nodes leave the queue in the order they
  // entered it, each node's relationships are tried in list order, and a node's predecessor is
  // fixed when it is first reached. A node to itself is the path of that node alone. None when
  // either id is unknown or the end cannot be reached.
  std::optional<StoredPath> shortest_path(NodeId start, NodeId end) const;
  // The path of shortest_path as a list of one, or an empty list: this store enumerates no other
  // shortest paths.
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
  GraphNode delete_node(NodeId id);
  GraphNode detach_delete_node(NodeId id);
  // In constant time: the relationship knows its places in both lists, and the entries the
  // swap-removal moves learn their new ones.
  GraphEdge delete_relationship(RelationshipId id);
  // The places of a live relationship; zeros for an unknown id.
  RelationshipPlaces relationship_places(RelationshipId id) const noexcept {
    const std::size_t at = record_of(id);
    return at == kNoRecord ? RelationshipPlaces{} : relationship_places_[at];
  }

  // ---- restoring (the undo of a failed query) ----

  // The exact inverse of the creation of node `id`: its slot, the freed-slot stack and its label
  // memberships are as before the creation; the id stays used. REQUIRES: every change to the store
  // since that creation undone, newest first.
  void undo_node_creation(NodeId id) noexcept;
  // The same for relationship `id`: its list entries, its record slot and the freed-record stack.
  void undo_relationship_creation(RelationshipId id) noexcept;
  // Takes back a label added to node `id`; the same REQUIRES.
  void undo_label_addition(NodeId id, std::string_view label);
  // Puts back a deleted node under its own id, with its labels and properties, in the slot it had
  // (`places`, the label walks' places, are not needed: see label_place). REQUIRES: the id was
  // given out and its node deleted, and every change to the store since that deletion has been
  // undone, newest first.
  void restore_node(GraphNode record, std::span<const std::size_t> places);
  // Puts back a deleted relationship under its own id between its old endpoints, at `places` (its
  // relationship_places before the deletion) in both adjacency lists (the relationship the
  // deletion's swap moved there goes back to the end) and in its old record slot, in constant
  // time; the same REQUIRES as restore_node. Throws NodeNotFound when an endpoint is missing.
  void restore_relationship(GraphEdge record, NodeId start, NodeId end, RelationshipPlaces places);
  // Puts a removed label back at `position` of the node's label list (clamped to its end); the
  // label walk's `place` is not needed (see label_place).
  void restore_label(NodeId id, std::string_view label, std::size_t position, std::size_t place);
  // Puts removed properties back at their positions in the map (ValueMap::put_back), as
  // remove_node_properties took them out. REQUIRES: their keys are absent.
  void restore_node_properties(NodeId id, std::span<PlacedEntry> removed);
  void restore_relationship_properties(RelationshipId id, std::span<PlacedEntry> removed);
  // Replaces the whole property map.
  void replace_node_properties(NodeId id, ValueMap properties);
  void replace_relationship_properties(RelationshipId id, ValueMap properties);

  // ---- for the algorithm operations ----

  // The topology: one slot per live node, one edge per live relationship (edge id = relationship
  // id, no weight).
  const algo::AdjacencyGraph& graph() const noexcept { return graph_; }
  // The slot of a live node; kNoNodeSlot for an unknown id.
  NodeSlot slot_of(NodeId id) const noexcept {
    return id < slot_of_id_.size() ? slot_of_id_[id] : kNoNodeSlot;
  }
  // The node in a slot; 0 when the slot is vacant or beyond the slot range.
  NodeId id_in_slot(NodeSlot slot) const noexcept {
    return slot < nodes_.size() ? nodes_[slot].record.id() : 0;
  }

  // The algorithms' snapshot of `graph()` last built, or null when none was kept or nodes or
  // relationships were added or removed since. Nothing else can change it: the snapshot carries
  // no properties.
  const std::shared_ptr<const algo::WorkingGraph>& cached_working_graph() const noexcept {
    return changes_.get<WorkingGraphCache<EdgeCosts::AllOne>>().get();
  }
  // Keeps `graph`, built from the store in its current state, until the next such change.
  void cache_working_graph(std::shared_ptr<const algo::WorkingGraph> graph) const noexcept {
    changes_.get<WorkingGraphCache<EdgeCosts::AllOne>>().keep(std::move(graph));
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

 private:
  static constexpr std::size_t kNoRecord = ~std::size_t{0};

  using Members = std::set<NodeId>;
  struct LabelEntry {
    Str name;
    Members members;  // ascending ids
  };
  // Makes sure `count` label-set entries wait in the stock, so that linking a node into `count`
  // label sets cannot fail.
  void stock_members(std::size_t count);
  // Links node `id` into the label's set with an entry from the stock. REQUIRES: one is stocked.
  void link_member(LabelEntry& entry, NodeId id) noexcept;
  // Unlinks node `id` from the label's set, its entry going to the stock when the stock has room
  // (a removal makes that room first; an undo may find none, and then frees the entry).
  void unlink_member(LabelEntry& entry, NodeId id) noexcept;
  // Removes the label, keeping its entry in the stock for a restore when `for_restore`.
  bool take_label(NodeId id, std::string_view label, bool for_restore);
  // The entry of a label some node has carried (entries are never dropped).
  LabelEntry& label_entry(std::string_view label) noexcept { return labels_.find(label)->second; }

  struct RelationshipEntry {
    bool occupied() const noexcept { return live; }

    GraphEdge record;
    Endpoints ends;
    bool live = false;  // relationship ids start at 0: the id cannot mark a free record slot
  };

  // Tells the relationship whose entry now stands at `position` of a list (when one does) that it
  // stands there: the entry a swap-removal or a restore moved.
  void moved_to(std::span<const algo::AdjacencyEdge> list, std::size_t position,
                std::size_t RelationshipPlaces::* place) noexcept {
    if (position < list.size())
      relationship_places_[record_of(*list[position].id)].*place = position;
  }
  std::size_t record_of(RelationshipId id) const noexcept {
    return id < record_of_id_.size() ? record_of_id_[id] : kNoRecord;
  }
  NodeSlot require_node(NodeId id) const;
  std::size_t require_relationship(RelationshipId id) const;
  // Sorts `ids`, nodes a lookup of `label` found, into the order of its walk.
  void order_as_searched(LookupLabel label, std::span<NodeId> ids) const;
  LabelEntry& intern_label(std::string_view label);
  // The label list of a new node carrying the labels of `entries`, in order: the last one made
  // when it holds the same labels (nodes created one after another mostly carry the same labels,
  // and then share one list), else a new one.
  TextList label_list_of(std::span<LabelEntry* const> entries);
  // Adds a label the node lacks at `position` of its list (clamped to its end).
  void insert_label(NodeId id, std::string_view label, std::size_t position);
  StoredPath copy_path(std::span<const NodeSlot> node_slots,
                       std::span<const std::size_t> relationship_records) const;

  algo::AdjacencyGraph graph_;
  // Indexed by the adjacency graph's slots.
  std::vector<NodeEntry, LargeArrayAllocator<NodeEntry>> nodes_;
  // Per slot, the one type of every relationship in each of its lists, or a null token where they
  // differ, so that a check of a node's types reads no list where its list holds one type. Only
  // adding to a list sets it (a list's first relationship anew): what a removal leaves of a list
  // of one type still is of that type, and an empty list is not read.
  struct ListTypes {
    NameToken outgoing;
    NameToken incoming;
  };
  std::vector<ListTypes> list_types_;
  // Relationship records; a freed record slot waits in `free_records_` (most recently freed last).
  std::vector<RelationshipEntry, LargeArrayAllocator<RelationshipEntry>> relationships_;
  // Per record slot, the places of its live relationship (delete_relationship's), beside the
  // records so that walks over the records do not carry them.
  std::vector<RelationshipPlaces> relationship_places_;
  std::vector<std::size_t> free_records_;
  // The occupied node slots and record slots, for the walks over all nodes and all relationships
  // (they step over the vacant ones).
  SlotOccupancy occupied_nodes_;
  SlotOccupancy occupied_relationships_;
  // Indexed by id; the size is the next id. Node id 0 is never given.
  std::vector<NodeSlot> slot_of_id_{kNoNodeSlot};
  std::vector<std::size_t> record_of_id_;
  // Indexed by id: whether the entity's creation took a freed slot (else a new one at the end),
  // for undoing the creation.
  std::vector<bool> created_in_freed_slot_{false};
  std::vector<bool> created_in_freed_record_;
  // Labels by name; the keys view the names held by the values. A standard table, whose
  // insertions change nothing when an allocation fails.
  std::unordered_map<std::string_view, LabelEntry, TextHash> labels_;
  TextList last_label_list_;  // the label list made last (label_list_of)
  // Label-set entries for the next memberships (see Undoing above).
  std::vector<Members::node_type> spare_members_;
  // Interned relationship types and property keys: every stored map shares its key texts.
  InternedTexts rel_types_;
  InternedTexts property_keys_;
  // The derived structures, following every change.
  ChangePoint<WorkingGraphCache<EdgeCosts::AllOne>, NodeColumnsCache, RelationshipColumnsCache,
              RelationshipEndsCache, RelationshipCounts, PropertyLookup, TypeDegrees, ChangeCount>
      changes_;
};

// ---- walk ranges --------------------------------------------------------------------------------

// The nodes carrying one label, in ascending id order.
class NetworKitBackend::LabelRange {
  using Members = NetworKitBackend::Members;

 public:
  class iterator {
   public:
    using value_type = GraphNode;
    using difference_type = std::ptrdiff_t;
    using iterator_concept = std::forward_iterator_tag;

    iterator() = default;
    iterator(const NetworKitBackend* store, Members::const_iterator at) noexcept
        : store_(store), at_(at) {}

    const GraphNode& operator*() const noexcept { return *store_->get_node(*at_); }
    const GraphNode* operator->() const noexcept { return store_->get_node(*at_); }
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
    const NetworKitBackend* store_ = nullptr;
    Members::const_iterator at_;
  };

  LabelRange() noexcept : members_(&empty_members()) {}
  LabelRange(const NetworKitBackend* store, const Members& members) noexcept
      : store_(store), members_(&members) {}
  iterator begin() const noexcept { return iterator(store_, members_->begin()); }
  iterator end() const noexcept { return iterator(store_, members_->end()); }
  std::size_t size() const noexcept { return members_->size(); }
  bool empty() const noexcept { return members_->empty(); }

 private:
  static const Members& empty_members() noexcept {
    static const Members kEmpty;
    return kEmpty;
  }

  const NetworKitBackend* store_ = nullptr;
  const Members* members_;
};

// A walk of a node's outgoing list, incoming list, or the outgoing list followed by the incoming
// list, in list order.
class NetworKitBackend::AdjacencyRange {
  using Entries = std::span<const algo::AdjacencyEdge>;

 public:
  class iterator {
   public:
    using value_type = AdjacentRelationship;
    using difference_type = std::ptrdiff_t;
    using iterator_concept = std::forward_iterator_tag;

    iterator() = default;
    iterator(const NetworKitBackend* store, NodeId self, Entries first, bool incoming,
             Entries then_incoming) noexcept
        : store_(store),
          self_(self),
          at_(first.data()),
          end_(first.data() + first.size()),
          then_incoming_(then_incoming),
          incoming_(incoming) {
      settle();
    }

    AdjacentRelationship operator*() const noexcept {
      const GraphNode& other = store_->nodes_[at_->neighbour].record;
      const GraphEdge& relationship = *store_->get_relationship(*at_->id);
      return incoming_ ? AdjacentRelationship(other.id(), self_, relationship, other)
                       : AdjacentRelationship(self_, other.id(), relationship, other);
    }
    iterator& operator++() noexcept {
      ++at_;
      settle();
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.at_ == b.at_; }
    friend bool operator==(const iterator& a, std::default_sentinel_t) noexcept {
      return a.at_ == a.end_;
    }

   private:
    // At the end of the outgoing part of a combined walk, continues with the incoming part.
    void settle() noexcept {
      if (at_ == end_ && !then_incoming_.empty()) {
        at_ = then_incoming_.data();
        end_ = at_ + then_incoming_.size();
        then_incoming_ = {};
        incoming_ = true;
      }
    }

    const NetworKitBackend* store_ = nullptr;
    NodeId self_ = 0;
    const algo::AdjacencyEdge* at_ = nullptr;
    const algo::AdjacencyEdge* end_ = nullptr;
    Entries then_incoming_;
    bool incoming_ = false;
  };

  AdjacencyRange() = default;
  AdjacencyRange(const NetworKitBackend* store, NodeId self, Entries first, bool incoming,
                 Entries then_incoming) noexcept
      : store_(store),
        self_(self),
        first_(first),
        then_incoming_(then_incoming),
        incoming_(incoming) {}
  iterator begin() const noexcept {
    return iterator(store_, self_, first_, incoming_, then_incoming_);
  }
  std::default_sentinel_t end() const noexcept { return {}; }

 private:
  const NetworKitBackend* store_ = nullptr;
  NodeId self_ = 0;
  Entries first_;
  Entries then_incoming_;
  bool incoming_ = false;
};

static_assert(GraphBackend<NetworKitBackend>);

}  // namespace kestrin
