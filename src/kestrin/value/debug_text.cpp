// The debug text of values: escaped texts, floats, temporal fields, and the nested structures of
// lists, maps, nodes, relationships and paths.
#include "kestrin/value/debug_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

#include "kestrin/temporal/format.hpp"
#include "kestrin/value/unicode_escape_table.hpp"

namespace kestrin {

namespace {

// Writes a value's debug text by recursive descent, appending to one string that the caller owns.
// append_value checks the depth, writes the kind name and an opening parenthesis, then passes the
// contents to a helper for that kind. List items and map entries come back to append_value one
// level deeper, and nodes, relationships and paths get there through their property maps. Strings,
// keys and labels share append_debug_quoted. Output is never rolled back, so a depth error leaves
// a partial text behind. The names below are indexed by the number of the kind and must keep the
// order of ValueKind.
constexpr std::string_view kKindNames[kValueKindCount] = {
    "Null",      "Boolean",  "Integer",       "Float",    "String",       "List",
    "Map",       "Node",     "Relationship",  "Path",     "Date",         "Time",
    "LocalTime", "DateTime", "LocalDateTime", "Duration", "ExtendedDate", "ExtendedLocalDateTime",
};

template <typename Int>
void append_int(std::string& out, Int value) {
  // A 64-bit integer needs at most 20 characters with its sign, so to_chars cannot run out of room
  // and its error code is not read.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_hex_escape(std::string& out, char kind, std::uint32_t value) {
  char buffer[8];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
  out += '\\';
  out += kind;
  out += '{';
  out.append(buffer, result.ptr);
  out += '}';
}

// ---- texts --------------------------------------------------------------------------------------

bool is_escaped_code_point(std::uint32_t code_point) {
  const auto* first = std::begin(kEscapedCodePointBoundaries);
  const auto* last = std::end(kEscapedCodePointBoundaries);
  // The sorted boundaries alternate between the start of an escaped range and the first code point
  // after it. An odd number of boundaries at or below the code point means it is inside a range:
  // with boundaries 10 and 20, 10 and 19 count one (escaped), 20 counts two (not escaped).
  return (std::upper_bound(first, last, code_point) - first) % 2 == 1;
}

bool is_continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// Decodes the UTF-8 sequence at the start of `text`: its length (2 to 4) and code point, or 0
// when the bytes there are not a valid, shortest-form encoding of a scalar value.
// REQUIRES: text[0] >= 0x80.
int decode_valid_utf8(std::string_view text, std::uint32_t& code_point) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char lead = bytes[0];
  int length;
  unsigned char low = 0x80;  // bounds of the second byte
  unsigned char high = 0xbf;
  // Leads c0 and c1 could only start overlong forms of ASCII, so two-byte sequences begin at c2.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code_point = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code_point = lead & 0x0f;
    // A second byte below a0 would encode a code point under U+0800, which already fits in two
    // bytes.
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;  // no surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code_point = lead & 0x07;
    // Below 90 the result would be under U+10000, which fits in three bytes.
    if (lead == 0xf0) low = 0x90;
    // f4 90 would already be U+110000, past the last code point.
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  // Must come before bytes past the lead are read, since the text may end in the middle of a
  // sequence.
  if (text.size() < static_cast<std::size_t>(length)) return 0;
  if (bytes[1] < low || bytes[1] > high) return 0;
  // Each continuation byte adds six bits: e2 82 ac goes from 2 to 0x82 to 0x20ac. A failure here
  // leaves a half-built code point, so callers must test the length first.
  for (int i = 1; i < length; ++i) {
    if (!is_continuation(bytes[i])) return 0;
    code_point = (code_point << 6) | (bytes[i] & 0x3f);
  }
  return length;
}

// Escape of an ASCII byte, or nullptr when it is written as itself. Other control characters
// are escaped by the caller as \u{...}.
const char* ascii_escape(unsigned char byte) {
  switch (byte) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\t': return "\\t";
    case '\r': return "\\r";
    case '\n': return "\\n";
    case '\0': return "\\0";
    default: return nullptr;
  }
}

bool is_plain_ascii(unsigned char byte) {
  return byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\';
}

// ---- numbers and temporal fields ----------------------------------------------------------------

void append_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  char buffer[64];
  const double magnitude = std::fabs(value);
  // Positional notation runs from 1e-4 inclusive to 1e16 exclusive: 0.0001 stays "0.0001", 1e16
  // becomes "1e16". Zero lies below the lower bound and has to be admitted by name.
  if (magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    out.append(buffer, result.ptr);
    // to_chars writes 5.0 as "5"; the suffix makes it "5.0".
    if (std::find(buffer, result.ptr, '.') == result.ptr) out += ".0";
    return;
  }
  // "d[.ddd]e(+|-)dd": keep the mantissa, drop the "+" and the leading zeros of the exponent.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');
  out.append(text.substr(0, e));
  out += 'e';
  // For "1.5e-07" the sign is copied, the zero is skipped and "7" is appended, giving "1.5e-7";
  // "1e+16" loses its plus and gives "1e16".
  std::size_t digits = e + 1;
  if (text[digits] == '-') out += '-';
  if (text[digits] == '-' || text[digits] == '+') ++digits;
  while (digits + 1 < text.size() && text[digits] == '0') ++digits;
  out.append(text.substr(digits));
}

// "HH:MM:SS" and, when there is a fraction, "." and 3, 6 or 9 digits.
void append_debug_time(std::string& out, TimeOfDay time) {
  const ClockFields clock = clock_fields(time);
  append_clock(out, clock);
  if (clock.fraction == 0) return;
  out += '.';
  // The fraction counts nanoseconds, and the shortest group of three digits that loses nothing is
  // chosen: 500000000 gives ".500", 120000 gives ".000120" and 1500 gives ".000001500".
  if (clock.fraction % 1000000 == 0) {
    append_zero_padded(out, clock.fraction / 1000000, 3);
  } else if (clock.fraction % 1000 == 0) {
    append_zero_padded(out, clock.fraction / 1000, 6);
  } else {
    append_zero_padded(out, clock.fraction, 9);
  }
}

void append_debug_local_datetime(std::string& out, LocalDateTimeValue datetime) {
  format_date(out, datetime.date);
  out += 'T';
  append_debug_time(out, datetime.time);
}

// ---- structures ---------------------------------------------------------------------------------

void append_value(std::string& out, const Value& value, int depth);

// `depth` is that of the value owning the map, and the entries are one level below it. Nodes and
// relationships pass their own depth through, so their properties count as direct children.
void append_map(std::string& out, const ValueMap& map, int depth) {
  out += '{';
  bool first = true;
  for (const MapEntry& entry : map) {
    if (!first) out += ", ";
    first = false;
    append_debug_quoted(out, entry.key.view());
    out += ": ";
    append_value(out, entry.value, depth + 1);
  }
  out += '}';
}

// Opens a structure: its name and " { ".
void open_struct(std::string& out, std::string_view name) {
  out += name;
  out += " { ";
}

void append_node(std::string& out, const NodeValue& node, int depth) {
  open_struct(out, "NodeValue");
  out += "id: ";
  append_int(out, node.id);
  out += ", labels: [";
  for (std::size_t i = 0; i < node.labels.size(); ++i) {
    if (i != 0) out += ", ";
    append_debug_quoted(out, node.labels[i].view());
  }
  out += "], properties: ";
  append_map(out, node.properties, depth);
  out += " }";
}

void append_relationship(std::string& out, const RelationshipValue& rel, int depth) {
  open_struct(out, "RelationshipValue");
  out += "id: ";
  append_int(out, rel.id);
  out += ", rel_type: ";
  append_debug_quoted(out, rel.rel_type.view());
  out += ", start_node_id: ";
  append_int(out, rel.start_node_id);
  out += ", end_node_id: ";
  append_int(out, rel.end_node_id);
  out += ", properties: ";
  append_map(out, rel.properties, depth);
  out += " }";
}

// Elements go straight to append_node and append_relationship, not through append_value, so they
// appear as "NodeValue { ... }" without a surrounding "Node(...)" and add no level of depth.
void append_path(std::string& out, const PathValue& path, int depth) {
  open_struct(out, "PathValue");
  out += "nodes: [";
  for (std::size_t i = 0; i < path.nodes.size(); ++i) {
    if (i != 0) out += ", ";
    append_node(out, path.nodes[i], depth);
  }
  out += "], relationships: [";
  for (std::size_t i = 0; i < path.relationships.size(); ++i) {
    if (i != 0) out += ", ";
    append_relationship(out, path.relationships[i], depth);
  }
  out += "] }";
}

void append_extended_date(std::string& out, ExtendedDateValue date) {
  open_struct(out, "ExtendedDateValue");
  out += "year: ";
  append_int(out, date.year);
  out += ", month: ";
  append_int(out, unsigned{date.month});
  out += ", day: ";
  append_int(out, unsigned{date.day});
  out += " }";
}

// Reached from the default case of append_value, so the kind must be temporal: the default case
// here reads the value as an ExtendedLocalDateTime without checking.
void append_temporal(std::string& out, const Value& value) {
  switch (value.kind()) {
    case ValueKind::Date:
      open_struct(out, "DateValue");
      out += "date: ";
      format_date(out, value.as_date());
      break;
    case ValueKind::Time:
      open_struct(out, "TimeValue");
      out += "time: ";
      append_debug_time(out, value.as_time().time);
      out += ", offset: ";
      append_utc_offset(out, value.as_time().offset);
      break;
    case ValueKind::LocalTime:
      open_struct(out, "LocalTimeValue");
      out += "time: ";
      append_debug_time(out, value.as_local_time().time);
      break;
    case ValueKind::DateTime: {
      const DateTimeValue& datetime = value.as_datetime();
      open_struct(out, "DateTimeValue");
      out += "datetime: ";
      // The local date and time come first and the offset follows with no separator, so one
      // instant seen at two offsets gives two texts.
      append_debug_local_datetime(out, wall_clock(datetime));
      append_utc_offset(out, datetime.offset);
      out += ", timezone_name: ";
      // The name is quoted inside Some(...), which keeps a zone whose name is the text None apart
      // from an absent name.
      if (datetime.timezone_name) {
        out += "Some(";
        append_debug_quoted(out, *datetime.timezone_name);
        out += ')';
      } else {
        out += "None";
      }
      break;
    }
    case ValueKind::LocalDateTime:
      open_struct(out, "LocalDateTimeValue");
      out += "datetime: ";
      append_debug_local_datetime(out, value.as_local_datetime());
      break;
    case ValueKind::Duration: {
      // The four parts are printed as stored, with no carrying between them: 1 month and 30 days
      // remain different texts.
      const DurationValue& duration = value.as_duration();
      open_struct(out, "DurationValue");
      out += "months: ";
      append_int(out, duration.months);
      out += ", days: ";
      append_int(out, duration.days);
      out += ", seconds: ";
      append_int(out, duration.seconds);
      out += ", nanos: ";
      append_int(out, duration.nanos);
      break;
    }
    // append_extended_date closes its own brace, so this returns; a break would add a second " }"
    // at the end.
    case ValueKind::ExtendedDate: append_extended_date(out, value.as_extended_date()); return;
    default: {  // ExtendedLocalDateTime
      const ExtendedLocalDateTimeValue& datetime = value.as_extended_local_datetime();
      open_struct(out, "ExtendedLocalDateTimeValue");
      out += "date: ";
      // The date is a complete nested structure, followed by the clock fields as plain unpadded
      // numbers.
      append_extended_date(out, datetime.date);
      out += ", hour: ";
      append_int(out, unsigned{datetime.hour});
      out += ", minute: ";
      append_int(out, unsigned{datetime.minute});
      out += ", second: ";
      append_int(out, unsigned{datetime.second});
      out += ", nanosecond: ";
      append_int(out, datetime.nanosecond);
      break;
    }
  }
  out += " }";
}

// Wraps contents in the kind name, so Integer(1), Float(1.0) and String("1") stay distinct. A list
// of 1 and null becomes List([Integer(1), Null]).
void append_value(std::string& out, const Value& value, int depth) {
  // Every nested value passes through here, so this one check bounds the whole recursion.
  check_value_depth(depth);
  // Null has no contents, so it is written without parentheses.
  if (value.is_null()) {
    out += "Null";
    return;
  }
  out += kKindNames[static_cast<int>(value.kind())];
  out += '(';
  switch (value.kind()) {
    case ValueKind::Boolean: out += value.as_boolean() ? "true" : "false"; break;
    case ValueKind::Integer: append_int(out, value.as_integer()); break;
    case ValueKind::Float: append_float(out, value.as_float()); break;
    case ValueKind::String: append_debug_quoted(out, value.as_string()); break;
    case ValueKind::List: {
      out += '[';
      bool first = true;
      for (const Value& item : value.as_list()) {
        if (!first) out += ", ";
        first = false;
        append_value(out, item, depth + 1);
      }
      out += ']';
      break;
    }
    case ValueKind::Map: append_map(out, value.as_map(), depth); break;
    case ValueKind::Node: append_node(out, value.as_node(), depth); break;
    case ValueKind::Relationship: append_relationship(out, value.as_relationship(), depth); break;
    case ValueKind::Path: append_path(out, value.as_path(), depth); break;
    default: append_temporal(out, value); break;
  }
  out += ')';
}

}  // namespace

// Copies runs of plain ASCII whole and handles other bytes one character at a time. As a backslash
// in the text is itself doubled, literal text that looks like an escape cannot be confused with a
// real one.
void append_debug_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (is_plain_ascii(byte)) {
      std::size_t end = i + 1;
      while (end < text.size() && is_plain_ascii(static_cast<unsigned char>(text[end]))) ++end;
      out.append(text.data() + i, end - i);
      i = end;
      continue;
    }
    if (byte < 0x80) {
      if (const char* escape = ascii_escape(byte)) {
        out += escape;
      } else {
        append_hex_escape(out, 'u', byte);
      }
      ++i;
      continue;
    }
    std::uint32_t code_point = 0;
    const int length = decode_valid_utf8(text.substr(i), code_point);
    if (length == 0) {
      // Only one byte is consumed, and decoding restarts at the next, so valid text after a broken
      // sequence survives: e2 82 41 becomes \x{e2}\x{82}A.
      append_hex_escape(out, 'x', byte);
      ++i;
    } else {
      if (is_escaped_code_point(code_point)) {
        append_hex_escape(out, 'u', code_point);
      } else {
        out.append(text.data() + i, static_cast<std::size_t>(length));
      }
      i += static_cast<std::size_t>(length);
    }
  }
  out += '"';
}

// Writes the bare braces without "Map(...)"; the map counts as depth 0 and its entries as depth 1.
void append_debug_map(std::string& out, const ValueMap& map) { append_map(out, map, 0); }

void Value::append_debug_text(std::string& out, const Value& value) { append_value(out, value, 0); }

std::string Value::debug_text(const Value& value) {
  std::string out;
  append_value(out, value, 0);
  return out;
}

}  // namespace kestrin
