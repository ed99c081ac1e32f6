// The query engine over PropertyGraph: the evaluator's store part, with the pattern expressions and
// EXISTS subqueries.
#include "kestrin/exec/query_impl.hpp"
#include "kestrin/graph/property_graph.hpp"

namespace kestrin {

template class eval::Evaluator<PropertyGraph>;

}  // namespace kestrin
