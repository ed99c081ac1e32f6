// The query engine over RustworkxBackend.
#include "kestrin/exec/query_impl.hpp"
#include "kestrin/graph/backends/stable_graph_stores.hpp"

namespace kestrin::exec {

template void execute_with_params<RustworkxBackend>(RustworkxBackend&, std::string_view,
                                                    const ValueMap&, ResultConsumer);

}  // namespace kestrin::exec
