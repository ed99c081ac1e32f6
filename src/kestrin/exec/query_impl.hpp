// The whole query engine for a store: the query entry's definition (query_entry_impl.hpp) and the
// definitions of the pieces it runs, among them the evaluator members that run the matcher and
// subqueries, which are defined above the evaluator's layer (see eval/evaluator.hpp). A store
// instantiates the engine where it includes this header; PropertyGraph and NetworKitBackend do so
// in two units each, each including only the definitions of its pieces (engine_instances.hpp).
#pragma once

#include "kestrin/exec/query_entry_impl.hpp"
#include "kestrin/exec/subquery.hpp"
#include "kestrin/exec/update/update.hpp"
#include "kestrin/match/pattern_expressions.hpp"
