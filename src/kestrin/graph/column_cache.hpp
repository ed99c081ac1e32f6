// The bookkeeping of the scans' column caches (node_columns.hpp, relationship_columns.hpp): lists
// of shared entries with the most recently requested first, the log of what was asked for once,
// and the holder a store keeps its columns in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrin::column_cache {

// The entry that `matches`, moved to the front (most recent first); null when there is none.
template <typename T, typename Matches>
std::shared_ptr<const T> take(std::vector<std::shared_ptr<const T>>& entries, Matches&& matches) {
  const auto found =
      std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return matches(*e); });
  if (found == entries.end()) return nullptr;
  std::rotate(entries.begin(), found, found + 1);
  return entries.front();
}

// Puts `entry` at the front, dropping the last entry when `limit` are kept.
template <typename T>
void keep(std::vector<std::shared_ptr<const T>>& entries,
          std::type_identity_t<std::shared_ptr<const T>> entry, std::size_t limit) {
  if (entries.size() == limit) entries.pop_back();
  entries.insert(entries.begin(), std::move(entry));
}

// Whether a column of `entries` entries pays for itself in the run that asks for it first, the run
// reading it `reads` times (0: not known): each read spares the row evaluator a row, which costs it
// about as much as kRowInEntries entries cost to make (a walk's row, which reads its elements at
// random, more), so a run that reads it that often gains by making it at once rather than on the
// next run's ask.
constexpr bool pays_in_first_run(std::uint64_t reads, std::uint64_t entries) noexcept {
  constexpr std::uint64_t kRowInEntries = 4;
  return reads != 0 && reads * kRowInEntries >= entries;
}

// The last `limit` asks made, oldest first.
template <typename Ask, std::size_t limit>
class AskLog {
 public:
  // Whether `ask` was made before; else remembers it.
  bool asked_before(Ask ask) {
    if (std::find(asks_.begin(), asks_.end(), ask) != asks_.end()) return true;
    if (asks_.size() == limit) asks_.erase(asks_.begin());
    asks_.push_back(std::move(ask));
    return false;
  }

 private:
  std::vector<Ask> asks_;
};

// A store's `Columns`, made on first request (under const access: a cache) and dropped by the
// store's change handlers of the derived class.
template <typename Columns>
class Holder {
 public:
  Columns& get() const {
    if (!columns_) columns_ = std::make_unique<Columns>();
    return *columns_;
  }
  // Null when none is kept.
  const Columns* find() const noexcept { return columns_.get(); }

 protected:
  void drop() noexcept { columns_.reset(); }

 private:
  mutable std::unique_ptr<Columns> columns_;
};

}  // namespace kestrin::column_cache
