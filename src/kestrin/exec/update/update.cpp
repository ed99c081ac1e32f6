#include "kestrin/exec/update/update.hpp"

#include <string>

#include "kestrin/common/error.hpp"

namespace kestrin::exec::update {

namespace {

const char* clause_name(ast::ClauseKind kind) {
  switch (kind) {
    case ast::ClauseKind::Create: return "CREATE";
    case ast::ClauseKind::Merge: return "MERGE";
    case ast::ClauseKind::Delete: return "DELETE";
    case ast::ClauseKind::Set: return "SET";
    case ast::ClauseKind::Remove: return "REMOVE";
    case ast::ClauseKind::Foreach: return "FOREACH";
    default: return "this clause";
  }
}

}  // namespace

UpdatePlanPtr compile_update(const ast::Clause& clause, eval::Scope&, Schema&) {
  throw Error::invalid_argument(std::string(clause_name(clause.kind())) +
                                " is not supported by this build");
}

}  // namespace kestrin::exec::update
