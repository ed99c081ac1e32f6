// The two-way search's look at the part before it starts (see text_search.hpp).
#include "kestrin/eval/text_search.hpp"

#include <functional>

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
  while (candidate + offset <= part.size()) {
    charge.add(1);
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

}  // namespace kestrin::text_search_detail
