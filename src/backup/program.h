// The whole program behind the entry point, free of any operating-system type.
#pragma once

#include <string>
#include <vector>

namespace tessaleaf {

// Runs the program on its command line (element 0 being the program's own path) and returns
// the process exit status: 0 after the usage text or a run that completed with every action
// done; 2 after a run that completed but left something for the next run (a failed copy, an
// unsaved version, an unreadable folder); 1 after a run that stopped: refused (missing
// directory, overlapping folders, destination in use) or ended by an error, which is reported
// as one "Error : " line; after a run stopped at a request (Ctrl-C, SIGTERM, SIGHUP; Windows:
// Ctrl-C, Ctrl-Break, the console closing), what the request calls for: 128 + the signal's
// number on Linux (130 for Ctrl-C), 130 on Windows; -1 after a command-line error.
// The usage text and command-line errors go straight to standard output, flushed. Never
// raises.
int RunProgram(const std::vector<std::u16string>& arguments);

}  // namespace tessaleaf
