// The evaluation of expressions that run the matcher: pattern predicates (and the pattern form of
// EXISTS) and pattern comprehensions, compiled by match/pattern.hpp. One with an anchor answers a
// start node that reaches none of the anchor's nodes without a search, and a predicate whose anchor
// decides its matches answers one that reaches them so too (match/semi_join.hpp). A predicate that
// reads nothing of the row (eval::kSameForEveryRow) is searched once for as long as the store
// does not change.
//
// The evaluator (eval/evaluator.hpp) declares these members and the matcher runs the evaluator
// for its checks, so their definitions live here, beside the matcher, and are included where the
// engine is instantiated (exec/query_impl.hpp).
#pragma once

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "kestrin/eval/evaluator.hpp"
#include "kestrin/match/matcher.hpp"
#include "kestrin/match/plain_walk.hpp"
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
match::StartAnswer Evaluator<Store>::start_answer(
    const Expr& e, Value* frame, const match::AnchoredPrefix** toward_anchor) const {
  *toward_anchor = nullptr;
  if (!e.pattern->bound_start_anchor) return match::StartAnswer::kSearch;
  const match::NodeElement& element = e.pattern->parts.front().start;
  const Value& bound = frame[element.slot];
  // A start that is no node (nor a node's id, where the start is bound by id) is the search's to
  // answer.
  if (!bound.is(element.binds_id ? ValueKind::Integer : ValueKind::Node)) {
    return match::StartAnswer::kSearch;
  }
  const NodeId start =
      element.binds_id ? static_cast<NodeId>(bound.as_integer()) : bound.as_node().id;
  match::StartAnswer answer = match::StartAnswer::kSearch;
  semi_join(e.pattern).answer(*this, *e.pattern, std::span(&start, 1), frame, &answer,
                              toward_anchor);
  return answer;
}

template <GraphBackend Store>
bool Evaluator<Store>::reaching_starts(const match::NodeElement& node, Value* frame,
                                       std::vector<NodeId>& starts) const {
  const std::uint64_t walked = match::walked_candidates(store(), node);
  if (node.reaching.size() == 1) {
    if (!semi_join(node.reaching.front())
             .reaching(*this, *node.reaching.front(), frame, walked, starts)) {
      return false;
    }
  } else {
    // A walk answers each branch of the OR by its set's bits, a few nanoseconds a node; a start of
    // the union is sorted into the walk's order and read, some kWalkedPerUnionStart nodes' worth:
    // the union is taken where its starts are fewer.
    constexpr std::uint64_t kWalkedPerUnionStart = 8;
    starts.clear();
    std::vector<NodeId> reaching;
    for (const auto& pattern : node.reaching) {
      if (!semi_join(pattern).reaching(*this, *pattern, frame, walked, reaching)) return false;
      starts.insert(starts.end(), reaching.begin(), reaching.end());
      if (starts.size() * kWalkedPerUnionStart > walked) return false;
    }
  }
  match::order_as_walked(store(), node, starts);
  return true;
}

template <GraphBackend Store>
void Evaluator<Store>::anchored_matches(
    const std::shared_ptr<const match::CompiledPattern>& pattern, std::span<const NodeId> starts,
    Value* frame, bool* out) const {
  constexpr std::size_t kChunk = 64;
  std::array<match::StartAnswer, kChunk> answers;
  Value& start_slot = frame[pattern->parts.front().start.slot];
  for (std::size_t at = 0; at < starts.size(); at += kChunk) {
    const auto chunk = starts.subspan(at, std::min(kChunk, starts.size() - at));
    const match::AnchoredPrefix* toward_anchor = nullptr;
    semi_join(pattern).answer(*this, *pattern, chunk, frame, answers.data(), &toward_anchor);
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      out[at + i] = answers[i] == match::StartAnswer::kMatch;
      if (answers[i] != match::StartAnswer::kSearch) continue;
      // Searched from the node's value, bound in place of its id for the search.
      const auto stored = store().get_node(chunk[i]);
      if (!stored) continue;
      struct BindIdAgain {
        Value& slot;
        Value id;
        ~BindIdAgain() { slot = std::move(id); }
      } bind_id_again{start_slot, std::exchange(start_slot, node(chunk[i]))};
      out[at + i] = has_match(*pattern, frame, toward_anchor, true,
                              pattern->anchor_filter ? &*pattern->anchor_filter : nullptr);
    }
  }
}

template <GraphBackend Store>
bool Evaluator<Store>::has_match(const match::CompiledPattern& pattern, Value* frame,
                                 const match::AnchoredPrefix* toward_anchor, bool stop_at_first,
                                 const Expr* filter) const {
  bool found = false;
  with_matcher(
      stop_at_first ? match::Matcher<Store>::kFirstAlone : match::Matcher<Store>::kFirstWalked,
      [&](match::Matcher<Store>& matcher) {
        matcher.run(
            pattern, frame,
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
  return found;
}

template <GraphBackend Store>
Value Evaluator<Store>::pattern_predicate(const Expr& e, Value* frame) const {
  if ((e.flags & kSameForEveryRow) == 0) return searched_predicate(e, frame);
  // Searched the first time it is asked under the store as it is: its errors are raised then, as
  // the search of each row would raise them.
  const std::uint64_t changes = store().change_count();
  const auto kept = [&] {
    return std::find_if(answers_.begin(), answers_.end(),
                        [&](const AnswerOf& of) { return of.pattern == e.pattern; });
  };
  if (const auto it = kept(); it != answers_.end() && it->change_count == changes) {
    return Value::boolean(it->answer);
  }
  Value answer = searched_predicate(e, frame);
  // Searched again, the kept answers may have moved (a predicate inside this one).
  if (const auto it = kept(); it != answers_.end()) {
    it->change_count = changes;
    it->answer = answer.as_boolean();
  } else {
    try {
      answers_.push_back({e.pattern, changes, answer.as_boolean()});
    } catch (const std::bad_alloc&) {  // searched again next time
    }
  }
  return answer;
}

template <GraphBackend Store>
Value Evaluator<Store>::searched_predicate(const Expr& e, Value* frame) const {
  check_stack();
  const match::PatternPart& part = e.pattern->parts.front();
  const Value& bound = frame[part.start.slot];
  if ((e.flags & kOneFreeStep) != 0) {
    // As the start level finds a bound node: a node value, still stored; or the id of a node that
    // a scan found.
    NodeId node = 0;
    if ((e.flags & kStartById) != 0) {
      if (bound.is_null()) return Value::boolean(false);
      node = static_cast<NodeId>(bound.as_integer());
    } else {
      if (!bound.is(ValueKind::Node)) return Value::boolean(false);
      node = bound.as_node().id;
      if (!store().get_node(node)) return Value::boolean(false);
    }
    bool found = false;
    with_matcher(match::Matcher<Store>::kFirstAlone, [&](match::Matcher<Store>& matcher) {
      found = matcher.has_free_step(part.steps.front().first, part.steps.front().second, node);
    });
    return Value::boolean(found);
  }
  if ((e.flags & kStartById) != 0) {
    if (bound.is_null()) return Value::boolean(false);
    const auto start = static_cast<NodeId>(bound.as_integer());
    bool found = false;
    anchored_matches(e.pattern, std::span(&start, 1), frame, &found);
    return Value::boolean(found);
  }
  const match::AnchoredPrefix* toward_anchor = nullptr;
  switch (start_answer(e, frame, &toward_anchor)) {
    case match::StartAnswer::kNoMatch: return Value::boolean(false);
    case match::StartAnswer::kMatch: return Value::boolean(true);
    case match::StartAnswer::kSearch: break;
  }
  const bool stop_at_first = (e.flags & kStopAtFirst) != 0 && !match::plain_walk();
  return Value::boolean(has_match(*e.pattern, frame, toward_anchor, stop_at_first,
                                  (e.flags & kHasFilter) ? &e.args[0] : nullptr));
}

template <GraphBackend Store>
Value Evaluator<Store>::pattern_comprehension(const Expr& e, Value* frame) const {
  check_stack();
  const match::AnchoredPrefix* toward_anchor = nullptr;
  // The anchor never decides a comprehension's matches: its list needs them all.
  if (start_answer(e, frame, &toward_anchor) == match::StartAnswer::kNoMatch) {
    return Value::list(std::vector<Value>{});
  }
  const Expr* filter = (e.flags & kHasFilter) ? &e.args[0] : nullptr;
  // Gathered in a buffer kept from an earlier run, then moved into a list of their number.
  std::vector<Value> gathered;
  if (!list_buffers_.empty()) {
    gathered = std::move(list_buffers_.back());
    list_buffers_.pop_back();
  }
  with_matcher(match::Matcher<Store>::kFirstWalked, [&](match::Matcher<Store>& matcher) {
    const auto gather = [&] {
      if (filter == nullptr || holds(*filter, frame)) {
        gathered.push_back(evaluate(e.args.back(), frame));
      }
      return true;
    };
    // The steps toward an anchor are the search's to follow.
    if ((e.flags & kShortChain) != 0 && toward_anchor == nullptr) {
      matcher.run_short_chain(*e.pattern, frame, gather);
    } else {
      matcher.run(*e.pattern, frame, gather, toward_anchor);
    }
  });
  Value list = Value::list(std::vector<Value>(std::make_move_iterator(gathered.begin()),
                                              std::make_move_iterator(gathered.end())));
  gathered.clear();
  try {
    list_buffers_.push_back(std::move(gathered));
  } catch (const std::bad_alloc&) {
  }
  return list;
}

}  // namespace kestrin::eval
