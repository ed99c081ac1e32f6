// The query engine over PropertyGraph: the pattern matcher and its variable-length and
// shortest-path searches.
#include "kestrin/exec/engine_instances.hpp"
#include "kestrin/graph/property_graph.hpp"

namespace kestrin {

template class match::Matcher<PropertyGraph>;
template class match::VariableLengthSearch<PropertyGraph>;
template class match::ShortestPathSearch<PropertyGraph>;

}  // namespace kestrin
