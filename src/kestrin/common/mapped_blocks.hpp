// Large blocks of memory mapped from the system on their own, for containers whose large buffers
// come and go with each query (ChunkedList's chunks, HashTable's tables): a block freed is kept
// mapped, up to a few MiB in all, for the next block of its size, so that a query run again finds
// its memory already touched instead of fresh pages the system zeroes on first touch. (The heap
// reuses its memory too, but maps a block of 128 KiB or more on its own unless a free of such a
// block has raised that bound, so whether a query's tables fault afresh on every run would depend
// on what was freed before it.)
#pragma once

#include <cstddef>

namespace kestrin {

// The least size of a block worth mapping on its own.
inline constexpr std::size_t kLeastMappedBytes = std::size_t{64} << 10;

// `bytes` of memory mapped for a block, one kept of that size if any; throws std::bad_alloc when
// the system gives none.
void* map_block(std::size_t bytes);
// Returns a block that map_block gave, keeping it for reuse where there is room.
void unmap_block(void* block, std::size_t bytes) noexcept;

}  // namespace kestrin
