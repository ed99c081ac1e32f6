// duration() and the span functions duration.between, duration.inMonths, duration.inDays and
// duration.inSeconds.
#include "kestrin/eval/functions/temporal_internal.hpp"
#include "kestrin/temporal/dates.hpp"
#include "kestrin/temporal/zone.hpp"

namespace kestrin::temporal_detail {

namespace {

// A missing key and a value that isn't a number both count as 0, so neither raises an error here.
double number_field(const ValueMap& map, std::string_view key) {
  const Value* value = map.find(key);
  if (value == nullptr) return 0;
  if (value->is(ValueKind::Integer)) return static_cast<double>(value->as_integer());
  if (value->is(ValueKind::Float)) return value->as_float();
  return 0;
}

// Folds related units together before the parts are combined, keeping fractions: {years: 1.5,
// months: 2} gives 20 months and {weeks: 1.5, days: 1} gives 11.5 days. What becomes of the
// fractions is left to duration_from_parts.
DurationValue duration_from_map(const ValueMap& map) {
  DurationParts parts;
  parts.months = number_field(map, "years") * 12 + number_field(map, "months");
  parts.days = number_field(map, "weeks") * 7 + number_field(map, "days");
  parts.hours = number_field(map, "hours");
  parts.minutes = number_field(map, "minutes");
  parts.seconds = number_field(map, "seconds");
  // The three subsecond fields are summed in nanoseconds, so 2 milliseconds, 3 microseconds and 4
  // nanoseconds make 2003004.
  parts.extra_nanos = number_field(map, "milliseconds") * 1e6 +
                      number_field(map, "microseconds") * 1e3 + number_field(map, "nanoseconds");
  return duration_from_parts(parts, /*round_subsecond=*/false);
}

bool has_offset(const Value& value) {
  return value.is(ValueKind::Time) || value.is(ValueKind::DateTime);
}
bool is_time_kind(const Value& value) {
  return value.is(ValueKind::Time) || value.is(ValueKind::LocalTime);
}
bool is_extended(const Value& value) {
  return value.is(ValueKind::ExtendedDate) || value.is(ValueKind::ExtendedLocalDateTime);
}

// The view of an operand; nullopt for a kind the span functions do not take.
std::optional<TemporalView> temporal_components(const Value& value, bool utc) {
  switch (value.kind()) {
    case ValueKind::Date: return TemporalView{value.as_date(), std::nullopt};
    case ValueKind::Time: {
      TimeValue time = value.as_time();
      if (utc) {
        // Moves the time to UTC and wraps it within one day, since a Time has no date to carry
        // into. C++ remainders keep the sign, hence the correction: 00:30 at +01:00 gives 1800 -
        // 3600 = -1800, which becomes 84600, or 23:30.
        std::int64_t seconds = (std::int64_t{time.time.seconds} - time.offset) % kSecondsPerDay;
        if (seconds < 0) seconds += kSecondsPerDay;
        time.time.seconds = static_cast<std::uint32_t>(seconds);
      }
      return TemporalView{std::nullopt, time.time};
    }
    case ValueKind::LocalTime: return TemporalView{std::nullopt, value.as_local_time().time};
    case ValueKind::DateTime: {
      const LocalDateTimeValue local =
          utc ? value.as_datetime().utc : wall_clock(value.as_datetime());
      return TemporalView{local.date, local.time};
    }
    case ValueKind::LocalDateTime: {
      const LocalDateTimeValue local = value.as_local_datetime();
      return TemporalView{local.date, local.time};
    }
    default: return std::nullopt;
  }
}

// Both operands reduced to an optional date and an optional time, read on the same basis, so that
// the span helpers can compare them directly.
struct Views {
  TemporalView from;
  TemporalView to;
};

Views views_of(const Value& from, const Value& to) {
  // UTC is used just when both operands have an offset. If one is local there is nothing to
  // convert it by, so both are compared by wall clock: 12:00 at +02:00 and a local 12:00 read the
  // same.
  const bool utc = has_offset(from) && has_offset(to);
  std::optional<TemporalView> first = temporal_components(from, utc);
  // Extended values have no view here and fail at this point, so a caller that accepts them must
  // try extended_pair first.
  if (!first) fail("Cannot compute duration from " + std::string(Value::type_name(from)));
  std::optional<TemporalView> second = temporal_components(to, utc);
  if (!second) fail("Cannot compute duration to " + std::string(Value::type_name(to)));
  return Views{*first, *second};
}

// The extended view of a date or local date-time of either range; nullopt for other kinds.
std::optional<ExtendedView> extended_view(const Value& value) {
  // Splits an ordinary date into year, month and day, because the extended view stores those
  // rather than a day count. This lets an ordinary operand be measured against an extended one.
  const auto from_local = [](LocalDateTimeValue local) {
    const CivilDate c = civil(local.date);
    return ExtendedView{ExtendedDateValue{c.year, static_cast<std::uint8_t>(c.month),
                                          static_cast<std::uint8_t>(c.day)},
                        local.time};
  };
  switch (value.kind()) {
    case ValueKind::Date: return from_local(LocalDateTimeValue{value.as_date(), TimeOfDay{}});
    case ValueKind::LocalDateTime: return from_local(value.as_local_datetime());
    case ValueKind::ExtendedDate:
      // The stored fields are validated before use, so the span helpers don't receive an
      // impossible date.
      if (!is_valid_extended(value.as_extended_date())) fail("Invalid extended date");
      return ExtendedView{value.as_extended_date(), TimeOfDay{}};
    case ValueKind::ExtendedLocalDateTime: {
      const ExtendedLocalDateTimeValue& local = value.as_extended_local_datetime();
      if (!is_valid_extended(local.date)) fail("Invalid extended date");
      return ExtendedView{
          local.date,
          TimeOfDay{local.hour * 3600u + local.minute * 60u + local.second, local.nanosecond}};
    }
    default: return std::nullopt;
  }
}

// Both views when one operand is extended and the other a date or local date-time of any range.
std::optional<std::pair<ExtendedView, ExtendedView>> extended_pair(const Value& from,
                                                                   const Value& to) {
  if (!is_extended(from) && !is_extended(to)) return std::nullopt;
  std::optional<ExtendedView> first = extended_view(from);
  std::optional<ExtendedView> second = extended_view(to);
  // An extended value paired with, say, a DateTime or a Time has no common view. Returning nullopt
  // sends the caller on to views_of, which rejects the extended operand with an error naming its
  // type.
  if (!first || !second) return std::nullopt;
  return std::pair{*first, *second};
}

void check_span_arguments(std::span<Value> arguments, const char* message) {
  if (arguments.size() != 2) fail(message);
}

// ---- zone pairs of duration.inSeconds ----

bool zone_pair_partner(const Value& value) {
  return value.is(ValueKind::Date) || value.is(ValueKind::LocalTime) ||
         value.is(ValueKind::LocalDateTime);
}
bool is_named_datetime(const Value& value) {
  return value.is(ValueKind::DateTime) && value.as_datetime().timezone_name.has_value();
}

// The 128-bit type is needed because epoch nanoseconds overflow 64 bits about 292 years from 1970.
// The cast must come before the multiplication.
Int128 instant_nanos(const LocalDateTimeValue& utc) {
  return static_cast<Int128>(epoch_seconds(utc)) * kNanosPerSecond + utc.time.nanos;
}

// Subtracts the zone's offset to turn a wall time into an instant: 12:00 at +02:00 is 43200 - 7200
// = 36000 seconds, or 10:00 UTC. A skipped time fails, and a repeated one uses the offset that
// place_in_zone chose.
Int128 placed_nanos(LocalDateTimeValue wall, const absl::TimeZone& zone) {
  const ZonePlacement placement = place_in_zone(zone, epoch_seconds(wall));
  if (placement.kind == ZonePlacement::Kind::Gap) fail("Invalid datetime for timezone (DST gap)");
  return (static_cast<Int128>(epoch_seconds(wall)) - placement.offset) * kNanosPerSecond +
         wall.time.nanos;
}

// The instant of `value` in nanoseconds since the epoch, local values placed in `zone`.
Int128 to_utc_nanos(const Value& value, const Value& other, const absl::TimeZone& zone) {
  switch (value.kind()) {
    case ValueKind::DateTime: return instant_nanos(value.as_datetime().utc);
    case ValueKind::LocalDateTime: return placed_nanos(value.as_local_datetime(), zone);
    case ValueKind::Date:
      return placed_nanos(LocalDateTimeValue{value.as_date(), TimeOfDay{}}, zone);
    default: {  // LocalTime, on the date of the other operand
      DateValue date{0};
      if (other.is(ValueKind::Date)) date = other.as_date();
      if (other.is(ValueKind::LocalDateTime)) date = other.as_local_datetime().date;
      if (other.is(ValueKind::DateTime)) {
        const DateTimeValue& datetime = other.as_datetime();
        DateTimeValue in_zone = datetime;
        // The borrowed date must be the one in the zone, not the UTC one. For 23:00 UTC on 1 June
        // in a zone at +02:00 the local date is 2 June, and a LocalTime on the other side is
        // placed on that day.
        in_zone.offset = zone_offset_at(zone, epoch_seconds(datetime.utc));
        date = wall_clock(in_zone).date;
      }
      return placed_nanos(LocalDateTimeValue{date, value.as_local_time().time}, zone);
    }
  }
}

}  // namespace

Value duration_function(std::span<Value> arguments) {
  if (arguments.size() != 1) fail("duration() takes 1 argument");
  const Value& argument = arguments[0];
  switch (argument.kind()) {
    case ValueKind::Null: return Value::null();
    case ValueKind::String: return Value::duration(parse_duration_string(argument.as_string()));
    case ValueKind::Map: return Value::duration(duration_from_map(argument.as_map()));
    default: fail("duration() requires a string or map");
  }
}

Value duration_between_function(std::span<Value> arguments) {
  check_span_arguments(arguments, "duration.between() requires 2 arguments");
  const Value& from = arguments[0];
  const Value& to = arguments[1];
  // Null is tested before any view is built, so a null operand gives null even when the other has
  // an unsupported kind.
  if (from.is_null() || to.is_null()) return Value::null();
  // Extended operands must be handled before views_of, which has no view for them.
  if (auto pair = extended_pair(from, to)) {
    return Value::duration(extended_between(pair->first, pair->second));
  }
  const Views views = views_of(from, to);
  return Value::duration(
      duration_between(views.from, views.to, is_time_kind(from) || is_time_kind(to)));
}

Value duration_in_months_function(std::span<Value> arguments) {
  check_span_arguments(arguments, "duration.inMonths() requires 2 arguments");
  if (arguments[0].is_null() || arguments[1].is_null()) return Value::null();
  // There is no extended path here, so an extended date or local date-time fails in views_of. Two
  // operands with offsets are measured in UTC.
  const Views views = views_of(arguments[0], arguments[1]);
  return Value::duration(DurationValue{months_span(views.from, views.to), 0, 0, 0});
}

Value duration_in_days_function(std::span<Value> arguments) {
  check_span_arguments(arguments, "duration.inDays() requires 2 arguments");
  if (arguments[0].is_null() || arguments[1].is_null()) return Value::null();
  // As with months, the views settle whether UTC or wall-clock dates are counted, and just the
  // days component of the result is filled.
  const Views views = views_of(arguments[0], arguments[1]);
  return Value::duration(DurationValue{0, days_span(views.from, views.to), 0, 0});
}

Value duration_in_seconds_function(std::span<Value> arguments) {
  check_span_arguments(arguments, "duration.inSeconds() requires 2 arguments");
  const Value& from = arguments[0];
  const Value& to = arguments[1];
  if (from.is_null() || to.is_null()) return Value::null();
  if (auto pair = extended_pair(from, to)) {
    return Value::duration(duration_from_nanos(extended_span_nanos(pair->first, pair->second)));
  }
  // Selects the operand whose zone will be used. At most one side can match, since a partner is
  // never a DateTime. Two DateTimes skip this step because views_of already compares them in UTC.
  const Value* named = is_named_datetime(from) && zone_pair_partner(to)   ? &from
                       : is_named_datetime(to) && zone_pair_partner(from) ? &to
                                                                          : nullptr;
  if (named != nullptr) {
    const std::string& name = *named->as_datetime().timezone_name;
    const std::optional<absl::TimeZone> zone = find_time_zone(name);
    if (!zone) fail("Invalid timezone: " + name);
    // Both operands become instants, so zone changes between them count. From 2023-03-26T00:00 in
    // Europe/Berlin to local 04:00 that day is 23:00 UTC to 02:00 UTC, 3 hours rather than 4. The
    // result is negative when the second operand is earlier.
    return Value::duration(
        duration_from_nanos(to_utc_nanos(to, from, *zone) - to_utc_nanos(from, to, *zone)));
  }
  // Covers the remaining pairs, including a DateTime with an offset but no zone name against a
  // local value, which is measured by wall clock.
  const Views views = views_of(from, to);
  return Value::duration(duration_from_nanos(span_nanos(views.from, views.to)));
}

}  // namespace kestrin::temporal_detail
