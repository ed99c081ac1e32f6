// Stored graph records shared by the stores.
//
// `GraphNode` and `GraphEdge` are the stored node and relationship: what a store keeps per entity,
// what its deletions hand back, what a stored path is made of, and the records of the dump. A
// record owns its labels and properties as shared, copy-on-write values (value.hpp): copying a
// record, or building a `NodeValue` from one, bumps reference counts and never copies contents, and
// a later change of the stored record detaches it from every copy.
//
// A record inside a store is that store's read-only view: it stays valid until the store next
// changes. Only the owning store changes a stored node's labels; everybody holding a non-const
// record may change its properties.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrin/value/value.hpp"

namespace kestrin {

using NodeId = std::uint64_t;
using RelationshipId = std::uint64_t;

// The identity of an interned name, a label or a relationship type. A store keeps one shared text
// per name and every record it holds uses that text, so two names of one store are equal exactly
// when their tokens are: a comparison of one pointer instead of the texts.
struct NameToken {
  const void* text = nullptr;
  friend bool operator==(NameToken, NameToken) = default;
};

inline NameToken name_token(const Str& text) noexcept { return NameToken{text.payload().get()}; }

// A stored node: its id, its labels (no duplicates; insertion order, which carries no meaning) and
// its insertion-ordered properties.
class GraphNode {
 public:
  GraphNode() = default;
  GraphNode(NodeId id, TextList labels, ValueMap properties)
      : id_(id), labels_(std::move(labels)), properties_(std::move(properties)) {}

  NodeId id() const noexcept { return id_; }
  const TextList& labels() const noexcept { return labels_; }
  // Exact, case-sensitive comparison.
  bool has_label(std::string_view label) const noexcept {
    for (const Str& text : labels_) {
      if (text.view() == label) return true;
    }
    return false;
  }
  // The same by the label's token in the store that holds the node.
  bool has_label(NameToken label) const noexcept {
    for (const Str& text : labels_) {
      if (name_token(text) == label) return true;
    }
    return false;
  }
  const ValueMap& properties() const noexcept { return properties_; }
  ValueMap& properties() noexcept { return properties_; }

 private:
  friend class PropertyGraph;

  NodeId id_ = 0;
  TextList labels_;
  ValueMap properties_;
};

// A stored relationship: its id, its one type (any text, the empty one included) and its
// properties. The endpoints are kept by the store, not by the record.
class GraphEdge {
 public:
  GraphEdge() = default;
  GraphEdge(RelationshipId id, Str rel_type, ValueMap properties)
      : id_(id), rel_type_(std::move(rel_type)), properties_(std::move(properties)) {}

  RelationshipId id() const noexcept { return id_; }
  const Str& rel_type() const noexcept { return rel_type_; }
  // The type's token in the store that holds the relationship.
  NameToken type_token() const noexcept { return name_token(rel_type_); }
  const ValueMap& properties() const noexcept { return properties_; }
  ValueMap& properties() noexcept { return properties_; }

 private:
  friend class PropertyGraph;

  RelationshipId id_ = 0;
  Str rel_type_;
  ValueMap properties_;
};

// The two endpoints of a relationship.
struct Endpoints {
  NodeId start_node_id = 0;
  NodeId end_node_id = 0;
  friend bool operator==(const Endpoints&, const Endpoints&) = default;
};

// A relationship of a node's list as a step along it takes it: the relationship and the node
// across it.
struct AdjacentStep {
  RelationshipId relationship = 0;
  NodeId node = 0;
};

// One relationship met by an adjacency walk: its endpoints in stored direction, the stored
// relationship and the stored node across it from the walked node (views, valid until the store
// next changes).
class AdjacentRelationship {
 public:
  AdjacentRelationship(NodeId start, NodeId end, const GraphEdge& relationship,
                       const GraphNode& neighbour) noexcept
      : start_(start), end_(end), relationship_(&relationship), neighbour_(&neighbour) {}
  NodeId start_node_id() const noexcept { return start_; }
  NodeId end_node_id() const noexcept { return end_; }
  const GraphEdge& relationship() const noexcept { return *relationship_; }
  const GraphNode& neighbour() const noexcept { return *neighbour_; }

 private:
  NodeId start_;
  NodeId end_;
  const GraphEdge* relationship_;
  const GraphNode* neighbour_;
};

// A path found by a shortest-path search, made of copies of the stored records: `nodes` from the
// start node to the end node (never empty), `relationships[i]` leading from `nodes[i]` to
// `nodes[i + 1]` in its stored direction.
struct StoredPath {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> relationships;
};

}  // namespace kestrin
