// RelationshipColumns: a store's cache of relationship property columns, for scans over every
// relationship that read dense memory instead of each relationship's property map.
//
// `column(store, key)` is the value of property `key` by relationship id (`values[id]`, null for a
// relationship without the property and for any id that is no live relationship's), over every
// stored relationship whatever its type. Columns are built on first request from the store in its
// current state (or made by a walk of every relationship that makes other structures too:
// `ColumnMaker`) and kept, at most kMaxColumns, the least recently requested dropped first: a
// column costs 16 bytes per id up to the highest live id. Where the live ids are spread thin (the
// highest beyond kMaxSpread per live relationship) no column is made, so a column never costs more
// than kMaxSpread values per relationship.
//
// A store keeps one RelationshipColumns in a RelationshipColumnsCache, a subscriber of its change
// point (store_changes.hpp) that drops it on every change of the relationships (added, removed,
// properties), so whatever it holds is the store as it is now. A scan keeps the shared pointers it
// uses. Not thread-safe, like the store.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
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

  // Null when the ids are spread too thin for a column, or it cannot get its memory.
  template <GraphBackend Store>
  std::shared_ptr<const Column> column(const Store& store, std::string_view key) {
    if (auto found = kept(key)) return found;
    try {
      ColumnMaker maker(store, key);
      InterruptCheckpoint checkpoint;
      for (const auto& relationship : store.all_relationships()) {
        checkpoint.step();
        maker.take(relationship);
        if (maker.given_up()) return nullptr;
      }
      return keep(std::move(maker));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

  // The column of `key` kept, or null. Finding one counts as a request.
  std::shared_ptr<const Column> kept(std::string_view key) {
    const auto* found = columns_.find([&](const auto& c) { return c->key == key; });
    return found != nullptr ? *found : nullptr;
  }

  // The column of `key` when it was asked for here before (by this call, or by `calls` calls that
  // ran to their end since the store last changed: then it is built or found kept); else the
  // column kept, or null. The ask is remembered in any case. Since the store drops its
  // RelationshipColumns on every change of the relationships, a store changed between every two
  // scans never pays for a column it would not read again.
  template <GraphBackend Store>
  std::shared_ptr<const Column> column_on_second_ask(const Store& store, std::string_view key,
                                                     std::uint32_t calls = 1) {
    return asked_before(key, calls) ? column(store, key) : kept(key);
  }
  // Whether the column of `key` was asked for here before by this call, or by at least `calls`
  // calls that ran to their end (column_on_second_ask: one); the ask is noted in any case.
  bool asked_before(std::string_view key, std::uint32_t calls = 1) {
    return asks_.asked_before(std::string(key), calls);
  }

  // A column of one key made from the store's relationships handed to it one by one, in any
  // order: by `column`, or by a walk that makes other structures from them as well.
  class ColumnMaker {
   public:
    // Throws std::bad_alloc.
    template <GraphBackend Store>
    ColumnMaker(const Store& store, std::string_view key)
        : made_(std::make_shared<Column>()), bound_(kMaxSpread * store.edge_count()) {
      made_->key = std::string(key);
      // Ids dense from 0 or 1 fit without the column growing as it is filled.
      made_->values.reserve(static_cast<std::size_t>(store.edge_count()) + 1);
    }

    // Takes the value of a stored relationship.
    template <RelationshipView View>
    [[gnu::always_inline]] void take(const View& relationship) noexcept {
      const std::uint64_t id = relationship.id();
      std::vector<Value, LargeArrayAllocator<Value>>& values = made_->values;
      const Value* found = relationship.properties().find(made_->key, hint_);
      // Ids that come in ascending order, as a store's walk gives them until it reuses slots, are
      // written once each, in order.
      if (id == values.size() && id < values.capacity()) {
        values.push_back(found != nullptr ? *found : Value());
      } else {
        put(id, found);
      }
    }

    // Whether the column is given up: a relationship taken has an id spread too thin for one, or
    // it could not get its memory.
    bool given_up() const noexcept { return given_up_; }

   private:
    friend class RelationshipColumns;

    // Puts `found` (none: null) at `id`, making room for it; gives the column up where it cannot.
    [[gnu::noinline]] void put(std::uint64_t id, const Value* found) noexcept {
      given_up_ = given_up_ || id >= bound_;
      if (given_up_) return;
      std::vector<Value, LargeArrayAllocator<Value>>& values = made_->values;
      try {
        if (id >= values.capacity()) {
          values.reserve(std::min(std::max(static_cast<std::size_t>(id) + 1, 2 * values.capacity()),
                                  static_cast<std::size_t>(bound_)));
        }
        if (id >= values.size()) values.resize(static_cast<std::size_t>(id) + 1);
      } catch (const std::bad_alloc&) {
        given_up_ = true;
        return;
      }
      values[id] = found != nullptr ? *found : Value();
    }

    std::shared_ptr<Column> made_;
    std::uint64_t bound_;  // ids from here on are spread too thin for a column
    bool given_up_ = false;
    ValueMap::KeyHint hint_;
  };

  // Keeps the column `maker` made, having been handed every relationship of the store as it is;
  // null where it gave the column up.
  std::shared_ptr<const Column> keep(ColumnMaker&& maker) noexcept {
    if (maker.given_up_) return nullptr;
    return columns_.add(std::move(maker.made_));
  }

  // At the end of a call (column_cache.hpp).
  void settle(bool completed) noexcept {
    columns_.settle(completed);
    asks_.settle(completed);
  }

 private:
  column_cache::AskLog<std::string, 2 * kMaxColumns> asks_;  // the columns asked for once
  column_cache::Recent<std::shared_ptr<const Column>> columns_{kMaxColumns};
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
