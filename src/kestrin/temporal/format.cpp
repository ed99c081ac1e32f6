// The text building blocks (padded numbers, years, clocks, offsets, fractions) and the user-facing
// texts of every temporal payload built from them.
#include "kestrin/temporal/format.hpp"

#include <charconv>

#include "kestrin/temporal/calendar.hpp"

namespace kestrin {

namespace {

void append_unsigned(std::string& out, std::uint64_t value) {
  // Twenty characters hold the largest 64-bit value, so to_chars cannot run out of room and its
  // error code needs no test. It writes no terminator, hence the append up to result.ptr.
  char buffer[20];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_signed(std::string& out, std::int64_t value) {
  if (value < 0) {
    out += '-';
    // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose magnitude
    // 2^63 has no signed form.
    append_unsigned(out, 0 - static_cast<std::uint64_t>(value));
  } else {
    append_unsigned(out, static_cast<std::uint64_t>(value));
  }
}

std::uint64_t magnitude(std::int64_t value) {
  return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

void append_fraction_if_any(std::string& out, std::uint32_t nanos) {
  // Tested modulo one second so that a leap second with exactly 1,000,000,000 nanoseconds leaves
  // no bare point behind.
  if (nanos % kNanosPerSecond == 0) return;
  out += '.';
  format_fraction_digits(out, nanos);
}

void append_offset_or_z(std::string& out, std::int32_t offset) {
  if (offset == 0) {
    out += 'Z';
  } else {
    append_utc_offset(out, offset);
  }
}

void append_month_day(std::string& out, unsigned month, unsigned day) {
  out += '-';
  append_zero_padded(out, month, 2);
  out += '-';
  append_zero_padded(out, day, 2);
}

void append_extended_clock(std::string& out, const ExtendedLocalDateTimeValue& datetime) {
  out += 'T';
  // The raw nanoseconds go to both clock_fields and the fraction, so a leap second raises the
  // shown second and still prints the right fraction. Seconds are written even when zero, unlike
  // in format_datetime.
  append_clock(out,
               clock_fields(datetime.hour, datetime.minute, datetime.second, datetime.nanosecond));
  append_fraction_if_any(out, datetime.nanosecond);
}

}  // namespace

// ---- building blocks ----------------------------------------------------------------------------

void append_zero_padded(std::string& out, std::uint64_t value, std::size_t width) {
  char buffer[20];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  const auto digits = static_cast<std::size_t>(result.ptr - buffer);
  // The width is a minimum: longer values are written in full. The test also keeps the unsigned
  // subtraction from wrapping round to a huge padding count.
  if (digits < width) out.append(width - digits, '0');
  out.append(buffer, result.ptr);
}

ClockFields clock_fields(std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
                         std::uint32_t nanos) {
  // Second 59 with 1,250,000,000 nanoseconds becomes second 60 with fraction 250,000,000. The
  // extra second is not carried into the minute.
  const bool leap = nanos >= kNanosPerSecond;
  return ClockFields{hour, minute, second + (leap ? 1u : 0u), nanos % kNanosPerSecond};
}

ClockFields clock_fields(TimeOfDay time) {
  // For example, 45,296 seconds of the day split into 12:34:56.
  return clock_fields(time.seconds / 3600, time.seconds / 60 % 60, time.seconds % 60, time.nanos);
}

void append_year(std::string& out, std::int64_t year) {
  if (year >= 0 && year <= 9999) {
    append_zero_padded(out, static_cast<std::uint64_t>(year), 4);
    return;
  }
  // Year -5 prints as "-0005" and year 12345 as "+12345"; the magnitude is padded separately, so
  // the sign does not use up one of the four digits.
  out += year < 0 ? '-' : '+';
  append_zero_padded(out, magnitude(year), 4);
}

void append_civil_date(std::string& out, std::int64_t year, unsigned month, unsigned day) {
  append_year(out, year);
  append_month_day(out, month, day);
}

void append_clock(std::string& out, const ClockFields& clock) {
  append_zero_padded(out, clock.hour, 2);
  out += ':';
  append_zero_padded(out, clock.minute, 2);
  out += ':';
  append_zero_padded(out, clock.second, 2);
}

void append_utc_offset(std::string& out, std::int32_t offset) {
  out += offset < 0 ? '-' : '+';
  // Splitting the magnitude instead of the signed offset keeps a minus sign out of the minutes:
  // -19,800 seconds gives 5 hours and 30 minutes, written "-05:30".
  const std::uint64_t seconds = magnitude(offset);
  append_zero_padded(out, seconds / 3600, 2);
  out += ':';
  append_zero_padded(out, seconds / 60 % 60, 2);
  if (seconds % 60 != 0) {
    out += ':';
    append_zero_padded(out, seconds % 60, 2);
  }
}

void format_fraction_digits(std::string& out, std::uint32_t nanos) {
  std::uint32_t fraction = nanos % kNanosPerSecond;
  // This return is needed for the loop below to end, since zero stays divisible by ten for ever.
  if (fraction == 0) return;
  // Tracks how many digits are left so that leading zeros can be restored: 120,000 loses four
  // trailing zeros, leaving 12 with a width of 5.
  int digits = 9;
  while (fraction % 10 == 0) {
    fraction /= 10;
    --digits;
  }
  append_zero_padded(out, fraction, static_cast<std::size_t>(digits));
}

// ---- user-facing texts --------------------------------------------------------------------------

void format_date(std::string& out, DateValue date) {
  const CivilDate civil = civil_from_days(date.days);
  append_civil_date(out, civil.year, civil.month, civil.day);
}

void format_local_time(std::string& out, LocalTimeValue time) {
  append_clock(out, clock_fields(time.time));
  append_fraction_if_any(out, time.time.nanos);
}

void format_time(std::string& out, const TimeValue& time) {
  format_local_time(out, LocalTimeValue{time.time});
  append_offset_or_z(out, time.offset);
}

void format_local_datetime(std::string& out, LocalDateTimeValue datetime) {
  format_date(out, datetime.date);
  out += 'T';
  format_local_time(out, LocalTimeValue{datetime.time});
}

void format_datetime(std::string& out, const DateTimeValue& datetime) {
  const LocalDateTimeValue local = wall_clock(datetime);
  format_date(out, local.date);
  out += 'T';
  const ClockFields clock = clock_fields(local.time);
  // The test uses the shown fields, so a leap second counts as second 60 and is printed. 12:30:00
  // shortens to "12:30", while a fraction alone is enough to keep the seconds, as in "12:30:00.5".
  if (clock.fraction != 0 || clock.second != 0) {
    append_clock(out, clock);
    append_fraction_if_any(out, local.time.nanos);
  } else {
    append_zero_padded(out, clock.hour, 2);
    out += ':';
    append_zero_padded(out, clock.minute, 2);
  }
  append_offset_or_z(out, datetime.offset);
  if (datetime.timezone_name) {
    out += '[';
    out += *datetime.timezone_name;
    out += ']';
  }
}

void format_duration(std::string& out, const DurationValue& duration) {
  out += 'P';
  if (duration.months != 0) {
    // Division toward zero gives both parts the same sign, so -14 months prints as "-1Y-2M".
    const std::int64_t years = duration.months / 12;
    const std::int64_t rest = duration.months - years * 12;  // |years·12| <= |months|
    if (years != 0) {
      append_signed(out, years);
      out += 'Y';
    }
    if (rest != 0) {
      append_signed(out, rest);
      out += 'M';
    }
  }
  if (duration.days != 0) {
    append_signed(out, duration.days);
    out += 'D';
  }
  if (duration.seconds != 0 || duration.nanos != 0) {
    out += 'T';
    // The stored seconds are floored, so the two fields must be joined before the sign is known:
    // -2 seconds and 700,000,000 nanoseconds is a total of -1.3 seconds and prints as "-1.3S".
    const __int128 total =
        static_cast<__int128>(duration.seconds) * kNanosPerSecond + duration.nanos;
    // Reached when non-zero fields cancel, such as -1 second with 1,000,000,000 nanoseconds.
    // Without this branch the text would end in a bare "T".
    if (total == 0) {
      out += "0S";
      return;
    }
    // The sign is repeated before each time component that is written, so -3661 seconds prints as
    // "T-1H-1M-1S".
    const char* sign = total < 0 ? "-" : "";
    // The negation is done in 128 bits, where the magnitude fits even for the smallest 64-bit
    // second count.
    const auto m = static_cast<unsigned __int128>(total < 0 ? -total : total);
    const auto whole = static_cast<std::uint64_t>(m / kNanosPerSecond);  // < 2^64
    const auto fraction = static_cast<std::uint32_t>(m % kNanosPerSecond);
    const std::uint64_t hours = whole / 3600;
    const std::uint64_t minutes = whole % 3600 / 60;
    const std::uint64_t seconds = whole % 60;
    if (hours != 0) {
      out += sign;
      append_unsigned(out, hours);
      out += 'H';
    }
    if (minutes != 0) {
      out += sign;
      append_unsigned(out, minutes);
      out += 'M';
    }
    // A fraction alone still needs the seconds component, and its zero is then written out, as in
    // "0.5S".
    if (seconds != 0 || fraction != 0) {
      out += sign;
      append_unsigned(out, seconds);
      append_fraction_if_any(out, fraction);
      out += 'S';
    }
    return;
  }
  // Only durations with no time part get this far, as the branch above returns. One with just days
  // ends as "P3D"; an all-zero one has nothing after "P" yet and gets its time text here.
  if (duration.months == 0 && duration.days == 0) out += "T0S";
}

void format_extended_date(std::string& out, ExtendedDateValue date) {
  if (date.year < 0) out += '-';
  // Unlike append_year, a year above 9999 gets no plus sign here: 12345 is written bare, while -5
  // becomes "-0005".
  append_zero_padded(out, magnitude(date.year), 4);
  append_month_day(out, date.month, date.day);
}

void format_extended_date_signed(std::string& out, ExtendedDateValue date) {
  if (date.year < 0) {
    out += '-';
    // No padding on this side: year -5 is written as "-5", where format_extended_date gives
    // "-0005".
    append_unsigned(out, magnitude(date.year));
  } else if (date.year > 9999) {
    out += '+';
    append_unsigned(out, static_cast<std::uint64_t>(date.year));
  } else {
    // Only years 0 to 9999 reach this branch, so the cast to unsigned keeps the value.
    append_zero_padded(out, static_cast<std::uint64_t>(date.year), 4);
  }
  append_month_day(out, date.month, date.day);
}

void format_extended_local_datetime(std::string& out, const ExtendedLocalDateTimeValue& datetime) {
  format_extended_date(out, datetime.date);
  append_extended_clock(out, datetime);
}

void format_extended_local_datetime_signed(std::string& out,
                                           const ExtendedLocalDateTimeValue& datetime) {
  format_extended_date_signed(out, datetime.date);
  append_extended_clock(out, datetime);
}

}  // namespace kestrin
