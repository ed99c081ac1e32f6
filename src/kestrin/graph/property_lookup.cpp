// The lookup hash of served values, the open-addressing `ValueTable` of one (label, key) pair, and
// `PropertyLookup`, which makes, keeps in step and drops those tables.
#include "kestrin/graph/property_lookup.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>

#include "absl/hash/hash.h"

namespace kestrin {

namespace {

// Tags that keep the hashes of different kinds apart.
enum Tag : std::uint8_t { kBoolean = 1, kNumber, kFloat, kString, kList };

// The hash of a served value that is no list.
std::optional<std::size_t> scalar_hash(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Boolean: return absl::HashOf(kBoolean, value.as_boolean());
    case ValueKind::Integer: return absl::HashOf(kNumber, value.as_integer());
    case ValueKind::Float: {
      const double number = value.as_float();
      if (std::isnan(number)) return std::nullopt;
      // A Float equal to an Integer is a whole number in the Integers' range: it hashes as that
      // Integer (-0.0 as 0).
      constexpr double kIntegerBound = 9223372036854775808.0;  // 2^63
      if (number == std::trunc(number) && number >= -kIntegerBound && number < kIntegerBound) {
        return absl::HashOf(kNumber, static_cast<std::int64_t>(number));
      }
      return absl::HashOf(kFloat, std::bit_cast<std::uint64_t>(number));
    }
    case ValueKind::String: return absl::HashOf(kString, TextHash::view(value.as_string()));
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<std::uint32_t> lookup_hash(const Value& value) {
  std::optional<std::size_t> hash;
  if (value.is(ValueKind::List)) {
    hash = absl::HashOf(kList, value.as_list().size());
    for (const Value& item : value.as_list()) {
      const std::optional<std::size_t> item_hash = scalar_hash(item);
      if (!item_hash) return std::nullopt;
      hash = absl::HashOf(*hash, *item_hash);
    }
  } else {
    hash = scalar_hash(value);
    if (!hash) return std::nullopt;
  }
  return static_cast<std::uint32_t>(*hash ^ (*hash >> 32));
}

LookupValues::LookupValues(std::span<const Value> values) : given_(values.size()) {
  std::vector<std::pair<std::uint32_t, std::size_t>> hashed;
  hashed.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i].is_null()) continue;
    const std::optional<std::uint32_t> hash = lookup_hash(values[i]);
    if (!hash) {
      served_ = false;
      return;
    }
    hashed.emplace_back(*hash, i);
  }
  // Sorted by hash, equal values share one: each is compared only with the distinct values before
  // it under its hash.
  std::sort(hashed.begin(), hashed.end());
  InterruptCheckpoint checkpoint;
  std::size_t first_under_hash = 0;
  for (std::size_t i = 0; i < hashed.size(); ++i) {
    checkpoint.step();
    const auto [hash, index] = hashed[i];
    if (i == 0 || hashed[i - 1].first != hash) first_under_hash = distinct_.size();
    const bool seen = std::any_of(
        distinct_.begin() + static_cast<std::ptrdiff_t>(first_under_hash), distinct_.end(),
        [&](const auto& other) { return Value::equals(other.second, values[index]); });
    if (!seen) distinct_.emplace_back(hash, values[index]);
  }
}

// ---- ValueTable ---------------------------------------------------------------------------------

namespace {

// Places in use at most 4/5 of the places.
constexpr bool fits(std::size_t used, std::size_t capacity) { return used * 5 <= capacity * 4; }

}  // namespace

void ValueTable::reserve(std::size_t count) {
  std::size_t capacity = std::max<std::size_t>(places_.size(), 16);
  while (!fits(count, capacity)) capacity *= 2;
  if (capacity != places_.size()) grow(capacity);
}

// Entries go to places spread over the whole table: a bulk of them fetches each home place this
// many entries ahead, so that the fetches overlap.
constexpr std::size_t kFetchAhead = 16;

void ValueTable::fetch_home(std::uint32_t hash) const noexcept {
  __builtin_prefetch(&places_[home(hash)], 1);
}

void ValueTable::grow(std::size_t capacity) {
  ValueTable fresh;
  fresh.places_.resize(capacity);
  for (std::size_t at = 0; at < places_.size(); ++at) {
    if (at + kFetchAhead < places_.size()) fresh.fetch_home(places_[at + kFetchAhead].hash);
    if (!places_[at].vacant()) fresh.place(places_[at].hash, places_[at].ref());
  }
  places_ = std::move(fresh.places_);
}

void ValueTable::insert_all(std::span<const Entry> entries) {
  reserve(used_ + entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + kFetchAhead < entries.size()) fetch_home(entries[i + kFetchAhead].hash);
    insert(entries[i].hash, entries[i].id);
  }
}

void ValueTable::place(std::uint32_t hash, std::uint64_t ref) noexcept {
  std::size_t at = home(hash);
  while (!places_[at].vacant()) at = next(at);
  places_[at].hold(hash, ref);
}

void ValueTable::insert(std::uint32_t hash, NodeId id) {
  if (!fits(used_ + 1, places_.size())) grow(std::max<std::size_t>(16, places_.size() * 2));
  // The places of the run from the hash's home that hold it: a group, or up to kInlineDuplicates
  // nodes.
  std::size_t same[kInlineDuplicates];
  std::size_t count = 0;
  for (std::size_t at = home(hash); !places_[at].vacant() && count < kInlineDuplicates;
       at = next(at)) {
    if (places_[at].hash != hash) continue;
    const std::uint64_t ref = places_[at].ref();
    if ((ref & kGroup) != 0) {
      groups_[ref & ~kGroup]->insert(id);
      ++nodes_;
      return;
    }
    same[count++] = at;
  }
  if (count < kInlineDuplicates) {
    place(hash, id);
    ++used_;
    ++nodes_;
    return;
  }
  // One node more than the array keeps under one hash: they move to a group. Room is made for
  // every group's index among the free ones, so that erase can free a group without allocating.
  auto group = std::make_unique<HashSet<NodeId>>();
  for (const std::size_t at : same) group->insert(static_cast<NodeId>(places_[at].ref()));
  group->insert(id);
  free_groups_.reserve(groups_.size() + 1);
  std::uint32_t index;
  if (!free_groups_.empty()) {
    index = free_groups_.back();
    free_groups_.pop_back();
    groups_[index] = std::move(group);
  } else {
    index = static_cast<std::uint32_t>(groups_.size());
    groups_.push_back(std::move(group));
  }
  // The first of them becomes the group's entry; vacating the others moves later entries of the
  // run back, so each is looked for again from the home.
  places_[same[0]].hold(hash, kGroup | index);
  for (std::size_t moved = 1; moved < kInlineDuplicates; ++moved) {
    for (std::size_t at = home(hash); !places_[at].vacant(); at = next(at)) {
      if (places_[at].hash == hash && (places_[at].ref() & kGroup) == 0) {
        vacate(at);
        break;
      }
    }
  }
  used_ -= kInlineDuplicates - 1;
  ++nodes_;
}

void ValueTable::erase(std::uint32_t hash, NodeId id) noexcept {
  if (used_ == 0) return;
  for (std::size_t at = home(hash); !places_[at].vacant(); at = next(at)) {
    if (places_[at].hash != hash) continue;
    const std::uint64_t ref = places_[at].ref();
    if ((ref & kGroup) == 0) {
      if (ref != id) continue;
      vacate(at);
      --used_;
      --nodes_;
      return;
    }
    const auto index = static_cast<std::uint32_t>(ref & ~kGroup);
    HashSet<NodeId>& group = *groups_[index];
    if (group.erase(id) == 0) return;
    --nodes_;
    if (group.empty()) {
      groups_[index].reset();
      free_groups_.push_back(index);
      vacate(at);
      --used_;
    }
    return;
  }
}

void ValueTable::vacate(std::size_t at) noexcept {
  std::size_t hole = at;
  for (std::size_t from = next(at); !places_[from].vacant(); from = next(from)) {
    const std::size_t wanted = home(places_[from].hash);
    // The entry may fill the hole when its home is not in the cyclic range (hole, from].
    const bool stays =
        hole <= from ? (wanted > hole && wanted <= from) : (wanted > hole || wanted <= from);
    if (stays) continue;
    places_[hole] = places_[from];
    hole = from;
  }
  places_[hole] = Place();
}

std::size_t ValueTable::nodes_under(std::uint32_t hash) const noexcept {
  if (used_ == 0) return 0;
  std::size_t nodes = 0;
  for (std::size_t at = home(hash); !places_[at].vacant(); at = next(at)) {
    if (places_[at].hash != hash) continue;
    const std::uint64_t ref = places_[at].ref();
    nodes += (ref & kGroup) == 0 ? 1 : groups_[ref & ~kGroup]->size();
  }
  return nodes;
}

std::size_t ValueTable::memory_bytes() const noexcept {
  std::size_t bytes = places_.capacity() * sizeof(Place) + groups_.capacity() * sizeof(groups_[0]) +
                      free_groups_.capacity() * sizeof(std::uint32_t);
  for (const auto& group : groups_) {
    if (group) bytes += sizeof(*group) + group->capacity() * (sizeof(NodeId) + 1);
  }
  return bytes;
}

// ---- PropertyLookup -----------------------------------------------------------------------------

template <typename Table>
PropertyLookup::KeptTable<Table>* PropertyLookup::take_recent(Tables<Table>& tables,
                                                              LookupLabel label,
                                                              std::string_view key) const {
  const auto found = std::find_if(tables.begin(), tables.end(), [&](const auto& kept) {
    return kept->key == key && kept->label == label;
  });
  if (found == tables.end()) return nullptr;
  std::rotate(tables.begin(), found, found + 1);
  tables.front()->asked = ++asks_;
  return tables.front().get();
}

template PropertyLookup::Kept* PropertyLookup::take_recent(Tables<ValueTable>&, LookupLabel,
                                                           std::string_view) const;
template PropertyLookup::KeptOrdered* PropertyLookup::take_recent(Tables<OrderedTable>&,
                                                                  LookupLabel,
                                                                  std::string_view) const;

template <typename Table>
void PropertyLookup::keep(Tables<Table>& tables, std::unique_ptr<KeptTable<Table>> table,
                          std::size_t budget) const {
  table->asked = ++asks_;
  // The tables most recently asked that fit beside it, of both kinds: each list is most recently
  // asked first, so they are taken in turn as from one list.
  std::size_t bytes = table->table.memory_bytes();
  std::size_t values = 0;
  std::size_t ordered = 0;
  for (;;) {
    const bool value_next =
        values < tables_.size() &&
        (ordered == ordered_.size() || tables_[values]->asked > ordered_[ordered]->asked);
    std::size_t next_bytes = 0;
    if (value_next) {
      next_bytes = tables_[values]->table.memory_bytes();
    } else if (ordered < ordered_.size()) {
      next_bytes = ordered_[ordered]->table.memory_bytes();
    } else {
      break;
    }
    if (bytes + next_bytes > budget) break;
    bytes += next_bytes;
    ++(value_next ? values : ordered);
  }
  tables_.resize(values);
  ordered_.resize(ordered);
  tables.insert(tables.begin(), std::move(table));
}

template void PropertyLookup::keep(Tables<ValueTable>&, std::unique_ptr<Kept>, std::size_t) const;
template void PropertyLookup::keep(Tables<OrderedTable>&, std::unique_ptr<KeptOrdered>,
                                   std::size_t) const;

// ---- RangeKeys ----------------------------------------------------------------------------------

std::optional<RangeKeys> RangeKeys::of(const ValueRange& range) {
  RangeKeys keys;
  if (range.prefix) {
    // STARTS WITH gives null for anything but a text; a text's keys are those that begin with the
    // prefix's first eight bytes.
    if (!range.prefix->is(ValueKind::String)) {
      keys.empty_ = true;
      return keys;
    }
    const std::string_view prefix = range.prefix->as_string();
    keys.class_ = OrderClass::String;
    keys.low_side_.key = text_key(prefix);
    keys.high_side_.key =
        keys.low_side_.key | (prefix.size() >= 8 ? 0 : ~std::uint64_t{0} >> (8 * prefix.size()));
    return keys;
  }
  std::optional<OrderClass> order_class;
  const auto bound = [&](const std::optional<Value>& value, bool inclusive, Side& side) {
    side.bounded = value.has_value();
    if (!value) return true;
    // Null, and NaN, compare as neither less nor greater than any value.
    if (value->is_null() || (value->is(ValueKind::Float) && std::isnan(value->as_float()))) {
      keys.empty_ = true;
      return true;
    }
    const std::optional<OrderKey> bound_key = order_key(*value);
    if (!bound_key) return false;
    if (order_class && *order_class != bound_key->order_class) keys.empty_ = true;
    order_class = bound_key->order_class;
    side = Side{bound_key->key, true, inclusive, key_is_exact(*value)};
    return true;
  };
  if (!bound(range.lower, range.lower_inclusive, keys.low_side_) ||
      !bound(range.upper, range.upper_inclusive, keys.high_side_)) {
    return std::nullopt;
  }
  if (order_class) keys.class_ = *order_class;
  // An exact bound that excludes its own key starts (ends) at the next key: every value there is
  // beyond it.
  Side& low = keys.low_side_;
  Side& high = keys.high_side_;
  if (!low.bounded) low = Side{0, false, true, true};
  if (!high.bounded) high = Side{~std::uint64_t{0}, false, true, true};
  if (low.exact && !low.inclusive) {
    keys.empty_ = keys.empty_ || low.key == ~std::uint64_t{0};
    low = Side{low.key + 1, true, true, true};
  }
  if (high.exact && !high.inclusive) {
    keys.empty_ = keys.empty_ || high.key == 0;
    high = Side{high.key - 1, true, true, true};
  }
  keys.empty_ = keys.empty_ || low.key > high.key;
  return keys;
}

bool RangeKeys::passes(const ValueRange& range, const Value& value) const {
  if (range.prefix) {
    return value.is(ValueKind::String) && value.as_string().starts_with(range.prefix->as_string());
  }
  if (range.lower) {
    const std::partial_ordering order = Value::partial_cmp(value, *range.lower);
    if (order == std::partial_ordering::unordered || order < 0 ||
        (order == 0 && !range.lower_inclusive)) {
      return false;
    }
  }
  if (range.upper) {
    const std::partial_ordering order = Value::partial_cmp(value, *range.upper);
    if (order == std::partial_ordering::unordered || order > 0 ||
        (order == 0 && !range.upper_inclusive)) {
      return false;
    }
  }
  return true;
}

namespace {

// Whether a node with `labels` is searched by a table of `table_label`; whether the one label added
// to or removed from a node moves it into or out of such a table (none of every node).
bool under(const TextList& labels, const std::optional<std::string>& table_label) {
  return !table_label || std::any_of(labels.begin(), labels.end(), [&](const Str& label) {
    return label.view() == *table_label;
  });
}
bool under(std::string_view label, const std::optional<std::string>& table_label) {
  return table_label && label == *table_label;
}

void add(ValueTable& table, NodeId id, const Value* value) {
  if (value == nullptr || value->is_null()) return;
  const auto hash = lookup_hash(*value);
  if (hash) table.insert(*hash, id);
  table.count_value(*value, hash.has_value(), true);
}

void take(ValueTable& table, NodeId id, const Value* value) noexcept {
  if (value == nullptr || value->is_null()) return;
  const auto hash = lookup_hash(*value);
  if (hash) table.erase(*hash, id);
  table.count_value(*value, hash.has_value(), false);
}

void add(OrderedTable& table, NodeId id, const Value* value) {
  if (value == nullptr) return;
  const std::optional<OrderKey> key = order_key(*value);
  if (!key) return;
  // A table that cannot hold the node is dropped, as one that runs out of memory following it.
  if (id > OrderedTable::kMaxId) throw std::bad_alloc();
  table.insert(*key, id);
}

void take(OrderedTable& table, NodeId id, const Value* value) noexcept {
  if (value == nullptr) return;
  if (const auto key = order_key(*value)) table.erase(*key, id);
}

// Calls `follow(table)` for each of `tables` under one of `labels`, dropping a table whose
// `follow` runs out of memory.
template <typename Tables, typename Labels, typename Follow>
void follow_tables(Tables& tables, const Labels& labels, Follow& follow) noexcept {
  for (std::size_t t = 0; t < tables.size();) {
    try {
      if (under(labels, tables[t]->label)) follow(*tables[t]);
      ++t;
    } catch (const std::bad_alloc&) {
      tables.erase(tables.begin() + static_cast<std::ptrdiff_t>(t));
    }
  }
}

}  // namespace

template <typename Labels, typename Follow>
void PropertyLookup::for_tables_of(const Labels& labels, Follow&& follow) noexcept {
  follow_tables(tables_, labels, follow);
  follow_tables(ordered_, labels, follow);
}

template <typename Labels>
void PropertyLookup::follow_node(const Labels& labels, NodeId id, const ValueMap& properties,
                                 bool added) noexcept {
  for_tables_of(labels, [&](auto& kept) {
    const Value* value = properties.find(kept.key);
    if (added) {
      add(kept.table, id, value);
    } else {
      take(kept.table, id, value);
    }
  });
}

void PropertyLookup::on(const changes::NodeAdded& added) noexcept {
  follow_node(added.labels, added.id, added.properties, true);
}

void PropertyLookup::on(const changes::NodeRemoved& removed) noexcept {
  follow_node(removed.labels, removed.id, removed.properties, false);
}

void PropertyLookup::on(const changes::LabelAdded& added) noexcept {
  follow_node(added.label, added.id, added.properties, true);
}

void PropertyLookup::on(const changes::LabelRemoved& removed) noexcept {
  follow_node(removed.label, removed.id, removed.properties, false);
}

void PropertyLookup::on(const changes::NodePropertySet& set) noexcept {
  for_tables_of(set.owner.labels, [&](auto& kept) {
    if (kept.key != set.key) return;
    take(kept.table, set.owner.id, set.previous);
    add(kept.table, set.owner.id, &set.value);
  });
}

void PropertyLookup::on(const changes::NodePropertyRemoved& removed) noexcept {
  for_tables_of(removed.owner.labels, [&](auto& kept) {
    if (kept.key == removed.key) take(kept.table, removed.owner.id, &removed.previous);
  });
}

void PropertyLookup::on(const changes::NodePropertiesReplaced& replaced) noexcept {
  for_tables_of(replaced.owner.labels, [&](auto& kept) {
    take(kept.table, replaced.owner.id, replaced.previous.find(kept.key));
    add(kept.table, replaced.owner.id, replaced.properties.find(kept.key));
  });
}

}  // namespace kestrin
