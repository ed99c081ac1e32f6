// The order of rows by their sort values (key_order.hpp).
#include "kestrin/exec/key_order.hpp"

#include <array>
#include <cmath>
#include <compare>
#include <limits>
#include <string_view>
#include <utility>

#include "kestrin/common/interrupt.hpp"
#include "kestrin/value/order_bits.hpp"

namespace kestrin::exec {

namespace {

// The word of null, above every word of a value of the column's kind; a Float NaN's, above every
// number's.
constexpr std::uint64_t kNullWord = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kNanWord = kNullWord - 1;

// A number's word: -0.0 and 0.0 alike, every NaN alike and above every number.
std::uint64_t number_word(double d) { return std::isnan(d) ? kNanWord : number_key(d); }

// What the values of a key column other than null are.
struct ColumnKinds {
  bool integers = false;
  bool floats = false;
  bool booleans = false;
  bool texts = false;
  bool others = false;
  bool nulls = false;
  bool largest_integer = false;       // the Integer whose word is null's
  bool integers_past_double = false;  // an Integer a double does not hold exactly
  std::string_view first_text;        // with `texts`
  std::size_t shared_prefix = 0;      // the bytes every text begins with

  // Called for every row of a column before any word is made, because what one value's word may be
  // depends on all the others: a single Float changes how the column's Integers are turned into
  // words.
  void add(const Value& v) {
    switch (v.kind()) {
      case ValueKind::Null: nulls = true; return;
      case ValueKind::Integer: {
        const std::int64_t i = v.as_integer();
        integers = true;
        largest_integer = largest_integer || i == std::numeric_limits<std::int64_t>::max();
        // Matters only where the column also holds Floats: 2^53 + 1 cast to double rounds to 2^53,
        // so two different Integers would get one word.
        integers_past_double = integers_past_double || i > kExactInDouble || i < -kExactInDouble;
        return;
      }
      case ValueKind::Float: floats = true; return;
      case ValueKind::Boolean: booleans = true; return;
      case ValueKind::String: add_text(v.as_string()); return;
      default: others = true; return;
    }
  }

  // Comparing with the first text alone is enough, as the prefix only ever shrinks and is always a
  // prefix of that text. For "user10", "user12", "user2" it goes 6, 5, 4.
  void add_text(std::string_view text) {
    if (!texts) {
      texts = true;
      first_text = text;
      shared_prefix = text.size();
      return;
    }
    const std::size_t limit = std::min(shared_prefix, text.size());
    std::size_t shared = 0;
    while (shared < limit && text[shared] == first_text[shared]) ++shared;
    charge_bytes(shared);
    shared_prefix = shared;
  }
};

}  // namespace

KeyOrder::KeyOrder(std::span<const Value> keys, std::span<const ProjectionPlan::SortKey> order_by)
    : keys_(keys),
      width_(order_by.size()),
      rows_(keys.size() / order_by.size()),
      words_(keys.size()) {
  columns_.reserve(width_);
  for (std::size_t k = 0; k < width_; ++k) {
    // The column must be in place before add_words(k), which reads its direction and sets its
    // words_decide.
    columns_.push_back({order_by[k].descending, false});
    add_words(k);
  }
  lead_decides_ = width_ == 1 && columns_[0].words_decide;
  const auto undecided = std::find_if(columns_.begin(), columns_.end(),
                                      [](const Column& column) { return !column.words_decide; });
  // For keys of Integers, Strings and Integers the first undecided is at 1, so this is 2: the
  // third key is then read only when tied runs are sorted by value. Where all three decide it is
  // 3.
  radix_keys_ = static_cast<std::size_t>(undecided - columns_.begin()) +
                (undecided == columns_.end() ? 0 : 1);
}

void KeyOrder::add_words(std::size_t k) {
  InterruptCheckpoint checkpoint;
  ColumnKinds kinds;
  for (std::size_t r = 0; r < rows_; ++r) {
    checkpoint.step();
    kinds.add(keys_[r * width_ + k]);
  }
  // Integers and Floats count as one kind, since both can be put on the scale of doubles; Integers
  // beside Strings count two and make the column mixed.
  const int kinds_seen = (kinds.integers || kinds.floats) + kinds.booleans + kinds.texts;
  const bool mixed = kinds.others || kinds_seen > 1 || (kinds.floats && kinds.integers_past_double);
  Column& column = columns_[k];
  // Nulls beside the largest Integer share the all-ones word, so a tie there must still go to
  // order_cmp. Texts tie when the eight bytes after the prefix agree, whatever follows them.
  column.words_decide = !mixed && !kinds.texts && !(kinds.nulls && kinds.largest_integer);
  const auto word_of = [&](const Value& v) -> std::uint64_t {
    // Equal words for the whole column make every comparison of this key fall through to
    // order_cmp.
    if (mixed) return 0;
    switch (v.kind()) {
      case ValueKind::Null: return kNullWord;
      case ValueKind::Boolean: return v.as_boolean() ? 1 : 0;
      case ValueKind::Integer:
        return kinds.floats ? number_word(static_cast<double>(v.as_integer()))
                            : signed_key(v.as_integer());
      case ValueKind::Float: return number_word(v.as_float());
      // The bytes after the prefix every text of the column shares: texts that share it and whose
      // keys there differ order as those keys do.
      default: return text_key(v.as_string().substr(kinds.shared_prefix));
    }
  };
  // Flipping every bit reverses the unsigned order and keeps equal words equal. Null's all-ones
  // word becomes 0, so nulls come last ascending and first descending.
  const std::uint64_t turn = column.descending ? kNullWord : 0;
  for (std::size_t r = 0; r < rows_; ++r) {
    checkpoint.step();
    words_[r * width_ + k] = word_of(keys_[r * width_ + k]) ^ turn;
  }
}

int KeyOrder::compare(std::uint32_t a, std::uint32_t b) const {
  const std::uint64_t* x = &words_[a * width_];
  const std::uint64_t* y = &words_[b * width_];
  for (std::size_t k = 0; k < width_; ++k) {
    if (x[k] != y[k]) return x[k] < y[k] ? -1 : 1;
    if (columns_[k].words_decide) continue;
    const auto c = Value::order_cmp(keys_[a * width_ + k], keys_[b * width_ + k]);
    // The words are already turned for the direction but order_cmp's result is not, so it is
    // reversed here: a smaller value in a descending column gives 1.
    if (c != 0) return (c < 0) == columns_[k].descending ? 1 : -1;
  }
  return 0;
}

// Entries start in row number order, which is what lets the stable passes of sort_by_words leave
// ties in that order.
std::vector<KeyOrder::Entry> KeyOrder::make_entries() const {
  std::vector<Entry> entries(rows_);
  for (std::uint32_t r = 0; r < rows_; ++r) entries[r] = {words_[r * width_], r};
  charge_work(rows_);
  return entries;
}

void KeyOrder::sort_by_words(std::vector<Entry>& entries) const {
  if (entries.empty()) return;
  std::vector<Entry> sorted(entries.size());
  for (std::size_t k = radix_keys_; k-- > 0;) {
    constexpr int kDigits = 8;
    // The number of entries of each value of each byte of their words, all counted in one pass.
    std::array<std::array<std::uint32_t, 256>, kDigits> counts{};
    // One count serves all eight passes of this key, as they move entries about without changing
    // their words.
    for (const Entry& entry : entries) {
      const std::uint64_t w = word(entry, k);
      for (int d = 0; d < kDigits; ++d) ++counts[d][(w >> (8 * d)) & 0xff];
    }
    charge_work(entries.size());
    for (int d = 0; d < kDigits; ++d) {
      std::array<std::uint32_t, 256>& starts = counts[d];
      // A byte all words share moves nothing.
      if (starts[(word(entries[0], k) >> (8 * d)) & 0xff] == entries.size()) continue;
      std::uint32_t total = 0;
      // Turns counts into the first place of each byte value: counts 2, 0, 3 become starts 0, 2,
      // 2.
      for (std::uint32_t& start : starts) total += std::exchange(start, total);
      for (const Entry& entry : entries) {
        // Walking forward and advancing the start keeps entries with equal bytes in their earlier
        // order, on which the passes already done depend.
        sorted[starts[(word(entry, k) >> (8 * d)) & 0xff]++] = entry;
      }
      charge_work(entries.size());
      // `entries` holds the latest order after each pass, so a skipped pass needs no copy.
      entries.swap(sorted);
    }
  }
  if (!columns_[radix_keys_ - 1].words_decide) sort_tied_words(entries);
}

void KeyOrder::sort_tied_words(std::vector<Entry>& entries) const {
  const auto same_words = [this](const Entry& x, const Entry& y) {
    for (std::size_t k = 0; k < radix_keys_; ++k) {
      if (word(x, k) != word(y, k)) return false;
    }
    return true;
  };
  const auto by_values = [this](const Entry& x, const Entry& y) {
    return compare(x.row, y.row) < 0;
  };
  // Equal words stand next to each other because the radix passes have run, so one scan finds each
  // run.
  for (auto run = entries.begin(); run != entries.end();) {
    const auto end = std::find_if(run + 1, entries.end(),
                                  [&](const Entry& entry) { return !same_words(*run, entry); });
    charge_work(static_cast<std::uint64_t>(end - run));
    // The comparison takes in every key, also those after the radix keys, and the stable sort
    // keeps full ties in row order.
    if (end - run > 1) charged_stable_sort(run, end, by_values);
    run = end;
  }
}

std::vector<std::uint32_t> KeyOrder::rows_of(std::span<const Entry> entries) {
  std::vector<std::uint32_t> rows(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) rows[i] = entries[i].row;
  charge_work(entries.size());
  return rows;
}

}  // namespace kestrin::exec
