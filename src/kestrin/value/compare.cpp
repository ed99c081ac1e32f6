// Type names, the three comparisons of values, and the grouping-key identity.
//
// Order (order_cmp) is a total preorder: values first fall into 14 ranks; inside a rank, kinds
// that share one meaning compare by content (Integer and Float numerically and exactly, Date and
// ExtendedDate by calendar date, LocalDateTime and ExtendedLocalDateTime by date and time of day),
// while kinds of different meaning (Time against LocalTime, DateTime against the local date-times)
// are kept apart by kind order, so that no chain of "Equal" links can join values that compare
// unequal directly.
//
// Comparing and hashing charge the work budget one unit per element of a list, map or path they
// visit, and the bytes of the texts (values and map keys) they compare or hash, kBytesPerWorkUnit
// to the unit. The comparisons may throw Interrupted there; hashing charges without consulting the
// hook, because hash tables hash their elements again while they grow, where nothing may throw.

#include <absl/hash/hash.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstring>
#include <vector>

#include "kestrin/common/error.hpp"
#include "kestrin/common/hash_table.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/common/stack_guard.hpp"
#include "kestrin/temporal/calendar.hpp"
#include "kestrin/temporal/format.hpp"
#include "kestrin/value/grouping_key.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin {

// The outermost value is depth 0, and depth kMaxValueDepth itself still passes; the first level
// beyond it raises this error.
void throw_value_too_deep() {
  throw Error::invalid_argument("value nested more than " + std::to_string(kMaxValueDepth) +
                                " levels deep");
}

// Unlike the fixed limit above, this one depends on the calling thread: a value refused here may
// be handled on a thread with more stack left.
void throw_value_too_deep_for_stack() {
  throw Error::invalid_argument("value nested too deep for this thread's stack");
}

// The fixed limit is tested first and at each call. The stack is measured only when the depth is a
// multiple of kShallowValueDepth, so the room that stack_runs_short demands has to last for the
// levels walked until the next multiple.
void check_deep_value(int depth) {
  if (depth > kMaxValueDepth) throw_value_too_deep();
  if (depth % kShallowValueDepth == 0 && stack_runs_short(stack_floor())) {
    throw_value_too_deep_for_stack();
  }
}

namespace {

// The recursive functions below call this before they look at a value's content, and pass depth +
// 1 for list items and map values. A new recursive function has to do the same, or deep nesting
// could exhaust the stack instead of ending in an Error.
inline void enter(int depth) { check_value_depth(depth); }

// Indexed by the number of the ValueKind, so the entries must stay in the order of the enum. The
// extended kinds share the names of their ordinary kinds, so a name does not tell which of the two
// a value has.
constexpr std::string_view kTypeNames[kValueKindCount] = {
    "NULL",       "BOOLEAN",   "INTEGER",         "FLOAT",    "STRING", "LIST",
    "MAP",        "NODE",      "RELATIONSHIP",    "PATH",     "DATE",   "TIME",
    "LOCAL TIME", "DATE TIME", "LOCAL DATE TIME", "DURATION", "DATE",   "LOCAL DATE TIME",
};

// ---- numbers ------------------------------------------------------------------------------------

// Compares an integer with a double that is not NaN, exactly.
std::weak_ordering compare_integer_float(std::int64_t i, double f) {
  // Converting the integer to double would round it: 9007199254740993 would become
  // 9007199254740992.0 and seem equal to that float. The double is therefore brought to the
  // integer side, once the range tests have shown that it fits.
  constexpr double kTwoPow63 = 9223372036854775808.0;
  // These two tests also settle the infinities. They must come before the cast below, which is
  // undefined for a double outside the int64 range; -2^63 itself fits and passes.
  if (f >= kTwoPow63) return std::weak_ordering::less;
  if (f < -kTwoPow63) return std::weak_ordering::greater;
  const double whole = std::trunc(f);  // in [-2^63, 2^63): exactly representable as int64
  const auto whole_int = static_cast<std::int64_t>(whole);
  // When the whole parts differ they decide, as the dropped fraction is less than 1 and cannot
  // turn the result. For 3 against 2.5, whole is 2 and the integer is greater.
  if (i != whole_int) return i <=> whole_int;
  // With equal whole parts the fraction decides, and trunc rounds towards zero, so it may lie on
  // either side. For -2 against -2.5, whole is -2 and f is below it, so the integer is greater.
  if (f > whole) return std::weak_ordering::less;
  if (f < whole) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

// The arguments must not be NaN, which would fall through to equivalent; order() handles NaN by
// its rank before it calls this. 0.0 and -0.0 are equivalent here.
std::weak_ordering compare_floats(double a, double b) {
  if (a < b) return std::weak_ordering::less;
  if (a > b) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

// ---- temporal keys ------------------------------------------------------------------------------

// A local calendar date and time of day, comparable across the ordinary and extended kinds.
struct CivilKey {
  // The declaration order of the fields is the order of comparison, from the year down to the
  // nanoseconds; moving a field would change how values sort.
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  std::uint32_t seconds = 0;
  std::uint32_t nanos = 0;

  friend auto operator<=>(const CivilKey&, const CivilKey&) = default;
};

// Goes from the day count to year, month and day because the extended kinds store their dates as
// those fields, so both forms meet in one key.
CivilKey civil_key(std::int32_t days, TimeOfDay time) {
  const CivilDate date = civil_from_days(days);
  return CivilKey{date.year, date.month, date.day, time.seconds, time.nanos};
}

// Takes just the two date kinds and the two local date-time kinds, as order_mixed does; any other
// kind would land in the default branch and be read as an ExtendedLocalDateTime.
CivilKey civil_key(const Value& v) {
  switch (v.kind()) {
    // A plain date gets the same empty time as an extended date below, so that two dates of
    // different kinds are told apart by the calendar alone.
    case ValueKind::Date: return civil_key(v.as_date().days, TimeOfDay{});
    case ValueKind::LocalDateTime: {
      const LocalDateTimeValue local = v.as_local_datetime();
      return civil_key(local.date.days, local.time);
    }
    case ValueKind::ExtendedDate: {
      const ExtendedDateValue date = v.as_extended_date();
      return CivilKey{date.year, date.month, date.day, 0, 0};
    }
    default: {  // ExtendedLocalDateTime
      const ExtendedLocalDateTimeValue& ext = v.as_extended_local_datetime();
      // The clock fields are folded into seconds of the day to match TimeOfDay: 01:02:03 gives
      // 3600 + 120 + 3 = 3723.
      return CivilKey{ext.date.year, ext.date.month, ext.date.day,
                      ext.hour * 3600u + ext.minute * 60u + ext.second, ext.nanosecond};
    }
  }
}

std::weak_ordering compare_time_of_day(TimeOfDay a, TimeOfDay b) {
  if (a.seconds != b.seconds) return a.seconds <=> b.seconds;
  return a.nanos <=> b.nanos;
}

// Compares by the moment in UTC: 10:00 at offset 7200 and 09:00 at offset 3600 both give 28800 and
// are equivalent. The result is not wrapped into one day, so 00:30 at offset 3600 gives -1800 and
// comes before 00:00 at offset 0. The 64-bit signed type is needed for such negative results.
std::weak_ordering compare_times(const TimeValue& a, const TimeValue& b) {
  const std::int64_t a_utc = std::int64_t{a.time.seconds} - a.offset;
  const std::int64_t b_utc = std::int64_t{b.time.seconds} - b.offset;
  if (a_utc != b_utc) return a_utc <=> b_utc;
  return a.time.nanos <=> b.time.nanos;
}

std::weak_ordering compare_local_datetimes(LocalDateTimeValue a, LocalDateTimeValue b) {
  if (a.date.days != b.date.days) return a.date.days <=> b.date.days;
  return compare_time_of_day(a.time, b.time);
}

// Months and days are compared as they stand and never converted into each other or into seconds,
// as their lengths vary. One month therefore comes after 40 days.
std::weak_ordering compare_durations(const DurationValue& a, const DurationValue& b) {
  if (a.months != b.months) return a.months <=> b.months;
  if (a.days != b.days) return a.days <=> b.days;
  // Seconds and nanoseconds are joined into one total, so it does not matter how an amount is
  // split between them. The product can exceed 64 bits, hence the 128-bit type.
  const __int128 a_nanos = static_cast<__int128>(a.seconds) * kNanosPerSecond + a.nanos;
  const __int128 b_nanos = static_cast<__int128>(b.seconds) * kNanosPerSecond + b.nanos;
  if (a_nanos < b_nanos) return std::weak_ordering::less;
  if (a_nanos > b_nanos) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

std::weak_ordering compare_extended_dates(ExtendedDateValue a, ExtendedDateValue b) {
  if (a.year != b.year) return a.year <=> b.year;
  if (a.month != b.month) return a.month <=> b.month;
  return a.day <=> b.day;
}

// A later field is looked at only when all the fields before it are equal, which gives the order
// in time.
std::weak_ordering compare_extended_local_datetimes(const ExtendedLocalDateTimeValue& a,
                                                    const ExtendedLocalDateTimeValue& b) {
  if (auto c = compare_extended_dates(a.date, b.date); c != 0) return c;
  if (a.hour != b.hour) return a.hour <=> b.hour;
  if (a.minute != b.minute) return a.minute <=> b.minute;
  if (a.second != b.second) return a.second <=> b.second;
  return a.nanosecond <=> b.nanosecond;
}

// Two values of the same temporal kind, for order_cmp and partial_cmp.
std::weak_ordering compare_same_temporal(const Value& a, const Value& b) {
  // Both values must have the same kind, since the kind of a alone picks the accessor used on b.
  // The callers have compared the kinds and handled the non-temporal ones before they get here.
  switch (a.kind()) {
    case ValueKind::Date: return a.as_date().days <=> b.as_date().days;
    case ValueKind::Time: return compare_times(a.as_time(), b.as_time());
    case ValueKind::LocalTime:
      return compare_time_of_day(a.as_local_time().time, b.as_local_time().time);
    // Only the instant counts, so the same moment in two zones is equivalent here, although
    // equal() and same_key() tell the two apart.
    case ValueKind::DateTime:
      return compare_local_datetimes(a.as_datetime().utc, b.as_datetime().utc);
    case ValueKind::LocalDateTime:
      return compare_local_datetimes(a.as_local_datetime(), b.as_local_datetime());
    case ValueKind::Duration: return compare_durations(a.as_duration(), b.as_duration());
    case ValueKind::ExtendedDate:
      return compare_extended_dates(a.as_extended_date(), b.as_extended_date());
    default:
      return compare_extended_local_datetimes(a.as_extended_local_datetime(),
                                              b.as_extended_local_datetime());
  }
}

// ---- order_cmp ----------------------------------------------------------------------------------

constexpr int kOrderRank[kValueKindCount] = {
    13,  // Null
    6,   // Boolean
    7,   // Integer
    7,   // Float (8 when NaN)
    5,   // String
    3,   // List
    0,   // Map
    1,   // Node
    2,   // Relationship
    4,   // Path
    9,   // Date
    10,  // Time
    10,  // LocalTime
    11,  // DateTime
    11,  // LocalDateTime
    12,  // Duration
    9,   // ExtendedDate
    11,  // ExtendedLocalDateTime
};

// Rank 8 is not in the table: it is given to NaN only, which places NaN after all other numbers
// and before the dates. It also keeps NaN out of order_mixed, whose number comparison cannot take
// it.
int order_rank(const Value& v) { return is_nan(v) ? 8 : kOrderRank[static_cast<int>(v.kind())]; }

// ---- texts --------------------------------------------------------------------------------------

// Bytes of two texts compared between two charges.
constexpr std::size_t kTextBlock = 4096;

// The byte order of two texts, compared a block at a time, each block charged before it is.
std::weak_ordering order_texts(std::string_view a, std::string_view b) {
  // Only the shared length is compared byte by byte, and memcmp takes the bytes as unsigned. If
  // that part is equal the shorter text comes first, so "abc" is before "abcd"; an empty text
  // never reaches memcmp.
  const std::size_t shared = std::min(a.size(), b.size());
  for (std::size_t at = 0; at < shared; at += kTextBlock) {
    const std::size_t length = std::min(kTextBlock, shared - at);
    // Charging first means that an interrupt is noticed before the block is read, and a difference
    // found early leaves the later blocks uncharged. Texts sharing 10000 bytes take blocks of
    // 4096, 4096 and 1808.
    charge_bytes(length);
    if (const int c = std::memcmp(a.data() + at, b.data() + at, length); c != 0) return c <=> 0;
  }
  return a.size() <=> b.size();
}

bool same_text(std::string_view a, std::string_view b) {
  // Texts of different length are settled by the size test, without a byte read or charged.
  return a.size() == b.size() && order_texts(a, b) == 0;
}

// The entries of a map sorted by key bytes (charged as compared), without allocating for small
// maps.
class SortedEntries {
 public:
  // Only pointers to the entries are sorted, so the map must outlive this object and must not
  // change meanwhile. The comparator charges and may throw; that leaks nothing, as the pointers
  // own nothing and the vector frees itself.
  explicit SortedEntries(const ValueMap& map) : size_(map.size()) {
    const MapEntry** slots = small_;
    if (size_ > kSmall) {
      large_.resize(size_);
      slots = large_.data();
    }
    for (std::size_t i = 0; i < size_; ++i) slots[i] = &map.entry(i);
    std::sort(slots, slots + size_, [](const MapEntry* x, const MapEntry* y) {
      return order_texts(x->key.view(), y->key.view()) < 0;
    });
    data_ = slots;
  }
  // For a small map data_ points into the object's own small_ array, so a copy made member by
  // member would point into the object it was copied from.
  SortedEntries(const SortedEntries&) = delete;
  SortedEntries& operator=(const SortedEntries&) = delete;

  std::size_t size() const { return size_; }
  const MapEntry& operator[](std::size_t i) const { return *data_[i]; }

 private:
  // Maps of up to 8 entries use the array inside the object; larger ones use the vector, and
  // small_ then stays unused.
  static constexpr std::size_t kSmall = 8;
  std::size_t size_;
  const MapEntry* small_[kSmall];
  std::vector<const MapEntry*> large_;
  const MapEntry** data_;
};

std::weak_ordering order(const Value& a, const Value& b, int depth);

// Sorting both sides makes the result independent of the order in which entries are stored. The
// pairs are then compared in turn, key before value, and the size decides last: {a: 2} comes after
// {a: 1, b: 0}. Staying out of line keeps the two pointer arrays out of the stack frame of
// order(), which recurses through nested lists as well.
[[gnu::noinline]] std::weak_ordering order_maps(const ValueMap& a, const ValueMap& b, int depth) {
  charge_work(a.size() + b.size());  // sorting the entries
  const SortedEntries x(a);
  const SortedEntries y(b);
  const std::size_t shared = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < shared; ++i) {
    charge_work(1);
    if (auto keys = order_texts(x[i].key.view(), y[i].key.view()); keys != 0) return keys;
    if (auto c = order(x[i].value, y[i].value, depth + 1); c != 0) return c;
  }
  return x.size() <=> y.size();
}

// The first differing item decides and the length only breaks a tie: [9] comes after [1, 2], while
// [1] comes before [1, 2].
std::weak_ordering order_lists(const ValueList& a, const ValueList& b, int depth) {
  const std::size_t shared = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < shared; ++i) {
    charge_work(1);
    if (auto c = order(a[i], b[i], depth + 1); c != 0) return c;
  }
  return a.size() <=> b.size();
}

// Here the length decides first, unlike for lists: a path with fewer nodes comes first whatever
// its ids. Paths of equal length go by their node ids; relationships are not consulted, so paths
// over the same nodes are equivalent here.
std::weak_ordering order_paths(const PathValue& a, const PathValue& b) {
  if (a.nodes.size() != b.nodes.size()) return a.nodes.size() <=> b.nodes.size();
  for (std::size_t i = 0; i < a.nodes.size(); ++i) {
    charge_work(1);
    if (a.nodes[i].id != b.nodes[i].id) return a.nodes[i].id <=> b.nodes[i].id;
  }
  return std::weak_ordering::equivalent;
}

// Two values of one rank but different kinds.
std::weak_ordering order_mixed(const Value& a, const Value& b) {
  // The caller has found the ranks equal, so the rank of a stands for both. Ranks 7, 9, 10 and 11
  // are the ones that hold several kinds; a kind added to another rank would need its own case
  // here if it is to compare by content.
  switch (order_rank(a)) {
    case 7:
      if (a.is(ValueKind::Integer)) return compare_integer_float(a.as_integer(), b.as_float());
      // Putting 0 on the left reverses the result, because the integer belongs to b but the helper
      // takes it first.
      return 0 <=> compare_integer_float(b.as_integer(), a.as_float());
    case 9: return civil_key(a) <=> civil_key(b);
    case 11:
      // Instants (DateTime) come before the local date-times, which compare among themselves.
      if (!a.is(ValueKind::DateTime) && !b.is(ValueKind::DateTime)) {
        return civil_key(a) <=> civil_key(b);
      }
      return a.kind() <=> b.kind();
    default:  // 10: Time before LocalTime
      return a.kind() <=> b.kind();
  }
}

std::weak_ordering order(const Value& a, const Value& b, int depth) {
  enter(depth);
  const int a_rank = order_rank(a);
  const int b_rank = order_rank(b);
  // Different ranks settle the order without looking at the content, so any number comes after any
  // string.
  if (a_rank != b_rank) return a_rank <=> b_rank;
  if (a.kind() != b.kind()) return order_mixed(a, b);
  switch (a.kind()) {
    case ValueKind::Null: return std::weak_ordering::equivalent;
    case ValueKind::Boolean: return a.as_boolean() <=> b.as_boolean();
    case ValueKind::Integer: return a.as_integer() <=> b.as_integer();
    case ValueKind::Float:
      // Two NaN values have to be equivalent, or a sort would have no consistent place for them.
      return a_rank == 8 ? std::weak_ordering::equivalent
                         : compare_floats(a.as_float(), b.as_float());
    case ValueKind::String: return order_texts(a.as_string(), b.as_string());
    case ValueKind::List: return order_lists(a.as_list(), b.as_list(), depth);
    case ValueKind::Map: return order_maps(a.as_map(), b.as_map(), depth);
    case ValueKind::Node: return a.as_node().id <=> b.as_node().id;
    case ValueKind::Relationship: return a.as_relationship().id <=> b.as_relationship().id;
    case ValueKind::Path: return order_paths(a.as_path(), b.as_path());
    default: return compare_same_temporal(a, b);
  }
}

// ---- partial_cmp --------------------------------------------------------------------------------

std::partial_ordering partial(const Value& a, const Value& b, int depth) {
  enter(depth);
  // This is tested at every depth, so a NaN inside a list counts too. It also meets the condition
  // of compare_integer_float, which must not be given a NaN.
  if (is_nan(a) || is_nan(b)) return std::partial_ordering::unordered;
  if (a.kind() != b.kind()) {
    if (a.is(ValueKind::Integer) && b.is(ValueKind::Float)) {
      return compare_integer_float(a.as_integer(), b.as_float());
    }
    if (a.is(ValueKind::Float) && b.is(ValueKind::Integer)) {
      return 0 <=> compare_integer_float(b.as_integer(), a.as_float());
    }
    // Values of different kinds have no order here, except integer against float. That includes
    // null against a non-null value and a date against an extended date, pairs that order() does
    // place.
    return std::partial_ordering::unordered;
  }
  switch (a.kind()) {
    case ValueKind::Null: return std::partial_ordering::equivalent;
    case ValueKind::Boolean: return a.as_boolean() <=> b.as_boolean();
    case ValueKind::Integer: return a.as_integer() <=> b.as_integer();
    case ValueKind::Float: return a.as_float() <=> b.as_float();
    case ValueKind::String: return order_texts(a.as_string(), b.as_string());
    case ValueKind::List: {
      const ValueList& x = a.as_list();
      const ValueList& y = b.as_list();
      const std::size_t shared = std::min(x.size(), y.size());
      for (std::size_t i = 0; i < shared; ++i) {
        charge_work(1);
        // An unordered result also differs from 0 and ends the walk. [1, NaN] against [2, NaN] is
        // less, settled by the first items, but [1, NaN] against [1, NaN] is unordered.
        if (auto c = partial(x[i], y[i], depth + 1); c != 0) return c;
      }
      return x.size() <=> y.size();
    }
    // Maps, nodes, relationships and paths have no order here, not even against themselves.
    case ValueKind::Map:
    case ValueKind::Node:
    case ValueKind::Relationship:
    case ValueKind::Path: return std::partial_ordering::unordered;
    default: return compare_same_temporal(a, b);
  }
}

// ---- equals -------------------------------------------------------------------------------------

template <typename Entities>
bool same_ids(const Entities& a, const Entities& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    charge_work(1);
    if (a[i].id != b[i].id) return false;
  }
  return true;
}

bool equal(const Value& a, const Value& b, int depth) {
  enter(depth);
  if (a.kind() != b.kind()) {
    if (a.is(ValueKind::Integer) && b.is(ValueKind::Float)) {
      // NaN has to be ruled out first: in compare_integer_float it would fail both range tests and
      // reach the cast to int64, which is undefined for it.
      return !std::isnan(b.as_float()) && compare_integer_float(a.as_integer(), b.as_float()) == 0;
    }
    if (a.is(ValueKind::Float) && b.is(ValueKind::Integer)) {
      return !std::isnan(a.as_float()) && compare_integer_float(b.as_integer(), a.as_float()) == 0;
    }
    return false;
  }
  switch (a.kind()) {
    case ValueKind::Null: return true;
    case ValueKind::Boolean: return a.as_boolean() == b.as_boolean();
    case ValueKind::Integer: return a.as_integer() == b.as_integer();
    // The comparison of doubles makes NaN unequal to itself and 0.0 equal to -0.0; grouping keys
    // treat NaN the other way.
    case ValueKind::Float: return a.as_float() == b.as_float();
    case ValueKind::String: return same_text(a.as_string(), b.as_string());
    case ValueKind::List: {
      const ValueList& x = a.as_list();
      const ValueList& y = b.as_list();
      // The size test comes before the loop so that lists of different length cost nothing and
      // y[i] stays in range.
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        charge_work(1);
        if (!equal(x[i], y[i], depth + 1)) return false;
      }
      return true;
    }
    case ValueKind::Map: {
      const ValueMap& x = a.as_map();
      const ValueMap& y = b.as_map();
      // With equal sizes and distinct keys, finding each entry of x in y is enough, and no second
      // pass from y to x is needed. Entries are matched by key, so {a: 1, b: 2} equals {b: 2, a:
      // 1}.
      if (x.size() != y.size()) return false;
      for (const MapEntry& entry : x) {
        charge_work(1 + entry.key.size() / kBytesPerWorkUnit);  // the look-up reads the key
        const Value* other = y.find(entry.key.view());
        if (other == nullptr || !equal(entry.value, *other, depth + 1)) return false;
      }
      return true;
    }
    case ValueKind::Node: return a.as_node().id == b.as_node().id;
    case ValueKind::Relationship: return a.as_relationship().id == b.as_relationship().id;
    case ValueKind::Path:
      return same_ids(a.as_path().nodes, b.as_path().nodes) &&
             same_ids(a.as_path().relationships, b.as_path().relationships);
    case ValueKind::Date: return a.as_date() == b.as_date();
    case ValueKind::Time: return a.as_time() == b.as_time();
    case ValueKind::LocalTime: return a.as_local_time() == b.as_local_time();
    case ValueKind::DateTime: {
      const DateTimeValue& x = a.as_datetime();
      const DateTimeValue& y = b.as_datetime();
      // The same instant under two zone names is not equal, though order() finds it equivalent.
      return x.utc == y.utc && x.timezone_name == y.timezone_name;
    }
    case ValueKind::LocalDateTime: return a.as_local_datetime() == b.as_local_datetime();
    case ValueKind::Duration: return a.as_duration() == b.as_duration();
    case ValueKind::ExtendedDate: return a.as_extended_date() == b.as_extended_date();
    case ValueKind::ExtendedLocalDateTime:
      return a.as_extended_local_datetime() == b.as_extended_local_datetime();
  }
  return false;
}

// ---- grouping keys ------------------------------------------------------------------------------
//
// Two values are the same key exactly when their debug texts are equal. The debug text writes
// every field in a form that is one-to-one with the field's value, except for floats (every NaN
// prints as NaN) and times of day (printed through their clock fields), so the comparison below
// looks at exactly those printed quantities.

bool same_clock(TimeOfDay a, TimeOfDay b) {
  const ClockFields x = clock_fields(a);
  const ClockFields y = clock_fields(b);
  return x.hour == y.hour && x.minute == y.minute && x.second == y.second &&
         x.fraction == y.fraction;
}

bool same_local_datetime(LocalDateTimeValue a, LocalDateTimeValue b) {
  return a.date == b.date && same_clock(a.time, b.time);
}

bool same_key(const Value& a, const Value& b, int depth);

bool same_map_key(const ValueMap& a, const ValueMap& b, int depth) {
  // Shared storage proves the keys the same without a walk, because every value, NaN included, is
  // the same key as itself. equal() could not take this shortcut, since a list or map holding NaN
  // does not equal itself there.
  if (a.shares_with(b)) return true;
  if (a.size() != b.size()) return false;
  // Entries are matched by position, as the debug text lists them, so {a: 1, b: 2} and {b: 2, a:
  // 1} are different keys although equal() accepts them.
  for (std::size_t i = 0; i < a.size(); ++i) {
    charge_work(1);
    const MapEntry& x = a.entry(i);
    const MapEntry& y = b.entry(i);
    if (!same_text(x.key.view(), y.key.view()) || !same_key(x.value, y.value, depth + 1)) {
      return false;
    }
  }
  return true;
}

bool same_node_key(const NodeValue& a, const NodeValue& b, int depth) {
  if (a.id != b.id || a.labels.size() != b.labels.size()) return false;
  for (std::size_t i = 0; i < a.labels.size(); ++i) {
    if (a.labels[i] != b.labels[i]) return false;
  }
  // The depth is passed on unchanged, as same_map_key itself adds the level for the property
  // values.
  return same_map_key(a.properties, b.properties, depth);
}

bool same_relationship_key(const RelationshipValue& a, const RelationshipValue& b, int depth) {
  return a.id == b.id && a.rel_type == b.rel_type && a.start_node_id == b.start_node_id &&
         a.end_node_id == b.end_node_id && same_map_key(a.properties, b.properties, depth);
}

// Nodes and relationships are compared whole, with labels, type and properties, whereas equal()
// looks only at their ids.
bool same_path_key(const PathValue& a, const PathValue& b, int depth) {
  if (a.nodes.size() != b.nodes.size() || a.relationships.size() != b.relationships.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.nodes.size(); ++i) {
    charge_work(1);
    if (!same_node_key(a.nodes[i], b.nodes[i], depth)) return false;
  }
  for (std::size_t i = 0; i < a.relationships.size(); ++i) {
    charge_work(1);
    if (!same_relationship_key(a.relationships[i], b.relationships[i], depth)) return false;
  }
  return true;
}

bool same_key(const Value& a, const Value& b, int depth) {
  enter(depth);
  // Kinds are never mixed in a key: the integer 1 and the float 1.0 are equal for equal() but form
  // two groups.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::Null:
    case ValueKind::Boolean:
    case ValueKind::Integer:
    case ValueKind::Float: return same_scalar_key(a, b);
    case ValueKind::String: return same_text(a.as_string(), b.as_string());
    case ValueKind::List: {
      const ValueList& x = a.as_list();
      const ValueList& y = b.as_list();
      if (x.shares_with(y)) return true;
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        charge_work(1);
        if (!same_key(x[i], y[i], depth + 1)) return false;
      }
      return true;
    }
    case ValueKind::Map: return same_map_key(a.as_map(), b.as_map(), depth);
    case ValueKind::Node: return same_node_key(a.as_node(), b.as_node(), depth);
    case ValueKind::Relationship:
      return same_relationship_key(a.as_relationship(), b.as_relationship(), depth);
    case ValueKind::Path: return same_path_key(a.as_path(), b.as_path(), depth);
    case ValueKind::Date: return a.as_date() == b.as_date();
    case ValueKind::Time:
      return a.as_time().offset == b.as_time().offset &&
             same_clock(a.as_time().time, b.as_time().time);
    case ValueKind::LocalTime: return same_clock(a.as_local_time().time, b.as_local_time().time);
    case ValueKind::DateTime: {
      const DateTimeValue& x = a.as_datetime();
      const DateTimeValue& y = b.as_datetime();
      // Offset, zone name and wall clock must all agree, so one instant shown at two offsets gives
      // two different keys.
      return x.offset == y.offset && x.timezone_name == y.timezone_name &&
             same_local_datetime(wall_clock(x), wall_clock(y));
    }
    case ValueKind::LocalDateTime:
      return same_local_datetime(a.as_local_datetime(), b.as_local_datetime());
    case ValueKind::Duration: return a.as_duration() == b.as_duration();
    case ValueKind::ExtendedDate: return a.as_extended_date() == b.as_extended_date();
    case ValueKind::ExtendedLocalDateTime:
      return a.as_extended_local_datetime() == b.as_extended_local_datetime();
  }
  return false;
}

// Hashes exactly the quantities that same_key compares.
template <typename H>
H hash_key(H h, const Value& v, int depth);

template <typename H>
H hash_text(H h, std::string_view text) {
  // Whole units only: a text shorter than kBytesPerWorkUnit adds nothing to the charge.
  charge_work_unchecked(text.size() / kBytesPerWorkUnit);
  return H::combine(std::move(h), TextHash::view(text));
}

template <typename H>
H hash_clock(H h, TimeOfDay time) {
  const ClockFields clock = clock_fields(time);
  return H::combine(std::move(h), clock.hour, clock.minute, clock.second, clock.fraction);
}

template <typename H>
H hash_map_key(H h, const ValueMap& map, int depth) {
  charge_work_unchecked(map.size());
  // Entries are hashed in stored order, which is sound only because same_map_key also compares
  // them by position.
  for (const MapEntry& entry : map) {
    h = hash_text(std::move(h), entry.key.view());
    h = hash_key(std::move(h), entry.value, depth + 1);
  }
  // The size marks where the entries end, so that nested containers with the same run of elements
  // feed different input to the hash.
  return H::combine(std::move(h), map.size());
}

template <typename H>
H hash_node_key(H h, const NodeValue& node, int depth) {
  h = H::combine(std::move(h), node.id, node.labels.size());
  for (const Str& label : node.labels) h = hash_text(std::move(h), label.view());
  return hash_map_key(std::move(h), node.properties, depth);
}

template <typename H>
H hash_relationship_key(H h, const RelationshipValue& rel, int depth) {
  h = hash_text(H::combine(std::move(h), rel.id), rel.rel_type.view());
  h = H::combine(std::move(h), rel.start_node_id, rel.end_node_id);
  return hash_map_key(std::move(h), rel.properties, depth);
}

template <typename H>
H hash_key(H h, const Value& v, int depth) {
  enter(depth);
  // The kind goes in first. same_key never matches two kinds, so this cannot split equal keys, and
  // it keeps integer 1 apart from float 1.0.
  h = H::combine(std::move(h), static_cast<std::uint8_t>(v.kind()));
  switch (v.kind()) {
    case ValueKind::Null: return h;
    case ValueKind::Boolean: return H::combine(std::move(h), v.as_boolean());
    case ValueKind::Integer: return H::combine(std::move(h), v.as_integer());
    case ValueKind::Float: {
      const double f = v.as_float();
      // NaN has many bit patterns but is one key, so all of them must hash as a single fixed
      // pattern; otherwise equal keys could land in different places of a hash table.
      if (std::isnan(f)) return H::combine(std::move(h), std::uint64_t{0x7ff8000000000000});
      std::uint64_t bits;
      // Hashing the bits instead of the number gives 0.0 and -0.0 different input.
      std::memcpy(&bits, &f, sizeof bits);
      return H::combine(std::move(h), bits);
    }
    case ValueKind::String: return hash_text(std::move(h), v.as_string());
    case ValueKind::List: {
      const ValueList& list = v.as_list();
      charge_work_unchecked(list.size());
      for (const Value& item : list) h = hash_key(std::move(h), item, depth + 1);
      // Together with the kind, the size separates nestings: [[1], 2] and [[1, 2]] hold the same
      // numbers, but their sizes enter at different points.
      return H::combine(std::move(h), list.size());
    }
    case ValueKind::Map: return hash_map_key(std::move(h), v.as_map(), depth);
    case ValueKind::Node: return hash_node_key(std::move(h), v.as_node(), depth);
    case ValueKind::Relationship:
      return hash_relationship_key(std::move(h), v.as_relationship(), depth);
    case ValueKind::Path: {
      const PathValue& path = v.as_path();
      charge_work_unchecked(path.nodes.size() + path.relationships.size());
      for (const NodeValue& node : path.nodes) h = hash_node_key(std::move(h), node, depth);
      for (const RelationshipValue& rel : path.relationships) {
        h = hash_relationship_key(std::move(h), rel, depth);
      }
      return H::combine(std::move(h), path.nodes.size(), path.relationships.size());
    }
    case ValueKind::Date: return H::combine(std::move(h), v.as_date().days);
    case ValueKind::Time:
      return hash_clock(H::combine(std::move(h), v.as_time().offset), v.as_time().time);
    case ValueKind::LocalTime: return hash_clock(std::move(h), v.as_local_time().time);
    case ValueKind::DateTime: {
      const DateTimeValue& datetime = v.as_datetime();
      const LocalDateTimeValue local = wall_clock(datetime);
      // The wall-clock date is hashed, not the UTC one, to match same_key. A field added to the
      // comparison may be left out here, but a field hashed here must also be compared there.
      h = H::combine(std::move(h), datetime.offset, local.date.days, datetime.timezone_name);
      return hash_clock(std::move(h), local.time);
    }
    case ValueKind::LocalDateTime: {
      const LocalDateTimeValue local = v.as_local_datetime();
      return hash_clock(H::combine(std::move(h), local.date.days), local.time);
    }
    case ValueKind::Duration: {
      const DurationValue& d = v.as_duration();
      return H::combine(std::move(h), d.months, d.days, d.seconds, d.nanos);
    }
    case ValueKind::ExtendedDate: {
      const ExtendedDateValue date = v.as_extended_date();
      return H::combine(std::move(h), date.year, date.month, date.day);
    }
    case ValueKind::ExtendedLocalDateTime: {
      const ExtendedLocalDateTimeValue& ext = v.as_extended_local_datetime();
      return H::combine(std::move(h), ext.date.year, ext.date.month, ext.date.day, ext.hour,
                        ext.minute, ext.second, ext.nanosecond);
    }
  }
  return h;
}

// Lets Abseil hash a Value by its grouping identity, through the friend function it finds by
// argument type. It only borrows the pointer, so the value must live until the hash is computed.
struct KeyHashView {
  const Value* value;

  template <typename H>
  friend H AbslHashValue(H h, const KeyHashView& view) {
    return hash_key(std::move(h), *view.value, 0);
  }
};

}  // namespace

std::string_view Value::type_name(ValueKind kind) noexcept {
  // The view refers to a string literal and stays valid for the whole run. The kind must be one of
  // the enum's values, as the index is not checked.
  return kTypeNames[static_cast<int>(kind)];
}

std::string_view Value::type_name(const Value& value) noexcept { return type_name(value.kind()); }

// Fit for sorting, as any two values get a place. Equivalent does not mean equal, as with one
// instant in two zones.
std::weak_ordering Value::order_cmp(const Value& a, const Value& b) { return order(a, b, 0); }

std::partial_ordering Value::partial_cmp(const Value& a, const Value& b) {
  return partial(a, b, 0);
}

bool Value::equals(const Value& a, const Value& b) { return equal(a, b, 0); }

// Must agree with key_hash: whenever this returns true, both values need the same hash, so a
// change to same_key has to be carried over to hash_key.
bool Value::key_equals(const Value& a, const Value& b) { return same_key(a, b, 0); }

// Abseil does not promise the same hash in another run of the program, so the result must not be
// stored or sent elsewhere.
std::size_t Value::key_hash(const Value& value) { return absl::HashOf(KeyHashView{&value}); }

}  // namespace kestrin
