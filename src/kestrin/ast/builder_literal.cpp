// Literal builder: null, booleans, numbers, strings with their escapes, list and map literals.
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "kestrin/ast/builder_impl.hpp"
#include "kestrin/common/unicode.hpp"

namespace kestrin::ast::detail {
namespace {

using K = ExpressionKind;

constexpr std::uint64_t kTwoTo63 = std::uint64_t{1} << 63;

// The value of `digits` in `base`; nullopt when a digit is invalid or the value exceeds 64 bits.
std::optional<std::uint64_t> parse_digits(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Whether a decimal float text, read as 0.d1d2... x 10^e, has e > 0 (it is huge rather than tiny).
// Used only for texts that the conversion reports as out of range.
bool is_huge(std::string_view text) {
  std::size_t at = text.starts_with('-') ? 1 : 0;
  long long digits_before_point = 0;  // significant digits before the point
  long long zeros_after_point = 0;    // zeros after the point before the first significant digit
  bool significant = false;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    significant = significant || text[at] != '0';
    if (significant) ++digits_before_point;
  }
  if (at < text.size() && text[at] == '.') {
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      if (significant) continue;
      if (text[at] != '0') {
        significant = true;
      } else {
        ++zeros_after_point;
      }
    }
  }
  long long exponent = 0;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    for (; at < text.size(); ++at) {
      if (exponent < 1'000'000'000'000LL) exponent = exponent * 10 + (text[at] - '0');
    }
    if (negative) exponent = -exponent;
  }
  if (!significant) return false;
  const long long scale = digits_before_point > 0 ? digits_before_point : -zeros_after_point;
  return scale + exponent > 0;
}

Expression build_float(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) fail_missing("float");
  if (error == std::errc::result_out_of_range) {
    // Too large gives infinity and too small gives zero, keeping the sign.
    value = is_huge(text) ? std::numeric_limits<double>::infinity() : 0.0;
    if (text.starts_with('-')) value = -value;
  } else if (error != std::errc()) {
    fail_missing("float");
  }
  return Expression::make<K::Literal>(Value::floating(value));
}

Expression build_integer(std::string_view text) {
  const bool negative = text.starts_with('-');
  const std::string_view magnitude = negative ? text.substr(1) : text;
  const bool decimal = !magnitude.starts_with("0x") && !magnitude.starts_with("0o");
  const std::optional<std::uint64_t> value = integer_literal_value(magnitude);
  if (value && *value < kTwoTo63) {
    const auto signed_value = static_cast<std::int64_t>(*value);
    return Expression::make<K::Literal>(Value::integer(negative ? -signed_value : signed_value));
  }
  // The smallest integer: in decimal only when written with exactly its 19 digits.
  if (negative && value == kTwoTo63 && (!decimal || magnitude == "9223372036854775808")) {
    return Expression::make<K::Literal>(Value::integer(std::numeric_limits<std::int64_t>::min()));
  }
  fail_overflow(text);
}

Expression build_number(std::string_view text) {
  const bool integer = text.find("0x") != std::string_view::npos ||
                       text.find("0o") != std::string_view::npos ||
                       text.find_first_of(".eE") == std::string_view::npos;
  return integer ? build_integer(text) : build_float(text);
}

// The code unit of a "\uXXXX" escape at `at` in `body`, or nullopt when none stands there.
std::optional<char32_t> unicode_escape_at(std::string_view body, std::size_t at) {
  if (body.substr(at, 2) != "\\u" || at + 6 > body.size()) return std::nullopt;
  const std::optional<std::uint64_t> unit = parse_digits(body.substr(at + 2, 4), 16);
  if (!unit) return std::nullopt;
  return static_cast<char32_t>(*unit);
}

// The text a string literal stands for: quotes removed, escapes decoded. A "\u" escape of a high
// surrogate followed by one of a low surrogate is the one character they encode; any other
// surrogate escape becomes U+FFFD.
std::string decode_string(std::string_view text) {
  const std::string_view body = text.size() >= 2 ? text.substr(1, text.size() - 2) : "";
  std::string out;
  out.reserve(body.size());
  for (std::size_t at = 0; at < body.size(); ++at) {
    if (body[at] != '\\' || at + 1 == body.size()) {
      out += body[at];
      continue;
    }
    switch (const char escape = body[++at]) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        const std::optional<char32_t> unit = unicode_escape_at(body, at - 1);
        if (!unit) {  // not produced by the grammar: keep the text as written
          out += "\\u";
          break;
        }
        at += 4;
        char32_t c = *unit;
        if (c >= 0xD800 && c <= 0xDBFF) {
          const std::optional<char32_t> low = unicode_escape_at(body, at + 1);
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (*low - 0xDC00);
            at += 6;
          } else {
            c = 0xFFFD;
          }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
          c = 0xFFFD;
        }
        append_utf8(out, c);
        break;
      }
      default: out += escape; break;  // the quotes, the backslash and "/" stand for themselves
    }
  }
  return out;
}

}  // namespace

std::optional<std::uint64_t> integer_literal_value(std::string_view text) {
  if (text.starts_with("0x")) return parse_digits(text.substr(2), 16);
  if (text.starts_with("0o")) return parse_digits(text.substr(2), 8);
  return parse_digits(text, 10);
}

Expression build_literal(Node literal, int depth) {
  check_depth(depth);
  const Node form = first_child(literal, "literal");
  switch (form.rule()) {
    case Rule::null_literal: return Expression::make<K::Literal>(Value::null());
    case Rule::boolean_literal: {
      const Node word = first_child(form, "boolean");
      if (word.rule() == Rule::TRUE) return Expression::make<K::Literal>(Value::boolean(true));
      if (word.rule() == Rule::FALSE) return Expression::make<K::Literal>(Value::boolean(false));
      fail_unexpected("boolean", word.rule());
    }
    case Rule::number_literal: return build_number(form.text());
    case Rule::string_literal:
      return Expression::make<K::Literal>(Value::string(decode_string(form.text())));
    case Rule::list_literal: {
      std::vector<Expression> items;
      for (Node item : form.children()) items.push_back(build_expression(item, depth + 1));
      return Expression::make<K::List>(std::move(items));
    }
    case Rule::map_literal: return Expression::make<K::Map>(build_map_literal(form, depth + 1));
    default: fail_unexpected("literal", form.rule());
  }
}

}  // namespace kestrin::ast::detail
