// The list and path functions, as tables of (function, arguments, expected value or error text):
// sizes and elements, range, and a range too large to hold.
#include <limits>
#include <new>

#include "eval_functions_test_util.hpp"

namespace kestrin::testing {
namespace {

// The ends of the Integer range, where computing one more element would overflow: range must stop
// on them exactly, going up to kMax or down to kMin.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Builds a chain: node ids run from 1, relationship ids from 10, and relationship 10 + i joins
// node 1 + i to node 2 + i. path_of(2) holds nodes 1, 2, 3 and relationships 10 and 11; path_of(0)
// is a single node.
Value path_of(std::size_t relationships) {
  PathValue path;
  // The first node goes in before the loop, so each pass adds a relationship and the node it leads
  // to, and nodes stay one ahead of relationships.
  path.nodes.push_back(node_of(1));
  for (std::size_t i = 0; i < relationships; ++i) {
    path.relationships.push_back(rel_of(10 + i, "R", 1 + i, 2 + i));
    path.nodes.push_back(node_of(2 + i));
  }
  return Value::path(std::move(path));
}

// Sizes count characters: "héllo" takes six bytes in UTF-8 but has size 5. The length of a path
// counts relationships, so path_of(3), with four nodes, gives 3. On an empty list, head and last
// give null, while tail and reverse give an empty list.
TEST(ListFunctions, SizesAndElements) {
  check_cases({
      {"size", {S("héllo")}, I(5)},
      {"size", {L({})}, I(0)},
      {"size", {N()}, N()},
      {"size", {M({{"a", I(1)}})}, Fails{"Type error: size() requires a list or string, got MAP"}},
      {"size", {path_of(1)}, Fails{"Type error: size() requires a list or string, got PATH"}},
      {"length", {path_of(3)}, I(3)},
      {"length", {S("abc")}, I(3)},
      {"length", {L({I(1), I(2)})}, I(2)},
      {"length",
       {I(5)},
       Fails{"Type error: length() requires a path, string, or list, got INTEGER"}},
      {"head", {L({})}, N()},
      {"last", {L({})}, N()},
      {"head", {L({I(1), I(2), I(3)})}, I(1)},
      {"last", {L({I(1), I(2), I(3)})}, I(3)},
      {"head", {S("abc")}, Fails{"Type error: head() requires a list, got STRING"}},
      {"head", {}, Fails{"Invalid argument: head() requires exactly 1 argument"}},
      {"head",
       {L({I(1)}), L({I(2)})},
       Fails{"Invalid argument: head() requires exactly 1 argument"}},
      {"tail", {L({I(1)})}, L({})},
      {"tail", {L({})}, L({})},
      {"tail", {L({I(1), I(2), I(3)})}, L({I(2), I(3)})},
      {"nodes", {path_of(0)}, L({Value::node(node_of(1))})},
      {"relationships", {path_of(0)}, L({})},
      {"nodes", {path_of(1)}, L({Value::node(node_of(1)), Value::node(node_of(2))})},
      {"relationships", {path_of(1)}, L({Value::relationship(rel_of(10, "R", 1, 2))})},
      {"nodes", {L({})}, Fails{"Type error: nodes() requires a path, got LIST"}},
      {"reverse", {L({I(1), I(2), I(3)})}, L({I(3), I(2), I(1)})},
      {"reverse", {L({})}, L({})},
      {"reverse", {N()}, N()},
      {"reverse",
       {L({I(1)}), L({I(2)})},
       Fails{"Invalid argument: reverse() requires exactly 1 argument"}},
      {"extract",
       {L({I(1), I(2)})},
       Fails{"Invalid argument: extract() is implemented via list comprehension syntax: "
             "[x IN list | expression]"}},
  });
}

// The end is inclusive and the step defaults to 1; a step that leads away from the end gives an
// empty list. From kMin by kMax the elements are kMin, -1 and kMax - 1, and the next sum would
// overflow. Arguments are judged left to right: (null, "a") gives null but ("a", null) fails, and
// a null end wins over a zero step.
TEST(ListFunctions, Range) {
  check_cases({
      {"range", {I(1), I(3)}, L({I(1), I(2), I(3)})},
      {"range", {I(3), I(1)}, L({})},
      {"range", {I(3), I(1), I(-1)}, L({I(3), I(2), I(1)})},
      {"range", {I(1), I(3), I(-1)}, L({})},
      {"range", {I(0), I(10), I(3)}, L({I(0), I(3), I(6), I(9)})},
      {"range", {I(10), I(0), I(-3)}, L({I(10), I(7), I(4), I(1)})},
      {"range", {I(5), I(5)}, L({I(5)})},
      {"range", {I(kMax - 1), I(kMax)}, L({I(kMax - 1), I(kMax)})},
      {"range", {I(kMin + 1), I(kMin), I(-1)}, L({I(kMin + 1), I(kMin)})},
      {"range", {I(kMin), I(kMax), I(kMax)}, L({I(kMin), I(-1), I(kMax - 1)})},
      {"range", {I(kMax), I(kMin), I(kMin)}, L({I(kMax), I(-1)})},
      {"range", {I(1), I(3), I(0)}, Fails{"Invalid argument: range() step cannot be 0"}},
      {"range", {I(1), I(3), F(0.5)}, Fails{"Type error: range() requires integers, got FLOAT"}},
      {"range", {I(1), N(), I(0)}, N()},
      {"range", {N(), S("a")}, N()},
      {"range", {S("a"), N()}, Fails{"Type error: range() requires integers, got STRING"}},
      {"range", {I(1)}, Fails{"Invalid argument: range() requires 2 or 3 arguments"}},
  });
}

// These calls bypass check_cases because outcome_of catches kestrin's Error alone, and
// std::bad_alloc is not one.
TEST(ListFunctions, RangeTooLargeToHoldIsAnAllocationFailure) {
  // 2^64 elements: counted exactly, refused before any allocation.
  EXPECT_THROW(call_function("range", {I(kMin), I(kMax)}), std::bad_alloc);
  // Here the count, 2^62 elements from 0 to kMax - 1, fits in 64 bits, but no memory could hold
  // the list.
  EXPECT_THROW(call_function("range", {I(0), I(kMax), I(2)}), std::bad_alloc);
}

}  // namespace
}  // namespace kestrin::testing
