// Placeholder definitions, replaced by the accumulators' implementation.
#include "kestrin/eval/aggregate.hpp"

#include "kestrin/common/error.hpp"

namespace kestrin {

struct AggregateState::Impl {};

AggregateState AggregateState::create(std::string_view, std::string_view, bool,
                                      std::span<const Value>) {
  throw Error::internal_error("aggregates are not built yet");
}
AggregateState AggregateState::count_star() {
  throw Error::internal_error("aggregates are not built yet");
}
AggregateState::AggregateState(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AggregateState::AggregateState(AggregateState&&) noexcept = default;
AggregateState& AggregateState::operator=(AggregateState&&) noexcept = default;
AggregateState::~AggregateState() = default;
void AggregateState::update(const Value&) {}
Value AggregateState::finish() { return Value(); }

}  // namespace kestrin
