// One entry of a folder listing, as the platform's enumeration reports it.
#pragma once

#include <cstdint>
#include <string>

namespace tessaleaf {

struct EntryInfo {
  std::u16string name;            // the entry's own name, without any path
  std::uint32_t attributes = 0;   // Windows attribute bits; 0x10 directory, 0x4 system
  std::int64_t lastWriteTime = 0; // 100-nanosecond units since 1601-01-01 UTC
  std::uint64_t size = 0;         // bytes
};

}  // namespace tessaleaf
