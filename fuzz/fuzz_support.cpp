// The fuzz targets' shared helpers: values, parameters and texts read from the fuzzer's bytes, the
// fixed graph, the text snapshot and consistency check of a store, the step budget of the interrupt
// hook, and the failure report.
#include "fuzz_support.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kestrin/common/interrupt.hpp"
#include "kestrin/common/unicode.hpp"

namespace kestrin::fuzz {

// Each byte lands eight bits above the one before, so the bytes 01 02 with nothing after them give
// 0x0201 = 513. Input that runs out midway leaves the upper bytes zero.
std::uint64_t ByteReader::u64() noexcept {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64 && !empty(); shift += 8) {
    value |= std::uint64_t{byte()} << shift;
  }
  return value;
}

// The result is a view into the reader's own bytes, not a copy, so it is good only while the
// fuzzer's buffer lives.
std::string_view ByteReader::text(std::size_t max) noexcept {
  // The inner min keeps the unsigned subtraction from wrapping. Near the end of the input the text
  // is cut to what remains, so `at_` stops at the size at most.
  const std::size_t size = std::min(max, bytes_.size() - std::min(at_, bytes_.size()));
  const std::string_view out(reinterpret_cast<const char*>(bytes_.data()) + at_, size);
  at_ += size;
  return out;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8(text, at);
    if (c.code_point == Utf8Char::kNotDecoded) return false;
    at += c.size;
  }
  return true;
}

// Each undecodable byte becomes one '?', so the result is exactly as long as `text` and the
// reservation is enough. The loop moves on by `c.size` alone, so it relies on decode_utf8 giving a
// nonzero size for bad bytes too.
std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8(text, at);
    if (c.code_point == Utf8Char::kNotDecoded) {
      out.append(c.size, '?');
    } else {
      out.append(text.substr(at, c.size));
    }
    at += c.size;
  }
  return out;
}

namespace {

// Values at the edges where narrowing, negation and overflow change behaviour. 2^53 + 1 is the
// first positive integer a double can't hold, so next to 2^53 it tests comparisons between
// integers and floats. Shifts of 31 and more start from an int64 because a plain int is too narrow
// for them.
constexpr std::int64_t kInterestingIntegers[] = {0,
                                                 1,
                                                 -1,
                                                 2,
                                                 10,
                                                 255,
                                                 256,
                                                 -256,
                                                 1 << 30,
                                                 std::int64_t{1} << 31,
                                                 std::int64_t{1} << 32,
                                                 std::numeric_limits<std::int32_t>::max(),
                                                 std::numeric_limits<std::int32_t>::min(),
                                                 std::numeric_limits<std::int64_t>::max(),
                                                 std::numeric_limits<std::int64_t>::min(),
                                                 std::numeric_limits<std::int64_t>::max() - 1,
                                                 std::numeric_limits<std::int64_t>::min() + 1,
                                                 std::int64_t{1} << 53,
                                                 (std::int64_t{1} << 53) + 1,
                                                 1'000'000'000'000};

// The last two sit on integer boundaries: 9007199254740993.0 is written as 2^53 + 1 but rounds to
// 2^53, and 9.2233720368547758e18 is 2^63, one above the largest int64.
constexpr double kInterestingFloats[] = {0.0,
                                         -0.0,
                                         1.0,
                                         -1.5,
                                         0.1,
                                         1e300,
                                         -1e-300,
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity(),
                                         std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::denorm_min(),
                                         std::numeric_limits<double>::max(),
                                         9007199254740993.0,
                                         9.2233720368547758e18};

// One byte chooses the entry, so a table may have at most 256 entries for all to be reachable.
// With the 20 integers above, byte 23 gives index 3, the value 2.
template <typename T, std::size_t N>
T pick(ByteReader& in, const T (&table)[N]) {
  return table[in.byte() % N];
}

// One byte sets the length, 0 to 23, and the text follows. Cleaning keeps the length, so the
// result is empty when the length byte is a multiple of 24 or the input has ended.
Str read_text(ByteReader& in) {
  const std::size_t size = in.byte() % 24;
  return Str(to_valid_utf8(in.text(size)));
}

TimeOfDay read_time_of_day(ByteReader& in) {
  // The remainder is taken on the full 64 bits before narrowing. Braced initialisation evaluates
  // left to right, so the seconds are read before the nanoseconds.
  return TimeOfDay{static_cast<std::uint32_t>(in.u64() % kSecondsPerDay),
                   static_cast<std::uint32_t>(in.u64() % kNanosPerSecond)};
}

// Days of the ordinary date range, with 1970-01-01 and the years 1 to 9999 more likely.
std::int32_t read_days(ByteReader& in) {
  constexpr std::int64_t kOrdinaryDays = 95'000'000;  // a little inside ±262,142 years
  // The lowest bit chooses the span and the other bits the day within it, both ends included. A
  // raw value of 6,000,000 is even and halves to 3,000,000, which less the span is day 0; a raw
  // value of 0 gives day -3,000,000.
  const std::uint64_t raw = in.u64();
  const std::int64_t span = (raw & 1) ? kOrdinaryDays : 3'000'000;
  // The remainder is unsigned, so it is cast to a signed type before the span is subtracted; days
  // before 1970 come out negative. Either span fits an int32.
  return static_cast<std::int32_t>(static_cast<std::int64_t>((raw >> 1) % (2 * span + 1)) - span);
}

// Covers -64,800 to 64,800 with both ends included, hence the + 1. A raw 64,800 gives offset 0,
// while exhausted input gives -64,800.
std::int32_t read_offset(ByteReader& in) {
  return static_cast<std::int32_t>(in.u64() % (2 * 64'800 + 1)) - 64'800;
}

std::int64_t read_integer(ByteReader& in) {
  return (in.byte() & 1) ? pick(in, kInterestingIntegers) : static_cast<std::int64_t>(in.u64());
}

// A date beyond the ordinary range (the engine makes extended values only there; the dump reader
// reads an extended text inside the range back as an ordinary value).
ExtendedDateValue read_extended_date(ByteReader& in) {
  const std::uint64_t raw = in.u64();
  // The + 1 keeps the year at least one step outside the ordinary range. The distance is measured
  // on the upper side, so there it ends at kMaxExtendedYear at the latest; below, the same
  // distance may overshoot, which the max in the return corrects.
  const std::int64_t beyond =
      static_cast<std::int64_t>((raw >> 1) % (kMaxExtendedYear - kMaxOrdinaryYear)) + 1;
  const std::int64_t year = (raw & 1) ? kMaxOrdinaryYear + beyond : kMinOrdinaryYear - beyond;
  // Days stop at 28 so that the day exists in every month and no leap year rule is needed.
  return ExtendedDateValue{std::max(year, kMinExtendedYear),
                           static_cast<std::uint8_t>(in.byte() % 12 + 1),
                           static_cast<std::uint8_t>(in.byte() % 28 + 1)};
}

// Takes its own `depth` and hands its values `depth - 1`, so callers pass their depth on
// unreduced. Reading zero to four entries, it may insert the same key twice, for instance two
// empty texts.
ValueMap read_map(ByteReader& in, ValueReach reach, int depth) {
  ValueMap map;
  const int size = in.byte() % 5;
  for (int i = 0; i < size; ++i) map.insert(read_text(in), read_value(in, reach, depth - 1));
  return map;
}

// Properties are read with kAny, so a node can hold further nodes and relationships until the
// depth runs out. Labels, at most two, may be empty or repeated.
NodeValue read_node(ByteReader& in, int depth) {
  NodeValue node;
  node.id = in.byte();
  std::vector<Str> labels;
  for (int i = in.byte() % 3; i > 0; --i) labels.push_back(read_text(in));
  node.labels = TextList(std::move(labels));
  node.properties = read_map(in, ValueReach::kAny, depth);
  return node;
}

// The ids are independent bytes, so the ends need not match any node that was read, and start and
// end may coincide.
RelationshipValue read_relationship(ByteReader& in, int depth) {
  RelationshipValue relationship;
  relationship.id = in.byte();
  relationship.rel_type = read_text(in);
  relationship.start_node_id = in.byte();
  relationship.end_node_id = in.byte();
  relationship.properties = read_map(in, ValueReach::kAny, depth);
  return relationship;
}

}  // namespace

// One byte chooses the kind, and the order of the cases carries meaning: kParameter takes the
// remainder by 14 and so never reaches the entities and extended temporals at 14 to 17. Byte 32 is
// a node (14) under kAny but a string (4) under kParameter. Recursion ends because nested reads
// get a smaller depth; at 0, lists and maps are empty and entities become null. Exhausted input
// reads as null.
Value read_value(ByteReader& in, ValueReach reach, int depth) {
  const bool nested = depth > 0;
  const int kinds = reach == ValueReach::kAny ? 18 : 14;
  switch (in.byte() % kinds) {
    case 0: return Value::null();
    case 1: return Value::boolean(in.byte() & 1);
    case 2: return Value::integer(read_integer(in));
    case 3: {
      if (in.byte() & 1) return Value::floating(pick(in, kInterestingFloats));
      // Any 64-bit pattern is allowed, which reaches subnormals and NaNs with unusual payloads
      // that the table lacks. memcpy reinterprets the bits without breaking the aliasing rules.
      const std::uint64_t bits = in.u64();
      double f;
      static_assert(sizeof f == sizeof bits);
      std::memcpy(&f, &bits, sizeof f);
      return Value::floating(f);
    }
    case 4: return Value::string(read_text(in));
    case 5: {
      if (!nested) return Value::list(ValueList());
      std::vector<Value> items;
      for (int i = in.byte() % 5; i > 0; --i) items.push_back(read_value(in, reach, depth - 1));
      return Value::list(std::move(items));
    }
    case 6: return Value::map(nested ? read_map(in, reach, depth) : ValueMap());
    case 7: return Value::date(DateValue{read_days(in)});
    case 8: return Value::time(TimeValue{read_time_of_day(in), read_offset(in)});
    case 9: return Value::local_time(LocalTimeValue{read_time_of_day(in)});
    case 10: {
      DateTimeValue datetime{LocalDateTimeValue{DateValue{read_days(in)}, read_time_of_day(in)},
                             read_offset(in), std::nullopt};
      return Value::datetime(std::move(datetime));
    }
    case 11:
      return Value::local_datetime(
          LocalDateTimeValue{DateValue{read_days(in)}, read_time_of_day(in)});
    case 12: {
      // Components wrap freely in arithmetic; the nanoseconds stay within one second.
      const DurationValue duration{read_integer(in), read_integer(in), read_integer(in),
                                   static_cast<std::int32_t>(in.u64() % kNanosPerSecond)};
      return Value::duration(duration);
    }
    case 13: return Value::string(read_text(in));
    case 14:
      if (!nested) return Value::null();
      return Value::node(read_node(in, depth));
    case 15:
      if (!nested) return Value::null();
      return Value::relationship(read_relationship(in, depth));
    case 16: return Value::extended_date(read_extended_date(in));
    // Only 17 arrives here. The time is drawn as one second of the day and then split: 45,296
    // becomes 12, 34 and 56.
    default: {
      const ExtendedDateValue date = read_extended_date(in);
      const TimeOfDay time = read_time_of_day(in);
      return Value::extended_local_datetime(
          ExtendedLocalDateTimeValue{date, static_cast<std::uint8_t>(time.seconds / 3600),
                                     static_cast<std::uint8_t>(time.seconds / 60 % 60),
                                     static_cast<std::uint8_t>(time.seconds % 60), time.nanos});
    }
  }
}

ValueMap read_parameters(ByteReader& in) {
  ValueMap parameters;
  for (int i = 0, count = in.byte() % 5; i < count; ++i) {
    Str name = read_text(in);
    // The number is the parameter's position, not a count of unnamed ones: if only the second name
    // is empty, it becomes "p1".
    if (name.empty()) name = Str("p" + std::to_string(i));
    parameters.insert(std::move(name), read_value(in, ValueReach::kParameter, 4));
  }
  return parameters;
}

// Ann and Bob differ in which properties they have, so a lookup of `tags` or `score` finds a value
// on one and nothing on the other. The nodes come first because the relationships need their ids.
void build_fixture(PropertyGraph& store) {
  const auto node = [&](std::initializer_list<std::string_view> labels, ValueMap properties) {
    const std::vector<std::string_view> list(labels);
    return store.create_node(list, std::move(properties)).id();
  };
  const auto properties = [](std::initializer_list<std::pair<std::string_view, Value>> entries) {
    ValueMap map;
    for (const auto& [key, value] : entries) map.insert(key, value);
    return map;
  };
  const NodeId ann = node(
      {"Person"}, properties({{"name", Value::string("Ann")},
                              {"age", Value::integer(31)},
                              {"tags", Value::list({Value::string("a"), Value::string("b")})}}));
  const NodeId bob =
      node({"Person", "Admin"}, properties({{"name", Value::string("Bob")},
                                            {"age", Value::integer(29)},
                                            {"score", Value::floating(1.5)},
                                            {"born", Value::date(DateValue{-3000})}}));
  const NodeId oslo = node({"City"}, properties({{"name", Value::string("Oslo")}}));
  const NodeId bare = node({}, {});
  store.create_relationship(ann, bob, "KNOWS", properties({{"since", Value::integer(2015)}}));
  store.create_relationship(bob, ann, "KNOWS", {});
  store.create_relationship(ann, bob, "KNOWS", properties({{"since", Value::integer(2020)}}));
  store.create_relationship(ann, oslo, "LIVES_IN", {});
  store.create_relationship(bob, oslo, "LIVES_IN", properties({{"weight", Value::floating(2.5)}}));
  store.create_relationship(oslo, oslo, "ROAD", properties({{"km", Value::integer(10)}}));
  store.create_relationship(bare, ann, "LINK", {});
}

// Walk order is removed by sorting on id, so two stores that merely iterate differently give the
// same text. The sorted pointers refer to the store's own objects, which must stay unchanged
// during the call.
std::string snapshot(const PropertyGraph& store) {
  std::vector<const GraphNode*> nodes;
  for (const GraphNode& node : store.all_nodes()) nodes.push_back(&node);
  std::sort(nodes.begin(), nodes.end(),
            [](const GraphNode* a, const GraphNode* b) { return a->id() < b->id(); });
  std::string out;
  for (const GraphNode* node : nodes) {
    out += "node " + std::to_string(node->id());
    for (const Str& label : node->labels()) out += ":" + std::string(label.view());
    out += " ";
    Value::append_debug_text(out, Value::map(node->properties()));
    out += " adjacency";
    // Left unsorted on purpose of the comparison: stores holding the same relationships in another
    // adjacency order give different texts.
    for (const auto& adjacent : store.node_relationships(node->id())) {
      out += " " + std::to_string(adjacent.relationship().id());
    }
    out += "\n";
  }
  std::vector<const GraphEdge*> relationships;
  for (const GraphEdge& edge : store.all_relationships()) relationships.push_back(&edge);
  std::sort(relationships.begin(), relationships.end(),
            [](const GraphEdge* a, const GraphEdge* b) { return a->id() < b->id(); });
  for (const GraphEdge* edge : relationships) {
    const Endpoints ends = *store.relationship_endpoints(edge->id());
    out += "relationship " + std::to_string(edge->id()) + " " + std::to_string(ends.start_node_id) +
           "-[:" + std::string(edge->rel_type().view()) + "]->" + std::to_string(ends.end_node_id) +
           " ";
    Value::append_debug_text(out, Value::map(edge->properties()));
    out += "\n";
  }
  return out;
}

// Each relationship must be listed once as outgoing and once as incoming, a self-loop included, so
// both totals must equal the number of relationships. The fixture alone gives 4 nodes and 7 for
// each of the other three counts. The first mismatch ends the process.
void check_store_consistency(const PropertyGraph& store) {
  std::uint64_t nodes = 0;
  std::uint64_t outgoing = 0;
  std::uint64_t incoming = 0;
  for (const GraphNode& node : store.all_nodes()) {
    ++nodes;
    // Compares addresses, not contents: the lookup must lead to the very object the walk visits.
    if (store.get_node(node.id()) != &node) fuzz_failure("node lookup", std::to_string(node.id()));
    for (const auto& adjacent : store.outgoing_relationships(node.id())) {
      ++outgoing;
      if (adjacent.start_node_id() != node.id()) fuzz_failure("outgoing list", "wrong start");
    }
    for (const auto& adjacent : store.incoming_relationships(node.id())) {
      ++incoming;
      if (adjacent.end_node_id() != node.id()) fuzz_failure("incoming list", "wrong end");
    }
  }
  std::uint64_t relationships = 0;
  for (const GraphEdge& edge : store.all_relationships()) {
    ++relationships;
    const auto ends = store.relationship_endpoints(edge.id());
    // The test of `ends` comes first, so a failed lookup is reported instead of being
    // dereferenced.
    if (!ends || store.get_node(ends->start_node_id) == nullptr ||
        store.get_node(ends->end_node_id) == nullptr) {
      fuzz_failure("relationship ends", std::to_string(edge.id()));
    }
  }
  if (nodes != store.node_count() || relationships != store.edge_count() ||
      outgoing != relationships || incoming != relationships) {
    fuzz_failure("store counts", std::to_string(nodes) + " " + std::to_string(relationships) + " " +
                                     std::to_string(outgoing) + " " + std::to_string(incoming));
  }
}

namespace {

// Kept at namespace scope because the hook is a plain function without arguments and can reach its
// state no other way.
std::uint32_t step_budget = 0;
std::uint32_t consultations = 0;

// Counts first, then compares: with a budget of 3, the first three consultations return false and
// the fourth true. Later ones keep asking to stop until the count is reset.
bool budget_spent() noexcept { return ++consultations > step_budget; }

}  // namespace

// Sets the budget before installing the hook, so no consultation sees the old limit. The running
// count is left alone; reset_step_budget clears it.
void install_step_budget(std::uint32_t budget) {
  step_budget = budget;
  set_interrupt_hook(&budget_spent);
}

// Needed between inputs, since otherwise one input's consultations would use up the next one's
// budget.
void reset_step_budget() { consultations = 0; }

// The path has no trailing slash, so callers add their own. `info` is read only after stat has
// succeeded.
std::string scratch_folder() {
  struct stat info;
  return stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm" : "/tmp";
}

// The explicit lengths are needed because a string_view need not end in a NUL. abort skips atexit
// handlers, so a scratch file whose removal is registered there stays behind after a failure.
void fuzz_failure(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "fuzz check failed: %.*s\n%.*s\n", static_cast<int>(what.size()),
               what.data(), static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace kestrin::fuzz
