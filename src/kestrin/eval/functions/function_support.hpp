// Argument checks shared by the scalar function families. Each throws the Error of the failed
// check; the texts are built only on the failure path.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "kestrin/common/error.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin::functions {

// InvalidArgument `name` "() " `requirement`, for example "abs() requires exactly 1 argument".
[[noreturn]] inline void fail_count(std::string_view name, std::string_view requirement) {
  std::string text(name);
  text += "() ";
  text += requirement;
  throw Error::invalid_argument(std::move(text));
}

// WrongType `text` followed by the type name of `value`.
[[noreturn]] inline void fail_kind(std::string_view text, const Value& value) {
  std::string message(text);
  message += Value::type_name(value);
  throw Error::wrong_type(std::move(message));
}

// WrongType `text` as it stands.
[[noreturn]] inline void fail_kind(std::string_view text) {
  throw Error::wrong_type(std::string(text));
}

// The count check of a function of exactly one argument.
inline void require_one(std::span<Value> arguments, std::string_view name) {
  if (arguments.size() != 1) fail_count(name, "requires exactly 1 argument");
}

// The count check of a function of exactly `count` (two or more) arguments.
inline void require_exactly(std::span<Value> arguments, std::size_t count, std::string_view name) {
  if (arguments.size() == count) return;
  fail_count(name, "requires exactly " + std::to_string(count) + " arguments");
}

// The count check of a function that takes no arguments.
inline void require_none(std::span<Value> arguments, std::string_view name) {
  if (!arguments.empty()) fail_count(name, "takes no arguments");
}

// The argument of a function of one argument that takes values of kind `kind` (and Null): the
// count error, then nullptr for Null, then the kind error `kind_text` and the type name.
inline Value* single_argument(std::span<Value> arguments, std::string_view name, ValueKind kind,
                              std::string_view kind_text) {
  require_one(arguments, name);
  Value& x = arguments[0];
  if (x.is_null()) return nullptr;
  if (!x.is(kind)) fail_kind(kind_text, x);
  return &x;
}

// The list case of reverse(), which reverse() hands its whole argument list to when the first
// argument is Null or a List: exactly one argument; Null gives Null; a List its elements in
// reverse order. REQUIRES: arguments is empty, or arguments[0] is Null or a List.
Value reverse_list(std::span<Value> arguments);

}  // namespace kestrin::functions
