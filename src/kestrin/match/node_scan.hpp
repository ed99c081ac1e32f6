// The matcher's path for a pattern that is one free node and nothing more: `MATCH (n:Label {k:
// v})`, the planning step's NodeScan search (exec/planner.hpp).
//
// The nodes are walked straight from the store as the node's access says (pattern.hpp): the
// store's index of the first label, the store's cached columns of that label, or every node; and
// tested in place; a node value is built only for a node that passes. The matches, their order
// and the errors are those of `Matcher` (labels first, then each property: its expression
// evaluated, then the stored value compared). The walk is live, so `on_match` must not change the
// store (a MATCH's WHERE and the copy of the row only read).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <ranges>
#include <span>
#include <string_view>
#include <utility>

#include "absl/container/inlined_vector.h"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/eval/evaluator.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/graph/node_columns.hpp"
#include "kestrin/match/checks.hpp"
#include "kestrin/match/id_seek.hpp"
#include "kestrin/match/pattern.hpp"

namespace kestrin::match {

// Calls `visit(view)` for each node of `range` until it returns false; returns false when it was
// stopped that way. The property maps of the nodes some places ahead are fetched into the cache
// meanwhile (the map, then its entries), so a scan that reads properties does not wait on memory
// node by node.
template <typename Range, typename Visit>
bool walk_reading_ahead(Range&& range, Visit&& visit) {
  auto it = std::ranges::begin(range);
  const auto end = std::ranges::end(range);
  if constexpr (std::ranges::forward_range<Range>) {
    constexpr int kNear = 8;  // places ahead whose map entries are fetched
    auto near = it;
    auto far = it;  // kNear places ahead of `near`: its map is fetched
    for (int i = 0; i < 2 * kNear && far != end; ++i, ++far) {
      if (i == kNear) near = far;
      __builtin_prefetch((*far).properties().payload().get());
    }
    for (; it != end; ++it) {
      if (near != far) {
        if (const MapPayload* map = (*near).properties().payload().get()) {
          // The first two lines of entries: the usual small record's every value.
          const char* entries = reinterpret_cast<const char*>(map->data());
          __builtin_prefetch(entries);
          __builtin_prefetch(entries + 64);
        }
        ++near;
      }
      if (far != end) {
        __builtin_prefetch((*far).properties().payload().get());
        ++far;
      }
      if (!visit(*it)) return false;
    }
  } else {
    for (; it != end; ++it) {
      if (!visit(*it)) return false;
    }
  }
  return true;
}

// The same, reading the maps ahead only where `reads_maps`: a walk that reads none of them (one
// that makes only a label's members or a table of ends) has no use for them in the cache.
template <typename Range, typename Visit>
bool walk_in_order(Range&& range, bool reads_maps, Visit&& visit) {
  if (reads_maps) return walk_reading_ahead(range, visit);
  for (auto&& element : range) {
    if (!visit(element)) return false;
  }
  return true;
}

// Whether a node's stored value `actual` equals the expected `expected` of a property entry.
inline bool stored_value_equals(const Value& expected, const Value& actual) {
  // Integers, the usual look-up key, are compared here without the general dispatch.
  return expected.is(ValueKind::Integer) && actual.is(ValueKind::Integer)
             ? expected.as_integer() == actual.as_integer()
             : Value::equals(expected, actual);
}

using ColumnPtr = std::shared_ptr<const NodeColumns::Column>;
using ReadColumns = absl::InlinedVector<ColumnPtr, NodeColumns::kMaxColumns>;

// Makes together, in one walk of the nodes `node` searches (every node without `label`) that reads
// their maps in order, the members and the columns of `read_keys`, and of the ColumnFilter's key,
// that the store's `columns` were asked for before and keep not yet (NodeColumns::WalkMaker): the
// scan that asks for them again then reads them. None where making them runs out of memory.
template <GraphBackend Store>
void make_asked_again(NodeColumns& columns, const Store& store, const NodeElement& node,
                      LookupLabel label, std::span<const Str> read_keys) {
  try {
    absl::InlinedVector<Str, NodeColumns::kMaxColumns + 1> keys;
    if (node.access == NodeAccess::ColumnFilter && label && !node.properties.empty()) {
      keys.push_back(node.properties.front().first);
    }
    keys.insert(keys.end(), read_keys.begin(), read_keys.end());
    NodeColumns::WalkMaker made(columns, store, label, keys);
    if (!made.makes()) return;
    InterruptCheckpoint checkpoint;
    const auto take = [&](const auto& stored) {
      checkpoint.step();
      made.take(stored);
      return true;
    };
    if (label) {
      walk_in_order(store.nodes_with_label(*label), made.makes_columns(), take);
    } else {
      walk_in_order(store.all_nodes(), made.makes_columns(), take);
    }
    columns.keep(std::move(made));
  } catch (const std::bad_alloc&) {
  }
}

// Binds `slot` to each of `ids` (as an Integer) and calls `on_match()`, until it returns false;
// returns false when it was stopped that way.
template <typename OnMatch>
bool match_ids(std::span<const NodeId> ids, eval::SlotIndex slot, Value* frame,
               InterruptCheckpoint& checkpoint, OnMatch&& on_match) {
  for (const NodeId id : ids) {
    checkpoint.step();
    frame[slot] = Value::integer(static_cast<std::int64_t>(id));
    if (!on_match()) return false;
  }
  return true;
}

// Binds `node.slot` to each node matching `node` (its value, or with `bind_id` its id as an
// Integer) and calls `on_match()`, until it returns false. Returns false when it was stopped that
// way. Throws the first error of a property expression, or Interrupted.
//
// The nodes come as the node's access says (pattern.hpp), only those that reach the anchor of
// `node.reaching` where it is found; of a walk of every node, only those carrying the node's
// `where_labels`. With `bind_id`, a labelled scan first
// asks the store's cached columns (graph/node_columns.hpp) for those of `read_keys` (the
// properties the rows read by id), for those reads. The ColumnFilter access reads the label's
// members there too: only the nodes that pass the column of the first property entry, a constant,
// are read; or, without property entries, the members are handed all at once to
// `on_ids(ids, read_columns)`, whose result it returns: `read_columns` are the columns of
// `read_keys` the store keeps (null where it keeps none). A column or member list is made when a
// scan asks for it the second time since the store last changed, those asked for together in one
// walk (make_asked_again); until then the label is walked.
// With `looked_up`, `*looked_up` tells `on_match` whether the nodes came from the node's lookup.
template <GraphBackend Store, typename OnMatch, typename OnIds>
bool scan_nodes(const eval::Evaluator<Store>& evaluator, const NodeElement& node, Value* frame,
                bool bind_id, std::span<const Str> read_keys, OnMatch&& on_match, OnIds&& on_ids,
                bool* looked_up = nullptr) {
  static const Value kMissing;
  InterruptCheckpoint checkpoint;
  // Nodes made alike keep a key at one place: each property entry remembers where it was found.
  absl::InlinedVector<ValueMap::KeyHint, 4> hints(node.properties.size());
  auto visit = [&](const auto& stored, std::size_t first_label) {
    checkpoint.step();
    for (std::size_t i = first_label; i < node.labels.size(); ++i) {
      if (!stored.has_label(node.labels[i].view())) return true;
    }
    for (std::size_t p = 0; p < node.properties.size(); ++p) {
      const auto& [key, expression] = node.properties[p];
      const Value computed =
          expression.is_constant() ? Value() : evaluator.evaluate(expression, frame);
      const Value& expected = expression.is_constant() ? expression.value : computed;
      const Value* found = stored.properties().find(key.view(), hints[p]);
      const Value& actual = found != nullptr ? *found : kMissing;
      if (!stored_value_equals(expected, actual)) return true;
    }
    frame[node.slot] = bind_id ? Value::integer(static_cast<std::int64_t>(stored.id()))
                               : Value::node(node_value_from_stored(stored));
    return static_cast<bool>(on_match());
  };
  const Store& store = evaluator.store();
  if (!node.reaching.empty()) {
    std::vector<NodeId> ids;
    if (evaluator.reaching_starts(node, frame, ids)) {
      for (const NodeId id : ids) {
        if (!visit(*store.get_node(id), 0)) return false;
      }
      return true;
    }
  }
  if (node.access == NodeAccess::PropertyLookup) {
    std::vector<NodeId> ids;
    if (look_up(evaluator, node, frame, ids)) {
      if (looked_up != nullptr) *looked_up = true;
      for (const NodeId id : ids) {
        if (!visit(*store.get_node(id), 1)) return false;
      }
      return true;
    }
  }
  // Of every node, those its WHERE's labels do not leave out.
  if (std::vector<NodeId> ids; where_label_members(store, node, ids)) {
    for (const NodeId id : ids) {
      if (!visit(*store.get_node(id), 0)) return false;
    }
    return true;
  }
  // Every node (walked, or looked up without a label where the store declines), or the nodes of
  // the first label.
  const LookupLabel label =
      node.labels.empty() ? std::nullopt : LookupLabel(node.labels.front().view());
  // A lookup the store declines walks as the planner would have had it walk without one: the
  // members at once when only the id is bound (exec/planner.cpp, choose_scan_access). Every node
  // is handed over by id that way too, in the order of the walk.
  const bool members_only =
      node.properties.empty() &&
      (node.access == NodeAccess::ColumnFilter ||
       (node.access == NodeAccess::PropertyLookup && bind_id && node.labels.size() == 1) ||
       (node.access == NodeAccess::AllNodes && bind_id && !label));
  if constexpr (requires { store.node_columns(); }) {
    if (bind_id || node.access == NodeAccess::ColumnFilter) {
      NodeColumns& columns = store.node_columns();
      make_asked_again(columns, store, node, label, read_keys);
      // Room is left for the filter's column, so a scan never drops a column it makes.
      ReadColumns read_columns(read_keys.size());
      for (std::size_t k = 0; k < std::min(read_keys.size(), NodeColumns::kMaxColumns - 1); ++k) {
        read_columns[k] = columns.column_on_second_ask(store, label, read_keys[k].view());
      }
      if (members_only) {
        if (const auto members = columns.members_on_second_ask(store, label)) {
          return on_ids(std::span<const NodeId>(members->ids),
                        std::span<const ColumnPtr>(read_columns));
        }
      } else if (node.access == NodeAccess::ColumnFilter && label) {
        const auto& [key, expression] = node.properties.front();
        const auto column = columns.column_on_second_ask(store, label, key.view());
        if (const auto members = column ? columns.members(store, label) : nullptr) {
          for (const NodeId id : members->ids) {
            checkpoint.step();
            if (!stored_value_equals(expression.value, column->values[id])) continue;
            if (!visit(*store.get_node(id), 1)) return false;
          }
          return true;
        }
      }
    }
  }
  if (!label) {
    return walk_reading_ahead(store.all_nodes(),
                              [&](const auto& stored) { return visit(stored, 0); });
  }
  return walk_reading_ahead(store.nodes_with_label(*label),
                            [&](const auto& stored) { return visit(stored, 1); });
}

template <GraphBackend Store, typename OnMatch>
bool scan_nodes(const eval::Evaluator<Store>& evaluator, const NodeElement& node, Value* frame,
                bool bind_id, std::span<const Str> read_keys, OnMatch&& on_match,
                bool* looked_up = nullptr) {
  InterruptCheckpoint checkpoint;
  return scan_nodes(
      evaluator, node, frame, bind_id, read_keys, on_match,
      [&](std::span<const NodeId> ids, std::span<const ColumnPtr>) {
        return match_ids(ids, node.slot, frame, checkpoint, on_match);
      },
      looked_up);
}

}  // namespace kestrin::match
