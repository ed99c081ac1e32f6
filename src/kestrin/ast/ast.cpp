// The few syntax tree operations that are not inline: the map of expressions by key and the
// qualified name of a function call.
#include "kestrin/ast/ast.hpp"

namespace kestrin::ast {

void ExpressionMap::insert(std::string key, Expression value) {
  for (Entry& entry : entries_) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

const Expression* ExpressionMap::find(std::string_view key) const {
  for (const Entry& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

std::string FunctionCall::qualified_name() const {
  std::string name;
  for (const std::string& part : namespace_parts) {
    name += part;
    name += '.';
  }
  name += this->name;
  return name;
}

}  // namespace kestrin::ast
