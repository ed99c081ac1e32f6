// The two-way search's look at the part before it starts, and the skips of the search of long
// parts (see text_search.hpp).
#include "kestrin/eval/text_search.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>

namespace kestrin::text_search_detail {

namespace {

struct Factorization {
  std::size_t critical;  // where the right half starts
  std::size_t period;    // the right half's period
};

// The start of the greatest suffix of `part` by the byte order `less`, and its period. REQUIRES:
// part is not empty.
template <typename Less>
Factorization greatest_suffix(std::string_view part, Less less, SearchCharge& charge) {
  std::size_t start = 0;      // of the greatest suffix so far
  std::size_t candidate = 1;  // start of the suffix compared with it
  std::size_t offset = 1;     // one more than the bytes of the two found equal
  std::size_t period = 1;
  std::size_t compared = 0;  // bytes compared and not yet added to the charge
  std::size_t room = charge.room();
  while (candidate + offset <= part.size()) {
    if (++compared == room) {
      charge.add(compared);
      compared = 0;
      room = charge.room();
    }
    const auto a = static_cast<unsigned char>(part[candidate + offset - 1]);
    const auto b = static_cast<unsigned char>(part[start + offset - 1]);
    if (less(a, b)) {
      candidate += offset;
      offset = 1;
      period = candidate - start;
    } else if (a == b) {
      if (offset == period) {
        candidate += period;
        offset = 1;
      } else {
        ++offset;
      }
    } else {
      start = candidate;
      candidate = start + 1;
      offset = period = 1;
    }
  }
  charge.add(compared);
  return {start, period};
}

}  // namespace

TwoWayPlan plan_two_way(std::string_view part, SearchCharge& charge) {
  // A critical factorization: the later of the greatest suffixes by the two byte orders.
  const Factorization up = greatest_suffix(part, std::less<>(), charge);
  const Factorization down = greatest_suffix(part, std::greater<>(), charge);
  const auto [critical, period] = up.critical > down.critical ? up : down;
  // A part whose left half recurs one period on keeps, after a full match of the right half, what
  // the period proves of the next alignment; any other part shifts past the larger half.
  charge.add(critical);
  if (part.substr(0, critical) == part.substr(period, critical)) return {critical, period, true};
  return {critical, std::max(critical, part.size() - critical) + 1, false};
}

LongPartSkips::LongPartSkips(std::string_view part, std::size_t rare, SearchCharge& charge)
    : part_(part), rare_(rare) {
  // A gram that ends in none of the part's last `reach` bytes rules out that many alignments, or
  // all those at which it would lie wholly in the part: the longest stride, a shortfall of 0.
  // Later grams overwrite the shortfalls of earlier ones in a slot, so each slot keeps the
  // shortest stride.
  const std::size_t length = part.size();
  const std::size_t reach = std::min(length, kLongestStride);
  const std::size_t slots = std::bit_ceil(8 * reach);
  slot_shift_ = 64 - std::countr_zero(slots);
  longest_ = std::min(reach, length - kGramBytes + 1);
  std::memset(shortfall_, 0, slots * sizeof shortfall_[0]);
  for (std::size_t end = std::max(length - reach + 1, kGramBytes); end <= length; ++end) {
    shortfall_[slot(part.data() + end - kGramBytes)] =
        static_cast<std::uint16_t>(longest_ - (length - end));
  }
  charge.add(reach);
}

std::size_t rarest_byte(std::string_view part, SearchCharge& charge) {
  const std::string_view bytes = part.substr(part.size() - std::min(part.size(), kLongestStride));
  // Counted into four tables in turn, so that a run of one byte does not wait on its own count.
  constexpr std::size_t kTables = 4;
  std::uint16_t count[kTables][256] = {};
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t i = 0;
  for (; i + kTables <= bytes.size(); i += kTables) {
    for (std::size_t table = 0; table < kTables; ++table) ++count[table][at(i + table)];
  }
  for (; i < bytes.size(); ++i) ++count[0][at(i)];
  // The fewest times a byte of them occurs, then a byte that occurs that many times: two loops
  // without a branch that depends on what they read.
  std::uint16_t times[256];
  std::uint16_t fewest = std::numeric_limits<std::uint16_t>::max();
  for (std::size_t byte = 0; byte < 256; ++byte) {
    times[byte] = static_cast<std::uint16_t>(count[0][byte] + count[1][byte] + count[2][byte] +
                                             count[3][byte] - 1);  // a byte absent: the most
    fewest = std::min(fewest, times[byte]);
  }
  const auto rarest = static_cast<char>(std::find(times, times + 256, fewest) - times);
  charge.add(bytes.size());
  return part.size() - bytes.size() + bytes.find(rarest);
}

}  // namespace kestrin::text_search_detail
