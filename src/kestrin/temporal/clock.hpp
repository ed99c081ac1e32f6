// The statement clock: one reading of the wall clock per statement, taken at its first use, so
// every temporal constructor called without arguments in one statement sees the same instant.
#pragma once

namespace kestrin {

// Forgets the current reading; the query engine calls it at the start of every statement.
void reset_statement_clock();

}  // namespace kestrin
