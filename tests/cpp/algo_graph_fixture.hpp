// Small graphs for the algorithm core tests, written as edge lists over slots 0 .. n - 1.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "kestrin/algo/csr_graph.hpp"
#include "kestrin/common/interrupt.hpp"

namespace kestrin::algo::testing {

struct TestEdge {
  NodeIndex source;
  NodeIndex target;
  double cost = 1.0;
};

// A graph of `slots` slots with `edges` added in the given order; `removed` slots carry no edge.
inline CsrGraph make_graph(NodeIndex slots, const std::vector<TestEdge>& edges,
                           std::initializer_list<NodeIndex> removed = {}) {
  CsrGraph::Builder builder(slots);
  for (const TestEdge& edge : edges) builder.add_edge(edge.source, edge.target, edge.cost);
  for (const NodeIndex slot : removed) builder.remove_slot(slot);
  return std::move(builder).build();
}

// An interrupt hook that always asks to stop, installed for the life of the guard.
class AlwaysInterrupt {
 public:
  AlwaysInterrupt() : previous_(set_interrupt_hook([]() noexcept { return true; })) {}
  ~AlwaysInterrupt() { set_interrupt_hook(previous_); }
  AlwaysInterrupt(const AlwaysInterrupt&) = delete;
  AlwaysInterrupt& operator=(const AlwaysInterrupt&) = delete;

 private:
  InterruptHook previous_;
};

}  // namespace kestrin::algo::testing
