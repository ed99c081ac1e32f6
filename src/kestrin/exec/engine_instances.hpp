// The pieces of the query engine that each store layout instantiates in a unit of its own, so that
// no unit takes long to compile and none compiles a piece again:
//   instantiate_<store>.cpp              the query entry and the statement runner
//   instantiate_<store>_expressions.cpp  the evaluator's store part (pattern expressions, EXISTS)
//   instantiate_<store>_read.cpp         the reading clauses
//   instantiate_<store>_match.cpp        the pattern matcher and its searches
//   instantiate_<store>_update.cpp       the updating clauses
// Each unit includes the definitions of its own piece only; the other units that use a piece see
// it declared here and link to it.
#pragma once

#include "kestrin/eval/evaluator.hpp"
#include "kestrin/exec/clause_runner.hpp"
#include "kestrin/exec/update/support.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"
#include "kestrin/graph/property_graph.hpp"
#include "kestrin/match/matcher.hpp"

namespace kestrin {

extern template class eval::Evaluator<PropertyGraph>;
extern template class exec::ClauseRunner<PropertyGraph>;
extern template class match::Matcher<PropertyGraph>;
extern template class match::VariableLengthSearch<PropertyGraph>;
extern template class match::ShortestPathSearch<PropertyGraph>;
extern template exec::RowSet exec::update::run_update(const exec::update::UpdatePlan&,
                                                      exec::update::UpdateContext<PropertyGraph>&,
                                                      exec::RowSet);

extern template class eval::Evaluator<NetworKitBackend>;
extern template class exec::ClauseRunner<NetworKitBackend>;
extern template class match::Matcher<NetworKitBackend>;
extern template class match::VariableLengthSearch<NetworKitBackend>;
extern template class match::ShortestPathSearch<NetworKitBackend>;
extern template exec::RowSet exec::update::run_update(
    const exec::update::UpdatePlan&, exec::update::UpdateContext<NetworKitBackend>&, exec::RowSet);

}  // namespace kestrin
