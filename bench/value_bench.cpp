// Micro-benchmark of the value layer: copying, comparing, hashing, printing and converting a list
// of 1,000,000 mixed values. Prints the best of several runs per operation, so later changes can
// be compared run against run on one machine.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kestrin/value/property.hpp"
#include "kestrin/value/value.hpp"

namespace {

using kestrin::Value;

// Also the divisor in report(), so an operation timed there has to cover this many elements for
// its ns/element figure to hold.
constexpr std::size_t kElements = 1000000;
constexpr int kRuns = 5;

// The same sequence of mixed values for every seed-equal call, built without sharing payloads.
std::vector<Value> mixed_values(unsigned seed) {
  std::mt19937_64 random(seed);
  std::vector<Value> values;
  values.reserve(kElements);
  for (std::size_t i = 0; i < kElements; ++i) {
    // One draw decides both the kind and the content of an element, so the remainder that picks
    // the case also limits what r % n can give inside it.
    const std::uint64_t r = random();
    switch (r % 10) {
      case 0:
      case 1:
      // Three remainders of ten lead here, so about 30% of the elements are integers. The shift
      // leaves 56 bits, so the cast never turns negative.
      case 2: values.push_back(Value::integer(static_cast<std::int64_t>(r >> 8))); break;
      // The shift keeps 53 bits, which a double holds exactly, and the scaling maps them to [0,
      // 1): a shifted value of 2^52 becomes 0.5.
      case 3: values.push_back(Value::floating(static_cast<double>(r >> 11) * 0x1p-53)); break;
      // Here r ends in the digit 4, so r % 1000 yields just 100 different names, from name-4 to
      // name-994, and equal texts recur often.
      case 4: values.push_back(Value::string("name-" + std::to_string(r % 1000))); break;
      // Bit 8 is used because r is odd in this case: its lowest bit would make every boolean true.
      case 5: values.push_back(Value::boolean((r >> 8) & 1)); break;
      case 6:
        values.push_back(Value::list(std::vector<Value>{
            Value::integer(static_cast<std::int64_t>(r % 97)), Value::string("x")}));
        break;
      // The braces give the map its own scope; without them the later case labels would jump past
      // its initialisation, which C++ rejects.
      case 7: {
        kestrin::ValueMap map;
        map.insert("id", Value::integer(static_cast<std::int64_t>(r % 1000)));
        map.insert("tag", Value::string("t"));
        values.push_back(Value::map(std::move(map)));
        break;
      }
      case 8:
        values.push_back(Value::date(kestrin::DateValue{static_cast<std::int32_t>(r % 40000)}));
        break;
      // Reached only by remainder 9.
      default:
        values.push_back(Value::duration(kestrin::DurationValue{
            static_cast<std::int64_t>(r % 13), static_cast<std::int64_t>(r % 31),
            static_cast<std::int64_t>(r % 86400), 0}));
        break;
    }
  }
  return values;
}

// Keeps the fastest run, the one least disturbed by other load on the machine. With 1,000,000
// elements both columns show the same number: 12.5 ms is 12.5 ns/element.
void report(const char* name, const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  std::printf("%-34s %9.2f ms  %7.1f ns/element\n", name, best, best * 1e6 / kElements);
}

}  // namespace

int main() {
  const std::vector<Value> items = mixed_values(1);
  const Value list = Value::list(items);
  const Value same_list = Value::list(mixed_values(1));  // equal, but shares nothing
  // Every operation adds its result here and the total is printed at the end, so the compiler
  // cannot drop the work as unused.
  std::size_t sink = 0;

  std::printf("value layer, %zu mixed elements, best of %d runs\n", kElements, kRuns);
  report("copy elements into a vector", [&] {
    // The copy is also destroyed inside the timed call, so the figure covers both.
    std::vector<Value> copy(items.begin(), items.end());
    sink += copy.size();
  });
  // Equal lists are the longest case, as no early difference can settle the order.
  report("order_cmp of equal lists", [&] { sink += Value::order_cmp(list, same_list) == 0; });
  report("partial_cmp of element pairs", [&] {
    const kestrin::ValueList& other = same_list.as_list();
    for (std::size_t i = 0; i < items.size(); ++i) {
      sink += Value::partial_cmp(items[i], other[i]) == 0;
    }
  });
  report("equals of equal lists", [&] { sink += Value::equals(list, same_list); });
  report("key_equals of equal lists", [&] { sink += Value::key_equals(list, same_list); });
  report("key_hash of the list", [&] { sink += Value::key_hash(list); });
  report("key_hash of every element", [&] {
    for (const Value& item : items) sink += Value::key_hash(item);
  });
  report("debug_text of the list", [&] { sink += Value::debug_text(list).size(); });
  report("to_property of the list", [&] { sink += kestrin::to_property(list).as_list().size(); });
  report("sort elements by order_cmp", [&] {
    // Each run sorts a fresh copy, as sorting in place would hand later runs sorted input; the
    // copying is therefore part of this time.
    std::vector<Value> copy(items.begin(), items.end());
    std::sort(copy.begin(), copy.end(),
              [](const Value& a, const Value& b) { return Value::order_cmp(a, b) < 0; });
    sink += copy.size();
  });
  std::printf("(checksum %zu)\n", sink);
  return 0;
}
