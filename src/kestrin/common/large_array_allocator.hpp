// LargeArrayAllocator: the allocator of arrays of many megabytes that are read at random (a
// store's slots, a column by id), which asks the kernel to back them with huge pages.
//
// A read at random from such an array misses the translation cache as well as the data caches; a
// huge page makes one translation entry cover 2 MiB instead of 4 KiB, so such reads wait for the
// data alone. An allocation of kHugePage bytes or more is a mapping of its own, aligned to
// kHugePage and advised so (madvise MADV_HUGEPAGE) before anything touches it, and is unmapped when
// freed; a smaller one is std::allocator's. The mapping is fresh on purpose: memory the heap hands
// back after a free was already touched in ordinary pages, and advice given afterwards changes
// nothing for it. The advice is a hint: a kernel that declines it leaves ordinary pages. Throws
// std::bad_alloc as `new` does.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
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
    if (n > (std::numeric_limits<std::size_t>::max() - 2 * kHugePage) / sizeof(T)) {
      throw std::bad_alloc();
    }
    const std::size_t bytes = mapped_bytes(n);
    // A page more than asked, so that an aligned run of `bytes` lies within; the rest is returned.
    void* mapped = ::mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) ::munmap(mapped, aligned - start);
    if (const std::size_t tail = kHugePage - (aligned - start); tail > 0) {
      ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    }
    ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<T*>(aligned);
  }

  void deallocate(T* p, std::size_t n) noexcept {
    if (large(n)) {
      ::munmap(p, mapped_bytes(n));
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
  static std::size_t mapped_bytes(std::size_t n) noexcept {
    return (n * sizeof(T) + kHugePage - 1) & ~(kHugePage - 1);
  }
};

}  // namespace kestrin
