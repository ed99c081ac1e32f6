// Weakly connected components by a union-find that first links each slot to its first
// out-neighbours and then skips the slots of the set that holds most of them, and strongly
// connected components by Tarjan's search on an explicit stack.
#include "kestrin/algo/components.hpp"

#include <algorithm>

#include "kestrin/common/interrupt.hpp"

namespace kestrin::algo::components {

namespace {

// Union-find over slots in which every link hangs the higher root under the lower one. Hence
// parent(v) <= v for every slot, each root is the lowest slot of its set, and one pass in
// increasing slot order (`flatten`) points every slot straight at its root.
class SlotForest {
 public:
  explicit SlotForest(NodeIndex n) : parent_(n) {
    for (NodeIndex v = 0; v < n; ++v) parent_[v] = v;
  }

  NodeIndex parent(NodeIndex v) const noexcept { return parent_[v]; }

  // Takes two steps up unconditionally (a root is its own parent, so surplus steps stay on it):
  // the forests built here are shallow, and the usual search needs no branch on the data. Deeper
  // paths are halved. Points x at its root.
  NodeIndex find(NodeIndex x) noexcept {
    NodeIndex root = parent_[parent_[x]];
    if (parent_[root] != root) [[unlikely]] {
      root = find_deep(root);
    }
    parent_[x] = root;
    return root;
  }

  // Joins the set of `other` to the set whose root is `root`; returns the root of the union.
  NodeIndex link(NodeIndex root, NodeIndex other) noexcept {
    const NodeIndex other_root = find(other);
    if (other_root < root) {
      parent_[root] = other_root;
      return other_root;
    }
    parent_[other_root] = root;
    return root;
  }

  // Joins the sets of u, v and w. The three roots are all found before any is hung under the
  // lowest, so the searches overlap and no branch depends on which root is lowest.
  void join(NodeIndex u, NodeIndex v, NodeIndex w) noexcept {
    const NodeIndex u_root = find(u);
    const NodeIndex v_root = find(v);
    const NodeIndex w_root = find(w);
    const NodeIndex low = std::min(u_root, std::min(v_root, w_root));
    parent_[u_root] = low;
    parent_[v_root] = low;
    parent_[w_root] = low;
  }

  void flatten() noexcept {
    for (NodeIndex v = 0; v < parent_.size(); ++v) parent_[v] = parent_[parent_[v]];
  }

 private:
  // With path halving.
  NodeIndex find_deep(NodeIndex x) noexcept {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }

  std::vector<NodeIndex> parent_;
};

// Out-neighbours linked per slot before the sampling: two are enough to join almost every slot of
// a well-connected graph into one set.
constexpr EdgeIndex kFirstNeighbours = 2;
// Slots sampled to find the set that holds most slots.
constexpr NodeIndex kSamples = 1024;

// The root that more than half of the evenly spaced sample slots point at, or kNoNode. REQUIRES:
// the forest is flat.
NodeIndex majority_root(const SlotForest& forest, NodeIndex n) {
  const NodeIndex samples = std::min(n, kSamples);
  const auto sample = [&](NodeIndex i) {
    return forest.parent(static_cast<NodeIndex>(std::uint64_t{i} * n / samples));
  };
  // Boyer-Moore vote, then a count of the candidate.
  NodeIndex candidate = kNoNode;
  NodeIndex votes = 0;
  for (NodeIndex i = 0; i < samples; ++i) {
    if (votes == 0) candidate = sample(i);
    if (sample(i) == candidate) {
      ++votes;
    } else {
      --votes;
    }
  }
  NodeIndex count = 0;
  for (NodeIndex i = 0; i < samples; ++i) count += sample(i) == candidate ? 1 : 0;
  return count > samples / 2 ? candidate : kNoNode;
}

}  // namespace

Components connected_components(const CsrGraph& graph) {
  // Union-find over the edges in three steps. First each slot is linked to its first out-
  // neighbours, which in most graphs already gathers nearly every slot in one large set. The slots
  // of that set (when one holds most of a sample) are then skipped: an edge between two of them
  // joins nothing, and an edge from one of them to a slot outside is seen from the other end's
  // incoming list. Every other slot links its remaining out-neighbours and, when slots were
  // skipped, its in-neighbours.
  const NodeIndex n = graph.slot_count();
  const auto offsets = graph.out_offsets();
  const auto targets = graph.out_targets();
  // The end of the first out-neighbours of u.
  const auto first_end = [&offsets](NodeIndex u) {
    return std::min(offsets[u] + kFirstNeighbours, offsets[u + 1]);
  };
  SlotForest forest(n);
  for (NodeIndex u = 0; u < n; ++u) {
    if ((u & 0xFFF) == 0) check_interrupt();
    // The usual slot: joined with its first two out-neighbours in one step.
    if (offsets[u] + kFirstNeighbours <= offsets[u + 1]) {
      static_assert(kFirstNeighbours == 2);
      forest.join(u, targets[offsets[u]], targets[offsets[u] + 1]);
      continue;
    }
    // `root` stays the root of u's set across the links below.
    NodeIndex root = forest.find(u);
    for (EdgeIndex e = offsets[u]; e < first_end(u); ++e) root = forest.link(root, targets[e]);
  }
  forest.flatten();

  const NodeIndex skipped = majority_root(forest, n);
  for (NodeIndex u = 0; u < n; ++u) {
    if ((u & 0xFFF) == 0) check_interrupt();
    if (forest.parent(u) == skipped) continue;
    NodeIndex root = forest.find(u);
    for (EdgeIndex e = first_end(u); e < offsets[u + 1]; ++e) root = forest.link(root, targets[e]);
    if (skipped == kNoNode) continue;
    for (const NodeIndex source : graph.in_neighbours(u)) root = forest.link(root, source);
  }
  forest.flatten();

  // Roots are the lowest slots of their sets, so each root is numbered before its other slots.
  Components result;
  result.component_of.assign(n, kNoComponent);
  // Sizes are counted in runs of slots of one component, so a long run costs no memory traffic
  // per slot.
  std::uint64_t run_component = kNoComponent;
  std::uint64_t run_length = 0;
  for (NodeIndex v = 0; v < n; ++v) {
    if (!graph.is_live(v)) continue;
    const NodeIndex root = forest.parent(v);
    std::uint64_t component;
    if (root == v) {
      component = result.component_count++;
      result.sizes.push_back(0);
    } else {
      component = result.component_of[root];
    }
    result.component_of[v] = component;
    if (component != run_component) {
      if (run_length != 0) result.sizes[run_component] += run_length;
      run_component = component;
      run_length = 0;
    }
    ++run_length;
  }
  if (run_length != 0) result.sizes[run_component] += run_length;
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
