// The mutation summary of a statement: what its updating clauses created, deleted and changed.
//
// One summary runs through the clauses of a query part; every updating clause writes into it as
// it changes the store. The counters count entities; the sets count distinct things, and the three
// derived counts (`properties_set`, `labels_added`, `labels_removed`) are their sizes:
//   - a property written twice on one entity, or a label name added to several nodes, counts once;
//   - `label_names_added` holds the labels a created node brought into the store and the labels a
//     SET added (whether or not the node had them); `label_names_removed` the labels REMOVE took
//     off and those of deleted nodes that existed before the statement;
//   - deleting an entity created earlier in the statement cancels its creation instead of counting
//     a deletion.
// The properties a creation writes are counted, not recorded pair by pair: a new entity's keys are
// distinct, so they add their number. Before a created entity's properties change for the first
// time, the keys it was created with join the recorded pairs (`before_property_change`), so that
// writing one of them again does not count twice.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "absl/hash/hash.h"
#include "absl/strings/string_view.h"
#include "kestrin/common/hash_table.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin::exec {

// An (entity id, property key) pair; the key shares the text of the map it came from.
using PropertyPair = std::pair<std::uint64_t, Str>;

struct PropertyPairHash {
  std::size_t operator()(const PropertyPair& pair) const {
    const std::string_view key = pair.second.view();
    return absl::HashOf(pair.first, absl::string_view(key.data(), key.size()));
  }
};

using PropertyPairSet = HashSet<PropertyPair, PropertyPairHash>;

// The ids of the entities a statement created and still holds, each with a flag (false at first).
// A store gives new entities ascending ids, so a load's creations form one run of consecutive ids
// kept as a range; only ids outside the run and the run's deleted or flagged ids are hashed.
class CreatedIds {
 public:
  void add(std::uint64_t id) {
    if (run_begin_ == run_end_) {
      run_begin_ = id;
      run_end_ = id + 1;
    } else if (id == run_end_) {
      ++run_end_;
    } else if (in_run(id)) {
      run_marks_.erase(id);  // a store that reuses the id of an entity deleted before
    } else {
      others_.insert_or_assign(id, false);
    }
  }
  bool contains(std::uint64_t id) const { return flag(id).has_value(); }
  // The flag of `id`; none when the statement did not create it or it is gone.
  std::optional<bool> flag(std::uint64_t id) const {
    if (!in_run(id)) {
      const auto it = others_.find(id);
      if (it == others_.end()) return std::nullopt;
      return it->second;
    }
    const auto it = run_marks_.find(id);
    if (it == run_marks_.end()) return false;
    if (it->second == Mark::Erased) return std::nullopt;
    return true;
  }
  // REQUIRES: contains(id).
  void set_flag(std::uint64_t id) {
    if (in_run(id)) {
      run_marks_.insert_or_assign(id, Mark::Flagged);
    } else {
      others_.insert_or_assign(id, true);
    }
  }
  // Forgets `id`; returns whether it was held.
  bool erase(std::uint64_t id) {
    if (!in_run(id)) return others_.erase(id) > 0;
    if (!contains(id)) return false;
    run_marks_.insert_or_assign(id, Mark::Erased);
    return true;
  }

 private:
  enum class Mark : std::uint8_t { Flagged, Erased };

  bool in_run(std::uint64_t id) const noexcept { return id >= run_begin_ && id < run_end_; }

  std::uint64_t run_begin_ = 0;
  std::uint64_t run_end_ = 0;
  HashMap<std::uint64_t, Mark> run_marks_;
  HashMap<std::uint64_t, bool> others_;
};

struct ExecutionStats {
  std::uint64_t nodes_created = 0;
  std::uint64_t nodes_deleted = 0;
  std::uint64_t relationships_created = 0;
  std::uint64_t relationships_deleted = 0;
  // Properties written by creations whose keys have not joined the pair sets.
  std::uint64_t node_properties_created = 0;
  std::uint64_t relationship_properties_created = 0;

  std::uint64_t properties_set() const noexcept {
    return node_properties_created + relationship_properties_created +
           (records_ ? records_->node_properties_set.size() +
                           records_->relationship_properties_set.size()
                     : 0);
  }
  std::uint64_t labels_added() const noexcept {
    return records_ ? records_->label_names_added.size() : 0;
  }
  std::uint64_t labels_removed() const noexcept {
    return records_ ? records_->label_names_removed.size() : 0;
  }

  // A created entity and the number of properties it was created with.
  void node_created(std::uint64_t id, std::size_t properties) {
    ++nodes_created;
    records().created_node_ids.add(id);
    node_properties_created += properties;
  }
  void relationship_created(std::uint64_t id, std::size_t properties) {
    ++relationships_created;
    records().created_relationship_ids.add(id);
    relationship_properties_created += properties;
  }
  // Whether the statement created node `id` and still holds it.
  bool holds_created_node(std::uint64_t id) const {
    return records_ && records_->created_node_ids.contains(id);
  }
  // To be called before the properties of node or relationship `id` change. `stored()` gives the
  // entity's stored properties, or null when it is gone; it is called only when the entity was
  // created by the statement and its properties have not changed since.
  template <typename StoredProperties>
  void before_property_change(bool node, std::uint64_t id, const StoredProperties& stored) {
    if (!records_) return;
    auto& created = node ? records_->created_node_ids : records_->created_relationship_ids;
    const std::optional<bool> flag = created.flag(id);
    if (!flag || *flag) return;
    const ValueMap* properties = stored();
    if (properties == nullptr) return;
    auto& pairs = node ? records_->node_properties_set : records_->relationship_properties_set;
    std::uint64_t& counted = node ? node_properties_created : relationship_properties_created;
    for (const MapEntry& entry : *properties) pairs.emplace(id, entry.key);
    counted -= properties->size();
    created.set_flag(id);
  }
  void node_deleted(std::uint64_t id) {
    if (records_ && records_->created_node_ids.erase(id)) {
      if (nodes_created > 0) --nodes_created;
    } else {
      ++nodes_deleted;
    }
  }
  void relationship_deleted(std::uint64_t id) {
    if (records_ && records_->created_relationship_ids.erase(id)) {
      if (relationships_created > 0) --relationships_created;
    } else {
      ++relationships_deleted;
    }
  }
  // The label name sets, looked up and added to without a temporary string.
  bool has_label_added(std::string_view name) const {
    return records_ && has_label_name(records_->label_names_added, name);
  }
  void label_added(std::string_view name) { add_label_name(records().label_names_added, name); }
  void label_removed(std::string_view name) { add_label_name(records().label_names_removed, name); }
  void node_property_set(std::uint64_t id, const Str& key) {
    records().node_properties_set.emplace(id, key);
  }
  void relationship_property_set(std::uint64_t id, const Str& key) {
    records().relationship_properties_set.emplace(id, key);
  }

 private:
  // What the sets and the created ids hold, made by a statement's first change: a statement that
  // changes nothing makes, resets and hands over its summary without them.
  struct Records {
    // Entities the statement created; the flag tells that the keys an entity was created with
    // have joined the pair set.
    CreatedIds created_node_ids;
    CreatedIds created_relationship_ids;
    HashSet<std::string> label_names_added;
    HashSet<std::string> label_names_removed;
    PropertyPairSet node_properties_set;
    PropertyPairSet relationship_properties_set;
  };

  Records& records() {
    if (!records_) records_ = std::make_unique<Records>();
    return *records_;
  }
  static bool has_label_name(const HashSet<std::string>& names, std::string_view name) {
    return names.contains(absl::string_view(name.data(), name.size()));
  }
  static void add_label_name(HashSet<std::string>& names, std::string_view name) {
    if (!has_label_name(names, name)) names.emplace(name);
  }

  std::unique_ptr<Records> records_;
};

}  // namespace kestrin::exec
