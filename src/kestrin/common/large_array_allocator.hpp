// LargeArrayAllocator: the allocator of arrays of many megabytes that are read at random (a
// store's slots, a column by id), which asks the kernel to back them with huge pages.
//
// A read at random from such an array misses the translation cache as well as the data caches; a
// huge page makes one translation entry cover 2 MiB instead of 4 KiB, so such reads wait for the
// data alone. An allocation of kHugePage bytes or more is aligned to kHugePage and advised so
// (madvise MADV_HUGEPAGE) before anything touches it; a smaller one is std::allocator's. The advice
// is a hint: a kernel that declines it leaves ordinary pages. Throws std::bad_alloc as `new` does.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

namespace kestrin {

template <typename T>
class LargeArrayAllocator {
 public:
  using value_type = T;

  static constexpr std::size_t kHugePage = std::size_t{1} << 21;

  LargeArrayAllocator() noexcept = default;
  template <typename U>
  LargeArrayAllocator(const LargeArrayAllocator<U>&) noexcept {}  // as std::allocator's

  T* allocate(std::size_t n) {
    if (!large(n)) return std::allocator<T>().allocate(n);
    if (n > (std::numeric_limits<std::size_t>::max() - kHugePage) / sizeof(T)) {
      throw std::bad_alloc();
    }
    const std::size_t bytes = (n * sizeof(T) + kHugePage - 1) & ~(kHugePage - 1);
    void* memory = std::aligned_alloc(kHugePage, bytes);
    if (memory == nullptr) throw std::bad_alloc();
    ::madvise(memory, bytes, MADV_HUGEPAGE);
    return static_cast<T*>(memory);
  }

  void deallocate(T* p, std::size_t n) noexcept {
    if (large(n)) {
      std::free(p);
    } else {
      std::allocator<T>().deallocate(p, n);
    }
  }

  template <typename U>
  friend bool operator==(const LargeArrayAllocator&, const LargeArrayAllocator<U>&) noexcept {
    return true;
  }

 private:
  static bool large(std::size_t n) noexcept { return n >= kHugePage / sizeof(T); }
};

}  // namespace kestrin
