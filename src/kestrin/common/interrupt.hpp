// Interruption of long-running operations.
//
// Searches whose running time the user's data decides (shortest paths, variable-length matching,
// graph algorithms) must stop cleanly when the host asks them to, for example on Ctrl-C. The host
// installs one process-wide hook with `set_interrupt_hook`; the Python binding installs one that
// runs the interpreter's pending signal handlers. Long loops count their steps with an
// `InterruptCheckpoint`, which consults the hook every `kInterruptInterval` steps and throws
// `Interrupted` when the hook answers true. Whatever the host wants to report (the Python layer:
// the exception a signal handler raised) it keeps itself; `Interrupted` carries no cause.
//
// Without a hook nothing is ever interrupted. The engine starts no threads, so the hook is a plain
// global.
#pragma once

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

// Steps between two consultations of the hook.
inline constexpr std::uint32_t kInterruptInterval = 100'000;

namespace interrupt_detail {
inline InterruptHook hook = nullptr;
}  // namespace interrupt_detail

// Installs `hook` (nullptr: none) and returns the previous one.
inline InterruptHook set_interrupt_hook(InterruptHook hook) noexcept {
  InterruptHook previous = interrupt_detail::hook;
  interrupt_detail::hook = hook;
  return previous;
}

// Throws Interrupted when the installed hook asks to stop.
inline void check_interrupt() {
  if (interrupt_detail::hook != nullptr && interrupt_detail::hook()) throw Interrupted();
}

// Counts the steps of one long loop and calls `check_interrupt` every kInterruptInterval steps.
class InterruptCheckpoint {
 public:
  void step() {
    if (++steps_ == kInterruptInterval) {
      steps_ = 0;
      check_interrupt();
    }
  }

 private:
  std::uint32_t steps_ = 0;
};

}  // namespace kestrin
