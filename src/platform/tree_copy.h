// Copying a whole folder tree as the system finds it. Not a service of the seam that a fake can
// replace: no step of a run copies a tree this way (a folder is copied entry by entry as its
// scan saw it, see actions/scanned_folder_copy.h). The POSIX rename falls back on it across
// file systems, and tests make and copy trees with it.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace tessaleaf {

// "copy": copies a file or a whole folder tree. A file is copied as FileSystem::copySingleFile
// copies it (a new one written in place, its last-write time set last), replacing an existing
// target file; a file copied onto an existing folder lands inside it under its own name. A
// missing target folder is created with the attributes of the source folder. Links are
// followed; a folder reached again while it is being copied (a loop) is not entered again.
// Only regular files are copied: anything else (a FIFO, a device) raises. Stops at the first
// failure and raises it. `sink`, when given, is told what each file's copy writes.
void CopyTree(const std::u16string& source, const std::u16string& target, CopySink* sink = nullptr);

}  // namespace tessaleaf
