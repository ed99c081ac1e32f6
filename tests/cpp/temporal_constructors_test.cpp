// The temporal constructors: the text and map forms of dates, times and date-times, named zones,
// one clock reading per statement, and the epoch constructors.
#include "kestrin/temporal/clock.hpp"
#include "temporal_test_support.hpp"

namespace kestrin::testing {
namespace {

// These five shortcuts fix the constructor name and leave only the text to write. The map cases
// further down also use them for base values, so a fault in text parsing can show up there as a
// failing map case. They are called inside lambdas, because a rejected text has to raise its error
// where the helper can turn it into the expected "error: ..." string.
Value D(std::string_view text) { return text_of("date", text); }
Value T(std::string_view text) { return text_of("time", text); }
Value LT(std::string_view text) { return text_of("localtime", text); }
Value DT(std::string_view text) { return text_of("datetime", text); }
Value LDT(std::string_view text) { return text_of("localdatetime", text); }

// Without dashes the count of digits picks the form: eight are year, month and day, seven are year
// and day of year, six are year and month, four are a year. A missing month or day means the
// first, and a missing weekday means Monday. Worked week: 4 January 2015 is a Sunday, so week 1
// starts on Monday 29 December 2014; 29 weeks later is 20 July, and weekday 2 is 21 July, which is
// also day 202.
TEST(TemporalDates, TextForms) {
  // Each pair holds the input and either the printed date or the whole error. A plus sign alone
  // does not make a date extended: +2015-07-21 prints as an ordinary one, without the ext: prefix.
  // Year 300000 is divisible by 400 and has a 29 February; 300001 has none. 2014 began on a
  // Wednesday and is no leap year, so it has 52 weeks, and W53 must fail instead of sliding into
  // 2015. The last row ends in a two-byte UTF-8 character, which must come back whole in the
  // message.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2015-07-21", "2015-07-21"},
      {"20150721", "2015-07-21"},
      {"2015-07", "2015-07-01"},
      {"201507", "2015-07-01"},
      {"2015-W30-2", "2015-07-21"},
      {"2015W302", "2015-07-21"},
      {"2015-W30", "2015-07-20"},
      {"2015W30", "2015-07-20"},
      {"2015-w30-2", "2015-07-21"},
      {"2015-202", "2015-07-21"},
      {"2015202", "2015-07-21"},
      {"2015", "2015-01-01"},
      {"-0044-03-15", "-0044-03-15"},
      {"+2015-07-21", "2015-07-21"},
      {"+300000-01-01", "ext:+300000-01-01"},
      {"-300000-02-29", "ext:-300000-02-29"},
      {"2014-W53-1", "error: Invalid argument: Invalid date string '2014-W53-1'"},
      {"2015-13-01", "error: Invalid argument: Invalid date string '2015-13-01'"},
      {"", "error: Invalid argument: Invalid date string ''"},
      {"+2015-02-30", "error: Invalid argument: Invalid date string '+2015-02-30'"},
      // Extended dates are checked like ordinary ones: no impossible day is ever made.
      {"+300000-02-31", "error: Invalid argument: Invalid date string '+300000-02-31'"},
      {"+300001-02-29", "error: Invalid argument: Invalid date string '+300001-02-29'"},
      {"+1000000000-01-01", "error: Invalid argument: Invalid date string '+1000000000-01-01'"},
      {"2015-07-2\xC3\xA9", "error: Invalid argument: Invalid date string '2015-07-2\xC3\xA9'"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row, and the
  // streamed text tells which input it was.
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(outcome([&] { return D(text); }), expected) << text;
}

// The keys present choose the form: week, ordinalDay or quarter, otherwise year, month and day. A
// null week still counts as present, so it fails as a week date and does not fall back to the
// calendar form. Fields left out are 1 unless a base date supplies them. The base 2020-05-17 is a
// Sunday in the second month of its quarter: week 1 keeps the weekday and gives 2020-01-05, while
// quarter 3 keeps the month's place and the day and gives 2020-08-17.
TEST(TemporalDates, MapForms) {
  // Numbers must be checked at 64 bits before they are narrowed: month 4294967297 is 2^32 + 1, and
  // a cast to 32 bits would turn it into January. Week limits have two stages: 0 fails the fixed
  // range 1-53, while 53 passes it and then depends on the year, so 2015 accepts it and 2014 does
  // not. The datetime row is 01:30 at +02:00, still 1 January in UTC, and must give its local
  // date, 2 January.
  expect_cases({
      {"year only", [] { return call("date", {M({{"year", I(2020)}})}); }, "2020-01-01"},
      {"extended calendar",
       [] { return call("date", {M({{"year", I(300000)}, {"month", I(2)}, {"day", I(29)}})}); },
       "ext:+300000-02-29"},
      {"extended bad day",
       [] { return call("date", {M({{"year", I(300001)}, {"month", I(2)}, {"day", I(29)}})}); },
       "error: Invalid argument: Invalid day 29 for year 300001 month 2"},
      {"extended bad month",
       [] { return call("date", {M({{"year", I(300000)}, {"month", I(13)}})}); },
       "error: Invalid argument: Invalid month: 13"},
      {"beyond the extended range", [] { return call("date", {M({{"year", I(1'000'000'000)}})}); },
       "error: Invalid argument: Invalid date: year=1000000000, month=1, day=1"},
      {"month never wraps through 32 bits",
       [] { return call("date", {M({{"year", I(2020)}, {"month", I(4294967297)}})}); },
       "error: Invalid argument: Invalid date: year=2020, month=4294967297, day=1"},
      {"week 53", [] { return call("date", {M({{"year", I(2015)}, {"week", I(53)}})}); },
       "2015-12-28"},
      {"no week 53", [] { return call("date", {M({{"year", I(2014)}, {"week", I(53)}})}); },
       "error: Invalid argument: Invalid ISO week date: year=2014, week=53, dayOfWeek=1"},
      {"week 0", [] { return call("date", {M({{"year", I(2020)}, {"week", I(0)}})}); },
       "error: Invalid argument: week must be 1-53, got 0"},
      {"day of week 8",
       [] { return call("date", {M({{"year", I(2020)}, {"week", I(1)}, {"dayOfWeek", I(8)}})}); },
       "error: Invalid argument: dayOfWeek must be 1-7, got 8"},
      {"week without year", [] { return call("date", {M({{"week", I(1)}})}); },
       "error: Invalid argument: week date requires 'year'"},
      {"null week", [] { return call("date", {M({{"week", N()}, {"year", I(2020)}})}); },
       "error: Invalid argument: week date requires 'week'"},
      {"ordinal", [] { return call("date", {M({{"year", I(2020)}, {"ordinalDay", I(366)}})}); },
       "2020-12-31"},
      {"ordinal 366 of a common year",
       [] { return call("date", {M({{"year", I(2021)}, {"ordinalDay", I(366)}})}); },
       "error: Invalid argument: Invalid ordinal date: year=2021, ordinalDay=366"},
      {"quarter",
       [] {
         // April, May and June have 30 + 31 + 30 = 91 days, so day 91 is the last one that quarter
         // 2 can hold.
         return call("date", {M({{"year", I(2020)}, {"quarter", I(2)}, {"dayOfQuarter", I(91)}})});
       },
       "2020-06-30"},
      {"quarter day 92",
       [] {
         // Day 92 would be 1 July, which lies in quarter 3. It is refused and not carried over,
         // although the same number is valid in quarters 3 and 4, so the limit has to come from
         // the quarter itself.
         return call("date", {M({{"year", I(2020)}, {"quarter", I(2)}, {"dayOfQuarter", I(92)}})});
       },
       "error: Invalid argument: dayOfQuarter 92 is out of range for quarter 2"},
      {"huge dayOfQuarter",
       [] {
         // Adding any day offset to the largest 64-bit integer would overflow, so the value has to
         // be refused by comparison before it enters date arithmetic, and the message has to show
         // it in full.
         return call("date",
                     {M({{"year", I(2020)}, {"quarter", I(1)}, {"dayOfQuarter", I(INT64_MAX)}})});
       },
       "error: Invalid argument: dayOfQuarter 9223372036854775807 is out of range for quarter 1"},
      {"quarter 5", [] { return call("date", {M({{"year", I(2020)}, {"quarter", I(5)}})}); },
       "error: Invalid argument: quarter must be 1-4, got 5"},
      {"base quarter",
       [] { return call("date", {M({{"date", D("2020-05-17")}, {"quarter", I(3)}})}); },
       "2020-08-17"},
      {"base week", [] { return call("date", {M({{"date", D("2020-05-17")}, {"week", I(1)}})}); },
       "2020-01-05"},
      {"base overrides",
       [] { return call("date", {M({{"date", D("2020-05-17")}, {"day", I(1)}})}); }, "2020-05-01"},
      {"null base", [] { return call("date", {M({{"date", N()}})}); },
       "error: Invalid argument: date parameter must be a Date, DateTime, or LocalDateTime"},
      {"wall-clock date of a datetime",
       [] { return call("date", {datetime(ymd(2024, 1, 2), hms(1, 30, 0), 7200)}); }, "2024-01-02"},
      {"kind", [] { return call("date", {duration(0, 1, 0, 0)}); },
       "error: Invalid argument: date() requires a string, map, Date, DateTime, or LocalDateTime"},
      {"two arguments", [] { return call("date", {N(), N()}); },
       "error: Invalid argument: date() takes 0 or 1 arguments"},
      {"null", [] { return call("date", {N()}); }, "null"},
  });
}

// The offset is split from the clock part before either is parsed, which is why "25:00+01:00"
// reports only '25:00'. A time without an offset gets Z, while localtime refuses an offset
// altogether. Compact local text needs two, four or six digits before any fraction; with five, as
// in 12345, the fields cannot be told apart, so it is an error.
TEST(TemporalTimes, TextAndMapForms) {
  // A fraction of a second or more is accepted only on second 59, where it means a leap second: 59
  // with 1500 ms prints as 60.5, while 58 with 1500 ms fails. Millisecond 5000 is 5,000,000,000
  // ns; cut to 32 bits it would become 705,032,704 and pass as a valid fraction, so the check
  // needs the full value. A zone name is never a file path: the path-like rows must give the same
  // error as an unknown zone.
  expect_cases({
      {"offset", [] { return T("12:34:56.789+01:00"); }, "12:34:56.789+01:00"},
      {"Z", [] { return T("12:34:56Z"); }, "12:34:56Z"},
      {"no offset", [] { return T("12:34:56"); }, "12:34:56Z"},
      {"compact", [] { return T("123456-0500"); }, "12:34:56-05:00"},
      {"hours offset", [] { return T("12:34:56+05"); }, "12:34:56+05:00"},
      {"offset seconds", [] { return T("12:00+01:02:03"); }, "12:00:00+01:02:03"},
      {"bad time part", [] { return T("25:00+01:00"); },
       "error: Invalid argument: Invalid time string '25:00'"},
      {"24 hour offset", [] { return T("12:00+24:00"); },
       "error: Invalid argument: Invalid timezone offset: +24:00"},
      {"offset format", [] { return T("12:00+1"); },
       "error: Invalid argument: Invalid timezone offset format: +1"},
      {"offset minutes", [] { return T("12:00+01:xx"); },
       "error: Invalid argument: Invalid timezone offset minutes: xx"},
      {"99 minutes", [] { return T("12:00+01:99"); }, "12:00:00+02:39"},
      {"local compact 2", [] { return LT("12"); }, "12:00:00"},
      {"local compact 4", [] { return LT("1230"); }, "12:30:00"},
      {"local compact fraction", [] { return LT("123456.5"); }, "12:34:56.5"},
      {"local 5 digits", [] { return LT("12345"); },
       "error: Invalid argument: Invalid time string '12345'"},
      {"local with offset", [] { return LT("12:00+01:00"); },
       "error: Invalid argument: Invalid time string '12:00+01:00'"},
      {"leap second text", [] { return LT("23:59:60"); }, "23:59:60"},
      {"hour 24", [] { return call("localtime", {M({{"hour", I(24)}})}); },
       "error: Invalid argument: Invalid time: hour=24, minute=0, second=0, nanosecond=0"},
      {"negative hour", [] { return call("localtime", {M({{"hour", I(-1)}})}); },
       "error: Invalid argument: Invalid time: hour=-1, minute=0, second=0, nanosecond=0"},
      {"leap second map",
       [] { return call("localtime", {M({{"second", I(59)}, {"millisecond", I(1500)}})}); },
       "00:00:60.5"},
      {"leap second elsewhere",
       [] { return call("localtime", {M({{"second", I(58)}, {"millisecond", I(1500)}})}); },
       "error: Invalid argument: Invalid time: hour=0, minute=0, second=58, nanosecond=1500000000"},
      // Sub-second fields never wrap through 32 bits.
      {"millisecond 5000", [] { return call("localtime", {M({{"millisecond", I(5000)}})}); },
       "error: Invalid argument: Invalid time: hour=0, minute=0, second=0, nanosecond=5000000000"},
      {"hour 2^32+1", [] { return call("localtime", {M({{"hour", I(4294967297)}})}); },
       "error: Invalid argument: Invalid time: hour=4294967297, minute=0, second=0, nanosecond=0"},
      {"shift to offset",
       [] { return call("time", {M({{"time", T("12:00+01:00")}, {"timezone", S("+02:00")}})}); },
       "13:00:00+02:00"},
      {"no shift with hour",
       [] {
         // An explicit hour turns the shift off. Without it, 12:00+01:00 is 11:00 UTC and becomes
         // 13:00+02:00; with it, the clock fields are taken as written and only the offset is
         // replaced. A local base has no offset to shift from, so it too keeps its clock time.
         return call("time",
                     {M({{"time", T("12:00+01:00")}, {"timezone", S("+02:00")}, {"hour", I(12)}})});
       },
       "12:00:00+02:00"},
      {"local base",
       [] { return call("time", {M({{"time", LT("12:00")}, {"timezone", S("+02:00")}})}); },
       "12:00:00+02:00"},
      {"unknown zone", [] { return call("time", {M({{"timezone", S("Mars/Olympus")}})}); },
       "error: Invalid argument: Invalid timezone offset: Mars/Olympus"},
      {"path as zone", [] { return call("time", {M({{"timezone", S("../../etc/passwd")}})}); },
       "error: Invalid argument: Invalid timezone offset: ../../etc/passwd"},
      {"absolute path as zone",
       [] { return call("time", {M({{"timezone", S("/etc/localtime")}})}); },
       "error: Invalid argument: Invalid timezone offset: /etc/localtime"},
      {"localtime as zone", [] { return call("time", {M({{"timezone", S("localtime")}})}); },
       "error: Invalid argument: Invalid timezone offset: localtime"},
      {"timezone kind", [] { return call("time", {M({{"timezone", I(1)}})}); },
       "error: Invalid argument: timezone must be a string"},
      {"of a datetime",
       [] { return call("time", {datetime(ymd(2024, 1, 2), hms(1, 30, 0), 7200)}); },
       "01:30:00+02:00"},
      {"time kind", [] { return call("time", {I(1)}); },
       "error: Invalid argument: time() requires a string, map, Time, DateTime, LocalTime, or "
       "LocalDateTime"},
      {"localtime base kind", [] { return call("localtime", {M({{"time", I(1)}})}); },
       "error: Invalid argument: time parameter must be a LocalTime, Time, DateTime, or "
       "LocalDateTime"},
  });
}

// A bracketed zone decides the offset from the wall-clock time, and an offset written before it is
// dropped: 12:00+09:00[Europe/Berlin] stays 12:00 and gets +02:00. Berlin skips 02:00 to 03:00 on
// 31 March 2024 and repeats that hour on 27 October, so 02:30 has no instant on the first day and
// two on the second. The text form refuses both, unlike the map form, which settles the repeated
// hour.
TEST(TemporalDateTimes, TextForms) {
  // The expected strings depend on the kind: a datetime with zero seconds prints as T12:00, a
  // local datetime prints T12:00:00. The date part takes the same week and extended forms as
  // date(), and its errors quote only that part, as '+300000-02-30' shows. Sydney is at +11:00 in
  // January, so an offset cannot be guessed from northern seasons.
  expect_cases({
      {"rfc3339", [] { return DT("2024-06-01T12:00:00+02:00"); }, "2024-06-01T12:00+02:00"},
      {"rfc3339 space", [] { return DT("2024-06-01 12:00:00Z"); }, "2024-06-01T12:00Z"},
      {"no offset", [] { return DT("2024-01-01T10:00:00"); },
       "error: Invalid argument: Invalid datetime string '2024-01-01T10:00:00': must contain 'T' "
       "separator"},
      {"compact no offset", [] { return DT("20240101T100000"); },
       "error: Invalid argument: Invalid datetime string '20240101T100000': missing timezone"},
      {"compact Z", [] { return DT("20240101T100000Z"); }, "2024-01-01T10:00Z"},
      {"hours offset", [] { return DT("2024-06-01T12:00:00-05"); }, "2024-06-01T12:00-05:00"},
      {"compact offset and fraction", [] { return DT("2024-06-01T12:00:00.5+0530"); },
       "2024-06-01T12:00:00.5+05:30"},
      {"after Z", [] { return DT("2024-01-01T10:00:00Zxyz"); }, "2024-01-01T10:00Z"},
      {"week date", [] { return DT("2015-W30-2T10:00+01:00"); }, "2015-07-21T10:00+01:00"},
      {"zone", [] { return DT("2024-06-01T12:00:00[Europe/Berlin]"); },
       "2024-06-01T12:00+02:00[Europe/Berlin]"},
      {"zone ignores offset", [] { return DT("2024-06-01T12:00:00+09:00[Europe/Berlin]"); },
       "2024-06-01T12:00+02:00[Europe/Berlin]"},
      {"zone after Z", [] { return DT("2024-06-01T12:00:00Z[Europe/Berlin]"); },
       "error: Invalid argument: Invalid time string '12:00:00Z'"},
      {"zone in a gap", [] { return DT("2024-03-31T02:30:00[Europe/Berlin]"); },
       "error: Invalid argument: Ambiguous or invalid datetime for timezone Europe/Berlin: "
       "2024-03-31T02:30:00[Europe/Berlin]"},
      {"zone in an overlap", [] { return DT("2024-10-27T02:30:00[Europe/Berlin]"); },
       "error: Invalid argument: Ambiguous or invalid datetime for timezone Europe/Berlin: "
       "2024-10-27T02:30:00[Europe/Berlin]"},
      {"unknown zone", [] { return DT("2024-06-01T12:00[Nowhere/Land]"); },
       "error: Invalid argument: Unknown timezone: Nowhere/Land"},
      {"traversal", [] { return DT("2024-06-01T12:00[../../../etc/passwd]"); },
       "error: Invalid argument: Unknown timezone: ../../../etc/passwd"},
      {"southern zone", [] { return DT("2024-01-15T12:00[Australia/Sydney]"); },
       "2024-01-15T12:00+11:00[Australia/Sydney]"},
      {"local text", [] { return LDT("2024-01-01T10:00:00.25"); }, "2024-01-01T10:00:00.25"},
      {"local date only", [] { return LDT("2024-01-01"); }, "2024-01-01T00:00:00"},
      {"local week date", [] { return LDT("2015W302T1030"); }, "2015-07-21T10:30:00"},
      {"local extended", [] { return LDT("+300000-01-01T10:00"); }, "ext:+300000-01-01T10:00:00"},
      {"local extended invalid", [] { return LDT("+300000-02-30T10:00"); },
       "error: Invalid argument: Invalid date string '+300000-02-30'"},
  });
}

// A new timezone acts on a base in one of two ways. If the base has an instant, the instant is
// kept and the clock fields move; if the base is local, the clock fields are kept and the zone is
// attached to them. Swapping the two would move results by whole hours without raising any error.
TEST(TemporalDateTimes, MapFormsAndZones) {
  // Builds a datetime map from the given fields and adds the Berlin zone, so that the rows differ
  // only in wall-clock time. The rows capture it by reference, so it has to stay in scope until
  // expect_cases has run them.
  const auto berlin = [](std::vector<std::pair<std::string_view, Value>> extra) {
    ValueMap map;
    for (auto& [key, value] : extra) map.insert(key, value);
    map.insert("timezone", S("Europe/Berlin"));
    return call("datetime", {Value::map(map)});
  };
  expect_cases({
      {"zone in summer",
       [&] { return berlin({{"year", I(2024)}, {"month", I(6)}, {"day", I(1)}, {"hour", I(12)}}); },
       "2024-06-01T12:00+02:00[Europe/Berlin]"},
      {"gap",
       [&] {
         // Clocks jump from 02:00 to 03:00 on this day, so 02:30 names no instant and no offset
         // would be right for it.
         return berlin({{"year", I(2024)},
                        {"month", I(3)},
                        {"day", I(31)},
                        {"hour", I(2)},
                        {"minute", I(30)}});
       },
       "error: Invalid argument: Invalid datetime for timezone (DST gap)"},
      {"overlap takes the earlier instant",
       [&] {
         // 02:30 occurs twice on this day, at +02:00 (00:30 UTC) and at +01:00 (01:30 UTC). The
         // map form picks the first, where the text form reports an ambiguity.
         return berlin({{"year", I(2024)},
                        {"month", I(10)},
                        {"day", I(27)},
                        {"hour", I(2)},
                        {"minute", I(30)}});
       },
       "2024-10-27T02:30+02:00[Europe/Berlin]"},
      {"unknown zone", [] { return call("datetime", {M({{"timezone", S("Mars/Olympus")}})}); },
       "error: Invalid argument: Invalid timezone offset: Mars/Olympus"},
      // The instant is kept and the date moves when the shift crosses midnight.
      {"fixed offset keeps the instant",
       [] {
         // 23:00 UTC plus five hours is 04:00 on the next day, so the date has to be worked out
         // again along with the time.
         return call("datetime",
                     {M({{"datetime", DT("2024-01-01T23:00:00Z")}, {"timezone", S("+05:00")}})});
       },
       "2024-01-02T04:00+05:00"},
      // The zone's offset at that instant, not at the statement's clock reading.
      {"zone offset at the instant",
       [] {
         // Berlin is at +02:00 on 1 July, so 12:00 UTC becomes 14:00. Together with the winter
         // case below, this catches an offset taken from the current clock in whatever season the
         // test runs, because one of the two would then be an hour off.
         return call(
             "datetime",
             {M({{"datetime", DT("2024-07-01T12:00:00Z")}, {"timezone", S("Europe/Berlin")}})});
       },
       "2024-07-01T14:00+02:00[Europe/Berlin]"},
      {"zone offset at a winter instant",
       [] {
         // In January the offset is +01:00, so 23:30 UTC becomes 00:30 and the date moves to 2
         // January.
         return call(
             "datetime",
             {M({{"datetime", DT("2024-01-01T23:30:00Z")}, {"timezone", S("Europe/Berlin")}})});
       },
       "2024-01-02T00:30+01:00[Europe/Berlin]"},
      {"the later half of an overlap is kept",
       [] { return call("datetime", {M({{"datetime", DT("2024-10-27T01:30:00Z")}})}); },
       "2024-10-27T01:30Z"},
      {"zoned value unchanged",
       [] {
         // Berlin goes back to +01:00 at 01:00 UTC on this day, so 01:30 UTC is the second 02:30
         // of the night.
         const Value later = call(
             "datetime",
             {M({{"datetime", DT("2024-10-27T01:30:00Z")}, {"timezone", S("Europe/Berlin")}})});
         // Copying must carry the instant or its offset. Rebuilding from the wall clock alone
         // would apply the earlier-instant rule to 02:30 and give +02:00, one hour too early.
         return call("datetime", {M({{"datetime", later}})});
       },
       "2024-10-27T02:30+01:00[Europe/Berlin]"},
      {"local base",
       [] {
         // The base has no offset, so 10:00 is not converted; it only gains +01:00.
         return call("datetime",
                     {M({{"datetime", LDT("2024-01-01T10:00")}, {"timezone", S("+01:00")}})});
       },
       "2024-01-01T10:00+01:00"},
      {"date and time",
       [] {
         // The date comes from one base, the clock time and its offset from the other. Nothing is
         // shifted, because no new timezone is asked for.
         return call("datetime", {M({{"date", D("2024-05-06")}, {"time", T("10:00+03:00")}})});
       },
       "2024-05-06T10:00+03:00"},
      {"base with ordinalDay ignores it",
       [] { return call("datetime", {M({{"date", D("2024-01-01")}, {"ordinalDay", I(100)}})}); },
       "2024-01-01T00:00Z"},
      {"base week",
       [] { return call("localdatetime", {M({{"date", D("2024-05-06")}, {"week", I(1)}})}); },
       "2024-01-01T00:00:00"},
      {"datetime kind", [] { return call("datetime", {M({{"datetime", D("2024-01-01")}})}); },
       "error: Invalid argument: datetime parameter must be a DateTime or LocalDateTime"},
      {"localdatetime kind",
       [] { return call("localdatetime", {M({{"datetime", D("2024-01-01")}})}); },
       "error: Invalid argument: datetime parameter must be a LocalDateTime or DateTime"},
      {"of a local datetime", [] { return call("datetime", {LDT("2024-01-01T10:00")}); },
       "2024-01-01T10:00Z"},
      {"local of a datetime",
       [] { return call("localdatetime", {DT("2024-01-01T23:30:00-02:00")}); },
       "2024-01-01T23:30:00"},
      {"integer", [] { return call("datetime", {I(1)}); },
       "error: Invalid argument: datetime() requires a string, map, DateTime, or LocalDateTime"},
  });
}

// All current-time constructors share a stored reading until reset_statement_clock() is called.
// The equality checks therefore depend on running between the two resets; a reset among them would
// let the clock move and make them fail now and then.
TEST(TemporalClock, OneReadingPerStatement) {
  // Starts from a fresh reading, so a value left by an earlier test in the same process cannot
  // leak in.
  reset_statement_clock();
  const std::string first = show(call("datetime"));
  // The variant names must not read the clock again. Equal text, down to the printed fraction, is
  // what shows that the reading is shared.
  EXPECT_EQ(show(call("datetime.realtime")), first);
  EXPECT_EQ(show(call("datetime.statement")), first);
  EXPECT_EQ(show(call("date")), show(call("date.transaction")));
  EXPECT_EQ(show(call("localdatetime")), show(call("localdatetime.realtime")));
  // The current year of map forms comes from the same reading; a Float year is no year.
  EXPECT_EQ(show(call("datetime", {M({{"year", F(2024.0)}})})), show(call("datetime", {M({})})));
  // An empty map takes its year from the shared reading, so the two texts agree in their first
  // four characters even if the real year changes while the test runs. The slice relies on a
  // four-digit year without a sign.
  EXPECT_EQ(show(call("date", {M({})})).substr(0, 4), first.substr(0, 4));
  EXPECT_EQ(show(call("time.statement")), show(call("time")));
  // Ends the shared reading. Without this call the comparison below would hold trivially, since it
  // would see the same reading again.
  reset_statement_clock();
  // Greater or equal is used because two readings may fall on the same clock tick.
  EXPECT_GE(show(call("datetime")), first);  // a new reading, never earlier
  // One null argument gives null, as elsewhere, but a second argument is a count error even when
  // both are null.
  expect_cases({
      {"null argument", [] { return call("date.realtime", {N()}); }, "null"},
      {"argument", [] { return call("date.realtime", {I(1)}); },
       "error: Invalid argument: date.realtime() takes no arguments"},
      {"two nulls", [] { return call("localtime.statement", {N(), N()}); },
       "error: Invalid argument: localtime.statement() takes no arguments"},
  });
}

// Seconds and nanoseconds are checked separately and then as a pair. Null is tested before the
// kind, so a null second count with a string beside it gives null and no error. Nanoseconds of
// 4294967297 must not shrink to 1, and the extreme 64-bit second counts must fail as out of range
// without overflowing on the way.
TEST(TemporalClock, EpochConstructors) {
  // Negative milliseconds are split by rounding down, so that the fraction stays positive: -1500
  // ms is -2 s plus 500 ms, which is 23:59:58.5. Rounding toward zero would leave -500 ms, and a
  // negative fraction is not accepted. Nanoseconds from one up to two billion are allowed only on
  // second 59, as a leap second: 59 with 1,500,000,000 prints as 60.5, while 58 with the same
  // value fails.
  expect_cases({
      {"zero", [] { return call("datetime.fromepoch", {I(0)}); }, "1970-01-01T00:00Z"},
      {"minus one", [] { return call("datetime.fromepoch", {I(-1)}); }, "1969-12-31T23:59:59Z"},
      {"nanos", [] { return call("datetime.fromepoch", {I(1), I(500'000'000)}); },
       "1970-01-01T00:00:01.5Z"},
      {"negative nanos", [] { return call("datetime.fromepoch", {I(0), I(-1)}); },
       "error: Invalid argument: Invalid epoch nanoseconds: -1"},
      {"nanos never wrap", [] { return call("datetime.fromepoch", {I(0), I(4294967297)}); },
       "error: Invalid argument: Invalid epoch nanoseconds: 4294967297"},
      {"nanos of two seconds", [] { return call("datetime.fromepoch", {I(0), I(2'000'000'000)}); },
       "error: Invalid argument: Invalid epoch seconds: 0"},
      {"leap second", [] { return call("datetime.fromepoch", {I(59), I(1'500'000'000)}); },
       "1970-01-01T00:00:60.5Z"},
      {"misplaced leap second",
       [] { return call("datetime.fromepoch", {I(58), I(1'500'000'000)}); },
       "error: Invalid argument: Invalid epoch seconds: 58"},
      {"null seconds", [] { return call("datetime.fromepoch", {N(), S("x")}); }, "null"},
      {"null nanos", [] { return call("datetime.fromepoch", {I(1), N()}); }, "null"},
      {"float", [] { return call("datetime.fromepoch", {F(1.5)}); },
       "error: Invalid argument: datetime.fromepoch() requires an integer for seconds"},
      {"far future", [] { return call("datetime.fromepoch", {I(INT64_MAX)}); },
       "error: Invalid argument: Invalid epoch seconds: 9223372036854775807"},
      {"far past", [] { return call("datetime.fromepoch", {I(INT64_MIN)}); },
       "error: Invalid argument: Invalid epoch seconds: -9223372036854775808"},
      {"millis", [] { return call("datetime.fromepochmillis", {I(1500)}); },
       "1970-01-01T00:00:01.5Z"},
      {"negative whole millis", [] { return call("datetime.fromepochmillis", {I(-1000)}); },
       "1969-12-31T23:59:59Z"},
      // Negative milliseconds name valid instants before 1970.
      {"negative millis", [] { return call("datetime.fromepochmillis", {I(-1500)}); },
       "1969-12-31T23:59:58.5Z"},
      {"millis extreme", [] { return call("datetime.fromepochmillis", {I(INT64_MIN)}); },
       "error: Invalid argument: Invalid epoch milliseconds: -9223372036854775808"},
      {"millis count", [] { return call("datetime.fromepochmillis", {}); },
       "error: Invalid argument: datetime.fromepochmillis() requires exactly 1 argument "
       "(milliseconds)"},
  });
}

}  // namespace
}  // namespace kestrin::testing
