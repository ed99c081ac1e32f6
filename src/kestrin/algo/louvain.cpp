#include "kestrin/algo/louvain.hpp"

#include "kestrin/common/interrupt.hpp"

namespace kestrin::algo::community {

CommunityResult louvain(const CsrGraph& graph, std::optional<double> resolution,
                        std::uint64_t max_iter) {
  const NodeIndex n = graph.slot_count();
  const std::uint64_t edge_count = graph.edge_count();

  // Every live slot starts alone, labelled with its position among the live slots.
  CommunityAssignment labels(n, kNoCommunity);
  std::vector<NodeIndex> visiting;
  visiting.reserve(graph.node_count());
  for (NodeIndex v = 0; v < n; ++v) {
    if (!graph.is_live(v)) continue;
    labels[v] = visiting.size();
    visiting.push_back(v);
  }
  if (edge_count == 0) {
    CommunityResult result;
    result.communities.reserve(visiting.size());
    for (const NodeIndex v : visiting) result.communities.push_back({v});
    result.node_to_community = std::move(labels);
    return result;
  }

  const double m = static_cast<double>(edge_count);
  const double r = resolution.value_or(1.0);
  std::vector<double> degree_total(visiting.size(), 0.0);
  for (const NodeIndex v : visiting) {
    degree_total[labels[v]] += static_cast<double>(graph.out_degree(v));
  }
  const auto gain = [&](double k, double weight_in, double total) {
    return (weight_in - (k * total) / (m + m)) / m;
  };

  // Per visited slot: the summed weight of its outgoing entries into each label met, and the
  // candidate labels in the order first met (outgoing entries, then incoming ones). `touched`
  // lists every label whose weight was written, for the reset.
  std::vector<double> weight_into(visiting.size(), 0.0);
  std::vector<bool> is_candidate(visiting.size(), false);
  std::vector<std::uint64_t> candidates;
  std::vector<std::uint64_t> touched;
  InterruptCheckpoint checkpoint;
  for (std::uint64_t iteration = 0; iteration < max_iter; ++iteration) {
    bool improved = false;
    for (const NodeIndex v : visiting) {
      const std::uint64_t own = labels[v];
      const double k = static_cast<double>(graph.out_degree(v));
      const auto costs = graph.out_costs(v);
      const auto out = graph.out_neighbours(v);
      for (std::size_t i = 0; i < out.size(); ++i) {
        checkpoint.step();
        const std::uint64_t label = labels[out[i]];
        weight_into[label] += costs[i];
        touched.push_back(label);
        if (label != own && !is_candidate[label]) {
          is_candidate[label] = true;
          candidates.push_back(label);
        }
      }
      for (const NodeIndex w : graph.in_neighbours(v)) {
        checkpoint.step();
        const std::uint64_t label = labels[w];
        if (label != own && !is_candidate[label]) {
          is_candidate[label] = true;
          candidates.push_back(label);
        }
      }

      // The gain of staying is taken with v out of its own community's total.
      const double stay_gain = gain(k, weight_into[own], degree_total[own] - k);
      std::uint64_t best = own;
      double best_delta = 0.0;
      for (const std::uint64_t label : candidates) {
        const double delta = r * (gain(k, weight_into[label], degree_total[label]) - stay_gain);
        if (delta > best_delta) {
          best = label;
          best_delta = delta;
        }
        is_candidate[label] = false;
      }
      for (const std::uint64_t label : touched) weight_into[label] = 0.0;
      touched.clear();
      candidates.clear();

      if (best != own) {
        degree_total[own] -= k;
        degree_total[best] += k;
        labels[v] = best;
        improved = true;
      }
    }
    if (!improved) break;
  }
  return build_community_result(graph, std::move(labels));
}

}  // namespace kestrin::algo::community
