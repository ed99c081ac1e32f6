// The engine errors' messages: those of ParseError and Error, built once when the error is made,
// and the text of a QueryError from what it holds.
#include "kestrin/common/error.hpp"

namespace kestrin {

// ---- ParseError ---------------------------------------------------------------------------------

ParseError::ParseError(ParseErrorKind kind, std::string first, std::string second)
    : kind_(kind), first_(std::move(first)), second_(std::move(second)) {
  // The texts are read from first_ and second_, not from the parameters, which were moved from in
  // the initializer list and no longer hold them reliably. Only UnexpectedRule uses second_:
  // expected "a" and found "b" give "Unexpected rule: expected a, found b". The switch has no
  // default, so a kind added without a case would leave message_ empty.
  switch (kind_) {
    case ParseErrorKind::Syntax:
      message_ = "Parse error: ";
      message_ += first_;
      break;
    case ParseErrorKind::UnexpectedRule:
      message_ = "Unexpected rule: expected ";
      message_ += first_;
      message_ += ", found ";
      message_ += second_;
      break;
    case ParseErrorKind::MissingElement:
      message_ = "Missing required element: ";
      message_ += first_;
      break;
    case ParseErrorKind::IntegerOverflow:
      message_ = "Integer overflow: ";
      message_ += first_;
      break;
  }
}

// The constructor is private, so callers make a ParseError through these four functions, each of
// which pairs a kind with the texts its message format reads. Where only one text is passed,
// second() is empty.
ParseError ParseError::syntax(std::string parser_text) {
  return ParseError(ParseErrorKind::Syntax, std::move(parser_text));
}
ParseError ParseError::unexpected_rule(std::string expected, std::string found) {
  return ParseError(ParseErrorKind::UnexpectedRule, std::move(expected), std::move(found));
}
ParseError ParseError::missing_element(std::string text) {
  return ParseError(ParseErrorKind::MissingElement, std::move(text));
}
ParseError ParseError::integer_overflow(std::string text) {
  return ParseError(ParseErrorKind::IntegerOverflow, std::move(text));
}

// Appends and never clears, so a caller can put its own prefix in the buffer first, as
// Error::finish does.
void ParseError::fmt(std::string& out) const { out += message_; }
// The pointer refers to message_, so it is valid only while this object lives and is not assigned
// to. Nothing is allocated here, which lets the function be noexcept.
const char* ParseError::what() const noexcept { return message_.c_str(); }

// ---- Error --------------------------------------------------------------------------------------

namespace {

// Fixed prefixes of the kinds whose message is a prefix followed by one text.
const char* text_prefix(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::WrongType: return "Type error: ";
    case ErrorKind::InvalidArgument: return "Invalid argument: ";
    case ErrorKind::UnknownFunction: return "Unknown function: ";
    case ErrorKind::UnknownProcedure: return "Unknown procedure: ";
    case ErrorKind::VariableNotFound: return "Variable not found: ";
    case ErrorKind::PropertyNotFound: return "Property not found: ";
    case ErrorKind::LabelNotFound: return "Label not found: ";
    case ErrorKind::ConstraintViolation: return "Constraint violation: ";
    case ErrorKind::DeleteError: return "Delete error: ";
    case ErrorKind::InvalidRegex: return "Invalid regex pattern: ";
    case ErrorKind::AggregationError: return "Aggregation error: ";
    case ErrorKind::PathError: return "Path error: ";
    case ErrorKind::ProcedureNotFound: return "Procedure not found: ";
    case ErrorKind::InternalError: return "Internal error: ";
    case ErrorKind::PatternMatchFailed: return "Pattern matching failed: ";
    case ErrorKind::GraphOperationFailed: return "Graph operation failed: ";
    case ErrorKind::PartitionMismatch: return "Partition mismatch: ";
    // A null result tells finish() that the kind has a format of its own. A kind listed above
    // shows only texts_[0] after its prefix.
    default: return nullptr;
  }
}

}  // namespace

// Defines one factory for a kind whose message is a prefix and a text. The text has to be stored
// before finish() runs, because finish() reads texts_[0]. A kind used here also needs its entry in
// text_prefix, or its message stays empty.
#define KESTRIN_TEXT_ERROR(function, kind_name) \
  Error Error::function(std::string text) {     \
    Error error(ErrorKind::kind_name);          \
    error.texts_[0] = std::move(text);          \
    error.finish();                             \
    return error;                               \
  }

KESTRIN_TEXT_ERROR(wrong_type, WrongType)
KESTRIN_TEXT_ERROR(invalid_argument, InvalidArgument)
KESTRIN_TEXT_ERROR(unknown_function, UnknownFunction)
KESTRIN_TEXT_ERROR(unknown_procedure, UnknownProcedure)
KESTRIN_TEXT_ERROR(variable_not_found, VariableNotFound)
KESTRIN_TEXT_ERROR(property_not_found, PropertyNotFound)
KESTRIN_TEXT_ERROR(label_not_found, LabelNotFound)
KESTRIN_TEXT_ERROR(constraint_violation, ConstraintViolation)
KESTRIN_TEXT_ERROR(delete_error, DeleteError)
KESTRIN_TEXT_ERROR(invalid_regex, InvalidRegex)
KESTRIN_TEXT_ERROR(aggregation_error, AggregationError)
KESTRIN_TEXT_ERROR(path_error, PathError)
KESTRIN_TEXT_ERROR(procedure_not_found, ProcedureNotFound)
KESTRIN_TEXT_ERROR(internal_error, InternalError)
KESTRIN_TEXT_ERROR(pattern_match_failed, PatternMatchFailed)
KESTRIN_TEXT_ERROR(graph_operation_failed, GraphOperationFailed)
KESTRIN_TEXT_ERROR(partition_mismatch, PartitionMismatch)

#undef KESTRIN_TEXT_ERROR

Error Error::parse(ParseError parse_error) {
  Error error(ErrorKind::Parse);
  // parse_ starts as monostate and must be filled before finish(), which reads it through
  // parse_error(). A wrapped missing element "x" reads "Parse error: Missing required element: x".
  error.parse_ = std::move(parse_error);
  error.finish();
  return error;
}

Error Error::invalid_operands(std::string op, std::string left, std::string right) {
  Error error(ErrorKind::InvalidOperands);
  // The slots follow the order of the sentence finish() builds: "+", "a" and "b" give "Cannot
  // apply operator + to a and b". Callers of text(0) to text(2) see the same order.
  error.texts_[0] = std::move(op);
  error.texts_[1] = std::move(left);
  error.texts_[2] = std::move(right);
  error.finish();
  return error;
}

Error Error::type_mismatch(std::string expected, std::string actual) {
  Error error(ErrorKind::TypeMismatch);
  error.texts_[0] = std::move(expected);
  error.texts_[1] = std::move(actual);
  error.finish();
  return error;
}

Error Error::not_comparable(std::string left, std::string right) {
  Error error(ErrorKind::NotComparable);
  error.texts_[0] = std::move(left);
  error.texts_[1] = std::move(right);
  error.finish();
  return error;
}

Error Error::node_not_found(std::uint64_t id) {
  Error error(ErrorKind::NodeNotFound);
  error.number_ = id;
  error.finish();
  return error;
}

Error Error::relationship_not_found(std::uint64_t id) {
  Error error(ErrorKind::RelationshipNotFound);
  error.number_ = id;
  error.finish();
  return error;
}

Error Error::division_by_zero() {
  // There is no payload to store, but finish() is still needed, since the constructor leaves
  // message_ empty.
  Error error(ErrorKind::DivisionByZero);
  error.finish();
  return error;
}

Error Error::index_out_of_bounds(std::int64_t index, std::uint64_t size) {
  Error error(ErrorKind::IndexOutOfBounds);
  // A negative index is kept in the unsigned number_ modulo 2^64: -1 is stored as
  // 18446744073709551615. Code that reads number() for this kind must cast it back to std::int64_t
  // to get the index, as finish() does.
  error.number_ = static_cast<std::uint64_t>(index);
  error.size_ = size;
  error.finish();
  return error;
}

Error Error::property_access_error(std::string property, std::string target) {
  Error error(ErrorKind::PropertyAccessError);
  error.texts_[0] = std::move(property);
  error.texts_[1] = std::move(target);
  error.finish();
  return error;
}

Error Error::invalid_index(std::string target, std::string index) {
  Error error(ErrorKind::InvalidIndex);
  error.texts_[0] = std::move(target);
  error.texts_[1] = std::move(index);
  error.finish();
  return error;
}

Error Error::argument_count(std::string expected, std::string function, std::uint64_t count) {
  Error error(ErrorKind::ArgumentCount);
  // The expected count is a text, so it can name a range as well as one number; only the actual
  // count is numeric.
  error.texts_[0] = std::move(expected);
  error.texts_[1] = std::move(function);
  error.number_ = count;
  error.finish();
  return error;
}

// For any other kind parse_ holds monostate, and std::get throws std::bad_variant_access.
const ParseError& Error::parse_error() const { return std::get<ParseError>(parse_); }

// Builds message_ from the payload fields, so each factory calls it last; a field changed
// afterwards would not show in the message.
void Error::finish() {
  std::string& out = message_;
  // Kinds with a fixed prefix are done here and return, so the switch below handles only the
  // others.
  if (const char* prefix = text_prefix(kind_)) {
    out = prefix;
    out += texts_[0];
    return;
  }
  switch (kind_) {
    case ErrorKind::Parse:
      out = "Parse error: ";
      parse_error().fmt(out);
      break;
    case ErrorKind::InvalidOperands:
      out = "Cannot apply operator " + texts_[0] + " to " + texts_[1] + " and " + texts_[2];
      break;
    case ErrorKind::TypeMismatch: out = "Expected " + texts_[0] + ", got " + texts_[1]; break;
    case ErrorKind::NotComparable: out = "Cannot compare " + texts_[0] + " and " + texts_[1]; break;
    case ErrorKind::NodeNotFound: out = "Node not found: " + std::to_string(number_); break;
    case ErrorKind::RelationshipNotFound:
      out = "Relationship not found: " + std::to_string(number_);
      break;
    case ErrorKind::DivisionByZero: out = "Division by zero"; break;
    case ErrorKind::IndexOutOfBounds:
      // The cast undoes the one in index_out_of_bounds: index -1 with size 3 reads "Index out of
      // bounds: -1 for size 3", not a huge positive number.
      out = "Index out of bounds: " + std::to_string(static_cast<std::int64_t>(number_)) +
            " for size " + std::to_string(size_);
      break;
    case ErrorKind::PropertyAccessError:
      out = "Cannot access property '" + texts_[0] + "' on " + texts_[1];
      break;
    case ErrorKind::InvalidIndex: out = "Cannot index " + texts_[0] + " with " + texts_[1]; break;
    case ErrorKind::ArgumentCount:
      out = "Expected " + texts_[0] + " arguments for function '" + texts_[1] + "', got " +
            std::to_string(number_);
      break;
    // The prefixed kinds never get this far. A new kind found neither in text_prefix nor above
    // would end here with an empty message.
    default: break;
  }
}

void Error::fmt(std::string& out) const { out += message_; }
const char* Error::what() const noexcept { return message_.c_str(); }

// ---- QueryError ---------------------------------------------------------------------------------

void QueryError::fmt(std::string& out) const {
  // The choice goes by which type is held, not by the error's kind: an Error of kind Parse counts
  // as an execution error here, and its text carries the prefix that finish() added. Testing first
  // also keeps each accessor's std::get from throwing.
  if (is_parse()) {
    parse_error().fmt(out);
  } else {
    execution_error().fmt(out);
  }
}

std::string QueryError::text() const {
  // QueryError stores no text of its own, so each call builds a new string that the caller owns.
  std::string out;
  fmt(out);
  return out;
}

}  // namespace kestrin
