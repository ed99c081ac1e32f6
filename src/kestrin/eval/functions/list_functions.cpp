// List and path functions: size, length, head, tail, last, range, nodes, relationships, extract,
// and the list case of reverse.
//
// Lengths of strings count characters (Unicode scalar values). Results share the elements they
// come from (values are immutable, so a shared element is a copy); each element copied and each
// byte counted is charged to the work budget.
#include <cstdint>
#include <iterator>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "kestrin/common/interrupt.hpp"
#include "kestrin/common/unicode.hpp"
#include "kestrin/eval/functions/function_support.hpp"
#include "kestrin/eval/functions/integer_range.hpp"
#include "kestrin/eval/functions/registry.hpp"

namespace kestrin {

namespace functions {

// The string family's reverse() hands Null and List arguments here before it has checked the
// count, so the count check has to come first: reverse(null, 1) is a count error, not null.
Value reverse_list(std::span<Value> arguments) {
  require_one(arguments, "reverse");
  const Value& x = arguments[0];
  if (x.is_null()) return Value::null();
  const ValueList& list = x.as_list();
  // The work is charged before the copy is built, one unit per element; the reverse iterators then
  // read [1, 2, 3] as 3, 2, 1.
  charge_work(list.size());
  return Value::list(std::vector<Value>(std::make_reverse_iterator(list.end()),
                                        std::make_reverse_iterator(list.begin())));
}

}  // namespace functions

// The element count is computed exactly in 128 bits.
std::optional<IntegerRange> integer_range(std::span<const Value> arguments) {
  // The count is settled first because arguments[0] and arguments[1] are read below without a
  // further check.
  if (arguments.size() != 2 && arguments.size() != 3) {
    functions::fail_count("range", "requires 2 or 3 arguments");
  }
  // Arguments are judged left to right, and the first null or wrong kind decides: range(null, 'a')
  // is null, while range('a', null) throws. Past this loop every argument is an Integer, which the
  // as_integer() calls rely on.
  for (const Value& argument : arguments) {
    if (argument.is_null()) return std::nullopt;
    if (!argument.is(ValueKind::Integer)) {
      functions::fail_kind("range() requires integers, got ", argument);
    }
  }
  const std::int64_t start = arguments[0].as_integer();
  const std::int64_t end = arguments[1].as_integer();
  const std::int64_t step = arguments.size() == 3 ? arguments[2].as_integer() : 1;
  // Tested after the nulls, so range(1, null, 0) is null rather than an error, and before the
  // division by step below.
  if (step == 0) throw Error::invalid_argument("range() step cannot be 0");
  // A step that leads away from end gives an empty range, not null: range(5, 1) has count 0. Equal
  // bounds pass on and count 1.
  if (step > 0 ? start > end : start < end) return IntegerRange{start, step, 0};
  // The difference of two 64-bit integers may not fit in 64 bits, hence the wider type. Here it is
  // zero or has the sign of step, and the division drops a partial last step: range(1, 10, 4)
  // gives 9 / 4 + 1 = 3, for 1, 5, 9.
  const __int128 count = (static_cast<__int128>(end) - start) / step + 1;
  // The bound must be tested before narrowing: the full Integer range with step 1 counts 2^64,
  // which would become 0 as a uint64_t.
  if (count > static_cast<__int128>(std::vector<Value>().max_size())) throw std::bad_alloc();
  return IntegerRange{start, step, static_cast<std::uint64_t>(count)};
}

namespace {

using functions::fail_count;
using functions::fail_kind;
using functions::require_one;
using functions::single_argument;

// The length of `text` in characters.
std::int64_t character_length(std::string_view text) {
  // Charged by bytes, not characters, since the count has to read the encoded text.
  charge_bytes(text.size());
  return static_cast<std::int64_t>(utf8_length(text));
}

Value size_function(std::span<Value> arguments) {
  require_one(arguments, "size");
  const Value& x = arguments[0];
  switch (x.kind()) {
    case ValueKind::Null: return Value::null();
    case ValueKind::List: return Value::integer(static_cast<std::int64_t>(x.list_size()));
    case ValueKind::String: return Value::integer(character_length(x.as_string()));
    default: fail_kind("size() requires a list or string, got ", x);
  }
}

Value length_function(std::span<Value> arguments) {
  require_one(arguments, "length");
  const Value& x = arguments[0];
  switch (x.kind()) {
    case ValueKind::Null: return Value::null();
    case ValueKind::Path: return Value::integer(static_cast<std::int64_t>(x.path_length()));
    case ValueKind::List: return Value::integer(static_cast<std::int64_t>(x.list_size()));
    case ValueKind::String: return Value::integer(character_length(x.as_string()));
    default: fail_kind("length() requires a path, string, or list, got ", x);
  }
}

// Null stands for both a Null argument and an empty list; single_argument has already thrown for
// other kinds.
Value head_function(std::span<Value> arguments) {
  const Value* list =
      single_argument(arguments, "head", ValueKind::List, "head() requires a list, got ");
  return list && !list->as_list().empty() ? list->as_list()[0] : Value::null();
}

Value last_function(std::span<Value> arguments) {
  const Value* list =
      single_argument(arguments, "last", ValueKind::List, "last() requires a list, got ");
  // The empty list must leave here, or size() - 1 would wrap around to the largest size_t.
  if (list == nullptr || list->as_list().empty()) return Value::null();
  return list->as_list()[list->as_list().size() - 1];
}

Value tail_function(std::span<Value> arguments) {
  const Value* list =
      single_argument(arguments, "tail", ValueKind::List, "tail() requires a list, got ");
  if (list == nullptr) return Value::null();
  const ValueList& items = list->as_list();
  // Lists of no or one element give an empty list, where head() gives null for an empty one. This
  // also keeps size() - 1 and begin() + 1 below within bounds.
  if (items.size() <= 1) return Value::list(ValueList());
  charge_work(items.size() - 1);
  return Value::list(std::vector<Value>(items.begin() + 1, items.end()));
}

Value nodes_function(std::span<Value> arguments) {
  const Value* path =
      single_argument(arguments, "nodes", ValueKind::Path, "nodes() requires a path, got ");
  if (path == nullptr) return Value::null();
  charge_work(path->as_path().nodes.size());
  std::vector<Value> nodes;
  nodes.reserve(path->as_path().nodes.size());
  for (const NodeValue& node : path->as_path().nodes) nodes.push_back(Value::node(node));
  return Value::list(std::move(nodes));
}

Value relationships_function(std::span<Value> arguments) {
  const Value* path = single_argument(arguments, "relationships", ValueKind::Path,
                                      "relationships() requires a path, got ");
  if (path == nullptr) return Value::null();
  charge_work(path->as_path().relationships.size());
  std::vector<Value> relationships;
  relationships.reserve(path->as_path().relationships.size());
  for (const RelationshipValue& relationship : path->as_path().relationships) {
    relationships.push_back(Value::relationship(relationship));
  }
  return Value::list(std::move(relationships));
}

// range(start, end[, step]): the integers from start toward end by step, end included when met.
Value range_function(std::span<Value> arguments) {
  const std::optional<IntegerRange> range = integer_range(arguments);
  if (!range) return Value::null();
  InterruptCheckpoint checkpoint;
  std::uint64_t k = 0;
  // The generator keeps its place in k, so the integers come out in call order, and at() requires
  // that it runs no more than count times. The cast loses nothing, as integer_range has capped
  // count at a vector's max_size().
  return Value::list(ValueList::of_inline_values(static_cast<std::size_t>(range->count), [&] {
    checkpoint.step();
    return Value::integer(range->at(k++));
  }));
}

// Throws whatever the arguments are; being registered, a call gets this hint instead of the
// unknown function error.
Value extract_function(std::span<Value>) {
  throw Error::invalid_argument(
      "extract() is implemented via list comprehension syntax: [x IN list | expression]");
}

// The list case of reverse() has no entry here, because the string family registers the name and
// forwards lists.
constexpr FunctionEntry kListAndPathFunctions[] = {
    {"size", size_function},       {"length", length_function},
    {"head", head_function},       {"tail", tail_function},
    {"last", last_function},       {"range", range_function},
    {"nodes", nodes_function},     {"relationships", relationships_function},
    {"extract", extract_function},
};

}  // namespace

std::span<const FunctionEntry> list_and_path_functions() { return kListAndPathFunctions; }

}  // namespace kestrin
