// The query engine of each store layout is instantiated in two units of about equal weight, so
// that neither takes long to compile and neither compiles a piece the other holds:
//   instantiate_<store>.cpp               the query entry, the statement runner, the evaluator's
//                                         store part and the reading clauses
//   instantiate_<store>_match_update.cpp  the pattern matcher and its searches, and the updating
//                                         clauses
// Each unit includes the definitions of its own pieces only and sees the others declared here.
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
extern template exec::RowSet exec::update::run_update_fed(
    const exec::update::UpdatePlan&, exec::update::UpdateContext<PropertyGraph>&,
    exec::update::RowFeed);

extern template class eval::Evaluator<NetworKitBackend>;
extern template class exec::ClauseRunner<NetworKitBackend>;
extern template class match::Matcher<NetworKitBackend>;
extern template class match::VariableLengthSearch<NetworKitBackend>;
extern template class match::ShortestPathSearch<NetworKitBackend>;
extern template exec::RowSet exec::update::run_update(
    const exec::update::UpdatePlan&, exec::update::UpdateContext<NetworKitBackend>&, exec::RowSet);
extern template exec::RowSet exec::update::run_update_fed(
    const exec::update::UpdatePlan&, exec::update::UpdateContext<NetworKitBackend>&,
    exec::update::RowFeed);

}  // namespace kestrin
