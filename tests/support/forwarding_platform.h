// A platform that hands every call to the real one. Tests derive from it and override only
// the calls they need to watch or to fail.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tessaleaf {

class ForwardingPlatform : public Platform {
 public:
  // --- FileSystem ---
  std::optional<std::uint32_t> attributesOf(const std::u16string& path) override {
    return real().attributesOf(path);
  }
  ListingResult listFolder(const std::u16string& folder,
                           const std::function<void(EntryInfo&&)>& onEntry) override {
    return real().listFolder(folder, onEntry);
  }
  // Lists through listFolder, as Windows does: a test that fakes a listing fakes both.
  ListingResult listFolderBrief(const std::u16string& folder,
                                const std::function<void(EntryInfo&&)>& onEntry) override {
    return listFolder(folder, onEntry);
  }
  std::optional<FolderIdentity> folderIdentity(const std::u16string& path) override {
    return real().folderIdentity(path);
  }
  std::u16string fullPath(const std::u16string& path) override { return real().fullPath(path); }
  std::optional<std::u16string> resolvedPath(const std::u16string& path) override {
    return real().resolvedPath(path);
  }
  VolumeTraits volumeTraitsOf(const std::u16string& folder) override {
    return real().volumeTraitsOf(folder);
  }
  void createFolder(const std::u16string& path) override { real().createFolder(path); }
  void createFolderLike(const std::u16string& path, const std::u16string& model) override {
    real().createFolderLike(path, model);
  }
  void createFolders(const std::u16string& path) override { real().createFolders(path); }
  std::optional<std::string> keepPrivate(const std::u16string& folder) override {
    return real().keepPrivate(folder);
  }
  bool exists(const std::u16string& path) override { return real().exists(path); }
  void copySingleFile(const std::u16string& source, const std::u16string& target,
                      CopyWrite write = CopyWrite::InPlaceWhenNew,
                      CopySink* sink = nullptr) override {
    real().copySingleFile(source, target, write, sink);
  }
  // Each file through copySingleFile: a test that watches or fails single copies sees the
  // files of a folder copy too.
  void copyFiles(const std::u16string& sourceFolder, const std::u16string& targetFolder,
                 std::span<const EntryInfo> files,
                 const std::function<void(std::size_t, const FileSystemError&)>& onFailure,
                 CopyWrite write = CopyWrite::InPlaceWhenNew, CopySink* sink = nullptr) override {
    CopyFilesOneByOne(*this, sourceFolder, targetFolder, files, onFailure, write, sink);
  }
  void rename(const std::u16string& from, const std::u16string& to) override {
    real().rename(from, to);
  }
  MoveOutcome moveEntry(const std::u16string& from, const std::u16string& to) override {
    return real().moveEntry(from, to);
  }
  LinkOutcome createHardLink(const std::u16string& existing,
                             const std::u16string& newPath) override {
    return real().createHardLink(existing, newPath);
  }
  void removeAll(const std::u16string& path) override { real().removeAll(path); }
  void removeFile(const std::u16string& path) override { real().removeFile(path); }
  void writeFile(const std::u16string& path, std::string_view bytes) override {
    real().writeFile(path, bytes);
  }
  std::string readFile(const std::u16string& path) override { return real().readFile(path); }
  HashedFile hashFile(const std::u16string& path, const std::function<void(std::uint64_t)>& onBytes,
                      bool followLink = false) override {
    return real().hashFile(path, onBytes, followLink);
  }
  std::unique_ptr<AppendFile> createAppendFile(const std::u16string& path) override {
    return real().createAppendFile(path);
  }
  void setLastWriteTime(const std::u16string& path, FileTime time) override {
    real().setLastWriteTime(path, time);
  }

  // --- Durability ---
  SyncResult syncFileSystemOf(const std::u16string& folder) override {
    return real().syncFileSystemOf(folder);
  }

  // --- Console ---
  void writeStdout(std::string_view text) override { real().writeStdout(text); }
  void flushStdout() override { real().flushStdout(); }
  // No console: a status line is drawn only where a user watches, and the console a test runs
  // in is not the program's. A test that draws one says so.
  bool isConsole(StandardStream) override { return false; }
  // As a fake's console says: a fake that draws on a console shares it with its output.
  StreamTarget streamTarget(StandardStream stream) override {
    return isConsole(stream) ? StreamTarget::Console : StreamTarget::Other;
  }
  int errorConsoleWidth() override { return 0; }
  void rewriteErrorLine(std::string_view) override {}

  // --- Clock ---
  ClockTime clockTicks() override { return real().clockTicks(); }
  std::int32_t utcOffsetMinutesAt(std::int64_t unixSeconds) override {
    return real().utcOffsetMinutesAt(unixSeconds);
  }

  // --- ProcessServices ---
  std::u16string temporaryLogFolder(std::u16string_view name) override {
    return real().temporaryLogFolder(name);
  }
  std::unique_ptr<LogOutput> createLogOutput(const std::u16string& path) override {
    return real().createLogOutput(path);
  }
  std::unique_ptr<FolderLock> tryLockFolder(const std::u16string& folder,
                                            std::u16string_view lockName) override {
    return real().tryLockFolder(folder, lockName);
  }
  // A run under test changes nothing of how the test process takes a signal: a test notes a
  // request to stop itself (NoteStopRequest).
  void catchStopRequests(std::string_view) override {}

 protected:
  // Static and protected: derived classes use it to get past their own overrides without recursing
  // into them.
  static Platform& real() { return NativePlatform(); }
};

}  // namespace tessaleaf
