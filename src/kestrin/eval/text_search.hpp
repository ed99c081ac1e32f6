// Where a part occurs in a text, in time linear in the two lengths whatever the part, charging the
// bytes compared to the work budget as the search goes (see common/interrupt.hpp).
//
// A search first looks for the part the quick way: memchr finds the next place of its first byte
// and the rest is compared there, byte by byte when it is shorter than a word and a word at a time
// otherwise. That is the fastest search for ordinary texts, but a part that almost occurs at every
// place would be compared at each in full; so once the quick way has compared more bytes than it
// passed over (and a little more), the two-way search of Crochemore and Perrin takes over. It cuts
// the part at a critical position into a left and a right half; at each alignment the right half
// is compared left to right, then the left half, and the alignment moves on by what the mismatch
// proves, so that no byte of the text is compared more than twice, for any part.
//
// A part of kLongPart bytes or more is searched by the two-way search from the start; the
// alignments where nothing is known to match are passed over without comparing (LongPartSkips)
// by Horspool's rule on the eight bytes of the text under the part's last eight, which passes over
// hundreds of alignments at a look wherever those bytes are rare near the part's end, whatever the
// alphabet, and by memchr to the part's rarest byte first and now and then. Where the rule moves on
// only a few bytes (a run of a byte, a text of few letters), memchr goes on to the next alignment
// whose byte at the critical position matches, so that the search never steps through a run that
// its first comparison rules out. Every skip moves on by at least one alignment per byte it looks
// at: still linear.
//
// search_text reports each place found to a callback and goes on from the end of that place while
// the callback asks for more, so that a caller wanting every place (split, replace) makes one pass
// over the text with one search instead of starting a search per place.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "kestrin/common/interrupt.hpp"

namespace kestrin {

namespace text_search_detail {

// Bytes compared between two charges of a search (a search that ends sooner charges at its end).
inline constexpr std::size_t kSearchChargeBytes = std::size_t{1} << 16;

// Bytes the quick search may compare beyond those it passed over before the two-way search takes
// over.
inline constexpr std::size_t kQuickSearchSlack = 256;

// Parts this long or longer are searched by find_long.
inline constexpr std::size_t kLongPart = 256;

// The bytes of the text under the part's end that LongPartSkips looks at for a stride.
inline constexpr std::size_t kGramBytes = 8;

// LongPartSkips looks at the grams ending in the part's last kLongestStride bytes only, so that
// a long part is not read in full before the search starts; its strides go at most this far.
inline constexpr std::size_t kLongestStride = 1024;

// Slots of LongPartSkips' table at most (a power of two); it takes eight to sixteen per gram it
// holds, so that few grams of a text the part does not hold share a slot with one it does.
inline constexpr std::size_t kGramSlots = 8 * kLongestStride;

// Strides of LongPartSkips shorter than this leave the alignment to the two-way search's skip
// to its key byte and comparison (a run of a byte near the part's end gives strides of 0 or 1).
inline constexpr std::size_t kShortStride = 8;

// How many longest strides ahead of the gram it looks at LongPartSkips asks for the text's bytes.
inline constexpr std::size_t kPrefetchStrides = 3;

// Grams LongPartSkips looks at before each memchr call to the part's rarest byte.
inline constexpr std::size_t kLooksPerRareByte = 32;

// The bytes words_in_common compares at once.
inline constexpr std::size_t kWordBytes = sizeof(std::uint64_t);

// The bytes a search compares, charged to the work budget kSearchChargeBytes at a time. What is
// left when the search ends is charged without consulting the hook (the next charge does).
class SearchCharge {
 public:
  SearchCharge() = default;
  SearchCharge(const SearchCharge&) = delete;
  SearchCharge& operator=(const SearchCharge&) = delete;
  ~SearchCharge() { charge_work_unchecked(pending_ / kBytesPerWorkUnit); }

  void add(std::size_t bytes) {
    pending_ += bytes;
    if (pending_ < kSearchChargeBytes) return;
    const std::size_t due = pending_;
    pending_ = 0;
    charge_bytes(due);
  }

  // The bytes that add may be given before it charges them: a loop that counts its bytes in a
  // register and adds them when they reach this charges them as if it added them one by one.
  std::size_t room() const { return kSearchChargeBytes - pending_; }

 private:
  std::size_t pending_ = 0;
};

// The first place at or after `at` and at most `last` where `text` holds `byte`, or npos; charges
// the bytes it passes over, and memchr runs on at most kSearchChargeBytes of them at a time.
inline std::size_t find_byte(std::string_view text, char byte, std::size_t at, std::size_t last,
                             SearchCharge& charge) {
  while (at <= last) {
    const std::size_t window = std::min(last - at + 1, kSearchChargeBytes);
    const void* found = std::memchr(text.data() + at, byte, window);
    if (found != nullptr) {
      const auto place = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
      charge.add(place - at + 1);
      return place;
    }
    charge.add(window);
    at += window;
  }
  return std::string_view::npos;
}

// Moves `at` on to the first alignment at or after it, and at most `last`, whose byte at `offset`
// (in the part) is `byte`; false when there is none. Charges the bytes passed over, as find_byte.
inline bool align_byte(std::string_view text, std::size_t offset, char byte, std::size_t& at,
                       std::size_t last, SearchCharge& charge) {
  const std::size_t place = find_byte(text, byte, at + offset, last + offset, charge);
  if (place == std::string_view::npos) return false;
  at = place - offset;
  return true;
}

// How many bytes at the starts of `a` and `b` are equal, at most `length`, compared one at a time.
inline std::size_t bytes_in_common(const char* a, const char* b, std::size_t length) {
  std::size_t i = 0;
  while (i < length && a[i] == b[i]) ++i;
  return i;
}

// The bits in which the words at `a` and `b` differ.
inline std::uint64_t word_difference(const char* a, const char* b) {
  std::uint64_t x;
  std::uint64_t y;
  std::memcpy(&x, a, kWordBytes);
  std::memcpy(&y, b, kWordBytes);
  return x ^ y;
}

// Of two words that differ by `d` (not 0), the equal bytes before the first that differs.
inline std::size_t equal_bytes(std::uint64_t d) {
  const int bits =
      std::endian::native == std::endian::little ? std::countr_zero(d) : std::countl_zero(d);
  return static_cast<std::size_t>(bits) / 8;
}

// bytes_in_common compared a word at a time (after the first, two to a step while they last), the
// first difference found exactly (so a caller charges just the bytes up to it); the last word
// overlaps the one before when `length` is no multiple of a word. REQUIRES: length >= kWordBytes.
inline std::size_t words_in_common(const char* a, const char* b, std::size_t length) {
  if (const std::uint64_t d = word_difference(a, b)) return equal_bytes(d);
  const std::size_t last = length - kWordBytes;
  std::size_t i = kWordBytes;
  for (; i + kWordBytes < last; i += 2 * kWordBytes) {
    const std::uint64_t first = word_difference(a + i, b + i);
    const std::uint64_t second = word_difference(a + i + kWordBytes, b + i + kWordBytes);
    if ((first | second) != 0) {
      return first != 0 ? i + equal_bytes(first) : i + kWordBytes + equal_bytes(second);
    }
  }
  if (i < last) {
    if (const std::uint64_t d = word_difference(a + i, b + i)) return i + equal_bytes(d);
  }
  const std::uint64_t d = word_difference(a + last, b + last);
  return d == 0 ? length : last + equal_bytes(d);
}

// What the two-way search knows of a part before it starts.
struct TwoWayPlan {
  std::size_t critical;  // where the right half starts
  std::size_t shift;     // how far an alignment moves on when the right half matched, the left not
  bool periodic;         // whether the left half recurs `shift` bytes on (the right half's period)
};

// The plan for `part`, whose bytes compared it charges. REQUIRES: part is not empty.
TwoWayPlan plan_two_way(std::string_view part, SearchCharge& charge);

// The two-way loop of search_text from `from`, by `plan`, with `skip(at)` moving an alignment at
// which nothing is known to match on to the next one that may match (false when none is left).
// REQUIRES: part is not empty and no longer than text; from <= text.size().
template <typename Skip, typename Found>
std::size_t two_way_from(std::string_view text, std::string_view part, std::size_t from,
                         const TwoWayPlan& plan, SearchCharge& charge, Skip&& skip, Found& found) {
  const std::size_t length = part.size();
  const auto [critical, shift, periodic] = plan;
  const std::size_t last = text.size() - length;  // the last alignment
  std::size_t known = 0;  // bytes at the part's start known to match at this alignment
  for (std::size_t at = from; at <= last;) {
    if (known == 0 && !skip(at)) break;
    const std::size_t right = std::max(critical, known);
    const char* const rest = text.data() + at + right;
    const std::size_t i =
        right + (length - right < kWordBytes
                     ? bytes_in_common(part.data() + right, rest, length - right)
                     : words_in_common(part.data() + right, rest, length - right));
    charge.add(i - right + 1);
    if (i < length) {
      at += i - critical + 1;
      known = 0;
      continue;
    }
    // The left half's bytes not known to match, compared left to right too: which of them
    // differs does not change the shift.
    bool left_matches = true;
    if (critical > known) {
      const std::size_t span = critical - known;
      const char* const left = text.data() + at + known;
      const std::size_t matched = span < kWordBytes
                                      ? bytes_in_common(part.data() + known, left, span)
                                      : words_in_common(part.data() + known, left, span);
      charge.add(matched + 1);
      left_matches = matched == span;
    }
    if (!left_matches) {
      at += shift;
      known = periodic ? length - shift : 0;
    } else {
      if (!found(at)) return at;
      at += length;
      known = 0;
    }
  }
  return std::string_view::npos;
}

// The two-way search of search_text from `from`, memchr skipping to the alignments whose byte at
// the critical position matches. REQUIRES: part is not empty and no longer than text;
// from <= text.size().
template <typename Found>
std::size_t find_two_way(std::string_view text, std::string_view part, std::size_t from,
                         SearchCharge& charge, Found& found) {
  const TwoWayPlan plan = plan_two_way(part, charge);
  const std::size_t critical = plan.critical;
  const std::size_t last = text.size() - part.size();
  // Alignments whose byte at the critical position differs fail at their first comparison.
  const auto skip = [&](std::size_t& at) {
    return align_byte(text, critical, part[critical], at, last, charge);
  };
  return two_way_from(text, part, from, plan, charge, skip, found);
}

// Where in the part's last kLongestStride bytes is a byte of them that they hold fewest times;
// charges those bytes. A byte rare in the part is often rare in the text, or absent: memchr to it
// passes over the alignments where it does not match at a stretch. REQUIRES: part is not empty.
std::size_t rarest_byte(std::string_view part, SearchCharge& charge);

// The alignments that a search of a long part passes over without comparing, in two ways:
//  - Horspool's rule on the kGramBytes bytes of the text under the part's last ones (a gram): an
//    alignment whose gram the part does not hold ending within `stride` bytes of its end is
//    followed by `stride` alignments that cannot match, where `stride` is how far from the part's
//    end the gram last ends in it. Grams are told apart by a hash into kGramSlots slots, and a
//    slot keeps the shortest stride of the grams it holds, so that two grams alike in hash at
//    worst shorten a stride. Over a few letters a gram of eight is still rare in the part: where
//    one byte under the part's end rules out an alignment or two, its gram rules out hundreds.
//  - every kLooksPerRareByte grams, memchr to the next alignment whose byte at the place of the
//    part's rarest byte matches (see rarest_byte): where that byte is rare in the text too (or
//    absent), one call passes over more alignments than the strides would, and where it is not,
//    the call costs little.
class LongPartSkips {
 public:
  // The skips for `part`, whose rarest byte is at `rare`; charges the bytes of the part it reads.
  // REQUIRES: part holds at least kLongPart bytes.
  LongPartSkips(std::string_view part, std::size_t rare, SearchCharge& charge);

  // Moves `at` on to the first alignment at most `last` that neither way rules out and whose
  // stride is shorter than kShortStride; false when there is none. Charges the alignments passed
  // over. REQUIRES: text holds last + the part's size bytes.
  bool next(std::string_view text, std::size_t& at, std::size_t last, SearchCharge& charge) {
    const char* const end = text.data() + part_.size();  // of the window at alignment 0
    std::size_t start = at;                      // the alignments from here on are not charged
    std::size_t charge_at = at + charge.room();  // the alignment at which to charge them
    std::size_t looks = looks_;
    for (;;) {
      if (looks == kLooksPerRareByte) {
        looks = 0;
        charge.add(at - start);
        if (!align_byte(text, rare_, part_[rare_], at, last, charge)) return false;
        start = at;
        charge_at = at + charge.room();
      }
      if (at > last) {
        charge.add(last + 1 - start);
        return false;
      }
      const char* const gram = end + at - kGramBytes;
      // The grams of a text not in the cache would be waited for one by one whenever a stride is
      // not the longest: the ones a few longest strides on are asked for early.
      __builtin_prefetch(gram + kPrefetchStrides * longest_);
      const std::size_t shortfall = shortfall_[slot(gram)];
      ++looks;
      // Moving on by the constant, the next look need not wait for this one's load.
      if (shortfall == 0) [[likely]] {
        at += longest_;
      } else if (const std::size_t stride = longest_ - shortfall; stride >= kShortStride) {
        at += stride;
      } else {
        looks_ = looks;
        charge.add(at - start);
        return true;
      }
      if (at >= charge_at) {
        charge.add(at - start);
        start = at;
        charge_at = at + charge.room();
      }
    }
  }

 private:
  // The slot of the gram at `gram`: its bytes multiplied by an odd constant, the top bits.
  std::size_t slot(const char* gram) const {
    std::uint64_t bytes;
    std::memcpy(&bytes, gram, kGramBytes);
    return static_cast<std::size_t>((bytes * 0x9e3779b97f4a7c15) >> slot_shift_);
  }

  std::string_view part_;
  std::size_t rare_;                     // where in the part its rarest byte is
  int slot_shift_;                       // 64 less the bits of a slot
  std::size_t longest_;                  // the stride of a gram the part does not hold
  std::size_t looks_ = 0;                // grams looked at since the last memchr
  std::uint16_t shortfall_[kGramSlots];  // of each slot's stride from longest_ (0 for most)
};

// The search of search_text for a part of kLongPart bytes or more: the two-way search, its
// alignments passed over first by memchr to the part's rarest byte (a text that lacks it is passed
// over before anything else is made), then by LongPartSkips and by memchr to the next alignment
// whose byte at the critical position matches (where the comparison starts). The two-way plan is
// made at the first alignment that the skips leave, so a search that passes over the whole text
// never makes it. Kept out of line like find_quick. REQUIRES: part holds at least kLongPart bytes
// and is no longer than text from `from`.
template <typename Found>
[[gnu::noinline]] std::size_t find_long(std::string_view text, std::string_view part,
                                        std::size_t from, Found& found) {
  SearchCharge charge;
  const std::size_t last = text.size() - part.size();  // the last alignment
  const std::size_t rare = rarest_byte(part, charge);
  std::size_t at = from;
  if (!align_byte(text, rare, part[rare], at, last, charge)) return std::string_view::npos;
  LongPartSkips skips(part, rare, charge);
  if (!skips.next(text, at, last, charge)) return std::string_view::npos;
  const TwoWayPlan plan = plan_two_way(part, charge);
  const std::size_t critical = plan.critical;
  const auto skip = [&](std::size_t& from_here) {
    while (skips.next(text, from_here, last, charge)) {
      if (text[from_here + critical] == part[critical]) return true;
      ++from_here;  // its byte at the critical position differs
      if (!align_byte(text, critical, part[critical], from_here, last, charge)) return false;
    }
    return false;
  };
  return two_way_from(text, part, at, plan, charge, skip, found);
}

// The search of search_text for a part of one byte, kept out of line like find_quick.
template <typename Found>
[[gnu::noinline]] std::size_t find_each_byte(std::string_view text, char byte, std::size_t from,
                                             Found& found) {
  SearchCharge charge;
  for (std::size_t at = from;
       (at = find_byte(text, byte, at, text.size() - 1, charge)) != std::string_view::npos; ++at) {
    if (!found(at)) return at;
  }
  return std::string_view::npos;
}

// The quick search of search_text from `from`, with `compare` for the rest of the part after its
// first byte (bytes_in_common or words_in_common, as suits the part), until the two-way search
// takes over. Kept out of line: inlined into a caller whose `found` is busy (split's), its loop
// would keep its state on the stack. REQUIRES: part holds at least two bytes and is no longer than
// text from `from`.
template <auto compare, typename Found>
[[gnu::noinline]] std::size_t find_quick(std::string_view text, std::string_view part,
                                         std::size_t from, Found& found) {
  const auto bytes = [](const char* first, const char* end) {
    return static_cast<std::size_t>(end - first);
  };
  const char* const begin = text.data();
  const char* const last = begin + (text.size() - part.size());  // the last alignment
  const std::size_t rest = part.size() - 1;                      // the bytes after the first
  SearchCharge charge;
  std::size_t allowance = kQuickSearchSlack;  // bytes it may compare beyond those it passed over
  for (const char* start = begin + from; start <= last;) {
    // A window of alignments; the bytes passed over (memchr) and those compared after a first byte
    // found are charged at its end.
    const char* const end = start + std::min(bytes(start, last) + 1, kSearchChargeBytes);
    std::size_t verified = 0;  // bytes compared after a first byte found, in this window
    const char* at = start;
    while (at < end) {
      const auto* place = static_cast<const char*>(std::memchr(at, part[0], bytes(at, end)));
      if (place == nullptr) {
        at = end;
        break;
      }
      const std::size_t i = compare(part.data() + 1, place + 1, rest);
      if (i == rest) {  // the bytes of a place found count as passed over
        at = place + part.size();
        if (!found(bytes(begin, place))) {
          charge.add(bytes(start, at) + verified);
          return bytes(begin, place);
        }
        continue;
      }
      verified += i + 1;
      at = place + 1;
      if (verified > bytes(start, at) + allowance) {
        charge.add(bytes(start, at) + verified);
        return find_two_way(text, part, bytes(begin, at), charge, found);
      }
    }
    charge.add(bytes(start, at) + verified);
    // What the window leaves over may be negative, but never more so than the allowance was large
    // (or the two-way search would have taken over): the unsigned sum is exact.
    allowance += bytes(start, at) - verified;
    start = at;
  }
  return std::string_view::npos;
}

}  // namespace text_search_detail

// Calls `found(at)` for each place `at` of `part` in `text` at or after `from`, left to right and
// without overlap (the next place is looked for from the end of the one before), until `found`
// answers false; returns the place it answered false for, or std::string_view::npos when there is
// none left. Charges the bytes it compares as it goes (may throw Interrupted). REQUIRES: part is
// not empty; from <= text.size().
template <typename Found>
std::size_t search_text(std::string_view text, std::string_view part, std::size_t from,
                        Found found) {
  namespace detail = text_search_detail;
  if (part.size() > text.size() - from) return std::string_view::npos;
  if (part.size() == 1) return detail::find_each_byte(text, part[0], from, found);
  // The rest of the part is compared a word at a time once it holds a word; chosen once, here.
  if (part.size() - 1 < detail::kWordBytes) {
    return detail::find_quick<detail::bytes_in_common>(text, part, from, found);
  }
  if (part.size() >= detail::kLongPart) [[unlikely]] {
    return detail::find_long(text, part, from, found);
  }
  return detail::find_quick<detail::words_in_common>(text, part, from, found);
}

}  // namespace kestrin
