// The ordered table against a sorted vector of (class, key, id): through a build, random insertions
// and removals (removals of entries not held included), blocks split when full and a block emptied
// completely, every range of keys visits and counts exactly the model's entries, in (key, id)
// order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include "kestrin/graph/ordered_table.hpp"

namespace kestrin {
namespace {

struct ModelEntry {
  OrderClass order_class;
  std::uint64_t key;
  NodeId id;

  auto tie() const { return std::tie(order_class, key, id); }
  bool operator<(const ModelEntry& other) const { return tie() < other.tie(); }
  bool operator==(const ModelEntry& other) const { return tie() == other.tie(); }
};

class OrderedTableModel {
 public:
  explicit OrderedTableModel(std::uint32_t seed) : random_(seed) {
    // Few keys, so that many entries share one; the extremes of the key range among them.
    keys_ = {0, 1, std::numeric_limits<std::uint64_t>::max()};
    while (keys_.size() < 300) keys_.push_back(random_());
  }

  ModelEntry random_entry() {
    const OrderClass order_class = random_() % 4 == 0 ? OrderClass::String : OrderClass::Number;
    const std::uint64_t key = keys_[random_() % keys_.size()];
    const NodeId id = random_() % 64 == 0 ? OrderedTable::kMaxId : random_() % 6000;
    return ModelEntry{order_class, key, id};
  }

  bool holds(const ModelEntry& entry) const {
    return std::binary_search(model_.begin(), model_.end(), entry);
  }

  void build(std::size_t count) {
    std::vector<OrderedTable::Held> held;
    while (model_.size() < count) {
      const ModelEntry entry = random_entry();
      if (holds(entry)) continue;
      model_.insert(std::upper_bound(model_.begin(), model_.end(), entry), entry);
      held.push_back({OrderKey{entry.order_class, entry.key}, entry.id});
    }
    table_.build(held);
  }

  void insert(const ModelEntry& entry) {
    ASSERT_FALSE(holds(entry));
    table_.insert(OrderKey{entry.order_class, entry.key}, entry.id);
    model_.insert(std::upper_bound(model_.begin(), model_.end(), entry), entry);
  }

  // Takes `entry` from both, whether held or not.
  void erase(const ModelEntry& entry) {
    table_.erase(OrderKey{entry.order_class, entry.key}, entry.id);
    const auto found = std::lower_bound(model_.begin(), model_.end(), entry);
    if (found != model_.end() && *found == entry) model_.erase(found);
  }

  // The `n`th entry of the model (in its order).
  const ModelEntry& at(std::size_t n) const { return model_[n]; }
  std::size_t size() const { return model_.size(); }

  // Compares the table with the model over the keys [low, high] of `order_class`.
  void expect_range(OrderClass order_class, std::uint64_t low, std::uint64_t high) const {
    std::vector<ModelEntry> expected;
    for (const ModelEntry& entry : model_) {
      if (entry.order_class == order_class && entry.key >= low && entry.key <= high) {
        expected.push_back(entry);
      }
    }
    std::vector<ModelEntry> visited;
    table_.for_each(order_class, low, high, [&](const OrderedTable::Entry& entry) {
      visited.push_back(ModelEntry{order_class, entry.key(), entry.id});
    });
    ASSERT_EQ(visited, expected) << "keys " << low << " to " << high;
    for (const std::size_t limit : {std::size_t{0}, std::size_t{3}, expected.size() + 1}) {
      const std::size_t counted = table_.count(order_class, low, high, limit);
      if (expected.size() <= limit) {
        EXPECT_EQ(counted, expected.size());
      } else {
        EXPECT_GT(counted, limit);
      }
    }
  }

  // Compares the whole table and a few random ranges of keys.
  void expect_same(std::size_t ranges) {
    EXPECT_EQ(table_.size(), model_.size());
    for (const OrderClass order_class :
         {OrderClass::Number, OrderClass::String, OrderClass::Date}) {
      expect_range(order_class, 0, std::numeric_limits<std::uint64_t>::max());
      for (std::size_t r = 0; r < ranges; ++r) {
        std::uint64_t low = keys_[random_() % keys_.size()];
        std::uint64_t high = keys_[random_() % keys_.size()];
        if (random_() % 8 != 0 && low > high) std::swap(low, high);  // now and then an empty range
        expect_range(order_class, low, high);
      }
    }
  }

  std::mt19937_64& random() { return random_; }
  const OrderedTable& table() const { return table_; }

 private:
  std::mt19937_64 random_;
  std::vector<std::uint64_t> keys_;
  std::vector<ModelEntry> model_;  // sorted
  OrderedTable table_;
};

TEST(OrderedTableTest, FollowsASortedModelThroughBuildsInsertionsAndRemovals) {
  constexpr std::size_t kBlock = OrderedTable::kBlockEntries;
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    OrderedTableModel model(seed);
    // Numbers fill three or more full blocks after the build.
    model.build(5 * kBlock);
    model.expect_same(4);

    // The second block of numbers, emptied entry by entry, goes; its neighbours stay whole.
    const std::size_t bytes = model.table().memory_bytes();
    const std::vector<ModelEntry> second_block(
        &model.at(kBlock), &model.at(kBlock) + static_cast<std::ptrdiff_t>(kBlock));
    ASSERT_EQ(second_block.back().order_class, OrderClass::Number);
    for (const ModelEntry& entry : second_block) model.erase(entry);
    EXPECT_LT(model.table().memory_bytes(), bytes);
    model.expect_same(4);
    // An entry added where the block was.
    model.insert(second_block[kBlock / 2]);
    model.expect_same(4);

    // Random insertions into full blocks split them; removals of entries held or not.
    for (int step = 0; step < 4000; ++step) {
      const ModelEntry entry = model.random_entry();
      const auto roll = model.random()() % 4;
      if (roll == 0 || model.holds(entry)) {
        model.erase(entry);  // held or not
      } else if (roll == 1 && model.size() > 0) {
        const ModelEntry held = model.at(model.random()() % model.size());
        model.erase(held);
      } else {
        model.insert(entry);
      }
      if (step % 64 == 0) model.expect_same(2);
      if (testing::Test::HasFailure()) return;
    }
    model.expect_same(8);
    // Every entry taken out: the table is empty.
    while (model.size() > 0) {
      const ModelEntry held = model.at(model.random()() % model.size());
      model.erase(held);
    }
    model.expect_same(1);
    EXPECT_LT(model.table().memory_bytes(), bytes);
  }
}

}  // namespace
}  // namespace kestrin
