// The compile step of SET, and the check that a value can be stored as a property. The run, generic
// over the store, is in set.hpp.
#include "kestrin/exec/update/set.hpp"

#include <string>

#include "kestrin/common/error.hpp"

namespace kestrin::exec::update {

namespace {

// Compiles SET items into plan items in clause order, and checks at run time that a value can be
// stored as a property. The two meet in set_detail::collect, which evaluates a compiled property
// value and has it checked before any change of the clause is applied, so a refusal leaves none of
// them made. Maps, nodes, relationships and paths are refused at any depth of nested lists; other
// kinds pass, null included, which the run turns into a removal.
void check_stored(const Value& value, int depth) {
  switch (value.kind()) {
    case ValueKind::Map: throw Error::wrong_type("Cannot store map as property value");
    case ValueKind::Node:
    case ValueKind::Relationship:
    case ValueKind::Path:
      throw Error::wrong_type("Cannot store " + std::string(Value::type_name(value)) +
                              " as property value");
    case ValueKind::List:
      // The depth is checked before going down into the items: for [[1]] the outer list asks with
      // 1, the inner one with 2.
      check_value_depth(depth + 1);
      for (const Value& item : value.as_list()) check_stored(item, depth + 1);
      return;
    default: return;
  }
}

}  // namespace

void check_property_value(const Value& value) { check_stored(value, 0); }

SetPlan compile_set(const ast::SetClause& clause, eval::Scope& scope) {
  SetPlan plan;
  plan.items.reserve(clause.items.size());
  for (const ast::SetItem& item : clause.items) {
    SetItemPlan compiled;
    compiled.kind = item.kind();
    switch (item.kind()) {
      case ast::SetItemKind::Property: {
        const ast::SetProperty& property = item.get<ast::SetItemKind::Property>();
        compiled.target = eval::compile_expression(property.target, scope);
        compiled.key = Str(property.key);
        compiled.value = eval::compile_expression(property.value, scope);
        break;
      }
      case ast::SetItemKind::AllProperties:
      case ast::SetItemKind::MergeProperties: {
        const ast::SetVariable& source = item.kind() == ast::SetItemKind::AllProperties
                                             ? item.get<ast::SetItemKind::AllProperties>()
                                             : item.get<ast::SetItemKind::MergeProperties>();
        // An unbound name leaves the slot empty. The source is compiled all the same, and the run
        // evaluates it before skipping the item, so an error in it still surfaces.
        compiled.variable = scope.find(source.variable);
        compiled.value = eval::compile_expression(source.value, scope);
        break;
      }
      case ast::SetItemKind::Labels: {
        const ast::VariableLabels& labels = item.get<ast::SetItemKind::Labels>();
        compiled.variable = scope.find(labels.variable);
        for (const std::string& label : labels.labels) compiled.labels.emplace_back(label);
        break;
      }
    }
    plan.items.push_back(std::move(compiled));
  }
  return plan;
}

}  // namespace kestrin::exec::update
