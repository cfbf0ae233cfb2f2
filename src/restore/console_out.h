// Standard output for the restore program: lines gathered in a buffer and written in large
// pieces, since a dry run can list a hundred thousand entries. No log file: the program
// changes nothing in the store.
#pragma once

#include <string>
#include <string_view>

namespace tessaleaf {

class ConsoleOut {
 public:
  ConsoleOut() = default;
  ~ConsoleOut();
  ConsoleOut(const ConsoleOut&) = delete;
  ConsoleOut& operator=(const ConsoleOut&) = delete;

  void line(std::string_view text);  // the text and a line end
  void flush();

 private:
  std::string buffer_;
};

}  // namespace tessaleaf
