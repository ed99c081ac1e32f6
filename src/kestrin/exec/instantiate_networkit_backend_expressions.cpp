// The query engine over NetworKitBackend: the evaluator's store part, with the pattern expressions
// and EXISTS subqueries.
#include "kestrin/exec/query_impl.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"

namespace kestrin {

template class eval::Evaluator<NetworKitBackend>;

}  // namespace kestrin
