// The query engine over PropertyGraph: the evaluator's store part, with the pattern expressions and
// EXISTS subqueries.
#include "kestrin/exec/engine_instances.hpp"
#include "kestrin/exec/subquery.hpp"
#include "kestrin/graph/property_graph.hpp"
#include "kestrin/match/pattern_expressions.hpp"

namespace kestrin {

template class eval::Evaluator<PropertyGraph>;

}  // namespace kestrin
