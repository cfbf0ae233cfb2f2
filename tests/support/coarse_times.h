// A destination that keeps last-write times as a FAT or exFAT disk, or a share in front of
// one, does, over the real file system of a test (which keeps every unit): each time written
// under a folder is kept to a coarser step, and a local-time disk stores the local time of
// the moment it was written, so that a change of daylight saving time moves what it reports.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tessaleaf::testing {

// How a disk brings a time to its step: Windows' FAT driver rounds up, Linux's vfat and
// exfat-fuse round down, some servers to the nearest step.
enum class Rounding { Down, Up, Nearest };

template <class Base>
class CoarseTimesPlatform : public Base {
 public:
  // Times written under `root` (setLastWriteTime, and the time a copy gives its target) are
  // kept to `step` 100-nanosecond units; in local time where `timeBase` says so.
  void keepTimesCoarsely(std::u16string root, std::int64_t step, Rounding rounding,
                         TimeBase timeBase = TimeBase::Utc) {
    root_ = WithoutLongPrefix(root);
    step_ = step;
    rounding_ = rounding;
    timeBase_ = timeBase;
  }
  // The local time moves by `ticks`: a change of daylight saving time (an hour forward is
  // 36'000'000'000). What a local-time disk wrote before reads `ticks` earlier from now on.
  void moveLocalTime(std::int64_t ticks) { localOffset_ += ticks; }
  // Times set under `root` are ignored, as by a server that keeps its own clock's time.
  void ignoreTimesSet() { ignoreTimes_ = true; }

  void setLastWriteTime(const std::u16string& path, FileTime time) override {
    if (!Under(path)) return Base::setLastWriteTime(path, time);
    if (ignoreTimes_) return;
    Base::setLastWriteTime(path, Stored(time));
  }
  void copySingleFile(const std::u16string& source, const std::u16string& target,
                      CopyWrite write = CopyWrite::InPlaceWhenNew,
                      CopySink* sink = nullptr) override {
    Base::copySingleFile(source, target, write, sink);
    if (!Under(target)) return;
    if (const std::optional<FileTime> time = TimeOf(source)) {
      Base::setLastWriteTime(target, Stored(*time));
    }
  }
  ListingResult listFolder(const std::u16string& folder,
                           const std::function<void(EntryInfo&&)>& onEntry) override {
    if (!Under(folder) || timeBase_ != TimeBase::Local) return Base::listFolder(folder, onEntry);
    return Base::listFolder(folder, [&](EntryInfo&& entry) {
      entry.lastWriteTime -= localOffset_;
      onEntry(std::move(entry));
    });
  }

 private:
  static std::u16string WithoutLongPrefix(const std::u16string& path) {
    return path.starts_with(u"\\\\?\\") ? path.substr(4) : path;
  }
  bool Under(const std::u16string& path) const {
    if (root_.empty()) return false;
    const std::u16string plain = WithoutLongPrefix(path);
    return plain == root_ || plain.starts_with(root_ + u"\\") || plain.starts_with(root_ + u"/");
  }
  // What the disk holds for a time written now.
  FileTime Stored(FileTime time) const {
    FileTime kept = time - time.ticks % step_;
    if (rounding_ == Rounding::Up && kept != time) kept += step_;
    if (rounding_ == Rounding::Nearest && 2 * (time - kept) >= step_) kept += step_;
    return timeBase_ == TimeBase::Local ? kept + localOffset_ : kept;
  }
  // As a listing reports it (in UTC on a local-time disk too), as a copy reads it.
  std::optional<FileTime> TimeOf(const std::u16string& path) {
    const std::size_t separator = path.find_last_of(u"\\/");
    if (separator == std::u16string::npos) return std::nullopt;
    const std::u16string name = path.substr(separator + 1);
    std::optional<FileTime> time;
    this->listFolder(path.substr(0, separator), [&](EntryInfo&& entry) {
      if (entry.name == name) time = entry.lastWriteTime;
    });
    return time;
  }

  std::u16string root_;
  std::int64_t step_ = 1;
  Rounding rounding_ = Rounding::Down;
  TimeBase timeBase_ = TimeBase::Utc;
  std::int64_t localOffset_ = 0;
  bool ignoreTimes_ = false;
};

}  // namespace tessaleaf::testing
