// The syntax tree.
//
// The typed form of a query text: statements, queries with their UNION parts, clauses, patterns and
// expressions. The builder (builder.hpp) produces it from a parse tree; query execution, pattern
// matching, the updating clauses and the evaluator read it, the evaluator once per row, so the tree
// is laid out to be cheap to walk:
//   - Every sum type is a `Tagged<Kind, Payload...>`: a std::variant whose alternative index is the
//     kind enumerator, read with `kind()` and `get<Kind::X>()` (no type tests, one jump table).
//   - `Expression` is an 8-byte owning handle on one heap node holding the kind's payload; list
//     elements, operands and arguments are handles stored by value, so walking a node's operands
//     touches one allocation per operand.
//   - Literals hold their `Value` directly (Null, Boolean, Integer, Float or String), ready to be
//     handed out without conversion.
//   - Names are plain std::string, already unescaped (no backticks) by the builder.
// Every node owns its children exclusively; there is no sharing and no back-reference. Copies are
// deep. Moves are cheap and leave the source empty: a moved-from `Expression` may only be destroyed
// or assigned to. Copy, destruction and the structural text recurse once per level, which is safe
// because the builder never produces a tree deeper than `kMaxTreeDepth` (builder.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kestrin/common/check.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin::ast {

// A sum type whose kinds are the enumerators of `Kind`, in order, with one payload type each
// (`std::monostate` for a kind without payload; two kinds may share a payload type).
template <typename Kind, typename... Payloads>
class Tagged {
 public:
  template <Kind K>
  using Payload =
      std::variant_alternative_t<static_cast<std::size_t>(K), std::variant<Payloads...>>;

  template <Kind K, typename... Args>
  static Tagged make(Args&&... args) {
    return Tagged(std::in_place_index<static_cast<std::size_t>(K)>, std::forward<Args>(args)...);
  }

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }

  // The payload. REQUIRES: kind() == K.
  template <Kind K>
  const Payload<K>& get() const noexcept {
    KESTRIN_DCHECK(kind() == K);
    return *std::get_if<static_cast<std::size_t>(K)>(&value_);
  }
  template <Kind K>
  Payload<K>& get() noexcept {
    KESTRIN_DCHECK(kind() == K);
    return *std::get_if<static_cast<std::size_t>(K)>(&value_);
  }

  const std::variant<Payloads...>& variant() const noexcept { return value_; }

 protected:
  template <std::size_t I, typename... Args>
  explicit Tagged(std::in_place_index_t<I> index, Args&&... args)
      : value_(index, std::forward<Args>(args)...) {}

 private:
  std::variant<Payloads...> value_;
};

// ---- expressions: operators and the handle ------------------------------------------------------

enum class ExpressionKind : std::uint8_t {
  Literal,
  Parameter,
  Variable,
  PropertyAccess,
  IndexAccess,
  ListSlice,
  LabelCheck,
  BinaryOp,
  UnaryOp,
  FunctionCall,
  List,
  Map,
  Case,
  ListComprehension,
  PatternComprehension,
  ExistsSubquery,
  CountAll,
  StringPredicate,
  InPredicate,
  NullPredicate,
  Reduce,
  Quantifier,
  PatternPredicate,
  Parenthesized,
};

enum class BinaryOperator : std::uint8_t {
  Add,
  Subtract,
  Multiply,
  Divide,
  Modulo,
  Power,
  Equal,
  NotEqual,
  LessThan,
  LessThanOrEqual,
  GreaterThan,
  GreaterThanOrEqual,
  And,
  Or,
  Xor,
  RegexMatch,
};

enum class UnaryOperator : std::uint8_t { Not, Negate, Positive };

enum class StringOperator : std::uint8_t { StartsWith, EndsWith, Contains };

enum class QuantifierKind : std::uint8_t { All, Any, None, Single };

namespace expr {
struct Node;
}

// One expression: an owning handle on a node of kind `kind()`. The payload of each kind is
// `ExpressionPayload<K>` (see the table after `expr::Node`).
class Expression {
 public:
  template <ExpressionKind K, typename... Args>
  static Expression make(Args&&... args);

  Expression(const Expression& other);
  Expression& operator=(const Expression& other);
  Expression(Expression&& other) noexcept = default;
  Expression& operator=(Expression&& other) noexcept = default;
  ~Expression();

  ExpressionKind kind() const noexcept;
  template <ExpressionKind K>
  const auto& get() const noexcept;
  template <ExpressionKind K>
  auto& get() noexcept;
  const expr::Node& node() const noexcept { return *node_; }

 private:
  explicit Expression(std::unique_ptr<expr::Node> node) noexcept : node_(std::move(node)) {}

  std::unique_ptr<expr::Node> node_;
};

// An insertion-ordered map from property key to expression: map literals and the property map of a
// node or relationship pattern. Keys are unique.
class ExpressionMap {
 public:
  using Entry = std::pair<std::string, Expression>;

  // Inserts `key`, or replaces its value keeping its position.
  void insert(std::string key, Expression value);
  // Appends an entry. REQUIRES: `key` is not present.
  void append_new(std::string key, Expression value) {
    entries_.emplace_back(std::move(key), std::move(value));
  }
  // The value under `key`, or nullptr.
  const Expression* find(std::string_view key) const;

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  const std::vector<Entry>& entries() const noexcept { return entries_; }
  std::vector<Entry>::const_iterator begin() const noexcept { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const noexcept { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

// ---- patterns -----------------------------------------------------------------------------------

// The property constraint of a node or relationship pattern: a parameter name or a map.
enum class PropertiesKind : std::uint8_t { Parameter, Map };
using Properties = Tagged<PropertiesKind, std::string, ExpressionMap>;

struct NodePattern {
  std::optional<std::string> variable;
  std::vector<std::string> labels;  // text order, duplicates kept
  std::optional<Properties> properties;
};

enum class RelationshipDirection : std::uint8_t { Outgoing, Incoming, Both };

// The bounds of a variable-length relationship, as written.
struct RelationshipLength {
  std::optional<std::uint32_t> min;
  std::optional<std::uint32_t> max;
  bool min_explicit = false;  // a lower bound or an exact length was written
};

struct RelationshipPattern {
  std::optional<std::string> variable;
  std::vector<std::string> types;            // alternatives, text order; empty means any type
  std::optional<RelationshipLength> length;  // absent: exactly one hop
  std::optional<Properties> properties;
  RelationshipDirection direction = RelationshipDirection::Both;
};

struct PatternChain {
  NodePattern start;
  std::vector<std::pair<RelationshipPattern, NodePattern>> chain;  // steps in text order
};

// The body of a pattern part. shortestPath(...) and allShortestPaths(...) always enclose a plain
// chain, so the element holds the chain directly and the kind tells which form was written.
enum class PatternElementKind : std::uint8_t { Chain, ShortestPath, AllShortestPaths };

struct PatternElement {
  PatternElementKind kind = PatternElementKind::Chain;
  PatternChain chain;
};

struct PatternPart {
  std::optional<std::string> variable;  // the path variable
  PatternElement element;
};

struct Pattern {
  std::vector<PatternPart> parts;  // never empty
};

// ---- clauses and queries ------------------------------------------------------------------------

enum class SortDirection : std::uint8_t { Ascending, Descending };

struct OrderItem {
  Expression expression;
  SortDirection direction = SortDirection::Ascending;
};

struct ProjectionItem {
  Expression expression;
  std::optional<std::string> alias;
  // The source text of the expression without surrounding white space; always set by the builder.
  std::optional<std::string> original_text;
};

// `All` projects every bound name; the builder always produces `Explicit` (an empty list for a lone
// star, which query execution projects exactly like `All`).
enum class ProjectionItemsKind : std::uint8_t { All, Explicit };
using ProjectionItems = Tagged<ProjectionItemsKind, std::monostate, std::vector<ProjectionItem>>;

struct Projection {
  bool distinct = false;
  // "*" was written, alone or before explicit items: every visible variable is projected first.
  bool star = false;
  ProjectionItems items = ProjectionItems::make<ProjectionItemsKind::All>();
  std::optional<std::vector<OrderItem>> order_by;
  std::optional<Expression> skip;
  std::optional<Expression> limit;
};

enum class HintKind : std::uint8_t { UseIndex, UseScan, UseJoin };

struct IndexHint {
  std::string variable;
  std::string label;
  std::string property;
};
struct ScanHint {
  std::string variable;
  std::string label;
};
using Hint = Tagged<HintKind, IndexHint, ScanHint, std::vector<std::string>>;

enum class SetItemKind : std::uint8_t { Property, AllProperties, MergeProperties, Labels };

struct SetProperty {
  Expression target;
  std::string key;
  Expression value;
};
struct SetVariable {  // AllProperties (=) and MergeProperties (+=)
  std::string variable;
  Expression value;
};
struct VariableLabels {  // SET and REMOVE of labels
  std::string variable;
  std::vector<std::string> labels;
};
using SetItem = Tagged<SetItemKind, SetProperty, SetVariable, SetVariable, VariableLabels>;

enum class RemoveItemKind : std::uint8_t { Labels, Property };

struct RemoveProperty {
  Expression target;
  std::string key;
};
using RemoveItem = Tagged<RemoveItemKind, VariableLabels, RemoveProperty>;

struct MatchClause {
  Pattern pattern;
  std::optional<Expression> where_clause;
  std::vector<Hint> hints;
};

struct CreateClause {
  Pattern pattern;
};

struct SetClause {
  std::vector<SetItem> items;
};

struct MergeClause {
  PatternPart pattern;
  std::optional<SetClause> on_create;
  std::optional<SetClause> on_match;
};

struct DeleteClause {
  std::vector<Expression> expressions;
  bool detach = false;
};

struct RemoveClause {
  std::vector<RemoveItem> items;
};

struct WithClause {
  Projection projection;
  std::optional<Expression> where_clause;
};

struct ReturnClause {
  Projection projection;
};

struct UnwindClause {
  Expression expression;
  std::string variable;
};

class Clause;

struct ForeachClause {
  std::string variable;
  Expression expression;
  // The body: updating clauses only (Create, Merge, Set, Delete, Remove, Foreach); the builder
  // accepts no other kind.
  std::vector<Clause> clauses;
};

struct ProcedureCall {
  std::vector<std::string> namespace_parts;  // the dotted prefix, empty for a bare name
  std::string name;
  std::vector<Expression> arguments;
};

struct YieldItem {
  std::string name;  // the procedure's output column
  std::optional<std::string> alias;
};

enum class YieldItemsKind : std::uint8_t { All, Explicit };
using YieldItems = Tagged<YieldItemsKind, std::monostate, std::vector<YieldItem>>;

struct YieldClause {
  YieldItems items = YieldItems::make<YieldItemsKind::All>();
  std::optional<Expression> where_clause;
};

struct CallClause {
  ProcedureCall procedure;
  std::optional<YieldClause> yield_items;
};

enum class ClauseKind : std::uint8_t {
  Match,
  OptionalMatch,
  Create,
  Merge,
  Delete,
  Set,
  Remove,
  With,
  Return,
  Unwind,
  Foreach,
  Call,
};

using ClauseBase =
    Tagged<ClauseKind, MatchClause, MatchClause, CreateClause, MergeClause, DeleteClause, SetClause,
           RemoveClause, WithClause, ReturnClause, UnwindClause, ForeachClause, CallClause>;

// One clause of a query part or of a FOREACH body (a class, so that FOREACH can hold clauses).
class Clause : public ClauseBase {
 public:
  Clause(ClauseBase base) : ClauseBase(std::move(base)) {}  // NOLINT: implicit
};

struct SingleQuery {
  std::vector<Clause> clauses;  // never empty
};

struct Query {
  std::vector<SingleQuery> parts;  // never empty
  bool union_all = false;          // the ALL of the last UNION decides for the whole query
};

enum class StatementKind : std::uint8_t { CreateIndex, DropIndex, Query };

struct IndexStatement {
  std::string label;
  std::string property;
};

using Statement = Tagged<StatementKind, IndexStatement, IndexStatement, Query>;

// ---- expression records and nodes ---------------------------------------------------------------

struct FunctionCall {
  std::vector<std::string> namespace_parts;
  std::string name;  // as written, letter case kept
  std::vector<Expression> arguments;
  bool distinct = false;

  // The namespace parts and the name joined with ".".
  std::string qualified_name() const;
};

struct CaseExpression {
  std::optional<Expression> operand;                            // simple form only
  std::vector<std::pair<Expression, Expression>> alternatives;  // (WHEN, THEN), never empty
  std::optional<Expression> default_value;                      // ELSE
};

struct ListComprehension {
  std::string variable;
  Expression list;
  std::optional<Expression> filter;
  std::optional<Expression> projection;
};

struct PatternComprehension {
  std::optional<std::string> variable;  // the path variable
  Pattern pattern;
  std::optional<Expression> filter;
  Expression projection;
};

struct ReduceExpression {
  std::string accumulator;
  Expression init;
  std::string variable;
  Expression list;
  Expression expression;
};

struct QuantifierExpression {
  QuantifierKind quantifier = QuantifierKind::All;
  std::string variable;
  Expression list;
  Expression condition;
};

// Payloads of the expression kinds that have no record of their own.
namespace expr {

struct Literal {
  Value value;  // Null, Boolean, Integer, Float or String
};
struct Parameter {
  std::string name;  // without the dollar sign
};
struct Variable {
  std::string name;
};
struct PropertyAccess {
  Expression object;
  std::string key;
};
struct IndexAccess {
  Expression collection;
  Expression index;
};
struct ListSlice {
  Expression list;
  std::optional<Expression> from;
  std::optional<Expression> to;
};
struct LabelCheck {
  Expression expression;
  std::vector<std::string> labels;
};
struct BinaryOp {
  Expression left;
  BinaryOperator op;
  Expression right;
};
struct UnaryOp {
  UnaryOperator op;
  Expression operand;
};
struct List {
  std::vector<Expression> items;
};
struct Map {
  ExpressionMap entries;
};
struct ExistsSubquery {
  Query query;
};
struct CountAll {};
struct StringPredicate {
  Expression left;
  StringOperator op;
  Expression right;
};
struct InPredicate {
  Expression element;
  Expression list;
};
struct NullPredicate {
  Expression expression;
  bool is_null;  // IS NULL when true, IS NOT NULL when false
};
struct PatternPredicate {
  Pattern pattern;
};
struct Parenthesized {
  Expression inner;
};

using NodeBase = Tagged<ExpressionKind, Literal, Parameter, Variable, PropertyAccess, IndexAccess,
                        ListSlice, LabelCheck, BinaryOp, UnaryOp, FunctionCall, List, Map,
                        CaseExpression, ListComprehension, PatternComprehension, ExistsSubquery,
                        CountAll, StringPredicate, InPredicate, NullPredicate, ReduceExpression,
                        QuantifierExpression, PatternPredicate, Parenthesized>;

// The heap node behind an `Expression`: one payload per kind, in kind order.
struct Node : NodeBase {
  explicit Node(NodeBase base) : NodeBase(std::move(base)) {}
};

}  // namespace expr

template <ExpressionKind K>
using ExpressionPayload = expr::Node::Payload<K>;

template <ExpressionKind K, typename... Args>
Expression Expression::make(Args&&... args) {
  return Expression(std::make_unique<expr::Node>(
      expr::NodeBase::make<K>(ExpressionPayload<K>{std::forward<Args>(args)...})));
}

inline Expression::Expression(const Expression& other)
    : node_(std::make_unique<expr::Node>(*other.node_)) {}

inline Expression& Expression::operator=(const Expression& other) {
  if (this != &other) node_ = std::make_unique<expr::Node>(*other.node_);
  return *this;
}

inline Expression::~Expression() = default;

inline ExpressionKind Expression::kind() const noexcept { return node_->kind(); }

template <ExpressionKind K>
const auto& Expression::get() const noexcept {
  return static_cast<const expr::Node&>(*node_).get<K>();
}

template <ExpressionKind K>
auto& Expression::get() noexcept {
  return node_->get<K>();
}

}  // namespace kestrin::ast
