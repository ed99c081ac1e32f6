// Table-driven calls of registered scalar functions for the function tests.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrin/common/error.hpp"
#include "kestrin/eval/functions/registry.hpp"
#include "value_builders.hpp"

namespace kestrin::testing {

// An expected failure: the full message, prefix included ("Type error: ...").
struct Fails {
  std::string message;
};

struct FunctionCase {
  std::string_view key;
  std::vector<Value> arguments;
  std::variant<Value, Fails> expected;
};

// Calls the function registered under `key` with `arguments`.
inline Value call_function(std::string_view key, std::vector<Value> arguments) {
  const ScalarFunction function = find_scalar_function(key);
  if (function == nullptr) throw std::logic_error("no function " + std::string(key));
  return function(arguments);
}

// What a call gives, as one comparable text: the value's debug text or "fails: " and the message.
inline std::string outcome_of(std::string_view key, std::vector<Value> arguments) {
  try {
    return Value::debug_text(call_function(key, std::move(arguments)));
  } catch (const Error& error) {
    return "fails: " + error.message();
  }
}

inline std::string expected_text(const std::variant<Value, Fails>& expected) {
  if (const auto* fails = std::get_if<Fails>(&expected)) return "fails: " + fails->message;
  return Value::debug_text(std::get<Value>(expected));
}

inline void check_cases(std::initializer_list<FunctionCase> cases) {
  int row = 0;
  for (const FunctionCase& c : cases) {
    std::string call = std::string(c.key) + "(";
    for (std::size_t i = 0; i < c.arguments.size(); ++i) {
      call += (i == 0 ? "" : ", ") + Value::debug_text(c.arguments[i]);
    }
    call += ")";
    EXPECT_EQ(outcome_of(c.key, c.arguments), expected_text(c.expected))
        << "case " << row << ": " << call;
    ++row;
  }
}

}  // namespace kestrin::testing
