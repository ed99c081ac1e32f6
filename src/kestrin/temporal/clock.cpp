// The statement clock: the thread's reading, taken from the system clock on first use and saved and
// restored by the scopes of nested runs.
#include "kestrin/temporal/clock.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace kestrin {

namespace {

thread_local std::optional<LocalDateTimeValue> statement_reading;

LocalDateTimeValue read_system_clock() {
  const std::int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
  constexpr std::int64_t kNanosPerDay = std::int64_t{kSecondsPerDay} * kNanosPerSecond;
  std::int64_t days = nanos / kNanosPerDay;
  std::int64_t rest = nanos % kNanosPerDay;
  if (rest < 0) {
    rest += kNanosPerDay;
    --days;
  }
  return LocalDateTimeValue{DateValue{static_cast<std::int32_t>(days)},
                            TimeOfDay{static_cast<std::uint32_t>(rest / kNanosPerSecond),
                                      static_cast<std::uint32_t>(rest % kNanosPerSecond)}};
}

}  // namespace

void reset_statement_clock() { statement_reading.reset(); }

LocalDateTimeValue statement_clock_now() {
  if (!statement_reading) statement_reading = read_system_clock();
  return *statement_reading;
}

StatementClockScope::StatementClockScope() noexcept : saved_(statement_reading) {}

StatementClockScope::~StatementClockScope() { statement_reading = saved_; }

}  // namespace kestrin
