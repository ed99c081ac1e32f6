// The registry table, gathered from the function families on first use, and the names of the
// aggregates.
#include "kestrin/eval/functions/registry.hpp"

#include <array>

#include "kestrin/common/hash_table.hpp"

namespace kestrin {

namespace {

using Table = HashMap<std::string_view, ScalarFunction>;

// The static initialiser runs once, even when threads race to the first call. The table is never
// deleted, so lookups stay valid during static destruction at exit.
const Table& registry_table() {
  static const Table* const table = [] {
    auto* built = new Table();
    for (auto family : {entity_and_conversion_functions(), string_functions(), math_functions(),
                        list_and_path_functions(), temporal_functions()}) {
      for (const FunctionEntry& entry : family) built->emplace(entry.key, entry.function);
    }
    return built;
  }();
  return *table;
}

}  // namespace

// The match is exact, so the caller must lower the name first: "toupper" is found, "toUpper" is
// not.
ScalarFunction find_scalar_function(std::string_view lowered_name) {
  const Table& table = registry_table();
  auto it = table.find(lowered_name);
  return it == table.end() ? nullptr : it->second;
}

bool is_aggregate_name(std::string_view lowered_name) {
  static constexpr std::array<std::string_view, 10> kAggregates = {
      "count",          "sum",           "avg", "min", "max", "collect", "stdev", "stdevp",
      "percentilecont", "percentiledisc"};
  for (std::string_view name : kAggregates) {
    if (name == lowered_name) return true;
  }
  return false;
}

// Any other name counts as deterministic, unknown ones included, so a new function whose answers
// vary between calls has to be added here.
bool is_deterministic_function(std::string_view lowered_name) {
  return lowered_name != "rand" && lowered_name != "timestamp";
}

}  // namespace kestrin
