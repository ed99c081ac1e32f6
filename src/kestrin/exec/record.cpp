// Records: inserting a binding, the debug text of a row, and the texts of procedure modes.
#include "kestrin/exec/record.hpp"

#include "kestrin/value/debug_text.hpp"

namespace kestrin {

void Record::insert(Str name, Value value) {
  if (!values.contains(name.view())) {
    // The name is copied here because the next line moves it away; swapping the two would list a
    // moved-from name.
    columns.mutate().push_back(name);
    values.append_new(std::move(name), std::move(value));
    return;
  }
  // Only the value changes here: pushing to `columns` again would list the name twice.
  values.insert(std::move(name), std::move(value));
}

std::string Record::debug_text(const Record& record) {
  std::string out = "Record { columns: [";
  for (std::size_t i = 0; i < record.columns.size(); ++i) {
    // No columns gives `[]`; two give `["a", "b"]`.
    if (i != 0) out += ", ";
    append_debug_quoted(out, record.columns[i].view());
  }
  out += "], values: ";
  append_debug_map(out, record.values);
  out += " }";
  return out;
}

std::string_view procedure_mode_text(ProcedureMode mode) {
  switch (mode) {
    case ProcedureMode::Read: return "Read";
    case ProcedureMode::Write: return "Write";
    case ProcedureMode::Schema: return "Schema";
    case ProcedureMode::Dbms: return "Dbms";
  }
  // Reached only by a value outside the four enumerators, such as a cast integer.
  return "";
}

}  // namespace kestrin
