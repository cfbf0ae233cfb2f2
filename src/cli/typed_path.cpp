#include "cli/typed_path.h"

#include "platform/platform.h"

namespace tessaleaf {

// A typed directory path made whole before its extended-length prefix, which switches off the
// platform's own handling of relative paths, "/", "." and "..". An extended-length path is
// taken as it is; a bare drive "C:" names the drive's root, not its current folder.
std::u16string FullDirectoryPath(const std::u16string& typed) {
  if (typed.starts_with(u"\\\\?\\")) return typed;
  std::u16string path = typed;
  if (path.back() == u':') path.push_back(u'\\');
  return CurrentPlatform().fullPath(path);
}

}  // namespace tessaleaf
