// The value layer's grouping identity (`Value::key_equals`, `Value::key_hash`: 1 and 1.0 differ,
// every NaN is one value, -0.0 and 0.0 differ, maps compare in order) as the hasher and equality
// of a hash table, for grouping keys, DISTINCT sets and UNION.
//
// Null, Booleans, Integers and Floats, the keys most rows group by, are hashed and compared here
// inline, from their kind and bits; nodes and relationships are hashed by their id alone (equal
// ones have the same id; values of one entity mostly share their maps, which then compare at
// once); every other kind goes to `key_hash` and `key_equals`. The hash agrees with the identity:
// equal keys hash alike. It is this process's own (not `key_hash`'s for
// the scalar kinds), so a table must hash every key it holds with it. Hashing never throws
// Interrupted; comparing compound values may (see `Value::key_equals`).
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kestrin/value/value.hpp"

namespace kestrin {

struct GroupingKeyHash {
  std::size_t operator()(const Value& value) const {
    switch (value.kind()) {
      case ValueKind::Null: return mix(0, 0);
      case ValueKind::Boolean: return mix(value.as_boolean() ? 1 : 0, 1);
      case ValueKind::Integer: return mix(static_cast<std::uint64_t>(value.as_integer()), 2);
      case ValueKind::Float: return float_hash(value.as_float());
      default: return compound_hash(value);
    }
  }

  // The hash of a scalar held apart from a Value: a `Cell` with a `kind` (Null, Boolean, Integer
  // or Float) and its `boolean`, `integer` or `floating` field; the same as the Value's.
  template <typename Cell>
  static std::size_t scalar_hash(const Cell& cell) noexcept {
    switch (cell.kind) {
      case ValueKind::Boolean: return mix(cell.boolean ? 1 : 0, 1);
      case ValueKind::Integer: return mix(static_cast<std::uint64_t>(cell.integer), 2);
      case ValueKind::Float: return float_hash(cell.floating);
      default: return mix(0, 0);
    }
  }

  static std::size_t float_hash(double f) noexcept {
    return mix(std::isnan(f) ? kNaNBits : std::bit_cast<std::uint64_t>(f), 3);
  }

  // The hash of a value of any other kind: a node or relationship by its id.
  static std::size_t compound_hash(const Value& value) {
    if (value.is(ValueKind::Node)) return mix(value.as_node().id, 4);
    if (value.is(ValueKind::Relationship)) return mix(value.as_relationship().id, 5);
    return Value::key_hash(value);
  }

  static constexpr std::uint64_t kNaNBits = 0x7ff8000000000000;  // every NaN's

  // The bits of a scalar of kind number `kind`, spread over the whole hash (a 64 x 64 -> 128-bit
  // product folded in half: every input bit reaches every output bit).
  static std::size_t mix(std::uint64_t bits, std::uint64_t kind) noexcept {
    const unsigned __int128 product =
        static_cast<unsigned __int128>(bits ^ (kind * 0x2545F4914F6CDD1DULL)) *
        0x9E3779B97F4A7C15ULL;
    return static_cast<std::size_t>(static_cast<std::uint64_t>(product) ^
                                    static_cast<std::uint64_t>(product >> 64));
  }
};

// Whether the Floats `x` and `y` are the same key.
inline bool same_float_key(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
  return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
}

// Whether `a` and `b`, of one kind, are the same key. REQUIRES: the kind is Null, Boolean, Integer
// or Float.
inline bool same_scalar_key(const Value& a, const Value& b) {
  switch (a.kind()) {
    case ValueKind::Boolean: return a.as_boolean() == b.as_boolean();
    case ValueKind::Integer: return a.as_integer() == b.as_integer();
    case ValueKind::Float: return same_float_key(a.as_float(), b.as_float());
    default: return true;  // Null
  }
}

// Whether `key` is the same key as the scalar `cell` (GroupingKeyHash::scalar_hash's).
template <typename Cell>
bool same_scalar_key(const Value& key, const Cell& cell) {
  if (key.kind() != cell.kind) return false;
  switch (cell.kind) {
    case ValueKind::Boolean: return key.as_boolean() == cell.boolean;
    case ValueKind::Integer: return key.as_integer() == cell.integer;
    case ValueKind::Float: return same_float_key(key.as_float(), cell.floating);
    default: return true;  // Null
  }
}

struct GroupingKeyEqual {
  bool operator()(const Value& a, const Value& b) const {
    if (a.kind() != b.kind()) return false;
    if (a.kind() <= ValueKind::Float) return same_scalar_key(a, b);
    return Value::key_equals(a, b);
  }
};

}  // namespace kestrin
