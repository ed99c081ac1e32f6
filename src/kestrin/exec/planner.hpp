// The planning step: after a query part is compiled (exec/plan.hpp), chooses how it runs and
// records the choices on the plan, where the runtime finds them; nothing at run time chooses again.
//
// Per MATCH: how each part's start node is found (`match::NodeAccess`: by id, by property lookup,
// through the columns, by the label walk, all nodes) or, for a part whose first relationship the
// WHERE pins by id, that relationship's seek, and the WHERE left for matches found by seeks; the
// anchor of each part whose start node is walked (`match::Anchor`); the search (the matcher, the
// scan of one free node, or the count of a chain, never for an anchored pattern); whether only the
// row count goes on, whether its rows stream into the projection after it, whether that scan binds
// its node by id and hands its rows over in computed batches, and whether its parts, sharing
// nothing, are matched once each and filtered by the WHERE's conjuncts that read them alone
// (match::PartProduct). Per MERGE (also inside FOREACH): how its pattern's start node is found,
// and its parts' anchors. Per WITH and RETURN: the projection path (row by row, the top rows
// by their sort keys first, aggregation; a plain DISTINCT is a grouping by its items, and the
// RETURN of a part of a UNION without ALL drops repeated rows itself where the rows it keeps stay
// the same). Per WITH or RETURN with a LIMIT that keeps its rows' order: the reading clauses before
// it that stop once it has its rows (PartPlan::stop_early).
//
// Every choice keeps the rows, their order and the errors of the plain run: a faster path is
// taken only where it cannot leave out, add or reorder a row or an error. The plan depends on no
// store; a path whose speed-up needs something a store keeps (its columns, a lookup table) runs
// the plain way where the store keeps none yet.
#pragma once

#include "kestrin/exec/plan.hpp"

namespace kestrin::exec {

// Plans the clauses of a freshly compiled part and of the updating clauses in it; `in_subquery`:
// the part is one of an EXISTS subquery, the only caller that reads PartPlan::stops_at_any_row
// (left false for the others). `deduplicated`: the part's rows are de-duplicated after it (a
// part of a UNION without ALL), so its RETURN may drop a repeated row as it comes wherever that
// keeps the first of equal rows, as the de-duplication after it does.
void plan_part(PartPlan& part, bool in_subquery, bool deduplicated = false);

// Plans a freshly compiled pattern comprehension `e` (match::compile_pattern_comprehension): each
// node that its chains bind after their start, named once, and that nothing reads but its
// properties is bound by id (NodeElement::binds_id), and those reads of its WHERE and projection
// read by id, so that no node value is made per match. (A relationship keeps its value: some
// stores find a relationship by id only at a cost.)
void plan_pattern_comprehension(eval::Expr& e);

}  // namespace kestrin::exec
