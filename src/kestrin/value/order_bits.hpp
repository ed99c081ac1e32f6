// 64-bit words that order as the values they stand for, for tables and sorts that compare plain
// words in place of values (graph/ordered_table.hpp, exec/key_order.hpp).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kestrin {

inline constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

// Signed numbers in their order.
constexpr std::uint64_t signed_key(std::int64_t number) {
  return static_cast<std::uint64_t>(number) ^ kSignBit;
}

// Doubles in their order, -0.0 as 0.0. REQUIRES: not NaN.
inline std::uint64_t number_key(double number) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(number == 0.0 ? 0.0 : number);
  return (bits & kSignBit) != 0 ? ~bits : bits | kSignBit;
}

// The key of a text: its first eight bytes, big-endian, padded with zero bytes. Texts whose keys
// differ order as their keys do.
inline std::uint64_t text_key(std::string_view text) noexcept {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, text.data(), std::min<std::size_t>(text.size(), 8));
  std::uint64_t key = 0;
  for (const unsigned char byte : bytes) key = key << 8 | byte;
  return key;
}

}  // namespace kestrin
