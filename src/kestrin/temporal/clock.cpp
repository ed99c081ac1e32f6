// Placeholder definition, replaced by the temporal implementation.
#include "kestrin/temporal/clock.hpp"

namespace kestrin {

void reset_statement_clock() {}

}  // namespace kestrin
