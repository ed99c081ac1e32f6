// Louvain local moving, with its labels and per-community state in flat arrays.
#include "kestrin/algo/louvain.hpp"

#include <algorithm>
#include <limits>
#include <span>

#include "kestrin/common/interrupt.hpp"

namespace kestrin::algo::community {

namespace {

// What the moving keeps per label: the summed out-degree of the community's members, and the
// label's position among the labels met around the visited slot (kNoNode when not met). A
// candidate's two are read together, so they share a cache line. Totals count entries: integers
// hold them exactly (as doubles did), in 32 bits when the edge count fits, which keeps the array
// that is read at random small.
template <typename Total>
struct CommunityState {
  Total total = 0;
  NodeIndex met_at = kNoNode;
};

// Moves the slots of `visiting` (live, in increasing order) between the communities of `labels`,
// which start as their positions in `visiting`.
template <typename Total>
void move_nodes(const CsrGraph& graph, double r, std::uint64_t max_iter,
                std::span<const NodeIndex> visiting, std::vector<NodeIndex>& labels) {
  const double m = static_cast<double>(graph.edge_count());
  std::vector<CommunityState<Total>> communities(visiting.size());
  for (const NodeIndex v : visiting) {
    communities[labels[v]].total += static_cast<Total>(graph.out_degree(v));
  }
  const auto gain = [&](double k, double weight_in, double total) {
    return (weight_in - (k * total) / (m + m)) / m;
  };

  // The labels met around the visited slot, in the order first met (outgoing entries, then
  // incoming ones), each with the summed weight of the slot's outgoing entries into it (added in
  // list order). They sit at the front of a buffer with room for as many labels as the slot with
  // the most entries can meet, so meeting a label needs no check for room.
  struct MetLabel {
    NodeIndex label;
    double weight_in;
  };
  std::uint64_t most_entries = 0;
  for (const NodeIndex v : visiting) {
    most_entries = std::max(most_entries, graph.out_degree(v) + graph.in_degree(v));
  }
  std::vector<MetLabel> met_buffer(std::min<std::uint64_t>(most_entries, visiting.size()));
  MetLabel* const met = met_buffer.data();
  NodeIndex met_count = 0;
  const auto meet = [&](NodeIndex label) -> MetLabel& {
    NodeIndex& at = communities[label].met_at;
    if (at == kNoNode) {
      at = met_count++;
      met[at] = {label, 0.0};
    }
    return met[at];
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
      const NodeIndex own_at = communities[own].met_at;
      const double own_weight = own_at == kNoNode ? 0.0 : met[own_at].weight_in;
      const double stay_gain = gain(k, own_weight, static_cast<double>(communities[own].total) - k);
      NodeIndex best = own;
      double best_delta = 0.0;
      for (const MetLabel& candidate : std::span<const MetLabel>(met, met_count)) {
        CommunityState<Total>& community = communities[candidate.label];
        community.met_at = kNoNode;
        if (candidate.label == own) continue;
        const double delta =
            r * (gain(k, candidate.weight_in, static_cast<double>(community.total)) - stay_gain);
        if (delta > best_delta) {
          best = candidate.label;
          best_delta = delta;
        }
      }
      met_count = 0;

      if (best != own) {
        const auto degree = static_cast<Total>(graph.out_degree(v));
        communities[own].total -= degree;
        communities[best].total += degree;
        labels[v] = best;
        improved = true;
      }
    }
    if (!improved) break;
  }
}

}  // namespace

CommunityResult louvain(const CsrGraph& graph, std::optional<double> resolution,
                        std::uint64_t max_iter) {
  const NodeIndex n = graph.slot_count();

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
  if (graph.edge_count() == 0) {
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

  const double r = resolution.value_or(1.0);
  if (graph.edge_count() <= std::numeric_limits<std::uint32_t>::max()) {
    move_nodes<std::uint32_t>(graph, r, max_iter, visiting, labels);
  } else {
    move_nodes<std::uint64_t>(graph, r, max_iter, visiting, labels);
  }
  return build_community_result(graph, assignment());
}

}  // namespace kestrin::algo::community
