// UTF-8 decoding and stepping, the full case mappings with the final-sigma rule, and the
// White_Space property, over the generated tables.
#include "kestrin/common/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "kestrin/common/unicode_tables.hpp"

namespace kestrin {

namespace {

namespace tables = unicode_tables;

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

// True when `c` lies inside the inversion list `boundaries`.
template <std::size_t N>
bool in_inversion_list(const std::uint32_t (&boundaries)[N], char32_t c) {
  // The list must be sorted ascending. The count of boundaries at or below `c` is odd inside a
  // range, so a range holds its first boundary but not its second: with {0x41, 0x5B}, 0x41 counts
  // 1 (inside) and 0x5B counts 2 (outside).
  const auto* after = std::upper_bound(std::begin(boundaries), std::end(boundaries), c);
  return (after - std::begin(boundaries)) % 2 == 1;
}

bool is_case_ignorable(char32_t c) {
  return in_inversion_list(tables::kCaseIgnorableBoundaries, c);
}
bool is_cased(char32_t c) { return in_inversion_list(tables::kCasedBoundaries, c); }

// The code point of a decoded character, or kNotDecoded.
char32_t code_point_at(std::string_view text, std::size_t at) {
  return decode_utf8(text, at).code_point;
}

// A capital sigma at [at, at + size) takes the final form when a cased character precedes it and
// none follows it, case-ignorable characters skipped on both sides. Each scan stops at the first
// character that is not case-ignorable, so every character is scanned at most twice per text.
bool is_final_sigma(std::string_view text, std::size_t at, std::size_t size) {
  std::size_t before = at;
  char32_t c = Utf8Char::kNotDecoded;
  while (before > 0) {
    before = utf8_previous(text, before);
    c = code_point_at(text, before);
    if (!is_case_ignorable(c)) break;
  }
  // `before == at` means the sigma opens the text, so `c` was never read. An ignorable `c` means
  // the scan reached the start of the text without finding a letter to follow.
  if (before == at || is_case_ignorable(c) || !is_cased(c)) return false;
  for (std::size_t after = at + size; after < text.size();) {
    const Utf8Char next = decode_utf8(text, after);
    if (!is_case_ignorable(next.code_point)) return !is_cased(next.code_point);
    after += next.size;
  }
  return true;
}

// A two-stage lookup: `blocks` gives the block number for the high bits of a code point, and
// `entries` holds the blocks one after another. Code points from `limit` on map to themselves and
// must not index `blocks`.
struct CaseTable {
  std::uint32_t limit;
  const std::uint8_t* blocks;
  const std::int32_t* entries;
};

constexpr CaseTable kLowerTable{tables::kLowerLimit, tables::kLowerBlocks, tables::kLowerEntries};
constexpr CaseTable kUpperTable{tables::kUpperLimit, tables::kUpperBlocks, tables::kUpperEntries};

void append_mapped(std::string& out, const CaseTable& table, char32_t c) {
  if (c >= table.limit) return append_utf8(out, c);
  constexpr int kShift = tables::kCaseBlockShift;
  const std::uint32_t block = table.blocks[c >> kShift];
  const std::int32_t entry = table.entries[(block << kShift) | (c & ((1u << kShift) - 1))];
  // An even entry is twice the distance to the mapped character: 64 takes U+0391 to U+03B1, and
  // -64 takes it back, the unsigned sum wrapping as needed.
  if (entry % 2 == 0) return append_utf8(out, static_cast<char32_t>(c + entry / 2));
  // An odd entry is twice an offset into kCaseSequences plus one, so 7 means offset 3. The element
  // there is the number of code points that follow it.
  const char32_t* sequence = tables::kCaseSequences + entry / 2;
  for (char32_t i = 1; i <= sequence[0]; ++i) append_utf8(out, sequence[i]);
}

std::string map_case(std::string_view text, const CaseTable& table, bool lower) {
  std::string out;
  // Only a first guess at the size: a mapping may take more bytes than its source, and `out` then
  // grows.
  out.reserve(text.size());
  const char first_changed = lower ? 'A' : 'a';
  for (std::size_t at = 0; at < text.size();) {
    // A run of ASCII characters: copied, then mapped in place.
    std::size_t end = at;
    while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
    if (end > at) {
      const std::size_t start = out.size();
      out.append(text.substr(at, end - at));
      for (std::size_t i = start; i < out.size(); ++i) {
        // The cast wraps characters below the first letter to large values, so one comparison
        // checks both ends: '0' - 'A' is -17, which becomes 239. Flipping 0x20 switches the case
        // of an ASCII letter.
        if (static_cast<unsigned char>(out[i] - first_changed) < 26) out[i] ^= 0x20;
      }
      at = end;
      // decode_utf8 needs a byte at `at`, so a text that ends in ASCII must leave here.
      if (at == text.size()) break;
    }
    const Utf8Char c = decode_utf8(text, at);
    if (c.code_point == Utf8Char::kNotDecoded) {
      out.append(text.substr(at, c.size));
    } else if (lower && c.code_point == kCapitalSigma) {
      // The context is read from the source text, not from `out`, since `at` is an offset into the
      // source.
      append_utf8(out, is_final_sigma(text, at, c.size) ? kFinalSigma : kSmallSigma);
    } else {
      append_mapped(out, table, c.code_point);
    }
    at += c.size;
  }
  return out;
}

}  // namespace

Utf8Char decode_utf8(std::string_view text, std::size_t at) {
  // The size takes in every continuation byte that follows, even when decoding fails, so callers
  // step over a malformed sequence as one character.
  std::size_t size = 1;
  while (at + size < text.size() && is_utf8_continuation(text[at + size])) ++size;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t expected;
  char32_t c;
  char32_t smallest;
  if (lead < 0x80) {
    expected = 1, c = lead, smallest = 0;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    expected = 2, c = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    expected = 3, c = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    expected = 4, c = lead & 0x07, smallest = 0x10000;
  } else {
    return {Utf8Char::kNotDecoded, size};
  }
  // Catches both truncated and overlong runs: E2 82 before an ASCII letter has 2 bytes of 3, and
  // 'a' followed by 80 has 2 where 1 is expected.
  if (size != expected) return {Utf8Char::kNotDecoded, size};
  // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
  for (std::size_t i = 1; i < size; ++i) c = (c << 6) | (byte(i) & 0x3F);
  // The lead byte alone does not rule these out: E0 80 80 gives 0, below `smallest`; F4 90 80 80
  // gives 0x110000; ED A0 80 gives the surrogate 0xD800.
  if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return {Utf8Char::kNotDecoded, size};
  }
  return {c, size};
}

std::size_t utf8_previous(std::string_view text, std::size_t end) {
  // An `end` of 0 would wrap around here. The walk stops at offset 0 even on a continuation byte,
  // which agrees with how utf8_length counts such a start.
  std::size_t at = end - 1;
  while (at > 0 && is_utf8_continuation(text[at])) --at;
  return at;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (const char byte : text) count += is_utf8_continuation(byte) ? 0 : 1;
  // A text that starts with continuation bytes still has them as its first character.
  if (!text.empty() && is_utf8_continuation(text.front())) ++count;
  return count;
}

std::size_t utf8_offset(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (; n > 0 && at < text.size(); --n) {
    // The first byte is passed whatever it is, so leading continuation bytes count as character 0
    // and every round advances.
    ++at;
    while (at < text.size() && is_utf8_continuation(text[at])) ++at;
  }
  return at;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    const char bytes[] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 2);
  } else if (c < 0x10000) {
    const char bytes[] = {static_cast<char>(0xE0 | (c >> 12)),
                          static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 3);
  } else {
    const char bytes[] = {
        static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 4);
  }
}

std::string unicode_lower(std::string_view text) { return map_case(text, kLowerTable, true); }

std::string unicode_upper(std::string_view text) { return map_case(text, kUpperTable, false); }

bool is_unicode_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  // The binary search needs kWhiteSpace in ascending order.
  return std::binary_search(std::begin(tables::kWhiteSpace), std::end(tables::kWhiteSpace), c);
}

}  // namespace kestrin
