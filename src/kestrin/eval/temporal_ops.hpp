// The temporal side of the operators and of property access: arithmetic where an operand is a
// temporal value or a duration, and the components of temporal values (d.year, dt.timezone,
// dur.days, ...).
#pragma once

#include <optional>
#include <string_view>

#include "kestrin/ast/ast.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin {

using ast::BinaryOperator;

// `left op right` when the pair is one the temporal rules define (a temporal value and a duration,
// two durations, a duration and a number, ...); nullopt for any other pair, which the caller
// reports with its own type error. REQUIRES: neither operand is Null. Throws on overflow or range.
std::optional<Value> temporal_arithmetic(BinaryOperator op, const Value& left, const Value& right);

// The component `key` of a temporal value or duration; nullopt when `value` is not temporal or
// `key` is not one of its components (the caller applies its rule for unknown keys).
std::optional<Value> temporal_component(const Value& value, std::string_view key);

}  // namespace kestrin
