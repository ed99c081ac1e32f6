// The stores' counts of each node's relationships by type: when a table is made, and that its
// answers stay those of the nodes' lists through every kind of change.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "graph_test_support.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"
#include "kestrin/graph/property_graph.hpp"
#include "kestrin/graph/type_degrees.hpp"

namespace kestrin {
namespace {

using graph_test::add_node;
using graph_test::add_rel;

template <typename Store>
class TypeDegreesTest : public ::testing::Test {};
using Stores = ::testing::Types<PropertyGraph, NetworKitBackend>;
TYPED_TEST_SUITE(TypeDegreesTest, Stores);

// Each name must already be the type of some relationship made in the store, as the token is
// dereferenced unchecked. Tokens keep the order of the names.
template <typename Store>
std::vector<NameToken> tokens_of(const Store& store, const std::vector<Str>& names) {
  std::vector<NameToken> tokens;
  for (const Str& name : names) tokens.push_back(*store.type_token(name.view()));
  return tokens;
}

// What find answers for `ids` over `names`, one way; none when it keeps no table.
template <typename Store>
std::optional<std::vector<bool>> found_by_counts(const Store& store, const std::vector<NodeId>& ids,
                                                 bool incoming, const std::vector<Str>& names) {
  const std::vector<NameToken> tokens = tokens_of(store, names);
  // A plain bool array, since std::vector<bool> packs its bits and has no bool pointer to hand
  // over.
  const auto found = std::make_unique<bool[]>(ids.size());
  // The call counts as an ask even when it answers nothing, so repeated calls here lead to a
  // table. The empty optional keeps "no table" apart from "no node has such a relationship".
  if (!store.type_degrees().find(store, ids, incoming, tokens, names, found.get())) {
    return std::nullopt;
  }
  return std::vector<bool>(found.get(), found.get() + ids.size());
}

// What the nodes' lists answer.
template <typename Store>
std::vector<bool> found_by_lists(const Store& store, const std::vector<NodeId>& ids, bool incoming,
                                 const std::vector<Str>& names) {
  const std::vector<NameToken> tokens = tokens_of(store, names);
  const auto found = std::make_unique<bool[]>(ids.size());
  store.find_relationships_of_types(ids, incoming, tokens, found.get());
  return std::vector<bool>(found.get(), found.get() + ids.size());
}

TYPED_TEST(TypeDegreesTest, MadeOnceTwiceTheNodesAreAsked) {
  TypeParam store;
  std::vector<NodeId> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(add_node(store));
  add_rel(store, ids[0], ids[1], "R");
  add_rel(store, ids[0], ids[2], "S");
  const std::vector<Str> r{Str("R")};
  const std::vector<NodeId> half(ids.begin(), ids.begin() + 2);
  // Three asks of 2 nodes make 6, short of twice the 4 nodes held. The next ask, of all 4, brings
  // the sum to 10, past 8, and is answered.
  for (int ask = 0; ask < 3; ++ask) EXPECT_FALSE(found_by_counts(store, half, false, r));
  EXPECT_EQ(found_by_counts(store, ids, false, r), (std::vector<bool>{true, false, false, false}));
  // The other direction is a table of its own.
  EXPECT_FALSE(found_by_counts(store, ids, true, r));
}

TYPED_TEST(TypeDegreesTest, AnswerAsTheListsThroughEveryChange) {
  TypeParam store;
  // The fixed seed lets a failing round be run again with the same draws.
  std::mt19937 random(79);
  std::vector<NodeId> ids;
  for (int i = 0; i < 12; ++i) ids.push_back(add_node(store));
  // Captures by reference, so nodes that later rounds append to ids are drawn too.
  const auto any_node = [&] { return ids[random() % ids.size()]; };
  // A hub with more of one type than a count holds.
  for (int i = 0; i < 300; ++i) add_rel(store, ids[0], any_node(), "R");
  for (int i = 0; i < 30; ++i) add_rel(store, any_node(), any_node(), i % 3 == 0 ? "S" : "T");
  const std::vector<std::vector<Str>> type_lists{{Str("R")}, {Str("S")}, {Str("R"), Str("T")}};
  // ASSERT_TRUE guards the dereference below it, but leaves only this lambda: after a failure the
  // rounds go on.
  const auto check = [&](int round) {
    for (const bool incoming : {false, true}) {
      for (const auto& names : type_lists) {
        const auto by_counts = found_by_counts(store, ids, incoming, names);
        ASSERT_TRUE(by_counts) << round;
        EXPECT_EQ(*by_counts, found_by_lists(store, ids, incoming, names)) << round;
      }
    }
  };
  // Asks for each type list twice over all 12 nodes in each direction, 24 nodes against a store of
  // 12, so that the first check already finds its tables. The answers are dropped.
  for (int ask = 0; ask < 2; ++ask) {
    for (const bool incoming : {false, true}) {
      for (const auto& names : type_lists) found_by_counts(store, ids, incoming, names);
    }
  }
  for (int round = 0; round < 200; ++round) {
    check(round);
    std::vector<RelationshipId> live;
    for (const auto& relationship : store.all_relationships()) live.push_back(relationship.id());
    switch (random() % 5) {
      case 0: add_rel(store, any_node(), any_node(), round % 2 ? "R" : "S"); break;
      case 1:
        // A node added after the tables were made must be answered from them as well.
        ids.push_back(add_node(store));
        add_rel(store, ids.back(), any_node(), "T");
        break;
      case 2: {
        if (live.empty()) break;
        const RelationshipId id = live[random() % live.size()];
        // The places and end nodes are read while the relationship still exists, because the
        // restore needs both after the delete. The check in between sees the store without it; the
        // next round's check sees it put back.
        const auto places = store.relationship_places(id);
        const Endpoints ends = *store.relationship_endpoints(id);
        const GraphEdge removed = store.delete_relationship(id);
        check(round);
        store.restore_relationship(removed, ends.start_node_id, ends.end_node_id, places);
        break;
      }
      // Leaves the relationships as they were, so the next check shows whether the counts went
      // back too.
      case 3: store.undo_relationship_creation(add_rel(store, any_node(), any_node(), "R")); break;
      default:
        if (!live.empty()) store.delete_relationship(live[random() % live.size()]);
        break;
    }
    if (round == 100) {
      // The hub keeps none of the type it had more of than its count tells: its list answers.
      std::vector<RelationshipId> hub;
      // The ids are gathered first, so that no relationship is deleted from the list being walked.
      for (const auto& entry : store.outgoing_relationships(ids[0])) {
        if (entry.relationship().rel_type().view() == "R") hub.push_back(entry.relationship().id());
      }
      for (const RelationshipId id : hub) store.delete_relationship(id);
    }
  }
  // Each round checks before it makes its change, so the last round's change is checked here.
  check(200);
}

}  // namespace
}  // namespace kestrin
