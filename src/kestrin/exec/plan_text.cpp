// The text of a statement's plan (plan_text.hpp).
#include "kestrin/exec/plan_text.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrin/exec/query.hpp"
#include "kestrin/exec/statement_cache.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"
#include "kestrin/graph/property_graph.hpp"
#include "kestrin/match/row_estimates.hpp"
#include "kestrin/temporal/clock.hpp"

namespace kestrin::exec {

namespace {

// Each name is preceded by its separator, `sign` before the first and `bar` before the others, so
// an empty list adds nothing. Labels A and B with ':' and ":" give `:A:B`; types R and S with ':'
// and "|" give `:R|S`.
void add_labels(std::string& out, const std::vector<Str>& names, char sign, std::string_view bar) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += i == 0 ? std::string_view(&sign, 1) : bar;
    out += names[i].view();
  }
}

void add_node(std::string& out, const match::NodeElement& node) {
  out += '(';
  if (node.bound) out += '=';
  add_labels(out, node.labels, ':', ":");
  out += ')';
}

// The direction is split over the two ends: only Incoming puts an arrow on the left and only
// Outgoing one on the right, so any other direction reads `-[...]-`. An outgoing R of 1 to 3 hops
// gives `-[:R*1..3]->`.
void add_relationship(std::string& out, const match::RelationshipElement& relationship) {
  using ast::RelationshipDirection;
  out += relationship.direction == RelationshipDirection::Incoming ? "<-[" : "-[";
  if (relationship.bound) out += '=';
  add_labels(out, relationship.types, ':', "|");
  if (relationship.variable_length) {
    out += '*';
    out += std::to_string(relationship.min_hops);
    out += "..";
    // An unbounded step leaves its upper end blank: a minimum of 2 gives `*2..`.
    if (relationship.max_hops != match::kUnboundedHops) {
      out += std::to_string(relationship.max_hops);
    }
  }
  out += relationship.direction == RelationshipDirection::Outgoing ? "]->" : "]-";
}

// "constant" or "row" for a lookup value: computed once per query, or from the row.
std::string_view value_source(const eval::Expr& value) {
  return value.is_constant() ? "constant" : "row";
}

// The forms are tested in order and the first that applies decides the whole text, so the fields
// of later forms are not looked at. A union recurses, and each branch may itself take any form.
void add_lookup(std::string& out, const match::LookupKey& lookup) {
  if (!lookup.either.empty()) {
    // The branches in the order of their texts: the union is in the walk's order whatever theirs.
    std::vector<std::string> branches;
    for (const match::LookupKey& branch : lookup.either) {
      add_lookup(branches.emplace_back(), branch);
    }
    std::sort(branches.begin(), branches.end());
    out += "union of";
    for (const std::string& branch : branches) {
      out += " [";
      out += branch;
      out += ']';
    }
    return;
  }
  if (lookup.member_label) {
    out += "members of a label";
    return;
  }
  if (lookup.later_node) {
    out += "values of a later part on ";
    out += lookup.key.view();
    return;
  }
  if (lookup.computed) {
    out += "computed values = ";
    out += value_source(lookup.value);
    return;
  }
  out += lookup.key.view();
  // One alternative read from the row makes the whole list "in row". `lookup.value` plays no part
  // in this text.
  if (!lookup.any_of.empty()) {
    // The values of the alternatives, as one IN of them all.
    const bool constant = std::all_of(lookup.any_of.begin(), lookup.any_of.end(),
                                      [](const auto& a) { return a.value.is_constant(); });
    out += constant ? " in constant" : " in row";
  } else if (!lookup.bounds.empty()) {
    // The bounds themselves are left out, so two different ranges over one key read alike.
    out += " range";
  } else {
    out += lookup.each_element ? " in " : " = ";
    out += value_source(lookup.value);
    for (const auto& [key, value] : lookup.alternatives) {
      out += " or ";
      out += key.view();
      out += " = ";
      out += value_source(value);
    }
  }
}

// A bound start returns before the switch and the estimate, so its text has neither an access nor
// a `~` number.
void add_access(std::string& out, const match::NodeElement& start) {
  if (start.bound) {
    out += "bound";
    return;
  }
  switch (start.access) {
    case match::NodeAccess::AllNodes: out += "all nodes"; break;
    case match::NodeAccess::LabelWalk: out += "label walk"; break;
    case match::NodeAccess::ColumnFilter: out += "label columns"; break;
    case match::NodeAccess::ById:
      // A start with ById access must carry a `pin`, and one with PropertyLookup a `lookup`: both
      // are dereferenced here untested.
      out += "id seek = ";
      out += value_source(start.pin->ids.value);
      break;
    case match::NodeAccess::PropertyLookup:
      out += "lookup ";
      add_lookup(out, *start.lookup);
      break;
  }
  if (const match::RowEstimates* estimates = match::RowEstimates::current()) {
    out += " ~";
    out += std::to_string(match::estimated_candidates(*estimates, start));
  }
}

// Writes one indented line, such as `  part (:A)-[:R]->(:B) from label walk ~12`. The notes after
// the access come in a fixed order, so equal plans give equal lines.
void add_part(std::string& out, const match::PatternPart& part) {
  out += "  part ";
  if (part.shortest == ast::PatternElementKind::ShortestPath) out += "shortestPath ";
  if (part.shortest == ast::PatternElementKind::AllShortestPaths) out += "allShortestPaths ";
  add_node(out, part.start);
  for (const auto& [relationship, node] : part.steps) {
    add_relationship(out, relationship);
    add_node(out, node);
  }
  out += " from ";
  add_access(out, part.start);
  if (!part.start.reaching.empty()) {
    out += ", nodes reaching ";
    out += std::to_string(part.start.reaching.size());
    out += part.start.reaching.size() == 1 ? " predicate's anchor" : " predicates' anchors";
  }
  if (part.anchor) {
    out += ", anchored at step ";
    // The position counts steps from 1: the anchor is the node of `steps[position - 1]`, so 1 is
    // the node after the first relationship.
    out += std::to_string(part.anchor->position);
    // The pin is tested before the lookup, and an anchor with neither is a node bound outside the
    // pattern.
    out += part.anchor->pin ? " by id" : part.anchor->lookup ? " by lookup" : " bound";
  }
  if (part.lookup_anchor) out += ", lookup narrowed at a later node";
  if (part.from_bound_relationship) out += ", from a bound relationship";
  if (part.from_typed_relationships) out += ", from typed relationships";
  out += '\n';
}

std::string_view search_name(MatchSearch search) {
  switch (search) {
    case MatchSearch::Pattern: return "pattern";
    case MatchSearch::NodeScan: return "node scan";
    case MatchSearch::ChainCount: return "chain count";
    case MatchSearch::StepCount: return "step count";
    case MatchSearch::RelationshipScan: return "relationship scan";
  }
  return "";
}

void add_match(std::string& out, const MatchPlan& match) {
  out += match.optional ? "OPTIONAL MATCH " : "MATCH ";
  out += search_name(match.search);
  if (match.counted_only) out += ", counted";
  if (match.streamed) out += ", streamed";
  if (match.product) out += ", part product";
  if (match.batches) out += ", batches";
  // The planner fills `written_walks` when it reorders parts whose rows go on to be read. The part
  // lines below then show the search order, not the order of the rows. The plan kept in
  // `as_written` is not printed.
  if (!match.written_walks.empty()) out += ", rows in the written order";
  out += '\n';
  for (const match::PatternPart& part : match.pattern.parts) add_part(out, part);
}

void add_projection(std::string& out, const ProjectionPlan& projection, std::string_view name) {
  out += name;
  switch (projection.path) {
    case ProjectionPath::RowByRow: out += " row by row"; break;
    case ProjectionPath::TopK: out += " top rows"; break;
    case ProjectionPath::Aggregate: out += " aggregate"; break;
  }
  // This shows the plan, not the query's wording: a DISTINCT the planner turned into a grouping
  // has the flag cleared and reads " aggregate" alone.
  if (projection.distinct) out += ", distinct";
  if (!projection.order_by.empty()) out += ", ordered";
  if (projection.skip) out += ", skip";
  // The limit may also be the planner's own, given to an ordered WITH that only feeds slices of
  // collected lists.
  if (projection.limit) out += ", limit";
  // `made_when_kept` is set for nodes and relationships alike, so relationships must be excluded
  // here or they would be reported as nodes too.
  const auto node_made = [](const ProjectionPlan::Item& item) {
    return item.made_when_kept && !item.relationship_made;
  };
  const auto relationship_made = [](const ProjectionPlan::Item& item) {
    return item.relationship_made;
  };
  // Nodes can be marked on plain items or on grouping items, so both lists are searched; the
  // planner marks relationships on plain items only.
  if (std::any_of(projection.items.begin(), projection.items.end(), node_made) ||
      std::any_of(projection.grouping.begin(), projection.grouping.end(), node_made)) {
    out += ", nodes made when kept";
  }
  if (std::any_of(projection.items.begin(), projection.items.end(), relationship_made)) {
    out += ", relationships made when kept";
  }
  out += '\n';
}

}  // namespace

std::string plan_text(const StatementPlan& plan) {
  std::string out;
  for (std::size_t p = 0; p < plan.parts.size(); ++p) {
    if (p > 0) out += plan.union_all ? "UNION ALL\n" : "UNION\n";
    const PartPlan& part = plan.parts[p];
    for (const ClausePlan& clause : part.clauses) {
      std::visit(
          [&](const auto& c) {
            using Clause = std::decay_t<decltype(c)>;
            // `Clause` has to be the decayed type: `c` is a const reference, which would equal
            // none of these plan types. The final branch takes whatever alternative is left, so a
            // clause type added to the variant would compile and read "UPDATE" until it gets a
            // branch here.
            if constexpr (std::is_same_v<Clause, MatchPlan>) {
              add_match(out, c);
            } else if constexpr (std::is_same_v<Clause, UnwindPlan>) {
              out += c.ranged ? "UNWIND range\n" : "UNWIND\n";
            } else if constexpr (std::is_same_v<Clause, ProjectionPlan>) {
              add_projection(out, c, "WITH");
            } else if constexpr (std::is_same_v<Clause, CallPlan>) {
              out += "CALL\n";
            } else {
              out += "UPDATE\n";
            }
          },
          clause);
    }
    if (part.result) add_projection(out, *part.result, "RETURN");
    for (const StopEarly& stop : part.stop_early) {
      out += "stop early: clauses ";
      // `first` counts from 0 and `projection` is the index just past the last stopped clause.
      // Adding 1 to the first alone gives an inclusive range counted from 1: first 0 and
      // projection 2 read "clauses 1 to 2".
      out += std::to_string(stop.first + 1);
      out += " to ";
      out += std::to_string(stop.projection);
      out += '\n';
    }
  }
  return out;
}

// The clock and estimate scopes open before anything is compiled, since planning reads the current
// estimates as well as `add_access`. `estimates` is declared before the scope that refers to it
// and so outlives it.
template <GraphBackend Store>
std::string plan_text_of(const Store& store, std::string_view query, const ValueMap& parameters) {
  const StatementClockScope clock_scope;
  const match::StoreRowEstimates<Store> estimates(store);
  const match::RowEstimatesScope estimating(estimates);
  const std::shared_ptr<const Statements> statements = parsed_statements(query);
  std::string text;
  for (const ast::Statement& statement : *statements) {
    if (statement.kind() != ast::StatementKind::Query) continue;
    reset_statement_clock();
    // Assigned, not appended: with several query statements the text is the last one's, and with
    // none it is empty.
    text = plan_text(compile_statement(statement, parameters));
  }
  return text;
}

// Apart from the engine's own units, so that adding it changes none of their code.
template std::string plan_text_of<PropertyGraph>(const PropertyGraph&, std::string_view,
                                                 const ValueMap&);
// The template's body is in this source file, so a store type used elsewhere needs its own
// instantiation here to link.
template std::string plan_text_of<NetworKitBackend>(const NetworKitBackend&, std::string_view,
                                                    const ValueMap&);

}  // namespace kestrin::exec
