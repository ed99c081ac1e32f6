// Helpers of the temporal tests: calling registry functions by key and showing their results.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kestrin/common/error.hpp"
#include "kestrin/eval/functions/registry.hpp"
#include "kestrin/temporal/format.hpp"
#include "value_builders.hpp"

namespace kestrin::testing {

// The registry function `key` called with `arguments`; fails the test when the key is missing.
inline Value call(std::string_view key, std::vector<Value> arguments = {}) {
  const ScalarFunction function = find_scalar_function(key);
  if (function == nullptr) throw std::runtime_error("no function " + std::string(key));
  return function(arguments);
}

// The text form of a result; durations show their four stored fields.
inline std::string show(const Value& value) {
  std::string out;
  switch (value.kind()) {
    case ValueKind::Null: return "null";
    case ValueKind::Integer: return std::to_string(value.as_integer());
    case ValueKind::String: return "'" + std::string(value.as_string()) + "'";
    case ValueKind::Date: format_date(out, value.as_date()); break;
    case ValueKind::Time: format_time(out, value.as_time()); break;
    case ValueKind::LocalTime: format_local_time(out, value.as_local_time()); break;
    case ValueKind::DateTime: format_datetime(out, value.as_datetime()); break;
    case ValueKind::LocalDateTime: format_local_datetime(out, value.as_local_datetime()); break;
    case ValueKind::ExtendedDate:
      out = "ext:";
      format_extended_date_signed(out, value.as_extended_date());
      break;
    case ValueKind::ExtendedLocalDateTime:
      out = "ext:";
      format_extended_local_datetime_signed(out, value.as_extended_local_datetime());
      break;
    case ValueKind::Duration: {
      const DurationValue& d = value.as_duration();
      return "{" + std::to_string(d.months) + "," + std::to_string(d.days) + "," +
             std::to_string(d.seconds) + "," + std::to_string(d.nanos) + "}";
    }
    default: return "?";
  }
  return out;
}

// The shown result of `make`, or "error: " and the error's full text.
inline std::string outcome(const std::function<Value()>& make) {
  try {
    return show(make());
  } catch (const Error& error) {
    return "error: " + error.message();
  }
}

struct TemporalCase {
  std::string label;
  std::function<Value()> make;
  std::string expected;
};

inline void expect_cases(const std::vector<TemporalCase>& cases) {
  for (const TemporalCase& c : cases) EXPECT_EQ(outcome(c.make), c.expected) << c.label;
}

// Shorthands: a constructor from text and a call of one or two arguments.
inline Value text_of(std::string_view key, std::string_view text) { return call(key, {S(text)}); }

}  // namespace kestrin::testing
