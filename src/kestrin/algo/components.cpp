#include "kestrin/algo/components.hpp"

#include <algorithm>

#include "kestrin/common/interrupt.hpp"

namespace kestrin::algo::components {

Components connected_components(const CsrGraph& graph) {
  // Union-find over the edges, each edge once, linking the higher root under the lower: every
  // root ends as the lowest slot of its component, which fixes the numbering below.
  const NodeIndex n = graph.slot_count();
  std::vector<NodeIndex> parent(n);
  for (NodeIndex v = 0; v < n; ++v) parent[v] = v;
  const auto find = [&parent](NodeIndex x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  const auto offsets = graph.out_offsets();
  const auto targets = graph.out_targets();
  for (NodeIndex u = 0; u < n; ++u) {
    if ((u & 0xFFF) == 0) check_interrupt();
    // `root` stays the root of u's component across the links below.
    NodeIndex root = find(u);
    for (EdgeIndex e = offsets[u]; e != offsets[u + 1]; ++e) {
      const NodeIndex other = find(targets[e]);
      if (other > root) {
        parent[other] = root;
      } else if (other < root) {
        parent[root] = other;
        root = other;
      }
    }
  }

  // Roots come first in slot order, so each slot's root already has its number.
  Components result;
  result.component_of.assign(n, kNoComponent);
  for (NodeIndex v = 0; v < n; ++v) {
    if (!graph.is_live(v)) continue;
    const NodeIndex root = find(v);
    if (root == v) {
      result.component_of[v] = result.component_count++;
      result.sizes.push_back(0);
    } else {
      result.component_of[v] = result.component_of[root];
    }
    ++result.sizes[result.component_of[v]];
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
