// The query engine over PropertyGraph: the query entry and the statement runner. The other pieces
// have units of their own (engine_instances.hpp).
#include "kestrin/exec/query_entry_impl.hpp"
#include "kestrin/graph/property_graph.hpp"

namespace kestrin::exec {

template void execute_with_params<PropertyGraph>(PropertyGraph&, std::string_view, const ValueMap&,
                                                 ResultConsumer);

}  // namespace kestrin::exec
