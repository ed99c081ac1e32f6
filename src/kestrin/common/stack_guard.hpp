// Stack room for recursion over user-shaped input, and the per-thread state the engine needs.
//
// Recursive walks over what a user wrote or stored (the parser's rules, the syntax tree builder,
// the expression compiler and evaluator, nested values, the Python conversions) bound their depth
// by a count of levels, and also check the stack actually left on the running thread, whatever its
// size: a thread made with a small stack fails with the walk's own nesting error instead of
// overflowing. A walk asks `stack_runs_short(floor)` at each level, with the `stack_floor()` of its
// thread read once when the walk starts (reading it costs a thread-local access; the check itself
// one comparison).
//
// `prepare_thread` makes everything the engine keeps per thread exist: the engine's thread-local
// storage, the C++ runtime's exception storage and the stack floor. The host calls it at every
// entry before any work, so that none of it is first allocated on a failure path, when memory may
// have run out (the C library aborts the process when it cannot allocate thread-local storage).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrin {

// How much larger than usual stack frames are: the address sanitizer widens them.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kStackFrameScale = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr std::size_t kStackFrameScale = 4;
#else
inline constexpr std::size_t kStackFrameScale = 1;
#endif
#else
inline constexpr std::size_t kStackFrameScale = 1;
#endif

// Stack kept free below the deepest checked level, for the work a level does without recursing
// further (a function call, an error's text, a regular expression).
inline constexpr std::size_t kStackReserve = 64 * 1024 * kStackFrameScale;

// The lowest stack address a recursive walk on this thread may reach: the end of the thread's
// stack plus kStackReserve (half the stack for a stack smaller than twice that). 0 (nothing is ever
// short) when the system does not tell the stack's extent.
std::uintptr_t stack_floor() noexcept;

// Whether the caller's frame lies below `floor`, so that it must not recurse further.
[[gnu::always_inline]] inline bool stack_runs_short(std::uintptr_t floor) noexcept {
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < floor;
}

// Makes this thread's engine state exist (see above). Never throws.
void prepare_thread() noexcept;

}  // namespace kestrin
