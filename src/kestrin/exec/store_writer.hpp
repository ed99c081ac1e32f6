// The one door through which a query changes the store, and the undo log behind it.
//
// A call of `execute` is atomic: when any of its statements fails (or is interrupted), everything
// the call changed is undone, the failing statement's own partial work included. Every change a
// query makes therefore goes through a `StoreWriter`, which performs it on the store and records
// its inverse; `rollback` replays the inverses newest first, so that each one meets the store as
// it was right after the change it undoes:
//   - a creation is undone by deleting the entity (its id stays used: counters never go back);
//     creations of consecutive ids, one after the other, share one record;
//   - a property change by putting back the whole previous property map (order included);
//   - a label change by the opposite label change, a removed label going back to its place;
//   - a deletion by restoring the entity under its id, with its labels, properties, slot and
//     adjacency place (GraphBackend's restore operations). DETACH DELETE is recorded as the
//     deletion of each relationship, in the store's own order, then of the node.
// Errors of single undo steps are ignored. The writer does not check what it stores (property
// values, labels): the updating clauses do. Failures of the operations themselves are the store's
// errors (graph_backend.hpp); a failed operation records nothing. Room for a change's record is
// made before the store changes, so running out of memory never leaves a change unrecorded.
#pragma once

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin::exec {

template <GraphBackend Store>
class StoreWriter {
 public:
  explicit StoreWriter(Store& store) : store_(store) {}

  const Store& store() const noexcept { return store_; }

  NodeId create_node(std::span<const std::string_view> labels, ValueMap properties) {
    make_room();
    const NodeId id = store_.create_node(labels, std::move(properties)).id();
    log_created(Change::NodeCreated, id);
    return id;
  }

  RelationshipId create_relationship(NodeId start, NodeId end, std::string_view type,
                                     ValueMap properties) {
    make_room();
    const RelationshipId id =
        store_.create_relationship(start, end, type, std::move(properties)).id();
    log_created(Change::RelationshipCreated, id);
    return id;
  }

  void set_node_property(NodeId id, Str key, Value value) {
    ValueMap before = node_properties(id);
    make_room();
    store_.set_node_property(id, std::move(key), std::move(value));
    log_properties(Change::NodePropertiesChanged, id, std::move(before));
  }

  std::optional<Value> remove_node_property(NodeId id, std::string_view key) {
    ValueMap before = node_properties(id);
    make_room();
    std::optional<Value> removed = store_.remove_node_property(id, key);
    if (removed) log_properties(Change::NodePropertiesChanged, id, std::move(before));
    return removed;
  }

  void replace_node_properties(NodeId id, ValueMap properties) {
    ValueMap before = node_properties(id);
    make_room();
    store_.replace_node_properties(id, std::move(properties));
    log_properties(Change::NodePropertiesChanged, id, std::move(before));
  }

  void set_relationship_property(RelationshipId id, Str key, Value value) {
    ValueMap before = relationship_properties(id);
    make_room();
    store_.set_relationship_property(id, std::move(key), std::move(value));
    log_properties(Change::RelationshipPropertiesChanged, id, std::move(before));
  }

  std::optional<Value> remove_relationship_property(RelationshipId id, std::string_view key) {
    ValueMap before = relationship_properties(id);
    make_room();
    std::optional<Value> removed = store_.remove_relationship_property(id, key);
    if (removed) log_properties(Change::RelationshipPropertiesChanged, id, std::move(before));
    return removed;
  }

  void replace_relationship_properties(RelationshipId id, ValueMap properties) {
    ValueMap before = relationship_properties(id);
    make_room();
    store_.replace_relationship_properties(id, std::move(properties));
    log_properties(Change::RelationshipPropertiesChanged, id, std::move(before));
  }

  // Returns whether the node lacked the label (and now carries it).
  bool add_label(NodeId id, std::string_view label) {
    const auto node = store_.get_node(id);
    if (!node) throw Error::node_not_found(id);
    if ((*node).has_label(label)) return false;
    make_room();
    Entry entry(Change::LabelAdded, id);
    entry.label = Str(label);
    store_.add_label(id, label);
    log_.push_back(std::move(entry));
    return true;
  }

  // Returns whether the node carried the label.
  bool remove_label(NodeId id, std::string_view label) {
    const auto node = store_.get_node(id);
    if (!node) throw Error::node_not_found(id);
    std::size_t position = 0;
    for (const Str& carried : (*node).labels()) {
      if (carried.view() == label) break;
      ++position;
    }
    make_room();
    Entry entry(Change::LabelRemoved, id);
    entry.label = Str(label);
    entry.position = position;
    if (!store_.remove_label(id, label)) return false;
    log_.push_back(std::move(entry));
    return true;
  }

  GraphEdge delete_relationship(RelationshipId id) {
    const std::optional<Endpoints> endpoints = store_.relationship_endpoints(id);
    make_room();
    GraphEdge removed = store_.delete_relationship(id);
    Entry entry(Change::RelationshipDeleted, id);
    entry.edge = removed;
    entry.endpoints = *endpoints;
    log_.push_back(std::move(entry));
    return removed;
  }

  // Refuses a node that still has relationships (the store's error).
  GraphNode delete_node(NodeId id) {
    make_room();
    GraphNode removed = store_.delete_node(id);
    Entry entry(Change::NodeDeleted, id);
    entry.node = removed;
    log_.push_back(std::move(entry));
    return removed;
  }

  // Deletes the node's relationships (outgoing, then incoming, each newest first) and the node.
  GraphNode detach_delete_node(NodeId id) {
    if (!store_.get_node(id)) throw Error::node_not_found(id);
    std::vector<RelationshipId> attached;
    for (auto&& entry : store_.outgoing_relationships(id)) {
      attached.push_back(entry.relationship().id());
    }
    for (auto&& entry : store_.incoming_relationships(id)) {
      if (entry.start_node_id() != entry.end_node_id()) {
        attached.push_back(entry.relationship().id());
      }
    }
    for (RelationshipId relationship : attached) delete_relationship(relationship);
    return delete_node(id);
  }

  // Undoes every recorded change, newest first, and forgets them.
  void rollback() noexcept {
    while (!log_.empty()) {
      try {
        undo(log_.back());
      } catch (...) {
        // A step that cannot be undone is skipped; the others still run.
      }
      log_.pop_back();
    }
  }

 private:
  enum class Change : std::uint8_t {
    NodeCreated,
    RelationshipCreated,
    NodePropertiesChanged,
    RelationshipPropertiesChanged,
    LabelAdded,
    LabelRemoved,
    NodeDeleted,
    RelationshipDeleted,
  };

  struct Entry {
    Entry(Change change_made, std::uint64_t entity)
        : change(change_made), id(entity), last_id(entity) {}

    Change change;
    std::uint64_t id;
    std::uint64_t last_id;  // creations: the entities id..last_id were created, in that order
    ValueMap properties;
    Str label;
    GraphNode node;
    GraphEdge edge;
    Endpoints endpoints;
    std::size_t position = 0;  // of a removed label
  };

  ValueMap node_properties(NodeId id) const {
    const auto node = store_.get_node(id);
    if (!node) throw Error::node_not_found(id);
    return (*node).properties();
  }

  ValueMap relationship_properties(RelationshipId id) const {
    const auto relationship = store_.get_relationship(id);
    if (!relationship) throw Error::relationship_not_found(id);
    return (*relationship).properties();
  }

  // Makes room for one more entry, so that recording a change the store has made cannot fail.
  // Called before each change.
  void make_room() {
    if (log_.size() == log_.capacity()) log_.reserve(std::max<std::size_t>(16, 2 * log_.size()));
  }

  // Creations in a row of ids share one entry.
  void log_created(Change change, std::uint64_t id) {
    if (!log_.empty()) {
      Entry& last = log_.back();
      if (last.change == change && last.last_id + 1 == id) {
        last.last_id = id;
        return;
      }
    }
    log_.emplace_back(change, id);
  }

  void log_properties(Change change, std::uint64_t id, ValueMap before) {
    Entry entry(change, id);
    entry.properties = std::move(before);
    log_.push_back(std::move(entry));
  }

  void undo(Entry& entry) {
    switch (entry.change) {
      case Change::NodeCreated:
        undo_creations(entry, [&](NodeId id) { store_.detach_delete_node(id); });
        break;
      case Change::RelationshipCreated:
        undo_creations(entry, [&](RelationshipId id) { store_.delete_relationship(id); });
        break;
      case Change::NodePropertiesChanged:
        store_.replace_node_properties(entry.id, std::move(entry.properties));
        break;
      case Change::RelationshipPropertiesChanged:
        store_.replace_relationship_properties(entry.id, std::move(entry.properties));
        break;
      case Change::LabelAdded: store_.remove_label(entry.id, entry.label.view()); break;
      case Change::LabelRemoved:
        store_.restore_label(entry.id, entry.label.view(), entry.position);
        break;
      case Change::NodeDeleted: store_.restore_node(std::move(entry.node)); break;
      case Change::RelationshipDeleted:
        store_.restore_relationship(std::move(entry.edge), entry.endpoints.start_node_id,
                                    entry.endpoints.end_node_id);
        break;
    }
  }

  // Deletes the entities of a creation entry, newest first; a failing step is skipped.
  template <typename Delete>
  static void undo_creations(const Entry& entry, const Delete& remove) noexcept {
    for (std::uint64_t id = entry.last_id;; --id) {
      try {
        remove(id);
      } catch (...) {
        // As in rollback: the other steps still run.
      }
      if (id == entry.id) return;
    }
  }

  Store& store_;
  std::vector<Entry> log_;
};

}  // namespace kestrin::exec
