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

CreateNode compile_node(const ast::NodePattern& pattern, bool in_path, eval::Scope& scope) {
  CreateNode node;
  node.slot = element_slot(pattern.variable, scope);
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

SlotIndex declare_variable(std::string_view name, eval::Scope& scope, Schema& schema) {
  if (const std::optional<SlotIndex> seen = scope.find(name)) return *seen;
  const SlotIndex slot = bind_new_variable(name, scope.slots(), schema);
  scope.push(name, slot);
  return slot;
}

CreatePart compile_create_part(const ast::PatternPart& part, eval::Scope& scope) {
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
  CreatePart compiled;
  const bool in_path = part.variable.has_value();
  compiled.start = compile_node(chain.start, in_path, scope);
  for (const auto& [relationship_pattern, node_pattern] : chain.chain) {
    CreateRelationship relationship;
    relationship.slot = element_slot(relationship_pattern.variable, scope);
    relationship.keep_value = relationship_pattern.variable || in_path;
    relationship.type =
        Str(relationship_pattern.types.empty() ? "RELATED" : relationship_pattern.types.front());
    relationship.incoming = relationship_pattern.direction == ast::RelationshipDirection::Incoming;
    relationship.properties = match::compile_properties(relationship_pattern.properties, scope);
    compiled.steps.emplace_back(std::move(relationship),
                                compile_node(node_pattern, in_path, scope));
  }
  if (part.variable) compiled.path_slot = element_slot(part.variable, scope);
  return compiled;
}

CreatePlan compile_create(const ast::CreateClause& clause, eval::Scope& scope, Schema& schema) {
  // The new variables take their schema places first, in binding order: per part the start node,
  // then the far node and the relationship of each step, then the path.
  std::vector<const ast::PatternPart*> parts;
  for (const ast::PatternPart& part : clause.pattern.parts) {
    // A shortest-path form names no entities to create.
    if (part.element.kind != ast::PatternElementKind::Chain) continue;
    parts.push_back(&part);
    const ast::PatternChain& chain = part.element.chain;
    if (chain.start.variable) declare_variable(*chain.start.variable, scope, schema);
    for (const auto& [relationship, node] : chain.chain) {
      if (node.variable) declare_variable(*node.variable, scope, schema);
      if (relationship.variable) declare_variable(*relationship.variable, scope, schema);
    }
    if (part.variable) declare_variable(*part.variable, scope, schema);
  }
  CreatePlan plan;
  for (const ast::PatternPart* part : parts) {
    plan.parts.push_back(compile_create_part(*part, scope));
  }
  return plan;
}

}  // namespace kestrin::exec::update
