// NodeColumns: a store's cache of label members and node property columns, for scans that read
// dense memory instead of each node's record and property map.
//
// `members(store, label)` is the ids of the nodes carrying `label`, in the store's label walk
// order, or without a label (nullopt) the ids of every node, in the store's walk of all nodes.
// `column(store, label, key)` is, for those nodes, the value of property `key` by node id
// (`values[id]`, null for a member without the property and for any id that is not a member). Both
// are built on first request from the store in its current state (or made together with the
// others a scan asks for again, by one walk of the label: `WalkMaker`) and kept, at most
// kMaxMembers lists and kMaxColumns columns, the least recently requested dropped first: a column
// costs 16 bytes per id up to the label's highest member id (the store's, made by a WalkMaker), a
// member list 8 bytes per member. A label whose ids are spread thin (its highest id
// beyond kMaxSpread per member) gets no column, so a column never costs more than kMaxSpread values
// per member. What a call makes or asks for here is provisional until it ends (column_cache.hpp). A
// list or column that cannot get its memory is not made (null): the scan asking walks the store
// instead.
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
#include <new>
#include <optional>
#include <span>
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

  // Null when it cannot get its memory.
  template <GraphBackend Store>
  std::shared_ptr<const Members> members(const Store& store, LookupLabel label) {
    if (const auto* found = members_.find([&](const auto& m) { return m->label == label; })) {
      return *found;
    }
    try {
      return members_.add(make_members(store, label));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

  // Null when the label's ids are spread too thin for a column, or it cannot get its memory.
  template <GraphBackend Store>
  std::shared_ptr<const Column> column(const Store& store, LookupLabel label,
                                       std::string_view key) {
    if (auto found = kept(label, key)) return found;
    const std::shared_ptr<const Members> of = members(store, label);
    if (of == nullptr || of->highest / kMaxSpread > of->ids.size()) return nullptr;
    std::shared_ptr<const Column> made;
    try {
      made = make_column(store, *of, key);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    version_ = next_version();  // a new column, perhaps one dropped: addresses are stale
    return columns_.add(std::move(made));
  }

  // The column of `key` over `label` kept, or null. Finding one counts as a request.
  std::shared_ptr<const Column> kept(LookupLabel label, std::string_view key) {
    const auto* found =
        columns_.find([&](const auto& c) { return c->label == label && c->key == key; });
    return found != nullptr ? *found : nullptr;
  }

  // The column of `key` over `label` when it was asked for here before (by this call, or by
  // `calls` calls that ran to their end since the store last changed), or when the run asking
  // will read it `reads` times (0: not known), which pays for it at once
  // (column_cache::pays_in_first_run over the label's members): then it is built or found kept.
  // Else the column kept, or null; the ask is remembered in any case. Since the store drops its
  // NodeColumns on every change, a store changed between every two scans (updates found by a
  // look-up) never pays for a column it would not read again.
  template <GraphBackend Store>
  std::shared_ptr<const Column> column_on_second_ask(const Store& store, LookupLabel label,
                                                     std::string_view key, std::uint64_t reads = 0,
                                                     std::uint32_t calls = 1) {
    const bool asked = asks_.asked_before({label_of(label), std::string(key), true}, calls);
    return asked || column_cache::pays_in_first_run(reads, searched_count(store, label))
               ? column(store, label, key)
               : kept(label, key);
  }
  // The same for the members of `label`.
  template <GraphBackend Store>
  std::shared_ptr<const Members> members_on_second_ask(const Store& store, LookupLabel label) {
    return asks_.asked_before({label_of(label), std::string(), false}) ? members(store, label)
                                                                       : nullptr;
  }

  // The members of a label (none: every node) and the columns of some keys over them, asked for
  // before and not kept, made together by one walk of the label that reads the nodes' maps in
  // order: handed every node of the walk in its order, then kept (`keep`). Its columns reach up to
  // the store's highest node id, and none is made where that is beyond kMaxSpread per member.
  class WalkMaker {
   public:
    // Of what was asked for before (by this call or by one that ran to its end; asking nothing)
    // and is not kept: the columns of the first kMaxColumns - 1 of `keys`, so that keeping them
    // drops none of them, and the members where it makes a column or they were asked for. Throws
    // std::bad_alloc.
    template <GraphBackend Store>
    WalkMaker(const NodeColumns& columns, const Store& store, LookupLabel label,
              std::span<const Str> keys) {
      const NodeId bound = store.node_id_bound();
      if (bound / kMaxSpread <= searched_count(store, label)) {
        for (const Str& key : keys.first(std::min(keys.size(), kMaxColumns - 1))) {
          const auto matches = [&](const auto& c) {
            return c->label == label && c->key == key.view();
          };
          if (columns.columns_.peek(matches) != nullptr ||
              !columns.asks_.asked({label_of(label), std::string(key.view()), true})) {
            continue;
          }
          auto& made = columns_.emplace_back(std::make_shared<Column>());
          made->label = label_of(label);
          made->key = std::string(key.view());
          made->values.resize(bound);
        }
      }
      hints_.resize(columns_.size());
      if (columns.members_.peek([&](const auto& m) { return m->label == label; }) == nullptr &&
          (!columns_.empty() || columns.asks_.asked({label_of(label), std::string(), false}))) {
        members_ = std::make_shared<Members>();
        members_->label = label_of(label);
        members_->ids.reserve(searched_count(store, label));
      }
    }

    // Whether it makes anything.
    bool makes() const noexcept { return members_ || !columns_.empty(); }
    // Whether it makes a column (which reads the nodes' maps), not only members.
    bool makes_columns() const noexcept { return !columns_.empty(); }

    // Takes the next node of the walk, one of those it was made for. Throws std::bad_alloc.
    template <NodeView View>
    void take(const View& node) {
      const NodeId id = node.id();
      if (members_) {
        members_->ids.push_back(id);
        members_->highest = std::max(members_->highest, id);
      }
      for (std::size_t c = 0; c < columns_.size(); ++c) {
        if (const Value* found = node.properties().find(columns_[c]->key, hints_[c])) {
          columns_[c]->values[id] = *found;
        }
      }
    }

   private:
    friend class NodeColumns;
    std::shared_ptr<Members> members_;
    std::vector<std::shared_ptr<Column>> columns_;
    std::vector<ValueMap::KeyHint> hints_;
  };

  // Keeps what `maker` made, having been handed every node of its walk of the store as it is.
  void keep(WalkMaker&& maker) noexcept {
    if (maker.members_) members_.add(std::move(maker.members_));
    if (maker.columns_.empty()) return;
    for (auto& column : maker.columns_) columns_.add(std::move(column));
    version_ = next_version();  // new columns, perhaps some dropped: addresses are stale
  }

  // A kept column of property `key` (of any label), or nullptr. Finding one does not count as a
  // request.
  const Column* find_column(std::string_view key) const noexcept {
    const auto* found = columns_.peek([&](const auto& column) { return column->key == key; });
    return found != nullptr ? found->get() : nullptr;
  }

  // At the end of a call (column_cache.hpp).
  void settle(bool completed) noexcept {
    members_.settle(completed);
    asks_.settle(completed);
    if (columns_.settle(completed)) version_ = next_version();
  }

 private:
  static std::uint64_t next_version() noexcept {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  template <GraphBackend Store>
  static std::shared_ptr<Members> make_members(const Store& store, LookupLabel label) {
    auto made = std::make_shared<Members>();
    made->label = label_of(label);
    InterruptCheckpoint checkpoint;
    const auto add = [&](const auto& node) {
      checkpoint.step();
      made->ids.push_back(node.id());
      made->highest = std::max(made->highest, node.id());
    };
    if (label) {
      for (const auto& node : store.nodes_with_label(*label)) add(node);
    } else {
      for (const auto& node : store.all_nodes()) add(node);
    }
    return made;
  }

  template <GraphBackend Store>
  static std::shared_ptr<Column> make_column(const Store& store, const Members& of,
                                             std::string_view key) {
    auto made = std::make_shared<Column>();
    made->label = of.label;
    made->key = std::string(key);
    if (!of.ids.empty()) made->values.resize(static_cast<std::size_t>(of.highest) + 1);
    InterruptCheckpoint checkpoint;
    for (const NodeId id : of.ids) {
      checkpoint.step();
      const auto node = store.get_node(id);
      if (const Value* found = (*node).properties().find(key)) made->values[id] = *found;
    }
    return made;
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
  column_cache::Recent<std::shared_ptr<const Members>> members_{kMaxMembers};
  column_cache::Recent<std::shared_ptr<const Column>> columns_{kMaxColumns};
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
