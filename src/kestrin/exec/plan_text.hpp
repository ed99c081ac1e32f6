// The plan the planning step chose for a statement, as text: what the test suites read to tell
// which plan ran, never shown to a user as an interface.
//
// One line per clause, and under a MATCH one line per part in the order the parts are searched:
// the part's shape (labels, types and directions; no variable names or property maps, so that
// forms written apart read alike), how its start is found with the estimated candidates, and its
// anchor. Estimates are those of the store current for the thread (match::RowEstimates::current()),
// none without one.
#pragma once

#include <string>

#include "kestrin/exec/plan.hpp"

namespace kestrin::exec {

std::string plan_text(const StatementPlan& plan);

}  // namespace kestrin::exec
