// The order keys of served values, and the blocks of `OrderedTable`.
#include "kestrin/graph/ordered_table.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kestrin/temporal/payloads.hpp"
#include "kestrin/value/order_bits.hpp"

namespace kestrin {

namespace {

// A number beyond the 64-bit range is kept at its end: values beyond share a key there.
std::uint64_t clamped_key(__int128 number) {
  // The clamp runs on all 128 bits, before the narrowing cast: cast first, a number just above the
  // 64-bit range would wrap to a negative one and sort below every smaller number.
  constexpr __int128 kLow = std::numeric_limits<std::int64_t>::min();
  constexpr __int128 kHigh = std::numeric_limits<std::int64_t>::max();
  return signed_key(static_cast<std::int64_t>(std::clamp(number, kLow, kHigh)));
}

// A civil day (year, month, day) as one number, in their order.
__int128 civil_days(const ExtendedDateValue& date) {
  // Twelve and 31 serve as radixes, so the result orders days without counting them; short months
  // leave gaps. For 2024-12-31 it is (2024 * 12 + 12) * 31 + 31 = 753331, for 2025-01-01 it is
  // 753332.
  return (static_cast<__int128>(date.year) * 12 + date.month) * 31 + date.day;
}

// Seconds from the epoch of a local datetime (its nanoseconds share the key).
std::int64_t local_seconds(const LocalDateTimeValue& value) {
  return std::int64_t{value.date.days} * kSecondsPerDay + value.time.seconds;
}

}  // namespace

std::optional<OrderKey> order_key(const Value& value) {
  switch (value.kind()) {
    // Numbers by the nearest double: the rounding never reverses two numbers.
    case ValueKind::Integer:
      // Above 2^53 neighbouring Integers may round to one double and so share a key:
      // 9007199254740993 gets the key of 9007199254740992.
      return OrderKey{OrderClass::Number, number_key(static_cast<double>(value.as_integer()))};
    case ValueKind::Float:
      // NaN has no place in the order, so it gets no key at all.
      if (std::isnan(value.as_float())) return std::nullopt;
      return OrderKey{OrderClass::Number, number_key(value.as_float())};
    case ValueKind::String: return OrderKey{OrderClass::String, text_key(value.as_string())};
    case ValueKind::Date: return OrderKey{OrderClass::Date, signed_key(value.as_date().days)};
    case ValueKind::Time: {
      const TimeValue time = value.as_time();
      // Taking the offset away puts times of different zones on one scale: 12:00 at +01:00 gives
      // 43200 - 3600 = 39600, the same as 11:00 at UTC. The result may be negative, as for 00:30
      // at +01:00 (-1800), hence the signed key.
      const std::int64_t utc = std::int64_t{time.time.seconds} - time.offset;
      return OrderKey{OrderClass::Time, signed_key(utc * kNanosPerSecond + time.time.nanos)};
    }
    case ValueKind::LocalTime: {
      const TimeOfDay time = value.as_local_time().time;
      return OrderKey{OrderClass::LocalTime,
                      signed_key(std::int64_t{time.seconds} * kNanosPerSecond + time.nanos)};
    }
    case ValueKind::DateTime:
      return OrderKey{OrderClass::DateTime, signed_key(local_seconds(value.as_datetime().utc))};
    case ValueKind::LocalDateTime:
      return OrderKey{OrderClass::LocalDateTime,
                      signed_key(local_seconds(value.as_local_datetime()))};
    case ValueKind::ExtendedDate:
      // The day number is computed in 128 bits and clamped afterwards, so far years at either end
      // collapse to one key and do not wrap around.
      return OrderKey{OrderClass::ExtendedDate, clamped_key(civil_days(value.as_extended_date()))};
    case ValueKind::ExtendedLocalDateTime: {
      const ExtendedLocalDateTimeValue& local = value.as_extended_local_datetime();
      // `civil_days` returns an `__int128`, which carries the whole sum into 128 bits before the
      // clamp. The gaps in its numbering do no harm, since a later day still adds at least one
      // full day of seconds.
      const __int128 seconds = civil_days(local.date) * kSecondsPerDay + local.hour * 3600 +
                               local.minute * 60 + local.second;
      return OrderKey{OrderClass::ExtendedLocalDateTime, clamped_key(seconds)};
    }
    default: return std::nullopt;
  }
}

bool key_is_exact(const Value& value) {
  constexpr double kExactBound = 9007199254740992.0;  // 2^53
  switch (value.kind()) {
    case ValueKind::Integer: {
      const std::int64_t number = value.as_integer();
      // Both bounds are strict: 2^53 itself converts exactly, but 2^53 + 1 rounds to the same
      // double, so its key stands for more than one Integer.
      return number > -(std::int64_t{1} << 53) && number < (std::int64_t{1} << 53);
    }
    // NaN fails this comparison and infinities exceed the bound, so both answer false.
    case ValueKind::Float: return std::abs(value.as_float()) < kExactBound;
    case ValueKind::Date:
    case ValueKind::Time:
    case ValueKind::LocalTime: return true;
    // Strings, datetimes and the extended kinds end here: their keys drop text, nanoseconds or
    // range, so a key match still needs the stored value compared.
    default: return false;
  }
}

// ---- OrderedTable -------------------------------------------------------------------------------

namespace {

using Entry = OrderedTable::Entry;

// Splitting the key in two 32-bit halves lowers the entry's alignment to 4 and its size to 12
// bytes. The id is cut to 32 bits without a check, so callers must keep it within `kMaxId`.
Entry entry_of(std::uint64_t key, NodeId id) {
  return Entry{static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key),
               static_cast<std::uint32_t>(id)};
}

// Ties on the key fall to the id, which gives each held entry one definite position that `insert`
// and `erase` can find by binary search.
bool before(const Entry& a, const Entry& b) {
  const std::uint64_t a_key = a.key();
  const std::uint64_t b_key = b.key();
  return a_key != b_key ? a_key < b_key : a.id < b.id;
}

}  // namespace

std::size_t OrderedTable::block_for(const Run& run, std::uint64_t key, std::uint32_t id) noexcept {
  const Entry probe = entry_of(key, id);
  // The last block is left out of the search, so it is the answer when no earlier block fits. The
  // predicate reads a block's last entry, which is why no empty block may stay in a run of
  // several.
  const auto found = std::partition_point(run.begin(), run.end() - 1, [&](const Block& block) {
    return before(block.entries[block.size - 1], probe);
  });
  return static_cast<std::size_t>(found - run.begin());
}

void OrderedTable::build(std::vector<Held>& nodes) {
  // Sorting by class first makes each class one contiguous stretch, which the loop below cuts into
  // blocks. Of 1300 nodes in one class come blocks of 512, 512 and 276 entries.
  std::sort(nodes.begin(), nodes.end(), [](const Held& a, const Held& b) {
    if (a.key.order_class != b.key.order_class) return a.key.order_class < b.key.order_class;
    return a.key.key != b.key.key ? a.key.key < b.key.key : a.id < b.id;
  });
  std::array<Run, kOrderClasses> runs;
  for (std::size_t at = 0; at < nodes.size();) {
    const OrderClass order_class = nodes[at].key.order_class;
    Run& run = runs[static_cast<std::size_t>(order_class)];
    Block block{std::make_unique_for_overwrite<Entry[]>(kBlockEntries), 0};
    for (; at < nodes.size() && nodes[at].key.order_class == order_class &&
           block.size < kBlockEntries;
         ++at) {
      block.entries[block.size++] = entry_of(nodes[at].key.key, nodes[at].id);
    }
    run.push_back(std::move(block));
  }
  // The new runs replace the old ones after the last allocation, so an exception while building
  // leaves the table's former entries in place.
  runs_ = std::move(runs);
}

void OrderedTable::insert(OrderKey key, NodeId id) {
  Run& run = runs_[static_cast<std::size_t>(key.order_class)];
  const Entry entry = entry_of(key.key, id);
  if (run.empty()) {
    run.reserve(1);
    // This block is still empty when `block_for` runs, which is harmless: in a run of one block it
    // reads no entry.
    run.push_back(Block{std::make_unique_for_overwrite<Entry[]>(kBlockEntries), 0});
  }
  std::size_t b = block_for(run, key.key, entry.id);
  if (run[b].size == kBlockEntries) {
    // A full block splits in halves; the entry goes to the half that covers it.
    Block upper{std::make_unique_for_overwrite<Entry[]>(kBlockEntries), kBlockEntries / 2};
    // Room for the new block is taken before any entry moves, so the insertion into the run below
    // does not reallocate.
    run.reserve(run.size() + 1);
    std::copy_n(run[b].entries.get() + kBlockEntries / 2, kBlockEntries / 2, upper.entries.get());
    run[b].size = kBlockEntries / 2;
    run.insert(run.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(upper));
    // `b` is the lower half here. An entry not before that half's last one belongs to the upper
    // half; going by the old position alone would break the order between the blocks.
    if (!before(entry, run[b].entries[run[b].size - 1])) ++b;
  }
  Block& block = run[b];
  Entry* const first = block.entries.get();
  Entry* const at = std::lower_bound(first, first + block.size, entry, before);
  // The tail shifts by one place, copied from its end because source and target overlap. After a
  // possible split the block has at least one free place.
  std::copy_backward(at, first + block.size, first + block.size + 1);
  *at = entry;
  ++block.size;
}

void OrderedTable::erase(OrderKey key, NodeId id) noexcept {
  Run& run = runs_[static_cast<std::size_t>(key.order_class)];
  // An id beyond 32 bits must stop here: cut down in `entry_of`, 2^32 + 5 would match the entry of
  // node 5 and take that one out.
  if (run.empty() || id > kMaxId) return;
  const Entry entry = entry_of(key.key, id);
  const std::size_t b = block_for(run, key.key, entry.id);
  Block& block = run[b];
  Entry* const first = block.entries.get();
  Entry* const at = std::lower_bound(first, first + block.size, entry, before);
  // The search yields the first entry not before the wanted one, or the end, so a missing entry
  // shows up as a mismatch and nothing changes.
  if (at == first + block.size || at->id != entry.id || at->key() != key.key) return;
  std::copy(at + 1, first + block.size, at);
  // An emptied block leaves the run, as `block_for` relies on. Blocks that are merely sparse are
  // not merged with their neighbours.
  if (--block.size == 0) run.erase(run.begin() + static_cast<std::ptrdiff_t>(b));
}

std::size_t OrderedTable::count(OrderClass order_class, std::uint64_t low, std::uint64_t high,
                                std::size_t limit) const noexcept {
  const Run& run = runs_[static_cast<std::size_t>(order_class)];
  if (run.empty() || low > high) return 0;
  std::size_t total = 0;
  // Id 0 makes the probe the smallest possible entry with key `low`, so no entry of that key is
  // skipped. The limit is tested between blocks: with a limit of 10, a first block lying wholly in
  // the range returns 512.
  for (std::size_t b = block_for(run, low, 0); b < run.size() && total <= limit; ++b) {
    const std::span<Entry> held = run[b].held();
    const auto first = std::partition_point(held.begin(), held.end(),
                                            [&](const Entry& entry) { return entry.key() < low; });
    const auto last = std::partition_point(first, held.end(),
                                           [&](const Entry& entry) { return entry.key() <= high; });
    total += static_cast<std::size_t>(last - first);
    // An entry above `high` in this block means that all later blocks lie above it too.
    if (last != held.end()) break;
  }
  return total;
}

std::size_t OrderedTable::size() const noexcept {
  std::size_t count = 0;
  for (const Run& run : runs_) {
    for (const Block& block : run) count += block.size;
  }
  return count;
}

std::size_t OrderedTable::memory_bytes() const noexcept {
  std::size_t bytes = 0;
  for (const Run& run : runs_) {
    // Each block counts with its full 512 * 12 = 6144 bytes however few entries it holds, and the
    // block list with its capacity.
    bytes += run.capacity() * sizeof(Block) + run.size() * kBlockEntries * sizeof(Entry);
  }
  return bytes;
}

}  // namespace kestrin
