// The console a run writes to: standard output, and the status line on standard error where a
// user watches. One concern of the platform seam (platform.h). The text written is already
// console text (platform/console_text.h narrows it); nothing here fails or raises: output that
// cannot be written is lost, and a run never stops for it.
//
// Thread: the log worker writes standard output, the status line's thread draws on standard
// error; each keeps its own stream's writes in order. The native implementation may be called
// from any thread.
#pragma once

#include <string_view>

namespace tessaleaf {

// The two output streams a console program writes to.
enum class StandardStream { Output, Error };

// What a standard stream leads to, as far as what is written there may show on a console.
enum class StreamTarget {
  Console,  // an interactive console (what `isConsole` answers)
  Pipe,     // a pipe or a socket: the program reading it may show it on any console, the other
            // stream's included (`| tee log`, `| less`)
  Other,    // a file, a device such as the null device, or nothing: shown on no console
};

class Console {
 public:
  virtual ~Console() = default;

  // Writes the bytes to standard output as they are (text mode on Windows).
  virtual void writeStdout(std::string_view text) = 0;
  virtual void flushStdout() = 0;

  // --- Status line ---------------------------------------------------------------------------
  // A status line is drawn only where a user watches, on standard error.

  // Whether the stream is an interactive console: isatty on POSIX; GetConsoleMode on the
  // stream's handle on Windows (a pipe, a file or a Wine pseudo-terminal is not one).
  virtual bool isConsole(StandardStream stream) = 0;
  // What `stream` leads to: Console where isConsole says so; otherwise Pipe for a pipe or a
  // socket (fstat's S_ISFIFO or S_ISSOCK on POSIX, GetFileType's FILE_TYPE_PIPE on Windows),
  // Other for the rest.
  virtual StreamTarget streamTarget(StandardStream stream) = 0;
  // The width in columns of the console standard error shows on; 0 when unknown.
  virtual int errorConsoleWidth() = 0;
  // Replaces what the console shows on the cursor's line with `text` (one line, narrower than
  // the console) and leaves the cursor right after it, writing to standard error: carriage
  // return, the text and "clear to end of line" on POSIX; the console's own cursor and fill
  // calls on Windows. Empty `text` clears the line. Failures are ignored: the status line is
  // a courtesy, never a reason to stop a run.
  virtual void rewriteErrorLine(std::string_view text) = 0;
};

}  // namespace tessaleaf
