// The steps of a pattern taken a batch of rows at a time: the matches the matcher
// (match/matcher.hpp) finds for a chain whose steps only follow relationships, found from its
// start nodes by expanding each step over the adjacency lists of many rows at once.
//
// A pattern qualifies (`expandable_chain`) when its first part is a chain whose steps, of fixed
// length, check nothing that can fail or that needs the frame: one to kMaxExpandedSteps steps,
// without a path, an anchor, a pin or a start from a bound relationship (whose walks lead the
// matcher's steps), no relationship bound or with property entries, no far node bound or with
// property entries. A step of the matcher then keeps a relationship of the step's types and
// direction that no earlier step of the row took and whose far node carries the element's
// labels, in the order of the near node's lists (checks.hpp, for_each_step): this expansion keeps
// the same ones in the same order. The parts after the chain, if any, each close it: one such
// step between two nodes of the chain (its start unbound before the clause), unlabelled and
// without property entries, which the matcher takes, in the same order, along the relationships
// between the two (collect_candidates_to); relationships are unique within a part, so a closing
// step may take one the chain took. The start nodes are the matcher's own (Matcher::run_starts);
// each start node's rows come after those of the start nodes before it, and each row's after
// those of the rows before it (an order-preserving flat map per step), so the rows come in the
// matcher's depth-first order. Where the matcher's start nodes came from an anchor at a later node
// (match/anchored_prefix.hpp), the steps before it follow only the relationships the anchor's walk
// back met, from each near node in the order of its lists: the others lead to no match, and the
// far nodes of those met passed their labels on the way back.
//
// The lists of a batch's near nodes are read together (AdjacentSteps, graph/graph_backend.hpp). A
// far node's labels are checked on its record until the checks made outnumber the words of a bit
// per node id, where the store keeps the label's members, else the label's members, then by a bit
// per node id made for the run (ScanEndCheck). A closing step's rows come in runs that share the
// end of the step standing earlier in the chain; where a run's walks would read more than that
// node's list, the list is read once into an index by the node across (ClosingIndex, the last
// one made kept for the run) and each row looks its matches up there. A caller may have the
// entries of the columns it reads per row fetched as each row is found (fetch_ahead), so that its
// reads at random from them overlap the walk. Nothing else is kept between runs. Nothing here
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
#include "kestrin/match/anchored_prefix.hpp"
#include "kestrin/match/checks.hpp"
#include "kestrin/match/pattern.hpp"
#include "kestrin/match/relationship_scan.hpp"

namespace kestrin::match {

// The relationships of one node's list that a closing step may take (both lists, for a step
// both ways), ordered by the node across them, then by their place in the list.
struct ClosingIndex {
  struct Entry {
    NodeId node = 0;
    std::size_t place = 0;
    RelationshipId relationship = 0;
  };
  std::optional<NodeId> node;  // the node whose list it holds
  std::vector<Entry> entries;
  std::vector<AdjacentStep> steps;  // the list as read
};

template <GraphBackend Store>
class ChainExpansion {
 public:
  // Rows of the pattern by column: the ids of the chain's nodes (the start node first) and of
  // the relationships of its steps, then of its closing parts' steps.
  struct Rows {
    std::array<std::vector<NodeId>, kMaxExpandedSteps + 1> nodes;
    std::array<std::vector<RelationshipId>, kMaxExpandedSteps> relationships;
    std::size_t size = 0;
  };

  // Expands `pattern` in `store`, `batch` rows at a time. REQUIRES: expandable_chain(pattern);
  // batch > 0.
  ChainExpansion(const Store& store, const CompiledPattern& pattern, std::size_t batch)
      : store_(store), batch_(batch) {
    const PatternPart& chain = pattern.parts.front();
    chain_steps_ = chain.steps.size();
    steps_.reserve(chain_steps_ + pattern.parts.size() - 1);
    for (std::size_t s = 0; s < chain_steps_; ++s) {
      const auto& [relationship, far] = chain.steps[s];
      Step& step = steps_.emplace_back(store, relationship, far);
      step.near = s;
      if (!far.labels.empty()) {
        step.words = (std::uint64_t{store.node_id_bound()} + 63) / 64;
        step.bits_after = step.words;
      }
    }
    for (std::size_t p = 1; p < pattern.parts.size(); ++p) {
      const PatternPart& part = pattern.parts[p];
      const auto& [relationship, far] = part.steps.front();
      Step& step = steps_.emplace_back(store, relationship, far);
      step.near = *chain_place(chain, part.start.slot);
      step.across = chain_place(chain, far.slot);
    }
    stages_.resize(steps_.size() + 1);
    for (std::size_t s = 0; s < stages_.size(); ++s) {
      for (std::size_t n = 0; n <= std::min(s, chain_steps_); ++n) {
        stages_[s].nodes[n].resize(batch);
      }
      for (std::size_t r = 0; r < s; ++r) stages_[s].relationships[r].resize(batch);
    }
    for (Step& step : steps_) {
      step.out_ends.resize(batch);
      step.in_ends.resize(batch);
    }
  }

  // A column the caller reads for each row handed over, by the id of one of its elements: of the
  // relationship of step `place` (the chain's steps, then its closing parts'), or of the node at
  // `place` in the chain, as in Rows.
  struct ReadColumn {
    bool relationship = false;
    std::size_t place = 0;
    std::span<const Value> values;  // by id
  };
  // Has the entries of `columns` that a row reads fetched as the row is found, a batch or more
  // before the caller reads them: the rows' ids are spread over columns larger than the caches,
  // and the fetches then overlap the walk's own reads instead of waiting one by one after it.
  // REQUIRES: each place is one of the Rows' columns.
  void fetch_ahead(std::span<const ReadColumn> columns) {
    for (const ReadColumn& column : columns) {
      if (!column.relationship && column.place == 0) {
        start_fetched_.push_back(column.values);
      } else {
        // The step that finds the relationship, or the node it leads to.
        const std::size_t s = column.relationship ? column.place : column.place - 1;
        steps_[s].fetched.emplace_back(column.relationship, column.values);
      }
    }
  }

  // Adds a start node; each time a whole batch of rows is expanded, hands it to `on_rows(rows)`
  // (a `const Rows&`, valid during the call).
  template <typename OnRows>
  void add_start(NodeId id, OnRows&& on_rows) {
    Rows& starts = stages_.front();
    starts.nodes[0][starts.size] = id;
    for (const std::span<const Value> column : start_fetched_) fetch(column, id);
    if (++starts.size == batch_) expand(0, on_rows);
  }

  // From now on, takes each step of the chain that `prefix` covers only along the relationships it
  // gives towards its anchor (AnchoredPrefix::step_candidates), their far nodes unchecked: the
  // prefix of the matcher whose start nodes are added, which walked back from its anchor over
  // every relationship that leads there, its far nodes checked on the way. Null for every
  // relationship. REQUIRES: `prefix` outlives the expansions until the next call.
  void follow_toward(const AnchoredPrefix* prefix) { toward_ = prefix; }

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
        : relationship(relationship),
          types(store, relationship),
          direction(relationship.direction),
          far(far),
          far_check(std::in_place, store, far, 0),
          far_bits(far_check->bit_test()) {}

    const RelationshipElement& relationship;
    TypeFilter types;
    ast::RelationshipDirection direction;
    std::size_t near = 0;  // the place in the chain of the node it starts from
    // Of a closing part's step: the place of the node it leads to, bound before it.
    std::optional<std::size_t> across;
    const NodeElement& far;
    std::optional<ScanEndCheck<Store>> far_check;
    // Its test where it needs no record, read without a call per row.
    std::optional<typename ScanEndCheck<Store>::BitTest> far_bits;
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
    ClosingIndex closing;  // of a closing part's step
    // The columns fetch_ahead fetches for the rows it takes: by the relationship's id, or by the
    // id of the node it leads to.
    std::vector<std::pair<bool, std::span<const Value>>> fetched;
    // Of a step taken towards the anchor (walk_toward's, kept apart from the steps after it, which
    // a full batch expands on the way): the candidates of the stage's rows, row r's from
    // toward_ends[r] to toward_ends[r + 1], and their relationships.
    std::vector<Candidate> toward;
    std::vector<std::size_t> toward_ends;
    std::vector<RelationshipId> toward_listed;
  };

  // Takes step `s` from the rows of stage s into stage s + 1, in order, handing on each batch
  // that fills there; stage s is then empty.
  template <typename OnRows>
  void expand(std::size_t s, OnRows& on_rows) {
    Rows& in = stages_[s];
    if (steps_[s].across) {
      close(s, on_rows);
    } else if (toward_ != nullptr && toward_->covers(s)) {
      walk_toward(s, in.size, on_rows);
    } else {
      walk_lists(s, 0, in.size, on_rows);
    }
    in.size = 0;
  }

  // Takes step `s` from rows [first, last) of stage s along their near nodes' lists; with
  // `toward`, only the relationships each row's segment of Step::toward lists, their far nodes
  // unchecked (see walk_toward).
  template <typename OnRows>
  void walk_lists(std::size_t s, std::size_t first, std::size_t last, OnRows& on_rows,
                  bool toward = false) {
    using ast::RelationshipDirection;
    Rows& in = stages_[s];
    Step& step = steps_[s];
    const std::span<const NodeId> near(in.nodes[step.near].data(), last);
    const bool outgoing = step.direction != RelationshipDirection::Incoming;
    const bool incoming = step.direction != RelationshipDirection::Outgoing;
    const bool both = outgoing && incoming;
    for (std::size_t from = first; from < near.size();) {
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
      check_far_nodes(step, step.out_steps.size() + step.in_steps.size());
      std::size_t out_at = 0;
      std::size_t in_at = 0;
      for (std::size_t i = 0; i < taken; ++i) {
        const std::size_t row = from + i;
        // Of a row taken towards the anchor: the relationships it may take, ascending.
        std::span<const RelationshipId> listed;
        if (toward) {
          listed = std::span(step.toward_listed)
                       .subspan(step.toward_ends[row],
                                step.toward_ends[row + 1] - step.toward_ends[row]);
        }
        const auto offer = [&](const AdjacentStep& adjacent) {
          if (!toward) {
            take(s, row, adjacent, on_rows);
          } else if (std::binary_search(listed.begin(), listed.end(), adjacent.relationship)) {
            take(s, row, adjacent, on_rows, true);
          }
        };
        if (outgoing) {
          for (; out_at < step.out_ends[i]; ++out_at) offer(step.out_steps[out_at]);
        }
        if (incoming) {
          for (; in_at < step.in_ends[i]; ++in_at) {
            // Both ways, a self-loop is taken once, as outgoing.
            if (both && step.in_steps[in_at].node == near[row]) continue;
            offer(step.in_steps[in_at]);
          }
        }
      }
      from += taken;
    }
  }

  // Takes step `s`, which `toward_` covers, from the first `last` rows of stage s along the
  // relationships it gives from their near nodes (AnchoredPrefix::unordered_candidates): a row
  // with one takes it; runs of rows with several read their lists together, for their order, and
  // take the relationships listed.
  template <typename OnRows>
  void walk_toward(std::size_t s, std::size_t last, OnRows& on_rows) {
    Step& step = steps_[s];
    const NodeId* near = stages_[s].nodes[step.near].data();
    step.toward.clear();
    step.toward_ends.assign(1, 0);
    for (std::size_t row = 0; row < last; ++row) {
      toward_->unordered_candidates(s, near[row], step.toward);
      step.toward_ends.push_back(step.toward.size());
    }
    step.toward_listed.clear();
    for (const Candidate& candidate : step.toward) {
      step.toward_listed.push_back(candidate.relationship);
    }
    const auto several = [&](std::size_t row) {
      return step.toward_ends[row + 1] - step.toward_ends[row] > 1;
    };
    for (std::size_t row = 0; row < last;) {
      if (!several(row)) {
        if (step.toward_ends[row + 1] != step.toward_ends[row]) {
          const Candidate& candidate = step.toward[step.toward_ends[row]];
          take(s, row, {candidate.relationship, candidate.node}, on_rows, true);
        }
        ++row;
        continue;
      }
      std::size_t end = row + 1;
      while (end < last && several(end)) ++end;
      for (std::size_t r = row; r < end; ++r) {
        std::sort(
            step.toward_listed.begin() + static_cast<std::ptrdiff_t>(step.toward_ends[r]),
            step.toward_listed.begin() + static_cast<std::ptrdiff_t>(step.toward_ends[r + 1]));
      }
      walk_lists(s, row, end, on_rows, true);
      row = end;
    }
  }

  // Takes the closing step `s` from the rows of stage s. Rows come in runs that share the node of
  // the step's end that stands earlier in the chain (the lower end); where a run's rows would walk
  // more than its list, the lower end's relationships that the step may take are indexed by the
  // node across them (ClosingIndex), and each row finds its matches there: from the near node's own
  // list, in its order; from the list of the node across, one match as it is, and where there are
  // several (parallel relationships), or none can be told apart (the near node is the node
  // across), the row walks its near node's list for their order.
  template <typename OnRows>
  void close(std::size_t s, OnRows& on_rows) {
    Rows& in = stages_[s];
    Step& step = steps_[s];
    const NodeId* near = in.nodes[step.near].data();
    const NodeId* across = in.nodes[*step.across].data();
    const bool from_near = step.near <= *step.across;
    const NodeId* lower = from_near ? near : across;
    for (std::size_t row = 0; row < in.size;) {
      std::size_t last = row + 1;
      while (last < in.size && lower[last] == lower[row]) ++last;
      if (!index_pays(step, lower[row], from_near, std::span(near + row, last - row))) {
        walk_lists(s, row, last, on_rows);
        row = last;
        continue;
      }
      const auto& index = step.closing.entries;
      for (; row < last; ++row) {
        const NodeId sought = from_near ? across[row] : near[row];
        const auto [lo, hi] =
            std::equal_range(index.begin(), index.end(), ClosingIndex::Entry{sought, 0, 0},
                             [](const ClosingIndex::Entry& a, const ClosingIndex::Entry& b) {
                               return a.node < b.node;
                             });
        if (from_near) {
          for (auto at = lo; at != hi; ++at) take(s, row, {at->relationship, sought}, on_rows);
        } else if (hi - lo == 1 && near[row] != across[row]) {
          take(s, row, {lo->relationship, across[row]}, on_rows);
        } else if (hi != lo) {
          walk_lists(s, row, row + 1, on_rows);
        }
      }
    }
  }

  // Whether the rows from `near` (a run sharing `lower`, the near node itself when `from_near`)
  // are closed by the index of `lower`'s list: it holds it already, or it costs no more than the
  // rows' walks; makes it then.
  bool index_pays(Step& step, NodeId lower, bool from_near, std::span<const NodeId> near) {
    using ast::RelationshipDirection;
    ClosingIndex& closing = step.closing;
    if (closing.node == lower) return true;
    const RelationshipDirection direction = from_near ? step.direction : reversed(step.direction);
    const std::uint64_t indexed = step_degree(store_, lower, direction);
    std::uint64_t walked = 0;
    for (std::size_t r = 0; r < near.size() && walked < indexed; ++r) {
      walked += from_near ? indexed : step_degree(store_, near[r], step.direction);
    }
    if (walked < indexed || (from_near && near.size() == 1)) return false;
    closing.node = lower;
    closing.entries.clear();
    const auto add = [&](bool incoming) {
      closing.steps.clear();
      std::size_t end = 0;
      store_.adjacent_steps(std::span(&lower, 1), incoming, step.types.any(), step.types.tokens(),
                            kRoom, closing.steps, &end);
      for (const AdjacentStep& adjacent : closing.steps) {
        checkpoint_.step();
        // Both ways, a self-loop is taken once, as outgoing.
        if (incoming && direction == RelationshipDirection::Both && adjacent.node == lower) {
          continue;
        }
        const std::size_t place = closing.entries.size();
        closing.entries.push_back({adjacent.node, place, adjacent.relationship});
      }
    };
    if (direction != RelationshipDirection::Incoming) add(false);
    if (direction != RelationshipDirection::Outgoing) add(true);
    std::sort(closing.entries.begin(), closing.entries.end(),
              [](const ClosingIndex::Entry& a, const ClosingIndex::Entry& b) {
                return a.node != b.node ? a.node < b.node : a.place < b.place;
              });
    return true;
  }

  // Before `count` more far nodes of `step` are checked: the bits, once the checks pay for them.
  void check_far_nodes(Step& step, std::size_t count) {
    step.checked += count;
    if (!step.bits_after || step.checked <= *step.bits_after) return;
    step.far_check.emplace(store_, step.far, step.checked);
    step.far_bits = step.far_check->bit_test();
    const std::uint64_t members = store_.label_count(step.far.labels.front().view());
    if (step.far_check->by_bits() || members <= *step.bits_after) {
      step.bits_after.reset();
    } else {
      step.bits_after = members;
    }
  }

  // Row `row` of stage s extended by `taken` into stage s + 1, when the step may take it: a step
  // of the chain, a relationship no earlier step of the row took, to a node that passes its far
  // node's check (unless `far_passes`); a step of a closing part, one to the node its far node is
  // bound to.
  template <typename OnRows>
  void take(std::size_t s, std::size_t row, const AdjacentStep& taken, OnRows& on_rows,
            bool far_passes = false) {
    checkpoint_.step();
    const Rows& in = stages_[s];
    const Step& step = steps_[s];
    if (step.across) {
      if (in.nodes[*step.across][row] != taken.node) return;
    } else {
      for (std::size_t r = 0; r < s; ++r) {
        if (in.relationships[r][row] == taken.relationship) return;
      }
      if (!far_passes && !(step.far_bits ? step.far_bits->passes(taken.node)
                                         : step.far_check->passes(taken.node))) {
        return;
      }
    }
    Rows& out = stages_[s + 1];
    const std::size_t at = out.size;
    const std::size_t nodes = std::min(s, chain_steps_) + 1;
    for (std::size_t n = 0; n < nodes; ++n) out.nodes[n][at] = in.nodes[n][row];
    for (std::size_t r = 0; r < s; ++r) out.relationships[r][at] = in.relationships[r][row];
    if (s < chain_steps_) out.nodes[s + 1][at] = taken.node;
    out.relationships[s][at] = taken.relationship;
    for (const auto& [relationship, column] : step.fetched) {
      fetch(column, relationship ? taken.relationship : taken.node);
    }
    if (++out.size < batch_) return;
    if (s + 2 < stages_.size()) {
      expand(s + 1, on_rows);
    } else {
      on_rows(static_cast<const Rows&>(out));
      out.size = 0;
    }
  }

  static void fetch(std::span<const Value> column, std::uint64_t id) {
    if (id < column.size()) __builtin_prefetch(&column[id]);
  }

  const Store& store_;
  std::size_t batch_;
  std::size_t chain_steps_ = 0;  // the steps of the first part
  std::vector<Rows> stages_;     // stage s: rows with s steps taken
  std::vector<Step> steps_;
  const AnchoredPrefix* toward_ = nullptr;  // see follow_toward
  InterruptCheckpoint checkpoint_;
  std::vector<std::span<const Value>> start_fetched_;  // fetch_ahead's by the start node
};

}  // namespace kestrin::match
