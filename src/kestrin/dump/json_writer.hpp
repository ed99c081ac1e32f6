// Pretty-printed JSON text written into a dump's output file (dump_file.hpp).
//
// `JsonWriter` lays JSON text out: two spaces of indentation per level, one member or element per
// line, ": " after keys, "{}" and "[]" for empty containers, no line feed after the last closing
// bracket. It writes through the output file's buffer; the file's failures pass through it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kestrin/dump/dump_file.hpp"

namespace kestrin::dump {

// The text of a float: the shortest digits that read back to the same number, in plain decimal
// when 1e-5 <= |value| < 1e16 (always with a fraction: 3.0, -0.0), else in scientific notation with
// a signed exponent (1e+16, 1.5e-7). REQUIRES: `value` is finite.
void append_float_text(std::string& out, double value);

class JsonWriter {
 public:
  explicit JsonWriter(DumpOutputFile& out) : out_(out) {}

  // Containers. A member's key comes first through `key`; elements need nothing before them.
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name);

  // Scalars, each a value of the current member or element.
  void string(std::string_view text);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  // REQUIRES: `value` is finite.
  void floating(double value);
  void boolean(bool value) { raw_value(value ? "true" : "false"); }
  void null() { raw_value("null"); }

 private:
  static constexpr int kMaxDepth = 256;

  void open(char bracket);
  void close(char bracket);
  // Starts a value: the separator and indentation of an element (keys handle their own members).
  void before_value();
  void raw_value(std::string_view text) {
    before_value();
    out_.write(text);
  }
  void new_line();
  // `text` between double quotes, with the JSON escapes.
  void write_quoted(std::string_view text);

  DumpOutputFile& out_;
  int depth_ = 0;
  bool after_key_ = false;
  bool has_items_[kMaxDepth] = {};
  std::string scratch_;
};

}  // namespace kestrin::dump
