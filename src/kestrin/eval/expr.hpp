// Compiled expressions.
//
// The syntax tree is compiled once per statement (eval/compile.hpp) into `Expr` trees that the
// evaluator (eval/evaluator.hpp) runs once per row. Compiling resolves everything that does not
// depend on the row:
//   - variables become frame slots (`Op::Slot`); a row is copied into, or matched directly in, a
//     flat frame of values, and nothing looks a name up per row;
//   - parameters become constants (the parameters of a call are known before it runs);
//   - function names are lower-cased once and call sites hold the resolved function pointer;
//   - a regular expression with a constant pattern is compiled once;
//   - aggregate calls inside a projection become slots that the projection fills per group.
// Errors the language reports only when an expression runs (an unknown variable or parameter, an
// unknown function, count(*) outside a projection) are kept as `Op::Fail` or a missing function
// pointer and raised when evaluation reaches them, so a query fails exactly where it would have.
//
// An `Expr` owns its operands by value and is immutable after compiling; compiled patterns and
// regular expressions are shared, read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrin/common/error.hpp"
#include "kestrin/eval/functions/registry.hpp"
#include "kestrin/eval/operators.hpp"
#include "kestrin/value/value.hpp"

// Defined by the layers above, which compile and run them (match/pattern.hpp, exec/plan.hpp); an
// `Expr` only holds them.
namespace kestrin::match {
struct CompiledPattern;
}
namespace kestrin::exec {
struct SubqueryPlan;
}

namespace kestrin::eval {

class ListMembers;  // eval/list_members.hpp

using SlotIndex = std::uint32_t;

enum class Op : std::uint8_t {
  Constant,           // `value`
  Slot,               // frame[slot]
  Fail,               // throws `*error`
  Property,           // args[0].key
  Index,              // args[0][args[1]]
  Slice,              // args[0][args[1]..args[2]]; kHasFrom / kHasTo say which bounds exist
  HasLabels,          // args[0]:names...
  Binary,             // args[0] op args[1], op = BinaryOperator(code), never And/Or/Xor
  Logical,            // And, Or, Xor with short-circuit
  Unary,              // op = UnaryOperator(code)
  Call,               // function(args...); a null function reports UnknownFunction(`name`)
  StartNode,          // startNode(args...)
  EndNode,            // endNode(args...)
  Labels,             // labels(args...)
  List,               // [args...]
  Map,                // {names[i]: args[i]}
  Case,               // args: [operand] when0 then0 when1 then1 ... [else]
  ListComprehension,  // slot = variable; args: list [filter] [projection]
  Reduce,             // slot = accumulator, slot2 = variable, slot2 + 1 its own; args: init,
                      // list, body; kCarried: see ExpressionEvaluator::carried_reduce
  Quantifier,         // code = QuantifierKind, slot = variable; args: list, condition
  StringPredicate,    // code = StringOperator
  In,                 // args[0] IN args[1]; with `members`, args[1] is their constant list
  IsNull,
  IsNotNull,
  RegexConstant,         // args[0] =~ `regex`
  PatternPredicate,      // `pattern` has a match under the frame; kHasFilter: args[0] must be true
  PatternComprehension,  // [`pattern` WHERE args[0] | args.back()]; kHasFilter says if args[0]
  ExistsSubquery,        // `subquery` has a row under the frame
  // Property `key` of the stored node whose id frame[slot] holds (null when the slot is null): a
  // MATCH that binds its node by id only (exec/plan.hpp) is read this way, without a node value
  // per row.
  StoredNodeProperty,
  // Property `key` of the stored relationship whose id frame[slot] holds (null when the slot is
  // null): the relationship analogue of StoredNodeProperty (match::RelationshipElement::binds_id).
  StoredRelationshipProperty,
  // The label test `names` (as HasLabels) of the stored node whose id frame[slot] holds (null when
  // the slot is null): a node bound by id whose labels are tested is read this way.
  StoredNodeLabels,
  // An entity function (`code`: ElementFunction) of the stored element whose id frame[slot] holds
  // (null when the slot is null): a call such as id(n) or type(r) of an element bound by id is read
  // this way, without the element's value.
  StoredElementFunction,
};

// Whether `op` reads the stored element whose id frame[slot] holds.
inline bool is_read_by_id(Op op) noexcept {
  return op == Op::StoredNodeProperty || op == Op::StoredRelationshipProperty ||
         op == Op::StoredNodeLabels || op == Op::StoredElementFunction;
}

// The functions of an element that Op::StoredElementFunction reads by id: each answers as the
// function of the same name over the element's value.
enum class ElementFunction : std::uint8_t {
  Id,                // id(n), id(r)
  NodeLabels,        // labels(n)
  NodeKeys,          // keys(n)
  RelationshipKeys,  // keys(r)
  Type,              // type(r)
  StartNode,         // startNode(r)
  EndNode,           // endNode(r)
};

// Flags of `Expr::flags`.
inline constexpr std::uint8_t kHasFrom = 1;        // Slice
inline constexpr std::uint8_t kHasTo = 2;          // Slice
inline constexpr std::uint8_t kHasOperand = 1;     // Case: simple form
inline constexpr std::uint8_t kHasElse = 2;        // Case
inline constexpr std::uint8_t kHasFilter = 1;      // ListComprehension, pattern predicates
inline constexpr std::uint8_t kHasProjection = 2;  // ListComprehension
inline constexpr std::uint8_t kStopAtFirst = 2;    // PatternPredicate: no later match can fail
inline constexpr std::uint8_t kOneFreeStep = 4;    // PatternPredicate: one_free_step_from_bound
inline constexpr std::uint8_t kShortChain = 4;     // PatternComprehension: short_chain_from_bound
// PatternPredicate with kOneFreeStep, or answered by its pattern's anchor first
// (match::CompiledPattern::bound_start_anchor; see exec/planner.cpp): its start slot holds the
// node's id (an Integer; null for no node), as a MATCH that binds its node by id leaves it
// (exec/plan.hpp).
inline constexpr std::uint8_t kStartById = 8;
// PatternPredicate: reads nothing of the frame but the slots its pattern binds itself, and calls
// no function that may answer a call differently (match::compile_pattern_predicate): under one
// store it answers alike, or fails alike, for every row, so its answer is kept while the store
// does not change.
inline constexpr std::uint8_t kSameForEveryRow = 16;
// Binary: the `args[0] = true` the engine wraps the WHERE of a MATCH inside EXISTS in (it keeps a
// row only when the WHERE is exactly true), not a comparison the query wrote.
inline constexpr std::uint8_t kExactlyTrueTest = 1;
// Index `nodes(x)[-1]` and Call `last(nodes(x))`: a path's last node is read off it (see
// ExpressionEvaluator::last_node).
inline constexpr std::uint8_t kLastNode = 1;
// Reduce whose first value is a constant and whose body reads nothing but its two variables and
// answers alike whenever computed (repeatable): it may resume from the accumulations it kept
// for an earlier list (ExpressionEvaluator::carried_reduce).
inline constexpr std::uint8_t kCarried = 1;

// Where a property key was last found in the maps one expression reads: maps made alike (the
// records of a store) keep a key at one place, which is checked by identity before searching by
// text. The key text is held, so a freed and recycled text can never pass the identity check.
struct KeyPlace {
  Str text;
  std::size_t position = 0;
};

// The value under `key` in `map`, or nullptr; `place` remembers where it was found.
inline const Value* find_at_place(const ValueMap& map, const Str& key, KeyPlace& place) {
  if (place.text.payload() && place.position < map.size()) {
    const MapEntry& entry = map.entry(place.position);
    if (entry.key.payload().get() == place.text.payload().get()) return &entry.value;
  }
  const Value* found = map.find(key.view());
  if (found == nullptr) return nullptr;
  const MapEntry* entries = map.begin();
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (&entries[i].value == found) {
      place = {entries[i].key, i};
      break;
    }
  }
  return found;
}

struct Expr {
  Op op = Op::Constant;
  std::uint8_t code = 0;
  std::uint8_t flags = 0;
  SlotIndex slot = 0;
  SlotIndex slot2 = 0;
  Value value;
  Str key;
  std::vector<Expr> args;
  std::vector<Str> names;
  ScalarFunction function = nullptr;
  std::string name;
  std::shared_ptr<const Error> error;
  std::shared_ptr<const CompiledRegex> regex;
  std::shared_ptr<const match::CompiledPattern> pattern;
  std::shared_ptr<const exec::SubqueryPlan> subquery;
  // In: the items of its constant list; or, where args[1] is a variable, of the long list it held
  // last (a cache of the run, replaced when it holds another).
  mutable std::shared_ptr<const ListMembers> members;
  // Property and the stored property reads: a cache of the run (one statement, one thread).
  mutable KeyPlace key_place;
  // StoredNodeProperty: the store's column of `key` (by node id) under the store's column version
  // it was looked up in (graph/node_columns.hpp); nullptr when it keeps none.
  mutable const std::vector<Value>* column = nullptr;
  mutable std::uint64_t column_version = 0;

  static Expr constant(Value value) {
    Expr e;
    e.value = std::move(value);
    return e;
  }
  static Expr slot_of(SlotIndex slot) {
    Expr e;
    e.op = Op::Slot;
    e.slot = slot;
    return e;
  }
  static Expr fail(Error error) {
    Expr e;
    e.op = Op::Fail;
    e.error = std::make_shared<const Error>(std::move(error));
    return e;
  }
  bool is_constant() const noexcept { return op == Op::Constant; }
};

}  // namespace kestrin::eval
