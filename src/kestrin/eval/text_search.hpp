// Where a part occurs in a text, in time linear in the two lengths whatever the part, charging the
// bytes compared to the work budget as the search goes (see common/interrupt.hpp).
//
// A search first looks for the part the quick way: memchr finds the next place of its first byte
// and the rest is compared there, byte by byte when it is shorter than a word and a word at a time
// otherwise. That is the fastest search for ordinary texts, but a part that almost occurs at every
// place would be compared at each in full; so once the quick way has compared more bytes than it
// passed over (and a little more), the two-way search of Crochemore and Perrin takes over. It cuts
// the part at a critical position into a left and a right half; at each alignment the right half
// is compared left to right, then the left half right to left, and the alignment moves on by what
// the mismatch proves, so that no byte of the text is compared more than twice, for any part.
//
// A part of kLongPart bytes or more is searched the same two ways, but its quick search does not
// stop at every place of its first byte: the alignments are passed over by what the byte of the
// text under the part's last byte rules out (Horspool's rule, in strides of up to the part's
// length) or by memchr to a key byte, whichever has cost less of late (LongPartSkips), and only
// the alignments left are compared. The two-way search that takes over skips its alignments the
// same ways. Either way moves on by at least one alignment per byte it looks at: still linear.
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

// Horspool's strides of LongPartSkips go at most this far: only the part's last bytes are looked
// at for them, so that a long part is not read in full before the search starts.
inline constexpr std::size_t kLongestStride = 1024;

// Steps of LongPartSkips between two weighings of its ways, and before the first (which finds a
// run of one byte soon).
inline constexpr std::size_t kSkipProbe = 128;
inline constexpr std::size_t kFirstSkipProbe = 16;

// What a stop of memchr costs (its call, and the comparison at the alignment it stops at), in
// strides of Horspool's.
inline constexpr std::size_t kMemchrStopCost = 2;

// LongPartSkips is slow when both its ways cost more than a step per this many bytes passed.
inline constexpr std::size_t kSlowSkip = 4;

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

// How many bytes at the starts of `a` and `b` are equal, at most `length`, compared one at a time.
inline std::size_t bytes_in_common(const char* a, const char* b, std::size_t length) {
  std::size_t i = 0;
  while (i < length && a[i] == b[i]) ++i;
  return i;
}

// bytes_in_common compared a word at a time, the first difference found exactly (so a caller
// charges just the bytes up to it); the last word overlaps the one before when `length` is no
// multiple of a word. REQUIRES: length >= kWordBytes.
inline std::size_t words_in_common(const char* a, const char* b, std::size_t length) {
  const auto difference = [&](std::size_t i) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a + i, kWordBytes);
    std::memcpy(&y, b + i, kWordBytes);
    return x ^ y;
  };
  // The bytes before the first that differs in a word that differs (`d` not 0).
  const auto equal_bytes = [](std::uint64_t d) {
    const int bits =
        std::endian::native == std::endian::little ? std::countr_zero(d) : std::countl_zero(d);
    return static_cast<std::size_t>(bits) / 8;
  };
  const std::size_t last = length - kWordBytes;
  for (std::size_t i = 0; i < last; i += kWordBytes) {
    if (const std::uint64_t d = difference(i)) return i + equal_bytes(d);
  }
  const std::uint64_t d = difference(last);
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
    std::size_t left = critical;
    while (left > known && part[left - 1] == text[at + left - 1]) --left;
    charge.add(critical - left + 1);
    if (left > known) {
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
    const std::size_t next =
        find_byte(text, part[critical], at + critical, last + critical, charge);
    if (next == std::string_view::npos) return false;
    at = next - critical;
    return true;
  };
  return two_way_from(text, part, from, plan, charge, skip, found);
}

// The alignments that a search of a long part passes over without comparing, skipped in one of
// two ways, whichever has cost less of late:
//  - Horspool's: the byte of the text under the part's last byte rules out each alignment that
//    would put it under a byte of the part that differs, up to the last place of that byte in the
//    part; a text whose bytes the part holds few of, or only far from its end, is passed over by
//    long strides, looking at one byte of each;
//  - memchr's: to the next place of a key byte of the part, which is fastest when the key is rare
//    in the text (or where Horspool's strides are short: a run of one letter).
// Every kSkipProbe steps (strides and candidates of Horspool's, stops of memchr's; the first time
// after kFirstSkipProbe) it weighs the
// cost per byte passed of the way it takes against what the bytes it saw tell of the other's: how
// often Horspool's looked at the key byte, how far Horspool's would have gone where memchr's
// stopped. When both cost more than a step per kSlowSkip bytes, it is slow: the quick search then
// gives way to the two-way search, whose key byte is another.
class LongPartSkips {
 public:
  // The skips for `part`, with the byte at `key` as memchr's key; charges the bytes of the part it
  // reads. REQUIRES: part holds at least two bytes; key < part.size().
  LongPartSkips(std::string_view part, std::size_t key, SearchCharge& charge);

  // The first alignment at or after `at` and at most `last` that neither way rules out, or npos;
  // charges the alignments passed over. Once it turns slow (see rekey) it answers the alignment it
  // reached instead, which it has not looked at. REQUIRES: text holds last + the part's size
  // bytes; at <= last, and at least the alignment it answered before.
  std::size_t next(std::string_view text, std::size_t at, std::size_t last, SearchCharge& charge);

  // Takes the byte at `key` as memchr's key from now on, and never turns slow again.
  void rekey(std::size_t key);

  bool slow() const { return slow_; }

 private:
  void weigh();

  std::uint16_t stride_[256];  // Horspool's stride for each byte under the part's last
  std::string_view part_;
  std::size_t key_;                                // where in the part the byte memchr looks for is
  std::size_t answered_ = std::string_view::npos;  // the alignment answered last
  bool by_memchr_ = false;                         // the way taken
  bool may_turn_slow_ = true;
  bool slow_ = false;
  std::size_t probe_ = kFirstSkipProbe;  // steps between two weighings
  // Of the way taken since it was last weighed:
  std::size_t steps_ = 0;   // Horspool's strides and candidates, or memchr's stops
  std::size_t passed_ = 0;  // bytes of alignments passed over, by it or by the search
  std::size_t seen_ = 0;    // Horspool's: of the bytes it looked at, those equal to the key byte;
                            // memchr's: the strides Horspool's would have taken at its stops
};

// The search of search_text for a part of kLongPart bytes or more: the quick search, with
// LongPartSkips passing over alignments and the part compared from its start at each alignment it
// leaves, until the bytes compared at alignments where the part does not occur exceed those passed
// over by more than kQuickSearchSlack, or the skips turn slow; then the two-way search goes on,
// its alignments skipped the same ways with the byte at its critical position as memchr's key.
// Kept out of line like find_quick. REQUIRES: part holds at least kLongPart bytes and is no longer
// than text from `from`.
template <typename Found>
[[gnu::noinline]] std::size_t find_long(std::string_view text, std::string_view part,
                                        std::size_t from, Found& found) {
  SearchCharge charge;
  const std::size_t length = part.size();
  const std::size_t last = text.size() - length;  // the last alignment
  LongPartSkips skips(part, 0, charge);
  std::size_t verified = 0;  // bytes compared at alignments where the part does not occur
  std::size_t at = from;
  while ((at = skips.next(text, at, last, charge)) != std::string_view::npos) {
    if (skips.slow()) break;
    const std::size_t i = words_in_common(part.data(), text.data() + at, length);
    if (i == length) {  // the bytes of a place found count as passed over
      charge.add(length);
      if (!found(at)) return at;
      at += length;
      if (at > last) return std::string_view::npos;
      continue;
    }
    charge.add(i + 1);
    verified += i + 1;
    if (++at > last) return std::string_view::npos;
    if (verified > at - from + kQuickSearchSlack) break;
  }
  if (at == std::string_view::npos) return at;
  const TwoWayPlan plan = plan_two_way(part, charge);
  skips.rekey(plan.critical);
  const auto skip = [&](std::size_t& from_here) {
    from_here = skips.next(text, from_here, last, charge);
    return from_here != std::string_view::npos;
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
