// MATCH clauses compiled as one (match_merge.hpp).
#include "kestrin/exec/match_merge.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace kestrin::exec {

namespace {

using ast::ExpressionKind;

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
  const auto plain_entries = [](const ast::NodePattern& node) {
    if (!node.properties) return true;
    if (node.properties->kind() != ast::PropertiesKind::Map) return false;
    const ast::ExpressionMap& entries = node.properties->get<ast::PropertiesKind::Map>();
    return std::all_of(entries.begin(), entries.end(), [](const auto& entry) {
      return entry.second.kind() == ExpressionKind::Literal ||
             entry.second.kind() == ExpressionKind::Parameter;
    });
  };
  for (const ast::PatternPart& part : filter.pattern.parts) {
    const ast::NodePattern& node = part.element.chain.start;
    if (!plain_entries(node)) return std::nullopt;
    if (!binds(pattern, *node.variable)) {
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
    if (!bound->properties) {
      bound->properties = ast::Properties::make<ast::PropertiesKind::Map>(ast::ExpressionMap());
    }
    if (bound->properties->kind() != ast::PropertiesKind::Map) return std::nullopt;
    ast::ExpressionMap& entries = bound->properties->get<ast::PropertiesKind::Map>();
    for (const auto& [key, value] : node.properties->get<ast::PropertiesKind::Map>()) {
      if (entries.find(key) != nullptr) return std::nullopt;
      entries.append_new(key, value);
    }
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

}  // namespace

std::optional<ast::MatchClause> merged_match(const ast::MatchClause& into,
                                             const ast::MatchClause& next, bool exactly_true) {
  if (auto merged = with_lone_nodes(into, next, exactly_true)) return merged;
  return with_closing_step(into, next, exactly_true);
}

}  // namespace kestrin::exec
