// The folder that is to hold an entry, worked out from the entry's path text alone.
#pragma once

#include <string>

namespace tessaleaf {

// `path` without its last component and without the backslashes before it. The root part is
// never removed: the `\\?\` or `\\?\UNC\` prefix, a drive (C:), a server and share, and the
// root backslash after them; so the parent of \\?\C:\a.txt is \\?\C:\ and the parent of a
// root is the root itself. Pure text: nothing is looked up on disk.
std::u16string ParentPath(const std::u16string& path);

}  // namespace tessaleaf
