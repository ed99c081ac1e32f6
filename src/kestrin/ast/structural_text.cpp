// The structural text renderer: one `put` per tree type, from leaves and containers up through
// patterns and clauses to statements.
#include "kestrin/ast/structural_text.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrin/value/debug_text.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin::ast {
namespace {

// ---- leaves -------------------------------------------------------------------------------------

// Texts are quoted as in the value layer's debug text.
void put(std::string& out, std::string_view text) { append_debug_quoted(out, text); }
// An exact match for the string members of the tree. A string literal must not be passed to `put`:
// its pointer converts to bool ahead of string_view, so `put(out, "x")` would append `true`. Fixed
// words are therefore appended with `+=`.
void put(std::string& out, const std::string& text) { put(out, std::string_view(text)); }
// Written bare, so a flag `true` stays distinct from the text `"true"`, which keeps its quotes.
void put(std::string& out, bool flag) { out += flag ? "true" : "false"; }
// Decimal digits without quotes. The argument has to be std::uint32_t itself: a plain int converts
// equally well to bool and to this type, and such a call is ambiguous and does not compile.
void put(std::string& out, std::uint32_t number) { out += std::to_string(number); }

void put(std::string& out, SortDirection direction) {
  // A two-way test rather than a name table: whatever is not Ascending is written as Descending,
  // so a third direction would need its own branch.
  out += direction == SortDirection::Ascending ? "Ascending" : "Descending";
}
void put(std::string& out, RelationshipDirection direction) {
  // Indexed by the enumerator's numeric value, so the names must stand in the enumerators' order,
  // counted from 0 without gaps: value 2 gives `Both`. The index is not checked, so a new
  // enumerator needs its name added here at the same position.
  static constexpr std::string_view kNames[] = {"Outgoing", "Incoming", "Both"};
  out += kNames[static_cast<int>(direction)];
}
void put(std::string& out, BinaryOperator op) {
  // Sixteen names for the values 0 to 15, in enumerator order; value 6, for example, is `Equal`.
  // Inserting an operator in the middle of the enum shifts the later ones, and the table must
  // shift with it or the text names the wrong operator.
  static constexpr std::string_view kNames[] = {
      "Add",   "Subtract", "Multiply", "Divide",          "Modulo",      "Power",
      "Equal", "NotEqual", "LessThan", "LessThanOrEqual", "GreaterThan", "GreaterThanOrEqual",
      "And",   "Or",       "Xor",      "RegexMatch"};
  out += kNames[static_cast<int>(op)];
}
void put(std::string& out, UnaryOperator op) {
  // The same positional rule holds here: value 1 is written as `Negate`.
  static constexpr std::string_view kNames[] = {"Not", "Negate", "Positive"};
  out += kNames[static_cast<int>(op)];
}
void put(std::string& out, StringOperator op) {
  static constexpr std::string_view kNames[] = {"StartsWith", "EndsWith", "Contains"};
  out += kNames[static_cast<int>(op)];
}
void put(std::string& out, QuantifierKind kind) {
  // `None` is also what an absent optional is written as. The two do not get mixed up because a
  // quantifier is written under its own field name, as `quantifier: None`.
  static constexpr std::string_view kNames[] = {"All", "Any", "None", "Single"};
  out += kNames[static_cast<int>(kind)];
}

// ---- containers ---------------------------------------------------------------------------------

// Every overload is declared before the templates below, which find them by ordinary lookup.
void put(std::string& out, const Expression& expression);
// Argument-dependent lookup cannot stand in for these declarations: it searches the namespace of a
// tree type but not the unnamed namespace nested in it. A new tree type needs its line here, or a
// vector, optional or record field of that type will not find its overload.
void put(std::string& out, const ExpressionMap& map);
void put(std::string& out, const FunctionCall& call);
void put(std::string& out, const CaseExpression& expression);
void put(std::string& out, const ListComprehension& comprehension);
void put(std::string& out, const PatternComprehension& comprehension);
void put(std::string& out, const ReduceExpression& reduce);
void put(std::string& out, const QuantifierExpression& quantifier);
void put(std::string& out, const Properties& properties);
void put(std::string& out, const NodePattern& node);
void put(std::string& out, const RelationshipPattern& relationship);
void put(std::string& out, const RelationshipLength& length);
void put(std::string& out, const PatternChain& chain);
void put(std::string& out, const PatternElement& element);
void put(std::string& out, const PatternPart& part);
void put(std::string& out, const Pattern& pattern);
void put(std::string& out, const Statement& statement);
void put(std::string& out, const IndexStatement& statement);
void put(std::string& out, const Query& query);
void put(std::string& out, const SingleQuery& query);
void put(std::string& out, const Clause& clause);
void put(std::string& out, const MatchClause& clause);
void put(std::string& out, const CreateClause& clause);
void put(std::string& out, const MergeClause& clause);
void put(std::string& out, const DeleteClause& clause);
void put(std::string& out, const SetClause& clause);
void put(std::string& out, const RemoveClause& clause);
void put(std::string& out, const WithClause& clause);
void put(std::string& out, const ReturnClause& clause);
void put(std::string& out, const UnwindClause& clause);
void put(std::string& out, const ForeachClause& clause);
void put(std::string& out, const CallClause& clause);
void put(std::string& out, const Hint& hint);
void put(std::string& out, const SetItem& item);
void put(std::string& out, const RemoveItem& item);
void put(std::string& out, const OrderItem& item);
void put(std::string& out, const ProjectionItem& item);
void put(std::string& out, const ProjectionItems& items);
void put(std::string& out, const Projection& projection);
void put(std::string& out, const ProcedureCall& call);
void put(std::string& out, const YieldItem& item);
void put(std::string& out, const YieldItems& items);
void put(std::string& out, const YieldClause& clause);

// The container templates are declared ahead of their bodies so that they can nest in any order.
// The optional's body, for instance, can reach the vector overload although that is defined after
// it.
template <typename T>
void put(std::string& out, const std::optional<T>& value);
template <typename A, typename B>
void put(std::string& out, const std::pair<A, B>& pair);
template <typename T>
void put(std::string& out, const std::vector<T>& items);

// The value is wrapped rather than written alone, which keeps absent and empty apart: no list is
// `None`, an empty list is `Some([])`. Likewise the text None in an optional gives `Some("None")`.
template <typename T>
void put(std::string& out, const std::optional<T>& value) {
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(";
  put(out, *value);
  out += ')';
}

// Both halves go through overload resolution on their own types, so a pair of a text and a flag
// comes out as `("a", true)`.
template <typename A, typename B>
void put(std::string& out, const std::pair<A, B>& pair) {
  out += '(';
  put(out, pair.first);
  out += ", ";
  put(out, pair.second);
  out += ')';
}

// An empty list is `[]`. Elements are written in stored order and duplicates are kept, so two
// trees that differ only in the order of a list have different texts.
template <typename T>
void put(std::string& out, const std::vector<T>& items) {
  out += '[';
  bool first = true;
  for (const T& item : items) {
    // The separator goes before each element but the first, so no trailing comma has to be
    // removed: three elements give `[a, b, c]`.
    if (!first) out += ", ";
    first = false;
    put(out, item);
  }
  out += ']';
}

// A record: `Name { a: x, b: y }`.
class Record {
 public:
  // The name and opening brace are written at once, straight into the caller's string, so the text
  // follows the order of the calls: constructor, then `field` for each member, then `end`. No
  // buffer is kept, and nothing can be reordered afterwards.
  Record(std::string& out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += " { ";
  }
  // The static type of `value` picks the `put` overload, so nested records, lists and optionals
  // need no special handling here. Returning the record lets the calls be chained on a temporary
  // that lives until the end of the statement.
  template <typename T>
  Record& field(std::string_view name, const T& value) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    put(out_, value);
    return *this;
  }
  // The closing brace is not written by a destructor, so a chain that leaves out `end()` yields an
  // unclosed record. With no fields at all the result would be the name and `{  }`, with two
  // spaces.
  void end() { out_ += " }"; }

 private:
  // Borrowed, not owned: the string must outlive the record, which holds here because each record
  // is a temporary inside one statement.
  std::string& out_;
  bool first_ = true;
};

// A kind with payload: `Name(a, b)`.
template <typename... Ts>
void kind(std::string& out, std::string_view name, const Ts&... payload) {
  out += name;
  out += '(';
  // The fold over the comma operator below runs strictly left to right. Each step writes the
  // separator, clears `first`, then writes one payload, so two payloads give `Name(a, b)`. With no
  // payload the result would be `Name()`, which is why kinds without one append their bare name
  // instead of calling this.
  bool first = true;
  ((out += first ? "" : ", ", first = false, put(out, payload)), ...);
  out += ')';
}

// ---- patterns -----------------------------------------------------------------------------------

void put(std::string& out, const ExpressionMap& map) {
  // Unlike a record, a map has no name and no spaces inside its braces, and an empty one is `{}`.
  // Entries come in the map's own iteration order. Keys pass through `put` as values do, so a text
  // key is quoted, whereas the field names of a record are bare.
  out += '{';
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out += ", ";
    first = false;
    put(out, key);
    out += ": ";
    put(out, value);
  }
  out += '}';
}

void put(std::string& out, const Properties& properties) {
  // The kind is tested first and the payload is then fetched by that same kind; the two must stay
  // paired. There is no default case, so a compiler that warns about unhandled enumerators can
  // point here when a kind is added. An unhandled kind would append nothing.
  switch (properties.kind()) {
    case PropertiesKind::Parameter:
      return kind(out, "Parameter", properties.get<PropertiesKind::Parameter>());
    case PropertiesKind::Map: return kind(out, "Map", properties.get<PropertiesKind::Map>());
  }
}

void put(std::string& out, const NodePattern& node) {
  // Fields are written whether or not they hold anything, here and in the other records, so the
  // shape of a record's text does not depend on its contents.
  Record(out, "NodePattern")
      .field("variable", node.variable)
      .field("labels", node.labels)
      .field("properties", node.properties)
      .end();
}

void put(std::string& out, const RelationshipLength& length) {
  // `min_explicit` is part of the text, so two lengths with equal bounds still compare as
  // different when only this flag differs.
  Record(out, "RelationshipLength")
      .field("min", length.min)
      .field("max", length.max)
      .field("min_explicit", length.min_explicit)
      .end();
}

void put(std::string& out, const RelationshipPattern& relationship) {
  // The names and their order here are the text's format. Renaming or moving a field changes the
  // rendering of every tree that contains a relationship, and so any text that is compared with
  // it.
  Record(out, "RelationshipPattern")
      .field("variable", relationship.variable)
      .field("types", relationship.types)
      .field("length", relationship.length)
      .field("properties", relationship.properties)
      .field("direction", relationship.direction)
      .end();
}

void put(std::string& out, const PatternChain& chain) {
  Record(out, "PatternChain").field("start", chain.start).field("chain", chain.chain).end();
}

void put(std::string& out, const PatternElement& element) {
  // The two shortest-path kinds wrap the same inner text as a plain chain: `Chain(PatternChain {
  // ... })` becomes `ShortestPath(Chain(PatternChain { ... }))`. A plain chain returns at once;
  // the others write only their opening part and break.
  switch (element.kind) {
    case PatternElementKind::Chain: return kind(out, "Chain", element.chain);
    case PatternElementKind::ShortestPath: out += "ShortestPath("; break;
    case PatternElementKind::AllShortestPaths: out += "AllShortestPaths("; break;
  }
  // Reached only after an outer name and its open parenthesis were written; the parenthesis
  // appended next closes that outer one, since `kind` closes its own.
  kind(out, "Chain", element.chain);
  out += ')';
}

void put(std::string& out, const PatternPart& part) {
  Record(out, "PatternPart").field("variable", part.variable).field("element", part.element).end();
}

void put(std::string& out, const Pattern& pattern) {
  Record(out, "Pattern").field("parts", pattern.parts).end();
}

// ---- clauses ------------------------------------------------------------------------------------

void put(std::string& out, const Hint& hint) {
  switch (hint.kind()) {
    case HintKind::UseIndex: {
      // The hint's members are spread out as positional arguments, with no inner `IndexHint { ...
      // }` record, so their order carries the meaning: variable, label, property.
      const IndexHint& index = hint.get<HintKind::UseIndex>();
      return kind(out, "UseIndex", index.variable, index.label, index.property);
    }
    case HintKind::UseScan: {
      const ScanHint& scan = hint.get<HintKind::UseScan>();
      return kind(out, "UseScan", scan.variable, scan.label);
    }
    case HintKind::UseJoin: return kind(out, "UseJoin", hint.get<HintKind::UseJoin>());
  }
}

void put(std::string& out, const SetItem& item) {
  switch (item.kind()) {
    case SetItemKind::Property: {
      const SetProperty& set = item.get<SetItemKind::Property>();
      return kind(out, "Property", set.target, set.key, set.value);
    }
    case SetItemKind::AllProperties: {
      // This kind and MergeProperties hold the same payload type and print the same arguments. The
      // kind's name is the only thing in the text that tells replacing from merging.
      const SetVariable& set = item.get<SetItemKind::AllProperties>();
      return kind(out, "AllProperties", set.variable, set.value);
    }
    case SetItemKind::MergeProperties: {
      const SetVariable& set = item.get<SetItemKind::MergeProperties>();
      return kind(out, "MergeProperties", set.variable, set.value);
    }
    case SetItemKind::Labels: {
      const VariableLabels& set = item.get<SetItemKind::Labels>();
      return kind(out, "Labels", set.variable, set.labels);
    }
  }
}

void put(std::string& out, const RemoveItem& item) {
  // A Labels item here has the same text as a Labels item of SetItem with equal contents. Inside a
  // tree the enclosing `SetClause` or `RemoveClause` separates them; two items rendered on their
  // own cannot be told apart. Property differs, as it has no value argument here.
  switch (item.kind()) {
    case RemoveItemKind::Labels: {
      const VariableLabels& remove = item.get<RemoveItemKind::Labels>();
      return kind(out, "Labels", remove.variable, remove.labels);
    }
    case RemoveItemKind::Property: {
      const RemoveProperty& remove = item.get<RemoveItemKind::Property>();
      return kind(out, "Property", remove.target, remove.key);
    }
  }
}

void put(std::string& out, const SetClause& clause) {
  Record(out, "SetClause").field("items", clause.items).end();
}

void put(std::string& out, const OrderItem& item) {
  Record(out, "OrderItem")
      .field("expression", item.expression)
      .field("direction", item.direction)
      .end();
}

void put(std::string& out, const ProjectionItem& item) {
  // `original_text` takes part in the rendering, so two items with equal expressions and aliases
  // but different source spelling have different texts.
  Record(out, "ProjectionItem")
      .field("expression", item.expression)
      .field("alias", item.alias)
      .field("original_text", item.original_text)
      .end();
}

void put(std::string& out, const ProjectionItems& items) {
  switch (items.kind()) {
    // No payload, so the bare word and no parentheses. An explicit list, even an empty one, is
    // still written as `Explicit(...)` and cannot be mistaken for it.
    case ProjectionItemsKind::All: out += "All"; return;
    case ProjectionItemsKind::Explicit:
      return kind(out, "Explicit", items.get<ProjectionItemsKind::Explicit>());
  }
}

void put(std::string& out, const Projection& projection) {
  // Shared by the WITH and RETURN records, which both nest it under `projection`; a change to
  // these fields shows in both.
  Record(out, "Projection")
      .field("distinct", projection.distinct)
      .field("items", projection.items)
      .field("order_by", projection.order_by)
      .field("skip", projection.skip)
      .field("limit", projection.limit)
      .end();
}

void put(std::string& out, const ProcedureCall& call) {
  Record(out, "ProcedureCall")
      .field("namespace", call.namespace_parts)
      .field("name", call.name)
      .field("arguments", call.arguments)
      .end();
}

void put(std::string& out, const YieldItem& item) {
  Record(out, "YieldItem").field("name", item.name).field("alias", item.alias).end();
}

void put(std::string& out, const YieldItems& items) {
  // Gives the same words, `All` and `Explicit(...)`, as the projection's items; only the record
  // around them says which is meant.
  switch (items.kind()) {
    case YieldItemsKind::All: out += "All"; return;
    case YieldItemsKind::Explicit:
      return kind(out, "Explicit", items.get<YieldItemsKind::Explicit>());
  }
}

void put(std::string& out, const YieldClause& clause) {
  Record(out, "YieldClause")
      .field("items", clause.items)
      .field("where_clause", clause.where_clause)
      .end();
}

void put(std::string& out, const MatchClause& clause) {
  // Nothing in this record says whether the match is optional. That is told by the name the Clause
  // overload puts around it: `Match(MatchClause { ... })` or `OptionalMatch(MatchClause { ... })`.
  Record(out, "MatchClause")
      .field("pattern", clause.pattern)
      .field("where_clause", clause.where_clause)
      .field("hints", clause.hints)
      .end();
}

void put(std::string& out, const CreateClause& clause) {
  Record(out, "CreateClause").field("pattern", clause.pattern).end();
}

void put(std::string& out, const MergeClause& clause) {
  Record(out, "MergeClause")
      .field("pattern", clause.pattern)
      .field("on_create", clause.on_create)
      .field("on_match", clause.on_match)
      .end();
}

void put(std::string& out, const DeleteClause& clause) {
  Record(out, "DeleteClause")
      .field("expressions", clause.expressions)
      .field("detach", clause.detach)
      .end();
}

void put(std::string& out, const RemoveClause& clause) {
  Record(out, "RemoveClause").field("items", clause.items).end();
}

void put(std::string& out, const WithClause& clause) {
  Record(out, "WithClause")
      .field("projection", clause.projection)
      .field("where_clause", clause.where_clause)
      .end();
}

void put(std::string& out, const ReturnClause& clause) {
  Record(out, "ReturnClause").field("projection", clause.projection).end();
}

void put(std::string& out, const UnwindClause& clause) {
  Record(out, "UnwindClause")
      .field("expression", clause.expression)
      .field("variable", clause.variable)
      .end();
}

void put(std::string& out, const ForeachClause& clause) {
  // The nested clauses go back through the Clause overload, which may lead here again, so
  // recursion is as deep as the loops are nested.
  Record(out, "ForeachClause")
      .field("variable", clause.variable)
      .field("expression", clause.expression)
      .field("clauses", clause.clauses)
      .end();
}

void put(std::string& out, const CallClause& clause) {
  Record(out, "CallClause")
      .field("procedure", clause.procedure)
      .field("yield_items", clause.yield_items)
      .end();
}

void put(std::string& out, const Clause& clause) {
  // The order must be that of the variant's alternatives, since the index picks the name: index 9
  // gives `Unwind(UnwindClause { ... })`. Using the index rather than the payload's type lets
  // alternatives of one type carry different names.
  static constexpr std::string_view kNames[] = {"Match",  "OptionalMatch", "Create",  "Merge",
                                                "Delete", "Set",           "Remove",  "With",
                                                "Return", "Unwind",        "Foreach", "Call"};
  // The generic lambda is instantiated for each alternative, so `kind` sees the concrete clause
  // type and the matching `put` is chosen at compile time. An alternative without a usable
  // overload fails to compile.
  std::visit([&](const auto& payload) { kind(out, kNames[clause.variant().index()], payload); },
             clause.variant());
}

void put(std::string& out, const SingleQuery& query) {
  Record(out, "SingleQuery").field("clauses", query.clauses).end();
}

void put(std::string& out, const Query& query) {
  // The parts and the union flags are written as two separate fields, as they are stored, not
  // interleaved in the order of the query's source.
  Record(out, "Query").field("parts", query.parts).field("union_all", query.union_all).end();
}

void put(std::string& out, const IndexStatement& statement) {
  // The record does not say whether the index is created or dropped; the Statement overload
  // supplies that as the name around it.
  Record(out, "IndexStatement")
      .field("label", statement.label)
      .field("property", statement.property)
      .end();
}

void put(std::string& out, const Statement& statement) {
  switch (statement.kind()) {
    case StatementKind::CreateIndex:
      return kind(out, "CreateIndex", statement.get<StatementKind::CreateIndex>());
    case StatementKind::DropIndex:
      return kind(out, "DropIndex", statement.get<StatementKind::DropIndex>());
    // The kind and its record share a name, so a statement reads `Query(Query { ... })`, while a
    // query rendered directly starts at the inner record.
    case StatementKind::Query: return kind(out, "Query", statement.get<StatementKind::Query>());
  }
}

// ---- expressions --------------------------------------------------------------------------------

void put(std::string& out, const FunctionCall& call) {
  Record(out, "FunctionCall")
      .field("namespace", call.namespace_parts)
      .field("name", call.name)
      .field("arguments", call.arguments)
      .field("distinct", call.distinct)
      .end();
}

void put(std::string& out, const CaseExpression& expression) {
  Record(out, "CaseExpression")
      .field("operand", expression.operand)
      .field("alternatives", expression.alternatives)
      .field("default", expression.default_value)
      .end();
}

void put(std::string& out, const ListComprehension& comprehension) {
  Record(out, "ListComprehension")
      .field("variable", comprehension.variable)
      .field("list", comprehension.list)
      .field("filter", comprehension.filter)
      .field("projection", comprehension.projection)
      .end();
}

void put(std::string& out, const PatternComprehension& comprehension) {
  Record(out, "PatternComprehension")
      .field("variable", comprehension.variable)
      .field("pattern", comprehension.pattern)
      .field("filter", comprehension.filter)
      .field("projection", comprehension.projection)
      .end();
}

void put(std::string& out, const ReduceExpression& reduce) {
  // The fields follow the order in which the expression is evaluated: the starting accumulator,
  // then the loop's variable and list, then the step applied for each element.
  Record(out, "ReduceExpression")
      .field("accumulator", reduce.accumulator)
      .field("init", reduce.init)
      .field("variable", reduce.variable)
      .field("list", reduce.list)
      .field("expression", reduce.expression)
      .end();
}

void put(std::string& out, const QuantifierExpression& quantifier) {
  Record(out, "QuantifierExpression")
      .field("quantifier", quantifier.quantifier)
      .field("variable", quantifier.variable)
      .field("list", quantifier.list)
      .field("condition", quantifier.condition)
      .end();
}

// The centre of the recursion: operands are handed to `kind`, whose `put` calls come back here.
// Comparing property `age` of `n` with 3 gives `BinaryOp(PropertyAccess(Variable("n"), "age"),
// GreaterThan, Literal(Integer(3)))`. Nesting in the text shows the grouping, so no precedence
// rules are needed to read it.
void put(std::string& out, const Expression& expression) {
  using K = ExpressionKind;
  switch (expression.kind()) {
    case K::Literal:
      out += "Literal(";
      // Written by hand instead of through `kind`, because the literal's value is rendered by the
      // value layer and has no `put` overload of its own.
      Value::append_debug_text(out, expression.get<K::Literal>().value);
      out += ')';
      return;
    case K::Parameter: return kind(out, "Parameter", expression.get<K::Parameter>().name);
    case K::Variable: return kind(out, "Variable", expression.get<K::Variable>().name);
    case K::PropertyAccess: {
      const auto& access = expression.get<K::PropertyAccess>();
      return kind(out, "PropertyAccess", access.object, access.key);
    }
    case K::IndexAccess: {
      const auto& access = expression.get<K::IndexAccess>();
      return kind(out, "IndexAccess", access.collection, access.index);
    }
    case K::ListSlice: {
      const auto& slice = expression.get<K::ListSlice>();
      // The three arguments keep fixed places, list, from, to, so a lower bound cannot be confused
      // with an upper one.
      return kind(out, "ListSlice", slice.list, slice.from, slice.to);
    }
    case K::LabelCheck: {
      const auto& check = expression.get<K::LabelCheck>();
      return kind(out, "LabelCheck", check.expression, check.labels);
    }
    case K::BinaryOp: {
      const auto& op = expression.get<K::BinaryOp>();
      // The operator stands between its operands, as in the source; a unary operator comes first.
      // The string predicates below follow the binary order.
      return kind(out, "BinaryOp", op.left, op.op, op.right);
    }
    case K::UnaryOp: {
      const auto& op = expression.get<K::UnaryOp>();
      return kind(out, "UnaryOp", op.op, op.operand);
    }
    case K::FunctionCall: return kind(out, "FunctionCall", expression.get<K::FunctionCall>());
    // Only the items are passed, so a list is `List([a, b])` with no inner record. The map case
    // does the same and gives `Map({...})`, while kinds that pass their whole payload, such as
    // FunctionCall, repeat the name: `FunctionCall(FunctionCall { ... })`.
    case K::List: return kind(out, "List", expression.get<K::List>().items);
    case K::Map: return kind(out, "Map", expression.get<K::Map>().entries);
    case K::Case: return kind(out, "Case", expression.get<K::Case>());
    case K::ListComprehension:
      return kind(out, "ListComprehension", expression.get<K::ListComprehension>());
    case K::PatternComprehension:
      return kind(out, "PatternComprehension", expression.get<K::PatternComprehension>());
    case K::ExistsSubquery:
      // Leads from an expression back to the query overloads, so the recursion can run through
      // whole clauses below an expression.
      return kind(out, "ExistsSubquery", expression.get<K::ExistsSubquery>().query);
    case K::CountAll: out += "CountAll"; return;
    case K::StringPredicate: {
      const auto& predicate = expression.get<K::StringPredicate>();
      return kind(out, "StringPredicate", predicate.left, predicate.op, predicate.right);
    }
    case K::InPredicate: {
      const auto& predicate = expression.get<K::InPredicate>();
      return kind(out, "InPredicate", predicate.element, predicate.list);
    }
    case K::NullPredicate: {
      const auto& predicate = expression.get<K::NullPredicate>();
      // The operand is followed by `true` or `false`, so a test for null and its negation differ
      // only in that last word.
      return kind(out, "NullPredicate", predicate.expression, predicate.is_null);
    }
    case K::Reduce: return kind(out, "Reduce", expression.get<K::Reduce>());
    case K::Quantifier: return kind(out, "Quantifier", expression.get<K::Quantifier>());
    case K::PatternPredicate:
      return kind(out, "PatternPredicate", expression.get<K::PatternPredicate>().pattern);
    // Parentheses are a node of their own and are kept: a bracketed `n` is
    // `Parenthesized(Variable("n"))`, which differs from `Variable("n")` although both mean the
    // same value.
    case K::Parenthesized:
      return kind(out, "Parenthesized", expression.get<K::Parenthesized>().inner);
  }
}

}  // namespace

// These entry points give the unnamed namespace's overloads external names. They append and never
// clear `out`, so a caller can build up a longer text. Types without an entry, such as
// PatternElement, are rendered as part of the tree that holds them.
void append_structural_text(std::string& out, const Statement& statement) { put(out, statement); }
void append_structural_text(std::string& out, const Query& query) { put(out, query); }
void append_structural_text(std::string& out, const SingleQuery& query) { put(out, query); }
void append_structural_text(std::string& out, const Clause& clause) { put(out, clause); }
void append_structural_text(std::string& out, const Projection& projection) {
  put(out, projection);
}
void append_structural_text(std::string& out, const ProjectionItem& item) { put(out, item); }
void append_structural_text(std::string& out, const OrderItem& item) { put(out, item); }
void append_structural_text(std::string& out, const SetItem& item) { put(out, item); }
void append_structural_text(std::string& out, const RemoveItem& item) { put(out, item); }
void append_structural_text(std::string& out, const Hint& hint) { put(out, hint); }
void append_structural_text(std::string& out, const ProcedureCall& call) { put(out, call); }
void append_structural_text(std::string& out, const YieldClause& clause) { put(out, clause); }
void append_structural_text(std::string& out, const Pattern& pattern) { put(out, pattern); }
void append_structural_text(std::string& out, const PatternPart& part) { put(out, part); }
void append_structural_text(std::string& out, const NodePattern& node) { put(out, node); }
void append_structural_text(std::string& out, const RelationshipPattern& relationship) {
  put(out, relationship);
}
void append_structural_text(std::string& out, const Expression& expression) {
  put(out, expression);
}
// A map rendered directly starts at its brace; the `Map(...)` around it appears only when it is
// reached through an expression or through properties.
void append_structural_text(std::string& out, const ExpressionMap& map) { put(out, map); }

}  // namespace kestrin::ast
