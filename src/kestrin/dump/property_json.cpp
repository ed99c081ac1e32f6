// Writing and reading property values in their tagged JSON form, with the temporal texts of dump
// files and their parsing.
#include "kestrin/dump/property_json.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "kestrin/common/error.hpp"
#include "kestrin/temporal/calendar.hpp"
#include "kestrin/temporal/format.hpp"

namespace kestrin::dump {

namespace {

// ---- temporal texts -----------------------------------------------------------------------------

// "%.f": nothing for whole seconds, else "." and 3, 6 or 9 digits, the fewest that are exact.
void append_dot_fraction(std::string& out, std::uint32_t nanos) {
  // A leap second is held as a whole extra second in the nanos (see scan_time). It is taken off
  // here, so 1,500,000,000 gives ".500".
  nanos %= kNanosPerSecond;
  if (nanos == 0) return;
  out += '.';
  // The widest unit that divides evenly decides the length: 250,000,000 gives ".250", 120,000
  // gives ".000120" and 1,500 gives ".000001500".
  if (nanos % 1'000'000 == 0) {
    append_zero_padded(out, nanos / 1'000'000, 3);
  } else if (nanos % 1'000 == 0) {
    append_zero_padded(out, nanos / 1'000, 6);
  } else {
    append_zero_padded(out, nanos, 9);
  }
}

void append_time_text(std::string& out, TimeOfDay time) {
  append_clock(out, clock_fields(time));
  append_dot_fraction(out, time.nanos);
}

void append_date_text(std::string& out, std::int64_t days) {
  const CivilDate date = civil_from_days(days);
  append_civil_date(out, date.year, date.month, date.day);
}

// RFC 3339 with the offset as "+HH:MM", and ":SS" when it has seconds, so that it reads back.
void append_rfc3339(std::string& out, const DateTimeValue& datetime) {
  // The value holds its instant in UTC, but the text shows the wall clock. parse_rfc3339_text
  // subtracts the offset again to get the instant back.
  append_local_datetime_text(out, wall_clock(datetime));
  append_utc_offset(out, datetime.offset);
}

// ---- writer -------------------------------------------------------------------------------------

class PropertyWriter {
 public:
  explicit PropertyWriter(JsonWriter& out) : out_(out) {}

  // Writes `value` as an element or member of a container at nesting level `level`.
  void value(const PropertyValue& value, int level) {
    // Null is written as a bare string; every other kind becomes an object with one member, whose
    // key names the kind and whose value is the payload. PropertyReader::value expects exactly
    // these two forms.
    const PropertyKind kind = property_kind(value);
    if (kind == PropertyKind::Null) {
      out_.string("Null");
      return;
    }
    // The tag object is one level in; a list, map or record payload one more.
    const bool payload_is_container = kind != PropertyKind::Bool && kind != PropertyKind::Integer &&
                                      kind != PropertyKind::Float && kind != PropertyKind::String &&
                                      kind != PropertyKind::ExtendedDate &&
                                      kind != PropertyKind::ExtendedLocalDateTime;
    // The bool counts as 0 or 1. A list in a container at level 4 puts its tag object at 5 and its
    // array at 6, so 6 is what is compared. The check comes before this value's first bracket,
    // though output for the values before it has already been handed on.
    if (level + 1 + payload_is_container > kMaxReadableLevel) refuse_depth();
    out_.begin_object();
    out_.key(property_kind_name(kind));
    payload(value, kind, level + 1);
    out_.end_object();
  }

  // Here `level` is the level of the map's own braces. It is passed on unchanged because `value`
  // itself adds the level of each tag object.
  void map(const PropertyMap& properties, int level) {
    out_.begin_object();
    for (const MapEntry& entry : properties) {
      out_.key(entry.key.view());
      value(entry.value, level);
    }
    out_.end_object();
  }

 private:
  [[noreturn]] static void refuse_depth() {
    throw Error::internal_error(
        "Failed to serialize graph dump: a property value is nested more than " +
        std::to_string(kMaxReadableLevel) + " levels deep in the file");
  }

  void text_record(std::string_view field) {
    out_.begin_object();
    out_.key(field);
    out_.string(text_);
    out_.end_object();
  }

  // `level`: the level of the tag object holding the payload.
  void payload(const PropertyValue& value, PropertyKind kind, int level) {
    // The append functions add to what is there, and all payloads share this buffer. Nested values
    // may clear it freely, because the list and map cases keep nothing in it while they recurse.
    text_.clear();
    switch (kind) {
      case PropertyKind::Null: return;
      case PropertyKind::Bool: out_.boolean(value.as_boolean()); return;
      case PropertyKind::Integer: out_.integer(value.as_integer()); return;
      case PropertyKind::Float: {
        const double number = value.as_float();
        // JSON has no literal for these values and JsonWriter::floating needs a finite number, so
        // they become strings, which PropertyReader::floating matches by the same spelling.
        if (std::isnan(number)) {
          out_.string("NaN");
        } else if (std::isinf(number)) {
          out_.string(number > 0 ? "Infinity" : "-Infinity");
        } else {
          out_.floating(number);
        }
        return;
      }
      case PropertyKind::String: out_.string(value.as_string()); return;
      case PropertyKind::List:
        out_.begin_array();
        for (const Value& element : value.as_list()) this->value(element, level + 1);
        out_.end_array();
        return;
      case PropertyKind::Map: map(value.as_map(), level + 1); return;
      case PropertyKind::Date:
        append_date_text(text_, value.as_date().days);
        text_record("date");
        return;
      case PropertyKind::Time: {
        const TimeValue time = value.as_time();
        append_time_text(text_, time.time);
        out_.begin_object();
        out_.key("time");
        out_.string(text_);
        out_.key("offset");
        // The offset is a member of its own, in seconds, and not part of the text as it is for
        // DateTime.
        out_.integer(time.offset);
        out_.end_object();
        return;
      }
      case PropertyKind::LocalTime:
        append_time_text(text_, value.as_local_time().time);
        text_record("time");
        return;
      case PropertyKind::DateTime: {
        const DateTimeValue& datetime = value.as_datetime();
        append_rfc3339(text_, datetime);
        out_.begin_object();
        out_.key("datetime");
        out_.string(text_);
        // The member is left out when there is no name; kDateTimeShape marks that field as
        // optional, so the shorter record reads back.
        if (datetime.timezone_name) {
          out_.key("timezone_name");
          out_.string(*datetime.timezone_name);
        }
        out_.end_object();
        return;
      }
      case PropertyKind::LocalDateTime:
        append_local_datetime_text(text_, value.as_local_datetime());
        text_record("datetime");
        return;
      case PropertyKind::Duration: {
        const DurationValue& duration = value.as_duration();
        // The components are written as they stand, with nothing carried from one to another. The
        // keys must match kDurationFields, where the reader looks them up.
        out_.begin_object();
        out_.key("months");
        out_.integer(duration.months);
        out_.key("days");
        out_.integer(duration.days);
        out_.key("seconds");
        out_.integer(duration.seconds);
        out_.key("nanos");
        out_.integer(duration.nanos);
        out_.end_object();
        return;
      }
      case PropertyKind::ExtendedDate:
      case PropertyKind::ExtendedLocalDateTime:
        // The payload is a plain string and not a record, which is why `value` adds no container
        // level for these two kinds.
        format_stored_extended(text_, value);
        out_.string(text_);
        return;
    }
  }

  JsonWriter& out_;
  std::string text_;
};

// ---- temporal text parsing ----------------------------------------------------------------------

// Why a temporal text did not parse; the texts are the messages of the dump reader.
enum class TextProblem { OutOfRange, Invalid, TooShort, TooLong };

std::string_view problem_text(TextProblem problem) {
  switch (problem) {
    case TextProblem::OutOfRange: return "input is out of range";
    case TextProblem::Invalid: return "input contains invalid characters";
    case TextProblem::TooShort: return "premature end of input";
    case TextProblem::TooLong: return "trailing input";
  }
  return {};
}

// Carries no position, because the parsers know only their text. `parsed_text` turns it into a
// reader failure at the current position, while the extended parsers catch it to try another form
// or to word their own message.
struct TextFailure {
  TextProblem problem;
};

// A cursor over a temporal text; each step throws TextFailure.
class TextCursor {
 public:
  explicit TextCursor(std::string_view text) : text_(text) {}

  bool at_end() const { return at_ == text_.size(); }
  // False at the end of the text, so optional parts can be probed without a bounds check first.
  bool next_is(char c) const { return at_ < text_.size() && text_[at_] == c; }

  // The cursor moves only on a match. The end of the text and a wrong character are told apart
  // because they give different messages.
  void expect(char c) {
    if (at_end()) throw TextFailure{TextProblem::TooShort};
    if (text_[at_] != c) throw TextFailure{TextProblem::Invalid};
    ++at_;
  }

  // Between `min_digits` and `max_digits` decimal digits.
  std::int64_t digits(std::size_t min_digits, std::size_t max_digits) {
    // Reading stops at `max_digits` even when more digits follow; those are left to the next step.
    // With a maximum of 4, "12345-01-01" yields 1234, and the 5 then fails the expected '-' as an
    // invalid character.
    std::size_t count = 0;
    std::int64_t value = 0;
    while (count < max_digits && at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      // Checked before multiplying, so the step cannot overflow: the largest value let through,
      // 922337203685477579, becomes at most 9223372036854775799.
      if (value > (std::numeric_limits<std::int64_t>::max() - 9) / 10) {
        throw TextFailure{TextProblem::OutOfRange};
      }
      value = value * 10 + (text_[at_] - '0');
      ++at_;
      ++count;
    }
    if (count < min_digits) {
      // For a minimum of two digits, "7" is premature end of input, while "7:" is an invalid
      // character.
      throw TextFailure{at_end() ? TextProblem::TooShort : TextProblem::Invalid};
    }
    return value;
  }

  // "%Y": an explicitly signed year of any length, else up to four digits.
  std::int64_t year() {
    // A year of more than four digits needs a sign: "+12345-01-01" gets past the year,
    // "12345-01-01" does not. The magnitude is never negative and fits the type, so negating it
    // cannot overflow.
    if (next_is('+') || next_is('-')) {
      const bool negative = text_[at_++] == '-';
      const std::int64_t magnitude = digits(1, 19);
      return negative ? -magnitude : magnitude;
    }
    return digits(1, 4);
  }

  // A number from `min` to `max` with one or two digits.
  unsigned field(unsigned min, unsigned max, std::size_t min_digits = 1) {
    const std::int64_t value = digits(min_digits, 2);
    // The digits are read first and judged after, so month "13" is out of range rather than
    // invalid. Two digits reach 99 at most, so the cast loses nothing.
    if (value < min || value > max) throw TextFailure{TextProblem::OutOfRange};
    return static_cast<unsigned>(value);
  }

  // "%.f": nothing, or "." and one or more digits (beyond nine ignored).
  std::uint32_t fraction() {
    if (!next_is('.')) return 0;
    ++at_;
    std::uint32_t nanos = 0;
    std::size_t count = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      // Digits past the ninth are cut off, not rounded, but are still counted and stepped over so
      // that they do not count as trailing input.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text_[at_] - '0');
      ++count;
      ++at_;
    }
    if (count == 0) throw TextFailure{at_end() ? TextProblem::TooShort : TextProblem::Invalid};
    // Scales a short fraction up to nanoseconds: ".5" reads as 5 with one digit and is multiplied
    // by ten eight times, giving 500,000,000.
    for (; count < 9; ++count) nanos *= 10;
    return nanos;
  }

  // Each parser of a whole text must end with this; otherwise "2024-01-01x" would pass as a date.
  void finish() const {
    if (!at_end()) throw TextFailure{TextProblem::TooLong};
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// The day count of a date of the ordinary range.
std::int32_t checked_days(std::int64_t year, unsigned month, unsigned day) {
  // REQUIRES: a month from 1 to 12 and a day of at least 1, which `scan_date` has ensured. It lets
  // day 31 through for any month, so 30 February is caught here. The year bound comes first,
  // before the day count is narrowed to 32 bits.
  if (year < kMinOrdinaryYear || year > kMaxOrdinaryYear || day > days_in_month(year, month)) {
    throw TextFailure{TextProblem::OutOfRange};
  }
  return static_cast<std::int32_t>(days_from_civil(year, month, day));
}

struct CivilFields {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Checks each field only on its own; the length of the month and the range of the year are left to
// `checked_days`. The cursor stays just after the day, so the caller can go on with a time or
// finish.
CivilFields scan_date(TextCursor& cursor) {
  CivilFields date{};
  date.year = cursor.year();
  cursor.expect('-');
  date.month = cursor.field(1, 12);
  cursor.expect('-');
  date.day = cursor.field(1, 31);
  return date;
}

// "%H:%M:%S%.f"; a second of 60 is a leap second.
TimeOfDay scan_time(TextCursor& cursor, std::size_t min_digits = 1) {
  const unsigned hour = cursor.field(0, 23, min_digits);
  cursor.expect(':');
  const unsigned minute = cursor.field(0, 59, min_digits);
  cursor.expect(':');
  const unsigned second = cursor.field(0, 60, min_digits);
  std::uint32_t nanos = cursor.fraction();
  // The extra second goes into the nanos, so the seconds of the day stay below 86,400: 23:59:60.5
  // becomes 86,399 seconds and 1,500,000,000 nanos. A second of 60 is accepted in any minute.
  const unsigned whole = second == 60 ? 59 : second;
  if (second == 60) nanos += kNanosPerSecond;
  return TimeOfDay{hour * 3600 + minute * 60 + whole, nanos};
}

DateValue parse_date_text(std::string_view text) {
  TextCursor cursor(text);
  const CivilFields date = scan_date(cursor);
  // Comes before the range check, so "2024-02-30x" is reported as trailing input and not as out of
  // range.
  cursor.finish();
  return DateValue{checked_days(date.year, date.month, date.day)};
}

TimeOfDay parse_time_text(std::string_view text) {
  TextCursor cursor(text);
  const TimeOfDay time = scan_time(cursor);
  cursor.finish();
  return time;
}

LocalDateTimeValue parse_local_datetime_text(std::string_view text) {
  TextCursor cursor(text);
  const CivilFields date = scan_date(cursor);
  // Only a capital 'T' separates date and time here; the RFC 3339 parser also takes 't' and a
  // space.
  cursor.expect('T');
  const TimeOfDay time = scan_time(cursor);
  cursor.finish();
  return LocalDateTimeValue{DateValue{checked_days(date.year, date.month, date.day)}, time};
}

// RFC 3339, and the forms the writer adds: a signed year of more digits, an offset with seconds.
DateTimeValue parse_rfc3339_text(std::string_view text) {
  TextCursor cursor(text);
  CivilFields date{};
  // Without a sign the year must have exactly four digits, where `year` alone would accept fewer.
  // The fields after it likewise need two digits each.
  date.year = cursor.next_is('+') || cursor.next_is('-') ? cursor.year() : cursor.digits(4, 4);
  cursor.expect('-');
  date.month = cursor.field(1, 12, 2);
  cursor.expect('-');
  date.day = cursor.field(1, 31, 2);
  if (cursor.next_is('t') || cursor.next_is(' ')) {
    cursor.expect(cursor.next_is('t') ? 't' : ' ');
  } else {
    cursor.expect('T');
  }
  const TimeOfDay time = scan_time(cursor, 2);
  std::int32_t offset = 0;
  if (cursor.next_is('Z') || cursor.next_is('z')) {
    cursor.expect(cursor.next_is('Z') ? 'Z' : 'z');
  } else {
    if (cursor.at_end()) throw TextFailure{TextProblem::TooShort};
    const bool negative = cursor.next_is('-');
    cursor.expect(negative ? '-' : '+');
    // The hours have no bound of their own; the check of the whole magnitude sets it. 23:59:59 is
    // 86,399 seconds and passes, 24:00 is 86,400 and is out of range.
    const std::int64_t hours = cursor.digits(2, 2);
    cursor.expect(':');
    const unsigned minutes = cursor.field(0, 59, 2);
    unsigned seconds = 0;
    if (cursor.next_is(':')) {
      cursor.expect(':');
      seconds = cursor.field(0, 59, 2);
    }
    const std::int64_t magnitude = hours * 3600 + minutes * 60 + seconds;
    if (magnitude >= kSecondsPerDay) throw TextFailure{TextProblem::OutOfRange};
    offset = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  }
  cursor.finish();
  // The instant is the wall-clock time less the offset.
  const std::int64_t wall_days = checked_days(date.year, date.month, date.day);
  // For 2024-01-01T00:30:00+01:00 this is 1,800 - 3,600 = -1,800, which becomes 84,600 seconds
  // (23:30) on the day before. The time and the offset are each less than a day, so moving by one
  // day is enough in either direction.
  std::int64_t seconds = static_cast<std::int64_t>(time.seconds) - offset;
  std::int64_t days = wall_days;
  if (seconds < 0) {
    seconds += kSecondsPerDay;
    --days;
  } else if (seconds >= kSecondsPerDay) {
    seconds -= kSecondsPerDay;
    ++days;
  }
  // The wall-clock date was in range, but the move to UTC may have stepped one day past either end
  // of it.
  if (days < kMinOrdinaryDays || days > kMaxOrdinaryDays)
    throw TextFailure{TextProblem::OutOfRange};
  DateTimeValue value;
  value.utc = LocalDateTimeValue{DateValue{static_cast<std::int32_t>(days)},
                                 TimeOfDay{static_cast<std::uint32_t>(seconds), time.nanos}};
  // Kept beside the instant so that the wall clock can be worked out again. The zone name is not
  // part of this text; the caller sets it.
  value.offset = offset;
  return value;
}

// An ordinary date, or an extended one outside the ordinary range; none when the text is neither.
struct AnyDate {
  // Tells which of the two dates below holds the result; the other keeps its default.
  bool extended = false;
  DateValue ordinary;
  ExtendedDateValue outside;
};

// Tries the ordinary form first. If that fails for whatever reason, a text with a signed year is
// read again against the extended year range. Failures come back as an empty result, so the caller
// words the message.
std::optional<AnyDate> parse_any_date(std::string_view text) {
  try {
    return AnyDate{false, parse_date_text(text), {}};
  } catch (const TextFailure&) {
  }
  // Years outside the ordinary range are accepted only with an explicit sign, so an unsigned text
  // that failed above has no second reading.
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return std::nullopt;
  try {
    TextCursor cursor(text);
    const std::int64_t year = cursor.year();
    cursor.expect('-');
    const std::int64_t month = cursor.digits(1, 2);
    cursor.expect('-');
    const std::int64_t day = cursor.digits(1, 2);
    cursor.finish();
    // The order matters: the month is known to be from 1 to 12 before `days_in_month` is asked
    // about it.
    if (year < kMinExtendedYear || year > kMaxExtendedYear || month < 1 || month > 12 || day < 1 ||
        day > days_in_month(year, static_cast<unsigned>(month))) {
      return std::nullopt;
    }
    if (year >= kMinOrdinaryYear && year <= kMaxOrdinaryYear) {
      return AnyDate{false,
                     DateValue{static_cast<std::int32_t>(days_from_civil(
                         year, static_cast<unsigned>(month), static_cast<unsigned>(day)))},
                     {}};
    }
    return AnyDate{
        true,
        {},
        ExtendedDateValue{year, static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day)}};
  } catch (const TextFailure&) {
    return std::nullopt;
  }
}

// ---- reader -------------------------------------------------------------------------------------

constexpr std::array<std::string_view, 1> kDateFields = {"date"};
// The position of a name here is the index that JsonReader::record hands to the callback in
// `payload`, so reordering the names means changing that callback too.
constexpr std::array<std::string_view, 2> kTimeFields = {"time", "offset"};
constexpr std::array<std::string_view, 1> kLocalTimeFields = {"time"};
constexpr std::array<std::string_view, 2> kDateTimeFields = {"datetime", "timezone_name"};
constexpr std::array<std::string_view, 1> kLocalDateTimeFields = {"datetime"};
constexpr std::array<std::string_view, 4> kDurationFields = {"months", "days", "seconds", "nanos"};

constexpr RecordShape kDateShape{"struct DateValue", "struct DateValue with 1 element",
                                 kDateFields};
constexpr RecordShape kTimeShape{"struct TimeValue", "struct TimeValue with 2 elements",
                                 kTimeFields};
constexpr RecordShape kLocalTimeShape{"struct LocalTimeValue",
                                      "struct LocalTimeValue with 1 element", kLocalTimeFields};
// The 1 is the index of "timezone_name", which may be missing from the object form. The array form
// still needs both elements.
constexpr RecordShape kDateTimeShape{"struct DateTimeValue", "struct DateTimeValue with 2 elements",
                                     kDateTimeFields, 1};
constexpr RecordShape kLocalDateTimeShape{
    "struct LocalDateTimeValue", "struct LocalDateTimeValue with 1 element", kLocalDateTimeFields};
constexpr RecordShape kDurationShape{"struct DurationValue", "struct DurationValue with 4 elements",
                                     kDurationFields};

// Must equal the number of PropertyKind enumerators, numbered from 0: `kind_named` casts each
// index below it back to the enum, so a kind beyond it would never be recognised.
constexpr int kPropertyKindCount = 15;

class PropertyReader {
 public:
  PropertyReader(JsonReader& in, TextPool& pool) : in_(in), pool_(pool) {}

  // The map at hand; room for `expected_size` entries is made when the first one is read.
  PropertyMap map(std::size_t expected_size = 0) {
    if (in_.peek_value() != '{') in_.invalid_type("a map");
    PropertyMap properties;
    in_.in_container('}', [&] {
      bool first = true;
      std::size_t position = 0;
      while (in_.next_member(first)) {
        // Waiting for the first member means that an empty map reserves nothing, whatever the hint
        // says.
        if (position == 0 && expected_size > 1) properties.reserve(expected_size);
        // The key is turned into a Str before the colon is read, because the view from `string`
        // lasts only until the next reader call. The position passed along is capped so that it
        // stays below kLabelSlot.
        Str key = pool_.get(in_.string(), std::min(position++, kLabelSlot - 1));
        in_.member_colon();
        properties.insert(std::move(key), value());
      }
    });
    return properties;
  }

  // Reads what PropertyWriter::value writes: the bare string "Null", or an object with exactly one
  // member. An empty object fails for want of a variant identifier.
  PropertyValue value() {
    const int byte = in_.peek_value();
    if (byte == '"') {
      if (kind_named(in_.string()) == PropertyKind::Null) return Value::null();
      // The name was a known kind, or `kind_named` would have failed already, but kinds other than
      // Null need a payload. The enclosing container positions the failure.
      JsonReader::fail_later("invalid type: unit variant, expected newtype variant");
    }
    if (byte != '{') in_.fail(byte < 0 ? "EOF while parsing a value" : "expected value");
    // Must come before the bracket is consumed and be matched by `leave` once the payload is read.
    // Together they count this object towards the nesting bound.
    in_.enter();
    in_.eat();
    const int key = in_.peek_value();
    if (key < 0) in_.fail("EOF while parsing a value");
    if (key != '"') in_.invalid_type("variant identifier");
    // The kind has to be known before the payload is read, because it decides how those bytes are
    // parsed.
    const PropertyKind kind = kind_named(in_.string());
    in_.member_colon();
    PropertyValue result = payload(kind);
    in_.leave();
    const int closing = in_.peek_value();
    // Anything but the closing bracket is refused here, a comma included, so a tag object cannot
    // hold a second member.
    if (closing == '}') {
      in_.eat();
      return result;
    }
    in_.fail(closing < 0 ? "EOF while parsing an object" : "expected value");
  }

 private:
  PropertyKind kind_named(std::string_view name) {
    // Built once, on the first call, from the function that also gives the writer its tags, so
    // both sides spell them alike. The names are kept as views, so the text behind them must last
    // as long as the program.
    static const std::array<std::string_view, kPropertyKindCount> kNames = [] {
      std::array<std::string_view, kPropertyKindCount> names;
      for (int k = 0; k < kPropertyKindCount; ++k) {
        names[k] = property_kind_name(static_cast<PropertyKind>(k));
      }
      return names;
    }();
    for (int k = 0; k < kPropertyKindCount; ++k) {
      if (kNames[k] == name) return static_cast<PropertyKind>(k);
    }
    std::string message = "unknown variant `" + std::string(name) + "`, expected one of ";
    for (int k = 0; k < kPropertyKindCount; ++k) {
      if (k > 0) message += ", ";
      message += '`';
      message += kNames[k];
      message += '`';
    }
    in_.fail(message);
  }

  std::int64_t i64() {
    return in_.signed_integer(std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max(), "i64");
  }
  std::int32_t i32() {
    return static_cast<std::int32_t>(in_.signed_integer(
        std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32"));
  }

  double floating() {
    const int byte = in_.peek_value();
    if (byte == '-' || (byte >= '0' && byte <= '9')) {
      // `float_value` is filled for every kind of number, so an integer such as 5 is accepted and
      // reads as 5.0.
      return in_.number().float_value;
    }
    if (byte == 'n') {
      // Written for NaN and the infinities by earlier writers; read as NaN.
      in_.eat();
      in_.literal("ull");
      return std::numeric_limits<double>::quiet_NaN();
    }
    if (byte == '"') {
      const std::string_view text = in_.string();
      if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
      if (text == "Infinity") return std::numeric_limits<double>::infinity();
      if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
      // Other strings are refused even when they look like numbers: "1.5" in quotes is an invalid
      // type.
      in_.invalid_string_type(text, "f64");
    }
    in_.invalid_type("f64");
  }

  std::string_view text() { return in_.string_value(); }

  // The text at hand converted by `parse`; a text it refuses fails just after the string.
  template <typename Parse>
  auto parsed_text(Parse&& parse) {
    // The text may view the read buffer, so `parse` has to be done with it before the reader is
    // called again.
    const std::string_view text = this->text();
    try {
      return parse(text);
    } catch (const TextFailure& failure) {
      in_.fail(problem_text(failure.problem));
    }
  }

  PropertyValue payload(PropertyKind kind) {
    // Each case consumes just the payload and leaves the closing bracket of the tag object to
    // `value`.
    switch (kind) {
      case PropertyKind::Null: {
        if (in_.peek_value() != 'n') in_.invalid_type("unit");
        in_.eat();
        in_.literal("ull");
        return Value::null();
      }
      case PropertyKind::Bool: {
        const int byte = in_.peek_value();
        if (byte != 't' && byte != 'f') in_.invalid_type("a boolean");
        in_.eat();
        in_.literal(byte == 't' ? "rue" : "alse");
        return Value::boolean(byte == 't');
      }
      case PropertyKind::Integer: return Value::integer(i64());
      case PropertyKind::Float: return Value::floating(floating());
      case PropertyKind::String: return Value::string(text());
      case PropertyKind::List: {
        std::vector<Value> items;
        // Elements are tagged values themselves, so this recurses through `value`; the reader's
        // nesting bound limits how deep it can go.
        in_.sequence([&] { items.push_back(value()); });
        return Value::list(std::move(items));
      }
      case PropertyKind::Map: return Value::map(map());
      case PropertyKind::Date: {
        DateValue date;
        // The index is ignored because the record has a single field.
        in_.record(kDateShape, [&](int) { date = parsed_text(parse_date_text); });
        return Value::date(date);
      }
      case PropertyKind::Time: {
        TimeValue time;
        in_.record(kTimeShape, [&](int field) {
          if (field == 0) {
            time.time = parsed_text(parse_time_text);
          } else {
            time.offset = i32();
            // Accepts -86,399 to 86,399 seconds, the same range as the offsets in RFC 3339 texts.
            if (time.offset <= -static_cast<std::int32_t>(kSecondsPerDay) ||
                time.offset >= static_cast<std::int32_t>(kSecondsPerDay)) {
              in_.fail("invalid timezone offset");
            }
          }
        });
        return Value::time(time);
      }
      case PropertyKind::LocalTime: {
        LocalTimeValue time;
        in_.record(kLocalTimeShape, [&](int) { time.time = parsed_text(parse_time_text); });
        return Value::local_time(time);
      }
      case PropertyKind::DateTime: {
        DateTimeValue datetime;
        // Held apart from `datetime` because the members may come in any order: parsing the text
        // replaces the whole value and would wipe out a name read before it.
        std::optional<std::string> zone;
        in_.record(kDateTimeShape, [&](int field) {
          if (field == 0) {
            datetime = parsed_text(parse_rfc3339_text);
          } else if (in_.peek_value() == 'n') {
            in_.eat();
            in_.literal("ull");
            // An explicit null means the same as leaving the member out.
            zone.reset();
          } else {
            zone = std::string(text());
          }
        });
        datetime.timezone_name = std::move(zone);
        return Value::datetime(std::move(datetime));
      }
      case PropertyKind::LocalDateTime: {
        LocalDateTimeValue datetime;
        in_.record(kLocalDateTimeShape,
                   [&](int) { datetime = parsed_text(parse_local_datetime_text); });
        return Value::local_datetime(datetime);
      }
      case PropertyKind::Duration: {
        DurationValue duration;
        in_.record(kDurationShape, [&](int field) {
          switch (field) {
            case 0: duration.months = i64(); break;
            case 1: duration.days = i64(); break;
            case 2: duration.seconds = i64(); break;
            default: duration.nanos = i32();
          }
        });
        return Value::duration(duration);
      }
      case PropertyKind::ExtendedDate: return extended_date(text());
      case PropertyKind::ExtendedLocalDateTime: return extended_local_datetime(text());
    }
    return Value::null();
  }

  PropertyValue extended_date(std::string_view text) {
    // An ordinary date under this tag is accepted as well; the overload for ordinary dates then
    // stores it.
    const std::optional<AnyDate> date = parse_any_date(text);
    if (!date) in_.fail("Invalid date: " + std::string(text));
    return date->extended ? stored_extended_date(date->outside)
                          : stored_extended_date(date->ordinary);
  }

  PropertyValue extended_local_datetime(std::string_view text) {
    try {
      // Ordinary date-times are settled here in one go. Other texts are split at the 'T' below, so
      // that the date half can be tried as an extended date and a failure can name the half at
      // fault.
      return stored_extended_local_datetime(parse_local_datetime_text(text));
    } catch (const TextFailure&) {
    }
    const std::size_t t = text.find('T');
    if (t == std::string_view::npos) in_.fail("Invalid datetime: " + std::string(text));
    const std::string_view time_text = text.substr(t + 1);
    TimeOfDay time;
    try {
      // The time is checked before the date, so a text with both halves wrong reports the time.
      time = parse_time_text(time_text);
    } catch (const TextFailure&) {
      in_.fail("Invalid time: " + std::string(time_text));
    }
    const std::string_view date_text = text.substr(0, t);
    const std::optional<AnyDate> date = parse_any_date(date_text);
    if (!date) in_.fail("Invalid date: " + std::string(date_text));
    if (date->extended) return stored_extended_local_datetime(date->outside, time);
    return stored_extended_local_datetime(LocalDateTimeValue{date->ordinary, time});
  }

  JsonReader& in_;
  TextPool& pool_;
};

}  // namespace

// Writes the date, a 'T' and the time, the form that parse_local_datetime_text reads back.
void append_local_datetime_text(std::string& out, LocalDateTimeValue datetime) {
  append_date_text(out, datetime.date.days);
  out += 'T';
  append_time_text(out, datetime.time);
}

void write_property_map(JsonWriter& out, const PropertyMap& properties, int level) {
  PropertyWriter(out).map(properties, level);
}

Str TextPool::get(std::string_view text) {
  if (const auto found = texts_.find(text); found != texts_.end()) return found->second;
  Str made(text);
  // Once kMaxTexts texts are held, new ones are still made and returned but no longer remembered;
  // those already held are still found. The key views the bytes of `made`, so it relies on the
  // stored copy keeping those bytes alive.
  if (texts_.size() < kMaxTexts) texts_.emplace(made.view(), made);
  return made;
}

PropertyMap read_property_map(JsonReader& in, TextPool& pool, std::size_t& size_hint) {
  PropertyMap properties = PropertyReader(in, pool).map(size_hint);
  // The size of this map becomes the room reserved for the next one read with the same hint. A
  // failed read throws before this line and leaves the hint as it was.
  size_hint = properties.size();
  return properties;
}

}  // namespace kestrin::dump
