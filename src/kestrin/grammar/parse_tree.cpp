// The walks over a node's children that are not inline: counting them, taking the n-th and finding
// the first of a rule.
#include "kestrin/grammar/parse_tree.hpp"

namespace kestrin::grammar {

std::size_t NodeRange::size() const {
  std::size_t count = 0;
  for (Iterator at = begin(); at != end(); ++at) ++count;
  return count;
}

std::size_t Node::child_count() const { return children().size(); }

Node Node::child(std::size_t index) const {
  NodeRange::Iterator at = children().begin();
  for (; index > 0; --index) ++at;
  return *at;
}

std::optional<Node> Node::find_child(Rule rule) const {
  for (Node child : children()) {
    if (child.rule() == rule) return child;
  }
  return std::nullopt;
}

}  // namespace kestrin::grammar
