// Modularity, the assembly of a community result from a raw assignment, and label propagation.
#include "kestrin/algo/community.hpp"

#include <algorithm>

#include "kestrin/common/interrupt.hpp"

namespace kestrin::algo::community {

// Works per community instead of per pair: the k_i * k_j products of one community add up to the
// square of its degree total. Example: edges 0 -> 1 and 1 -> 0 in one community give two_m = 4,
// adjacent_pairs = 2, expected = 2 * 2 / 4 = 1, so the score is (2 - 1) / 4 = 0.25.
double modularity(const CsrGraph& graph, const CommunityAssignment& assignment) {
  const std::uint64_t m = graph.edge_count();
  if (m == 0) return 0.0;
  const double two_m = static_cast<double>(2 * m);
  const NodeIndex n = graph.slot_count();
  const auto label_of = [&](NodeIndex slot) {
    return slot < assignment.size() && graph.is_live(slot) ? assignment[slot] : kNoCommunity;
  };

  // Sum of A_ij over same-community ordered pairs (a slot's parallel entries to one neighbour count
  // once), and each community's total out-degree.
  double adjacent_pairs = 0.0;
  std::vector<double> degree_total(n, 0.0);
  // Holds the last slot i that counted j. Each i comes up once, so old marks never match and need
  // no clearing.
  std::vector<NodeIndex> seen_from(n, kNoNode);
  InterruptCheckpoint checkpoint;
  for (NodeIndex i = 0; i < n; ++i) {
    const std::uint64_t label = label_of(i);
    if (label == kNoCommunity) continue;
    // The label is used as an index here, so it must be below `slot_count`.
    degree_total[label] += static_cast<double>(graph.out_degree(i));
    for (const NodeIndex j : graph.out_neighbours(i)) {
      checkpoint.step();
      if (seen_from[j] == i) continue;
      seen_from[j] = i;
      if (label_of(j) == label) adjacent_pairs += 1.0;
    }
  }
  double expected = 0.0;
  for (const double total : degree_total) expected += total * total / two_m;
  return (adjacent_pairs - expected) / two_m;
}

CommunityResult build_community_result(const CsrGraph& graph, CommunityAssignment assignment) {
  const NodeIndex n = graph.slot_count();
  assignment.resize(n, kNoCommunity);
  CommunityResult result;
  // Maps each raw label to its community number. With four live slots, labels {3, 1, 3, 1} become
  // {0, 1, 0, 1} and the lists are {0, 2} and {1, 3}.
  std::vector<std::uint64_t> number_of_label(n, kNoCommunity);
  InterruptCheckpoint checkpoint;
  for (NodeIndex slot = 0; slot < n; ++slot) {
    checkpoint.step();
    std::uint64_t& label = assignment[slot];
    if (label == kNoCommunity) continue;
    if (!graph.is_live(slot)) {
      label = kNoCommunity;
      continue;
    }
    // Must be looked up before `label`, a reference into `assignment`, is overwritten with the
    // number below.
    std::uint64_t& number = number_of_label[label];
    if (number == kNoCommunity) {
      number = result.communities.size();
      result.communities.emplace_back();
    }
    result.communities[number].push_back(slot);
    label = number;
  }
  result.node_to_community = std::move(assignment);
  result.modularity = modularity(graph, result.node_to_community);
  return result;
}

CommunityResult label_propagation(const CsrGraph& graph, std::uint64_t max_iter) {
  const NodeIndex n = graph.slot_count();
  CommunityAssignment labels(n, kNoCommunity);
  std::vector<NodeIndex> visiting;
  visiting.reserve(graph.node_count());
  for (NodeIndex v = 0; v < n; ++v) {
    if (!graph.is_live(v)) continue;
    labels[v] = v;
    visiting.push_back(v);
  }

  // Votes per label for the slot being visited; the labels voted for are reset afterwards.
  std::vector<std::uint64_t> votes(n, 0);
  std::vector<NodeIndex> voted;
  InterruptCheckpoint checkpoint;
  for (std::uint64_t iteration = 0; iteration < max_iter && !visiting.empty(); ++iteration) {
    bool changed = false;
    for (const NodeIndex v : visiting) {
      checkpoint.step();
      for (const auto neighbours : {graph.out_neighbours(v), graph.in_neighbours(v)}) {
        for (const NodeIndex w : neighbours) {
          checkpoint.step();
          // Labels start as slot numbers and are only copied between slots, so the narrowing loses
          // nothing.
          const auto label = static_cast<NodeIndex>(labels[w]);
          if (votes[label]++ == 0) voted.push_back(label);
        }
      }
      // Without neighbours there are no votes, and the slot keeps its label.
      if (voted.empty()) continue;
      NodeIndex best = voted.front();
      for (const NodeIndex label : voted) {
        if (votes[label] > votes[best] || (votes[label] == votes[best] && label < best)) {
          best = label;
        }
      }
      // Clearing just the labels voted for keeps a visit proportional to the slot's entries rather
      // than to n.
      for (const NodeIndex label : voted) votes[label] = 0;
      voted.clear();
      if (best != labels[v]) {
        labels[v] = best;
        changed = true;
      }
    }
    // A round without change would repeat identically, so further rounds are pointless.
    if (!changed) break;
  }

  CommunityResult result = build_community_result(graph, std::move(labels));
  if (visiting.empty()) result.communities.emplace_back();
  return result;
}

}  // namespace kestrin::algo::community
