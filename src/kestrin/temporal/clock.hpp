// The statement clock: one reading of the wall clock per statement, taken at its first use, so
// every "now" asked for within one statement (the temporal constructors without arguments, the
// clock functions, the default year of map forms, the current offset of a named zone) sees the
// same instant. The reading is kept per thread; a query run while another one is running on the
// same thread (from a signal handler, say) keeps its own readings inside a `StatementClockScope`
// and leaves the other's as it found it.
#pragma once

#include <optional>

#include "kestrin/temporal/payloads.hpp"

namespace kestrin {

// Forgets the current reading; the query engine calls it at the start of every statement.
void reset_statement_clock();

// The statement's instant as a UTC date and time. The first call after a reset reads the system
// clock (nanosecond precision where the platform has it) and keeps the reading.
LocalDateTimeValue statement_clock_now();

// Holds the reading of the thread's running statement, if any, for its life and puts it back at
// the end; the query engine makes one around each query.
class StatementClockScope {
 public:
  StatementClockScope() noexcept;
  ~StatementClockScope();
  StatementClockScope(const StatementClockScope&) = delete;
  StatementClockScope& operator=(const StatementClockScope&) = delete;

 private:
  std::optional<LocalDateTimeValue> saved_;
};

}  // namespace kestrin
