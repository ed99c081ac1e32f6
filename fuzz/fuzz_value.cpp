// The value layer: ordering, equality, grouping keys, printing and the stored (property) form,
// over two values decoded from the input (fuzz_support.hpp's read_value, every kind).
//
// Checks: the total order is antisymmetric and reflexive; equality and the comparison operators
// are symmetric; grouping keys are equal exactly when the printed texts are, and equal keys hash
// alike; a value's stored form survives from_property/to_property and a dump file round trip
// unchanged in its printed text.
#include <unistd.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.hpp"
#include "kestrin/common/error.hpp"
#include "kestrin/dump/graph_dump.hpp"
#include "kestrin/value/property.hpp"
#include "kestrin/value/value.hpp"

using namespace kestrin;

namespace {

constexpr int kMaxDepth = 8;

std::string scratch_file;

std::string text_of(const Value& value) { return Value::debug_text(value); }

std::string pair_text(const Value& a, const Value& b) { return text_of(a) + "\n" + text_of(b); }

std::weak_ordering reversed(std::weak_ordering order) { return 0 <=> order; }

std::partial_ordering reversed(std::partial_ordering order) { return 0 <=> order; }

void check_pair(const Value& a, const Value& b) {
  if (Value::order_cmp(a, b) != reversed(Value::order_cmp(b, a))) {
    fuzz::fuzz_failure("order_cmp is not antisymmetric", pair_text(a, b));
  }
  if (Value::partial_cmp(a, b) != reversed(Value::partial_cmp(b, a))) {
    fuzz::fuzz_failure("partial_cmp is not antisymmetric", pair_text(a, b));
  }
  if (Value::equals(a, b) != Value::equals(b, a)) {
    fuzz::fuzz_failure("equals is not symmetric", pair_text(a, b));
  }
  const bool same_text = text_of(a) == text_of(b);
  if (Value::key_equals(a, b) != same_text) {
    fuzz::fuzz_failure("key_equals disagrees with the printed texts", pair_text(a, b));
  }
  if (same_text && Value::key_hash(a) != Value::key_hash(b)) {
    fuzz::fuzz_failure("equal keys hash apart", pair_text(a, b));
  }
}

// The stored form of `value`, read back through from_property and through a dump file.
void check_stored_form(const Value& value) {
  const PropertyValue stored = to_property(value);
  const std::string stored_text = text_of(stored);
  const std::string again = text_of(to_property(from_property(stored)));
  if (again != stored_text)
    fuzz::fuzz_failure("stored form round trip", stored_text + "\n" + again);

  PropertyMap properties;
  properties.insert("k", stored);
  try {
    dump::DumpWriter writer(scratch_file, "PropertyGraph");
    writer.node(1, TextList(), properties);
    writer.begin_edges();
    writer.commit();
  } catch (const Error&) {
    return;  // nested deeper than a dump file holds: refused before anything is written
  }
  dump::GraphDump dump;
  try {
    dump = dump::load_graph_dump(scratch_file);
  } catch (const Error& error) {
    fuzz::fuzz_failure("a saved value does not load", stored_text + "\n" + error.what());
  }
  const std::string loaded = text_of(Value::map(dump.nodes.at(0).properties));
  const std::string expected = text_of(Value::map(properties));
  if (loaded != expected) fuzz::fuzz_failure("dump round trip", expected + "\n" + loaded);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = fuzz::scratch_folder() + "/kestrin-fuzz-value-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) fuzz::fuzz_failure("scratch file", pattern);
  close(fd);
  scratch_file = pattern;
  std::atexit([] { std::remove(scratch_file.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ByteReader in({data, size});
  const Value a = fuzz::read_value(in, fuzz::ValueReach::kAny, kMaxDepth);
  const Value b = (in.byte() & 1) ? a : fuzz::read_value(in, fuzz::ValueReach::kAny, kMaxDepth);
  if (Value::order_cmp(a, a) != std::weak_ordering::equivalent) {
    fuzz::fuzz_failure("order_cmp is not reflexive", text_of(a));
  }
  check_pair(a, b);
  check_stored_form(a);
  return 0;
}
