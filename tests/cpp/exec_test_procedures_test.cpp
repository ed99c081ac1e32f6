// The test-procedure registry, its runner and its equality, and a CALL that reaches them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kestrin/exec/query.hpp"
#include "kestrin/exec/test_procedures.hpp"
#include "kestrin/graph/property_graph.hpp"

namespace kestrin::exec {
namespace {

// Takes the bindings by value so that each value can be moved into the record.
Record row(std::vector<std::pair<std::string, Value>> bindings) {
  Record record;
  for (auto& [name, value] : bindings) record.insert(name, std::move(value));
  return record;
}

TEST(TestProcedures, ValuesEqual) {
  // Floats are equal when they differ by less than epsilon. 0.1 + 0.2 is about 5.6e-17 away from
  // 0.3 and passes, while a difference of exactly epsilon fails.
  const double epsilon = std::numeric_limits<double>::epsilon();
  EXPECT_TRUE(test_values_equal(Value::null(), Value::null()));
  EXPECT_FALSE(test_values_equal(Value::null(), Value::integer(0)));
  EXPECT_TRUE(test_values_equal(Value::integer(1), Value::floating(1.0)));
  EXPECT_TRUE(test_values_equal(Value::floating(0.3), Value::floating(0.1 + 0.2)));
  EXPECT_FALSE(test_values_equal(Value::floating(0.0), Value::floating(epsilon)));
  // The tolerance is absolute: these two are neighbouring doubles, yet 16384 apart.
  EXPECT_FALSE(test_values_equal(Value::floating(1e20), Value::floating(1e20 + 16384)));
  EXPECT_TRUE(test_values_equal(Value::integer(INT64_MAX), Value::integer(INT64_MAX)));
  // Integers must be compared as integers; as doubles both would round to 2^63 and look equal.
  EXPECT_FALSE(test_values_equal(Value::integer(INT64_MAX), Value::integer(INT64_MAX - 1)));
  EXPECT_FALSE(test_values_equal(Value::floating(NAN), Value::floating(NAN)));
  // Infinity minus itself is NaN, which is below no tolerance, so even equal infinities fail.
  EXPECT_FALSE(test_values_equal(Value::floating(INFINITY), Value::floating(INFINITY)));
  EXPECT_TRUE(test_values_equal(Value::boolean(false), Value::boolean(false)));
  EXPECT_FALSE(test_values_equal(Value::boolean(false), Value::integer(0)));
  EXPECT_TRUE(test_values_equal(Value::string("a"), Value::string("a")));
  // Lists are compared element by element under the same rules, so 1 matches 1.0 inside them too.
  EXPECT_TRUE(test_values_equal(Value::list({Value::integer(1), Value::string("a")}),
                                Value::list({Value::floating(1.0), Value::string("a")})));
  EXPECT_FALSE(test_values_equal(Value::list({Value::integer(1)}),
                                 Value::list({Value::integer(1), Value::integer(2)})));
  ValueMap map;
  map.insert("k", Value::integer(1));
  // A map doesn't even equal itself here.
  EXPECT_FALSE(test_values_equal(Value::map(map), Value::map(map)));
}

TEST(TestProcedures, RunnerSelectsRowsAndProjectsOutputsInOrder) {
  TestProcedure procedure;
  procedure.inputs = {"a", "b"};
  // The order differs from that in the rows, and no row has "gone", so the output must follow this
  // list and leave out what a row lacks.
  procedure.outputs = {"y", "x", "gone"};
  procedure.rows = {row({{"a", Value::integer(1)},
                         {"b", Value::string("x")},
                         {"x", Value::integer(10)},
                         {"y", Value::integer(20)}}),
                    row({{"a", Value::integer(2)}, {"x", Value::integer(11)}})};
  auto outs = [&](std::vector<Value> arguments) {
    std::vector<std::string> texts;
    for (const Record& record : run_test_procedure(procedure, arguments)) {
      texts.push_back(Record::debug_text(record));
    }
    return texts;
  };
  const std::string first =
      R"(Record { columns: ["y", "x"], values: {"y": Integer(20), "x": Integer(10)} })";
  const std::string second = R"(Record { columns: ["x"], values: {"x": Integer(11)} })";
  // Without arguments no row is filtered out; the second lacks y and yields x alone.
  EXPECT_EQ(outs({}), (std::vector<std::string>{first, second}));
  // One argument for two inputs: only a is compared, and 1.0 matches the integer 1.
  EXPECT_EQ(outs({Value::floating(1.0)}), (std::vector<std::string>{first}));
  // The first row fails on a, the second because it has no b to match "y".
  EXPECT_EQ(outs({Value::integer(2), Value::string("y")}), (std::vector<std::string>{}));
  EXPECT_EQ(outs({Value::integer(3)}), (std::vector<std::string>{}));
}

TEST(TestProcedures, CallFallsBackToTheRegistry) {
  TestProcedure procedure;
  procedure.name = "cpp.table";
  procedure.inputs = {"a"};
  procedure.outputs = {"x"};
  procedure.rows = {row({{"a", Value::integer(1)}, {"x", Value::string("one")}})};
  register_test_procedure(procedure);
  ASSERT_TRUE(get_test_procedure("cpp.table"));
  // Names are looked up with regard to case.
  EXPECT_FALSE(get_test_procedure("CPP.table"));
  PropertyGraph graph;
  ValueMap parameters;
  parameters.insert("a", Value::integer(1));
  // Starts at zero, so the check below also fails if the callback never runs.
  std::size_t rows = 0;
  execute_with_params(graph, "CALL cpp.table()", parameters,
                      [&](const QueryResult& result) { rows = result.rows.size(); });
  EXPECT_EQ(rows, 1u);
  // The registry outlives this test, so the entry is taken out again. After that the same name
  // raises an error when called.
  EXPECT_TRUE(remove_test_procedure("cpp.table"));
  EXPECT_THROW(
      execute_with_params(graph, "CALL cpp.table(1)", ValueMap(), [](const QueryResult&) {}),
      Error);
}

}  // namespace
}  // namespace kestrin::exec
