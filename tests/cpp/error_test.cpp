// The engine errors: the message of every kind, payload texts taken verbatim, the parse error
// kinds, what a QueryError prints, and the payloads kept for callers.
#include "kestrin/common/error.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrin {
namespace {

// Builds errors through the static factories of Error and ParseError, some of them wrapped in a
// QueryError, and compares kind, text and payload with literal values. A row of this struct pairs
// one built error with the kind and the complete message it must report, and the first test walks
// a table of such rows. The later tests use the same factories to look at single points: unusual
// payload text, the prefixes that nesting adds or leaves out, and the accessors that give the
// payload back. No state is shared, so the tests can run in any order.
struct ErrorCase {
  Error error;
  ErrorKind kind;
  std::string message;
};

TEST(ErrorTest, EveryKindPrintsItsMessage) {
  // The extreme numbers pin down signedness: a relationship id of UINT64_MAX must print as
  // 18446744073709551615 and not as -1, while an index of -1 must keep its sign next to an
  // unsigned size. The loop sees just the rows listed, so a new kind needs a row of its own to be
  // covered.
  const std::vector<ErrorCase> cases = {
      {Error::parse(ParseError::missing_element("pattern")), ErrorKind::Parse,
       "Parse error: Missing required element: pattern"},
      {Error::wrong_type("x"), ErrorKind::WrongType, "Type error: x"},
      {Error::invalid_operands("+", "INTEGER", "MAP"), ErrorKind::InvalidOperands,
       "Cannot apply operator + to INTEGER and MAP"},
      {Error::type_mismatch("LIST", "STRING"), ErrorKind::TypeMismatch,
       "Expected LIST, got STRING"},
      {Error::not_comparable("MAP", "NODE"), ErrorKind::NotComparable,
       "Cannot compare MAP and NODE"},
      {Error::invalid_argument("date() takes 0 or 1 arguments"), ErrorKind::InvalidArgument,
       "Invalid argument: date() takes 0 or 1 arguments"},
      {Error::unknown_function("foo"), ErrorKind::UnknownFunction, "Unknown function: foo"},
      {Error::unknown_procedure("db.x"), ErrorKind::UnknownProcedure, "Unknown procedure: db.x"},
      {Error::variable_not_found("n"), ErrorKind::VariableNotFound, "Variable not found: n"},
      {Error::property_not_found("p"), ErrorKind::PropertyNotFound, "Property not found: p"},
      {Error::label_not_found("L"), ErrorKind::LabelNotFound, "Label not found: L"},
      {Error::node_not_found(42), ErrorKind::NodeNotFound, "Node not found: 42"},
      {Error::relationship_not_found(UINT64_MAX), ErrorKind::RelationshipNotFound,
       "Relationship not found: 18446744073709551615"},
      {Error::constraint_violation("c"), ErrorKind::ConstraintViolation, "Constraint violation: c"},
      {Error::delete_error("still connected"), ErrorKind::DeleteError,
       "Delete error: still connected"},
      {Error::division_by_zero(), ErrorKind::DivisionByZero, "Division by zero"},
      {Error::invalid_regex("("), ErrorKind::InvalidRegex, "Invalid regex pattern: ("},
      {Error::index_out_of_bounds(-1, 3), ErrorKind::IndexOutOfBounds,
       "Index out of bounds: -1 for size 3"},
      {Error::index_out_of_bounds(INT64_MIN, UINT64_MAX), ErrorKind::IndexOutOfBounds,
       "Index out of bounds: -9223372036854775808 for size 18446744073709551615"},
      {Error::aggregation_error("a"), ErrorKind::AggregationError, "Aggregation error: a"},
      {Error::path_error("p"), ErrorKind::PathError, "Path error: p"},
      {Error::procedure_not_found("q"), ErrorKind::ProcedureNotFound, "Procedure not found: q"},
      {Error::internal_error("i"), ErrorKind::InternalError, "Internal error: i"},
      {Error::property_access_error("name", "INTEGER"), ErrorKind::PropertyAccessError,
       "Cannot access property 'name' on INTEGER"},
      {Error::invalid_index("LIST", "STRING"), ErrorKind::InvalidIndex,
       "Cannot index LIST with STRING"},
      {Error::argument_count("2", "f", 1), ErrorKind::ArgumentCount,
       "Expected 2 arguments for function 'f', got 1"},
      {Error::pattern_match_failed("m"), ErrorKind::PatternMatchFailed,
       "Pattern matching failed: m"},
      {Error::graph_operation_failed("g"), ErrorKind::GraphOperationFailed,
       "Graph operation failed: g"},
      {Error::partition_mismatch("k"), ErrorKind::PartitionMismatch, "Partition mismatch: k"},
  };
  for (const ErrorCase& c : cases) {
    // The message is streamed because a bare kind mismatch would not tell which row failed.
    EXPECT_EQ(c.error.kind(), c.kind) << c.message;
    EXPECT_EQ(c.error.message(), c.message);
    // what() gives a C string, so the contents are compared; EXPECT_EQ would compare two pointers.
    EXPECT_STREQ(c.error.what(), c.message.c_str());
    // The buffer starts out filled to prove that fmt appends: division by zero must leave "prefix
    // Division by zero", and an fmt that assigned to its argument would lose the first word.
    std::string out = "prefix ";
    c.error.fmt(out);
    EXPECT_EQ(out, "prefix " + c.message);
  }
}

TEST(ErrorTest, TextsAreInsertedVerbatim) {
  // No quoting, escaping or trimming of payload texts; no full stop or line break added.
  EXPECT_EQ(Error::invalid_argument("a 'b' \"c\"\n").message(), "Invalid argument: a 'b' \"c\"\n");
  // An empty payload still leaves the colon and the space after it, so the message ends in a
  // blank.
  EXPECT_EQ(Error::unknown_function("").message(), "Unknown function: ");
}

TEST(ErrorTest, ParseErrorKinds) {
  struct Case {
    ParseError error;
    ParseErrorKind kind;
    std::string message;
  };
  // Of the four kinds, syntax alone puts "Parse error: " before its text. The payload there begins
  // with a space of its own, which is kept, so two spaces follow the colon in the expected
  // message.
  const std::vector<Case> cases = {
      {ParseError::syntax(" --> 1:1\n  |\n1 | x\n  | ^---\n  |\n  = expected query"),
       ParseErrorKind::Syntax,
       "Parse error:  --> 1:1\n  |\n1 | x\n  | ^---\n  |\n  = expected query"},
      {ParseError::unexpected_rule("expression", "pattern"), ParseErrorKind::UnexpectedRule,
       "Unexpected rule: expected expression, found pattern"},
      {ParseError::missing_element("RETURN items"), ParseErrorKind::MissingElement,
       "Missing required element: RETURN items"},
      {ParseError::integer_overflow("99999999999999999999"), ParseErrorKind::IntegerOverflow,
       "Integer overflow: 99999999999999999999"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.text(), c.message);
    EXPECT_STREQ(c.error.what(), c.message.c_str());
  }
}

TEST(ErrorTest, QueryErrorPrintsWhatItHolds) {
  // A parse failure reported by the query entry carries no second "Parse error: " prefix.
  EXPECT_EQ(QueryError(ParseError::unexpected_rule("a", "b")).text(),
            "Unexpected rule: expected a, found b");
  // The prefix seen here comes from the syntax error itself, as QueryError adds nothing. Wrapping
  // the same error in Error::parse first, as below, makes the prefix appear twice.
  EXPECT_EQ(QueryError(ParseError::syntax("text")).text(), "Parse error: text");
  EXPECT_EQ(QueryError(Error::division_by_zero()).text(), "Division by zero");
  // An engine error of kind Parse keeps its own prefix in front of the parse error's text.
  EXPECT_EQ(QueryError(Error::parse(ParseError::syntax("text"))).text(),
            "Parse error: Parse error: text");

  // A QueryError holds either a parse error or an execution error, and is_parse() tells which. The
  // ASSERT form ends the test on a wrong answer, before the accessor of the alternative that is
  // not held would be called.
  const QueryError parse(ParseError::missing_element("x"));
  ASSERT_TRUE(parse.is_parse());
  EXPECT_EQ(parse.parse_error().kind(), ParseErrorKind::MissingElement);
  const QueryError execution(Error::node_not_found(7));
  ASSERT_FALSE(execution.is_parse());
  // For a missing node, number() is the node id that was given to the factory.
  EXPECT_EQ(execution.execution_error().number(), 7u);
}

TEST(ErrorTest, PayloadsAreKept) {
  // text(0) and text(1) follow the order of the factory's string arguments, so the expected count
  // comes first and the function name second. The count is text because it can be a phrase such as
  // "1 or 2"; the actual count goes to number().
  const Error error = Error::argument_count("1 or 2", "substring", 5);
  EXPECT_EQ(error.text(0), "1 or 2");
  EXPECT_EQ(error.text(1), "substring");
  EXPECT_EQ(error.number(), 5u);
  const Error bounds = Error::index_out_of_bounds(-4, 2);
  // number() also serves ids and argument counts, so a caller that wants the index casts it to a
  // signed type. The value -4 must survive that way back.
  EXPECT_EQ(static_cast<std::int64_t>(bounds.number()), -4);
  EXPECT_EQ(bounds.size(), 2u);
  // Wrapping keeps the parse error as an object and not just as text: first() still gives the bare
  // "9", without the "Integer overflow: " that its message puts in front.
  const Error wrapped = Error::parse(ParseError::integer_overflow("9"));
  EXPECT_EQ(wrapped.parse_error().first(), "9");
  // Errors travel as exceptions: copies keep their message.
  try {
    // The handler takes a reference to std::exception, so this passes only if Error derives from
    // that class and its own what() is reached through the base.
    throw Error::variable_not_found("x");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Variable not found: x");
  }
}

}  // namespace
}  // namespace kestrin
