// TypeDegrees: a store's counts, per node, of its relationships of one type one way, so that the
// check whether a node has such a relationship (a free step `(n)-[:T]->()` over many nodes) reads
// one byte per node instead of walking each node's list, whose relationships may be of mixed types
// and lie scattered in memory.
//
// A table counts, for one type and one direction (a node's outgoing or its incoming list), the
// relationships of that type in each node's list, by node id, up to kMany: a count that reached
// kMany stays there, and that node's list answers instead. It costs one byte per node id the
// store has given when it was built (and per id it has met in a change since). A table is built
// from the store (one walk over every relationship) once the checks that way have asked about
// twice as many nodes as the store holds, whose lists they walked, and it is kept current then:
// TypeDegrees is a subscriber of the store's change point (store_changes.hpp) and counts each
// relationship added (created or restored) and uncounts each one removed, the undo of a failed
// call included. At most kMaxTables are kept, the least recently used dropped first. A table that
// cannot grow for a new node id (out of memory) is dropped, and built again when asked enough.
// What a query call asks, and a table it builds, count from its end on where it ran to its end,
// and are forgotten where it failed or was interrupted (graph/column_cache.hpp; `end_call`).
// Not thread-safe, like the store.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "kestrin/common/interrupt.hpp"
#include "kestrin/graph/column_cache.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/graph/store_changes.hpp"

namespace kestrin {

class TypeDegrees {
 public:
  static constexpr std::uint8_t kMany = 0xFF;
  static constexpr std::size_t kMaxTables = 8;
  // A table is built once the checks that way have asked about this many nodes per node of the
  // store: a single call's scan of them all does not pay for a build it may never use again.
  static constexpr std::uint64_t kAsksPerNode = 2;

  // Sets found[r] for each node ids[r] not found yet that has a relationship of one of `types`
  // (named `names`, in the same order) in its outgoing (with `incoming`, its incoming) list, and
  // answers true, where a table of each type that way is kept or now built (an unknown id has
  // none); else answers false and sets nothing, and the caller reads the lists. May throw
  // Interrupted while it builds a table, having set nothing, and std::bad_alloc. A table that
  // cannot get its memory is not built: the lists answer.
  // REQUIRES: the tokens are the store's, of the types `names`.
  template <GraphBackend Store>
  bool find(const Store& store, std::span<const NodeId> ids, bool incoming,
            std::span<const NameToken> types, std::span<const Str> names, bool* found) const {
    // At most kMaxTables / 2: a table built for one type cannot push out another one's (each
    // table found or built goes to the front).
    if (types.size() > kMaxTables / 2) return false;
    std::array<const Table*, kMaxTables / 2> held;
    for (std::size_t t = 0; t < types.size(); ++t) {
      held[t] = table(store, types[t], names[t], incoming, ids.size());
      if (held[t] == nullptr) return false;
    }
    std::vector<NodeId> unknown;
    std::vector<std::size_t> unknown_at;
    for (std::size_t r = 0; r < ids.size(); ++r) {
      if (found[r]) continue;
      const NodeId id = ids[r];
      bool many = false;
      for (const Table* t : std::span(held.data(), types.size())) {
        const std::uint8_t count = id < t->counts.size() ? t->counts[id] : 0;
        found[r] = found[r] || (count != 0 && count != kMany);
        many = many || count == kMany;
      }
      if (many && !found[r]) {
        unknown.push_back(id);
        unknown_at.push_back(r);
      }
    }
    if (unknown.empty()) return true;
    const auto unknown_found = std::make_unique<bool[]>(unknown.size());
    store.find_relationships_of_types(unknown, incoming, types, unknown_found.get());
    for (std::size_t u = 0; u < unknown.size(); ++u) found[unknown_at[u]] = unknown_found[u];
    return true;
  }

  void on(const changes::RelationshipAdded& change) noexcept {
    count(change.type, change.start, change.end, +1);
  }
  // At the end of a call (see the file comment).
  void end_call(bool completed) noexcept {
    column_cache::settle(tables_, completed,
                         [](std::unique_ptr<Table>& table) -> bool& { return table->provisional; });
    for (Ask& ask : asks_) {
      if (completed) ask.nodes += ask.nodes_now;
      ask.nodes_now = 0;
    }
  }
  void on(const changes::RelationshipRemoved& change) noexcept {
    count(change.type, change.start, change.end, -1);
  }

 private:
  struct Table {
    NameToken token;
    Str type;
    bool incoming = false;
    std::vector<std::uint8_t> counts;  // by node id; none for the ids beyond
    bool provisional = true;           // built by a call that has not ended
  };
  // The nodes asked about one way, by checks that read their lists, since the last build: by the
  // calls that ran to their end, and by the call running.
  struct Ask {
    NameToken token;
    bool incoming = false;
    std::uint64_t nodes = 0;
    std::uint64_t nodes_now = 0;
  };

  // The table of `token` that way, kept or built now that `asked` more nodes are asked about;
  // null while too few have been.
  template <GraphBackend Store>
  const Table* table(const Store& store, NameToken token, const Str& type, bool incoming,
                     std::size_t asked) const {
    const auto same = [&](NameToken t, bool in) { return t == token && in == incoming; };
    const auto kept = std::find_if(tables_.begin(), tables_.end(),
                                   [&](const auto& t) { return same(t->token, t->incoming); });
    if (kept != tables_.end()) {
      std::rotate(tables_.begin(), kept, kept + 1);
      return tables_.front().get();
    }
    auto ask = std::find_if(asks_.begin(), asks_.end(),
                            [&](const Ask& a) { return same(a.token, a.incoming); });
    if (ask == asks_.end()) {
      if (asks_.size() == 2 * kMaxTables) asks_.erase(asks_.begin());
      asks_.push_back({token, incoming, 0});
      ask = asks_.end() - 1;
    }
    ask->nodes_now += asked;
    if (ask->nodes + ask->nodes_now <
        kAsksPerNode * std::max<std::uint64_t>(store.node_count(), 1)) {
      return nullptr;
    }
    try {
      auto built = build(store, token, type, incoming);
      if (tables_.size() == kMaxTables) tables_.pop_back();
      tables_.insert(tables_.begin(), std::move(built));
    } catch (const std::bad_alloc&) {
      *ask = {token, incoming};  // the lists answer until it is asked enough again
      return nullptr;
    }
    asks_.erase(ask);
    return tables_.front().get();
  }

  // The table of `token` that way, from the store as it is. May throw Interrupted.
  template <GraphBackend Store>
  static std::unique_ptr<Table> build(const Store& store, NameToken token, const Str& type,
                                      bool incoming) {
    auto built = std::make_unique<Table>();
    built->token = token;
    built->type = type;
    built->incoming = incoming;
    built->counts.assign(store.node_id_bound(), 0);
    InterruptCheckpoint checkpoint;
    for (const auto& relationship : store.all_relationships()) {
      checkpoint.step();
      if (relationship.type_token() != token) continue;
      const Endpoints ends = *store.relationship_endpoints(relationship.id());
      std::uint8_t& count = built->counts[incoming ? ends.end_node_id : ends.start_node_id];
      count += count != kMany ? 1 : 0;
    }
    return built;
  }

  // Follows a relationship of `type` from `start` to `end` added (`step` +1) or removed (-1).
  void count(std::string_view type, NodeId start, NodeId end, int step) noexcept {
    for (std::size_t t = 0; t < tables_.size();) {
      Table& table = *tables_[t];
      if (table.type != type) {
        ++t;
        continue;
      }
      const NodeId node = table.incoming ? end : start;
      if (node >= table.counts.size()) {
        try {
          table.counts.resize(node + 1, 0);
        } catch (const std::bad_alloc&) {
          tables_.erase(tables_.begin() + static_cast<std::ptrdiff_t>(t));
          continue;
        }
      }
      std::uint8_t& count = table.counts[node];
      if (count != kMany) count = static_cast<std::uint8_t>(count + step);
      ++t;
    }
  }

  // Most recently used first.
  mutable std::vector<std::unique_ptr<Table>> tables_;
  mutable std::vector<Ask> asks_;
};

}  // namespace kestrin
