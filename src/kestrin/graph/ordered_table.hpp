// OrderedTable: the nodes holding values of one property under one label, in the order of those
// values, for the start nodes a query finds by a range (`<`, `<=`, `>`, `>=`, a pair of them) or a
// prefix (`STARTS WITH`) of a property (graph/property_lookup.hpp keeps the tables and follows the
// store's changes for them).
//
// Values served (`order_key`): Integers, Floats but NaN, Strings, and the temporal values of the
// kinds that have an order (dates, times, local times, datetimes, local datetimes and their
// extended forms). The engine's `<` orders only values of one class (numbers, Integers and Floats
// mixed, form one; every other kind is a class of its own) and gives null for any other pair, and
// for NaN: a range or prefix passes values of its bound's class only, so the table keeps one run
// of entries per class and leaves every other value out.
//
// An entry is a node's id and a 64-bit key that orders its value within its class, coarsely: a
// value less than another never has the greater key, but unequal values may share a key (an
// Integer and the Float nearest to it, texts sharing their first eight bytes, datetimes within one
// second). A range's entries are those between the keys of its bounds; those whose key equals a
// bound's are candidates, whose stored value the lookup compares before it answers.
//
// Memory: 12 bytes an entry (the id takes 32 bits: a node with a larger id is never held, and the
// lookup does not serve its pair), in blocks of kBlockEntries held in key order, full after a
// build and at least half full after a split: 12 to 24 bytes a node.
//
// Not thread-safe, like the store.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kestrin/graph/records.hpp"
#include "kestrin/value/order_bits.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin {

// The classes of values the engine orders among themselves (see the file comment).
enum class OrderClass : std::uint8_t {
  Number,
  String,
  Date,
  Time,
  LocalTime,
  DateTime,
  LocalDateTime,
  ExtendedDate,
  ExtendedLocalDateTime,
};
inline constexpr std::size_t kOrderClasses = 9;

// Where a served value sorts: its class and its key there (see the file comment).
struct OrderKey {
  OrderClass order_class;
  std::uint64_t key;
};

// The order key of `value`; none for a value the table does not serve.
std::optional<OrderKey> order_key(const Value& value);

// Whether every value under the order key of `value` equals it: a number below 2^53 in magnitude
// (Integers and Floats so far convert exactly), a date, a time, a local time.
bool key_is_exact(const Value& value);

class OrderedTable {
 public:
  // Ids above this are never held (see the file comment).
  static constexpr NodeId kMaxId = 0xFFFFFFFFu;
  static constexpr std::size_t kBlockEntries = 512;

  struct Entry {
    std::uint32_t key_high;
    std::uint32_t key_low;
    std::uint32_t id;

    std::uint64_t key() const noexcept { return std::uint64_t{key_high} << 32 | key_low; }
  };
  static_assert(sizeof(Entry) == 12);

  // A node to hold, for `build`.
  struct Held {
    OrderKey key;
    NodeId id;
  };

  OrderedTable() = default;
  OrderedTable(OrderedTable&&) noexcept = default;
  OrderedTable& operator=(OrderedTable&&) noexcept = default;

  // Holds exactly `nodes` (ids at most kMaxId, each once), sorting them. Throws std::bad_alloc.
  void build(std::vector<Held>& nodes);
  // Adds `id` under `key`. REQUIRES: `id` <= kMaxId and not held under `key`. Throws
  // std::bad_alloc; the table may then have lost entries and must be dropped.
  void insert(OrderKey key, NodeId id);
  // Takes `id` from under `key`, where it may be missing.
  void erase(OrderKey key, NodeId id) noexcept;
  // Calls `visit(entry)` for each entry of `order_class` whose key is in [low, high], in key
  // order.
  template <typename Visit>
  void for_each(OrderClass order_class, std::uint64_t low, std::uint64_t high, Visit&& visit) const;

  // The entries of `order_class` whose key is in [low, high], counted until they exceed `limit`:
  // the count, or a number above `limit`.
  std::size_t count(OrderClass order_class, std::uint64_t low, std::uint64_t high,
                    std::size_t limit) const noexcept;

  std::size_t size() const noexcept;
  // The bytes the table holds (its blocks and their lists).
  std::size_t memory_bytes() const noexcept;

 private:
  struct Block {
    std::unique_ptr<Entry[]> entries;
    std::uint32_t size = 0;

    std::span<Entry> held() const noexcept { return {entries.get(), size}; }
  };
  // One class's entries, ordered by (key, id), block after block.
  using Run = std::vector<Block>;

  // The first block of `run` whose last entry is not less than (key, id); the last block when none
  // is. REQUIRES: `run` is not empty.
  static std::size_t block_for(const Run& run, std::uint64_t key, std::uint32_t id) noexcept;

  std::array<Run, kOrderClasses> runs_;
};

template <typename Visit>
void OrderedTable::for_each(OrderClass order_class, std::uint64_t low, std::uint64_t high,
                            Visit&& visit) const {
  const Run& run = runs_[static_cast<std::size_t>(order_class)];
  if (run.empty() || low > high) return;
  for (std::size_t b = block_for(run, low, 0); b < run.size(); ++b) {
    for (const Entry& entry : run[b].held()) {
      const std::uint64_t key = entry.key();
      if (key < low) continue;
      if (key > high) return;
      visit(entry);
    }
  }
}

}  // namespace kestrin
