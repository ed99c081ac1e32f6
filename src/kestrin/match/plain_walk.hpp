// The plain walk: a process-wide switch under which every query runs the one way that needs no
// proof of equivalence, for the tests that check the faster paths against it.
//
// With the switch on, the planning step (exec/planner.hpp) and the compiling of pattern expressions
// leave every choice at its default: each part's start walked (its first label's members, or every
// node), the parts and steps in their written order, the WHERE a filter of each match, the
// projections row by row (grouping where they aggregate); no lookup, seek, anchor, semi-join,
// scan, count, batch or product path, no stop at the first row or at a LIMIT. The matcher then
// takes no shortcut of its own either: no rarer label's members, no closing step read off the
// other end or an index of it, no stop at a predicate's first match. Plans are made per run, so a
// plan never outlives the setting it was made under. Off by default; reading it costs one load.
#pragma once

#include <atomic>

namespace kestrin::match {

namespace detail {
inline std::atomic<bool> plain_walk_switch{false};
}  // namespace detail

// Whether queries take the plain walk.
inline bool plain_walk() { return detail::plain_walk_switch.load(std::memory_order_relaxed); }

// Sets whether queries planned from now on take the plain walk; returns the previous setting.
inline bool set_plain_walk(bool on) {
  return detail::plain_walk_switch.exchange(on, std::memory_order_relaxed);
}

}  // namespace kestrin::match
