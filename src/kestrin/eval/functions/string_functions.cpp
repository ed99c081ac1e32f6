// String functions: toUpper, toLower, trim, ltrim, rtrim, replace, substring, left, right, split,
// startsWith, endsWith, contains and reverse.
//
// Positions and counts are in characters (Unicode scalar values over UTF-8); searches compare
// bytes, with no normalisation or case folding. A result equal to the whole argument text is the
// argument itself, so no bytes are copied for it. The bytes scanned and copied, and the pieces a
// text is cut into, are charged to the work budget.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrin/common/interrupt.hpp"
#include "kestrin/common/unicode.hpp"
#include "kestrin/eval/functions/function_support.hpp"
#include "kestrin/eval/functions/registry.hpp"
#include "kestrin/eval/operators.hpp"
#include "kestrin/eval/text_search.hpp"

namespace kestrin {

namespace {

using functions::fail_count;
using functions::fail_kind;
using functions::require_exactly;
using functions::require_one;
using functions::single_argument;

// The part [from, to) of the String `text`, which the caller owns and may give up.
Value part_of(Value& text, std::size_t from, std::size_t to) {
  const std::string_view view = text.as_string();
  if (from == 0 && to == view.size()) return std::move(text);
  charge_bytes(to - from);
  return Value::string(view.substr(from, to - from));
}

// ---- startsWith, endsWith, contains -------------------------------------------------------------

// The checks of a predicate over two texts: Null for a Null text, the operator's answer for two
// Strings, Null for a Null second argument, else the kind error.
template <StringOperator kOperator>
Value text_predicate(std::span<Value> arguments, std::string_view name,
                     std::string_view kind_text) {
  require_exactly(arguments, 2, name);
  const Value& text = arguments[0];
  const Value& part = arguments[1];
  if (text.is_null()) return Value::null();
  if (text.is(ValueKind::String) && part.is(ValueKind::String)) {
    return string_operation(kOperator, text, part);
  }
  if (part.is_null()) return Value::null();
  fail_kind(kind_text);
}

Value startswith_function(std::span<Value> arguments) {
  return text_predicate<StringOperator::StartsWith>(arguments, "startsWith",
                                                    "startsWith() requires string arguments");
}

Value endswith_function(std::span<Value> arguments) {
  return text_predicate<StringOperator::EndsWith>(arguments, "endsWith",
                                                  "endsWith() requires string arguments");
}

Value contains_function(std::span<Value> arguments) {
  return text_predicate<StringOperator::Contains>(arguments, "contains",
                                                  "contains() requires string arguments");
}

// ---- left, right, substring ---------------------------------------------------------------------

// The checks of left() and right(): Null for a Null text; the count for a String and an Integer;
// Null for a Null count; else the kind error. nullopt stands for a Null result.
std::optional<std::int64_t> text_and_count(std::span<Value> arguments, std::string_view name,
                                           std::string_view kind_text) {
  require_exactly(arguments, 2, name);
  const Value& text = arguments[0];
  const Value& count = arguments[1];
  if (text.is_null()) return std::nullopt;
  if (text.is(ValueKind::String) && count.is(ValueKind::Integer)) return count.as_integer();
  if (count.is_null()) return std::nullopt;
  fail_kind(kind_text);
}

Value left_function(std::span<Value> arguments) {
  const auto count = text_and_count(arguments, "left", "left() requires a string and an integer");
  if (!count) return Value::null();
  if (*count < 1) return Value::string(std::string_view());
  Value& text = arguments[0];
  const auto n = static_cast<std::uint64_t>(*count);
  const std::size_t to = utf8_offset(text.as_string(), n);
  charge_bytes(to);
  return part_of(text, 0, to);
}

Value right_function(std::span<Value> arguments) {
  const auto count = text_and_count(arguments, "right", "right() requires a string and an integer");
  if (!count) return Value::null();
  if (*count < 1) return Value::string(std::string_view());
  Value& text = arguments[0];
  const std::string_view view = text.as_string();
  std::size_t from = view.size();
  for (std::int64_t taken = 0; taken < *count && from > 0; ++taken) {
    from = utf8_previous(view, from);
  }
  charge_bytes(view.size() - from);
  return part_of(text, from, view.size());
}

Value substring_function(std::span<Value> arguments) {
  if (arguments.size() != 2 && arguments.size() != 3) {
    fail_count("substring", "requires 2 or 3 arguments");
  }
  Value& text = arguments[0];
  const Value& start = arguments[1];
  if (text.is_null()) return Value::null();
  if (!text.is(ValueKind::String) || !start.is(ValueKind::Integer)) {
    if (start.is_null()) return Value::null();
    fail_kind("substring() requires (string, integer, integer?)");
  }
  const std::string_view view = text.as_string();
  const auto first = static_cast<std::uint64_t>(std::max<std::int64_t>(start.as_integer(), 0));
  const std::size_t from = utf8_offset(view, first);
  charge_bytes(from);
  if (from == view.size()) return Value::string(std::string_view());
  if (arguments.size() == 2) return part_of(text, from, view.size());
  const Value& length = arguments[2];
  if (length.is_null()) return Value::null();
  if (!length.is(ValueKind::Integer)) fail_kind("substring() length must be an integer");
  const auto taken = static_cast<std::uint64_t>(std::max<std::int64_t>(length.as_integer(), 0));
  const std::size_t to = from + utf8_offset(view.substr(from), taken);
  charge_bytes(to - from);
  return part_of(text, from, to);
}

// ---- trim, ltrim, rtrim, toUpper, toLower -------------------------------------------------------

// The text without White_Space at its start (`leading`) and its end (`trailing`).
Value trimmed(Value& text, bool leading, bool trailing) {
  const std::string_view view = text.as_string();
  std::size_t from = 0;
  std::size_t to = view.size();
  while (leading && from < to) {
    const Utf8Char c = decode_utf8(view, from);
    if (!is_unicode_white_space(c.code_point)) break;
    from += c.size;
  }
  while (trailing && to > from) {
    const std::size_t before = utf8_previous(view, to);
    if (!is_unicode_white_space(decode_utf8(view, before).code_point)) break;
    to = before;
  }
  charge_bytes(from + (view.size() - to));
  return part_of(text, from, to);
}

Value trim_function(std::span<Value> arguments) {
  Value* text =
      single_argument(arguments, "trim", ValueKind::String, "trim() requires a string, got ");
  return text ? trimmed(*text, true, true) : Value::null();
}

Value ltrim_function(std::span<Value> arguments) {
  Value* text =
      single_argument(arguments, "ltrim", ValueKind::String, "ltrim() requires a string, got ");
  return text ? trimmed(*text, true, false) : Value::null();
}

Value rtrim_function(std::span<Value> arguments) {
  Value* text =
      single_argument(arguments, "rtrim", ValueKind::String, "rtrim() requires a string, got ");
  return text ? trimmed(*text, false, true) : Value::null();
}

Value toupper_function(std::span<Value> arguments) {
  Value* text =
      single_argument(arguments, "toUpper", ValueKind::String, "toUpper() requires a string, got ");
  if (text == nullptr) return Value::null();
  charge_bytes(text->as_string().size());
  return Value::string(unicode_upper(text->as_string()));
}

Value tolower_function(std::span<Value> arguments) {
  Value* text =
      single_argument(arguments, "toLower", ValueKind::String, "toLower() requires a string, got ");
  if (text == nullptr) return Value::null();
  charge_bytes(text->as_string().size());
  return Value::string(unicode_lower(text->as_string()));
}

// ---- split, replace -----------------------------------------------------------------------------

// Calls `piece(from, to)` for every part of `text` between the occurrences of `delimiter`, found
// left to right without overlap. An empty delimiter occurs before every character and at the end.
// Charges the bytes of the text, which the callers copy piece by piece, and one unit per piece
// (search_text charges its own comparisons).
template <typename Piece>
void for_each_piece(std::string_view text, std::string_view delimiter, Piece&& piece) {
  charge_bytes(text.size());
  InterruptCheckpoint checkpoint;
  std::size_t from = 0;
  if (delimiter.empty()) {
    piece(0, 0);
    for (std::size_t at = 0; at < text.size();) {
      checkpoint.step();
      const std::size_t next = at + decode_utf8(text, at).size;
      piece(at, next);
      at = next;
    }
    piece(text.size(), text.size());
    return;
  }
  search_text(text, delimiter, 0, [&](std::size_t found) {
    checkpoint.step();
    piece(from, found);
    from = found + delimiter.size();
    return true;
  });
  piece(from, text.size());
}

Value split_function(std::span<Value> arguments) {
  require_exactly(arguments, 2, "split");
  const Value& text = arguments[0];
  const Value& delimiter = arguments[1];
  if (text.is_null()) return Value::null();
  if (!text.is(ValueKind::String) || !delimiter.is(ValueKind::String)) {
    if (delimiter.is_null()) return Value::null();
    fail_kind("split() requires string arguments");
  }
  const std::string_view view = text.as_string();
  std::vector<Value> pieces;
  for_each_piece(view, delimiter.as_string(), [&](std::size_t from, std::size_t to) {
    pieces.push_back(Value::string(view.substr(from, to - from)));
  });
  return Value::list(std::move(pieces));
}

Value replace_function(std::span<Value> arguments) {
  require_exactly(arguments, 3, "replace");
  Value& text = arguments[0];
  const Value& search = arguments[1];
  const Value& replacement = arguments[2];
  if (text.is_null()) return Value::null();
  if (!text.is(ValueKind::String) || !search.is(ValueKind::String) ||
      !replacement.is(ValueKind::String)) {
    if (search.is_null() || replacement.is_null()) return Value::null();
    fail_kind("replace() requires string arguments");
  }
  const std::string_view view = text.as_string();
  const std::string_view pattern = search.as_string();
  if (!pattern.empty() && find_text(view, pattern) == std::string_view::npos) {
    return std::move(text);
  }
  const std::string_view with = replacement.as_string();
  std::string out;
  out.reserve(view.size());
  bool first = true;
  for_each_piece(view, pattern, [&](std::size_t from, std::size_t to) {
    if (!first) {
      charge_bytes(with.size());
      out += with;
    }
    first = false;
    out.append(view.substr(from, to - from));
  });
  return Value::string(out);
}

// ---- reverse ------------------------------------------------------------------------------------

Value reverse_function(std::span<Value> arguments) {
  if (arguments.empty()) fail_count("reverse", "requires exactly 1 argument");
  const Value& x = arguments[0];
  if (x.is_null() || x.is(ValueKind::List)) return functions::reverse_list(arguments);
  if (!x.is(ValueKind::String)) fail_kind("reverse() requires a string or list, got ", x);
  require_one(arguments, "reverse");
  const std::string_view view = x.as_string();
  charge_bytes(view.size());
  std::string out;
  out.reserve(view.size());
  for (std::size_t to = view.size(); to > 0;) {
    const std::size_t from = utf8_previous(view, to);
    out.append(view.substr(from, to - from));
    to = from;
  }
  return Value::string(out);
}

constexpr FunctionEntry kStringFunctions[] = {
    {"toupper", toupper_function},
    {"tolower", tolower_function},
    {"trim", trim_function},
    {"ltrim", ltrim_function},
    {"rtrim", rtrim_function},
    {"replace", replace_function},
    {"substring", substring_function},
    {"left", left_function},
    {"right", right_function},
    {"split", split_function},
    {"startswith", startswith_function},
    {"endswith", endswith_function},
    {"contains", contains_function},
    {"reverse", reverse_function},
};

}  // namespace

std::span<const FunctionEntry> string_functions() { return kStringFunctions; }

}  // namespace kestrin
