// The back-end interface every store offers the query engine.
//
// `GraphBackend` is the C++20 concept that the query engine (a set of templates over a store type)
// is written against; each store satisfies it and gets its own instantiation of the engine. It
// lists the operations, their argument types and the shape of their results; the behaviour every
// store shares is stated here, the orders are each store's own (property_graph.hpp for the main
// store).
//
// Views. Look-ups and walks hand out read-only views of the stored node or relationship (a
// reference, a pointer or a light handle, never a copy). A view gives `id()`, `labels()` and
// `has_label()` of a node, `id()`, `rel_type()` and `type_token()` of a relationship, and
// `properties()` of both.
// Views and walk ranges are valid until the next operation that changes the store (creation,
// restoring, the property, label and deletion operations).
// Paths and the results of deletions are copies owned by the caller.
//
// Failures. Operations that take an id of an entity that must exist throw `Error` of kind
// NodeNotFound or RelationshipNotFound carrying that id; a plain deletion of a node with
// relationships throws a store-specific refusal; a creation beyond the store's capacity throws
// GraphOperationFailed. A failing operation changes nothing, and a failed creation uses up no id.
// Look-ups and walks never fail: an unknown id gives none, an empty range or zero. The two searches
// call `check_interrupt` (common/interrupt.hpp) periodically and may throw `Interrupted`; so may
// creations and label additions that charge the work budget for the labels and keys they handle,
// before they change anything.
//
// Walks during changes. A view, walk range or adjacency range is only read while the store does
// not change. Whoever changes the store in the middle of a walk (the updating clauses) first
// collects the ids it will act on, then changes the store by id; nothing walks a live range
// across a change.
//
// Every change goes through the operations below (there is no mutable access to a stored record),
// and every change made by a query through exec/store_writer.hpp, which records its inverse. The
// stores report each change they make at their change point (store_changes.hpp), which the
// structures they derive from their contents follow.
//
// Names. A store interns the labels and relationship types it holds: `label_token(text)` and
// `type_token(text)` give a name's `NameToken` (records.hpp), none when the store has never held
// that name (then nothing carries it). `has_label(token)` and `type_token()` of views compare with
// them: a hot loop resolves its names once and then compares tokens, not texts. A token stays
// valid, and names the same text, for the store's lifetime.
//
// Property maps are `ValueMap`s holding stored property values (no node, relationship or path at
// any depth); the callers check what they store.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestrin/graph/lookup_values.hpp"
#include "kestrin/graph/records.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin {

// A read-only view of a stored node (N may be a reference type).
template <typename N>
concept NodeView =
    requires(const std::remove_cvref_t<N>& node, std::string_view label, NameToken token) {
      { node.id() } -> std::same_as<NodeId>;
      { node.labels() } -> std::convertible_to<const TextList&>;
      { node.has_label(label) } -> std::same_as<bool>;
      { node.has_label(token) } -> std::same_as<bool>;
      { node.properties() } -> std::convertible_to<const ValueMap&>;
    };

// A read-only view of a stored relationship (R may be a reference type).
template <typename R>
concept RelationshipView = requires(const std::remove_cvref_t<R>& relationship) {
  { relationship.id() } -> std::same_as<RelationshipId>;
  { relationship.rel_type() } -> std::convertible_to<const Str&>;
  { relationship.type_token() } -> std::same_as<NameToken>;
  { relationship.properties() } -> std::convertible_to<const ValueMap&>;
};

// A nullable handle to a node view: false when the look-up found nothing.
template <typename P>
concept NodeHandle = requires(const P& handle) {
  static_cast<bool>(handle);
  { *handle } -> NodeView;
};

template <typename P>
concept RelationshipHandle = requires(const P& handle) {
  static_cast<bool>(handle);
  { *handle } -> RelationshipView;
};

template <typename R>
concept NodeViewRange = std::ranges::input_range<R> && NodeView<std::ranges::range_reference_t<R>>;

template <typename R>
concept RelationshipViewRange =
    std::ranges::input_range<R> && RelationshipView<std::ranges::range_reference_t<R>>;

// One relationship met by an adjacency walk: its endpoints in stored direction, its view, and the
// view of the node across it from the walked node (the walked node itself for a self-loop), handed
// over without a second look-up.
template <typename E>
concept AdjacencyEntry = requires(const std::remove_cvref_t<E>& entry) {
  { entry.start_node_id() } -> std::same_as<NodeId>;
  { entry.end_node_id() } -> std::same_as<NodeId>;
  { entry.relationship() } -> RelationshipView;
  { entry.neighbour() } -> NodeView;
};

template <typename R>
concept AdjacencyRange =
    std::ranges::input_range<R> && AdjacencyEntry<std::ranges::range_reference_t<R>>;

// The nodes a lookup searches: those carrying a label, or, with none, every node of the store.
// A lookup answers in the order its walk takes: nodes_with_label's, or all_nodes' for every node.
// A label or none, as a std::optional<std::string_view> would hold it, but in two words, so that it
// is passed in registers down the calls of a lookup, which runs once per row of a join (the
// optional, three words, was copied through memory at every call).
class LookupLabel {
 public:
  constexpr LookupLabel() noexcept = default;
  constexpr LookupLabel(std::nullopt_t) noexcept {}
  constexpr LookupLabel(std::string_view label) noexcept
      : data_(label.data() != nullptr ? label.data() : ""), size_(label.size()) {}
  // From any text a std::string_view is made from (a std::string, which must outlive it).
  template <typename Text>
    requires(std::is_convertible_v<const Text&, std::string_view> &&
             !std::is_same_v<Text, std::string_view>)
  constexpr LookupLabel(const Text& label) noexcept : LookupLabel(std::string_view(label)) {}

  constexpr bool has_value() const noexcept { return data_ != nullptr; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  // REQUIRES: has_value().
  constexpr std::string_view operator*() const noexcept { return {data_, size_}; }

  friend constexpr bool operator==(LookupLabel a, LookupLabel b) noexcept {
    return a.has_value() == b.has_value() && *a == *b;
  }
  // Against a label kept as text (none: none).
  friend bool operator==(const std::optional<std::string>& kept, LookupLabel label) noexcept {
    return kept.has_value() == label.has_value() && (!kept || *kept == *label);
  }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// What every value nodes hold under a key may be proven to be (EqualityLookup::holds_only): a
// String; or a number, an Integer of them below 2^integer_bits in magnitude (integer_bits <= 64);
// or any value but a NaN. `Served` claims more: every node searched holds a value under the key,
// and one the equality lookup serves (lookup_hash), so that `n.k = v` for a value v it serves is
// true or false for every node, never null.
struct HeldValues {
  enum class Kind : std::uint8_t { Texts, Numbers, NoNaN, Served };
  Kind kind = Kind::Texts;
  std::uint8_t integer_bits = 0;

  friend bool operator==(const HeldValues&, const HeldValues&) = default;
};

// The equality lookup (property_lookup.hpp): appends to `ids` the nodes carrying `label` (every
// node, without one) that hold a value equal to `value` (Value::equals) under `key`, in the walk's
// order (see LookupLabel), and answers true; answers false, appending nothing, for null and for a
// value `lookup_hash` does not serve while a node searched holds one such, and may for any other
// (a pair with no table yet): the caller walks the nodes then. `nodes_with_property_in`
// does the same for the nodes holding a value equal to any of `values`, each node once, and
// answers false when they are not served (LookupValues::served). `nodes_with_property_count`
// answers at most how many nodes `nodes_with_property` appends, none where it answers false;
// `holds_only`, whether every value a node searched holds under `key` is of the kind `held` names.
template <typename G>
concept EqualityLookup =
    requires(const G& reader, LookupLabel label, std::string_view key, Value value,
             const LookupValues& values, HeldValues held, std::vector<NodeId>& ids) {
      { reader.nodes_with_property(label, key, value, ids) } -> std::same_as<bool>;
      { reader.nodes_with_property_in(label, key, values, ids) } -> std::same_as<bool>;
      {
        reader.nodes_with_property_count(label, key, value)
      } -> std::same_as<std::optional<std::size_t>>;
      { reader.holds_only(label, key, held) } -> std::same_as<bool>;
    };

// The property values a lookup by order passes: with `prefix`, the texts that start with it;
// else the values v with `v > lower` (`v >= lower` when `lower_inclusive`) and `v < upper` (`<=`)
// by the engine's comparison, for each bound given (one at least).
struct ValueRange {
  std::optional<Value> lower;
  bool lower_inclusive = false;
  std::optional<Value> upper;
  bool upper_inclusive = false;
  std::optional<Value> prefix;
};

// The ordered lookup (property_lookup.hpp, ordered_table.hpp): appends to `ids` the nodes carrying
// `label` (every node, without one) whose value under `key` `range` passes, in the walk's order
// (see LookupLabel), and answers true; answers false, appending nothing, for a bound `order_key`
// does not serve (nor null nor NaN, which no value passes), and may for any other: the caller
// walks the nodes then.
template <typename G>
concept OrderedLookup = requires(const G& reader, LookupLabel label, std::string_view key,
                                 const ValueRange& range, std::vector<NodeId>& ids) {
  { reader.nodes_in_range(label, key, range, ids) } -> std::same_as<bool>;
};

template <typename G>
concept NodeLookups = EqualityLookup<G> && OrderedLookup<G>;

// Properties taken off an entity's map and put back, any number in one pass over the map
// (ValueMap::take_at and put_back): the removal takes out the entries at the positions given
// (ascending and distinct, each below the map's size; NodeNotFound / RelationshipNotFound for an
// unknown id); the restore, an undo with the REQUIRES of GraphBackend's restores, puts such
// entries back where they were.
template <typename G>
concept PlacedProperties =
    requires(G& store, NodeId node, RelationshipId relationship, std::span<PlacedEntry> entries) {
      { store.remove_node_properties(node, entries) } -> std::same_as<void>;
      { store.remove_relationship_properties(relationship, entries) } -> std::same_as<void>;
      { store.restore_node_properties(node, entries) } -> std::same_as<void>;
      { store.restore_relationship_properties(relationship, entries) } -> std::same_as<void>;
    };

// Where a live relationship stands in its nodes' adjacency lists (`relationship_places`, in the
// store's own terms), taken before its deletion and handed back to `restore_relationship`, an undo
// with the REQUIRES of GraphBackend's restores, which puts it back there. The undo log keeps the
// places: a store keeps nothing for the entities it deleted.
template <typename G>
concept RelationshipRestore =
    requires(G& store, const G& reader, NodeId node, RelationshipId relationship,
             GraphEdge edge_record, typename G::RelationshipPlaces places) {
      { reader.relationship_places(relationship) } -> std::same_as<typename G::RelationshipPlaces>;
      { store.restore_relationship(edge_record, node, node, places) } -> std::same_as<void>;
    };

// Appends to `steps` the relationships of the outgoing (with `incoming`, the incoming) lists of the
// nodes ids[0], ids[1], ... whose type is one of `types` (any type with `any_type`), each list in
// its adjacency order, and sets ends[r] to the size of `steps` after node ids[r]'s; an unknown id
// has none. Takes nodes from the front of `ids` while their lists hold at most `room`
// relationships in all, and at least one node; returns how many it took. Several lists are read
// at once, so that their reads from memory overlap.
template <typename G>
concept AdjacentSteps = requires(const G& reader, std::span<const NodeId> ids, bool flag,
                                 std::span<const NameToken> types, std::size_t room,
                                 std::vector<AdjacentStep>& steps, std::size_t* ends) {
  { reader.adjacent_steps(ids, flag, flag, types, room, steps, ends) } -> std::same_as<std::size_t>;
};

template <typename G>
concept GraphBackend = std::default_initializable<G> && NodeLookups<G> && PlacedProperties<G> &&
                       RelationshipRestore<G> && AdjacentSteps<G> &&
                       requires(G& store, const G& reader, NodeId node, RelationshipId relationship,
                                std::span<const std::string_view> labels, std::string_view text,
                                Str key, Value value, ValueMap properties, GraphNode node_record,
                                GraphEdge edge_record, std::size_t position) {
                         // Creation: the new entity's view. Duplicate labels collapse into one
                         // (first occurrence kept), in time linear in the number of labels.
                         { store.create_node(labels, properties) } -> NodeView;
                         { store.create_node_with_label_set(labels, properties) } -> NodeView;
                         // Throws NodeNotFound naming the start id, else the end id, when either is
                         // unknown.
                         {
                           store.create_relationship(node, node, text, properties)
                         } -> RelationshipView;

                         // Look-ups; none for an unknown id.
                         { reader.get_node(node) } -> NodeHandle;
                         { reader.get_relationship(relationship) } -> RelationshipHandle;
                         {
                           reader.relationship_endpoints(relationship)
                         } -> std::same_as<std::optional<Endpoints>>;
                         // Exact, case-sensitive label text.
                         { reader.nodes_with_label(text) } -> NodeViewRange;
                         // The node's place in the walk of a label it carries, which the restores
                         // below take back (no meaning when it does not carry the label).
                         { reader.label_place(node, text) } -> std::same_as<std::size_t>;
                         { reader.all_nodes() } -> NodeViewRange;
                         // The node's place in all_nodes, which lists nodes in ascending places
                         // (no meaning for an unknown id).
                         { reader.node_place(node) } -> std::same_as<std::size_t>;
                         { reader.all_relationships() } -> RelationshipViewRange;
                         { reader.node_count() } -> std::same_as<std::uint64_t>;
                         { reader.edge_count() } -> std::same_as<std::uint64_t>;
                         // Interned names (see Names above); the number of nodes carrying a label,
                         // of relationships of a type, and of self-loops.
                         { reader.label_token(text) } -> std::same_as<std::optional<NameToken>>;
                         { reader.type_token(text) } -> std::same_as<std::optional<NameToken>>;
                         { reader.label_count(text) } -> std::same_as<std::uint64_t>;
                         { reader.type_count(text) } -> std::same_as<std::uint64_t>;
                         { reader.self_loop_count() } -> std::same_as<std::uint64_t>;
                         // The changes made so far: equal counts, the same contents.
                         { reader.change_count() } -> std::same_as<std::uint64_t>;
                         // Every node id is below it: tables indexed by node id have a size.
                         { reader.node_id_bound() } -> std::same_as<NodeId>;

                         // Adjacency: relationships leaving the node, entering it, and both
                         // (outgoing then incoming; a self-loop appears in each part). Degree
                         // counts a self-loop twice; the outgoing and incoming degrees once each.
                         // 0 for an unknown id.
                         { reader.outgoing_relationships(node) } -> AdjacencyRange;
                         { reader.incoming_relationships(node) } -> AdjacencyRange;
                         { reader.node_relationships(node) } -> AdjacencyRange;
                         { reader.degree(node) } -> std::same_as<std::uint64_t>;
                         { reader.out_degree(node) } -> std::same_as<std::uint64_t>;
                         { reader.in_degree(node) } -> std::same_as<std::uint64_t>;
                         // Sets found[r] for each node ids[r] not found yet that has an outgoing
                         // (with `incoming`, an incoming) relationship whose type is one of
                         // `types`, read off its own list without looking at the nodes across;
                         // an unknown id has none. The nodes are looked at together, so that
                         // their reads from memory overlap.
                         {
                           reader.find_relationships_of_types(std::span<const NodeId>{}, bool{},
                                                              std::span<const NameToken>{},
                                                              static_cast<bool*>(nullptr))
                         } -> std::same_as<void>;

                         // Searches along outgoing relationships, every relationship one step.
                         {
                           reader.shortest_path(node, node)
                         } -> std::same_as<std::optional<StoredPath>>;
                         {
                           reader.all_shortest_paths(node, node)
                         } -> std::same_as<std::vector<StoredPath>>;

                         // Properties: insert or replace in place (NodeNotFound /
                         // RelationshipNotFound), returning the value replaced, none when the key
                         // was new; removal returns the removed value, none when absent, and keeps
                         // the order of the rest.
                         {
                           store.set_node_property(node, key, value)
                         } -> std::same_as<std::optional<Value>>;
                         {
                           store.remove_node_property(node, text)
                         } -> std::same_as<std::optional<Value>>;
                         {
                           store.set_relationship_property(relationship, key, value)
                         } -> std::same_as<std::optional<Value>>;
                         {
                           store.remove_relationship_property(relationship, text)
                         } -> std::same_as<std::optional<Value>>;

                         // Labels: adding a present label changes nothing; removal answers whether
                         // the node carried it.
                         { store.add_label(node, text) } -> std::same_as<void>;
                         { store.remove_label(node, text) } -> std::same_as<bool>;

                         // Deletion: the removed records. delete_node refuses a node with any
                         // relationship; detach_delete_node removes them first.
                         { store.delete_node(node) } -> std::same_as<GraphNode>;
                         { store.detach_delete_node(node) } -> std::same_as<GraphNode>;
                         { store.delete_relationship(relationship) } -> std::same_as<GraphEdge>;

                         // Undo of a failed query (exec/store_writer.hpp), newest change first:
                         // take back a created node or relationship (every order and answer of
                         // the store as before the creation; its id stays used) and an added
                         // label;
                         // put a deleted node or relationship back under its id, with its labels,
                         // properties and its old place in every order the store shows (slot
                         // order, adjacency order (RelationshipRestore), each label's walk: the
                         // places are the label_place of each of its labels, in the order of its
                         // labels); put a removed label back at its position in the node's list
                         // and at its label_place, removed properties at their positions in the map
                         // (PlacedProperties; positions and places clamped to the end); replace a
                         // whole property map. REQUIRES for the undos and restores: every change
                         // made after the one undone is undone.
                         // What an undo takes should be set aside by the change it undoes, so
                         // that undoing does not run out of memory.
                         { store.undo_node_creation(node) } -> std::same_as<void>;
                         { store.undo_relationship_creation(relationship) } -> std::same_as<void>;
                         { store.undo_label_addition(node, text) } -> std::same_as<void>;
                         {
                           store.restore_node(node_record, std::span<const std::size_t>())
                         } -> std::same_as<void>;
                         {
                           store.restore_label(node, text, position, position)
                         } -> std::same_as<void>;
                         { store.replace_node_properties(node, properties) } -> std::same_as<void>;
                         {
                           store.replace_relationship_properties(relationship, properties)
                         } -> std::same_as<void>;
                       };

// The runtime value of a stored node: id, labels and properties shared with the store's snapshot
// (count bumps only; a later change of the store detaches the store's copy, not this one).
template <NodeView N>
NodeValue node_value_from_stored(const N& node) {
  return NodeValue{node.id(), node.labels(), node.properties()};
}

// The runtime value of a stored relationship with the given endpoints.
template <RelationshipView R>
RelationshipValue relationship_value_from_stored(const R& relationship, NodeId start_node_id,
                                                 NodeId end_node_id) {
  return RelationshipValue{relationship.id(), relationship.rel_type(), start_node_id, end_node_id,
                           relationship.properties()};
}

// The runtime value of the stored node `id`; null when there is no such node.
template <GraphBackend Store>
Value node_value(const Store& store, NodeId id) {
  const auto stored = store.get_node(id);
  return stored ? Value::node(node_value_from_stored(*stored)) : Value();
}

// The runtime value of the stored relationship `id`; null when there is no such relationship.
template <GraphBackend Store>
Value relationship_value(const Store& store, RelationshipId id) {
  const auto stored = store.get_relationship(id);
  if (!stored) return Value();
  const Endpoints ends = *store.relationship_endpoints(id);
  return Value::relationship(
      relationship_value_from_stored(*stored, ends.start_node_id, ends.end_node_id));
}

// The nodes a lookup of `label` searches (see LookupLabel): how many there are, and a walk of them.
template <GraphBackend Store>
std::uint64_t searched_count(const Store& store, LookupLabel label) {
  return label ? store.label_count(*label) : store.node_count();
}

// Puts `ids`, nodes of `store`, in all_nodes order. May throw std::bad_alloc.
template <GraphBackend Store>
void order_by_node_place(const Store& store, std::span<NodeId> ids) {
  if (ids.size() < 2) return;
  std::vector<std::pair<std::size_t, NodeId>> placed;
  placed.reserve(ids.size());
  for (const NodeId id : ids) placed.emplace_back(store.node_place(id), id);
  std::sort(placed.begin(), placed.end());
  for (std::size_t i = 0; i < placed.size(); ++i) ids[i] = placed[i].second;
}

template <GraphBackend Store, typename Visit>
void for_each_searched(const Store& store, LookupLabel label, Visit&& visit) {
  if (label) {
    for (const auto& node : store.nodes_with_label(*label)) visit(node);
  } else {
    for (const auto& node : store.all_nodes()) visit(node);
  }
}

}  // namespace kestrin
