// The test of a closing step: a fixed-length step between two nodes already bound, as where a
// pattern closes a cycle back to a node bound earlier in it (reciprocal pairs, triangles, squares).
// A node's relationships that such a step may take are read once into a ClosingIndex, by the node
// across them, and each row that steps to or from that node looks its step up there in place of
// walking a list; the index serves while the rows that share the node last.
//
// A step from `near` to `across` takes the relationships between the two in the order of near's
// lists (checks.hpp, for_each_step). An index of near's lists, read the step's way, lists exactly
// those under across, in that order. An index of across's lists, read the other way round, lists
// the same relationships under near (a self-loop once, both ways, as for_each_step visits it), in
// the order of across's lists, which may differ: where it lists one, that one is the step's; where
// it lists several (parallel relationships), only near's lists tell their order, and the step
// walks them (closing_candidates). Uniqueness within a part and the checks of the step's elements
// stay with the caller.
//
// An index holds the lists of one node or of several, read together (AdjacentSteps,
// graph/graph_backend.hpp) so that the reads of their scattered records overlap. It answers for
// the store as it was when made. Making it may throw Interrupted or std::bad_alloc.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kestrin/common/interrupt.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/match/checks.hpp"

namespace kestrin::match {

class ClosingIndex {
 public:
  struct Entry {
    NodeId node = 0;  // the node across
    RelationshipId relationship = 0;
    bool leaves = false;  // whether it is stored as leaving the indexed node
  };

  // The entries of one node's lists that lead to one node across: those of [first, last) that
  // lead there, `count` of them, in the lists' order.
  struct Found {
    const Entry* first = nullptr;
    const Entry* last = nullptr;
    std::size_t count = 0;
  };

  // The nodes whose lists it holds, in the order they were given to make().
  std::span<const NodeId> nodes() const noexcept { return nodes_; }

  // Whether its last node is `node`, its lists read in `direction`.
  bool last_is(NodeId node, ast::RelationshipDirection direction) const noexcept {
    return !nodes_.empty() && nodes_.back() == node && direction_ == direction;
  }

  // Holds the relationships of each of `nodes` that a step in `direction` over `types` takes
  // from it (for_each_step), in place of what it held.
  template <GraphBackend Store>
  void make(const Store& store, std::span<const NodeId> nodes, ast::RelationshipDirection direction,
            const TypeFilter& types) {
    using ast::RelationshipDirection;
    // Enough relationships read at once for many lists to be in flight, few enough to stay cached.
    constexpr std::size_t kRoom = 8192;
    nodes_.assign(nodes.begin(), nodes.end());
    direction_ = direction;
    entries_.clear();
    begins_.assign(nodes.size() + 1, 0);
    masks_.assign(nodes.size(), 0);
    for (std::size_t from = 0; from < nodes.size();) {
      const auto rest = nodes.subspan(from);
      std::size_t taken = rest.size();
      for (auto& steps : steps_) steps.clear();
      for (auto& ends : ends_) ends.resize(rest.size());
      if (direction != RelationshipDirection::Incoming) {
        taken = store.adjacent_steps(rest, false, types.any(), types.tokens(), kRoom, steps_[0],
                                     ends_[0].data());
      }
      if (direction != RelationshipDirection::Outgoing) {
        taken = store.adjacent_steps(rest.first(taken), true, types.any(), types.tokens(), kRoom,
                                     steps_[1], ends_[1].data());
      }
      std::array<std::size_t, 2> at{};
      for (std::size_t i = 0; i < taken; ++i) {
        const NodeId node = rest[i];
        const std::size_t first = entries_.size();
        for (const bool incoming : {false, true}) {
          if (direction ==
              (incoming ? RelationshipDirection::Outgoing : RelationshipDirection::Incoming)) {
            continue;
          }
          const std::vector<AdjacentStep>& steps = steps_[incoming];
          for (std::size_t& k = at[incoming]; k < ends_[incoming][i]; ++k) {
            const AdjacentStep& step = steps[k];
            // Both ways, a self-loop is taken once, as outgoing.
            if (incoming && direction == RelationshipDirection::Both && step.node == node) continue;
            entries_.push_back({step.node, step.relationship, !incoming});
          }
        }
        const auto segment = std::span(entries_).subspan(first);
        charge_work(segment.size());
        std::uint64_t& mask = masks_[from + i];
        for (const Entry& entry : segment) mask |= bit_of(entry.node);
        if (segment.size() > kScanned) {
          std::stable_sort(segment.begin(), segment.end(),
                           [](const Entry& a, const Entry& b) { return a.node < b.node; });
        }
        begins_[from + i + 1] = entries_.size();
      }
      from += taken;
    }
  }

  // Holds no node's lists (keeping its room).
  void clear() {
    nodes_.clear();
    entries_.clear();
    begins_.clear();
    masks_.clear();
  }

  // The relationships of the lists of nodes()[k] that lead to `across`.
  Found to(std::size_t k, NodeId across) const {
    if ((masks_[k] & bit_of(across)) == 0) return {};
    const Entry* first = entries_.data() + begins_[k];
    const Entry* last = entries_.data() + begins_[k + 1];
    Found found;
    if (last - first <= static_cast<std::ptrdiff_t>(kScanned)) {
      for (const Entry* entry = first; entry != last; ++entry) {
        if (entry->node != across) continue;
        if (found.count++ == 0) found.first = entry;
        found.last = entry + 1;
      }
      return found;
    }
    // The first entry not before `across`, by halves whose choice is a conditional move: the
    // looked-up nodes are as good as random, so a branch on them would mostly be mispredicted.
    const Entry* lo = first;
    for (std::size_t size = static_cast<std::size_t>(last - first); size > 1;) {
      const std::size_t half = size / 2;
      lo = lo[half].node < across ? lo + half : lo;
      size -= half;
    }
    lo += lo->node < across ? 1 : 0;
    const Entry* hi = lo;
    while (hi != last && hi->node == across) ++hi;
    return {lo, hi, static_cast<std::size_t>(hi - lo)};
  }

 private:
  // The most entries of a node's lists that are scanned in their order, not sorted by node: a
  // scan of so few costs no more than a search.
  static constexpr std::size_t kScanned = 16;

  // One of 64 bits for a node id, from its bits mixed (ids of nearby nodes are often met together).
  static std::uint64_t bit_of(NodeId node) noexcept {
    return std::uint64_t{1} << ((node * 0x9E3779B97F4A7C15u) >> 58);
  }

  std::vector<NodeId> nodes_;
  ast::RelationshipDirection direction_ = ast::RelationshipDirection::Outgoing;
  // Per node, its entries in the order of its lists (as for_each_step visits them), and where
  // there are more than kScanned of them, by the node across first.
  std::vector<Entry> entries_;
  std::vector<std::size_t> begins_;  // node k's entries: [begins_[k], begins_[k + 1])
  // Per node, the bits of the nodes across its entries (bit_of): a node whose bit is clear has
  // none, told without reading them.
  std::vector<std::uint64_t> masks_;
  // make()'s scratch: the lists as read, outgoing and incoming, and where each node's end.
  std::array<std::vector<AdjacentStep>, 2> steps_;
  std::array<std::vector<std::size_t>, 2> ends_;
};

// Calls `visit(candidate)` for each relationship a step from `near` to `across` takes (its types
// and direction those the index was made for), from the lists of nodes()[k] of `index`: near's,
// read the step's way (`from_near`), or across's, read the other way round. Returns false,
// visiting nothing, where only near's lists tell the order of the relationships (see the file
// comment): the caller walks them then.
template <typename Visit>
bool closing_candidates(const ClosingIndex& index, std::size_t k, bool from_near, NodeId near,
                        NodeId across, Visit&& visit) {
  const NodeId sought = from_near ? across : near;
  const ClosingIndex::Found found = index.to(k, sought);
  if (!from_near && found.count > 1) return false;
  for (const ClosingIndex::Entry* entry = found.first; entry != found.last; ++entry) {
    if (entry->node != sought) continue;
    // Stored as leaving the indexed node: from near to across when that is near.
    const bool along = entry->leaves == from_near;
    visit(Candidate{across, entry->relationship, along ? near : across, along ? across : near});
  }
  return true;
}

// The closing steps of a search that takes them a row at a time, without knowing how many rows
// share a node: the relationships its walks read from each end of the step are counted for as
// long as that end stays the same, and once they are as many as the end's lists hold, the lists
// are indexed for the rows after (so no end costs more than twice the cheaper of walking and
// indexing). Holds what it made until reset: REQUIRES that the store not change in between.
class ClosingSteps {
 public:
  // Forgets the index and the counts (the store may have changed since).
  void reset() {
    index_.clear();
    near_ = {};
    across_ = {};
  }

  // Appends the relationships of a step `element` over `types` from `near` to `across` that the
  // step takes, as collect_candidates_to does (checks.hpp), in the same order.
  template <GraphBackend Store>
  void collect(const Store& store, NodeId near, NodeId across, const RelationshipElement& element,
               const TypeFilter& types, std::vector<Candidate>& out) {
    const ast::RelationshipDirection direction = element.direction;
    const ast::RelationshipDirection back = reversed(direction);
    const auto append = [&](const Candidate& found) { out.push_back(found); };
    if (index_.last_is(near, direction)) {
      closing_candidates(index_, 0, true, near, across, append);
      return;
    }
    if (index_.last_is(across, back)) {
      if (!closing_candidates(index_, 0, false, near, across, append)) {
        collect_candidates_to(store, near, across, element, types, out);
      }
      return;
    }
    const std::uint64_t near_degree = step_degree(store, near, direction);
    const std::uint64_t across_degree = step_degree(store, across, back);
    std::uint64_t& from_near = walked(near_, near);
    std::uint64_t& from_across = walked(across_, across);
    if (near_degree == 0 || across_degree == 0) return;
    if (from_near >= near_degree || from_across >= across_degree) {
      const bool by_near = from_near >= near_degree;
      index_.make(store, std::span<const NodeId>(by_near ? &near : &across, 1),
                  by_near ? direction : back, types);
      if (!closing_candidates(index_, 0, by_near, near, across, append)) {
        collect_candidates_to(store, near, across, element, types, out);
      }
      return;
    }
    const std::uint64_t read = std::min(near_degree, across_degree);
    from_near += read;
    from_across += read;
    collect_candidates_to(store, near, across, element, types, out);
  }

 private:
  // The relationships the walks read while one end stayed the same node.
  struct Walked {
    NodeId node = 0;
    std::uint64_t relationships = 0;
  };
  // The relationships walked from `node` so far: `end`'s count while it is that node, else none.
  static std::uint64_t& walked(Walked& end, NodeId node) {
    if (end.node != node) end = {node, 0};
    return end.relationships;
  }

  ClosingIndex index_;
  Walked near_;
  Walked across_;
};

}  // namespace kestrin::match
