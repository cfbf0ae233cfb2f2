// A platform whose clock stands at a chosen moment, for tests of what a run does with the
// time. Everything else goes to the real platform; so does the UTC offset unless the test
// fixes one.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "paths/platform.h"

namespace tessaleaf {

class FakeClockPlatform : public Platform {
 public:
  explicit FakeClockPlatform(std::int64_t ticks = 0) : ticks_(ticks) {}

  void setClockTicks(std::int64_t ticks) { ticks_ = ticks; }
  // Every offset query answers `minutes`; without this call the real time zone answers.
  void setUtcOffsetMinutes(std::int32_t minutes) { offsetMinutes_ = minutes; }
  // The moments the offset was asked for, in order.
  const std::vector<std::int64_t>& offsetQueries() const { return offsetQueries_; }

  std::int64_t clockTicks() override { return ticks_; }
  std::int32_t utcOffsetMinutesAt(std::int64_t unixSeconds) override {
    offsetQueries_.push_back(unixSeconds);
    return offsetMinutes_ ? *offsetMinutes_ : real().utcOffsetMinutesAt(unixSeconds);
  }

  std::optional<std::uint32_t> attributesOf(const std::u16string& path) override {
    return real().attributesOf(path);
  }
  ListingResult listFolder(const std::u16string& folder,
                           const std::function<void(EntryInfo&&)>& onEntry) override {
    return real().listFolder(folder, onEntry);
  }
  std::optional<FolderIdentity> folderIdentity(const std::u16string& path) override {
    return real().folderIdentity(path);
  }
  std::optional<std::u16string> resolvedPath(const std::u16string& path) override {
    return real().resolvedPath(path);
  }
  void createFolder(const std::u16string& path) override { real().createFolder(path); }
  void createFolders(const std::u16string& path) override { real().createFolders(path); }
  bool exists(const std::u16string& path) override { return real().exists(path); }
  void copyRecursive(const std::u16string& source, const std::u16string& target) override {
    real().copyRecursive(source, target);
  }
  void copySingleFile(const std::u16string& source, const std::u16string& target) override {
    real().copySingleFile(source, target);
  }
  void rename(const std::u16string& from, const std::u16string& to) override {
    real().rename(from, to);
  }
  void removeAll(const std::u16string& path) override { real().removeAll(path); }
  void removeFile(const std::u16string& path) override { real().removeFile(path); }
  std::u16string temporaryLogFolder(std::u16string_view name) override {
    return real().temporaryLogFolder(name);
  }
  std::unique_ptr<LogOutput> createLogOutput(const std::u16string& path) override {
    return real().createLogOutput(path);
  }
  void writeStdout(std::string_view text) override { real().writeStdout(text); }
  void flushStdout() override { real().flushStdout(); }
  std::unique_ptr<FolderLock> tryLockFolder(const std::u16string& folder) override {
    return real().tryLockFolder(folder);
  }

 private:
  static Platform& real() { return NativePlatform(); }

  std::int64_t ticks_;
  std::optional<std::int32_t> offsetMinutes_;
  std::vector<std::int64_t> offsetQueries_;
};

}  // namespace tessaleaf
