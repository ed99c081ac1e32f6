// Which compiled expressions answer alike whenever computed (see `repeatable`).
#pragma once

#include <algorithm>
#include <vector>

#include "kestrin/eval/expr.hpp"
#include "kestrin/eval/functions/registry.hpp"

namespace kestrin::eval {

// Whether `e` gives the same value, or fails alike, every time it is computed against the same
// frame and store: it reads only the slots `readable` contains (`contains(slot)`) and the variables
// of the comprehensions, quantifiers and reductions around it (`locals`), and runs no pattern, no
// subquery and no function that may answer a call differently.
template <typename Readable>
bool repeatable(const Expr& e, const Readable& readable, std::vector<SlotIndex>& locals) {
  const auto all_repeatable = [&](auto first, auto last) {
    return std::all_of(first, last,
                       [&](const Expr& arg) { return repeatable(arg, readable, locals); });
  };
  switch (e.op) {
    case Op::Constant: return true;
    case Op::Slot:
      return readable.contains(e.slot) ||
             std::find(locals.begin(), locals.end(), e.slot) != locals.end();
    case Op::Call:
      if (e.function == nullptr || !is_deterministic_function(e.name)) return false;
      break;
    case Op::Property:
    case Op::Index:
    case Op::Slice:
    case Op::HasLabels:
    case Op::Binary:
    case Op::Logical:
    case Op::Unary:
    case Op::StartNode:
    case Op::EndNode:
    case Op::Labels:
    case Op::List:
    case Op::Map:
    case Op::Case:
    case Op::StringPredicate:
    case Op::In:
    case Op::IsNull:
    case Op::IsNotNull:
    case Op::RegexConstant: break;
    case Op::ListComprehension:
    case Op::Quantifier:
    case Op::Reduce: {
      // The list, and a reduction's first value, are computed before the variables are bound.
      const std::size_t outside = e.op == Op::Reduce ? 2 : 1;
      if (!all_repeatable(e.args.begin(), e.args.begin() + outside)) return false;
      const std::size_t depth = locals.size();
      locals.push_back(e.slot);
      if (e.op == Op::Reduce) locals.push_back(e.slot2);
      const bool repeats = all_repeatable(e.args.begin() + outside, e.args.end());
      locals.resize(depth);
      return repeats;
    }
    default: return false;
  }
  return all_repeatable(e.args.begin(), e.args.end());
}

}  // namespace kestrin::eval
