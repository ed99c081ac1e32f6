// RowSet: rows of values that hold no payload are freed without a visit of their values, so the
// set must notice every value with a payload that joins it (appended, moved in, written in place)
// and let each go however its rows go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "interrupt_counter.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/exec/row.hpp"
#include "value_builders.hpp"

namespace kestrin::exec {
namespace {

using namespace kestrin::testing;

TEST(RowSetTest, LetsEveryPayloadGoHoweverItJoinedAndItsRowsGo) {
  // Rows of two integers, more than a chunk of them, then a text with a payload joining them in
  // one of the ways there are.
  const Str text("a text too long to be held inline");
  constexpr std::size_t kRows = 10'000;
  const std::vector<std::pair<std::string, std::function<void(RowSet&)>>> joins = {
      {"appended",
       [&](RowSet& rows) {
         const Value row[] = {Value::string(text), I(1)};
         rows.append(row);
       }},
      {"moved in",
       [&](RowSet& rows) {
         Value row[] = {I(2), L({Value::string(text)})};
         rows.append_moved(row);
       }},
      {"written in place", [&](RowSet& rows) { rows.mutable_row(3)[1] = Value::string(text); }},
  };
  const std::vector<std::pair<std::string, std::function<void(RowSet&)>>> goes = {
      {"destroyed", [](RowSet&) {}},
      {"dropped", [](RowSet& rows) { RowSet::drop(std::move(rows)); }},
      {"released", [](RowSet& rows) { rows.release_before(rows.size()); }},
      {"kept in part", [](RowSet& rows) { rows.keep_range(2, 5); }},
      {"reordered", [](RowSet& rows) { rows.permute(std::vector<std::uint32_t>{kRows, 3, 0}); }},
  };
  for (const auto& [joined, join] : joins) {
    for (const auto& [gone, go] : goes) {
      SCOPED_TRACE(joined + ", " + gone);
      {
        RowSet rows(2);
        for (std::size_t r = 0; r < kRows; ++r) {
          const Value row[] = {I(static_cast<std::int64_t>(r)), I(0)};
          rows.append(row);
        }
        join(rows);
        EXPECT_EQ(text.payload()->refs, 2u);
        EXPECT_EQ(rows.row(kRows - 1)[0].as_integer(), static_cast<std::int64_t>(kRows - 1));
        go(rows);
      }
      EXPECT_EQ(text.payload()->refs, 1u);
    }
  }
}

// Keeping a range of the rows (for SKIP and LIMIT) moves the kept ones to the front and frees the
// others, millions of them at times: both are charged as they go, a unit per row of one value with
// a payload, so that a stop asked for halfway ends the work there.
TEST(RowSetTest, KeepingARangeChargesTheRowsItMovesAndFrees) {
  const Str text("a text too long to be held inline");
  constexpr std::size_t kRows = 20'000;
  struct Range {
    std::size_t from;
    std::size_t count;
    std::size_t moved_and_freed;
  };
  const Range ranges[] = {
      {0, 0, kRows}, {1, kRows, kRows - 1}, {kRows / 2, 1, kRows - 1}, {kRows, 1, kRows}};
  const auto filled = [&] {
    RowSet rows(1);
    for (std::size_t r = 0; r < kRows; ++r) {
      const Value row[] = {Value::string(text)};
      rows.append(row);
    }
    return rows;
  };
  for (const Range& range : ranges) {
    SCOPED_TRACE(std::to_string(range.from) + ", " + std::to_string(range.count));
    RowSet rows = filled();
    EXPECT_GE(exact_units_charged([&] { rows.keep_range(range.from, range.count); }),
              static_cast<double>(range.moved_and_freed));
    EXPECT_EQ(rows.size(), std::min(range.count, kRows - std::min(range.from, kRows)));
    RowSet stopped = filled();
    {
      const StopAfter stop(static_cast<double>(range.moved_and_freed) / 2);
      EXPECT_THROW(stopped.keep_range(range.from, range.count), Interrupted);
    }
  }
  EXPECT_EQ(text.payload()->refs, 1u);
}

}  // namespace
}  // namespace kestrin::exec
