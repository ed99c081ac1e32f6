// The evaluation of expressions that run the matcher: pattern predicates (and the pattern form of
// EXISTS) and pattern comprehensions, compiled by match/pattern.hpp. One with an anchor answers a
// start node that reaches none of the anchor's nodes without a search (match/semi_join.hpp).
//
// The evaluator (eval/evaluator.hpp) declares these members and the matcher runs the evaluator
// for its checks, so their definitions live here, beside the matcher, and are included where the
// engine is instantiated (exec/query_impl.hpp).
#pragma once

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "kestrin/eval/evaluator.hpp"
#include "kestrin/match/matcher.hpp"
#include "kestrin/match/semi_join.hpp"

namespace kestrin::eval {

template <GraphBackend Store>
template <typename Search>
void Evaluator<Store>::with_matcher(std::size_t first_walked, Search&& search) const {
  using Matcher = match::Matcher<Store>;
  std::unique_ptr<Matcher> matcher;
  if (matchers_.empty()) {
    matcher = std::make_unique<Matcher>(*this, first_walked);
  } else {
    matcher = std::move(matchers_.back());
    matchers_.pop_back();
    matcher->set_first_walked(first_walked);
  }
  // Kept again however the search ends; a matcher that finds no room is dropped.
  struct KeepAgain {
    std::vector<std::unique_ptr<Matcher>>& kept;
    std::unique_ptr<Matcher>& matcher;
    ~KeepAgain() {
      try {
        kept.push_back(std::move(matcher));
      } catch (const std::bad_alloc&) {
      }
    }
  } keep_again{matchers_, matcher};
  search(*matcher);
}

template <GraphBackend Store>
match::StartSemiJoin<Store>& Evaluator<Store>::semi_join(
    const std::shared_ptr<const match::CompiledPattern>& pattern) const {
  auto it = std::find_if(semi_joins_.begin(), semi_joins_.end(),
                         [&](const SemiJoinOf& of) { return of.pattern == pattern; });
  if (it == semi_joins_.end()) {
    semi_joins_.push_back({pattern, std::make_unique<match::StartSemiJoin<Store>>()});
    it = semi_joins_.end() - 1;
  }
  return *it->join;
}

template <GraphBackend Store>
bool Evaluator<Store>::start_may_match(const Expr& e, Value* frame,
                                       const match::AnchoredPrefix** toward_anchor) const {
  *toward_anchor = nullptr;
  if (!e.pattern->bound_start_anchor) return true;
  const Value& bound = frame[e.pattern->parts.front().start.slot];
  // A start that is no node is the search's to answer.
  if (!bound.is(ValueKind::Node)) return true;
  return semi_join(e.pattern).may_match(*this, *e.pattern, bound.as_node().id, frame,
                                        toward_anchor);
}

template <GraphBackend Store>
bool Evaluator<Store>::reaching_starts(const std::shared_ptr<const match::CompiledPattern>& pattern,
                                       const match::NodeElement& node, Value* frame,
                                       std::vector<NodeId>& starts) const {
  if (!semi_join(pattern).reaching(*this, *pattern, frame, match::walked_candidates(store(), node),
                                   starts)) {
    return false;
  }
  match::order_as_walked(store(), node, starts);
  return true;
}

template <GraphBackend Store>
Value Evaluator<Store>::pattern_predicate(const Expr& e, Value* frame) const {
  check_stack();
  if ((e.flags & kOneFreeStep) != 0) {
    // As the start level finds a bound node: a node value, still stored; or the id of a node that
    // a scan found.
    const match::PatternPart& part = e.pattern->parts.front();
    const Value& bound = frame[part.start.slot];
    NodeId node = 0;
    if ((e.flags & kFreeStepById) != 0) {
      if (bound.is_null()) return Value::boolean(false);
      node = static_cast<NodeId>(bound.as_integer());
    } else {
      if (!bound.is(ValueKind::Node)) return Value::boolean(false);
      node = bound.as_node().id;
      if (!store().get_node(node)) return Value::boolean(false);
    }
    bool found = false;
    with_matcher(match::Matcher<Store>::kFirstAlone, [&](match::Matcher<Store>& matcher) {
      found = matcher.has_free_step(part.steps.front().first, node);
    });
    return Value::boolean(found);
  }
  const match::AnchoredPrefix* toward_anchor = nullptr;
  if (!start_may_match(e, frame, &toward_anchor)) return Value::boolean(false);
  const bool stop_at_first = (e.flags & kStopAtFirst) != 0;
  const Expr* filter = (e.flags & kHasFilter) ? &e.args[0] : nullptr;
  bool found = false;
  with_matcher(
      stop_at_first ? match::Matcher<Store>::kFirstAlone : match::Matcher<Store>::kFirstWalked,
      [&](match::Matcher<Store>& matcher) {
        matcher.run(
            *e.pattern, frame,
            [&] {
              if (filter != nullptr) {
                const Value keep = evaluate(*filter, frame);
                if (!(keep.is(ValueKind::Boolean) && keep.as_boolean())) return true;
              }
              found = true;
              return !stop_at_first;
            },
            toward_anchor);
      });
  return Value::boolean(found);
}

template <GraphBackend Store>
Value Evaluator<Store>::pattern_comprehension(const Expr& e, Value* frame) const {
  check_stack();
  const match::AnchoredPrefix* toward_anchor = nullptr;
  if (!start_may_match(e, frame, &toward_anchor)) return Value::list(std::vector<Value>{});
  const Expr* filter = (e.flags & kHasFilter) ? &e.args[0] : nullptr;
  std::vector<Value> out;
  with_matcher(match::Matcher<Store>::kFirstWalked, [&](match::Matcher<Store>& matcher) {
    matcher.run(
        *e.pattern, frame,
        [&] {
          if (filter == nullptr || holds(*filter, frame)) {
            out.push_back(evaluate(e.args.back(), frame));
          }
          return true;
        },
        toward_anchor);
  });
  return Value::list(std::move(out));
}

}  // namespace kestrin::eval
