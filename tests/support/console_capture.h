// A platform that keeps what is written to standard output, so that tests can read what a
// `Logger` built while it is installed has shown. Every other call goes to the real platform;
// a test derives from it to make one operation fail.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "support/forwarding_platform.h"

namespace tessaleaf::testing {

class ConsoleCapturePlatform : public ForwardingPlatform {
 public:
  // Everything written so far. Call the logger's waitUntilShown() first.
  std::string console() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return console_;
  }

  // Called on the log worker thread.
  void writeStdout(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    console_.append(text);
  }
  void flushStdout() override {}

 private:
  mutable std::mutex mutex_;
  std::string console_;
};

}  // namespace tessaleaf::testing
