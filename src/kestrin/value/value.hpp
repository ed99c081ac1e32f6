// Runtime values.
//
// `Value` is what the query engine computes with: a 16-byte tagged union of 18 kinds. Scalars, the
// small temporal kinds and texts of up to 14 bytes are held inline; longer texts, lists, maps,
// nodes, relationships, paths and the large temporal payloads are immutable payloads shared by
// reference count (payload.hpp), so copying a value never copies its contents and a copy is
// observably the same as a deep copy: nobody can change a payload that someone else can see.
// Mutating helpers (`ValueList::mutate`, `ValueMap::insert`, …) copy a shared payload first.
//
// `PropertyValue` (the stored form) is a `Value` that holds no node, relationship or path, at any
// depth; see property.hpp. A `Date` or `LocalDateTime` may carry the "stored as extended" mark,
// which only the stored form looks at (a stored extended date that lies in the ordinary range).
//
// Comparison, hashing and text forms are declared here and defined in compare.cpp and
// debug_text.cpp. They recurse into nested lists and maps and are bounded by kMaxValueDepth: a
// deeper value makes them throw Error (InvalidArgument). Destruction is iterative (payload.hpp).
#pragma once

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrin/common/check.hpp"
#include "kestrin/common/chunked_list.hpp"
#include "kestrin/common/room.hpp"
#include "kestrin/temporal/payloads.hpp"
#include "kestrin/value/payload.hpp"

namespace kestrin {

enum class ValueKind : std::uint8_t {
  Null,
  Boolean,
  Integer,
  Float,
  String,
  List,
  Map,
  Node,
  Relationship,
  Path,
  Date,
  Time,
  LocalTime,
  DateTime,
  LocalDateTime,
  Duration,
  ExtendedDate,
  ExtendedLocalDateTime,
};

inline constexpr int kValueKindCount = 18;

// Nesting depth of lists and maps up to which values are compared, hashed, printed and converted.
inline constexpr int kMaxValueDepth = 1000;

// Throws the Error (InvalidArgument) reported for a value nested deeper than kMaxValueDepth.
[[noreturn]] void throw_value_too_deep();
// Throws the Error (InvalidArgument) reported for a value nested deeper than the stack left on the
// running thread allows a walk over it to go.
[[noreturn]] void throw_value_too_deep_for_stack();

// The check of check_value_depth for levels from kShallowValueDepth on.
void check_deep_value(int depth);

// Levels of a value that fit in the stack reserve whatever walks them.
inline constexpr int kShallowValueDepth = 16;

// Checks one level of a recursion over a value at nesting level `depth`: throws the error of
// throw_value_too_deep beyond kMaxValueDepth, or that of throw_value_too_deep_for_stack when the
// stack left on the running thread runs short (looked at every kShallowValueDepth levels, so
// shallow values cost one comparison).
inline void check_value_depth(int depth) {
  if (depth >= kShallowValueDepth) [[unlikely]]
    check_deep_value(depth);
}

class Value;

// ---- Str: an immutable shared text --------------------------------------------------------------

// A text of `size` bytes followed by a NUL. Its allocation has room for `room()` bytes (and the
// NUL): exactly the text's, unless the text grew by appends in place (Value::append_string), which
// keep room for 2^`form` bytes so that a text built by appends costs time linear in its length.
struct StringPayload : Payload {
  std::size_t size;
  char data[1];  // `size` bytes followed by a NUL

  // A payload holding `text`, with room for at least `room` bytes of text (`room` >= its size).
  static StringPayload* create(std::string_view text, std::size_t room = 0);
  std::string_view view() const { return {data, size}; }
  std::size_t room() const { return form == 0 ? size : std::size_t{1} << form; }

 private:
  StringPayload() : Payload(PayloadKind::String), size(0), data{0} {}
};

class Str {
 public:
  Str() noexcept = default;  // the empty text
  explicit Str(std::string_view text);
  explicit Str(Ref<StringPayload> payload) noexcept : payload_(std::move(payload)) {}

  std::string_view view() const noexcept {
    return payload_ ? payload_->view() : std::string_view();
  }
  std::size_t size() const noexcept { return payload_ ? payload_->size : 0; }
  bool empty() const noexcept { return size() == 0; }
  const Ref<StringPayload>& payload() const noexcept { return payload_; }

  friend bool operator==(const Str& a, const Str& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const Str& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  Ref<StringPayload> payload_;
};

// ---- SharedVector: an immutable shared sequence with copy-on-write ---------------------------

template <typename T, PayloadKind K>
struct VectorPayload : Payload {
  // The `form` of a list none of whose items holds a payload, so that destroying them would do
  // nothing: such a list is freed without a visit of its items. Set by whoever builds the list
  // knowing that (ValueList::of_inline_values); cleared where the items may change in place.
  static constexpr std::uint8_t kInlineItems = 1;

  VectorPayload() : Payload(K) {}
  explicit VectorPayload(std::vector<T> values) : Payload(K), items(std::move(values)) {}
  std::vector<T> items;
};

template <typename T, PayloadKind K>
class SharedVector {
 public:
  using Payload = VectorPayload<T, K>;

  SharedVector() noexcept = default;  // empty
  explicit SharedVector(std::vector<T> items) {
    if (!items.empty()) payload_ = Ref<Payload>::adopt(new Payload(std::move(items)));
  }

  std::size_t size() const noexcept { return payload_ ? payload_->items.size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  const T& operator[](std::size_t i) const { return payload_->items[i]; }
  const T* begin() const noexcept { return payload_ ? payload_->items.data() : nullptr; }
  const T* end() const noexcept { return begin() + size(); }
  std::span<const T> span() const noexcept { return {begin(), size()}; }
  bool shares_with(const SharedVector& other) const noexcept {
    return payload_.get() == other.payload_.get();
  }

  // The items for changing in place, with room for `more` items beyond them. Items that are
  // shared are copied first, the copy keeping their room (an undo of a removal puts the item back
  // into it); the copy replaces them only once made, so a failure leaves everything as it was.
  std::vector<T>& mutate(std::size_t more = 0) {
    if (payload_ && payload_.unique()) {
      reserve_more(payload_->items, more);
      payload_->form = 0;
      return payload_->items;
    }
    auto copy = Ref<Payload>::adopt(new Payload());
    copy->items.reserve(payload_ ? std::max(payload_->items.capacity(), size() + more) : more);
    copy->items.assign(begin(), end());
    payload_ = std::move(copy);
    return payload_->items;
  }

  const Ref<Payload>& payload() const noexcept { return payload_; }
  explicit SharedVector(Ref<Payload> payload) noexcept : payload_(std::move(payload)) {}

 private:
  Ref<Payload> payload_;
};

// A list of texts: the labels of a node value.
using TextList = SharedVector<Str, PayloadKind::TextList>;

// ---- lists and maps -----------------------------------------------------------------------------

// A list of values shared by reference (see SharedVector).
class ValueList : public SharedVector<Value, PayloadKind::List> {
 public:
  using SharedVector::SharedVector;

  // The list of `count` values returned by `make()` in turn, none of which may hold a payload
  // (numbers, booleans, short texts...). It is freed without a visit of its items (a list of a
  // hundred million integers goes in the time it takes to return its memory), also when `make`
  // throws halfway.
  template <typename Make>
  static ValueList of_inline_values(std::size_t count, Make&& make);
};

struct MapEntry;
struct PlacedEntry;
struct MapPayload;

// Insertion-ordered map from text to Value, shared by reference with copy-on-write. Keys are
// unique; inserting a present key replaces its value in place; erasing keeps the order of the rest.
// Small maps are searched linearly; large ones keep a hash index.
class ValueMap {
 public:
  ValueMap() noexcept = default;

  std::size_t size() const noexcept;
  bool empty() const noexcept { return size() == 0; }
  const MapEntry* begin() const noexcept;
  const MapEntry* end() const noexcept;
  const MapEntry& entry(std::size_t i) const noexcept;

  // The value stored under `key`, or nullptr. Never fails: a large map that cannot get memory for
  // its index is searched without it.
  const Value* find(std::string_view key) const;
  // Where a key was last found: reading one key from many maps that share their key texts (the
  // records of a store) checks that place by identity before searching by text. A hint serves one
  // key text only, and only while the maps it was found in live.
  struct KeyHint {
    const void* text = nullptr;
    std::size_t position = 0;
  };
  const Value* find(std::string_view key, KeyHint& hint) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Inserts or replaces (keeping the key's position).
  void insert(Str key, Value value);
  void insert(std::string_view key, Value value);
  // What `exchange` did: the value it replaced (none when the key was new, then appended) and the
  // key's position.
  struct Exchanged;
  // Inserts or replaces like insert(), handing back what was there.
  Exchanged exchange(Str key, Value value);
  // Moves the entries at the positions of `taken` (ascending and distinct, each below size()) into
  // `taken`, the rest keeping their order: one pass over the entries from the first one taken. When
  // a shared map cannot be copied first, nothing changes.
  void take_at(std::span<PlacedEntry> taken);
  // Puts the entries of `placed` in at their positions (ascending and distinct; a position beyond
  // the entries before it comes right after them), the rest keeping their order, and sets each
  // position to where its entry went: the inverse of take_at, in one pass over the entries from
  // the first position. Putting entries back into the room take_at left never fails; a shared map
  // is copied first, with room for them. REQUIRES: their keys are not present.
  void put_back(std::span<PlacedEntry> placed);
  // The position of `key`, none when absent.
  std::optional<std::size_t> position(std::string_view key) const {
    const std::size_t found = find_position(key);
    return found == kNotFound ? std::nullopt : std::optional<std::size_t>(found);
  }
  // Appends without looking for the key. REQUIRES: `key` is not present.
  void append_new(Str key, Value value);
  // Removes `key` and returns its value; none when absent.
  std::optional<Value> take(std::string_view key);
  // Removes `key`; returns whether it was present.
  bool erase(std::string_view key);
  void reserve(std::size_t n);
  // Replaces each key by `shared(key)`, a Str of the same text (one copy of a key's text shared by
  // many maps); copies the entries first when the map is shared and a key changes.
  template <typename SharedKey>
  void share_keys(SharedKey&& shared);

  bool shares_with(const ValueMap& other) const noexcept {
    return payload_.get() == other.payload_.get();
  }
  const Ref<MapPayload>& payload() const noexcept { return payload_; }
  explicit ValueMap(Ref<MapPayload> payload) noexcept : payload_(std::move(payload)) {}

 private:
  static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);
  // Up to this many entries a map is searched linearly and keeps no index.
  static constexpr std::size_t kIndexThreshold = 8;
  // The position of `key`, or kNotFound; position_of serves the maps too large to search inline.
  std::size_t find_position(std::string_view key) const;
  std::size_t position_of(std::string_view key) const;
  // The payload for changing in place: a payload this map alone holds as it is; a shared (or
  // missing) one is first replaced by a copy that keeps its room and has room for `room` entries
  // (MapPayload::copy). The copy replaces the payload only once made: when making it fails,
  // nothing changes, room included (an undo of a removal puts the entry back into that room).
  MapPayload& mutable_payload(std::size_t room = 0);
  // append_new when the entry does not fit the room of an unshared payload.
  void append_new_elsewhere(Str key, Value value);

  Ref<MapPayload> payload_;
};

// ---- Value --------------------------------------------------------------------------------------

struct NodeValue;
struct RelationshipValue;
struct PathValue;
struct PendingPath;
struct PathStep;

class Value {
 public:
  Value() noexcept : kind_(ValueKind::Null), flags_(0), small_(0), word_(0) { u_.bits = 0; }
  Value(const Value& other) noexcept { copy_from(other); }
  Value(Value&& other) noexcept { steal_from(other); }
  Value& operator=(const Value& other) noexcept {
    if (this != &other) {
      Value copy(other);
      swap(copy);
    }
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      reset();
      steal_from(other);
    }
    return *this;
  }
  ~Value() { reset(); }

  void swap(Value& other) noexcept {
    Value tmp;
    std::memcpy(static_cast<void*>(&tmp), &other, sizeof(Value));
    std::memcpy(static_cast<void*>(&other), this, sizeof(Value));
    std::memcpy(static_cast<void*>(this), &tmp, sizeof(Value));
    std::memset(static_cast<void*>(&tmp), 0, sizeof(Value));  // tmp is Null again: owns nothing
  }

  // ---- construction ----
  static Value null() noexcept { return Value(); }
  static Value boolean(bool b) noexcept;
  static Value integer(std::int64_t i) noexcept;
  static Value floating(double f) noexcept;
  // A text of up to kInlineTextCapacity bytes is held inside the value; a longer one is copied
  // into a payload of its own. The Str form shares the Str's payload.
  static Value string(std::string_view text);
  static Value string(Str text) noexcept;
  static Value list(ValueList items);
  static Value list(std::vector<Value> items);
  static Value map(ValueMap entries);
  static Value node(NodeValue node);
  static Value relationship(RelationshipValue relationship);
  static Value path(PathValue path);
  // A path assembled from `pending` when first read (see PendingPath).
  static Value path(PendingPath pending);
  // The list of the relationships of the `length` steps that end with `last` (see PathStep), built
  // when first read. REQUIRES: `last` has at least `length` steps; `first` is the first of them.
  static Value step_list(Ref<PathStep> last, const PathStep* first, std::size_t length);
  // Of a path bound to the steps of one variable-length segment and not assembled yet, or of a
  // list of a segment's relationships not built yet (step_list): the segment's last step, its
  // `length` steps leading back to the first; null for any other value.
  const Ref<PathStep>* unlisted_segment(std::size_t& length) const noexcept;
  static Value date(DateValue date) noexcept;
  static Value time(TimeValue time) noexcept;
  static Value local_time(LocalTimeValue time) noexcept;
  static Value datetime(DateTimeValue datetime);
  static Value local_datetime(LocalDateTimeValue datetime) noexcept;
  static Value duration(DurationValue duration);
  static Value extended_date(ExtendedDateValue date) noexcept;
  static Value extended_local_datetime(ExtendedLocalDateTimeValue datetime);

  // ---- inspection ----
  ValueKind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == ValueKind::Null; }
  bool is(ValueKind kind) const noexcept { return kind_ == kind; }
  // Whether the value holds a reference to a payload (see payload.hpp). Destroying a value that
  // holds none does nothing.
  bool has_payload() const noexcept { return (flags_ & kHeap) != 0; }
  // Whether this value holds a payload that nobody else holds (it may be changed in place).
  bool unique_payload() const noexcept { return has_payload() && u_.payload->refs == 1; }

  // Destroys the `count` values from `values` on, as their destructors would one after the other,
  // at less cost: the thread's destruction queue (payload.hpp) is looked up once for all of them.
  static void destroy_run(Value* values, std::size_t count) noexcept;

  // Accessors. REQUIRES: the value is of the accessor's kind.
  bool as_boolean() const noexcept {
    KESTRIN_DCHECK(kind_ == ValueKind::Boolean);
    return u_.boolean;
  }
  std::int64_t as_integer() const noexcept {
    KESTRIN_DCHECK(kind_ == ValueKind::Integer);
    return u_.integer;
  }
  double as_float() const noexcept {
    KESTRIN_DCHECK(kind_ == ValueKind::Float);
    return u_.floating;
  }
  // The text: a view that lives as long as this value stays where it is (a short text is held
  // inside the value, so moving the value moves its text).
  std::string_view as_string() const noexcept;
  // The payload of a String whose text is held outside the value (Value::string(Str) shares the
  // one of its text); null for a text held inside. REQUIRES: is(String).
  const StringPayload* string_payload() const noexcept;
  // Appends `text` to this String: in place when nobody else holds its payload, growing the room
  // geometrically (see StringPayload), else into a new text. Returns whether it was in place.
  // REQUIRES: is(String), `text` not within this value's own text.
  bool append_string(std::string_view text);
  // A list's items; a list of relationships bound by the matcher is built by the first call (may
  // throw std::bad_alloc then).
  const ValueList& as_list() const;
  // The number of items of a list, and the item at `index` (below list_size()), without building
  // a list of relationships bound by the matcher: reading its last or first item costs O(1),
  // another the steps after it.
  std::size_t list_size() const noexcept;
  Value list_item(std::size_t index) const;
  const ValueMap& as_map() const noexcept;
  const NodeValue& as_node() const noexcept;
  const RelationshipValue& as_relationship() const noexcept;
  // A path's nodes and relationships; a path bound by the matcher is assembled by the first call
  // (may throw std::bad_alloc then).
  const PathValue& as_path() const;
  // The number of relationships of a path, and its first and last nodes, without assembling it.
  std::size_t path_length() const noexcept;
  const NodeValue& path_start() const noexcept;
  const NodeValue& path_end() const noexcept;
  DateValue as_date() const noexcept { return DateValue{u_.days}; }
  TimeValue as_time() const noexcept {
    return TimeValue{u_.time, static_cast<std::int32_t>(word_)};
  }
  LocalTimeValue as_local_time() const noexcept { return LocalTimeValue{u_.time}; }
  const DateTimeValue& as_datetime() const noexcept;
  LocalDateTimeValue as_local_datetime() const noexcept {
    return LocalDateTimeValue{DateValue{static_cast<std::int32_t>(word_)}, u_.time};
  }
  const DurationValue& as_duration() const noexcept;
  ExtendedDateValue as_extended_date() const noexcept {
    return ExtendedDateValue{u_.integer, static_cast<std::uint8_t>(small_ & 0xff),
                             static_cast<std::uint8_t>(small_ >> 8)};
  }
  const ExtendedLocalDateTimeValue& as_extended_local_datetime() const noexcept;

  // The "stored as extended" mark of a Date or LocalDateTime (see the file comment).
  bool stored_as_extended() const noexcept { return (flags_ & kStoredExtended) != 0; }
  void set_stored_as_extended(bool on) noexcept {
    flags_ = on ? (flags_ | kStoredExtended) : (flags_ & ~kStoredExtended);
  }

  // ---- the operations of the value layer (compare.cpp, debug_text.cpp) ----

  // Upper-case type name used by messages ("INTEGER", "LOCAL DATE TIME", …). Never allocates.
  static std::string_view type_name(const Value& value) noexcept;
  static std::string_view type_name(ValueKind kind) noexcept;

  // The comparisons and key_equals charge the work budget (common/interrupt.hpp) per element of
  // a list, map or path they visit and per byte of the texts they read, and may throw
  // Interrupted; key_hash charges without ever throwing it, so that hash tables may hash again
  // while they grow.

  // Total order for ORDER BY, min, max and sorting: Null last, NaN after all numbers.
  static std::weak_ordering order_cmp(const Value& a, const Value& b);
  // Partial order for <, <=, >, >=: unordered for incomparable pairs.
  static std::partial_ordering partial_cmp(const Value& a, const Value& b);
  // Two-valued structural equality (=, simple CASE, property filters, joins).
  static bool equals(const Value& a, const Value& b);

  // Grouping key identity: key_equals(a, b) exactly when debug_text(a) == debug_text(b), and
  // key_hash agrees with it. Used for grouping, DISTINCT and UNION without building texts.
  static bool key_equals(const Value& a, const Value& b);
  static std::size_t key_hash(const Value& value);

  // The canonical structural text of the value.
  static std::string debug_text(const Value& value);
  static void append_debug_text(std::string& out, const Value& value);

 private:
  static constexpr std::uint8_t kHeap = 1;            // u_.payload holds a reference
  static constexpr std::uint8_t kStoredExtended = 2;  // see stored_as_extended()
  // A String held inline: its bytes from kInlineTextOffset on (small_, word_ and u_), its length
  // in the flags' top four bits.
  static constexpr std::uint8_t kInlineText = 4;
  static constexpr unsigned kInlineLengthShift = 4;
  static constexpr std::size_t kInlineTextOffset = 2;

 public:
  static constexpr std::size_t kInlineTextCapacity = 14;

 private:
  static Value payload_string(std::string_view text);

  Value(ValueKind kind, Payload* payload) noexcept
      : kind_(kind), flags_(kHeap), small_(0), word_(0) {
    u_.payload = payload;
  }
  // A scalar of `kind` whose word the caller sets; its header is stored whole, in one go.
  explicit Value(ValueKind kind) noexcept : kind_(kind), flags_(0), small_(0), word_(0) {
    u_.bits = 0;
  }

  // A value is moved as its two 8-byte words, each read as it was written: a value just made (its
  // header and its word stored apart), the usual thing moved, read back in one 16-byte load would
  // wait for both stores to reach the cache instead of taking them from the store buffer. A copy,
  // mostly of a value stored long before, reads it whole.
  static void copy_words(void* to, const void* from) noexcept {
    std::uint64_t words[2];
    std::memcpy(&words[0], from, 8);
    std::memcpy(&words[1], static_cast<const char*>(from) + 8, 8);
    __asm__("" : "+r"(words[0]), "+r"(words[1]));  // kept as two words, not one vector
    std::memcpy(to, &words[0], 8);
    std::memcpy(static_cast<char*>(to) + 8, &words[1], 8);
  }
  void copy_from(const Value& other) noexcept {
    std::memcpy(static_cast<void*>(this), &other, sizeof(Value));
    if (flags_ & kHeap) retain(u_.payload);
  }
  void steal_from(Value& other) noexcept {
    copy_words(this, &other);
    std::memset(static_cast<void*>(&other), 0, sizeof(Value));
  }
  void reset() noexcept {
    if (flags_ & kHeap) release(u_.payload);
    std::memset(static_cast<void*>(this), 0, sizeof(Value));
  }

  // Layout: kind, flags, then kind-specific small fields (ExtendedDate: month | day << 8;
  // Time: offset; LocalDateTime: days), then the 8-byte payload word.
  ValueKind kind_;
  std::uint8_t flags_;
  std::uint16_t small_;
  std::uint32_t word_;
  union Storage {
    std::uint64_t bits;
    bool boolean;
    std::int64_t integer;
    double floating;
    std::int32_t days;
    TimeOfDay time;
    Payload* payload;  // every heap kind; read through the union to count references
    ValueList list;    // List
    ValueMap map;      // Map
    Storage() : bits(0) {}
    ~Storage() {}
  } u_;
};

static_assert(sizeof(Value) == 16, "Value must stay 16 bytes");

// A list of values frees them a run at a time.
template <>
struct RunDestroyer<Value> {
  static void destroy(Value* first, std::size_t count) noexcept {
    Value::destroy_run(first, count);
  }
};
static_assert(ValueKind{} == ValueKind::Null, "an all-zero Value is Null");

struct MapEntry {
  Str key;
  Value value;
};

// An entry and its position in a map: what ValueMap::take_at takes out and put_back puts in.
struct PlacedEntry {
  std::size_t position;
  MapEntry entry;
};

// ---- graph entities -----------------------------------------------------------------------------

struct NodeValue {
  std::uint64_t id = 0;
  TextList labels;
  ValueMap properties;
};

struct RelationshipValue {
  std::uint64_t id = 0;
  Str rel_type;
  std::uint64_t start_node_id = 0;
  std::uint64_t end_node_id = 0;
  ValueMap properties;
};

struct PathValue {
  std::vector<NodeValue> nodes;
  std::vector<RelationshipValue> relationships;
};

// ---- payload types ------------------------------------------------------------------------------

using ListPayload = ValueList::Payload;
using TextListPayload = TextList::Payload;

// The entries of a map, in insertion order, in one of two forms (`form`):
// - kTrailing: up to kMostTrailing entries kept right after the 16-byte header, their count and
//   room in the header's spare bytes: one allocation. A map made for at most one entry (the usual
//   property map of a relationship) takes 40 bytes, one made for three (a node's, say) 88.
// - kSpilled: the entries in a separate buffer, with room for any number and, for a large map, a
//   hash index. Growing past a payload's room moves its entries there.
struct MapPayload : Payload {
  // Hash index of large maps (key -> entry position); built on demand, dropped when entries move
  // (kept while entries only come or go at the end).
  struct Index;

  // A new empty map with room for `room` entries. Release it with `destroy`.
  static MapPayload* make(std::size_t room);
  static void destroy(MapPayload* payload) noexcept;

  std::size_t size() const noexcept {
    return form == kSpilled ? storage_.spilled.size : small_count;
  }
  const MapEntry* data() const noexcept {
    return form == kSpilled ? storage_.spilled.items : &storage_.one;
  }
  MapEntry* data() noexcept { return form == kSpilled ? storage_.spilled.items : &storage_.one; }

  // Appends `entry`; when that fails, nothing changes.
  void push_back(MapEntry entry);
  // Appends an entry made of `key` and `value`, taking them, when the trailing room has space for
  // it; false (leaving them) otherwise.
  bool append_in_room(Str& key, Value& value) noexcept {
    if (form != kTrailing || small_count == small_room) return false;
    new (&storage_.one + small_count) MapEntry{std::move(key), std::move(value)};
    ++small_count;
    return true;
  }
  // ValueMap::take_at and put_back on this map. REQUIRES for put_back: room for the entries.
  void take_at(std::span<PlacedEntry> taken) noexcept;
  void put_back(std::span<PlacedEntry> placed) noexcept;
  // Makes room for `count` entries in all.
  void reserve(std::size_t count);
  // A new map with the entries of `original` (not its index), its room, and room for `room`
  // entries at least. Release it with `destroy`.
  static MapPayload* copy(const MapPayload& original, std::size_t room);

  // The index, or null; only a map whose entries are spilled has one. The index is a cache of
  // the entries, so it may be set on a map that is otherwise left as it is.
  Index* index() const noexcept { return form == kSpilled ? storage_.spilled.index : nullptr; }
  // REQUIRES: the entries are spilled.
  void set_index(std::unique_ptr<Index> index) const noexcept;

 private:
  static constexpr std::uint8_t kTrailing = 0;
  static constexpr std::uint8_t kSpilled = 1;
  // The most entries kept after the header; no larger map is searched through an index, so a
  // map in this form never needs one.
  static constexpr std::size_t kMostTrailing = 8;
  struct Spilled {
    MapEntry* items;
    std::uint32_t size;
    std::uint32_t capacity;
    Index* index;  // owned
  };
  // Trailing entries start where `one` is; the allocation of a map made for more than one goes on
  // past the end of the payload.
  union Storage {
    Storage() noexcept : spilled{} {}
    ~Storage() {}
    MapEntry one;
    Spilled spilled;
  };

  MapPayload() noexcept : Payload(PayloadKind::Map) {}
  ~MapPayload();

  std::size_t capacity() const noexcept {
    return form == kSpilled ? storage_.spilled.capacity : small_room;
  }
  // Moves the entries into a buffer of `room` entries. REQUIRES: room >= size().
  void spill(std::size_t room);
  // Ends the entries at `count`, destroying those beyond it or adding empty ones up to it.
  // REQUIRES: count <= capacity().
  void resize_in_room(std::size_t count) noexcept;

  mutable Storage storage_;
};

inline void ValueMap::append_new(Str key, Value value) {
  if (!payload_.unique() || !payload_->append_in_room(key, value)) {
    append_new_elsewhere(std::move(key), std::move(value));
  }
}

// Small maps (the usual property map) are searched inline: property reads run once per row.
inline std::size_t ValueMap::find_position(std::string_view key) const {
  if (!payload_) return kNotFound;
  const std::size_t size = payload_->size();
  if (size > kIndexThreshold) return position_of(key);
  const MapEntry* entries = payload_->data();
  for (std::size_t i = 0; i < size; ++i) {
    const std::string_view stored = entries[i].key.view();
    if (stored.size() == key.size() && (key.empty() || (stored[0] == key[0] && stored == key))) {
      return i;
    }
  }
  return kNotFound;
}

inline const Value* ValueMap::find(std::string_view key) const {
  const std::size_t position = find_position(key);
  return position == kNotFound ? nullptr : &payload_->data()[position].value;
}

inline const Value* ValueMap::find(std::string_view key, KeyHint& hint) const {
  if (!payload_) return nullptr;
  const MapEntry* entries = payload_->data();
  if (hint.text != nullptr && hint.position < payload_->size() &&
      entries[hint.position].key.payload().get() == hint.text) {
    return &entries[hint.position].value;
  }
  const std::size_t position = find_position(key);
  if (position == kNotFound) return nullptr;
  hint = {entries[position].key.payload().get(), position};
  return &entries[position].value;
}

template <typename SharedKey>
void ValueMap::share_keys(SharedKey&& shared) {
  if (!payload_) return;
  const std::size_t size = payload_->size();
  for (std::size_t i = 0; i < size; ++i) {
    const Str& key = shared(payload_->data()[i].key);  // a reference, or a temporary kept alive
    if (key.payload().get() == payload_->data()[i].key.payload().get()) continue;
    mutable_payload().data()[i].key = key;
  }
}

struct NodePayload : Payload {
  explicit NodePayload(NodeValue v) : Payload(PayloadKind::Node), value(std::move(v)) {}
  NodeValue value;
};

struct RelationshipPayload : Payload {
  explicit RelationshipPayload(RelationshipValue v)
      : Payload(PayloadKind::Relationship), value(std::move(v)) {}
  RelationshipValue value;
};

// ---- paths of variable-length matches, assembled when first read ----------------------------

// One relationship of a variable-length segment and the node it leads to, linked to the step
// before it. The matcher's search keeps the steps of its current segment so, and each path it binds
// shares them: binding a path costs the same whatever its length, and the steps live as long as a
// path holding them (released iteratively, however long the chain).
struct PathStep : Payload {
  // `node` is the node the relationship leads to as the store held it, or none when the store did
  // not find it.
  // `step_relationship` is a Relationship value.
  PathStep(Ref<PathStep> before_step, Value step_relationship, std::optional<NodeValue> step_node)
      : Payload(PayloadKind::PathStep),
        before(std::move(before_step)),
        relationship(std::move(step_relationship)),
        nodes_found(step_node.has_value() && (!before || before->nodes_found)) {
    if (step_node) node = std::move(*step_node);
  }
  Ref<PathStep> before;  // null for a segment's first step
  Value relationship;    // shared by the lists built from the step
  NodeValue node;
  bool nodes_found;  // the nodes of this step and of every step before it were found
};

// One pattern step of a pending path: a single relationship (`segment` null), or the last of the
// `length` steps of a variable-length segment (length > 0); and the node the pattern step ends at,
// which stands for the segment's last node (the nodes before it are those of its steps).
struct PathPiece {
  Ref<PathStep> segment;
  std::size_t length = 0;
  RelationshipValue relationship;  // without a segment
  NodeValue end;
};

// A path as the matcher binds it: its first node and its pieces, in order.
struct PendingPath {
  NodeValue start;
  std::vector<PathPiece> pieces;
  std::size_t length = 0;  // relationships over all pieces
};

// The relationships of a variable-length segment bound to the element's variable: a List whose
// items are built from the segment's steps when first read (Value::as_list), so binding it costs
// the same whatever its length. Its kind stays StepList once built; `last` is then null.
struct StepListPayload : ListPayload {
  StepListPayload(Ref<PathStep> last_step, const PathStep* first_step, std::size_t step_count)
      : last(std::move(last_step)), first(first_step), length(step_count) {
    kind = PayloadKind::StepList;
  }
  // Builds `items` from the steps and drops them; on failure (std::bad_alloc) nothing changes.
  void build();
  // The relationship of the step at `index` (below `length`) while not built.
  const Value& step(std::size_t index) const noexcept;
  Ref<PathStep> last;
  const PathStep* first;  // held through `last`
  std::size_t length;
};

struct PathPayload : Payload {
  explicit PathPayload(PathValue v) : Payload(PayloadKind::Path), value(std::move(v)) {}
  explicit PathPayload(PendingPath p) : Payload(PayloadKind::Path), pending(std::move(p)) {}
  // Assembles `value` from `pending` and drops it; on failure (std::bad_alloc) nothing changes.
  void assemble();
  PathValue value;
  std::optional<PendingPath> pending;
};

struct DateTimePayload : Payload {
  explicit DateTimePayload(DateTimeValue v) : Payload(PayloadKind::DateTime), value(std::move(v)) {}
  DateTimeValue value;
};

struct DurationPayload : Payload {
  explicit DurationPayload(DurationValue v) : Payload(PayloadKind::Duration), value(v) {}
  DurationValue value;
};

struct ExtendedLocalDateTimePayload : Payload {
  explicit ExtendedLocalDateTimePayload(ExtendedLocalDateTimeValue v)
      : Payload(PayloadKind::ExtendedLocalDateTime), value(v) {}
  ExtendedLocalDateTimeValue value;
};

// ---- inline definitions -------------------------------------------------------------------------

inline Value Value::boolean(bool b) noexcept {
  Value v(ValueKind::Boolean);
  v.u_.boolean = b;
  return v;
}

inline Value Value::integer(std::int64_t i) noexcept {
  Value v(ValueKind::Integer);
  v.u_.integer = i;
  return v;
}

inline Value Value::floating(double f) noexcept {
  Value v(ValueKind::Float);
  v.u_.floating = f;
  return v;
}

// Copies the `size` bytes at `from` to `to`. REQUIRES: size <= 16. Two overlapping fixed-size
// copies cover any length from 8 on, and from 4 on; no call.
inline void copy_short_bytes(char* to, const char* from, std::size_t size) noexcept {
  if (size >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + size - 8, from + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + size - 4, from + size - 4, 4);
  } else {
    for (std::size_t i = 0; i < size; ++i) to[i] = from[i];
  }
}

inline Value Value::string(std::string_view text) {
  if (text.size() > kInlineTextCapacity) return payload_string(text);
  Value v;
  v.kind_ = ValueKind::String;
  v.flags_ = static_cast<std::uint8_t>(kInlineText | (text.size() << kInlineLengthShift));
  copy_short_bytes(reinterpret_cast<char*>(&v) + kInlineTextOffset, text.data(), text.size());
  return v;
}

inline Value Value::string(Str text) noexcept {
  if (!text.payload()) return string(std::string_view());
  return Value(ValueKind::String, Ref<StringPayload>(text.payload()).leak());
}

inline Value Value::list(ValueList items) {
  if (!items.payload()) items = ValueList(Ref<ListPayload>::adopt(new ListPayload()));
  Value v;
  v.kind_ = ValueKind::List;
  v.flags_ = kHeap;
  new (&v.u_.list) ValueList(std::move(items));
  return v;
}

inline Value Value::list(std::vector<Value> items) {
  return list(ValueList(Ref<ListPayload>::adopt(new ListPayload(std::move(items)))));
}

template <typename Make>
ValueList ValueList::of_inline_values(std::size_t count, Make&& make) {
  if (count == 0) return ValueList();
  auto payload = Ref<ListPayload>::adopt(new ListPayload());
  payload->form = ListPayload::kInlineItems;
  payload->items.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    payload->items.push_back(make());
    KESTRIN_DCHECK(!payload->items.back().has_payload());
  }
  return ValueList(std::move(payload));
}

inline Value Value::map(ValueMap entries) {
  if (!entries.payload()) entries = ValueMap(Ref<MapPayload>::adopt(MapPayload::make(0)));
  Value v;
  v.kind_ = ValueKind::Map;
  v.flags_ = kHeap;
  new (&v.u_.map) ValueMap(std::move(entries));
  return v;
}

inline Value Value::node(NodeValue node) {
  return Value(ValueKind::Node, new NodePayload(std::move(node)));
}

inline Value Value::relationship(RelationshipValue relationship) {
  return Value(ValueKind::Relationship, new RelationshipPayload(std::move(relationship)));
}

inline Value Value::path(PathValue path) {
  return Value(ValueKind::Path, new PathPayload(std::move(path)));
}

inline Value Value::step_list(Ref<PathStep> last, const PathStep* first, std::size_t length) {
  if (length == 0) return list(ValueList());
  return list(
      ValueList(Ref<ListPayload>::adopt(new StepListPayload(std::move(last), first, length))));
}

inline std::size_t Value::list_size() const noexcept {
  KESTRIN_DCHECK(kind_ == ValueKind::List);
  if (u_.payload->kind == PayloadKind::StepList) [[unlikely]] {
    const auto* steps = static_cast<const StepListPayload*>(u_.payload);
    if (steps->last) return steps->length;
  }
  return u_.list.size();
}

inline Value Value::list_item(std::size_t index) const {
  KESTRIN_DCHECK(kind_ == ValueKind::List);
  if (u_.payload->kind == PayloadKind::StepList) [[unlikely]] {
    const auto* steps = static_cast<const StepListPayload*>(u_.payload);
    if (steps->last) return steps->step(index);
  }
  return u_.list[index];
}

inline const Ref<PathStep>* Value::unlisted_segment(std::size_t& length) const noexcept {
  if (kind_ == ValueKind::Path) {
    const auto* payload = static_cast<const PathPayload*>(u_.payload);
    if (!payload->pending || payload->pending->pieces.size() != 1) return nullptr;
    const PathPiece& piece = payload->pending->pieces.front();
    length = piece.length;
    return piece.segment ? &piece.segment : nullptr;
  }
  if (kind_ == ValueKind::List && u_.payload->kind == PayloadKind::StepList) {
    const auto* steps = static_cast<const StepListPayload*>(u_.payload);
    length = steps->length;
    return steps->last ? &steps->last : nullptr;
  }
  return nullptr;
}

inline Value Value::path(PendingPath pending) {
  return Value(ValueKind::Path, new PathPayload(std::move(pending)));
}

inline Value Value::date(DateValue date) noexcept {
  Value v;
  v.kind_ = ValueKind::Date;
  v.u_.days = date.days;
  return v;
}

inline Value Value::time(TimeValue time) noexcept {
  Value v;
  v.kind_ = ValueKind::Time;
  v.word_ = static_cast<std::uint32_t>(time.offset);
  v.u_.time = time.time;
  return v;
}

inline Value Value::local_time(LocalTimeValue time) noexcept {
  Value v;
  v.kind_ = ValueKind::LocalTime;
  v.u_.time = time.time;
  return v;
}

inline Value Value::datetime(DateTimeValue datetime) {
  return Value(ValueKind::DateTime, new DateTimePayload(std::move(datetime)));
}

inline Value Value::local_datetime(LocalDateTimeValue datetime) noexcept {
  Value v;
  v.kind_ = ValueKind::LocalDateTime;
  v.word_ = static_cast<std::uint32_t>(datetime.date.days);
  v.u_.time = datetime.time;
  return v;
}

inline Value Value::duration(DurationValue duration) {
  return Value(ValueKind::Duration, new DurationPayload(duration));
}

inline Value Value::extended_date(ExtendedDateValue date) noexcept {
  Value v;
  v.kind_ = ValueKind::ExtendedDate;
  v.small_ = static_cast<std::uint16_t>(date.month | (date.day << 8));
  v.u_.integer = date.year;
  return v;
}

inline Value Value::extended_local_datetime(ExtendedLocalDateTimeValue datetime) {
  return Value(ValueKind::ExtendedLocalDateTime, new ExtendedLocalDateTimePayload(datetime));
}

inline std::string_view Value::as_string() const noexcept {
  KESTRIN_DCHECK(kind_ == ValueKind::String);
  if (flags_ & kInlineText) {
    return {reinterpret_cast<const char*>(this) + kInlineTextOffset,
            static_cast<std::size_t>(flags_ >> kInlineLengthShift)};
  }
  return static_cast<const StringPayload*>(u_.payload)->view();
}

inline const StringPayload* Value::string_payload() const noexcept {
  KESTRIN_DCHECK(kind_ == ValueKind::String);
  if (flags_ & kInlineText) return nullptr;
  return static_cast<const StringPayload*>(u_.payload);
}

// A ValueList and a ValueMap are exactly one counted pointer: the union's `payload` member reads
// the same pointer for reference counting.
static_assert(sizeof(ValueList) == sizeof(Payload*) && sizeof(ValueMap) == sizeof(Payload*));

inline const ValueList& Value::as_list() const {
  KESTRIN_DCHECK(kind_ == ValueKind::List);
  if (u_.payload->kind == PayloadKind::StepList) [[unlikely]] {
    auto* steps = static_cast<StepListPayload*>(u_.payload);
    if (steps->last) steps->build();
  }
  return u_.list;
}

inline const ValueMap& Value::as_map() const noexcept {
  KESTRIN_DCHECK(kind_ == ValueKind::Map);
  return u_.map;
}

inline const NodeValue& Value::as_node() const noexcept {
  KESTRIN_DCHECK(kind_ == ValueKind::Node);
  return static_cast<const NodePayload*>(u_.payload)->value;
}

inline const RelationshipValue& Value::as_relationship() const noexcept {
  KESTRIN_DCHECK(kind_ == ValueKind::Relationship);
  return static_cast<const RelationshipPayload*>(u_.payload)->value;
}

inline const PathValue& Value::as_path() const {
  KESTRIN_DCHECK(kind_ == ValueKind::Path);
  auto* payload = static_cast<PathPayload*>(u_.payload);
  if (payload->pending) [[unlikely]]
    payload->assemble();
  return payload->value;
}

inline std::size_t Value::path_length() const noexcept {
  KESTRIN_DCHECK(kind_ == ValueKind::Path);
  const auto* payload = static_cast<const PathPayload*>(u_.payload);
  return payload->pending ? payload->pending->length : payload->value.relationships.size();
}

inline const NodeValue& Value::path_start() const noexcept {
  KESTRIN_DCHECK(kind_ == ValueKind::Path);
  const auto* payload = static_cast<const PathPayload*>(u_.payload);
  return payload->pending ? payload->pending->start : payload->value.nodes.front();
}

inline const NodeValue& Value::path_end() const noexcept {
  KESTRIN_DCHECK(kind_ == ValueKind::Path);
  const auto* payload = static_cast<const PathPayload*>(u_.payload);
  if (!payload->pending) return payload->value.nodes.back();
  const PendingPath& pending = *payload->pending;
  return pending.pieces.empty() ? pending.start : pending.pieces.back().end;
}

inline const DateTimeValue& Value::as_datetime() const noexcept {
  KESTRIN_DCHECK(kind_ == ValueKind::DateTime);
  return static_cast<const DateTimePayload*>(u_.payload)->value;
}

inline const DurationValue& Value::as_duration() const noexcept {
  KESTRIN_DCHECK(kind_ == ValueKind::Duration);
  return static_cast<const DurationPayload*>(u_.payload)->value;
}

inline const ExtendedLocalDateTimeValue& Value::as_extended_local_datetime() const noexcept {
  KESTRIN_DCHECK(kind_ == ValueKind::ExtendedLocalDateTime);
  return static_cast<const ExtendedLocalDateTimePayload*>(u_.payload)->value;
}

struct ValueMap::Exchanged {
  std::optional<Value> replaced;
  std::size_t position;
};

inline std::size_t ValueMap::size() const noexcept { return payload_ ? payload_->size() : 0; }

inline const MapEntry* ValueMap::begin() const noexcept {
  return payload_ ? payload_->data() : nullptr;
}

inline const MapEntry* ValueMap::end() const noexcept { return begin() + size(); }

inline const MapEntry& ValueMap::entry(std::size_t i) const noexcept { return begin()[i]; }

inline bool ValueMap::erase(std::string_view key) { return take(key).has_value(); }

inline void ValueMap::insert(std::string_view key, Value value) {
  insert(Str(key), std::move(value));
}

// An Integer or a Float.
inline bool is_number(const Value& value) noexcept {
  return value.is(ValueKind::Integer) || value.is(ValueKind::Float);
}

// A Float that is NaN.
inline bool is_nan(const Value& value) noexcept {
  return value.is(ValueKind::Float) && std::isnan(value.as_float());
}

// Integers of at most this magnitude are held exactly by a double.
inline constexpr std::int64_t kExactInDouble = std::int64_t{1} << 53;

// A number as a double (an Integer converted to the nearest double). REQUIRES: is_number(value).
inline double number_as_double(const Value& value) noexcept {
  return value.is(ValueKind::Integer) ? static_cast<double>(value.as_integer()) : value.as_float();
}

}  // namespace kestrin
