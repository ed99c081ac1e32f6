// The parse tree: what a successful parse of a query text yields.
//
// The tree is one flat vector of entries in pre-order (a node, then its whole subtree, then its
// next sibling). Each entry holds the node's rule, its half-open byte span in the query text and
// the number of entries in its subtree, so a node's children are found by stepping from the entry
// after it over whole subtrees. Silent rules leave no node; atomic rules leave nodes without
// children. Spans of siblings follow each other in text order and a child's span lies inside its
// parent's. The text of a node of a normal rule may end with blanks and comments (those skipped
// before a last optional or repeated element that then matched nothing); it never begins with them.
//
// Lifetime: a `ParseTree` does not copy the query text; it refers to the caller's text, which must
// outlive the tree and every `Node` taken from it. A `Node` is a small value handle that refers to
// the tree's entries and to the text: it stays valid while the tree exists and is not assigned to,
// also when the tree itself is moved. Reading a tree never allocates.
//
// A long text makes nodes with millions of children, so every step from a child to its next sibling
// charges one unit of work (common/interrupt.hpp): walking children may throw Interrupted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "kestrin/common/interrupt.hpp"
#include "kestrin/grammar/rule.hpp"

namespace kestrin::grammar {

// One node of the flat tree. `size` counts the entries of the node's subtree, itself included, so
// the entry `size` places further on is its next sibling (or lies beyond its parent).
struct TreeEntry {
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t size;
  Rule rule;
};

class NodeRange;

// A read-only handle on one node of a parse tree.
class Node {
 public:
  Node(const TreeEntry* entry, const char* text) : entry_(entry), text_(text) {}

  Rule rule() const { return entry_->rule; }
  std::string_view rule_name() const { return grammar::rule_name(entry_->rule); }
  // The node's half-open span, as byte offsets into the query text.
  std::size_t start() const { return entry_->start; }
  std::size_t end() const { return entry_->end; }
  // The bytes of the query text between start() and end().
  std::string_view text() const { return {text_ + entry_->start, entry_->end - entry_->start}; }

  bool has_children() const { return entry_->size > 1; }
  // The children in text order; iterating allocates nothing.
  NodeRange children() const;
  std::size_t child_count() const;
  // REQUIRES: has_children().
  Node first_child() const { return Node(entry_ + 1, text_); }
  // The `index`-th child (from 0), found by walking the children. REQUIRES: index < child_count().
  Node child(std::size_t index) const;
  // The first direct child with rule `rule`, if any.
  std::optional<Node> find_child(Rule rule) const;

  // Two handles are equal when they denote the same node of the same tree.
  bool operator==(const Node& other) const { return entry_ == other.entry_; }

 private:
  friend class NodeRange;
  const TreeEntry* entry_;
  const char* text_;
};

// A sequence of sibling nodes: the children of a node, or the top-level nodes of a tree.
class NodeRange {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Node;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Node;

    Iterator() = default;
    Iterator(const TreeEntry* entry, const char* text) : entry_(entry), text_(text) {}
    Node operator*() const { return Node(entry_, text_); }
    Iterator& operator++() {
      charge_work(1);
      entry_ += entry_->size;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const Iterator& other) const { return entry_ == other.entry_; }

   private:
    const TreeEntry* entry_ = nullptr;
    const char* text_ = nullptr;
  };

  NodeRange(const TreeEntry* begin, const TreeEntry* end, const char* text)
      : begin_(begin), end_(end), text_(text) {}

  Iterator begin() const { return Iterator(begin_, text_); }
  Iterator end() const { return Iterator(end_, text_); }
  bool empty() const { return begin_ == end_; }
  std::size_t size() const;

 private:
  const TreeEntry* begin_;
  const TreeEntry* end_;
  const char* text_;
};

inline NodeRange Node::children() const {
  return NodeRange(entry_ + 1, entry_ + entry_->size, text_);
}

// The result of a successful parse: the top-level nodes (for the start rule `script`, exactly one
// `script` node) over the caller's query text.
class ParseTree {
 public:
  // Takes over `count` entries in pre-order.
  ParseTree(std::string_view text, std::unique_ptr<TreeEntry[]> entries, std::size_t count)
      : text_(text), entries_(std::move(entries)), count_(count) {}

  std::string_view text() const { return text_; }
  // The top-level nodes in text order. Empty when the start rule is silent (`COMMA`, `dash`, ...).
  NodeRange roots() const {
    return NodeRange(entries_.get(), entries_.get() + count_, text_.data());
  }
  // The first top-level node. REQUIRES: !roots().empty().
  Node root() const { return Node(entries_.get(), text_.data()); }
  // Every node of the tree in pre-order, as stored.
  std::span<const TreeEntry> entries() const { return {entries_.get(), count_}; }

 private:
  std::string_view text_;
  std::unique_ptr<TreeEntry[]> entries_;
  std::size_t count_;
};

}  // namespace kestrin::grammar
