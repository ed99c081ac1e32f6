// The bookkeeping of a store's caches of derived structures (node_columns.hpp,
// relationship_columns.hpp, relationship_ends.hpp, type_degrees.hpp, property_lookup.hpp): lists
// of entries with the most recently requested first, the log of what was asked for, and the holder
// a store keeps a cache in.
//
// What a query call adds to a cache, a structure it made or an ask it noted, is provisional until
// the call ends (the store's `end_call`, store_changes.hpp): kept then where the call ran to its
// end, forgotten where it failed or was interrupted. So a query that fails (say at its first row)
// never leaves behind a structure it will not read, nor an ask that would make one on its next run;
// and what its own later steps read of it within the call, it still reads. What is added outside a
// call stays provisional until the next call ends.
//
// A scan asks for the structures it would read; those it asks for the second time (by this call,
// or by one that ran to its end) it has made before it walks, all of them together in one walk of
// the store that reads in order (match::make_asked_again, for label members and node columns and
// for relationship columns and ends tables), and then reads them. A first call thus pays for none,
// and the call that makes them pays for one walk, which the structures spare it. A scan whose rows
// spare it less than making its structures costs (rows computed in batches from the maps, or a
// column of every relationship for those of one type) has them made only once more calls that ran
// to their end have asked (AskLog's `calls`, match::kCallsBeforeScanStructures), so that the calls
// before the one that makes them cost what the first does.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace kestrin::column_cache {

// At the end of a call, settles `items`, whose flags `provisional(item)` (a bool&) tell those the
// call added: keeps them all (`completed`), or drops those. Whether any was dropped.
template <typename Items, typename Provisional>
bool settle(Items& items, bool completed, Provisional&& provisional) noexcept {
  if (completed) {
    for (auto& item : items) provisional(item) = false;
    return false;
  }
  return std::erase_if(items, [&](auto& item) { return provisional(item); }) != 0;
}

// Up to `limit` items, the most recently added or found first, each provisional from the time it
// is added until `settle` (see the file comment).
template <typename Item>
class Recent {
 public:
  // Takes its room at once (may throw std::bad_alloc), so that adding never allocates.
  explicit Recent(std::size_t limit) : limit_(limit) { held_.reserve(limit); }

  // The item that `matches`, moved to the front; null when there is none.
  template <typename Matches>
  Item* find(Matches&& matches) {
    const auto found = std::find_if(held_.begin(), held_.end(),
                                    [&](const Held& held) { return matches(held.item); });
    if (found == held_.end()) return nullptr;
    std::rotate(held_.begin(), found, found + 1);
    return &held_.front().item;
  }
  // The same, leaving the order alone.
  template <typename Matches>
  const Item* peek(Matches&& matches) const {
    const auto found = std::find_if(held_.begin(), held_.end(),
                                    [&](const Held& held) { return matches(held.item); });
    return found == held_.end() ? nullptr : &found->item;
  }
  // Calls `visit(item)` on every item held.
  template <typename Visit>
  void for_each(Visit&& visit) {
    for (Held& held : held_) visit(held.item);
  }

  // Puts `item`, provisional, at the front, dropping the last item when `limit` are held.
  Item& add(Item item) noexcept {
    if (held_.size() == limit_) held_.pop_back();
    held_.insert(held_.begin(), Held{std::move(item), true});
    return held_.front().item;
  }

  // At the end of a call: keeps its items (`completed`) or drops them. Whether any was dropped.
  bool settle(bool completed) noexcept {
    return column_cache::settle(held_, completed,
                                [](Held& held) -> bool& { return held.provisional; });
  }

 private:
  struct Held {
    Item item;
    bool provisional;
  };

  std::size_t limit_;
  std::vector<Held> held_;
};

// What a row the row evaluator computes costs it, in entries of a structure made (a walk's row,
// which reads its elements at random, more).
inline constexpr std::uint64_t kRowInEntries = 4;

// Whether a structure of `entries` entries pays for itself in the run that asks for it first, the
// run reading it `reads` times (0: not known): each read spares the row evaluator a row
// (kRowInEntries), so a run that reads it that often gains by making it at once rather than on
// the next run's ask.
constexpr bool pays_in_first_run(std::uint64_t reads, std::uint64_t entries) noexcept {
  return reads != 0 && reads * kRowInEntries >= entries;
}

// The last `limit` asks made, each with the number of calls that made it and ran to their end (an
// ask counts from the call that made it on: see the file comment).
template <typename Ask, std::size_t limit>
class AskLog {
 public:
  AskLog() : asks_(limit) {}

  // Whether `ask` was made before by this call, or by at least `calls` calls that ran to their
  // end; in any case it is noted as made by this call.
  bool asked_before(Ask ask, std::uint32_t calls = 1) {
    if (Noted* noted = asks_.find([&](const Noted& made) { return made.ask == ask; })) {
      const bool before = noted->in_this_call || noted->calls >= calls;
      noted->in_this_call = true;
      return before;
    }
    asks_.add({std::move(ask), 0, true});
    return false;
  }
  // Whether `ask` was made before (by any call), noting nothing.
  bool asked(const Ask& ask) const {
    return asks_.peek([&](const Noted& made) { return made.ask == ask; }) != nullptr;
  }

  // At the end of a call: counts the call for the asks it made where it ran to its end; where it
  // did not, forgets those it made first.
  void settle(bool completed) noexcept {
    asks_.for_each([&](Noted& noted) {
      if (completed && noted.in_this_call && noted.calls < UINT32_MAX) ++noted.calls;
      noted.in_this_call = false;
    });
    asks_.settle(completed);
  }

 private:
  struct Noted {
    Ask ask;
    std::uint32_t calls;  // that made it and ran to their end
    bool in_this_call;
  };

  Recent<Noted> asks_;
};

// A store's `Columns`, made on first request (under const access: a cache), settled at the end of
// each call (`Columns::settle`) and dropped by the store's change handlers of the derived class.
template <typename Columns>
class Holder {
 public:
  Columns& get() const {
    if (!columns_) columns_ = std::make_unique<Columns>();
    return *columns_;
  }
  // Null when none is kept.
  const Columns* find() const noexcept { return columns_.get(); }

  void end_call(bool completed) noexcept {
    if (columns_) columns_->settle(completed);
  }

 protected:
  void drop() noexcept { columns_.reset(); }

 private:
  mutable std::unique_ptr<Columns> columns_;
};

}  // namespace kestrin::column_cache
