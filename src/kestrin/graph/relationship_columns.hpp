// RelationshipColumns: a store's cache of relationship property columns, for scans over every
// relationship that read dense memory instead of each relationship's property map.
//
// `column(store, key)` is the value of property `key` by relationship id (`values[id]`, null for a
// relationship without the property and for any id that is no live relationship's), over every
// stored relationship whatever its type. Columns are built on first request from the store in its
// current state and kept, at most kMaxColumns, the least recently requested dropped first: a column
// costs 16 bytes per id up to the highest live id. Where the live ids are spread thin (the highest
// beyond kMaxSpread per live relationship) no column is made, so a column never costs more than
// kMaxSpread values per relationship.
//
// A store keeps one RelationshipColumns in a RelationshipColumnsCache, a subscriber of its change
// point (store_changes.hpp) that drops it on every change of the relationships (added, removed,
// properties), so whatever it holds is the store as it is now. A scan keeps the shared pointers it
// uses. Not thread-safe, like the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestrin/common/interrupt.hpp"
#include "kestrin/common/large_array_allocator.hpp"
#include "kestrin/graph/column_cache.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/graph/store_changes.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin {

class RelationshipColumns {
 public:
  struct Column {
    std::string key;
    std::vector<Value, LargeArrayAllocator<Value>> values;  // by relationship id
  };

  static constexpr std::size_t kMaxColumns = 4;
  static constexpr std::size_t kMaxSpread = 4;

  // Null when the ids are spread too thin for a column.
  template <GraphBackend Store>
  std::shared_ptr<const Column> column(const Store& store, std::string_view key) {
    if (auto found = column_cache::take(columns_, [&](const Column& c) { return c.key == key; })) {
      return found;
    }
    auto built = std::make_shared<Column>();
    built->key = std::string(key);
    const std::uint64_t bound = kMaxSpread * store.edge_count();
    // Ids dense from 0 or 1 fit without the column growing as it is filled.
    built->values.reserve(static_cast<std::size_t>(store.edge_count()) + 1);
    InterruptCheckpoint checkpoint;
    for (const auto& relationship : store.all_relationships()) {
      checkpoint.step();
      const std::uint64_t id = relationship.id();
      if (id >= bound) return nullptr;
      if (id >= built->values.size()) built->values.resize(static_cast<std::size_t>(id) + 1);
      if (const Value* found = relationship.properties().find(key)) built->values[id] = *found;
    }
    column_cache::keep(columns_, built, kMaxColumns);
    return built;
  }

  // The column of `key` when it was asked for here before (then it is built or found kept); else
  // null, and the ask is remembered. Since the store drops its RelationshipColumns on every change
  // of the relationships, a store changed between every two scans never pays for a column it
  // would not read again.
  template <GraphBackend Store>
  std::shared_ptr<const Column> column_on_second_ask(const Store& store, std::string_view key) {
    return asks_.asked_before(std::string(key)) ? column(store, key) : nullptr;
  }

 private:
  column_cache::AskLog<std::string, 2 * kMaxColumns> asks_;  // the columns asked for once
  std::vector<std::shared_ptr<const Column>> columns_;
};

// A store's RelationshipColumns, made on first request and dropped on every change of the
// relationships.
class RelationshipColumnsCache : public column_cache::Holder<RelationshipColumns> {
 public:
  void on(const changes::RelationshipAdded&) noexcept { drop(); }
  void on(const changes::RelationshipRemoved&) noexcept { drop(); }
  void on(const changes::RelationshipPropertySet&) noexcept { drop(); }
  void on(const changes::RelationshipPropertyRemoved&) noexcept { drop(); }
  void on(const changes::RelationshipPropertiesReplaced&) noexcept { drop(); }
};

}  // namespace kestrin
