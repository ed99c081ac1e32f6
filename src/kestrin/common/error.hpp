// Engine errors.
//
// Every failure inside the engine is one of three types:
//   - ParseError: a failed parse or a syntax tree that cannot be built (4 kinds);
//   - Error: the engine error (28 kinds), raised by evaluation, matching, updates and the store;
//   - QueryError: what the query entry reports, holding either of the two above.
// ParseError and Error are thrown as C++ exceptions at the point of failure and caught only at the
// query entry, where an error is deliberately ignored or converted, and at the Python boundary.
// Each kind has a fixed message format; `fmt` appends it to a buffer and `what()` returns it.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kestrin {

enum class ParseErrorKind : std::uint8_t {
  Syntax,           // the parser's own multi-line text
  UnexpectedRule,   // expected, found
  MissingElement,   // text
  IntegerOverflow,  // text
};

class ParseError : public std::exception {
 public:
  // `parser_text` is the six-line text the parser produced for a syntax error.
  static ParseError syntax(std::string parser_text);
  static ParseError unexpected_rule(std::string expected, std::string found);
  static ParseError missing_element(std::string text);
  static ParseError integer_overflow(std::string text);

  ParseErrorKind kind() const { return kind_; }
  // The kind's payload texts: the parser text, `expected`, or the element text; and `found`.
  const std::string& first() const { return first_; }
  const std::string& second() const { return second_; }

  void fmt(std::string& out) const;
  // The whole text; what() stops at a NUL byte the text may hold.
  const std::string& text() const noexcept { return message_; }
  const char* what() const noexcept override;

 private:
  ParseError(ParseErrorKind kind, std::string first, std::string second = {});

  ParseErrorKind kind_;
  std::string first_;
  std::string second_;
  std::string message_;
};

enum class ErrorKind : std::uint8_t {
  Parse,
  WrongType,
  InvalidOperands,
  TypeMismatch,
  NotComparable,
  InvalidArgument,
  UnknownFunction,
  UnknownProcedure,
  VariableNotFound,
  PropertyNotFound,
  LabelNotFound,
  NodeNotFound,
  RelationshipNotFound,
  ConstraintViolation,
  DeleteError,
  DivisionByZero,
  InvalidRegex,
  IndexOutOfBounds,
  AggregationError,
  PathError,
  ProcedureNotFound,
  InternalError,
  PropertyAccessError,
  InvalidIndex,
  ArgumentCount,
  PatternMatchFailed,
  GraphOperationFailed,
  PartitionMismatch,
};

class Error : public std::exception {
 public:
  static Error parse(ParseError error);
  static Error wrong_type(std::string text);
  static Error invalid_operands(std::string op, std::string left, std::string right);
  static Error type_mismatch(std::string expected, std::string actual);
  static Error not_comparable(std::string left, std::string right);
  static Error invalid_argument(std::string text);
  static Error unknown_function(std::string name);
  static Error unknown_procedure(std::string name);
  static Error variable_not_found(std::string name);
  static Error property_not_found(std::string name);
  static Error label_not_found(std::string name);
  static Error node_not_found(std::uint64_t id);
  static Error relationship_not_found(std::uint64_t id);
  static Error constraint_violation(std::string text);
  static Error delete_error(std::string text);
  static Error division_by_zero();
  static Error invalid_regex(std::string text);
  static Error index_out_of_bounds(std::int64_t index, std::uint64_t size);
  static Error aggregation_error(std::string text);
  static Error path_error(std::string text);
  static Error procedure_not_found(std::string name);
  static Error internal_error(std::string text);
  static Error property_access_error(std::string property, std::string target);
  static Error invalid_index(std::string target, std::string index);
  static Error argument_count(std::string expected, std::string function, std::uint64_t count);
  static Error pattern_match_failed(std::string text);
  static Error graph_operation_failed(std::string text);
  static Error partition_mismatch(std::string text);

  ErrorKind kind() const { return kind_; }
  // The wrapped ParseError of kind Parse. REQUIRES: kind() == ErrorKind::Parse.
  const ParseError& parse_error() const;
  // Payload texts in the order of the kind's fields (empty when the kind has fewer).
  const std::string& text(int field) const { return texts_[field]; }
  // The numeric payload: a node or relationship id, the index, or the argument count.
  std::uint64_t number() const { return number_; }
  // The second number of IndexOutOfBounds: the size.
  std::uint64_t size() const { return size_; }

  void fmt(std::string& out) const;
  // The whole message; what() stops at a NUL byte the message may hold.
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override;

 private:
  explicit Error(ErrorKind kind) : kind_(kind) {}
  void finish();

  ErrorKind kind_;
  std::string texts_[3];
  std::uint64_t number_ = 0;
  std::uint64_t size_ = 0;
  std::variant<std::monostate, ParseError> parse_;
  std::string message_;
};

// What the query entry reports: a failed parse or tree build (Parse), or a failed statement
// (Execution). Its text is the text of what it holds.
class QueryError {
 public:
  explicit QueryError(ParseError error) : held_(std::move(error)) {}
  explicit QueryError(Error error) : held_(std::move(error)) {}

  bool is_parse() const { return held_.index() == 0; }
  const ParseError& parse_error() const { return std::get<0>(held_); }
  const Error& execution_error() const { return std::get<1>(held_); }

  void fmt(std::string& out) const;
  std::string text() const;

 private:
  std::variant<ParseError, Error> held_;
};

}  // namespace kestrin
