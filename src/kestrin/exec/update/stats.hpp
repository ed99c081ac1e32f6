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
#pragma once

#include <cstdint>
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

struct ExecutionStats {
  std::uint64_t nodes_created = 0;
  std::uint64_t nodes_deleted = 0;
  std::uint64_t relationships_created = 0;
  std::uint64_t relationships_deleted = 0;

  HashSet<std::uint64_t> created_node_ids;
  HashSet<std::uint64_t> created_relationship_ids;
  HashSet<std::string> label_names_added;
  HashSet<std::string> label_names_removed;
  PropertyPairSet node_properties_set;
  PropertyPairSet relationship_properties_set;

  std::uint64_t properties_set() const noexcept {
    return node_properties_set.size() + relationship_properties_set.size();
  }
  std::uint64_t labels_added() const noexcept { return label_names_added.size(); }
  std::uint64_t labels_removed() const noexcept { return label_names_removed.size(); }

  void node_created(std::uint64_t id) {
    ++nodes_created;
    created_node_ids.insert(id);
  }
  void relationship_created(std::uint64_t id) {
    ++relationships_created;
    created_relationship_ids.insert(id);
  }
  void node_deleted(std::uint64_t id) {
    if (created_node_ids.erase(id) > 0) {
      if (nodes_created > 0) --nodes_created;
    } else {
      ++nodes_deleted;
    }
  }
  void relationship_deleted(std::uint64_t id) {
    if (created_relationship_ids.erase(id) > 0) {
      if (relationships_created > 0) --relationships_created;
    } else {
      ++relationships_deleted;
    }
  }
  // Looks `name` up in, or adds it to, one of the label name sets (without a temporary string).
  static bool has_label_name(const HashSet<std::string>& names, std::string_view name) {
    return names.contains(absl::string_view(name.data(), name.size()));
  }
  static void add_label_name(HashSet<std::string>& names, std::string_view name) {
    if (!has_label_name(names, name)) names.emplace(name);
  }
  void node_property_set(std::uint64_t id, const Str& key) { node_properties_set.emplace(id, key); }
  void relationship_property_set(std::uint64_t id, const Str& key) {
    relationship_properties_set.emplace(id, key);
  }
};

}  // namespace kestrin::exec
