// RelationshipCounts: a store's running counts of its relationships per type and of its self-loops,
// so that a count over the whole graph can read them instead of walking every relationship.
//
// A subscriber of the store's change point (store_changes.hpp): it counts each relationship added
// (created or restored) and uncounts each one removed. The table's keys view the store's interned
// texts of the types, which the store keeps for its lifetime, so the type counted last is known by
// its address (relationships are mostly made in runs of one type). Making a type's counter is the
// only step that can fail (allocation): it is made in `prepare`, before the store changes anything.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "kestrin/common/check.hpp"
#include "kestrin/common/hash_table.hpp"
#include "kestrin/graph/store_changes.hpp"

namespace kestrin {

class RelationshipCounts {
 public:
  void prepare(const changes::RelationshipAdded& change) {
    if (!is_last(change.type)) remember(change.type, by_type_[change.type]);
  }
  // The change prepared last: its counter is the one remembered.
  void on(const changes::RelationshipAdded& change) noexcept {
    KESTRIN_DCHECK(is_last(change.type));
    ++*last_counter_;
    self_loops_ += change.start == change.end ? 1 : 0;
  }
  void on(const changes::RelationshipRemoved& change) noexcept {
    --by_type_.find(change.type)->second;
    self_loops_ -= change.start == change.end ? 1 : 0;
  }

  std::uint64_t of_type(std::string_view type) const {
    auto it = by_type_.find(type);
    return it == by_type_.end() ? 0 : it->second;
  }
  std::uint64_t self_loops() const noexcept { return self_loops_; }

 private:
  bool is_last(std::string_view type) const noexcept {
    return last_counter_ != nullptr && type.data() == last_type_.data() &&
           type.size() == last_type_.size();
  }
  void remember(std::string_view type, std::uint64_t& counter) noexcept {
    last_type_ = type;
    last_counter_ = &counter;
  }

  std::unordered_map<std::string_view, std::uint64_t, TextHash> by_type_;
  std::uint64_t self_loops_ = 0;
  // The type counted last and its counter (map entries stay in place).
  std::string_view last_type_;
  std::uint64_t* last_counter_ = nullptr;
};

}  // namespace kestrin
