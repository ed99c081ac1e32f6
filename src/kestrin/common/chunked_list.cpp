// The mapped chunks of ChunkedList (chunked_list.hpp).
#include "kestrin/common/chunked_list.hpp"

#include <sys/mman.h>

#include <new>

namespace kestrin::chunked_list_detail {

void* map_chunk(std::size_t bytes) {
  void* chunk = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (chunk == MAP_FAILED) throw std::bad_alloc();
  return chunk;
}

void unmap_chunk(void* chunk, std::size_t bytes) noexcept {
  // This fails only where the system cannot split a mapping around the chunk (the process has
  // too many); the chunk then stays mapped.
  munmap(chunk, bytes);
}

}  // namespace kestrin::chunked_list_detail
