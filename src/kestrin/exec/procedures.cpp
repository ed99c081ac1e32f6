// The table of built-in procedures and its look-up by name.
#include "kestrin/exec/procedures.hpp"

#include <array>

namespace kestrin::exec {

namespace {

// Sorted by name: dbms.procedures lists them in this order.
const std::array<Procedure, 4>& procedures() {
  // Built on the first call and kept until the process exits, so pointers into it stay valid. A
  // new entry needs the array size raised too, and its place by name kept by hand, since nothing
  // sorts the table.
  static const std::array<Procedure, 4> kProcedures = {
      Procedure{"db.labels",
                "List all node labels in use",
                {"label"},
                ProcedureMode::Read,
                ProcedureKind::Labels},
      Procedure{"db.propertyKeys",
                "List all property keys in use",
                {"propertyKey"},
                ProcedureMode::Read,
                ProcedureKind::PropertyKeys},
      Procedure{"db.relationshipTypes",
                "List all relationship types in use",
                {"relationshipType"},
                ProcedureMode::Read,
                ProcedureKind::RelationshipTypes},
      Procedure{"dbms.procedures",
                "List all registered procedures",
                {"name", "description", "mode"},
                ProcedureMode::Dbms,
                ProcedureKind::Procedures},
  };
  return kProcedures;
}

}  // namespace

const Procedure* find_procedure(std::string_view qualified_name) {
  // Iterates by reference because the address of the match is returned; a by-value loop variable
  // would leave the caller a dangling pointer.
  for (const Procedure& procedure : procedures()) {
    if (procedure.name == qualified_name) return &procedure;
  }
  return nullptr;
}

// run_procedure returns these rows before reaching its own sort, so the table's order is the final
// one.
std::vector<std::vector<Value>> procedure_catalogue_rows() {
  std::vector<std::vector<Value>> rows;
  for (const Procedure& procedure : procedures()) {
    // The values must keep the order of the outputs declared for dbms.procedures: name,
    // description, mode.
    rows.push_back({Value::string(procedure.name), Value::string(procedure.description),
                    Value::string(procedure_mode_text(procedure.mode))});
  }
  return rows;
}

}  // namespace kestrin::exec
