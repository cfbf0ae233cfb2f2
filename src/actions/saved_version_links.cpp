#include "actions/saved_version_links.h"

#include "paths/text.h"
#include "platform/platform.h"

namespace tessaleaf {

const RenamedFile* SavedVersionLinks::link(const std::u16string& relativePath,
                                           const std::u16string& target) {
  if (!volumeLinks_ || renamed_.empty()) return nullptr;
  const RenamedFile* renamed = renamed_.find(relativePath);
  if (renamed == nullptr) return nullptr;
  const std::u16string saved = AppendRelativePath(historyFolder_, renamed->oldPath);
  try {
    switch (CurrentPlatform().createHardLink(saved, target)) {
      case LinkOutcome::Linked:
        ++linkedFiles_;
        linkedBytes_ += renamed->size;
        return renamed;
      case LinkOutcome::NotSupported:
        volumeLinks_ = false;
        return nullptr;
      case LinkOutcome::OtherVolume:
      case LinkOutcome::TooManyLinks:
        return nullptr;
    }
  } catch (const FileSystemError&) {
    // The version was not saved (its save failed or was held back), or the link was refused
    // for a reason of its own: the copy that takes its place says what is wrong, if anything.
  }
  return nullptr;
}

std::int64_t SavedVersionLinks::renamedFiles() const {
  return static_cast<std::int64_t>(renamed_.byNewPath.size());
}

std::uint64_t SavedVersionLinks::renamedBytes() const {
  std::uint64_t bytes = 0;
  for (const auto& [path, file] : renamed_.byNewPath) bytes += file.size;
  return bytes;
}

}  // namespace tessaleaf
