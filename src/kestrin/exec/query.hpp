// The query entry: text and parameters in, the rows of the last statement out.
//
// `execute_with_params` parses the whole text (rule `script`) and builds its statements, or takes
// them from the cache of recently run texts (exec/statement_cache.hpp), and runs them in order on
// the store; each query statement first resets the statement clock, is compiled
// (exec/plan.hpp) and run (exec/executor.hpp). The result of the last statement is handed to
// `consume` (the Python layer converts it there). The call is atomic: when parsing, building,
// compiling, running any statement, or `consume` fails, or the run is interrupted, every change
// the call made to the store is undone (exec/store_writer.hpp) and the failure is rethrown as it
// was: ParseError, Error, Interrupted, or whatever `consume` threw. The interrupt hook is consulted
// once more after `consume`, so that a call whose caller is told of an interrupt keeps nothing.
//
// This header holds the entry alone, not the engine: its definition (exec/query_impl.hpp) is
// instantiated once per store layout in its own translation units (instantiate_<store>*.cpp);
// the twin stores, which are PropertyGraph under other names, run PropertyGraph's (EngineStore).
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

#include "absl/functional/function_ref.h"
#include "kestrin/common/error.hpp"
#include "kestrin/exec/query_result.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/graph/property_graph.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin::exec {

using ResultConsumer = absl::FunctionRef<void(const QueryResult&)>;

// The store type whose engine instantiation serves `Store`.
template <GraphBackend Store>
using EngineStore =
    std::conditional_t<std::derived_from<Store, PropertyGraph>, PropertyGraph, Store>;

template <GraphBackend Store>
void execute_with_params(Store& store, std::string_view query, const ValueMap& parameters,
                         ResultConsumer consume);

// The plan the last query statement of `query` would run on `store` with `parameters`, as text
// (exec/plan_text.hpp), for the test suites; nothing is run. Throws what compiling throws.
template <GraphBackend Store>
std::string plan_text_of(const Store& store, std::string_view query, const ValueMap& parameters);

}  // namespace kestrin::exec
