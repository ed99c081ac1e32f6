// The store-independent part of the projections, compiled once: the SKIP and LIMIT row counts with
// their errors.
#include "kestrin/exec/projection.hpp"

namespace kestrin::exec {

std::optional<std::uint64_t> row_count_argument(const Value& value, bool skip) {
  const std::string clause = skip ? "SKIP" : "LIMIT";
  switch (value.kind()) {
    case ValueKind::Null: return std::nullopt;
    case ValueKind::Integer: {
      const std::int64_t n = value.as_integer();
      if (n >= 0) return static_cast<std::uint64_t>(n);
      throw Error::invalid_argument(
          skip ? "SKIP: Cannot skip a negative number of rows: " + std::to_string(n)
               : "LIMIT: Cannot limit to a negative number of rows: " + std::to_string(n));
    }
    case ValueKind::Float:
      throw Error::invalid_argument("Syntax error: " + clause +
                                    " requires an integer value, got float");
    default:
      throw Error::invalid_argument(clause + ": Expected integer, got " +
                                    std::string(Value::type_name(value)));
  }
}

}  // namespace kestrin::exec
