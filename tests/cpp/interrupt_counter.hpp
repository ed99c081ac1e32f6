// A hook of the work budget (common/interrupt.hpp) that counts how often it is consulted and never
// stops the work, installed for the life of one object.
#pragma once

#include "kestrin/common/interrupt.hpp"

namespace kestrin::testing {

class CountingInterruptHook {
 public:
  CountingInterruptHook() : previous_(set_interrupt_hook(&count)) { consultations_ = 0; }
  ~CountingInterruptHook() { set_interrupt_hook(previous_); }
  CountingInterruptHook(const CountingInterruptHook&) = delete;
  CountingInterruptHook& operator=(const CountingInterruptHook&) = delete;

  // The consultations since this object installed the hook.
  int consultations() const noexcept { return consultations_; }

 private:
  static bool count() noexcept {
    ++consultations_;
    return false;
  }

  static inline int consultations_ = 0;
  InterruptHook previous_;
};

}  // namespace kestrin::testing
