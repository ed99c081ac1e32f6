// Built-in procedures, callable with CALL: db.labels, db.relationshipTypes, db.propertyKeys and
// dbms.procedures.
//
// The registry is one immutable table for the process. Procedure names compare byte for byte
// (case-sensitive). Every built-in only reads the store, takes no argument and returns its rows
// sorted by the bytes of their text (the catalogue procedures list each name that an existing
// node or relationship carries now).
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "kestrin/common/hash_table.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/exec/record.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin::exec {

enum class ProcedureKind : std::uint8_t { Labels, RelationshipTypes, PropertyKeys, Procedures };

struct Procedure {
  std::string_view name;
  std::string_view description;
  std::vector<std::string_view> outputs;
  ProcedureMode mode;
  ProcedureKind kind;
};

// The procedure registered under `qualified_name`, or nullptr.
const Procedure* find_procedure(std::string_view qualified_name);

// Rows of dbms.procedures: name, description and mode of every procedure, by name.
std::vector<std::vector<Value>> procedure_catalogue_rows();

// The rows of `procedure` over `store`, each with one value per output column. The walks of the
// store poll the interrupt hook (may throw Interrupted).
template <GraphBackend Store>
std::vector<std::vector<Value>> run_procedure(const Procedure& procedure, const Store& store) {
  if (procedure.kind == ProcedureKind::Procedures) return procedure_catalogue_rows();
  HashSet<std::string_view> seen;
  std::vector<Str> names;
  InterruptCheckpoint checkpoint;
  auto add = [&](const Str& name) {
    checkpoint.step();
    if (seen.insert(name.view()).second) names.push_back(name);
  };
  switch (procedure.kind) {
    case ProcedureKind::Labels:
      for (auto&& node : store.all_nodes()) {
        checkpoint.step();
        for (const Str& label : node.labels()) add(label);
      }
      break;
    case ProcedureKind::RelationshipTypes:
      for (auto&& relationship : store.all_relationships()) add(relationship.rel_type());
      break;
    case ProcedureKind::PropertyKeys:
      for (auto&& node : store.all_nodes()) {
        checkpoint.step();
        for (const MapEntry& entry : node.properties()) add(entry.key);
      }
      for (auto&& relationship : store.all_relationships()) {
        checkpoint.step();
        for (const MapEntry& entry : relationship.properties()) add(entry.key);
      }
      break;
    case ProcedureKind::Procedures: break;
  }
  std::sort(names.begin(), names.end(),
            [](const Str& a, const Str& b) { return a.view() < b.view(); });
  std::vector<std::vector<Value>> rows;
  rows.reserve(names.size());
  for (Str& name : names) rows.push_back({Value::string(std::move(name))});
  return rows;
}

}  // namespace kestrin::exec
