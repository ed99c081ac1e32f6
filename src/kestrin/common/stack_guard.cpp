// The stack floor of the running thread, found once per thread through its stack attributes, and
// the preparation of the engine's per-thread state.
#include "kestrin/common/stack_guard.hpp"

#include <pthread.h>

#include <algorithm>
#include <exception>

namespace kestrin {

namespace {

// 0 until found; a failed look is retried on the next use.
thread_local std::uintptr_t thread_stack_floor = 0;

std::uintptr_t find_stack_floor() noexcept {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  void* lowest = nullptr;
  std::size_t size = 0;
  const int status = pthread_attr_getstack(&attributes, &lowest, &size);
  pthread_attr_destroy(&attributes);
  if (status != 0) return 0;
  // A stack smaller than twice the reserve keeps half of itself in reserve.
  return reinterpret_cast<std::uintptr_t>(lowest) + std::min(kStackReserve, size / 2);
}

}  // namespace

std::uintptr_t stack_floor() noexcept {
  if (thread_stack_floor == 0) thread_stack_floor = find_stack_floor();
  return thread_stack_floor;
}

void prepare_thread() noexcept {
  // The engine's thread-locals share one block, made on the first access to any of them.
  stack_floor();
  // The C++ runtime's per-thread exception state, which throwing needs. The call is declared pure:
  // only a use of its result keeps it.
  [[maybe_unused]] volatile int uncaught = std::uncaught_exceptions();
}

}  // namespace kestrin
