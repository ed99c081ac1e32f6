// The shortest decimal digits of a float: the fewest significant digits that read back as the same
// 64-bit float, for the text forms that lay them out (toString, the dump's numbers).
#pragma once

#include <string>

namespace kestrin {

struct FloatDigits {
  bool negative = false;
  std::string digits;  // significant digits, the first non-zero: d.ddd
  int exponent = 0;    // the value is d.ddd * 10^exponent
};

// REQUIRES: `value` is finite and not zero.
FloatDigits shortest_float_digits(double value);

// The shortest digits of `value` in positional notation, never with an exponent; an integral value
// has no decimal point ("100", "-0", "0.001"). REQUIRES: `value` is finite.
void append_positional_float(std::string& out, double value);

}  // namespace kestrin
