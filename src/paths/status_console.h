// The console calls behind the status line, one implementation per operating system
// (status_console_posix.cpp, status_console_windows.cpp). Only the platform files include
// this header; everything else reaches these through `Platform`.
#pragma once

#include <string_view>

#include "paths/platform.h"

namespace tessaleaf {

// See `Platform::isConsole`, `Platform::errorConsoleWidth`, `Platform::rewriteErrorLine`.
bool StreamIsConsole(StandardStream stream);
int ErrorConsoleWidth();
void RewriteErrorConsoleLine(std::string_view text);

}  // namespace tessaleaf
