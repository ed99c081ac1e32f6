// The compiled forms of the updating clauses (see update.hpp for how they are made and run).
//
// Every plan works on the frame of its clause: the input row first, then the clause's new
// variables (one schema position each), then its private slots (anonymous pattern elements,
// comprehension variables). Names are resolved to slots when the statement is compiled.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "kestrin/ast/ast.hpp"
#include "kestrin/common/error.hpp"
#include "kestrin/eval/compile.hpp"
#include "kestrin/eval/expr.hpp"
#include "kestrin/exec/row.hpp"
#include "kestrin/match/pattern.hpp"

namespace kestrin::exec::update {

// ---- CREATE -------------------------------------------------------------------------------------

// A node of a pattern to create. When its slot already holds a node (bound by an earlier clause or
// an earlier element of the same clause) that node is used as it is; otherwise a node is created
// with the labels and properties and bound in the slot.
struct CreateNode {
  SlotIndex slot = 0;
  bool keep_value = true;  // false: anonymous outside a named path, nothing reads its slot
  std::vector<Str> labels;
  match::PropertyEntries properties;
};

struct CreateRelationship {
  SlotIndex slot = 0;
  bool keep_value = true;
  Str type;
  bool incoming = false;  // from the far node to the near one
  match::PropertyEntries properties;
};

struct CreatePart {
  CreateNode start;
  std::vector<std::pair<CreateRelationship, CreateNode>> steps;
  std::optional<SlotIndex> path_slot;
};

struct CreatePlan {
  std::vector<CreatePart> parts;
};

// ---- SET and REMOVE -----------------------------------------------------------------------------

struct SetItemPlan {
  ast::SetItemKind kind = ast::SetItemKind::Property;
  eval::Expr target;                  // Property
  std::optional<SlotIndex> variable;  // the other kinds; none: the name is not bound
  Str key;                            // Property
  eval::Expr value;                   // Property: the value; AllProperties, MergeProperties: source
  std::vector<Str> labels;            // Labels
};

struct SetPlan {
  std::vector<SetItemPlan> items;
  // Whether a clause after the SET reads its rows (set by the planner). Where none does (the SET
  // ends a part that returns nothing), the rows need not outlive the collecting of their changes.
  bool rows_read_after = true;
};

struct RemoveItemPlan {
  ast::RemoveItemKind kind = ast::RemoveItemKind::Property;
  eval::Expr target;                  // Property
  std::optional<SlotIndex> variable;  // Labels; none: the name is not bound
  Str key;                            // Property
  std::vector<Str> labels;            // Labels
};

struct RemovePlan {
  std::vector<RemoveItemPlan> items;
};

// ---- DELETE -------------------------------------------------------------------------------------

struct DeletePlan {
  std::vector<eval::Expr> expressions;
  bool detach = false;
};

// ---- MERGE --------------------------------------------------------------------------------------

// A property written as a literal in the MERGE pattern, refused when it evaluates to null.
struct MergeNullCheck {
  enum class Place : std::uint8_t { StartNode, Relationship, LaterNode };
  Place place = Place::StartNode;
  Str key;
  eval::Expr value;
};

struct MergePlan {
  std::vector<MergeNullCheck> null_checks;
  match::CompiledPattern pattern;
  std::optional<CreatePart> create;  // on the same slots as `pattern`; none: creates nothing
  std::optional<SetPlan> on_create;
  std::optional<SetPlan> on_match;
};

// The refusal of a null property in a MERGE pattern.
Error merge_null_property_error(const MergeNullCheck& check);

// ---- FOREACH ------------------------------------------------------------------------------------

struct UpdatePlan;
using UpdatePlanPtr = std::unique_ptr<UpdatePlan>;

// The body runs, per list element, as a chain of clauses over one row: the input row with the loop
// variable bound (`body_width` values); each nested clause sees what the earlier ones bound.
struct ForeachPlan {
  eval::Expr list;
  SlotIndex variable = 0;
  std::size_t body_width = 0;
  std::vector<UpdatePlanPtr> body;
};

// ---- the plan of one updating clause ------------------------------------------------------------

struct UpdatePlan {
  std::variant<CreatePlan, MergePlan, SetPlan, DeletePlan, RemovePlan, ForeachPlan> clause;
  std::size_t output_width = 0;
  SlotIndex frame_size = 0;
};

// Compiles an updating clause of a query (see update.hpp). Throws Error.
UpdatePlanPtr compile_update(const ast::Clause& clause, eval::Scope& scope, Schema& schema);

// Compiles a clause of a FOREACH body in its own frame over `schema`, which gains the clause's
// new variables; sets the plan's output width and frame size. Throws Error.
UpdatePlanPtr compile_update(const ast::Clause& clause, Schema& schema, const ValueMap& parameters,
                             const eval::PatternExpressionCompiler& patterns);

// The compile steps of the clauses, each in the clause's scope and schema (update.hpp).
CreatePlan compile_create(const ast::CreateClause& clause, eval::Scope& scope, Schema& schema);
MergePlan compile_merge(const ast::MergeClause& clause, eval::Scope& scope, Schema& schema);
SetPlan compile_set(const ast::SetClause& clause, eval::Scope& scope);
RemovePlan compile_remove(const ast::RemoveClause& clause, eval::Scope& scope);
DeletePlan compile_delete(const ast::DeleteClause& clause, eval::Scope& scope);
ForeachPlan compile_foreach(const ast::ForeachClause& clause, eval::Scope& scope,
                            const Schema& schema);

// The parts of a pattern to create, on the slots the scope gives its variables, or else
// `pending` (variables the clause binds, each made visible once its element is created);
// anonymous elements get private slots.
CreatePart compile_create_part(const ast::PatternPart& part, eval::Scope& scope,
                               const std::vector<std::pair<std::string, SlotIndex>>& pending);

// Binds a variable new to the clause at the next schema position, which is also its frame slot.
// REQUIRES: no private slot of the clause is allocated yet.
SlotIndex bind_new_variable(std::string_view name, eval::SlotAllocator& slots, Schema& schema);

}  // namespace kestrin::exec::update
