// Test procedures: table-driven procedures that a CALL reaches when no built-in procedure has its
// name (exec/procedures.hpp).
//
// A test procedure holds a table of rows; a call returns the rows whose input columns equal the
// call's arguments (`test_values_equal`), cut down to the procedure's output columns. There is one
// registry per process, shared by every graph object and store, created empty on first use and
// guarded by a read-write lock. The engine itself never adds to it: the test suites do, through
// `register_test_procedure` and `remove_test_procedure`. Look-ups copy the entry out, so a running
// call never holds the lock and never sees a later change to the registry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrin/exec/record.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin::exec {

struct TestProcedure {
  std::string name;  // qualified: namespace parts and name joined with "."
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::vector<Record> rows;  // read by name; a row may lack any column
};

// A copy of the test procedure registered under exactly `qualified_name`, or none.
std::optional<TestProcedure> get_test_procedure(std::string_view qualified_name);

// Registers `procedure` under its name, replacing an entry of that name.
void register_test_procedure(TestProcedure procedure);
// Removes the entry of `qualified_name`; false when there is none.
bool remove_test_procedure(std::string_view qualified_name);

// The records `procedure` answers `arguments` with, in table order. A row is selected when, for
// every position below both the number of arguments and of inputs, it holds the input and the
// value equals the argument (no inputs or no arguments: every row). Each record holds the
// procedure's outputs in output order, leaving out those its row lacks. Fails only when
// interrupted (the walk of the rows polls the interrupt hook).
std::vector<Record> run_test_procedure(const TestProcedure& procedure,
                                       const std::vector<Value>& arguments);

// The equality that selects rows: null equals null; booleans, integers and texts are equal when
// identical; numbers of mixed or float kinds when they differ by less than 2^-52 (absolutely, so
// NaN and infinities equal nothing); lists element by element under this same rule. Maps,
// entities, paths and temporal values equal nothing.
bool test_values_equal(const Value& stored, const Value& argument);

}  // namespace kestrin::exec
