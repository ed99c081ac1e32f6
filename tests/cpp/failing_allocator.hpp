// The global operator new of the test binary and the fuzz targets (every form of it): it counts the
// allocations made, it can be told to fail the n-th allocation from now on, or every one, and it
// fails allocations beyond 1 GiB with std::bad_alloc, as a process that runs out of memory does
// (MemoryError in Python), instead of leaving them to the sanitizer, which reports them as
// allocation-size-too-big.
//
// Built as a shared library and preloaded into a Python process, it fails the allocations of the
// C++ code there (the interpreter's own go to malloc); a test reaches it through the C function
// below.
#pragma once

// Makes the n-th allocation from now on (counting from 0) and every one after it throw
// std::bad_alloc; a negative `n` fails none. A C function, for a Python process to reach too.
extern "C" void kestrin_refuse_allocations_from(long n) noexcept;

namespace kestrin::testing {

// Makes the n-th allocation from now on (counting from 0) throw std::bad_alloc, and every one after
// it succeed again. A negative `n` fails none.
void fail_allocation_after(long n) noexcept;

// While set, every allocation throws std::bad_alloc.
void refuse_allocations(bool refuse) noexcept;

// Whether every allocation throws now: refuse_allocations is set, or an allocation failed since
// kestrin_refuse_allocations_from (some failures are caught where they happen).
bool allocations_refused() noexcept;

// The allocations made (not refused) since the program started.
long allocations_made() noexcept;

}  // namespace kestrin::testing
