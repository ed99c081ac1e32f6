// Hooks of the work budget (common/interrupt.hpp), each installed for the life of one object: two
// that count the work charged and never stop it (how often the hook is consulted, or the units
// charged), and one that stops the work once a given amount is charged.
#pragma once

#include <atomic>
#include <cstdint>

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

// The units of work charged while it lives, leaving out the consultations that the code asks for
// itself (check_interrupt, as a file read does before it may wait), which a count of consultations
// takes for whole intervals. Its hook tells the two apart by the budget: charge_work refills the
// budget to a whole interval before it consults the hook, and the hook keeps it below that at
// every other time. It never stops the work.
class ExactCharges {
 public:
  ExactCharges() : previous_(set_interrupt_hook(&consulted)) {
    exhausted_ = 0;
    interrupt_detail::work_left.store(kLess, std::memory_order_relaxed);
  }
  ~ExactCharges() { set_interrupt_hook(previous_); }
  ExactCharges(const ExactCharges&) = delete;
  ExactCharges& operator=(const ExactCharges&) = delete;

  // The units charged since this object was made (a charge's excess past a refill not counted).
  double units() const noexcept {
    const std::int64_t left = interrupt_detail::work_left.load(std::memory_order_relaxed);
    return static_cast<double>(exhausted_) * kLess + static_cast<double>(kLess - left);
  }

 private:
  static constexpr std::int64_t kLess = kInterruptInterval - 1;

  static bool consulted() noexcept {
    if (interrupt_detail::work_left.load(std::memory_order_relaxed) == kInterruptInterval) {
      ++exhausted_;
      interrupt_detail::work_left.store(kLess, std::memory_order_relaxed);
    }
    return false;
  }

  static inline long exhausted_ = 0;
  InterruptHook previous_;
};

// A hook that asks to stop, consulted first once `units` more units have been charged.
class StopAfter {
 public:
  explicit StopAfter(double units) : previous_(set_interrupt_hook(&stop)) {
    interrupt_detail::work_left.store(static_cast<std::int64_t>(units) + 1,
                                      std::memory_order_relaxed);
  }
  ~StopAfter() { set_interrupt_hook(previous_); }
  StopAfter(const StopAfter&) = delete;
  StopAfter& operator=(const StopAfter&) = delete;

 private:
  static bool stop() noexcept { return true; }

  InterruptHook previous_;
};

// The units of work charged while `action` runs, counted by an ExactCharges.
template <typename Action>
double exact_units_charged(Action&& action) {
  const ExactCharges charges;
  action();
  return charges.units();
}

}  // namespace kestrin::testing
