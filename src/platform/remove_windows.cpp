// Removing files and folder trees on Windows, never following a link or junction.
#include "platform/windows_internal.h"

#include <utility>

#include "paths/text.h"

namespace tessaleaf {
namespace detail {
namespace {

// Codes that mean the entry to remove is already gone.
bool IsGone(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// `attributes` as AttributesSeen gives them: a cloud folder, a reparse point that is no link,
// is emptied like any folder.
bool IsLinkOrJunction(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// Read-only entries cannot be deleted until the bit is cleared.
void ClearReadOnly(const std::u16string& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(Wide(path), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
}

// Deletes a file, or a link or junction itself (never what it points to).
void RemoveEntry(const std::u16string& path, DWORD attributes, const char* operation,
                 const std::u16string& reported) {
  ClearReadOnly(path, attributes);
  const bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const BOOL removed = isFolder ? RemoveDirectoryW(Wide(path)) : DeleteFileW(Wide(path));
  if (!removed && !IsGone(GetLastError())) throw LastError(operation, reported);
}

// Removes a folder and everything below it without recursion, so that depth is no limit:
// each folder is listed once, its files and links deleted, its sub-folders queued, and it is
// removed itself once everything queued after it is gone.
void RemoveTree(const std::u16string& root, DWORD rootAttributes) {
  struct Pending {
    std::u16string path;
    DWORD attributes;
    bool emptied;
  };
  std::vector<Pending> pending{{root, rootAttributes, false}};
  while (!pending.empty()) {
    if (pending.back().emptied) {
      const Pending folder = std::move(pending.back());
      pending.pop_back();
      RemoveEntry(folder.path, folder.attributes, "remove_all", folder.path);
      continue;
    }
    pending.back().emptied = true;
    // Under Wine a read-only folder is one whose entries cannot be removed.
    ClearReadOnly(pending.back().path, pending.back().attributes);
    pending.back().attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    const std::u16string folder = pending.back().path;
    for (const FoundEntry& entry : EntriesOf(folder, "remove_all", folder, {})) {
      const std::u16string path = JoinPath(folder, entry.name);
      if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) && !IsLinkOrJunction(entry.attributes)) {
        pending.push_back({path, entry.attributes, false});
      } else {
        RemoveEntry(path, entry.attributes, "remove_all", path);
      }
    }
  }
}

}  // namespace

void WindowsPlatform::removeAll(const std::u16string& path) {
  const DWORD attributes = EntryAttributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (IsNotFound(code)) return;
    throw ErrorFromCode(code, "remove_all", path);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !IsLinkOrJunction(attributes)) {
    RemoveTree(path, attributes);
  } else {
    RemoveEntry(path, attributes, "remove_all", path);
  }
}

void WindowsPlatform::removeFile(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (IsNotFound(code)) return;
    throw ErrorFromCode(code, "remove", path);
  }
  ClearReadOnly(path, attributes);
  if (!DeleteFileW(Wide(path)) && !IsGone(GetLastError())) throw LastError("remove", path);
}

}  // namespace detail
}  // namespace tessaleaf
