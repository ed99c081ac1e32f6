// The test-procedure registry (made on first use, never freed), the equality by which a call's
// arguments select rows, and the run of a call.
#include "kestrin/exec/test_procedures.hpp"

#include <cmath>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "kestrin/common/hash_table.hpp"
#include "kestrin/common/interrupt.hpp"

namespace kestrin::exec {

namespace {

// Every access to the entries holds the lock: shared for a look-up, exclusive for an insert or
// erase.
struct Registry {
  std::shared_mutex lock;
  HashMap<std::string, TestProcedure> entries;
};

// Made on first use; lives until the process ends.
Registry& registry() {
  // Initialising a local static is thread-safe, so racing first calls share one registry. Only the
  // pointer is static, so no destructor tears the map down at exit.
  static Registry* const kRegistry = new Registry();
  return *kRegistry;
}

// Leaves the output untouched when the value is not a number. Integers beyond 2^53 in magnitude
// may round.
bool as_double(const Value& value, double& out) {
  if (value.is(ValueKind::Integer)) {
    out = static_cast<double>(value.as_integer());
    return true;
  }
  if (value.is(ValueKind::Float)) {
    out = value.as_float();
    return true;
  }
  return false;
}

}  // namespace

std::optional<TestProcedure> get_test_procedure(std::string_view qualified_name) {
  Registry& r = registry();
  std::shared_lock guard(r.lock);
  auto found = r.entries.find(qualified_name);
  if (found == r.entries.end()) return std::nullopt;
  // The copy is built before the guard is released, so a concurrent replace or erase cannot
  // disturb it.
  return found->second;
}

void register_test_procedure(TestProcedure procedure) {
  Registry& r = registry();
  std::unique_lock guard(r.lock);
  // The key needs its own string, because the procedure is moved into the entry whole, name
  // included.
  std::string name = procedure.name;
  r.entries.insert_or_assign(std::move(name), std::move(procedure));
}

bool remove_test_procedure(std::string_view qualified_name) {
  Registry& r = registry();
  std::unique_lock guard(r.lock);
  return r.entries.erase(qualified_name) != 0;
}

bool test_values_equal(const Value& stored, const Value& argument) {
  // Two integers are compared exactly, before any conversion: as doubles, 2^53 and 2^53 + 1 would
  // be equal.
  if (stored.is(ValueKind::Integer) && argument.is(ValueKind::Integer)) {
    return stored.as_integer() == argument.as_integer();
  }
  double a = 0;
  double b = 0;
  // Integer 1 equals float 1.0 here, and 0.1 + 0.2 equals 0.3, their gap being about 5.6e-17. From
  // 1 upwards neighbouring doubles lie at least 2^-52 apart, so only identical values pass.
  if (as_double(stored, a) && as_double(argument, b)) {
    return std::abs(a - b) < std::numeric_limits<double>::epsilon();
  }
  // A number paired with a non-number also ends here. Past this line both sides have one kind,
  // which the accessors in the switch rely on.
  if (stored.kind() != argument.kind()) return false;
  switch (stored.kind()) {
    case ValueKind::Null: return true;
    case ValueKind::Boolean: return stored.as_boolean() == argument.as_boolean();
    case ValueKind::String: return stored.as_string() == argument.as_string();
    case ValueKind::List: {
      const ValueList& left = stored.as_list();
      const ValueList& right = argument.as_list();
      if (left.size() != right.size()) return false;
      for (std::size_t i = 0; i < left.size(); ++i) {
        if (!test_values_equal(left[i], right[i])) return false;
      }
      return true;
    }
    default: return false;
  }
}

std::vector<Record> run_test_procedure(const TestProcedure& procedure,
                                       const std::vector<Value>& arguments) {
  const std::size_t compared = std::min(arguments.size(), procedure.inputs.size());
  std::vector<Record> out;
  InterruptCheckpoint checkpoint;
  for (const Record& row : procedure.rows) {
    checkpoint.step();
    bool selected = true;
    for (std::size_t i = 0; i < compared && selected; ++i) {
      const Value* stored = row.find(procedure.inputs[i]);
      // A row without the column is not selected even by a null argument; only a stored null
      // equals null.
      selected = stored != nullptr && test_values_equal(*stored, arguments[i]);
    }
    if (!selected) continue;
    // The record is added before its outputs are looked up, so a selected row lacking all of them
    // still yields an empty record.
    Record& record = out.emplace_back();
    for (const std::string& output : procedure.outputs) {
      if (const Value* value = row.find(output)) record.insert(output, *value);
    }
  }
  return out;
}

}  // namespace kestrin::exec
