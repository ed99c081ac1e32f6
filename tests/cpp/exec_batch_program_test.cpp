// Batch programs against the row kernels: for every pair of operands, a batch computes exactly the
// operator's value, or reports that the row evaluator must take the batch; it never computes a
// value where the operator fails. Then whole scans: a query computed a batch at a time answers as
// it did row by row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrin/common/error.hpp"
#include "kestrin/eval/operators.hpp"
#include "kestrin/exec/batch_program.hpp"
#include "kestrin/exec/query.hpp"
#include "kestrin/graph/property_graph.hpp"

namespace kestrin::exec {
namespace {

using Op = BinaryOperator;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// The largest value that fits in 32 unsigned bits, 4294967295. The operand lists also take its
// neighbours and negatives, so that values fall on both sides of the 32-bit boundary.
constexpr std::int64_t k32 = 0xFFFFFFFF;

const Str kLeft = Str("a");
const Str kRight = Str("b");

// Slot 0 has to match the slot passed to BatchProgram::compile, and the key has to be among the
// keys given there; otherwise the expression is refused, as RefusesWhatItDoesNotCompute checks.
eval::Expr column(const Str& key) {
  eval::Expr e;
  e.op = eval::Op::StoredNodeProperty;
  e.slot = 0;
  e.key = key;
  return e;
}

// And and Or are carried by a Logical expression, the other operators by a Binary one, with the
// operator itself in `code` either way. row_value makes the same split, so both sides of a check
// evaluate the same operation.
eval::Expr binary(Op op, eval::Expr left, eval::Expr right) {
  eval::Expr e;
  e.op = op == Op::And || op == Op::Or ? eval::Op::Logical : eval::Op::Binary;
  e.code = static_cast<std::uint8_t>(op);
  e.args.push_back(std::move(left));
  e.args.push_back(std::move(right));
  return e;
}

// Values chosen so that their pairs reach the edges of 64-bit arithmetic: kMax + 1 and kMin / -1
// do not fit, and 0 turns up as a divisor. The 32 values give 1024 ordered pairs.
std::vector<Value> operands() {
  std::vector<Value> values = {Value(),
                               Value::boolean(true),
                               Value::boolean(false),
                               Value::floating(0.0),
                               Value::floating(-0.0),
                               Value::floating(2.5),
                               Value::floating(-7.0),
                               Value::floating(std::nan("")),
                               Value::floating(9007199254740992.0),
                               Value::floating(1e300),
                               Value::string("s")};
  // 2^53 + 1 rounds to 2^53 as a double, so next to the floating 9007199254740992.0 above it tells
  // an exact comparison from one that converts the integer first.
  constexpr std::int64_t k53 = std::int64_t{1} << 53;  // beyond: not every Integer is a double
  const std::int64_t integers[] = {
      0,    1,        -1,       2,    -2,      7,        -7,
      10,   1000003,  k32,      -k32, k32 + 1, -k32 - 1, kMax,
      kMin, kMin + 1, kMax / 3, k53,  k53 + 1, -k53 - 1, std::int64_t{1} << 62};
  for (std::int64_t i : integers) {
    values.push_back(Value::integer(i));
  }
  return values;
}

// The row evaluator's value of `left op right`; none when it throws.
std::optional<Value> row_value(Op op, const Value& left, const Value& right) {
  try {
    if (op == Op::And || op == Op::Or) return logical_operation(op, left, right);
    return binary_operation(op, left, right);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Runs the program of `e` over the pairs (a[i], b[i]), `per_batch` rows a batch, and checks each
// batch that computes; returns how many batches did not.
std::size_t expect_row_values(const eval::Expr& e, Op op, const std::vector<Value>& a,
                              const std::vector<Value>& b, std::size_t per_batch) {
  // The order here must be that of `columns` below: kLeft reads `a`, kRight reads `b`.
  const Str keys[] = {kLeft, kRight};
  const auto program = BatchProgram::compile(e, 0, keys);
  EXPECT_TRUE(program.has_value());
  // Counts every row as left over, so a caller that expects batches to be computed fails as well.
  if (!program) return a.size();
  std::vector<Lane> scratch(program->scratch_size());
  const std::vector<Value>* columns[] = {&a, &b};
  std::size_t left_to_rows = 0;
  // Ids are indices into `a` and `b`, and consecutive within a batch, so `id - from` is the place
  // of a row in the output: with batches of 4, row 6 is out[2] of the batch that starts at 4.
  for (std::size_t from = 0; from < a.size(); from += per_batch) {
    std::vector<NodeId> ids;
    for (std::size_t i = from; i < std::min(a.size(), from + per_batch); ++i) ids.push_back(i);
    const Lane* out = program->run(ids, columns, scratch.data());
    bool all_defined = true;
    for (const NodeId id : ids) {
      const auto expected = row_value(op, a[id], b[id]);
      all_defined = all_defined && expected.has_value();
      // The row value is worked out before this test, so all_defined covers the whole batch,
      // including rows after one that fails.
      if (out == nullptr || !expected) continue;
      EXPECT_TRUE(Value::key_equals(out[id - from].to_value(), *expected))
          << "operator " << static_cast<int>(op) << " on " << Value::debug_text(a[id]) << " and "
          << Value::debug_text(b[id]);
    }
    if (out == nullptr) ++left_to_rows;
    // One failing row obliges the program to give up its whole batch. Giving up a batch whose rows
    // are all defined is allowed here and only counted.
    EXPECT_TRUE(out == nullptr || all_defined) << "a batch computed a row the operator fails on";
  }
  return left_to_rows;
}

TEST(BatchProgram, EveryOperatorAgreesWithTheRowKernels) {
  const std::vector<Value> values = operands();
  std::vector<Value> a;
  std::vector<Value> b;
  for (const Value& left : values) {
    for (const Value& right : values) {
      a.push_back(left);
      b.push_back(right);
    }
  }
  for (Op op : {Op::Add, Op::Subtract, Op::Multiply, Op::Divide, Op::Modulo, Op::Equal,
                Op::NotEqual, Op::LessThan, Op::LessThanOrEqual, Op::GreaterThan,
                Op::GreaterThanOrEqual, Op::And, Op::Or}) {
    // Each pair alone (a pair left to the row evaluator hides no other), then all at once.
    const eval::Expr e = binary(op, column(kLeft), column(kRight));
    // With one row a batch there are as many batches as pairs. A program that gave up every batch
    // would pass each check inside the helper; this bound requires at least one pair to be
    // computed.
    EXPECT_LT(expect_row_values(e, op, a, b, 1), a.size());
    // The count is not checked: pairs that fail, such as a division by zero, share batches with
    // pairs that do not.
    expect_row_values(e, op, a, b, kBatchSize);
  }
}

// The divisors leave out 0 and -1, the two for which an integer quotient can be undefined (kMin /
// -1 is 2^63). Every batch therefore has to be computed, and the count left to the rows must be 0.
TEST(BatchProgram, DivisionByAConstantIsExact) {
  std::vector<Value> dividends = {Value(), Value::floating(7.5)};
  for (std::int64_t i = -70; i <= 70; ++i) dividends.push_back(Value::integer(i));
  for (std::int64_t i : {k32, -k32, k32 - 1, -k32 + 1, k32 + 1, -k32 - 1, kMax, kMin, kMin + 1,
                         std::int64_t{0x7FFFFFFF}, std::int64_t{-0x80000000LL}}) {
    dividends.push_back(Value::integer(i));
  }
  for (std::int64_t d : {std::int64_t{2}, std::int64_t{-2}, std::int64_t{3}, std::int64_t{7},
                         std::int64_t{-10}, std::int64_t{1}, std::int64_t{1000003}, k32, -k32,
                         k32 - 1, k32 + 1, std::int64_t{0x80000000LL}, kMax, kMin}) {
    for (Op op : {Op::Divide, Op::Modulo}) {
      // The program takes the divisor from the constant in the expression; this column repeats it
      // only for the row evaluator's side of the check.
      const std::vector<Value> divisors(dividends.size(), Value::integer(d));
      const eval::Expr e = binary(op, column(kLeft), eval::Expr::constant(Value::integer(d)));
      EXPECT_EQ(expect_row_values(e, op, dividends, divisors, kBatchSize), 0u) << d;
    }
  }
}

TEST(BatchProgram, RefusesWhatItDoesNotCompute) {
  const Str keys[] = {kLeft};
  eval::Expr other_slot = column(kLeft);
  other_slot.slot = 1;
  eval::Expr unknown_key = column(Str("c"));
  eval::Expr text = eval::Expr::constant(Value::string("x"));
  eval::Expr power = binary(Op::Power, column(kLeft), eval::Expr::constant(Value::integer(2)));
  // In turn: a slot other than the one compiled for, a key missing from `keys`, a string constant,
  // and an operator outside the set tested above.
  for (const eval::Expr* e : {&other_slot, &unknown_key, &text, &power}) {
    EXPECT_FALSE(BatchProgram::compile(*e, 0, keys).has_value());
  }
}

// The rows of `query` as text, or its error.
std::string answer(PropertyGraph& graph, std::string_view query) {
  std::string text;
  try {
    execute_with_params(graph, query, ValueMap(), [&](const QueryResult& result) {
      for (std::size_t r = 0; r < result.rows.size(); ++r) {
        for (const Value& value : result.rows.row(r)) text += Value::debug_text(value) + " ";
        text += "\n";
      }
    });
  } catch (const Error& error) {
    // Replaces rows already collected, so a query that fails midway compares by its message alone,
    // however many rows came before.
    text = error.what();
  }
  return text;
}

TEST(BatchScan, AnswersAsTheRowByRowScan) {
  PropertyGraph graph;
  answer(graph,
         "UNWIND range(1, 1500) AS i CREATE (:P {id: i, g: i % 4, f: toFloat(i) / 7.0, "
         "v: CASE WHEN i % 5 = 0 THEN -i ELSE i END})");
  // These updates break the uniform columns: two nodes lose v and f, node 800 gets a float v and a
  // string g, and node 900 an integer v beyond 32 bits.
  answer(graph, "MATCH (n:P) WHERE n.id IN [700, 1300] REMOVE n.v, n.f");
  answer(graph, "MATCH (n:P) WHERE n.id = 800 SET n.v = 2.5, n.g = 'x'");
  answer(graph, "MATCH (n:P) WHERE n.id = 900 SET n.v = 9000000001, n.f = 0.0 / 0.0");
  // The factor 4611686018427387904 is 2^62, so v = 2 already gives 2^63, one past the largest
  // integer. Errors are compared like rows, through the text that `answer` returns.
  for (std::string_view query : {
           "MATCH (n:P) RETURN n.v % 7 AS m, count(*) AS c, sum(n.v / -3) AS q, min(n.f) AS f",
           "MATCH (n:P) WHERE n.v > 10 AND n.f IS NOT NULL OR NOT n.id < 1400 "
           "RETURN count(*) AS c, sum(n.id) AS s",
           "MATCH (n:P) RETURN n.v * 4611686018427387904 AS b, count(*) AS c",
           "MATCH (n:P) RETURN n.g % 2 AS b, count(*) AS c",
           "MATCH (n:P) WHERE n.id > 600 RETURN n.id AS id ORDER BY n.g * 2 DESC LIMIT 7",
           "MATCH (n:P) RETURN n.id AS id, n.v AS v ORDER BY n.f DESC, n.v SKIP 2 LIMIT 5",
       }) {
    // The reference has to be taken before the query is repeated. Since whole texts are compared,
    // the order of rows and groups must agree too, even where the query asks for none.
    const std::string row_by_row = answer(graph, query);
    answer(graph, query);  // the columns are kept from the second scan on
    EXPECT_EQ(answer(graph, query), row_by_row) << query;
  }
}

}  // namespace
}  // namespace kestrin::exec
