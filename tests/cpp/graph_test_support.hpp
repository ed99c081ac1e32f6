// Small helpers shared by the store tests: creating entities in one line and reading walks back as
// id lists.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "kestrin/common/error.hpp"
#include "kestrin/graph/graph_backend.hpp"

namespace kestrin::graph_test {

template <GraphBackend Store>
NodeId add_node(Store& graph, std::initializer_list<std::string_view> labels = {},
                ValueMap properties = {}) {
  const std::vector<std::string_view> list(labels);
  return graph.create_node(list, std::move(properties)).id();
}

template <GraphBackend Store>
RelationshipId add_rel(Store& graph, NodeId start, NodeId end, std::string_view type = "R",
                       ValueMap properties = {}) {
  return graph.create_relationship(start, end, type, std::move(properties)).id();
}

// The ids of the records a walk yields, in walk order.
template <typename Range>
std::vector<std::uint64_t> ids(const Range& range) {
  std::vector<std::uint64_t> out;
  for (const auto& record : range) out.push_back(record.id());
  return out;
}

// The relationship ids of an adjacency walk, in walk order.
template <typename Range>
std::vector<RelationshipId> rel_ids(const Range& range) {
  std::vector<RelationshipId> out;
  for (const auto& entry : range) out.push_back(entry.relationship().id());
  return out;
}

// The full message of the Error that `action` throws; fails the test when it throws nothing.
template <typename Action>
std::string error_of(Action&& action) {
  try {
    action();
  } catch (const Error& error) {
    return error.message();
  }
  ADD_FAILURE() << "no Error thrown";
  return {};
}

}  // namespace kestrin::graph_test
