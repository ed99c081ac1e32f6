// The search of a PartProduct (match/part_product.hpp) against one store: the first part matched
// as the plain walk matches it, the later parts matched once per search and kept with the classes
// of their conjuncts, grouped; then, per match of the first part, only the later parts' matches of
// the groups some combination keeps or fails with are walked, in their order. A one-node part's
// matches are kept as node ids, their values made when a combined row first reaches them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "kestrin/common/error.hpp"
#include "kestrin/common/hash_table.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/eval/evaluator.hpp"
#include "kestrin/graph/node_columns.hpp"
#include "kestrin/match/matcher.hpp"
#include "kestrin/match/part_product.hpp"

namespace kestrin::match {

// Runs PartProducts against one store; kept across the searches of one clause.
template <GraphBackend Store>
class PartProductSearch {
 public:
  PartProductSearch(const eval::Evaluator<Store>& evaluator, std::size_t first_walked)
      : evaluator_(evaluator), first_(evaluator, first_walked), rest_(evaluator, first_walked) {}

  // Calls `on_match()` for every match of `product`'s parts under `frame` that its WHERE keeps,
  // in the plain walk's order, until it returns false; false when it was stopped that way. Throws
  // the error the plain walk would raise first, or Interrupted. `batches` (may be null) computes
  // the conjuncts of one-node parts where it can.
  template <typename OnMatch>
  bool run(const PartProduct& product, Value* frame, OnMatch&& on_match,
           PartBatches* batches = nullptr);

 private:
  using Errors = std::vector<std::pair<std::size_t, Error>>;  // ascending keys

  // The matches of a part after the first, found once per search.
  struct Matches {
    // Per match, the part's slots; of a one-node part, null until a row reaches the match.
    std::vector<Value> slots;
    std::vector<NodeId> nodes;                        // of a one-node part, per match
    std::vector<std::uint32_t> group_of;              // per match
    std::vector<std::uint64_t> groups;                // per group, its conjuncts' classes
    std::vector<std::vector<std::uint32_t>> members;  // per group, its matches ascending
    Errors errors;  // keyed by match * (the part's conjuncts) + the conjunct's place among them
  };
  struct Level {
    std::uint64_t classes = 0;         // known through this level's part
    std::uint32_t viable = 0;          // into viable_lists_
    std::vector<std::size_t> cursors;  // per viable group
    std::uint32_t match = 0;
  };

  // The classes of the conjuncts `which`, computed against `frame`; their errors go to `errors`,
  // keyed by `base` plus the conjunct's place in `which`.
  std::uint64_t classify(const std::vector<std::size_t>& which, Value* frame, std::size_t base,
                         Errors& errors);
  void collect(std::size_t p, Value* frame, PartBatches* batches);
  // collect() of a one-node part (PartProduct::Part::one_node).
  void collect_one_node(std::size_t p, Value* frame, PartBatches* batches);
  // The ids of the nodes the lookup of `node` finds, or else the plain walk of it gives, in the
  // walk's order (the matcher's candidates of `node`, frame as it is).
  std::span<const NodeId> found_ids(const NodeElement& node, Value* frame);
  // Adds match `match` of classes `classes` to its group in `out`.
  void add_to_group(Matches& out, std::uint32_t match, std::uint64_t classes);
  // The value a match of a one-node part binds for the node `id`, as the matcher binds it.
  Value node_value(const NodeElement& node, NodeId id) const;
  // The slots of match `match` of part p, made where they are not yet.
  const Value* kept_slots(std::size_t p, std::uint32_t match);
  // The groups of part p that, after `classes`, some combination of the later parts' groups
  // keeps or fails with: an index into viable_lists_.
  std::uint32_t viable_groups(std::size_t p, std::uint64_t classes);
  bool viable(std::size_t p, std::uint64_t classes);
  Judgement judge(std::uint64_t classes);
  // The next match of level p's viable groups, ascending; false when none is left.
  bool next_match(std::size_t p, Level& level);
  // Throws the error conjunct `failed` raised for the combined row at hand.
  [[noreturn]] void raise(std::size_t failed) const;

  const eval::Evaluator<Store>& evaluator_;
  Matcher<Store> first_;
  Matcher<Store> rest_;
  const PartProduct* product_ = nullptr;
  std::vector<Matches> matches_;  // per part, the first's unused
  // collect()'s: the groups by classes, the last group found, and of a one-node part the
  // nodes found (the store's list of members, or `found_` gathered), a batch and its classes.
  HashMap<std::uint64_t, std::uint32_t> group_ids_;
  std::uint64_t last_classes_ = 0;
  std::uint32_t last_group_ = 0;
  std::shared_ptr<const NodeColumns::Members> members_;
  std::vector<NodeId> found_;
  std::vector<NodeId> batch_;
  std::vector<std::uint64_t> batch_classes_;
  Errors first_errors_;  // of the first part's match at hand
  Errors unowned_errors_;
  std::vector<Level> levels_;
  std::vector<std::vector<std::uint32_t>> viable_lists_;
  HashMap<std::uint64_t, std::uint32_t> viable_memo_;
  HashMap<std::uint64_t, Judgement> judged_;
  InterruptCheckpoint checkpoint_;
};

namespace part_product_detail {

inline std::uint64_t with_class(std::uint64_t classes, std::size_t conjunct, ConjunctClass c) {
  return classes | (static_cast<std::uint64_t>(c) << (3 * conjunct));
}

// A memo key: the classes known before part `p`.
inline std::uint64_t memo_key(std::size_t p, std::uint64_t classes) {
  return classes | (static_cast<std::uint64_t>(p) << (3 * PartProduct::kMaxConjuncts));
}

// The error keyed `key` in `errors`. REQUIRES: it is there.
inline const Error& kept_error(const std::vector<std::pair<std::size_t, Error>>& errors,
                               std::size_t key) {
  return std::lower_bound(errors.begin(), errors.end(), key,
                          [](const auto& entry, std::size_t k) { return entry.first < k; })
      ->second;
}

// The place of `conjunct` among `owned`.
inline std::size_t place(const std::vector<std::size_t>& owned, std::size_t conjunct) {
  return static_cast<std::size_t>(std::lower_bound(owned.begin(), owned.end(), conjunct) -
                                  owned.begin());
}

}  // namespace part_product_detail

template <GraphBackend Store>
std::uint64_t PartProductSearch<Store>::classify(const std::vector<std::size_t>& which,
                                                 Value* frame, std::size_t base, Errors& errors) {
  std::uint64_t classes = 0;
  for (std::size_t i = 0; i < which.size(); ++i) {
    ConjunctClass c = ConjunctClass::Failed;
    try {
      c = conjunct_class(evaluator_.evaluate(*product_->conjuncts[which[i]], frame));
    } catch (Error& error) {
      errors.emplace_back(base + i, std::move(error));
    }
    classes = part_product_detail::with_class(classes, which[i], c);
  }
  return classes;
}

template <GraphBackend Store>
void PartProductSearch<Store>::add_to_group(Matches& out, std::uint32_t match,
                                            std::uint64_t classes) {
  if (out.groups.empty() || classes != last_classes_) {
    const auto [it, added] =
        group_ids_.try_emplace(classes, static_cast<std::uint32_t>(out.groups.size()));
    if (added) {
      out.groups.push_back(classes);
      out.members.emplace_back();
    }
    last_classes_ = classes;
    last_group_ = it->second;
  }
  out.group_of.push_back(last_group_);
  out.members[last_group_].push_back(match);
}

template <GraphBackend Store>
void PartProductSearch<Store>::collect(std::size_t p, Value* frame, PartBatches* batches) {
  const PartProduct::Part& part = product_->parts[p];
  group_ids_.clear();
  if (part.one_node) {
    collect_one_node(p, frame, batches);
    return;
  }
  Matches& out = matches_[p];
  rest_.run(part.pattern, frame, [&] {
    const auto match = static_cast<std::uint32_t>(out.group_of.size());
    for (SlotIndex slot : part.slots) out.slots.push_back(frame[slot]);
    add_to_group(out, match,
                 classify(part.owned, frame, std::size_t{match} * part.owned.size(), out.errors));
    return true;
  });
}

template <GraphBackend Store>
std::span<const NodeId> PartProductSearch<Store>::found_ids(const NodeElement& node, Value* frame) {
  if (node.access == NodeAccess::PropertyLookup && look_up(evaluator_, node, frame, found_)) {
    charge_work(found_.size());
    return found_;
  }
  const Store& store = evaluator_.store();
  const LookupLabel label = lookup_label(node);
  if constexpr (requires { store.node_columns(); }) {
    members_ = store.node_columns().members_on_second_ask(store, label);
    if (members_) return members_->ids;
  }
  found_.clear();
  const auto gather = [&](auto&& range) {
    for (auto&& stored : range) found_.push_back(stored.id());
  };
  if (label) {
    gather(store.nodes_with_label(*label));
  } else {
    gather(store.all_nodes());
  }
  charge_work(found_.size());
  return found_;
}

template <GraphBackend Store>
Value PartProductSearch<Store>::node_value(const NodeElement& node, NodeId id) const {
  if (node.binds_id) return Value::integer(static_cast<std::int64_t>(id));
  return Value::node(node_value_from_stored(*evaluator_.store().get_node(id)));
}

template <GraphBackend Store>
void PartProductSearch<Store>::collect_one_node(std::size_t p, Value* frame, PartBatches* batches) {
  const PartProduct::Part& part = product_->parts[p];
  const NodeElement& node = part.pattern.parts.front().start;
  const std::size_t owned = part.owned.size();
  Matches& out = matches_[p];
  const bool computed = owned > 0 && batches != nullptr && batches->prepare(p);
  const std::span<const NodeId> found = found_ids(node, frame);
  out.nodes.reserve(found.size());
  out.slots.reserve(found.size());
  out.group_of.reserve(found.size());
  // The labels after the first, which neither the lookup nor the walk tells.
  const std::span<const Str> checked =
      node.labels.empty() ? std::span<const Str>() : std::span(node.labels).subspan(1);
  for (std::size_t at = 0; at < found.size(); at += PartBatches::kMaxNodes) {
    const std::span<const NodeId> ids =
        found.subspan(at, std::min(PartBatches::kMaxNodes, found.size() - at));
    charge_work(ids.size());
    batch_.assign(ids.begin(), ids.end());
    if (!checked.empty()) {
      std::erase_if(batch_, [&](NodeId id) {
        const auto stored = evaluator_.store().get_node(id);
        return !std::all_of(checked.begin(), checked.end(),
                            [&](const Str& label) { return stored->has_label(label.view()); });
      });
    }
    const std::size_t first = out.nodes.size();
    out.nodes.insert(out.nodes.end(), batch_.begin(), batch_.end());
    out.slots.resize(out.nodes.size());
    batch_classes_.assign(batch_.size(), 0);
    if (owned > 0 && !(computed && batches->classify(p, batch_, batch_classes_.data()))) {
      for (std::size_t i = 0; i < batch_.size(); ++i) {
        Value& slot = out.slots[first + i];
        slot = node_value(node, batch_[i]);
        frame[node.slot] = slot;
        batch_classes_[i] = classify(part.owned, frame, (first + i) * owned, out.errors);
      }
    }
    for (std::size_t i = 0; i < batch_.size(); ++i) {
      add_to_group(out, static_cast<std::uint32_t>(first + i), batch_classes_[i]);
    }
  }
  members_.reset();
}

template <GraphBackend Store>
const Value* PartProductSearch<Store>::kept_slots(std::size_t p, std::uint32_t match) {
  const PartProduct::Part& part = product_->parts[p];
  Matches& matches = matches_[p];
  if (!part.one_node) return matches.slots.data() + std::size_t{match} * part.slots.size();
  Value& slot = matches.slots[match];
  if (slot.is_null()) slot = node_value(part.pattern.parts.front().start, matches.nodes[match]);
  return &slot;
}

template <GraphBackend Store>
Judgement PartProductSearch<Store>::judge(std::uint64_t classes) {
  if (const auto it = judged_.find(classes); it != judged_.end()) return it->second;
  const Judgement judgement = product_->judge(classes);
  judged_.try_emplace(classes, judgement);
  return judgement;
}

template <GraphBackend Store>
bool PartProductSearch<Store>::viable(std::size_t p, std::uint64_t classes) {
  if (p == product_->parts.size()) return judge(classes).kind != Judgement::Kind::Drop;
  return !viable_lists_[viable_groups(p, classes)].empty();
}

template <GraphBackend Store>
std::uint32_t PartProductSearch<Store>::viable_groups(std::size_t p, std::uint64_t classes) {
  const std::uint64_t key = part_product_detail::memo_key(p, classes);
  if (const auto it = viable_memo_.find(key); it != viable_memo_.end()) return it->second;
  std::vector<std::uint32_t> groups;
  const Matches& matches = matches_[p];
  for (std::uint32_t g = 0; g < matches.groups.size(); ++g) {
    if (viable(p + 1, classes | matches.groups[g])) groups.push_back(g);
  }
  const auto index = static_cast<std::uint32_t>(viable_lists_.size());
  viable_lists_.push_back(std::move(groups));
  viable_memo_.try_emplace(key, index);
  return index;
}

template <GraphBackend Store>
bool PartProductSearch<Store>::next_match(std::size_t p, Level& level) {
  const Matches& matches = matches_[p];
  const std::vector<std::uint32_t>& viable = viable_lists_[level.viable];
  std::size_t best = viable.size();
  std::uint32_t lowest = 0;
  for (std::size_t i = 0; i < viable.size(); ++i) {
    const std::vector<std::uint32_t>& members = matches.members[viable[i]];
    if (level.cursors[i] < members.size() &&
        (best == viable.size() || members[level.cursors[i]] < lowest)) {
      best = i;
      lowest = members[level.cursors[i]];
    }
  }
  if (best == viable.size()) return false;
  level.match = lowest;
  ++level.cursors[best];
  return true;
}

template <GraphBackend Store>
void PartProductSearch<Store>::raise(std::size_t failed) const {
  using part_product_detail::kept_error;
  using part_product_detail::place;
  for (std::size_t p = 0; p < product_->parts.size(); ++p) {
    const std::vector<std::size_t>& owned = product_->parts[p].owned;
    if (!std::binary_search(owned.begin(), owned.end(), failed)) continue;
    if (p == 0) throw kept_error(first_errors_, place(owned, failed));
    throw kept_error(matches_[p].errors,
                     std::size_t{levels_[p].match} * owned.size() + place(owned, failed));
  }
  throw kept_error(unowned_errors_, place(product_->unowned, failed));
}

template <GraphBackend Store>
template <typename OnMatch>
bool PartProductSearch<Store>::run(const PartProduct& product, Value* frame, OnMatch&& on_match,
                                   PartBatches* batches) {
  if (product_ != &product) {
    product_ = &product;
    judged_.clear();
  }
  const std::size_t count = product.parts.size();
  matches_.assign(count, Matches());
  levels_.resize(count);
  viable_lists_.clear();
  viable_memo_.clear();
  unowned_errors_.clear();
  const std::uint64_t unowned = classify(product.unowned, frame, 0, unowned_errors_);
  bool collected = false;
  const auto enter = [&](std::size_t p) {
    Level& level = levels_[p];
    level.viable = viable_groups(p, levels_[p - 1].classes);
    level.cursors.assign(viable_lists_[level.viable].size(), 0);
  };
  return first_.run(product.parts.front().pattern, frame, [&] {
    first_errors_.clear();
    levels_[0].classes = unowned | classify(product.parts.front().owned, frame, 0, first_errors_);
    if (!collected) {
      for (std::size_t p = 1; p < count; ++p) collect(p, frame, batches);
      collected = true;
    }
    if (!viable(1, levels_[0].classes)) return true;
    // An explicit stack over the later parts, each level walking its viable groups' matches.
    std::size_t p = 1;
    enter(1);
    while (p > 0) {
      Level& level = levels_[p];
      if (!next_match(p, level)) {
        --p;
        continue;
      }
      checkpoint_.step();
      const Matches& matches = matches_[p];
      const std::vector<SlotIndex>& slots = product.parts[p].slots;
      const Value* kept = kept_slots(p, level.match);
      for (std::size_t s = 0; s < slots.size(); ++s) frame[slots[s]] = kept[s];
      level.classes = levels_[p - 1].classes | matches.groups[matches.group_of[level.match]];
      if (p + 1 < count) {
        enter(++p);
        continue;
      }
      const Judgement judgement = judge(level.classes);
      if (judgement.kind == Judgement::Kind::Fail) raise(judgement.failed);
      if (judgement.kind == Judgement::Kind::Keep && !on_match()) return false;
    }
    return true;
  });
}

}  // namespace kestrin::match
