#include "kestrin/match/pattern.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "kestrin/common/error.hpp"

namespace kestrin::match {

namespace {

using Assigned = std::vector<std::pair<std::string, SlotIndex>>;

}  // namespace

PropertyEntries compile_properties(const std::optional<ast::Properties>& properties,
                                   eval::Scope& scope) {
  PropertyEntries entries;
  if (!properties) return entries;
  if (properties->kind() == ast::PropertiesKind::Map) {
    for (const auto& [key, expression] : properties->get<ast::PropertiesKind::Map>()) {
      entries.emplace_back(Str(key), eval::compile_expression(expression, scope));
    }
    return entries;
  }
  const std::string& name = properties->get<ast::PropertiesKind::Parameter>();
  const Value* value = scope.parameters().find(name);
  if (value == nullptr) {
    entries.emplace_back(Str(), eval::Expr::fail(Error::variable_not_found("parameter $" + name)));
  } else if (!value->is(ValueKind::Map)) {
    entries.emplace_back(
        Str(),
        eval::Expr::fail(Error::wrong_type("Expected a map of properties for parameter $" + name +
                                           ", got " + std::string(Value::type_name(*value)))));
  } else {
    for (const MapEntry& entry : value->as_map()) {
      entries.emplace_back(entry.key, eval::Expr::constant(entry.value));
    }
  }
  return entries;
}

namespace {

class PatternCompiler {
 public:
  PatternCompiler(eval::Scope& scope, const Assigned& assigned, std::vector<SlotIndex>& pushed)
      : scope_(scope), assigned_(assigned), pushed_(pushed) {}

  CompiledPattern compile(const ast::Pattern& pattern) {
    CompiledPattern out;
    for (const ast::PatternPart& part : pattern.parts) {
      PatternPart compiled;
      compiled.shortest = part.element.kind;
      if (part.element.kind != ast::PatternElementKind::Chain) {
        out.unsupported_feature = "shortestPath and allShortestPaths";
      }
      const ast::PatternChain& chain = part.element.chain;
      compiled.start = node(chain.start);
      for (const auto& [relationship_pattern, node_pattern] : chain.chain) {
        if (relationship_pattern.length) out.unsupported_feature = "variable-length relationships";
        RelationshipElement rel;
        rel.types.reserve(relationship_pattern.types.size());
        for (const std::string& type : relationship_pattern.types) rel.types.emplace_back(type);
        rel.direction = relationship_pattern.direction;
        rel.length = relationship_pattern.length;
        // Checks run in the order: far node, then the relationship's own properties; both see what
        // was bound before this step.
        NodeElement far = node_unbound(node_pattern);
        rel.properties = compile_properties(relationship_pattern.properties, scope_);
        element_slot(relationship_pattern.variable, rel.slot, rel.bound);
        bind_node(node_pattern, far);
        compiled.steps.emplace_back(std::move(rel), std::move(far));
      }
      if (part.variable) {
        // A path variable is always bound afresh by its part, in its old slot when it has one.
        auto slot_seen = scope_.find(*part.variable);
        if (!slot_seen) slot_seen = find_assigned(*part.variable);
        const SlotIndex slot = slot_seen ? *slot_seen : scope_.slots().allocate();
        push(*part.variable, slot);
        compiled.path_slot = slot;
      }
      out.parts.push_back(std::move(compiled));
    }
    return out;
  }

 private:
  std::optional<SlotIndex> find_assigned(const std::string& name) const {
    for (const auto& [assigned_name, slot] : assigned_) {
      if (assigned_name == name) return slot;
    }
    return std::nullopt;
  }

  void push(const std::string& name, SlotIndex slot) {
    scope_.push(name, slot);
    pushed_.push_back(slot);
  }

  // Resolves an element's variable: bound when the scope already sees it, else a new slot.
  void element_slot(const std::optional<std::string>& variable, SlotIndex& slot, bool& bound) {
    if (variable) {
      if (auto seen = scope_.find(*variable)) {
        slot = *seen;
        bound = true;
        return;
      }
      const auto assigned = find_assigned(*variable);
      slot = assigned ? *assigned : scope_.slots().allocate();
      push(*variable, slot);
    } else {
      slot = scope_.slots().allocate();
    }
    bound = false;
  }

  NodeElement node_unbound(const ast::NodePattern& pattern) {
    NodeElement element;
    element.labels.reserve(pattern.labels.size());
    for (const std::string& label : pattern.labels) element.labels.emplace_back(label);
    element.properties = compile_properties(pattern.properties, scope_);
    return element;
  }

  void bind_node(const ast::NodePattern& pattern, NodeElement& element) {
    element_slot(pattern.variable, element.slot, element.bound);
  }

  NodeElement node(const ast::NodePattern& pattern) {
    NodeElement element = node_unbound(pattern);
    bind_node(pattern, element);
    return element;
  }

  eval::Scope& scope_;
  const Assigned& assigned_;
  std::vector<SlotIndex>& pushed_;
};

void add_new(std::vector<std::string>& names, const std::optional<std::string>& variable,
             const eval::Scope& scope) {
  if (!variable || scope.find(*variable)) return;
  if (std::find(names.begin(), names.end(), *variable) == names.end()) names.push_back(*variable);
}

}  // namespace

std::vector<std::string> new_pattern_variables(const ast::Pattern& pattern,
                                               const eval::Scope& scope) {
  std::vector<std::string> names;
  for (const ast::PatternPart& part : pattern.parts) {
    const ast::PatternChain& chain = part.element.chain;
    add_new(names, chain.start.variable, scope);
    for (const auto& [relationship, node] : chain.chain) {
      add_new(names, relationship.variable, scope);
      add_new(names, node.variable, scope);
    }
    add_new(names, part.variable, scope);
  }
  return names;
}

CompiledPattern compile_pattern(const ast::Pattern& pattern, eval::Scope& scope,
                                const std::vector<std::pair<std::string, SlotIndex>>& assigned) {
  std::vector<SlotIndex> pushed;
  return PatternCompiler(scope, assigned, pushed).compile(pattern);
}

eval::Expr compile_pattern_predicate(const ast::Pattern& pattern, eval::Scope& scope) {
  std::vector<SlotIndex> pushed;
  const Assigned none;
  CompiledPattern compiled = PatternCompiler(scope, none, pushed).compile(pattern);
  for (std::size_t i = 0; i < pushed.size(); ++i) scope.pop();
  if (compiled.unsupported_feature) {
    return eval::Expr::fail(Error::internal_error(*compiled.unsupported_feature +
                                                  " are not supported in pattern predicates yet"));
  }
  eval::Expr e;
  e.op = eval::Op::PatternPredicate;
  e.pattern = std::make_shared<const CompiledPattern>(std::move(compiled));
  return e;
}

eval::Expr compile_pattern_comprehension(const ast::PatternComprehension&, eval::Scope&) {
  return eval::Expr::fail(Error::internal_error("pattern comprehensions are not supported yet"));
}

eval::Expr compile_exists_subquery(const ast::expr::ExistsSubquery&, eval::Scope&) {
  return eval::Expr::fail(Error::internal_error("EXISTS subqueries are not supported yet"));
}

}  // namespace kestrin::match
