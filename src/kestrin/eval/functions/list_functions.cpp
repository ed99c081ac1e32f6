#include "kestrin/eval/functions/registry.hpp"

namespace kestrin {

std::span<const FunctionEntry> list_and_path_functions() { return {}; }

}  // namespace kestrin
