// Content hashes with xxHash's XXH3 (128 bits), compiled in from its header alone.
#include "platform/content_hash.h"

#include <cstring>
#include <new>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tessaleaf {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The state lives in a plain byte array, so std::launder is needed to reach the object that the
// constructor placed there.
XXH3_state_t* StateOf(unsigned char* storage) {
  return std::launder(reinterpret_cast<XXH3_state_t*>(storage));
}

}  // namespace

// The header reserves room without knowing xxHash's type; a state that outgrows it stops the build
// instead of overrunning the array.
static_assert(sizeof(XXH3_state_t) <= ContentHasher::kStateSize);
static_assert(alignof(XXH3_state_t) <= ContentHasher::kStateAlignment);

ContentHasher::ContentHasher() {
  new (state_) XXH3_state_t;
  XXH3_128bits_reset(StateOf(state_));
}

void ContentHasher::update(const void* bytes, std::size_t size) {
  // An empty piece adds nothing to the hash, so its pointer is never looked at and may be null.
  if (size > 0) XXH3_128bits_update(StateOf(state_), bytes, size);
}

// Leaves the state as it is, so more pieces may follow.
ContentHash ContentHasher::digest() const {
  const XXH128_hash_t hash =
      XXH3_128bits_digest(std::launder(reinterpret_cast<const XXH3_state_t*>(state_)));
  return ContentHash{hash.high64, hash.low64};
}

ContentHash HashOf(std::string_view bytes) {
  const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
  return ContentHash{hash.high64, hash.low64};
}

std::string ContentHash::text() const {
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    // Digit i counts from the low end: a high half of 0x1f puts 'f' at 15 and '1' at 14, with
    // zeros before them.
    out[static_cast<std::size_t>(15 - i)] = kHex[(high >> (4 * i)) & 0xF];
    out[static_cast<std::size_t>(31 - i)] = kHex[(low >> (4 * i)) & 0xF];
  }
  return out;
}

std::optional<ContentHash> ContentHash::parse(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  ContentHash hash;
  for (std::size_t i = 0; i < 32; ++i) {
    const char c = text[i];
    std::uint64_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint64_t>(c - 'a' + 10);
    } else {
      // Upper-case digits are refused too, so only the form text() writes is read.
      return std::nullopt;
    }
    std::uint64_t& half = i < 16 ? hash.high : hash.low;
    half = (half << 4) | digit;
  }
  return hash;
}

}  // namespace tessaleaf
