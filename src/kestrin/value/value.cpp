#include "kestrin/value/value.hpp"

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <new>

namespace kestrin {

// ---- texts --------------------------------------------------------------------------------------

StringPayload* StringPayload::create(std::string_view text) {
  // `data` already holds one byte: the terminating NUL.
  void* memory = ::operator new(sizeof(StringPayload) + text.size());
  auto* payload = new (memory) StringPayload();
  payload->size = text.size();
  if (!text.empty()) std::memcpy(payload->data, text.data(), text.size());
  payload->data[text.size()] = '\0';
  return payload;
}

Str::Str(std::string_view text) {
  if (!text.empty()) payload_ = Ref<StringPayload>::adopt(StringPayload::create(text));
}

Value Value::string(std::string_view text) {
  return Value(ValueKind::String, StringPayload::create(text));
}

// ---- destruction --------------------------------------------------------------------------------

namespace {

// Payloads whose count reached zero while another payload was being destroyed.
thread_local Payload* dead_queue = nullptr;
thread_local bool destroying = false;

void free_payload(Payload* payload) noexcept {
  switch (payload->kind) {
    case PayloadKind::String: {
      auto* string = static_cast<StringPayload*>(payload);
      string->~StringPayload();
      ::operator delete(string);
      return;
    }
    case PayloadKind::List: delete static_cast<ListPayload*>(payload); return;
    case PayloadKind::Map: delete static_cast<MapPayload*>(payload); return;
    case PayloadKind::Node: delete static_cast<NodePayload*>(payload); return;
    case PayloadKind::Relationship: delete static_cast<RelationshipPayload*>(payload); return;
    case PayloadKind::Path: delete static_cast<PathPayload*>(payload); return;
    case PayloadKind::DateTime: delete static_cast<DateTimePayload*>(payload); return;
    case PayloadKind::Duration: delete static_cast<DurationPayload*>(payload); return;
    case PayloadKind::ExtendedLocalDateTime:
      delete static_cast<ExtendedLocalDateTimePayload*>(payload);
      return;
    case PayloadKind::TextList: delete static_cast<TextListPayload*>(payload); return;
  }
}

}  // namespace

void destroy_payload(Payload* payload) noexcept {
  if (destroying) {
    // Freeing this payload now would recurse into its children; queue it instead.
    payload->next_dead = dead_queue;
    dead_queue = payload;
    return;
  }
  destroying = true;
  free_payload(payload);
  while (dead_queue != nullptr) {
    Payload* next = dead_queue;
    dead_queue = next->next_dead;
    free_payload(next);
  }
  destroying = false;
}

// ---- ValueMap -----------------------------------------------------------------------------------

namespace {
// Maps with more entries than this keep a hash index.
constexpr std::size_t kIndexThreshold = 8;
}  // namespace

struct MapPayload::Index {
  absl::flat_hash_map<std::string_view, std::uint32_t> positions;
};

MapPayload::MapPayload() : Payload(PayloadKind::Map) {}
MapPayload::~MapPayload() = default;

std::size_t ValueMap::position_of(std::string_view key) const {
  if (!payload_) return kNotFound;
  const std::vector<MapEntry>& entries = payload_->entries;
  if (entries.size() <= kIndexThreshold) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].key.view() == key) return i;
    }
    return kNotFound;
  }
  auto& index = payload_->index;
  if (!index) {
    index = std::make_unique<MapPayload::Index>();
    index->positions.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      index->positions.emplace(entries[i].key.view(), static_cast<std::uint32_t>(i));
    }
  }
  auto it = index->positions.find(key);
  return it == index->positions.end() ? kNotFound : it->second;
}

const Value* ValueMap::find(std::string_view key) const {
  const std::size_t position = position_of(key);
  return position == kNotFound ? nullptr : &payload_->entries[position].value;
}

MapPayload& ValueMap::mutable_payload() {
  if (!payload_) {
    payload_ = Ref<MapPayload>::adopt(new MapPayload());
  } else if (!payload_.unique()) {
    auto copy = Ref<MapPayload>::adopt(new MapPayload());
    copy->entries = payload_->entries;
    payload_ = std::move(copy);
  }
  return *payload_;
}

void ValueMap::insert(Str key, Value value) {
  const std::size_t position = position_of(key.view());
  if (position != kNotFound) {
    mutable_payload().entries[position].value = std::move(value);
    return;
  }
  append_new(std::move(key), std::move(value));
}

void ValueMap::append_new(Str key, Value value) {
  MapPayload& payload = mutable_payload();
  payload.entries.push_back(MapEntry{std::move(key), std::move(value)});
  if (payload.index) {
    payload.index->positions.emplace(payload.entries.back().key.view(),
                                     static_cast<std::uint32_t>(payload.entries.size() - 1));
  }
}

bool ValueMap::erase(std::string_view key) {
  const std::size_t position = position_of(key);
  if (position == kNotFound) return false;
  MapPayload& payload = mutable_payload();
  payload.entries.erase(payload.entries.begin() + static_cast<std::ptrdiff_t>(position));
  payload.index.reset();
  return true;
}

void ValueMap::reserve(std::size_t n) { mutable_payload().entries.reserve(n); }

}  // namespace kestrin
