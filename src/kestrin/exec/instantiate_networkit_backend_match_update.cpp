// The query engine over NetworKitBackend, second half: the pattern matcher with its variable-length
// and shortest-path searches, and the updating clauses.
#include "kestrin/exec/engine_instances.hpp"
#include "kestrin/exec/update/update.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"

namespace kestrin {

template class match::Matcher<NetworKitBackend>;
template class match::VariableLengthSearch<NetworKitBackend>;
template class match::ShortestPathSearch<NetworKitBackend>;
template exec::RowSet exec::update::run_update(const exec::update::UpdatePlan&,
                                               exec::update::UpdateContext<NetworKitBackend>&,
                                               exec::RowSet);
template exec::RowSet exec::update::run_update_fed(const exec::update::UpdatePlan&,
                                                   exec::update::UpdateContext<NetworKitBackend>&,
                                                   exec::update::RowFeed);

}  // namespace kestrin
