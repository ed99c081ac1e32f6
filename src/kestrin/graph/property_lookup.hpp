// PropertyLookup: a store's equality lookups from (label, property key, value) to the nodes that
// carry the label and hold the value under the key, for the start nodes a query finds by property
// (match/pattern.hpp, NodeAccess::PropertyLookup). An access path of the engine, not a schema
// object: nothing a user sees names it, and its answers are exactly what a walk of the label that
// compares each node's value by `Value::equals` finds. A lookup without a label (LookupLabel)
// searches every node of the store alike, for the nodes a pattern gives no label: in what follows,
// "the label" is then every node, whose tables follow every node's changes but its labels'.
//
// Values served (`lookup_hash`): Booleans, Integers, Floats but NaN, Strings, and lists of those.
// A value of another kind (null, NaN, a map, a temporal value, a list holding any of them or
// another list) is not served: the caller walks the label instead. No stored value of another kind
// can equal a served one, so a table holds only the nodes whose value is served, keyed by a 32-bit
// hash under which equal values agree (an Integer and a Float of the same number included); the
// nodes under a hash are candidates, whose stored value the lookup compares before it answers.
//
// A table also counts the nodes holding a value not served, those holding no String, those
// holding no number, and those holding an Integer per bit width of its magnitude: where it holds
// none of the first, no node holds a value equal to one not served, and the lookup answers that
// none is found; the others tell what every value held is (holds_only): where none holds a value
// that is no String, a text test of the property (a regular expression) fails for no node; where
// none holds one that is no number and no Integer is wider than some bits, arithmetic on the
// property fails for no node. Where the table holds every node searched, each holds a served value,
// and `n.k = v` is true or false for each, never null, for a served v.
//
// One `ValueTable` per (label, key) pair asked for: made from the store when the pair is first
// looked up, at about the cost of the matcher's own walk of the label, then kept in step with every
// change of the store, which reports each through its change point (graph/store_changes.hpp):
// this is one subscriber there. The tables are kept within a budget of bytes in proportion to the
// store (budget_bytes: kBytesPerNode per stored node, at least kMinBudget), enough for a dozen
// tables over every node: when a table made is kept, the least recently asked others are dropped
// until all fit (the one made is kept even alone beyond the budget). A table is also dropped when
// following a change runs out of memory (it is made again when next asked), and with the store.
// A table made by a query call is dropped too where that call fails or is interrupted
// (graph/column_cache.hpp).
//
// Memory: a table is an open-addressing array of 12 bytes per place (the hash and the node id, or
// a group of ids), at most 4/5 of them in use and, after growing, at least 2/5: at most 30 bytes
// per node whose value is unique, and about 20 on average. Up to kInlineDuplicates nodes share a
// hash in the array itself; more go to a hash set of their ids (about 16 bytes per node).
//
// Beside them, one `OrderedTable` (graph/ordered_table.hpp) per pair asked for by a range or a
// prefix, made on first use by a walk of the label and kept in step with the store alike, counted
// in the same budget and dropped alike (the least recently asked of both kinds first): the nodes a
// range or prefix passes, exactly as a walk of the label comparing each node's value by the
// engine's `<`, `<=`, `>`, `>=` or STARTS WITH finds.
//
// Not thread-safe, like the store. The tables change under const access (a cache).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrin/common/check.hpp"
#include "kestrin/common/hash_table.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/graph/column_cache.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/graph/lookup_values.hpp"
#include "kestrin/graph/ordered_table.hpp"
#include "kestrin/graph/store_changes.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin {

// The bit width of the magnitude of `value`: 0 for 0, 64 for the lowest Integer.
constexpr std::size_t magnitude_width(std::int64_t value) noexcept {
  const auto bits = static_cast<std::uint64_t>(value);
  return static_cast<std::size_t>(std::bit_width(value < 0 ? 0 - bits : bits));
}

// The nodes holding served values of one property under one label, by hash.
class ValueTable {
 public:
  ValueTable() = default;
  ValueTable(ValueTable&&) noexcept = default;
  ValueTable& operator=(ValueTable&&) noexcept = default;

  struct Entry {
    std::uint32_t hash;
    NodeId id;
  };

  // Makes room for `count` nodes. Throws std::bad_alloc; the table is unchanged then.
  void reserve(std::size_t count);
  // Adds `id` under `hash`. REQUIRES: `id` is not held under `hash`. Throws std::bad_alloc; the
  // table may then have lost entries and must be dropped.
  void insert(std::uint32_t hash, NodeId id);
  // Inserts each of `entries`, faster than one by one.
  void insert_all(std::span<const Entry> entries);
  // Takes `id` from under `hash`, where it may be missing.
  void erase(std::uint32_t hash, NodeId id) noexcept;
  // Counts a node more (`added`) or less holding `value`, `served` or not. REQUIRES: `value` is
  // not null.
  void count_value(const Value& value, bool served, bool added) noexcept {
    const std::size_t step = added ? 1 : ~std::size_t{0};  // wraps around: -1
    if (!served) unserved_ += step;
    if (!value.is(ValueKind::String)) non_texts_ += step;
    if (value.is(ValueKind::Integer)) {
      integer_widths_[magnitude_width(value.as_integer())] += step;
    } else if (!value.is(ValueKind::Float)) {
      non_numbers_ += step;
    } else if (std::isnan(value.as_float())) {
      nans_ += step;
    }
  }
  // The nodes holding a value not served, null aside.
  std::size_t unserved() const noexcept { return unserved_; }
  // Whether every value held, null aside, is of the kind `held` names. REQUIRES: `held` is not
  // of the kind Served, which the table answers with the nodes searched (PropertyLookup).
  bool holds_only(HeldValues held) const noexcept {
    if (held.kind == HeldValues::Kind::Texts) return non_texts_ == 0;
    if (held.kind == HeldValues::Kind::NoNaN) return nans_ == 0;
    if (non_numbers_ != 0) return false;
    for (std::size_t width = held.integer_bits + std::size_t{1}; width < integer_widths_.size();
         ++width) {
      if (integer_widths_[width] != 0) return false;
    }
    return true;
  }
  // The nodes under `hash`.
  std::size_t nodes_under(std::uint32_t hash) const noexcept;
  // Calls `visit(id)` for each node under `hash`, in no defined order.
  template <typename Visit>
  void for_each(std::uint32_t hash, Visit&& visit) const;

  std::size_t size() const noexcept { return nodes_; }
  // The bytes the table holds (its arrays and groups).
  std::size_t memory_bytes() const noexcept;

  // Nodes sharing a hash in the array before they move to a group.
  static constexpr std::size_t kInlineDuplicates = 8;

 private:
  // A ref: 0 for a vacant place, a node id, or kGroup | the index of a group in groups_.
  static constexpr std::uint64_t kGroup = std::uint64_t{1} << 63;

  // One place of the array, in 12 bytes: a hash and a ref, kept in two halves.
  struct Place {
    std::uint32_t hash = 0;
    std::uint32_t ref_low = 0;
    std::uint32_t ref_high = 0;

    bool vacant() const noexcept { return (ref_low | ref_high) == 0; }
    std::uint64_t ref() const noexcept { return std::uint64_t{ref_high} << 32 | ref_low; }
    void hold(std::uint32_t place_hash, std::uint64_t place_ref) noexcept {
      hash = place_hash;
      ref_low = static_cast<std::uint32_t>(place_ref);
      ref_high = static_cast<std::uint32_t>(place_ref >> 32);
    }
  };
  static_assert(sizeof(Place) == 12);

  std::size_t home(std::uint32_t hash) const noexcept { return hash & (places_.size() - 1); }
  std::size_t next(std::size_t at) const noexcept { return (at + 1) & (places_.size() - 1); }
  void grow(std::size_t capacity);
  // Starts fetching the home place of `hash` into the cache.
  void fetch_home(std::uint32_t hash) const noexcept;
  // Puts `ref` at the first vacant place from its home. REQUIRES: one is vacant.
  void place(std::uint32_t hash, std::uint64_t ref) noexcept;
  // Empties place `at`, moving later entries of its run back so every probe still finds them.
  void vacate(std::size_t at) noexcept;

  std::vector<Place> places_;    // a power of two of them, or none
  std::size_t used_ = 0;         // places in use
  std::size_t nodes_ = 0;        // nodes held
  std::size_t unserved_ = 0;     // nodes of the label holding a value not served
  std::size_t non_texts_ = 0;    // nodes of the label holding a value that is no String
  std::size_t non_numbers_ = 0;  // nodes of the label holding a value that is no number
  std::size_t nans_ = 0;         // nodes of the label holding a NaN
  // Nodes of the label holding an Integer, by the bit width of its magnitude (0 to 64).
  std::array<std::size_t, 65> integer_widths_{};
  std::vector<std::unique_ptr<HashSet<NodeId>>> groups_;
  std::vector<std::uint32_t> free_groups_;
};

template <typename Visit>
void ValueTable::for_each(std::uint32_t hash, Visit&& visit) const {
  if (used_ == 0) return;
  for (std::size_t at = home(hash); !places_[at].vacant(); at = next(at)) {
    const Place& place = places_[at];
    if (place.hash != hash) continue;
    const std::uint64_t ref = place.ref();
    if ((ref & kGroup) == 0) {
      visit(static_cast<NodeId>(ref));
      continue;
    }
    for (const NodeId id : *groups_[ref & ~kGroup]) visit(id);
  }
}

// The lookups of one store: the tables of the pairs lately asked for.
class PropertyLookup {
 public:
  // The budget of the kept tables: kBytesPerNode for each node of the store (a dozen tables over
  // every node, at their largest of 30 bytes per node, take 360), and at least kMinBudget.
  static constexpr std::size_t kBytesPerNode = 512;
  static constexpr std::size_t kMinBudget = std::size_t{1} << 20;
  static constexpr std::size_t budget_bytes(std::size_t nodes) noexcept {
    return std::max(kMinBudget, nodes * kBytesPerNode);
  }

  PropertyLookup() = default;
  PropertyLookup(PropertyLookup&&) noexcept = default;
  PropertyLookup& operator=(PropertyLookup&&) noexcept = default;

  // Appends to `ids` the nodes of `store` that carry `label` and hold a value equal to `value`
  // under `key`, in no defined order, and answers true; answers false, appending nothing, when the
  // value is null, or not served while some node of the label holds a value not served. Making
  // the pair's table walks the label and may throw Interrupted or std::bad_alloc; nothing is kept
  // then.
  template <GraphBackend Store>
  bool find(const Store& store, LookupLabel label, std::string_view key, const Value& value,
            std::vector<NodeId>& ids) const;
  // As find, for the nodes holding a value equal to any of `values`: one look-up per distinct
  // value; a node is appended once, since distinct values are equal to no common value. Answers
  // false, appending nothing, when the values are not served.
  template <GraphBackend Store>
  bool find_any(const Store& store, LookupLabel label, std::string_view key,
                const LookupValues& values, std::vector<NodeId>& ids) const;
  // At most how many nodes find appends for `value` (those under its hash); none where find
  // answers false. Makes the pair's table as find does.
  template <GraphBackend Store>
  std::optional<std::size_t> count(const Store& store, LookupLabel label, std::string_view key,
                                   const Value& value) const;
  // Whether every value a node of `store` carrying `label` holds under `key` is of the kind
  // `held` names. Makes the pair's table as find does.
  template <GraphBackend Store>
  bool holds_only(const Store& store, LookupLabel label, std::string_view key,
                  HeldValues held) const {
    const ValueTable& table = table_of(store, label, key);
    // The table holds the nodes whose value is served: every node searched, or some hold none.
    if (held.kind == HeldValues::Kind::Served) return table.size() == searched_count(store, label);
    return table.holds_only(held);
  }

  // As find, for the nodes holding a value that `range` passes (graph_backend.hpp, ValueRange),
  // in no defined order: none when a bound is null or NaN, a prefix is no text, or the bounds are
  // of two classes (no value passes); answers false, appending nothing, when a bound's value is
  // of a kind the ordered table does not serve (order_key), the pair has a node whose id it
  // cannot hold, or more than kFewPassing nodes and 1/kMostPassing of the label's may pass, by
  // their keys (putting many in the label's order costs more than a walk that reads the value
  // from a column).
  static constexpr std::size_t kMostPassing = 32;
  static constexpr std::size_t kFewPassing = 64;
  template <GraphBackend Store>
  bool find_range(const Store& store, LookupLabel label, std::string_view key,
                  const ValueRange& range, std::vector<NodeId>& ids) const;

  // The tables kept, for the tests: (label, key) and the table.
  template <typename Table>
  struct KeptTable {
    std::optional<std::string> label;  // none: every node
    std::string key;
    Table table;
    std::uint64_t asked = 0;  // when last asked for, on the lookup's clock
    bool provisional = true;  // made by a call that has not ended (graph/column_cache.hpp)
  };
  using Kept = KeptTable<ValueTable>;
  using KeptOrdered = KeptTable<OrderedTable>;
  template <typename Table>
  using Tables = std::vector<std::unique_ptr<KeptTable<Table>>>;
  const Tables<ValueTable>& kept() const noexcept { return tables_; }
  const Tables<OrderedTable>& kept_ordered() const noexcept { return ordered_; }
  // The tables made so far, for the tests.
  std::uint64_t tables_made() const noexcept { return tables_made_; }
  std::uint64_t ordered_tables_made() const noexcept { return ordered_made_; }

  // At the end of a call: the tables it made are kept where it ran to its end, else dropped
  // (graph/column_cache.hpp).
  void end_call(bool completed) noexcept {
    const auto provisional = [](auto& table) -> bool& { return table->provisional; };
    column_cache::settle(tables_, completed, provisional);
    column_cache::settle(ordered_, completed, provisional);
  }

  // Following the store's changes of nodes (see the file comment).
  void on(const changes::NodeAdded& added) noexcept;
  void on(const changes::NodeRemoved& removed) noexcept;
  void on(const changes::LabelAdded& added) noexcept;
  void on(const changes::LabelRemoved& removed) noexcept;
  void on(const changes::NodePropertySet& set) noexcept;
  void on(const changes::NodePropertyRemoved& removed) noexcept;
  void on(const changes::NodePropertiesReplaced& replaced) noexcept;

 private:
  static std::optional<std::string> kept_label(LookupLabel label) {
    return label ? std::optional<std::string>(*label) : std::nullopt;
  }
  // The kept table of the pair, moved to the front (most recently asked first); null when none.
  template <typename Table>
  KeptTable<Table>* take_recent(Tables<Table>& tables, LookupLabel label,
                                std::string_view key) const;
  // The table of the pair, made from `store` when none is kept (see find).
  template <GraphBackend Store>
  const ValueTable& table_of(const Store& store, LookupLabel label, std::string_view key) const;
  // Appends the nodes under `hash` in `table` that hold a value equal to `value` under `key`.
  template <GraphBackend Store>
  static void collect(const Store& store, const ValueTable& table, std::string_view key,
                      const Value& value, std::uint32_t hash, std::vector<NodeId>& ids);
  // The ordered table of the pair, made from `store` when none is kept (see find_range); null when
  // a node of the pair has an id the table cannot hold.
  template <GraphBackend Store>
  const OrderedTable* ordered_of(const Store& store, LookupLabel label, std::string_view key) const;
  // Keeps `table` in `tables` (tables_ or ordered_) as the one most recently asked, dropping the
  // least recently asked others of either kind beyond `budget` bytes.
  template <typename Table>
  void keep(Tables<Table>& tables, std::unique_ptr<KeptTable<Table>> table,
            std::size_t budget) const;

  // Calls `follow(table)` for each kept table of either kind of one of `labels` (a node's labels,
  // or the one label added to or removed from it), dropping a table whose `follow` runs out of
  // memory.
  template <typename Labels, typename Follow>
  void for_tables_of(const Labels& labels, Follow&& follow) noexcept;
  // Adds the node (or takes it) to the tables of `labels` by its `properties`.
  template <typename Labels>
  void follow_node(const Labels& labels, NodeId id, const ValueMap& properties,
                   bool added) noexcept;

  mutable Tables<ValueTable> tables_;     // most recently asked first
  mutable Tables<OrderedTable> ordered_;  // most recently asked first
  mutable std::uint64_t asks_ = 0;        // the clock of KeptTable::asked
  mutable std::uint64_t tables_made_ = 0;
  mutable std::uint64_t ordered_made_ = 0;
};

template <GraphBackend Store>
const ValueTable& PropertyLookup::table_of(const Store& store, LookupLabel label,
                                           std::string_view key) const {
  if (Kept* kept = take_recent(tables_, label, key)) return kept->table;
  auto made = std::make_unique<Kept>(Kept{kept_label(label), std::string(key), ValueTable()});
  std::vector<ValueTable::Entry> entries;
  entries.reserve(searched_count(store, label));
  InterruptCheckpoint checkpoint;
  for_each_searched(store, label, [&](const auto& node) {
    checkpoint.step();
    const Value* held = node.properties().find(key);
    if (held == nullptr || held->is_null()) return;
    const auto node_hash = lookup_hash(*held);
    if (node_hash) entries.push_back({*node_hash, node.id()});
    made->table.count_value(*held, node_hash.has_value(), true);
  });
  made->table.insert_all(entries);
  keep(tables_, std::move(made), budget_bytes(store.node_count()));
  ++tables_made_;
  return tables_.front()->table;
}

template <GraphBackend Store>
void PropertyLookup::collect(const Store& store, const ValueTable& table, std::string_view key,
                             const Value& value, std::uint32_t hash, std::vector<NodeId>& ids) {
  // The nodes are checked a group at a time: their records are fetched together, then their maps,
  // so that the scattered reads of a group overlap.
  constexpr std::size_t kGroup = 16;
  std::array<decltype(store.get_node(NodeId{})), kGroup> group;
  std::size_t count = 0;
  const auto check = [&] {
    for (std::size_t i = 0; i < count; ++i) __builtin_prefetch((*group[i]).properties().begin());
    for (std::size_t i = 0; i < count; ++i) {
      const Value* held = (*group[i]).properties().find(key);
      if (held != nullptr && Value::equals(value, *held)) ids.push_back((*group[i]).id());
    }
    count = 0;
  };
  table.for_each(hash, [&](NodeId id) {
    const auto node = store.get_node(id);
    KESTRIN_DCHECK(node);  // a table holds live nodes only
    __builtin_prefetch(&*node);
    group[count++] = node;
    if (count == kGroup) check();
  });
  check();
}

template <GraphBackend Store>
bool PropertyLookup::find(const Store& store, LookupLabel label, std::string_view key,
                          const Value& value, std::vector<NodeId>& ids) const {
  if (value.is_null()) return false;
  const std::optional<std::uint32_t> hash = lookup_hash(value);
  const ValueTable& table = table_of(store, label, key);
  if (!hash) return table.unserved() == 0;
  collect(store, table, key, value, *hash, ids);
  return true;
}

template <GraphBackend Store>
std::optional<std::size_t> PropertyLookup::count(const Store& store, LookupLabel label,
                                                 std::string_view key, const Value& value) const {
  if (value.is_null()) return std::nullopt;
  const std::optional<std::uint32_t> hash = lookup_hash(value);
  const ValueTable& table = table_of(store, label, key);
  if (!hash) return table.unserved() == 0 ? std::optional<std::size_t>(0) : std::nullopt;
  return table.nodes_under(*hash);
}

template <GraphBackend Store>
bool PropertyLookup::find_any(const Store& store, LookupLabel label, std::string_view key,
                              const LookupValues& values, std::vector<NodeId>& ids) const {
  if (!values.served()) return false;
  if (values.distinct().empty()) return true;
  const ValueTable& table = table_of(store, label, key);
  InterruptCheckpoint checkpoint;
  for (const auto& [hash, value] : values.distinct()) {
    checkpoint.step();
    collect(store, table, key, value, hash, ids);
  }
  return true;
}

template <GraphBackend Store>
const OrderedTable* PropertyLookup::ordered_of(const Store& store, LookupLabel label,
                                               std::string_view key) const {
  if (KeptOrdered* kept = take_recent(ordered_, label, key)) return &kept->table;
  std::vector<OrderedTable::Held> held;
  held.reserve(searched_count(store, label));
  InterruptCheckpoint checkpoint;
  bool holdable = true;
  for_each_searched(store, label, [&](const auto& node) {
    checkpoint.step();
    const Value* value = node.properties().find(key);
    if (value == nullptr || !holdable) return;
    if (const auto node_key = order_key(*value)) {
      holdable = node.id() <= OrderedTable::kMaxId;
      held.push_back({*node_key, node.id()});
    }
  });
  if (!holdable) return nullptr;
  auto made = std::make_unique<KeptOrdered>(KeptOrdered{kept_label(label), std::string(key), {}});
  made->table.build(held);
  keep(ordered_, std::move(made), budget_bytes(store.node_count()));
  ++ordered_made_;
  return &ordered_.front()->table;
}

// The bounds of a ValueRange as keys of one class of the ordered table, and the exact test of a
// value whose key meets a bound.
class RangeKeys {
 public:
  // None when a bound is not served (see find_range); `empty()` when no value passes.
  static std::optional<RangeKeys> of(const ValueRange& range);

  bool empty() const noexcept { return empty_; }
  OrderClass order_class() const noexcept { return class_; }
  std::uint64_t low() const noexcept { return low_side_.key; }
  std::uint64_t high() const noexcept { return high_side_.key; }
  // Whether a value under `key`, one of [low(), high()], passes, where the key decides it: between
  // the bounds' keys, or on the key of a bound every value under which equals the bound. None
  // where the value must be compared.
  std::optional<bool> passes_by_key(std::uint64_t key) const noexcept {
    for (const Side* side : {&low_side_, &high_side_}) {
      if (!side->bounded || key != side->key) continue;
      if (!side->exact) return std::nullopt;
      if (!side->inclusive) return false;
    }
    return true;
  }
  // Whether `value` (of the table's class) passes the range.
  bool passes(const ValueRange& range, const Value& value) const;

 private:
  // A bound as a key: the values under `key` pass it when `inclusive`, if `exact`.
  struct Side {
    std::uint64_t key = 0;
    bool bounded = true;
    bool inclusive = true;
    bool exact = false;
  };

  bool empty_ = false;
  OrderClass class_ = OrderClass::Number;
  Side low_side_;
  Side high_side_{~std::uint64_t{0}};
};

template <GraphBackend Store>
bool PropertyLookup::find_range(const Store& store, LookupLabel label, std::string_view key,
                                const ValueRange& range, std::vector<NodeId>& ids) const {
  const std::optional<RangeKeys> keys = RangeKeys::of(range);
  if (!keys) return false;
  if (keys->empty()) return true;
  const OrderedTable* table = ordered_of(store, label, key);
  if (table == nullptr) return false;
  const std::size_t most = std::max(searched_count(store, label) / kMostPassing, kFewPassing);
  if (table->count(keys->order_class(), keys->low(), keys->high(), most) > most) return false;
  InterruptCheckpoint checkpoint;
  table->for_each(keys->order_class(), keys->low(), keys->high(),
                  [&](const OrderedTable::Entry& entry) {
                    checkpoint.step();
                    const std::optional<bool> by_key = keys->passes_by_key(entry.key());
                    if (by_key == false) return;
                    if (!by_key) {
                      const auto node = store.get_node(entry.id);
                      KESTRIN_DCHECK(node);  // a table holds live nodes only
                      const Value* held = (*node).properties().find(key);
                      if (held == nullptr || !keys->passes(range, *held)) return;
                    }
                    ids.push_back(entry.id);
                  });
  return true;
}

}  // namespace kestrin
