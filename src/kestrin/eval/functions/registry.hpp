// The scalar function registry: one immutable table for the process, built on first use.
//
// A scalar function takes the call's evaluated arguments (in argument order; it may move them out)
// and returns its Value, or throws Error with its own message. Functions see no store, no row and
// no registry. Keys are lower case and may hold dots ("duration.between"); call sites lower-case
// the qualified name once, when the statement is compiled, and keep the resolved pointer.
// Aggregate names are not in the table (see is_aggregate_name).
#pragma once

#include <span>
#include <string_view>

#include "kestrin/value/value.hpp"

namespace kestrin {

using ScalarFunction = Value (*)(std::span<Value> arguments);

struct FunctionEntry {
  std::string_view key;  // lower case
  ScalarFunction function;
};

// The function registered under `lowered_name`, or nullptr (the caller reports UnknownFunction with
// the name as written).
ScalarFunction find_scalar_function(std::string_view lowered_name);

// True exactly for count, sum, avg, min, max, collect, stdev, stdevp, percentilecont and
// percentiledisc. REQUIRES: `lowered_name` is the lower-cased qualified name.
bool is_aggregate_name(std::string_view lowered_name);

// False for the functions whose calls may answer differently with the same arguments: rand, and
// timestamp, which reads the clock at each call (the temporal functions read the statement's one
// instant). REQUIRES: `lowered_name` is the lower-cased qualified name.
bool is_deterministic_function(std::string_view lowered_name);

// Each function family's entries, in registration order. Defined in the family's own file.
std::span<const FunctionEntry> entity_and_conversion_functions();
std::span<const FunctionEntry> string_functions();
std::span<const FunctionEntry> math_functions();
std::span<const FunctionEntry> list_and_path_functions();
std::span<const FunctionEntry> temporal_functions();

}  // namespace kestrin
