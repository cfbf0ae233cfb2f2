// One entry of a folder listing, as the platform's enumeration reports it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ticks.h"

namespace tessaleaf {

// What a listing found about an entry that is neither a plain file nor a plain folder, when
// it matters for what a backup can do with it.
enum class EntryNote : std::uint8_t {
  None = 0,
  LinkTargetMissing = 1,  // a link whose target does not exist (or cannot be reached)
  LinkIntoSystem = 2,     // a link into a file system that describes the machine (/proc, /sys)
  Special = 3,            // a FIFO, socket or device; also carries the system bit
  // What the operating system keeps at a volume's root for itself, never the user's data:
  // System Volume Information, the page, swap and hibernation files, the recycle bin.
  OperatingSystemOwn = 4,
  // A file whose data is only online (a cloud placeholder): reading it downloads it, and fails
  // while offline.
  OnlineOnly = 5,
};

struct EntryInfo {
  std::u16string name;            // the entry's own name, without any path
  std::uint32_t attributes = 0;   // Windows attribute bits; 0x10 directory, 0x4 system
  EntryNote note = EntryNote::None;  // in the padding after `attributes`: no room taken
  FileTime lastWriteTime;            // 100-nanosecond units since 1601-01-01 UTC
  std::uint64_t size = 0;         // bytes
};

}  // namespace tessaleaf
