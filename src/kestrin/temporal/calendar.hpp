// Proleptic Gregorian calendar arithmetic over signed day counts.
//
// Exact for every year in [-999,999,999, 999,999,999] (and well beyond): the day count and all
// intermediate values fit in 64 bits, so no call can overflow for years in that range.
#pragma once

#include <cstdint>

namespace kestrin {

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..days_in_month

  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Days from 1970-01-01 to the given date. REQUIRES: 1 <= month <= 12, |year| <= 10^15.
constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;                         // [0, 399]
  const unsigned shifted_month = month > 2 ? month - 3 : month + 9;          // [0, 11]
  const std::int64_t day_of_year = (153 * shifted_month + 2) / 5 + day - 1;  // [0, 365]
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;  // [0, 146096]
  return era * 146097 + day_of_era - 719468;
}

// The date `days` after 1970-01-01. REQUIRES: |days| <= 3 * 10^17.
constexpr CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;  // [0, 146096]
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);  // [0, 365]
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;              // [0, 11]
  const unsigned day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const unsigned month =
      static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  return CivilDate{year_of_era + era * 400 + (month <= 2), month, day};
}

constexpr bool is_leap_year(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Length of the month. REQUIRES: 1 <= month <= 12.
constexpr unsigned days_in_month(std::int64_t year, unsigned month) {
  constexpr unsigned kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kLengths[month - 1];
}

// Day of the week of a day count, Monday 1 to Sunday 7.
constexpr unsigned iso_weekday(std::int64_t days) {
  // 1970-01-01 was a Thursday (4).
  const std::int64_t shifted = (days + 3) % 7;
  return static_cast<unsigned>((shifted < 0 ? shifted + 7 : shifted) + 1);
}

// Day counts of the first and last day of the ordinary date range.
inline constexpr std::int64_t kMinOrdinaryDays = days_from_civil(-262143, 1, 1);
inline constexpr std::int64_t kMaxOrdinaryDays = days_from_civil(262142, 12, 31);

}  // namespace kestrin
