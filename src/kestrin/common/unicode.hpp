// Unicode text helpers over UTF-8: character stepping, full default case mappings and the
// White_Space property.
//
// Texts are UTF-8 (every string Value is valid UTF-8). The helpers never read outside the text they
// are given, whatever its bytes: a character starts at every byte that is not a continuation byte
// (10xxxxxx), and a sequence that does not decode is kept byte for byte and mapped to nothing.
// The tables come from tools/gen_unicode_case_tables.py (one Unicode version for every table).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrin {

// A character decoded from UTF-8: its code point and the bytes it occupies. `code_point` is
// kNotDecoded for bytes that do not form a valid sequence.
struct Utf8Char {
  static constexpr char32_t kNotDecoded = 0xFFFFFFFF;
  char32_t code_point;
  std::size_t size;
};

inline bool is_utf8_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The character that starts at `at`. REQUIRES: at < text.size().
Utf8Char decode_utf8(std::string_view text, std::size_t at);

// The start of the character that ends at `end`. REQUIRES: 0 < end <= text.size().
std::size_t utf8_previous(std::string_view text, std::size_t end);

// The number of characters of `text`.
std::size_t utf8_length(std::string_view text);

// The byte offset of character `n` of `text`, or text.size() when it has no more than n
// characters.
std::size_t utf8_offset(std::string_view text, std::size_t n);

// Appends the UTF-8 form of `c`. REQUIRES: c is a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// Full default lower-case / upper-case mapping of every character (one character may map to
// several; a capital sigma at the end of a word lower-cases to the final form).
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);

// True for characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

}  // namespace kestrin
