// Duration arithmetic: the nanosecond split, sums, products and scaling, the fraction cascade, and
// the spans between temporal values, ordinary and extended.
#include "kestrin/temporal/duration.hpp"

#include <cmath>
#include <limits>

#include "kestrin/common/error.hpp"
#include "kestrin/temporal/dates.hpp"

namespace kestrin {

namespace {

// This is 365.2425 / 12, the mean Gregorian month in days. It converts only the fraction of a
// month; whole months stay in the months field.
constexpr double kDaysPerMonth = 30.436875;

// Two's-complement wrap of a wide count into 64 bits.
std::int64_t wrap64(Int128 value) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(value));
}

// The fraction keeps the sign of the value, so -1.25 gives -0.25 and the fractions of a negative
// duration spread down as negative amounts.
double frac(double value) { return value - std::trunc(value); }

// Built-in division truncates toward zero; when a remainder has the opposite sign to the divisor,
// one unit moves from the quotient into it. For -1 over 10^9 the result is -1 with a rest of
// 999,999,999. The rest pointer may be null, but b must not be zero.
Int128 floor_div(Int128 a, Int128 b, Int128* rest) {
  Int128 quotient = a / b;
  Int128 remainder = a % b;
  if (remainder != 0 && ((remainder < 0) != (b < 0))) {
    --quotient;
    remainder += b;
  }
  if (rest != nullptr) *rest = remainder;
  return quotient;
}

// Days, seconds and nanoseconds of a date and optional time as one nanosecond count.
Int128 view_nanos(DateValue date, const std::optional<TimeOfDay>& time) {
  // The day count is widened before the multiplication because 64 bits of nanoseconds cover only
  // about 292 years on either side of zero.
  Int128 total = static_cast<Int128>(date.days) * kNanosPerDay;
  if (time) total += static_cast<Int128>(time->seconds) * kNanosPerSecond + time->nanos;
  return total;
}

Int128 time_nanos(const std::optional<TimeOfDay>& time) {
  return time ? static_cast<Int128>(time->seconds) * kNanosPerSecond + time->nanos : 0;
}

}  // namespace

// Flooring keeps the nanoseconds non-negative, so half a second below zero is held as -1 second
// and 500,000,000 nanoseconds. Months and days come back as 0, and callers that need them fill
// them in afterwards.
DurationValue duration_from_nanos(Int128 total) {
  Int128 rest = 0;
  const Int128 seconds = floor_div(total, kNanosPerSecond, &rest);
  return DurationValue{0, 0, wrap64(seconds), static_cast<std::int32_t>(rest)};
}

DurationValue negate_duration(const DurationValue& d) {
  // Seconds and nanoseconds are negated as one total, since the nanosecond part may not turn
  // negative on its own: 1 second and 300,000,000 becomes -2 seconds and 700,000,000.
  DurationValue result = duration_from_nanos(-duration_nanos(d));
  result.months = wrapping_sub(0, d.months);
  result.days = wrapping_sub(0, d.days);
  return result;
}

DurationValue add_durations(const DurationValue& a, const DurationValue& b) {
  // The seconds are added with wrap first, then the nanoseconds join and carry through the split:
  // 0.7 s plus 0.6 s totals 1,300,000,000, giving 1 second and 300,000,000.
  DurationValue result = duration_from_nanos(
      static_cast<Int128>(wrapping_add(a.seconds, b.seconds)) * kNanosPerSecond + a.nanos +
      b.nanos);
  result.months = wrapping_add(a.months, b.months);
  result.days = wrapping_add(a.days, b.days);
  return result;
}

DurationValue subtract_durations(const DurationValue& a, const DurationValue& b) {
  DurationValue result = duration_from_nanos(
      static_cast<Int128>(wrapping_sub(a.seconds, b.seconds)) * kNanosPerSecond + a.nanos -
      b.nanos);
  result.months = wrapping_sub(a.months, b.months);
  result.days = wrapping_sub(a.days, b.days);
  return result;
}

DurationValue multiply_duration(const DurationValue& d, std::int64_t k) {
  // Multiplying by one returns the stored fields untouched, without passing them through the
  // split, which could regroup seconds and nanoseconds.
  if (k == 1) return d;
  // The second count wraps like the other components; the nanosecond part is exact.
  DurationValue result =
      duration_from_nanos(static_cast<Int128>(wrapping_mul(d.seconds, k)) * kNanosPerSecond +
                          static_cast<Int128>(d.nanos) * k);
  result.months = wrapping_mul(d.months, k);
  result.days = wrapping_mul(d.days, k);
  return result;
}

std::int64_t saturating_trunc(double value) {
  if (std::isnan(value)) return 0;
  // The upper test uses >= because 2^63 is an exact double but one past the largest 64-bit value.
  // The lower limit, -2^63, is itself representable, so only values below it saturate. Without
  // these tests the cast would be undefined.
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

DurationValue scale_duration(const DurationValue& d, double factor, bool divide) {
  const auto op = [&](double v) { return divide ? v / factor : v * factor; };
  const double m = op(static_cast<double>(d.months));
  const double e = op(static_cast<double>(d.days)) + frac(m) * kDaysPerMonth;
  const double s =
      op(static_cast<double>(d.nanos) / 1e9 + static_cast<double>(d.seconds)) + frac(e) * 86400.0;
  const double x = frac(s) * 1e9;
  std::int64_t t = saturating_trunc(x);
  // Floating-point error can leave a whole nanosecond count just short, and truncation would then
  // lose one. For x = 299,999,999.997 the gap is 0.997, so t moves up to 300,000,000; smaller gaps
  // stay truncated. If t reaches 10^9, the split below carries it into the seconds.
  if (std::fabs(x - static_cast<double>(t)) > 0.99) t += x < 0 ? -1 : 1;
  DurationValue result =
      duration_from_nanos(static_cast<Int128>(saturating_trunc(s)) * kNanosPerSecond + t);
  result.months = saturating_trunc(m);
  result.days = saturating_trunc(e);
  return result;
}

DurationValue duration_from_parts(DurationParts p, bool round_subsecond) {
  // These four lines must run in this order, since each reads the fraction that the line before
  // may have changed. A value of 1.5 days adds 12 hours; the leftover 0.5 stays in p.days until
  // the final truncation drops it.
  p.days += frac(p.months) * kDaysPerMonth;
  p.hours += frac(p.days) * 24;
  p.minutes += frac(p.hours) * 60;
  p.seconds += frac(p.minutes) * 60;
  // Each unit is truncated separately because its fraction has already moved down a unit. The sum
  // is 128 bits wide, as saturated hours times 3600 would not fit in 64.
  const Int128 whole_seconds = static_cast<Int128>(saturating_trunc(p.hours)) * 3600 +
                               static_cast<Int128>(saturating_trunc(p.minutes)) * 60 +
                               saturating_trunc(p.seconds);
  const double subsecond = frac(p.seconds) * 1e9;
  // The extra nanoseconds join only in the truncating case, and before the truncation, so their
  // fraction and that of the seconds are cut once, together.
  const std::int64_t nanos = round_subsecond ? saturating_trunc(std::round(subsecond))
                                             : saturating_trunc(subsecond + p.extra_nanos);
  const Int128 total = whole_seconds * kNanosPerSecond + nanos;
  // The check is made on the floored seconds because duration_from_nanos wraps silently. It also
  // covers a carry from nanoseconds that reach a full second. Months and days do not throw; they
  // saturate below.
  const Int128 seconds = floor_div(total, kNanosPerSecond, nullptr);
  if (seconds > std::numeric_limits<std::int64_t>::max() ||
      seconds < std::numeric_limits<std::int64_t>::min()) {
    throw Error::invalid_argument("Duration out of range");
  }
  DurationValue result = duration_from_nanos(total);
  result.months = saturating_trunc(p.months);
  result.days = saturating_trunc(p.days);
  return result;
}

// ---- spans ----

std::int64_t months_between(DateValue a, DateValue b) {
  const CivilDate from = civil(a);
  const CivilDate to = civil(b);
  // Counts calendar months, then drops an unfinished last month toward zero in either direction.
  // January 31 to February 28 starts at 1 and becomes 0; March 15 back to January 20 starts at -2
  // and becomes -1.
  std::int64_t months = (to.year * 12 + to.month) - (from.year * 12 + from.month);
  if (months > 0 && to.day < from.day) --months;
  if (months < 0 && from.day < to.day) ++months;
  return months;
}

Int128 span_nanos(const TemporalView& from, const TemporalView& to) {
  if (!from.date || !to.date) return time_nanos(to.time) - time_nanos(from.time);
  return view_nanos(*to.date, to.time) - view_nanos(*from.date, from.time);
}

DurationValue duration_between(const TemporalView& from, const TemporalView& to, bool times_only) {
  if (times_only || !from.date || !to.date) {
    return duration_from_nanos(time_nanos(to.time) - time_nanos(from.time));
  }
  // Whole months are taken from the dates alone, and the rest is measured from the moved start.
  // From 2023-01-31 to 2023-03-01 the count is 1, the anchor is February 28, and 1 day remains.
  const std::int64_t months = months_between(*from.date, *to.date);
  DateValue anchor = *from.date;
  if (months != 0) {
    // Past either end of the range the month step leaves the date where it was.
    anchor = add_months_clamped(anchor, months).value_or(anchor);
  }
  const Int128 span = view_nanos(*to.date, to.time) - view_nanos(anchor, from.time);
  // Truncating toward zero gives days and rest the sign of the span, which may differ from that of
  // the months: January 1 12:00 to February 1 11:00 is 1 month and -3600 seconds.
  const Int128 whole_seconds = span / kNanosPerSecond;  // toward zero
  const Int128 days = whole_seconds / kSecondsPerDay;   // toward zero
  const Int128 rest =
      (whole_seconds - days * kSecondsPerDay) * kNanosPerSecond + span % kNanosPerSecond;
  DurationValue result = duration_from_nanos(rest);
  result.months = months;
  result.days = static_cast<std::int64_t>(days);
  return result;
}

std::int64_t months_span(const TemporalView& from, const TemporalView& to) {
  if (!from.date || !to.date) return 0;
  std::int64_t months = months_between(*from.date, *to.date);
  // months_between ignores the clock, so a tie on the day of the month is settled here: January 1
  // 12:00 to February 1 11:00 is not yet a full month and gives 0.
  if (months != 0 && civil(*from.date).day == civil(*to.date).day) {
    const Int128 from_time = time_nanos(from.time);
    const Int128 to_time = time_nanos(to.time);
    if (months > 0 && to_time < from_time) --months;
    if (months < 0 && from_time < to_time) ++months;
  }
  return months;
}

std::int64_t days_span(const TemporalView& from, const TemporalView& to) {
  if (!from.date || !to.date) return 0;
  // Both divisions truncate toward zero, so a span of 36 hours counts as 1 day and one of -36
  // hours as -1.
  const Int128 seconds = span_nanos(from, to) / kNanosPerSecond;
  return static_cast<std::int64_t>(seconds / kSecondsPerDay);
}

Int128 extended_span_nanos(const ExtendedView& from, const ExtendedView& to) {
  // The day difference is widened before it is multiplied, as the extended range in nanoseconds
  // exceeds 64 bits. The time fields are widened too, so an earlier end time gives a negative
  // difference.
  return static_cast<Int128>(extended_epoch_days(to.date) - extended_epoch_days(from.date)) *
             kNanosPerDay +
         (static_cast<Int128>(to.time.seconds) - from.time.seconds) * kNanosPerSecond +
         (static_cast<Int128>(to.time.nanos) - from.time.nanos);
}

DurationValue extended_between(const ExtendedView& from, const ExtendedView& to) {
  std::int64_t months =
      (to.date.year - from.date.year) * 12 + (std::int64_t{to.date.month} - from.date.month);
  // The month is dropped whichever way the span runs, unlike in months_between: March 15 back to
  // January 20 stays at -2 months, with 5 days left over.
  if (to.date.day < from.date.day) --months;
  // The moved date keeps its day without clamping: its day count runs on into the next month.
  const std::int64_t moved_index = from.date.year * 12 + (from.date.month - 1) + months;
  std::int64_t moved_year = moved_index / 12;
  std::int64_t moved_month = moved_index % 12;
  if (moved_month < 0) {
    moved_month += 12;
    --moved_year;
  }
  // Counting on from the first of the month lets the day overrun: for 2023-01-31 to 2023-03-01 the
  // month count is 1, the moved date is February 1 plus 30 days, March 3, and the days field
  // becomes -2.
  const std::int64_t moved_days =
      days_from_civil(moved_year, static_cast<unsigned>(moved_month + 1), 1) + from.date.day - 1;
  // The clock difference is kept apart from the days and never borrows from them, so a later date
  // with an earlier time gives negative seconds.
  DurationValue result = duration_from_nanos(
      (static_cast<Int128>(to.time.seconds) - from.time.seconds) * kNanosPerSecond +
      (static_cast<Int128>(to.time.nanos) - from.time.nanos));
  result.months = months;
  result.days = extended_epoch_days(to.date) - moved_days;
  return result;
}

}  // namespace kestrin
