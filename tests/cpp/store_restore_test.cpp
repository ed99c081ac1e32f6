// The undo of a failed query on every store: deletions and property and label changes undone
// newest first leave every order the store shows as it was (walks, adjacency lists, label walks),
// the walks over all nodes and relationships keep to the slots through deletions, reuse and undo,
// and PropertyGraph puts a relationship back in its lists without walking them.
#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "failing_allocator.hpp"
#include "graph_test_support.hpp"
#include "kestrin/exec/store_writer.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"
#include "kestrin/graph/backends/stable_graph_stores.hpp"
#include "kestrin/graph/property_graph.hpp"

namespace kestrin {
namespace {

using graph_test::add_node;
using graph_test::add_rel;
using graph_test::ids;
using graph_test::rel_ids;
using Ids = std::vector<std::uint64_t>;

// Everything observable about the store's shape, orders included.
template <typename Store>
std::map<std::string, Ids> shape(const Store& store) {
  std::map<std::string, Ids> out;
  out["nodes"] = ids(store.all_nodes());
  out["relationships"] = ids(store.all_relationships());
  for (const NodeId id : out["nodes"]) {
    const std::string node = std::to_string(id);
    out["out " + node] = rel_ids(store.outgoing_relationships(id));
    out["in " + node] = rel_ids(store.incoming_relationships(id));
    out["degrees " + node] = {store.out_degree(id), store.in_degree(id)};
    out["property count " + node] = {store.get_node(id)->properties().size()};
  }
  out["label L"] = ids(store.nodes_with_label("L"));
  out["relationship counts"] = {store.type_count("R"), store.self_loop_count()};
  return out;
}

template <typename Store>
class StoreRestoreTest : public ::testing::Test {};
using AllStores =
    ::testing::Types<PropertyGraph, RustworkxBackend, GraphrsBackend, NetworKitBackend>;
TYPED_TEST_SUITE(StoreRestoreTest, AllStores);

TYPED_TEST(StoreRestoreTest, RollbackRestoresEveryOrder) {
  TypeParam store;
  for (int i = 0; i < 5; ++i) add_node(store, {"L"});
  // Node 1 has relationships to every node, a self-loop among them, and some coming back.
  for (NodeId to : {2, 3, 1, 4, 5, 3}) add_rel(store, 1, to);
  for (NodeId from : {4, 2, 5}) add_rel(store, from, 1);
  add_rel(store, 2, 3);
  const auto before = shape(store);

  exec::StoreWriter<TypeParam> writer(store);
  const RelationshipId middle =
      (*std::next(store.outgoing_relationships(1).begin(), 2)).relationship().id();
  writer.delete_relationship(middle);
  writer.set_node_property(3, Str("x"), Value::integer(1));
  writer.remove_label(2, "L");
  writer.detach_delete_node(1);
  writer.delete_node(4);
  writer.create_node({}, {});
  writer.add_label(5, "M");
  ASSERT_NE(shape(store), before);
  // Only 2 -> 3 is left, and the self-loop went with node 1.
  EXPECT_EQ(store.type_count("R"), 1u);
  EXPECT_EQ(store.self_loop_count(), 0u);
  writer.rollback();
  EXPECT_EQ(shape(store), before);

  // The restored store goes on as before: new relationships go where they would have gone.
  TypeParam fresh;
  for (int i = 0; i < 5; ++i) add_node(fresh, {"L"});
  for (NodeId to : {2, 3, 1, 4, 5, 3}) add_rel(fresh, 1, to);
  for (NodeId from : {4, 2, 5}) add_rel(fresh, from, 1);
  add_rel(fresh, 2, 3);
  add_node(fresh);  // the id the rolled-back creation used up
  EXPECT_EQ(add_node(store), add_node(fresh));
  add_rel(store, 1, 2);
  add_rel(fresh, 1, 2);
  EXPECT_EQ(rel_ids(store.outgoing_relationships(1)), rel_ids(fresh.outgoing_relationships(1)));
}

// Slots as every store hands them out: a vacated slot goes on top of a stack, and a creation takes
// the top one, else a new slot at the end. The walks over all nodes and all relationships go
// through the occupied slots in ascending order.
class SlotModel {
 public:
  void fill(std::uint64_t id) {
    if (freed_.empty()) {
      ids_.push_back(id);
      return;
    }
    ids_[freed_.back()] = id;
    freed_.pop_back();
  }
  void vacate(std::uint64_t id) {
    const auto slot =
        static_cast<std::size_t>(std::find(ids_.begin(), ids_.end(), id) - ids_.begin());
    ASSERT_LT(slot, ids_.size()) << id;
    ids_[slot] = kVacant;
    freed_.push_back(slot);
  }
  Ids walk() const {
    Ids out;
    std::copy_if(ids_.begin(), ids_.end(), std::back_inserter(out),
                 [](std::uint64_t id) { return id != kVacant; });
    return out;
  }

 private:
  static constexpr std::uint64_t kVacant = ~std::uint64_t{0};  // relationship ids may be 0
  std::vector<std::uint64_t> ids_;                             // by slot
  std::vector<std::size_t> freed_;                             // most recently vacated last
};

// A store's nodes and relationships as the model has them; an undone call puts back a copy.
struct Modelled {
  SlotModel nodes;
  SlotModel relationships;
  std::vector<NodeId> live_nodes;
  std::vector<RelationshipId> live_relationships;
};

// One random change through `target` (the store, or a writer whose call is undone later), on the
// model too: a run of new nodes (up to 300, so the slots span many words of marks), a relationship,
// the deletion of a relationship, or the detach deletion of a node, which deletes the outgoing
// relationships in the walk's order, then the incoming ones but the self-loops.
template <typename Store, typename Target>
void random_change(const Store& store, Target& target, Modelled& model, std::mt19937_64& random) {
  const auto pick = [&](auto& live) {
    const std::size_t at = random() % live.size();
    const auto id = live[at];
    live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
    return id;
  };
  const int kind = static_cast<int>(random() % 10);
  if (kind < 3 || model.live_nodes.empty()) {
    const std::size_t run = random() % 4 == 0 ? random() % 300 + 1 : 1;
    for (std::size_t i = 0; i < run; ++i) {
      const NodeId id = target.create_node({}, {});
      model.nodes.fill(id);
      model.live_nodes.push_back(id);
    }
  } else if (kind < 6) {
    const NodeId start = model.live_nodes[random() % model.live_nodes.size()];
    const NodeId end = model.live_nodes[random() % model.live_nodes.size()];
    const RelationshipId id = target.create_relationship(start, end, "R", {});
    model.relationships.fill(id);
    model.live_relationships.push_back(id);
  } else if (kind < 8 && !model.live_relationships.empty()) {
    const RelationshipId id = pick(model.live_relationships);
    target.delete_relationship(id);
    model.relationships.vacate(id);
  } else {
    const NodeId node = pick(model.live_nodes);
    Ids attached = rel_ids(store.outgoing_relationships(node));
    for (const RelationshipId id : rel_ids(store.incoming_relationships(node))) {
      if (store.relationship_endpoints(id)->start_node_id != node) attached.push_back(id);
    }
    target.detach_delete_node(node);
    for (const RelationshipId id : attached) {
      model.relationships.vacate(id);
      std::erase(model.live_relationships, id);
    }
    model.nodes.vacate(node);
  }
}

// Random histories of creations, deletions and undone calls: after every step the walks over all
// nodes and all relationships are the model's, however many slots stand vacant.
TYPED_TEST(StoreRestoreTest, WalksKeepToTheSlotsThroughDeletionsReuseAndUndo) {
  std::mt19937_64 random(61);
  for (int round = 0; round < 12; ++round) {
    TypeParam store;
    Modelled model;
    for (int step = 0; step < 150; ++step) {
      if (random() % 4 == 0) {
        // A call of a few changes, undone whole.
        const Modelled before = model;
        exec::StoreWriter<TypeParam> writer(store);
        for (std::uint64_t change = random() % 12 + 1; change > 0; --change) {
          random_change(store, writer, model, random);
        }
        writer.rollback();
        model = before;
      } else {
        struct Direct {
          TypeParam& store;
          NodeId create_node(std::span<const std::string_view> labels, ValueMap properties) {
            return store.create_node(labels, std::move(properties)).id();
          }
          RelationshipId create_relationship(NodeId start, NodeId end, std::string_view type,
                                             ValueMap properties) {
            return store.create_relationship(start, end, type, std::move(properties)).id();
          }
          void delete_relationship(RelationshipId id) { store.delete_relationship(id); }
          void detach_delete_node(NodeId id) { store.detach_delete_node(id); }
        } direct{store};
        random_change(store, direct, model, random);
      }
      ASSERT_EQ(ids(store.all_nodes()), model.nodes.walk()) << round << " " << step;
      ASSERT_EQ(ids(store.all_relationships()), model.relationships.walk()) << round << " " << step;
    }
  }
}

// Creating relationships allocates what it does on a fresh store, whatever was deleted or undone
// before: what the store keeps for undoing costs constant amortised time per creation.
TYPED_TEST(StoreRestoreTest, CreatingAfterDeletionsAllocatesAsOnAFreshStore) {
  constexpr NodeId kHub = 1;
  constexpr NodeId kLeaves = 4000;
  const auto star = [] {
    TypeParam store;
    for (NodeId node = 0; node <= kLeaves; ++node) add_node(store);
    return store;
  };
  // The allocations of creating a relationship from every leaf to the hub.
  const auto allocations_to_point_at_the_hub = [](TypeParam& store) {
    const long before = testing::allocations_made();
    for (NodeId leaf = kHub + 1; leaf <= kHub + kLeaves; ++leaf) add_rel(store, leaf, kHub, "T");
    return testing::allocations_made() - before;
  };
  TypeParam fresh = star();
  const long on_a_fresh_store = allocations_to_point_at_the_hub(fresh);
  // A few reallocations of growing tables are the margin; one per creation is far beyond it.
  constexpr long kMargin = 64;

  TypeParam rewired = star();
  std::vector<RelationshipId> spokes;
  for (NodeId leaf = kHub + 1; leaf <= kHub + kLeaves; ++leaf) {
    spokes.push_back(add_rel(rewired, kHub, leaf));
  }
  // Newest first, as a walk of the hub's list deletes them: the creations then take the vacated
  // slots in the order of their old ids.
  for (auto spoke = spokes.rbegin(); spoke != spokes.rend(); ++spoke) {
    rewired.delete_relationship(*spoke);
  }
  EXPECT_LE(allocations_to_point_at_the_hub(rewired), on_a_fresh_store + kMargin);

  TypeParam after_a_failure = star();
  for (int failure = 0; failure < 3; ++failure) {
    exec::StoreWriter<TypeParam> writer(after_a_failure);
    for (NodeId leaf = kHub + 1; leaf <= kHub + kLeaves; ++leaf) {
      writer.create_relationship(kHub, leaf, "R", {});
    }
    writer.rollback();
  }
  EXPECT_LE(allocations_to_point_at_the_hub(after_a_failure), on_a_fresh_store + kMargin);
}

// The records of the given relationships, unreadable under AddressSanitizer for the life of the
// object: whatever reads one stops the test.
template <typename Store>
class PoisonedRecords {
 public:
  PoisonedRecords(const Store& store, const std::vector<RelationshipId>& ids) {
    for (const RelationshipId id : ids) records_.push_back(store.get_relationship(id));
    for (const GraphEdge* record : records_) ASAN_POISON_MEMORY_REGION(record, sizeof(GraphEdge));
  }
  ~PoisonedRecords() {
    for (const GraphEdge* record : records_) ASAN_UNPOISON_MEMORY_REGION(record, sizeof(GraphEdge));
  }
  PoisonedRecords(const PoisonedRecords&) = delete;
  PoisonedRecords& operator=(const PoisonedRecords&) = delete;

 private:
  std::vector<const GraphEdge*> records_;
};

template <typename Store>
class RestorePlaceTest : public ::testing::Test {};
using PropertyGraphStores = ::testing::Types<PropertyGraph, RustworkxBackend, GraphrsBackend>;
TYPED_TEST_SUITE(RestorePlaceTest, PropertyGraphStores);

// Undoing a deletion costs what the deletion did: the relationship goes back between its two
// neighbours in each list, and no other relationship of the lists is read (a walk from the front
// would read every newer one), also when a creation took its slot in between.
TYPED_TEST(RestorePlaceTest, ReadsOnlyTheNeighboursOfARestoredRelationship) {
#if !defined(__SANITIZE_ADDRESS__) && !(defined(__has_feature) && __has_feature(address_sanitizer))
  GTEST_SKIP() << "needs AddressSanitizer to see the reads";
#endif
  for (const bool create_between : {false, true}) {
    TypeParam store;
    const NodeId a = add_node(store);
    const NodeId b = add_node(store);
    // a -> b nine times: ids 1 (last in both lists) to 9 (first).
    std::vector<RelationshipId> relationships;
    for (int i = 0; i < 9; ++i) relationships.push_back(add_rel(store, a, b));
    const auto before = shape(store);

    exec::StoreWriter<TypeParam> writer(store);
    writer.delete_relationship(relationships[4]);
    if (create_between) writer.create_relationship(a, b, "R", {});  // in the vacated slot
    std::vector<RelationshipId> far = relationships;
    far.erase(far.begin() + 3, far.begin() + 6);  // 4 and 6, the neighbours, and 5 itself
    {
      const PoisonedRecords<TypeParam> poisoned(store, far);
      writer.rollback();
    }
    EXPECT_EQ(shape(store), before) << create_between;
  }
}

}  // namespace
}  // namespace kestrin
