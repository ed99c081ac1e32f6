// The operator kernels. Every kernel checks Null first, then dispatches on the operand kinds with
// the integer pair as the fast path; error texts are built only on the failing path.
#include "kestrin/eval/operators.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrin/common/error.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/eval/temporal_ops.hpp"
#include "kestrin/eval/text_search.hpp"

namespace kestrin {

namespace {

// ---- shared helpers -----------------------------------------------------------------------------

[[noreturn]] void throw_integer_overflow() { throw Error::invalid_argument("Integer overflow"); }

// The temporal kinds are the last of ValueKind, from Date on.
bool is_temporal(const Value& v) { return v.kind() >= ValueKind::Date; }

// Marked noreturn, as are the other throwing helpers, so a kernel that returns a Value can end in
// this call without a return after it.
[[noreturn]] void throw_pair_error(std::string_view before, std::string_view first_type,
                                   std::string_view between, std::string_view second_type) {
  std::string text(before);
  text.append(first_type).append(between).append(second_type);
  throw Error::wrong_type(std::move(text));
}

[[noreturn]] void throw_pair_error(std::string_view before, const Value& first,
                                   std::string_view between, const Value& second) {
  throw_pair_error(before, Value::type_name(first), between, Value::type_name(second));
}

[[noreturn]] void throw_type_error(std::string_view before, const Value& value,
                                   std::string_view after = {}) {
  std::string text(before);
  text.append(Value::type_name(value)).append(after);
  throw Error::wrong_type(std::move(text));
}

// ---- three-valued equality ----------------------------------------------------------------------

enum class Truth : std::uint8_t { False, True, Unknown };

// Declared ahead because lists_equal3 and maps_equal3 call it for their elements and it calls them
// for nested values.
Truth equal3(const Value& a, const Value& b, int depth);

// Lists and maps: an unequal element pair decides false at once; a pair involving Null is unknown
// and decides only when no pair is unequal.
Truth lists_equal3(const ValueList& a, const ValueList& b, int depth) {
  // Lengths decide before any element is looked at, so [null] against [1, 2] is False and not
  // Unknown.
  if (a.size() != b.size()) return Truth::False;
  bool unknown = false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    charge_work(1);
    const Truth t = equal3(a[i], b[i], depth + 1);
    if (t == Truth::False) return Truth::False;
    // An Unknown pair does not end the loop, since a later pair may still be unequal: [null, 1]
    // against [2, 3] is False, while against [2, 1] it is Unknown.
    unknown |= t == Truth::Unknown;
  }
  return unknown ? Truth::Unknown : Truth::True;
}

// Runs in two passes. The first settles whether the key sets agree, so that a missing key gives
// False even where a shared key holds null: {a: null, b: 1} against {a: null, c: 1} is False. The
// second compares the values.
Truth maps_equal3(const ValueMap& a, const ValueMap& b, int depth) {
  if (a.size() != b.size()) return Truth::False;
  // Each key is looked up twice; a look-up reads the key.
  for (const MapEntry& entry : a) {
    charge_work(1 + entry.key.size() / kBytesPerWorkUnit);
    if (!b.contains(entry.key.view())) return Truth::False;
  }
  bool unknown = false;
  for (const MapEntry& entry : a) {
    charge_work(1 + entry.key.size() / kBytesPerWorkUnit);
    // The result of find is dereferenced unchecked, which relies on the first pass having found
    // every key of `a` in `b`.
    const Truth t = equal3(entry.value, *b.find(entry.key.view()), depth + 1);
    if (t == Truth::False) return Truth::False;
    unknown |= t == Truth::Unknown;
  }
  return unknown ? Truth::Unknown : Truth::True;
}

Truth equal3(const Value& a, const Value& b, int depth) {
  // The depth starts at 0 in the public kernels and grows by one per nested list or map; it is
  // checked on entry, before any further recursion.
  check_value_depth(depth);
  if (a.is_null() || b.is_null()) return Truth::Unknown;
  if (a.is(ValueKind::List) && b.is(ValueKind::List)) {
    return lists_equal3(a.as_list(), b.as_list(), depth);
  }
  if (a.is(ValueKind::Map) && b.is(ValueKind::Map)) {
    return maps_equal3(a.as_map(), b.as_map(), depth);
  }
  // Scalars, entities and pairs of different kinds end here, where the answer is never Unknown: a
  // list against an Integer goes to Value::equals like any other mixed pair.
  return Value::equals(a, b) ? Truth::True : Truth::False;
}

Value truth_value(Truth t) {
  return t == Truth::Unknown ? Value::null() : Value::boolean(t == Truth::True);
}

// ---- comparison ---------------------------------------------------------------------------------

Value compare(BinaryOperator op, const Value& left, const Value& right) {
  // NaN is handled before partial_cmp because its result depends on the other side: against a
  // number every ordering is false, against any other kind it is Null.
  if (is_nan(left) || is_nan(right)) {
    return is_number(left) && is_number(right) ? Value::boolean(false) : Value::null();
  }
  const std::partial_ordering order = Value::partial_cmp(left, right);
  if (order == std::partial_ordering::unordered) return Value::null();
  switch (op) {
    case BinaryOperator::LessThan: return Value::boolean(order < 0);
    case BinaryOperator::LessThanOrEqual: return Value::boolean(order <= 0);
    case BinaryOperator::GreaterThan: return Value::boolean(order > 0);
    // Any operator without a case above is read as >=, so a new operator must be routed in
    // binary_operation before it can reach this switch.
    default: return Value::boolean(order >= 0);  // GreaterThanOrEqual
  }
}

// ---- arithmetic ---------------------------------------------------------------------------------

// `left op right` by the temporal rules when an operand is temporal; nullopt when they define no
// result (the caller reports its type error).
std::optional<Value> temporal_result(BinaryOperator op, const Value& left, const Value& right) {
  if (!is_temporal(left) && !is_temporal(right)) return std::nullopt;
  return temporal_arithmetic(op, left, right);
}

// The list of a List value, detached from the value so that a sole owner can grow it in place.
ValueList take_list(Value& value) {
  ValueList items = value.as_list();
  // `items` and `value` share one payload until this reset. Without it the uniqueness test in add
  // would see two holders and the list would be copied on each append.
  value = Value();
  return items;
}

template <typename CheckedIntegerOp>
Value checked_integer(CheckedIntegerOp integer_op, std::int64_t a, std::int64_t b) {
  std::int64_t result;
  // The operation returns true when the exact result does not fit, so the largest Integer plus 1
  // throws instead of wrapping round.
  if (integer_op(a, b, &result)) throw_integer_overflow();
  return Value::integer(result);
}

// `left op right` when both are numbers: checked on two Integers, IEEE on any pair with a Float;
// nullopt for other kinds.
template <typename CheckedIntegerOp, typename FloatOp>
std::optional<Value> number_result(const Value& left, const Value& right,
                                   CheckedIntegerOp integer_op, FloatOp float_op) {
  // The Integer pair is tested before the general number case, because converting to double would
  // lose exactness above 2^53. A mixed pair such as 1 + 2.5 goes through double and gives 3.5.
  if (left.is(ValueKind::Integer) && right.is(ValueKind::Integer)) {
    return checked_integer(integer_op, left.as_integer(), right.as_integer());
  }
  if (is_number(left) && is_number(right)) {
    return Value::floating(float_op(number_as_double(left), number_as_double(right)));
  }
  return std::nullopt;
}

// The overflow builtins can only be called directly, not passed as function objects, so each is
// wrapped in a lambda that number_result can take.
constexpr auto kCheckedAdd = [](std::int64_t a, std::int64_t b, std::int64_t* r) {
  return __builtin_add_overflow(a, b, r);
};
constexpr auto kCheckedSubtract = [](std::int64_t a, std::int64_t b, std::int64_t* r) {
  return __builtin_sub_overflow(a, b, r);
};
constexpr auto kCheckedMultiply = [](std::int64_t a, std::int64_t b, std::int64_t* r) {
  return __builtin_mul_overflow(a, b, r);
};

// Takes its operands by value so that a left string or list held by nobody else can be extended in
// place. The order of the tests matters: lists come before temporal values, so a list plus a date
// appends the date. Null operands have been answered by binary_operation and do not arrive here.
Value add(Value left, Value right) {
  if (std::optional<Value> sum = number_result(left, right, kCheckedAdd, std::plus<>())) {
    return std::move(*sum);
  }
  const ValueKind l = left.kind();
  const ValueKind r = right.kind();
  if (l == ValueKind::String && r == ValueKind::String) {
    const std::string_view a = left.as_string();
    const std::string_view b = right.as_string();
    // With one side empty the other is the whole result, so nothing is charged or copied.
    if (b.empty()) return left;
    if (a.empty()) return right;
    // A text nobody else holds grows in place; a shared one is copied whole.
    charge_bytes(left.unique_payload() ? b.size() : a.size() + b.size());
    left.append_string(b);
    return left;
  }
  if (l == ValueKind::List) {
    ValueList items = take_list(left);
    // A list nobody else holds grows in place; a shared one is copied whole.
    if (!items.payload().unique()) charge_work(items.size());
    // A list on the right is joined and not nested: [1] + [2, 3] is [1, 2, 3]. Any other right
    // operand becomes one new last element.
    if (r == ValueKind::List) {
      if (items.empty()) return right;
      const ValueList& tail = right.as_list();
      if (tail.empty()) return Value::list(std::move(items));
      // In x + x both sides hold the same payload, so mutate works on a copy and `tail` keeps
      // pointing at the old elements, not into the vector being grown.
      std::vector<Value>& elements = items.mutate();
      elements.insert(elements.end(), tail.begin(), tail.end());
    } else {
      items.mutate().push_back(std::move(right));
    }
    return Value::list(std::move(items));
  }
  if (r == ValueKind::List) {
    ValueList items = take_list(right);
    // Inserting at the front moves every element, so the full length is charged even when the list
    // has no other holder.
    charge_work(items.size());
    std::vector<Value>& elements = items.mutate();
    elements.insert(elements.begin(), std::move(left));
    return Value::list(std::move(items));
  }
  if (std::optional<Value> result = temporal_result(BinaryOperator::Add, left, right)) {
    return std::move(*result);
  }
  throw_pair_error("Cannot add ", left, " and ", right);
}

Value subtract(const Value& left, const Value& right) {
  std::optional<Value> result = number_result(left, right, kCheckedSubtract, std::minus<>());
  if (!result) result = temporal_result(BinaryOperator::Subtract, left, right);
  // The operands are swapped to suit the wording: the right one is what is subtracted, the left
  // one what it is taken from.
  if (!result) throw_pair_error("Cannot subtract ", right, " from ", left);
  return std::move(*result);
}

Value multiply(const Value& left, const Value& right) {
  // Numbers are tried first, and the temporal rules only when number_result has no answer; an
  // overflow throws from inside number_result and so never falls through to them.
  std::optional<Value> result = number_result(left, right, kCheckedMultiply, std::multiplies<>());
  if (!result) result = temporal_result(BinaryOperator::Multiply, left, right);
  if (!result) throw_pair_error("Cannot multiply ", left, " and ", right);
  return std::move(*result);
}

// The divisor is examined first: an Integer 0 gives Null whatever the dividend.
Value divide(const Value& left, const Value& right) {
  if (right.is(ValueKind::Integer)) {
    const std::int64_t divisor = right.as_integer();
    if (divisor == 0) return Value::null();
    if (left.is(ValueKind::Integer)) {
      const std::int64_t dividend = left.as_integer();
      // The one Integer quotient that does not fit: the smallest Integer divided by -1 would be
      // 2^63, which is undefined behaviour in C++, so it must be caught before the division.
      if (dividend == std::numeric_limits<std::int64_t>::min() && divisor == -1) {
        throw_integer_overflow();
      }
      // Integer division drops the fraction towards zero: 7 / 2 is 3 and -7 / 2 is -3.
      return Value::integer(dividend / divisor);
    }
  }
  // A Float zero divisor is not turned into Null here but follows IEEE rules: 1 / 0.0 is infinity
  // and 0 / 0.0 is NaN.
  if (is_number(left) && is_number(right)) {
    return Value::floating(number_as_double(left) / number_as_double(right));
  }
  if (std::optional<Value> result = temporal_result(BinaryOperator::Divide, left, right)) {
    return std::move(*result);
  }
  throw_pair_error("Cannot divide ", left, " by ", right);
}

// A zero divisor (Integer 0, 0.0 or -0.0) gives Null whatever the dividend.
Value modulo(const Value& left, const Value& right) {
  if ((right.is(ValueKind::Integer) && right.as_integer() == 0) ||
      (right.is(ValueKind::Float) && right.as_float() == 0.0)) {
    return Value::null();
  }
  if (left.is(ValueKind::Integer) && right.is(ValueKind::Integer)) {
    const std::int64_t dividend = left.as_integer();
    const std::int64_t divisor = right.as_integer();
    // The remainder would be 0, but C++ leaves it undefined because the matching quotient
    // overflows, so this pair throws as it does in divide.
    if (dividend == std::numeric_limits<std::int64_t>::min() && divisor == -1) {
      throw_integer_overflow();
    }
    // The sign follows the dividend, as with fmod below: -7 % 3 is -1 and 7 % -3 is 1.
    return Value::integer(dividend % divisor);
  }
  if (is_number(left) && is_number(right)) {
    return Value::floating(std::fmod(number_as_double(left), number_as_double(right)));
  }
  throw_pair_error("Cannot compute ", left, " % ", right);
}

// The result is a Float even for two Integers: 2 ^ 3 gives 8.0. There is no overflow check, since
// a result too large for a double becomes infinity.
Value power(const Value& left, const Value& right) {
  if (is_number(left) && is_number(right)) {
    return Value::floating(std::pow(number_as_double(left), number_as_double(right)));
  }
  throw_pair_error("Cannot compute ", left, " ^ ", right);
}

// ---- text positions -----------------------------------------------------------------------------

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts the bytes that start a UTF-8 character. For "né", stored as 6E C3 A9, the last byte is a
// continuation, so the count is 2 for 3 bytes.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += is_continuation_byte(c) ? 0 : 1;
  return count;
}

// The byte offset of character `position` (0 ≤ position ≤ character count), searching from byte
// `from`, which starts character `from_position`.
std::size_t byte_offset(std::string_view text, std::size_t from, std::size_t from_position,
                        std::size_t position) {
  // In "né!", position 2 passes n at byte 0 and é at byte 1, skips the continuation at byte 2 and
  // returns 3. The search may begin further on as long as `from` and `from_position` name the same
  // character.
  std::size_t offset = from;
  for (std::size_t seen = from_position; offset < text.size(); ++offset) {
    if (!is_continuation_byte(text[offset])) {
      if (seen == position) return offset;
      ++seen;
    }
  }
  // Position equal to the character count has no starting byte and gives the end of the text,
  // which serves as an exclusive upper bound.
  return text.size();
}

// A slice bound clamped into [0, length]: negative bounds count from the end.
std::size_t clamp_bound(std::int64_t bound, std::size_t length) {
  // For length 5, a bound of 9 becomes 5, -2 becomes 3 and -9 becomes 0. The comparison is made in
  // 64 unsigned bits so that a huge bound is not cut short before it is clamped.
  if (bound >= 0) return std::min(static_cast<std::uint64_t>(bound), std::uint64_t{length});
  const std::uint64_t back = 0 - static_cast<std::uint64_t>(bound);  // |bound|, exact for INT64_MIN
  return back >= length ? 0 : length - back;
}

// Whether a present slice bound is Null (which makes the slice Null); throws `wrong_kind_text` and
// the bound's type for a bound that is not an Integer.
bool bound_is_null(const std::optional<Value>& bound, std::string_view wrong_kind_text) {
  // An absent bound is not Null: it leaves that side of the slice open, and slice_value puts in 0
  // or the length.
  if (!bound || bound->is(ValueKind::Integer)) return false;
  if (bound->is_null()) return true;
  throw_type_error(wrong_kind_text, *bound);
}

// ---- regular expressions ------------------------------------------------------------------------

RE2::Options regex_options() {
  RE2::Options options;  // UTF-8, case-sensitive
  // A bad pattern is reported to the caller as an error by compile_regex, so RE2 need not log it
  // as well.
  options.set_log_errors(false);
  return options;
}

std::unique_ptr<RE2> compile_regex(std::string_view pattern) {
  auto regex =
      std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), regex_options());
  // RE2's constructor does not throw on a malformed pattern; it only marks the object, so ok() has
  // to be read before the regex is used.
  if (!regex->ok()) throw Error::invalid_regex(regex->error());
  return regex;
}

// RE2 runs in time linear in the text: the text is charged before it runs.
bool regex_search(const RE2& regex, std::string_view text) {
  charge_bytes(text.size());
  // PartialMatch accepts a match anywhere in the text: pattern b matches abc. A pattern must carry
  // its own ^ and $ to cover the whole text.
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), regex);
}

// Patterns that change per row are compiled through a few recently used entries, replaced round
// robin. The engine runs on one thread at a time; each thread keeps its own entries.
class RegexCache {
 public:
  // The reference stays valid until its slot is refilled, which happens at the eighth newly
  // compiled pattern after it. Callers should use it at once and not keep it.
  const RE2& get(std::string_view pattern) {
    for (const std::unique_ptr<RE2>& entry : entries_) {
      if (entry && entry->pattern() == pattern) return *entry;
    }
    std::unique_ptr<RE2>& slot = entries_[next_];
    slot = compile_regex(pattern);  // a failed compile leaves the entries as they were
    next_ = (next_ + 1) % kEntries;
    return *slot;
  }

 private:
  static constexpr std::size_t kEntries = 8;
  std::array<std::unique_ptr<RE2>, kEntries> entries_;
  std::size_t next_ = 0;
};

}  // namespace

// ---- public kernels -----------------------------------------------------------------------------

bool is_truthy(const Value& value) {
  // Null comes out as plain false here, so kernels with three-valued results test for Null before
  // they ask.
  switch (value.kind()) {
    case ValueKind::Null: return false;
    case ValueKind::Boolean: return value.as_boolean();
    case ValueKind::Integer: return value.as_integer() != 0;
    case ValueKind::Float: return value.as_float() != 0.0;  // NaN is truthy
    case ValueKind::String: return !value.as_string().empty();
    case ValueKind::List: return !value.as_list().empty();
    case ValueKind::Map: return !value.as_map().empty();
    default: return true;  // entities, paths and temporal values
  }
}

// Gives Null when the comparison is undecided. ListMembers uses it for the items its hash cannot
// serve, so its answers there match those of in_operation.
Value values_equal(const Value& left, const Value& right) {
  return truth_value(equal3(left, right, 0));
}

// The order of the steps carries meaning. Logical operators leave first because they can be
// decided with a Null operand, then Integer pairs take the fast path, and only then does a Null on
// either side make the result Null. The kernels called below may therefore assume both operands
// are present.
Value binary_operation(BinaryOperator op, Value left, Value right) {
  switch (op) {
    case BinaryOperator::And:
    case BinaryOperator::Or:
    case BinaryOperator::Xor: return logical_operation(op, left, right);
    default: break;
  }
  if (left.is(ValueKind::Integer) && right.is(ValueKind::Integer)) {
    // An empty result means the operator was not settled on the fast path, and the pair goes on to
    // the general kernels.
    if (std::optional<Value> result =
            integer_operation(op, left.as_integer(), right.as_integer())) {
      return std::move(*result);
    }
  }
  if (left.is_null() || right.is_null()) return Value::null();
  switch (op) {
    case BinaryOperator::Add: return add(std::move(left), std::move(right));
    case BinaryOperator::Subtract: return subtract(left, right);
    case BinaryOperator::Multiply: return multiply(left, right);
    case BinaryOperator::Divide: return divide(left, right);
    case BinaryOperator::Modulo: return modulo(left, right);
    case BinaryOperator::Power: return power(left, right);
    case BinaryOperator::Equal: return values_equal(left, right);
    case BinaryOperator::NotEqual: {
      // Only a decided comparison is negated: [1, null] <> [2, null] is true, but [1, null] <> [1,
      // null] stays Null.
      const Truth t = equal3(left, right, 0);
      return t == Truth::Unknown ? Value::null() : Value::boolean(t == Truth::False);
    }
    case BinaryOperator::RegexMatch: return regex_match(left, right);
    default: return compare(op, left, right);  // the four orderings
  }
}

Value logical_operation(BinaryOperator op, const Value& left, const Value& right) {
  if (op == BinaryOperator::Xor) {
    if (left.is_null() || right.is_null()) return Value::null();
    if (left.is(ValueKind::Boolean) && right.is(ValueKind::Boolean)) {
      return Value::boolean(left.as_boolean() != right.as_boolean());
    }
    return Value::boolean(is_truthy(left) != is_truthy(right));
  }
  // AND and OR: against a Null left side only a Boolean right side can decide.
  const bool deciding = op == BinaryOperator::Or;  // the value that decides alone
  // For example, null AND false is false and null OR true is true, but null AND 0 is Null because
  // 0 is not a Boolean. With the sides swapped, 0 AND null is false, as the left side is judged by
  // truthiness.
  if (left.is_null()) {
    if (right.is(ValueKind::Boolean) && right.as_boolean() == deciding) {
      return Value::boolean(deciding);
    }
    return Value::null();
  }
  // A deciding left side wins before the right is looked at, so false AND null is false. Past this
  // line the left side has no more say: the result is Null for a Null right side, else the right
  // side's truthiness.
  if (is_truthy(left) == deciding) return Value::boolean(deciding);
  if (right.is_null()) return Value::null();
  return Value::boolean(is_truthy(right));
}

Value unary_operation(UnaryOperator op, Value operand) {
  if (operand.is_null()) return Value::null();
  switch (op) {
    case UnaryOperator::Not: return Value::boolean(!is_truthy(operand));
    case UnaryOperator::Negate:
      if (operand.is(ValueKind::Integer)) {
        std::int64_t negated;
        // Subtracting from 0 overflows for one operand only, the smallest Integer, whose positive
        // counterpart does not fit.
        if (__builtin_sub_overflow(std::int64_t{0}, operand.as_integer(), &negated)) {
          throw_integer_overflow();
        }
        return Value::integer(negated);
      }
      if (operand.is(ValueKind::Float)) return Value::floating(-operand.as_float());
      // This call never returns, so control cannot run on into the Positive case.
      throw_type_error("Cannot negate ", operand);
    case UnaryOperator::Positive:
      if (is_number(operand)) return operand;
      throw_type_error("Cannot apply + to ", operand);
  }
  return Value::null();
}

Value string_operation(StringOperator op, const Value& left, const Value& right) {
  // Operands that are not both strings give Null and no error, unlike regex_match, which throws
  // for them.
  if (!left.is(ValueKind::String) || !right.is(ValueKind::String)) return Value::null();
  const std::string_view text = left.as_string();
  const std::string_view part = right.as_string();
  switch (op) {
    case StringOperator::StartsWith:
      // A prefix or suffix test reads no more bytes than `part` has, so the length of the text is
      // not charged.
      charge_bytes(part.size());
      return Value::boolean(text.starts_with(part));
    case StringOperator::EndsWith:
      charge_bytes(part.size());
      return Value::boolean(text.ends_with(part));
    case StringOperator::Contains:
      return Value::boolean(find_text(text, part) != std::string_view::npos);
  }
  return Value::null();
}

std::size_t find_text(std::string_view text, std::string_view part, std::size_t from) {
  // An empty part is found at `from` itself, so every string contains the empty string.
  if (part.empty()) return from;
  return search_text(text, part, from, [](std::size_t) { return false; });
}

Value regex_match(const Value& left, const Value& pattern) {
  if (left.is_null() || pattern.is_null()) return Value::null();
  if (!left.is(ValueKind::String) || !pattern.is(ValueKind::String)) {
    throw_pair_error("Cannot regex match ", left, " with ", pattern);
  }
  // One cache per thread lives across calls, so a pattern repeated from row to row is compiled
  // once while it stays among the entries.
  thread_local RegexCache cache;
  return Value::boolean(regex_search(cache.get(pattern.as_string()), left.as_string()));
}

// Keeps the RE2 type inside this source file; the class itself holds only a pointer to Impl.
struct CompiledRegex::Impl {
  std::unique_ptr<RE2> regex;
};

// A malformed pattern throws out of the constructor, so no object with a failed regex comes into
// being.
CompiledRegex::CompiledRegex(std::string_view pattern) : impl_(new Impl{compile_regex(pattern)}) {}

// A moved-from object holds a null pointer, for which delete does nothing.
CompiledRegex::~CompiledRegex() { delete impl_; }

CompiledRegex::CompiledRegex(CompiledRegex&& other) noexcept : impl_(other.impl_) {
  // Ownership moves with the pointer; leaving it in `other` would have both destructors delete the
  // same Impl.
  other.impl_ = nullptr;
}

CompiledRegex& CompiledRegex::operator=(CompiledRegex&& other) noexcept {
  // Without this test, assigning an object to itself would delete the regex and then keep the
  // dangling pointer.
  if (this != &other) {
    delete impl_;
    impl_ = other.impl_;
    other.impl_ = nullptr;
  }
  return *this;
}

// REQUIRES: the object has not been moved from, since a string operand dereferences impl_. Null
// and kind checks give the same results as regex_match, but the pattern was compiled beforehand
// and no cache is searched.
Value CompiledRegex::match(const Value& left) const {
  if (left.is_null()) return Value::null();
  if (!left.is(ValueKind::String)) {
    throw_pair_error("Cannot regex match ", Value::type_name(left), " with ",
                     Value::type_name(ValueKind::String));
  }
  return Value::boolean(regex_search(*impl_->regex, left.as_string()));
}

// Lists take an Integer; maps, nodes and relationships take a String key. A position or key that
// does not exist gives Null, while a pairing of kinds that makes no sense throws.
Value index_value(const Value& container, const Value& index) {
  if (container.is_null()) return Value::null();
  if (container.is(ValueKind::List) && index.is(ValueKind::Integer)) {
    const std::size_t size = container.list_size();
    const std::int64_t i = index.as_integer();
    if (i >= 0) {
      return static_cast<std::uint64_t>(i) < size ? container.list_item(static_cast<std::size_t>(i))
                                                  : Value::null();
    }
    // Negative positions count from the end: in a list of 3, -1 reads item 2 and -3 reads item 0,
    // while -4 gives Null. The unsigned subtraction stays exact even for the smallest Integer,
    // whose negation would overflow.
    const std::uint64_t back = 0 - static_cast<std::uint64_t>(i);
    return back <= size ? container.list_item(size - back) : Value::null();
  }
  if (index.is(ValueKind::String)) {
    const ValueMap* entries = nullptr;
    switch (container.kind()) {
      case ValueKind::Map: entries = &container.as_map(); break;
      case ValueKind::Node: entries = &container.as_node().properties; break;
      case ValueKind::Relationship: entries = &container.as_relationship().properties; break;
      default: break;
    }
    if (entries != nullptr) {
      const Value* found = entries->find(index.as_string());
      return found != nullptr ? *found : Value::null();
    }
  }
  // Tested late, so a Null index gives Null for any container, even one such as an Integer that
  // cannot be indexed at all.
  if (index.is_null()) return Value::null();
  throw_pair_error("Cannot index ", container, " with ", index);
}

// Doubles as the check of the target's kind: false means the slice is Null whatever the bounds
// are, and a target that cannot be sliced throws before they matter.
bool slice_bounds_needed(const Value& target) {
  switch (target.kind()) {
    case ValueKind::Null: return false;
    case ValueKind::List:
    case ValueKind::String: return true;
    default: throw_type_error("Cannot slice ", target, ", expected list or string");
  }
}

bool slice_start_is_null(const Value& start) {
  return bound_is_null(start, "Slice start must be integer, got ");
}

// Cuts the half-open range from start up to but not including end, counted in items for a list and
// in characters for a string. In [1, 2, 3, 4], the bounds 1 and -1 become 1 and 3 and give [2, 3].
Value slice_value(const Value& target, const std::optional<Value>& start,
                  const std::optional<Value>& end) {
  if (!slice_bounds_needed(target)) return Value::null();
  // The start is judged first, so a Null start gives Null without the end being checked for its
  // kind.
  if (bound_is_null(start, "Slice start must be integer, got ") ||
      bound_is_null(end, "Slice end must be integer, got ")) {
    return Value::null();
  }
  const bool is_list = target.is(ValueKind::List);
  const std::string_view text = is_list ? std::string_view() : target.as_string();
  charge_bytes(text.size());  // counting and finding characters
  const std::size_t length = is_list ? target.as_list().size() : character_count(text);
  const std::size_t from = start ? clamp_bound(start->as_integer(), length) : 0;
  const std::size_t to = end ? clamp_bound(end->as_integer(), length) : length;
  // The full range needs no new value. An empty target with open bounds also leaves here.
  if (from == 0 && to == length) return target;
  if (is_list) {
    if (from >= to) return Value::list(ValueList());
    charge_work(to - from);
    const Value* items = target.as_list().begin();
    // The range is valid because clamp_bound keeps both ends within the length and the test above
    // has ruled out from >= to.
    return Value::list(std::vector<Value>(items + from, items + to));
  }
  if (from >= to) return Value::string(std::string_view());
  // As many characters as bytes means one byte each, so character positions serve directly as byte
  // offsets.
  if (length == text.size()) return Value::string(text.substr(from, to - from));  // ASCII
  const std::size_t first = byte_offset(text, 0, 0, from);
  // Continues from the start already found instead of rescanning the text. For "né!" with bounds 1
  // and 2, `first` is 1 and `last` is 3, which gives the two bytes of é.
  const std::size_t last = byte_offset(text, first, from, to);
  return Value::string(text.substr(first, last - first));
}

Value in_operation(const Value& element, const Value& container) {
  switch (container.kind()) {
    case ValueKind::Null: return Value::null();
    case ValueKind::String:
      if (element.is_null()) return Value::null();
      // An element that is no string is simply not in a string, so 1 IN 'abc' is false and not an
      // error.
      return Value::boolean(element.is(ValueKind::String) &&
                            find_text(container.as_string(), element.as_string()) !=
                                std::string_view::npos);
    case ValueKind::List: {
      const ValueList& items = container.as_list();
      // Tested before the element, because nothing is in an empty list: null IN [] is false,
      // whereas null IN [1] is Null.
      if (items.empty()) return Value::boolean(false);
      if (element.is_null()) return Value::null();
      charge_work(items.size());
      bool unknown = false;
      for (const Value& item : items) {
        const Truth t = equal3(element, item, 0);
        // Only True ends the search. An Unknown is remembered, as a later item may still be equal:
        // 1 IN [null, 1] is true, but 2 IN [null, 1] is Null.
        if (t == Truth::True) return Value::boolean(true);
        unknown |= t == Truth::Unknown;
      }
      return unknown ? Value::null() : Value::boolean(false);
    }
    default: throw_type_error("IN requires a list or string, got ", container);
  }
}

}  // namespace kestrin
