// Blocks mapped from the system, and those kept for reuse (mapped_blocks.hpp).
#include "kestrin/common/mapped_blocks.hpp"

#include <sys/mman.h>

#include <cstddef>
#include <mutex>
#include <new>

namespace kestrin {
namespace {

// Blocks freed lately, kept mapped for the next blocks of their size, up to kKeptBytes in all: the
// system gives a new mapping fresh pages, and zeroing them on first touch made queries over a few
// million rows a tenth slower than with blocks from the heap, which reuses its memory. Keeping
// more would add to the peak of a query that frees more than that before a large allocation.
constexpr std::size_t kKeptBytes = std::size_t{16} << 20;
constexpr std::size_t kMostKept = kKeptBytes / kLeastMappedBytes;

struct KeptBlocks {
  std::mutex mutex;
  void* blocks[kMostKept];
  std::size_t sizes[kMostKept];
  std::size_t count = 0;
  std::size_t bytes = 0;
};

KeptBlocks& kept_blocks() {
  static KeptBlocks kept;
  return kept;
}

}  // namespace

void* map_block(std::size_t bytes) {
  KeptBlocks& kept = kept_blocks();
  {
    const std::lock_guard<std::mutex> lock(kept.mutex);
    for (std::size_t i = kept.count; i-- > 0;) {
      if (kept.sizes[i] != bytes) continue;
      void* block = kept.blocks[i];
      --kept.count;
      kept.blocks[i] = kept.blocks[kept.count];
      kept.sizes[i] = kept.sizes[kept.count];
      kept.bytes -= bytes;
      return block;
    }
  }
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  return block;
}

void unmap_block(void* block, std::size_t bytes) noexcept {
  KeptBlocks& kept = kept_blocks();
  {
    const std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.count < kMostKept && kept.bytes + bytes <= kKeptBytes) {
      kept.blocks[kept.count] = block;
      kept.sizes[kept.count] = bytes;
      ++kept.count;
      kept.bytes += bytes;
      return;
    }
  }
  // This fails only where the system cannot split a mapping around the block (the process has
  // too many); the block then stays mapped.
  munmap(block, bytes);
}

}  // namespace kestrin
