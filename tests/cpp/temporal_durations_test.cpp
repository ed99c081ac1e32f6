// Durations and temporal arithmetic: the text and map forms of durations, spans, a temporal value
// plus a duration, differences and scaling, components, and truncation.
#include "kestrin/eval/temporal_ops.hpp"
#include "temporal_test_support.hpp"

namespace kestrin::testing {
namespace {

// The shortcuts keep operands readable in the tables. They go through the text parser, so values
// that no text can give, such as an impossible extended date or an offset of -30 seconds, are
// built with the support helpers instead.
Value D(std::string_view text) { return text_of("date", text); }
Value T(std::string_view text) { return text_of("time", text); }
Value LT(std::string_view text) { return text_of("localtime", text); }
Value DT(std::string_view text) { return text_of("datetime", text); }
Value LDT(std::string_view text) { return text_of("localdatetime", text); }
// Durations print as {months,days,seconds,nanoseconds}. The parts are kept apart because a month
// has no fixed number of days and a day no fixed number of seconds.
Value P(std::string_view text) { return text_of("duration", text); }

// An empty optional means that the operator does not handle these operand kinds. It is turned into
// a marker string, which prints in quotes as 'not temporal', so that it cannot be mistaken for a
// null result such as the one from division by zero.
Value op(BinaryOperator which, const Value& left, const Value& right) {
  std::optional<Value> result = temporal_arithmetic(which, left, right);
  return result ? *result : S("not temporal");
}

// Years fold into months, and hours and minutes into seconds: P1Y2M3DT4H5M6S is 14 months, 3 days
// and 14400 + 300 + 6 = 14706 seconds. Nanoseconds stay between 0 and 999,999,999, so a negative
// fraction borrows from the seconds: -1.5 s is stored as -2 s plus 500,000,000 ns, and -1 ms as -1
// s plus 999,000,000 ns.
TEST(TemporalDurations, TextAndMapForms) {
  // A fraction spills into smaller parts, whole numbers do not climb into larger ones. Half a
  // month is half of 30.436875 days, the average Gregorian month: 15.2184375 days, which is 15
  // days and 0.2184375 * 86400 = 18873 seconds. In contrast, 25 hours stay 90000 seconds and add
  // no day. The date-like form reads its fields as amounts: 2012 * 12 + 2 = 24146 months.
  expect_cases({
      {"designators", [] { return P("P1Y2M3DT4H5M6S"); }, "{14,3,14706,0}"},
      {"weeks", [] { return P("P1W"); }, "{0,7,0,0}"},
      {"fraction", [] { return P("PT1.5S"); }, "{0,0,1,500000000}"},
      {"negative fraction", [] { return P("PT-1.5S"); }, "{0,0,-2,500000000}"},
      {"empty", [] { return P("P"); }, "{0,0,0,0}"},
      {"empty time", [] { return P("PT"); }, "{0,0,0,0}"},
      {"lower case", [] { return P("p1D"); },
       "error: Invalid argument: Duration string must start with 'P'"},
      {"half month", [] { return P("P0.5M"); }, "{0,15,18873,0}"},
      {"alternative form", [] { return P("P2012-02-02T14:37:21.545"); },
       "{24146,2,52641,545000000}"},
      {"malformed pieces", [] { return P("P1.2.3DT-H"); }, "{0,0,0,0}"},
      {"-1M", [] { return P("P-1M"); }, "{0,0,0,0}"},
      {"huge hours", [] { return P("PT99999999999999999999H"); },
       "error: Invalid argument: Duration out of range"},
      {"days 1.5", [] { return call("duration", {M({{"days", F(1.5)}})}); }, "{0,1,43200,0}"},
      {"hours stay hours", [] { return call("duration", {M({{"hours", I(25)}})}); },
       "{0,0,90000,0}"},
      {"years and months",
       [] { return call("duration", {M({{"years", I(1)}, {"months", I(2)}})}); }, "{14,0,0,0}"},
      {"negative millis", [] { return call("duration", {M({{"milliseconds", I(-1)}})}); },
       "{0,0,-1,999000000}"},
      // Sub-second fields are exact beyond 32 bits.
      {"5000 millis", [] { return call("duration", {M({{"milliseconds", I(5000)}})}); },
       "{0,0,5,0}"},
      {"text value", [] { return call("duration", {M({{"days", S("x")}})}); }, "{0,0,0,0}"},
      {"duration argument", [] { return call("duration", {P("P1D")}); },
       "error: Invalid argument: duration() requires a string or map"},
      {"count", [] { return call("duration", {}); },
       "error: Invalid argument: duration() takes 1 argument"},
  });
}

// duration.between counts whole months first, then days, then the rest in seconds. 31 January plus
// one month is clamped to 29 February, which leaves one day to 1 March. Backwards, one month
// before 1 March is 1 February, which leaves minus one day to 31 January. So swapping the
// arguments does not in general only change the sign of a walk over the same dates.
TEST(TemporalDurations, Spans) {
  // The start comes first and the end second; a later start gives negative parts, as 10:00 to
  // 09:00 gives -3600 seconds.
  const auto between = [](Value a, Value b) { return call("duration.between", {a, b}); };
  // The two kinds together decide what is compared. Two times with offsets count as instants, so
  // 12:00+01:00 to 12:00Z is one hour. If one side has no offset, only the clock fields count. If
  // one side has no date, the other's date is ignored and a plain date stands for midnight. Parts
  // may differ in sign: 15 January 12:00 to 15 February 06:00 is one month minus 21600 seconds,
  // while inmonths finds no full month there.
  expect_cases({
      {"no whole month", [&] { return between(D("2020-01-31"), D("2020-02-29")); }, "{0,29,0,0}"},
      {"clamped month", [&] { return between(D("2020-01-31"), D("2020-03-01")); }, "{1,1,0,0}"},
      {"local times", [&] { return between(LT("10:00"), LT("09:00")); }, "{0,0,-3600,0}"},
      {"date to time", [&] { return between(D("2020-01-01"), LT("12:00")); }, "{0,0,43200,0}"},
      {"times as instants", [&] { return between(T("12:00+01:00"), T("12:00Z")); }, "{0,0,3600,0}"},
      {"wall clock fields",
       [&] { return between(LDT("2020-01-01T12:00"), DT("2020-01-01T12:00+05:00")); }, "{0,0,0,0}"},
      {"opposite signs", [&] { return between(LDT("2020-01-15T12:00"), LDT("2020-02-15T06:00")); },
       "{1,0,-21600,0}"},
      {"negative years", [&] { return between(D("-0001-01-15"), D("-0001-03-20")); }, "{2,5,0,0}"},
      {"backwards", [&] { return between(D("2020-03-01"), D("2020-01-31")); }, "{-1,-1,0,0}"},
      {"datetimes over DST",
       [&] {
         // Both sides have an instant, so the result is elapsed seconds and not one day. Clocks
         // move forward on the night between, so noon to noon is 23 hours, or 82800 seconds.
         return between(DT("2024-03-30T12:00[Europe/Berlin]"),
                        DT("2024-03-31T12:00[Europe/Berlin]"));
       },
       "{0,0,82800,0}"},
      {"from kind", [&] { return between(I(1), D("2020-01-01")); },
       "error: Invalid argument: Cannot compute duration from INTEGER"},
      {"to kind", [&] { return between(D("2020-01-01"), P("P1D")); },
       "error: Invalid argument: Cannot compute duration to DURATION"},
      {"null", [&] { return between(N(), I(1)); }, "null"},
      {"count", [] { return call("duration.between", {N()}); },
       "error: Invalid argument: duration.between() requires 2 arguments"},
      {"extended", [&] { return between(D("+300000-01-31"), D("+300000-03-01")); }, "{1,-1,0,0}"},
      {"extended and ordinary",
       [&] { return between(D("2000-01-01"), LDT("+300000-01-01T06:00")); }, "{3576000,0,21600,0}"},
      {"in months",
       [] { return call("duration.inmonths", {D("2020-01-15"), DT("2020-02-15T00:00Z")}); },
       "{1,0,0,0}"},
      {"in months by time",
       [] { return call("inmonths", {LDT("2020-01-15T12:00"), LDT("2020-02-15T06:00")}); },
       "{0,0,0,0}"},
      {"in months extended",
       [] { return call("duration.inmonths", {D("+300000-01-01"), D("+300000-01-02")}); },
       "error: Invalid argument: Cannot compute duration from DATE"},
      {"in days",
       [] { return call("duration.indays", {LDT("2020-01-01T12:00"), LDT("2020-01-03T11:00")}); },
       "{0,1,0,0}"},
      {"in seconds extended",
       [] { return call("duration.inseconds", {D("+300000-01-01"), D("+300000-01-02")}); },
       "{0,0,86400,0}"},
      {"in seconds over DST",
       [] {
         // The local end is read in the zone of the other side. Midnight is at +01:00 and 04:00 is
         // at +02:00, so three hours pass, not four.
         return call("inseconds", {DT("2024-03-31T00:00[Europe/Berlin]"), LDT("2024-03-31T04:00")});
       },
       "{0,0,10800,0}"},
      {"in seconds into a gap",
       [] {
         // Reading the local end in Berlin gives a time that the clock change skips, so the span
         // has no end instant and fails like the map constructor. The rows after it need seconds
         // counted apart from nanoseconds: a 64-bit nanosecond count from 1970 reaches back only
         // to 1677, and 400,000 years are 1000 cycles of 146,097 days, or 12,622,780,800,000
         // seconds.
         return call("inseconds", {DT("2024-03-31T00:00[Europe/Berlin]"), LDT("2024-03-31T02:30")});
       },
       "error: Invalid argument: Invalid datetime for timezone (DST gap)"},
      {"in seconds before 1677 is exact",
       [] { return call("inseconds", {DT("1500-01-01T00:00[Europe/London]"), D("1500-01-02")}); },
       "{0,0,86400,0}"},
      {"in seconds far apart",
       [] { return call("inseconds", {D("-200000-01-01"), D("+200000-01-01")}); },
       "{0,0,12622780800000,0}"},
  });
}

// Months are added first, with the day clamped to the end of the month, then days, then seconds.
// 31 January 23:30 plus P1M1DT1H goes to 29 February, then 1 March, then 2 March at 00:30. A plain
// date takes only whole days from the seconds and rounds toward zero: 23 hours change nothing, and
// 36 hours move it by one day in either direction. Times wrap at midnight and ignore the day part.
TEST(TemporalArithmetic, TemporalPlusDuration) {
  using enum BinaryOperator;
  // Ordinary dates end at +262142-12-31, and adding to one never turns it into an extended date:
  // the step past the end is an error. The other way is open, since an extended date that moves
  // back into range becomes ordinary. INT64_MAX days together with INT64_MAX seconds must end in
  // the range error, so their sum needs an overflow check. The extended_date rows build values
  // directly; 29 February 300001 does not exist, so the arithmetic has to check its operand
  // itself.
  expect_cases({
      {"month clamp", [] { return op(Add, D("2024-01-31"), P("P1M")); }, "2024-02-29"},
      {"23 hours", [] { return op(Add, D("2024-01-01"), P("PT23H")); }, "2024-01-01"},
      {"36 hours", [] { return op(Add, D("2024-01-01"), P("PT36H")); }, "2024-01-02"},
      {"minus 36 hours", [] { return op(Subtract, D("2024-01-01"), P("PT36H")); }, "2023-12-31"},
      {"minus a month", [] { return op(Subtract, D("2024-03-31"), P("P1M")); }, "2024-02-29"},
      {"duration first", [] { return op(Add, P("P1D"), D("2024-02-28")); }, "2024-02-29"},
      {"time wraps", [] { return op(Add, LT("23:00"), P("PT2H")); }, "01:00:00"},
      {"time back", [] { return op(Subtract, LT("00:30"), P("PT1H")); }, "23:30:00"},
      {"time keeps offset", [] { return op(Add, T("10:00+02:00"), P("PT1H")); }, "11:00:00+02:00"},
      {"days leave a time", [] { return op(Add, LT("10:00"), P("P1D")); }, "10:00:00"},
      {"local datetime", [] { return op(Add, LDT("2024-01-31T23:30"), P("P1M1DT1H")); },
       "2024-03-02T00:30:00"},
      {"datetime drops its zone",
       [] { return op(Add, DT("2024-01-15T12:00[Europe/Berlin]"), P("P1D")); },
       "2024-01-16T12:00+01:00"},
      {"month rule range", [] { return op(Add, D("+262142-12-01"), P("P1M")); },
       "error: Invalid argument: Invalid date: year=262143, month=1"},
      {"day range", [] { return op(Add, D("+262142-12-31"), P("P1D")); },
       "error: Invalid argument: Date out of range"},
      {"huge duration",
       [] { return op(Add, D("2024-01-01"), duration(0, INT64_MAX, INT64_MAX, 0)); },
       "error: Invalid argument: Date out of range"},
      {"extended", [] { return op(Add, D("+300000-01-31"), P("P1M")); }, "ext:+300000-02-29"},
      {"back to ordinary", [] { return op(Subtract, D("+262143-01-01"), P("P1D")); },
       "+262142-12-31"},
      {"extended overflow", [] { return op(Add, extended_date(999999999, 12, 15), P("P1M")); },
       "error: Invalid argument: Date overflow"},
      {"invalid extended", [] { return op(Add, extended_date(300001, 2, 29), P("P1D")); },
       "error: Invalid argument: Invalid extended date"},
      {"extended local datetime", [] { return op(Add, LDT("+300000-01-01T00:00"), P("P1D")); },
       "'not temporal'"},
  });
}

// Subtraction gives days or seconds and never months, unlike duration.between: 1 March minus 1
// February 2024 is 29 days. Datetimes compare as instants, so 00:00+05:00 and 19:00Z on the day
// before differ by zero, while times compare by clock fields only. For the extended dates, 298,000
// years are 745 cycles of 400 years with 146,097 days each, which makes 108,842,265 days.
TEST(TemporalArithmetic, DifferencesAndScaling) {
  using enum BinaryOperator;
  // Results are brought back to a nanosecond part from 0 to 999,999,999: 1.5 s plus 1.6 s carries
  // into 3 s and 100,000,000 ns, and -1 s divided by 3 becomes -1 s plus 666,666,667 ns. Dividing
  // by zero gives null, not an error. Doubling INT64_MAX seconds wraps to -2, and the two half
  // seconds carry one more, which gives -1; an integer factor therefore must not go through
  // floating point.
  expect_cases({
      {"dates", [] { return op(Subtract, D("2024-03-01"), D("2024-02-01")); }, "{0,29,0,0}"},
      {"extended dates", [] { return op(Subtract, D("+300000-01-01"), D("2000-01-01")); },
       "{0,108842265,0,0}"},
      {"times ignore offsets", [] { return op(Subtract, T("10:00+02:00"), T("09:00Z")); },
       "{0,0,3600,0}"},
      {"datetimes",
       [] { return op(Subtract, DT("2024-01-02T00:00+05:00"), DT("2024-01-01T19:00Z")); },
       "{0,0,0,0}"},
      {"datetimes a day apart",
       [] { return op(Subtract, DT("2024-01-02T00:00Z"), DT("2024-01-01T00:00Z")); },
       "{0,0,86400,0}"},
      {"wide local datetimes",
       [] { return op(Subtract, LDT("+200000-01-01T00:00:00.5"), LDT("-200000-01-01T00:00")); },
       "{0,0,12622780800000,500000000}"},
      {"time minus local time", [] { return op(Subtract, T("10:00"), LT("09:00")); },
       "'not temporal'"},
      {"durations", [] { return op(Add, P("PT1.5S"), P("PT1.6S")); }, "{0,0,3,100000000}"},
      {"duration minus duration", [] { return op(Subtract, P("P1M"), P("P1DT1S")); },
       "{1,-1,-1,0}"},
      {"negate", [] { return op(Subtract, D("2024-01-01"), P("PT-0.5S")); }, "2024-01-01"},
      {"halve a month", [] { return op(Divide, P("P1M"), I(2)); }, "{0,15,18873,0}"},
      {"half a month", [] { return op(Multiply, P("P1M"), F(0.5)); }, "{0,15,18873,0}"},
      {"half a second", [] { return op(Multiply, F(0.5), P("PT1S")); }, "{0,0,0,500000000}"},
      {"third", [] { return op(Divide, P("PT-1S"), I(3)); }, "{0,0,-1,666666667}"},
      {"by zero", [] { return op(Divide, P("PT1S"), I(0)); }, "null"},
      {"by zero float", [] { return op(Divide, P("PT1S"), F(0.0)); }, "null"},
      {"times zero", [] { return op(Multiply, P("P1Y1DT1S"), I(0)); }, "{0,0,0,0}"},
      {"integer product wraps",
       [] { return op(Multiply, duration(0, 0, INT64_MAX, 500'000'000), I(2)); }, "{0,0,-1,0}"},
      {"string", [] { return op(Multiply, P("PT1S"), S("x")); }, "'not temporal'"},
  });
}

// The same instant can be asked for in local or in absolute terms. 23:30 at -05:00 on 10 March
// reports hour 23 and day 10 from its own clock, while epochSeconds counts from UTC, where it is
// already 04:30 on 11 March.
TEST(TemporalComponents, DatesTimesAndDurations) {
  // Calls the lookup directly and not through a constructor name, so a key that does not fit the
  // kind shows up as 'none'. Keys are case-sensitive: "Year" finds nothing.
  const auto get = [](Value value, std::string_view key) {
    std::optional<Value> component = temporal_component(value, key);
    return component ? *component : S("none");
  };
  // Week fields follow the ISO year, which can differ from the calendar year: 1 January 2021 is a
  // Friday in week 53 of 2020, and 30 December 2024 opens week 1 of 2025. Epoch seconds round
  // down, so -500 ms gives -1, but duration parts round toward zero: -90 s is -1 minute and -30
  // seconds, which add up again. The sub-second fields count from the start of the second, so
  // microsecond is 123456 and not 456.
  expect_cases({
      {"week 53", [&] { return get(D("2021-01-01"), "week"); }, "53"},
      {"week year", [&] { return get(D("2021-01-01"), "weekYear"); }, "2020"},
      {"weekday", [&] { return get(D("2021-01-01"), "weekDay"); }, "5"},
      {"week 1 of next year", [&] { return get(D("2024-12-30"), "weekYear"); }, "2025"},
      {"ordinal", [&] { return get(D("2024-12-30"), "ordinalDay"); }, "365"},
      {"day of quarter", [&] { return get(D("2024-12-30"), "dayOfQuarter"); }, "91"},
      {"quarter", [&] { return get(D("2024-05-15"), "quarter"); }, "2"},
      {"day of quarter 92", [&] { return get(D("2023-12-31"), "dayOfQuarter"); }, "92"},
      {"case matters", [&] { return get(D("2023-12-31"), "Year"); }, "'none'"},
      {"local hour", [&] { return get(DT("2024-03-10T23:30:00-05:00"), "hour"); }, "23"},
      {"local day", [&] { return get(DT("2024-03-10T23:30:00-05:00"), "day"); }, "10"},
      {"epoch seconds", [&] { return get(DT("2024-03-10T23:30:00-05:00"), "epochSeconds"); },
       "1710131400"},
      {"offset", [&] { return get(DT("2024-03-10T23:30:00-05:00"), "offset"); }, "'-05:00'"},
      {"offset minutes", [&] { return get(DT("2024-03-10T23:30:00-05:00"), "offsetMinutes"); },
       "-300"},
      {"timezone without name", [&] { return get(DT("2024-03-10T23:30:00-05:00"), "timezone"); },
       "'-05:00'"},
      {"timezone name", [&] { return get(DT("2024-06-01T12:00[Europe/Berlin]"), "timezone"); },
       "'Europe/Berlin'"},
      {"epoch millis before 1970",
       [&] { return get(call("datetime.fromepochmillis", {I(-500)}), "epochMillis"); }, "-500"},
      {"epoch seconds before 1970",
       [&] { return get(call("datetime.fromepochmillis", {I(-500)}), "epochSeconds"); }, "-1"},
      {"time offset minutes", [&] { return get(T("10:00-01:30"), "offsetMinutes"); }, "-90"},
      {"offset seconds text", [&] { return get(time_at(hms(10, 0, 0), -30), "offset"); },
       "'-00:00:30'"},
      {"local datetime has no epoch", [&] { return get(LDT("2024-01-01T10:00"), "epochSeconds"); },
       "'none'"},
      {"local time has no offset", [&] { return get(LT("10:00"), "offset"); }, "'none'"},
      {"millisecond", [&] { return get(LT("10:00:00.123456789"), "millisecond"); }, "123"},
      {"microsecond", [&] { return get(LT("10:00:00.123456789"), "microsecond"); }, "123456"},
      {"years", [&] { return get(duration(14, 10, 3725, 500'000'000), "years"); }, "1"},
      {"months of year", [&] { return get(duration(14, 10, 3725, 500'000'000), "monthsOfYear"); },
       "2"},
      {"quarters of year",
       [&] { return get(duration(14, 10, 3725, 500'000'000), "quartersOfYear"); }, "0"},
      {"days of week", [&] { return get(duration(14, 10, 3725, 500'000'000), "daysOfWeek"); }, "3"},
      {"minutes", [&] { return get(duration(14, 10, 3725, 500'000'000), "minutes"); }, "62"},
      {"minutes of hour", [&] { return get(duration(14, 10, 3725, 500'000'000), "minutesOfHour"); },
       "2"},
      {"milliseconds", [&] { return get(duration(14, 10, 3725, 500'000'000), "milliseconds"); },
       "3725500"},
      {"negative minutes", [&] { return get(duration(0, 0, -90, 0), "minutes"); }, "-1"},
      {"negative seconds of minute", [&] { return get(duration(0, 0, -90, 0), "secondsOfMinute"); },
       "-30"},
      {"hours stay", [&] { return get(duration(0, 1, 90000, 0), "hours"); }, "25"},
      {"extended", [&] { return get(D("+300000-01-01"), "year"); }, "'none'"},
  });
}

// Truncation first cuts the value to the start of the unit and then applies the optional map on
// top. The order matters: month with day 15 gives 2024-06-15 only because the override replaces
// the first of the month that truncation has just set.
TEST(TemporalTruncation, UnitsOverridesAndZones) {
  // Builds the argument list in the order the function expects: unit, value, then the map.
  const auto trunc = [](std::string_view key, std::string_view unit, Value value,
                        std::optional<Value> map = std::nullopt) {
    std::vector<Value> arguments{S(unit), value};
    // Without a map the call has two arguments, not a null third one, so the default argument
    // tests the short form.
    if (map) arguments.push_back(*map);
    return call(key, arguments);
  };
  // A zone's offset is looked up again after the cut: noon on 31 March 2024 in Berlin is at
  // +02:00, but that day's midnight lies before the clock change and must get +01:00. Weekyear
  // follows ISO weeks, so 1 January 2021 goes back to Monday 30 December 2019, the start of
  // week-year 2020. The Monday before -262143-01-01 lies outside the ordinary range and is an
  // error. Error texts name the kind of the value, not the function called.
  expect_cases({
      {"millennium", [&] { return trunc("date.truncate", "millennium", D("2024-06-09")); },
       "2000-01-01"},
      {"century", [&] { return trunc("date.truncate", "century", D("1999-05-05")); }, "1900-01-01"},
      {"decade of a negative year",
       [&] { return trunc("date.truncate", "decade", D("-0015-05-05")); }, "-0010-01-01"},
      {"year", [&] { return trunc("date.truncate", "YEAR", D("2024-06-09")); }, "2024-01-01"},
      {"weekyear", [&] { return trunc("date.truncate", "weekyear", D("2021-01-01")); },
       "2019-12-30"},
      {"weekyear start", [&] { return trunc("date.truncate", "weekYear", D("2024-12-30")); },
       "2024-12-30"},
      {"quarter", [&] { return trunc("date.truncate", "quarter", D("2024-08-15")); }, "2024-07-01"},
      {"month", [&] { return trunc("date.truncate", "month", D("2024-08-15")); }, "2024-08-01"},
      {"week", [&] { return trunc("date.truncate", "week", D("2024-06-09")); }, "2024-06-03"},
      {"day", [&] { return trunc("date.truncate", "day", D("2024-06-09")); }, "2024-06-09"},
      {"first week of the range",
       [&] { return trunc("date.truncate", "week", D("-262143-01-01")); },
       "error: Invalid argument: Truncated date out of range"},
      {"hour on a date", [&] { return trunc("date.truncate", "hour", D("2024-06-09")); },
       "error: Invalid argument: Invalid truncate unit 'hour' for date"},
      {"fortnight", [&] { return trunc("date.truncate", "fortnight", D("2024-06-09")); },
       "error: Invalid argument: Invalid truncate unit 'fortnight' for date"},
      {"day override",
       [&] { return trunc("date.truncate", "month", D("2024-06-09"), M({{"day", I(15)}})); },
       "2024-06-15"},
      {"weekday override",
       [&] { return trunc("date.truncate", "week", D("2024-06-09"), M({{"dayOfWeek", I(3)}})); },
       "2024-06-05"},
      {"invalid override",
       [&] {
         // The overrides are checked together on the truncated date, 2024-01-01. Each number is
         // fine alone, but month 2 with day 30 is no date, so the call fails and does not clamp to
         // 29 February.
         return trunc("date.truncate", "year", D("2024-06-09"),
                      M({{"month", I(2)}, {"day", I(30)}}));
       },
       "error: Invalid argument: Invalid date: 2024-2-30"},
      {"override kind",
       [&] { return trunc("date.truncate", "year", D("2024-06-09"), M({{"year", S("x")}})); },
       "error: Invalid argument: year must be integer"},
      {"hour override",
       [&] { return trunc("localtime.truncate", "hour", LT("10:35"), M({{"hour", I(24)}})); },
       "error: Invalid argument: Invalid time: 24:0:0.0"},
      {"millisecond",
       [&] { return trunc("localtime.truncate", "millisecond", LT("10:00:00.123456789")); },
       "10:00:00.123"},
      {"microsecond", [&] { return trunc("truncate", "microsecond", LT("10:00:00.123456789")); },
       "10:00:00.123456"},
      {"second", [&] { return trunc("truncate", "second", T("10:00:01.5+01:00")); },
       "10:00:01+01:00"},
      {"minute",
       [&] { return trunc("localdatetime.truncate", "minute", LDT("2024-01-01T10:35:12")); },
       "2024-01-01T10:35:00"},
      {"nanosecond added",
       [&] {
         // The cut leaves 123 ms, and the override adds its 5 ns to that: 123,000,000 + 5 prints
         // as .123000005. Replacing the whole fraction would lose the milliseconds that the unit
         // is meant to keep.
         return trunc("localtime.truncate", "millisecond", LT("10:00:00.123456789"),
                      M({{"nanosecond", I(5)}}));
       },
       "10:00:00.123000005"},
      {"time offset replaced",
       [&] {
         // Here a timezone replaces the offset and leaves the clock alone: 10:35 is cut to 10:00
         // and then labelled +05:00. The time() constructor with a base time would shift to keep
         // the instant, so the two cannot share that step.
         return trunc("time.truncate", "hour", T("10:35+01:00"), M({{"timezone", S("+05:00")}}));
       },
       "10:00:00+05:00"},
      {"zone offset kept without timezone",
       [&] { return trunc("datetime.truncate", "day", DT("2024-03-31T12:00[Europe/Berlin]")); },
       "2024-03-31T00:00+01:00[Europe/Berlin]"},
      {"zone offset at the truncated instant",
       [&] { return trunc("datetime.truncate", "month", DT("2024-07-15T12:00[Europe/Berlin]")); },
       "2024-07-01T00:00+02:00[Europe/Berlin]"},
      {"datetime of a date", [&] { return trunc("datetime.truncate", "day", D("2024-06-01")); },
       "2024-06-01T00:00Z"},
      {"datetime of a date in a zone",
       [&] {
         // A date has no zone of its own, so its midnight is placed in Berlin, at +02:00 in June.
         // Without the map the same date gets Z.
         return trunc("datetime.truncate", "day", D("2024-06-01"),
                      M({{"timezone", S("Europe/Berlin")}}));
       },
       "2024-06-01T00:00+02:00[Europe/Berlin]"},
      {"unknown zone",
       [&] {
         // The name has to be looked up even though midnight needs no conversion; falling back to
         // UTC would hide a misspelt zone.
         return trunc("datetime.truncate", "day", D("2024-06-01"), M({{"timezone", S("Nowhere")}}));
       },
       "error: Invalid argument: Unknown timezone: Nowhere"},
      {"fixed offset",
       [&] {
         // The local value is cut from 10:30 to 10:00 first and then given the offset, with no
         // shift, because it had no instant to keep.
         return trunc("datetime.truncate", "hour", LDT("2024-06-01T10:30"),
                      M({{"timezone", S("+01:00")}}));
       },
       "2024-06-01T10:00+01:00"},
      {"unit for localdatetime",
       [&] { return trunc("datetime.truncate", "fortnight", LDT("2024-06-01T10:30")); },
       "error: Invalid argument: Invalid truncate unit 'fortnight' for localdatetime"},
      {"unit for datetime",
       [&] { return trunc("datetime.truncate", "fortnight", DT("2024-06-01T10:30Z")); },
       "error: Invalid argument: Invalid truncate unit 'fortnight' for datetime"},
      {"unit for date", [&] { return trunc("datetime.truncate", "hour", D("2024-06-01")); },
       "error: Invalid argument: Invalid truncate unit 'hour' for date"},
      {"duration", [&] { return trunc("truncate", "year", P("P1D")); },
       "error: Invalid argument: truncate() requires a temporal value, got DURATION"},
      {"count", [] { return call("truncate", {S("year")}); },
       "error: Invalid argument: truncate() requires 2 or 3 arguments: unit, temporal value, and "
       "optional map"},
      {"unit kind", [] { return call("truncate", {I(1), D("2024-01-01")}); },
       "error: Invalid argument: truncate() first argument must be a string unit"},
      {"map kind", [] { return call("date.truncate", {S("year"), D("2024-01-01"), I(1)}); },
       "error: Invalid argument: Third argument must be a map"},
      {"null", [&] { return trunc("date.truncate", "year", N()); }, "null"},
      {"time on date.truncate", [&] { return trunc("date.truncate", "year", T("10:00")); },
       "error: Invalid argument: date.truncate() requires a temporal value, got TIME"},
      {"extended", [&] { return trunc("date.truncate", "year", D("+300000-05-05")); },
       "error: Invalid argument: date.truncate() requires a temporal value, got DATE"},
      {"midnight of a date",
       [&] { return trunc("localdatetime.truncate", "hour", D("2024-06-01")); },
       "2024-06-01T00:00:00"},
  });
}

}  // namespace
}  // namespace kestrin::testing
