// The shared work budget of interrupt.hpp and the stack floor of stack_guard.hpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "interrupt_counter.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/common/stack_guard.hpp"

namespace kestrin {
namespace {

bool stop() noexcept { return true; }

class WorkBudgetTest : public ::testing::Test {
 protected:
  int consultations() const noexcept { return hook_.consultations(); }

 private:
  testing::CountingInterruptHook hook_;
};

TEST_F(WorkBudgetTest, ShortLoopsAddUpToOneInterval) {
  // A thousand loops of a hundred steps each, every loop with its own checkpoint, do the work of
  // one interval: the hook is asked once, at its end.
  for (int loop = 0; loop < 1000; ++loop) {
    InterruptCheckpoint checkpoint;
    for (int step = 0; step < 100; ++step) {
      EXPECT_EQ(consultations(), 0);
      checkpoint.step();
    }
  }
  EXPECT_EQ(consultations(), 1);
}

TEST_F(WorkBudgetTest, WorkIsChargedByItsSize) {
  charge_work(kInterruptInterval / 2);
  EXPECT_EQ(consultations(), 0);
  charge_work(kInterruptInterval / 2);
  EXPECT_EQ(consultations(), 1);
  // A piece larger than the interval asks once, whatever its size.
  charge_work(std::uint64_t{1} << 62);
  EXPECT_EQ(consultations(), 2);
  charge_work(0);
  EXPECT_EQ(consultations(), 2);
}

TEST_F(WorkBudgetTest, UncheckedWorkIsAnsweredByTheNextCharge) {
  charge_work_unchecked(kInterruptInterval / 2);
  charge_work_unchecked(std::uint64_t{1} << 62);
  EXPECT_EQ(consultations(), 0);
  charge_work(0);
  EXPECT_EQ(consultations(), 1);
  charge_work(kInterruptInterval - 1);
  EXPECT_EQ(consultations(), 1);
}

TEST_F(WorkBudgetTest, AHookThatSaysStopEndsTheWork) {
  set_interrupt_hook(&stop);
  charge_work(kInterruptInterval - 1);
  EXPECT_THROW(charge_work(1), Interrupted);
}

TEST(StackGuardTest, FloorLiesBelowTheFrameOnEveryThread) {
  const auto check = [] {
    prepare_thread();
    const std::uintptr_t floor = stack_floor();
    ASSERT_NE(floor, 0u);
    EXPECT_FALSE(stack_runs_short(floor));
    const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    EXPECT_TRUE(stack_runs_short(frame + 4096));
  };
  check();
  std::thread(check).join();
}

}  // namespace
}  // namespace kestrin
