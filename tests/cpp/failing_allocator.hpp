// The global operator new of the test binary and the fuzz targets: it can be told to fail the n-th
// allocation from now on, and it fails allocations beyond 1 GiB with std::bad_alloc, as a process
// that runs out of memory does (MemoryError in Python), instead of leaving them to the sanitizer,
// which reports them as allocation-size-too-big.
#pragma once

namespace kestrin::testing {

// Makes the n-th allocation from now on (counting from 0) throw std::bad_alloc, and every one after
// it succeed again. A negative `n` fails none.
void fail_allocation_after(long n) noexcept;

// Makes every allocation throw std::bad_alloc while `on`.
void fail_every_allocation(bool on) noexcept;

}  // namespace kestrin::testing
