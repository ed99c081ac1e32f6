// The JSON reader: buffered reads with their line and column count, the scalars with their fast
// paths for plain strings and numbers, containers and their separators, skipping, and the failure
// texts.
#include "kestrin/dump/json_reader.hpp"

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "kestrin/common/error.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/common/unicode.hpp"
#include "kestrin/dump/json_writer.hpp"
#include "kestrin/dump/os_error.hpp"

namespace kestrin::dump {

namespace {

bool is_digit(int byte) { return byte >= '0' && byte <= '9'; }

bool is_white_space(char byte) {
  return byte == ' ' || byte == '\n' || byte == '\t' || byte == '\r';
}

// The first byte in [at, end) that is not white space, or `end`.
const char* skip_white_space(const char* at, const char* end) {
  if (at != end && !is_white_space(*at)) return at;
#if defined(__SSE2__)
  // Pretty-printed files put a line feed and a run of blanks before most values: 16 bytes a step.
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i carriage_return = _mm_set1_epi8('\r');
  while (end - at >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i white = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, blank), _mm_cmpeq_epi8(bytes, line_feed)),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, tab), _mm_cmpeq_epi8(bytes, carriage_return)));
    const auto other = static_cast<unsigned>(~_mm_movemask_epi8(white)) & 0xFFFFu;
    if (other != 0) return at + std::countr_zero(other);
    at += 16;
  }
#endif
  while (at != end && is_white_space(*at)) ++at;
  return at;
}

// The number of line feeds in [at, end).
std::uint64_t count_line_feeds(const char* at, const char* end) {
  std::uint64_t count = 0;
#if defined(__SSE2__)
  const __m128i line_feed = _mm_set1_epi8('\n');
  for (; end - at >= 16; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    count += static_cast<unsigned>(
        std::popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, line_feed)))));
  }
#endif
  return count + static_cast<std::uint64_t>(std::count(at, end, '\n'));
}

// The first byte in [at, end) that ends a plain run of string bytes ('"', '\\' or a control
// character), or `end`; clears `ascii` when the run before it has a byte above 0x7F.
const char* plain_run_end(const char* at, const char* end, bool& ascii) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  while (end - at >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control);
    const __m128i stops = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
    const auto stop_bits = static_cast<unsigned>(_mm_movemask_epi8(stops));
    const auto high_bits = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (stop_bits != 0) {
      const int stop = std::countr_zero(stop_bits);
      if ((high_bits & ((1u << stop) - 1)) != 0) ascii = false;
      return at + stop;
    }
    if (high_bits != 0) ascii = false;
    at += 16;
  }
#endif
  for (; at != end; ++at) {
    const auto byte = static_cast<unsigned char>(*at);
    if (byte < 0x20 || byte == '"' || byte == '\\') break;
    if (byte > 0x7F) ascii = false;
  }
  return at;
}

int hex_digit(int byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

// Whether `text` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_utf8(std::string_view text) {
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = at + text.size();
  while (at < end) {
    const unsigned char lead = *at;
    if (lead < 0x80) {
      ++at;
      continue;
    }
    int length = 0;
    std::uint32_t code_point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code_point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code_point = lead & 0x07;
    } else {
      return false;
    }
    if (end - at < length) return false;
    for (int i = 1; i < length; ++i) {
      if ((at[i] & 0xC0) != 0x80) return false;
      code_point = code_point << 6 | (at[i] & 0x3F);
    }
    if ((length == 3 && (code_point < 0x800 || (code_point >= 0xD800 && code_point <= 0xDFFF))) ||
        (length == 4 && (code_point < 0x10000 || code_point > 0x10FFFF))) {
      return false;
    }
    at += length;
  }
  return true;
}

// A string as messages quote it: between double quotes, with quotes, backslashes and control
// characters escaped.
std::string quoted_for_message(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u{";
          if (byte >= 0x10) out += kHex[byte >> 4];
          out += kHex[byte & 15];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

JsonReader::JsonReader(int descriptor, std::string_view read_already) : descriptor_(descriptor) {
  try {
    buffer_ = std::make_unique<char[]>(kBufferSize);
  } catch (...) {
    ::close(descriptor_);
    throw;
  }
  end_ = read_already.copy(buffer_.get(), kBufferSize);
}

JsonReader::~JsonReader() { ::close(descriptor_); }

std::pair<std::uint64_t, std::uint64_t> JsonReader::position() const {
  const std::size_t looked = pos_ + (peeked_ ? 1 : 0);
  const char* const begin = buffer_.get();
  const std::uint64_t lines = count_line_feeds(begin, begin + looked);
  if (lines == 0) return {1 + lines_before_buffer_, column_at_buffer_ + looked};
  const auto* const last_line_feed = static_cast<const char*>(memrchr(begin, '\n', looked));
  return {1 + lines_before_buffer_ + lines,
          static_cast<std::uint64_t>(begin + looked - last_line_feed - 1)};
}

bool JsonReader::refill() {
  if (at_end_) return false;
  const auto [line, column] = position();  // every byte of the buffer has been looked at
  lines_before_buffer_ = line - 1;
  column_at_buffer_ = column;
  // The read may wait as long as the other end likes, and only a signal that comes while it
  // waits cuts it short: one that came while the last piece was parsed is answered first.
  check_interrupt();
  for (;;) {
    const ssize_t got = ::read(descriptor_, buffer_.get(), kBufferSize);
    if (got < 0) {
      if (errno != EINTR) throw ReadFailure{os_error_text(errno)};
      check_interrupt();  // a pipe may stall: a signal's handler decides whether to go on
      continue;
    }
    pos_ = 0;
    end_ = static_cast<std::size_t>(got);
    peeked_ = false;
    if (got == 0) at_end_ = true;
    return got > 0;
  }
}

int JsonReader::skip_white_space_and_peek() {
  for (;;) {
    const char* const at = skip_white_space(buffer_.get() + pos_, buffer_.get() + end_);
    pos_ = static_cast<std::size_t>(at - buffer_.get());
    if (pos_ < end_) {
      peeked_ = true;
      return static_cast<unsigned char>(*at);
    }
    if (!refill()) return -1;
  }
}

// ---- failures -----------------------------------------------------------------------------------

void JsonReader::fail(std::string_view message) {
  const auto [line, column] = position();
  std::string text(message);
  text += " at line ";
  text += std::to_string(line);
  text += " column ";
  text += std::to_string(column);
  throw ReadFailure{std::move(text)};
}

void JsonReader::fail_later(std::string message) { throw ReadFailure{std::move(message), false}; }

std::string JsonReader::describe(const JsonNumber& number) const {
  switch (number.kind) {
    case JsonNumber::Kind::Unsigned:
      return "integer `" + std::to_string(number.unsigned_value) + "`";
    case JsonNumber::Kind::Negative:
      return "integer `" + std::to_string(number.negative_value) + "`";
    case JsonNumber::Kind::WideInteger: return "integer `" + number_text_ + "`";
    case JsonNumber::Kind::Float: break;
  }
  std::string text = "floating point `";
  append_float_text(text, number.float_value);
  text += '`';
  return text;
}

void JsonReader::invalid_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case 'n':
      eat();
      literal("ull");
      found = "null";
      break;
    case 't':
      eat();
      literal("rue");
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      literal("alse");
      found = "boolean `false`";
      break;
    case '"': found = "string " + quoted_for_message(string()); break;
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
      const int byte = peek();
      if (byte < 0) fail("EOF while parsing a value");
      if (byte != '-' && !is_digit(byte)) fail("expected value");
      found = describe(number());
    }
  }
  fail("invalid type: " + found + ", expected " + std::string(expected));
}

void JsonReader::invalid_string_type(std::string_view text, std::string_view expected) {
  fail("invalid type: string " + quoted_for_message(text) + ", expected " + std::string(expected));
}

void JsonReader::invalid_value(const JsonNumber& number, std::string_view expected) {
  fail("invalid value: " + describe(number) + ", expected " + std::string(expected));
}

void JsonReader::invalid_number_type(const JsonNumber& number, std::string_view expected) {
  fail("invalid type: " + describe(number) + ", expected " + std::string(expected));
}

// ---- scalars ------------------------------------------------------------------------------------

void JsonReader::literal(std::string_view rest) {
  for (const char expected : rest) {
    const int byte = peek();
    if (byte < 0) fail("EOF while parsing a value");
    eat();
    if (byte != static_cast<unsigned char>(expected)) fail("expected ident");
  }
}

int JsonReader::next_or_eof_in_string() {
  const int byte = peek();
  if (byte < 0) fail("EOF while parsing a string");
  eat();
  return byte;
}

std::uint16_t JsonReader::hex_escape() {
  int digits[4];
  for (int& digit : digits) digit = hex_digit(next_or_eof_in_string());
  for (const int digit : digits) {
    if (digit < 0) fail("invalid escape");
  }
  return static_cast<std::uint16_t>(digits[0] << 12 | digits[1] << 8 | digits[2] << 4 | digits[3]);
}

void JsonReader::escape() {
  switch (next_or_eof_in_string()) {
    case '"': scratch_ += '"'; return;
    case '\\': scratch_ += '\\'; return;
    case '/': scratch_ += '/'; return;
    case 'b': scratch_ += '\b'; return;
    case 'f': scratch_ += '\f'; return;
    case 'n': scratch_ += '\n'; return;
    case 'r': scratch_ += '\r'; return;
    case 't': scratch_ += '\t'; return;
    case 'u': break;
    default: fail("invalid escape");
  }
  const std::uint16_t first = hex_escape();
  if (first >= 0xDC00 && first <= 0xDFFF) fail("lone leading surrogate in hex escape");
  if (first < 0xD800 || first > 0xDBFF) {
    append_utf8(scratch_, first);
    return;
  }
  if (next_or_eof_in_string() != '\\') fail("unexpected end of hex escape");
  if (next_or_eof_in_string() != 'u') fail("unexpected end of hex escape");
  const std::uint16_t second = hex_escape();
  if (second < 0xDC00 || second > 0xDFFF) fail("lone leading surrogate in hex escape");
  append_utf8(scratch_, 0x10000 + ((std::uint32_t{first} - 0xD800) << 10 | (second - 0xDC00)));
}

std::string_view JsonReader::string() {
  eat();  // the opening quote
  char* const buffer = buffer_.get();
  bool ascii = true;
  const char* stop = plain_run_end(buffer + pos_, buffer + end_, ascii);
  if (stop != buffer + end_ && *stop == '"') {
    // The common case: the whole string is in the buffer and has no escape.
    const std::string_view text(buffer + pos_, static_cast<std::size_t>(stop - buffer) - pos_);
    pos_ = static_cast<std::size_t>(stop - buffer) + 1;
    if (!ascii && !is_utf8(text)) fail("invalid unicode code point");
    return text;
  }
  scratch_.clear();
  for (;;) {
    // The plain bytes in the buffer in one step.
    stop = plain_run_end(buffer + pos_, buffer + end_, ascii);
    scratch_.append(buffer + pos_, static_cast<std::size_t>(stop - buffer) - pos_);
    pos_ = static_cast<std::size_t>(stop - buffer);
    const int byte = next_or_eof_in_string();
    if (byte == '"') break;
    if (byte == '\\') {
      escape();
    } else if (byte < 0x20) {
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    } else {
      scratch_ += static_cast<char>(byte);  // the buffer ended within a plain run
    }
  }
  if (!is_utf8(scratch_)) fail("invalid unicode code point");
  return scratch_;
}

bool JsonReader::plain_number(JsonNumber& result) {
  const char* const begin = buffer_.get() + pos_;
  const char* const end = buffer_.get() + end_;
  const char* at = begin;
  const bool negative = *at == '-';  // pos_ < end_: the first byte is peeked
  if (negative) ++at;
  const char* const digits = at;
  std::uint64_t significand = 0;
  while (at != end && is_digit(*at)) significand = significand * 10 + (*at++ - '0');
  const std::ptrdiff_t whole_digits = at - digits;
  // Up to 19 digits cannot overflow; a leading zero before more digits is left to the full read.
  if (whole_digits == 0 || whole_digits > 19 || (whole_digits > 1 && *digits == '0')) return false;
  bool is_float = false;
  if (at != end && *at == '.') {
    const char* const fraction = ++at;
    while (at != end && is_digit(*at)) ++at;
    if (at == fraction) return false;
    is_float = true;
  }
  if (at != end && (*at == 'e' || *at == 'E')) {
    ++at;
    if (at != end && (*at == '+' || *at == '-')) ++at;
    const char* const exponent = at;
    while (at != end && is_digit(*at)) ++at;
    if (at == exponent) return false;
    is_float = true;
  }
  if (at == end) return false;  // the number may go on in the next piece of the file
  if (is_float) {
    const auto converted = std::from_chars(begin, at, result.float_value);
    if (converted.ec != std::errc() || converted.ptr != at) return false;
    result.kind = JsonNumber::Kind::Float;
  } else if (!negative || significand == 0) {
    result.kind = JsonNumber::Kind::Unsigned;  // -0 is the integer 0
    result.unsigned_value = significand;
    result.float_value = negative ? -0.0 : static_cast<double>(significand);
  } else if (significand <= std::uint64_t{1} << 63) {
    result.kind = JsonNumber::Kind::Negative;
    result.negative_value = static_cast<std::int64_t>(0 - significand);
    result.float_value = static_cast<double>(result.negative_value);
  } else {
    return false;  // a negative integer beyond 64 bits
  }
  pos_ = static_cast<std::size_t>(at - buffer_.get());
  peeked_ = true;  // the byte after the number was looked at
  return true;
}

JsonNumber JsonReader::number() {
  JsonNumber result;
  if (plain_number(result)) return result;
  const bool negative = peek() == '-';
  if (negative) eat();
  int byte = peek();
  if (byte < 0) fail("EOF while parsing a value");
  eat();
  std::uint64_t significand = 0;
  std::int64_t whole_digits = 0;  // of the integer part, without a lone "0"
  bool is_float = false;
  // The text is kept only for a number read as a float, from the first sign of one on.
  number_text_.clear();
  const auto begin_float_text = [&] {
    if (negative) number_text_ += '-';
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, significand);
    number_text_.append(digits, written.ptr);
    is_float = true;
  };
  if (byte == '0') {
    if (is_digit(peek())) fail("invalid number");
  } else if (byte >= '1' && byte <= '9') {
    significand = static_cast<std::uint64_t>(byte - '0');
    whole_digits = 1;
    while (is_digit(byte = peek())) {
      eat();
      ++whole_digits;
      const auto digit = static_cast<std::uint64_t>(byte - '0');
      if (!is_float && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        begin_float_text();  // beyond 64 bits: read on as a float
      }
      if (is_float) {
        number_text_ += static_cast<char>(byte);
      } else {
        significand = significand * 10 + digit;
      }
    }
  } else {
    fail("invalid number");
  }
  std::int64_t exponent = 0;
  bool fraction_nonzero_seen = false;
  if (peek() == '.') {
    eat();
    if (!is_float) begin_float_text();
    number_text_ += '.';
    bool any_digit = false;
    while (is_digit(byte = peek())) {
      eat();
      any_digit = true;
      number_text_ += static_cast<char>(byte);
      // Leading zeros of a fraction below 1 lower the magnitude.
      if (whole_digits <= 0 && !fraction_nonzero_seen) {
        if (byte == '0') {
          --whole_digits;
        } else {
          fraction_nonzero_seen = true;
        }
      }
    }
    if (!any_digit) fail(peek() < 0 ? "EOF while parsing a value" : "invalid number");
  }
  byte = peek();
  if (byte == 'e' || byte == 'E') {
    eat();
    if (!is_float) begin_float_text();
    number_text_ += 'e';
    bool exponent_negative = false;
    byte = peek();
    if (byte == '+' || byte == '-') {
      eat();
      exponent_negative = byte == '-';
      number_text_ += static_cast<char>(byte);
    }
    byte = peek();
    if (byte >= 0) eat();
    if (!is_digit(byte)) fail("invalid number");
    number_text_ += static_cast<char>(byte);
    exponent = byte - '0';
    while (is_digit(byte = peek())) {
      eat();
      number_text_ += static_cast<char>(byte);
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (byte - '0');
    }
    if (exponent_negative) exponent = -exponent;
  }
  // An integer written without fraction or exponent stays an integer, also beyond 64 bits (where
  // its text, kept from the first digit past them, holds it).
  const bool integer = number_text_.find_first_of(".eE") == std::string::npos;
  if (!is_float) {
    if (!negative || significand == 0) {
      result.kind = JsonNumber::Kind::Unsigned;  // -0 is the integer 0
      result.unsigned_value = significand;
      result.float_value = negative ? -0.0 : static_cast<double>(significand);
      return result;
    }
    if (significand <= std::uint64_t{1} << 63) {
      result.kind = JsonNumber::Kind::Negative;
      result.negative_value = static_cast<std::int64_t>(0 - significand);
      result.float_value = static_cast<double>(result.negative_value);
      return result;
    }
    begin_float_text();  // a negative integer beyond 64 bits
  }
  result.kind = integer ? JsonNumber::Kind::WideInteger : JsonNumber::Kind::Float;
  const char* first = number_text_.data();
  const char* last = first + number_text_.size();
  const auto converted = std::from_chars(first, last, result.float_value);
  if (converted.ec == std::errc::result_out_of_range) {
    // Too small rounds to zero; too large has no float.
    if (whole_digits + exponent > 0) fail("number out of range");
    result.float_value = negative ? -0.0 : 0.0;
  }
  return result;
}

JsonNumber JsonReader::integer_at_hand(std::string_view expected) {
  const int byte = peek_value();
  if (byte != '-' && !is_digit(byte)) invalid_type(expected);
  JsonNumber number = this->number();
  if (number.kind == JsonNumber::Kind::Float) invalid_number_type(number, expected);
  if (number.kind == JsonNumber::Kind::WideInteger) invalid_value(number, expected);
  return number;
}

std::int64_t JsonReader::signed_integer(std::int64_t min, std::int64_t max,
                                        std::string_view expected) {
  const JsonNumber number = integer_at_hand(expected);
  if (number.kind == JsonNumber::Kind::Negative) {
    if (number.negative_value < min) invalid_value(number, expected);
    return number.negative_value;
  }
  if (number.unsigned_value > static_cast<std::uint64_t>(max)) invalid_value(number, expected);
  return static_cast<std::int64_t>(number.unsigned_value);
}

std::uint64_t JsonReader::unsigned_integer(std::uint64_t max, std::string_view expected) {
  const JsonNumber number = integer_at_hand(expected);
  if (number.kind == JsonNumber::Kind::Negative || number.unsigned_value > max) {
    invalid_value(number, expected);
  }
  return number.unsigned_value;
}

std::string_view JsonReader::string_value() {
  if (peek_value() != '"') invalid_type("a string");
  return string();
}

// ---- containers ---------------------------------------------------------------------------------

bool JsonReader::next_item(bool& first, char closing) {
  const bool list = closing == ']';
  int byte = peek_value();
  if (byte == closing) return false;
  if (byte == ',' && !first) {
    eat();
    byte = peek_value();
    if (byte == closing) fail("trailing comma");
  } else if (byte < 0) {
    fail(list ? "EOF while parsing a list" : "EOF while parsing an object");
  } else if (!first) {
    fail(list ? "expected `,` or `]`" : "expected `,` or `}`");
  }
  if (byte < 0) fail("EOF while parsing a value");
  if (!list && byte != '"') fail("key must be a string");
  first = false;
  return true;
}

void JsonReader::member_colon() {
  const int byte = peek_value();
  if (byte == ':') {
    eat();
    return;
  }
  fail(byte < 0 ? "EOF while parsing an object" : "expected `:`");
}

void JsonReader::end_container(char closing) {
  const int byte = peek_value();
  if (byte == closing) {
    eat();
    return;
  }
  if (byte < 0) fail(closing == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
  if (byte == ',') {
    if (closing == ']') {
      eat();
      if (peek_value() == ']') fail("trailing comma");
    } else {
      fail("trailing comma");
    }
  }
  fail("trailing characters");
}

void JsonReader::position_after_failure(ReadFailure& failure, char closing) {
  // Reads on as the container's end check would, so the failure points where reading stopped.
  try {
    const int byte = peek_value();
    if (byte == closing) {
      eat();
    } else if (byte == ',' && closing == ']') {
      eat();
      peek_value();
    }
  } catch (const ReadFailure&) {
    // A failed read here leaves the position where it is.
  }
  std::string message = std::move(failure.message);
  try {
    fail(message);
  } catch (ReadFailure& positioned) {
    failure = std::move(positioned);
  }
}

void JsonReader::skip_value() {
  const int byte = peek_value();
  switch (byte) {
    case -1: fail("EOF while parsing a value");
    case 'n':
      eat();
      literal("ull");
      return;
    case 't':
      eat();
      literal("rue");
      return;
    case 'f':
      eat();
      literal("alse");
      return;
    case '"': string(); return;
    case '[':
      in_container(']', [&] {
        bool first = true;
        while (next_element(first)) skip_value();
      });
      return;
    case '{':
      in_container('}', [&] {
        bool first = true;
        while (next_member(first)) {
          string();
          member_colon();
          skip_value();
        }
      });
      return;
    default:
      if (byte != '-' && !is_digit(byte)) fail("expected value");
      number();
  }
}

void JsonReader::finish() {
  if (peek_value() >= 0) fail("trailing characters");
}

}  // namespace kestrin::dump
