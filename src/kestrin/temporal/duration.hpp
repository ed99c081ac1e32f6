// Duration arithmetic over DurationValue: the exact nanosecond split, negation, sums, scaling by
// numbers, the fraction cascade that spreads fractional components into smaller units, and the
// spans between two temporal values (duration.between and its relatives).
//
// Nanosecond totals are 128-bit, so no step loses precision or wraps inside the span of a 64-bit
// second count. Where the language wraps (months and days of sums and products, 64-bit second
// counts), the wrap is explicit two's-complement arithmetic, never signed overflow.
#pragma once

#include <cstdint>
#include <optional>

#include "kestrin/temporal/payloads.hpp"

namespace kestrin {

using Int128 = __int128;

inline constexpr std::int64_t kNanosPerDay = std::int64_t{kSecondsPerDay} * kNanosPerSecond;

// Two's-complement arithmetic on 64-bit counts, the wrap the language gives durations.
constexpr std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
constexpr std::int64_t wrapping_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
constexpr std::int64_t wrapping_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// `seconds` = floor(total / 10^9) (taken modulo 2^64), `nanos` = the rest in 0..999,999,999.
DurationValue duration_from_nanos(Int128 total);
// seconds * 10^9 + nanos.
constexpr Int128 duration_nanos(const DurationValue& d) {
  return static_cast<Int128>(d.seconds) * kNanosPerSecond + d.nanos;
}

DurationValue negate_duration(const DurationValue& d);
DurationValue add_durations(const DurationValue& a, const DurationValue& b);
DurationValue subtract_durations(const DurationValue& a, const DurationValue& b);
// Every component times k: months, days and the second count wrap in 64 bits, the nanosecond
// part is exact; k = 1 gives the duration unchanged.
DurationValue multiply_duration(const DurationValue& d, std::int64_t k);
// Multiplies (or, with `divide`, divides) every component by `factor` in floating point and
// spreads the fractions down (months to days at 30.436875, days to seconds).
DurationValue scale_duration(const DurationValue& d, double factor, bool divide);

// The double truncated toward zero, saturating at the 64-bit limits; NaN gives 0.
std::int64_t saturating_trunc(double value);

// Components of a duration before the cascade (text or map form).
struct DurationParts {
  double months = 0;
  double days = 0;
  double hours = 0;
  double minutes = 0;
  double seconds = 0;
  // Sub-second nanoseconds beyond the fraction of `seconds` (the map form's milliseconds,
  // microseconds and nanoseconds).
  double extra_nanos = 0;
};
// Spreads the fractions down and splits the total. The text form rounds the sub-second part to
// the nearest nanosecond, the map form truncates it. Throws Error (InvalidArgument) when the
// whole-second count leaves the 64-bit range.
DurationValue duration_from_parts(DurationParts parts, bool round_subsecond);

// ---- spans between temporal values ----

// A temporal operand as the span functions see it: an optional date and an optional time of day.
struct TemporalView {
  std::optional<DateValue> date;
  std::optional<TimeOfDay> time;
};

// Whole months from `a` to `b` (days of the month decide the last partial month).
std::int64_t months_between(DateValue a, DateValue b);
// Nanoseconds from `from` to `to` counting 00:00:00 for an absent time; with either date absent,
// only the times of day are compared.
Int128 span_nanos(const TemporalView& from, const TemporalView& to);

DurationValue duration_between(const TemporalView& from, const TemporalView& to, bool times_only);
std::int64_t months_span(const TemporalView& from, const TemporalView& to);
std::int64_t days_span(const TemporalView& from, const TemporalView& to);

// Spans between extended-range (or mixed) dates and local date-times, taken field by field.
struct ExtendedView {
  ExtendedDateValue date;
  TimeOfDay time;
};
DurationValue extended_between(const ExtendedView& from, const ExtendedView& to);
Int128 extended_span_nanos(const ExtendedView& from, const ExtendedView& to);

}  // namespace kestrin
