// Boxed<T>: an optional value held on the heap, for a large member that is mostly absent.
//
// It reads like std::optional<T> (test it, `*`, `->`, reset, emplace; made from a T, an optional T
// or std::nullopt, implicitly as an optional is) and has value semantics: a copy copies the value,
// a move takes it over and leaves the source empty. It costs its owner one pointer, so an owner
// that is made, copied and moved often stays small where the value is absent, and moving a present
// value moves no more than the pointer. Setting a value allocates and may throw std::bad_alloc (or
// whatever T's constructor throws); the box keeps its old value then.
#pragma once

#include <memory>
#include <optional>
#include <utility>

namespace kestrin {

template <typename T>
class Boxed {
 public:
  Boxed() noexcept = default;
  Boxed(std::nullopt_t) noexcept {}                                  // NOLINT: implicit
  Boxed(T value) : value_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit
  Boxed(std::optional<T> value) {                                    // NOLINT: implicit
    if (value) value_ = std::make_unique<T>(std::move(*value));
  }
  Boxed(const Boxed& other) : value_(other ? std::make_unique<T>(*other) : nullptr) {}
  Boxed(Boxed&& other) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    if (this != &other) value_ = other ? std::make_unique<T>(*other) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&& other) noexcept = default;
  ~Boxed() = default;

  bool has_value() const noexcept { return value_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  // REQUIRES: has_value().
  T& operator*() noexcept { return *value_; }
  const T& operator*() const noexcept { return *value_; }
  T* operator->() noexcept { return value_.get(); }
  const T* operator->() const noexcept { return value_.get(); }
  void reset() noexcept { value_.reset(); }
  // Makes a value in place from `args`, dropping the one held, and returns it.
  template <typename... Args>
  T& emplace(Args&&... args) {
    value_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *value_;
  }

 private:
  std::unique_ptr<T> value_;
};

}  // namespace kestrin
