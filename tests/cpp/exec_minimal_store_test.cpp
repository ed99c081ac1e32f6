// The query engine over a store that offers the GraphBackend concept and nothing else, so that the
// engine cannot lean on PropertyGraph's extras: a few queries through every clause kind that reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrin/exec/query_impl.hpp"
#include "kestrin/graph/property_lookup.hpp"
#include "kestrin/value/debug_text.hpp"

namespace kestrin {
namespace {

// Keeps a small property graph in ordered maps and answers lookups by walking them, then runs read
// queries over it. Nodes and relationships sit in maps keyed by id, and label and type names share
// a third map. Reads by label or property filter the node map, and neighbour reads scan the
// relationship map through adjacent(). Creation, deletion and restoration touch the maps directly,
// while other edits go through node() and rel(); both routes advance one change counter. The test
// fills a store with two nodes and one relationship and compares each query's rows as text.
class MinimalStore {
 public:
  struct Stored {
    GraphEdge edge;
    NodeId start;
    NodeId end;
  };
  // Points into the store's maps instead of copying. Entries of a std::map stay where they are
  // when others are added or erased, so the pointers hold until the relationship or the neighbour
  // itself is erased.
  struct Adjacent {
    NodeId start;
    NodeId end;
    const GraphEdge* edge;
    const GraphNode* other;
    NodeId start_node_id() const { return start; }
    NodeId end_node_id() const { return end; }
    const GraphEdge& relationship() const { return *edge; }
    const GraphNode& neighbour() const { return *other; }
  };

  const GraphNode& create_node(std::span<const std::string_view> labels, ValueMap properties) {
    std::vector<Str> texts;
    for (std::string_view label : labels) {
      // Repeated labels are dropped and the first of each keeps its place: A, B, A is stored as A,
      // B.
      if (std::none_of(texts.begin(), texts.end(), [&](const Str& t) { return t == label; })) {
        texts.push_back(intern(label));
      }
    }
    ++changes_;
    const NodeId id = next_node_++;
    // The reference returned stays valid while other nodes are created, since a std::map does not
    // move its entries.
    return nodes_[id] = GraphNode(id, TextList(std::move(texts)), std::move(properties));
  }
  const GraphNode& create_node_with_label_set(std::span<const std::string_view> labels,
                                              ValueMap properties) {
    return create_node(labels, std::move(properties));
  }
  const GraphEdge& create_relationship(NodeId start, NodeId end, std::string_view type,
                                       ValueMap properties) {
    // Both ends are checked before the counter and the id advance, so a call that throws leaves
    // both as they were.
    require(start);
    require(end);
    ++changes_;
    const RelationshipId id = next_relationship_++;
    return (rels_[id] = Stored{GraphEdge(id, intern(type), std::move(properties)), start, end})
        .edge;
  }

  const GraphNode* get_node(NodeId id) const {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
  }
  const GraphEdge* get_relationship(RelationshipId id) const {
    auto it = rels_.find(id);
    return it == rels_.end() ? nullptr : &it->second.edge;
  }
  std::optional<Endpoints> relationship_endpoints(RelationshipId id) const {
    auto it = rels_.find(id);
    if (it == rels_.end()) return std::nullopt;
    return Endpoints{it->second.start, it->second.end};
  }
  auto nodes_with_label(std::string_view label) const {
    // The view filters only when it is walked, perhaps after the caller's label text is gone, so
    // the lambda holds its own copy. The view still refers to the store's map and must not outlive
    // it.
    std::string text(label);
    return nodes_ | std::views::values |
           std::views::filter([text](const GraphNode& node) { return node.has_label(text); });
  }
  // The nodes a lookup searches: the label's, or every node.
  auto searched(LookupLabel label) const {
    // Empty when no label is asked for, in which case the filter lets each node through.
    std::optional<std::string> text;
    if (label) text.emplace(*label);
    return nodes_ | std::views::values | std::views::filter([text](const GraphNode& node) {
             return !text || node.has_label(*text);
           });
  }
  // The equality lookup, by a walk of the label.
  bool nodes_with_property(LookupLabel label, std::string_view key, const Value& value,
                           std::vector<NodeId>& ids) const {
    // False means the lookup is not served and ids is left untouched. True with nothing added
    // means that no node matches.
    if (!lookup_hash(value)) return false;
    for (const GraphNode& node : searched(label)) {
      const Value* held = node.properties().find(key);
      if (held != nullptr && Value::equals(value, *held)) ids.push_back(node.id());
    }
    return true;
  }
  std::optional<std::size_t> nodes_with_property_count(LookupLabel label, std::string_view key,
                                                       const Value& value) const {
    std::vector<NodeId> ids;
    // Keeps the two outcomes apart: nullopt for a lookup that is not served, 0 for one that finds
    // nothing.
    if (!nodes_with_property(label, key, value, ids)) return std::nullopt;
    return ids.size();
  }
  bool holds_only(LookupLabel label, std::string_view key, HeldValues held) const {
    // True when no searched node breaks the rule, so also when there are no nodes to search. A
    // missing or null property breaks nothing.
    return std::ranges::all_of(searched(label), [&](const GraphNode& node) {
      const Value* value = node.properties().find(key);
      if (value == nullptr || value->is_null()) return true;
      if (held.kind == HeldValues::Kind::Texts) return value->is(ValueKind::String);
      if (value->is(ValueKind::Float)) return true;
      if (!value->is(ValueKind::Integer)) return false;
      const auto bits = static_cast<std::uint64_t>(value->as_integer());
      // Negating in unsigned arithmetic gives the magnitude of the lowest integer too: -2^63
      // becomes 2^63, where negating the signed value would overflow.
      const std::uint64_t magnitude = value->as_integer() < 0 ? 0 - bits : bits;
      // With integer_bits 53, 2^53 - 1 passes and 2^53 does not. The test for 64 comes first
      // because shifting a 64-bit number by 64 is undefined.
      return held.integer_bits >= 64 || magnitude < (std::uint64_t{1} << held.integer_bits);
    });
  }
  bool nodes_with_property_in(LookupLabel label, std::string_view key, const LookupValues& values,
                              std::vector<NodeId>& ids) const {
    if (!values.served()) return false;
    const auto distinct = values.distinct();
    for (const GraphNode& node : searched(label)) {
      const Value* held = node.properties().find(key);
      // One match among the distinct values is enough, so a node's id is added at most once, and
      // ids arrive in id order whatever the order of the values.
      if (held != nullptr && std::any_of(distinct.begin(), distinct.end(), [&](const auto& value) {
            return Value::equals(value.second, *held);
          })) {
        ids.push_back(node.id());
      }
    }
    return true;
  }
  // The ordered lookup: never served, so the label is walked.
  bool nodes_in_range(LookupLabel, std::string_view, const ValueRange&,
                      std::vector<NodeId>&) const {
    return false;
  }
  auto all_nodes() const { return nodes_ | std::views::values; }
  auto all_relationships() const {
    return rels_ | std::views::values |
           std::views::transform([](const Stored& s) -> const GraphEdge& { return s.edge; });
  }
  std::uint64_t node_count() const { return nodes_.size(); }
  std::uint64_t edge_count() const { return rels_.size(); }
  std::optional<NameToken> label_token(std::string_view label) const { return token(label); }
  std::optional<NameToken> type_token(std::string_view type) const { return token(type); }
  std::uint64_t label_count(std::string_view label) const {
    // A filtered view does not know its size, so counting walks the nodes.
    return static_cast<std::uint64_t>(std::ranges::distance(nodes_with_label(label)));
  }
  std::uint64_t type_count(std::string_view type) const {
    return static_cast<std::uint64_t>(std::ranges::count_if(
        rels_, [type](const auto& entry) { return entry.second.edge.rel_type().view() == type; }));
  }
  std::uint64_t self_loop_count() const {
    return static_cast<std::uint64_t>(std::ranges::count_if(
        rels_, [](const auto& entry) { return entry.second.start == entry.second.end; }));
  }
  // One past the highest id create_node has given: 3 after two creations. Deleting a node does not
  // lower it.
  NodeId node_id_bound() const { return next_node_; }
  std::uint64_t change_count() const { return changes_; }

  std::vector<Adjacent> outgoing_relationships(NodeId id) const { return adjacent(id, true); }
  std::vector<Adjacent> incoming_relationships(NodeId id) const { return adjacent(id, false); }
  std::vector<Adjacent> node_relationships(NodeId id) const {
    std::vector<Adjacent> out = adjacent(id, true);
    for (const Adjacent& entry : adjacent(id, false)) out.push_back(entry);
    return out;
  }
  // A self-loop counts twice, once as outgoing and once as incoming.
  std::uint64_t degree(NodeId id) const { return node_relationships(id).size(); }
  std::uint64_t out_degree(NodeId id) const { return adjacent(id, true).size(); }
  std::uint64_t in_degree(NodeId id) const { return adjacent(id, false).size(); }
  void find_relationships_of_types(std::span<const NodeId> ids, bool incoming,
                                   std::span<const NameToken> types, bool* found) const {
    for (std::size_t r = 0; r < ids.size(); ++r) {
      for (const Adjacent& entry : adjacent(ids[r], !incoming)) {
        if (std::ranges::find(types, entry.relationship().type_token()) != types.end()) {
          // Entries are only ever set to true, so the caller must clear found first; a node
          // without a match keeps what its entry held.
          found[r] = true;
        }
      }
    }
  }
  // Takes nodes in order while their relationships fit in room, and returns how many it took, so
  // that a caller can go on from there. The array at ends needs a place for each node taken.
  std::size_t adjacent_steps(std::span<const NodeId> ids, bool incoming, bool any_type,
                             std::span<const NameToken> types, std::size_t room,
                             std::vector<AdjacentStep>& steps, std::size_t* ends) const {
    std::size_t taken = 0;
    std::size_t held = 0;
    for (; taken < ids.size(); ++taken) {
      const std::vector<Adjacent> list = adjacent(ids[taken], !incoming);
      // The first node is taken even when its list alone exceeds room, so a call with nodes left
      // always makes progress. With room 4 and lists of 3 and 2, the first is taken, 3 + 2 exceeds
      // 4, and the call returns 1. Lists count whole here, before the types are filtered.
      if (taken > 0 && held + list.size() > room) break;
      held += list.size();
      for (const Adjacent& entry : list) {
        if (any_type ||
            std::ranges::find(types, entry.relationship().type_token()) != types.end()) {
          steps.push_back({entry.relationship().id(), incoming ? entry.start : entry.end});
        }
      }
      // The end of this node's steps in the shared vector, which is also where the next node's
      // begin. A node with no matching step repeats the previous end.
      ends[taken] = steps.size();
    }
    return taken;
  }
  // Gives no path whatever the nodes, so the length 1 that the test expects from shortestPath
  // cannot come from here.
  std::optional<StoredPath> shortest_path(NodeId, NodeId) const { return std::nullopt; }
  std::vector<StoredPath> all_shortest_paths(NodeId, NodeId) const { return {}; }

  std::optional<Value> set_node_property(NodeId id, Str key, Value value) {
    return node(id).properties().exchange(std::move(key), std::move(value)).replaced;
  }
  std::optional<Value> remove_node_property(NodeId id, std::string_view key) {
    return node(id).properties().take(key);
  }
  std::optional<Value> set_relationship_property(RelationshipId id, Str key, Value value) {
    return rel(id).edge.properties().exchange(std::move(key), std::move(value)).replaced;
  }
  std::optional<Value> remove_relationship_property(RelationshipId id, std::string_view key) {
    return rel(id).edge.properties().take(key);
  }
  void remove_node_properties(NodeId id, std::span<PlacedEntry> removed) {
    node(id).properties().take_at(removed);
  }
  void remove_relationship_properties(RelationshipId id, std::span<PlacedEntry> removed) {
    rel(id).edge.properties().take_at(removed);
  }
  // A position past the end is cut back to the number of labels, so SIZE_MAX appends. A label the
  // node already has is left where it is.
  void add_label(NodeId id, std::string_view label) { restore_label(id, label, SIZE_MAX, 0); }
  bool remove_label(NodeId id, std::string_view label) {
    GraphNode& stored = node(id);
    std::vector<Str> texts(stored.labels().begin(), stored.labels().end());
    auto it = std::find(texts.begin(), texts.end(), Str(label));
    if (it == texts.end()) return false;
    texts.erase(it);
    // The record is rebuilt with the shorter label list and the same properties, then assigned in
    // place, so pointers to the node stay valid.
    stored = GraphNode(id, TextList(std::move(texts)), stored.properties());
    return true;
  }
  GraphNode delete_node(NodeId id) {
    require(id);
    // Refusing here keeps the rule adjacent() relies on: both ends of a stored relationship are in
    // nodes_.
    if (degree(id) != 0) throw Error::constraint_violation("node has relationships");
    ++changes_;
    GraphNode removed = nodes_[id];
    nodes_.erase(id);
    return removed;
  }
  GraphNode detach_delete_node(NodeId id) {
    require(id);
    ++changes_;
    // The relationships must go first, or delete_node would refuse the node. A self-loop matches
    // on both ends but is one entry, erased once.
    std::erase_if(rels_, [id](const auto& entry) {
      return entry.second.start == id || entry.second.end == id;
    });
    return delete_node(id);
  }
  GraphEdge delete_relationship(RelationshipId id) {
    // Copied out before the erase, which destroys the stored record. An unknown id throws in
    // rel().
    GraphEdge removed = rel(id).edge;
    rels_.erase(id);
    return removed;
  }
  void undo_node_creation(NodeId id) { detach_delete_node(id); }
  void undo_relationship_creation(RelationshipId id) { delete_relationship(id); }
  void undo_label_addition(NodeId id, std::string_view label) { remove_label(id, label); }
  // The walks are in id order: a restored node or label needs no place.
  std::size_t label_place(NodeId id, std::string_view) const { return id; }
  std::size_t node_place(NodeId id) const { return id; }
  void restore_node(GraphNode record, std::span<const std::size_t>) {
    ++changes_;
    // std::move is only a cast, so the id is still readable here; the record is emptied by the
    // assignment itself, after the key has been found.
    nodes_[record.id()] = std::move(record);
  }
  // Its walks are in id order: a restored relationship needs no place.
  struct RelationshipPlaces {};
  RelationshipPlaces relationship_places(RelationshipId) const { return {}; }
  void restore_relationship(GraphEdge record, NodeId start, NodeId end, RelationshipPlaces) {
    require(start);
    require(end);
    // Read before the record is moved into the map entry.
    const RelationshipId id = record.id();
    ++changes_;
    rels_[id] = Stored{std::move(record), start, end};
  }
  void restore_label(NodeId id, std::string_view label, std::size_t position, std::size_t) {
    GraphNode& stored = node(id);
    if (stored.has_label(label)) return;
    std::vector<Str> texts(stored.labels().begin(), stored.labels().end());
    // Puts the label back at its old position: B at 1 in A, C gives A, B, C. The cut to the
    // present size keeps the iterator in range when the list has become shorter.
    texts.insert(texts.begin() + static_cast<std::ptrdiff_t>(std::min(position, texts.size())),
                 intern(label));
    stored = GraphNode(id, TextList(std::move(texts)), stored.properties());
  }
  void restore_node_properties(NodeId id, std::span<PlacedEntry> removed) {
    node(id).properties().put_back(removed);
  }
  void restore_relationship_properties(RelationshipId id, std::span<PlacedEntry> removed) {
    rel(id).edge.properties().put_back(removed);
  }
  void replace_node_properties(NodeId id, ValueMap properties) {
    node(id).properties() = std::move(properties);
  }
  void replace_relationship_properties(RelationshipId id, ValueMap properties) {
    rel(id).edge.properties() = std::move(properties);
  }

 private:
  void require(NodeId id) const {
    if (!get_node(id)) throw Error::node_not_found(id);
  }
  // Every change but creation, deletion and restoration reaches the records through these two.
  GraphNode& node(NodeId id) {
    // Must come before the lookup below, since operator[] would add an empty node for an unknown
    // id.
    require(id);
    ++changes_;
    return nodes_[id];
  }
  Stored& rel(RelationshipId id) {
    ++changes_;
    auto it = rels_.find(id);
    if (it == rels_.end()) throw Error::relationship_not_found(id);
    return it->second;
  }
  // Scans the whole relationship map, so a call costs time in proportion to the store's
  // relationships, not the node's. Entries come in relationship id order, and an unknown id gives
  // an empty list.
  std::vector<Adjacent> adjacent(NodeId id, bool outgoing) const {
    std::vector<Adjacent> out;
    for (const auto& [rid, stored] : rels_) {
      if ((outgoing ? stored.start : stored.end) == id) {
        const NodeId other = outgoing ? stored.end : stored.start;
        out.push_back(Adjacent{stored.start, stored.end, &stored.edge, &nodes_.at(other)});
      }
    }
    return out;
  }
  // Every label and type text the store holds is one shared copy per name.
  Str intern(std::string_view name) {
    // try_emplace leaves an existing entry alone, so a name seen before returns the copy made the
    // first time.
    return names_.try_emplace(std::string(name), Str(name)).first->second;
  }
  std::optional<NameToken> token(std::string_view name) const {
    auto it = names_.find(std::string(name));
    // A name the store has never held has no token. Names are not removed, so one keeps its token
    // after its last use is deleted, and labels and types are looked up in the same table.
    if (it == names_.end()) return std::nullopt;
    return name_token(it->second);
  }

  // An ordered map, because the walks promise id order and the records must keep their addresses.
  std::map<NodeId, GraphNode> nodes_;
  std::map<RelationshipId, Stored> rels_;
  std::map<std::string, Str> names_;
  NodeId next_node_ = 1;
  RelationshipId next_relationship_ = 1;
  // Equal counts at two moments mean that no record changed between them. A higher count does not
  // prove a change: adding a label the node already has also advances it.
  std::uint64_t changes_ = 0;
};

// Stops the build here, instead of deep inside the engine's templates, when the class no longer
// meets the concept.
static_assert(GraphBackend<MinimalStore>);

std::vector<std::string> run(MinimalStore& store, std::string_view query) {
  std::vector<std::string> rows;
  exec::execute_with_params(store, query, ValueMap(), [&](const exec::QueryResult& result) {
    for (std::size_t r = 0; r < result.rows.size(); ++r) {
      std::string row;
      // Each value is followed by a space, the last one too, which is why the expected texts end
      // in one.
      for (const Value& value : result.rows.row(r)) row += Value::debug_text(value) + " ";
      rows.push_back(row);
    }
  });
  return rows;
}

TEST(MinimalStore, ReadingQueriesRunOverTheConceptAlone) {
  MinimalStore store;
  const std::string_view person[] = {"Person"};
  ValueMap ann;
  ann.insert("name", Value::string("Ann"));
  ValueMap bob;
  bob.insert("name", Value::string("Bob"));
  // Ids start at 1, so Ann is 1 and Bob is 2; the id(x) query below depends on this order of
  // creation.
  const NodeId a = store.create_node(person, ann).id();
  const NodeId b = store.create_node(person, bob).id();
  store.create_relationship(a, b, "KNOWS", {});

  EXPECT_EQ(run(store, "MATCH (x:Person)-[:KNOWS]->(y) RETURN x.name, y.name"),
            std::vector<std::string>{R"(String("Ann") String("Bob") )"});
  // Without a direction the single relationship matches from each end, giving x = Ann and x = Bob,
  // so there are two groups of one.
  EXPECT_EQ(run(store, "MATCH (x)-[r]-(y) WITH x, count(r) AS n ORDER BY x.name RETURN n"),
            (std::vector<std::string>{"Integer(1) ", "Integer(1) "}));
  EXPECT_EQ(run(store, "OPTIONAL MATCH (x:Nobody) RETURN x"), std::vector<std::string>{"Null "});
  // A relationship may be used once within a MATCH, and the store has only one, so the second step
  // finds nothing. count(*) over no rows still returns a row, holding 0.
  EXPECT_EQ(run(store, "MATCH (x:Person)-[:KNOWS]-(y)-[:KNOWS]-(z) RETURN count(*)"),
            std::vector<std::string>{"Integer(0) "});
  EXPECT_EQ(run(store, "MATCH (x)-[:KNOWS]->(y:Person) RETURN count(*)"),
            std::vector<std::string>{"Integer(1) "});
  // The arrow is reversed, so x is the node the relationship ends at, Bob.
  EXPECT_EQ(run(store, "MATCH (x)<-[:KNOWS]-(y:Person) RETURN x.name, count(*)"),
            std::vector<std::string>{R"(String("Bob") Integer(1) )"});
  EXPECT_EQ(run(store,
                "MATCH (x {name: 'Ann'}), (y {name: 'Bob'}) "
                "MATCH p = shortestPath((y)<-[:KNOWS*]-(x)) RETURN length(p)"),
            std::vector<std::string>{"Integer(1) "});
  // Rows follow the order of the list, not of the ids, and Cy, who matches no node, gives no row.
  EXPECT_EQ(run(store, "UNWIND ['Bob', 'Ann', 'Cy'] AS n MATCH (x:Person {name: n}) RETURN id(x)"),
            (std::vector<std::string>{"Integer(2) ", "Integer(1) "}));
  // KNOWS is in the same name table as Person, but no node carries it as a label, so it must not
  // be listed.
  EXPECT_EQ(run(store, "CALL db.labels() YIELD label RETURN label"),
            std::vector<std::string>{R"(String("Person") )"});
  EXPECT_EQ(run(store, "UNWIND [2, 1] AS v RETURN v ORDER BY v LIMIT 1"),
            std::vector<std::string>{"Integer(1) "});
}

}  // namespace
}  // namespace kestrin
