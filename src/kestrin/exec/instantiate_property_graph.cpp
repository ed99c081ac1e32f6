// The query engine over PropertyGraph, first half: the query entry, the statement runner, the
// evaluator's store part (pattern expressions, EXISTS subqueries) and the reading clauses.
#include "kestrin/exec/query_entry_impl.hpp"
#include "kestrin/exec/subquery.hpp"
#include "kestrin/graph/property_graph.hpp"
#include "kestrin/match/pattern_expressions.hpp"

namespace kestrin {

template void exec::execute_with_params<PropertyGraph>(PropertyGraph&, std::string_view,
                                                       const ValueMap&, exec::ResultConsumer);
template class eval::Evaluator<PropertyGraph>;
template class exec::ClauseRunner<PropertyGraph>;

}  // namespace kestrin
