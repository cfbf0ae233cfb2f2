#include "log/log_file.h"

#include "paths/text.h"

namespace tessaleaf {
namespace {

std::u16string LogFilePath(const std::u16string& folder, const std::string& fileName) {
  const std::u16string name = AsciiToUtf16(fileName);
  // Without a temporary folder the file goes to the current directory, by its bare name.
  if (folder.empty()) return name;
  return JoinPath(folder, name);
}

}  // namespace

std::u16string TemporaryLogFolder() { return CurrentPlatform().temporaryLogFolder(u"Tessaleaf"); }

LogFile::LogFile(const std::string& fileName)
    : platform_(CurrentPlatform()),
      filePath_(LogFilePath(TemporaryLogFolder(), fileName)),
      stream_(platform_.createLogOutput(filePath_)) {}

LogFile::~LogFile() {
  if (!stream_) return;  // nothing was created, so nothing of ours is at filePath_
  stream_->sync();
  stream_.reset();
  if (kept_) return;
  try {
    platform_.removeFile(filePath_);
  } catch (...) {
    // Shutdown must end normally; a leftover file in the private temporary folder harms
    // nothing.
  }
}

void LogFile::write(std::string_view text) {
  constexpr std::chrono::seconds kSyncGap{1};
  if (!stream_) return;
  stream_->write(text);
  const auto now = std::chrono::steady_clock::now();
  if (lastSync_ && now - *lastSync_ < kSyncGap) {
    stream_->flush();
    return;
  }
  stream_->sync();
  lastSync_ = now;
}

}  // namespace tessaleaf
