// Entity and conversion functions: id, type, labels, keys, properties, coalesce, timestamp,
// toInteger, toFloat, toBoolean, startNode, endNode, between and toString.
//
// Entities are read as the values carry them; nothing here sees the store. The lists of keys and
// labels are charged to the work budget one unit per item before they are built.
#include <charconv>
#include <chrono>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/charconv.h"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/common/unicode.hpp"
#include "kestrin/eval/functions/entity_lists.hpp"
#include "kestrin/eval/functions/function_support.hpp"
#include "kestrin/eval/functions/registry.hpp"
#include "kestrin/temporal/format.hpp"
#include "kestrin/value/float_digits.hpp"

namespace kestrin {

namespace {

using functions::fail_count;
using functions::fail_kind;
using functions::require_none;
using functions::require_one;
using functions::single_argument;

// Gate for entity_properties, which expects one of these two kinds. Null is neither, so callers
// deal with Null before they use this test to raise a kind error.
bool is_entity(const Value& value) {
  return value.is(ValueKind::Node) || value.is(ValueKind::Relationship);
}

// Precondition: is_entity(entity) holds, because whatever is not a node is read as a relationship.
// The reference points into the entity's own value and must not outlive it.
const ValueMap& entity_properties(const Value& entity) {
  return entity.is(ValueKind::Node) ? entity.as_node().properties
                                    : entity.as_relationship().properties;
}

}  // namespace

Value labels_list(const TextList& labels) {
  // Charged before the reserve, so the budget sees the size of the list before memory is taken for
  // it.
  charge_work(labels.size());
  std::vector<Value> list;
  list.reserve(labels.size());
  for (const Str& label : labels) list.push_back(Value::string(label));
  return Value::list(std::move(list));
}

Value entity_keys_list(const ValueMap& properties) {
  // An entity lists only the keys that hold a value.
  charge_work(properties.size());
  // The full size is reserved and charged although null entries are dropped: {a: 1, b: null} costs
  // two units and gives ["a"].
  std::vector<Value> keys;
  keys.reserve(properties.size());
  for (const MapEntry& entry : properties) {
    if (!entry.value.is_null()) keys.push_back(Value::string(entry.key));
  }
  return Value::list(std::move(keys));
}

namespace {

Value id_function(std::span<Value> arguments) {
  require_one(arguments, "id");
  const Value& x = arguments[0];
  // Null has to be answered before the kind test, which would otherwise report it as a wrong type.
  if (x.is_null()) return Value::null();
  if (!is_entity(x)) fail_kind("id() requires a node or relationship, got ", x);
  const std::uint64_t id = x.is(ValueKind::Node) ? x.as_node().id : x.as_relationship().id;
  // Ids are unsigned in the entity and signed in the language; values up to 2^63 - 1 keep their
  // number through the cast.
  return Value::integer(static_cast<std::int64_t>(id));
}

// The relationship argument of type(), startNode() and endNode(); nullptr for a Null argument.
const RelationshipValue* relationship_argument(std::span<Value> arguments, std::string_view name,
                                               std::string_view kind_text) {
  const Value* x = single_argument(arguments, name, ValueKind::Relationship, kind_text);
  return x ? &x->as_relationship() : nullptr;
}

Value type_function(std::span<Value> arguments) {
  const RelationshipValue* relationship =
      relationship_argument(arguments, "type", "type() requires a relationship, got ");
  // A null pointer here means a Null argument, not a failure, so it maps to a Null result.
  return relationship ? Value::string(relationship->rel_type) : Value::null();
}

// A node value that carries only its id.
Value bare_node(std::uint64_t id) {
  // Only the id is known from a relationship's endpoint. Labels and properties keep the defaults
  // of NodeValue, since no store is at hand to read them from.
  NodeValue node;
  node.id = id;
  return Value::node(std::move(node));
}

Value startnode_function(std::span<Value> arguments) {
  const RelationshipValue* relationship =
      relationship_argument(arguments, "startNode", "startNode() requires a relationship, got ");
  return relationship ? bare_node(relationship->start_node_id) : Value::null();
}

Value endnode_function(std::span<Value> arguments) {
  const RelationshipValue* relationship =
      relationship_argument(arguments, "endNode", "endNode() requires a relationship, got ");
  return relationship ? bare_node(relationship->end_node_id) : Value::null();
}

Value labels_function(std::span<Value> arguments) {
  const Value* x =
      single_argument(arguments, "labels", ValueKind::Node, "labels() requires a node, got ");
  return x != nullptr ? labels_list(x->as_node().labels) : Value::null();
}

Value keys_function(std::span<Value> arguments) {
  require_one(arguments, "keys");
  const Value& x = arguments[0];
  if (x.is_null()) return Value::null();
  // Kept in a variable because it is used twice: to refuse other kinds, and to choose between the
  // two key rules below.
  const bool entity = is_entity(x);
  if (!entity && !x.is(ValueKind::Map)) {
    fail_kind("keys() requires a node, relationship, or map, got ", x);
  }
  if (entity) return entity_keys_list(entity_properties(x));
  // Unlike an entity, a map lists its null-valued keys too: keys({a: null}) gives ["a"], while a
  // node whose entry a is null gives an empty list.
  const ValueMap& map = x.as_map();
  charge_work(map.size());
  std::vector<Value> keys;
  keys.reserve(map.size());
  for (const MapEntry& entry : map) keys.push_back(Value::string(entry.key));
  return Value::list(std::move(keys));
}

Value properties_function(std::span<Value> arguments) {
  require_one(arguments, "properties");
  Value& x = arguments[0];
  if (x.is_null()) return Value::null();
  // The map is moved out of the argument span, so the caller must not rely on that argument after
  // the call.
  if (x.is(ValueKind::Map)) return std::move(x);
  if (!is_entity(x)) fail_kind("properties() requires a node, relationship, or map, got ", x);
  // The entity is read through a const reference and stays intact, unlike the map argument above.
  return Value::map(entity_properties(x));
}

// The arguments arrive already evaluated, so this only picks the first non-null one and moves it
// out. There is no count check: an empty call falls through the loop and gives Null.
Value coalesce_function(std::span<Value> arguments) {
  for (Value& argument : arguments) {
    if (!argument.is_null()) return std::move(argument);
  }
  return Value::null();
}

Value timestamp_function(std::span<Value> arguments) {
  require_none(arguments, "timestamp");
  // The clock is read on every call, so two calls within one statement may give different values.
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A system clock set before the epoch gives a negative count, which is raised as an error rather
  // than returned as a negative timestamp.
  if (since_epoch.count() < 0) {
    throw Error::internal_error("second time provided was later than self");
  }
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch);
  return Value::integer(static_cast<std::int64_t>(millis.count()));
}

// ---- between ------------------------------------------------------------------------------------

std::strong_ordering time_of_day_order(TimeOfDay a, TimeOfDay b) {
  // Seconds decide first and nanos only break a tie: (10 s, 5 ns) comes before (10 s, 7 ns), and
  // both come before (11 s, 0 ns).
  if (auto order = a.seconds <=> b.seconds; order != 0) return order;
  return a.nanos <=> b.nanos;
}

std::strong_ordering local_datetime_order(LocalDateTimeValue a, LocalDateTimeValue b) {
  // The time matters only when both values fall on the same day.
  if (auto order = a.date.days <=> b.date.days; order != 0) return order;
  return time_of_day_order(a.time, b.time);
}

// True when `bound` is of the kind that a value of kind `kind` is compared with.
bool is_comparable_bound(ValueKind kind, const Value& bound) {
  // The two number kinds mix freely, so between(2, 1.5, 3) is accepted. Every other kind must
  // match exactly: a Date value with a LocalDateTime bound is refused.
  if (kind == ValueKind::Integer || kind == ValueKind::Float) return is_number(bound);
  return bound.is(kind);
}

// Must stay in step with between_order: a kind admitted here without a case of its own there would
// fall into its default branch and be read as a LocalDateTime.
bool is_between_kind(ValueKind kind) {
  switch (kind) {
    case ValueKind::Integer:
    case ValueKind::Float:
    case ValueKind::String:
    case ValueKind::Date:
    case ValueKind::Time:
    case ValueKind::LocalTime:
    case ValueKind::DateTime:
    case ValueKind::LocalDateTime: return true;
    default: return false;
  }
}

// The order of two values of one kind that between() accepts; numbers compare as integers when
// both are integers and as doubles otherwise (NaN unordered).
std::partial_ordering between_order(const Value& a, const Value& b) {
  switch (a.kind()) {
    case ValueKind::Integer:
    case ValueKind::Float:
      // Integers are compared exactly because a double holds only 53 significant bits:
      // 9007199254740993 and 9007199254740992 would compare equal as doubles.
      if (a.is(ValueKind::Integer) && b.is(ValueKind::Integer)) {
        return a.as_integer() <=> b.as_integer();
      }
      return number_as_double(a) <=> number_as_double(b);
    // compare() yields a negative, zero or positive int, and comparing that with 0 turns it into
    // an ordering. No case folding takes place, so "B" sorts before "a".
    case ValueKind::String: return a.as_string().compare(b.as_string()) <=> 0;
    case ValueKind::Date: return a.as_date().days <=> b.as_date().days;
    case ValueKind::Time: return time_of_day_order(a.as_time().time, b.as_time().time);
    case ValueKind::LocalTime:
      return time_of_day_order(a.as_local_time().time, b.as_local_time().time);
    // Only the utc part takes part, so two values with the same utc part are equal whatever else
    // they carry.
    case ValueKind::DateTime: return local_datetime_order(a.as_datetime().utc, b.as_datetime().utc);
    // Reached only for LocalDateTime, the one kind left once is_between_kind has accepted the
    // value and is_comparable_bound its bounds.
    default: return local_datetime_order(a.as_local_datetime(), b.as_local_datetime());
  }
}

Value between_function(std::span<Value> arguments) {
  if (arguments.size() != 3) fail_count("between", "requires 3 arguments: value, min, max");
  const Value& value = arguments[0];
  const Value& min = arguments[1];
  const Value& max = arguments[2];
  // Tested before the kinds, so one Null makes the result Null even when the other arguments could
  // not be compared with each other.
  if (value.is_null() || min.is_null() || max.is_null()) return Value::null();
  // The kind of `value` sets the rule for both bounds. Passing this test is what allows
  // between_order to read all three without checking kinds again.
  if (!is_between_kind(value.kind()) || !is_comparable_bound(value.kind(), min) ||
      !is_comparable_bound(value.kind(), max)) {
    std::string text = "between() requires comparable values of the same type, got ";
    text += Value::type_name(value);
    text += ", ";
    text += Value::type_name(min);
    text += ", ";
    text += Value::type_name(max);
    fail_kind(text);
  }
  // Both ends are inclusive: between(5, 1, 5) is true. Bounds in the wrong order, as in between(5,
  // 9, 1), give false rather than an error, and so does a NaN anywhere, since an unordered result
  // is not <= 0.
  return Value::boolean(between_order(min, value) <= 0 && between_order(value, max) <= 0);
}

// ---- conversions --------------------------------------------------------------------------------

// WrongType with the type name of `x` between `before` and `after`.
[[noreturn]] void fail_conversion(std::string_view before, const Value& x, std::string_view after) {
  // Being noreturn lets the conversion switches end in a default branch without a return value.
  std::string text(before);
  text += Value::type_name(x);
  text += after;
  fail_kind(text);
}

// Truncation toward zero, saturating at the ends of the 64-bit range; NaN gives 0.
std::int64_t saturating_truncate(double x) {
  // 2^63 is exact as a double, while the largest 64-bit integer is not and would round up to it.
  // Hence >= at the top, but a strict < at the bottom, where -2^63 itself still fits. The final
  // cast is undefined for values outside this range, so these tests must come first.
  constexpr double kTwoTo63 = 0x1p63;
  if (std::isnan(x)) return 0;
  if (x >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (x < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

// `lower_word` must already be in lower case, since only `text` is folded. Bytes outside A to Z
// are compared as they are.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

// True when `text` is digits with an optional point and fraction (not both sides empty), then
// optionally e or E, an optional sign and digits.
bool is_decimal_number(std::string_view text) {
  // One cursor shared by all steps, which skip_digits advances while returning how many digits it
  // passed. For "1.5e-3" it counts 1 and 1 for the mantissa, then 1 for the exponent.
  std::size_t at = 0;
  const auto skip_digits = [&] {
    const std::size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at - from;
  };
  std::size_t digits = skip_digits();
  if (at < text.size() && text[at] == '.') {
    ++at;
    digits += skip_digits();
  }
  // The digits on both sides of the point are counted together, so "5." and ".5" pass while "."
  // and the empty text do not.
  if (digits == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    // An exponent mark needs at least one digit after it, so "1e" and "1e+" are refused.
    if (skip_digits() == 0) return false;
  }
  // Anything left over, such as a trailing space, makes the text not a number.
  return at == text.size();
}

// The whole text as a decimal float: an optional sign, then digits with an optional point and
// fraction (not both sides empty) and an optional exponent, or one of inf, infinity and nan in any
// letter case. Out-of-range magnitudes give the infinities or zero.
std::optional<double> parse_float(std::string_view text) {
  bool negative = false;
  // The sign is taken off here because from_chars accepts no leading plus. Just one is removed, so
  // "+-5" is refused by is_decimal_number.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  double value;
  if (equals_ignoring_ascii_case(text, "inf") || equals_ignoring_ascii_case(text, "infinity")) {
    value = std::numeric_limits<double>::infinity();
  } else if (equals_ignoring_ascii_case(text, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
  } else {
    // Checked before parsing because from_chars also understands forms that are not wanted here,
    // such as "nan(1)".
    if (!is_decimal_number(text)) return std::nullopt;
    const char* end = text.data() + text.size();
    const absl::from_chars_result result = absl::from_chars(text.data(), end, value);
    if (result.ptr != end ||
        (result.ec != std::errc() && result.ec != std::errc::result_out_of_range)) {
      return std::nullopt;
    }
    // Out of range: an overflow reads as infinity (the parser gives the largest finite value).
    if (result.ec == std::errc::result_out_of_range && value > 1.0) {
      // Comparing with 1.0 tells overflow from underflow, as both report the same error code:
      // "1e400" becomes infinity, while "1e-400" keeps the tiny or zero result.
      value = std::numeric_limits<double>::infinity();
    }
  }
  // Negating last covers every branch, so "-inf" gives negative infinity and "-0" gives negative
  // zero.
  return negative ? -value : value;
}

// The whole text as a signed 64-bit decimal integer: an optional sign and one or more digits.
std::optional<std::int64_t> parse_integer(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range holds the smallest integer.
  std::int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Each step computes value * 10 - digit, so "12" runs 0, -1, -12 and is negated at the end.
    // The builtins report overflow instead of running into undefined signed arithmetic.
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_sub_overflow(value, c - '0', &value)) {
      return std::nullopt;
    }
  }
  if (negative) return value;
  // "9223372036854775808" fits as a negative but has no positive counterpart, so without its minus
  // sign it is refused here; negating it would overflow.
  if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return -value;
}

Value tointeger_function(std::span<Value> arguments) {
  require_one(arguments, "toInteger");
  Value& x = arguments[0];
  switch (x.kind()) {
    case ValueKind::Null: return Value::null();
    case ValueKind::Boolean: return Value::integer(x.as_boolean() ? 1 : 0);
    case ValueKind::Integer: return std::move(x);
    case ValueKind::Float: return Value::integer(saturating_truncate(x.as_float()));
    case ValueKind::String: {
      // Tried before the float reading so that large integers keep all their digits. "3.9" fails
      // here and truncates to 3 below; "9223372036854775808" also fails here and then saturates to
      // the largest integer.
      if (const auto integer = parse_integer(x.as_string())) return Value::integer(*integer);
      if (const auto floating = parse_float(x.as_string())) {
        return Value::integer(saturating_truncate(*floating));
      }
      // Text that is no number gives Null, whereas an argument of an unsupported kind raises an
      // error.
      return Value::null();
    }
    default: fail_conversion("Cannot convert ", x, " to integer");
  }
}

Value tofloat_function(std::span<Value> arguments) {
  require_one(arguments, "toFloat");
  Value& x = arguments[0];
  switch (x.kind()) {
    case ValueKind::Null: return Value::null();
    // Integers beyond 2^53 in magnitude may round to a neighbouring double.
    case ValueKind::Integer: return Value::floating(static_cast<double>(x.as_integer()));
    case ValueKind::Float: return std::move(x);
    case ValueKind::String: {
      const auto floating = parse_float(x.as_string());
      return floating ? Value::floating(*floating) : Value::null();
    }
    // Booleans end up here too: toInteger accepts them, toFloat does not.
    default: fail_conversion("Cannot convert ", x, " to float");
  }
}

Value toboolean_function(std::span<Value> arguments) {
  require_one(arguments, "toBoolean");
  Value& x = arguments[0];
  switch (x.kind()) {
    case ValueKind::Null: return Value::null();
    case ValueKind::Boolean: return std::move(x);
    case ValueKind::Integer: return Value::boolean(x.as_integer() != 0);
    case ValueKind::String: {
      // Letter case is ignored but spaces are not trimmed: "TRUE" is true, while " true" gives
      // Null.
      const std::string lower = unicode_lower(x.as_string());
      if (lower == "true") return Value::boolean(true);
      if (lower == "false") return Value::boolean(false);
      return Value::null();
    }
    // Floats are refused here although integers are accepted.
    default: fail_conversion("Cannot convert ", x, " to boolean");
  }
}

// The shortest positional digits that read back as `x`; "NaN", "inf" and "-inf" for the others.
void append_float_text(std::string& out, double x) {
  // The non-finite values are handled first because they have no digits to print. parse_float
  // reads all three words back, so toFloat(toString(x)) keeps them.
  if (std::isnan(x)) {
    out += "NaN";
    return;
  }
  if (std::isinf(x)) {
    out += x < 0 ? "-inf" : "inf";
    return;
  }
  append_positional_float(out, x);
}

Value tostring_function(std::span<Value> arguments) {
  require_one(arguments, "toString");
  Value& x = arguments[0];
  // Filled by the branches that break out of the switch; the others return directly and leave it
  // empty.
  std::string text;
  switch (x.kind()) {
    case ValueKind::Null: return Value::null();
    case ValueKind::String: return std::move(x);
    case ValueKind::Boolean: return Value::string(x.as_boolean() ? "true" : "false");
    case ValueKind::Integer: {
      // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so to_chars cannot
      // run out of room and its error code needs no check. It writes no terminator, so the length
      // comes from result.ptr.
      char buffer[24];
      const std::to_chars_result result =
          std::to_chars(buffer, buffer + sizeof buffer, x.as_integer());
      return Value::string(std::string_view(buffer, result.ptr - buffer));
    }
    case ValueKind::Float: append_float_text(text, x.as_float()); break;
    case ValueKind::Date: format_date(text, x.as_date()); break;
    case ValueKind::Time: format_time(text, x.as_time()); break;
    case ValueKind::LocalTime: format_local_time(text, x.as_local_time()); break;
    case ValueKind::DateTime: format_datetime(text, x.as_datetime()); break;
    case ValueKind::LocalDateTime: format_local_datetime(text, x.as_local_datetime()); break;
    case ValueKind::Duration: format_duration(text, x.as_duration()); break;
    case ValueKind::ExtendedDate: format_extended_date(text, x.as_extended_date()); break;
    case ValueKind::ExtendedLocalDateTime:
      format_extended_local_datetime(text, x.as_extended_local_datetime());
      break;
    default: fail_conversion("toString() cannot convert ", x, " to string");
  }
  return Value::string(text);
}

// The names are in lower case because call sites lower-case a function name before resolving it;
// the mixed-case spelling appears only in the error texts. A new function of this group needs an
// entry here to be reachable.
constexpr FunctionEntry kEntityAndConversionFunctions[] = {
    {"id", id_function},
    {"type", type_function},
    {"labels", labels_function},
    {"keys", keys_function},
    {"properties", properties_function},
    {"coalesce", coalesce_function},
    {"timestamp", timestamp_function},
    {"tointeger", tointeger_function},
    {"tofloat", tofloat_function},
    {"toboolean", toboolean_function},
    {"startnode", startnode_function},
    {"endnode", endnode_function},
    {"between", between_function},
    {"tostring", tostring_function},
};

}  // namespace

// The only way out for the functions in the unnamed namespace. The span views a constant array
// with static lifetime, so callers may keep it.
std::span<const FunctionEntry> entity_and_conversion_functions() {
  return kEntityAndConversionFunctions;
}

}  // namespace kestrin
