// The stores' reads of many nodes' adjacency lists at once (AdjacentSteps): the relationships and
// the nodes across them of each list in its walk's order, filtered by type, taken node by node
// within the room asked for; against the plain walks of the same lists on random stores.

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "graph_test_support.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"
#include "kestrin/graph/property_graph.hpp"

namespace kestrin {
namespace {

using graph_test::add_node;
using graph_test::add_rel;

template <typename Store>
class AdjacentStepsTest : public ::testing::Test {};
using Stores = ::testing::Types<PropertyGraph, NetworKitBackend>;
TYPED_TEST_SUITE(AdjacentStepsTest, Stores);

constexpr std::string_view kTypes[] = {"R", "S", "T"};

// A store of `nodes` nodes and random relationships of the types R and S (the first node a hub,
// self-loops and parallel relationships among them), some of them deleted again; its node ids.
template <typename Store>
std::vector<NodeId> random_store(Store& store, std::mt19937& random, std::size_t nodes) {
  std::vector<NodeId> ids;
  for (std::size_t i = 0; i < nodes; ++i) ids.push_back(add_node(store));
  std::vector<RelationshipId> created;
  const auto pick = [&] { return ids[random() % ids.size()]; };
  for (std::size_t i = 0; i < 40 * nodes; ++i) {
    const NodeId start = i % 3 == 0 ? ids.front() : pick();
    const NodeId end = random() % 10 == 0 ? start : pick();
    created.push_back(add_rel(store, start, end, kTypes[random() % 2]));
  }
  for (const RelationshipId id : created) {
    if (random() % 5 == 0) store.delete_relationship(id);
  }
  return ids;
}

// What adjacent_steps gives for `ids`, read off the plain walks: per node its steps.
template <typename Store>
std::vector<std::vector<AdjacentStep>> walked(const Store& store, const std::vector<NodeId>& ids,
                                              bool incoming, bool any_type,
                                              const std::vector<NameToken>& types) {
  std::vector<std::vector<AdjacentStep>> lists;
  for (const NodeId id : ids) {
    std::vector<AdjacentStep>& list = lists.emplace_back();
    const auto take = [&](const auto& range) {
      for (const auto& entry : range) {
        const NameToken type = entry.relationship().type_token();
        if (!any_type && std::find(types.begin(), types.end(), type) == types.end()) continue;
        list.push_back(
            {entry.relationship().id(), incoming ? entry.start_node_id() : entry.end_node_id()});
      }
    };
    if (incoming) {
      take(store.incoming_relationships(id));
    } else {
      take(store.outgoing_relationships(id));
    }
  }
  return lists;
}

TYPED_TEST(AdjacentStepsTest, GiveEachListInItsWalksOrderWithinTheRoom) {
  std::mt19937 random(76);
  for (int round = 0; round < 20; ++round) {
    TypeParam store;
    const std::vector<NodeId> nodes = random_store(store, random, 12);
    std::vector<NodeId> ids;  // known nodes, repeated ones and an unknown id
    for (int i = 0; i < 40; ++i) ids.push_back(nodes[random() % nodes.size()]);
    ids.push_back(nodes.back() + 100);
    for (const bool incoming : {false, true}) {
      for (const std::size_t held : {0, 1, 2, 3}) {  // the types of the filter
        const bool any_type = held == 0;
        std::vector<NameToken> types;
        for (std::size_t t = 0; t < held; ++t) {
          if (const auto token = store.type_token(kTypes[t])) types.push_back(*token);
        }
        const auto expected = walked(store, ids, incoming, any_type, types);
        for (const std::size_t room : {std::size_t{1}, std::size_t{50}, std::size_t{100000}}) {
          std::vector<AdjacentStep> steps;
          std::vector<std::size_t> ends(ids.size());
          std::size_t from = 0;
          while (from < ids.size()) {
            const std::size_t first = steps.size();
            const std::span<const NodeId> rest(ids.data() + from, ids.size() - from);
            const std::size_t taken = store.adjacent_steps(rest, incoming, any_type, types, room,
                                                           steps, ends.data() + from);
            ASSERT_GE(taken, 1u);
            std::size_t listed = 0;  // whatever their types
            for (std::size_t r = from; r < from + taken; ++r) {
              listed += incoming ? store.in_degree(ids[r]) : store.out_degree(ids[r]);
            }
            EXPECT_TRUE(taken == 1 || listed <= room);
            for (std::size_t r = from; r < from + taken; ++r) {
              const std::size_t begin = r == from ? first : ends[r - 1];
              const std::vector<AdjacentStep> list(steps.begin() + begin, steps.begin() + ends[r]);
              ASSERT_EQ(list.size(), expected[r].size());
              for (std::size_t i = 0; i < list.size(); ++i) {
                EXPECT_EQ(list[i].relationship, expected[r][i].relationship);
                EXPECT_EQ(list[i].node, expected[r][i].node);
              }
            }
            from += taken;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kestrin
