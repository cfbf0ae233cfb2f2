// A store lock whose note lives in memory, for tests of what runs write into the lock's note;
// the real lock file is covered by the platform tests.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace tessaleaf::testing {

class NoteLock : public FolderLock {
 public:
  explicit NoteLock(std::string note = {}) : note_(std::move(note)) {}
  std::string note() override { return note_; }
  void writeNote(std::string_view text) override { note_ = text; }

 private:
  std::string note_;
};

}  // namespace tessaleaf::testing
