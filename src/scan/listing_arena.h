// Memory for the listings a snapshot keeps: a scan holds every entry of two trees at once, so
// they are packed into large blocks instead of one allocation per entry and per name.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace tessaleaf {

// Blocks handed out in pieces and never moved or freed before the arena: what views into them
// (Directory, ScannedName) see stays valid when the arena, or the snapshot holding it, is moved.
// One thread at a time; a scan gives each of its threads an arena, and the snapshot adopts them.
class ListingArena {
 public:
  ListingArena() = default;
  ListingArena(ListingArena&& other) noexcept { *this = std::move(other); }
  ListingArena& operator=(ListingArena&& other) noexcept {
    blocks_ = std::move(other.blocks_);
    next_ = std::exchange(other.next_, nullptr);
    left_ = std::exchange(other.left_, 0);
    other.blocks_.clear();
    return *this;
  }

  // `bytes` of memory aligned for any object of the listings (8 bytes).
  void* allocate(std::size_t bytes);
  // Takes over the blocks of `other`, which is left empty.
  void adopt(ListingArena&& other);

 private:
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* next_ = nullptr;  // the free part of the newest block
  std::size_t left_ = 0;
};

}  // namespace tessaleaf
