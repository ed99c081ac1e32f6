// WorkingGraphCache: a store's last algorithms' working graph (algo/working_graph.hpp), kept until
// a change of the store could alter it.
//
// A subscriber of the store's change point (store_changes.hpp). The snapshot holds the store's
// topology, and for a store whose relationships cost their "weight" property
// (EdgeCosts::FromWeights) those costs: any node or relationship added or removed drops it, and so
// does, on such a store, a write of a relationship's "weight" or the replacement of a map that
// holds one. Labels and the other properties do not.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "kestrin/graph/store_changes.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin {

namespace algo {
class WorkingGraph;
}

// The property whose numeric value is a relationship's cost in a weighted working graph.
inline constexpr std::string_view kWeightKey = "weight";

// What a store's working graph takes from its relationships' properties.
enum class EdgeCosts { FromWeights, AllOne };

template <EdgeCosts kCosts>
class WorkingGraphCache {
 public:
  // The snapshot kept, or null.
  const std::shared_ptr<const algo::WorkingGraph>& get() const noexcept { return graph_; }
  // Keeps `graph`, built from the store in its current state. A cache: kept under const access.
  void keep(std::shared_ptr<const algo::WorkingGraph> graph) const noexcept {
    graph_ = std::move(graph);
  }

  void on(const changes::NodeAdded&) noexcept { drop(); }
  void on(const changes::NodeRemoved&) noexcept { drop(); }
  void on(const changes::RelationshipAdded&) noexcept { drop(); }
  void on(const changes::RelationshipRemoved&) noexcept { drop(); }
  void on(const changes::RelationshipPropertySet& change) noexcept
    requires(kCosts == EdgeCosts::FromWeights)
  {
    if (change.key == kWeightKey) drop();
  }
  void on(const changes::RelationshipPropertyRemoved& change) noexcept
    requires(kCosts == EdgeCosts::FromWeights)
  {
    if (change.key == kWeightKey) drop();
  }
  void on(const changes::RelationshipPropertiesReplaced& change) noexcept
    requires(kCosts == EdgeCosts::FromWeights)
  {
    if (holds_weight(change.previous) || holds_weight(change.properties)) drop();
  }

 private:
  // Tested first: bulk creation reports a change per entity, mostly with nothing kept.
  void drop() noexcept {
    if (graph_) graph_.reset();
  }
  // A walk, not a look-up: a look-up may build a large map's index, which takes memory.
  static bool holds_weight(const ValueMap& properties) noexcept {
    for (const MapEntry& entry : properties) {
      if (entry.key.view() == kWeightKey) return true;
    }
    return false;
  }

  mutable std::shared_ptr<const algo::WorkingGraph> graph_;
};

}  // namespace kestrin
