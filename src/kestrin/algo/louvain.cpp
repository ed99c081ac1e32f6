// Louvain local moving, with its labels and community degree totals in flat arrays.
#include "kestrin/algo/louvain.hpp"

#include "kestrin/common/interrupt.hpp"

namespace kestrin::algo::community {

CommunityResult louvain(const CsrGraph& graph, std::optional<double> resolution,
                        std::uint64_t max_iter) {
  const NodeIndex n = graph.slot_count();
  const std::uint64_t edge_count = graph.edge_count();

  // Every live slot starts alone, labelled with its position among the live slots. Labels are
  // below the live slot count, so they index plain arrays.
  std::vector<NodeIndex> labels(n, kNoNode);
  std::vector<NodeIndex> visiting;
  visiting.reserve(graph.node_count());
  for (NodeIndex v = 0; v < n; ++v) {
    if (!graph.is_live(v)) continue;
    labels[v] = static_cast<NodeIndex>(visiting.size());
    visiting.push_back(v);
  }
  const auto assignment = [&labels] {
    CommunityAssignment result(labels.size(), kNoCommunity);
    for (std::size_t v = 0; v < labels.size(); ++v) {
      if (labels[v] != kNoNode) result[v] = labels[v];
    }
    return result;
  };
  if (edge_count == 0) {
    CommunityResult result;
    result.communities.reserve(visiting.size());
    InterruptCheckpoint checkpoint;
    for (const NodeIndex v : visiting) {
      checkpoint.step();
      result.communities.push_back({v});
    }
    result.node_to_community = assignment();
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

  // The labels met around the visited slot, in the order first met (outgoing entries, then
  // incoming ones), each with the summed weight of the slot's outgoing entries into it (added in
  // list order). met_at[label] is the label's position in `met`, kNoNode when not met.
  struct MetLabel {
    NodeIndex label;
    double weight_in;
  };
  std::vector<MetLabel> met;
  std::vector<NodeIndex> met_at(visiting.size(), kNoNode);
  const auto meet = [&](NodeIndex label) -> MetLabel& {
    if (met_at[label] == kNoNode) {
      met_at[label] = static_cast<NodeIndex>(met.size());
      met.push_back({label, 0.0});
    }
    return met[met_at[label]];
  };

  for (std::uint64_t iteration = 0; iteration < max_iter; ++iteration) {
    bool improved = false;
    for (const NodeIndex v : visiting) {
      const NodeIndex own = labels[v];
      const double k = static_cast<double>(graph.out_degree(v));
      const auto costs = graph.out_costs(v);
      const auto out = graph.out_neighbours(v);
      charge_work(1 + out.size() + graph.in_degree(v));
      for (std::size_t i = 0; i < out.size(); ++i) meet(labels[out[i]]).weight_in += costs[i];
      for (const NodeIndex w : graph.in_neighbours(v)) meet(labels[w]);

      // The gain of staying is taken with v out of its own community's total. Candidates are the
      // labels met other than v's own; a move needs a strictly positive difference.
      const double own_weight = met_at[own] == kNoNode ? 0.0 : met[met_at[own]].weight_in;
      const double stay_gain = gain(k, own_weight, degree_total[own] - k);
      NodeIndex best = own;
      double best_delta = 0.0;
      for (const MetLabel& candidate : met) {
        met_at[candidate.label] = kNoNode;
        if (candidate.label == own) continue;
        const double delta =
            r * (gain(k, candidate.weight_in, degree_total[candidate.label]) - stay_gain);
        if (delta > best_delta) {
          best = candidate.label;
          best_delta = delta;
        }
      }
      met.clear();

      if (best != own) {
        degree_total[own] -= k;
        degree_total[best] += k;
        labels[v] = best;
        improved = true;
      }
    }
    if (!improved) break;
  }
  return build_community_result(graph, assignment());
}

}  // namespace kestrin::algo::community
