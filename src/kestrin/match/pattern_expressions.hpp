// The evaluation of expressions that run the matcher: pattern predicates (and the pattern form of
// EXISTS) and pattern comprehensions, compiled by match/pattern.hpp.
//
// The evaluator (eval/evaluator.hpp) declares these members and the matcher runs the evaluator
// for its checks, so their definitions live here, beside the matcher, and are included where the
// engine is instantiated (exec/query_impl.hpp).
#pragma once

#include <vector>

#include "kestrin/eval/evaluator.hpp"
#include "kestrin/match/matcher.hpp"

namespace kestrin::eval {

template <GraphBackend Store>
Value Evaluator<Store>::pattern_predicate(const Expr& e, Value* frame) const {
  check_stack();
  match::Matcher<Store> matcher(*this);
  const Expr* filter = (e.flags & kHasFilter) ? &e.args[0] : nullptr;
  const bool stop_at_first = (e.flags & kStopAtFirst) != 0;
  bool found = false;
  matcher.run(*e.pattern, frame, [&] {
    if (filter != nullptr) {
      const Value keep = evaluate(*filter, frame);
      if (!(keep.is(ValueKind::Boolean) && keep.as_boolean())) return true;
    }
    found = true;
    return !stop_at_first;
  });
  return Value::boolean(found);
}

template <GraphBackend Store>
Value Evaluator<Store>::pattern_comprehension(const Expr& e, Value* frame) const {
  check_stack();
  match::Matcher<Store> matcher(*this);
  const Expr* filter = (e.flags & kHasFilter) ? &e.args[0] : nullptr;
  std::vector<Value> out;
  matcher.run(*e.pattern, frame, [&] {
    if (filter == nullptr || holds(*filter, frame)) out.push_back(evaluate(e.args.back(), frame));
    return true;
  });
  return Value::list(std::move(out));
}

}  // namespace kestrin::eval
