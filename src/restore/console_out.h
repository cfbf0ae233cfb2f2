// Standard output for the restore program: lines gathered in a buffer and written in large
// pieces, since a dry run can list a hundred thousand entries. No log file: the program
// changes nothing in the store.
#pragma once

#include <string>
#include <string_view>

#include "log/output_overlay.h"

namespace tessaleaf {

class ConsoleOut {
 public:
  ConsoleOut() = default;
  ~ConsoleOut();
  ConsoleOut(const ConsoleOut&) = delete;
  ConsoleOut& operator=(const ConsoleOut&) = delete;

  void line(std::string_view text);  // the text and a line end
  void flush();
  // Lines written from now on go through `overlay` (a status line that steps aside for them);
  // nullptr: straight to standard output again. What is buffered is written first.
  void showThrough(OutputOverlay* overlay);

 private:
  std::string buffer_;
  OutputOverlay* overlay_ = nullptr;
};

}  // namespace tessaleaf
