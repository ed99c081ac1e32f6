#include "kestrin/algo/components.hpp"

#include <algorithm>

#include "kestrin/common/interrupt.hpp"

namespace kestrin::algo::components {

Components connected_components(const CsrGraph& graph) {
  const NodeIndex n = graph.slot_count();
  Components result;
  result.component_of.assign(n, kNoComponent);
  std::vector<NodeIndex> queue;
  queue.reserve(n);
  InterruptCheckpoint checkpoint;
  for (NodeIndex seed = 0; seed < n; ++seed) {
    if (!graph.is_live(seed) || result.component_of[seed] != kNoComponent) continue;
    const std::uint64_t component = result.component_count;
    queue.clear();
    queue.push_back(seed);
    result.component_of[seed] = component;
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const NodeIndex u = queue[head];
      const auto visit = [&](NodeIndex v) {
        checkpoint.step();
        if (result.component_of[v] != kNoComponent) return;
        result.component_of[v] = component;
        queue.push_back(v);
      };
      for (const NodeIndex v : graph.out_neighbours(u)) visit(v);
      for (const NodeIndex v : graph.in_neighbours(u)) visit(v);
    }
    result.sizes.push_back(queue.size());
    ++result.component_count;
  }
  return result;
}

Components strongly_connected_components(const CsrGraph& graph) {
  const NodeIndex n = graph.slot_count();
  const auto targets = graph.out_targets();
  Components result;
  result.component_of.assign(n, kNoComponent);
  std::vector<NodeIndex> index_of(n, kNoNode);
  std::vector<NodeIndex> lowlink(n, kNoNode);
  std::vector<bool> on_stack(n, false);
  std::vector<NodeIndex> stack;
  NodeIndex next_index = 0;

  // The depth-first search runs on an explicit stack of frames: a slot and the next outgoing entry
  // to look at. Returning from a frame folds its low link into its parent's.
  struct Frame {
    NodeIndex slot;
    EdgeIndex next_edge;
  };
  std::vector<Frame> frames;
  const auto enter = [&](NodeIndex v) {
    index_of[v] = lowlink[v] = next_index++;
    stack.push_back(v);
    on_stack[v] = true;
    frames.push_back({v, graph.out_begin(v)});
  };

  InterruptCheckpoint checkpoint;
  for (NodeIndex root = 0; root < n; ++root) {
    if (!graph.is_live(root) || index_of[root] != kNoNode) continue;
    enter(root);
    while (!frames.empty()) {
      checkpoint.step();
      Frame& frame = frames.back();
      const NodeIndex v = frame.slot;
      if (frame.next_edge != graph.out_end(v)) {
        const NodeIndex w = targets[frame.next_edge++];
        if (index_of[w] == kNoNode) {
          enter(w);
        } else if (on_stack[w]) {
          lowlink[v] = std::min(lowlink[v], index_of[w]);
        }
        continue;
      }
      if (lowlink[v] == index_of[v]) {
        NodeIndex w;
        do {
          w = stack.back();
          stack.pop_back();
          on_stack[w] = false;
          result.component_of[w] = result.component_count;
        } while (w != v);
        ++result.component_count;
      }
      frames.pop_back();
      if (!frames.empty()) {
        const NodeIndex parent = frames.back().slot;
        lowlink[parent] = std::min(lowlink[parent], lowlink[v]);
      }
    }
  }

  result.sizes.assign(result.component_count, 0);
  for (const std::uint64_t component : result.component_of) {
    if (component != kNoComponent) ++result.sizes[component];
  }
  return result;
}

}  // namespace kestrin::algo::components
