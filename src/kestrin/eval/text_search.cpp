// The two-way search's look at the part before it starts, and the skips of the search of long parts
// (see text_search.hpp).
#include "kestrin/eval/text_search.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>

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

LongPartSkips::LongPartSkips(std::string_view part, std::size_t key, SearchCharge& charge)
    : part_(part), key_(key) {
  // A byte not among the part's last kLongestStride rules out at least that many alignments; a
  // stride shorter than what a byte rules out is still right.
  const std::size_t length = part.size();
  const std::size_t longest = std::min(length, kLongestStride);
  std::fill(std::begin(stride_), std::end(stride_), static_cast<std::uint16_t>(longest));
  for (std::size_t i = length - longest; i < length; ++i) {
    stride_[static_cast<unsigned char>(part[i])] = static_cast<std::uint16_t>(length - 1 - i);
  }
  charge.add(longest);
}

void LongPartSkips::rekey(std::size_t key) {
  key_ = key;
  may_turn_slow_ = false;
  slow_ = false;
  by_memchr_ = false;
  probe_ = kFirstSkipProbe;
  steps_ = passed_ = seen_ = 0;
}

std::size_t LongPartSkips::next(std::string_view text, std::size_t at, std::size_t last,
                                SearchCharge& charge) {
  // The alignments that the search passed over since the last answer count for the way taken.
  if (answered_ != std::string_view::npos) passed_ += at - answered_;
  const auto* const under_last =
      reinterpret_cast<const unsigned char*>(text.data()) + (part_.size() - 1);
  for (;;) {
    if (steps_ >= probe_) {
      weigh();
      if (slow_) {
        answered_ = at;
        return at;
      }
    }
    if (by_memchr_) {
      const std::size_t place = find_byte(text, part_[key_], at + key_, last + key_, charge);
      if (place == std::string_view::npos) return place;
      answered_ = place - key_;
      ++steps_;
      passed_ += answered_ - at;
      seen_ += std::max<std::size_t>(stride_[under_last[answered_]], 1);
      return answered_;
    }
    const auto key = static_cast<unsigned char>(part_[key_]);
    const std::size_t start = at;
    std::size_t steps = steps_;
    std::size_t seen = seen_;
    for (;;) {
      const unsigned char byte = under_last[at];
      const std::size_t stride = stride_[byte];
      seen += byte == key;
      ++steps;
      if (stride == 0) {  // the byte is the part's last: a candidate
        charge.add(at - start + 1);
        steps_ = steps;
        seen_ = seen;
        passed_ += at - start;
        answered_ = at;
        return at;
      }
      at += stride;
      if (at > last) {
        charge.add(last + 1 - start);
        return std::string_view::npos;
      }
      if (steps >= probe_) break;
    }
    charge.add(at - start);
    steps_ = steps;
    seen_ = seen;
    passed_ += at - start;
  }
}

void LongPartSkips::weigh() {
  // Costs per byte passed, in Horspool's strides: Horspool's is steps / passed; memchr's is
  // kMemchrStopCost per place of the key byte. Horspool's tells how often the key byte comes from
  // the bytes it looked at (counted one more, so that a few steps that saw none do not take it for
  // absent); memchr's tells how far Horspool's would have gone from the places it stopped at.
  const std::size_t steps = steps_;
  const std::size_t passed = std::max<std::size_t>(passed_, 1);
  bool horspool_slow;
  bool memchr_slow;
  if (!by_memchr_) {
    // memchr's: kMemchrStopCost * (seen + 1) / (steps + 2) per byte
    const std::size_t key_share = seen_ + 1;
    horspool_slow = steps * kSlowSkip > passed;
    memchr_slow = kMemchrStopCost * key_share * kSlowSkip > steps + 2;
    // taken only when it costs half as much, as a few steps tell the key byte's share roughly
    by_memchr_ = 2 * kMemchrStopCost * key_share * passed < steps * (steps + 2);
  } else {
    // Horspool's: steps / seen per byte
    const std::size_t strides = std::max<std::size_t>(seen_, 1);
    memchr_slow = kMemchrStopCost * steps * kSlowSkip > passed;
    horspool_slow = steps * kSlowSkip > strides;
    by_memchr_ = passed >= kMemchrStopCost * strides;
  }
  slow_ = may_turn_slow_ && horspool_slow && memchr_slow;
  probe_ = kSkipProbe;
  steps_ = passed_ = seen_ = 0;
}

}  // namespace kestrin::text_search_detail
