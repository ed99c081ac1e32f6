// The statement clock: one reading of the wall clock per statement, taken at its first use, so
// every "now" asked for within one statement (the temporal constructors without arguments, the
// clock functions, the default year of map forms, the current offset of a named zone) sees the
// same instant. The reading is kept per thread.
#pragma once

#include "kestrin/temporal/payloads.hpp"

namespace kestrin {

// Forgets the current reading; the query engine calls it at the start of every statement.
void reset_statement_clock();

// The statement's instant as a UTC date and time. The first call after a reset reads the system
// clock (nanosecond precision where the platform has it) and keeps the reading.
LocalDateTimeValue statement_clock_now();

}  // namespace kestrin
