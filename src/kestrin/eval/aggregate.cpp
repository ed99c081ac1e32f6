// The aggregate accumulators.
//
// One Impl serves every aggregate: the fields an aggregate does not use stay empty. DISTINCT keeps
// the values already fed in a set keyed by the value layer's grouping identity
// (value/grouping_key.hpp): 1 and 1.0 are different values, every NaN is the same. A failed
// insert leaves the set unchanged, and a value whose folding fails is taken out again, so a
// failing update changes nothing.
#include "kestrin/eval/aggregate.hpp"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrin/common/charged_sort.hpp"
#include "kestrin/common/error.hpp"
#include "kestrin/common/hash_table.hpp"
#include "kestrin/value/grouping_key.hpp"

namespace kestrin {

namespace {

enum class Aggregate : std::uint8_t {
  Count,
  Sum,
  Avg,
  Min,
  Max,
  Collect,
  StDev,
  StDevP,
  PercentileCont,
  PercentileDisc,
};

struct NamedAggregate {
  std::string_view name;
  Aggregate aggregate;
};

constexpr NamedAggregate kAggregates[] = {
    {"count", Aggregate::Count},
    {"sum", Aggregate::Sum},
    {"avg", Aggregate::Avg},
    {"min", Aggregate::Min},
    {"max", Aggregate::Max},
    {"collect", Aggregate::Collect},
    {"stdev", Aggregate::StDev},
    {"stdevp", Aggregate::StDevP},
    {"percentilecont", Aggregate::PercentileCont},
    {"percentiledisc", Aggregate::PercentileDisc},
};

using SeenValues = HashSet<Value, GroupingKeyHash, GroupingKeyEqual>;

// The type error of an aggregate fed a value that is not a number.
[[noreturn]] void throw_not_numeric(Aggregate aggregate, const Value& value) {
  std::string text;
  switch (aggregate) {
    case Aggregate::Sum: text = "sum() requires numeric values, got "; break;
    case Aggregate::Avg: text = "avg() requires numeric values, got "; break;
    case Aggregate::StDev:
    case Aggregate::StDevP: text = "stdev() requires numeric values, got "; break;
    default: text = "percentile functions require numeric values, got "; break;
  }
  text += Value::type_name(value);
  throw Error::wrong_type(std::move(text));
}

// A double position as a list index: negative and NaN give 0, values past the range saturate.
std::size_t to_index(double position) {
  if (!(position > 0)) return 0;
  constexpr double kLimit = 18446744073709551616.0;  // 2^64
  if (position >= kLimit) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(position);
}

// Ascending numeric order with every NaN after all numbers: a strict weak order on any input.
bool number_before(double a, double b) {
  if (std::isnan(a)) return false;
  return std::isnan(b) || a < b;
}

// The number of rank `rank` (from 0) in that order, moved to numbers[rank] with none of the numbers
// after it before it. Charges the work budget per comparison; when that throws, `numbers` is left
// in some other order.
double select_number(std::vector<double>& numbers, std::size_t rank) {
  const auto at = numbers.begin() + static_cast<std::ptrdiff_t>(rank);
  std::nth_element(numbers.begin(), at, numbers.end(), charged_order(number_before));
  return *at;
}

// avg's result over `count` numbers totalling `total`.
Value average(const NumericTotal& total, std::int64_t count) {
  if (count == 0) return Value::null();
  return Value::floating(total.float_total / static_cast<double>(count));
}

Value standard_deviation(const std::vector<double>& numbers, bool population) {
  const std::size_t n = numbers.size();
  if (n == 0) return Value::null();
  double total = 0.0;
  for (double x : numbers) total += x;
  const double mean = total / static_cast<double>(n);
  double squares = 0.0;
  for (double x : numbers) squares += (x - mean) * (x - mean);
  const std::size_t divisor = population ? n : n - 1;
  if (divisor == 0) return Value::null();
  return Value::floating(std::sqrt(squares / static_cast<double>(divisor)));
}

Value percentile_cont(std::vector<double>& numbers, double percentile) {
  const std::size_t n = numbers.size();
  if (n == 0) return Value::null();
  const double position = percentile * static_cast<double>(n - 1);
  const std::size_t lo = to_index(std::floor(position));
  const std::size_t hi = to_index(std::ceil(position));
  if (lo != hi && hi < n) {
    const double low = select_number(numbers, lo);
    // hi is lo + 1: the least of the numbers after lo.
    const double high = *std::min_element(numbers.begin() + static_cast<std::ptrdiff_t>(hi),
                                          numbers.end(), charged_order(number_before));
    const double fraction = position - static_cast<double>(lo);
    return Value::floating((1 - fraction) * low + fraction * high);
  }
  return Value::floating(select_number(numbers, std::min(lo, n - 1)));
}

Value percentile_disc(std::vector<double>& numbers, double percentile) {
  const std::size_t n = numbers.size();
  if (n == 0) return Value::null();
  const std::size_t index = to_index(std::round(percentile * static_cast<double>(n - 1)));
  return Value::floating(select_number(numbers, std::min(index, n - 1)));
}

// The aggregate of `lowered_name`; none for an unknown name.
std::optional<Aggregate> find_aggregate(std::string_view lowered_name) {
  const auto named = std::find_if(std::begin(kAggregates), std::end(kAggregates),
                                  [&](const NamedAggregate& a) { return a.name == lowered_name; });
  if (named == std::end(kAggregates)) return std::nullopt;
  return named->aggregate;
}

}  // namespace

Value NumericTotal::sum() const {
  if (!all_integers) return Value::floating(float_total);
  if (integer_total < std::numeric_limits<std::int64_t>::min() ||
      integer_total > std::numeric_limits<std::int64_t>::max()) {
    throw Error::invalid_argument("Integer overflow");
  }
  return Value::integer(static_cast<std::int64_t>(integer_total));
}

struct AggregateState::Impl {
  Aggregate aggregate;
  // Present with DISTINCT: the values fed so far, but for the Integers in [0, kSmallIntegers),
  // which are marked in `small_seen`, one bit each.
  std::optional<SeenValues> seen;
  static constexpr std::int64_t kSmallIntegers = 256;
  std::bitset<kSmallIntegers> small_seen;
  // count, count(*) and avg: the values (rows) counted.
  std::int64_t count = 0;
  NumericTotal total;  // sum and avg
  // min and max: the extreme value so far.
  Value extreme;
  std::vector<Value> collected;
  // stdev, stdevp and the percentiles: every number fed, in order.
  std::vector<double> numbers;
  double percentile = 0.0;

  explicit Impl(Aggregate a) : aggregate(a) {}

  bool needs_number() const {
    switch (aggregate) {
      case Aggregate::Sum:
      case Aggregate::Avg:
      case Aggregate::StDev:
      case Aggregate::StDevP:
      case Aggregate::PercentileCont:
      case Aggregate::PercentileDisc: return true;
      default: return false;
    }
  }

  // Folds in one non-null value of an accepted kind.
  void fold(const Value& value) {
    switch (aggregate) {
      case Aggregate::Count: ++count; break;
      case Aggregate::Sum: total.add(value); break;
      case Aggregate::Avg:
        total.add(value);
        ++count;
        break;
      case Aggregate::Min:
        if (extreme.is_null() || Value::order_cmp(value, extreme) < 0) extreme = value;
        break;
      case Aggregate::Max:
        if (extreme.is_null() || Value::order_cmp(value, extreme) > 0) extreme = value;
        break;
      case Aggregate::Collect: collected.push_back(value); break;
      default: numbers.push_back(number_as_double(value)); break;  // stdev, stdevp, percentiles
    }
  }
};

AggregateState AggregateState::create(std::string_view lowered_name, std::string_view written_name,
                                      bool distinct, std::span<const Value> extra_arguments) {
  const std::optional<Aggregate> aggregate = find_aggregate(lowered_name);
  if (!aggregate) throw Error::unknown_function(std::string(written_name));
  auto impl = std::make_unique<Impl>(*aggregate);
  if (impl->aggregate == Aggregate::PercentileCont ||
      impl->aggregate == Aggregate::PercentileDisc) {
    if (extra_arguments.empty() || !is_number(extra_arguments[0])) {
      throw Error::invalid_argument(impl->aggregate == Aggregate::PercentileCont
                                        ? "percentileCont requires a percentile argument"
                                        : "percentileDisc requires a percentile argument");
    }
    impl->percentile = number_as_double(extra_arguments[0]);
  }
  // min and max give the same result with or without DISTINCT: they keep no set.
  if (distinct && impl->aggregate != Aggregate::Min && impl->aggregate != Aggregate::Max) {
    impl->seen.emplace();
  }
  return AggregateState(std::move(impl));
}

AggregateState::AggregateState(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AggregateState::AggregateState(AggregateState&&) noexcept = default;
AggregateState& AggregateState::operator=(AggregateState&&) noexcept = default;
AggregateState::~AggregateState() = default;

void AggregateState::update(const Value& value) {
  Impl& s = *impl_;
  if (value.is_null()) return;
  if (s.needs_number() && !is_number(value)) throw_not_numeric(s.aggregate, value);
  if (!s.seen) {
    s.fold(value);
    return;
  }
  if (value.is(ValueKind::Integer) && value.as_integer() >= 0 &&
      value.as_integer() < Impl::kSmallIntegers) {
    const auto bit = static_cast<std::size_t>(value.as_integer());
    if (s.small_seen.test(bit)) return;
    s.fold(value);  // first: when it fails, the value stays unseen
    s.small_seen.set(bit);
    return;
  }
  const auto [position, inserted] = s.seen->insert(value);
  if (!inserted) return;
  try {
    s.fold(value);
  } catch (...) {
    s.seen->erase(position);  // a failed update leaves the accumulator as it was
    throw;
  }
}

Value AggregateState::finish() {
  Impl& s = *impl_;
  switch (s.aggregate) {
    case Aggregate::Count: return Value::integer(s.count);
    case Aggregate::Sum: return s.total.sum();
    case Aggregate::Avg: return average(s.total, s.count);
    case Aggregate::Min:
    case Aggregate::Max: return std::move(s.extreme);
    case Aggregate::Collect: return Value::list(std::move(s.collected));
    case Aggregate::StDev: return standard_deviation(s.numbers, false);
    case Aggregate::StDevP: return standard_deviation(s.numbers, true);
    case Aggregate::PercentileCont: return percentile_cont(s.numbers, s.percentile);
    case Aggregate::PercentileDisc: return percentile_disc(s.numbers, s.percentile);
  }
  return Value::null();
}

namespace {

// A value a DISTINCT call has seen in a group.
struct GroupValue {
  std::uint32_t group;
  Value value;
};
// A value fed to a group, looked up before it is copied into a GroupValue.
struct GroupValueProbe {
  std::uint32_t group;
  const Value& value;
};
struct GroupValueHash {
  using is_transparent = void;
  template <typename Seen>
  std::size_t operator()(const Seen& seen) const {
    return GroupingKeyHash{}(seen.value) ^ GroupingKeyHash::mix(seen.group, 7);
  }
};
struct GroupValueEqual {
  using is_transparent = void;
  template <typename Seen>
  bool operator()(const GroupValue& a, const Seen& b) const {
    return a.group == b.group && GroupingKeyEqual{}(a.value, b.value);
  }
};

}  // namespace

struct AggregateColumn::SeenValues : HashSet<GroupValue, GroupValueHash, GroupValueEqual> {};

AggregateColumn::AggregateColumn(std::string_view lowered_name, bool distinct)
    : kind_(Kind::States) {
  if (lowered_name.empty()) {
    kind_ = Kind::Rows;
    return;
  }
  const std::optional<Aggregate> aggregate = find_aggregate(lowered_name);
  if (!aggregate) return;
  switch (*aggregate) {
    // min and max give the same result with or without DISTINCT.
    case Aggregate::Min: kind_ = Kind::Min; return;
    case Aggregate::Max: kind_ = Kind::Max; return;
    case Aggregate::Count: kind_ = Kind::Count; break;
    case Aggregate::Sum: kind_ = Kind::Sum; break;
    case Aggregate::Avg: kind_ = Kind::Avg; break;
    case Aggregate::Collect: kind_ = Kind::Collect; break;
    default: return;
  }
  distinct_ = distinct;
  if (distinct) seen_ = std::make_unique<SeenValues>();
}

AggregateColumn::AggregateColumn(AggregateColumn&&) noexcept = default;
AggregateColumn& AggregateColumn::operator=(AggregateColumn&&) noexcept = default;
AggregateColumn::~AggregateColumn() = default;

void AggregateColumn::fold_first_seen(std::uint32_t group, const Value& value) {
  // The pair is made in its place in the set, and only when the value is new.
  const auto [position, inserted] =
      seen_->find_or_add(GroupValueProbe{group, value}, [&] { return GroupValue{group, value}; });
  if (!inserted) return;
  try {
    fold(group, value);
  } catch (...) {
    seen_->erase(position);  // a failed update leaves the accumulator as it was
    throw;
  }
}

Value AggregateColumn::finish(std::uint32_t group) {
  switch (kind_) {
    case Kind::Count: return Value::integer(counts_[group]);
    case Kind::Sum: return totals_[group].sum();
    case Kind::Avg: return average(totals_[group], counts_[group]);
    case Kind::Min:
    case Kind::Max: return std::move(extremes_[group]);
    case Kind::Collect: return Value::list(std::move(collected_[group]));
    case Kind::States: return states_[group].finish();
    case Kind::Rows: break;
  }
  return Value();
}

void AggregateColumn::throw_not_numeric(const Value& value) const {
  kestrin::throw_not_numeric(kind_ == Kind::Sum ? Aggregate::Sum : Aggregate::Avg, value);
}

}  // namespace kestrin
