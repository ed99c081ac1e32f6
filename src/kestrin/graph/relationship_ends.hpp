// RelationshipEnds: a store's cache of its relationships' ends, for scans over every relationship
// of a type that read one dense array instead of each relationship's record and the id tables
// behind its ends.
//
// `table(store, type)` lists, in store order (all_relationships), the id and the start and end node
// ids of every relationship of type `type` (a type the store holds; none: of every type). It is
// built on first request from the store in its current state (or made by a walk of every
// relationship that makes other structures too: `TableMaker`) and kept, at most kMaxTables, the
// least recently requested dropped first. A table costs 16 bytes per relationship it lists: node
// ids are kept in 32 bits, and a store with node ids beyond that gets no table.
//
// A store keeps one RelationshipEnds in a RelationshipEndsCache, a subscriber of its change point
// (store_changes.hpp) that drops it whenever a relationship is added or removed (a node's deletion
// removes its relationships first); property changes leave it. A scan keeps the shared pointer it
// uses. Not thread-safe, like the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kestrin/common/interrupt.hpp"
#include "kestrin/common/large_array_allocator.hpp"
#include "kestrin/graph/column_cache.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/graph/store_changes.hpp"

namespace kestrin {

// Of the relationship types `names` (none: every type), those the store holds: one (`type`), none
// named (every type: `type` none), several (`several`), or none of those named (`none_held`: no
// relationship is of them). A step over them reads one table of ends where it is not `several`.
struct HeldTypes {
  std::optional<std::string_view> type;
  bool several = false;
  bool none_held = false;
};

template <GraphBackend Store>
HeldTypes held_types(const Store& store, std::span<const Str> names) {
  HeldTypes held;
  std::optional<NameToken> token;
  for (const Str& name : names) {
    const auto found = store.type_token(name.view());
    if (!found || found == token) continue;
    if (token) {
      held.several = true;
      return held;
    }
    held.type = name.view();
    token = found;
  }
  held.none_held = !names.empty() && !held.type;
  return held;
}

class RelationshipEnds {
 public:
  struct Ends {
    RelationshipId id = 0;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
  };
  struct Table {
    std::optional<NameToken> type;
    std::vector<Ends, LargeArrayAllocator<Ends>> relationships;  // in store order
  };

  static constexpr std::size_t kMaxTables = 4;

  // Null when the store's node ids do not fit a table, or it cannot get its memory.
  // REQUIRES: the store holds `type`, if given.
  template <GraphBackend Store>
  std::shared_ptr<const Table> table(const Store& store, std::optional<std::string_view> type) {
    if (auto found = kept(store, type)) return found;
    try {
      TableMaker maker(store, type);
      if (!maker.fits()) return nullptr;
      InterruptCheckpoint checkpoint;
      for (const auto& relationship : store.all_relationships()) {
        checkpoint.step();
        if (maker.takes(relationship)) {
          maker.take(relationship.id(), *store.relationship_endpoints(relationship.id()));
        }
      }
      return keep(std::move(maker));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

  // The table of `type` kept, or null. Finding one counts as a request.
  template <GraphBackend Store>
  std::shared_ptr<const Table> kept(const Store& store, std::optional<std::string_view> type) {
    const std::optional<NameToken> token = token_of(store, type);
    const auto* found = tables_.find([&](const auto& t) { return t->type == token; });
    return found != nullptr ? *found : nullptr;
  }

  // The table of `type` when it was asked for here before (by this call, or by one that ran to its
  // end since the store last changed: then it is built or found kept); else the table kept, or
  // null. The ask is remembered in any case. Since the store drops its RelationshipEnds whenever a
  // relationship comes or goes, a store changed so between every two scans never pays for a table
  // it would not read again.
  template <GraphBackend Store>
  std::shared_ptr<const Table> table_on_second_ask(const Store& store,
                                                   std::optional<std::string_view> type) {
    return asked_before(store, type) ? table(store, type) : kept(store, type);
  }
  // Whether the table of `type` was asked for here before by this call, or by at least `calls`
  // calls that ran to their end (table_on_second_ask: one); the ask is noted in any case.
  template <GraphBackend Store>
  bool asked_before(const Store& store, std::optional<std::string_view> type,
                    std::uint32_t calls = 1) {
    return asks_.asked_before(token_of(store, type), calls);
  }

  // The table of one type (none: every type) made from the store's relationships handed to it in
  // store order: by `table`, or by a walk that makes other structures from them as well.
  class TableMaker {
   public:
    // Throws std::bad_alloc. REQUIRES: the store holds `type`, if given.
    template <GraphBackend Store>
    TableMaker(const Store& store, std::optional<std::string_view> type)
        : made_(std::make_shared<Table>()) {
      made_->type = token_of(store, type);
      fits_ = store.node_id_bound() <= std::numeric_limits<std::uint32_t>::max();
      if (fits_) made_->relationships.reserve(type ? store.type_count(*type) : store.edge_count());
    }

    // Whether the store's node ids fit a table; if not, none is made.
    bool fits() const noexcept { return fits_; }
    // Whether the table lists `relationship`.
    template <RelationshipView View>
    bool takes(const View& relationship) const noexcept {
      return !made_->type || relationship.type_token() == *made_->type;
    }
    // Lists the relationship `id`, one it takes, with its stored ends `ends`: in store order, each
    // of the store's relationships it takes once (so the room made for them suffices).
    [[gnu::always_inline]] void take(RelationshipId id, const Endpoints& ends) noexcept {
      auto& relationships = made_->relationships;
      if (relationships.size() == relationships.capacity()) {
        fits_ = false;  // more than the store counts: no table
        return;
      }
      relationships.push_back({id, static_cast<std::uint32_t>(ends.start_node_id),
                               static_cast<std::uint32_t>(ends.end_node_id)});
    }

   private:
    friend class RelationshipEnds;
    std::shared_ptr<Table> made_;
    bool fits_ = false;
  };

  // Keeps the table `maker` made, having been handed every relationship of the store as it is
  // that it takes; null where none could be made.
  std::shared_ptr<const Table> keep(TableMaker&& maker) noexcept {
    if (!maker.fits_) return nullptr;
    return tables_.add(std::move(maker.made_));
  }

  // At the end of a call (column_cache.hpp).
  void settle(bool completed) noexcept {
    tables_.settle(completed);
    asks_.settle(completed);
  }

 private:
  template <GraphBackend Store>
  static std::optional<NameToken> token_of(const Store& store,
                                           std::optional<std::string_view> type) {
    return type ? store.type_token(*type) : std::nullopt;
  }

  column_cache::AskLog<std::optional<NameToken>, 2 * kMaxTables> asks_;  // the tables asked once
  column_cache::Recent<std::shared_ptr<const Table>> tables_{kMaxTables};
};

// A store's RelationshipEnds, made on first request and dropped whenever a relationship is added
// or removed.
class RelationshipEndsCache : public column_cache::Holder<RelationshipEnds> {
 public:
  void on(const changes::RelationshipAdded&) noexcept { drop(); }
  void on(const changes::RelationshipRemoved&) noexcept { drop(); }
};

}  // namespace kestrin
