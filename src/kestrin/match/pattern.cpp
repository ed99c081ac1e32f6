// The pattern compiler: elements to slots and property entries, the new variables a pattern binds,
// the choice of each part's start-node access from its properties and its WHERE, and the
// expressions that hold a pattern (predicates and comprehensions).
#include "kestrin/match/pattern.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrin/common/error.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/eval/repeatable.hpp"
#include "kestrin/graph/property_lookup.hpp"
#include "kestrin/match/part_product.hpp"
#include "kestrin/match/plain_walk.hpp"
#include "kestrin/match/row_estimates.hpp"

namespace kestrin::match {

namespace {

// Appends the id `value` names, if any: a non-negative integer, or a float exactly equal to one.
void add_named_id(const Value& value, std::vector<std::uint64_t>& ids) {
  constexpr double kBeyondIds = 9223372036854775808.0;  // 2^63
  if (value.is(ValueKind::Integer)) {
    if (value.as_integer() >= 0) ids.push_back(static_cast<std::uint64_t>(value.as_integer()));
  } else if (value.is(ValueKind::Float)) {
    const double f = value.as_float();
    if (f >= 0 && f < kBeyondIds && std::trunc(f) == f)
      ids.push_back(static_cast<std::uint64_t>(f));
  }
}

}  // namespace

std::optional<NamedIds> named_ids(const Value& value, bool in_list) {
  if (!id_comparable(in_list, value)) return std::nullopt;
  const bool list = value.is(ValueKind::List);
  NamedIds named;
  named.null_named = value.is_null();
  if (in_list && list) {
    const ValueList& items = value.as_list();
    named.items = items.size();
    named.ids.reserve(items.size());
    for (const Value& item : items) {
      named.null_named = named.null_named || item.is_null();
      add_named_id(item, named.ids);
    }
    std::sort(named.ids.begin(), named.ids.end());
    named.ids.erase(std::unique(named.ids.begin(), named.ids.end()), named.ids.end());
  } else if (!in_list) {
    add_named_id(value, named.ids);
  }
  return named;
}

namespace {

using Assigned = std::vector<std::pair<std::string, SlotIndex>>;

}  // namespace

PropertyEntries compile_properties(const std::optional<ast::Properties>& properties,
                                   eval::Scope& scope) {
  PropertyEntries entries;
  if (!properties) return entries;
  if (properties->kind() == ast::PropertiesKind::Map) {
    for (const auto& [key, expression] : properties->get<ast::PropertiesKind::Map>()) {
      entries.emplace_back(Str(key), eval::compile_expression(expression, scope));
    }
    return entries;
  }
  const std::string& name = properties->get<ast::PropertiesKind::Parameter>();
  const Value* value = scope.parameters().find(name);
  if (value == nullptr) {
    entries.emplace_back(Str(), eval::Expr::fail(Error::variable_not_found("parameter $" + name)));
  } else if (!value->is(ValueKind::Map)) {
    entries.emplace_back(
        Str(),
        eval::Expr::fail(Error::wrong_type("Expected a map of properties for parameter $" + name +
                                           ", got " + std::string(Value::type_name(*value)))));
  } else {
    entries.reserve(value->as_map().size());
    for (const MapEntry& entry : value->as_map()) {
      charge_work(1);
      entries.emplace_back(entry.key, eval::Expr::constant(entry.value));
    }
  }
  return entries;
}

namespace {

class PatternCompiler {
 public:
  PatternCompiler(eval::Scope& scope, const Assigned& assigned, std::vector<SlotIndex>& pushed)
      : scope_(scope), assigned_(assigned), pushed_(pushed) {}

  CompiledPattern compile(const ast::Pattern& pattern) {
    CompiledPattern out;
    for (const ast::PatternPart& part : pattern.parts) {
      PatternPart compiled;
      compiled.shortest = part.element.kind;
      const bool shortest = part.element.kind != ast::PatternElementKind::Chain;
      const ast::PatternChain& chain = part.element.chain;
      compiled.start = node(chain.start);
      for (const auto& [relationship_pattern, node_pattern] : chain.chain) {
        RelationshipElement rel;
        rel.types.reserve(relationship_pattern.types.size());
        for (const std::string& type : relationship_pattern.types) rel.types.emplace_back(type);
        rel.direction = relationship_pattern.direction;
        set_bounds(relationship_pattern.length, shortest, rel);
        rel.named = relationship_pattern.variable.has_value();
        rel.value_needed = rel.named || part.variable.has_value();
        // Checks run in the order: far node, then the relationship's own properties; both see what
        // was bound before this step.
        NodeElement far = node_unbound(node_pattern);
        rel.properties = compile_properties(relationship_pattern.properties, scope_);
        element_slot(relationship_pattern.variable, rel.slot, rel.bound);
        bind_node(node_pattern, far);
        note_fallibility(rel.properties, out);
        note_fallibility(far.properties, out);
        compiled.steps.emplace_back(std::move(rel), std::move(far));
      }
      note_fallibility(compiled.start.properties, out);
      if (!shortest && !part.variable && !chain.chain.empty() &&
          !chain.chain.back().second.variable) {
        compiled.steps.back().second.value_needed = false;
      }
      if (part.variable) {
        // A path variable is always bound afresh by its part, in its old slot when it has one.
        auto slot_seen = scope_.find(*part.variable);
        if (!slot_seen) slot_seen = find_assigned(*part.variable);
        const SlotIndex slot = slot_seen ? *slot_seen : scope_.slots().allocate();
        push(*part.variable, slot);
        compiled.path_slot = slot;
      }
      out.parts.push_back(std::move(compiled));
    }
    for (const PatternPart& part : out.parts) {
      if (part.shortest != ast::PatternElementKind::Chain && part.steps.size() != 1) {
        throw Error::path_error(part.steps.empty()
                                    ? "shortestPath requires at least one relationship"
                                    : "shortestPath requires exactly one relationship");
      }
    }
    return out;
  }

 private:
  static void set_bounds(const std::optional<ast::RelationshipLength>& length, bool shortest,
                         RelationshipElement& rel) {
    // A shortest-path relationship without a length is one hop, like any relationship.
    rel.variable_length = length.has_value() || shortest;
    if (!length) return;
    if (length->min) {
      rel.min_hops = *length->min;
    } else if (length->min_explicit) {
      rel.min_hops = 0;
    }
    rel.max_hops = length->max ? *length->max : kUnboundedHops;
  }

  static void note_fallibility(const PropertyEntries& entries, CompiledPattern& out) {
    for (const auto& entry : entries) out.infallible = out.infallible && never_fails(entry.second);
  }

  std::optional<SlotIndex> find_assigned(const std::string& name) const {
    for (const auto& [assigned_name, slot] : assigned_) {
      if (assigned_name == name) return slot;
    }
    return std::nullopt;
  }

  void push(const std::string& name, SlotIndex slot) {
    scope_.push(name, slot);
    pushed_.push_back(slot);
  }

  // Resolves an element's variable: bound when the scope already sees it, else a new slot.
  void element_slot(const std::optional<std::string>& variable, SlotIndex& slot, bool& bound) {
    if (variable) {
      if (auto seen = scope_.find(*variable)) {
        slot = *seen;
        bound = true;
        return;
      }
      const auto assigned = find_assigned(*variable);
      slot = assigned ? *assigned : scope_.slots().allocate();
      push(*variable, slot);
    } else {
      slot = scope_.slots().allocate();
    }
    bound = false;
  }

  NodeElement node_unbound(const ast::NodePattern& pattern) {
    NodeElement element;
    element.labels.reserve(pattern.labels.size());
    for (const std::string& label : pattern.labels) element.labels.emplace_back(label);
    element.access = element.labels.empty() ? NodeAccess::AllNodes : NodeAccess::LabelWalk;
    element.properties = compile_properties(pattern.properties, scope_);
    return element;
  }

  void bind_node(const ast::NodePattern& pattern, NodeElement& element) {
    element_slot(pattern.variable, element.slot, element.bound);
  }

  NodeElement node(const ast::NodePattern& pattern) {
    NodeElement element = node_unbound(pattern);
    bind_node(pattern, element);
    return element;
  }

  eval::Scope& scope_;
  const Assigned& assigned_;
  std::vector<SlotIndex>& pushed_;
};

void add_new(std::vector<std::string>& names, const std::optional<std::string>& variable,
             const eval::Scope& scope) {
  if (!variable || scope.find(*variable)) return;
  if (std::find(names.begin(), names.end(), *variable) == names.end()) names.push_back(*variable);
}

}  // namespace

std::vector<std::string> new_pattern_variables(const ast::Pattern& pattern,
                                               const eval::Scope& scope, BindingOrder order) {
  std::vector<std::string> names;
  for (const ast::PatternPart& part : pattern.parts) {
    const ast::PatternChain& chain = part.element.chain;
    if (order == BindingOrder::PathFirst) add_new(names, part.variable, scope);
    add_new(names, chain.start.variable, scope);
    for (const auto& [relationship, node] : chain.chain) {
      if (order == BindingOrder::Created) {
        add_new(names, node.variable, scope);
        add_new(names, relationship.variable, scope);
      } else {
        add_new(names, relationship.variable, scope);
        add_new(names, node.variable, scope);
      }
    }
    if (order != BindingOrder::PathFirst) add_new(names, part.variable, scope);
  }
  return names;
}

CompiledPattern compile_pattern(const ast::Pattern& pattern, eval::Scope& scope,
                                const std::vector<std::pair<std::string, SlotIndex>>& assigned) {
  std::vector<SlotIndex> pushed;
  return PatternCompiler(scope, assigned, pushed).compile(pattern);
}

namespace {

bool holds(std::span<const SlotIndex> slots, const eval::Expr& e) {
  return e.op == eval::Op::Slot && std::find(slots.begin(), slots.end(), e.slot) != slots.end();
}

// Whether `op` compares its operands (equality, inequality or an ordering): a Boolean or null.
bool compares(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::Equal:
    case BinaryOperator::NotEqual:
    case BinaryOperator::LessThan:
    case BinaryOperator::LessThanOrEqual:
    case BinaryOperator::GreaterThan:
    case BinaryOperator::GreaterThanOrEqual: return true;
    default: return false;
  }
}

// The key of `e` when it reads a property of the slot `slot` (`n.k`).
std::optional<Str> property_of(const eval::Expr& e, SlotIndex slot) {
  if (e.op != eval::Op::Property || e.args[0].op != eval::Op::Slot || e.args[0].slot != slot) {
    return std::nullopt;
  }
  return e.key;
}

// Whether `call`, a function of one argument, answers without an error for a node (`node`) or a
// relationship, or null: the entity functions that read what every such value has.
bool reads_any_entity(const eval::Expr& call, bool node) {
  if (call.function == nullptr) return false;
  const std::string& name = call.name;
  if (name == "id" || name == "keys" || name == "properties") return true;
  return !node && name == "type";
}

// The slot and key of `read` where it reads a property of a node in `slots`, by value or by id.
std::optional<std::pair<SlotIndex, Str>> held_read(const eval::Expr& read,
                                                   std::span<const SlotIndex> slots) {
  if (read.op == eval::Op::StoredNodeProperty &&
      std::find(slots.begin(), slots.end(), read.slot) != slots.end()) {
    return std::pair(read.slot, read.key);
  }
  if (read.op == eval::Op::Property && holds(slots, read.args[0])) {
    return std::pair(read.args[0].slot, read.key);
  }
  return std::nullopt;
}

// Whether `name` is a function of one text that gives a text (null for null), and fails for any
// other value.
bool text_to_text(std::string_view name) {
  static constexpr std::string_view kNames[] = {"toupper", "tolower", "trim",
                                                "ltrim",   "rtrim",   "reverse"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// The slot and key of the property of a node in `slots` that `e` passes to a text function or
// matches against a constant regular expression, which fails only for a value neither a text nor
// null.
std::optional<std::pair<SlotIndex, Str>> text_read(const eval::Expr& e,
                                                   std::span<const SlotIndex> slots) {
  const bool text_call = e.op == eval::Op::Call && e.function != nullptr && e.args.size() == 1 &&
                         (e.name == "size" || text_to_text(e.name));
  if (!text_call && e.op != eval::Op::RegexConstant) return std::nullopt;
  return held_read(e.args[0], slots);
}

// Whether `e` gives a list or null, if anything: a list, a pattern comprehension, labels(x).
bool gives_list(const eval::Expr& e) {
  return e.op == eval::Op::List || e.op == eval::Op::PatternComprehension ||
         e.op == eval::Op::Labels;
}

// Any Integer: the bits of the lowest one's magnitude.
constexpr std::uint8_t kAnyInteger = 64;

// Whether `e` is computed without an error as null or a number, an Integer of it below 2^bits in
// magnitude (see never_fails): a number or null constant, a property of `held` (claimed to hold
// such numbers), a slot of `held->integers` narrow enough, or arithmetic on such operands. Integer
// arithmetic overflows past 63 bits; Floats neither overflow nor fail, and make the result a Float;
// Integer division and remainder by 0 give null, and overflow only for the lowest Integer divided
// by -1; a power is a Float.
bool narrow_number(const eval::Expr& e, std::uint8_t bits, HeldProof* held) {
  using eval::Op;
  const std::uint8_t fitting = std::min<std::uint8_t>(bits, kAnyInteger - 1);
  if (e.op == Op::Constant) {
    const Value& value = e.value;
    return value.is_null() || value.is(ValueKind::Float) ||
           (value.is(ValueKind::Integer) && magnitude_width(value.as_integer()) <= bits);
  }
  if (e.op == Op::Unary) {
    switch (static_cast<UnaryOperator>(e.code)) {
      case UnaryOperator::Negate: return narrow_number(e.args[0], fitting, held);
      case UnaryOperator::Positive: return narrow_number(e.args[0], bits, held);
      default: return false;
    }
  }
  if (e.op == Op::Binary) {
    const eval::Expr& left = e.args[0];
    const eval::Expr& right = e.args[1];
    switch (static_cast<BinaryOperator>(e.code)) {
      case BinaryOperator::Add:
      case BinaryOperator::Subtract:
        return fitting > 0 && narrow_number(left, fitting - 1, held) &&
               narrow_number(right, fitting - 1, held);
      case BinaryOperator::Multiply: {
        // A constant side takes its own width; otherwise the sides share the bits.
        const auto width = [&](const eval::Expr& side) -> std::optional<std::uint8_t> {
          if (!side.is_constant() || !narrow_number(side, kAnyInteger, held)) return std::nullopt;
          if (!side.value.is(ValueKind::Integer)) return 0;
          return static_cast<std::uint8_t>(magnitude_width(side.value.as_integer()));
        };
        for (const auto& [one, other] : {std::pair(&left, &right), std::pair(&right, &left)}) {
          if (const auto w = width(*one)) {
            // A Float or null constant leaves no Integer to overflow.
            if (!one->value.is(ValueKind::Integer)) return narrow_number(*other, kAnyInteger, held);
            return *w <= fitting && narrow_number(*other, fitting - *w, held);
          }
        }
        return narrow_number(left, fitting / 2, held) &&
               narrow_number(right, fitting - fitting / 2, held);
      }
      case BinaryOperator::Divide:
      case BinaryOperator::Modulo:
        return narrow_number(left, fitting, held) && narrow_number(right, kAnyInteger, held);
      case BinaryOperator::Power:
        return narrow_number(left, kAnyInteger, held) && narrow_number(right, kAnyInteger, held);
      default: return false;
    }
  }
  if (held == nullptr) return false;
  if (e.op == Op::Slot) {
    return std::any_of(held->integers.begin(), held->integers.end(),
                       [&](const NarrowSlot& n) { return n.slot == e.slot && n.bits <= bits; });
  }
  auto read = held_read(e, held->slots);
  if (!read) return false;
  held->claims.push_back({read->first, std::move(read->second), {HeldValues::Kind::Numbers, bits}});
  return true;
}

// Whether `e` is computed without an error as null or a text: a text or null constant, a property
// of `held` (claimed to hold texts), toString of a number narrow_number proves, a text function
// of such an operand, or the sum (concatenation) of such operands. The claims of a false answer
// are taken back.
bool gives_text(const eval::Expr& e, HeldProof* held) {
  if (held == nullptr) return false;
  const std::size_t claimed = held->claims.size();
  const auto text = [&](const auto& self, const eval::Expr& x) -> bool {
    if (x.op == eval::Op::Constant) return x.value.is_null() || x.value.is(ValueKind::String);
    if (x.op == eval::Op::Binary && static_cast<BinaryOperator>(x.code) == BinaryOperator::Add) {
      return self(self, x.args[0]) && self(self, x.args[1]);
    }
    if (x.op == eval::Op::Call && x.function != nullptr && x.args.size() == 1) {
      if (x.name == "tostring") return narrow_number(x.args[0], kAnyInteger, held);
      if (text_to_text(x.name)) return self(self, x.args[0]);
    }
    auto read = held_read(x, held->slots);
    if (!read) return false;
    held->claims.push_back({read->first, std::move(read->second), {}});
    return true;
  };
  if (text(text, e)) return true;
  held->claims.erase(held->claims.begin() + static_cast<std::ptrdiff_t>(claimed),
                     held->claims.end());
  return false;
}

}  // namespace

namespace {

// never_fails of a pattern comprehension `e`.
bool comprehension_never_fails(const eval::Expr& e, std::span<const SlotIndex> node_slots,
                               std::span<const SlotIndex> relationship_slots);

}  // namespace

bool never_fails(const eval::Expr& e, std::span<const SlotIndex> node_slots,
                 std::span<const SlotIndex> relationship_slots, HeldProof* held) {
  using eval::Op;
  if (held != nullptr) {
    if (auto read = text_read(e, held->slots)) {
      held->claims.push_back({read->first, std::move(read->second), {}});
      return true;
    }
  }
  switch (e.op) {
    case Op::Constant:
    case Op::Slot:
    case Op::StoredNodeProperty:
    case Op::StoredRelationshipProperty:
    case Op::StoredNodeLabels:
    case Op::StoredElementFunction: break;
    case Op::Property: return holds(node_slots, e.args[0]) || holds(relationship_slots, e.args[0]);
    case Op::Call:
      if (e.name == "coalesce" && e.function != nullptr) break;
      if (gives_text(e, held)) return true;
      // The size of a list, null aside.
      if (e.name == "size" && e.function != nullptr && e.args.size() == 1 &&
          gives_list(e.args[0])) {
        break;
      }
      return e.args.size() == 1 &&
             ((holds(node_slots, e.args[0]) && reads_any_entity(e, true)) ||
              (holds(relationship_slots, e.args[0]) && reads_any_entity(e, false)));
    // labels() of a node that exists; startNode() and endNode() of a relationship.
    case Op::Labels: return e.args.size() == 1 && holds(node_slots, e.args[0]);
    case Op::StartNode:
    case Op::EndNode: return e.args.size() == 1 && holds(relationship_slots, e.args[0]);
    case Op::Case: break;  // its conditions are tested for truth, its operand for equality
    case Op::Binary:
      if (!compares(static_cast<BinaryOperator>(e.code))) {
        return gives_text(e, held) || narrow_number(e, kAnyInteger, held);
      }
      break;
    case Op::Unary:
      if (static_cast<UnaryOperator>(e.code) == UnaryOperator::Not) break;
      return narrow_number(e, kAnyInteger, held);
    case Op::Logical:
    case Op::IsNull:
    case Op::IsNotNull:
    case Op::HasLabels:
    case Op::StringPredicate: break;
    case Op::In: {
      // Against a list, null or a text IN answers (null included) without an error.
      const eval::Expr& container = e.args[1];
      if (!container.is_constant() ||
          !(container.value.is_null() || container.value.is(ValueKind::List) ||
            container.value.is(ValueKind::String))) {
        return false;
      }
      break;
    }
    // Compiled with the flag only when its pattern and its WHERE cannot fail.
    case Op::PatternPredicate: return (e.flags & eval::kStopAtFirst) != 0;
    case Op::PatternComprehension:
      return comprehension_never_fails(e, node_slots, relationship_slots);
    default: return false;
  }
  for (const eval::Expr& arg : e.args) {
    if (!never_fails(arg, node_slots, relationship_slots, held)) return false;
  }
  return true;
}

namespace {

bool comprehension_never_fails(const eval::Expr& e, std::span<const SlotIndex> node_slots,
                               std::span<const SlotIndex> relationship_slots) {
  // Its filter and projection run once its chains have bound their elements to stored ones.
  const CompiledPattern& pattern = *e.pattern;
  if (!pattern.infallible) return false;
  std::vector<SlotIndex> nodes(node_slots.begin(), node_slots.end());
  std::vector<SlotIndex> relationships(relationship_slots.begin(), relationship_slots.end());
  for (const PatternPart& part : pattern.parts) {
    if (part.shortest != ast::PatternElementKind::Chain) return false;
    nodes.push_back(part.start.slot);
    for (const auto& [relationship, node] : part.steps) {
      nodes.push_back(node.slot);
      if (!relationship.variable_length) relationships.push_back(relationship.slot);
    }
  }
  return std::all_of(e.args.begin(), e.args.end(),
                     [&](const eval::Expr& arg) { return never_fails(arg, nodes, relationships); });
}

}  // namespace

namespace {

// A conjunct `id(x) = v`, `v = id(x)` or `id(x) IN v`, x a variable: x's slot, and v.
struct IdConjunct {
  SlotIndex slot = 0;
  const eval::Expr* value = nullptr;
  bool in_list = false;
};

bool is_id_call(const eval::Expr& e) {
  return e.op == eval::Op::Call && e.name == "id" && e.args.size() == 1 &&
         e.args[0].op == eval::Op::Slot;
}

std::optional<IdConjunct> id_conjunct(const eval::Expr& e) {
  if (e.op == eval::Op::In && is_id_call(e.args[0])) {
    return IdConjunct{e.args[0].args[0].slot, &e.args[1], true};
  }
  if (e.op != eval::Op::Binary || static_cast<BinaryOperator>(e.code) != BinaryOperator::Equal) {
    return std::nullopt;
  }
  for (int side = 0; side < 2; ++side) {
    if (is_id_call(e.args[side])) return IdConjunct{e.args[side].args[0].slot, &e.args[1 - side]};
  }
  return std::nullopt;
}

// The condition a WHERE keeps its rows by: inside EXISTS, c of the `c = true` the engine wrapped it
// in, which keeps exactly the rows that c keeps, and no error of its own can come between.
const eval::Expr& held_condition(const eval::Expr& where) {
  return where.op == eval::Op::Binary && (where.flags & eval::kExactlyTrueTest) != 0 ? where.args[0]
                                                                                     : where;
}

}  // namespace

namespace {

// Appends the operands of `e`'s nest of `op` (AND or OR) to `out`, in order.
void add_operands(const eval::Expr& e, BinaryOperator op, std::vector<const eval::Expr*>& out) {
  if (e.op == eval::Op::Logical && static_cast<BinaryOperator>(e.code) == op) {
    add_operands(e.args[0], op, out);
    add_operands(e.args[1], op, out);
    return;
  }
  out.push_back(&e);
}

}  // namespace

void add_conjuncts(const eval::Expr& condition, std::vector<const eval::Expr*>& out) {
  add_operands(condition, BinaryOperator::And, out);
}

namespace {

// The slots the value of a start node's lookup may read: those below `limit` that the matcher does
// not write from the node's part on. It may write the slot of each unbound element and of each
// path, a path variable bound before included (a path is bound afresh, not matched), so such a slot
// may hold one value when the lookup computes its value and another when a check of the walk reads
// it. The parts before the node's are bound before its lookup and stay so while it is searched.
class ReadableSlots {
 public:
  ReadableSlots(std::size_t limit, const CompiledPattern& pattern, const PatternPart& looked_up)
      : limit_(limit),
        searched_(std::span<const PatternPart>(pattern.parts)
                      .subspan(&looked_up - pattern.parts.data())) {}

  // Reads the parts' elements as they are when asked (planning binds none of them).
  bool contains(SlotIndex slot) const {
    if (slot >= limit_) return false;
    if (std::find(allowed_.begin(), allowed_.end(), slot) != allowed_.end()) return true;
    return std::none_of(searched_.begin(), searched_.end(),
                        [&](const PatternPart& part) { return writes(part, slot); });
  }

  // Counts `slot` readable although the part writes it (an end node known before it is read).
  void allow(SlotIndex slot) { allowed_.push_back(slot); }

 private:
  static bool writes(const PatternPart& part, SlotIndex slot) {
    if ((!part.start.bound && part.start.slot == slot) || part.path_slot == slot) return true;
    return std::any_of(part.steps.begin(), part.steps.end(), [&](const auto& step) {
      return (!step.first.bound && step.first.slot == slot) ||
             (!step.second.bound && step.second.slot == slot);
    });
  }

  std::size_t limit_;
  std::span<const PatternPart> searched_;
  std::vector<SlotIndex> allowed_;
};

using eval::repeatable;

// Whether the lookup may find nodes by `value`: repeatable, and, `served` asked, served when it is
// a constant. (The WHERE's `n.k = v` with a constant not served finds no node by it, or walks:
// see LookupKey.)
bool lookup_value(const eval::Expr& value, const ReadableSlots& readable, bool served) {
  std::vector<SlotIndex> locals;
  return repeatable(value, readable, locals) &&
         (!served || !value.is_constant() || lookup_hash(value.value).has_value());
}

// Whether the lookup may find nodes by each element of `list`: repeatable, and when a constant,
// null or a list (whose elements are looked at only when it is looked up by: see LookupKey).
bool lookup_list(const eval::Expr& list, const ReadableSlots& readable) {
  std::vector<SlotIndex> locals;
  return repeatable(list, readable, locals) &&
         (!list.is_constant() || list.value.is_null() || list.value.is(ValueKind::List));
}

constexpr std::size_t kAnySlot = ~std::size_t{0};

// Adds the pair (`key`, `value`) to the ones `lookup` may find its node by.
void add_pair(Boxed<LookupKey>& lookup, const Str& key, const eval::Expr& value) {
  if (!lookup) {
    lookup.emplace();
    lookup->key = key;
    lookup->value = value;
  } else {
    lookup->alternatives.emplace_back(key, value);
  }
}

// The node elements of `part` whose candidates come from their own access: its start node and, in
// a shortest-path part, its end node (none: nullptr).
std::array<NodeElement*, 2> accessed_nodes(PatternPart& part) {
  const bool shortest = part.shortest != ast::PatternElementKind::Chain;
  return {&part.start, shortest ? &part.steps.front().second : nullptr};
}

// Whether the candidates of `node` come from a walk: of its first label, or of every node.
bool walked(const NodeElement& node) {
  return node.access == NodeAccess::AllNodes || node.access == NodeAccess::LabelWalk;
}

// The property entries of `node`, a node of `part` found by its access, the lookup may find it by
// (see choose_start_access); entries read what earlier parts and clauses bound.
void look_up_by_entries(const CompiledPattern& pattern, PatternPart& part, NodeElement& node) {
  const ReadableSlots readable(kAnySlot, pattern, part);
  Boxed<LookupKey> lookup;
  for (const auto& [key, value] : node.properties) {
    if (!key.empty() && lookup_value(value, readable, true)) {
      add_pair(lookup, key, value);
    } else if (!never_fails(value)) {
      break;
    }
  }
  if (!lookup) return;
  node.access = NodeAccess::PropertyLookup;
  node.lookup = std::move(lookup);
}

// A WHERE split once for all the choices of a pattern's accesses: the conjuncts of its held
// condition, and the pattern's node slots (which of them a conjunct reads as a node).
struct SplitWhere {
  SplitWhere(const CompiledPattern& pattern, const eval::Expr& where)
      : node_slots(node_slots_of(pattern)) {
    add_conjuncts(held_condition(where), conjuncts);
  }

  std::vector<const eval::Expr*> conjuncts;
  std::vector<SlotIndex> node_slots;
};

// A WHERE's conjuncts, and the places of those a lookup is by.
struct Conjuncts {
  std::vector<const eval::Expr*> all;
  std::vector<std::size_t> used;
  // No conjunct can fail wherever the lookups chosen are used (their caller makes sure of it), so
  // none needs a guard.
  bool cannot_fail = false;
  // A lookup by one equality may claim Served for the conjuncts after it (see guard_the_others):
  // its node is in the first part, searched once per input row. A later part is searched once per
  // match of the parts before it, where a lookup by the values they give may find far fewer.
  bool served_after = false;
};

// What `offer_equalities` is answered: the side was not taken, or it was (the conjunct's other side
// is then not offered), or it was and nothing more is to be offered.
enum class Taken : std::uint8_t { kNo, kYes, kDone };

// Offers each side of each conjunct `a = b` of `conjuncts` in turn, a before b, with the other
// side, to `take(i, side, other)`, `i` the conjunct's place, until it answers kDone.
template <typename Take>
void offer_equalities(const Conjuncts& conjuncts, Take&& take) {
  for (std::size_t i = 0; i < conjuncts.all.size(); ++i) {
    const eval::Expr& conjunct = *conjuncts.all[i];
    if (conjunct.op != eval::Op::Binary ||
        static_cast<BinaryOperator>(conjunct.code) != BinaryOperator::Equal) {
      continue;
    }
    for (int side = 0; side < 2; ++side) {
      const Taken taken = take(i, conjunct.args[side], conjunct.args[1 - side]);
      if (taken == Taken::kDone) return;
      if (taken == Taken::kYes) break;
    }
  }
}

// The lookup of `node` by the WHERE's conjuncts `n.k = v` and `v = n.k`, v a lookup value.
Boxed<LookupKey> by_equalities(const NodeElement& node, Conjuncts& conjuncts,
                               const ReadableSlots& readable) {
  Boxed<LookupKey> lookup;
  offer_equalities(conjuncts, [&](std::size_t i, const eval::Expr& side, const eval::Expr& value) {
    const auto key = property_of(side, node.slot);
    if (!key || !lookup_value(value, readable, false)) return Taken::kNo;
    add_pair(lookup, *key, value);
    conjuncts.used.push_back(i);
    return Taken::kYes;
  });
  if (lookup) lookup->from_where = true;
  return lookup;
}

// The lookup of `node` by the WHERE's first conjunct `n.k IN v`, v a lookup list.
Boxed<LookupKey> by_list(const NodeElement& node, Conjuncts& conjuncts,
                         const ReadableSlots& readable) {
  for (std::size_t i = 0; i < conjuncts.all.size(); ++i) {
    const eval::Expr& conjunct = *conjuncts.all[i];
    if (conjunct.op != eval::Op::In) continue;
    const auto key = property_of(conjunct.args[0], node.slot);
    if (key && lookup_list(conjunct.args[1], readable)) {
      conjuncts.used.push_back(i);
      LookupKey lookup;
      lookup.key = *key;
      lookup.value = conjunct.args[1];
      lookup.each_element = true;
      lookup.from_where = true;
      lookup.list_conjunct = i;
      return lookup;
    }
  }
  return std::nullopt;
}

// Adds the alternatives of `e`, an OR of `n.k = v`, `v = n.k` and `n.k IN v` on one key of
// `node`, to `lookup`; false when `e` is not of that shape or the lookup may not use a value (v a
// lookup value, or a lookup list after IN).
bool add_alternatives(const NodeElement& node, const eval::Expr& e, const ReadableSlots& readable,
                      Boxed<LookupKey>& lookup) {
  if (e.op == eval::Op::Logical && static_cast<BinaryOperator>(e.code) == BinaryOperator::Or) {
    return add_alternatives(node, e.args[0], readable, lookup) &&
           add_alternatives(node, e.args[1], readable, lookup);
  }
  const bool in_list = e.op == eval::Op::In;
  const bool equal =
      e.op == eval::Op::Binary && static_cast<BinaryOperator>(e.code) == BinaryOperator::Equal;
  if (!in_list && !equal) return false;
  for (int side = 0; side < (equal ? 2 : 1); ++side) {
    const auto key = property_of(e.args[side], node.slot);
    if (!key || (lookup && !(lookup->key == *key))) continue;
    const eval::Expr& value = e.args[1 - side];
    if (in_list ? !lookup_list(value, readable) : !lookup_value(value, readable, false)) continue;
    if (!lookup) {
      lookup.emplace();
      lookup->key = *key;
    }
    lookup->any_of.push_back(LookupAlternative{value, in_list});
    return true;
  }
  return false;
}

// The lookup of `node` by the WHERE's first conjunct that is an OR of equalities and IN on one of
// its keys (see add_alternatives).
Boxed<LookupKey> by_any_of(const NodeElement& node, Conjuncts& conjuncts,
                           const ReadableSlots& readable) {
  for (std::size_t i = 0; i < conjuncts.all.size(); ++i) {
    const eval::Expr& conjunct = *conjuncts.all[i];
    if (conjunct.op != eval::Op::Logical ||
        static_cast<BinaryOperator>(conjunct.code) != BinaryOperator::Or) {
      continue;
    }
    Boxed<LookupKey> lookup;
    if (add_alternatives(node, conjunct, readable, lookup)) {
      conjuncts.used.push_back(i);
      return lookup;
    }
  }
  return std::nullopt;
}

// The bound a conjunct `n.k op v`, `v op n.k` (op one of <, <=, >, >=), the NOT of one, or
// `n.k STARTS WITH v` sets on a key of `node`, and that key; none for another conjunct or a value
// the ordered lookup may not use: repeatable, and when a constant, null, NaN (not under a NOT) or
// served (order_key).
std::optional<std::pair<Str, LookupBound>> bound_of(const NodeElement& node,
                                                    const eval::Expr& conjunct,
                                                    const ReadableSlots& readable) {
  using Side = LookupBound::Side;
  if (conjunct.op == eval::Op::Unary &&
      static_cast<UnaryOperator>(conjunct.code) == UnaryOperator::Not &&
      conjunct.args[0].op == eval::Op::Binary) {
    // NOT of a comparison bounds the key from the other side, the bound included where the
    // comparison excludes it: `NOT n.k < v` holds where `n.k >= v` does, and also where n.k or v
    // is NaN (LookupBound::negated).
    auto bound = bound_of(node, conjunct.args[0], readable);
    if (!bound || bound->second.side == Side::Prefix) return std::nullopt;
    LookupBound& negated = bound->second;
    if (negated.value.is_constant() && negated.value.value.is(ValueKind::Float) &&
        std::isnan(negated.value.value.as_float())) {
      return std::nullopt;  // every number passes
    }
    negated.side = negated.side == Side::Lower ? Side::Upper : Side::Lower;
    negated.inclusive = !negated.inclusive;
    negated.negated = true;
    return bound;
  }
  std::optional<Str> key;
  LookupBound bound;
  if (conjunct.op == eval::Op::StringPredicate &&
      static_cast<StringOperator>(conjunct.code) == StringOperator::StartsWith) {
    key = property_of(conjunct.args[0], node.slot);
    bound = LookupBound{conjunct.args[1], Side::Prefix, true};
  } else if (conjunct.op == eval::Op::Binary) {
    const auto op = static_cast<BinaryOperator>(conjunct.code);
    const bool less = op == BinaryOperator::LessThan || op == BinaryOperator::LessThanOrEqual;
    const bool greater =
        op == BinaryOperator::GreaterThan || op == BinaryOperator::GreaterThanOrEqual;
    if (!less && !greater) return std::nullopt;
    const bool inclusive =
        op == BinaryOperator::LessThanOrEqual || op == BinaryOperator::GreaterThanOrEqual;
    for (int side = 0; side < 2 && !key; ++side) {
      key = property_of(conjunct.args[side], node.slot);
      // `n.k < v` bounds n.k from above, `v < n.k` from below.
      bound = LookupBound{conjunct.args[1 - side], less == (side == 0) ? Side::Upper : Side::Lower,
                          inclusive};
    }
  }
  std::vector<SlotIndex> locals;
  if (!key || !repeatable(bound.value, readable, locals)) return std::nullopt;
  if (bound.value.is_constant() && bound.side != Side::Prefix) {
    const Value& value = bound.value.value;
    const bool nan = value.is(ValueKind::Float) && std::isnan(value.as_float());
    if (!value.is_null() && !nan && !order_key(value)) return std::nullopt;
  }
  return std::make_pair(*key, std::move(bound));
}

// The lookup of `node` in order by the WHERE's first conjunct bounding one of its keys, with the
// first conjunct on the same key bounding it from the other side, if any; or by a prefix alone.
Boxed<LookupKey> by_range(const NodeElement& node, Conjuncts& conjuncts,
                          const ReadableSlots& readable) {
  using Side = LookupBound::Side;
  for (std::size_t i = 0; i < conjuncts.all.size(); ++i) {
    auto bound = bound_of(node, *conjuncts.all[i], readable);
    if (!bound) continue;
    conjuncts.used.push_back(i);
    LookupKey lookup;
    lookup.key = bound->first;
    const Side side = bound->second.side;
    lookup.bounds.push_back(std::move(bound->second));
    for (std::size_t j = 0; j < conjuncts.all.size() && side != Side::Prefix; ++j) {
      auto partner = j == i ? std::nullopt : bound_of(node, *conjuncts.all[j], readable);
      if (!partner || !(partner->first == lookup.key) || partner->second.side == Side::Prefix ||
          partner->second.side == side) {
        continue;
      }
      conjuncts.used.push_back(j);
      lookup.bounds.push_back(std::move(partner->second));
      break;
    }
    // A NOT of a comparison holds for a NaN, which no range holds: served where none is held.
    if (std::any_of(lookup.bounds.begin(), lookup.bounds.end(),
                    [](const LookupBound& b) { return b.negated; })) {
      lookup.held_keys.emplace_back(lookup.key, HeldValues{HeldValues::Kind::NoNaN, 0});
    }
    return lookup;
  }
  return std::nullopt;
}

// Whether `lookup` is by one conjunct `n.k = v`, the first of its `used`, and no other pair or
// alternative: with a held key of the kind Served, it takes no range beside the pair, so every
// node it leaves out makes that conjunct false, or null where the node holds no value the lookup
// serves under k.
bool by_one_equality(const LookupKey& lookup, const Conjuncts& conjuncts) {
  const std::size_t beside = lookup.beside.empty() ? 0 : lookup.beside.front().bounds.size();
  return lookup.from_where && conjuncts.used.size() == 1 + beside && !lookup.key.empty() &&
         lookup.alternatives.empty() && !lookup.each_element && lookup.any_of.empty() &&
         lookup.bounds.empty() && lookup.either.empty() && !lookup.member_label &&
         !lookup.later_node && !lookup.computed;
}

// Whether every conjunct the lookup of `node` is not by either cannot fail, reads only `readable`
// slots and repeats (a guard of the lookup, added to it), or cannot fail where properties of the
// node hold only values of a kind (see HeldProof; their keys are held keys of the lookup), or
// comes after the one equality the lookup is by where every node holds a value it serves under
// the key (HeldValues::Kind::Served, a held key of the lookup): that equality is then false for a
// node left out, and no conjunct after a false one is computed for the row. So no row of a node
// the lookup leaves out could have raised an error where the walk drops it.
bool guard_the_others(const NodeElement& node, const Conjuncts& conjuncts,
                      std::span<const SlotIndex> node_slots, const ReadableSlots& readable,
                      LookupKey& lookup) {
  if (conjuncts.cannot_fail) return true;
  const bool one_equality = conjuncts.served_after && by_one_equality(lookup, conjuncts);
  bool served_claimed = false;
  for (std::size_t i = 0; i < conjuncts.all.size(); ++i) {
    const eval::Expr& conjunct = *conjuncts.all[i];
    if (std::find(conjuncts.used.begin(), conjuncts.used.end(), i) != conjuncts.used.end() ||
        never_fails(conjunct, node_slots)) {
      continue;
    }
    HeldProof held{std::span(&node.slot, 1), {}};
    if (never_fails(conjunct, node_slots, {}, &held)) {
      for (auto& claim : held.claims)
        lookup.held_keys.emplace_back(std::move(claim.key), claim.held);
      continue;
    }
    std::vector<SlotIndex> locals;
    if (repeatable(conjunct, readable, locals)) {
      lookup.guards.push_back(conjunct);
      continue;
    }
    if (!one_equality || i < conjuncts.used.front()) return false;
    if (!served_claimed) {
      lookup.held_keys.emplace_back(lookup.key, HeldValues{HeldValues::Kind::Served, 0});
      served_claimed = true;
    }
  }
  return true;
}

// Appends the branches of `e` to `out`: the operands of its ORs, in order.
void add_disjuncts(const eval::Expr& e, std::vector<const eval::Expr*>& out) {
  add_operands(e, BinaryOperator::Or, out);
}

Boxed<LookupKey> lookup_by_conjuncts(const NodeElement& node, Conjuncts& conjuncts,
                                     std::span<const SlotIndex> node_slots,
                                     const ReadableSlots& readable);

// The lookup of `node` by the WHERE's first conjunct that is an OR whose every branch, an AND of
// conditions, gives the node a lookup (lookup_by_conjuncts) whose other conjuncts are guarded
// (guard_the_others): the union of the branches' (LookupKey::either). A node found by no branch
// makes each branch false or null, without an error: its lookup's conjuncts are so for it, and the
// branch's others cannot fail where the guards and held keys hold.
Boxed<LookupKey> by_either(const NodeElement& node, Conjuncts& conjuncts,
                           std::span<const SlotIndex> node_slots, const ReadableSlots& readable) {
  for (std::size_t i = 0; i < conjuncts.all.size(); ++i) {
    const eval::Expr& conjunct = *conjuncts.all[i];
    if (conjunct.op != eval::Op::Logical ||
        static_cast<BinaryOperator>(conjunct.code) != BinaryOperator::Or) {
      continue;
    }
    std::vector<const eval::Expr*> branches;
    add_disjuncts(conjunct, branches);
    LookupKey lookup;
    lookup.from_where = true;
    for (const eval::Expr* branch : branches) {
      if (branch->op == eval::Op::HasLabels && branch->names.size() == 1 &&
          branch->args[0].op == eval::Op::Slot && branch->args[0].slot == node.slot) {
        // A label test, which cannot fail: the label's members.
        LookupKey members;
        members.from_where = true;
        members.member_label = branch->names.front();
        lookup.either.push_back(std::move(members));
        continue;
      }
      Conjuncts own;
      own.cannot_fail = conjuncts.cannot_fail;
      own.served_after = conjuncts.served_after;
      add_conjuncts(*branch, own.all);
      Boxed<LookupKey> found = lookup_by_conjuncts(node, own, node_slots, readable);
      if (!found || !guard_the_others(node, own, node_slots, readable, *found)) break;
      found->list_conjunct.reset();  // a place among the branch's conjuncts, not the WHERE's
      lookup.either.push_back(std::move(*found));
    }
    if (lookup.either.size() < branches.size()) continue;
    conjuncts.used.push_back(i);
    return lookup;
  }
  return std::nullopt;
}

// The lookup of `node` by the conjuncts `conjuncts` of a WHERE (see choose_start_access), the
// conjuncts it is by added to their `used`: by its equalities (with a range beside them), else by
// its first IN, its first OR on one key, its first OR of lookups, or its first range or prefix.
Boxed<LookupKey> lookup_by_conjuncts(const NodeElement& node, Conjuncts& conjuncts,
                                     std::span<const SlotIndex> node_slots,
                                     const ReadableSlots& readable) {
  if (Boxed<LookupKey> lookup = by_equalities(node, conjuncts, readable)) {
    // A range beside the pairs is computed with their values, its held keys unchecked: one that
    // has some is not taken, nor its conjuncts.
    const std::size_t used = conjuncts.used.size();
    if (auto range = by_range(node, conjuncts, readable)) {
      if (range->held_keys.empty()) {
        lookup->beside.push_back(std::move(*range));
      } else {
        conjuncts.used.resize(used);
      }
    }
    return lookup;
  }
  if (Boxed<LookupKey> lookup = by_list(node, conjuncts, readable)) return lookup;
  if (Boxed<LookupKey> lookup = by_any_of(node, conjuncts, readable)) return lookup;
  if (Boxed<LookupKey> lookup = by_either(node, conjuncts, node_slots, readable)) return lookup;
  return by_range(node, conjuncts, readable);
}

// The lookup of `node`, the start of part `p` of `pattern`, by the first conjunct `n.k = f(m)`
// (or `f(m) = n.k`) whose value f is a lookup value but for its reads of m, the one free node of
// a later part, whose property entries are constants (LookupKey::later_node). The later node is
// given the access its conjuncts allow apart from part `p` and those after it (reading nothing
// they bind): the nodes it leaves out make no row of the WHERE true, without an error.
Boxed<LookupKey> by_later_part(const CompiledPattern& pattern, std::size_t p,
                               const NodeElement& node, Conjuncts& conjuncts,
                               std::span<const SlotIndex> node_slots,
                               const ReadableSlots& readable) {
  Boxed<LookupKey> lookup;
  offer_equalities(conjuncts, [&](std::size_t i, const eval::Expr& side, const eval::Expr& value) {
    const auto key = property_of(side, node.slot);
    if (!key) return Taken::kNo;
    for (std::size_t q = p + 1; q < pattern.parts.size(); ++q) {
      const PatternPart& later = pattern.parts[q];
      ReadableSlots with_later = readable;
      with_later.allow(later.start.slot);
      if (!later.steps.empty() || later.path_slot || later.start.bound ||
          later.shortest != ast::PatternElementKind::Chain ||
          !constant_entries(later.start.properties) || !lookup_value(value, with_later, false)) {
        continue;
      }
      NodeElement apart = later.start;
      apart.access = apart.labels.empty() ? NodeAccess::AllNodes : NodeAccess::LabelWalk;
      apart.pin.reset();
      apart.lookup.reset();
      Conjuncts own{conjuncts.all, {}, conjuncts.cannot_fail};
      Boxed<LookupKey> found = lookup_by_conjuncts(apart, own, node_slots, readable);
      if (found && guard_the_others(apart, own, node_slots, readable, *found)) {
        apart.access = NodeAccess::PropertyLookup;
        apart.lookup = std::move(found);
      }
      LookupKey& made = lookup.emplace();
      made.key = *key;
      made.value = value;
      made.from_where = true;
      made.later_node = std::make_shared<const NodeElement>(std::move(apart));
      conjuncts.used.push_back(i);
      return Taken::kDone;
    }
    return Taken::kNo;
  });
  return lookup;
}

// The lookup of `node` by the first conjunct `v = g(n)` (or `g(n) = v`) whose one side g reads
// nothing but the node's slot (no property of it alone, which a lookup by pairs serves) and whose
// other side v is a lookup value (LookupKey::computed).
Boxed<LookupKey> by_computed(const NodeElement& node, Conjuncts& conjuncts,
                             const ReadableSlots& readable) {
  Boxed<LookupKey> lookup;
  offer_equalities(
      conjuncts, [&](std::size_t i, const eval::Expr& computed, const eval::Expr& value) {
        std::vector<SlotIndex> reads;
        if (property_of(computed, node.slot) || !add_reads(computed, reads) || reads.empty() ||
            std::any_of(reads.begin(), reads.end(), [&](SlotIndex s) { return s != node.slot; }) ||
            !lookup_value(value, readable, false)) {
          return Taken::kNo;
        }
        LookupKey& made = lookup.emplace();
        made.value = value;
        made.from_where = true;
        made.computed = computed;
        made.computed_slot = node.slot;
        conjuncts.used.push_back(i);
        return Taken::kDone;
      });
  return lookup;
}

// The nodes of `node`'s first label (every node, without one) that `lookup` finds by the store's
// `estimates`, at most; none where a value it computes is no constant, or it finds by values a
// later part or the node's own expression gives.
std::optional<std::uint64_t> estimated_rows(const RowEstimates& estimates, const NodeElement& node,
                                            const LookupKey& lookup) {
  if (lookup.later_node || lookup.computed) return std::nullopt;
  if (lookup.member_label) return estimates.nodes(LookupLabel(lookup.member_label->view()));
  const LookupLabel label =
      node.labels.empty() ? LookupLabel() : LookupLabel(node.labels.front().view());
  // The nodes holding `value` under `key`, or any element of it where `each_element`.
  const auto by_value = [&](const Str& key, const eval::Expr& value,
                            bool each_element) -> std::optional<std::uint64_t> {
    if (!value.is_constant()) return std::nullopt;
    if (!each_element) return estimates.equal(label, key.view(), value.value);
    if (!value.value.is(ValueKind::List)) return 0;  // null: none
    std::uint64_t rows = 0;
    for (const Value& element : value.value.as_list()) {
      rows += estimates.equal(label, key.view(), element);
    }
    return rows;
  };
  // The sum of `rows` over `items`, none where one is.
  const auto sum = [](const auto& items, auto&& rows) -> std::optional<std::uint64_t> {
    std::uint64_t total = 0;
    for (const auto& item : items) {
      const std::optional<std::uint64_t> found = rows(item);
      if (!found) return std::nullopt;
      total += *found;
    }
    return total;
  };
  if (!lookup.either.empty()) {
    return sum(lookup.either,
               [&](const LookupKey& branch) { return estimated_rows(estimates, node, branch); });
  }
  if (!lookup.any_of.empty()) {
    return sum(lookup.any_of, [&](const LookupAlternative& alternative) {
      return by_value(lookup.key, alternative.value, alternative.each_element);
    });
  }
  if (!lookup.bounds.empty()) {
    ValueRange range;
    for (const LookupBound& bound : lookup.bounds) {
      if (!bound.value.is_constant()) return std::nullopt;
      switch (bound.side) {
        case LookupBound::Side::Lower:
          range.lower = bound.value.value;
          range.lower_inclusive = bound.inclusive;
          break;
        case LookupBound::Side::Upper:
          range.upper = bound.value.value;
          range.upper_inclusive = bound.inclusive;
          break;
        case LookupBound::Side::Prefix: range.prefix = bound.value.value; break;
      }
    }
    return estimates.in_range(label, lookup.key.view(), range);
  }
  // By pairs: the one the fewest nodes hold, or the range beside them.
  std::optional<std::uint64_t> fewest = by_value(lookup.key, lookup.value, lookup.each_element);
  if (!fewest) return std::nullopt;
  for (const auto& [key, value] : lookup.alternatives) {
    const std::optional<std::uint64_t> rows = by_value(key, value, false);
    if (!rows) return std::nullopt;
    fewest = std::min(*fewest, *rows);
  }
  for (const LookupKey& range : lookup.beside) {
    if (const std::optional<std::uint64_t> rows = estimated_rows(estimates, node, range)) {
      fewest = std::min(*fewest, *rows);
    }
  }
  return fewest;
}

// Whether `lookup`, finding the nodes of `found`, is worth taking in place of walking `start`:
// where the current estimates tell it finds at most 1/kAnchorShare of the nodes walked, or
// kFewRows, or where none can tell.
bool worth_looking_up(const NodeElement& found, const LookupKey& lookup, const NodeElement& start) {
  const RowEstimates* estimates = RowEstimates::current();
  if (estimates == nullptr) return true;
  const std::optional<std::uint64_t> rows = estimated_rows(*estimates, found, lookup);
  if (!rows) return true;
  const LookupLabel label =
      start.labels.empty() ? LookupLabel() : LookupLabel(start.labels.front().view());
  return *rows <= std::max(estimates->nodes(label) / kAnchorShare, kFewRows);
}

// Finds each node found by its access (see accessed_nodes) not chosen for yet by the
// WHERE's conjuncts that compare one of its properties (see choose_start_access); then each start
// left walked by the values of a later part (by_later_part), whose access is chosen by then, or by
// values computed from it (by_computed). Only in the part `only`, where one is given.
void look_up_by_where(CompiledPattern& pattern, const SplitWhere& where, bool cannot_fail,
                      const PatternPart* only) {
  Conjuncts conjuncts;
  conjuncts.cannot_fail = cannot_fail;
  conjuncts.all = where.conjuncts;
  const std::vector<SlotIndex>& node_slots = where.node_slots;
  for (PatternPart& part : pattern.parts) {
    if (only != nullptr && &part != only) continue;
    conjuncts.served_after = &part == &pattern.parts.front();
    for (NodeElement* node : accessed_nodes(part)) {
      if (node == nullptr || node->bound || !walked(*node)) continue;
      const ReadableSlots readable(kAnySlot, pattern, part);
      conjuncts.used.clear();
      Boxed<LookupKey> lookup = lookup_by_conjuncts(*node, conjuncts, node_slots, readable);
      if (!lookup || !guard_the_others(*node, conjuncts, node_slots, readable, *lookup)) continue;
      // A union of lookups is taken only where it finds few (see kAnchorShare).
      if (!lookup->either.empty() && !worth_looking_up(*node, *lookup, *node)) continue;
      node->access = NodeAccess::PropertyLookup;
      node->lookup = std::move(lookup);
    }
  }
  for (std::size_t p = 0; p < pattern.parts.size(); ++p) {
    NodeElement& node = pattern.parts[p].start;
    if ((only != nullptr && &pattern.parts[p] != only) || node.bound || !walked(node) ||
        pattern.parts[p].shortest != ast::PatternElementKind::Chain) {
      continue;
    }
    const ReadableSlots readable(kAnySlot, pattern, pattern.parts[p]);
    conjuncts.used.clear();
    conjuncts.served_after = p == 0;
    Boxed<LookupKey> lookup = by_later_part(pattern, p, node, conjuncts, node_slots, readable);
    if (!lookup) {
      lookup = by_computed(node, conjuncts, readable);
      // A table of computed values pays where the part is searched for other values, or searched
      // again alone; a constant's part beside others is filtered once per search by their product
      // (match/part_product.hpp), which the lookup would make a search per row of the parts before.
      if (lookup && lookup->value.is_constant() && pattern.parts.size() > 1) continue;
      // A later part is searched once per match of the parts before it: its table pays from the
      // first search.
      if (lookup) lookup->computed_from_first_search = p > 0;
    }
    if (!lookup || !guard_the_others(node, conjuncts, node_slots, readable, *lookup)) continue;
    node.access = NodeAccess::PropertyLookup;
    node.lookup = std::move(lookup);
  }
}

// The element of `pattern` an id conjunct on `slot` may pin, and its part: an unbound node found by
// its access (see accessed_nodes) not pinned yet, or the unbound single relationship of a part's
// first step whose start node is unbound and pinned by nothing. `node` is the node pinned, if any.
struct PinTarget {
  PatternPart* part = nullptr;
  Boxed<IdPin>* pin = nullptr;
  NodeElement* node = nullptr;
};

std::optional<PinTarget> pin_target(CompiledPattern& pattern, SlotIndex slot) {
  for (PatternPart& part : pattern.parts) {
    for (NodeElement* node : accessed_nodes(part)) {
      if (node == nullptr || node->bound || node->slot != slot) continue;
      if (node->pin) return std::nullopt;
      return PinTarget{&part, &node->pin, node};
    }
    NodeElement& start = part.start;
    if (start.bound || part.steps.empty() || part.shortest != ast::PatternElementKind::Chain) {
      continue;
    }
    RelationshipElement& first = part.steps.front().first;
    if (first.slot == slot && !first.bound && !first.variable_length && !start.pin && !first.pin) {
      return PinTarget{&part, &first.pin};
    }
  }
  return std::nullopt;
}

// Whether `slot` holds a node or relationship whenever the WHERE runs: an element of the pattern
// that is neither variable-length nor a path.
bool holds_entity(const CompiledPattern& pattern, SlotIndex slot) {
  for (const PatternPart& part : pattern.parts) {
    if (part.start.slot == slot) return true;
    for (const auto& [relationship, node] : part.steps) {
      if (node.slot == slot || (relationship.slot == slot && !relationship.variable_length)) {
        return true;
      }
    }
  }
  return false;
}

// Pins elements by the id conjuncts of `where` (see choose_start_access): for each conjunct in
// turn that may pin an element, every other conjunct either cannot fail or is an id conjunct of
// an entity whose value the seek can compute first (a guard). Only in the part `only`, where one
// is given.
void pin_by_id(CompiledPattern& pattern, const SplitWhere& where, bool cannot_fail,
               const PatternPart* only) {
  const std::vector<const eval::Expr*>& conjuncts = where.conjuncts;
  const std::vector<SlotIndex>& node_slots = where.node_slots;
  for (std::size_t i = 0; i < conjuncts.size(); ++i) {
    const auto pinned = id_conjunct(*conjuncts[i]);
    if (!pinned) continue;
    const auto target = pin_target(pattern, pinned->slot);
    if (!target || (only != nullptr && target->part != only)) continue;
    const ReadableSlots readable(kAnySlot, pattern, *target->part);
    std::vector<SlotIndex> locals;
    if (!repeatable(*pinned->value, readable, locals)) continue;
    IdPin pin{IdValue{*pinned->value, pinned->in_list}, {}, true, i};
    bool usable = true;
    for (std::size_t j = 0; j < conjuncts.size() && usable; ++j) {
      if (j == i || cannot_fail || never_fails(*conjuncts[j], node_slots)) continue;
      const auto other = id_conjunct(*conjuncts[j]);
      if (other && holds_entity(pattern, other->slot) &&
          repeatable(*other->value, readable, locals)) {
        pin.guards.push_back(IdValue{*other->value, other->in_list});
      } else if (j < i) {
        usable = false;
      } else {
        pin.null_skippable = false;
      }
    }
    if (!usable) continue;
    *target->pin = std::move(pin);
    if (target->node != nullptr) target->node->access = NodeAccess::ById;
  }
}

// Whether the walked start of `part` is found at the ends of its first relationship, bound or of
// its types (PatternPart::from_bound_relationship, from_typed_relationships).
void choose_relationship_start(const CompiledPattern& pattern, PatternPart& part) {
  part.from_bound_relationship = part.from_typed_relationships = false;
  if (!pattern.infallible || part.shortest != ast::PatternElementKind::Chain ||
      part.steps.empty() || part.start.bound || !walked(part.start) || has_pin(part)) {
    return;
  }
  const RelationshipElement& first = part.steps.front().first;
  if (first.variable_length) return;
  part.from_bound_relationship = first.bound;
  part.from_typed_relationships = !first.bound && !first.types.empty();
}

// choose_start_access under `where` (none: nullptr), for the part `only` alone where one is
// given: each part's choice reads what the others write, never what is chosen for them.
void choose_start_access_in(CompiledPattern& pattern, const SplitWhere* where,
                            bool where_cannot_fail, const PatternPart* only) {
  if (where != nullptr && pattern.infallible) pin_by_id(pattern, *where, where_cannot_fail, only);
  for (PatternPart& part : pattern.parts) {
    if (only != nullptr && &part != only) continue;
    for (NodeElement* node : accessed_nodes(part)) {
      if (node != nullptr && !node->bound && walked(*node)) {
        look_up_by_entries(pattern, part, *node);
      }
    }
  }
  if (where != nullptr && pattern.infallible) {
    look_up_by_where(pattern, *where, where_cannot_fail, only);
  }
  for (PatternPart& part : pattern.parts) {
    if (only == nullptr || &part == only) choose_relationship_start(pattern, part);
  }
}

}  // namespace

std::vector<SlotIndex> written_slots(const PatternPart& part) {
  std::vector<SlotIndex> slots;
  if (!part.start.bound) slots.push_back(part.start.slot);
  for (const auto& [relationship, node] : part.steps) {
    if (!relationship.bound) slots.push_back(relationship.slot);
    if (!node.bound) slots.push_back(node.slot);
  }
  if (part.path_slot) slots.push_back(*part.path_slot);
  return slots;
}

std::uint64_t estimated_candidates(const RowEstimates& estimates, const NodeElement& node) {
  if (node.bound) return 1;
  const LookupLabel label =
      node.labels.empty() ? LookupLabel() : LookupLabel(node.labels.front().view());
  const std::uint64_t walked = estimates.nodes(label);
  if (node.access == NodeAccess::ById && node.pin) {
    const IdValue& ids = node.pin->ids;
    if (!ids.in_list || !ids.value.is_constant()) return std::min<std::uint64_t>(walked, 1);
    const Value& list = ids.value.value;
    return list.is(ValueKind::List) ? std::min<std::uint64_t>(walked, list.as_list().size()) : 0;
  }
  if (node.access != NodeAccess::PropertyLookup || !node.lookup) return walked;
  const LookupKey& lookup = *node.lookup;
  if (const std::optional<std::uint64_t> rows = estimated_rows(estimates, node, lookup)) {
    return std::min(*rows, walked);
  }
  // One value a row gives, by one key.
  const bool by_one_value = !lookup.each_element && !lookup.later_node && !lookup.computed &&
                            lookup.either.empty() && lookup.any_of.empty() && lookup.bounds.empty();
  return by_one_value ? std::min(estimates.per_value(label, lookup.key.view()), walked) : walked;
}

void choose_start_access(CompiledPattern& pattern, const eval::Expr* where,
                         bool where_cannot_fail) {
  std::optional<SplitWhere> split;
  if (where != nullptr && pattern.infallible) split.emplace(pattern, *where);
  choose_start_access_in(pattern, split ? &*split : nullptr, where_cannot_fail, nullptr);
}

std::vector<std::uint64_t> next_part_candidates(CompiledPattern& pattern, std::size_t next,
                                                const eval::Expr* where,
                                                const RowEstimates& estimates) {
  std::optional<SplitWhere> split;
  if (where != nullptr && pattern.infallible) split.emplace(pattern, *where);
  std::vector<std::uint64_t> candidates;
  for (std::size_t p = next; p < pattern.parts.size(); ++p) {
    std::swap(pattern.parts[next], pattern.parts[p]);
    PatternPart& part = pattern.parts[next];
    const NodeAccess walk = part.start.access;
    choose_start_access_in(pattern, split ? &*split : nullptr, true, &part);
    candidates.push_back(estimated_candidates(estimates, part.start));
    // Back as it was: a part not planned yet has no pin and no lookup.
    part.start.access = walk;
    part.start.pin.reset();
    part.start.lookup.reset();
    if (!part.steps.empty()) part.steps.front().first.pin.reset();
    part.from_bound_relationship = part.from_typed_relationships = false;
    std::swap(pattern.parts[next], pattern.parts[p]);
  }
  return candidates;
}

namespace {

// The node element that binds `slot` in `pattern`, the first to name it, and whether its
// candidates come from its own access (a part's start, a shortest-path part's end); none when the
// pattern's first element to name it is bound before the pattern.
std::optional<std::pair<NodeElement*, bool>> binding_node(CompiledPattern& pattern,
                                                          SlotIndex slot) {
  for (PatternPart& part : pattern.parts) {
    const std::array<NodeElement*, 2> accessed = accessed_nodes(part);
    const auto bound_here = [&](NodeElement& node) -> std::optional<std::pair<NodeElement*, bool>> {
      if (node.bound) return std::nullopt;
      return std::pair{&node, &node == accessed[0] || &node == accessed[1]};
    };
    if (part.start.slot == slot) return bound_here(part.start);
    for (auto& step : part.steps) {
      if (step.second.slot == slot) return bound_here(step.second);
    }
  }
  return std::nullopt;
}

// The slots of the fixed-length relationship elements of `pattern`, which hold a relationship
// whenever its WHERE runs.
std::vector<SlotIndex> relationship_slots_of(const CompiledPattern& pattern) {
  std::vector<SlotIndex> slots;
  for (const PatternPart& part : pattern.parts) {
    for (const auto& step : part.steps) {
      if (!step.first.variable_length) slots.push_back(step.first.slot);
    }
  }
  return slots;
}

// Appends to `labels` those of `added` it lacks.
void add_labels(const std::vector<Str>& added, std::vector<Str>& labels) {
  for (const Str& label : added) {
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
  }
}

}  // namespace

void add_conjunct(std::optional<eval::Expr>& where, eval::Expr conjunct) {
  if (!where) {
    where = std::move(conjunct);
    return;
  }
  eval::Expr both;
  both.op = eval::Op::Logical;
  both.code = static_cast<std::uint8_t>(BinaryOperator::And);
  both.args.push_back(std::move(*where));
  both.args.push_back(std::move(conjunct));
  where = std::move(both);
}

bool remove_conjuncts(eval::Expr& condition, const std::vector<std::size_t>& places,
                      std::size_t& at) {
  if (condition.op == eval::Op::Logical &&
      static_cast<BinaryOperator>(condition.code) == BinaryOperator::And) {
    const bool left_gone = remove_conjuncts(condition.args[0], places, at);
    const bool right_gone = remove_conjuncts(condition.args[1], places, at);
    if (left_gone || right_gone) {
      eval::Expr kept = std::move(condition.args[left_gone ? 1 : 0]);
      condition = std::move(kept);
    }
    return left_gone && right_gone;
  }
  return std::find(places.begin(), places.end(), at++) != places.end();
}

namespace {

// Whether `e` gives a Boolean or null whatever it reads.
bool boolean_valued(const eval::Expr& e) {
  switch (e.op) {
    case eval::Op::Binary: return compares(static_cast<BinaryOperator>(e.code));
    case eval::Op::Unary: return static_cast<UnaryOperator>(e.code) == UnaryOperator::Not;
    case eval::Op::Logical:
    case eval::Op::HasLabels:
    case eval::Op::StoredNodeLabels:
    case eval::Op::IsNull:
    case eval::Op::IsNotNull:
    case eval::Op::StringPredicate:
    case eval::Op::In: return true;
    default: return false;
  }
}

bool is_and_or(const eval::Expr& e) {
  const auto op = static_cast<BinaryOperator>(e.code);
  return e.op == eval::Op::Logical && (op == BinaryOperator::And || op == BinaryOperator::Or) &&
         boolean_valued(e.args[0]) && boolean_valued(e.args[1]);
}

// Whether `e` is `a = b` or `a <> b` as the query wrote it: each is the other's negation, null
// for null, for values of every kind (NaN included).
bool is_equality_test(const eval::Expr& e) {
  const auto op = static_cast<BinaryOperator>(e.code);
  return e.op == eval::Op::Binary &&
         (op == BinaryOperator::Equal || op == BinaryOperator::NotEqual) &&
         (e.flags & eval::kExactlyTrueTest) == 0;
}

// NOT `e` (a Boolean or null), pushed through its ANDs and ORs of such operands and into its
// equality tests.
eval::Expr negation_of(eval::Expr e) {
  if (is_equality_test(e)) {
    const bool was_equal = static_cast<BinaryOperator>(e.code) == BinaryOperator::Equal;
    e.code =
        static_cast<std::uint8_t>(was_equal ? BinaryOperator::NotEqual : BinaryOperator::Equal);
    return e;
  }
  if (is_and_or(e)) {
    const bool was_and = static_cast<BinaryOperator>(e.code) == BinaryOperator::And;
    e.code = static_cast<std::uint8_t>(was_and ? BinaryOperator::Or : BinaryOperator::And);
    e.args[0] = negation_of(std::move(e.args[0]));
    e.args[1] = negation_of(std::move(e.args[1]));
    return e;
  }
  if (e.op == eval::Op::Unary && static_cast<UnaryOperator>(e.code) == UnaryOperator::Not &&
      boolean_valued(e.args[0])) {
    return std::move(e.args[0]);
  }
  eval::Expr negation;
  negation.op = eval::Op::Unary;
  negation.code = static_cast<std::uint8_t>(UnaryOperator::Not);
  negation.args.push_back(std::move(e));
  return negation;
}

}  // namespace

void push_negations_inward(eval::Expr& where) {
  if (where.op == eval::Op::Logical &&
      static_cast<BinaryOperator>(where.code) == BinaryOperator::And) {
    push_negations_inward(where.args[0]);
    push_negations_inward(where.args[1]);
    return;
  }
  if (where.op == eval::Op::Unary && static_cast<UnaryOperator>(where.code) == UnaryOperator::Not &&
      (is_and_or(where.args[0]) || is_equality_test(where.args[0]))) {
    eval::Expr operand = std::move(where.args[0]);
    where = negation_of(std::move(operand));
  }
}

namespace {

// Whether `value` holds a null: it is one, or a list or map holding one.
bool holds_null(const Value& value) {
  if (value.is_null()) return true;
  if (value.is(ValueKind::List)) {
    const ValueList& items = value.as_list();
    return std::any_of(items.begin(), items.end(), holds_null);
  }
  if (value.is(ValueKind::Map)) {
    const ValueMap& map = value.as_map();
    return std::any_of(map.begin(), map.end(),
                       [](const auto& entry) { return holds_null(entry.value); });
  }
  return false;
}

}  // namespace

namespace {

// Takes each property entry `{k: v}` of `entries`, those of the element in `slot`, whose value v is
// a constant holding no null, out of them as a conjunct `e.k = v` appended to `conditions`, in
// the entries' order; true where it took any.
bool entries_as_conditions(PropertyEntries& entries, SlotIndex slot,
                           std::optional<eval::Expr>& conditions) {
  return std::erase_if(entries, [&](const auto& entry) {
           const eval::Expr& value = entry.second;
           if (!value.is_constant() || holds_null(value.value)) return false;
           eval::Expr read;
           read.op = eval::Op::Property;
           read.key = entry.first;
           read.args.push_back(eval::Expr::slot_of(slot));
           eval::Expr equal;
           equal.op = eval::Op::Binary;
           equal.code = static_cast<std::uint8_t>(BinaryOperator::Equal);
           equal.args.push_back(std::move(read));
           equal.args.push_back(value);
           add_conjunct(conditions, std::move(equal));
           return true;
         }) > 0;
}

}  // namespace

void relationship_entries_as_conditions(CompiledPattern& pattern,
                                        std::optional<eval::Expr>& where) {
  if (where && !never_fails(*where, node_slots_of(pattern), relationship_slots_of(pattern))) {
    return;
  }
  std::optional<eval::Expr> conditions;
  for (PatternPart& part : pattern.parts) {
    for (auto& [relationship, node] : part.steps) {
      if (relationship.variable_length) continue;
      if (entries_as_conditions(relationship.properties, relationship.slot, conditions)) {
        relationship.value_needed = true;
      }
    }
  }
  if (!conditions) return;
  if (where) add_conjunct(conditions, std::move(*where));
  where = std::move(conditions);
}

void input_node_entries_as_conditions(CompiledPattern& pattern, std::size_t row_width,
                                      std::optional<eval::Expr>& conditions) {
  if (!pattern.infallible) return;
  const auto take = [&](NodeElement& node) {
    if (node.bound && node.slot < row_width) {
      entries_as_conditions(node.properties, node.slot, conditions);
    }
  };
  for (PatternPart& part : pattern.parts) {
    take(part.start);
    for (auto& step : part.steps) take(step.second);
  }
}

void label_tests_as_labels(CompiledPattern& pattern, std::optional<eval::Expr>& where,
                           bool rows_only_counted) {
  if (!where || !pattern.infallible) return;
  std::vector<const eval::Expr*> conjuncts;
  add_conjuncts(*where, conjuncts);
  const std::vector<SlotIndex> node_slots = node_slots_of(pattern);
  const std::vector<SlotIndex> relationship_slots = relationship_slots_of(pattern);
  const bool none_fails = std::all_of(conjuncts.begin(), conjuncts.end(), [&](const auto* c) {
    return never_fails(*c, node_slots, relationship_slots);
  });
  std::vector<std::size_t> places;
  for (std::size_t i = 0; i < conjuncts.size(); ++i) {
    const eval::Expr& c = *conjuncts[i];
    if (c.op == eval::Op::HasLabels && c.args[0].op == eval::Op::Slot) {
      const auto node = binding_node(pattern, c.args[0].slot);
      // A start walked by a label of its own takes the walk of that label, in another order.
      const bool walked_anew = node && node->second && node->first->labels.empty();
      if (node && (!walked_anew || (rows_only_counted && none_fails))) {
        NodeElement& element = *node->first;
        if (walked_anew) element.access = NodeAccess::LabelWalk;
        add_labels(c.names, element.labels);
        places.push_back(i);
        continue;
      }
      if (walked_anew) add_labels(c.names, node->first->where_labels);
    }
    // A later conjunct is evaluated only after this one: for a match it is false for too.
    if (!never_fails(c, node_slots, relationship_slots)) break;
  }
  std::size_t at = 0;
  if (!places.empty() && remove_conjuncts(*where, places, at)) where.reset();
}

namespace {

// Replaces the conjuncts of `condition` whose places are listed in `places` by true; `at` counts
// the conjuncts passed (as add_conjuncts lists them).
void make_true(eval::Expr& condition, const std::vector<std::size_t>& places, std::size_t& at) {
  if (condition.op == eval::Op::Logical &&
      static_cast<BinaryOperator>(condition.code) == BinaryOperator::And) {
    make_true(condition.args[0], places, at);
    make_true(condition.args[1], places, at);
    return;
  }
  if (std::find(places.begin(), places.end(), at++) != places.end()) {
    condition = eval::Expr::constant(Value::boolean(true));
  }
}

}  // namespace

std::vector<SlotIndex> node_slots_of(const CompiledPattern& pattern) {
  std::vector<SlotIndex> slots;
  for (const PatternPart& part : pattern.parts) {
    slots.push_back(part.start.slot);
    for (const auto& step : part.steps) slots.push_back(step.second.slot);
  }
  return slots;
}

std::optional<eval::Expr> without_sought(const CompiledPattern& pattern, const eval::Expr& where) {
  std::vector<std::size_t> places;
  for (const PatternPart& part : pattern.parts) {
    if (part.start.access == NodeAccess::ById) {
      places.push_back(part.start.pin->conjunct);
    } else if (has_pin(part)) {
      places.push_back(part.steps.front().first.pin->conjunct);
    } else if (looked_up_by_list(part)) {
      places.push_back(*part.start.lookup->list_conjunct);
    }
  }
  if (places.empty()) return std::nullopt;
  const eval::Expr& held = held_condition(where);
  if (held.op != eval::Op::Logical && &held == &where) {
    return eval::Expr::constant(Value::boolean(true));  // the pin alone
  }
  eval::Expr reduced = where;
  std::size_t at = 0;
  make_true(&held_condition(where) == &where ? reduced : reduced.args[0], places, at);
  return reduced;
}

bool only_pins_start(const CompiledPattern& pattern, const eval::Expr& where) {
  const auto pinned = id_conjunct(where);
  if (!pinned || pinned->in_list || !pinned->value->is_constant() ||
      !pinned->value->value.is(ValueKind::Integer)) {
    return false;
  }
  for (const PatternPart& part : pattern.parts) {
    const NodeElement& start = part.start;
    if (!start.bound && start.slot == pinned->slot && start.access == NodeAccess::ById &&
        start.pin->guards.empty() && start.pin->ids.value.is_constant() &&
        Value::equals(start.pin->ids.value.value, pinned->value->value)) {
      return true;
    }
  }
  return false;
}

namespace {

// Whether the start node of `part`, a chain, is walked: not bound, pinned or looked up.
bool walked_start(const PatternPart& part) {
  const NodeElement& start = part.start;
  return part.shortest == ast::PatternElementKind::Chain && !part.steps.empty() && !start.bound &&
         (start.access == NodeAccess::AllNodes || start.access == NodeAccess::LabelWalk) &&
         !has_pin(part);
}

// Whether the start node of `part`, a chain with steps, is bound by an earlier clause or part.
bool bound_start(const PatternPart& part) {
  return part.shortest == ast::PatternElementKind::Chain && !part.steps.empty() && part.start.bound;
}

// Whether the start node of `part`, a chain with steps, is looked up by property and not pinned.
bool looked_up_start(const PatternPart& part) {
  return part.shortest == ast::PatternElementKind::Chain && !part.steps.empty() &&
         !part.start.bound && part.start.access == NodeAccess::PropertyLookup && !has_pin(part);
}

// A conjunct of the WHERE that may anchor a node, and its place among the WHERE's conjuncts.
using PlacedConjunct = std::pair<std::size_t, const eval::Expr*>;

// The anchor the far node of `part.steps[position - 1]` can be, if any (see choose_anchors), by
// the WHERE's `conjuncts` that may anchor it.
std::optional<Anchor> anchor_at(const CompiledPattern& pattern, const PatternPart& part,
                                std::size_t position, const std::vector<PlacedConjunct>& conjuncts,
                                std::size_t row_width) {
  constexpr std::size_t kAnySlot = ~std::size_t{0};
  const NodeElement& node = part.steps[position - 1].second;
  if (!node.bound && conjuncts.empty() && node.properties.empty()) {
    return std::nullopt;  // nothing it could be found by
  }
  const ReadableSlots readable(kAnySlot, pattern, part);
  if (node.bound) {
    if (!readable.contains(node.slot)) return std::nullopt;  // bound by its own part
    return Anchor{position, std::nullopt, std::nullopt};
  }
  for (const auto& [place, conjunct] : conjuncts) {
    const auto pinned = id_conjunct(*conjunct);
    std::vector<SlotIndex> locals;
    if (pinned && pinned->slot == node.slot && repeatable(*pinned->value, readable, locals)) {
      // The other conjuncts cannot fail: whatever the pin answers for the nodes it leaves out,
      // their rows are dropped without an error.
      IdPin pin{IdValue{*pinned->value, pinned->in_list}, {}, true, place};
      return Anchor{position, std::move(pin), std::nullopt};
    }
  }
  for (const auto& [key, value] : node.properties) {
    if (!key.empty() && lookup_value(value, readable, true)) {
      return Anchor{position, std::nullopt, LookupKey{key, value}};
    }
  }
  const ReadableSlots input(row_width, pattern, part);
  Conjuncts where;
  for (const auto& placed : conjuncts) where.all.push_back(placed.second);
  const std::vector<SlotIndex> node_slots = node_slots_of(pattern);
  Boxed<LookupKey> lookup = lookup_by_conjuncts(node, where, node_slots, input);
  if (!lookup || !guard_the_others(node, where, node_slots, input, *lookup)) return std::nullopt;
  lookup->list_conjunct.reset();  // a start's alone
  return Anchor{position, std::nullopt, std::move(*lookup)};
}

// Whether the lookup anchor of `part`, whose start node is looked up, finds so few nodes by the
// current estimates that walking back from them beats the start's lookup: at most 1/kAnchorShare
// of what the lookup finds. An anchor whose nodes no estimate tells is not taken for it.
bool anchor_beats_lookup(const PatternPart& part) {
  const RowEstimates* estimates = RowEstimates::current();
  const Anchor& anchor = *part.lookup_anchor;
  if (estimates == nullptr || !anchor.lookup) return false;
  const std::optional<std::uint64_t> anchor_rows =
      estimated_rows(*estimates, part.steps[anchor.position - 1].second, *anchor.lookup);
  if (!anchor_rows) return false;
  return *anchor_rows * kAnchorShare < estimated_candidates(*estimates, part.start);
}

// The conjuncts of `where` (null: none) that may anchor a node of `pattern`: each one whose fellows
// cannot fail.
std::vector<PlacedConjunct> anchoring_conjuncts(const CompiledPattern& pattern,
                                                const eval::Expr* where) {
  std::vector<PlacedConjunct> conjuncts;
  if (where == nullptr) return conjuncts;
  std::vector<const eval::Expr*> all;
  add_conjuncts(held_condition(*where), all);
  const std::vector<SlotIndex> node_slots = node_slots_of(pattern);
  const auto fails = [&](const eval::Expr* c) { return !never_fails(*c, node_slots); };
  const auto failing = std::count_if(all.begin(), all.end(), fails);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (failing <= (fails(all[i]) ? 1 : 0)) conjuncts.emplace_back(i, all[i]);
  }
  return conjuncts;
}

}  // namespace

namespace {

// Whether `e` is a pattern predicate from the node in `slot` whose anchor reads only constants or
// the input row of `row_width` columns.
bool reaching_predicate(const eval::Expr& e, SlotIndex slot, std::size_t row_width) {
  if (e.op != eval::Op::PatternPredicate || !e.pattern->bound_start_anchor) return false;
  const PatternPart& part = e.pattern->parts.front();
  if (part.start.slot != slot) return false;
  const Anchor& anchor = *e.pattern->bound_start_anchor;
  if (anchor.pin) return anchor.pin->ids.value.is_constant();
  if (anchor.lookup) return reads_only_constants(*anchor.lookup);
  return part.steps[anchor.position - 1].second.slot < row_width;
}

}  // namespace

void choose_anchors(CompiledPattern& pattern, const eval::Expr* where, std::size_t row_width,
                    bool bound_starts) {
  if (!pattern.infallible) return;
  const std::vector<PlacedConjunct> conjuncts = anchoring_conjuncts(pattern, where);
  for (PatternPart& part : pattern.parts) {
    NodeElement& start = part.start;
    const bool walked =
        part.shortest == ast::PatternElementKind::Chain && !start.bound &&
        (start.access == NodeAccess::AllNodes || start.access == NodeAccess::LabelWalk) &&
        !has_pin(part);
    if (!walked) continue;
    for (const auto& [place, conjunct] : conjuncts) {
      // A predicate, or an OR of predicates (which cannot fail): a node reaching no anchor makes
      // each false.
      std::vector<const eval::Expr*> branches;
      add_operands(*conjunct, BinaryOperator::Or, branches);
      if (std::all_of(branches.begin(), branches.end(), [&](const eval::Expr* branch) {
            return reaching_predicate(*branch, start.slot, row_width);
          })) {
        for (const eval::Expr* branch : branches) start.reaching.push_back(branch->pattern);
        break;
      }
    }
  }
  for (PatternPart& part : pattern.parts) {
    const bool walked = walked_start(part);
    const bool bound = bound_starts && bound_start(part);
    if (!walked && !bound && !looked_up_start(part)) continue;
    Boxed<Anchor>& chosen = walked || bound ? part.anchor : part.lookup_anchor;
    for (std::size_t position = 1; position <= part.steps.size(); ++position) {
      chosen = anchor_at(pattern, part, position, conjuncts, row_width);
      // A walked start is anchored by a lookup only where it finds few (see kAnchorShare).
      if (chosen && walked && chosen->lookup &&
          !worth_looking_up(part.steps[position - 1].second, *chosen->lookup, part.start)) {
        chosen.reset();
      }
      if (chosen) break;
    }
    if (chosen && !walked && !bound && anchor_beats_lookup(part)) {
      // Walked from the anchor's nodes back, as a walked start: the start's conditions are the
      // WHERE's again.
      part.anchor = std::move(part.lookup_anchor);
      part.start.access = part.start.labels.empty() ? NodeAccess::AllNodes : NodeAccess::LabelWalk;
      part.start.lookup.reset();
      choose_relationship_start(pattern, part);
    }
    if (chosen || bound) continue;
    for (std::size_t position = 1; position <= part.steps.size(); ++position) {
      if (part.steps[position - 1].first.variable_length) break;
      const NodeElement& node = part.steps[position - 1].second;
      if (!node.bound && !node.labels.empty()) part.labelled_positions.push_back(position);
    }
  }
}

void choose_end_checks(CompiledPattern& pattern, const eval::Expr* where) {
  if (std::all_of(pattern.parts.begin(), pattern.parts.end(), [](const PatternPart& part) {
        return part.shortest == ast::PatternElementKind::Chain;
      })) {
    return;  // no shortest path to check the ends of
  }
  const auto reads_slot = [](const eval::Expr& e, SlotIndex slot) {
    std::vector<SlotIndex> reads;
    return !add_reads(e, reads) || std::find(reads.begin(), reads.end(), slot) != reads.end();
  };
  std::vector<const eval::Expr*> conjuncts;
  if (where != nullptr && pattern.infallible) add_conjuncts(held_condition(*where), conjuncts);
  const std::vector<SlotIndex> node_slots = node_slots_of(pattern);
  std::vector<bool> fails(conjuncts.size());
  for (std::size_t i = 0; i < conjuncts.size(); ++i) {
    fails[i] = !never_fails(*conjuncts[i], node_slots);
  }
  for (PatternPart& part : pattern.parts) {
    if (part.shortest == ast::PatternElementKind::Chain) continue;
    const SlotIndex start = part.start.slot;
    const NodeElement& end = part.steps.front().second;
    ReadableSlots readable(kAnySlot, pattern, part);
    readable.allow(start);
    readable.allow(end.slot);
    bool behind_start = false;  // a check of the start that may fail comes before
    for (std::size_t i = 0; i < conjuncts.size(); ++i) {
      std::vector<SlotIndex> locals;
      const bool of_start = !reads_slot(*conjuncts[i], end.slot);
      const bool checked = repeatable(*conjuncts[i], readable, locals);
      if (checked) {
        const auto others_fail = std::count(fails.begin(), fails.end(), true) - (fails[i] ? 1 : 0);
        part.end_checks.push_back(
            {*conjuncts[i], others_fail == 0, of_start, !of_start && behind_start});
      }
      // A later conjunct runs only after this one: where it fails, only for the ends of a start
      // whose checks it is among, which tell where it fails.
      if (!fails[i]) continue;
      if (!checked || !of_start) break;
      behind_start = true;
    }
    part.ends_apart =
        std::none_of(end.properties.begin(), end.properties.end(),
                     [&](const auto& entry) { return reads_slot(entry.second, start); }) &&
        std::none_of(part.end_checks.begin(), part.end_checks.end(), [&](const EndCheck& check) {
          return !check.of_start && reads_slot(check.condition, start);
        });
  }
}

namespace {

// The conjunct of `condition` at `place` (as add_conjuncts lists them), or nullptr; `at` counts
// the conjuncts passed.
eval::Expr* conjunct_at(eval::Expr& condition, std::size_t place, std::size_t& at) {
  if (condition.op == eval::Op::Logical &&
      static_cast<BinaryOperator>(condition.code) == BinaryOperator::And) {
    if (eval::Expr* found = conjunct_at(condition.args[0], place, at)) return found;
    return conjunct_at(condition.args[1], place, at);
  }
  return at++ == place ? &condition : nullptr;
}

// Whether `e` is the call `name(x)` of the variable x in `slot`.
bool call_of_slot(const eval::Expr& e, std::string_view name, SlotIndex slot) {
  return e.op == eval::Op::Call && e.function != nullptr && e.args.size() == 1 &&
         e.args[0].op == eval::Op::Slot && e.args[0].slot == slot && e.name == name;
}

// The variable-length step of `part`, unbound, whose own list of relationships `e` reads, if any.
std::optional<std::size_t> step_listed(const PatternPart& part, const eval::Expr& e) {
  if (e.op != eval::Op::Slot) return std::nullopt;
  for (std::size_t step = 0; step < part.steps.size(); ++step) {
    const RelationshipElement& relationship = part.steps[step].first;
    if (relationship.variable_length && !relationship.bound && relationship.named &&
        relationship.slot == e.slot) {
      return step;
    }
  }
  return std::nullopt;
}

// Whether `part` is a path of one variable-length step, unbound.
bool one_segment_path(const PatternPart& part) {
  return part.path_slot && part.steps.size() == 1 && part.steps.front().first.variable_length &&
         !part.steps.front().first.bound;
}

// The check a conjunct `c` of `part`'s WHERE may be kept as (see PathCheck), if any.
std::optional<PathCheck> path_check_of(const CompiledPattern& pattern, const PatternPart& part,
                                       const eval::Expr& c) {
  if (c.op != eval::Op::Quantifier) return std::nullopt;
  const eval::Expr& list = c.args[0];
  std::optional<std::size_t> step = step_listed(part, list);
  bool over_nodes = false;
  if (!step && one_segment_path(part)) {
    over_nodes = call_of_slot(list, "nodes", *part.path_slot);
    if (over_nodes || call_of_slot(list, "relationships", *part.path_slot)) step = 0;
  }
  if (!step) return std::nullopt;
  const eval::Expr& condition = c.args[1];
  const SlotIndex variable = c.slot;
  const ReadableSlots none(0, pattern, part);
  std::vector<SlotIndex> locals{variable};
  if (!never_fails(condition, std::span<const SlotIndex>(&variable, 1)) ||
      !repeatable(condition, none, locals)) {
    return std::nullopt;
  }
  return PathCheck{
      *step, static_cast<ast::QuantifierKind>(c.code), over_nodes, variable, condition, 0, false};
}

// The bounds a conjunct `c` of `part`'s WHERE, unable to fail, sets to the segments of its
// variable-length steps (see HopBound); none where it sets none.
std::vector<HopBound> hop_bounds_of(const CompiledPattern& pattern, const PatternPart& part,
                                    const eval::Expr& c) {
  using enum BinaryOperator;
  if (c.op != eval::Op::Binary) return {};
  auto comparison = static_cast<BinaryOperator>(c.code);
  if (comparison != LessThan && comparison != LessThanOrEqual && comparison != Equal &&
      comparison != GreaterThanOrEqual && comparison != GreaterThan) {
    return {};
  }
  const auto measured = [&](const eval::Expr& e) {
    return (part.path_slot && call_of_slot(e, "length", *part.path_slot)) ||
           (e.op == eval::Op::Call && e.function != nullptr && e.name == "size" &&
            e.args.size() == 1 && step_listed(part, e.args[0]));
  };
  std::size_t side = 0;
  if (!measured(c.args[0])) {
    if (!measured(c.args[1])) return {};
    side = 1;
    if (comparison != Equal) {
      comparison = comparison == LessThan          ? GreaterThan
                   : comparison == LessThanOrEqual ? GreaterThanOrEqual
                   : comparison == GreaterThan     ? LessThan
                                                   : LessThanOrEqual;
    }
  }
  const eval::Expr& length = c.args[side];
  const eval::Expr& value = c.args[1 - side];
  std::vector<HopBound> bounds;
  if (const auto listed = length.op == eval::Op::Call && length.name == "size"
                              ? step_listed(part, length.args[0])
                              : std::nullopt) {
    bounds.push_back({*listed, comparison, value, 0, 0});
  } else {
    for (std::size_t step = 0; step < part.steps.size(); ++step) {
      const RelationshipElement& relationship = part.steps[step].first;
      if (!relationship.variable_length || relationship.bound) continue;
      std::uint64_t others_min = 0;
      std::uint64_t others_max = 0;
      for (std::size_t other = 0; other < part.steps.size(); ++other) {
        if (other == step) continue;
        others_min += part.steps[other].first.min_hops;
        others_max += part.steps[other].first.max_hops;
      }
      const auto capped = [](std::uint64_t hops) {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(hops, kUnboundedHops));
      };
      bounds.push_back({step, comparison, value, capped(others_min), capped(others_max)});
    }
  }
  // Read before each bounded step is searched: only what is bound by then.
  for (const HopBound& bound : bounds) {
    ReadableSlots readable(kAnySlot, pattern, part);
    readable.allow(part.start.slot);
    for (std::size_t step = 0; step < bound.step; ++step) {
      readable.allow(part.steps[step].second.slot);
    }
    std::vector<SlotIndex> locals;
    if (!repeatable(value, readable, locals)) return {};
  }
  return bounds;
}

}  // namespace

void choose_path_checks(CompiledPattern& pattern, eval::Expr& where,
                        std::optional<eval::Expr>& where_sought, SlotIndex& frame_size) {
  std::vector<const eval::Expr*> conjuncts;
  add_conjuncts(held_condition(where), conjuncts);
  const std::vector<SlotIndex> node_slots = node_slots_of(pattern);
  std::vector<std::pair<std::size_t, PathCheck>> found;  // (place, check)
  for (std::size_t place = 0; place < conjuncts.size(); ++place) {
    for (PatternPart& part : pattern.parts) {
      if (part.shortest != ast::PatternElementKind::Chain) continue;
      if (auto check = path_check_of(pattern, part, *conjuncts[place])) {
        check->result = frame_size++;
        part.path_checks.push_back(*check);
        found.emplace_back(place, std::move(*check));
        break;
      }
    }
  }
  // The bounds each other conjunct sets; it fails where their value does (the length compared
  // cannot).
  std::vector<std::pair<PatternPart*, std::vector<HopBound>>> bounds;
  std::size_t failing = 0;
  for (std::size_t place = 0; place < conjuncts.size(); ++place) {
    const bool kept = std::any_of(found.begin(), found.end(),
                                  [&](const auto& entry) { return entry.first == place; });
    if (kept) continue;
    const std::size_t bounding = bounds.size();
    for (PatternPart& part : pattern.parts) {
      if (part.shortest != ast::PatternElementKind::Chain) continue;
      if (auto of_part = hop_bounds_of(pattern, part, *conjuncts[place]); !of_part.empty()) {
        bounds.emplace_back(&part, std::move(of_part));
        break;
      }
    }
    const eval::Expr& checked =
        bounds.size() > bounding ? bounds.back().second.front().value : *conjuncts[place];
    if (!never_fails(checked, node_slots)) ++failing;
  }
  const bool prunes = pattern.infallible && failing == 0;
  for (PatternPart& part : pattern.parts) {
    for (PathCheck& check : part.path_checks) check.prunes = prunes;
    std::stable_sort(part.path_checks.begin(), part.path_checks.end(),
                     [](const PathCheck& a, const PathCheck& b) { return a.step < b.step; });
  }
  if (prunes) {
    for (auto& [part, of_part] : bounds) {
      std::move(of_part.begin(), of_part.end(), std::back_inserter(part->hop_bounds));
    }
  }
  for (auto* condition : {&where, where_sought ? &*where_sought : nullptr}) {
    if (condition == nullptr) continue;
    for (const auto& [place, check] : found) {
      std::size_t at = 0;
      eval::Expr& held = &held_condition(*condition) == condition ? *condition : condition->args[0];
      if (eval::Expr* conjunct = conjunct_at(held, place, at)) {
        *conjunct = eval::Expr::slot_of(check.result);
      }
    }
  }
}

bool reads_only_constants(const LookupKey& lookup) {
  bool constant = true;
  for_each_lookup_expression(lookup, [&](const eval::Expr& e) { constant &= e.is_constant(); });
  return constant;
}

bool anchored(const CompiledPattern& pattern) {
  return std::any_of(pattern.parts.begin(), pattern.parts.end(),
                     [](const PatternPart& part) { return part.anchor.has_value(); });
}

namespace {

// Compiles `pattern` with its new variables visible in `scope`; the caller pops `pushed` names.
CompiledPattern compile_private(const ast::Pattern& pattern, eval::Scope& scope,
                                std::vector<SlotIndex>& pushed) {
  const Assigned none;
  return PatternCompiler(scope, none, pushed).compile(pattern);
}

// Whether the anchor of `pattern`, chosen, decides its matches (CompiledPattern::anchor_decides).
bool decided_by_anchor(const CompiledPattern& pattern) {
  const PatternPart& part = pattern.parts.front();
  if (pattern.bound_start_anchor->position != part.steps.size() || !part.start.properties.empty()) {
    return false;
  }
  const ReadableSlots none(0, pattern, part);
  std::vector<SlotIndex> locals;
  for (const auto& [key, value] : part.steps.back().second.properties) {
    if (!repeatable(value, none, locals)) return false;
  }
  std::vector<std::string_view> types;
  for (std::size_t step = 0; step < part.steps.size(); ++step) {
    const auto& [relationship, node] = part.steps[step];
    if (relationship.bound || relationship.pin || !relationship.properties.empty()) return false;
    if (step + 1 < part.steps.size() && (node.bound || !node.properties.empty())) return false;
    if (part.steps.size() == 1) continue;
    if (relationship.types.empty()) return false;
    // Against the earlier steps' types only: a type listed twice in one step is no sharing.
    for (const Str& type : relationship.types) {
      if (std::find(types.begin(), types.end(), type.view()) != types.end()) return false;
    }
    for (const Str& type : relationship.types) types.push_back(type.view());
  }
  return true;
}

// Whether `where`, a predicate's WHERE, reads nothing but the slot `slot` (and constants).
bool reads_only_slot(const eval::Expr& where, SlotIndex slot) {
  std::vector<SlotIndex> reads;
  return add_reads(where, reads) &&
         std::all_of(reads.begin(), reads.end(), [&](SlotIndex read) { return read == slot; });
}

// Chooses the anchor of `pattern`, one chain from a bound start node in which nothing can fail,
// among the nodes it reads bound, and those it pins or looks up, by its property entries or by
// the conjuncts of `where` (the expression's WHERE, or null) as choose_anchors does (see
// CompiledPattern::bound_start_anchor); and, for a predicate, whether the anchor decides its
// matches, its WHERE, if any, reading the anchor's node alone.
void choose_bound_start_anchor(CompiledPattern& pattern, const eval::Expr* where) {
  if (!pattern.infallible || pattern.parts.size() != 1) return;
  const PatternPart& part = pattern.parts.front();
  if (part.shortest != ast::PatternElementKind::Chain || !part.start.bound) return;
  const std::vector<PlacedConjunct> conjuncts = anchoring_conjuncts(pattern, where);
  for (std::size_t position = 1; position <= part.steps.size(); ++position) {
    if (part.steps[position - 1].first.variable_length) return;
    pattern.bound_start_anchor = anchor_at(pattern, part, position, conjuncts, 0);
    if (!pattern.bound_start_anchor) continue;
    const SlotIndex anchor_slot = part.steps[position - 1].second.slot;
    pattern.anchor_decides = pattern.matches_in_any_order && decided_by_anchor(pattern) &&
                             (where == nullptr || reads_only_slot(*where, anchor_slot));
    if (pattern.anchor_decides && where != nullptr) pattern.anchor_filter = *where;
    return;
  }
}

// `pattern` with each part's start chosen as a MATCH chooses it under `where` (the expression's
// WHERE, or null), and anchored at the nodes it reads bound.
std::shared_ptr<const CompiledPattern> planned(CompiledPattern pattern, const eval::Expr* where) {
  if (plain_walk()) return std::make_shared<const CompiledPattern>(std::move(pattern));
  choose_start_access(pattern, where);
  choose_anchors(pattern, nullptr, 0, false);
  choose_bound_start_anchor(pattern, where);
  return std::make_shared<const CompiledPattern>(std::move(pattern));
}

bool pattern_reads_only_slots_from(const CompiledPattern& pattern, SlotIndex first);

// Whether `e` reads of the frame only slots from `first` on, runs no subquery (which reads the
// frame on its own) and calls no function that may answer a call differently.
bool reads_only_slots_from(const eval::Expr& e, SlotIndex first) {
  using eval::Op;
  const bool reads_slot = e.op == Op::Slot || eval::is_read_by_id(e.op);
  if (e.subquery || (reads_slot && e.slot < first) ||
      (e.op == Op::Call && e.function != nullptr && !is_deterministic_function(e.name)) ||
      (e.pattern && !pattern_reads_only_slots_from(*e.pattern, first))) {
    return false;
  }
  return std::all_of(e.args.begin(), e.args.end(),
                     [&](const eval::Expr& arg) { return reads_only_slots_from(arg, first); });
}

// Whether every element of `pattern` bound before it is matched is bound at a slot from `first`
// on, and every expression its search computes reads only such slots (reads_only_slots_from).
bool pattern_reads_only_slots_from(const CompiledPattern& pattern, SlotIndex first) {
  bool reads_only = true;
  const auto check = [&](const eval::Expr& e) {
    reads_only = reads_only && reads_only_slots_from(e, first);
  };
  const auto element = [&](const auto& element) {
    if (element.bound && element.slot < first) reads_only = false;
    for (const auto& entry : element.properties) check(entry.second);
  };
  const auto node = [&](const NodeElement& node) {
    element(node);
    for (const auto& reaching : node.reaching) {
      if (!pattern_reads_only_slots_from(*reaching, first)) reads_only = false;
    }
  };
  for (const PatternPart& part : pattern.parts) {
    node(part.start);
    for (const auto& [relationship, far] : part.steps) {
      element(relationship);
      node(far);
    }
    for_each_search_expression(part, check);
  }
  if (pattern.anchor_filter) check(*pattern.anchor_filter);
  return reads_only;
}

void pop_all(eval::Scope& scope, const std::vector<SlotIndex>& pushed) {
  for (std::size_t i = 0; i < pushed.size(); ++i) scope.pop();
}

}  // namespace

eval::Expr compile_pattern_predicate(const ast::Pattern& pattern, const ast::Expression* where,
                                     eval::Scope& scope) {
  std::vector<SlotIndex> pushed;
  eval::Expr e;
  e.op = eval::Op::PatternPredicate;
  // The slots the predicate binds itself, and those of the comprehensions in it, come after.
  const SlotIndex first_own = scope.slots().size();
  CompiledPattern compiled = compile_private(pattern, scope, pushed);
  bool infallible = compiled.infallible;
  if (where != nullptr) {
    e.flags = eval::kHasFilter;
    e.args.push_back(eval::compile_expression(*where, scope));
    // Its elements hold stored nodes and relationships whenever it runs.
    infallible = infallible &&
                 never_fails(e.args[0], node_slots_of(compiled), relationship_slots_of(compiled));
  }
  if (infallible) e.flags |= eval::kStopAtFirst;
  compiled.matches_in_any_order = infallible;
  e.pattern = planned(std::move(compiled), where != nullptr ? &e.args[0] : nullptr);
  if (where == nullptr && !plain_walk() && one_free_step_from_bound(*e.pattern)) {
    e.flags |= eval::kOneFreeStep;
  }
  if (!plain_walk() && pattern_reads_only_slots_from(*e.pattern, first_own) &&
      (where == nullptr || reads_only_slots_from(e.args[0], first_own))) {
    e.flags |= eval::kSameForEveryRow;
  }
  pop_all(scope, pushed);
  return e;
}

eval::Expr compile_pattern_comprehension(const ast::PatternComprehension& comprehension,
                                         eval::Scope& scope) {
  std::vector<SlotIndex> pushed;
  eval::Expr e;
  e.op = eval::Op::PatternComprehension;
  CompiledPattern compiled;
  if (comprehension.variable && !comprehension.pattern.parts.empty()) {
    ast::Pattern named = comprehension.pattern;
    named.parts[0].variable = comprehension.variable;
    compiled = compile_private(named, scope, pushed);
  } else {
    compiled = compile_private(comprehension.pattern, scope, pushed);
  }
  if (comprehension.filter) {
    e.flags = eval::kHasFilter;
    e.args.push_back(eval::compile_expression(*comprehension.filter, scope));
  }
  e.pattern = planned(std::move(compiled), comprehension.filter ? &e.args[0] : nullptr);
  if (!plain_walk() && short_chain_from_bound(*e.pattern)) e.flags |= eval::kShortChain;
  e.args.push_back(eval::compile_expression(comprehension.projection, scope));
  pop_all(scope, pushed);
  return e;
}

}  // namespace kestrin::match
