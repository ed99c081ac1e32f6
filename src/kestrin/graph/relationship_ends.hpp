// RelationshipEnds: a store's cache of its relationships' ends, for scans over every relationship
// of a type that read one dense array instead of each relationship's record and the id tables
// behind its ends.
//
// `table(store, type)` lists, in store order (all_relationships), the id and the start and end
// node ids of every relationship of type `type` (a type the store holds; none: of every type). It
// is built on first request from the store in its current state and kept, at most kMaxTables, the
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

  // Null when the store's node ids do not fit a table.
  // REQUIRES: the store holds `type`, if given.
  template <GraphBackend Store>
  std::shared_ptr<const Table> table(const Store& store, std::optional<std::string_view> type) {
    const std::optional<NameToken> token = token_of(store, type);
    if (auto found = column_cache::take(tables_, [&](const Table& t) { return t.type == token; })) {
      return found;
    }
    if (store.node_id_bound() > std::numeric_limits<std::uint32_t>::max()) return nullptr;
    auto built = std::make_shared<Table>();
    built->type = token;
    built->relationships.reserve(type ? store.type_count(*type) : store.edge_count());
    InterruptCheckpoint checkpoint;
    for (const auto& relationship : store.all_relationships()) {
      checkpoint.step();
      if (token && relationship.type_token() != *token) continue;
      const Endpoints ends = *store.relationship_endpoints(relationship.id());
      built->relationships.push_back({relationship.id(),
                                      static_cast<std::uint32_t>(ends.start_node_id),
                                      static_cast<std::uint32_t>(ends.end_node_id)});
    }
    column_cache::keep(tables_, built, kMaxTables);
    return built;
  }

  // The table of `type` when it was asked for here before (then it is built or found kept); else
  // null, and the ask is remembered. Since the store drops its RelationshipEnds whenever a
  // relationship comes or goes, a store changed so between every two scans never pays for a table
  // it would not read again.
  template <GraphBackend Store>
  std::shared_ptr<const Table> table_on_second_ask(const Store& store,
                                                   std::optional<std::string_view> type) {
    return asks_.asked_before(token_of(store, type)) ? table(store, type) : nullptr;
  }

  // Remembers an ask of the table of `type` without making it: for a scan that could not have
  // read it this time (its rows computed one by one), so that the next scan's ask makes it.
  template <GraphBackend Store>
  void note_ask(const Store& store, std::optional<std::string_view> type) {
    asks_.asked_before(token_of(store, type));
  }

 private:
  template <GraphBackend Store>
  static std::optional<NameToken> token_of(const Store& store,
                                           std::optional<std::string_view> type) {
    return type ? store.type_token(*type) : std::nullopt;
  }

  column_cache::AskLog<std::optional<NameToken>, 2 * kMaxTables> asks_;  // the tables asked once
  std::vector<std::shared_ptr<const Table>> tables_;
};

// A store's RelationshipEnds, made on first request and dropped whenever a relationship is added
// or removed.
class RelationshipEndsCache : public column_cache::Holder<RelationshipEnds> {
 public:
  void on(const changes::RelationshipAdded&) noexcept { drop(); }
  void on(const changes::RelationshipRemoved&) noexcept { drop(); }
};

}  // namespace kestrin
