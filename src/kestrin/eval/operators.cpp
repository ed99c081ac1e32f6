// Placeholder definitions, replaced by the operators' implementation.
#include "kestrin/eval/operators.hpp"

#include "kestrin/common/error.hpp"

namespace kestrin {

namespace {
[[noreturn]] void not_built() { throw Error::internal_error("operators are not built yet"); }
}  // namespace

bool is_truthy(const Value&) { not_built(); }
Value values_equal(const Value&, const Value&) { not_built(); }
Value binary_operation(BinaryOperator, Value, Value) { not_built(); }
Value logical_operation(BinaryOperator, const Value&, const Value&) { not_built(); }
Value unary_operation(UnaryOperator, Value) { not_built(); }
Value string_operation(StringOperator, const Value&, const Value&) { not_built(); }
Value regex_match(const Value&, const Value&) { not_built(); }
CompiledRegex::CompiledRegex(std::string_view) : impl_(nullptr) { not_built(); }
CompiledRegex::~CompiledRegex() = default;
CompiledRegex::CompiledRegex(CompiledRegex&& other) noexcept : impl_(other.impl_) {
  other.impl_ = nullptr;
}
CompiledRegex& CompiledRegex::operator=(CompiledRegex&& other) noexcept {
  impl_ = other.impl_;
  other.impl_ = nullptr;
  return *this;
}
Value CompiledRegex::match(const Value&) const { not_built(); }
Value index_value(const Value&, const Value&) { not_built(); }
Value slice_value(const Value&, const std::optional<Value>&, const std::optional<Value>&) {
  not_built();
}
Value in_operation(const Value&, const Value&) { not_built(); }

}  // namespace kestrin
