// The batches of a part product's one-node parts (exec/plan.hpp, MatchPlan::product_batches):
// a part's conjuncts computed for a batch of its nodes by their programs (exec/batch_program.hpp)
// from the store's columns of its node's label, held for the search. A part whose columns the store
// does not keep (yet: a second ask makes them), or a batch a program cannot compute, goes row by
// row in the product search (match/part_product_search.hpp), which gives the same classes and
// errors.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kestrin/exec/batch_program.hpp"
#include "kestrin/graph/node_columns.hpp"
#include "kestrin/match/part_product.hpp"

namespace kestrin::exec {

static_assert(match::PartBatches::kMaxNodes <= kBatchSize);

template <GraphBackend Store>
class ProductPartBatches final : public match::PartBatches {
 public:
  ProductPartBatches(const Store& store, const match::PartProduct& product,
                     const ProductBatches& batches)
      : store_(store), product_(product), batches_(batches) {}

  bool prepare(std::size_t p) override {
    held_.clear();
    columns_.clear();
    const std::optional<ProductBatches::Part>& part = batches_.parts[p];
    if (!part) return false;
    if constexpr (requires { store_.node_columns(); }) {
      const LookupLabel label = part->label ? LookupLabel(part->label->view()) : std::nullopt;
      for (const Str& key : part->keys) {
        auto column = store_.node_columns().column_on_second_ask(store_, label, key.view());
        if (column == nullptr) return false;
        columns_.push_back(&column->values);
        held_.push_back(std::move(column));
      }
      std::size_t lanes = 0;
      for (const BatchProgram& program : part->conjuncts) {
        lanes = std::max(lanes, program.scratch_size());
      }
      scratch_.resize(lanes);
      return true;
    } else {
      return false;
    }
  }

  bool classify(std::size_t p, std::span<const NodeId> ids, std::uint64_t* classes) override {
    const std::vector<std::size_t>& owned = product_.parts[p].owned;
    const std::vector<BatchProgram>& programs = batches_.parts[p]->conjuncts;
    for (std::size_t c = 0; c < programs.size(); ++c) {
      const Lane* lanes = programs[c].run(ids, columns_, scratch_.data());
      if (lanes == nullptr) return false;
      const unsigned shift = 3 * static_cast<unsigned>(owned[c]);
      for (std::size_t r = 0; r < ids.size(); ++r) {
        classes[r] |= static_cast<std::uint64_t>(match::conjunct_class(lanes[r].to_value()))
                      << shift;
      }
    }
    return true;
  }

 private:
  const Store& store_;
  const match::PartProduct& product_;
  const ProductBatches& batches_;
  // The columns of the part prepared last, held while it is searched, and their values.
  std::vector<std::shared_ptr<const NodeColumns::Column>> held_;
  std::vector<const std::vector<Value>*> columns_;
  std::vector<Lane> scratch_;
};

}  // namespace kestrin::exec
