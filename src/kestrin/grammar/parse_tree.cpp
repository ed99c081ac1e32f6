// The walks over a node's children that are not inline: counting them, taking the n-th and finding
// the first of a rule.
#include "kestrin/grammar/parse_tree.hpp"

namespace kestrin::grammar {

std::size_t NodeRange::size() const {
  std::size_t count = 0;
  for (const TreeEntry* entry = begin_; entry != end_; entry += entry->size) ++count;
  return count;
}

std::size_t Node::child_count() const { return children().size(); }

Node Node::child(std::size_t index) const {
  const TreeEntry* entry = entry_ + 1;
  for (; index > 0; --index) entry += entry->size;
  return Node(entry, text_);
}

std::optional<Node> Node::find_child(Rule rule) const {
  for (Node child : children()) {
    if (child.rule() == rule) return child;
  }
  return std::nullopt;
}

}  // namespace kestrin::grammar
