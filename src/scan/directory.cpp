/*
 * Packs one folder's listing into a single arena block and reads entries back out of it. Pack
 * writes the sorted files, then the sorted folders, then their names in that same order. The lists
 * from files() and folders() are views that share one PackedNames, through which entryAt rebuilds
 * an entry by value each time it is read. Because no name stores its length, entry order and name
 * order must stay identical.
 */
#include "scan/directory.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/platform.h"

namespace tessaleaf {
namespace {

bool IsFile(const EntryInfo& entry) { return (entry.attributes & kAttributeDirectory) == 0; }

// Units up to 0xFF fit; a single unit of 0x100 or more in any name makes Pack store the whole
// folder's names at two bytes per unit.
bool FitsOneByte(const std::u16string& name) {
  return std::all_of(name.begin(), name.end(), [](char16_t unit) { return unit < 0x100; });
}

}  // namespace

EntryInfo ScannedEntry::info() const {
  EntryInfo entry;
  entry.name = name.text();
  entry.attributes = attributes;
  entry.lastWriteTime = lastWriteTime;
  entry.size = size;
  return entry;
}

ScannedEntry detail::PackedNames::entryAt(const PackedEntry* entry) const {
  // `last` is the final entry of the whole folder, not of one list: the last file's name ends
  // where the first folder's begins, so entry[1] is valid there.
  const std::uint32_t nameEnd = entry == last ? end : entry[1].nameStart;
  const std::size_t size = nameEnd - entry->nameStart;
  const ScannedName name =
      wide ? ScannedName::Wide(reinterpret_cast<const char16_t*>(units) + entry->nameStart, size)
           : ScannedName::Narrow(reinterpret_cast<const std::uint8_t*>(units) + entry->nameStart,
                                 size);
  return ScannedEntry{name, entry->attributes, entry->lastWriteTime, entry->size};
}

std::optional<ScannedEntry> EntryList::find(std::u16string_view name) const {
  const iterator found = std::partition_point(begin(), end(), [&](const ScannedEntry& entry) {
    return CompareNames(entry.name, name) < 0;
  });
  // The search stops at the first name not below the wanted one, which may be a later name:
  // looking for "b" among "a" and "c" lands on "c".
  if (found == end()) return std::nullopt;
  ScannedEntry entry = *found;
  if (!(entry.name == name)) return std::nullopt;
  return entry;
}

detail::PackedNames Directory::names() const {
  const std::size_t count = std::size_t{fileCount_} + folderCount_;
  return detail::PackedNames{count == 0 ? nullptr : entries_ + count - 1,
                             reinterpret_cast<const std::byte*>(entries_ + count), namesEnd_,
                             wideNames_};
}

EntryList Directory::files() const { return EntryList(entries_, fileCount_, names()); }

EntryList Directory::folders() const {
  return EntryList(entries_ + fileCount_, folderCount_, names());
}

Directory Directory::Pack(ListingArena& arena, ScannedName name, std::vector<EntryInfo> entries) {
  const auto firstFolder = std::partition(entries.begin(), entries.end(), IsFile);
  std::sort(entries.begin(), firstFolder, NameOrder());
  std::sort(firstFolder, entries.end(), NameOrder());

  std::size_t units = 0;
  bool wide = false;
  for (const EntryInfo& entry : entries) {
    units += entry.name.size();
    wide = wide || !FitsOneByte(entry.name);
  }
  // Name offsets and entry counts are kept in 32 bits, so larger totals would wrap.
  if (units > UINT32_MAX || entries.size() > UINT32_MAX) {
    throw std::length_error("a folder's listing is too large to keep");
  }
  // Two entries named "a.txt" and "b" take 48 bytes, then 6 bytes of names, or 12 when wide; their
  // names start at units 0 and 5, and namesEnd_ becomes 6.
  const std::size_t entryBytes = entries.size() * sizeof(detail::PackedEntry);
  void* block = arena.allocate(entryBytes + units * (wide ? 2 : 1));
  auto* packed = static_cast<detail::PackedEntry*>(block);
  std::byte* names = static_cast<std::byte*>(block) + entryBytes;

  std::uint32_t start = 0;
  for (const EntryInfo& entry : entries) {
    *packed++ = detail::PackedEntry{entry.lastWriteTime, entry.size, entry.attributes, start};
    if (wide) {
      // `start` counts units, hence the doubling for a byte offset.
      std::memcpy(names + start * 2, entry.name.data(), entry.name.size() * 2);
    } else {
      auto* narrow = reinterpret_cast<std::uint8_t*>(names) + start;
      for (const char16_t unit : entry.name) *narrow++ = static_cast<std::uint8_t>(unit);
    }
    start += static_cast<std::uint32_t>(entry.name.size());
  }

  Directory directory;
  directory.name_ = name;
  // Taken from `block`, since `packed` now points past the last entry.
  directory.entries_ = static_cast<const detail::PackedEntry*>(block);
  directory.fileCount_ = static_cast<std::uint32_t>(firstFolder - entries.begin());
  directory.folderCount_ = static_cast<std::uint32_t>(entries.end() - firstFolder);
  directory.namesEnd_ = start;
  directory.wideNames_ = wide;
  return directory;
}

ScannedName Directory::PackName(ListingArena& arena, std::u16string_view name) {
  auto* units = static_cast<char16_t*>(arena.allocate(name.size() * 2));
  std::copy(name.begin(), name.end(), units);
  return ScannedName::Wide(units, name.size());
}

}  // namespace tessaleaf
