// The replaced global operator new and delete, the count of allocations made, the countdown that
// makes the n-th allocation from now on fail, and the switch that makes every one fail.
#include "failing_allocator.hpp"

#include <cstdlib>
#include <new>

namespace {

// Every form of operator new goes through one of the two `allocate` overloads, which first call
// `count_allocation` and only then ask malloc or aligned_alloc, so a refusal is decided before
// memory is requested. The functions in `kestrin::testing` and the C function only set or read the
// shared counters and switches that `count_allocation` consults. A request of exactly 1 GiB is
// within the limit; larger ones are refused.
constexpr std::size_t kLargestAllocation = std::size_t{1} << 30;

// Allocations left before one fails; negative: none fails.
long allocations_until_failure = -1;
// Whether the allocation that fails switches `refusing` on.
bool failure_refuses_the_rest = false;
bool refusing = false;
long allocations_counted = 0;

// Throws std::bad_alloc when an allocation of `size` bytes is to fail now.
void count_allocation(std::size_t size) {
  if (refusing) throw std::bad_alloc();
  // With 2 left, two calls pass and the third finds 0 and fails; the decrement then leaves -1,
  // which switches the countdown off. The first test keeps a negative value from being
  // decremented.
  if (allocations_until_failure >= 0 && allocations_until_failure-- == 0) {
    refusing = failure_refuses_the_rest;
    throw std::bad_alloc();
  }
  // Tested after the countdown, so an oversized request uses up a step of it, but is not counted
  // as made.
  if (size > kLargestAllocation) throw std::bad_alloc();
  ++allocations_counted;
}

void* allocate(std::size_t size) {
  count_allocation(size);
  // malloc(0) may return null, which would look like a failure, so at least one byte is requested.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void* allocate(std::size_t size, std::align_val_t alignment) {
  count_allocation(size);
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc takes a whole number of alignments, at least one.
  const std::size_t whole = (size + align - 1) / align * align;
  // 20 bytes at alignment 16 give 35 / 16 * 16 = 32; zero bytes give one alignment.
  if (void* memory = std::aligned_alloc(align, whole == 0 ? align : whole)) return memory;
  throw std::bad_alloc();
}

template <typename... Alignment>
void* allocate_or_null(std::size_t size, Alignment... alignment) noexcept {
  // The function is noexcept, so an escaping exception would end the process.
  try {
    return allocate(size, alignment...);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, alignment);
}
// free takes memory from both malloc and aligned_alloc, so every form of delete can use it.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(memory);
}

namespace kestrin::testing {

void fail_allocation_after(long n) noexcept {
  // This leaves `refusing` as it is: a refusal already switched on continues.
  allocations_until_failure = n;
  failure_refuses_the_rest = false;
}

void refuse_allocations(bool refuse) noexcept { refusing = refuse; }

bool allocations_refused() noexcept { return refusing; }

long allocations_made() noexcept { return allocations_counted; }

}  // namespace kestrin::testing

extern "C" void kestrin_refuse_allocations_from(long n) noexcept {
  allocations_until_failure = n;
  failure_refuses_the_rest = n >= 0;
  // Clears a refusal left from before, so a negative `n` ends both kinds of induced failure.
  refusing = false;
}
