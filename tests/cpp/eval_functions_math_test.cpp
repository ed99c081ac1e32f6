// The mathematical functions, as tables of (function, arguments, expected value or error text):
// integer results, IEEE domains, the order of argument checks, and rand.
#include <cmath>
#include <limits>
#include <set>

#include "eval_functions_test_util.hpp"

namespace kestrin::testing {
namespace {

// Results are compared as debug text, so a NaN result can match this NaN; == on the doubles would
// be false.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Its magnitude, 2^63, is one more than the largest Integer, so abs has no Integer answer for it
// while sign still gives -1.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// An Integer argument gives an Integer from abs, ceil, round and sign, but sqrt gives a Float even
// for 4. round takes halves away from zero: 2.5 becomes 3.0 and -2.5 becomes -3.0, where rounding
// to even would give 2.0 and -2.0. The sign of NaN is 0.0.
TEST(MathFunctions, IntegersKeepTheirKindWhereTheFunctionAllows) {
  check_cases({
      {"abs", {I(-5)}, I(5)},
      {"abs", {F(-5.5)}, F(5.5)},
      {"abs", {F(-0.0)}, F(0.0)},
      {"abs", {I(kMin)}, Fails{"Invalid argument: Integer overflow"}},
      {"ceil", {I(1)}, I(1)},
      {"ceil", {F(1.2)}, F(2.0)},
      {"floor", {F(-1.2)}, F(-2.0)},
      {"round", {F(2.5)}, F(3.0)},
      {"round", {F(-2.5)}, F(-3.0)},
      {"round", {I(7)}, I(7)},
      {"sign", {I(-3)}, I(-1)},
      {"sign", {I(0)}, I(0)},
      {"sign", {I(kMin)}, I(-1)},
      {"sign", {F(2.5)}, F(1.0)},
      {"sign", {F(-0.0)}, F(0.0)},
      {"sign", {F(kNaN)}, F(0.0)},
      {"sqrt", {I(4)}, F(2.0)},
  });
}

// Arguments outside a function's domain give NaN or an infinity, not an Error. exp(1000) lies past
// the largest double, near 1.8e308, and so gives infinity. The atan2 rows mix kinds, so Integers
// must be converted before the call.
TEST(MathFunctions, DomainsFollowIeeeWithoutErrors) {
  check_cases({
      {"sqrt", {I(-1)}, F(kNaN)},
      {"log", {I(0)}, F(-kInf)},
      {"log10", {F(0.0)}, F(-kInf)},
      {"log10", {I(1000)}, F(3.0)},
      {"asin", {I(2)}, F(kNaN)},
      {"acos", {I(2)}, F(kNaN)},
      {"exp", {I(1000)}, F(kInf)},
      {"exp", {F(kNaN)}, F(kNaN)},
      {"atan2", {I(1), I(0)}, F(std::atan2(1.0, 0.0))},
      {"atan2", {F(0.0), I(-1)}, F(std::atan2(0.0, -1.0))},
      {"pi", {}, F(3.141592653589793)},
      {"e", {}, F(2.718281828459045)},
  });
}

// A wrong count fails even when the arguments are null, as in abs(null, null). atan2 then judges
// its arguments left to right, null before kind: (null, "a") gives null, while ("a", null) fails
// on the string.
TEST(MathFunctions, CountThenNullThenKind) {
  check_cases({
      {"abs", {N()}, N()},
      {"sqrt", {N()}, N()},
      {"abs", {S("a")}, Fails{"Type error: abs() requires a number, got STRING"}},
      {"cos", {B(true)}, Fails{"Type error: cos() requires a number, got BOOLEAN"}},
      {"abs", {}, Fails{"Invalid argument: abs() requires exactly 1 argument"}},
      {"abs", {N(), N()}, Fails{"Invalid argument: abs() requires exactly 1 argument"}},
      {"log10", {L({})}, Fails{"Type error: log10() requires a number, got LIST"}},
      {"atan2", {N(), S("a")}, N()},
      {"atan2", {I(1), N()}, N()},
      {"atan2", {S("a"), N()}, Fails{"Type error: atan2() requires numbers, got STRING"}},
      {"atan2", {I(1), M({})}, Fails{"Type error: atan2() requires numbers, got MAP"}},
      {"atan2", {I(1)}, Fails{"Invalid argument: atan2() requires exactly 2 arguments"}},
      {"pi", {N()}, Fails{"Invalid argument: pi() takes no arguments"}},
      {"e", {I(1)}, Fails{"Invalid argument: e() takes no arguments"}},
      {"rand", {N()}, Fails{"Invalid argument: rand() takes no arguments"}},
  });
}

TEST(MathFunctions, RandDrawsDistinctNumbersInTheUnitInterval) {
  // The set drops repeats, so it reaches 1000 entries only if no two draws are equal.
  std::set<double> seen;
  for (int i = 0; i < 1000; ++i) {
    const Value x = call_function("rand", {});
    // ASSERT leaves the test at the first result of another kind, before as_float() reads it as a
    // Float.
    ASSERT_TRUE(x.is(ValueKind::Float));
    ASSERT_GE(x.as_float(), 0.0);
    // The interval is half open: 0.0 may be drawn, 1.0 may not.
    ASSERT_LT(x.as_float(), 1.0);
    seen.insert(x.as_float());
  }
  // Calls in quick succession still draw new numbers.
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace kestrin::testing
