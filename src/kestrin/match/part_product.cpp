// Planning and judging of the product search over a comma pattern's parts (part_product.hpp).
#include "kestrin/match/part_product.hpp"

#include <algorithm>
#include <utility>

#include "kestrin/eval/functions/registry.hpp"
#include "kestrin/eval/operators.hpp"

namespace kestrin::match {

ConjunctClass conjunct_class(const Value& value) {
  if (value.is_null()) return ConjunctClass::Null;
  if (is_truthy(value)) return ConjunctClass::Truthy;
  return value.is(ValueKind::Boolean) ? ConjunctClass::False : ConjunctClass::OtherFalsy;
}

namespace {

bool is_and(const eval::Expr& e) {
  return e.op == eval::Op::Logical && static_cast<BinaryOperator>(e.code) == BinaryOperator::And;
}

std::size_t conjunct_count(const eval::Expr& e) {
  return is_and(e) ? conjunct_count(e.args[0]) + conjunct_count(e.args[1]) : 1;
}

// The outcome of a subtree of the WHERE: the class of its value, or the conjunct whose error it
// raises.
struct Outcome {
  ConjunctClass value = ConjunctClass::Null;
  bool failed = false;
  std::size_t conjunct = 0;
};

bool falsy(ConjunctClass c) { return c == ConjunctClass::False || c == ConjunctClass::OtherFalsy; }

// As the evaluator computes `e`, an AND tree whose conjuncts, from the `next`-th on, give the
// classes of `classes`: a left side that is falsy but not null decides alone; else the sides
// combine as logical_operation does.
Outcome outcome(const eval::Expr& e, std::uint64_t classes, std::size_t& next) {
  if (!is_and(e)) {
    const std::size_t at = next++;
    const auto c = static_cast<ConjunctClass>((classes >> (3 * at)) & 7);
    return c == ConjunctClass::Failed ? Outcome{c, true, at} : Outcome{c};
  }
  const Outcome left = outcome(e.args[0], classes, next);
  if (left.failed) return left;
  if (falsy(left.value)) {
    next += conjunct_count(e.args[1]);
    return Outcome{ConjunctClass::False};
  }
  const Outcome right = outcome(e.args[1], classes, next);
  if (right.failed) return right;
  if (left.value == ConjunctClass::Null) {
    return Outcome{right.value == ConjunctClass::False ? ConjunctClass::False
                                                       : ConjunctClass::Null};
  }
  if (right.value == ConjunctClass::Null) return Outcome{ConjunctClass::Null};
  return Outcome{falsy(right.value) ? ConjunctClass::False : ConjunctClass::Truthy};
}

// The expressions the matcher computes for `part`; none for a part pinned by id (whose seek
// stands for a conjunct of the WHERE).
std::optional<std::vector<const eval::Expr*>> part_expressions(const PatternPart& part) {
  if (part.start.pin || (part.anchor && part.anchor->pin) ||
      std::any_of(part.steps.begin(), part.steps.end(),
                  [](const auto& step) { return step.first.pin || step.second.pin; })) {
    return std::nullopt;
  }
  std::vector<const eval::Expr*> out;
  const auto add_entries = [&](const PropertyEntries& entries) {
    for (const auto& entry : entries) out.push_back(&entry.second);
  };
  add_entries(part.start.properties);
  for (const auto& [relationship, node] : part.steps) {
    add_entries(relationship.properties);
    add_entries(node.properties);
  }
  for_each_search_expression(part, [&](const eval::Expr& e) { out.push_back(&e); });
  return out;
}

// Whether matching `part` raises no error whatever it meets: a chain whose property entries
// cannot fail.
bool matched_without_errors(const PatternPart& part) {
  const auto entries_hold = [](const PropertyEntries& entries) {
    return std::all_of(entries.begin(), entries.end(),
                       [](const auto& entry) { return never_fails(entry.second); });
  };
  if (part.shortest != ast::PatternElementKind::Chain || !entries_hold(part.start.properties)) {
    return false;
  }
  return std::all_of(part.steps.begin(), part.steps.end(), [&](const auto& step) {
    return entries_hold(step.first.properties) && entries_hold(step.second.properties);
  });
}

// Whether `part` is one free node without property entries whose matches are the nodes its lookup
// or else the plain walk finds (its first label's members, or every node, without one) that carry
// its other labels.
bool one_node(const PatternPart& part) {
  const NodeElement& node = part.start;
  const bool found = node.access == NodeAccess::AllNodes || node.access == NodeAccess::LabelWalk ||
                     node.access == NodeAccess::ColumnFilter ||
                     node.access == NodeAccess::PropertyLookup;
  return found && part.steps.empty() && !part.path_slot &&
         part.shortest == ast::PatternElementKind::Chain && !node.bound &&
         node.properties.empty() && node.reaching.empty() && !part.anchor && !part.lookup_anchor &&
         !part.from_bound_relationship && !part.from_typed_relationships;
}

}  // namespace

bool add_reads(const eval::Expr& e, std::vector<SlotIndex>& out) {
  using eval::Op;
  if (e.pattern || e.subquery) return false;
  if (e.op == Op::Call && e.function != nullptr && !is_deterministic_function(e.name)) {
    return false;
  }
  if (e.op == Op::Slot || eval::is_read_by_id(e.op)) {
    out.push_back(e.slot);
  }
  return std::all_of(e.args.begin(), e.args.end(),
                     [&](const eval::Expr& arg) { return add_reads(arg, out); });
}

Judgement PartProduct::judge(std::uint64_t classes) const {
  std::size_t next = 0;
  const Outcome answer = outcome(where, classes, next);
  if (answer.failed) return Judgement{Judgement::Kind::Fail, answer.conjunct};
  return Judgement{answer.value == ConjunctClass::Truthy ? Judgement::Kind::Keep
                                                         : Judgement::Kind::Drop};
}

std::shared_ptr<const PartProduct> plan_part_product(const CompiledPattern& pattern,
                                                     const eval::Expr& where) {
  const std::size_t count = pattern.parts.size();
  if (count < 2 || count > PartProduct::kMaxParts) return nullptr;
  std::vector<const eval::Expr*> conjuncts;
  add_conjuncts(where, conjuncts);
  if (conjuncts.size() > PartProduct::kMaxConjuncts) return nullptr;
  std::vector<std::vector<SlotIndex>> written;
  for (const PatternPart& part : pattern.parts) written.push_back(written_slots(part));
  // The part whose slots include `slot`, or `count` for none.
  const auto writer = [&](SlotIndex slot) {
    for (std::size_t p = 0; p < count; ++p) {
      if (std::find(written[p].begin(), written[p].end(), slot) != written[p].end()) return p;
    }
    return count;
  };
  // Each part is searched apart: it reads no other part's slots.
  for (std::size_t p = 0; p < count; ++p) {
    const PatternPart& part = pattern.parts[p];
    if (p > 0 && !matched_without_errors(part)) return nullptr;
    const auto expressions = part_expressions(part);
    if (!expressions) return nullptr;
    std::vector<SlotIndex> reads;
    for (const eval::Expr* e : *expressions) {
      if (!add_reads(*e, reads)) return nullptr;
    }
    if (part.start.bound) reads.push_back(part.start.slot);
    for (const auto& [relationship, node] : part.steps) {
      if (relationship.bound) reads.push_back(relationship.slot);
      if (node.bound) reads.push_back(node.slot);
    }
    for (SlotIndex slot : reads) {
      const std::size_t w = writer(slot);
      if (w != count && w != p) return nullptr;
    }
  }
  // Each conjunct reads one part at most (its owner, count for none).
  std::vector<std::size_t> owners(conjuncts.size(), count);
  for (std::size_t c = 0; c < conjuncts.size(); ++c) {
    std::vector<SlotIndex> reads;
    if (!add_reads(*conjuncts[c], reads)) return nullptr;
    for (SlotIndex slot : reads) {
      const std::size_t w = writer(slot);
      if (w == count || w == owners[c]) continue;
      if (owners[c] != count) return nullptr;  // reads two parts
      owners[c] = w;
    }
  }
  if (std::all_of(owners.begin(), owners.end(), [&](std::size_t o) { return o == count; })) {
    return nullptr;
  }
  auto product = std::make_shared<PartProduct>();
  product->where = where;
  add_conjuncts(product->where, product->conjuncts);
  for (std::size_t p = 0; p < count; ++p) {
    PartProduct::Part& out = product->parts.emplace_back();
    out.pattern.parts.push_back(pattern.parts[p]);
    out.pattern.infallible = p > 0 || pattern.infallible;
    out.slots = std::move(written[p]);
    out.one_node = p > 0 && one_node(pattern.parts[p]);
  }
  for (std::size_t c = 0; c < owners.size(); ++c) {
    if (owners[c] == count) {
      product->unowned.push_back(c);
    } else {
      product->parts[owners[c]].owned.push_back(c);
    }
  }
  return product;
}

}  // namespace kestrin::match
