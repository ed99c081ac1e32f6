// The result of a statement: its columns, its rows and what its updating clauses changed.
#pragma once

#include <string>
#include <vector>

#include "kestrin/exec/row.hpp"
#include "kestrin/exec/update/stats.hpp"

namespace kestrin::exec {

struct QueryResult {
  std::vector<std::string> columns;
  RowSet rows;  // one value per column
  // Empty, or one flag per cell of `rows`: the cell's column is left out of its row (a test
  // procedure's row that lacks an output column, called as a whole query part).
  std::vector<bool> absent;
  ExecutionStats stats;
};

}  // namespace kestrin::exec
