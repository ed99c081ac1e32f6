// Community detection shared pieces: the `CommunityResult` every community algorithm returns, the
// modularity score of an assignment, the assembly of a result from a raw assignment, and
// asynchronous label propagation. Louvain (louvain.hpp) and Girvan-Newman (girvan_newman.hpp)
// build on these.
//
// Everything speaks in slots of a `CsrGraph` (csr_graph.hpp), reads the graph only and cannot fail;
// the loops poll the interrupt hook and may throw `Interrupted` (common/interrupt.hpp).
//
// Degrees are out-degrees: the number of entries of a slot's outgoing list (parallel edges count
// each, a self-loop counts once for its own slot). m is the graph's edge count.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "kestrin/algo/csr_graph.hpp"

namespace kestrin::algo {

// Stands for "not assigned" in an assignment or in `CommunityResult::node_to_community`.
inline constexpr std::uint64_t kNoCommunity = std::numeric_limits<std::uint64_t>::max();

// Indexed by slot: the community label of each assigned slot, kNoCommunity for the others. Labels
// are numbers below the graph's `slot_count`; only their equality matters. Shorter than
// `slot_count` is allowed (the missing slots are unassigned), and entries of removed slots are
// ignored.
using CommunityAssignment = std::vector<std::uint64_t>;

struct CommunityResult {
  // Indexed by slot, `slot_count` entries: the community number of every assigned slot,
  // kNoCommunity for the others. Converting to node ids: one map entry per assigned slot.
  std::vector<std::uint64_t> node_to_community;
  // communities[i] holds the slots whose number is i, in increasing slot order. Numbers run
  // 0 .. size - 1 without gaps; no list is empty, except that label propagation on a graph without
  // live slots returns exactly one empty list.
  std::vector<std::vector<NodeIndex>> communities;
  // `community::modularity` of `node_to_community` on the graph the algorithm ran on.
  double modularity = 0.0;
};

namespace community {

// Q = (1 / 2m) * sum over ordered pairs (i, j) of assigned live slots in one community of
// (A_ij - k_i * k_j / 2m), where A_ij is 1 when i's outgoing list names j at least once (parallel
// edges raise the degrees but not A) and k is the out-degree. 0.0 when the graph has no edges.
// Computed per community in linear time, without visiting the pairs.
double modularity(const CsrGraph& graph, const CommunityAssignment& assignment);

// Numbers the distinct labels of `assignment` in increasing order of their lowest live slot
// (0, 1, ...), gathers the member lists and scores the result. Only live assigned slots count.
CommunityResult build_community_result(const CsrGraph& graph, CommunityAssignment assignment);

// Asynchronous label propagation: every live slot starts with its own slot number as label; each
// iteration visits the live slots in increasing order and gives each the most frequent label among
// its neighbours (one vote per entry of its outgoing, then incoming list; ties go to the smallest
// label), other slots seeing the change at once. Stops after an iteration without change or after
// `max_iter` iterations. On a graph without live slots the result holds one empty member list.
CommunityResult label_propagation(const CsrGraph& graph, std::uint64_t max_iter);

}  // namespace community
}  // namespace kestrin::algo
