// Folder paths as a user types them on either program's command line.
#pragma once

#include <string>

namespace tessaleaf {

// A directory path as typed, made whole (on Windows: relative paths, "/", "." and "..") so
// that the extended-length prefix can go in front of it. An extended-length path is returned
// as it is; a bare drive "C:" names the drive's root.
std::u16string FullDirectoryPath(const std::u16string& typed);

}  // namespace tessaleaf
