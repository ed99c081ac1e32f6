// Micro-benchmark of the temporal functions below the query engine: reading 1,000,000 datetime
// texts with bracketed zone names (and with fixed offsets) through the registry's datetime(), and
// writing the results back as text. Prints the best of several runs in nanoseconds per value, so
// later changes can be compared run against run on one machine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "kestrin/eval/functions/registry.hpp"
#include "kestrin/temporal/format.hpp"

namespace {

using kestrin::Value;

constexpr std::size_t kValues = 1000000;
constexpr int kRuns = 5;
constexpr const char* kZones[] = {"Europe/Berlin", "America/New_York", "Asia/Tokyo",
                                  "Australia/Sydney"};

// Texts like 2024-MM-DDTHH:MM:SS[Zone], clear of daylight-saving gaps and overlaps.
std::vector<Value> zoned_texts(bool named) {
  std::vector<Value> texts;
  texts.reserve(kValues);
  char buffer[64];
  for (std::size_t i = 0; i < kValues; ++i) {
    const int month = 1 + static_cast<int>(i % 12);
    const int day = 1 + static_cast<int>(i % 28);
    const int hour = 5 + static_cast<int>(i % 18);
    if (named) {
      std::snprintf(buffer, sizeof buffer, "2024-%02d-%02dT%02d:%02d:%02d[%s]", month, day, hour,
                    static_cast<int>(i % 60), static_cast<int>(i / 60 % 60), kZones[i % 4]);
    } else {
      std::snprintf(buffer, sizeof buffer, "2024-%02d-%02dT%02d:%02d:%02d+0%d:00", month, day, hour,
                    static_cast<int>(i % 60), static_cast<int>(i / 60 % 60),
                    static_cast<int>(i % 10));
    }
    texts.push_back(Value::string(buffer));
  }
  return texts;
}

template <typename Body>
double best_ns_per_value(Body body) {
  double best = 1e300;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double, std::nano> elapsed =
        std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count() / kValues);
  }
  return best;
}

void bench(const char* label, bool named) {
  const kestrin::ScalarFunction datetime = kestrin::find_scalar_function("datetime");
  std::vector<Value> texts = zoned_texts(named);
  std::vector<Value> parsed(kValues);
  const double parse = best_ns_per_value([&] {
    for (std::size_t i = 0; i < kValues; ++i) {
      Value argument = texts[i];
      parsed[i] = datetime(std::span<Value>(&argument, 1));
    }
  });
  std::string out;
  std::size_t total = 0;
  const double format = best_ns_per_value([&] {
    for (const Value& value : parsed) {
      out.clear();
      kestrin::format_datetime(out, value.as_datetime());
      total += out.size();
    }
  });
  std::printf("%-22s parse %7.1f ns/value   format %7.1f ns/value   (%zu bytes)\n", label, parse,
              format, total / kRuns);
}

}  // namespace

int main() {
  bench("datetime[zone name]", true);
  bench("datetime+offset", false);
  return 0;
}
