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

}  // namespace tessaleaf
