// The steps of a pattern taken a batch of rows at a time: the matches the matcher
// (match/matcher.hpp) finds for a chain whose steps only follow relationships, found from its
// start nodes by expanding each step over the adjacency lists of many rows at once.
//
// A pattern qualifies (`expandable_chain`) when its first part is a chain whose steps, of fixed
// length, check nothing that can fail or that needs the frame: one to kMaxExpandedSteps steps,
// without a path, an anchor, a pin or a start from a bound relationship (whose walks lead the
// matcher's steps), no relationship bound or with property entries, no far node with property
// entries, nor bound but to an unlabelled node of the chain before it. A step of the matcher then
// keeps a relationship of the step's types and direction that no earlier step of the row took and
// whose far node carries the element's labels, in the order of the near node's lists (checks.hpp,
// for_each_step): this expansion keeps the same ones in the same order. A step to a node of the
// chain closes it, and so does each part after the chain, if any: one such step between two
// nodes of the chain (its start unbound before the clause), unlabelled and without property
// entries. The matcher takes a closing step along the relationships between its two nodes
// (closing_index.hpp), in the same order; relationships are unique within a part, so a closing
// part's step may take one the chain took. The start nodes are the matcher's own
// (Matcher::run_starts); each start node's rows come after those of the start nodes before it,
// and each row's after those of the rows before it (an order-preserving flat map per step), so
// the rows come in the matcher's depth-first order. Where the matcher's start nodes came from an
// anchor at a later node (match/anchored_prefix.hpp), the steps before it follow only the
// relationships the anchor's walk back met, from each near node in the order of its lists: the
// others lead to no match, and the far nodes of those met passed their labels on the way back.
//
// The lists of a batch's near nodes are read together (AdjacentSteps, graph/graph_backend.hpp). A
// far node's labels are checked on its record until the checks made outnumber the words of a bit
// per node id, where the store keeps the label's members, else the label's members, then by a bit
// per node id made for the run (ScanEndCheck). A closing step's rows come in runs that share the
// end of the step standing earlier in the chain; where a run's walks would read more than that
// node's lists, they are read once into an index by the node across (ClosingIndex, made for many
// runs at once, its last node kept for the run after them) and each row looks its matches up
// there. A step followed by one that closes the chain at the node it reaches takes both at once:
// the index, made before the step's walk, answers each relationship the step takes, so that the
// rows the closing step drops are never gathered. A caller may have the entries of the columns it
// reads per row fetched as each row is found (fetch_ahead), so that its reads at random from them
// overlap the walk. Nothing else is kept between runs. Nothing here fails but an interruption;
// `on_rows` may throw, ending the run.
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
#include "kestrin/match/closing_index.hpp"
#include "kestrin/match/pattern.hpp"
#include "kestrin/match/relationship_scan.hpp"

namespace kestrin::match {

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
      : store_(store),
        mean_degree_(std::max<std::uint64_t>(1, store.edge_count() / (store.node_count() + 1))),
        batch_(batch) {
    const PatternPart& chain = pattern.parts.front();
    chain_steps_ = chain.steps.size();
    steps_.reserve(chain_steps_ + pattern.parts.size() - 1);
    for (std::size_t s = 0; s < chain_steps_; ++s) {
      const auto& [relationship, far] = chain.steps[s];
      Step& step = steps_.emplace_back(store, relationship, far);
      step.near = s;
      if (far.bound) {
        step.across = chain_place(chain, far.slot);
      } else if (!far.labels.empty()) {
        step.words = (std::uint64_t{store.node_id_bound()} + 63) / 64;
        step.bits_after = step.words;
      }
    }
    for (std::size_t p = 1; p < pattern.parts.size(); ++p) {
      const PatternPart& part = pattern.parts[p];
      const auto& [relationship, far] = part.steps.front();
      Step& step = steps_.emplace_back(store, relationship, far);
      step.first_of_part = steps_.size() - 1;
      step.near = *chain_place(chain, part.start.slot);
      step.across = chain_place(chain, far.slot);
    }
    for (std::size_t s = 0; s + 1 < steps_.size(); ++s) {
      const Step& next = steps_[s + 1];
      steps_[s].closed_next =
          !steps_[s].across && next.across && next.near == s + 1 && *next.across < s + 1;
    }
    for (Step& step : steps_) {
      if (step.across) step.row_indexed.resize(batch);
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
  // The place among a closing index's nodes of a lower end it does not hold.
  static constexpr std::size_t kNotIndexed = ~std::size_t{0};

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
    std::size_t first_of_part = 0;  // the first step of its part
    std::size_t near = 0;           // the place in the chain of the node it starts from
    // Of a closing step: the place in the chain of the node it leads to, bound before it.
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
    // Of a closing step: the index of its lower ends' lists; index_runs' runs of rows that share
    // a lower end, each with the place of its lower end among the index's nodes (kNotIndexed for
    // a run that walks), and the lower ends it indexed; where the step before takes it at once
    // (walk_closed), the place of each row of that step's stage.
    ClosingIndex closing;
    struct Run {
      std::size_t first = 0;
      std::size_t last = 0;
      std::size_t indexed = 0;
    };
    std::vector<Run> runs;
    std::vector<NodeId> indexed;
    std::vector<std::size_t> row_indexed;
    // Whether the next step closes the chain at the node this one reaches, from a node before it
    // (so that walk_closed may take both), and whether the walk under way does.
    bool closed_next = false;
    bool taking_next = false;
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
    } else if (steps_[s].closed_next) {
      walk_closed(s, on_rows);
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
  // the step's end that stands earlier in the chain (the lower end), indexed where that pays
  // (index_runs): an indexed run's rows look their steps up in the index, the others walk their
  // near nodes' lists.
  template <typename OnRows>
  void close(std::size_t s, OnRows& on_rows) {
    const Rows& in = stages_[s];
    Step& step = steps_[s];
    const NodeId* near = in.nodes[step.near].data();
    const bool from_near = step.near <= *step.across;
    // From its near node, a run of one row walks no more than its index holds.
    const auto pays = [&](std::size_t first, std::size_t last, std::uint64_t indexed) {
      return from_near ? last - first > 1
                       : walks_pay(near, first, last, step.direction, 1, indexed);
    };
    for (std::size_t row = 0; row < in.size;) {
      const std::size_t end =
          index_runs(step, from_near ? near : in.nodes[*step.across].data(), row, in.size,
                     from_near ? step.direction : reversed(step.direction), pays);
      for (const auto& run : step.runs) {
        if (run.indexed == kNotIndexed) {
          walk_lists(s, run.first, run.last, on_rows);
          continue;
        }
        for (std::size_t r = run.first; r < run.last; ++r) {
          close_row(s, r, run.indexed, from_near, on_rows);
        }
      }
      row = end;
    }
  }

  // Takes step `s` and the next, which closes the chain at the node step s reaches (closed_next),
  // from the rows of stage s. The runs of the rows that share the closing step's lower end (a
  // node of stage s) are indexed where that pays (index_runs) before they walk; each relationship
  // step s takes is then answered by the closing step at once (take), so that a row the index
  // finds nothing for is never gathered.
  template <typename OnRows>
  void walk_closed(std::size_t s, OnRows& on_rows) {
    const Rows& in = stages_[s];
    Step& step = steps_[s];
    Step& next = steps_[s + 1];
    // The rows gathered by an earlier walk come first.
    if (stages_[s + 1].size != 0) expand(s + 1, on_rows);
    // Each relationship step s takes walks a list of the closing step.
    const NodeId* near = in.nodes[step.near].data();
    const auto pays = [&](std::size_t first, std::size_t last, std::uint64_t indexed) {
      return walks_pay(near, first, last, step.direction, mean_degree_, indexed);
    };
    for (std::size_t row = 0; row < in.size;) {
      const std::size_t end = index_runs(next, in.nodes[*next.across].data(), row, in.size,
                                         reversed(next.direction), pays);
      for (const auto& run : next.runs) {
        std::fill(next.row_indexed.begin() + static_cast<std::ptrdiff_t>(run.first),
                  next.row_indexed.begin() + static_cast<std::ptrdiff_t>(run.last), run.indexed);
      }
      step.taking_next = true;
      walk_lists(s, row, end, on_rows);
      step.taking_next = false;
      row = end;
    }
  }

  // The runs of rows [row, size) of a stage that share the lower end (in `lower`, read
  // `direction`-wise) of the closing step `step`, from `row` on, into step.runs: the run the
  // index holds already (its last node) alone; else as many runs as fill its room, those whose
  // walks it saves would read no fewer relationships than it holds (`pays(first, last,
  // relationships)`) indexed, made now. Returns the end of the last run.
  template <typename Pays>
  std::size_t index_runs(Step& step, const NodeId* lower, std::size_t row, std::size_t size,
                         ast::RelationshipDirection direction, Pays&& pays) {
    const auto run_end = [&](std::size_t first) {
      std::size_t last = first + 1;
      while (last < size && lower[last] == lower[first]) ++last;
      return last;
    };
    step.runs.clear();
    if (step.closing.last_is(lower[row], direction)) {
      step.runs.push_back({row, run_end(row), step.closing.nodes().size() - 1});
      return step.runs.back().last;
    }
    step.indexed.clear();
    std::uint64_t room = 0;
    std::size_t end = row;
    while (end < size && room < kRoom) {
      const std::size_t last = run_end(end);
      const std::uint64_t degree = step_degree(store_, lower[end], direction);
      const bool indexed = pays(end, last, degree);
      step.runs.push_back({end, last, indexed ? step.indexed.size() : kNotIndexed});
      if (indexed) {
        step.indexed.push_back(lower[end]);
        room += degree;
      }
      end = last;
    }
    if (!step.indexed.empty()) step.closing.make(store_, step.indexed, direction, step.types);
    return end;
  }

  // Whether the walks of rows [first, last), `each` for every relationship of the lists of the
  // row's node of `nodes` in `direction`, read no fewer than `relationships`: told by the store's
  // mean degree where that does, else by the nodes' own degrees.
  bool walks_pay(const NodeId* nodes, std::size_t first, std::size_t last,
                 ast::RelationshipDirection direction, std::uint64_t each,
                 std::uint64_t relationships) const {
    std::uint64_t walked = 0;
    if (__builtin_mul_overflow((last - first) * mean_degree_, each, &walked) ||
        walked >= relationships) {
      return true;
    }
    walked = 0;
    for (std::size_t r = first; r < last && walked < relationships; ++r) {
      std::uint64_t walks = 0;
      if (__builtin_mul_overflow(step_degree(store_, nodes[r], direction), each, &walks) ||
          __builtin_add_overflow(walked, walks, &walked)) {
        return true;
      }
    }
    return walked >= relationships;
  }

  // Takes the closing step `t` from row `row` of stage t: by the index's k-th node's lists (see
  // closing_candidates), else (kNotIndexed, or where only the near node's lists tell the order of
  // its relationships) along the near node's lists.
  template <typename OnRows>
  void close_row(std::size_t t, std::size_t row, std::size_t k, bool from_near, OnRows& on_rows) {
    const Rows& in = stages_[t];
    const Step& step = steps_[t];
    if (k == kNotIndexed ||
        !closing_candidates(step.closing, k, from_near, in.nodes[step.near][row],
                            in.nodes[*step.across][row], [&](const Candidate& found) {
                              take(t, row, {found.relationship, found.node}, on_rows);
                            })) {
      walk_lists(t, row, row + 1, on_rows);
    }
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

  // Row `row` of stage s extended by `taken` into stage s + 1, when the step may take it: a
  // relationship no earlier step of the row's part took, to the node its far node is bound to (a
  // closing step), else to a node that passes its far node's check (unless `far_passes`).
  template <typename OnRows>
  void take(std::size_t s, std::size_t row, const AdjacentStep& taken, OnRows& on_rows,
            bool far_passes = false) {
    checkpoint_.step();
    const Rows& in = stages_[s];
    const Step& step = steps_[s];
    for (std::size_t r = step.first_of_part; r < s; ++r) {
      if (in.relationships[r][row] == taken.relationship) return;
    }
    if (step.across) {
      if (in.nodes[*step.across][row] != taken.node) return;
    } else if (!far_passes && !(step.far_bits ? step.far_bits->passes(taken.node)
                                              : step.far_check->passes(taken.node))) {
      return;
    }
    // Taking the closing step after it at once (walk_closed): none where its index finds nothing.
    const std::size_t closing_indexed =
        step.taking_next ? steps_[s + 1].row_indexed[row] : kNotIndexed;
    if (closing_indexed != kNotIndexed &&
        steps_[s + 1].closing.to(closing_indexed, taken.node).count == 0) {
      return;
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
    // Then the row stands in stage s + 1 only while the closing step is taken from it.
    if (step.taking_next) {
      close_row(s + 1, at, closing_indexed, false, on_rows);
      return;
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
  // The relationships per node, at least one: what a walk of a list reads at the least.
  std::uint64_t mean_degree_ = 1;
  std::size_t batch_;
  std::size_t chain_steps_ = 0;  // the steps of the first part
  std::vector<Rows> stages_;     // stage s: rows with s steps taken
  std::vector<Step> steps_;
  const AnchoredPrefix* toward_ = nullptr;  // see follow_toward
  InterruptCheckpoint checkpoint_;
  std::vector<std::span<const Value>> start_fetched_;  // fetch_ahead's by the start node
};

}  // namespace kestrin::match
