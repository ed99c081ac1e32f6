// The one door through which a query changes the store, and the undo log behind it.
//
// A call of `execute` is atomic: when any of its statements fails (or is interrupted), everything
// the call changed is undone, the failing statement's own partial work included. Every change a
// query makes therefore goes through a `StoreWriter`, which performs it on the store and records
// its inverse; `rollback` replays the inverses newest first, so that each one meets the store as
// it was right after the change it undoes:
//   - a creation by taking the entity back (GraphBackend's undo_node_creation and
//     undo_relationship_creation; its id stays used: counters never go back); creations of
//     consecutive ids, one after the other, share one record;
//   - a property write by putting back the key's previous value (in place) or, when the key was
//     new, removing it again (it was appended last); a removal of properties (one key, or many
//     taken off one entity together in one pass over its map) by putting them back at their old
//     positions, again in one pass; a whole-map replacement by putting back the previous map,
//     which the record takes over from the store (no copy);
//   - a label change by the opposite label change (undo_label_addition, restore_label), a removed
//     label going back to its place in the node's list and in the label's walk;
//   - a deletion by restoring the entity under its id, with its labels, properties, slot,
//     adjacency places and places in its labels' walks (GraphBackend's restore operations), which
//     the record keeps: the store keeps nothing for what it deleted. DETACH
//     DELETE is recorded as the deletion of each relationship, in the store's own order, then of
//     the node.
// So a call's undo memory grows with the number of its changes, not with the size of the maps
// they change, and the log holds no reference to a stored map: a map that nothing else shares is
// changed in place. Each inverse is exact: a rollback leaves every order the store shows (walks,
// adjacency, label lists, maps) as it was before the call.
// The writer does not check what it stores (property values, labels): the updating clauses do.
// Failures of the operations themselves are the store's errors (graph_backend.hpp); a failed
// operation records nothing. Room for a change's record is made before the store changes, so
// running out of memory never leaves a change unrecorded; and the records are taken apart without
// allocating. Undoing a step fails only where the store's undo operation needs memory it did not
// set aside (graph_backend.hpp), or must first copy a property map or label list that a value
// still shares; such a step is skipped and the others still run, so that a rollback always ends.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "kestrin/common/charged_sort.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/common/room.hpp"
#include "kestrin/common/seen_keys.hpp"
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
    log_created(Target::Node, id);
    return id;
  }

  RelationshipId create_relationship(NodeId start, NodeId end, std::string_view type,
                                     ValueMap properties) {
    make_room();
    const RelationshipId id =
        store_.create_relationship(start, end, type, std::move(properties)).id();
    log_created(Target::Relationship, id);
    return id;
  }

  void set_node_property(NodeId id, Str key, Value value) {
    make_room();
    std::optional<Value> previous = store_.set_node_property(id, key, std::move(value));
    log_written(Target::Node, id, std::move(key), std::move(previous));
  }

  void remove_node_property(NodeId id, std::string_view key) {
    remove_node_properties(id, std::span(&key, 1));
  }

  // Removes the properties named by `keys` (a range of std::string_view; absent and repeated keys
  // change nothing) together: one pass over the map, however many they are. No key asks nothing of
  // the node, which may be gone.
  template <typename Keys>
  void remove_node_properties(NodeId id, Keys&& keys) {
    if (std::ranges::empty(keys)) return;
    const auto node = store_.get_node(id);
    if (!node) throw Error::node_not_found(id);
    remove_properties(Target::Node, id, (*node).properties(), keys);
  }

  void replace_node_properties(NodeId id, ValueMap properties) {
    const auto node = store_.get_node(id);
    if (!node) throw Error::node_not_found(id);
    ValueMap before = (*node).properties();
    make_room();
    store_.replace_node_properties(id, std::move(properties));
    log_replaced(Target::Node, id, std::move(before));
  }

  void set_relationship_property(RelationshipId id, Str key, Value value) {
    make_room();
    std::optional<Value> previous = store_.set_relationship_property(id, key, std::move(value));
    log_written(Target::Relationship, id, std::move(key), std::move(previous));
  }

  void remove_relationship_property(RelationshipId id, std::string_view key) {
    remove_relationship_properties(id, std::span(&key, 1));
  }

  template <typename Keys>
  void remove_relationship_properties(RelationshipId id, Keys&& keys) {
    if (std::ranges::empty(keys)) return;
    const auto relationship = store_.get_relationship(id);
    if (!relationship) throw Error::relationship_not_found(id);
    remove_properties(Target::Relationship, id, (*relationship).properties(), keys);
  }

  void replace_relationship_properties(RelationshipId id, ValueMap properties) {
    const auto relationship = store_.get_relationship(id);
    if (!relationship) throw Error::relationship_not_found(id);
    ValueMap before = (*relationship).properties();
    make_room();
    store_.replace_relationship_properties(id, std::move(properties));
    log_replaced(Target::Relationship, id, std::move(before));
  }

  // Returns whether the node lacked the label (and now carries it). Charges the work budget for the
  // node's labels, among which it looks for the label.
  bool add_label(NodeId id, std::string_view label) {
    const auto node = store_.get_node(id);
    if (!node) throw Error::node_not_found(id);
    charge_work(1 + (*node).labels().size());
    if ((*node).has_label(label)) return false;
    add_missing_label(id, label);
    return true;
  }

  // Adds `labels` in their order, each one the node lacks (a label given twice is added once), in
  // time linear in their number and the node's: a few are looked for one by one among the node's
  // labels (add_label), more go with the node's labels into a set, whose room is made before the
  // first change. Charges the work budget per label. Returns how many it added.
  std::size_t add_labels(NodeId id, std::span<const std::string_view> labels) {
    if (labels.size() <= SeenKeys<std::string_view>::kFew) {
      std::size_t added = 0;
      for (std::string_view label : labels) added += add_label(id, label) ? 1 : 0;
      return added;
    }
    const auto node = store_.get_node(id);
    if (!node) throw Error::node_not_found(id);
    // The node's label texts are the store's interned names, which live as long as the store
    // (graph_backend.hpp): the set's views of them outlast the changes below.
    const TextList& carried = (*node).labels();
    SeenKeys<std::string_view> seen;
    seen.reserve(carried.size() + labels.size());
    for (const Str& label : carried) {
      charge_work(1);
      seen.add(label.view());
    }
    std::size_t added = 0;
    for (std::string_view label : labels) {
      charge_work(1);
      if (!seen.add(label)) continue;
      add_missing_label(id, label);
      ++added;
    }
    return added;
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
    Entry entry(Change::LabelRemoved, Target::Node, id);
    entry.name = Str(label);
    entry.last_id_or_position = position;
    const std::size_t place = store_.label_place(id, label);
    make_room();
    reserve_one_more(label_places_);
    if (!store_.remove_label(id, label)) return false;
    label_places_.push_back(place);
    log_.emplace_back(std::move(entry));
    return true;
  }

  GraphEdge delete_relationship(RelationshipId id) {
    const std::optional<Endpoints> endpoints = store_.relationship_endpoints(id);
    if (!endpoints) throw Error::relationship_not_found(id);
    const typename Store::RelationshipPlaces places = store_.relationship_places(id);
    make_room();
    reserve_one_more(deleted_relationships_);
    GraphEdge removed = store_.delete_relationship(id);
    deleted_relationships_.push_back(DeletedRelationship{removed, *endpoints, places});
    log_.emplace_back(Change::Deleted, Target::Relationship, id);
    return removed;
  }

  // Refuses a node that still has relationships (the store's error).
  GraphNode delete_node(NodeId id) {
    const auto node = store_.get_node(id);
    if (!node) throw Error::node_not_found(id);
    DeletedNode deleted;
    for (const Str& label : (*node).labels()) {
      deleted.places.push_back(store_.label_place(id, label.view()));
    }
    make_room();
    reserve_one_more(deleted_nodes_);
    deleted.record = store_.delete_node(id);
    GraphNode removed = deleted.record;
    deleted_nodes_.push_back(std::move(deleted));
    log_.emplace_back(Change::Deleted, Target::Node, id);
    return removed;
  }

  // Deletes the node's relationships (outgoing, then incoming, each in the store's list order) and
  // the node.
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

  // Undoes every recorded change, newest first, and forgets them. Not interrupted: the steps that
  // charge work (interning a restored map's keys) must not be skipped.
  void rollback() noexcept {
    const InterruptsHeldOff uninterrupted;
    while (!log_.empty()) {
      try {
        undo(log_.back());
      } catch (...) {
        // Out of memory in a store that did not set aside room for this step (see above).
      }
      log_.pop_back();
    }
  }

 private:
  enum class Target : std::uint8_t { Node, Relationship };

  enum class Change : std::uint8_t {
    Created,
    PropertyAdded,       // the key was new
    PropertyReplaced,    // `value`: the key's previous value
    PropertiesRemoved,   // `last_id_or_position`: how many; the entries taken out, with their
                         // positions, are the last of removed_properties_
    PropertiesReplaced,  // `value`: the previous map, null when it was empty
    LabelAdded,
    LabelRemoved,  // `last_id_or_position`: its position in the node's label list; its place in
                   // the label's walk: the last of label_places_
    Deleted,       // the record: the last of deleted_nodes_ / deleted_relationships_
  };

  struct Entry {
    Entry(Change change_made, Target target_changed, std::uint64_t entity) noexcept
        : change(change_made), target(target_changed), id(entity), last_id_or_position(entity) {}

    Change change;
    Target target;
    std::uint64_t id;
    // Creations: the entities id..last_id_or_position were created, in that order; removed keys:
    // how many; a removed label: its position.
    std::uint64_t last_id_or_position;
    Str name;  // the property key or the label
    Value value;
  };

  // The entries, oldest first, in blocks that never move once made: growing the log moves no
  // entry. Every block but the last is full; the last is empty only right after make_room.
  class Log {
   public:
    bool empty() const noexcept { return size_ == 0; }
    Entry& back() noexcept {
      return blocks_.back().empty() ? blocks_[blocks_.size() - 2].back() : blocks_.back().back();
    }
    // Makes room for one more entry, so that the next emplace_back cannot fail.
    void make_room() {
      if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) add_block();
    }
    // REQUIRES: make_room since the last entry was added.
    template <typename... Arguments>
    Entry& emplace_back(Arguments&&... arguments) noexcept {
      ++size_;
      return blocks_.back().emplace_back(std::forward<Arguments>(arguments)...);
    }
    void pop_back() noexcept {
      if (blocks_.back().empty()) blocks_.pop_back();
      blocks_.back().pop_back();
      --size_;
    }

   private:
    static constexpr std::size_t kFirstBlock = 64;
    static constexpr std::size_t kLargestBlock = 8192;

    [[gnu::noinline]] void add_block() {
      std::vector<Entry> block;
      block.reserve(blocks_.empty() ? kFirstBlock
                                    : std::min(kLargestBlock, 2 * blocks_.back().capacity()));
      blocks_.push_back(std::move(block));
    }

    std::vector<std::vector<Entry>> blocks_;
    std::size_t size_ = 0;
  };

  // A deleted node and its places in the walks of its labels, in the order of its labels.
  struct DeletedNode {
    GraphNode record;
    absl::InlinedVector<std::size_t, 2> places;
  };

  // A deleted relationship, its endpoints and its places in their lists, for restoring it.
  struct DeletedRelationship {
    GraphEdge record;
    Endpoints ends;
    typename Store::RelationshipPlaces places;
  };

  // Makes room for one more entry, so that recording a change the store has made cannot fail.
  // Called before each change.
  void make_room() { log_.make_room(); }

  // Adds a label that node `id` lacks.
  void add_missing_label(NodeId id, std::string_view label) {
    Entry entry(Change::LabelAdded, Target::Node, id);
    entry.name = Str(label);
    make_room();
    store_.add_label(id, label);
    log_.emplace_back(std::move(entry));
  }

  // Creations in a row of ids share one entry.
  void log_created(Target target, std::uint64_t id) {
    if (!log_.empty()) {
      Entry& last = log_.back();
      if (last.change == Change::Created && last.target == target &&
          last.last_id_or_position + 1 == id) {
        last.last_id_or_position = id;
        return;
      }
    }
    log_.emplace_back(Change::Created, target, id);
  }

  void log_written(Target target, std::uint64_t id, Str&& key, std::optional<Value>&& previous) {
    Entry& entry =
        log_.emplace_back(previous ? Change::PropertyReplaced : Change::PropertyAdded, target, id);
    entry.name = std::move(key);
    if (previous) entry.value = std::move(*previous);
  }

  void log_replaced(Target target, std::uint64_t id, ValueMap&& before) {
    Entry& entry = log_.emplace_back(Change::PropertiesReplaced, target, id);
    // A map value of an empty map would take memory: the change is recorded, so none may be asked.
    if (!before.empty()) entry.value = Value::map(std::move(before));
  }

  // Removes `keys` from `properties`, the stored map of entity `id`. Their positions, looked up
  // and ordered first, become the entry's records; a failure before the store changes drops them.
  template <typename Keys>
  void remove_properties(Target target, std::uint64_t id, const ValueMap& properties, Keys& keys) {
    const std::size_t first = removed_properties_.size();
    try {
      for (const std::string_view key : keys) {
        charge_work(1);
        if (const std::optional<std::size_t> position = properties.position(key)) {
          removed_properties_.push_back(PlacedEntry{*position, {}});
        }
      }
      const auto by_position = [](const PlacedEntry& a, const PlacedEntry& b) {
        return a.position < b.position;
      };
      charged_sort(removed_properties_.begin() + first, removed_properties_.end(), by_position);
      const auto repeated =
          std::ranges::unique(removed_properties_.begin() + first, removed_properties_.end(), {},
                              &PlacedEntry::position);
      removed_properties_.erase(repeated.begin(), repeated.end());
      if (removed_properties_.size() == first) return;
      const std::span<PlacedEntry> removed = std::span(removed_properties_).subspan(first);
      // The entries from the first one removed on move.
      charge_work(properties.size() - removed.front().position);
      make_room();
      if (target == Target::Node) {
        store_.remove_node_properties(id, removed);
      } else {
        store_.remove_relationship_properties(id, removed);
      }
    } catch (...) {
      removed_properties_.erase(removed_properties_.begin() + first, removed_properties_.end());
      throw;
    }
    Entry& entry = log_.emplace_back(Change::PropertiesRemoved, target, id);
    entry.last_id_or_position = removed_properties_.size() - first;
  }

  void undo(Entry& entry) {
    const bool node = entry.target == Target::Node;
    const std::uint64_t id = entry.id;
    switch (entry.change) {
      case Change::Created:
        if (node) {
          undo_creations(entry, [&](NodeId created) { store_.undo_node_creation(created); });
        } else {
          undo_creations(
              entry, [&](RelationshipId created) { store_.undo_relationship_creation(created); });
        }
        break;
      case Change::PropertyAdded:
        if (node) {
          store_.remove_node_property(id, entry.name.view());
        } else {
          store_.remove_relationship_property(id, entry.name.view());
        }
        break;
      case Change::PropertyReplaced:
        if (node) {
          store_.set_node_property(id, std::move(entry.name), std::move(entry.value));
        } else {
          store_.set_relationship_property(id, std::move(entry.name), std::move(entry.value));
        }
        break;
      case Change::PropertiesRemoved: {
        const auto first =
            removed_properties_.end() - static_cast<std::ptrdiff_t>(entry.last_id_or_position);
        const std::span<PlacedEntry> removed(first, removed_properties_.end());
        try {
          if (node) {
            store_.restore_node_properties(id, removed);
          } else {
            store_.restore_relationship_properties(id, removed);
          }
        } catch (...) {
          // As in rollback: the other steps still run; the records go all the same.
        }
        removed_properties_.erase(first, removed_properties_.end());
        break;
      }
      case Change::PropertiesReplaced: {
        ValueMap before = entry.value.is_null() ? ValueMap() : entry.value.as_map();
        if (node) {
          store_.replace_node_properties(id, std::move(before));
        } else {
          store_.replace_relationship_properties(id, std::move(before));
        }
        break;
      }
      case Change::LabelAdded: store_.undo_label_addition(id, entry.name.view()); break;
      case Change::LabelRemoved: {
        const std::size_t place = label_places_.back();
        label_places_.pop_back();
        store_.restore_label(id, entry.name.view(), entry.last_id_or_position, place);
        break;
      }
      case Change::Deleted:
        if (node) {
          DeletedNode deleted = std::move(deleted_nodes_.back());
          deleted_nodes_.pop_back();
          store_.restore_node(std::move(deleted.record), deleted.places);
        } else {
          DeletedRelationship deleted = std::move(deleted_relationships_.back());
          deleted_relationships_.pop_back();
          store_.restore_relationship(std::move(deleted.record), deleted.ends.start_node_id,
                                      deleted.ends.end_node_id, deleted.places);
        }
        break;
    }
  }

  // Undoes the creations of an entry, newest first; a failing step is skipped.
  template <typename Undo>
  static void undo_creations(const Entry& entry, const Undo& undo_one) noexcept {
    for (std::uint64_t id = entry.last_id_or_position;; --id) {
      try {
        undo_one(id);
      } catch (...) {
        // As in rollback: the other steps still run.
      }
      if (id == entry.id) return;
    }
  }

  Store& store_;
  Log log_;
  // The records of the deleted entities, the entries of the removed properties and the walk
  // places of the removed labels, in the order of their entries.
  std::vector<DeletedNode> deleted_nodes_;
  std::vector<PlacedEntry> removed_properties_;
  std::vector<DeletedRelationship> deleted_relationships_;
  std::vector<std::size_t> label_places_;
};

}  // namespace kestrin::exec
