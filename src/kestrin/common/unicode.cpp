// Placeholder ASCII definitions, replaced by the table-driven implementation.
#include "kestrin/common/unicode.hpp"

namespace kestrin {

std::string unicode_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string unicode_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool is_unicode_white_space(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

}  // namespace kestrin
