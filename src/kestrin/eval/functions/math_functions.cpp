#include "kestrin/eval/functions/registry.hpp"

namespace kestrin {

std::span<const FunctionEntry> math_functions() { return {}; }

}  // namespace kestrin
