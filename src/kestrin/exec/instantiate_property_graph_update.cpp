// The query engine over PropertyGraph: the updating clauses.
#include "kestrin/exec/engine_instances.hpp"
#include "kestrin/exec/update/update.hpp"
#include "kestrin/graph/property_graph.hpp"

namespace kestrin {

template exec::RowSet exec::update::run_update(const exec::update::UpdatePlan&,
                                               exec::update::UpdateContext<PropertyGraph>&,
                                               exec::RowSet);

}  // namespace kestrin
