// The Unicode tables: full case mappings of single characters, the final sigma in its contexts, and
// White_Space.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kestrin/common/unicode.hpp"

namespace kestrin {
namespace {

std::string utf8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

TEST(UnicodeTables, CaseMappingsOfSingleCharacters) {
  struct Case {
    char32_t from;
    std::u32string lower;
    std::u32string upper;
  };
  const Case cases[] = {
      {U'A', U"a", U"A"},
      {U'ß', U"ß", U"SS"},
      {0x1E9E, U"ß", {0x1E9E}},            // capital sharp s
      {0x0130, {U'i', 0x0307}, {0x0130}},  // capital I with dot above
      {0x0149, {0x0149}, {0x02BC, U'N'}},  // n preceded by apostrophe
      {0xFB03, {0xFB03}, U"FFI"},          // ligature ffi
      {0x0390, {0x0390}, {0x0399, 0x0308, 0x0301}},
      {0x01C5, {0x01C6}, {0x01C4}},  // titlecase dz with caron
      {0x212A, U"k", {0x212A}},      // Kelvin sign
      {0x2126, {0x03C9}, {0x2126}},  // Ohm sign
      {0x13A0, {0xAB70}, {0x13A0}},  // Cherokee
      {0xAB70, {0xAB70}, {0x13A0}},
      {0x1C90, {0x10D0}, {0x1C90}},     // Georgian Mtavruli
      {0x10400, {0x10428}, {0x10400}},  // Deseret, four bytes
      {0x1E900, {0x1E922}, {0x1E900}},  // Adlam, near the end of the tables
      {0x1F600, {0x1F600}, {0x1F600}},  // past the tables
      {0x10FFFF, {0x10FFFF}, {0x10FFFF}},
      {U'ς', U"ς", U"Σ"},
  };
  for (const Case& c : cases) {
    std::string lower, upper;
    for (char32_t x : c.lower) append_utf8(lower, x);
    for (char32_t x : c.upper) append_utf8(upper, x);
    EXPECT_EQ(unicode_lower(utf8(c.from)), lower) << std::hex << std::uint32_t{c.from};
    EXPECT_EQ(unicode_upper(utf8(c.from)), upper) << std::hex << std::uint32_t{c.from};
  }
}

TEST(UnicodeTables, FinalSigmaFollowsItsContext) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Σ", "σ"},  // nothing cased before
      {"ΑΣ", "ας"},
      {"ΑΣΑ", "ασα"},  // cased after
      {"Α'Σ", "α'ς"},  // case-ignorable characters are skipped on both sides
      {"ΑΣ'", "ας'"},
      {"ΑΣ'Α", "ασ'α"},
      {"ΑΣ.Α", "ασ.α"},
      {"ΑΣ Α", "ας α"},  // a space is neither cased nor ignorable
      {"'Σ", "'σ"},
      {"ΣΣ", "σς"},
      {"Α\u0301Σ", "α\u0301ς"},  // combining mark before
      {"ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},
  };
  for (const auto& [from, to] : cases) EXPECT_EQ(unicode_lower(from), to) << from;
}

TEST(UnicodeTables, WhiteSpace) {
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A,
                     0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_unicode_white_space(c)) << std::hex << std::uint32_t{c};
  }
  for (char32_t c :
       {0x00, 0x08, 0x0E, 0x1C, 0x1F, 0x41, 0x180E, 0x200B, 0x2060, 0xFEFF, 0x3001, 0x10FFFF}) {
    EXPECT_FALSE(is_unicode_white_space(c)) << std::hex << std::uint32_t{c};
  }
}

TEST(Utf8, StepsOverAnyBytesWithoutLeavingTheText) {
  const std::string_view text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a é 😀 z
  EXPECT_EQ(utf8_length(text), 4u);
  EXPECT_EQ(utf8_offset(text, 2), 3u);
  EXPECT_EQ(utf8_offset(text, 9), text.size());
  EXPECT_EQ(utf8_previous(text, text.size() - 1), 3u);
  EXPECT_EQ(decode_utf8(text, 3).code_point, 0x1F600u);

  struct Bad {
    std::string_view bytes;
    std::size_t size;
  };
  // Overlong, surrogate, beyond U+10FFFF, truncated, stray continuation: not decoded.
  for (const Bad& bad : {Bad{"\xC0\x80", 2}, Bad{"\xED\xA0\x80", 3}, Bad{"\xF4\x90\x80\x80", 4},
                         Bad{"\xE2\x82", 2}, Bad{"\x80\x80", 2}, Bad{"\xFF", 1}}) {
    const Utf8Char c = decode_utf8(bad.bytes, 0);
    EXPECT_EQ(c.code_point, Utf8Char::kNotDecoded);
    EXPECT_EQ(c.size, bad.size);
  }
  // Bytes that do not decode pass through case mapping unchanged.
  EXPECT_EQ(unicode_upper("a\xE2\x82z\x80"), "A\xE2\x82Z\x80");
  EXPECT_EQ(unicode_lower("\x80\xCE\xA3"), "\x80\xCF\x83");
  EXPECT_EQ(utf8_length("\x80\x80"
                        "a"),
            2u);
}

}  // namespace
}  // namespace kestrin
