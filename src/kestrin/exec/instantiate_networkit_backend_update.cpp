// The query engine over NetworKitBackend: the updating clauses.
#include "kestrin/exec/engine_instances.hpp"
#include "kestrin/exec/update/update.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"

namespace kestrin {

template exec::RowSet exec::update::run_update(const exec::update::UpdatePlan&,
                                               exec::update::UpdateContext<NetworKitBackend>&,
                                               exec::RowSet);

}  // namespace kestrin
