// The matches of a one-step pattern found by walking the stored relationships in store order, for a
// MATCH whose rows feed only an aggregation that their order cannot change, or an ordered and
// limited projection that puts ties back in the matcher's order (exec/plan.hpp,
// MatchSearch::RelationshipScan).
//
// A pattern qualifies (`scannable_step`, match/pattern.hpp) when it is one part of one fixed-length
// step, without a path, no element bound before the clause or found by a seek (a pin by id, an
// anchor; a start node's property lookup is walked instead), no property entries on the
// relationship and only constant ones on the nodes. Its matches are then the stored relationships
// of the step's types whose ends pass the node checks, once per way the step may take them (both
// ways: each end as the start, a self-loop once): the rows the matcher gives, in another order.
// `scan_relationships` binds each match in the frame as the matcher would (values, or ids where an
// element binds its id; nothing without a frame) and calls `on_match(view, from, to)` with the
// relationship's view and the ids of the start and end node; a node whose value nothing reads
// (`value_needed` false) is not bound, and with a frame its end is looked up only to be checked
// (`from` and `to` are then 0 where nothing is). The relationships' property maps are fetched
// ahead of the walk only where `on_match` `reads_properties`.
//
// A walk that binds nothing and reads no relationship's record may take the same matches, in the
// same order, from the store's table of the step type's relationship ends
// (graph/relationship_ends.hpp): `scan_relationship_ends`; a scan in batches asking for that table
// and the columns of the relationship properties it reads a second time has them made first
// (`make_asked_again`). Nothing here fails but an interruption; `on_match` may throw, ending the
// walk.
//
// `StepPlaces` tells where a match found so stands in the matcher's order, for a caller whose
// result that order shows (ties of an ORDER BY).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <ranges>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "kestrin/common/check.hpp"
#include "kestrin/common/hash_table.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/graph/node_columns.hpp"
#include "kestrin/graph/relationship_columns.hpp"
#include "kestrin/graph/relationship_ends.hpp"
#include "kestrin/match/chain_count.hpp"
#include "kestrin/match/checks.hpp"
#include "kestrin/match/node_scan.hpp"
#include "kestrin/match/pattern.hpp"

namespace kestrin::match {

// Calls `take(from, to)` for each way a step in `direction` takes a relationship from `start` to
// `end`: along it, against it, or both (a self-loop once).
template <typename Take>
[[gnu::always_inline]] inline void each_way(ast::RelationshipDirection direction, NodeId start,
                                            NodeId end, Take&& take) {
  using Direction = ast::RelationshipDirection;
  if (direction != Direction::Incoming) take(start, end);
  if (direction == Direction::Incoming || (direction == Direction::Both && start != end)) {
    take(end, start);
  }
}

// The check of one end of a scanned step (a NodeFilter of its element) for a walk that checks
// `checks` ends. Where the element's first label has fewer members than that, and node ids are
// not spread thinner than a word per check, the members are checked once, before the walk, into a
// bit per node id (held for the walk alone), and each end is then told by its bit rather than by
// its record. An element that asks only for one label takes its members' ids from the store's
// node columns (graph/node_columns.hpp), kept there between walks, without reading their records;
// where they are kept (or asked for before: a second ask builds them), a walk of fewer checks than
// the label has members, but more than the words of the bits, is told by bits too.
//
// Given `narrowed`, a bit per node id (the nodes an end may be by a condition on it alone), a node
// passes only where its bit is set too, and the ends are always told by bits: the element's
// bits and those, or else the nodes of `narrowed` checked on their records before the walk.
template <GraphBackend Store>
class ScanEndCheck {
 public:
  ScanEndCheck(const Store& store, const NodeElement& element, std::uint64_t checks,
               const std::vector<std::uint64_t>* narrowed = nullptr)
      : store_(store), filter_(store, element) {
    build(store, element, checks);
    if (narrowed != nullptr) narrow(*narrowed);
  }

  // True when every node passes.
  bool open() const noexcept { return filter_.open() && !by_bits_; }
  // Whether the ends are told by bits.
  bool by_bits() const noexcept { return by_bits_; }

  // The test of a check that needs no record: every node passes (`words` null), or those whose
  // bit is set. A value, so that a walk holds it in registers whatever memory it writes; valid
  // while the check lives.
  struct BitTest {
    const std::uint64_t* words = nullptr;
    std::size_t size = 0;
    bool passes(NodeId id) const noexcept {
      return words == nullptr || (id / 64 < size && ((words[id / 64] >> (id % 64)) & 1) != 0);
    }
    // The share of the node ids below `bound` that pass.
    double share(std::uint64_t bound) const noexcept {
      if (words == nullptr || bound == 0) return 1.0;
      std::uint64_t set = 0;
      for (std::size_t w = 0; w < size; ++w) {
        set += static_cast<std::uint64_t>(std::popcount(words[w]));
      }
      return static_cast<double>(set) / static_cast<double>(bound);
    }
  };
  // Its BitTest, where it needs no record.
  std::optional<BitTest> bit_test() const noexcept {
    if (by_bits_) return BitTest{passing_.data(), passing_.size()};
    if (open()) return BitTest{};
    return std::nullopt;
  }

  // Whether the stored node `id` passes.
  bool passes(NodeId id) const {
    if (by_bits_) return BitTest{passing_.data(), passing_.size()}.passes(id);
    return filter_.open() || passes_by_record(id);
  }

 private:
  void mark(NodeId id) { passing_[id / 64] |= std::uint64_t{1} << (id % 64); }

  // The bits of the element's check, where they pay for `checks` checks.
  void build(const Store& store, const NodeElement& element, std::uint64_t checks) {
    if (filter_.open() || element.labels.empty()) return;
    const std::string_view label = element.labels.front().view();
    const std::uint64_t words = (std::uint64_t{store.node_id_bound()} + 63) / 64;
    if (words >= checks) return;
    const bool few_checks = store.label_count(label) >= checks;
    InterruptCheckpoint checkpoint;
    // A member of the element's only label passes an element that asks nothing else.
    if constexpr (requires { store.node_columns(); }) {
      if (element.labels.size() == 1 && element.properties.empty()) {
        NodeColumns& columns = store.node_columns();
        const auto members = few_checks ? columns.members_on_second_ask(store, label)
                                        : columns.members(store, label);
        if (members == nullptr) return;
        passing_.assign(words, 0);
        by_bits_ = true;
        for (const NodeId id : members->ids) {
          checkpoint.step();
          mark(id);
        }
        return;
      }
    }
    if (few_checks) return;
    passing_.assign(words, 0);
    by_bits_ = true;
    for (const auto& node : store.nodes_with_label(label)) {
      checkpoint.step();
      if (filter_.passes(node)) mark(node.id());
    }
  }

  // Leaves passing only the nodes whose bit `narrowed` sets too.
  void narrow(const std::vector<std::uint64_t>& narrowed) {
    if (by_bits_) {
      for (std::size_t w = 0; w < passing_.size(); ++w) {
        passing_[w] &= w < narrowed.size() ? narrowed[w] : 0;
      }
      return;
    }
    passing_.assign(narrowed.size(), 0);
    InterruptCheckpoint checkpoint;
    for (std::size_t w = 0; w < narrowed.size(); ++w) {
      for (std::uint64_t word = narrowed[w]; word != 0; word &= word - 1) {
        checkpoint.step();
        const NodeId id = w * 64 + static_cast<NodeId>(std::countr_zero(word));
        if (filter_.open() || passes_by_record(id)) mark(id);
      }
    }
    by_bits_ = true;
  }

  // Kept out of line, so that the tests by bit stay small enough to inline into a walk.
  [[gnu::noinline]] bool passes_by_record(NodeId id) const {
    return filter_.passes(*store_.get_node(id));
  }

  const Store& store_;
  NodeFilter filter_;
  bool by_bits_ = false;
  std::vector<std::uint64_t> passing_;  // by_bits_: a bit per node id
};

// Sets can[r] to whether node ids[r] has a relationship that a step in `direction` over `types` may
// follow (one for_each_step_of visits) to a node that passes `far`'s check (by labels, where it has
// them: else can_step tells from the node's own lists); false for an unknown id. One node's lists
// are read up to the first such relationship, each node across told by its record; many nodes'
// lists are read a window at a time, and the nodes across told by one ScanEndCheck over them all:
// the one `kept` holds, made by its first such call for every relationship a run may cross, where
// the caller asks of many windows (a scan's batches); else one for the window.
template <GraphBackend Store>
void can_step_to(const Store& store, std::span<const NodeId> ids,
                 ast::RelationshipDirection direction, const TypeFilter& types,
                 const NodeElement& far, bool* can,
                 std::optional<ScanEndCheck<Store>>* kept = nullptr) {
  if (far.labels.empty()) {
    can_step(store, ids, direction, types, can);
    return;
  }
  if (ids.size() == 1) {
    const NodeFilter across(store, far);
    can[0] = !for_each_step(store, ids.front(), direction, types, [&](const auto&, NodeId other) {
      const auto stored = store.get_node(other);
      return !(stored && across.passes(*stored));
    });
    return;
  }
  std::fill_n(can, ids.size(), false);
  std::vector<std::pair<NodeId, NodeId>> steps;  // from, across
  for_each_step_of(store, ids, direction, types, [&](NodeId node, const Candidate& step) {
    steps.emplace_back(node, step.node);
  });
  if (steps.empty()) return;
  std::optional<ScanEndCheck<Store>> made;
  std::optional<ScanEndCheck<Store>>& held = kept != nullptr ? *kept : made;
  if (!held) {
    held.emplace(
        store, far,
        kept != nullptr ? std::max<std::uint64_t>(steps.size(), store.edge_count()) : steps.size());
  }
  const ScanEndCheck<Store>& check = *held;
  HashSet<NodeId> reaching;
  for (const auto& [from, across] : steps) {
    if (check.passes(across)) reaching.insert(from);
  }
  for (std::size_t r = 0; r < ids.size(); ++r) can[r] = reaching.contains(ids[r]);
}

// The bits per node id that narrow the ends of a scan (ScanEndCheck's `narrowed`): of the start,
// then of the end; null for an end they do not narrow.
using NarrowedEnds = std::array<const std::vector<std::uint64_t>*, 2>;

// The number of relationships a scan of the step over `relationship` reads: those of its one type,
// or all.
template <GraphBackend Store>
std::uint64_t scanned_relationships(const Store& store, const RelationshipElement& relationship) {
  return relationship.types.size() == 1 ? store.type_count(relationship.types.front().view())
                                        : store.edge_count();
}

// The calls that ran to their end, each having asked for a scan's structures, that the scan waits
// for before it makes them where making them costs more than the rows it reads spare in the call
// that makes them. Such a call then costs more than one that does not make them, and they spare
// every later call most of its walk: made by the fourth call, the first three each cost what the
// first does.
inline constexpr std::uint32_t kCallsBeforeScanStructures = 3;

// Makes together, in one walk of every relationship that reads their maps in order, what a scan
// of the step over `relationship` in batches asks the store for again (since the store last
// changed) and the store keeps not: the columns of the relationship properties `keys`
// (graph/relationship_columns.hpp), where they are fewer than it keeps at once, and the table of
// the ends of the step's one type (graph/relationship_ends.hpp), which the scan reads once it
// reads no maps. The scan then reads them. Every ask is noted here. A structure that cannot get
// its memory is not made; the walk may be interrupted, and then none is.
//
// Each row the scan reads spares it `entries_per_row` entries' making (column_cache::
// kRowInEntries where, without them, the row evaluator computes its rows one by one; one where it
// computes them in batches from the maps, read in order as making them reads them). Where its rows
// spare at least the entries to make, it makes them when asked again by this call or after one
// call that ran to its end; else after kCallsBeforeScanStructures.
template <GraphBackend Store>
void make_asked_again(const Store& store, const RelationshipElement& relationship,
                      std::span<const Str> keys, std::uint64_t entries_per_row) {
  if constexpr (requires {
                  store.relationship_ends();
                  store.relationship_columns();
                }) {
    try {
      RelationshipEnds& tables = store.relationship_ends();
      RelationshipColumns& kept = store.relationship_columns();
      const HeldTypes held = held_types(store, relationship.types);
      const bool table_missing =
          !held.several && !held.none_held && tables.kept(store, held.type) == nullptr;
      // More than it keeps at once would drop one another.
      const std::span<const Str> asked =
          keys.size() < RelationshipColumns::kMaxColumns ? keys : std::span<const Str>();
      absl::InlinedVector<std::string_view, RelationshipColumns::kMaxColumns> missing;
      for (const Str& key : asked) {
        if (kept.kept(key.view()) == nullptr) missing.push_back(key.view());
      }
      const std::uint64_t rows = scanned_relationships(store, relationship);
      const std::uint64_t table_entries =
          held.type ? store.type_count(*held.type) : store.edge_count();
      const std::uint64_t entries =
          (table_missing ? table_entries : 0) + missing.size() * store.edge_count();
      const std::uint32_t calls =
          rows * entries_per_row >= entries ? 1 : kCallsBeforeScanStructures;
      std::optional<RelationshipEnds::TableMaker> table;
      if (table_missing && tables.asked_before(store, held.type, calls)) {
        table.emplace(store, held.type);
        if (!table->fits()) table.reset();
      }
      std::vector<RelationshipColumns::ColumnMaker> columns;
      for (const std::string_view key : missing) {
        if (kept.asked_before(key, calls)) columns.emplace_back(store, key);
      }
      if (!table && columns.empty()) return;
      // The ends of a group of the table's relationships are read in one tight loop, so that
      // their scattered reads are in flight together.
      constexpr std::size_t kGroup = 32;
      std::array<RelationshipId, kGroup> group;
      std::array<Endpoints, kGroup> ends;
      std::size_t grouped = 0;
      const auto take_group = [&] {
        for (std::size_t i = 0; i < grouped; ++i) ends[i] = *store.relationship_endpoints(group[i]);
        for (std::size_t i = 0; i < grouped; ++i) table->take(group[i], ends[i]);
        grouped = 0;
      };
      InterruptCheckpoint checkpoint;
      walk_in_order(store.all_relationships(), !columns.empty(), [&](const auto& stored) {
        checkpoint.step();
        for (RelationshipColumns::ColumnMaker& column : columns) column.take(stored);
        if (table && table->takes(stored)) {
          group[grouped] = stored.id();
          if (++grouped == kGroup) take_group();
        }
        return true;
      });
      if (table) {
        take_group();
        tables.keep(std::move(*table));
      }
      for (RelationshipColumns::ColumnMaker& column : columns) kept.keep(std::move(column));
    } catch (const std::bad_alloc&) {
    }
  }
}

// The store's table of the ends of the relationships `relationship` may match (of the one type of
// it the store holds, or of every type), where it keeps one; else null.
template <GraphBackend Store>
std::shared_ptr<const RelationshipEnds::Table> kept_ends_table(
    const Store& store, const RelationshipElement& relationship) {
  if constexpr (requires { store.relationship_ends(); }) {
    const HeldTypes held = held_types(store, relationship.types);
    if (held.several || held.none_held) return nullptr;
    return store.relationship_ends().kept(store, held.type);
  }
  return nullptr;
}

namespace scan_detail {

// scan_relationships, with the ends of a walk that reads the maps taken from `listed`, the store's
// table of the ends of the step's relationships, in step with it (both in store order), rather
// than looked up for each record (kListedEnds). Each kind is a function of its own, so that the
// walk without a table is compiled as compactly as it was.
template <bool kListedEnds, GraphBackend Store, typename OnMatch>
void scan_relationships(const Store& store, const CompiledPattern& pattern, Value* frame,
                        bool reads_properties, const NarrowedEnds& narrowed,
                        const RelationshipEnds::Ends* listed, OnMatch&& on_match) {
  using Direction = ast::RelationshipDirection;
  const PatternPart& part = pattern.parts.front();
  const NodeElement& start = part.start;
  const auto& [relationship, end] = part.steps.front();
  const ScanEndCheck start_check(store, start, store.edge_count(), narrowed[0]);
  const ScanEndCheck end_check(store, end, store.edge_count(), narrowed[1]);
  const TypeFilter types(store, relationship);
  // The ends are looked up for a caller without a frame, which takes them, and otherwise only for
  // what checks or binds them, or, both ways, to tell a self-loop.
  const bool ends_read = frame == nullptr || !start_check.open() || start.value_needed ||
                         !end_check.open() || end.value_needed ||
                         (relationship.value_needed && !relationship.binds_id) ||
                         relationship.direction == Direction::Both;
  InterruptCheckpoint checkpoint;

  // Binds `node` as `element`, where its value or id is read.
  auto bind_node = [&](const NodeElement& element, NodeId node) {
    if (element.binds_id) {
      frame[element.slot] = Value::integer(static_cast<std::int64_t>(node));
    } else if (element.value_needed) {
      frame[element.slot] = Value::node(node_value_from_stored(*store.get_node(node)));
    }
  };
  // The match of `stored`, whose stored ends are `ends`, from `from` to `to`.
  auto take = [&](const auto& stored, const Endpoints& ends, NodeId from, NodeId to) {
    if (!start_check.passes(from) || !end_check.passes(to)) return;
    if (frame != nullptr) {
      bind_node(start, from);
      bind_node(end, to);
      if (relationship.binds_id) {
        frame[relationship.slot] = Value::integer(static_cast<std::int64_t>(stored.id()));
      } else if (relationship.value_needed) {
        frame[relationship.slot] = Value::relationship(
            relationship_value_from_stored(stored, ends.start_node_id, ends.end_node_id));
      }
    }
    on_match(stored, from, to);
  };
  // The matches of `stored`, of the step's types, whose stored ends are `ends`.
  const auto take_both_ways = [&](const auto& stored, const Endpoints& ends) {
    each_way(relationship.direction, ends.start_node_id, ends.end_node_id,
             [&](NodeId from, NodeId to) { take(stored, ends, from, to); });
  };
  const auto ends_of = [&](const auto& stored) {
    if (!ends_read) return Endpoints{};
    if constexpr (kListedEnds) {
      KESTRIN_DCHECK(listed->id == stored.id());
      const RelationshipEnds::Ends& ends = *listed++;
      return Endpoints{ends.start, ends.end};
    } else {
      return *store.relationship_endpoints(stored.id());
    }
  };
  const auto visit = [&](const auto& stored) {
    checkpoint.step();
    if (types.matches(stored)) take_both_ways(stored, ends_of(stored));
    return true;
  };
  if (reads_properties) {
    walk_reading_ahead(store.all_relationships(), visit);
    return;
  }
  if (!ends_read) {
    for (const auto& stored : store.all_relationships()) visit(stored);
    return;
  }
  // The ends of a group of relationships are read in one tight loop, so that their scattered
  // reads are in flight together.
  constexpr std::size_t kGroup = 32;
  using Stored = std::ranges::range_value_t<decltype(store.all_relationships())>;
  std::array<const Stored*, kGroup> group;
  std::array<Endpoints, kGroup> ends;
  std::size_t grouped = 0;
  const auto take_group = [&] {
    for (std::size_t i = 0; i < grouped; ++i) ends[i] = ends_of(*group[i]);
    for (std::size_t i = 0; i < grouped; ++i) take_both_ways(*group[i], ends[i]);
    grouped = 0;
  };
  for (const auto& stored : store.all_relationships()) {
    checkpoint.step();
    if (!types.matches(stored)) continue;
    group[grouped] = &stored;
    if (++grouped == kGroup) take_group();
  }
  take_group();
}

}  // namespace scan_detail

// The ends of its matches narrowed by `narrowed`. A walk that reads the maps takes the ends from
// the store's table of the step's relationships where it keeps one.
// REQUIRES: scannable_step(pattern). The walk is live: `on_match` must not change the store.
template <GraphBackend Store, typename OnMatch>
void scan_relationships(const Store& store, const CompiledPattern& pattern, Value* frame,
                        bool reads_properties, const NarrowedEnds& narrowed, OnMatch&& on_match) {
  if (reads_properties) {
    if (const auto table = kept_ends_table(store, pattern.parts.front().steps.front().first)) {
      scan_detail::scan_relationships<true>(store, pattern, frame, true, narrowed,
                                            table->relationships.data(), on_match);
      return;
    }
  }
  scan_detail::scan_relationships<false>(store, pattern, frame, reads_properties, narrowed, nullptr,
                                         on_match);
}

// The share of a scan's ways whose ends may pass (by the shares of the node ids whose bits pass)
// from which they are kept without a branch (see scan_relationship_ends).
inline constexpr double kBranchlessShare = 0.125;

// Columns a walk writes its matches into, a batch at a time: per row the start node, the end node
// and the relationship, `room` rows at most; `size` rows written so far.
struct MatchColumns {
  NodeId* from = nullptr;
  NodeId* to = nullptr;
  RelationshipId* relationships = nullptr;
  std::size_t room = 0;
  std::size_t size = 0;
};

// The matches `scan_relationships` gives, in its order, for a walk that binds nothing and reads
// no relationship's record, taken from the store's table of the ends of the step type's
// relationships: written to `out`'s rows from `out.size` on, `on_full()` called whenever they
// fill it (which empties it: sets `out.size` to 0). False, having walked nothing, where the store
// keeps no such table (yet: make_asked_again makes it), or the step names several types the store
// holds. The ends of its matches narrowed by `narrowed`. Where the ends are told by bits and
// many of them may pass (kBranchlessShare), each way a relationship may be taken is written and
// kept by its bits, with no branch on them, which would be mispredicted often; else only the
// matches are written.
// REQUIRES: scannable_step(pattern); out.size < out.room. The walk is live: `on_full` must not
// change the store.
template <GraphBackend Store, typename OnFull>
bool scan_relationship_ends(const Store& store, const CompiledPattern& pattern,
                            const NarrowedEnds& narrowed, MatchColumns& out, OnFull&& on_full) {
  if constexpr (requires { store.relationship_ends(); }) {
    const PatternPart& part = pattern.parts.front();
    const auto& [relationship, end] = part.steps.front();
    const HeldTypes held = held_types(store, relationship.types);
    if (held.several) return false;
    if (held.none_held) return true;  // no match
    const auto table = store.relationship_ends().kept(store, held.type);
    if (table == nullptr) return false;
    const std::span<const RelationshipEnds::Ends> all = table->relationships;
    const ScanEndCheck start_check(store, part.start, all.size(), narrowed[0]);
    const ScanEndCheck end_check(store, end, all.size(), narrowed[1]);
    // The tests and the columns are taken by value, so that the writes do not reload them; the
    // direction is a constant of each walk, which then tests no direction per entry.
    const auto walk_way = [&](const auto branchless, const auto start_passes, const auto end_passes,
                              const MatchColumns into, const auto direction_constant) {
      constexpr ast::RelationshipDirection direction = decltype(direction_constant)::value;
      // The rows an entry may give: both ways, two.
      const std::size_t most_rows = direction == ast::RelationshipDirection::Both ? 2 : 1;
      std::size_t size = out.size;
      // Writes the match, kept by the tests; the batch has room for it.
      const auto put = [&](NodeId from, NodeId to,
                           RelationshipId id) __attribute__((always_inline)) {
        if constexpr (decltype(branchless)::value) {
          into.from[size] = from;
          into.to[size] = to;
          into.relationships[size] = id;
          size += static_cast<std::size_t>(start_passes(from) & end_passes(to));
        } else {
          if (!start_passes(from) || !end_passes(to)) return;
          into.from[size] = from;
          into.to[size] = to;
          into.relationships[size] = id;
          ++size;
        }
      };
      const auto hand_on_if_full = [&] {
        if (size < into.room) return;
        out.size = size;
        on_full();
        size = out.size;
      };
      for (std::size_t at = 0; at < all.size();) {
        // The entries that cannot fill the batch are taken in a loop that calls nothing, so that
        // the walk keeps `size` and the columns in registers; one that may fill it, alone.
        const std::size_t fit = std::min(all.size() - at, (into.room - size) / most_rows);
        if (fit > 0) {
          charge_work(fit);
          for (const RelationshipEnds::Ends& ends : all.subspan(at, fit)) {
            each_way(direction, ends.start, ends.end,
                     [&](NodeId from, NodeId to)
                         __attribute__((always_inline)) { put(from, to, ends.id); });
          }
          at += fit;
        } else {
          charge_work(1);
          const RelationshipEnds::Ends& ends = all[at++];
          each_way(direction, ends.start, ends.end, [&](NodeId from, NodeId to) {
            put(from, to, ends.id);
            hand_on_if_full();
          });
        }
        hand_on_if_full();
      }
      out.size = size;
    };
    const auto walk = [&](const auto branchless, const auto start_passes, const auto end_passes,
                          const MatchColumns into, const ast::RelationshipDirection direction) {
      using Direction = ast::RelationshipDirection;
      switch (direction) {
        case Direction::Outgoing:
          walk_way(branchless, start_passes, end_passes, into,
                   std::integral_constant<Direction, Direction::Outgoing>());
          return;
        case Direction::Incoming:
          walk_way(branchless, start_passes, end_passes, into,
                   std::integral_constant<Direction, Direction::Incoming>());
          return;
        case Direction::Both:
          walk_way(branchless, start_passes, end_passes, into,
                   std::integral_constant<Direction, Direction::Both>());
          return;
      }
    };
    const auto start_bits = start_check.bit_test();
    const auto end_bits = end_check.bit_test();
    if (start_bits && end_bits) {
      const auto start_by_bits = [bits = *start_bits](NodeId id) { return bits.passes(id); };
      const auto end_by_bits = [bits = *end_bits](NodeId id) { return bits.passes(id); };
      const std::uint64_t bound = store.node_id_bound();
      if (start_bits->share(bound) * end_bits->share(bound) >= kBranchlessShare) {
        walk(std::true_type(), start_by_bits, end_by_bits, out, relationship.direction);
      } else {
        walk(std::false_type(), start_by_bits, end_by_bits, out, relationship.direction);
      }
    } else {
      walk(
          std::false_type(), [&](NodeId id) { return start_check.passes(id); },
          [&](NodeId id) { return end_check.passes(id); }, out, relationship.direction);
    }
    return true;
  } else {
    return false;
  }
}

// What a scan of the scannable step of `relationship` costs, in the matcher's steps along a list:
// one for every kScanPerStep relationships it reads, a step along a list costing the matcher
// about as much as that many relationships cost a scan.
template <GraphBackend Store>
std::uint64_t scan_cost_in_steps(const Store& store, const RelationshipElement& relationship) {
  constexpr std::uint64_t kScanPerStep = 16;
  return scanned_relationships(store, relationship) / kScanPerStep;
}

// Whether the matcher, walking a scannable step from its start's candidates along their lists,
// costs less than the scan (scan_cost_in_steps). The candidates are `looked_up` where the start's
// lookup gave them, else its first label's members (every node without a label, which the
// matcher walks whole). Reads the degrees of at most that cost's number of candidates, so that a
// start of few candidates or of short lists (a leaf) is told cheaply.
template <GraphBackend Store>
bool walk_cheaper_than_scan(const Store& store, const PatternPart& part,
                            const std::vector<NodeId>* looked_up) {
  const RelationshipElement& relationship = part.steps.front().first;
  const std::uint64_t budget = scan_cost_in_steps(store, relationship);
  std::uint64_t steps = 0;
  const auto within_budget = [&](NodeId id) {
    steps += step_degree(store, id, relationship.direction);
    return steps <= budget;
  };
  if (looked_up != nullptr) {
    return looked_up->size() <= budget &&
           std::all_of(looked_up->begin(), looked_up->end(), within_budget);
  }
  if (part.start.labels.empty()) return false;
  const std::string_view label = part.start.labels.front().view();
  if (store.label_count(label) > budget) return false;
  for (const auto& node : store.nodes_with_label(label)) {
    if (!within_budget(node.id())) return false;
  }
  return true;
}

// Whether the node ids of `store` are few enough to keep a value per id: no more than eight times
// as many as its nodes, and 512.
template <GraphBackend Store>
bool node_ids_dense(const Store& store) {
  return store.node_id_bound() <= 8 * store.node_count() + 512;
}

// The places of a scannable step's matches in the order the matcher gives them, for a part whose
// start is walked (NodeAccess::AllNodes, LabelWalk, or PropertyLookup, which gives the walk's
// nodes in its order): the start's place in its walk (`start_place`),
// then the step's place from the start (`step_place`): the way the step leaves it (outgoing before
// incoming; a self-loop, which a step both ways takes once, as outgoing), then the relationship's
// place in the start's adjacency list that way, as match::for_each_step walks it. A step's place is
// found in the start's list that way, walked once for the places asked of it in a row (each way's
// apart); a list longer than kShortList is walked once for the run, and the places of all its
// relationships kept, so that a hub costs its degree once however many of its matches are placed.
// The store must not change while places are asked for.
template <GraphBackend Store>
class StepPlaces {
 public:
  // REQUIRES: `part` is a scannable step's, its start walked.
  StepPlaces(const Store& store, const PatternPart& part)
      : store_(store), direction_(part.steps.front().first.direction) {
    if (!part.start.labels.empty()) walked_label_ = part.start.labels.front().view();
  }

  // Keeps the start places by node id from now on, where the ids are dense (node_ids_dense): a
  // labelled start's counted along one walk of its label, in the walk's order; any other's asked
  // of the store, once each.
  void keep_start_places() {
    if (!node_ids_dense(store_)) return;
    start_places_.assign(store_.node_id_bound(), kUnknown);
    if (!walked_label_) return;
    InterruptCheckpoint checkpoint;
    std::uint64_t place = 0;
    for (auto&& node : store_.nodes_with_label(*walked_label_)) {
      checkpoint.step();
      start_places_[node.id()] = place++;
    }
  }
  // Whether the start places are kept by node id (keep_start_places).
  bool keeps_start_places() const noexcept { return !start_places_.empty(); }

  // The place of start node `from` in the walk.
  std::uint64_t start_place(NodeId from) {
    if (start_places_.empty()) return place_in_walk(from);
    std::uint64_t& place = start_places_[from];
    if (place == kUnknown) place = place_in_walk(from);
    return place;
  }

  // The place, among the matches from `from`, of the match over the stored relationship `id`: the
  // way (the top bit: incoming), then the place in that way's list.
  // REQUIRES: the relationship exists and a match of the step leaves `from` over it.
  std::uint64_t step_place(RelationshipId id, NodeId from) {
    using Direction = ast::RelationshipDirection;
    const bool incoming =
        direction_ == Direction::Incoming ||
        (direction_ == Direction::Both && store_.relationship_endpoints(id)->start_node_id != from);
    return (std::uint64_t{incoming} << 63) | place_in_list(from, incoming, id);
  }

 private:
  // Lists up to this long are kept as the last one walked; a longer one's places are kept by
  // relationship for the run.
  static constexpr std::uint64_t kShortList = 64;
  static constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();
  static constexpr NodeId kNoNode = std::numeric_limits<NodeId>::max();

  std::uint64_t place_in_walk(NodeId from) const {
    return walked_label_ ? store_.label_place(from, *walked_label_) : store_.node_place(from);
  }

  std::uint64_t place_in_list(NodeId node, bool incoming, RelationshipId id) {
    const auto list = [&] {
      return incoming ? store_.incoming_relationships(node) : store_.outgoing_relationships(node);
    };
    // A node, or a relationship, and a way: a relationship stands in one list each way.
    const auto key = [](std::uint64_t entity, bool in) { return entity * 2 + (in ? 1 : 0); };
    const std::uint64_t degree = incoming ? store_.in_degree(node) : store_.out_degree(node);
    if (degree <= kShortList) {
      std::vector<RelationshipId>& ids = last_ids_[incoming ? 1 : 0];
      if (last_node_[incoming ? 1 : 0] != node) {
        last_node_[incoming ? 1 : 0] = node;
        ids.clear();
        for (auto&& entry : list()) ids.push_back(entry.relationship().id());
      }
      return static_cast<std::uint64_t>(std::find(ids.begin(), ids.end(), id) - ids.begin());
    }
    if (walked_lists_.insert(key(node, incoming)).second) {
      InterruptCheckpoint checkpoint;
      std::uint64_t at = 0;
      for (auto&& entry : list()) {
        checkpoint.step();
        kept_places_.try_emplace(key(entry.relationship().id(), incoming), at++);
      }
    }
    const auto found = kept_places_.find(key(id, incoming));
    return found == kept_places_.end() ? degree : found->second;
  }

  const Store& store_;
  ast::RelationshipDirection direction_;
  std::optional<std::string_view> walked_label_;       // none: every node is walked
  HashSet<std::uint64_t> walked_lists_;                // (node, way) of the long lists walked
  HashMap<std::uint64_t, std::uint64_t> kept_places_;  // (relationship, way) -> place in list
  // Each way's short list walked last: its node, and its relationships in its order.
  std::array<NodeId, 2> last_node_ = {kNoNode, kNoNode};
  std::array<std::vector<RelationshipId>, 2> last_ids_;
  std::vector<std::uint64_t> start_places_;  // by node id, where kept
};

}  // namespace kestrin::match
