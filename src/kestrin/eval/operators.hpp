// Value-level kernels of the expression operators: truthiness, three-valued equality and
// comparison, arithmetic, string predicates, regular-expression match, indexing, slicing and IN.
//
// The evaluator evaluates operand expressions (and decides short-circuits for AND/OR) and hands the
// values here. Every kernel is a plain function over Values: no store, no row. Failures throw Error
// with the exact texts of the language. Null operands give Null unless a kernel says otherwise.
#pragma once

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

// `=` of the language: Boolean, or Null when the answer is unknown (null inside lists and maps).
Value values_equal(const Value& left, const Value& right);

// Every BinaryOperator except And, Or and Xor (the evaluator owns their short-circuit), over two
// evaluated operands.
Value binary_operation(BinaryOperator op, Value left, Value right);

// AND, OR, XOR over two already-evaluated operands, three-valued.
Value logical_operation(BinaryOperator op, const Value& left, const Value& right);

// NOT, unary minus and unary plus.
Value unary_operation(UnaryOperator op, Value operand);

// STARTS WITH / ENDS WITH / CONTAINS.
Value string_operation(StringOperator op, const Value& left, const Value& right);

// `left =~ pattern` with a pattern that changes per row (compiled through a small cache).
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

// container[index] over evaluated values.
Value index_value(const Value& container, const Value& index);

// list[start..end] over evaluated values; an absent bound is open.
Value slice_value(const Value& target, const std::optional<Value>& start,
                  const std::optional<Value>& end);

// element IN container, three-valued.
Value in_operation(const Value& element, const Value& container);

}  // namespace kestrin
