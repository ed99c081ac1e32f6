// The batch kernels (arithmetic, comparisons and three-valued logic over lanes, each giving up
// where the row evaluator would fail or apply a rule of its own), the compiling of expressions into
// programs, and the run of a scan's programs over one batch of node ids.
#include "kestrin/exec/batch_program.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "kestrin/match/pattern.hpp"

namespace kestrin::exec {

namespace {

// Expressions become a flat list of steps, and each step is computed for a whole batch of rows
// before the next one starts. `BatchProgram::add` lists operands before the step that reads them,
// and `BatchProgram::run` walks that list, giving each step its own block of kBatchSize lanes in
// the caller's scratch. `ScanBatchRun` runs the WHERE program first, then the group keys,
// arguments and sort keys over the kept rows only. There is no partial answer: one row that a step
// cannot handle makes the whole run fail, with nullptr or false, and its lanes must not be used.
constexpr std::int64_t kMinInteger = std::numeric_limits<std::int64_t>::min();

// Only these two kinds may go to `to_double`, which reads the `floating` field for whatever is not
// an Integer. An Integer too large for a double to hold exactly is rounded there, so exact
// comparison needs a range check first.
bool is_number(const Lane& lane) {
  return lane.kind == ValueKind::Integer || lane.kind == ValueKind::Float;
}
double to_double(const Lane& lane) {
  return lane.kind == ValueKind::Integer ? static_cast<double>(lane.integer) : lane.floating;
}

// The setters write the kind and at most the one field that goes with it. The other fields keep
// whatever the scratch held before, so a reader must look at `kind` first.
void set_null(Lane& out) { out.kind = ValueKind::Null; }
void set_boolean(Lane& out, bool b) {
  out.kind = ValueKind::Boolean;
  out.boolean = b;
}
void set_integer(Lane& out, std::int64_t i) {
  out.kind = ValueKind::Integer;
  out.integer = i;
}
void set_float(Lane& out, double f) {
  out.kind = ValueKind::Float;
  out.floating = f;
}

// A stored value as a lane; false for kinds a program does not compute with.
bool load(const Value& value, Lane& out) {
  // The switch decides what programs can compute with. Its default answer makes `add` refuse a
  // constant of another kind at compile time, and makes `run` give up the batch when a stored
  // property turns out to hold one.
  switch (value.kind()) {
    case ValueKind::Null: set_null(out); return true;
    case ValueKind::Boolean: set_boolean(out, value.as_boolean()); return true;
    case ValueKind::Integer: set_integer(out, value.as_integer()); return true;
    case ValueKind::Float: set_float(out, value.as_float()); return true;
    default: return false;
  }
}

// ---- arithmetic: the row evaluator's results, or false where it would fail ----

template <BinaryOperator Op>
bool integer_arithmetic(std::int64_t a, std::int64_t b, Lane& out) {
  // The overflow builtins report a result that does not fit instead of wrapping it, so the largest
  // Integer plus 1 gives false and leaves `out` unset. Division truncates toward zero: 7 / -2 is
  // -3 and 7 % -2 is 1.
  std::int64_t result = 0;
  if constexpr (Op == BinaryOperator::Add) {
    if (__builtin_add_overflow(a, b, &result)) return false;
  } else if constexpr (Op == BinaryOperator::Subtract) {
    if (__builtin_sub_overflow(a, b, &result)) return false;
  } else if constexpr (Op == BinaryOperator::Multiply) {
    if (__builtin_mul_overflow(a, b, &result)) return false;
  } else {
    // A zero divisor gives null; the smallest Integer by -1 overflows.
    if (b == 0) {
      set_null(out);
      return true;
    }
    // Both operators are refused here. The quotient does not fit in 64 bits, and in C++ the
    // remainder is undefined whenever the quotient does not fit.
    if (a == kMinInteger && b == -1) return false;
    result = Op == BinaryOperator::Divide ? a / b : a % b;
  }
  set_integer(out, result);
  return true;
}

// The order of the tests matters. Null is looked at first, so null with a Boolean is null and not
// a failure. Two Integers stay in integer arithmetic, so 7 / 2 is 3 while 7 / 2.0 is 3.5. After
// that only a pair of numbers with at least one Float is computed, and everything else is refused.
template <BinaryOperator Op>
bool arithmetic(const Lane& a, const Lane& b, Lane& out) {
  if (a.kind == ValueKind::Null || b.kind == ValueKind::Null) {
    set_null(out);
    return true;
  }
  if (a.kind == ValueKind::Integer && b.kind == ValueKind::Integer) {
    return integer_arithmetic<Op>(a.integer, b.integer, out);
  }
  if (!is_number(a) || !is_number(b)) return false;
  const double x = to_double(a);
  const double y = to_double(b);
  if constexpr (Op == BinaryOperator::Add) {
    set_float(out, x + y);
  } else if constexpr (Op == BinaryOperator::Subtract) {
    set_float(out, x - y);
  } else if constexpr (Op == BinaryOperator::Multiply) {
    set_float(out, x * y);
  } else if constexpr (Op == BinaryOperator::Divide) {
    // The divisor is looked at first: an Integer 0 gives null.
    if (b.kind == ValueKind::Integer && b.integer == 0) {
      set_null(out);
    } else {
      // A Float zero is divided by as it stands, so 1 / 0.0 is infinity, where 1.0 / 0 took the
      // branch above and gave null. Modulo makes no such distinction below: a zero divisor of
      // either kind gives null.
      set_float(out, x / y);
    }
  } else {
    if (y == 0.0) {  // Integer 0, 0.0 or -0.0
      set_null(out);
    } else {
      // `fmod` gives the result the sign of the dividend, as the integer `%` does: -7 % 2.0 is
      // -1.0.
      set_float(out, std::fmod(x, y));
    }
  }
  return true;
}

// `Kernel` over the rows of two operand lanes; false when it failed for any row.
template <bool (*Kernel)(const Lane&, const Lane&, Lane&)>
bool each_row(std::size_t n, const Lane* left, const Lane* right, Lane* out) {
  // `&=` does not short-circuit, so the kernel runs for every row even after one has failed, which
  // keeps a data-dependent exit out of the loop. A failed row may leave its lane unwritten, so
  // `out` means nothing unless the result is true.
  bool handled = true;
  for (std::size_t i = 0; i < n; ++i) handled &= Kernel(left[i], right[i], out[i]);
  return handled;
}

// The operator is chosen once per batch and each case calls a loop built for that operator, so no
// row pays for the switch. The default stands for Modulo: `add` gives the Arithmetic step to these
// five operators only.
bool arithmetic_lanes(BinaryOperator op, std::size_t n, const Lane* left, const Lane* right,
                      Lane* out) {
  switch (op) {
    case BinaryOperator::Add: return each_row<arithmetic<BinaryOperator::Add>>(n, left, right, out);
    case BinaryOperator::Subtract:
      return each_row<arithmetic<BinaryOperator::Subtract>>(n, left, right, out);
    case BinaryOperator::Multiply:
      return each_row<arithmetic<BinaryOperator::Multiply>>(n, left, right, out);
    case BinaryOperator::Divide:
      return each_row<arithmetic<BinaryOperator::Divide>>(n, left, right, out);
    default: return each_row<arithmetic<BinaryOperator::Modulo>>(n, left, right, out);
  }
}

// Integer `/` and `%` by a constant divisor d (neither 0 nor -1). A dividend and divisor whose
// magnitudes fit in 32 bits are divided by multiplying with a reciprocal of d made once per batch
// (exact for every such pair); the rest divide as usual. Both truncate toward zero, as `/` and `%`
// of the language do.
class ConstantDivisor {
 public:
  // The reciprocal is 2^64 / magnitude rounded up: the largest 64-bit value divided by the
  // magnitude, plus 1. For d = -2 that is 2^63. A magnitude of 1 is left out because its
  // reciprocal, 2^64, would wrap to 0, the value that already means "divide as usual".
  explicit ConstantDivisor(std::int64_t d)
      : divisor_(d),
        magnitude_(d < 0 ? 0 - static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d)),
        reciprocal_(magnitude_ >= 2 && magnitude_ <= kMax32
                        ? std::numeric_limits<std::uint64_t>::max() / magnitude_ + 1
                        : 0) {}

  // The high 64 bits of reciprocal times magnitude are the quotient of the magnitudes, and the
  // sign is put back afterwards. With a = 7 and d = -2: 2^63 * 7 shifted right by 64 is 3, and the
  // signs differ, so -3. The product needs 128 bits; cut to 64 it would lose the very bits that
  // are kept.
  std::int64_t quotient(std::int64_t a) const {
    if (reciprocal_ == 0 || a < -kMax32 || a > kMax32) return a / divisor_;
    const std::uint64_t m = magnitude(a);
    const auto q =
        static_cast<std::int64_t>((static_cast<unsigned __int128>(reciprocal_) * m) >> 64);
    return (a < 0) != (divisor_ < 0) ? -q : q;
  }
  // Here the low 64 bits of the product are kept on purpose: they are the fraction of the
  // quotient, scaled by 2^64, and multiplying them by the divisor's magnitude gives the remainder.
  // With a = -7 and d = 2: the low bits of 2^63 * 7 are 2^63, times 2 and shifted right by 64 is
  // 1, and the dividend's sign makes it -1. The divisor's sign plays no part.
  std::int64_t remainder(std::int64_t a) const {
    if (reciprocal_ == 0 || a < -kMax32 || a > kMax32) return a % divisor_;
    const std::uint64_t low = reciprocal_ * magnitude(a);
    const auto r =
        static_cast<std::int64_t>((static_cast<unsigned __int128>(low) * magnitude_) >> 64);
    return a < 0 ? -r : r;
  }

 private:
  static constexpr std::int64_t kMax32 = 0xFFFFFFFF;
  // Negating in unsigned arithmetic is defined for every input, also for the smallest Integer,
  // whose magnitude does not fit in a signed 64-bit value.
  static std::uint64_t magnitude(std::int64_t a) {
    return a < 0 ? 0 - static_cast<std::uint64_t>(a) : static_cast<std::uint64_t>(a);
  }

  std::int64_t divisor_;
  std::uint64_t magnitude_;
  std::uint64_t reciprocal_;  // 0: divide as usual
};

// `left op d` for a constant Integer `d` (neither 0 nor -1).
template <BinaryOperator Op>
bool divide_lanes(std::size_t n, const Lane* left, const Lane& d, Lane* out) {
  // Made once for the whole batch, so the one real division it costs is shared by all rows. Since
  // `d` is neither 0 nor -1, an Integer dividend can neither give null nor overflow, which is why
  // the loop below takes no failure from that branch.
  const ConstantDivisor divisor(d.integer);
  bool handled = true;
  for (std::size_t i = 0; i < n; ++i) {
    const Lane& a = left[i];
    if (a.kind == ValueKind::Integer) {
      set_integer(out[i], Op == BinaryOperator::Divide ? divisor.quotient(a.integer)
                                                       : divisor.remainder(a.integer));
    } else {
      // Null and Float dividends go through the general kernel with the divisor as an ordinary
      // lane; a Boolean fails there.
      handled &= arithmetic<Op>(a, d, out[i]);
    }
  }
  return handled;
}

// Unary minus; false for the smallest Integer (overflow) and the type errors.
bool negate(const Lane& a, Lane& out) {
  switch (a.kind) {
    case ValueKind::Null: set_null(out); return true;
    case ValueKind::Integer:
      // The smallest Integer has no positive counterpart in 64 bits. `out` may be the same lane as
      // `a`, as it is when `add` folds a literal: the operand is read before the lane is written.
      if (a.integer == kMinInteger) return false;
      set_integer(out, -a.integer);
      return true;
    case ValueKind::Float: set_float(out, -a.floating); return true;
    default: return false;
  }
}

// ---- comparison ----

template <BinaryOperator Op, typename T>
bool compare(T a, T b) {
  if constexpr (Op == BinaryOperator::Equal) return a == b;
  if constexpr (Op == BinaryOperator::NotEqual) return a != b;
  if constexpr (Op == BinaryOperator::LessThan) return a < b;
  if constexpr (Op == BinaryOperator::LessThanOrEqual) return a <= b;
  if constexpr (Op == BinaryOperator::GreaterThan) return a > b;
  if constexpr (Op == BinaryOperator::GreaterThanOrEqual) return a >= b;
}

// Pairs of one numeric kind are tested first because they need no conversion and cannot be null.
// The null test has to come before the mixed case and the fallback, so that null against anything
// is null.
template <BinaryOperator Op>
bool comparison(const Lane& a, const Lane& b, Lane& out) {
  if (a.kind == ValueKind::Integer && b.kind == ValueKind::Integer) {
    set_boolean(out, compare<Op>(a.integer, b.integer));
    return true;
  }
  if (a.kind == ValueKind::Float && b.kind == ValueKind::Float) {
    // NaN equals nothing and orders against no number (false either way), unequal to all.
    set_boolean(out, compare<Op>(a.floating, b.floating));
    return true;
  }
  if (a.kind == ValueKind::Null || b.kind == ValueKind::Null) {
    set_null(out);
    return true;
  }
  if (is_number(a) && is_number(b)) {
    // An Integer against a Float compares exactly: as doubles while the Integer is one exactly.
    const std::int64_t integer = a.kind == ValueKind::Integer ? a.integer : b.integer;
    // Beyond the exact range two Integers can become the same double: 9007199254740993 converts to
    // 9007199254740992.0 and would wrongly equal it. Such pairs go on to the row kernel.
    if (integer >= -kExactInDouble && integer <= kExactInDouble) {
      set_boolean(out, compare<Op>(to_double(a), to_double(b)));
      return true;
    }
  }
  // The rest (an Integer against a Float beyond that; Booleans; kinds that do not compare):
  // the row kernel's answer, which over scalars is always a Boolean or null, never an error.
  return load(binary_operation(Op, a.to_value(), b.to_value()), out);
}

bool comparison_lanes(BinaryOperator op, std::size_t n, const Lane* left, const Lane* right,
                      Lane* out) {
  switch (op) {
    case BinaryOperator::Equal:
      return each_row<comparison<BinaryOperator::Equal>>(n, left, right, out);
    case BinaryOperator::NotEqual:
      return each_row<comparison<BinaryOperator::NotEqual>>(n, left, right, out);
    case BinaryOperator::LessThan:
      return each_row<comparison<BinaryOperator::LessThan>>(n, left, right, out);
    case BinaryOperator::LessThanOrEqual:
      return each_row<comparison<BinaryOperator::LessThanOrEqual>>(n, left, right, out);
    case BinaryOperator::GreaterThan:
      return each_row<comparison<BinaryOperator::GreaterThan>>(n, left, right, out);
    default: return each_row<comparison<BinaryOperator::GreaterThanOrEqual>>(n, left, right, out);
  }
}

// ---- three-valued logic over Boolean and null lanes ----

// AND when `deciding` is false, OR when true: a side equal to `deciding` decides alone.
bool logical(bool deciding, const Lane& a, const Lane& b, Lane& out) {
  const bool a_bool = a.kind == ValueKind::Boolean;
  const bool b_bool = b.kind == ValueKind::Boolean;
  if ((!a_bool && a.kind != ValueKind::Null) || (!b_bool && b.kind != ValueKind::Null)) {
    return false;  // other kinds count by their truthiness: the row evaluator's case
  }
  // One deciding side is enough, even next to null: false AND null is false, and true OR null is
  // true. If neither side decides, two Booleans give the opposite of `deciding`, and a null leaves
  // the result open: true AND null is null.
  if ((a_bool && a.boolean == deciding) || (b_bool && b.boolean == deciding)) {
    set_boolean(out, deciding);
  } else if (a_bool && b_bool) {
    set_boolean(out, !deciding);
  } else {
    set_null(out);
  }
  return true;
}

// Whether `function` is one of a relationship.
bool of_relationship(eval::ElementFunction function) {
  // This choice must be the same in `add` and in `run`. A relationship's function reads its ids
  // from the row's relationship, any other from the id slot recorded in `column`.
  switch (function) {
    case eval::ElementFunction::RelationshipKeys:
    case eval::ElementFunction::Type:
    case eval::ElementFunction::StartNode:
    case eval::ElementFunction::EndNode: return true;
    default: return false;
  }
}

}  // namespace

// The program stores positions in `keys`, not the keys themselves, so the column set given to
// `run` must list its columns in the order of `keys`. The only id slot is the scanned node's, at
// position 0, and with no relationship slot any expression that reads a relationship is refused.
std::optional<BatchProgram> BatchProgram::compile(const eval::Expr& e, eval::SlotIndex node_slot,
                                                  std::span<const Str> keys,
                                                  StartPredicates* start_predicates) {
  std::vector<ColumnRead> columns;
  for (const Str& key : keys) columns.push_back({node_slot, Str(), key});
  BatchProgram program;
  if (!add(e, Reads{columns, std::nullopt, {&node_slot, 1}, node_slot, start_predicates},
           program.nodes_)) {
    return std::nullopt;
  }
  // Tells whether a run needs room for values held by reference; without that room an element
  // function that reads values makes the run fail.
  program.holds_values_ =
      std::any_of(program.nodes_.begin(), program.nodes_.end(),
                  [](const Node& n) { return n.step == Step::ElementFunction; });
  return program;
}

// As above, but the caller names each column's slot and key, the slots whose ids are at hand, and
// the relationship. Positions in `reads`, `id_slots` and `labels` are what the program stores, so
// the rows given to `run` must follow the same orders. There is no start predicate list, so
// pattern predicates are refused.
std::optional<BatchProgram> BatchProgram::compile(const eval::Expr& e,
                                                  std::span<const ColumnRead> reads,
                                                  std::optional<eval::SlotIndex> relationship_slot,
                                                  std::span<const eval::SlotIndex> id_slots,
                                                  std::vector<Str>* labels) {
  BatchProgram program;
  if (!add(e, Reads{reads, relationship_slot, id_slots, 0, nullptr, labels}, program.nodes_)) {
    return std::nullopt;
  }
  program.holds_values_ =
      std::any_of(program.nodes_.begin(), program.nodes_.end(),
                  [](const Node& n) { return n.step == Step::ElementFunction; });
  return program;
}

// Appends the steps for `e` in post-order, so that on success the last node is the one holding its
// result. `a.x + 1 < 5` becomes Column, Constant 1, Arithmetic on 0 and 1, Constant 5, Comparison
// on 2 and 3. On false the nodes are unfinished and must be dropped, and entries already appended
// to the label or predicate lists stay there.
bool BatchProgram::add(const eval::Expr& e, const Reads& reads, std::vector<Node>& nodes) {
  Node node;
  // An operand whose values are held by reference is taken only by a null test.
  auto operands = [&](std::size_t count) {
    for (std::size_t a = 0; a < count; ++a) {
      if (!add(e.args[a], reads, nodes)) return false;
      (a == 0 ? node.left : node.right) = static_cast<std::uint32_t>(nodes.size() - 1);
      if (nodes.back().step == Step::ElementFunction && e.op != eval::Op::IsNull &&
          e.op != eval::Op::IsNotNull) {
        return false;
      }
    }
    return true;
  };
  switch (e.op) {
    case eval::Op::Constant:
      if (!load(e.value, node.constant)) return false;
      break;
    case eval::Op::StoredNodeProperty: {
      // Slot and key must both match, since two nodes may have a property of the same name. The
      // position found picks both the column and the list of ids to read it by.
      const auto read =
          std::find_if(reads.columns.begin(), reads.columns.end(),
                       [&](const ColumnRead& r) { return r.slot == e.slot && r.key == e.key; });
      if (read == reads.columns.end()) return false;
      node.step = Step::Column;
      node.column = static_cast<std::uint32_t>(read - reads.columns.begin());
      break;
    }
    case eval::Op::StoredElementFunction: {
      const auto function = static_cast<eval::ElementFunction>(e.code);
      // An id is already in the row's id list, so it becomes a plain Integer step that needs no
      // element reads and, unlike the other element functions, may be an operand of arithmetic or
      // a comparison.
      if (function == eval::ElementFunction::Id) {
        const auto read = std::find(reads.id_slots.begin(), reads.id_slots.end(), e.slot);
        if (read == reads.id_slots.end()) return false;
        node.step = Step::SlotId;
        node.column = static_cast<std::uint32_t>(read - reads.id_slots.begin());
        break;
      }
      node.step = Step::ElementFunction;
      node.function = function;
      if (!of_relationship(function)) {
        const auto read = std::find(reads.id_slots.begin(), reads.id_slots.end(), e.slot);
        if (read == reads.id_slots.end()) return false;
        node.column = static_cast<std::uint32_t>(read - reads.id_slots.begin());
      } else if (e.slot != reads.relationship_slot) {
        return false;
      }
      break;
    }
    case eval::Op::Slot: {
      const auto read = std::find(reads.id_slots.begin(), reads.id_slots.end(), e.slot);
      if (read == reads.id_slots.end()) return false;
      node.step = Step::SlotId;
      node.column = static_cast<std::uint32_t>(read - reads.id_slots.begin());
      break;
    }
    case eval::Op::StoredNodeLabels: {
      const auto read = std::find(reads.id_slots.begin(), reads.id_slots.end(), e.slot);
      if (reads.labels == nullptr || read == reads.id_slots.end() || e.names.empty()) return false;
      // One test per label, each after the first ANDed with those before.
      for (std::size_t i = 0; i < e.names.size(); ++i) {
        // The position is taken before the push below, which may move the vector's storage and
        // invalidate `known`. For a new label it equals the old size, just where the push puts it,
        // so a label named twice shares one entry.
        const auto known = std::find(reads.labels->begin(), reads.labels->end(), e.names[i]);
        Node test;
        test.step = Step::LabelTest;
        test.column = static_cast<std::uint32_t>(read - reads.id_slots.begin());
        test.label = static_cast<std::uint32_t>(known - reads.labels->begin());
        if (known == reads.labels->end()) reads.labels->push_back(e.names[i]);
        nodes.push_back(test);
        if (i == 0) continue;
        Node both;
        both.step = Step::And;
        // The node just before the new test is the first test or the AND of all earlier ones.
        // Three labels give Test, Test, And on 0 and 1, Test, And on 2 and 3.
        both.left = static_cast<std::uint32_t>(nodes.size() - 2);
        both.right = static_cast<std::uint32_t>(nodes.size() - 1);
        nodes.push_back(both);
      }
      // The result node is already in the list; going on to the common push would add an empty
      // step after it.
      return true;
    }
    case eval::Op::StoredRelationshipProperty:
      if (e.slot != reads.relationship_slot) return false;
      node.step = Step::RelationshipProperty;
      node.key = e.key;
      break;
    case eval::Op::Binary:
      node.op = static_cast<BinaryOperator>(e.code);
      switch (node.op) {
        case BinaryOperator::Add:
        case BinaryOperator::Subtract:
        case BinaryOperator::Multiply:
        case BinaryOperator::Divide:
        case BinaryOperator::Modulo: node.step = Step::Arithmetic; break;
        case BinaryOperator::Equal:
        case BinaryOperator::NotEqual:
        case BinaryOperator::LessThan:
        case BinaryOperator::LessThanOrEqual:
        case BinaryOperator::GreaterThan:
        case BinaryOperator::GreaterThanOrEqual: node.step = Step::Comparison; break;
        default: return false;
      }
      if (!operands(2)) return false;
      // Zero and -1 stay with the general step, because they bring the null result and the
      // overflow check that the reciprocal path does without.
      if ((node.op == BinaryOperator::Divide || node.op == BinaryOperator::Modulo) &&
          nodes[node.right].step == Step::Constant &&
          nodes[node.right].constant.kind == ValueKind::Integer &&
          nodes[node.right].constant.integer != 0 && nodes[node.right].constant.integer != -1) {
        node.step = Step::DivideByConstant;
        node.constant = nodes[node.right].constant;
        // The right operand is the last one added, so the popped node is the divisor, and the new
        // step takes its place: `x % 10` ends as Column, DivideByConstant. `node.right` is not
        // read for this step.
        nodes.pop_back();  // the divisor's own node, read by nothing else now
      }
      break;
    case eval::Op::Logical:
      switch (static_cast<BinaryOperator>(e.code)) {
        case BinaryOperator::And: node.step = Step::And; break;
        case BinaryOperator::Or: node.step = Step::Or; break;
        default: return false;
      }
      if (!operands(2)) return false;
      break;
    case eval::Op::Unary:
      switch (static_cast<UnaryOperator>(e.code)) {
        case UnaryOperator::Not: node.step = Step::Not; break;
        case UnaryOperator::Negate: node.step = Step::Negate; break;
        default: return false;
      }
      if (!operands(1)) return false;
      // Folding in place adds no node, so `x / -2` still finds a Constant as its divisor. A
      // constant that cannot be negated, such as a Boolean, makes the whole expression refused.
      if (node.step == Step::Negate && nodes.back().step == Step::Constant) {
        // A negative literal: the constant itself, so a divisor is seen as one.
        Lane& constant = nodes.back().constant;
        return negate(constant, constant);
      }
      break;
    case eval::Op::IsNull:
    case eval::Op::IsNotNull:
      node.step = e.op == eval::Op::IsNull ? Step::IsNull : Step::IsNotNull;
      if (!operands(1)) return false;
      break;
    case eval::Op::PatternPredicate: {
      // The predicate is answered from the scanned node's id alone, so it has to start at that
      // very slot and by id. Its position in the list is the number by which the answers are asked
      // for at run time.
      if (reads.start_predicates == nullptr || (e.flags & eval::kStartById) == 0 ||
          e.pattern->parts.front().start.slot != reads.node_slot) {
        return false;
      }
      node.step = Step::StartPredicate;
      node.column = static_cast<std::uint32_t>(reads.start_predicates->size());
      reads.start_predicates->push_back(e.pattern);
      break;
    }
    default: return false;
  }
  nodes.push_back(node);
  return true;
}

// For a caller that only asks whether the result is null. An element function has no operands, so
// a program that ends in one is that single node, and afterwards no room for held values is
// needed. Any other program is left as it was.
void BatchProgram::read_presence_only() {
  if (nodes_.empty() || nodes_.back().step != Step::ElementFunction) return;
  nodes_.back().presence = true;
  holds_values_ = std::any_of(nodes_.begin(), nodes_.end(), [](const Node& n) {
    return n.step == Step::ElementFunction && !n.presence;
  });
}

// Adds each key at most once, also across several programs that share one `keys` list.
void BatchProgram::add_relationship_keys(std::vector<Str>& keys) const {
  for (const Node& node : nodes_) {
    if (node.step == Step::RelationshipProperty &&
        std::find(keys.begin(), keys.end(), node.key) == keys.end()) {
      keys.push_back(node.key);
    }
  }
}

// The form for a plain scan: every column is read by the same list of node ids, so one pointer is
// repeated for all of them. `columns` may hold at most kMaxColumns entries. The relationship
// fields stay empty, which fits programs compiled for a single node slot.
const Lane* BatchProgram::run(std::span<const NodeId> ids, ColumnSet columns, Lane* scratch,
                              const StartPredicateAnswers* answers, const ElementReads* elements,
                              Value* held) const {
  std::array<const NodeId*, NodeColumns::kMaxColumns> column_ids;
  column_ids.fill(ids.data());
  return run(BatchRows{ids.size(),
                       std::span(column_ids).first(columns.size()),
                       columns,
                       nullptr,
                       ids.data(),
                       answers,
                       nullptr,
                       {},
                       std::span(column_ids).first(1),
                       {},
                       elements},
             scratch, held);
}

// `scratch` needs kBatchSize lanes per node and `held`, when given, as many values; `rows.count`
// may not exceed kBatchSize or one step's rows would run into the next step's block. The lanes
// returned lie in `scratch` and last until it is used again.
const Lane* BatchProgram::run(const BatchRows& rows, Lane* scratch, Value* held) const {
  const std::size_t n = rows.count;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const Node& node = nodes_[i];
    Lane* out = scratch + i * kBatchSize;
    // Operand blocks always lie before `out`, because `add` lists operands first. For steps
    // without operands these pointers are never read.
    const Lane* left = scratch + node.left * kBatchSize;
    const Lane* right = scratch + node.right * kBatchSize;
    bool handled = true;
    switch (node.step) {
      // The constant is copied to every row so that the kernels can read both sides by row without
      // a special case.
      case Step::Constant: std::fill_n(out, n, node.constant); break;
      case Step::Column: {
        const Value* values = rows.columns[node.column]->data();
        const NodeId* ids = rows.column_ids[node.column];
        // The node id is the index into the column, without a range check, so every id must lie
        // within it. A stored value of a kind that programs do not compute with fails the batch.
        for (std::size_t r = 0; r < n; ++r) handled &= load(values[ids[r]], out[r]);
        break;
      }
      case Step::RelationshipProperty: {
        const auto column = std::find_if(
            rows.relationship_columns.begin(), rows.relationship_columns.end(),
            [&](const RelationshipColumns::Column* c) { return c->key == node.key.view(); });
        // With a column for the key, values are read by relationship id. Otherwise each row's
        // property map is searched, with one hint carried from row to row, and a missing key
        // counts as null.
        if (column != rows.relationship_columns.end()) {
          const Value* values = (*column)->values.data();
          for (std::size_t r = 0; r < n; ++r) {
            handled &= load(values[rows.relationship_ids[r]], out[r]);
          }
          break;
        }
        ValueMap::KeyHint hint;
        for (std::size_t r = 0; r < n; ++r) {
          const Value* found = rows.relationship_properties[r]->find(node.key.view(), hint);
          if (found == nullptr) {
            set_null(out[r]);
          } else {
            handled &= load(*found, out[r]);
          }
        }
        break;
      }
      case Step::Arithmetic: handled = arithmetic_lanes(node.op, n, left, right, out); break;
      case Step::DivideByConstant:
        handled = node.op == BinaryOperator::Divide
                      ? divide_lanes<BinaryOperator::Divide>(n, left, node.constant, out)
                      : divide_lanes<BinaryOperator::Modulo>(n, left, node.constant, out);
        break;
      case Step::Comparison: handled = comparison_lanes(node.op, n, left, right, out); break;
      case Step::And:
      case Step::Or:
        for (std::size_t r = 0; r < n; ++r) {
          handled &= logical(node.step == Step::Or, left[r], right[r], out[r]);
        }
        break;
      case Step::Not:
        for (std::size_t r = 0; r < n; ++r) {
          if (left[r].kind == ValueKind::Boolean) {
            set_boolean(out[r], !left[r].boolean);
          } else if (left[r].kind == ValueKind::Null) {
            set_null(out[r]);
          } else {
            handled = false;
          }
        }
        break;
      case Step::Negate:
        for (std::size_t r = 0; r < n; ++r) handled &= negate(left[r], out[r]);
        break;
      case Step::IsNull:
      case Step::IsNotNull:
        for (std::size_t r = 0; r < n; ++r) {
          // Comparing the two truths serves both steps. For IsNotNull the right side is false, so
          // a null lane gives false and any other lane true. The result is a Boolean in every row,
          // never null.
          set_boolean(out[r], (left[r].kind == ValueKind::Null) == (node.step == Step::IsNull));
        }
        break;
      case Step::StartPredicate:
        rows.answers->answer(node.column, std::span(rows.scanned_ids, n), out);
        break;
      case Step::SlotId: {
        const NodeId* ids = rows.slot_ids[node.column];
        for (std::size_t r = 0; r < n; ++r) set_integer(out[r], static_cast<std::int64_t>(ids[r]));
        break;
      }
      case Step::ElementFunction: {
        const std::uint64_t* ids =
            of_relationship(node.function) ? rows.relationship_ids : rows.slot_ids[node.column];
        // Without a reader or ids the step cannot be computed, so the run gives up before touching
        // either.
        if (rows.elements == nullptr || ids == nullptr) return nullptr;
        if (node.presence) {
          handled = rows.elements->read_presence(node.function, std::span(ids, n), out);
        } else {
          // Without `held` there is nowhere to put the values, so the step fails instead of
          // reading. The block in `held` has the same offset as the lanes in `scratch`.
          handled = held != nullptr && rows.elements->read(node.function, std::span(ids, n), out,
                                                           held + i * kBatchSize);
        }
        break;
      }
      case Step::LabelTest: {
        const NodeId* ids = rows.slot_ids[node.column];
        const std::vector<std::uint64_t>& bits = *rows.label_bits[node.label];
        for (std::size_t r = 0; r < n; ++r) {
          // One bit per node id: id 130 is bit 2 of word 2. The bit vector may be shorter than the
          // range of ids, and a node past its end does not have the label.
          const std::size_t word = ids[r] / 64;
          set_boolean(out[r], word < bits.size() && ((bits[word] >> (ids[r] % 64)) & 1) != 0);
        }
        break;
      }
    }
    // Later steps would read lanes that were never written, so the run ends at the first step that
    // failed.
    if (!handled) return nullptr;
  }
  return scratch + (nodes_.size() - 1) * kBatchSize;
}

// All memory is taken here, one region per program, so that results of different programs stand
// side by side and computing a batch does not move the lanes. `held_` has the size of `scratch_`,
// so one offset serves both. An argument without a program takes no room.
ScanBatchRun::ScanBatchRun(const ScanBatches& batches)
    : batches_(batches),
      group_keys_(batches.group_keys.size()),
      arguments_(batches.arguments.size()),
      sort_keys_(batches.sort_keys.size()) {
  std::size_t lanes = batches.where ? batches.where->scratch_size() : 0;
  for (const BatchProgram& key : batches.group_keys) lanes += key.scratch_size();
  for (const auto& argument : batches.arguments) {
    if (argument) lanes += argument->scratch_size();
  }
  for (const BatchProgram& key : batches.sort_keys) lanes += key.scratch_size();
  scratch_.resize(lanes);
  if (batches.hold_values()) held_.resize(lanes);
  if (batches.where) kept_.resize(kBatchSize);
}

// Runs over `rows_`, so the WHERE must have been applied before. Moving `scratch_at` past the
// program's region keeps its result from being overwritten by the next one.
bool ScanBatchRun::run(const BatchProgram& program, ColumnSet columns,
                       const StartPredicateAnswers* answers, const ElementReads* elements,
                       std::size_t& scratch_at, const Lane*& out) {
  out = program.run(rows_, columns, scratch_.data() + scratch_at, answers, elements,
                    held_at(scratch_at));
  scratch_at += program.scratch_size();
  return out != nullptr;
}

// Results point into `scratch_` and hold until the next call. On false some of them may be missing
// or left from an earlier batch, so the caller must not read any.
bool ScanBatchRun::compute(std::span<const NodeId> ids, ColumnSet columns,
                           const StartPredicateAnswers* answers, const ElementReads* elements) {
  std::size_t scratch_at = 0;
  if (batches_.where) {
    const Lane* where =
        batches_.where->run(ids, columns, scratch_.data(), answers, elements, held_at(0));
    if (where == nullptr) return false;
    scratch_at = batches_.where->scratch_size();
    // A row is kept for a true condition; other kinds than Boolean and null count by their
    // truthiness, left to the row evaluator. No branch per row: the rows kept are random.
    std::size_t kept = 0;
    bool other_kinds = false;
    for (std::size_t r = 0; r < ids.size(); ++r) {
      const bool is_boolean = where[r].kind == ValueKind::Boolean;
      other_kinds |= !is_boolean && where[r].kind != ValueKind::Null;
      // Every id is written, but the position moves on only for a kept row, so the next id
      // overwrites a dropped one. Ids 5, 8, 9 with true, false, true: 5 goes to place 0, 8 to
      // place 1, 9 over it, and `kept` ends as 2. It never passes `r`, so the write stays within
      // the buffer.
      kept_[kept] = ids[r];
      kept += static_cast<std::size_t>(is_boolean && where[r].boolean);
    }
    if (other_kinds) return false;
    rows_ = std::span<const NodeId>(kept_).first(kept);
  } else {
    rows_ = ids;
  }
  // The lanes of the programs below are numbered by kept row, not by row of the batch; this is how
  // many of them are filled.
  count_ = rows_.size();
  for (std::size_t k = 0; k < group_keys_.size(); ++k) {
    if (!run(batches_.group_keys[k], columns, answers, elements, scratch_at, group_keys_[k])) {
      return false;
    }
  }
  for (std::size_t a = 0; a < arguments_.size(); ++a) {
    // Null marks an argument without a program, and is set anew for each batch so that callers can
    // tell it from a computed one.
    arguments_[a] = nullptr;
    if (batches_.arguments[a] &&
        !run(*batches_.arguments[a], columns, answers, elements, scratch_at, arguments_[a])) {
      return false;
    }
  }
  for (std::size_t k = 0; k < sort_keys_.size(); ++k) {
    if (!run(batches_.sort_keys[k], columns, answers, elements, scratch_at, sort_keys_[k])) {
      return false;
    }
  }
  return true;
}

// Copies the selected rows of each list into its own block of `ids` and points `lists` at the
// blocks. With rows 0 and 3 selected, places 0 and 1 of a block hold entries 0 and 3 of its
// source. The span returned refers to `lists`, so both vectors must outlive its use and stay
// unchanged meanwhile.
std::span<const NodeId* const> ScanBatchRun::gather_kept(std::span<const NodeId* const> all,
                                                         std::vector<NodeId>& ids,
                                                         std::vector<const NodeId*>& lists) const {
  ids.resize(all.size() * kBatchSize);
  lists.resize(all.size());
  for (std::size_t c = 0; c < all.size(); ++c) {
    NodeId* out = ids.data() + c * kBatchSize;
    for (std::size_t k = 0; k < selected_.size(); ++k) out[k] = all[c][selected_[k]];
    lists[c] = out;
  }
  return lists;
}

bool ScanBatchRun::compute(const BatchRows& rows) {
  std::size_t scratch_at = 0;
  // This copies pointers and spans, not ids. When every row is kept, or there is no WHERE, the
  // programs read the caller's lists directly and nothing is gathered.
  BatchRows kept = rows;
  all_kept_ = true;
  if (batches_.where) {
    const Lane* where = batches_.where->run(rows, scratch_.data(), held_at(0));
    if (where == nullptr) return false;
    scratch_at = batches_.where->scratch_size();
    // Other kinds than Boolean and null count by their truthiness, left to the row evaluator.
    selected_.clear();
    for (std::size_t r = 0; r < rows.count; ++r) {
      if (where[r].kind == ValueKind::Boolean) {
        // Row numbers are collected here, not ids, because several lists run in parallel and the
        // same rows must be picked from each.
        if (where[r].boolean) selected_.push_back(r);
      } else if (where[r].kind != ValueKind::Null) {
        return false;
      }
    }
    all_kept_ = selected_.size() == rows.count;
  }
  if (!all_kept_) {
    // The kept rows' ids, gathered for the programs after the WHERE.
    kept.column_ids = gather_kept(rows.column_ids, kept_column_ids_, kept_columns_);
    kept.slot_ids = gather_kept(rows.slot_ids, kept_slot_ids_, kept_slots_);
    // A null pointer stays null in `kept`, so a batch without relationship ids looks the same to
    // the later programs.
    if (rows.relationship_ids != nullptr) {
      kept_relationships_.resize(kBatchSize);
      for (std::size_t k = 0; k < selected_.size(); ++k) {
        kept_relationships_[k] = rows.relationship_ids[selected_[k]];
      }
      kept.relationship_ids = kept_relationships_.data();
    }
    kept.count = selected_.size();
  }
  count_ = kept.count;
  // `scratch_at` starts past the WHERE's region and is shared by the three loops below, so each
  // program gets the next free block.
  const auto run_kept = [&](const BatchProgram& program, const Lane*& out) {
    out = program.run(kept, scratch_.data() + scratch_at, held_at(scratch_at));
    scratch_at += program.scratch_size();
    return out != nullptr;
  };
  for (std::size_t k = 0; k < group_keys_.size(); ++k) {
    if (!run_kept(batches_.group_keys[k], group_keys_[k])) return false;
  }
  for (std::size_t a = 0; a < arguments_.size(); ++a) {
    arguments_[a] = nullptr;
    if (batches_.arguments[a] && !run_kept(*batches_.arguments[a], arguments_[a])) return false;
  }
  for (std::size_t k = 0; k < sort_keys_.size(); ++k) {
    if (!run_kept(batches_.sort_keys[k], sort_keys_[k])) return false;
  }
  return true;
}

}  // namespace kestrin::exec
