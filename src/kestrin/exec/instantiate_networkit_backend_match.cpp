// The query engine over NetworKitBackend: the pattern matcher and its variable-length and
// shortest-path searches.
#include "kestrin/exec/engine_instances.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"

namespace kestrin {

template class match::Matcher<NetworKitBackend>;
template class match::VariableLengthSearch<NetworKitBackend>;
template class match::ShortestPathSearch<NetworKitBackend>;

}  // namespace kestrin
