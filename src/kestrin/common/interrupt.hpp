// Interruption of long-running operations.
//
// Work whose amount the user's data decides (searches, list operations, parsing, conversions, bulk
// loads, file reads) must stop cleanly when the host asks it to, for example on Ctrl-C. The host
// installs one process-wide hook with `set_interrupt_hook`; the Python binding installs one that
// runs the interpreter's pending signal handlers. Work is measured in units of about one element
// visited, compared, parsed or converted (a few nanoseconds to a microsecond each; bulk byte work
// counts one unit per `kBytesPerWorkUnit` bytes). Every piece of work charges what it does to one
// budget shared by all loops of the running operation (`charge_work`, or an `InterruptCheckpoint`
// per loop step), and the hook is consulted each time `kInterruptInterval` units have been charged,
// so a loop that is short on its own but runs once per row adds up like any other. When the hook
// answers true, `Interrupted` is thrown. Whatever the host wants to report (the Python layer: the
// exception a signal handler raised) it keeps itself; `Interrupted` carries no cause.
//
// Without a hook nothing is ever interrupted. The engine starts no threads and runs one operation
// at a time (under the interpreter lock when hosted by Python); the budget is a relaxed atomic so
// that engine code run from several threads stays well defined, at the cost of a plain load and
// store.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>

namespace kestrin {

// Thrown by `check_interrupt` when the host asked the running operation to stop.
class Interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "operation interrupted"; }
};

// Answers true when the running operation must stop. It must not throw.
using InterruptHook = bool (*)() noexcept;

// Units of work between two consultations of the hook.
inline constexpr std::uint32_t kInterruptInterval = 100'000;

// Bytes copied or scanned that count as one unit of work.
inline constexpr std::size_t kBytesPerWorkUnit = 64;

namespace interrupt_detail {
inline InterruptHook hook = nullptr;
// Units left before the next consultation of the hook.
inline std::atomic<std::int64_t> work_left{kInterruptInterval};
}  // namespace interrupt_detail

// Installs `hook` (nullptr: none) and returns the previous one. The new hook is first consulted
// after a whole kInterruptInterval units.
inline InterruptHook set_interrupt_hook(InterruptHook hook) noexcept {
  InterruptHook previous = interrupt_detail::hook;
  interrupt_detail::hook = hook;
  interrupt_detail::work_left.store(kInterruptInterval, std::memory_order_relaxed);
  return previous;
}

// Throws Interrupted when the installed hook asks to stop.
inline void check_interrupt() {
  if (interrupt_detail::hook != nullptr && interrupt_detail::hook()) throw Interrupted();
}

namespace interrupt_detail {
// The budget left once `units` more are charged (at most one interval's worth counts).
inline std::int64_t left_after(std::uint64_t units) noexcept {
  return work_left.load(std::memory_order_relaxed) -
         static_cast<std::int64_t>(std::min<std::uint64_t>(units, kInterruptInterval));
}

// The budget ran out: a new interval starts and the hook is consulted. Kept out of line so that
// a charge inlined into a loop is a subtraction and a branch.
[[gnu::cold, gnu::noinline]] inline void budget_spent() {
  work_left.store(kInterruptInterval, std::memory_order_relaxed);
  check_interrupt();
}
}  // namespace interrupt_detail

// Charges `units` of work done or about to be done; consults the hook (and may throw Interrupted)
// each time the budget runs out. The hook may run code of the host (the Python binding's runs
// signal handlers, which are Python code), so callers charge where such code may run. Inlined
// where the compiler sees fit: forced into every loop, it slowed some (louvain's, a scan's).
inline void charge_work(std::uint64_t units) {
  const std::int64_t left = interrupt_detail::left_after(units);
  if (left > 0) [[likely]] {
    interrupt_detail::work_left.store(left, std::memory_order_relaxed);
    return;
  }
  interrupt_detail::budget_spent();
}

// Charges `bytes` bytes copied or scanned, kBytesPerWorkUnit to the unit (see charge_work).
inline void charge_bytes(std::size_t bytes) { charge_work(bytes / kBytesPerWorkUnit); }

// Charges `units` like charge_work but never consults the hook, for work done where nothing may
// throw (a hasher that a hash table calls again while it grows): when the budget runs out here,
// the next charge_work consults the hook.
inline void charge_work_unchecked(std::uint64_t units) noexcept {
  const std::int64_t left = interrupt_detail::left_after(units);
  interrupt_detail::work_left.store(std::max<std::int64_t>(left, 0), std::memory_order_relaxed);
}

// Charges one unit per step of a long loop (see charge_work).
class InterruptCheckpoint {
 public:
  void step() { charge_work(1); }
};

// Holds interruption off for its lifetime (the hook is set aside), for work that must run to its
// end whatever it charges, such as undoing a failed call.
class InterruptsHeldOff {
 public:
  InterruptsHeldOff() noexcept : hook_(set_interrupt_hook(nullptr)) {}
  ~InterruptsHeldOff() { set_interrupt_hook(hook_); }
  InterruptsHeldOff(const InterruptsHeldOff&) = delete;
  InterruptsHeldOff& operator=(const InterruptsHeldOff&) = delete;

 private:
  InterruptHook hook_;
};

}  // namespace kestrin
