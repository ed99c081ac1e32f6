// Component searches over a `CsrGraph` (csr_graph.hpp): weakly connected components and strongly
// connected components (Tarjan).
//
// Both speak in slots and read the graph only; neither fails. Removed slots are never seeds and get
// no component number. The searches keep their working state in flat per-slot arrays (the weak one
// is a union-find over the edges, the strong one a depth-first search on an explicit stack), so a
// long chain of first visits cannot exhaust the call stack. Both poll the interrupt hook and may
// throw `Interrupted` (common/interrupt.hpp).
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "kestrin/algo/csr_graph.hpp"

namespace kestrin::algo {

// Stands for "no component" in `Components::component_of`.
inline constexpr std::uint64_t kNoComponent = std::numeric_limits<std::uint64_t>::max();

// The result of a component search.
struct Components {
  // Indexed by slot, `slot_count` entries: the component number of each live slot, kNoComponent
  // for removed slots.
  std::vector<std::uint64_t> component_of;
  // sizes[c] is the number of slots in component c.
  std::vector<std::uint64_t> sizes;
  // Number of components, equal to sizes.size(). Components are numbered 0 .. count - 1.
  std::uint64_t component_count = 0;
};

namespace components {

// Weakly connected components: relationships are followed in both directions (outgoing and
// incoming lists). Seeds are the live slots in increasing order, so components are numbered in
// increasing order of their lowest slot, and the answer does not depend on relationship direction.
Components connected_components(const CsrGraph& graph);

// Strongly connected components by Tarjan's algorithm over outgoing lists. Seeds are the live slots
// in increasing order, successors are taken in list order, and component 0 is the first one
// completed: the numbering is a reverse topological order of the components (every relationship
// between two components points from the higher number to the lower).
Components strongly_connected_components(const CsrGraph& graph);

}  // namespace components
}  // namespace kestrin::algo
