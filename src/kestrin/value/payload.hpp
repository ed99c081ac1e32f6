// Reference-counted heap payloads of values.
//
// Every value kind that does not fit inline (texts, lists, maps, graph entities, paths and the
// large temporal payloads) lives in an immutable payload behind an intrusive, non-atomic reference
// count: the engine runs under the Python interpreter lock and starts no threads. Copying a value
// bumps the count; a payload is changed in place only while its count is one (copy-on-write).
//
// Releasing the last reference to a container payload never recurses: payloads that die while
// another one is being destroyed are queued and destroyed by a loop, so values of any nesting depth
// are freed in constant native stack.
#pragma once

#include <cstdint>
#include <utility>

#include "kestrin/common/check.hpp"

namespace kestrin {

enum class PayloadKind : std::uint8_t {
  String,
  List,
  Map,
  Node,
  Relationship,
  Path,
  DateTime,
  Duration,
  ExtendedLocalDateTime,
  TextList,
  PathStep,  // a step of a path not yet assembled (value.hpp); never a value's own payload
};

struct Payload {
  explicit Payload(PayloadKind payload_kind) : kind(payload_kind) {}
  Payload(const Payload&) = delete;
  Payload& operator=(const Payload&) = delete;

  std::uint32_t refs = 1;
  PayloadKind kind;
  // Bytes for the payload type's own use; they fill what would be padding (a map keeps the form
  // of its entries here, and the count and room of entries kept right after the header).
  std::uint8_t form = 0;
  std::uint8_t small_count = 0;
  std::uint8_t small_room = 0;
  Payload* next_dead = nullptr;  // link of the destruction queue
};

// Frees a payload whose count reached zero. Defined with the payload types (value.cpp).
void destroy_payload(Payload* payload) noexcept;

inline void retain(Payload* payload) noexcept { ++payload->refs; }

inline void release(Payload* payload) noexcept {
  if (--payload->refs == 0) destroy_payload(payload);
}

// An owning, counted pointer to a payload of type T (T derives from Payload). Null when empty.
template <typename T>
class Ref {
 public:
  Ref() noexcept = default;
  // Takes over the reference of a freshly created payload (count 1).
  static Ref adopt(T* payload) noexcept {
    Ref ref;
    ref.ptr_ = payload;
    return ref;
  }
  Ref(const Ref& other) noexcept : ptr_(other.ptr_) {
    if (ptr_ != nullptr) retain(ptr_);
  }
  Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  Ref& operator=(const Ref& other) noexcept {
    Ref(other).swap(*this);
    return *this;
  }
  Ref& operator=(Ref&& other) noexcept {
    Ref(std::move(other)).swap(*this);
    return *this;
  }
  ~Ref() {
    if (ptr_ != nullptr) release(ptr_);
  }

  void swap(Ref& other) noexcept { std::swap(ptr_, other.ptr_); }
  T* get() const noexcept { return ptr_; }
  T* operator->() const noexcept {
    KESTRIN_DCHECK(ptr_ != nullptr);
    return ptr_;
  }
  T& operator*() const noexcept {
    KESTRIN_DCHECK(ptr_ != nullptr);
    return *ptr_;
  }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }
  bool unique() const noexcept { return ptr_ != nullptr && ptr_->refs == 1; }
  // Gives up ownership without releasing.
  T* leak() noexcept { return std::exchange(ptr_, nullptr); }

 private:
  T* ptr_ = nullptr;
};

}  // namespace kestrin
