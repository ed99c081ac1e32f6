// The steps of a chain taken a batch of rows at a time: the matches the matcher (match/matcher.hpp)
// finds for a chain whose steps only follow relationships, found from its start nodes by
// expanding each step over the adjacency lists of many rows at once.
//
// A chain qualifies (`expandable_chain`) when its steps, of fixed length, check nothing that
// can fail or that needs the frame: one part of one to kMaxSteps steps, without a path, an anchor,
// a pin or a start from a bound relationship (whose walks lead the matcher's steps), no
// relationship bound or with property entries, no far node bound or with property entries. A
// step of the matcher then keeps a relationship of the step's types and direction that no
// earlier step of the row took and whose far node carries the element's labels, in the order of
// the near node's lists (checks.hpp, for_each_step): this expansion keeps the same ones in the
// same order. The start nodes are the matcher's own (Matcher::run_starts); each start node's rows
// come after those of the start nodes before it, and each row's after those of the rows before it
// (an order-preserving flat map per step), so the rows come in the matcher's depth-first order.
//
// The lists of a batch's near nodes are read together (AdjacentSteps, graph/graph_backend.hpp). A
// far node's labels are checked on its record until the checks made outnumber the words of a bit
// per node id, where the store keeps the label's members, else the label's members, then by a bit
// per node id made for the run (ScanEndCheck); nothing else is kept between runs. Nothing here
// fails but an interruption; `on_rows` may throw, ending the run.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kestrin/common/interrupt.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/match/checks.hpp"
#include "kestrin/match/pattern.hpp"
#include "kestrin/match/relationship_scan.hpp"

namespace kestrin::match {

// The most steps an expanded chain has.
inline constexpr std::size_t kMaxExpandedSteps = 3;

// Whether ChainExpansion finds the matches of `pattern` (see the file comment).
inline bool expandable_chain(const CompiledPattern& pattern) {
  if (pattern.parts.size() != 1) return false;
  const PatternPart& part = pattern.parts.front();
  if (part.shortest != ast::PatternElementKind::Chain || part.path_slot || part.anchor ||
      has_pin(part) || part.from_bound_relationship || !part.path_checks.empty() ||
      part.steps.empty() || part.steps.size() > kMaxExpandedSteps) {
    return false;
  }
  for (const auto& [relationship, far] : part.steps) {
    if (relationship.variable_length || relationship.bound || !relationship.properties.empty() ||
        far.bound || !far.properties.empty()) {
      return false;
    }
  }
  return true;
}

template <GraphBackend Store>
class ChainExpansion {
 public:
  // Rows of the chain by column: the ids of its nodes (the start node first) and of the
  // relationships of its steps.
  struct Rows {
    std::array<std::vector<NodeId>, kMaxExpandedSteps + 1> nodes;
    std::array<std::vector<RelationshipId>, kMaxExpandedSteps> relationships;
    std::size_t size = 0;
  };

  // Expands the chain of `part` in `store`, `batch` rows at a time. REQUIRES: the part's pattern
  // is expandable_chain; batch > 0.
  ChainExpansion(const Store& store, const PatternPart& part, std::size_t batch)
      : store_(store), part_(part), batch_(batch), stages_(part.steps.size() + 1) {
    for (std::size_t s = 0; s < stages_.size(); ++s) {
      for (std::size_t n = 0; n <= s; ++n) stages_[s].nodes[n].resize(batch);
      for (std::size_t r = 0; r < s; ++r) stages_[s].relationships[r].resize(batch);
    }
    steps_.reserve(part.steps.size());
    for (const auto& [relationship, far] : part.steps) {
      Step& step = steps_.emplace_back(store, relationship, far);
      step.out_ends.resize(batch);
      step.in_ends.resize(batch);
      if (!far.labels.empty()) {
        step.words = (std::uint64_t{store.node_id_bound()} + 63) / 64;
        step.bits_after = step.words;
      }
    }
  }

  // Adds a start node; each time a whole batch of rows is expanded, hands it to `on_rows(rows)`
  // (a `const Rows&`, valid during the call).
  template <typename OnRows>
  void add_start(NodeId id, OnRows&& on_rows) {
    Rows& starts = stages_.front();
    starts.nodes[0][starts.size] = id;
    if (++starts.size == batch_) expand(0, on_rows);
  }

  // Expands the start nodes added since the last batch and hands every row left to `on_rows`, the
  // last batch possibly partial (none when there is no row left).
  template <typename OnRows>
  void finish(OnRows&& on_rows) {
    for (std::size_t s = 0; s + 1 < stages_.size(); ++s) expand(s, on_rows);
    if (stages_.back().size != 0) {
      on_rows(static_cast<const Rows&>(stages_.back()));
      stages_.back().size = 0;
    }
  }

 private:
  // Enough relationships read at once for many lists to be in flight, few enough to stay cached.
  static constexpr std::size_t kRoom = 8192;

  struct Step {
    Step(const Store& store, const RelationshipElement& relationship, const NodeElement& far)
        : types(store, relationship),
          direction(relationship.direction),
          far_check(std::in_place, store, far, 0) {}

    TypeFilter types;
    ast::RelationshipDirection direction;
    std::optional<ScanEndCheck<Store>> far_check;
    std::uint64_t checked = 0;  // far nodes checked so far
    std::uint64_t words = 0;    // of a bit per node id
    // The checks after which the far nodes may be told by bits (ScanEndCheck): when they
    // outnumber the words of the bits (the store may keep the label's members), then the label's
    // members; none once they are told so.
    std::optional<std::uint64_t> bits_after;
    // The relationships read off the near nodes' lists, and per near node where its own end.
    std::vector<AdjacentStep> out_steps;
    std::vector<AdjacentStep> in_steps;
    std::vector<std::size_t> out_ends;
    std::vector<std::size_t> in_ends;
  };

  // Takes step `s` from the rows of stage s into stage s + 1, in order, handing on each batch
  // that fills there; stage s is then empty.
  template <typename OnRows>
  void expand(std::size_t s, OnRows& on_rows) {
    using ast::RelationshipDirection;
    Rows& in = stages_[s];
    Step& step = steps_[s];
    const NodeElement& far = part_.steps[s].second;
    const std::span<const NodeId> near(in.nodes[s].data(), in.size);
    const bool outgoing = step.direction != RelationshipDirection::Incoming;
    const bool incoming = step.direction != RelationshipDirection::Outgoing;
    const bool both = outgoing && incoming;
    for (std::size_t from = 0; from < near.size();) {
      const auto rest = near.subspan(from);
      std::size_t taken = rest.size();
      step.out_steps.clear();
      step.in_steps.clear();
      if (outgoing) {
        taken = store_.adjacent_steps(rest, false, step.types.any(), step.types.tokens(), kRoom,
                                      step.out_steps, step.out_ends.data());
      }
      if (incoming) {
        taken =
            store_.adjacent_steps(rest.first(taken), true, step.types.any(), step.types.tokens(),
                                  kRoom, step.in_steps, step.in_ends.data());
      }
      check_far_nodes(step, far, step.out_steps.size() + step.in_steps.size());
      std::size_t out_at = 0;
      std::size_t in_at = 0;
      for (std::size_t i = 0; i < taken; ++i) {
        const std::size_t row = from + i;
        if (outgoing) {
          for (; out_at < step.out_ends[i]; ++out_at) take(s, row, step.out_steps[out_at], on_rows);
        }
        if (incoming) {
          for (; in_at < step.in_ends[i]; ++in_at) {
            // Both ways, a self-loop is taken once, as outgoing.
            if (both && step.in_steps[in_at].node == near[i]) continue;
            take(s, row, step.in_steps[in_at], on_rows);
          }
        }
      }
      from += taken;
    }
    in.size = 0;
  }

  // Before `count` more far nodes of `step` are checked: the bits, once the checks pay for them.
  void check_far_nodes(Step& step, const NodeElement& far, std::size_t count) {
    step.checked += count;
    if (!step.bits_after || step.checked <= *step.bits_after) return;
    step.far_check.emplace(store_, far, step.checked);
    const std::uint64_t members = store_.label_count(far.labels.front().view());
    if (step.far_check->by_bits() || members <= *step.bits_after) {
      step.bits_after.reset();
    } else {
      step.bits_after = members;
    }
  }

  // Row `row` of stage s extended by `taken` into stage s + 1, when the step may take it.
  template <typename OnRows>
  void take(std::size_t s, std::size_t row, const AdjacentStep& taken, OnRows& on_rows) {
    checkpoint_.step();
    const Rows& in = stages_[s];
    for (std::size_t r = 0; r < s; ++r) {
      if (in.relationships[r][row] == taken.relationship) return;
    }
    if (!steps_[s].far_check->passes(taken.node)) return;
    Rows& out = stages_[s + 1];
    const std::size_t at = out.size;
    for (std::size_t n = 0; n <= s; ++n) out.nodes[n][at] = in.nodes[n][row];
    for (std::size_t r = 0; r < s; ++r) out.relationships[r][at] = in.relationships[r][row];
    out.nodes[s + 1][at] = taken.node;
    out.relationships[s][at] = taken.relationship;
    if (++out.size < batch_) return;
    if (s + 2 < stages_.size()) {
      expand(s + 1, on_rows);
    } else {
      on_rows(static_cast<const Rows&>(out));
      out.size = 0;
    }
  }

  const Store& store_;
  const PatternPart& part_;
  std::size_t batch_;
  std::vector<Rows> stages_;  // stage s: rows with s steps taken
  std::vector<Step> steps_;
  InterruptCheckpoint checkpoint_;
};

}  // namespace kestrin::match
