// MATCH clauses compiled as one: a MATCH after another that only filters the rows of the first, or
// adds lone nodes or a step closing its chain, is merged into it where nothing changes but how the
// rows are found. The planner can then take the later clause's lookups, starts and anchors, or
// search its parts first, where a later clause is searched or tested for each row of the first.
//
// A MATCH after a MATCH `into` (neither OPTIONAL) finds, for each row of `into`, the matches of its
// own parts in their order, kept by its WHERE: as `into` with those parts after its own does, the
// nodes `into` binds bound there (the relationships of one part are told apart, those of two parts
// are not, as in two clauses). Merging keeps the rows, their order and their errors where:
//   - `into` has no WHERE (which would see only the merged matches, and miss their errors), and
//     neither has hints;
//   - property entries are literals or parameters, evaluated before the match either way and
//     unable to fail;
//   - inside EXISTS, where a WHERE keeps a row only where it is exactly true, no condition is
//     AND-ed before the later WHERE (which would make a truthy value true).
// Under the plain walk the clauses stay apart.
#pragma once

#include <optional>

#include "kestrin/ast/ast.hpp"

namespace kestrin::exec {

// `into` with `next`, the MATCH right after it, merged into it, or none where it does not merge;
// `exactly_true` inside EXISTS. What merges:
//   - lone nodes: a node `into` binds gets the labels and entries on the node where `into` binds
//     it first (a node without labels is given label tests in the WHERE instead, which never fail:
//     labels would make it walk another order; not a shortest path's end, whose search a filter
//     would change), a new node becomes a part of `into`; the WHERE of `next` becomes `into`'s,
//     after any label tests;
//   - a step closing `into`'s one chain: `(a)-[r1]->(b) MATCH (b)-[r2]->(a) WHERE r2 <> r1 AND ...`
//     is the chain `(a)-[r1]->(b)-[r2]->(a)` under the rest of the WHERE, where the step leaves
//     the chain's last node for a node of it, and the WHERE opens with r2 <> r for each
//     relationship r of the chain whose types r2's may share (a chain's relationships are told
//     apart): a match with r2 equal to one of them is one the WHERE drops before computing anything
//     else. Every relationship of the chain has one hop, and the chain binds no path (it would
//     grow).
std::optional<ast::MatchClause> merged_match(const ast::MatchClause& into,
                                             const ast::MatchClause& next, bool exactly_true);

}  // namespace kestrin::exec
