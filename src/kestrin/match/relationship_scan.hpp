// The matches of a one-step pattern found by walking the stored relationships in store order, for a
// MATCH whose rows feed only an aggregation that their order cannot change (exec/plan.hpp,
// MatchSearch::RelationshipScan).
//
// A pattern qualifies (`scannable_step`, match/pattern.hpp) when it is one part of one fixed-length
// step, without a path, no element bound before the clause or found by a seek (a pin by id, a
// property lookup, an anchor), no property entries on the relationship and only constant ones on
// the nodes. Its matches are then the stored relationships of the step's types whose ends pass the
// node checks, once per way the step may take them (both ways: each end as the start, a self-loop
// once): the rows the matcher gives, in another order. `scan_relationships` binds each match in the
// frame as the matcher would (values, or ids where an element binds its id; nothing without a
// frame) and calls `on_match(view, from, to)` with the relationship's view and the ids of the
// start and end node; a node whose value nothing reads (`value_needed` false) is not bound, and
// its end is looked up only to be checked (`from` and `to` are then 0). The relationships' property
// maps are fetched ahead of the walk only where `on_match` `reads_properties`. Nothing here fails
// but an interruption; `on_match` may throw, ending the walk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ranges>

#include "kestrin/common/interrupt.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/match/chain_count.hpp"
#include "kestrin/match/checks.hpp"
#include "kestrin/match/node_scan.hpp"
#include "kestrin/match/pattern.hpp"

namespace kestrin::match {

// REQUIRES: scannable_step(pattern). The walk is live: `on_match` must not change the store.
template <GraphBackend Store, typename OnMatch>
void scan_relationships(const Store& store, const CompiledPattern& pattern, Value* frame,
                        bool reads_properties, OnMatch&& on_match) {
  using Direction = ast::RelationshipDirection;
  const PatternPart& part = pattern.parts.front();
  const NodeElement& start = part.start;
  const auto& [relationship, end] = part.steps.front();
  const NodeFilter start_filter(store, start);
  const NodeFilter end_filter(store, end);
  const TypeFilter types(store, relationship);
  // The ends are looked up only for what checks or binds them, or, both ways, to tell a self-loop.
  const bool ends_read = !start_filter.open() || start.value_needed || !end_filter.open() ||
                         end.value_needed ||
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
  const auto passes = [&](const NodeFilter& filter, NodeId node) {
    return filter.open() || filter.passes(*store.get_node(node));
  };
  // The match of `stored`, whose stored ends are `ends`, from `from` to `to`.
  auto take = [&](const auto& stored, const Endpoints& ends, NodeId from, NodeId to) {
    if (!passes(start_filter, from) || !passes(end_filter, to)) return;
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
    const NodeId from = ends.start_node_id;
    const NodeId to = ends.end_node_id;
    if (relationship.direction != Direction::Incoming) take(stored, ends, from, to);
    if (relationship.direction == Direction::Incoming ||
        (relationship.direction == Direction::Both && from != to)) {
      take(stored, ends, to, from);
    }
  };
  const auto ends_of = [&](const auto& stored) {
    return ends_read ? *store.relationship_endpoints(stored.id()) : Endpoints{};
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

}  // namespace kestrin::match
