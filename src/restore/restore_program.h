// The restore program behind its entry point: lists the runs of a store, the versions of one
// entry, or restores an entry as of a run into a folder, overwriting nothing there unless
// asked to. It reads the store and never changes it.
#pragma once

#include <string>
#include <vector>

namespace tessaleaf {

// Runs the restore program on its command line (element 0 being the program's own path) and
// returns the exit status: 0 when everything asked for was done (also after the usage text);
// 2 when a restore completed but some entries could not be restored as the source held them,
// each named on one line; 1 when it stopped, with one "Error : " line; -1 after a
// command-line error, shown with the usage text. Never raises.
int RunRestoreProgram(const std::vector<std::u16string>& arguments);

}  // namespace tessaleaf
