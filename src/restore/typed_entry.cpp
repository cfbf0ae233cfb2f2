#include "restore/typed_entry.h"

#include <string_view>

#include "paths/name_case.h"
#include "store/record_reader.h"

namespace tessaleaf {
namespace {

bool IsSeparator(char16_t unit) { return unit == u'\\' || unit == u'/' || unit == u'\xF05C'; }

bool IsDrive(std::u16string_view name) {
  return name.size() == 2 && name[1] == u':' &&
         ((name[0] >= u'A' && name[0] <= u'Z') || (name[0] >= u'a' && name[0] <= u'z'));
}

// A recorded source folder as the names on its path, and how they compare.
struct SourceFolder {
  std::vector<std::u16string> names;
  NameCase nameCase = NameCase::Sensitive;
};

// The names of a full path: "/home/me" (POSIX), "C:\Users\me", "\\?\C:\Users\me",
// "\\server\share\me", "\\?\UNC\server\share\me". Nothing for a path that is not full (one
// relative to a current folder); Windows paths ignore letter case.
std::optional<SourceFolder> FullPathOf(std::u16string_view path) {
  SourceFolder folder;
  const bool rooted = !path.empty() && IsSeparator(path[0]);
  const bool windows = path.starts_with(u"\\\\") || (path.size() >= 2 && path[1] == u':');
  std::u16string name;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !IsSeparator(path[i])) {
      name.push_back(path[i]);
      continue;
    }
    if (!name.empty()) folder.names.push_back(std::move(name));
    name.clear();
  }
  // The extended-length prefix is no name of the path.
  if (path.starts_with(u"\\\\?\\") && !folder.names.empty() && folder.names[0] == u"?") {
    folder.names.erase(folder.names.begin());
    if (!folder.names.empty() && SameName(folder.names[0], u"UNC", NameCase::Insensitive)) {
      folder.names.erase(folder.names.begin());
    }
  }
  const bool drive = !folder.names.empty() && IsDrive(folder.names[0]);
  // "C:docs" is relative to the current folder of drive C:.
  if (drive && (path.size() < 3 || !IsSeparator(path[path.find(u':') + 1]))) return std::nullopt;
  if (!rooted && !drive) return std::nullopt;
  folder.nameCase = windows ? NameCase::Insensitive : NameCase::Sensitive;
  return folder;
}

bool StartsWith(const std::vector<std::u16string>& typed, const SourceFolder& folder) {
  if (typed.size() < folder.names.size()) return false;
  for (std::size_t i = 0; i < folder.names.size(); ++i) {
    if (!SameName(typed[i], folder.names[i], folder.nameCase)) return false;
  }
  return true;
}

}  // namespace

std::vector<std::u16string> EntryBelowSource(const StoreRuns& store,
                                             const std::vector<std::u16string>& typed) {
  // A path typed in the extended-length form ("\\?\C:\...", "\\?\UNC\server\...") arrives
  // with its prefix among the names.
  std::vector<std::u16string> full = typed;
  if (!full.empty() && full[0] == u"?") {
    full.erase(full.begin());
    if (!full.empty() && SameName(full[0], u"UNC", NameCase::Insensitive)) full.erase(full.begin());
  }
  std::optional<std::size_t> longest;
  for (const StoreRun& run : store.runs) {
    if (!run.record) continue;
    const std::optional<SourceFolder> folder = FullPathOf(run.record->source);
    if (!folder || !StartsWith(full, *folder)) continue;
    if (!longest || folder->names.size() > *longest) longest = folder->names.size();
  }
  if (!longest) return typed;
  return std::vector<std::u16string>(full.begin() + static_cast<std::ptrdiff_t>(*longest),
                                     full.end());
}

std::optional<std::u16string> RelativeSource(const StoreRuns& store) {
  for (std::size_t i = store.runs.size(); i-- > 0;) {
    const StoreRun& run = store.runs[i];
    if (run.record && !run.record->source.empty() && !FullPathOf(run.record->source)) {
      return run.record->source;
    }
  }
  return std::nullopt;
}

}  // namespace tessaleaf
