// ListBlocks and ListAllocator: storage that lays many small lists out one after another.
//
// A structure with a list per slot (graph/adjacency_graph.hpp) lets each list grow wherever the
// heap places it: after a bulk creation the lists of consecutive slots lie anywhere in the heap,
// and a walk over many slots' lists in slot order reads memory at random. Where the room of many
// lists is known at once, `carve` gives it to them from one block, in the order the lists ask for
// it, so that such a walk reads the block in order. A list that asks for room outside a carve, or
// outgrows the room it was given, is the heap's, as a std::vector's; a block is given back once
// no list holds room in it, so what the lists left in a block waits at most until its last list
// leaves. A block is a large array (common/large_array_allocator.hpp): huge pages where the kernel
// agrees.
//
// Lists use it through ListAllocator, a std::vector allocator naming the storage (none: the
// heap's alone). A storage outlives its lists and is not thread-safe, like the lists.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestrin/common/large_array_allocator.hpp"
#include "kestrin/common/room.hpp"

namespace kestrin {

class ListBlocks {
 public:
  ListBlocks() = default;
  ListBlocks(const ListBlocks&) = delete;
  ListBlocks& operator=(const ListBlocks&) = delete;
  ~ListBlocks() {
    for (const Block& block : blocks_) free(block);
  }

  // Runs `give_room()`, during which the room lists ask for, `bytes` in all at most, is carved from
  // one new block in the order asked for (beyond `bytes`, the heap's). Throws std::bad_alloc,
  // before `give_room` runs, when the block cannot be had.
  template <typename GiveRoom>
  void carve(std::size_t bytes, GiveRoom&& give_room) {
    reserve_one_more(blocks_);
    carving_ = Block{LargeArrayAllocator<std::byte>().allocate(bytes), bytes, 0, 0};
    struct Finish {
      ListBlocks& blocks;
      ~Finish() { blocks.finish_carving(); }
    } finish{*this};
    give_room();
  }

  // Room for a list: carved from the block of a carve under way while it has room, else the heap's.
  void* allocate(std::size_t bytes, std::size_t alignment) {
    if (carving_.begin != nullptr) {
      const std::size_t at = (carving_.used + alignment - 1) & ~(alignment - 1);
      if (at <= carving_.bytes && bytes <= carving_.bytes - at) {
        carving_.used = at + bytes;
        ++carving_.holders;
        return carving_.begin + at;
      }
    }
    return ::operator new(bytes);
  }

  // Gives back what allocate gave: a block's room to its block, which goes with its last list.
  void deallocate(void* room, std::size_t bytes) noexcept {
    const auto* at = static_cast<const std::byte*>(room);
    if (carving_.holds(at)) {
      --carving_.holders;
      return;
    }
    // The block that begins last at or before `at`, when it holds it.
    const auto after = std::upper_bound(
        blocks_.begin(), blocks_.end(), at,
        [](const std::byte* place, const Block& block) { return place < block.begin; });
    if (after != blocks_.begin() && std::prev(after)->holds(at)) {
      const auto block = std::prev(after);
      if (--block->holders == 0) {
        free(*block);
        blocks_.erase(block);
      }
      return;
    }
    ::operator delete(room, bytes);
  }

 private:
  struct Block {
    std::byte* begin = nullptr;
    std::size_t bytes = 0;
    std::size_t used = 0;
    std::size_t holders = 0;  // the lists with room in it

    bool holds(const std::byte* place) const noexcept {
      return begin != nullptr && place >= begin && place < begin + bytes;
    }
  };

  static void free(const Block& block) noexcept {
    LargeArrayAllocator<std::byte>().deallocate(block.begin, block.bytes);
  }

  // Keeps the carved block among the blocks, in address order, while a list holds room in it.
  void finish_carving() noexcept {
    const Block carved = std::exchange(carving_, Block{});
    if (carved.holders == 0) {
      free(carved);
      return;
    }
    const auto place = std::upper_bound(
        blocks_.begin(), blocks_.end(), carved.begin,
        [](const std::byte* begin, const Block& block) { return begin < block.begin; });
    blocks_.insert(place, carved);  // room was made before the carve
  }

  std::vector<Block> blocks_;  // in address order
  Block carving_;              // the block of the carve under way; none outside one
};

template <typename T>
class ListAllocator {
  // Room from the heap comes from `operator new`, whose alignment suits T.
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  explicit ListAllocator(ListBlocks* blocks = nullptr) noexcept : blocks_(blocks) {}
  template <typename U>
  ListAllocator(const ListAllocator<U>& other) noexcept : blocks_(other.blocks()) {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    if (blocks_ == nullptr) return static_cast<T*>(::operator new(n * sizeof(T)));
    return static_cast<T*>(blocks_->allocate(n * sizeof(T), alignof(T)));
  }

  void deallocate(T* room, std::size_t n) noexcept {
    if (blocks_ == nullptr) {
      ::operator delete(room, n * sizeof(T));
    } else {
      blocks_->deallocate(room, n * sizeof(T));
    }
  }

  ListBlocks* blocks() const noexcept { return blocks_; }

  template <typename U>
  friend bool operator==(const ListAllocator& a, const ListAllocator<U>& b) noexcept {
    return a.blocks() == b.blocks();
  }

 private:
  ListBlocks* blocks_;
};

}  // namespace kestrin
