// The shortest round-trip text of floats, and the JSON layout.
#include "kestrin/dump/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "kestrin/value/float_digits.hpp"

namespace kestrin::dump {

// ---- floats -------------------------------------------------------------------------------------

void append_float_text(std::string& out, double value) {
  // Both zeros compare equal to 0, so only the sign bit tells "-0.0" from "0.0".
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  const FloatDigits shortest = shortest_float_digits(value);
  if (shortest.exponent >= -5 && shortest.exponent < 16) {
    const std::size_t start = out.size();
    append_positional_float(out, value);
    // The search begins at `start` because `out` may already hold a point from earlier text. A
    // whole number that comes out as "3" becomes "3.0" and so still reads as a float.
    if (out.find('.', start) == std::string::npos) out += ".0";
    return;
  }
  if (shortest.negative) out += '-';
  const std::string& digits = shortest.digits;
  // Digits "15" with exponent -7 give "1.5e-7"; the lone digit "1" with exponent 16 gives "1e+16",
  // without a point.
  out += digits.front();
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1, std::string::npos);
  }
  out += shortest.exponent < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(shortest.exponent));
}

// ---- JSON layout --------------------------------------------------------------------------------

void JsonWriter::new_line() {
  out_.put('\n');
  for (int i = 0; i < depth_; ++i) out_.write("  ");
}

void JsonWriter::before_value() {
  // `key` has already written the comma, the line feed and the indentation, so its value only
  // clears the flag.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  if (has_items_[depth_]) out_.put(',');
  has_items_[depth_] = true;
  new_line();
}

void JsonWriter::key(std::string_view name) {
  if (has_items_[depth_]) out_.put(',');
  has_items_[depth_] = true;
  new_line();
  write_quoted(name);
  out_.write(": ");
  after_key_ = true;
}

void JsonWriter::open(char bracket) {
  before_value();
  // `has_items_` is indexed by depth and has kMaxDepth entries, so 255 containers can be open at
  // once and the 256th throws before the index would leave the array.
  if (depth_ + 1 >= kMaxDepth) throw std::logic_error("JSON nesting beyond the writer's depth");
  out_.put(bracket);
  ++depth_;
  has_items_[depth_] = false;
}

void JsonWriter::close(char bracket) {
  // Read before the depth drops, since the flag belongs to the container being closed, while its
  // bracket is indented like the line that opened it.
  const bool had_items = has_items_[depth_];
  --depth_;
  if (had_items) new_line();
  out_.put(bracket);
}

void JsonWriter::string(std::string_view text) {
  before_value();
  write_quoted(text);
}

void JsonWriter::write_quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_.put('"');
  // Bytes that need no escape go out in one piece: `a"b` is written as `a`, then `\"`, then `b`.
  std::size_t run = 0;  // start of the bytes not yet written
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that the bytes of multi-byte characters compare above 0x20 and pass through
    // unchanged.
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out_.write(text.substr(run, i - run));
    run = i + 1;
    switch (byte) {
      case '"': out_.write("\\\""); break;
      case '\\': out_.write("\\\\"); break;
      case '\b': out_.write("\\b"); break;
      case '\t': out_.write("\\t"); break;
      case '\n': out_.write("\\n"); break;
      case '\f': out_.write("\\f"); break;
      case '\r': out_.write("\\r"); break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 15]};
        out_.write(std::string_view(escape, sizeof escape));
      }
    }
  }
  out_.write(text.substr(run));
  out_.put('"');
}

void JsonWriter::integer(std::int64_t value) {
  // The longest 64-bit integers take 20 characters, so the conversion cannot run out of room.
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  raw_value(std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  raw_value(std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
}

void JsonWriter::floating(double value) {
  scratch_.clear();
  append_float_text(scratch_, value);
  raw_value(scratch_);
}

}  // namespace kestrin::dump
