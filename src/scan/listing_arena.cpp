#include "scan/listing_arena.h"

#include <iterator>

namespace tessaleaf {
namespace {

// Large enough that a block's unused end wastes little, small enough that the last block of a
// small tree wastes little too.
constexpr std::size_t kBlockBytes = 64 * 1024;
// A larger piece gets a block of its own, so that no block is left mostly unused.
constexpr std::size_t kOwnBlockBytes = kBlockBytes / 4;
constexpr std::size_t kAlignment = 8;

}  // namespace

void* ListingArena::allocate(std::size_t bytes) {
  bytes = (bytes + kAlignment - 1) & ~(kAlignment - 1);
  if (bytes > kOwnBlockBytes) {
    // Kept before the newest block, whose free part stays in use.
    auto block = std::make_unique_for_overwrite<std::byte[]>(bytes);
    std::byte* piece = block.get();
    blocks_.insert(blocks_.empty() ? blocks_.end() : std::prev(blocks_.end()), std::move(block));
    return piece;
  }
  if (bytes > left_) {
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(kBlockBytes));
    next_ = blocks_.back().get();
    left_ = kBlockBytes;
  }
  std::byte* piece = next_;
  next_ += bytes;
  left_ -= bytes;
  return piece;
}

void ListingArena::adopt(ListingArena&& other) {
  // Placed before this arena's own blocks, so that its newest stays the one it fills.
  blocks_.insert(blocks_.begin(), std::make_move_iterator(other.blocks_.begin()),
                 std::make_move_iterator(other.blocks_.end()));
  other.blocks_.clear();
  other.next_ = nullptr;
  other.left_ = 0;
}

}  // namespace tessaleaf
