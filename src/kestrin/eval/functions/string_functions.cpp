#include "kestrin/eval/functions/registry.hpp"

namespace kestrin {

std::span<const FunctionEntry> string_functions() { return {}; }

}  // namespace kestrin
