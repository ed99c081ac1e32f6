// The report of a failed internal check, kept out of line so that a check compiles to its test and
// one call.
#include "kestrin/common/check.hpp"

#include <cstdio>
#include <cstdlib>

namespace kestrin {

void dcheck_failed(const char* condition, const char* file, int line) noexcept {
  std::fprintf(stderr, "%s:%d: internal check failed: %s\n", file, line, condition);
  std::abort();
}

}  // namespace kestrin
