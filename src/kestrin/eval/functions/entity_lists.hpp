// The lists that labels() and keys() answer for an entity, made from what the entity carries: its
// value's or, for an element read by id, the store's (eval/evaluator.hpp).
#pragma once

#include "kestrin/value/value.hpp"

namespace kestrin {

// The list labels() answers for a node carrying `labels`.
Value labels_list(const TextList& labels);

// The list keys() answers for an entity whose properties are `properties`: the keys that hold a
// value.
Value entity_keys_list(const ValueMap& properties);

}  // namespace kestrin
