// The query engine over PropertyGraph: the reading clauses (MATCH, UNWIND, WITH, RETURN, CALL).
#include "kestrin/exec/engine_instances.hpp"
#include "kestrin/graph/property_graph.hpp"

namespace kestrin {

template class exec::ClauseRunner<PropertyGraph>;

}  // namespace kestrin
