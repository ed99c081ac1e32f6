// A streaming JSON reader over a file, for the dump reader.
//
// The reader pulls bytes through a 64 KiB buffer and offers the pieces a schema-driven reader is
// built from: white space and one byte of look-ahead, strings, numbers, the literals, the
// separators of arrays and objects, records in object or array form, skipping a value, and the
// nesting bound (127 levels of arrays and objects; the 128th fails with "recursion limit
// exceeded"). It recurses only through `skip_value` and the callers' containers, always inside
// that bound.
//
// Positions. Every byte the reader has looked at counts, the look-ahead byte included: the line
// (from 1) and column (bytes on the line, 0 before the first) of a failure are those of the last
// byte looked at. A failure found by the schema after a value was read (a missing field, say) is
// raised with `fail_later` and positioned by the innermost enclosing container, which first reads
// on to its closing bracket or separator.
//
// Failures throw `ReadFailure` carrying the finished message: "<message> at line L column C", or
// the system's description of a failed read (without position). Reading waits as long as the file
// makes it (a stalled pipe); a signal meanwhile asks the interrupt hook (common/interrupt.hpp),
// which may end the wait with `Interrupted`. Every read of the file consults the hook first, so a
// signal that came while the previous piece was parsed is answered too, and no token, however
// long, is parsed further than one buffer past a consultation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kestrin::dump {

struct ReadFailure {
  std::string message;
  bool positioned = true;
};

// A JSON number: an integer in 64 bits (-0 is the integer 0), an integer beyond them, or a number
// with a fraction or an exponent. `float_value` holds every kind's value as a float (-0.0 for -0).
struct JsonNumber {
  enum class Kind : std::uint8_t { Unsigned, Negative, WideInteger, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double float_value = 0;
};

// The shape of a record: its name for messages ("struct GraphDump"), its length text ("struct
// GraphDump with 6 elements") and its fields in order. `optional_field` may be absent from the
// object form (-1: none may).
struct RecordShape {
  std::string_view name;
  std::string_view length_text;
  std::span<const std::string_view> fields;
  int optional_field = -1;
};

class JsonReader {
 public:
  // Reads the file open as `descriptor`, which the reader closes when it goes, from where the
  // descriptor stands; the text begins with `read_already` (at most a buffer's size), the bytes
  // the caller has read from the descriptor before.
  JsonReader(int descriptor, std::string_view read_already);
  ~JsonReader();
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // ---- bytes ----

  // The next byte, looked at but not consumed; -1 at the end of the file.
  int peek() {
    if (pos_ == end_ && !refill()) return -1;
    peeked_ = true;
    return static_cast<unsigned char>(buffer_[pos_]);
  }
  // Consumes the byte that `peek` returned. REQUIRES: peek() != -1 just before.
  void eat() {
    ++pos_;
    peeked_ = false;
  }
  // Skips white space and returns the next byte as `peek` does.
  int peek_value() {
    if (pos_ != end_ && static_cast<unsigned char>(buffer_[pos_]) > ' ') {
      peeked_ = true;  // no white space to skip: the common case between tokens of a value
      return static_cast<unsigned char>(buffer_[pos_]);
    }
    return skip_white_space_and_peek();
  }

  // ---- scalars ----

  // The string at hand (REQUIRES: the peeked byte is '"'), unescaped; valid until the next call
  // (it may view the read buffer).
  std::string_view string();
  // The number at hand. REQUIRES: the peeked byte is '-' or a digit.
  JsonNumber number();
  // The rest of a literal whose first letter was consumed ("ull" of null).
  void literal(std::string_view rest);

  // The integer at hand, from `min` to `max`: a number with a fraction or exponent is the
  // invalid-type error, an integer outside the range the invalid-value error, anything else the
  // invalid-type error, all naming `expected` ("i64", "u32", …).
  std::int64_t signed_integer(std::int64_t min, std::int64_t max, std::string_view expected);
  std::uint64_t unsigned_integer(std::uint64_t max, std::string_view expected);
  // The string at hand; anything else is the invalid-type error "a string".
  std::string_view string_value();

  // ---- containers ----

  // Whether another element follows in the array being read (its first byte then peeked), false
  // at its closing bracket (peeked). `first` tracks the separators.
  bool next_element(bool& first) { return next_item(first, ']'); }
  // Whether another member follows; its key is then peeked. `first` as above.
  bool next_member(bool& first) { return next_item(first, '}'); }
  // The ':' after a key, and the white space before it.
  void member_colon();

  // Runs `body` inside the array or object whose opening bracket is peeked, then checks the
  // closing bracket. Positions a `fail_later` failure of the body.
  template <typename Body>
  void in_container(char closing, Body&& body) {
    enter();
    eat();
    try {
      body();
    } catch (ReadFailure& failure) {
      --depth_;
      if (!failure.positioned) position_after_failure(failure, closing);
      throw;
    }
    --depth_;
    end_container(closing);
  }

  // Reads the array at hand, calling `element()` with each element at hand; anything else is the
  // invalid-type error "a sequence".
  template <typename Element>
  void sequence(Element&& element) {
    if (peek_value() != '[') invalid_type("a sequence");
    in_container(']', [&] {
      bool first = true;
      while (next_element(first)) element();
    });
  }

  // Reads a record in object form (keys in any order, unknown keys skipped) or array form (the
  // fields in order). `read_field(index)` reads the value of field `index`, which is at hand.
  // Fails with the missing-field, duplicate-field, invalid-length and invalid-type errors.
  template <typename ReadField>
  void record(const RecordShape& shape, ReadField&& read_field);

  // Skips one well-formed value.
  void skip_value();
  // Checks that only white space follows the value read.
  void finish();

  // ---- failures ----

  // Fails at the current position.
  [[noreturn]] void fail(std::string_view message);
  // Fails with a message that the enclosing container positions.
  [[noreturn]] static void fail_later(std::string message);
  // "invalid type: <the value at hand>, expected <expected>"; reads the value at hand to describe
  // it (its first byte peeked).
  [[noreturn]] void invalid_type(std::string_view expected);
  // "invalid value: <number>, expected <expected>", at the current position.
  [[noreturn]] void invalid_value(const JsonNumber& number, std::string_view expected);
  // "invalid type: <number>, expected <expected>" for a number already read.
  [[noreturn]] void invalid_number_type(const JsonNumber& number, std::string_view expected);
  // "invalid type: string \"<text>\", expected <expected>" for a string already read.
  [[noreturn]] void invalid_string_type(std::string_view text, std::string_view expected);
  // The description of a number in messages: integer `5`, floating point `2.0`.
  // REQUIRES: `number` is the last number read.
  std::string describe(const JsonNumber& number) const;

  // Checks the nesting bound for the container whose opening bracket is peeked.
  void enter() {
    if (++depth_ >= kDepthLimit) fail("recursion limit exceeded");
  }
  void leave() { --depth_; }

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;
  static constexpr int kDepthLimit = 128;

  // Reads the next piece of the file into the buffer; false at the end of the file.
  bool refill();
  int skip_white_space_and_peek();
  // The line and column of the last byte looked at. Positions serve failure messages only, so
  // they are counted when asked for, from the buffer and what the bytes before it added up to.
  std::pair<std::uint64_t, std::uint64_t> position() const;
  // The number at hand when the whole of it lies in the buffer and it is an integer of up to 19
  // digits or a float in range; false, with nothing consumed, for anything else.
  bool plain_number(JsonNumber& result);
  bool next_item(bool& first, char closing);
  // The integer at hand (a float is the invalid-type error).
  JsonNumber integer_at_hand(std::string_view expected);
  void end_container(char closing);
  void position_after_failure(ReadFailure& failure, char closing);
  // The byte after a backslash in a string, and what it stands for, appended to scratch_.
  void escape();
  std::uint16_t hex_escape();
  int next_or_eof_in_string();

  int descriptor_ = -1;
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool peeked_ = false;
  bool at_end_ = false;
  // Line feeds in the bytes before the buffer, and the bytes after the last of them.
  std::uint64_t lines_before_buffer_ = 0;
  std::uint64_t column_at_buffer_ = 0;
  int depth_ = 0;
  std::string scratch_;
  std::string number_text_;
};

template <typename ReadField>
void JsonReader::record(const RecordShape& shape, ReadField&& read_field) {
  const int field_count = static_cast<int>(shape.fields.size());
  const int opening = peek_value();
  if (opening < 0) fail("EOF while parsing a value");
  if (opening == '[') {
    in_container(']', [&] {
      bool first = true;
      for (int index = 0; index < field_count; ++index) {
        if (!next_element(first)) {
          fail_later("invalid length " + std::to_string(index) + ", expected " +
                     std::string(shape.length_text));
        }
        read_field(index);
      }
    });
    return;
  }
  if (opening != '{') invalid_type(shape.name);
  in_container('}', [&] {
    std::uint32_t seen = 0;
    bool first = true;
    while (next_member(first)) {
      const std::string_view key = string();
      int index = 0;
      while (index < field_count && shape.fields[index] != key) ++index;
      if (index < field_count && (seen & (1u << index)) != 0) {
        fail_later("duplicate field `" + std::string(key) + "`");
      }
      member_colon();
      if (index == field_count) {
        skip_value();
        continue;
      }
      seen |= 1u << index;
      read_field(index);
    }
    for (int index = 0; index < field_count; ++index) {
      if ((seen & (1u << index)) == 0 && index != shape.optional_field) {
        fail_later("missing field `" + std::string(shape.fields[index]) + "`");
      }
    }
  });
}

}  // namespace kestrin::dump
