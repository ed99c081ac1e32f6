// The values an equality lookup is asked for (graph_backend.hpp, EqualityLookup): the hash under
// which the lookup keeps a value, and a list of values made ready once for a lookup of the nodes
// holding any of them, so that a search repeated for many rows does not hash and sort them again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kestrin/value/value.hpp"

namespace kestrin {

// The hash under which the lookup keeps `value`: equal values (Value::equals) have equal hashes.
// None for a value the lookup does not serve (see graph/property_lookup.hpp).
std::optional<std::uint32_t> lookup_hash(const Value& value);

// The values of a lookup by any of several values: each served value once, with its hash, in the
// order of the hashes; nulls are left out, as they equal nothing. `served()` is false when any
// other value is not served (the caller walks instead).
class LookupValues {
 public:
  LookupValues() = default;
  // May throw std::bad_alloc.
  explicit LookupValues(std::span<const Value> values);

  bool served() const noexcept { return served_; }
  // How many values were given, repeats and nulls included.
  std::size_t given() const noexcept { return given_; }
  // The distinct served values and their hashes, ascending by hash. Empty when not served.
  std::span<const std::pair<std::uint32_t, Value>> distinct() const noexcept { return distinct_; }

 private:
  std::vector<std::pair<std::uint32_t, Value>> distinct_;
  std::size_t given_ = 0;
  bool served_ = true;
};

}  // namespace kestrin
