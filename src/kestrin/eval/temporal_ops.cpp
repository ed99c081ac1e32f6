// Temporal arithmetic and components: a temporal value moved by a duration, the difference of two
// temporal values, durations scaled by numbers, and the fields that property access reads from
// temporal values and durations.
#include "kestrin/eval/temporal_ops.hpp"

#include <string>

#include "kestrin/common/error.hpp"
#include "kestrin/temporal/dates.hpp"
#include "kestrin/temporal/duration.hpp"
#include "kestrin/temporal/format.hpp"

namespace kestrin {

namespace {

// Being noreturn, this can be the last statement of a helper that returns a value, as in
// `add_months`, and code after a failed check may rely on the checked value.
[[noreturn]] void fail_invalid(std::string message) {
  throw Error::invalid_argument(std::move(message));
}

// ---- temporal value plus duration ----

// The month rule: the date moved by whole months, the day clamped to the new month.
DateValue add_months(DateValue date, std::int64_t months) {
  // Zero months leaves the date untouched. Otherwise the year and month filled in by
  // `add_months_clamped` also serve the failure text below.
  if (months == 0) return date;
  std::int64_t year = 0;
  unsigned month = 0;
  if (auto moved = add_months_clamped(date, months, &year, &month)) return *moved;
  fail_invalid("Invalid date: year=" + std::to_string(year) + ", month=" + std::to_string(month));
}

// The day count is 128-bit so that the sum cannot overflow before it is checked. A zero count
// returns the date without any check.
DateValue add_days(DateValue date, Int128 days) {
  if (days == 0) return date;
  const Int128 moved = date.days + days;
  std::optional<DateValue> result;
  // The range test comes before the narrowing cast. A sum outside the range leaves `result` empty
  // and ends in the same error as a failed conversion.
  if (moved >= kMinOrdinaryDays && moved <= kMaxOrdinaryDays) {
    result = date_from_days(static_cast<std::int64_t>(moved));
  }
  if (!result) fail_invalid("Date out of range");
  return *result;
}

DateValue date_plus(DateValue date, const DurationValue& d) {
  // Months move first, then days, and the order shows in the result: 31 January 2023 plus one
  // month and one day is clamped to 28 February, then becomes 1 March. Each step checks its own
  // range, so an intermediate date out of range throws even if a later step would bring it back.
  date = add_days(add_months(date, d.months), d.days);
  // Only whole days of the sub-day part move a date.
  return add_days(date, duration_nanos(d) / kNanosPerDay);
}

// A time of day wraps around midnight and uses only the seconds and nanos of the duration; its
// months and days have no effect.
TimeOfDay time_plus(TimeOfDay time, const DurationValue& d) {
  if (d.seconds == 0 && d.nanos == 0) return time;
  Int128 total =
      (static_cast<Int128>(time.seconds) + d.seconds) * kNanosPerSecond + time.nanos + d.nanos;
  total %= kNanosPerDay;
  // The remainder keeps the sign of the total, so a negative one is lifted by a day: 01:00 minus
  // two hours is -3600 seconds, which becomes 82800, or 23:00. The unsigned casts below need this.
  if (total < 0) total += kNanosPerDay;
  return TimeOfDay{static_cast<std::uint32_t>(total / kNanosPerSecond),
                   static_cast<std::uint32_t>(total % kNanosPerSecond)};
}

LocalDateTimeValue local_datetime_plus(LocalDateTimeValue value, const DurationValue& d) {
  // The calendar part goes first and is range-checked there; the sub-day part then carries into
  // the date through one total counted from the epoch.
  value.date = add_days(add_months(value.date, d.months), d.days);
  if (d.seconds == 0 && d.nanos == 0) return value;
  const Int128 total =
      (static_cast<Int128>(value.date.days) * kSecondsPerDay + value.time.seconds + d.seconds) *
          kNanosPerSecond +
      value.time.nanos + d.nanos;
  Int128 day = total / kNanosPerDay;
  Int128 rest = total % kNanosPerDay;
  // Turns the truncating division into a floor, so that the time stays within its day. One second
  // before midnight of day 0 gives day 0 and rest -1 second, corrected to day -1 and 23:59:59.
  if (rest < 0) {
    rest += kNanosPerDay;
    --day;
  }
  // Must precede the 32-bit cast below, which would otherwise cut a large day count silently.
  if (day < kMinOrdinaryDays || day > kMaxOrdinaryDays) fail_invalid("Date out of range");
  return LocalDateTimeValue{DateValue{static_cast<std::int32_t>(day)},
                            TimeOfDay{static_cast<std::uint32_t>(rest / kNanosPerSecond),
                                      static_cast<std::uint32_t>(rest % kNanosPerSecond)}};
}

Value datetime_plus(const DateTimeValue& value, const DurationValue& d) {
  // The duration is added to the wall clock reading, not to the UTC instant, so months and days
  // follow the local calendar. The result is turned back into an instant with the offset the value
  // had before.
  const LocalDateTimeValue wall = local_datetime_plus(wall_clock(value), d);
  std::optional<DateTimeValue> result = instant_at_offset(wall, value.offset);
  if (!result) throw Error::internal_error("DateTime conversion failed during DST transition");
  return Value::datetime(std::move(*result));
}

// Applies the same order as `date_plus`: months, days, then whole days of the sub-day part. After
// a failed step `result` is empty, the later steps are skipped and one error covers them all.
Value extended_plus(ExtendedDateValue date, const DurationValue& d) {
  if (!is_valid_extended(date)) fail_invalid("Invalid extended date");
  std::optional<ExtendedDateValue> result = date;
  if (d.months != 0) result = extended_add_months(*result, d.months);
  if (result && d.days != 0) result = extended_add_days(*result, d.days);
  const Int128 whole_days = duration_nanos(d) / kNanosPerDay;
  if (result && whole_days != 0)
    result = extended_add_days(*result, static_cast<std::int64_t>(whole_days));
  if (!result) fail_invalid("Date overflow");
  // The kind of the result depends on where the date lands: an extended date moved back into an
  // ordinary year becomes a plain Date. The dereference relies on the date having been kept valid
  // by the steps above.
  if (is_ordinary_year(result->year)) {
    return Value::date(*make_date(result->year, result->month, result->day));
  }
  return Value::extended_date(*result);
}

// The temporal value plus the duration; nullopt for a kind that takes no duration.
std::optional<Value> plus_duration(const Value& value, const DurationValue& d) {
  switch (value.kind()) {
    case ValueKind::Date: return Value::date(date_plus(value.as_date(), d));
    case ValueKind::Time: {
      const TimeValue time = value.as_time();
      return Value::time(TimeValue{time_plus(time.time, d), time.offset});
    }
    case ValueKind::LocalTime:
      return Value::local_time(LocalTimeValue{time_plus(value.as_local_time().time, d)});
    case ValueKind::DateTime: return datetime_plus(value.as_datetime(), d);
    case ValueKind::LocalDateTime:
      return Value::local_datetime(local_datetime_plus(value.as_local_datetime(), d));
    case ValueKind::ExtendedDate: return extended_plus(value.as_extended_date(), d);
    default: return std::nullopt;
  }
}

// ---- differences ----

Int128 time_nanos(TimeOfDay time) {
  return static_cast<Int128>(time.seconds) * kNanosPerSecond + time.nanos;
}
// 128 bits are needed because nanoseconds in 64 bits reach only about 292 years from the epoch.
Int128 local_nanos(LocalDateTimeValue value) {
  return static_cast<Int128>(epoch_seconds(value)) * kNanosPerSecond + value.time.nanos;
}

// Day count of an ordinary or extended date operand; nullopt for other kinds.
std::optional<std::int64_t> epoch_day_of(const Value& value) {
  if (value.is(ValueKind::Date)) return value.as_date().days;
  if (!value.is(ValueKind::ExtendedDate)) return std::nullopt;
  if (!is_valid_extended(value.as_extended_date())) fail_invalid("Invalid extended date");
  return extended_epoch_days(value.as_extended_date());
}

std::optional<Value> difference(const Value& left, const Value& right) {
  // Kinds must match, except that Date and ExtendedDate mix freely because both reduce to a day
  // count.
  if (left.kind() != right.kind()) {
    if (!(left.is(ValueKind::Date) || left.is(ValueKind::ExtendedDate)) ||
        !(right.is(ValueKind::Date) || right.is(ValueKind::ExtendedDate))) {
      return std::nullopt;
    }
  }
  switch (left.kind()) {
    case ValueKind::Date:
    case ValueKind::ExtendedDate: {
      const std::optional<std::int64_t> a = epoch_day_of(left);
      const std::optional<std::int64_t> b = epoch_day_of(right);
      // Both counts are present, since the kinds were checked above. The answer is in days alone,
      // never months: 1 March 2023 minus 31 January 2023 is 29 days.
      return Value::duration(DurationValue{0, *a - *b, 0, 0});
    }
    case ValueKind::Time:
      return Value::duration(
          duration_from_nanos(time_nanos(left.as_time().time) - time_nanos(right.as_time().time)));
    case ValueKind::LocalTime:
      return Value::duration(duration_from_nanos(time_nanos(left.as_local_time().time) -
                                                 time_nanos(right.as_local_time().time)));
    case ValueKind::DateTime:
      // Subtracting the UTC readings makes two values that show the same instant at different
      // offsets differ by zero.
      return Value::duration(duration_from_nanos(local_nanos(left.as_datetime().utc) -
                                                 local_nanos(right.as_datetime().utc)));
    case ValueKind::LocalDateTime:
      return Value::duration(duration_from_nanos(local_nanos(left.as_local_datetime()) -
                                                 local_nanos(right.as_local_datetime())));
    case ValueKind::Duration:
      return Value::duration(subtract_durations(left.as_duration(), right.as_duration()));
    default: return std::nullopt;
  }
}

// A nullopt means the factor is not a number, while a Null value is a real answer, given for
// division by zero. Multiplying by an Integer goes through `multiply_duration`; dividing by one
// converts it to a double first.
std::optional<Value> scaled(const DurationValue& d, const Value& factor, bool divide) {
  if (factor.is(ValueKind::Integer)) {
    const std::int64_t k = factor.as_integer();
    if (!divide) return Value::duration(multiply_duration(d, k));
    if (k == 0) return Value::null();
    // Dividing by one returns the stored fields as they are, without a trip through floating
    // point.
    if (k == 1) return Value::duration(d);
    return Value::duration(scale_duration(d, static_cast<double>(k), true));
  }
  if (!factor.is(ValueKind::Float)) return std::nullopt;
  const double f = factor.as_float();
  // The comparison also holds for -0.0, but not for NaN, which goes on to `scale_duration`.
  // Multiplying by 0.0 is not Null either.
  if (divide && f == 0.0) return Value::null();
  if (f == 1.0) return Value::duration(d);
  return Value::duration(scale_duration(d, f, divide));
}

// ---- components ----

Value offset_text(std::int32_t offset) {
  std::string text;
  append_utc_offset(text, offset);
  return Value::string(text);
}

std::optional<Value> date_component(DateValue date, std::string_view key) {
  const CivilDate c = civil(date);
  if (key == "year") return Value::integer(c.year);
  // Integer division groups the months by three: May gives (5 - 1) / 3 + 1 = 2.
  if (key == "quarter") return Value::integer((c.month - 1) / 3 + 1);
  if (key == "month") return Value::integer(c.month);
  if (key == "week") return Value::integer(iso_week(date).week);
  // The ISO week year can differ from the calendar year near its ends: 30 December 2024 lies in
  // week 1 of 2025.
  if (key == "weekYear") return Value::integer(iso_week(date).year);
  if (key == "day") return Value::integer(c.day);
  // The added one makes 1 January day 1, so 1 February is 31 + 1 = 32.
  if (key == "ordinalDay") return Value::integer(date.days - days_from_civil(c.year, 1, 1) + 1);
  if (key == "weekDay") return Value::integer(weekday(date));
  if (key == "dayOfQuarter") {
    // Finds the first month of the quarter: May gives 4 / 3 * 3 + 1 = 4, so 10 May is 39 days
    // after 1 April and day 40 of the quarter.
    const std::optional<DateValue> start = make_date(c.year, (c.month - 1) / 3 * 3 + 1, 1);
    if (!start) throw Error::internal_error("Invalid quarter start date");
    return Value::integer(std::int64_t{date.days} - start->days + 1);
  }
  return std::nullopt;
}

std::optional<Value> time_component(TimeOfDay time, std::string_view key) {
  if (key == "hour") return Value::integer(time.seconds / 3600);
  if (key == "minute") return Value::integer(time.seconds / 60 % 60);
  if (key == "second") return Value::integer(time.seconds % 60);
  // The three sub-second keys each read the whole fraction in their own unit, not the remainder of
  // the coarser one: 123456789 nanos give 123, 123456 and 123456789.
  if (key == "millisecond") return Value::integer(time.nanos / 1'000'000);
  if (key == "microsecond") return Value::integer(time.nanos / 1'000);
  if (key == "nanosecond") return Value::integer(time.nanos);
  return std::nullopt;
}

std::optional<Value> offset_component(std::int32_t offset, std::string_view key) {
  if (key == "offset" || key == "timezone") return offset_text(offset);
  if (key == "offsetMinutes") return Value::integer(offset / 60);
  if (key == "offsetSeconds") return Value::integer(offset);
  return std::nullopt;
}

std::optional<Value> datetime_component(const DateTimeValue& value, std::string_view key) {
  const LocalDateTimeValue wall = wall_clock(value);
  // Date and time keys read the local wall clock, whereas the epoch keys further down read UTC.
  if (auto component = date_component(wall.date, key)) return component;
  if (auto component = time_component(wall.time, key)) return component;
  // Has to come before `offset_component`, which also answers "timezone" and would hide the name
  // behind the offset text.
  if (key == "timezone" && value.timezone_name) return Value::string(*value.timezone_name);
  if (auto component = offset_component(value.offset, key)) return component;
  const std::int64_t epoch = epoch_seconds(value.utc);
  if (key == "epochSeconds") return Value::integer(epoch);
  // The nanos are unsigned and count forward from the second, also before the epoch: half a second
  // before it is second -1 with 500000000 nanos, giving -1000 + 500 = -500.
  if (key == "epochMillis") return Value::integer(epoch * 1000 + value.utc.time.nanos / 1'000'000);
  return std::nullopt;
}

// A component of a duration, each from its own stored field: divisions truncate toward zero,
// remainders keep the sign of the field and products wrap.
std::optional<Value> duration_component(const DurationValue& d, std::string_view key) {
  // Plural keys give the total of one field and the "Of" keys what is left of it: 14 months are 1
  // year, 4 quarters and 14 months, with `monthsOfYear` 2 and `quartersOfYear` 0. Fields do not
  // feed each other, so 129600 stored seconds are 36 hours but add nothing to `days`.
  if (key == "years") return Value::integer(d.months / 12);
  if (key == "quarters") return Value::integer(d.months / 3);
  if (key == "months") return Value::integer(d.months);
  if (key == "weeks") return Value::integer(d.days / 7);
  if (key == "days") return Value::integer(d.days);
  if (key == "hours") return Value::integer(d.seconds / 3600);
  if (key == "minutes") return Value::integer(d.seconds / 60);
  if (key == "seconds") return Value::integer(d.seconds);
  if (key == "milliseconds") {
    return Value::integer(wrapping_add(wrapping_mul(d.seconds, 1'000), d.nanos / 1'000'000));
  }
  if (key == "microseconds") {
    return Value::integer(wrapping_add(wrapping_mul(d.seconds, 1'000'000), d.nanos / 1'000));
  }
  if (key == "nanoseconds") {
    return Value::integer(wrapping_add(wrapping_mul(d.seconds, 1'000'000'000), d.nanos));
  }
  if (key == "quartersOfYear") return Value::integer(d.months % 12 / 3);
  if (key == "monthsOfYear") return Value::integer(d.months % 12);
  if (key == "monthsOfQuarter") return Value::integer(d.months % 3);
  if (key == "daysOfWeek") return Value::integer(d.days % 7);
  // Takes the remainder of the hour before dividing: 3661 seconds are 61 `minutes` in total, but 1
  // `minutesOfHour` and 1 `secondsOfMinute`.
  if (key == "minutesOfHour") return Value::integer(d.seconds % 3600 / 60);
  if (key == "secondsOfMinute") return Value::integer(d.seconds % 60);
  if (key == "millisecondsOfSecond") return Value::integer(d.nanos / 1'000'000);
  if (key == "microsecondsOfSecond") return Value::integer(d.nanos / 1'000);
  if (key == "nanosecondsOfSecond") return Value::integer(d.nanos);
  return std::nullopt;
}

}  // namespace

std::optional<Value> temporal_arithmetic(BinaryOperator op, const Value& left, const Value& right) {
  const bool left_duration = left.is(ValueKind::Duration);
  const bool right_duration = right.is(ValueKind::Duration);
  switch (op) {
    case BinaryOperator::Add:
      // Tested first because `plus_duration` has no case for a Duration. After it, addition works
      // with the duration on either side.
      if (left_duration && right_duration) {
        return Value::duration(add_durations(left.as_duration(), right.as_duration()));
      }
      if (right_duration) return plus_duration(left, right.as_duration());
      if (left_duration) return plus_duration(right, left.as_duration());
      return std::nullopt;
    case BinaryOperator::Subtract:
      if (right_duration && !left_duration) {
        // Subtraction is addition of the negated duration, so the month clamp applies here too and
        // adding the duration back need not restore the date: 31 March 2023 minus one month is 28
        // February, plus one month 28 March.
        return plus_duration(left, negate_duration(right.as_duration()));
      }
      // Also reached by a duration minus a temporal value, which `difference` rejects with nullopt
      // because the kinds differ.
      return difference(left, right);
    case BinaryOperator::Multiply:
      if (left_duration && is_number(right)) return scaled(left.as_duration(), right, false);
      if (right_duration && is_number(left)) return scaled(right.as_duration(), left, false);
      return std::nullopt;
    case BinaryOperator::Divide:
      // Only the left side may be the duration. The kind of the divisor is not tested here because
      // `scaled` returns nullopt for a non-number.
      if (left_duration) return scaled(left.as_duration(), right, true);
      return std::nullopt;
    default: return std::nullopt;
  }
}

std::optional<Value> temporal_component(const Value& value, std::string_view key) {
  switch (value.kind()) {
    case ValueKind::Date: return date_component(value.as_date(), key);
    case ValueKind::LocalTime: return time_component(value.as_local_time().time, key);
    case ValueKind::Time: {
      const TimeValue time = value.as_time();
      // A nullopt from one group of keys only means that the next group is asked; after the last
      // group it tells the caller that the value has no such component.
      if (auto component = time_component(time.time, key)) return component;
      return offset_component(time.offset, key);
    }
    case ValueKind::LocalDateTime: {
      const LocalDateTimeValue local = value.as_local_datetime();
      if (auto component = date_component(local.date, key)) return component;
      return time_component(local.time, key);
    }
    case ValueKind::DateTime: return datetime_component(value.as_datetime(), key);
    case ValueKind::Duration: return duration_component(value.as_duration(), key);
    default: return std::nullopt;
  }
}

}  // namespace kestrin
