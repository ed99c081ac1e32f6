// The temporal text readers: strftime-style patterns, the date forms, offsets and zones,
// date-times, local date-times and durations.
#include "kestrin/temporal/parse.hpp"

#include <charconv>
#include <initializer_list>
#include <limits>
#include <string>
#include <type_traits>

#include "kestrin/common/error.hpp"
#include "kestrin/temporal/clock.hpp"
#include "kestrin/temporal/dates.hpp"
#include "kestrin/temporal/duration.hpp"
#include "kestrin/temporal/zone.hpp"

namespace kestrin {

namespace {

// Throws and never returns, which lets a reader of non-void type end with a call to it instead of
// a return statement.
[[noreturn]] void fail(std::string message) { throw Error::invalid_argument(std::move(message)); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An empty text passes, so a caller that needs at least one digit must check the length as well.
bool all_digits(std::string_view text) {
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// The cast matters because char may be signed: bytes from 0x80 up would then be negative and pass
// the comparison.
bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// A decimal integer of type T: an optional "+" (or "-" for signed types) and one or more digits,
// nothing else; nullopt when it does not fit T.
template <typename T>
std::optional<T> parse_integer(std::string_view text) {
  // std::from_chars accepts "-" but not "+", so the plus is taken off here. Remembering it lets
  // the next test refuse "+-5".
  const bool plus = !text.empty() && text[0] == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || (text[0] == '-' && (plus || !std::is_signed_v<T>))) return std::nullopt;
  if (text[0] == '-' && (text.size() == 1 || !is_digit(text[1]))) return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters such as "12x". A value too large for T comes back as
  // an error, so "300" read as std::uint8_t gives nullopt.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// ---- strftime-style patterns ----

// Fields read by a pattern. Defaults give midnight of 1 January.
struct ScannedFields {
  std::int64_t year = 0;
  unsigned month = 1;
  unsigned day = 1;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  std::uint32_t nanos = 0;
};

// Reads 1 to `max_digits` digits at `pos`.
bool scan_digits(std::string_view text, std::size_t& pos, std::size_t max_digits,
                 std::uint64_t& value) {
  const std::size_t start = pos;
  value = 0;
  // The digit limit is what separates fields that have nothing between them: "Ymd" on "20240315"
  // stops the year after 2024, then reads 03 and 15.
  while (pos < text.size() && pos - start < max_digits && is_digit(text[pos])) {
    value = value * 10 + static_cast<unsigned>(text[pos] - '0');
    ++pos;
  }
  return pos > start;
}

// Reads the whole `text` by `pattern`, whose letters stand for fields: Y a year (a signed year of
// up to 18 digits, or up to 4 digits without sign), m d H M S two digits at most, f an optional
// "." and fraction digits (the first nine count), ? the date-time separator "T", "t" or " ";
// every other pattern character is literal.
bool scan_pattern(std::string_view text, std::string_view pattern, ScannedFields& out) {
  // One forward pass without backtracking. On failure `out` may already hold some fields, so each
  // attempt needs a fresh ScannedFields. No field is range-checked here; that is left to
  // scanned_date and scanned_time.
  std::size_t pos = 0;
  for (char p : pattern) {
    std::uint64_t value = 0;
    switch (p) {
      case 'Y': {
        bool negative = false;
        std::size_t max_digits = 4;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
          negative = text[pos] == '-';
          // Eighteen digits stay below 10^18, which fits std::int64_t, so neither the cast nor the
          // negation below can overflow.
          max_digits = 18;
          ++pos;
        }
        if (!scan_digits(text, pos, max_digits, value)) return false;
        out.year = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
        break;
      }
      case 'm':
      case 'd':
      case 'H':
      case 'M':
      case 'S':
        // One digit is enough, so "2024-3-5" matches "Y-m-d". A form that insists on two digits
        // must check that itself, as rfc3339_datetime does.
        if (!scan_digits(text, pos, 2, value)) return false;
        (p == 'm'   ? out.month
         : p == 'd' ? out.day
         : p == 'H' ? out.hour
         : p == 'M' ? out.minute
                    : out.second) = static_cast<unsigned>(value);
        break;
      case 'f': {
        // Without a point nothing is consumed and nanos stays 0, so "H:M:Sf" also matches
        // "12:30:45".
        if (pos >= text.size() || text[pos] != '.') break;
        ++pos;
        const std::size_t start = pos;
        std::uint32_t nanos = 0;
        while (pos < text.size() && is_digit(text[pos])) {
          // Digits after the ninth are consumed but dropped, so the fraction is truncated, not
          // rounded, and nanos stays below 1,000,000,000.
          if (pos - start < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[pos] - '0');
          ++pos;
        }
        if (pos == start) return false;
        // Scales a short fraction to nanoseconds: ".25" gives 25, which seven multiplications turn
        // into 250,000,000.
        for (std::size_t digits = pos - start; digits < 9; ++digits) nanos *= 10;
        out.nanos = nanos;
        break;
      }
      case '?':
        if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) {
          return false;
        }
        ++pos;
        break;
      default:
        if (pos >= text.size() || text[pos] != p) return false;
        ++pos;
    }
  }
  // Text left over after the pattern is a mismatch; this is what makes "H:M" refuse "12:30:45".
  return pos == text.size();
}

std::optional<DateValue> scanned_date(const ScannedFields& f) {
  return make_date(f.year, f.month, f.day);
}

// The time of day of scanned fields; second 60 is a leap second.
std::optional<TimeOfDay> scanned_time(const ScannedFields& f) {
  if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  const bool leap = f.second == 60;
  // A leap second is stored as second 59 with 1,000,000,000 added to the nanoseconds: "23:59:60.5"
  // becomes 86,399 seconds and 1,500,000,000 nanos. It is accepted in any minute, not just the
  // last of the day.
  return TimeOfDay{f.hour * 3600 + f.minute * 60 + (leap ? 59 : f.second),
                   f.nanos + (leap ? kNanosPerSecond : 0)};
}

std::optional<DateValue> date_by_pattern(std::string_view text, std::string_view pattern) {
  ScannedFields fields;
  if (!scan_pattern(text, pattern, fields)) return std::nullopt;
  return scanned_date(fields);
}

std::optional<TimeOfDay> time_by_patterns(std::string_view text) {
  // A pattern that matches but gives an out-of-range time does not end the search; the result is
  // empty only after the last pattern.
  for (std::string_view pattern : {"H:M:Sf", "H:M:S", "H:M"}) {
    ScannedFields fields;
    if (scan_pattern(text, pattern, fields)) {
      if (auto time = scanned_time(fields)) return time;
    }
  }
  return std::nullopt;
}

// The "T" in the default patterns is a literal capital. rfc3339_datetime passes its own pattern
// with "?" to allow the other separators.
std::optional<LocalDateTimeValue> local_datetime_by_patterns(
    std::string_view text, std::initializer_list<std::string_view> patterns = {
                               "Y-m-dTH:M:Sf", "Y-m-dTH:M:S", "Y-m-dTH:M"}) {
  for (std::string_view pattern : patterns) {
    ScannedFields fields;
    if (!scan_pattern(text, pattern, fields)) continue;
    const auto date = scanned_date(fields);
    const auto time = scanned_time(fields);
    if (date && time) return LocalDateTimeValue{*date, *time};
  }
  return std::nullopt;
}

// ---- dates ----

// "+YYYYYY-MM-DD" / "-YYYY-MM-DD": a signed year of any size.
std::optional<ParsedDate> signed_year_date(std::string_view text) {
  if (text.size() <= 5 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  // With the leading sign removed, exactly two dashes must remain, so they can only be the
  // separators around the month.
  const std::string_view rest = text.substr(1);
  const std::size_t first = rest.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = rest.find('-', first + 1);
  if (second == std::string_view::npos || rest.find('-', second + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const auto year = parse_integer<std::int64_t>(rest.substr(0, first));
  const auto month = parse_integer<std::uint8_t>(rest.substr(first + 1, second - first - 1));
  const auto day = parse_integer<std::uint8_t>(rest.substr(second + 1));
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) {
    return std::nullopt;
  }
  // The year text ends before the first dash, so *year is never negative and negating it cannot
  // overflow.
  const std::int64_t signed_year = text[0] == '-' ? -*year : *year;
  // The year alone picks the representation. An ordinary year with an impossible day gives nullopt
  // and is not retried as an extended date, while "+300000-01-01" lies beyond 262,142 and becomes
  // one.
  if (is_ordinary_year(signed_year)) {
    if (auto date = make_date(signed_year, *month, *day)) return ParsedDate(*date);
    return std::nullopt;
  }
  // Extended dates are checked as fully as ordinary ones, so no invalid date is ever made.
  if (auto date = make_extended_date(signed_year, *month, *day)) return ParsedDate(*date);
  return std::nullopt;
}

// Reads "2024-03" and "202403" as the first day of the month. Other seven-byte texts with a dash
// fail the number parsing and are left to the readers tried after this one.
std::optional<DateValue> year_month_date(std::string_view text) {
  if (text.size() == 7 && text.find('-') != std::string_view::npos) {
    const std::size_t dash = text.find('-');
    std::string_view month_text = text.substr(dash + 1);
    month_text = month_text.substr(0, month_text.find('-'));
    const auto year = parse_integer<std::int32_t>(text.substr(0, dash));
    const auto month = parse_integer<std::uint32_t>(month_text);
    if (!year || !month) return std::nullopt;
    return make_date(*year, *month, 1);
  }
  if (text.size() == 6 && all_digits(text)) {
    // Both dereferences have a value: six digits split into four and two always parse and fit
    // std::int32_t.
    return make_date(*parse_integer<std::int32_t>(text.substr(0, 4)),
                     *parse_integer<std::int32_t>(text.substr(4)), 1);
  }
  return std::nullopt;
}

std::optional<DateValue> week_date(std::string_view text) {
  if (text.find_first_of("Ww") == std::string_view::npos) return std::nullopt;
  // The length and the dashes decide where the week and weekday stand: "2024W10" has the week at
  // 5, "2024-W10" at 6, "2024W105" at 5 with the day at 7, and "2024-W10-5" at 6 with the day at
  // 9.
  std::size_t week_at = 0;
  std::optional<std::size_t> day_at;
  if (text.size() == 7) {
    week_at = 5;
  } else if (text.size() == 8 && text[4] == '-') {
    week_at = 6;
  } else if (text.size() == 8) {
    week_at = 5;
    day_at = 7;
  } else if (text.size() == 10 && text[4] == '-' && text[8] == '-') {
    week_at = 6;
    day_at = 9;
  } else {
    return std::nullopt;
  }
  const auto year = parse_integer<std::int32_t>(text.substr(0, 4));
  const auto week = parse_integer<std::uint32_t>(text.substr(week_at, 2));
  // Without a weekday digit the date is the Monday of the week, day 1 in ISO numbering.
  unsigned weekday = 1;
  if (day_at) {
    const char c = text[*day_at];
    if (c < '1' || c > '7') return std::nullopt;
    weekday = static_cast<unsigned>(c - '0');
  }
  if (!year || !week) return std::nullopt;
  return date_from_iso_week(*year, *week, weekday);
}

std::optional<DateValue> ordinal_or_year_date(std::string_view text) {
  // "2024-075" is day 75 of 2024, which is 15 March. "2024-W10" has the same length and dash, but
  // week_date is tried earlier and "W10" would not parse as a number here.
  if (text.size() == 8 && text[4] == '-') {
    const auto year = parse_integer<std::int32_t>(text.substr(0, 4));
    const auto day = parse_integer<std::uint32_t>(text.substr(5));
    if (!year || !day) return std::nullopt;
    return date_from_ordinal(*year, *day);
  }
  if (text.size() == 4 && all_digits(text)) return make_date(*parse_integer<int>(text), 1, 1);
  if (text.size() == 7 && all_digits(text)) {
    return date_from_ordinal(*parse_integer<int>(text.substr(0, 4)),
                             *parse_integer<int>(text.substr(4)));
  }
  return std::nullopt;
}

// ---- offsets ----

std::int64_t offset_piece(std::string_view piece, const char* what) {
  // The result is widened to 64 bits on return, so the caller can multiply even the largest 32-bit
  // hours by 3600 without overflow.
  const auto value = parse_integer<std::int32_t>(piece);
  if (!value) fail(std::string("Invalid timezone offset ") + what + ": " + std::string(piece));
  return *value;
}

// ---- durations ----

// A number of the duration text: an optional "-", digits, an optional "." and digits. Anything
// else (a lone sign, two points) reads as 0.
double duration_number(std::string_view text) {
  std::size_t pos = 0;
  if (pos < text.size() && text[pos] == '-') ++pos;
  std::size_t digits = 0;
  std::size_t points = 0;
  for (std::size_t i = pos; i < text.size(); ++i) {
    if (is_digit(text[i])) {
      ++digits;
    } else if (text[i] == '.' && points++ == 0) {
    } else {
      // Refusing all other characters here also keeps exponents, "inf" and "nan" from reaching
      // std::from_chars, which would accept them.
      return 0;
    }
  }
  if (digits == 0) return 0;
  // If the number is out of range for double, std::from_chars leaves this 0 in place, in line with
  // malformed numbers reading as 0.
  double value = 0;
  std::from_chars(text.data() + pos, text.data() + text.size(), value);
  // The sign was skipped before the conversion, so it is applied here; pos is 1 exactly when the
  // text began with "-".
  return pos == 1 ? -value : value;
}

bool is_number_char(char c) { return is_digit(c) || c == '-' || c == '.'; }

// Walks designators: every number followed by a letter is handed to `add(letter, number)`.
template <typename Add>
void walk_designators(std::string_view part, Add add) {
  std::size_t start = 0;
  bool in_number = false;
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (is_number_char(part[i])) {
      if (!in_number) start = i;
      in_number = true;
      continue;
    }
    // A letter with no number before it is ignored, and a number at the end with no letter after
    // it is never handed on. "1Y2M" gives ('Y', 1) and then ('M', 2).
    if (in_number) add(part[i], duration_number(part.substr(start, i - start)));
    in_number = false;
  }
}

// The pieces of `part` split at `separator` read as numbers; absent pieces are 0.
void split_numbers(std::string_view part, char separator, double (&out)[3]) {
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    // After the last piece, start is one past the size, and this return leaves the remaining
    // entries untouched, so the caller must zero `out` first. A trailing separator makes start
    // equal to the size and yields an empty piece, read as 0. Pieces after the third are ignored.
    if (start > part.size()) return;
    std::size_t end = part.find(separator, start);
    if (end == std::string_view::npos) end = part.size();
    out[i] = duration_number(part.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

ParsedDate parse_date_string(std::string_view text) {
  // The first form that matches wins, so the order matters. Only this first reader can produce an
  // extended date; the later ones return a DateValue.
  if (auto date = signed_year_date(text)) return *date;
  if (auto date = date_by_pattern(text, "Y-m-d")) return *date;
  // The length check is needed because "Ymd" also accepts shorter fields: "2024111" would read as
  // 1 November, although seven digits mean day 111 of the year.
  if (text.size() == 8 && all_digits(text)) {
    if (auto date = date_by_pattern(text, "Ymd")) return *date;
  }
  if (auto date = year_month_date(text)) return *date;
  if (auto date = week_date(text)) return *date;
  if (auto date = ordinal_or_year_date(text)) return *date;
  fail("Invalid date string '" + std::string(text) + "'");
}

TimeOfDay parse_time_string(std::string_view text) {
  if (auto time = time_by_patterns(text)) return *time;
  const std::size_t point = text.find('.');
  // When there is no point, substr takes the whole text. Only compact forms get past this test,
  // since a colon is not a digit.
  if (all_digits(text.substr(0, point))) {
    std::string rewritten;
    // The length includes any fraction, so only the six-digit form can carry one: "143015.5"
    // becomes "14:30:15.5", while "1430.5" becomes "14:30:.5" and fails the patterns.
    const std::size_t n = text.size();
    if (n == 2) {
      rewritten = std::string(text) + ":00";
    } else if (n == 4) {
      rewritten = std::string(text.substr(0, 2)) + ":" + std::string(text.substr(2));
    } else if (n == 6 || (n > 6 && text[6] == '.')) {
      rewritten = std::string(text.substr(0, 2)) + ":" + std::string(text.substr(2, 2)) + ":" +
                  std::string(text.substr(4));
    }  // any other length is refused: unchanged, it has already failed the patterns
    if (!rewritten.empty()) {
      // The rewritten text goes through the same patterns and range checks, so "2560" is refused
      // just as "25:60" is.
      if (auto time = time_by_patterns(rewritten)) return *time;
    }
  }
  fail("Invalid time string '" + std::string(text) + "'");
}

std::int32_t parse_timezone_offset(std::string_view text) {
  if (text == "Z" || text == "+00:00" || text == "-00:00") return 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    const std::int64_t sign = text[0] == '-' ? -1 : 1;
    const std::string_view rest = text.substr(1);
    std::int64_t hours = 0;
    std::int64_t minutes = 0;
    std::int64_t seconds = 0;
    std::size_t colons = 0;
    for (char c : rest) colons += c == ':';
    if (colons == 1 || colons == 2) {
      const std::size_t first = rest.find(':');
      const std::size_t second = rest.find(':', first + 1);
      hours = offset_piece(rest.substr(0, first), "hours");
      // With a single colon `second` is npos, the length becomes very large, and substr cuts it at
      // the end of the text, so the minutes take everything after the colon.
      minutes = offset_piece(rest.substr(first + 1, second - first - 1), "minutes");
      if (second != std::string_view::npos)
        seconds = offset_piece(rest.substr(second + 1), "seconds");
    } else if (text.size() == 3 && is_ascii(text)) {
      // The ASCII test before this keeps the two-byte piece from cutting a multi-byte character in
      // half when offset_piece quotes it in an error.
      hours = offset_piece(text.substr(1, 2), "hours");
    } else if (text.size() == 5 && is_ascii(text)) {
      hours = offset_piece(text.substr(1, 2), "hours");
      minutes = offset_piece(text.substr(3, 2), "minutes");
    } else {
      fail("Invalid timezone offset format: " + std::string(text));
    }
    // The sign covers the whole sum, so minutes and seconds count in the same direction as the
    // hours: "-03:30" gives -(10,800 + 1,800) = -12,600.
    const std::int64_t offset = sign * (hours * 3600 + minutes * 60 + seconds);
    // kSecondsPerDay is unsigned, so it must be widened before negation; otherwise it would wrap
    // to a large positive number. The bound also guarantees that the narrowing cast below keeps
    // the value.
    if (offset >= kSecondsPerDay || offset <= -std::int64_t{kSecondsPerDay}) {
      fail("Invalid timezone offset: " + std::string(text));
    }
    return static_cast<std::int32_t>(offset);
  }
  const std::optional<absl::TimeZone> zone = find_time_zone(text);
  if (!zone) fail("Invalid timezone offset: " + std::string(text));
  // A zone name has no single offset, so the result depends on the statement's clock and can
  // differ between summer and winter.
  return zone_offset_at(*zone, epoch_seconds(statement_clock_now()));
}

namespace {

// RFC 3339: "YYYY-MM-DD", "T", "t" or " ", "HH:MM:SS", an optional fraction, and "Z", "z" or
// a sign with "HH:MM".
std::optional<DateTimeValue> rfc3339_datetime(std::string_view text) {
  // Twenty bytes is the shortest form, 19 for date and time plus "Z". This test must come first
  // because the following ones index up to position 10.
  if (text.size() < 20 || !all_digits(text.substr(0, 4)) || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ')) {
    return std::nullopt;
  }
  std::size_t end = text.size();
  std::int32_t offset = 0;
  if (text.back() == 'Z' || text.back() == 'z') {
    end -= 1;
  } else {
    // A numeric offset takes six bytes, so 19 + 6 = 25 is the least length; it also leaves at
    // least 19 bytes of body.
    if (text.size() < 25) return std::nullopt;
    const std::string_view zone = text.substr(text.size() - 6);
    if ((zone[0] != '+' && zone[0] != '-') || !all_digits(zone.substr(1, 2)) || zone[3] != ':' ||
        !all_digits(zone.substr(4, 2))) {
      return std::nullopt;
    }
    const int hours = (zone[1] - '0') * 10 + (zone[2] - '0');
    const int minutes = (zone[4] - '0') * 10 + (zone[5] - '0');
    if (hours > 23 || minutes > 59) return std::nullopt;
    offset = (zone[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    end -= 6;
  }
  const std::string_view body = text.substr(0, end);
  // These fixed positions enforce two-digit fields, which scan_pattern alone would not. A text
  // refused here is not yet an error: parse_datetime_string goes on to its looser forms.
  if (body.size() < 19 || !all_digits(body.substr(5, 2)) || !all_digits(body.substr(8, 2)) ||
      !all_digits(body.substr(11, 2)) || body[13] != ':' || !all_digits(body.substr(14, 2)) ||
      body[16] != ':' || !all_digits(body.substr(17, 2))) {
    return std::nullopt;
  }
  if (body.size() > 19 && (body[19] != '.' || body.size() == 20 || !all_digits(body.substr(20)))) {
    return std::nullopt;
  }
  const std::optional<LocalDateTimeValue> wall = local_datetime_by_patterns(body, {"Y-m-d?H:M:Sf"});
  if (!wall) return std::nullopt;
  return instant_at_offset(*wall, offset);
}

DateValue ordinary_date_of(std::string_view text) {
  const ParsedDate date = parse_date_string(text);
  // DateTimeValue stores its date as a DateValue, so an extended date has no representation there
  // and is refused.
  if (const auto* ordinary = std::get_if<DateValue>(&date)) return *ordinary;
  fail("Invalid datetime string '" + std::string(text) + "': year out of range");
}

}  // namespace

DateTimeValue parse_datetime_string(std::string_view s) {
  if (auto value = rfc3339_datetime(s)) return *value;
  const std::size_t open = s.find('[');
  if (open != std::string_view::npos && !s.empty() && s.back() == ']') {
    // The 2 stands for the two brackets. The closing one is the last byte and comes after `open`,
    // so the length cannot go below zero.
    const std::string_view name = s.substr(open + 1, s.size() - open - 2);
    const std::optional<absl::TimeZone> zone = find_time_zone(name);
    if (!zone) fail("Unknown timezone: " + std::string(name));
    // The search stops at the bracket because zone names can contain a "T" themselves, as
    // "Europe/Tallinn" does.
    const std::size_t t = s.substr(0, open).find('T');
    if (t != std::string_view::npos) {
      const std::string_view date_part = s.substr(0, t);
      std::string_view time_part = s.substr(t + 1, open - t - 1);
      const std::size_t sign = time_part.find_last_of("+-");
      // An offset written before the bracket is cut off and not compared with the zone:
      // "2024-07-01T12:00+05:00[Europe/Paris]" means 12:00 on the clock in Paris.
      if (sign != std::string_view::npos && sign > 0) time_part = time_part.substr(0, sign);
      const DateValue date = ordinary_date_of(date_part);
      const LocalDateTimeValue wall{date, parse_time_string(time_part)};
      const ZonePlacement placement = place_in_zone(*zone, epoch_seconds(wall));
      std::optional<DateTimeValue> value;
      // Only a wall-clock time that occurs exactly once in the zone is accepted. One skipped or
      // repeated by a clock change leaves `value` empty and fails below.
      if (placement.kind == ZonePlacement::Kind::Unique) {
        value = instant_at_offset(wall, placement.offset);
      }
      if (!value) {
        fail("Ambiguous or invalid datetime for timezone " + std::string(name) + ": " +
             std::string(s));
      }
      value->timezone_name = std::string(name);
      return *value;
    }
  }
  // Takes the last sign or "Z" as the start of the offset. For "2024-03-15T12:00" that is the dash
  // at 7, so the body is "2024-03" and the text fails for lack of a "T". An index of 4 or less can
  // only be within or just after a four-digit year.
  const std::size_t i = s.find_last_of("+-Z");
  if (i == std::string_view::npos || i <= 4) {
    fail("Invalid datetime string '" + std::string(s) + "': missing timezone");
  }
  std::string offset_text;
  if (s[i] == 'Z') {
    offset_text = "+00:00";
  } else {
    std::string_view tail = s.substr(i);
    tail = tail.substr(0, tail.find('['));
    offset_text = std::string(tail);
    // Brings compact offsets to the colon form: "+05" becomes "+05:00" and "+0530" becomes
    // "+05:30". Other tails pass unchanged, and parse_timezone_offset decides on them.
    if (tail.size() >= 2 && tail.find(':', 1) == std::string_view::npos) {
      if (tail.size() == 3 && all_digits(tail.substr(1))) {
        offset_text = std::string(tail) + ":00";
      } else if (tail.size() == 5 && all_digits(tail.substr(1))) {
        offset_text = std::string(tail.substr(0, 3)) + ":" + std::string(tail.substr(3));
      }
    }
  }
  const std::string_view body = s.substr(0, i);
  const std::size_t t = body.find('T');
  if (t == std::string_view::npos) {
    fail("Invalid datetime string '" + std::string(s) + "': must contain 'T' separator");
  }
  // Date, time and offset are read in this order, so a text with several bad parts reports the
  // first of them.
  const DateValue date = ordinary_date_of(body.substr(0, t));
  const TimeOfDay time = parse_time_string(body.substr(t + 1));
  const std::int32_t offset = parse_timezone_offset(offset_text);
  const std::optional<DateTimeValue> value =
      instant_at_offset(LocalDateTimeValue{date, time}, offset);
  if (!value) fail("Ambiguous datetime for timezone: " + std::string(s));
  return *value;
}

namespace {

ParsedLocalDateTime combine(const ParsedDate& date, TimeOfDay time) {
  if (const auto* ordinary = std::get_if<DateValue>(&date)) {
    return LocalDateTimeValue{*ordinary, time};
  }
  // Splits the second of the day into clock fields: 45,296 gives 12, then 754 % 60 = 34, then 56.
  // A leap second stays as second 59 with its nanoseconds above 999,999,999.
  const unsigned second_of_day = time.seconds;
  return ExtendedLocalDateTimeValue{std::get<ExtendedDateValue>(date),
                                    static_cast<std::uint8_t>(second_of_day / 3600),
                                    static_cast<std::uint8_t>(second_of_day / 60 % 60),
                                    static_cast<std::uint8_t>(second_of_day % 60), time.nanos};
}

}  // namespace

ParsedLocalDateTime parse_local_datetime_string(std::string_view text) {
  // The patterns cover the usual ordinary dates. The split at "T" below adds the other date forms,
  // compact times such as "20240315T1430", and extended years.
  if (auto value = local_datetime_by_patterns(text)) return *value;
  const std::size_t t = text.find('T');
  if (t != std::string_view::npos) {
    const ParsedDate date = parse_date_string(text.substr(0, t));
    return combine(date, parse_time_string(text.substr(t + 1)));
  }
  // A date without a time means midnight, the default TimeOfDay.
  return combine(parse_date_string(text), TimeOfDay{});
}

DurationValue parse_duration_string(std::string_view text) {
  if (text.empty() || text[0] != 'P') fail("Duration string must start with 'P'");
  const std::string_view rest = text.substr(1);
  const std::size_t t = rest.find('T');
  const std::string_view date_part = rest.substr(0, t);
  std::string_view time_part;
  if (t != std::string_view::npos) {
    time_part = rest.substr(t + 1);
    // Text from a second "T" on is ignored. The split also settles the meaning of "M": months
    // before the "T", minutes after it.
    time_part = time_part.substr(0, time_part.find('T'));
  }
  DurationParts parts;
  // A dash can also be a minus sign, so a "Y" or "D" sends the text to the designators, as with
  // "P-1D". "P0001-02-03" takes this branch and gives 12 * 1 + 2 = 14 months and 3 days.
  if (date_part.find('-') != std::string_view::npos &&
      date_part.find_first_of("YD") == std::string_view::npos) {
    double pieces[3] = {0, 0, 0};
    split_numbers(date_part, '-', pieces);
    parts.months = 12 * pieces[0] + pieces[1];
    parts.days = pieces[2];
  } else {
    // Values are added, so repeated designators accumulate and weeks join the days: "1Y2M1W3D"
    // gives 14 months and 10 days. Other letters have no effect.
    walk_designators(date_part, [&](char letter, double n) {
      if (letter == 'Y') parts.months += 12 * n;
      if (letter == 'M') parts.months += n;
      if (letter == 'W') parts.days += 7 * n;
      if (letter == 'D') parts.days += n;
    });
  }
  // Colons with no "H" or "S" mean the clock form: "01:30:15" gives 1 hour, 30 minutes and 15
  // seconds, and "01:30" leaves the seconds at 0.
  if (time_part.find(':') != std::string_view::npos &&
      time_part.find_first_of("HS") == std::string_view::npos) {
    double pieces[3] = {0, 0, 0};
    split_numbers(time_part, ':', pieces);
    parts.hours = pieces[0];
    parts.minutes = pieces[1];
    parts.seconds = pieces[2];
  } else {
    walk_designators(time_part, [&](char letter, double n) {
      if (letter == 'H') parts.hours += n;
      if (letter == 'M') parts.minutes += n;
      if (letter == 'S') parts.seconds += n;
    });
  }
  // After the check for the leading "P" this function refuses nothing itself, so "P" and "PT"
  // arrive here with the parts as they were constructed.
  return duration_from_parts(parts, /*round_subsecond=*/true);
}

}  // namespace kestrin
