// Placeholder definitions, replaced by the temporal implementation.
#include "kestrin/eval/temporal_ops.hpp"

namespace kestrin {

std::optional<Value> temporal_arithmetic(BinaryOperator, const Value&, const Value&) {
  return std::nullopt;
}

std::optional<Value> temporal_component(const Value&, std::string_view) { return std::nullopt; }

}  // namespace kestrin
