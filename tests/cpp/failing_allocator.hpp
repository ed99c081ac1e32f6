// The global operator new of the test binary and the fuzz targets: it counts the allocations made,
// it can be told to fail the n-th allocation from now on, or every one, and it fails allocations
// beyond 1 GiB with std::bad_alloc, as a process that runs out of memory does (MemoryError in
// Python), instead of leaving them to the sanitizer, which reports them as allocation-size-too-big.
#pragma once

namespace kestrin::testing {

// Makes the n-th allocation from now on (counting from 0) throw std::bad_alloc, and every one after
// it succeed again. A negative `n` fails none.
void fail_allocation_after(long n) noexcept;

// While set, every allocation throws std::bad_alloc.
void refuse_allocations(bool refuse) noexcept;

// The allocations that have succeeded since the program started.
long allocations_made() noexcept;

}  // namespace kestrin::testing
