// The statement compiler: clause by clause over each query part, with the schema of the rows
// between clauses, the column names of projections, the subqueries of EXISTS and the expressions
// that hold patterns, and the MATCH clauses it compiles as one.
#include "kestrin/exec/plan.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "kestrin/ast/structural_text.hpp"
#include "kestrin/common/error.hpp"
#include "kestrin/exec/planner.hpp"
#include "kestrin/exec/procedures.hpp"
#include "kestrin/match/plain_walk.hpp"

namespace kestrin::exec {

namespace {

using ast::ExpressionKind;

// True for names of hidden bookkeeping entries, which star projections skip.
bool is_hidden_name(std::string_view name) { return name.size() >= 2 && name.starts_with("__"); }

// Compiles the expressions that hold a pattern (match/pattern.hpp) or a subquery (below).
class PatternExpressions final : public eval::PatternExpressionCompiler {
 public:
  eval::Expr pattern_predicate(const ast::Pattern& pattern, const ast::Expression* where,
                               eval::Scope& scope) const override {
    return match::compile_pattern_predicate(pattern, where, scope);
  }
  eval::Expr pattern_comprehension(const ast::PatternComprehension& comprehension,
                                   eval::Scope& scope) const override {
    eval::Expr e = match::compile_pattern_comprehension(comprehension, scope);
    plan_pattern_comprehension(e);
    return e;
  }
  eval::Expr exists_subquery(const ast::expr::ExistsSubquery& subquery,
                             eval::Scope& scope) const override;
};

const PatternExpressions kPatternExpressions;

// The slots and scope of one clause's frame, opened on the input schema.
struct ClauseFrame {
  ClauseFrame(const Schema& input, const ValueMap& parameters)
      : scope(slots, parameters, kPatternExpressions) {
    for (std::size_t i = 0; i < input.size(); ++i) {
      scope.push(input.name(static_cast<SlotIndex>(i)), slots.allocate());
    }
  }
  eval::SlotAllocator slots;
  eval::Scope scope;
};

// Every Variable name an expression reads, in walk order with repeats, comprehension variables
// included. Without `into_patterns` the walk does not enter pattern predicates, pattern
// comprehensions and EXISTS subqueries: their reads are not the expression's own (a WITH carries
// only the expression's own reads past itself).
void collect_variables(const ast::Expression& expression, std::vector<std::string>& names,
                       bool into_patterns);
void collect_pattern(const ast::Pattern& pattern, std::vector<std::string>& names);
void collect_clause(const ast::Clause& clause, std::vector<std::string>& names);

template <typename Range>
void collect_all(const Range& expressions, std::vector<std::string>& names, bool into_patterns) {
  for (const ast::Expression& expression : expressions) {
    collect_variables(expression, names, into_patterns);
  }
}

void collect_variables(const ast::Expression& e, std::vector<std::string>& names,
                       bool into_patterns) {
  switch (e.kind()) {
    case ExpressionKind::Variable: names.push_back(e.get<ExpressionKind::Variable>().name); return;
    case ExpressionKind::PropertyAccess:
      collect_variables(e.get<ExpressionKind::PropertyAccess>().object, names, into_patterns);
      return;
    case ExpressionKind::IndexAccess:
      collect_variables(e.get<ExpressionKind::IndexAccess>().collection, names, into_patterns);
      collect_variables(e.get<ExpressionKind::IndexAccess>().index, names, into_patterns);
      return;
    case ExpressionKind::ListSlice: {
      const auto& slice = e.get<ExpressionKind::ListSlice>();
      collect_variables(slice.list, names, into_patterns);
      if (slice.from) collect_variables(*slice.from, names, into_patterns);
      if (slice.to) collect_variables(*slice.to, names, into_patterns);
      return;
    }
    case ExpressionKind::LabelCheck:
      collect_variables(e.get<ExpressionKind::LabelCheck>().expression, names, into_patterns);
      return;
    case ExpressionKind::BinaryOp:
      collect_variables(e.get<ExpressionKind::BinaryOp>().left, names, into_patterns);
      collect_variables(e.get<ExpressionKind::BinaryOp>().right, names, into_patterns);
      return;
    case ExpressionKind::UnaryOp:
      collect_variables(e.get<ExpressionKind::UnaryOp>().operand, names, into_patterns);
      return;
    case ExpressionKind::FunctionCall:
      collect_all(e.get<ExpressionKind::FunctionCall>().arguments, names, into_patterns);
      return;
    case ExpressionKind::List:
      collect_all(e.get<ExpressionKind::List>().items, names, into_patterns);
      return;
    case ExpressionKind::Map:
      for (const auto& entry : e.get<ExpressionKind::Map>().entries) {
        collect_variables(entry.second, names, into_patterns);
      }
      return;
    case ExpressionKind::Case: {
      const auto& c = e.get<ExpressionKind::Case>();
      if (c.operand) collect_variables(*c.operand, names, into_patterns);
      for (const auto& [when, then] : c.alternatives) {
        collect_variables(when, names, into_patterns);
        collect_variables(then, names, into_patterns);
      }
      if (c.default_value) collect_variables(*c.default_value, names, into_patterns);
      return;
    }
    case ExpressionKind::ListComprehension: {
      const auto& c = e.get<ExpressionKind::ListComprehension>();
      collect_variables(c.list, names, into_patterns);
      if (c.filter) collect_variables(*c.filter, names, into_patterns);
      if (c.projection) collect_variables(*c.projection, names, into_patterns);
      return;
    }
    case ExpressionKind::StringPredicate:
      collect_variables(e.get<ExpressionKind::StringPredicate>().left, names, into_patterns);
      collect_variables(e.get<ExpressionKind::StringPredicate>().right, names, into_patterns);
      return;
    case ExpressionKind::InPredicate:
      collect_variables(e.get<ExpressionKind::InPredicate>().element, names, into_patterns);
      collect_variables(e.get<ExpressionKind::InPredicate>().list, names, into_patterns);
      return;
    case ExpressionKind::NullPredicate:
      collect_variables(e.get<ExpressionKind::NullPredicate>().expression, names, into_patterns);
      return;
    case ExpressionKind::Reduce: {
      const auto& r = e.get<ExpressionKind::Reduce>();
      collect_variables(r.init, names, into_patterns);
      collect_variables(r.list, names, into_patterns);
      collect_variables(r.expression, names, into_patterns);
      return;
    }
    case ExpressionKind::Quantifier:
      collect_variables(e.get<ExpressionKind::Quantifier>().list, names, into_patterns);
      collect_variables(e.get<ExpressionKind::Quantifier>().condition, names, into_patterns);
      return;
    case ExpressionKind::Parenthesized:
      collect_variables(e.get<ExpressionKind::Parenthesized>().inner, names, into_patterns);
      return;
    case ExpressionKind::PatternPredicate:
      if (!into_patterns) return;
      collect_pattern(e.get<ExpressionKind::PatternPredicate>().pattern, names);
      return;
    case ExpressionKind::PatternComprehension: {
      if (!into_patterns) return;
      const auto& c = e.get<ExpressionKind::PatternComprehension>();
      collect_pattern(c.pattern, names);
      if (c.filter) collect_variables(*c.filter, names, into_patterns);
      collect_variables(c.projection, names, into_patterns);
      return;
    }
    case ExpressionKind::ExistsSubquery:
      if (!into_patterns) return;
      for (const ast::SingleQuery& part : e.get<ExpressionKind::ExistsSubquery>().query.parts) {
        for (const ast::Clause& clause : part.clauses) collect_clause(clause, names);
      }
      return;
    case ExpressionKind::Literal:
    case ExpressionKind::Parameter:
    case ExpressionKind::CountAll: return;
  }
}

void collect_properties(const std::optional<ast::Properties>& properties,
                        std::vector<std::string>& names) {
  if (!properties || properties->kind() != ast::PropertiesKind::Map) return;
  for (const auto& entry : properties->get<ast::PropertiesKind::Map>()) {
    collect_variables(entry.second, names, true);
  }
}

void collect_pattern(const ast::Pattern& pattern, std::vector<std::string>& names) {
  for (const auto& part : pattern.parts) {
    const ast::PatternChain& chain = part.element.chain;
    if (chain.start.variable) names.push_back(*chain.start.variable);
    collect_properties(chain.start.properties, names);
    for (const auto& [relationship, node] : chain.chain) {
      if (relationship.variable) names.push_back(*relationship.variable);
      collect_properties(relationship.properties, names);
      if (node.variable) names.push_back(*node.variable);
      collect_properties(node.properties, names);
    }
  }
}

void collect_projection(const ast::Projection& projection, std::vector<std::string>& names) {
  if (projection.items.kind() == ast::ProjectionItemsKind::Explicit) {
    for (const auto& item : projection.items.get<ast::ProjectionItemsKind::Explicit>()) {
      collect_variables(item.expression, names, true);
    }
  }
  if (projection.order_by) {
    for (const ast::OrderItem& item : *projection.order_by) {
      collect_variables(item.expression, names, true);
    }
  }
}

// The variables the clauses of a subquery read (updating clauses are refused there).
void collect_clause(const ast::Clause& clause, std::vector<std::string>& names) {
  switch (clause.kind()) {
    case ast::ClauseKind::Match:
    case ast::ClauseKind::OptionalMatch: {
      const ast::MatchClause& match = clause.kind() == ast::ClauseKind::Match
                                          ? clause.get<ast::ClauseKind::Match>()
                                          : clause.get<ast::ClauseKind::OptionalMatch>();
      collect_pattern(match.pattern, names);
      if (match.where_clause) collect_variables(*match.where_clause, names, true);
      return;
    }
    case ast::ClauseKind::Unwind:
      collect_variables(clause.get<ast::ClauseKind::Unwind>().expression, names, true);
      return;
    case ast::ClauseKind::With: {
      const auto& with = clause.get<ast::ClauseKind::With>();
      collect_projection(with.projection, names);
      if (with.where_clause) collect_variables(*with.where_clause, names, true);
      return;
    }
    case ast::ClauseKind::Return:
      collect_projection(clause.get<ast::ClauseKind::Return>().projection, names);
      return;
    case ast::ClauseKind::Call:
      collect_all(clause.get<ast::ClauseKind::Call>().procedure.arguments, names, true);
      return;
    default: return;
  }
}

// ---- MATCH clauses compiled as one
//
// A MATCH after another that only filters the rows of the first, or adds lone nodes or a step
// closing its chain, is merged into it where nothing changes but how the rows are found. The
// planner can then take the later clause's lookups, starts and anchors, or search its parts first,
// where a later clause is searched or tested for each row of the first.
//
// A MATCH after a MATCH `into` (neither OPTIONAL) finds, for each row of `into`, the matches of its
// own parts in their order, kept by its WHERE: as `into` with those parts after its own does, the
// nodes `into` binds bound there (the relationships of one part are told apart, those of two parts
// are not, as in two clauses). Merging keeps the rows, their order and their errors where:
//   - `into` has no WHERE (which would see only the merged matches, and miss their errors), and
//     neither has hints;
//   - property entries are literals or parameters, evaluated before the match either way and
//     unable to fail;
//   - inside EXISTS, where a WHERE keeps a row only where it is exactly true, no condition is
//     AND-ed before the later WHERE (which would make a truthy value true).
// Under the plain walk the clauses stay apart.

// Whether `pattern` binds `name`: to a path, a relationship or a node.
bool binds(const ast::Pattern& pattern, const std::string& name) {
  return std::any_of(pattern.parts.begin(), pattern.parts.end(), [&](const ast::PatternPart& part) {
    const ast::PatternChain& chain = part.element.chain;
    return part.variable == name || chain.start.variable == name ||
           std::any_of(chain.chain.begin(), chain.chain.end(), [&](const auto& step) {
             return step.first.variable == name || step.second.variable == name;
           });
  });
}

// The first node of `pattern` bound to `name`; null where there is none, or it is the end of a
// shortest path (whose search a filter on its end would change).
ast::NodePattern* first_node(ast::Pattern& pattern, const std::string& name) {
  for (ast::PatternPart& part : pattern.parts) {
    ast::PatternChain& chain = part.element.chain;
    ast::NodePattern* found = chain.start.variable == name ? &chain.start : nullptr;
    for (auto step = chain.chain.begin(); found == nullptr && step != chain.chain.end(); ++step) {
      if (step->second.variable == name) found = &step->second;
    }
    if (found != nullptr) {
      return part.element.kind == ast::PatternElementKind::Chain ? found : nullptr;
    }
  }
  return nullptr;
}

// `where` AND `condition`; `condition` where `where` is none.
void and_into(std::optional<ast::Expression>& where, ast::Expression condition) {
  where = where ? ast::Expression::make<ExpressionKind::BinaryOp>(
                      std::move(*where), ast::BinaryOperator::And, std::move(condition))
                : std::move(condition);
}

// Whether the property entries of `node`, if any, are a map of literals and parameters: evaluated
// before the match wherever they stand, unable to fail.
bool plain_entries(const ast::NodePattern& node) {
  if (!node.properties) return true;
  if (node.properties->kind() != ast::PropertiesKind::Map) return false;
  const ast::ExpressionMap& entries = node.properties->get<ast::PropertiesKind::Map>();
  return std::all_of(entries.begin(), entries.end(), [](const auto& entry) {
    return entry.second.kind() == ExpressionKind::Literal ||
           entry.second.kind() == ExpressionKind::Parameter;
  });
}

// Appends the entries of `node` (plain_entries) to those of `to`, a map, and drops them from
// `node`; false, changing nothing, where `to` has one of their keys or its entries are a parameter.
bool move_entries(ast::NodePattern& node, ast::NodePattern& to) {
  if (!to.properties)
    to.properties = ast::Properties::make<ast::PropertiesKind::Map>(ast::ExpressionMap());
  if (to.properties->kind() != ast::PropertiesKind::Map) return false;
  ast::ExpressionMap& entries = to.properties->get<ast::PropertiesKind::Map>();
  const ast::ExpressionMap& moved = node.properties->get<ast::PropertiesKind::Map>();
  for (const auto& entry : moved) {
    if (entries.find(entry.first) != nullptr) return false;
  }
  for (const auto& [key, value] : moved) entries.append_new(key, value);
  node.properties.reset();
  return true;
}

// merged_match for a MATCH `filter` of lone nodes.
std::optional<ast::MatchClause> with_lone_nodes(const ast::MatchClause& into,
                                                const ast::MatchClause& filter, bool exactly_true) {
  const auto lone_node = [](const ast::PatternPart& part) {
    return !part.variable && part.element.kind == ast::PatternElementKind::Chain &&
           part.element.chain.chain.empty() && part.element.chain.start.variable;
  };
  if (into.where_clause || !into.hints.empty() || !filter.hints.empty() ||
      !std::all_of(filter.pattern.parts.begin(), filter.pattern.parts.end(), lone_node)) {
    return std::nullopt;
  }
  ast::Pattern pattern = into.pattern;
  std::optional<ast::Expression> where;
  for (const ast::PatternPart& part : filter.pattern.parts) {
    const ast::NodePattern& node = part.element.chain.start;
    if (!plain_entries(node)) return std::nullopt;
    if (!binds(pattern, *node.variable)) {
      // A new node is worth a part only where its entries can find it: as parts of one MATCH,
      // nodes found by walks, joined by the WHERE, were measured slower than as two clauses.
      if (!node.properties) return std::nullopt;
      pattern.parts.push_back(part);
      continue;
    }
    ast::NodePattern* bound = first_node(pattern, *node.variable);
    if (bound == nullptr) return std::nullopt;
    if (!bound->labels.empty()) {
      bound->labels.insert(bound->labels.end(), node.labels.begin(), node.labels.end());
    } else if (!node.labels.empty()) {
      // Labels would make a node without them walk its first label's members, in another order.
      and_into(where,
               ast::Expression::make<ExpressionKind::LabelCheck>(
                   ast::Expression::make<ExpressionKind::Variable>(*node.variable), node.labels));
    }
    if (!node.properties) continue;
    ast::NodePattern entries_of = node;
    if (!move_entries(entries_of, *bound)) return std::nullopt;
  }
  if (filter.where_clause) {
    if (where && exactly_true) return std::nullopt;
    and_into(where, *filter.where_clause);
  }
  return ast::MatchClause{std::move(pattern), std::move(where), {}};
}

// Whether `e` is `x <> y` of the variables `a` and `b`, in either order.
bool tells_apart(const ast::Expression& e, const std::string& a, const std::string& b) {
  if (e.kind() != ExpressionKind::BinaryOp) return false;
  const auto& op = e.get<ExpressionKind::BinaryOp>();
  if (op.op != ast::BinaryOperator::NotEqual || op.left.kind() != ExpressionKind::Variable ||
      op.right.kind() != ExpressionKind::Variable) {
    return false;
  }
  const std::string& left = op.left.get<ExpressionKind::Variable>().name;
  const std::string& right = op.right.get<ExpressionKind::Variable>().name;
  return (left == a && right == b) || (left == b && right == a);
}

// Appends the conjuncts of `e` to `out`: the operands of its ANDs, in order.
void add_conjuncts(const ast::Expression& e, std::vector<const ast::Expression*>& out) {
  if (e.kind() == ExpressionKind::BinaryOp &&
      e.get<ExpressionKind::BinaryOp>().op == ast::BinaryOperator::And) {
    add_conjuncts(e.get<ExpressionKind::BinaryOp>().left, out);
    add_conjuncts(e.get<ExpressionKind::BinaryOp>().right, out);
    return;
  }
  out.push_back(&e);
}

// Whether relationships of the types `a` and `b` (none: any) may be one.
bool types_meet(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return a.empty() || b.empty() || std::any_of(a.begin(), a.end(), [&](const std::string& type) {
           return std::find(b.begin(), b.end(), type) != b.end();
         });
}

// Whether `node` names a variable and puts no condition.
bool plain_variable(const ast::NodePattern& node) {
  return node.variable && node.labels.empty() && !node.properties;
}

// merged_match for a MATCH `next` of one step closing `into`'s one chain.
std::optional<ast::MatchClause> with_closing_step(const ast::MatchClause& into,
                                                  const ast::MatchClause& next, bool exactly_true) {
  if (into.where_clause || !into.hints.empty() || !next.hints.empty() ||
      into.pattern.parts.size() != 1 || next.pattern.parts.size() != 1) {
    return std::nullopt;
  }
  const ast::PatternPart& chain_part = into.pattern.parts.front();
  const ast::PatternPart& step_part = next.pattern.parts.front();
  const ast::PatternChain& chain = chain_part.element.chain;
  const ast::PatternChain& step = step_part.element.chain;
  if (chain_part.variable || step_part.variable ||
      chain_part.element.kind != ast::PatternElementKind::Chain ||
      step_part.element.kind != ast::PatternElementKind::Chain || chain.chain.empty() ||
      step.chain.size() != 1) {
    return std::nullopt;
  }
  const ast::NodePattern& last = chain.chain.back().second;
  const ast::RelationshipPattern& closing = step.chain.front().first;
  const ast::NodePattern& to = step.chain.front().second;
  const auto chain_binds_node = [&](const std::string& name) {
    return chain.start.variable == name ||
           std::any_of(chain.chain.begin(), chain.chain.end(),
                       [&](const auto& s) { return s.second.variable == name; });
  };
  // From the chain's last node, as the chain would go on: the closing relationships are then
  // met in the same order.
  if (!plain_variable(step.start) || !plain_variable(to) || step.start.variable != last.variable ||
      !chain_binds_node(*to.variable) || closing.length || closing.properties ||
      (closing.variable && binds(into.pattern, *closing.variable))) {
    return std::nullopt;
  }
  // The chain's relationships the closing one may be, which the WHERE must tell apart from it
  // first: a conjunct before one of them is computed for the matches it drops.
  std::vector<std::string> told;
  for (const auto& [relationship, node] : chain.chain) {
    if (relationship.length) return std::nullopt;
    if (!types_meet(relationship.types, closing.types)) continue;
    if (!closing.variable || !relationship.variable) return std::nullopt;
    told.push_back(*relationship.variable);
  }
  std::vector<const ast::Expression*> conjuncts;
  if (next.where_clause) add_conjuncts(*next.where_clause, conjuncts);
  if (conjuncts.size() < told.size()) return std::nullopt;
  std::vector<std::string> left = told;
  for (std::size_t i = 0; i < told.size(); ++i) {
    const auto apart = std::find_if(left.begin(), left.end(), [&](const std::string& name) {
      return tells_apart(*conjuncts[i], *closing.variable, name);
    });
    if (apart == left.end()) return std::nullopt;
    left.erase(apart);
  }
  std::optional<ast::Expression> where;
  for (std::size_t i = told.size(); i < conjuncts.size(); ++i) and_into(where, *conjuncts[i]);
  if (exactly_true && !told.empty() && where) return std::nullopt;
  ast::Pattern pattern = into.pattern;
  pattern.parts.front().element.chain.chain.emplace_back(closing, to);
  return ast::MatchClause{std::move(pattern), std::move(where), {}};
}

// `into` with `next`, the MATCH right after it, merged into it, or none where it does not merge;
// `exactly_true` inside EXISTS. What merges:
//   - lone nodes: a node `into` binds gets the labels and entries on the node where `into` binds
//     it first (a node without labels is given label tests in the WHERE instead, which never fail:
//     labels would make it walk another order; not a shortest path's end, whose search a filter
//     would change), a new node with property entries becomes a part of `into`; the WHERE of `next`
//     becomes `into`'s, after any label tests;
//   - a step closing `into`'s one chain: `(a)-[r1]->(b) MATCH (b)-[r2]->(a) WHERE r2 <> r1 AND ...`
//     is the chain `(a)-[r1]->(b)-[r2]->(a)` under the rest of the WHERE, where the step leaves
//     the chain's last node for a node of it, and the WHERE opens with r2 <> r for each
//     relationship r of the chain whose types r2's may share (a chain's relationships are told
//     apart): a match with r2 equal to one of them is one the WHERE drops before computing anything
//     else. Every relationship of the chain has one hop, and the chain binds no path (it would
//     grow).
std::optional<ast::MatchClause> merged_match(const ast::MatchClause& into,
                                             const ast::MatchClause& next, bool exactly_true) {
  if (auto merged = with_lone_nodes(into, next, exactly_true)) return merged;
  return with_closing_step(into, next, exactly_true);
}

// `pattern` with each comma part that goes on from the last node of the chain before it, written
// as a plain variable, appended to that chain: `(a)-[:R]->(b), (b)-[:S]->(c)` is the chain
// `(a)-[:R]->(b)-[:S]->(c)`. The part is searched from that node for each match of the chain, as
// the chain's later steps are: the same matches, in the same order, the same variables in the
// same order, where no relationship of the part may be one of the chain's (their types never
// meet), since a chain tells its relationships apart and two parts do not. Neither part binds a
// path (which would grow), and the part's steps have one hop each. None where no part joins.
std::optional<ast::Pattern> with_joined_parts(const ast::Pattern& pattern) {
  const auto joins = [](const ast::PatternPart& before, const ast::PatternPart& part) {
    const ast::PatternChain& chain = before.element.chain;
    const ast::NodePattern& last = chain.chain.empty() ? chain.start : chain.chain.back().second;
    const ast::PatternChain& next = part.element.chain;
    const auto apart = [&](const auto& step) {
      return !step.first.length &&
             std::none_of(chain.chain.begin(), chain.chain.end(), [&](const auto& earlier) {
               return types_meet(earlier.first.types, step.first.types);
             });
    };
    return !before.variable && !part.variable &&
           before.element.kind == ast::PatternElementKind::Chain &&
           part.element.kind == ast::PatternElementKind::Chain && !next.chain.empty() &&
           plain_variable(next.start) && next.start.variable == last.variable &&
           std::all_of(next.chain.begin(), next.chain.end(), apart);
  };
  std::optional<ast::Pattern> joined;
  std::size_t at = 1;  // the part weighed, joined to the one before it or not
  while (at < (joined ? joined->parts : pattern.parts).size()) {
    const std::vector<ast::PatternPart>& parts = joined ? joined->parts : pattern.parts;
    if (!joins(parts[at - 1], parts[at])) {
      ++at;
      continue;
    }
    if (!joined) joined = pattern;
    auto& steps = joined->parts[at].element.chain.chain;
    auto& chain = joined->parts[at - 1].element.chain.chain;
    chain.insert(chain.end(), std::make_move_iterator(steps.begin()),
                 std::make_move_iterator(steps.end()));
    joined->parts.erase(joined->parts.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return joined;
}

// `pattern` with the plain entries (plain_entries) of each node written again after the node that
// binds it first (a chain's node: first_node) moved to that node: they are a check of the one
// node either way, unable to fail, so the matches are the same, in the same order, where the
// node's search is narrowed first. None where no entry moves.
std::optional<ast::Pattern> with_entries_at_first_nodes(const ast::Pattern& pattern) {
  // Each node of `in`, in the order written, to `visit(node)`.
  const auto each_node = [](auto& in, auto&& visit) {
    for (auto& part : in.parts) {
      visit(part.element.chain.start);
      for (auto& step : part.element.chain.chain) visit(step.second);
    }
  };
  bool again_with_entries = false;  // checked before anything is copied
  absl::InlinedVector<std::string_view, 8> seen;
  each_node(pattern, [&](const ast::NodePattern& node) {
    if (!node.variable) return;
    const bool again = std::find(seen.begin(), seen.end(), *node.variable) != seen.end();
    again_with_entries = again_with_entries || (again && node.properties);
    if (!again) seen.push_back(*node.variable);
  });
  if (!again_with_entries) return std::nullopt;
  ast::Pattern changed = pattern;
  bool moved = false;
  each_node(changed, [&](ast::NodePattern& node) {
    if (!node.variable || !node.properties || !plain_entries(node)) return;
    ast::NodePattern* first = first_node(changed, *node.variable);
    moved = (first != nullptr && first != &node && move_entries(node, *first)) || moved;
  });
  if (!moved) return std::nullopt;
  return changed;
}

std::string column_name(const ast::ProjectionItem& item) {
  if (item.alias) return *item.alias;
  if (item.original_text) return *item.original_text;
  return ast::structural_text(item.expression);
}

class PartCompiler {
 public:
  // `read_only`: a part of an EXISTS subquery, which stops at its first RETURN and refuses every
  // updating clause before it.
  PartCompiler(const ValueMap& parameters, const Schema& input, bool read_only = false)
      : parameters_(parameters), schema_(input), read_only_(read_only) {}

  PartPlan compile(const ast::SingleQuery& query) {
    rows_limited_ = std::any_of(query.clauses.begin(), query.clauses.end(), limits_rows);
    PartPlan part;
    const ast::ReturnClause* last_return = nullptr;
    for (std::size_t c = 0; c < query.clauses.size(); ++c) {
      const ast::Clause& clause = query.clauses[c];
      if (read_only_ && last_return != nullptr) break;
      if (read_only_ && is_updating(clause.kind())) {
        throw Error::internal_error("Mutating clause in read-only EXISTS subquery");
      }
      switch (clause.kind()) {
        case ast::ClauseKind::Match: {
          const std::optional<ast::MatchClause> merged = with_merged_matches(query.clauses, c);
          part.clauses.emplace_back(
              compile_match(merged ? *merged : clause.get<ast::ClauseKind::Match>(), false));
          break;
        }
        case ast::ClauseKind::OptionalMatch:
          part.clauses.emplace_back(
              compile_match(clause.get<ast::ClauseKind::OptionalMatch>(), true));
          break;
        case ast::ClauseKind::Unwind:
          part.clauses.emplace_back(compile_unwind(clause.get<ast::ClauseKind::Unwind>()));
          break;
        case ast::ClauseKind::With: {
          const auto& with = clause.get<ast::ClauseKind::With>();
          part.clauses.emplace_back(compile_projection(with.projection, &with.where_clause));
          break;
        }
        case ast::ClauseKind::Return: last_return = &clause.get<ast::ClauseKind::Return>(); break;
        case ast::ClauseKind::Call:
          part.clauses.emplace_back(compile_call(clause.get<ast::ClauseKind::Call>(),
                                                 part.clauses.empty() && schema_.size() == 0));
          break;
        default: part.clauses.emplace_back(compile_update(clause)); break;
      }
    }
    if (last_return != nullptr) {
      part.result = compile_projection(last_return->projection, nullptr);
      // A RETURN's schema is its output, every column visible.
      part.columns = std::move(schema_).take_names();
    } else if (query.clauses.size() == 1 && query.clauses[0].kind() == ast::ClauseKind::Call) {
      part.standalone_call = true;
      part.columns = schema_.names();
    }
    return part;
  }

 private:
  // Whether `clause` is a WITH or RETURN with a LIMIT.
  static bool limits_rows(const ast::Clause& clause) {
    switch (clause.kind()) {
      case ast::ClauseKind::With:
        return clause.get<ast::ClauseKind::With>().projection.limit.has_value();
      case ast::ClauseKind::Return:
        return clause.get<ast::ClauseKind::Return>().projection.limit.has_value();
      default: return false;
    }
  }

  static bool is_updating(ast::ClauseKind kind) {
    switch (kind) {
      case ast::ClauseKind::Match:
      case ast::ClauseKind::OptionalMatch:
      case ast::ClauseKind::Unwind:
      case ast::ClauseKind::With:
      case ast::ClauseKind::Return:
      case ast::ClauseKind::Call: return false;
      default: return true;
    }
  }

  // The MATCH `clauses[c]` with the MATCH clauses right after it merged into it (merged_match),
  // `c` moved to the last of them; none where none merges, and under the plain walk.
  std::optional<ast::MatchClause> with_merged_matches(const std::vector<ast::Clause>& clauses,
                                                      std::size_t& c) const {
    std::optional<ast::MatchClause> merged;
    if (match::plain_walk()) return merged;
    while (c + 1 < clauses.size() && clauses[c + 1].kind() == ast::ClauseKind::Match) {
      std::optional<ast::MatchClause> next =
          merged_match(merged ? *merged : clauses[c].get<ast::ClauseKind::Match>(),
                       clauses[c + 1].get<ast::ClauseKind::Match>(), read_only_);
      if (!next) break;
      merged = std::move(next);
      ++c;
    }
    return merged;
  }

  MatchPlan compile_match(const ast::MatchClause& written, bool optional) {
    // Entries of a node written again checked where it is bound first, and comma parts going on
    // from a chain as the chain (with_entries_at_first_nodes, with_joined_parts).
    std::optional<ast::MatchClause> rewritten;
    if (!match::plain_walk()) {
      std::optional<ast::Pattern> pattern = with_entries_at_first_nodes(written.pattern);
      // Rows a LIMIT may stop early are found sooner by the parts, each searched from what the
      // part before gave, than by a chain anchored at its far end, which walks back first.
      std::optional<ast::Pattern> joined;
      if (!rows_limited_) joined = with_joined_parts(pattern ? *pattern : written.pattern);
      if (joined) pattern = std::move(joined);
      if (pattern) {
        rewritten = ast::MatchClause{std::move(*pattern), written.where_clause, written.hints};
      }
    }
    const ast::MatchClause& clause = rewritten ? *rewritten : written;
    ClauseFrame frame(schema_, parameters_);
    MatchPlan plan;
    plan.optional = optional;
    plan.input_width = schema_.size();
    std::vector<std::pair<std::string, SlotIndex>> assigned;
    // A row of an OPTIONAL MATCH lists its variables as the null row binds them.
    const match::BindingOrder order =
        optional ? match::BindingOrder::PathFirst : match::BindingOrder::Matched;
    for (std::string& name : match::new_pattern_variables(clause.pattern, frame.scope, order)) {
      const SlotIndex slot = schema_.bind(name);
      frame.slots.allocate();
      assigned.emplace_back(std::move(name), slot);
    }
    plan.pattern = match::compile_pattern(clause.pattern, frame.scope, assigned);
    if (clause.where_clause) {
      plan.where = eval::compile_expression(*clause.where_clause, frame.scope);
      // Inside EXISTS a MATCH keeps a row only when its WHERE is exactly true.
      if (read_only_) plan.where = exactly_true(std::move(*plan.where));
    }
    plan.output_width = schema_.size();
    plan.frame_size = frame.slots.size();
    return plan;
  }

  UnwindPlan compile_unwind(const ast::UnwindClause& clause) {
    ClauseFrame frame(schema_, parameters_);
    UnwindPlan plan;
    plan.name = clause.variable;
    if (auto existing = schema_.find(clause.variable)) {
      plan.variable = *existing;
    } else {
      plan.variable = schema_.bind(clause.variable);
      frame.slots.allocate();
    }
    plan.list = eval::compile_expression(clause.expression, frame.scope);
    plan.output_width = schema_.size();
    plan.frame_size = frame.slots.size();
    return plan;
  }

  CallPlan compile_call(const ast::CallClause& clause, bool opens_part) {
    ClauseFrame frame(schema_, parameters_);
    CallPlan plan;
    plan.opens_part = opens_part;
    std::string name;
    for (const std::string& part : clause.procedure.namespace_parts) name += part + ".";
    name += clause.procedure.name;
    plan.procedure = find_procedure(name);
    // The test procedures answer names no built-in has, and give a CALL without arguments its
    // implicit ones (whichever procedure then runs).
    std::optional<TestProcedure> test;
    if (plan.procedure == nullptr || clause.procedure.arguments.empty()) {
      test = get_test_procedure(name);
    }
    if (plan.procedure != nullptr) {
      plan.outputs.assign(plan.procedure->outputs.begin(), plan.procedure->outputs.end());
    } else if (test) {
      plan.test_procedure = std::make_shared<const TestProcedure>(*test);
      plan.outputs.assign(plan.test_procedure->outputs.begin(), plan.test_procedure->outputs.end());
    } else {
      throw Error::procedure_not_found(name);
    }
    for (const ast::Expression& argument : clause.procedure.arguments) {
      plan.arguments.push_back(eval::compile_expression(argument, frame.scope));
    }
    if (clause.procedure.arguments.empty() && test && !test->inputs.empty()) {
      plan.implicit_arguments = true;
      std::vector<Value> arguments;
      for (const std::string& input : test->inputs) {
        const Value* value = parameters_.find(input);
        if (value == nullptr) break;
        arguments.push_back(*value);
      }
      if (arguments.size() == test->inputs.size()) plan.parameter_arguments = std::move(arguments);
    }
    const auto& outputs = plan.outputs;
    const std::size_t input_width = schema_.size();
    // A yielded name the input binds is replaced in place. Every item stays, in written order:
    // items that yield one name share its column, each is looked up and the later value stays.
    auto yield = [&](std::string_view column, std::uint32_t output) {
      const std::optional<SlotIndex> bound = schema_.find(column);
      if (!bound) frame.slots.allocate();
      plan.yielded.push_back(CallPlan::Yielded{bound ? *bound : schema_.bind(column), output});
    };
    plan.explicit_yield =
        clause.yield_items && clause.yield_items->items.kind() == ast::YieldItemsKind::Explicit;
    if (!plan.explicit_yield) {
      for (std::uint32_t i = 0; i < outputs.size(); ++i) yield(outputs[i], i);
    } else {
      for (const ast::YieldItem& item :
           clause.yield_items->items.get<ast::YieldItemsKind::Explicit>()) {
        auto output = std::find(outputs.begin(), outputs.end(), item.name);
        if (output == outputs.end()) throw Error::variable_not_found(item.name);
        yield(item.alias ? *item.alias : item.name,
              static_cast<std::uint32_t>(output - outputs.begin()));
      }
    }
    if (clause.yield_items && clause.yield_items->where_clause) {
      for (std::size_t i = input_width; i < schema_.size(); ++i) {
        frame.scope.push(schema_.name(static_cast<SlotIndex>(i)), static_cast<SlotIndex>(i));
      }
      plan.where = eval::compile_expression(*clause.yield_items->where_clause, frame.scope);
    }
    plan.output_width = schema_.size();
    plan.frame_size = frame.slots.size();
    return plan;
  }

  UpdateClausePlan compile_update(const ast::Clause& clause) {
    ClauseFrame frame(schema_, parameters_);
    UpdateClausePlan plan{update::compile_update(clause, frame.scope, schema_)};
    plan.plan->output_width = schema_.size();
    plan.plan->frame_size =
        std::max<SlotIndex>(frame.slots.size(), static_cast<SlotIndex>(schema_.size()));
    return plan;
  }

  ProjectionPlan compile_projection(const ast::Projection& projection,
                                    const std::optional<ast::Expression>* where);

  static eval::Expr exactly_true(eval::Expr condition) {
    eval::Expr e;
    e.op = eval::Op::Binary;
    e.code = static_cast<std::uint8_t>(BinaryOperator::Equal);
    e.flags = eval::kExactlyTrueTest;
    e.args.push_back(std::move(condition));
    e.args.push_back(eval::Expr::constant(Value::boolean(true)));
    return e;
  }

  const ValueMap& parameters_;
  Schema schema_;
  bool read_only_ = false;
  bool rows_limited_ = false;  // a WITH or RETURN of the part has a LIMIT
};

ProjectionPlan PartCompiler::compile_projection(const ast::Projection& projection,
                                                const std::optional<ast::Expression>* where) {
  // The projection replaces the schema (below): the input is taken, not copied.
  const Schema input = std::move(schema_);
  ClauseFrame frame(input, parameters_);
  ProjectionPlan plan;
  plan.input_width = input.size();
  plan.distinct = projection.distinct;

  const std::vector<ast::ProjectionItem> no_items;
  const std::vector<ast::ProjectionItem>& items =
      projection.items.kind() == ast::ProjectionItemsKind::Explicit
          ? projection.items.get<ast::ProjectionItemsKind::Explicit>()
          : no_items;
  const bool star = projection.star || items.empty();
  for (const ast::ProjectionItem& item : items) {
    plan.aggregating = plan.aggregating || eval::contains_aggregate(item.expression);
  }

  // Output columns: the star's variables, then the items, then the variables a WITH's WHERE
  // reads that the items drop. A RETURN lists its items in written order; an aggregating WITH
  // binds its grouping items before its aggregates (which a later RETURN * shows).
  Schema& output = plan.output;
  std::vector<std::pair<SlotIndex, SlotIndex>> star_columns;  // (input slot, column)
  if (star) {
    for (std::size_t i = 0; i < input.size(); ++i) {
      const std::string& name = input.name(static_cast<SlotIndex>(i));
      if (!is_hidden_name(name)) star_columns.emplace_back(i, output.bind(name));
    }
  }
  std::vector<SlotIndex> item_columns(items.size());
  const bool is_return = where == nullptr;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      const bool aggregate = plan.aggregating && eval::contains_aggregate(items[i].expression);
      if (is_return ? pass == 0 : aggregate == (pass == 1)) {
        item_columns[i] = output.bind(column_name(items[i]));
      }
    }
  }
  // A WITH's WHERE carries past itself the input variables it reads that the items drop; those
  // it reads only inside patterns and subqueries follow as columns of the WHERE alone.
  std::vector<std::pair<SlotIndex, SlotIndex>> carried;  // (input slot, column)
  auto carry = [&](const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      auto slot = input.find(name);
      if (slot && !output.find(name)) carried.emplace_back(*slot, output.bind(name));
    }
  };
  if (where != nullptr && *where && !plan.aggregating) {
    std::vector<std::string> names;
    collect_variables(**where, names, false);
    carry(names);
    plan.visible_width = output.size();
    names.clear();
    collect_variables(**where, names, true);
    carry(names);
  } else {
    plan.visible_width = output.size();
  }
  for (std::size_t i = 0; i < output.size(); ++i) frame.slots.allocate();

  // Items.
  auto add_item = [&](std::vector<ProjectionPlan::Item>& into, eval::Expr expression,
                      SlotIndex column) { into.emplace_back(std::move(expression), column); };
  for (const auto& [slot, column] : star_columns) {
    add_item(plan.aggregating ? plan.grouping : plan.items, eval::Expr::slot_of(slot), column);
  }
  eval::AggregateSink sink;
  sink.input = &frame.scope;
  // A RETURN's base row binds nothing: only the parameters are seen there.
  const eval::Scope unbound(frame.slots, parameters_, kPatternExpressions);
  sink.unbound = &unbound;
  sink.base_unbound = is_return;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const bool aggregate = plan.aggregating && eval::contains_aggregate(items[i].expression);
    frame.scope.aggregates = aggregate ? &sink : nullptr;
    add_item(aggregate || !plan.aggregating ? plan.items : plan.grouping,
             eval::compile_expression(items[i].expression, frame.scope), item_columns[i]);
    frame.scope.aggregates = nullptr;
  }
  for (const auto& [slot, column] : carried) {
    add_item(plan.items, eval::Expr::slot_of(slot), column);
  }

  // ORDER BY: after DISTINCT or aggregation only the output is visible; otherwise the input row
  // too, the output winning.
  if (projection.order_by) {
    eval::Scope order_scope(frame.slots, parameters_, kPatternExpressions);
    const bool output_only = plan.aggregating || plan.distinct;
    if (!output_only) {
      for (std::size_t i = 0; i < input.size(); ++i) {
        order_scope.push(input.name(static_cast<SlotIndex>(i)), static_cast<SlotIndex>(i));
      }
    }
    for (std::size_t i = 0; i < output.size(); ++i) {
      order_scope.push(output.name(static_cast<SlotIndex>(i)),
                       plan.output_slot(static_cast<SlotIndex>(i)));
    }
    if (output_only) {
      for (std::size_t i = 0; i < items.size(); ++i) {
        order_scope.substitutions.emplace_back(ast::structural_text(items[i].expression),
                                               plan.output_slot(item_columns[i]));
      }
      for (const std::string& name : input.names()) {
        if (!output.find(name)) order_scope.refused.push_back(name);
      }
    }
    if (plan.aggregating) order_scope.aggregates = &sink;
    for (const ast::OrderItem& item : *projection.order_by) {
      plan.order_by.push_back(
          ProjectionPlan::SortKey{eval::compile_expression(item.expression, order_scope),
                                  item.direction == ast::SortDirection::Descending});
    }
  }
  plan.aggregates = std::move(sink.calls);

  // SKIP and LIMIT see the parameters only.
  eval::Scope parameters_only(frame.slots, parameters_, kPatternExpressions);
  if (projection.skip) plan.skip = eval::compile_expression(*projection.skip, parameters_only);
  if (projection.limit) plan.limit = eval::compile_expression(*projection.limit, parameters_only);
  plan.frame_size = frame.slots.size();

  if (where != nullptr && *where) {
    eval::SlotAllocator where_slots;
    eval::Scope where_scope(where_slots, parameters_, kPatternExpressions);
    for (std::size_t i = 0; i < output.size(); ++i) {
      where_scope.push(output.name(static_cast<SlotIndex>(i)), where_slots.allocate());
    }
    plan.where = eval::compile_expression(**where, where_scope);
    plan.where_frame_size = where_slots.size();
  }
  std::vector<std::string> visible = output.names();
  visible.resize(plan.visible_width);
  schema_ = Schema(std::move(visible));
  return plan;
}

}  // namespace

SubqueryPlan compile_subquery(const ast::Query& query, const eval::Scope& enclosing) {
  SubqueryPlan plan;
  plan.union_all = query.union_all;
  std::vector<std::string> names;
  for (auto& [name, slot] : enclosing.visible()) {
    names.push_back(std::move(name));
    plan.imported.push_back(slot);
  }
  const Schema imported(std::move(names));
  for (const ast::SingleQuery& part : query.parts) {
    plan.parts.push_back(PartCompiler(enclosing.parameters(), imported, true).compile(part));
    plan_part(plan.parts.back(), true);
  }
  return plan;
}

namespace {

// The pattern form EXISTS { pattern [WHERE ...] } arrives as MATCH ... RETURN *.
bool is_pattern_form(const ast::Query& query) {
  if (query.parts.size() != 1) return false;
  const auto& clauses = query.parts[0].clauses;
  if (clauses.size() != 2 || clauses[0].kind() != ast::ClauseKind::Match ||
      clauses[1].kind() != ast::ClauseKind::Return) {
    return false;
  }
  const ast::Projection& projection = clauses[1].get<ast::ClauseKind::Return>().projection;
  return projection.items.kind() == ast::ProjectionItemsKind::All && !projection.skip &&
         !projection.limit;
}

// A lone MATCH without hints, EXISTS { MATCH pattern [WHERE condition] }: none when `query` is
// not one.
const ast::MatchClause* lone_match(const ast::Query& query) {
  if (query.parts.size() != 1 || query.parts[0].clauses.size() != 1 ||
      query.parts[0].clauses[0].kind() != ast::ClauseKind::Match) {
    return nullptr;
  }
  const ast::MatchClause& match = query.parts[0].clauses[0].get<ast::ClauseKind::Match>();
  return match.hints.empty() ? &match : nullptr;
}

eval::Expr PatternExpressions::exists_subquery(const ast::expr::ExistsSubquery& subquery,
                                               eval::Scope& scope) const {
  const ast::Query& query = subquery.query;
  if (is_pattern_form(query)) {
    const ast::MatchClause& match = query.parts[0].clauses[0].get<ast::ClauseKind::Match>();
    return match::compile_pattern_predicate(
        match.pattern, match.where_clause ? &*match.where_clause : nullptr, scope);
  }
  // A lone MATCH of chains (a shortest path may fail when reached) has a row exactly when its
  // pattern has a match for which its WHERE, if any, is true, as the predicate has: one that can
  // raise no error stops at its first row as the predicate does, and another runs to its end,
  // checking every match in the same order, as the predicate does.
  if (const ast::MatchClause* match = lone_match(query)) {
    const ast::Expression* where = match->where_clause ? &*match->where_clause : nullptr;
    eval::Expr predicate = match::compile_pattern_predicate(match->pattern, where, scope);
    const auto& parts = predicate.pattern->parts;
    const bool chains = std::all_of(parts.begin(), parts.end(), [](const match::PatternPart& p) {
      return p.shortest == ast::PatternElementKind::Chain;
    });
    if (chains) return predicate;
  }
  eval::Expr e;
  e.op = eval::Op::ExistsSubquery;
  e.subquery = std::make_shared<const SubqueryPlan>(compile_subquery(query, scope));
  return e;
}

}  // namespace

PartPlan compile_part(const ast::SingleQuery& query, const ValueMap& parameters,
                      const Schema& input, bool deduplicated) {
  PartPlan part = PartCompiler(parameters, input).compile(query);
  plan_part(part, false, deduplicated);
  return part;
}

StatementPlan compile_statement(const ast::Statement& statement, const ValueMap& parameters) {
  StatementPlan plan;
  if (statement.kind() != ast::StatementKind::Query) return plan;
  const ast::Query& query = statement.get<ast::StatementKind::Query>();
  plan.union_all = query.union_all;
  for (const ast::SingleQuery& part : query.parts) {
    plan.parts.push_back(
        compile_part(part, parameters, Schema(), query.parts.size() > 1 && !query.union_all));
    if (plan.parts.size() > 1 && plan.parts.back().columns != plan.parts.front().columns) {
      throw Error::invalid_argument(
          "All sub queries in an UNION must have the same return column names");
    }
  }
  return plan;
}

}  // namespace kestrin::exec
