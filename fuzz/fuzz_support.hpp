// What the fuzz targets share: reading values out of the fuzzer's bytes, a small fixed graph, a
// text snapshot of a store that two stores can be compared by, and a bounded interrupt hook.
//
// Every check that fails calls `fuzz_failure`, which prints what differed and aborts, so libFuzzer
// records the input as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kestrin/graph/property_graph.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin::fuzz {

// Consumes the fuzzer's bytes front to back; reads past the end give zeros and empty texts, so a
// short input still decodes to something.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

  bool empty() const noexcept { return at_ >= bytes_.size(); }
  std::uint8_t byte() noexcept { return empty() ? 0 : bytes_[at_++]; }
  // Little-endian, from up to eight bytes.
  std::uint64_t u64() noexcept;
  // Up to `max` bytes, as they stand.
  std::string_view text(std::size_t max) noexcept;

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// True when `text` is valid UTF-8 (what every Python str converts to).
bool is_valid_utf8(std::string_view text);

// `text` with every byte that does not belong to a valid UTF-8 sequence replaced by '?'.
std::string to_valid_utf8(std::string_view text);

// What read_value may produce.
enum class ValueReach {
  kParameter,  // what the Python conversion can produce: no entities, no extended temporals
  kAny,        // every kind, entities and extended temporals included
};

// A value decoded from `in`, nested at most `depth` levels of lists, maps and entities.
Value read_value(ByteReader& in, ValueReach reach, int depth);

// A few named parameter values decoded from `in` (names from the bytes, or "p0", "p1", ...).
ValueMap read_parameters(ByteReader& in);

// The fixed graph the query target runs on: labelled and unlabelled nodes, properties of several
// kinds, parallel relationships and a self-loop.
void build_fixture(PropertyGraph& store);

// Everything a query can observe of `store` as one text: nodes and relationships in id order with
// labels, properties in their order, relationship ends, and each node's adjacency order.
std::string snapshot(const PropertyGraph& store);

// Checks the store's own bookkeeping: counts agree with the walks, every relationship's ends exist
// and list it. Calls fuzz_failure otherwise.
void check_store_consistency(const PropertyGraph& store);

// Installs an interrupt hook that asks to stop once an input has taken more than `budget`
// consultations (each one is kInterruptInterval steps of a long loop), so inputs that ask for
// endless work end as interrupted calls instead of libFuzzer timeouts.
void install_step_budget(std::uint32_t budget);
// Starts counting afresh for the next input.
void reset_step_budget();

// Where the targets keep their scratch files: memory-backed /dev/shm when there is one (saving
// syncs its file, which is slow on a disk), else /tmp.
std::string scratch_folder();

[[noreturn]] void fuzz_failure(std::string_view what, std::string_view detail);

}  // namespace kestrin::fuzz
