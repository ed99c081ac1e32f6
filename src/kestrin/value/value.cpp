// The out-of-line parts of values: text payloads, the iterative destruction of nested payloads, and
// the map payload with the ValueMap operations built on it.
#include "kestrin/value/value.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "kestrin/common/hash_table.hpp"
#include "kestrin/common/interrupt.hpp"

namespace kestrin {

// ---- texts --------------------------------------------------------------------------------------

StringPayload* StringPayload::create(std::string_view text, std::size_t room) {
  std::uint8_t form = 0;
  if (room > text.size()) {
    form = static_cast<std::uint8_t>(std::bit_width(room - 1));
    room = std::size_t{1} << form;
  } else {
    room = text.size();
  }
  // `data` already holds one byte: the terminating NUL.
  void* memory = ::operator new(sizeof(StringPayload) + room);
  auto* payload = new (memory) StringPayload();
  payload->form = form;
  payload->size = text.size();
  if (!text.empty()) std::memcpy(payload->data, text.data(), text.size());
  payload->data[text.size()] = '\0';
  return payload;
}

Str::Str(std::string_view text) {
  if (!text.empty()) payload_ = Ref<StringPayload>::adopt(StringPayload::create(text));
}

Value Value::payload_string(std::string_view text) {
  return Value(ValueKind::String, StringPayload::create(text));
}

bool Value::append_string(std::string_view text) {
  KESTRIN_DCHECK(kind_ == ValueKind::String);
  const std::string_view own = as_string();
  if (!unique_payload()) {
    std::string joined;
    joined.reserve(own.size() + text.size());
    joined.append(own).append(text);
    *this = string(joined);
    return false;
  }
  auto* payload = static_cast<StringPayload*>(u_.payload);
  const std::size_t size = own.size() + text.size();
  if (size > payload->room()) {
    auto* grown = StringPayload::create(own, size);
    release(payload);
    u_.payload = payload = grown;
  }
  std::memcpy(payload->data + payload->size, text.data(), text.size());
  payload->size = size;
  payload->data[size] = '\0';
  return true;
}

// ---- paths --------------------------------------------------------------------------------------

void PathPayload::assemble() {
  const PendingPath& path = *pending;
  // Charged without consulting the interrupt hook: a path is read where nothing may throw it.
  charge_work_unchecked(path.length);
  PathValue assembled;
  assembled.nodes.reserve(path.length + 1);
  assembled.relationships.reserve(path.length);
  assembled.nodes.push_back(path.start);
  std::vector<const PathStep*> steps;
  for (const PathPiece& piece : path.pieces) {
    if (!piece.segment) {
      assembled.relationships.push_back(piece.relationship);
    } else {
      steps.resize(piece.length);
      const PathStep* step = piece.segment.get();
      for (std::size_t i = piece.length; i-- > 0; step = step->before.get()) steps[i] = step;
      for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        assembled.relationships.push_back(steps[i]->relationship.as_relationship());
        assembled.nodes.push_back(steps[i]->node);
      }
      assembled.relationships.push_back(steps.back()->relationship.as_relationship());
    }
    assembled.nodes.push_back(piece.end);
  }
  value = std::move(assembled);
  pending.reset();
}

void StepListPayload::build() {
  // Charged without consulting the interrupt hook, as for a path.
  charge_work_unchecked(length);
  std::vector<Value> built(length);
  const PathStep* step = last.get();
  for (std::size_t i = length; i-- > 0; step = step->before.get()) {
    built[i] = step->relationship;
  }
  items = std::move(built);
  last = Ref<PathStep>();
}

const Value& StepListPayload::step(std::size_t index) const noexcept {
  KESTRIN_DCHECK(last && index < length);
  if (index == 0) return first->relationship;
  const PathStep* step = last.get();
  for (std::size_t i = length - 1; i > index; --i) step = step->before.get();
  return step->relationship;
}

// ---- destruction --------------------------------------------------------------------------------

namespace {

// Payloads whose count reached zero while another payload was being destroyed.
struct DestructionQueue {
  Payload* head = nullptr;
  bool destroying = false;
};
thread_local DestructionQueue destruction_queue;

// The calling thread's queue, found by a call: its caller keeps the address, where the compiler
// would look the thread-local variable up again after every call the caller makes.
[[gnu::noinline]] DestructionQueue& this_threads_queue() noexcept { return destruction_queue; }

// Frees a list none of whose items holds a payload without visiting them: their destructors would
// do nothing, so the vector's destructor, which would visit each, is not run (nothing depends on
// it but the return of the buffer, done here with the allocator the vector took it from).
void free_inline_list(ListPayload* list) noexcept {
  std::vector<Value>& items = list->items;
  if (items.capacity() != 0) std::allocator<Value>().deallocate(items.data(), items.capacity());
  ::operator delete(list, sizeof(ListPayload));
}

void free_payload(Payload* payload) noexcept {
  switch (payload->kind) {
    case PayloadKind::String: {
      auto* string = static_cast<StringPayload*>(payload);
      string->~StringPayload();
      ::operator delete(string);
      return;
    }
    case PayloadKind::List: {
      auto* list = static_cast<ListPayload*>(payload);
      if (list->form == ListPayload::kInlineItems) {
        free_inline_list(list);
      } else {
        delete list;
      }
      return;
    }
    case PayloadKind::Map: MapPayload::destroy(static_cast<MapPayload*>(payload)); return;
    case PayloadKind::Node: delete static_cast<NodePayload*>(payload); return;
    case PayloadKind::Relationship: delete static_cast<RelationshipPayload*>(payload); return;
    case PayloadKind::Path: delete static_cast<PathPayload*>(payload); return;
    case PayloadKind::DateTime: delete static_cast<DateTimePayload*>(payload); return;
    case PayloadKind::Duration: delete static_cast<DurationPayload*>(payload); return;
    case PayloadKind::ExtendedLocalDateTime:
      delete static_cast<ExtendedLocalDateTimePayload*>(payload);
      return;
    case PayloadKind::TextList: delete static_cast<TextListPayload*>(payload); return;
    case PayloadKind::PathStep: delete static_cast<PathStep*>(payload); return;
    case PayloadKind::StepList: delete static_cast<StepListPayload*>(payload); return;
  }
}

// Frees the payloads queued while `queue` was destroying, and those their freeing queues.
void free_queued(DestructionQueue& queue) noexcept {
  while (queue.head != nullptr) {
    Payload* next = queue.head;
    queue.head = next->next_dead;
    free_payload(next);
  }
}

}  // namespace

void destroy_payload(Payload* payload) noexcept {
  DestructionQueue& queue = this_threads_queue();
  if (queue.destroying) {
    // Freeing this payload now would recurse into its children; queue it instead.
    payload->next_dead = queue.head;
    queue.head = payload;
    return;
  }
  queue.destroying = true;
  free_payload(payload);
  free_queued(queue);
  queue.destroying = false;
}

void Value::destroy_run(Value* values, std::size_t count) noexcept {
  DestructionQueue& queue = this_threads_queue();
  if (queue.destroying) {
    std::destroy_n(values, count);  // each payload that dies is queued
    return;
  }
  queue.destroying = true;
  for (Value* value = values; value != values + count; ++value) {
    if (!value->has_payload() || --value->u_.payload->refs != 0) continue;
    free_payload(value->u_.payload);
    free_queued(queue);
  }
  queue.destroying = false;
}

// ---- ValueMap -----------------------------------------------------------------------------------

// The hash index of a large map: open addressing over entry positions, with linear probing. A slot
// holds an entry's position plus one, 0 when empty. The table is kept at most half full, so every
// probe ends. Its only storage is one vector, grown by building the larger one aside: an allocation
// failure leaves the index as it was.
struct MapPayload::Index {
  std::vector<std::uint32_t> slots;  // a power of two of them

  // An index of `entries` with room for at least `room` of them.
  static std::unique_ptr<Index> build(std::span<const MapEntry> entries, std::size_t room) {
    auto index = std::make_unique<Index>();
    index->slots.assign(std::bit_ceil(std::max<std::size_t>(16, 2 * room)), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) index->add(entries, i);
    return index;
  }

  bool has_room_for(std::size_t count) const { return 2 * count <= slots.size(); }

  // Records entry `position`. REQUIRES: has_room_for(position + 1); the key is not recorded.
  void add(std::span<const MapEntry> entries, std::size_t position) {
    std::size_t slot = start(entries[position].key.view());
    while (slots[slot] != 0) slot = (slot + 1) & (slots.size() - 1);
    slots[slot] = static_cast<std::uint32_t>(position + 1);
  }

  // Forgets entry `position`. REQUIRES: it is recorded, and so is every entry the slots name.
  void remove(std::span<const MapEntry> entries, std::size_t position) noexcept {
    const std::size_t mask = slots.size() - 1;
    std::size_t hole = start(entries[position].key.view());
    while (slots[hole] != position + 1) hole = (hole + 1) & mask;
    // The later slots of the run move back into the hole, each unless that would put it before
    // the slot its key starts at, so that every key is still found from its start without a gap.
    for (std::size_t slot = (hole + 1) & mask; slots[slot] != 0; slot = (slot + 1) & mask) {
      const std::size_t home = start(entries[slots[slot] - 1].key.view());
      if (((slot - home) & mask) >= ((slot - hole) & mask)) {
        slots[hole] = slots[slot];
        hole = slot;
      }
    }
    slots[hole] = 0;
  }

  std::size_t find(std::span<const MapEntry> entries, std::string_view key) const {
    for (std::size_t slot = start(key);; slot = (slot + 1) & (slots.size() - 1)) {
      const std::uint32_t held = slots[slot];
      if (held == 0) return static_cast<std::size_t>(-1);
      if (entries[held - 1].key.view() == key) return held - 1;
    }
  }

 private:
  std::size_t start(std::string_view key) const { return TextHash{}(key) & (slots.size() - 1); }
};

// A one-entry map is one allocation: the payload's header and the entry, nothing more; trailing
// entries start where that entry is.
static_assert(sizeof(MapPayload) == sizeof(Payload) + sizeof(MapEntry));

MapPayload* MapPayload::make(std::size_t room) {
  if (room <= kMostTrailing) {
    room = std::max<std::size_t>(room, 1);
    void* memory = ::operator new(sizeof(Payload) + room * sizeof(MapEntry));
    auto* payload = new (memory) MapPayload();
    payload->small_room = static_cast<std::uint8_t>(room);
    return payload;
  }
  auto* payload = new (::operator new(sizeof(MapPayload))) MapPayload();
  payload->small_room = 1;
  try {
    payload->spill(room);
  } catch (...) {
    destroy(payload);
    throw;
  }
  return payload;
}

void MapPayload::destroy(MapPayload* payload) noexcept {
  payload->~MapPayload();
  ::operator delete(payload);
}

MapPayload::~MapPayload() {
  MapEntry* items = data();
  for (std::size_t i = 0, n = size(); i < n; ++i) items[i].~MapEntry();
  if (form == kSpilled) {
    delete storage_.spilled.index;
    ::operator delete(storage_.spilled.items);
  }
}

void MapPayload::spill(std::size_t room) {
  // Positions are 32-bit in the index; no map comes near that many entries.
  if (room > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
  auto* items = static_cast<MapEntry*>(::operator new(room * sizeof(MapEntry)));
  const std::size_t count = size();
  MapEntry* old = data();
  for (std::size_t i = 0; i < count; ++i) {
    new (items + i) MapEntry(std::move(old[i]));
    old[i].~MapEntry();
  }
  Index* index = nullptr;
  if (form == kSpilled) {
    index = storage_.spilled.index;
    ::operator delete(storage_.spilled.items);
  }
  // The old entries are gone: their place (inside the payload) now holds the spilled form.
  storage_.spilled =
      Spilled{items, static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(room), index};
  form = kSpilled;
}

void MapPayload::push_back(MapEntry entry) {
  if (size() == capacity()) spill(2 * size());
  if (form == kTrailing) {
    new (&storage_.one + small_count) MapEntry(std::move(entry));
    ++small_count;
    return;
  }
  Spilled& spilled = storage_.spilled;
  new (spilled.items + spilled.size) MapEntry(std::move(entry));
  ++spilled.size;
}

void MapPayload::resize_in_room(std::size_t count) noexcept {
  MapEntry* items = data();
  for (std::size_t i = count; i < size(); ++i) items[i].~MapEntry();
  for (std::size_t i = size(); i < count; ++i) new (items + i) MapEntry();
  if (form == kSpilled) {
    storage_.spilled.size = static_cast<std::uint32_t>(count);
  } else {
    small_count = static_cast<std::uint8_t>(count);
  }
}

void MapPayload::take_at(std::span<PlacedEntry> taken) noexcept {
  MapEntry* items = data();
  const std::size_t count = size();
  const std::size_t first = taken.front().position;
  if (Index* index = this->index()) {
    if (first + taken.size() == count) {
      // Only the last entries go: the others keep their positions, and the index its use.
      for (const PlacedEntry& placed : taken) index->remove({items, count}, placed.position);
    } else {
      set_index(nullptr);
    }
  }
  std::size_t kept = first;
  std::size_t next = 0;
  for (std::size_t from = first; from < count; ++from) {
    if (next < taken.size() && taken[next].position == from) {
      taken[next++].entry = std::move(items[from]);
    } else {
      items[kept++] = std::move(items[from]);
    }
  }
  resize_in_room(kept);
}

void MapPayload::put_back(std::span<PlacedEntry> placed) noexcept {
  const std::size_t count = size();
  const std::size_t total = count + placed.size();
  // Entries that all go after the others move none: the index keeps its use if it has room.
  Index* index = this->index();
  if (index != nullptr && !(placed.front().position >= count && index->has_room_for(total))) {
    set_index(nullptr);
    index = nullptr;
  }
  resize_in_room(total);
  MapEntry* items = data();
  // From the back: the entries below `from` are still to move, the places from `to` on are done.
  std::size_t from = count;
  std::size_t to = total;
  for (std::size_t j = placed.size(); j-- > 0;) {
    const std::size_t position = std::min(placed[j].position, from + j);
    while (to - 1 > position) items[--to] = std::move(items[--from]);
    items[--to] = std::move(placed[j].entry);
    placed[j].position = to;
  }
  if (index != nullptr) {
    for (const PlacedEntry& entry : placed) index->add({items, total}, entry.position);
  }
}

void MapPayload::reserve(std::size_t count) {
  if (count > capacity()) spill(count);
}

MapPayload* MapPayload::copy(const MapPayload& original, std::size_t room) {
  MapPayload* payload = make(std::max(original.capacity(), room));
  const MapEntry* items = original.data();
  for (std::size_t i = 0, n = original.size(); i < n; ++i) payload->push_back(items[i]);  // in room
  return payload;
}

void MapPayload::set_index(std::unique_ptr<Index> index) const noexcept {
  delete storage_.spilled.index;
  storage_.spilled.index = index.release();
}

std::size_t ValueMap::position_of(std::string_view key) const {
  if (!payload_) return kNotFound;
  const std::span<const MapEntry> entries(payload_->data(), payload_->size());
  if (entries.size() > kIndexThreshold) {
    // Without memory for the index the map is searched without it: a look-up never fails.
    if (!payload_->index()) {
      try {
        payload_->set_index(MapPayload::Index::build(entries, entries.size()));
      } catch (const std::bad_alloc&) {
      }
    }
    if (const MapPayload::Index* index = payload_->index()) return index->find(entries, key);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].key.view() == key) return i;
  }
  return kNotFound;
}

MapPayload& ValueMap::mutable_payload(std::size_t room) {
  if (!payload_) {
    payload_ = Ref<MapPayload>::adopt(MapPayload::make(room));
  } else if (!payload_.unique()) {
    payload_ = Ref<MapPayload>::adopt(MapPayload::copy(*payload_, room));
  }
  return *payload_;
}

void ValueMap::insert(Str key, Value value) {
  const std::size_t position = position_of(key.view());
  if (position != kNotFound) {
    mutable_payload().data()[position].value = std::move(value);
    return;
  }
  append_new(std::move(key), std::move(value));
}

ValueMap::Exchanged ValueMap::exchange(Str key, Value value) {
  const std::size_t position = find_position(key.view());
  if (position == kNotFound) {
    append_new(std::move(key), std::move(value));
    return Exchanged{std::nullopt, size() - 1};
  }
  Value& stored = mutable_payload().data()[position].value;
  return Exchanged{std::exchange(stored, std::move(value)), position};
}

void ValueMap::take_at(std::span<PlacedEntry> taken) {
  if (!taken.empty()) mutable_payload().take_at(taken);
}

void ValueMap::put_back(std::span<PlacedEntry> placed) {
  if (placed.empty()) return;
  const std::size_t total = size() + placed.size();
  MapPayload& payload = mutable_payload(total);
  payload.reserve(total);
  payload.put_back(placed);
}

void ValueMap::append_new_elsewhere(Str key, Value value) {
  // A shared map is copied with room for the entry, so that nothing fails after the copy.
  MapPayload& payload = mutable_payload(size() + 1);
  const std::size_t count = payload.size();
  // Room in the index for the new entry comes first. Without memory for it the map goes without
  // an index (a cache of the entries): putting an entry back into the room it left never fails.
  if (payload.index() && !payload.index()->has_room_for(count + 1)) {
    try {
      payload.set_index(MapPayload::Index::build({payload.data(), count}, 2 * (count + 1)));
    } catch (const std::bad_alloc&) {
      payload.set_index(nullptr);
    }
  }
  payload.push_back(MapEntry{std::move(key), std::move(value)});
  if (MapPayload::Index* index = payload.index()) index->add({payload.data(), count + 1}, count);
}

std::optional<Value> ValueMap::take(std::string_view key) {
  const std::size_t position = position_of(key);
  if (position == kNotFound) return std::nullopt;
  PlacedEntry taken{position, {}};
  take_at({&taken, 1});
  return std::move(taken.entry.value);
}

void ValueMap::reserve(std::size_t n) { mutable_payload(n).reserve(n); }

}  // namespace kestrin
