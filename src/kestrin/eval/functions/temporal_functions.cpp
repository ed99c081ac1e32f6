#include "kestrin/eval/functions/registry.hpp"

namespace kestrin {

std::span<const FunctionEntry> temporal_functions() { return {}; }

}  // namespace kestrin
