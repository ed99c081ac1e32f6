// The compile step of expressions: syntax tree in, `Expr` (eval/expr.hpp) out.
//
// A `Scope` says what an expression can see: the names bound in the frame it will run in (each a
// slot), the query parameters, and the projection hooks below. Compiling never evaluates anything
// that depends on a row and never fails for what the language reports at run time (see expr.hpp);
// it throws Error only for what no row could change: a refused variable (below). It recurses once
// per level of the syntax tree and checks the stack left at each (common/stack_guard.hpp), failing
// with the builder's error for a tree too deep; its frames are larger than the evaluator's, so an
// expression that compiles leaves the evaluator room to recurse over it.
//
// Projection hooks, set by the WITH/RETURN compiler (exec/projection.hpp):
//   - `aggregates`: an aggregating projection's sink. An aggregate call (count, sum, ... in any
//     letter case, and count(*)) becomes a slot that the projection fills once per group; its
//     first argument is compiled in the sink's `input` scope, the others also in `unbound`.
//     Equal calls share one slot. Without a
//     sink an aggregate call reports UnknownFunction and count(*) an InternalError, when they run.
//   - `substitutions`: expressions (by structural text) whose value a slot already holds: the
//     items of a projection, reused by its ORDER BY.
//   - `refused`: names declared before a DISTINCT or aggregating projection that its ORDER BY may
//     not read (they are not projected); reading one is an InvalidArgument error.
//
// Expressions that hold a graph pattern or a subquery (pattern predicates, pattern
// comprehensions, EXISTS) are compiled by the layers that own patterns and clauses: the scope
// carries a `PatternExpressionCompiler` that the statement compiler (exec/plan.hpp) supplies, so
// this layer names nothing above it.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrin/ast/ast.hpp"
#include "kestrin/eval/expr.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin::eval {

// Hands out the slots of one frame. Slots are never reused within a frame.
class SlotAllocator {
 public:
  SlotIndex allocate() { return next_++; }
  SlotIndex size() const noexcept { return next_; }

 private:
  SlotIndex next_ = 0;
};

class Scope;

// Compiles the expressions that run the matcher or a subquery. Each call compiles its expression
// in `scope` and leaves the names visible in it as they were; it throws what compiling the
// pattern's or subquery's own expressions throws.
class PatternExpressionCompiler {
 public:
  // A pattern used as a condition, with the WHERE of EXISTS { pattern WHERE ... } when `where`
  // is not null.
  virtual Expr pattern_predicate(const ast::Pattern& pattern, const ast::Expression* where,
                                 Scope& scope) const = 0;
  virtual Expr pattern_comprehension(const ast::PatternComprehension& comprehension,
                                     Scope& scope) const = 0;
  virtual Expr exists_subquery(const ast::expr::ExistsSubquery& subquery, Scope& scope) const = 0;

 protected:
  ~PatternExpressionCompiler() = default;
};

// One aggregate call of an aggregating projection.
struct AggregateCall {
  std::string lowered_name;  // empty for count(*)
  std::string written_name;  // the qualified name as written
  bool distinct = false;
  std::optional<Expr> argument;  // absent for count(*) and for a call without arguments
  std::vector<Expr> extra_arguments;
  // The same compiled with no name bound, for a projection without input rows.
  std::vector<Expr> unbound_extra_arguments;
  SlotIndex slot = 0;
  std::string text;  // structural text of the call: equal calls share a slot
};

struct AggregateSink {
  const Scope* input = nullptr;
  // What a call's arguments after the first see: the projection's base row (exec/projection.hpp),
  // with `input`'s names; or, in a RETURN and where no row comes in, `unbound`'s: none.
  const Scope* unbound = nullptr;
  bool base_unbound = false;
  std::vector<AggregateCall> calls;
};

class Scope {
 public:
  Scope(SlotAllocator& slots, const ValueMap& parameters, const PatternExpressionCompiler& patterns)
      : slots_(&slots), parameters_(&parameters), patterns_(&patterns) {}

  // Makes `name` visible as `slot`, hiding an earlier binding of the name until `pop`.
  void push(std::string_view name, SlotIndex slot) { names_.emplace_back(std::string(name), slot); }
  void pop() { names_.pop_back(); }
  std::optional<SlotIndex> find(std::string_view name) const {
    for (auto it = names_.rbegin(); it != names_.rend(); ++it) {
      if (it->first == name) return it->second;
    }
    return std::nullopt;
  }

  // Every visible name with the slot it reads, in order of first binding.
  std::vector<std::pair<std::string, SlotIndex>> visible() const {
    std::vector<std::pair<std::string, SlotIndex>> out;
    for (const auto& [name, slot] : names_) {
      auto seen =
          std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == name; });
      if (seen == out.end()) {
        out.emplace_back(name, slot);
      } else {
        seen->second = slot;
      }
    }
    return out;
  }

  SlotAllocator& slots() const noexcept { return *slots_; }
  const ValueMap& parameters() const noexcept { return *parameters_; }
  const PatternExpressionCompiler& patterns() const noexcept { return *patterns_; }

  std::vector<std::pair<std::string, SlotIndex>> substitutions;
  std::vector<std::string> refused;
  AggregateSink* aggregates = nullptr;

 private:
  std::vector<std::pair<std::string, SlotIndex>> names_;
  SlotAllocator* slots_;
  const ValueMap* parameters_;
  const PatternExpressionCompiler* patterns_;
};

// The compiled form of `expression` in `scope`. Throws Error only for a refused variable.
Expr compile_expression(const ast::Expression& expression, Scope& scope);

// True when the tree holds an aggregate call or count(*) outside any nested pattern, subquery or
// comprehension scope that hides it; parentheses and label checks are looked into.
bool contains_aggregate(const ast::Expression& expression);

// The function a call of `e` computes of its one argument, where it is an element function that
// answers for a node (`node`) or a relationship: id, labels, keys, type, startNode or endNode, as
// Op::StoredElementFunction reads it of an element bound by id; none for any other expression.
std::optional<ElementFunction> element_function_of(const Expr& e, bool node);

// The error for reading a refused name (see the file comment).
Error refused_variable_error(std::string_view name);

}  // namespace kestrin::eval
