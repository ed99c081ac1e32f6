// The replaced global operator new and delete, the count of allocations made, the countdown that
// makes the n-th allocation from now on fail, and the switch that makes every one fail.
#include "failing_allocator.hpp"

#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kLargestAllocation = std::size_t{1} << 30;

// Allocations left before one fails; negative: none fails.
long allocations_until_failure = -1;
bool allocations_refused = false;
long allocations_succeeded = 0;

void* allocate(std::size_t size) {
  if (allocations_refused) throw std::bad_alloc();
  if (allocations_until_failure >= 0 && allocations_until_failure-- == 0) throw std::bad_alloc();
  if (size > kLargestAllocation) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    ++allocations_succeeded;
    return memory;
  }
  throw std::bad_alloc();
}

void* allocate_or_null(std::size_t size) noexcept {
  try {
    return allocate(size);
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
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace kestrin::testing {

void fail_allocation_after(long n) noexcept { allocations_until_failure = n; }

void refuse_allocations(bool refuse) noexcept { allocations_refused = refuse; }

long allocations_made() noexcept { return allocations_succeeded; }

}  // namespace kestrin::testing
