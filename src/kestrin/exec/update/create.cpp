// The compile step of CREATE: the node and relationship plans of each pattern part, with the new
// variables bound in the schema. The run, generic over the store, is in create.hpp.
#include "kestrin/common/error.hpp"
#include "kestrin/exec/update/plans.hpp"

namespace kestrin::exec::update {

namespace {

SlotIndex element_slot(const std::optional<std::string>& variable, eval::Scope& scope) {
  if (!variable) return scope.slots().allocate();
  const std::optional<SlotIndex> slot = scope.find(*variable);
  if (!slot) throw Error::internal_error("pattern variable " + *variable + " has no slot");
  return *slot;
}

CreateNode compile_node(const ast::NodePattern& pattern, bool in_path, SlotIndex slot,
                        eval::Scope& scope) {
  CreateNode node;
  node.slot = slot;
  node.keep_value = pattern.variable || in_path;
  node.labels.reserve(pattern.labels.size());
  for (const std::string& label : pattern.labels) node.labels.emplace_back(label);
  node.properties = match::compile_properties(pattern.properties, scope);
  return node;
}

}  // namespace

SlotIndex bind_new_variable(std::string_view name, eval::SlotAllocator& slots, Schema& schema) {
  const SlotIndex slot = schema.bind(name);
  if (slots.allocate() != slot) {
    throw Error::internal_error("variable " + std::string(name) + " out of its schema place");
  }
  return slot;
}

CreatePart compile_create_part(const ast::PatternPart& part, eval::Scope& scope,
                               const std::vector<std::pair<std::string, SlotIndex>>& pending) {
  const ast::PatternChain& chain = part.element.chain;
  // One name cannot stand for a node and a relationship of the part at once.
  auto is_node = [&](const std::string& name) {
    if (chain.start.variable == name) return true;
    for (const auto& [relationship, node] : chain.chain) {
      if (node.variable == name) return true;
    }
    return false;
  };
  for (const auto& [relationship, node] : chain.chain) {
    if (relationship.variable && is_node(*relationship.variable)) {
      throw Error::invalid_argument("Variable `" + *relationship.variable + "` already declared");
    }
  }
  // A variable this CREATE binds becomes visible once its element exists: the expressions of an
  // element see the elements created before it, never itself or a later one.
  auto reveal = [&](const std::optional<std::string>& variable) {
    if (!variable || scope.find(*variable)) return;
    for (const auto& [name, slot] : pending) {
      if (name == *variable) scope.push(name, slot);
    }
  };
  auto slot_of = [&](const std::optional<std::string>& variable) {
    if (variable && !scope.find(*variable)) {
      for (const auto& [name, slot] : pending) {
        if (name == *variable) return slot;
      }
    }
    return element_slot(variable, scope);
  };
  CreatePart compiled;
  const bool in_path = part.variable.has_value();
  compiled.start = compile_node(chain.start, in_path, slot_of(chain.start.variable), scope);
  reveal(chain.start.variable);
  for (const auto& [relationship_pattern, node_pattern] : chain.chain) {
    CreateRelationship relationship;
    relationship.slot = slot_of(relationship_pattern.variable);
    relationship.keep_value = relationship_pattern.variable || in_path;
    relationship.type =
        Str(relationship_pattern.types.empty() ? "RELATED" : relationship_pattern.types.front());
    relationship.incoming = relationship_pattern.direction == ast::RelationshipDirection::Incoming;
    relationship.properties = match::compile_properties(relationship_pattern.properties, scope);
    CreateNode node = compile_node(node_pattern, in_path, slot_of(node_pattern.variable), scope);
    reveal(node_pattern.variable);
    reveal(relationship_pattern.variable);
    compiled.steps.emplace_back(std::move(relationship), std::move(node));
  }
  if (part.variable) {
    compiled.path_slot = slot_of(part.variable);
    reveal(part.variable);
  }
  return compiled;
}

CreatePlan compile_create(const ast::CreateClause& clause, eval::Scope& scope, Schema& schema) {
  // The new variables take their schema places first, in binding order: per part the start node,
  // then the far node and the relationship of each step, then the path.
  std::vector<const ast::PatternPart*> parts;
  std::vector<std::pair<std::string, SlotIndex>> pending;
  auto declare = [&](const std::string& name) {
    if (scope.find(name)) return;
    for (const auto& entry : pending) {
      if (entry.first == name) return;
    }
    pending.emplace_back(name, bind_new_variable(name, scope.slots(), schema));
  };
  for (const ast::PatternPart& part : clause.pattern.parts) {
    // A shortest-path form names no entities to create.
    if (part.element.kind != ast::PatternElementKind::Chain) continue;
    parts.push_back(&part);
    const ast::PatternChain& chain = part.element.chain;
    if (chain.start.variable) declare(*chain.start.variable);
    for (const auto& [relationship, node] : chain.chain) {
      if (node.variable) declare(*node.variable);
      if (relationship.variable) declare(*relationship.variable);
    }
    if (part.variable) declare(*part.variable);
  }
  CreatePlan plan;
  for (const ast::PatternPart* part : parts) {
    plan.parts.push_back(compile_create_part(*part, scope, pending));
  }
  // Every variable of the clause is visible after it.
  for (const auto& [name, slot] : pending) {
    if (!scope.find(name)) scope.push(name, slot);
  }
  return plan;
}

}  // namespace kestrin::exec::update
