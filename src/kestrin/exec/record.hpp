// The observable model of a row, and procedure modes.
//
// The engine's rows are flat value vectors under a per-clause schema (exec/row.hpp); a `Record` is
// the name-keyed model of one row that debug texts and tests use. It is one row of bindings:
// `columns` lists the bound names in first-insertion order and `values` holds every binding. Both
// are shared by reference count (copy-on-write), so copying a record copies two pointers and the
// rows of one clause can share one column list.
#pragma once

#include <string>
#include <string_view>

#include "kestrin/value/value.hpp"

namespace kestrin {

struct Record {
  TextList columns;
  ValueMap values;

  // Binds `name`: a new name is appended to `columns`; a bound name keeps its place and takes
  // the new value.
  void insert(Str name, Value value);
  void insert(std::string_view name, Value value) { insert(Str(name), std::move(value)); }
  // The value bound to `name`, or nullptr.
  const Value* find(std::string_view name) const { return values.find(name); }

  // The debug text of the row: Record { columns: ["a", ...], values: {"a": ..., ...} }.
  // Throws Error (InvalidArgument) when a value is nested deeper than kMaxValueDepth.
  static std::string debug_text(const Record& record);
};

// The mode of a procedure signature.
enum class ProcedureMode : std::uint8_t { Read, Write, Schema, Dbms };

// "Read", "Write", "Schema" or "Dbms".
std::string_view procedure_mode_text(ProcedureMode mode);

}  // namespace kestrin
