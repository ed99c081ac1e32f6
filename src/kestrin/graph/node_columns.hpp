// NodeColumns: a store's cache of label members and node property columns, for scans that read
// dense memory instead of each node's record and property map.
//
// `members(store, label)` is the ids of the nodes carrying `label`, in the store's label walk
// order, or without a label (nullopt) the ids of every node, in the store's walk of all nodes.
// `column(store, label, key)` is, for those nodes, the value of property `key` by node id
// (`values[id]`, null for a member without the property and for any id that is not a member).
// Both are built on first request from the store in its current state and kept, at most
// kMaxMembers lists and kMaxColumns columns, the least recently requested dropped first: a column
// costs 16 bytes per id up to the label's highest member id, a member list 8 bytes per member. A
// label whose ids are spread thin (its highest id beyond kMaxSpread per member) gets no column, so
// a column never costs more than kMaxSpread values per member.
//
// A store keeps one NodeColumns in a NodeColumnsCache, a subscriber of its change point
// (store_changes.hpp) that drops it on every change of the nodes (added, removed, labels,
// properties), so whatever a NodeColumns holds is the store as it is now.
// A scan keeps the shared pointers it uses, so a change of the store while it runs (which the
// walk contract rules out anyway) would never free what it reads.
//
// `version()` changes whenever the set of kept columns changes, and no two NodeColumns ever share
// one: a reader may remember a column's address under the version it saw and use it while the
// store's NodeColumns still shows that version. Not thread-safe, like the store.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrin/common/interrupt.hpp"
#include "kestrin/graph/column_cache.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/graph/store_changes.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin {

class NodeColumns {
 public:
  struct Members {
    std::optional<std::string> label;  // none: every node
    std::vector<NodeId> ids;
    NodeId highest = 0;
  };
  struct Column {
    std::optional<std::string> label;  // none: every node
    std::string key;
    std::vector<Value> values;  // by node id
  };

  static constexpr std::size_t kMaxMembers = 4;
  static constexpr std::size_t kMaxColumns = 8;
  static constexpr std::size_t kMaxSpread = 4;

  NodeColumns() : version_(next_version()) {}

  std::uint64_t version() const noexcept { return version_; }

  template <GraphBackend Store>
  std::shared_ptr<const Members> members(const Store& store, LookupLabel label) {
    if (auto found =
            column_cache::take(members_, [&](const Members& m) { return m.label == label; })) {
      return found;
    }
    auto built = std::make_shared<Members>();
    if (label) built->label = std::string(*label);
    InterruptCheckpoint checkpoint;
    const auto add = [&](const auto& node) {
      checkpoint.step();
      built->ids.push_back(node.id());
      built->highest = std::max(built->highest, node.id());
    };
    if (label) {
      for (const auto& node : store.nodes_with_label(*label)) add(node);
    } else {
      for (const auto& node : store.all_nodes()) add(node);
    }
    column_cache::keep(members_, built, kMaxMembers);
    return built;
  }

  // Null when the label's ids are spread too thin for a column.
  template <GraphBackend Store>
  std::shared_ptr<const Column> column(const Store& store, LookupLabel label,
                                       std::string_view key) {
    if (auto found = column_cache::take(
            columns_, [&](const Column& c) { return c.label == label && c.key == key; })) {
      return found;
    }
    const std::shared_ptr<const Members> of = members(store, label);
    if (of->highest / kMaxSpread > of->ids.size()) return nullptr;
    auto built = std::make_shared<Column>();
    if (label) built->label = std::string(*label);
    built->key = std::string(key);
    if (!of->ids.empty()) built->values.resize(static_cast<std::size_t>(of->highest) + 1);
    InterruptCheckpoint checkpoint;
    for (const NodeId id : of->ids) {
      checkpoint.step();
      const auto node = store.get_node(id);
      if (const Value* found = (*node).properties().find(key)) built->values[id] = *found;
    }
    column_cache::keep(columns_, built, kMaxColumns);
    version_ = next_version();  // a new column, perhaps one dropped: addresses are stale
    return built;
  }

  // The column of `key` over `label` when it was asked for here before, or when the run asking
  // will read it `reads` times (0: not known), which pays for it at once
  // (column_cache::pays_in_first_run over the label's members): then it is built or found kept.
  // Else null, and the ask is remembered. Since the store drops its NodeColumns on every change, a
  // store changed between every two scans (updates found by a look-up) never pays for a column it
  // would not read again.
  template <GraphBackend Store>
  std::shared_ptr<const Column> column_on_second_ask(const Store& store, LookupLabel label,
                                                     std::string_view key,
                                                     std::uint64_t reads = 0) {
    const bool asked = asks_.asked_before({label_of(label), std::string(key), true});
    return asked || column_cache::pays_in_first_run(reads, searched_count(store, label))
               ? column(store, label, key)
               : nullptr;
  }
  // The same for the members of `label`.
  template <GraphBackend Store>
  std::shared_ptr<const Members> members_on_second_ask(const Store& store, LookupLabel label) {
    return asks_.asked_before({label_of(label), std::string(), false}) ? members(store, label)
                                                                       : nullptr;
  }

  // A kept column of property `key` (of any label), or nullptr. Finding one does not count as a
  // request.
  const Column* find_column(std::string_view key) const noexcept {
    for (const auto& column : columns_) {
      if (column->key == key) return column.get();
    }
    return nullptr;
  }

 private:
  static std::uint64_t next_version() noexcept {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  static std::optional<std::string> label_of(LookupLabel label) {
    return label ? std::optional<std::string>(*label) : std::nullopt;
  }

  struct Ask {
    std::optional<std::string> label;
    std::string key;
    bool column = false;  // else the members
    bool operator==(const Ask&) const = default;
  };

  std::uint64_t version_;
  column_cache::AskLog<Ask, kMaxColumns + kMaxMembers> asks_;  // the columns asked for once
  std::vector<std::shared_ptr<const Members>> members_;
  std::vector<std::shared_ptr<const Column>> columns_;
};

// A store's NodeColumns, made on first request and dropped on every change of the nodes.
class NodeColumnsCache : public column_cache::Holder<NodeColumns> {
 public:
  void on(const changes::NodeAdded&) noexcept { drop(); }
  void on(const changes::NodeRemoved&) noexcept { drop(); }
  void on(const changes::LabelAdded&) noexcept { drop(); }
  void on(const changes::LabelRemoved&) noexcept { drop(); }
  void on(const changes::NodePropertySet&) noexcept { drop(); }
  void on(const changes::NodePropertyRemoved&) noexcept { drop(); }
  void on(const changes::NodePropertiesReplaced&) noexcept { drop(); }
};

}  // namespace kestrin
