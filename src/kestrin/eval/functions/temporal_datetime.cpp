// datetime() and localdatetime(): zoned and local date-times from the clock, text, maps and other
// temporal values, and the placing of wall-clock times in named zones.
#include "kestrin/eval/functions/temporal_internal.hpp"
#include "kestrin/temporal/clock.hpp"
#include "kestrin/temporal/dates.hpp"
#include "kestrin/temporal/zone.hpp"

namespace kestrin::temporal_detail {

// Resolves the wall time in the zone first and then builds the instant from the offset found. A
// time skipped by a daylight-saving change is an error. A repeated time is accepted with the
// offset that place_in_zone reports, and being repeated matters afterwards just for which message
// is used if no instant can be built.
DateTimeValue place_in_named_zone(LocalDateTimeValue wall, const absl::TimeZone& zone,
                                  std::string_view name, const PlacementMessages& messages) {
  const ZonePlacement placement = place_in_zone(zone, epoch_seconds(wall));
  if (placement.kind == ZonePlacement::Kind::Gap) fail("Invalid datetime for timezone (DST gap)");
  std::optional<DateTimeValue> value = instant_at_offset(wall, placement.offset);
  if (!value) {
    fail(placement.kind == ZonePlacement::Kind::Overlap ? messages.overlap : messages.single);
  }
  // instant_at_offset knows just the offset, so the zone name is attached here. It is copied into
  // an owned string because the caller's view may point into a map or another value.
  value->timezone_name = std::string(name);
  return std::move(*value);
}

// An explicit "timezone" field wins over whatever was kept. Without one, the kept zone name is
// tried first, and kept_offset is the fallback when there is no name or the name can't be
// resolved; the result then carries no zone name from here.
DateTimeValue place_by_timezone_field(LocalDateTimeValue wall, const ValueMap& map,
                                      std::int32_t kept_offset,
                                      const std::optional<std::string>& kept_zone) {
  constexpr PlacementMessages kMessages{"Invalid datetime for timezone",
                                        "Invalid datetime for timezone"};
  const Value* field = map.find("timezone");
  if (field == nullptr && kept_zone) {
    if (auto zone = find_time_zone(*kept_zone)) {
      return place_in_named_zone(wall, *zone, *kept_zone, kMessages);
    }
  }
  std::int32_t offset = kept_offset;
  if (field != nullptr) {
    if (!field->is(ValueKind::String)) fail("timezone must be a string");
    const std::string_view text = field->as_string();
    // The offset form is tested before the zone lookup, so text that reads as an offset never
    // reaches find_time_zone. A name is placed by the zone's rules for this wall time, while an
    // offset applies as it stands.
    if (!is_offset_text(text)) {
      const std::optional<absl::TimeZone> zone = find_time_zone(text);
      if (!zone) fail("Unknown timezone: " + std::string(text));
      return place_in_named_zone(wall, *zone, text, kMessages);
    }
    offset = parse_timezone_offset(text);
  }
  std::optional<DateTimeValue> value = instant_at_offset(wall, offset);
  if (!value) fail(kMessages.single);
  return std::move(*value);
}

namespace {

constexpr PlacementMessages kMapPlacement{"Ambiguous or invalid datetime for timezone",
                                          "Ambiguous datetime during DST transition"};

// The base values of the map form.
struct MapBase {
  bool flag = false;        // a "datetime", "date" (or, for datetime(), "time") was given
  LocalDateTimeValue wall;  // base date and time of day
  std::int32_t offset = 0;  // carried offset
  std::optional<std::string_view> zone;  // carried zone name (held by the map's value)
  bool carries_offset = false;           // the fields came from a value with an offset
};

// Builds the starting point that the map's other fields then override. "datetime" wins over
// "date", and "time" is applied last so that it replaces the time of day from either. With zoned
// false, a lone "time" still sets the time of day but leaves flag unset, so map_date builds the
// date from the map's own fields.
MapBase read_map_base(const ValueMap& map, bool zoned) {
  MapBase base;
  const Value* datetime = map.find("datetime");
  const Value* date = map.find("date");
  const Value* time = map.find("time");
  base.flag = datetime != nullptr || date != nullptr || (zoned && time != nullptr);
  if (datetime != nullptr) {
    if (datetime->is(ValueKind::DateTime)) {
      const DateTimeValue& value = datetime->as_datetime();
      base.wall = wall_clock(value);
      base.offset = value.offset;
      // The view points at the string inside the map's value, so a MapBase must not outlive the
      // map it was read from.
      if (value.timezone_name) base.zone = *value.timezone_name;
      base.carries_offset = true;
    } else if (datetime->is(ValueKind::LocalDateTime)) {
      base.wall = datetime->as_local_datetime();
    } else {
      fail(zoned ? "datetime parameter must be a DateTime or LocalDateTime"
                 : "datetime parameter must be a LocalDateTime or DateTime");
    }
  } else if (date != nullptr) {
    const std::optional<DateValue> value = date_part(*date);
    if (!value) fail("date parameter must be a Date, DateTime, or LocalDateTime");
    base.wall = LocalDateTimeValue{*value, TimeOfDay{}};
  } else {
    // With no base date the year comes from the clock and the day is 1 January. make_date is
    // dereferenced unchecked, which relies on the current year being representable.
    base.wall = LocalDateTimeValue{*make_date(current_year(), 1, 1), TimeOfDay{}};
  }
  if (time != nullptr) {
    switch (time->kind()) {
      case ValueKind::Time:
        base.wall.time = time->as_time().time;
        if (zoned) {
          base.offset = time->as_time().offset;
          base.carries_offset = true;
        }
        break;
      case ValueKind::LocalTime: base.wall.time = time->as_local_time().time; break;
      case ValueKind::DateTime:
        base.wall.time = wall_clock(time->as_datetime()).time;
        if (zoned) {
          base.offset = time->as_datetime().offset;
          const std::optional<std::string>& name = time->as_datetime().timezone_name;
          // The zone is overwritten even when this value has no name. Keeping a name from
          // "datetime" would pair it with an offset that came from a different value.
          base.zone = name ? std::optional<std::string_view>(*name) : std::nullopt;
          base.carries_offset = true;
        }
        break;
      case ValueKind::LocalDateTime: base.wall.time = time->as_local_datetime().time; break;
      default: fail("time parameter must be a Time, LocalTime, DateTime, or LocalDateTime");
    }
  }
  return base;
}

[[noreturn]] void fail_invalid_date(std::int64_t year, std::int64_t month, std::int64_t day) {
  fail("Invalid date: year=" + std::to_string(year) + ", month=" + std::to_string(month) +
       ", day=" + std::to_string(day));
}

// Without a base, missing parts default to the current year, month 1 and day 1, after the other
// date forms have been tried. With a base, missing parts come from the base date, so the map
// changes just the parts it names.
DateValue map_date(const ValueMap& map, const MapBase& base) {
  if (!base.flag) {
    if (auto date = date_from_form_fields(map)) return *date;
    const auto year = integer_field(map, "year");
    const std::int64_t y = year ? *year : current_year();
    const std::int64_t m = integer_field_or(map, "month", 1);
    const std::int64_t d = integer_field_or(map, "day", 1);
    if (auto date = make_date(y, m, d)) return *date;
    fail_invalid_date(y, m, d);
  }
  const DateValue base_date = base.wall.date;
  if (const Value* week = map.find("week")) {
    if (!week->is(ValueKind::Integer)) fail("week must be an integer");
    // The default is the ISO week-year, which can differ from the calendar year near 1 January.
    // For base 2021-01-01, a Friday in week 53 of 2020, {week: 1} means week 1 of 2020 and gives
    // 2020-01-03.
    const std::int64_t year = integer_field_or(map, "year", iso_week(base_date).year);
    const std::int64_t weekday = integer_field_or(map, "dayOfWeek", kestrin::weekday(base_date));
    if (weekday < 1 || weekday > 7) fail("dayOfWeek must be 1-7, got " + std::to_string(weekday));
    if (auto date = date_from_iso_week(year, week->as_integer(), weekday)) return *date;
    fail("Invalid ISO week date: year=" + std::to_string(year) +
         ", week=" + std::to_string(week->as_integer()));
  }
  const CivilDate base_civil = civil(base_date);
  const std::int64_t y = integer_field_or(map, "year", base_civil.year);
  const std::int64_t m = integer_field_or(map, "month", base_civil.month);
  const std::int64_t d = integer_field_or(map, "day", base_civil.day);
  // The three parts are combined before they are checked, so a base of 31 March with month 4 asks
  // make_date for 31 April, and a rejected combination is reported with the merged values.
  if (auto date = make_date(y, m, d)) return *date;
  fail_invalid_date(y, m, d);
}

// The zone's offset at noon of `date` (the earlier offset when noon repeats, `fallback` when it
// is skipped).
std::int32_t noon_offset(const absl::TimeZone& zone, DateValue date, std::int32_t fallback) {
  // Noon is expressed as wall-clock seconds, as if the date were in UTC, which is the form
  // place_in_zone takes. For days = 1 that is 86400 + 43200 = 129600.
  const ZonePlacement placement =
      place_in_zone(zone, std::int64_t{date.days} * kSecondsPerDay + 12 * 3600);
  return placement.kind == ZonePlacement::Kind::Gap ? fallback : placement.offset;
}

// Three outcomes are possible. Without "timezone" the fields are placed in the carried zone or at
// the carried offset. With it, a base that has an offset is converted to the target and keeps its
// instant, while a base without one has its wall time read directly in the target.
Value datetime_from_map(const ValueMap& map) {
  const MapBase base = read_map_base(map, /*zoned=*/true);
  // Braced initialisers run left to right, so a bad date is reported before a bad time field.
  const LocalDateTimeValue wall{map_date(map, base), time_fields(map, base.wall.time)};
  // A "datetime" value whose wall-clock time no field changed keeps its own instant.
  const bool unchanged = map.contains("datetime") && !map.contains("time") && wall == base.wall;
  const Value* timezone = map.find("timezone");
  std::optional<absl::TimeZone> carried_zone;
  if (base.zone) carried_zone = find_time_zone(*base.zone);

  if (timezone == nullptr) {
    if (carried_zone) {
      if (unchanged) {
        // Reusing the stored offset matters when a wall time occurs twice. In Europe/Berlin,
        // 2023-10-29T02:30 at +01:00 is the second occurrence; placing it afresh would pick the
        // earlier +02:00 and move the instant by an hour.
        if (auto value = instant_at_offset(wall, base.offset)) {
          value->timezone_name = std::string(*base.zone);
          return Value::datetime(std::move(*value));
        }
      }
      return Value::datetime(place_in_named_zone(wall, *carried_zone, *base.zone, kMapPlacement));
    }
    // Reached with no zone name, or with one that can't be resolved. The carried offset is used,
    // which is 0 when no base supplied one.
    std::optional<DateTimeValue> value = instant_at_offset(wall, base.offset);
    if (!value) fail(kMapPlacement.single);
    return Value::datetime(std::move(*value));
  }

  if (!timezone->is(ValueKind::String)) fail("timezone must be a string");
  const std::string_view text = timezone->as_string();
  const bool fixed = is_offset_text(text);
  std::optional<absl::TimeZone> target_zone;
  std::int32_t target = 0;
  if (fixed) {
    target = parse_timezone_offset(text);
  } else {
    target_zone = find_time_zone(text);
    if (!target_zone) fail("Invalid timezone offset: " + std::string(text));
  }

  if (base.carries_offset) {
    // Re-expressing a value with an offset in another zone keeps its instant; the date moves
    // with the time of day when the shift crosses midnight.
    std::int32_t source = base.offset;
    // Changed fields may have moved the date across a daylight-saving change, so the base's offset
    // may no longer fit. The carried zone's noon offset on the new date replaces it, with the old
    // offset as the fallback.
    if (carried_zone && !unchanged) source = noon_offset(*carried_zone, wall.date, base.offset);
    std::optional<DateTimeValue> instant = instant_at_offset(wall, source);
    if (!instant) fail(kMapPlacement.single);
    // A named target's offset depends on the moment, so it can't be looked up until the instant is
    // known.
    if (target_zone) target = zone_offset_at(*target_zone, epoch_seconds(instant->utc));
    // Nanoseconds of a full second or more mark a leap second, held as second 59 plus the excess.
    const bool leap = wall.time.nanos >= kNanosPerSecond;
    const std::int64_t shifted_second =
        ((std::int64_t{wall.time.seconds} + target - source) % 60 + 60) % 60;
    // A leap second must still fall on second 59 after the shift. A whole-minute shift keeps it
    // there; a 30-second shift moves it to 29, and control then drops to the wall-clock placement
    // below.
    if (!leap || shifted_second == 59) {
      // The instant itself is already valid, but its local reading at the target offset must be
      // representable too. The result is discarded because just the range matters.
      if (!datetime_from_seconds(epoch_seconds(instant->utc) + target, 0)) {
        fail(kMapPlacement.single);
      }
      // utc stays as it is and just the offset changes, so 12:00 at +01:00 becomes 16:30 at
      // +05:30.
      instant->offset = target;
      if (target_zone) instant->timezone_name = std::string(text);
      return Value::datetime(std::move(*instant));
    }
  }
  if (target_zone)
    return Value::datetime(place_in_named_zone(wall, *target_zone, text, kMapPlacement));
  std::optional<DateTimeValue> value = instant_at_offset(wall, target);
  if (!value) fail(kMapPlacement.single);
  return Value::datetime(std::move(*value));
}

// Reading with zoned false keeps the wall clock of a DateTime base and ignores its offset and zone
// in the result, so no conversion takes place.
Value localdatetime_from_map(const ValueMap& map) {
  const MapBase base = read_map_base(map, /*zoned=*/false);
  return Value::local_datetime(
      LocalDateTimeValue{map_date(map, base), time_fields(map, base.wall.time)});
}

// Parsing can yield a date-time of the ordinary or the extended range, and each has its own Value
// kind. std::get throws if the variant holds neither of the two.
Value local_datetime_value(const ParsedLocalDateTime& parsed) {
  if (const auto* ordinary = std::get_if<LocalDateTimeValue>(&parsed)) {
    return Value::local_datetime(*ordinary);
  }
  return Value::extended_local_datetime(std::get<ExtendedLocalDateTimeValue>(parsed));
}

}  // namespace

Value datetime_function(std::span<Value> arguments) {
  if (arguments.size() > 1) fail("datetime() takes 0 or 1 arguments");
  if (arguments.empty()) {
    // The statement clock's reading is stored as UTC with offset 0 and no zone name.
    return Value::datetime(DateTimeValue{statement_clock_now(), 0, std::nullopt});
  }
  const Value& argument = arguments[0];
  switch (argument.kind()) {
    case ValueKind::Null: return Value::null();
    case ValueKind::String: return Value::datetime(parse_datetime_string(argument.as_string()));
    case ValueKind::Map: return datetime_from_map(argument.as_map());
    case ValueKind::DateTime: return argument;
    case ValueKind::LocalDateTime:
      // A local value has no offset, so its wall clock is taken as UTC and the digits stay the
      // same.
      return Value::datetime(DateTimeValue{argument.as_local_datetime(), 0, std::nullopt});
    default: fail("datetime() requires a string, map, DateTime, or LocalDateTime");
  }
}

Value localdatetime_function(std::span<Value> arguments) {
  if (arguments.size() > 1) fail("localdatetime() takes 0 or 1 arguments");
  if (arguments.empty()) return Value::local_datetime(statement_clock_now());
  const Value& argument = arguments[0];
  switch (argument.kind()) {
    case ValueKind::Null: return Value::null();
    case ValueKind::String:
      return local_datetime_value(parse_local_datetime_string(argument.as_string()));
    case ValueKind::Map: return localdatetime_from_map(argument.as_map());
    case ValueKind::LocalDateTime: return argument;
    // Takes the reading at the value's own offset, not its UTC fields: 10:00 UTC held at +02:00
    // gives 12:00.
    case ValueKind::DateTime: return Value::local_datetime(wall_clock(argument.as_datetime()));
    default: fail("localdatetime() requires a string, map, LocalDateTime, or DateTime");
  }
}

}  // namespace kestrin::temporal_detail
