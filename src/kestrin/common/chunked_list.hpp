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
// Elements are addressed by index. A run of n elements starting at a multiple of n, where n divides
// the chunk size, lies within one chunk, so it is contiguous (the rows of a RowSet are such runs).
// References to elements stay valid until the element is removed. A list read once from the front
// can free what it has read a chunk at a time (`release_before`), so that it never frees all it
// holds in one step.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace kestrin {

template <typename T>
class ChunkedList {
 public:
  // Chunks of about 256 KiB: large enough that a long list has few of them, small enough that a
  // chunk's allocation takes no noticeable time.
  static constexpr std::size_t kDefaultChunkSize =
      std::max<std::size_t>(1, (256 << 10) / sizeof(T));

  // REQUIRES: chunk_size > 0.
  explicit ChunkedList(std::size_t chunk_size = kDefaultChunkSize) : chunk_size_(chunk_size) {}

  std::size_t chunk_size() const noexcept { return chunk_size_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  T& operator[](std::size_t i) noexcept { return chunks_[i / chunk_size_][i % chunk_size_]; }
  const T& operator[](std::size_t i) const noexcept {
    return chunks_[i / chunk_size_][i % chunk_size_];
  }

  // The elements of chunk `chunk`: element chunk * chunk_size() + k is chunk_data(chunk)[k], found
  // without a division. REQUIRES: the chunk holds elements and was not released.
  T* chunk_data(std::size_t chunk) noexcept { return chunks_[chunk].data(); }
  const T* chunk_data(std::size_t chunk) const noexcept { return chunks_[chunk].data(); }

  template <typename... Arguments>
  T& emplace_back(Arguments&&... arguments) {
    if (size_ == room_end_) grow();
    T& element = chunks_.back().emplace_back(std::forward<Arguments>(arguments)...);
    ++size_;
    return element;
  }
  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }

  // Sizes the first chunk for up to `count` elements (a list known to stay short takes no more
  // room than it needs) and the table of chunks for `count` elements.
  void reserve(std::size_t count) {
    if (chunks_.empty()) chunks_.emplace_back();
    if (chunks_.size() == 1) chunks_.front().reserve(std::min(count, chunk_size_));
    chunks_.reserve((count + chunk_size_ - 1) / chunk_size_);
    find_room_end();
  }

  // Keeps the first `count` elements. REQUIRES: count <= size().
  void truncate(std::size_t count) {
    const std::size_t chunks = (count + chunk_size_ - 1) / chunk_size_;
    chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(chunks), chunks_.end());
    if (chunks > released_) {
      std::vector<T>& last = chunks_.back();
      last.erase(last.begin() + static_cast<std::ptrdiff_t>(count - (chunks - 1) * chunk_size_),
                 last.end());
    }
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
      std::vector<T>().swap(chunks_[released_]);
    }
    return freed;
  }

  void clear() noexcept {
    chunks_.clear();
    size_ = 0;
    released_ = 0;
    room_end_ = 0;
  }

 private:
  // Makes room for one more element: a new chunk when the last one is full, else a larger buffer
  // for the first chunk (which grows like a vector up to the chunk size).
  void grow() {
    if (chunks_.empty() || released_ > 0 || chunks_.back().size() == chunk_size_) {
      std::vector<T> chunk;
      chunk.reserve(chunks_.empty() ? 1 : chunk_size_);
      chunks_.push_back(std::move(chunk));
    } else {
      std::vector<T>& first = chunks_.back();
      first.reserve(std::min(chunk_size_, std::max<std::size_t>(1, 2 * first.capacity())));
    }
    find_room_end();
  }

  // Sets room_end_ from the last chunk's buffer; where that chunk was freed by release_before (it
  // was full), there is no room.
  void find_room_end() noexcept {
    room_end_ = chunks_.size() <= released_ ? size_
                                            : (chunks_.size() - 1) * chunk_size_ +
                                                  std::min(chunks_.back().capacity(), chunk_size_);
  }

  std::size_t chunk_size_;
  std::size_t size_ = 0;
  std::size_t released_ = 0;  // the leading chunks freed by release_before
  std::size_t room_end_ = 0;  // the index up to which the last chunk's buffer has room
  std::vector<std::vector<T>> chunks_;
};

}  // namespace kestrin
