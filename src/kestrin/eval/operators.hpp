// Value-level kernels of the expression operators: truthiness, three-valued equality and
// comparison, arithmetic, string predicates, regular-expression match, indexing, slicing and IN.
//
// The evaluator evaluates the operand expressions, decides the evaluation order and the
// short-circuits (AND, OR, the bounds of a slice), and hands the values here. Every kernel is a
// plain function over Values: no store, no row. Failures throw Error with the exact texts of the
// language (type names from `Value::type_name`); a Null operand gives Null unless a kernel says
// otherwise. Integer arithmetic is checked: a result outside the 64-bit range throws
// InvalidArgument "Integer overflow". Equality and ordering between an Integer and a Float are
// exact (no rounding of the integer to a double).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kestrin/ast/ast.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin {

using ast::BinaryOperator;
using ast::StringOperator;
using ast::UnaryOperator;

// Null false; Boolean itself; numbers non-zero (NaN true, -0.0 false); String/List/Map non-empty;
// entities, paths and temporal values true.
bool is_truthy(const Value& value);

// `=` of the language: Boolean, or Null when the answer is unknown (a Null operand, or a Null
// inside lists or maps that no other element pair already decides as unequal). Lists compare
// element by element, maps key by key whatever their entry order, every other pair by
// `Value::equals` (NaN equals nothing). Throws only for values nested deeper than kMaxValueDepth.
Value values_equal(const Value& left, const Value& right);

// `left op right` over two evaluated operands. Null on either side gives Null. The comparisons
// give false for a NaN against a number and Null for incomparable kinds; `+` joins strings and
// lists and throws "Cannot add L and R" for a pair it does not define; `-`, `*`, `/`, `%` and `^`
// throw their "Cannot ..." type errors. Division and remainder by a zero Integer (and remainder by
// a zero Float) give Null. Pairs with a temporal operand go through `temporal_arithmetic`.
// And, Or and Xor are accepted too and go to `logical_operation`.
Value binary_operation(BinaryOperator op, Value left, Value right);

// `a op b` over two Integers when no rule but plain integer arithmetic or comparison applies (no
// overflow, no divisor 0 or -1): the common case of filters, counters and buckets, answered
// without the general dispatch. Else none, and `binary_operation` gives the answer.
inline std::optional<Value> integer_operation(BinaryOperator op, std::int64_t a, std::int64_t b) {
  std::int64_t result;
  switch (op) {
    case BinaryOperator::Add:
      if (__builtin_add_overflow(a, b, &result)) return std::nullopt;
      return Value::integer(result);
    case BinaryOperator::Subtract:
      if (__builtin_sub_overflow(a, b, &result)) return std::nullopt;
      return Value::integer(result);
    case BinaryOperator::Multiply:
      if (__builtin_mul_overflow(a, b, &result)) return std::nullopt;
      return Value::integer(result);
    case BinaryOperator::Divide:
      if (b == 0 || b == -1) return std::nullopt;
      return Value::integer(a / b);
    case BinaryOperator::Modulo:
      if (b == 0 || b == -1) return std::nullopt;
      return Value::integer(a % b);
    case BinaryOperator::Equal: return Value::boolean(a == b);
    case BinaryOperator::NotEqual: return Value::boolean(a != b);
    case BinaryOperator::LessThan: return Value::boolean(a < b);
    case BinaryOperator::LessThanOrEqual: return Value::boolean(a <= b);
    case BinaryOperator::GreaterThan: return Value::boolean(a > b);
    case BinaryOperator::GreaterThanOrEqual: return Value::boolean(a >= b);
    default: return std::nullopt;
  }
}

// AND, OR, XOR over two evaluated operands, three-valued. Against a Null left side only a Boolean
// right side decides (null AND false is false, null OR true is true); otherwise values count by
// their truthiness. XOR is Null when either side is Null. The evaluator skips the right operand
// of AND after a falsy non-null left one (false) and of OR after a truthy one (true).
Value logical_operation(BinaryOperator op, const Value& left, const Value& right);

// NOT (by truthiness), unary minus and unary plus. Null gives Null. Minus and plus take numbers
// only: "Cannot negate T" and "Cannot apply + to T" otherwise; minus of the smallest Integer
// overflows.
Value unary_operation(UnaryOperator op, Value operand);

// STARTS WITH / ENDS WITH / CONTAINS, byte by byte; Null (no error) unless both are Strings.
Value string_operation(StringOperator op, const Value& left, const Value& right);

// The byte position of the first `part` in `text` at or after `from`, or std::string_view::npos,
// in time linear in the two lengths whatever the part (std::string_view::find may compare the part
// at every place its first byte occurs). Charges the bytes it compares as it goes (may throw
// Interrupted). REQUIRES: from <= text.size().
std::size_t find_text(std::string_view text, std::string_view part, std::size_t from = 0);

// `left =~ pattern` with a pattern that changes per row (compiled through a small cache). The
// match is an unanchored search: the pattern must carry ^ and $ to match the whole text. Null on
// either side gives Null; other non-strings throw "Cannot regex match L with R"; a pattern that
// does not compile throws InvalidRegex with the regular-expression engine's description.
Value regex_match(const Value& left, const Value& pattern);

// A pattern compiled once per statement, for `=~` with a constant right-hand side.
class CompiledRegex {
 public:
  // Throws InvalidRegex for a pattern that does not compile.
  explicit CompiledRegex(std::string_view pattern);
  ~CompiledRegex();
  CompiledRegex(CompiledRegex&&) noexcept;
  CompiledRegex& operator=(CompiledRegex&&) noexcept;
  // `left =~ this pattern` (Null for a Null left side; the type error for a non-string).
  Value match(const Value& left) const;

 private:
  struct Impl;
  Impl* impl_;
};

// container[index] over evaluated values: a list element (negative indexes count from the end;
// out of range gives Null), a map entry or an entity property by String key (absent gives Null).
// A Null container or index gives Null; any other pair throws "Cannot index T with I".
Value index_value(const Value& container, const Value& index);

// target[start..end] over a list or a string (positions in characters), an absent bound being
// open; negative bounds count from the end and every bound is clamped into range. A Null target
// or bound gives Null. Throws "Cannot slice T, expected list or string" for any other target,
// then "Slice start must be integer, got T" / "Slice end must be integer, got T", checked in that
// order (a Null start gives Null before the end is looked at).
Value slice_value(const Value& target, const std::optional<Value>& start,
                  const std::optional<Value>& end);

// The first step of target[start..end], for an evaluator that evaluates the bounds only when they
// matter: false for a Null target (the slice is Null and the bounds are not evaluated); throws
// "Cannot slice T, expected list or string" for a target that is neither a list nor a string;
// true otherwise. A Null start likewise ends the slice before the end is evaluated.
bool slice_bounds_needed(const Value& target);

// The second step: true when the evaluated start ends the slice as Null (the end is then not
// evaluated); throws "Slice start must be integer, got T" for a start that is neither an Integer
// nor Null, before the end is evaluated.
bool slice_start_is_null(const Value& start);

// element IN container, three-valued. A list is searched with `values_equal` (true at the first
// equal item; Null when no item is equal and some comparison was unknown; an empty list gives
// false, for a Null element too); a string container tests for a substring (a non-string element
// gives false). Null container gives Null; any other container throws
// "IN requires a list or string, got T".
Value in_operation(const Value& element, const Value& container);

}  // namespace kestrin
