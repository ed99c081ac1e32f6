#include "kestrin/eval/functions/registry.hpp"

namespace kestrin {

std::span<const FunctionEntry> entity_and_conversion_functions() { return {}; }

}  // namespace kestrin
