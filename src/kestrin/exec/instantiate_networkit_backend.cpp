// The query engine over NetworKitBackend: the query entry and the statement runner. The other
// pieces have units of their own (engine_instances.hpp).
#include "kestrin/exec/query_entry_impl.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"

namespace kestrin::exec {

template void execute_with_params<NetworKitBackend>(NetworKitBackend&, std::string_view,
                                                    const ValueMap&, ResultConsumer);

}  // namespace kestrin::exec
