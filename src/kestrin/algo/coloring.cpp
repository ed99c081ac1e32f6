// The greedy colourings: node colourings in slot, descending-degree and smallest-last order, the
// edge colouring of node pairs, and the chromatic bound as the fewest colours of the three orders.
#include "kestrin/algo/coloring.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <queue>
#include <utility>

#include "kestrin/algo/node_pairs.hpp"
#include "kestrin/common/charged_sort.hpp"
#include "kestrin/common/interrupt.hpp"

namespace kestrin::algo::coloring {
namespace {

// Finds the smallest colour outside a set gathered one colour at a time. Rounds are told apart by
// a stamp, so no clearing is needed between them.
class FreeColorFinder {
 public:
  // Starts a new set that will receive at most `most` colours.
  void begin(std::size_t most) {
    if (stamps_.size() <= most) stamps_.resize(most + 1, 0);
    ++round_;
  }
  // Colours at or above the bound given to `begin` can never be the smallest free one.
  void add(std::uint64_t color) {
    if (color < stamps_.size()) stamps_[color] = round_;
  }
  std::uint64_t smallest_free() const {
    std::uint64_t color = 0;
    while (stamps_[color] == round_) ++color;
    return color;
  }

 private:
  std::vector<std::uint64_t> stamps_;
  std::uint64_t round_ = 0;
};

std::vector<NodeIndex> live_slots(const CsrGraph& graph) {
  std::vector<NodeIndex> slots;
  slots.reserve(graph.node_count());
  for (NodeIndex u = 0; u < graph.slot_count(); ++u) {
    if (graph.is_live(u)) slots.push_back(u);
  }
  return slots;
}

// Smallest-last order: repeatedly removes the remaining slot with the fewest outgoing entries into
// the remaining set (the lowest slot among equals), and reverses the removals. The counts live in
// a priority queue with stale entries skipped on the way out; each entry pushed or popped is
// charged one unit per level of the queue.
std::vector<NodeIndex> smallest_last_order(const CsrGraph& graph) {
  const NodeIndex n = graph.slot_count();
  std::vector<std::uint64_t> remaining_degree(n);
  std::vector<bool> removed(n, false);
  using Entry = std::pair<std::uint64_t, NodeIndex>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
  const auto charge_levels = [&queue] { charge_work(std::bit_width(queue.size() + 1)); };
  for (NodeIndex u = 0; u < n; ++u) {
    if (!graph.is_live(u)) continue;
    remaining_degree[u] = graph.out_degree(u);
    charge_levels();
    queue.emplace(remaining_degree[u], u);
  }
  std::vector<NodeIndex> order;
  order.reserve(graph.node_count());
  while (!queue.empty()) {
    charge_levels();
    const auto [degree, x] = queue.top();
    queue.pop();
    if (removed[x] || degree != remaining_degree[x]) continue;
    removed[x] = true;
    order.push_back(x);
    for (const NodeIndex u : graph.in_neighbours(x)) {
      charge_levels();
      if (removed[u]) continue;
      queue.emplace(--remaining_degree[u], u);
    }
  }
  std::reverse(order.begin(), order.end());
  return order;
}

NodeColoring color_in_order(const CsrGraph& graph, const std::vector<NodeIndex>& order) {
  NodeColoring colors(graph.slot_count(), kNoColor);
  FreeColorFinder finder;
  InterruptCheckpoint checkpoint;
  for (const NodeIndex u : order) {
    const auto out = graph.out_neighbours(u);
    const auto in = graph.in_neighbours(u);
    finder.begin(out.size() + in.size());
    for (const auto neighbours : {out, in}) {
      for (const NodeIndex v : neighbours) {
        checkpoint.step();
        if (colors[v] != kNoColor) finder.add(colors[v]);
      }
    }
    colors[u] = finder.smallest_free();
  }
  return colors;
}

std::uint64_t color_count(const NodeColoring& colors) {
  std::uint64_t count = 1;
  for (const std::uint64_t color : colors) {
    if (color != kNoColor) count = std::max(count, color + 1);
  }
  return count;
}

}  // namespace

NodeColoring node_coloring(const CsrGraph& graph) {
  return greedy_coloring(graph, ColoringOrder::SlotOrder);
}

NodeColoring greedy_coloring(const CsrGraph& graph, ColoringOrder order) {
  switch (order) {
    case ColoringOrder::SlotOrder: return color_in_order(graph, live_slots(graph));
    case ColoringOrder::DegreeDescending: {
      std::vector<NodeIndex> slots = live_slots(graph);
      charged_stable_sort(slots.begin(), slots.end(), [&](NodeIndex a, NodeIndex b) {
        return graph.out_degree(a) > graph.out_degree(b);
      });
      return color_in_order(graph, slots);
    }
    case ColoringOrder::SmallestLast: return color_in_order(graph, smallest_last_order(graph));
  }
  return {};
}

EdgeColoring edge_coloring(const CsrGraph& graph) {
  const NodePairs pairs = node_pairs(graph);
  // The current colour of each pair.
  std::vector<std::uint64_t> pair_color(pairs.size(), kNoColor);
  FreeColorFinder finder;
  InterruptCheckpoint checkpoint;
  const auto gather_colors_at = [&](NodeIndex x) {
    for (EdgeIndex e = graph.out_begin(x); e != graph.out_end(x); ++e) {
      checkpoint.step();
      finder.add(pair_color[pairs.pair_of_edge[e]]);
    }
    for (const EdgeIndex e : graph.in_edges(x)) {
      checkpoint.step();
      finder.add(pair_color[pairs.pair_of_edge[e]]);
    }
  };
  for (EdgeIndex e = 0; e < graph.edge_count(); ++e) {
    const NodeIndex u = graph.edge_source(e);
    const NodeIndex v = graph.edge_target(e);
    finder.begin(graph.out_degree(u) + graph.in_degree(u) + graph.out_degree(v) +
                 graph.in_degree(v));
    gather_colors_at(u);
    gather_colors_at(v);
    pair_color[pairs.pair_of_edge[e]] = finder.smallest_free();
  }

  EdgeColoring result;
  result.reserve(pairs.size());
  for (std::size_t pair = 0; pair < pairs.size(); ++pair) {
    checkpoint.step();
    const EdgeIndex e = pairs.first_edge[pair];
    result.push_back({graph.edge_source(e), graph.edge_target(e), pair_color[pair]});
  }
  return result;
}

std::uint64_t chromatic_number(const CsrGraph& graph) {
  std::uint64_t best = color_count(greedy_coloring(graph, ColoringOrder::SlotOrder));
  for (const ColoringOrder order : {ColoringOrder::DegreeDescending, ColoringOrder::SmallestLast}) {
    best = std::min(best, color_count(greedy_coloring(graph, order)));
  }
  return best;
}

}  // namespace kestrin::algo::coloring
