// The shortest round-trip digits of a float, and its positional text built from them.
#include "kestrin/value/float_digits.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace kestrin {

// Splits a float into sign, digits and exponent by parsing the scientific text of to_chars, then
// lays those parts out without an exponent. Zero takes a separate path, because its only digit
// would break the rule that the first digit is non-zero.
FloatDigits shortest_float_digits(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  const std::string_view scientific(text, static_cast<std::size_t>(result.ptr - text));
  const std::size_t e = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e);
  FloatDigits out;
  out.negative = mantissa.front() == '-';
  if (out.negative) mantissa.remove_prefix(1);
  // from_chars accepts a minus sign but not a plus, so a plus is stepped over.
  std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1),
                  scientific.data() + scientific.size(), out.exponent);
  out.digits += mantissa.front();
  if (mantissa.size() > 2) out.digits.append(mantissa.substr(2));  // skips "."
  return out;
}

void append_positional_float(std::string& out, double value) {
  if (value == 0) {
    out += std::signbit(value) ? "-0" : "0";
    return;
  }
  const FloatDigits f = shortest_float_digits(value);
  if (f.negative) out += '-';
  // Number of digits before the point. 0.0015 has digits "15" and exponent -3, so this is -2 and
  // two zeros follow "0."; 120 has "12" and 3, so one zero is appended.
  const long whole_digits = f.exponent + 1L;
  const auto size = static_cast<long>(f.digits.size());
  if (whole_digits <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-whole_digits), '0');
    out += f.digits;
  } else if (whole_digits >= size) {
    out += f.digits;
    out.append(static_cast<std::size_t>(whole_digits - size), '0');
  } else {
    out.append(f.digits, 0, static_cast<std::size_t>(whole_digits));
    out += '.';
    out.append(f.digits, static_cast<std::size_t>(whole_digits), std::string::npos);
  }
}

}  // namespace kestrin
