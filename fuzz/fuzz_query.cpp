// The query entry over the fixed graph of fuzz_support.hpp.
//
// Input: the query text, then optionally a NUL byte and the parameters' bytes (read_parameters).
// Texts that are not valid UTF-8 are skipped: every text the Python layer hands over is.
//
// Checks: nothing crashes or trips a sanitizer; every result value prints; a call that fails
// (query error, parse error, interruption, exhausted memory) leaves the store exactly as it was;
// after any call the store's bookkeeping is consistent. Each input runs twice: as it is, and with
// one allocation part-way through failing (which one follows from the input's bytes). Endless work
// is cut off by a step budget through the interrupt hook, which is the path Ctrl-C takes.
#include <sanitizer/lsan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "failing_allocator.hpp"
#include "fuzz_support.hpp"
#include "kestrin/common/error.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/exec/query.hpp"
#include "kestrin/graph/property_graph.hpp"

using namespace kestrin;

namespace {

// Consultations of the interrupt hook allowed per input: half a million steps of any long loop,
// which keeps every input within a few seconds under the sanitizers.
constexpr std::uint32_t kStepBudget = 5;

// The allocation that fails in the second run is one of the first this many of the call.
constexpr std::uint64_t kFailedAllocationRange = 4096;

const std::string& fixture_snapshot() {
  static const std::string text = [] {
    PropertyGraph store;
    fuzz::build_fixture(store);
    return fuzz::snapshot(store);
  }();
  return text;
}

// Runs `query` on a fresh fixture, with allocation number `failing_allocation` failing (negative:
// none), and checks the store afterwards.
void run_and_check(std::string_view query, const ValueMap& parameters, long failing_allocation) {
  PropertyGraph store;
  fuzz::build_fixture(store);
  fuzz::reset_step_budget();
  bool failed = true;
  testing::fail_allocation_after(failing_allocation);
  try {
    exec::execute_with_params(store, query, parameters, [](const exec::QueryResult& result) {
      std::string out;
      for (std::size_t r = 0; r < result.rows.size(); ++r) {
        for (const Value& value : result.rows.row(r)) {
          out.clear();
          Value::append_debug_text(out, value);
        }
      }
    });
    failed = false;
  } catch (const Error&) {
  } catch (const ParseError&) {
  } catch (const Interrupted&) {
  } catch (const std::bad_alloc&) {
  }
  testing::fail_allocation_after(-1);
  if (failed) {
    const std::string after = fuzz::snapshot(store);
    if (after != fixture_snapshot()) {
      fuzz::fuzz_failure("a failed call changed the store", fixture_snapshot() + "----\n" + after);
    }
  }
  fuzz::check_store_consistency(store);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::install_step_budget(kStepBudget);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* text = reinterpret_cast<const char*>(data);
  const char* separator = static_cast<const char*>(std::memchr(text, 0, size));
  const std::string_view query(text, separator == nullptr ? size : separator - text);
  if (!fuzz::is_valid_utf8(query)) return -1;  // never reaches the engine from Python
  ValueMap parameters;
  if (separator != nullptr) {
    fuzz::ByteReader in({data + query.size() + 1, size - query.size() - 1});
    parameters = fuzz::read_parameters(in);
  }

  run_and_check(query, parameters, -1);
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3ULL;
  // RE2 does not free what it holds when an allocation inside it fails, so what this run leaks is
  // not reported; the first run's leaks are.
  __lsan_disable();
  run_and_check(query, parameters, static_cast<long>(hash % kFailedAllocationRange));
  __lsan_enable();
  return 0;
}
