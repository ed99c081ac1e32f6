// The mapped chunks of ChunkedList (chunked_list.hpp).
#include "kestrin/common/chunked_list.hpp"

#include <sys/mman.h>

#include <cstddef>
#include <mutex>
#include <new>

namespace kestrin::chunked_list_detail {
namespace {

// Chunks freed lately, kept mapped for the next chunks of their size, up to kKeptBytes in all: the
// system gives a new mapping fresh pages, and zeroing them on first touch made queries over a few
// million rows a tenth slower than with chunks from the heap, which reuses its memory. Keeping
// more would add to the peak of a query that frees more than that before a large allocation.
constexpr std::size_t kKeptBytes = std::size_t{16} << 20;
constexpr std::size_t kMostKept = kKeptBytes / kChunkBytes;

struct KeptChunks {
  std::mutex mutex;
  void* chunks[kMostKept];
  std::size_t sizes[kMostKept];
  std::size_t count = 0;
  std::size_t bytes = 0;
};

KeptChunks& kept_chunks() {
  static KeptChunks kept;
  return kept;
}

}  // namespace

void* map_chunk(std::size_t bytes) {
  KeptChunks& kept = kept_chunks();
  {
    const std::lock_guard<std::mutex> lock(kept.mutex);
    for (std::size_t i = kept.count; i-- > 0;) {
      if (kept.sizes[i] != bytes) continue;
      void* chunk = kept.chunks[i];
      --kept.count;
      kept.chunks[i] = kept.chunks[kept.count];
      kept.sizes[i] = kept.sizes[kept.count];
      kept.bytes -= bytes;
      return chunk;
    }
  }
  void* chunk = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (chunk == MAP_FAILED) throw std::bad_alloc();
  return chunk;
}

void unmap_chunk(void* chunk, std::size_t bytes) noexcept {
  KeptChunks& kept = kept_chunks();
  {
    const std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.count < kMostKept && kept.bytes + bytes <= kKeptBytes) {
      kept.chunks[kept.count] = chunk;
      kept.sizes[kept.count] = bytes;
      ++kept.count;
      kept.bytes += bytes;
      return;
    }
  }
  // This fails only where the system cannot split a mapping around the chunk (the process has
  // too many); the chunk then stays mapped.
  munmap(chunk, bytes);
}

}  // namespace kestrin::chunked_list_detail
