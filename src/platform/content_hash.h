// What a file held: a 128-bit hash of its bytes (xxHash's XXH3), computed as a copy passes them
// (see copy_sink.h), so that a file in the store can later be checked against what was written
// there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaleaf {

struct ContentHash {
  std::uint64_t high = 0;
  std::uint64_t low = 0;

  // 32 lower-case hex digits, the high half first (as xxHash's own tools print XXH128).
  std::string text() const;
  // The 32 hex digits of `text`; nothing for anything else.
  static std::optional<ContentHash> parse(std::string_view text);
  friend bool operator==(const ContentHash&, const ContentHash&) = default;
};

// Hashes bytes given in pieces: the same hash as the whole at once.
class ContentHasher {
 public:
  ContentHasher();
  ContentHasher(const ContentHasher&) = delete;
  ContentHasher& operator=(const ContentHasher&) = delete;

  void update(const void* bytes, std::size_t size);
  ContentHash digest() const;

  static constexpr std::size_t kStateSize = 640;
  static constexpr std::size_t kStateAlignment = 64;

 private:
  alignas(kStateAlignment) unsigned char state_[kStateSize];
};

ContentHash HashOf(std::string_view bytes);

}  // namespace tessaleaf
