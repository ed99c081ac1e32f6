// The query engine over PropertyGraph, second half: the pattern matcher with its variable-length
// and shortest-path searches, and the updating clauses.
#include "kestrin/exec/engine_instances.hpp"
#include "kestrin/exec/update/update.hpp"
#include "kestrin/graph/property_graph.hpp"

namespace kestrin {

template class match::Matcher<PropertyGraph>;
template class match::VariableLengthSearch<PropertyGraph>;
template class match::ShortestPathSearch<PropertyGraph>;
template exec::RowSet exec::update::run_update(const exec::update::UpdatePlan&,
                                               exec::update::UpdateContext<PropertyGraph>&,
                                               exec::RowSet);
template exec::RowSet exec::update::run_update_fed(const exec::update::UpdatePlan&,
                                                   exec::update::UpdateContext<PropertyGraph>&,
                                                   exec::update::RowFeed);

}  // namespace kestrin
