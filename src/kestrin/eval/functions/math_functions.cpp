// Mathematical functions: abs, ceil, floor, round, sign, the IEEE functions of one number, atan2,
// the constants pi and e, and rand.
//
// Domains follow IEEE 754 with no checks of their own: sqrt(-1) is NaN, log(0) is -Infinity, NaN
// and the infinities pass through. Integer arithmetic never wraps: abs of the smallest integer is
// the overflow error, like the arithmetic operators.
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>

#include "kestrin/eval/functions/function_support.hpp"
#include "kestrin/eval/functions/registry.hpp"

namespace kestrin {

namespace {

using functions::fail_kind;
using functions::require_exactly;
using functions::require_none;
using functions::require_one;

// A function of one number. `on_integer` computes an Integer argument itself (keeping its kind);
// without it the argument is converted to a double and `on_float` computes the Float result.
struct NumberFunction {
  std::string_view name;
  double (*on_float)(double);
  Value (*on_integer)(std::int64_t) = nullptr;
};

template <const NumberFunction& kFunction>
Value number_function(std::span<Value> arguments) {
  require_one(arguments, kFunction.name);
  const Value& x = arguments[0];
  if (x.is_null()) return Value::null();
  if (!is_number(x)) fail_kind(std::string(kFunction.name) + "() requires a number, got ", x);
  if (kFunction.on_integer != nullptr && x.is(ValueKind::Integer)) {
    return kFunction.on_integer(x.as_integer());
  }
  return Value::floating(kFunction.on_float(number_as_double(x)));
}

Value integer_unchanged(std::int64_t x) { return Value::integer(x); }

Value integer_abs(std::int64_t x) {
  if (x == std::numeric_limits<std::int64_t>::min()) {
    throw Error::invalid_argument("Integer overflow");
  }
  return Value::integer(x < 0 ? -x : x);
}

Value integer_sign(std::int64_t x) { return Value::integer((x > 0) - (x < 0)); }

double float_sign(double x) { return x < 0 ? -1.0 : (x > 0 ? 1.0 : 0.0); }

constexpr NumberFunction kAbs{"abs", [](double x) { return std::fabs(x); }, integer_abs};
constexpr NumberFunction kCeil{"ceil", [](double x) { return std::ceil(x); }, integer_unchanged};
constexpr NumberFunction kFloor{"floor", [](double x) { return std::floor(x); }, integer_unchanged};
constexpr NumberFunction kRound{"round", [](double x) { return std::round(x); }, integer_unchanged};
constexpr NumberFunction kSign{"sign", float_sign, integer_sign};
constexpr NumberFunction kSqrt{"sqrt", [](double x) { return std::sqrt(x); }};
constexpr NumberFunction kLog{"log", [](double x) { return std::log(x); }};
constexpr NumberFunction kLog10{"log10", [](double x) { return std::log10(x); }};
constexpr NumberFunction kExp{"exp", [](double x) { return std::exp(x); }};
constexpr NumberFunction kSin{"sin", [](double x) { return std::sin(x); }};
constexpr NumberFunction kCos{"cos", [](double x) { return std::cos(x); }};
constexpr NumberFunction kTan{"tan", [](double x) { return std::tan(x); }};
constexpr NumberFunction kAsin{"asin", [](double x) { return std::asin(x); }};
constexpr NumberFunction kAcos{"acos", [](double x) { return std::acos(x); }};
constexpr NumberFunction kAtan{"atan", [](double x) { return std::atan(x); }};

// atan2(y, x): y is checked (null, then kind) before x.
Value atan2_function(std::span<Value> arguments) {
  require_exactly(arguments, 2, "atan2");
  constexpr std::string_view kKindText = "atan2() requires numbers, got ";
  for (const Value& argument : arguments) {
    if (argument.is_null()) return Value::null();
    if (!is_number(argument)) fail_kind(kKindText, argument);
  }
  return Value::floating(
      std::atan2(number_as_double(arguments[0]), number_as_double(arguments[1])));
}

Value pi_function(std::span<Value> arguments) {
  require_none(arguments, "pi");
  return Value::floating(std::numbers::pi);
}

Value e_function(std::span<Value> arguments) {
  require_none(arguments, "e");
  return Value::floating(std::numbers::e);
}

// One generator for the process, seeded once from the system's entropy source: successive calls
// draw successive numbers, so two calls never repeat a value merely because they were close in
// time. The engine runs under the interpreter lock, so the generator is never used concurrently.
std::mt19937_64& random_generator() {
  static std::mt19937_64 generator = [] {
    std::random_device entropy;
    std::seed_seq seed{entropy(), entropy(), entropy(), entropy()};
    return std::mt19937_64(seed);
  }();
  return generator;
}

Value rand_function(std::span<Value> arguments) {
  require_none(arguments, "rand");
  // The top 53 bits scaled by 2^-53: uniform over [0, 1), never 1.0.
  const std::uint64_t bits = random_generator()() >> 11;
  return Value::floating(static_cast<double>(bits) * 0x1p-53);
}

constexpr FunctionEntry kMathFunctions[] = {
    {"abs", number_function<kAbs>},
    {"ceil", number_function<kCeil>},
    {"floor", number_function<kFloor>},
    {"round", number_function<kRound>},
    {"sign", number_function<kSign>},
    {"sqrt", number_function<kSqrt>},
    {"log", number_function<kLog>},
    {"log10", number_function<kLog10>},
    {"exp", number_function<kExp>},
    {"sin", number_function<kSin>},
    {"cos", number_function<kCos>},
    {"tan", number_function<kTan>},
    {"asin", number_function<kAsin>},
    {"acos", number_function<kAcos>},
    {"atan", number_function<kAtan>},
    {"atan2", atan2_function},
    {"pi", pi_function},
    {"e", e_function},
    {"rand", rand_function},
};

}  // namespace

std::span<const FunctionEntry> math_functions() { return kMathFunctions; }

}  // namespace kestrin
