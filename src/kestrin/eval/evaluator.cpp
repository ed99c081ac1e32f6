// The parts of the evaluator that do not depend on the store, compiled once: the temporal kind
// names of "has no property" errors and the list check of comprehensions, reduce and quantifiers.
#include "kestrin/eval/evaluator.hpp"

namespace kestrin::eval {

std::string_view temporal_kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::Date: return "Date";
    case ValueKind::Time: return "Time";
    case ValueKind::LocalTime: return "LocalTime";
    case ValueKind::DateTime: return "DateTime";
    case ValueKind::LocalDateTime: return "LocalDateTime";
    case ValueKind::Duration: return "Duration";
    default: return Value::type_name(kind);
  }
}

const ValueList* iterable_list(const Value& value) {
  if (value.is_null()) return nullptr;
  if (!value.is(ValueKind::List)) {
    throw Error::wrong_type("Expected list, got " + std::string(Value::type_name(value)));
  }
  return &value.as_list();
}

}  // namespace kestrin::eval
