// Row estimates: what the planning step reads of the store it plans for, so that a choice is priced
// by the rows it would read (the nodes of a label, the entries of a lookup for a value or a range)
// rather than taken for the mere presence of a lookup. The constants of the pricing sit here.
//
// The query entry makes the store's estimates current for its thread while the query runs
// (RowEstimatesScope); the planning step asks `RowEstimates::current()`, and a plan made where none
// is current keeps every choice the kinds of its lookups allow. Asking may make a lookup's table,
// as the search would on its first lookup (graph/property_lookup.hpp); it never changes what any
// query answers, only how it is searched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin::match {

// A far node anchors a part whose start is walked only where its nodes are estimated at most
// 1/kAnchorShare of the nodes the start's walk reads, or kFewRows (so few that either way costs
// little): a relationship met walking back from them is sorted into the walk's order and followed
// again forwards, and a part left unanchored may be counted or scanned at array speed, a few
// nanoseconds a relationship. A start is found by a union of lookups only under the same bound:
// the union is put in the walk's order and its rows filtered one by one, where the walk filters
// its nodes in batches from the store's columns.
inline constexpr std::uint64_t kAnchorShare = 32;
inline constexpr std::uint64_t kFewRows = 64;

// The parts of a MATCH that share nothing are searched in another order than the written one only
// where the written order is estimated to make over kReorderGain times the partial rows of the
// other (see match/part_order.hpp): estimates are rough, and the written order is the one the
// other paths were chosen for.
inline constexpr std::uint64_t kReorderGain = 4;
// The nodes whose values under a key are sampled to tell how many nodes a lookup by a value only
// a row knows finds (RowEstimates::per_value), among at most kSampleWalk nodes walked: planning
// never walks a label whose nodes mostly lack the key.
inline constexpr std::size_t kSampledNodes = 4;
inline constexpr std::size_t kSampleWalk = 64;

// The counts a store tells the planning step. Each answers an upper bound of what it names.
class RowEstimates {
 public:
  virtual ~RowEstimates() = default;

  // The nodes carrying `label`; every node of the store without one.
  virtual std::uint64_t nodes(LookupLabel label) const = 0;
  // At most how many nodes of `label` hold a value equal to `value` under `key`.
  virtual std::uint64_t equal(LookupLabel label, std::string_view key,
                              const Value& value) const = 0;
  // At most how many nodes of `label` hold a value under `key` that `range` passes.
  virtual std::uint64_t in_range(LookupLabel label, std::string_view key,
                                 const ValueRange& range) const = 0;
  // About how many nodes of `label` hold a value equal to one a row gives under `key`: the mean
  // of `equal` over the values of the first kSampledNodes nodes holding one, among the first
  // kSampleWalk walked; the label's nodes where none of those does.
  virtual std::uint64_t per_value(LookupLabel label, std::string_view key) const = 0;

  // The estimates made current for this thread (RowEstimatesScope); null when none is.
  static const RowEstimates* current() noexcept { return current_; }

 private:
  friend class RowEstimatesScope;
  static inline thread_local const RowEstimates* current_ = nullptr;
};

// Makes `estimates` current for the thread for its lifetime, and then puts back what was.
class RowEstimatesScope {
 public:
  explicit RowEstimatesScope(const RowEstimates& estimates) noexcept
      : previous_(RowEstimates::current_) {
    RowEstimates::current_ = &estimates;
  }
  ~RowEstimatesScope() { RowEstimates::current_ = previous_; }
  RowEstimatesScope(const RowEstimatesScope&) = delete;
  RowEstimatesScope& operator=(const RowEstimatesScope&) = delete;

 private:
  const RowEstimates* previous_;
};

// The estimates of a store of the engine, read off its label counts and its lookups: a lookup
// that is not served, or a range that passes too many to list, is estimated at the whole label.
// Made for the planning of one statement: the store must not change while they are used.
template <GraphBackend Store>
class StoreRowEstimates final : public RowEstimates {
 public:
  explicit StoreRowEstimates(const Store& store) noexcept : store_(store) {}

  std::uint64_t nodes(LookupLabel label) const override {
    return label ? store_.label_count(*label) : store_.node_count();
  }
  std::uint64_t equal(LookupLabel label, std::string_view key, const Value& value) const override {
    const std::optional<std::size_t> count = store_.nodes_with_property_count(label, key, value);
    return count ? *count : nodes(label);
  }
  std::uint64_t in_range(LookupLabel label, std::string_view key,
                         const ValueRange& range) const override {
    found_.clear();
    return store_.nodes_in_range(label, key, range, found_) ? found_.size() : nodes(label);
  }
  // Sampled once per label and key: the chooser asks again for each place it weighs a part at.
  std::uint64_t per_value(LookupLabel label, std::string_view key) const override {
    for (const Sampled& known : sampled_) {
      if (known.label == label && known.key == key) return known.rows;
    }
    const std::uint64_t rows = sample_per_value(label, key);
    sampled_.push_back(
        {label ? std::optional<std::string>(*label) : std::nullopt, std::string(key), rows});
    return rows;
  }

 private:
  struct Sampled {
    std::optional<std::string> label;
    std::string key;
    std::uint64_t rows = 0;
  };

  std::uint64_t sample_per_value(LookupLabel label, std::string_view key) const {
    std::uint64_t found = 0;
    std::size_t sampled = 0;
    std::size_t walked = 0;
    // By forwarding reference: a store's walk may be a view that is not iterable when const.
    const auto sample = [&](auto&& nodes) {
      for (const auto& node : nodes) {
        if (++walked > kSampleWalk) return;
        const Value* value = node.properties().find(key);
        if (value == nullptr || value->is_null()) continue;
        found += equal(label, key, *value);
        if (++sampled == kSampledNodes) return;
      }
    };
    if (label) {
      sample(store_.nodes_with_label(*label));
    } else {
      sample(store_.all_nodes());
    }
    return sampled == 0 ? nodes(label) : (found + sampled - 1) / sampled;
  }

  const Store& store_;
  mutable std::vector<NodeId> found_;
  mutable std::vector<Sampled> sampled_;
};

}  // namespace kestrin::match
