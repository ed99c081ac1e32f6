// The query engine over NetworKitBackend, first half: the query entry, the statement runner, the
// evaluator's store part (pattern expressions, EXISTS subqueries) and the reading clauses.
#include "kestrin/exec/query_entry_impl.hpp"
#include "kestrin/exec/subquery.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"
#include "kestrin/match/pattern_expressions.hpp"

namespace kestrin {

template void exec::execute_with_params<NetworKitBackend>(NetworKitBackend&, std::string_view,
                                                          const ValueMap&, exec::ResultConsumer);
template class eval::Evaluator<NetworKitBackend>;
template class exec::ClauseRunner<NetworKitBackend>;

}  // namespace kestrin
