// The query engine over NetworKitBackend: the reading clauses (MATCH, UNWIND, WITH, RETURN, CALL).
#include "kestrin/exec/engine_instances.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"

namespace kestrin {

template class exec::ClauseRunner<NetworKitBackend>;

}  // namespace kestrin
