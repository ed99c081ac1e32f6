// Unicode text helpers over UTF-8: full default case mappings and the White_Space property.
#pragma once

#include <string>
#include <string_view>

namespace kestrin {

// Full default lower-case / upper-case mapping of every character (one character may map to
// several; final sigma is handled).
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);

// True for characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Appends the UTF-8 encoding of `c`. REQUIRES: c <= 0x10FFFF.
void append_utf8(std::string& out, char32_t c);

}  // namespace kestrin
