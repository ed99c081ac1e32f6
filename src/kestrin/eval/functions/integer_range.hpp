// The integers of range(start, end[, step]): range() builds them into a list, and an UNWIND of a
// range call hands them on one at a time, never building the list (exec/clause_runner.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "kestrin/value/value.hpp"

namespace kestrin {

struct IntegerRange {
  std::int64_t start = 0;
  std::int64_t step = 1;
  std::uint64_t count = 0;  // at most the most items a list holds

  // The k-th integer, which lies between start and end. REQUIRES: k < count.
  std::int64_t at(std::uint64_t k) const noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(start) +
                                     k * static_cast<std::uint64_t>(step));
  }
};

// The integers range() gives for `arguments`; none where it gives null. Throws as range() does:
// InvalidArgument for a count of arguments other than 2 or 3 and for a zero step, WrongType for
// an argument that is neither an Integer nor null (before a null met later), std::bad_alloc for
// more integers than a list holds.
std::optional<IntegerRange> integer_range(std::span<const Value> arguments);

}  // namespace kestrin
