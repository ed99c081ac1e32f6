// RelationshipCounts: a store's running counts of its relationships per type and of its self-loops,
// so that a count over the whole graph can read them instead of walking every relationship.
//
// A store counts each relationship it creates or restores and uncounts each one it removes. The
// table's keys view the store's interned texts of the types, which the store keeps for its
// lifetime. Making a type's counter is the only step that can fail (allocation): a store makes it
// before its first change, so that a failing creation changes nothing.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "absl/hash/hash.h"

namespace kestrin {

class RelationshipCounts {
 public:
  // The counter of `type`, made at 0 on first use; `type` views the store's interned text, so the
  // type asked last is known by its address (relationships are mostly made in runs of one type).
  std::uint64_t& counter(std::string_view type) {
    if (last_counter_ == nullptr || type.data() != last_type_.data() ||
        type.size() != last_type_.size()) {
      last_counter_ = &by_type_[type];
      last_type_ = type;
    }
    return *last_counter_;
  }
  void count(std::uint64_t& type_counter, bool self_loop) noexcept {
    ++type_counter;
    self_loops_ += self_loop ? 1 : 0;
  }
  // REQUIRES: a counted relationship of `type`.
  void uncount(std::string_view type, bool self_loop) noexcept {
    --by_type_.find(type)->second;
    self_loops_ -= self_loop ? 1 : 0;
  }

  std::uint64_t of_type(std::string_view type) const {
    auto it = by_type_.find(type);
    return it == by_type_.end() ? 0 : it->second;
  }
  std::uint64_t self_loops() const noexcept { return self_loops_; }

 private:
  std::unordered_map<std::string_view, std::uint64_t, absl::Hash<std::string_view>> by_type_;
  std::uint64_t self_loops_ = 0;
  // The type asked last and its counter (map entries stay in place).
  std::string_view last_type_;
  std::uint64_t* last_counter_ = nullptr;
};

}  // namespace kestrin
