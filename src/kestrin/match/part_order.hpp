// The order in which a MATCH's parts are searched, where the rows after it show no order.
//
// A comma pattern is searched part by part, each under the rows of the parts before it, so its
// written order decides what each part's start is found by: a part whose lookup reads a later
// part's node walks its whole label. Where only the number of the match's rows goes on and its
// parts share nothing (no element, and no property entry reading another part's element), every
// order of the parts gives the same rows up to their order; where no conjunct of the WHERE and no
// property entry can fail, the same count and no error (the caller holds to that).
//
// The chooser prices an order by the partial rows it makes: the sum, over its parts, of the
// product of the candidates of the parts up to each (estimated_start_candidates in
// match/pattern.hpp: each part's access chosen as it would be at its place, no conjunct needing a
// guard). It takes the parts greedily, the one with the fewest candidates next, earlier written
// first on a tie, and keeps the order where it beats the written order as planned with guards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "kestrin/eval/expr.hpp"
#include "kestrin/match/pattern.hpp"
#include "kestrin/match/row_estimates.hpp"

namespace kestrin::match {

// Whether the order of `pattern`'s parts may be chosen under `where` (the MATCH's WHERE, or
// null): two parts at least, chains sharing nothing, and a conjunct reading two of them.
bool reorderable(const CompiledPattern& pattern, const eval::Expr* where);

// The partial rows the parts of `planned`, its accesses chosen, make in their order.
std::uint64_t partial_rows(const CompiledPattern& planned, const RowEstimates& estimates);

// The written places of the parts of `pattern`, reorderable and not planned yet, in the order to
// search them in (the written order among them), planned with a WHERE that cannot fail, where
// that order is estimated to make at most 1/kReorderGain of `written_rows`, the partial rows of
// the written order as planned with guards; none otherwise, and none where those are few.
std::optional<std::vector<std::size_t>> cheaper_part_order(const CompiledPattern& pattern,
                                                           const eval::Expr* where,
                                                           const RowEstimates& estimates,
                                                           std::uint64_t written_rows);

// `pattern` with its parts in `order` (written places, as cheaper_part_order gives them).
void reorder_parts(CompiledPattern& pattern, const std::vector<std::size_t>& order);

}  // namespace kestrin::match
