// A growing array whose elements never move: the records of a scan, which its threads append
// and read while others are appended.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace tessaleaf {

// Elements lie in segments that double in size (64, 128, 256, ... elements), never moved or
// freed before the array: a reference to one stays valid as long as the array, and the array
// may be moved. Appending needs the owner's lock; reading an element by index needs none, once
// the reading thread knows of its append (through that lock, or a later release of it).
template <typename T>
class StableVector {
 public:
  StableVector() = default;
  StableVector(StableVector&& other) noexcept
      : segments_(std::exchange(other.segments_, {})), size_(std::exchange(other.size_, 0)) {}
  StableVector& operator=(StableVector&& other) noexcept {
    if (this != &other) {
      clear();
      segments_ = std::exchange(other.segments_, {});
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  StableVector(const StableVector&) = delete;
  StableVector& operator=(const StableVector&) = delete;
  ~StableVector() { clear(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  T& operator[](std::size_t i) {
    const Place place = PlaceOf(i);
    return segments_[place.segment][place.offset];
  }
  const T& operator[](std::size_t i) const {
    const Place place = PlaceOf(i);
    return segments_[place.segment][place.offset];
  }
  T& back() { return (*this)[size_ - 1]; }

  T& push_back(T value) {
    const Place place = PlaceOf(size_);
    if (place.offset == 0) {
      segments_[place.segment] = std::allocator<T>().allocate(SegmentSize(place.segment));
    }
    T* slot = segments_[place.segment] + place.offset;
    std::construct_at(slot, std::move(value));
    ++size_;
    return *slot;
  }

  void clear() {
    for (std::size_t i = size_; i-- > 0;) std::destroy_at(&(*this)[i]);
    for (std::size_t segment = 0; segment < kSegments && segments_[segment] != nullptr; ++segment) {
      std::allocator<T>().deallocate(segments_[segment], SegmentSize(segment));
      segments_[segment] = nullptr;
    }
    size_ = 0;
  }

 private:
  static constexpr std::size_t kFirstSegment = 64;
  static constexpr std::size_t kSegments = 48;  // far beyond any memory

  struct Place {
    std::size_t segment;
    std::size_t offset;
  };
  static std::size_t SegmentSize(std::size_t segment) { return kFirstSegment << segment; }
  // Segment k holds the elements from kFirstSegment * (2^k - 1) on.
  static Place PlaceOf(std::size_t i) {
    const std::size_t segment = std::bit_width(i / kFirstSegment + 1) - 1;
    return Place{segment, i - kFirstSegment * ((std::size_t{1} << segment) - 1)};
  }

  std::array<T*, kSegments> segments_{};
  std::size_t size_ = 0;
};

}  // namespace tessaleaf
