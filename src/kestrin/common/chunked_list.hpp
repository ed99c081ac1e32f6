// A list that grows a chunk at a time and never moves what it holds.
//
// A std::vector that outgrows its buffer moves every element into a new one twice the size: one
// step that takes longer the longer the list is (no interrupt check can run inside it), and that
// holds the old and the new buffer at once. A `ChunkedList` keeps its elements in chunks of
// `chunk_size()` elements: a full list takes a new chunk and moves nothing, so an append costs at
// most the allocation of one chunk, and the list holds at most one partly filled chunk beyond its
// elements. The first chunk grows like a vector up to the chunk size, so a short list costs what a
// vector of its length does.
//
// With the default chunk size (and RowSet's), a full chunk holds at least kChunkBytes (64 KiB) and
// less than twice that. Chunks come from the heap (glibc's malloc), which suits that size: below
// 128 KiB it never maps a block on its own, so freeing a chunk leaves its rule of what to map alone
// (the free of a mapped block raises it, moving later large blocks into the heap); and a free of
// 64 KiB or more makes it merge the small blocks freed since the last such free (its fast bins), so
// that a list whose elements let go of millions of small payloads does that work a chunk at a time,
// between interrupt checks, not in one step at some later moment. A freed chunk's memory stays with
// the heap for what is allocated next. An owner may instead have its full chunks mapped from the
// system on their own (`set_maps_chunks`), so that their memory goes back to the system as soon as
// they are freed: the heap finds no room in it for a block larger than a chunk, which is then
// mapped beside what the heap keeps, adding to the peak. The last 16 MiB of mapped chunks freed
// stay mapped for the next chunks of their size (mapped_blocks.hpp).
//
// Elements are addressed by index. A run of n elements starting at a multiple of n, where n divides
// the chunk size, lies within one chunk, so it is contiguous (the rows of a RowSet are such runs).
// References to elements stay valid until the element is removed. A list read once from the front
// can free what it has read a chunk at a time (`release_before`), so that it never frees all it
// holds in one step. An owner that knows its elements' destructors do nothing (values that hold no
// payload) can say so (`set_destroys_elements`): the list is then freed without visiting them.
//
// Allocation failures throw std::bad_alloc and leave the list as it was. T's moves must not throw.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestrin/common/mapped_blocks.hpp"

namespace kestrin {

// The least size of a full chunk, in bytes (see the file comment).
inline constexpr std::size_t kChunkBytes = std::size_t{64} << 10;

// How a ChunkedList destroys a run of its elements: one after the other. A type whose elements cost
// less to destroy many at a time specializes it.
template <typename T>
struct RunDestroyer {
  static void destroy(T* first, std::size_t count) noexcept { std::destroy_n(first, count); }
};

template <typename T>
class ChunkedList {
  static_assert(std::is_nothrow_move_constructible_v<T>);

 public:
  // The fewest elements that fill kChunkBytes: chunks large enough that a long list has few of
  // them, small enough that a chunk's allocation takes no noticeable time.
  static constexpr std::size_t kDefaultChunkSize = (kChunkBytes + sizeof(T) - 1) / sizeof(T);

  // REQUIRES: chunk_size > 0.
  explicit ChunkedList(std::size_t chunk_size = kDefaultChunkSize) : chunk_size_(chunk_size) {}
  ChunkedList(ChunkedList&& other) noexcept
      : chunk_size_(other.chunk_size_),
        size_(std::exchange(other.size_, 0)),
        released_(std::exchange(other.released_, 0)),
        first_capacity_(std::exchange(other.first_capacity_, 0)),
        room_end_(std::exchange(other.room_end_, 0)),
        destroys_elements_(other.destroys_elements_),
        maps_chunks_(other.maps_chunks_),
        chunks_(std::move(other.chunks_)) {
    other.chunks_.clear();
  }
  ChunkedList& operator=(ChunkedList&& other) noexcept {
    if (this != &other) {
      clear();
      chunk_size_ = other.chunk_size_;
      size_ = std::exchange(other.size_, 0);
      released_ = std::exchange(other.released_, 0);
      first_capacity_ = std::exchange(other.first_capacity_, 0);
      room_end_ = std::exchange(other.room_end_, 0);
      destroys_elements_ = other.destroys_elements_;
      maps_chunks_ = other.maps_chunks_;
      chunks_ = std::move(other.chunks_);
      other.chunks_.clear();
    }
    return *this;
  }
  ~ChunkedList() { clear(); }

  std::size_t chunk_size() const noexcept { return chunk_size_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  T& operator[](std::size_t i) noexcept { return chunks_[i / chunk_size_].items[i % chunk_size_]; }
  const T& operator[](std::size_t i) const noexcept {
    return chunks_[i / chunk_size_].items[i % chunk_size_];
  }

  // The elements of chunk `chunk`: element chunk * chunk_size() + k is chunk_data(chunk)[k], found
  // without a division. REQUIRES: the chunk holds elements and was not released.
  T* chunk_data(std::size_t chunk) noexcept { return chunks_[chunk].items; }
  const T* chunk_data(std::size_t chunk) const noexcept { return chunks_[chunk].items; }

  template <typename... Arguments>
  T& emplace_back(Arguments&&... arguments) {
    if (size_ == room_end_) grow();
    T* element =
        std::construct_at(chunks_.back().items + (size_ - (chunks_.size() - 1) * chunk_size_),
                          std::forward<Arguments>(arguments)...);
    ++size_;
    return *element;
  }
  // Appends the element `make()` returns, made in its place rather than moved there.
  template <typename Make>
  T& emplace_back_made(Make&& make) {
    if (size_ == room_end_) grow();
    T* element = ::new (static_cast<void*>(chunks_.back().items +
                                           (size_ - (chunks_.size() - 1) * chunk_size_))) T(make());
    ++size_;
    return *element;
  }
  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }

  // Sizes the first chunk for up to `count` elements (a list known to stay short takes no more
  // room than it needs) and the table of chunks for `count` elements.
  void reserve(std::size_t count) {
    chunks_.reserve((count + chunk_size_ - 1) / chunk_size_);
    if (chunks_.size() <= 1 && released_ == 0) resize_first(std::min(count, chunk_size_));
  }

  // Keeps the first `count` elements. REQUIRES: released elements are kept (count is at least
  // what release_before freed), count <= size().
  void truncate(std::size_t count) noexcept {
    const std::size_t kept_chunks = (count + chunk_size_ - 1) / chunk_size_;
    while (chunks_.size() > kept_chunks) {
      free_chunk(chunks_.size() - 1);
      chunks_.pop_back();
    }
    if (kept_chunks > released_) {
      const std::size_t first = (kept_chunks - 1) * chunk_size_;
      destroy(chunks_.back().items + (count - first), std::min(size_, first + chunk_size_) - count);
    }
    if (chunks_.empty()) first_capacity_ = 0;
    size_ = count;
    find_room_end();
  }

  // Frees the chunks that lie wholly before index `end` (the first end / chunk_size() of them) and
  // returns how many elements they held. Those elements are gone: they are no longer addressed,
  // and truncate keeps at least them. The others keep their index and their address, and the list
  // grows on as before. REQUIRES: end <= size().
  std::size_t release_before(std::size_t end) noexcept {
    std::size_t freed = 0;
    for (; (released_ + 1) * chunk_size_ <= end; ++released_) {
      freed += chunk_size_;
      free_chunk(released_);
      chunks_[released_] = Chunk();
    }
    return freed;
  }

  void clear() noexcept {
    for (std::size_t chunk = released_; chunk < chunks_.size(); ++chunk) free_chunk(chunk);
    chunks_.clear();
    size_ = 0;
    released_ = 0;
    first_capacity_ = 0;
    room_end_ = 0;
  }

  // Whether freeing an element runs its destructor (by default, yes). An owner whose elements'
  // destructors would do nothing may turn this off, so that freeing the list costs only returning
  // its chunks, not a visit of every element; it must turn it on again before an element whose
  // destructor does something joins the list or may be written through a reference.
  void set_destroys_elements(bool destroys) noexcept { destroys_elements_ = destroys; }
  bool destroys_elements() const noexcept { return destroys_elements_; }

  // Whether the full chunks made from now on are mapped on their own rather than taken from the
  // heap (by default, no; see the file comment). The chunks made before stay where they are.
  void set_maps_chunks(bool maps) noexcept { maps_chunks_ = maps; }
  bool maps_chunks() const noexcept { return maps_chunks_; }

 private:
  std::size_t capacity(std::size_t chunk) const noexcept {
    return chunk == 0 ? first_capacity_ : chunk_size_;
  }
  // The elements chunk `chunk` holds. REQUIRES: chunk < chunks_.size().
  std::size_t held(std::size_t chunk) const noexcept {
    return std::min(chunk_size_, size_ - chunk * chunk_size_);
  }

  struct Chunk {
    T* items = nullptr;
    bool mapped = false;  // by map_block, else from the heap
  };

  // A chunk with room for `count` elements (see the file comment for where it comes from).
  Chunk allocate(std::size_t count) const {
    if (maps_chunks_ && count * sizeof(T) >= kChunkBytes) {
      return {static_cast<T*>(map_block(count * sizeof(T))), true};
    }
    return {std::allocator<T>().allocate(count), false};
  }
  static void deallocate(Chunk chunk, std::size_t count) noexcept {
    if (chunk.mapped) {
      unmap_block(chunk.items, count * sizeof(T));
    } else {
      std::allocator<T>().deallocate(chunk.items, count);
    }
  }

  void destroy(T* first, std::size_t count) noexcept {
    if (destroys_elements_) RunDestroyer<T>::destroy(first, count);
  }

  // Destroys the elements of chunk `chunk` and frees it. REQUIRES: it was not released.
  void free_chunk(std::size_t chunk) noexcept {
    if (chunk * chunk_size_ < size_) destroy(chunks_[chunk].items, held(chunk));
    deallocate(chunks_[chunk], capacity(chunk));
  }

  // Gives the first chunk room for `capacity` elements. REQUIRES: at most one chunk, none
  // released, capacity <= chunk_size_.
  void resize_first(std::size_t capacity) {
    if (capacity <= first_capacity_) return;
    if (chunks_.empty()) chunks_.reserve(1);
    const Chunk chunk = allocate(capacity);
    if (!chunks_.empty()) {
      std::uninitialized_move_n(chunks_[0].items, size_, chunk.items);
      std::destroy_n(chunks_[0].items, size_);
      deallocate(chunks_[0], first_capacity_);
      chunks_[0] = chunk;
    } else {
      chunks_.push_back(chunk);
    }
    first_capacity_ = capacity;
    find_room_end();
  }

  // Makes room for one more element: a new chunk when the last one is full, else a larger buffer
  // for the first chunk (which grows like a vector up to the chunk size).
  void grow() {
    if (chunks_.size() == 1 && released_ == 0 && first_capacity_ < chunk_size_) {
      resize_first(std::min(chunk_size_, std::max<std::size_t>(1, 2 * first_capacity_)));
      return;
    }
    if (chunks_.empty()) {
      resize_first(1);
      return;
    }
    if (chunks_.size() == chunks_.capacity()) chunks_.reserve(2 * chunks_.size());
    chunks_.push_back(allocate(chunk_size_));  // cannot fail: the table has room
    find_room_end();
  }

  // Sets room_end_ from the last chunk's room; where that chunk was freed by release_before (it
  // was full), there is no room.
  void find_room_end() noexcept {
    room_end_ = chunks_.size() <= released_
                    ? size_
                    : (chunks_.size() - 1) * chunk_size_ + capacity(chunks_.size() - 1);
  }

  std::size_t chunk_size_;
  std::size_t size_ = 0;
  std::size_t released_ = 0;        // the leading chunks freed by release_before (empty in chunks_)
  std::size_t first_capacity_ = 0;  // the first chunk's room; every later chunk holds chunk_size_
  std::size_t room_end_ = 0;        // the index up to which the last chunk has room
  bool destroys_elements_ = true;
  bool maps_chunks_ = false;
  std::vector<Chunk> chunks_;
};

}  // namespace kestrin
