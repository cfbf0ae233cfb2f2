// Whole runs between drive roots (\\?\T:\), the folders whose paths already end with a
// backslash. Windows rejects a path with an empty component such as \\?\T:\\latest_..., but
// Wine lets one through right after a drive letter, so a run under Wine can succeed on paths
// that would fail on Windows: here every path the run hands to the platform is checked too.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "backup/backup_run.h"
#include "backup/settings.h"
#include "log/logger.h"
#include "support/console_capture.h"
#include "support/scan_tree.h"
#include "support/temp_folder.h"
#include "support/windows_host.h"

namespace tessaleaf {
namespace {

using testing::AddFile;
using testing::AddFolder;
using testing::ConsoleCapturePlatform;
using testing::MappedDrive;
using testing::TempFolder;

// Keeps every path a run hands to the platform.
class PathRecordingPlatform : public ConsoleCapturePlatform {
 public:
  // Returns a copy made under the lock, so the caller can walk it without holding the mutex.
  std::vector<std::u16string> paths() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }

  // Like the overrides below, this records the path before passing the call on, so a path is kept
  // even when the call fails or throws. A platform method without an override here goes
  // unrecorded, so a new one that takes a path needs its own.
  std::optional<std::uint32_t> attributesOf(const std::u16string& path) override {
    record(path);
    return ConsoleCapturePlatform::attributesOf(path);
  }
  ListingResult listFolder(const std::u16string& folder,
                           const std::function<void(EntryInfo&&)>& onEntry) override {
    record(folder);
    return ConsoleCapturePlatform::listFolder(folder, onEntry);
  }
  std::optional<FolderIdentity> folderIdentity(const std::u16string& path) override {
    record(path);
    return ConsoleCapturePlatform::folderIdentity(path);
  }
  std::optional<std::u16string> resolvedPath(const std::u16string& path) override {
    record(path);
    return ConsoleCapturePlatform::resolvedPath(path);
  }
  void createFolder(const std::u16string& path) override {
    record(path);
    ConsoleCapturePlatform::createFolder(path);
  }
  void createFolders(const std::u16string& path) override {
    record(path);
    ConsoleCapturePlatform::createFolders(path);
  }
  bool exists(const std::u16string& path) override {
    record(path);
    return ConsoleCapturePlatform::exists(path);
  }
  // Default arguments are picked by the static type of the object, so these should agree with the
  // base declaration; otherwise the same call could behave differently through a base reference.
  void copySingleFile(const std::u16string& source, const std::u16string& target,
                      CopyWrite write = CopyWrite::InPlaceWhenNew,
                      CopySink* sink = nullptr) override {
    record(source, target);
    ConsoleCapturePlatform::copySingleFile(source, target, write, sink);
  }
  void rename(const std::u16string& from, const std::u16string& to) override {
    record(from, to);
    ConsoleCapturePlatform::rename(from, to);
  }
  void removeAll(const std::u16string& path) override {
    record(path);
    ConsoleCapturePlatform::removeAll(path);
  }
  void removeFile(const std::u16string& path) override {
    record(path);
    ConsoleCapturePlatform::removeFile(path);
  }
  std::unique_ptr<LogOutput> createLogOutput(const std::u16string& path) override {
    record(path);
    return ConsoleCapturePlatform::createLogOutput(path);
  }
  // Only the folder is recorded, since lockName is a name within it and not a path.
  std::unique_ptr<FolderLock> tryLockFolder(const std::u16string& folder,
                                            std::u16string_view lockName) override {
    record(folder);
    return ConsoleCapturePlatform::tryLockFolder(folder, lockName);
  }
  void writeFile(const std::u16string& path, std::string_view bytes) override {
    record(path);
    ConsoleCapturePlatform::writeFile(path, bytes);
  }
  std::string readFile(const std::u16string& path) override {
    record(path);
    return ConsoleCapturePlatform::readFile(path);
  }
  void setLastWriteTime(const std::u16string& path, FileTime time) override {
    record(path);
    ConsoleCapturePlatform::setLastWriteTime(path, time);
  }

 private:
  // An empty second path means the call had just one. The lock is released before the call is
  // passed on, so recording does not make the platform calls themselves wait for each other.
  void record(const std::u16string& path, const std::u16string& other = {}) {
    std::lock_guard<std::mutex> lock(mutex_);
    paths_.push_back(path);
    if (!other.empty()) paths_.push_back(other);
  }

  // Mutable because paths() is const and still has to lock it.
  mutable std::mutex mutex_;
  // Never cleared, so it gathers the paths of all runs made with this platform, in the order
  // recorded and with duplicates.
  std::vector<std::u16string> paths_;
};

// Past a `\\?\` or `\\` start, two backslashes in a row mark an empty component.
bool HoldsEmptyComponent(const std::u16string& path) {
  // Skips the pair of backslashes that legitimately opens a path. In \\?\T:\\latest_x the search
  // starts at index 4 and finds the pair at index 6, while \\?\T:\latest_x and \\server\share hold
  // none past their start.
  const std::size_t start = path.rfind(u"\\\\?\\", 0) == 0 ? 4 : 2;
  return path.size() > start && path.find(u"\\\\", start) != std::u16string::npos;
}

// Lists through the native platform, so the test's own look at the result adds nothing to the
// recorded paths. Files and folders both count, and the set makes the comparison independent of
// the listing order.
std::set<std::string> NamesIn(const std::u16string& folder) {
  std::set<std::string> names;
  NativePlatform().listFolder(folder,
                              [&names](EntryInfo&& entry) { names.insert(ToUtf8(entry.name)); });
  return names;
}

// The rest of the mirror's name varies from run to run, so it is found by its prefix, after the
// last run. If none is found, the failure is reported and the store itself returned, so that the
// caller can go on.
std::u16string MirrorIn(const std::u16string& store) {
  for (const std::string& name : NamesIn(store)) {
    if (name.rfind("latest_", 0) == 0) return JoinPath(store, FromUtf8(name));
  }
  ADD_FAILURE() << "no mirror folder";
  return store;
}

class DriveRootRunTest : public ::testing::Test {
 protected:
  RunOutcome run(const Settings& settings) {
    // Declared first and so destroyed last: the recording platform stays in place until the
    // BackupRun and the logger are gone.
    ScopedPlatform scoped(platform_);
    Logger logger;
    return BackupRun(settings, logger).run();
  }

  TempFolder temp_;
  PathRecordingPlatform platform_;
};

// A first run, a run after a change, a removal and a new folder, and one with rules in force,
// which copies a new folder entry by entry as the scan saw it.
TEST_F(DriveRootRunTest, RunsBetweenDriveRootsBuildNoPathWithAnEmptyComponent) {
  const std::u16string source = temp_.path(u"src");
  const std::u16string destination = temp_.path(u"dst");
  AddFile(source, u"a.txt", "alpha");
  AddFile(source, u"gone.txt", "gone");
  AddFile(source, u"sub\\b.txt", "bravo");
  AddFolder(destination, u"");
  // As locals, both mappings are destroyed before the fixture's temp_, so the drives are released
  // before the folders behind them go.
  MappedDrive sourceDrive(source);
  MappedDrive destinationDrive(destination);
  // Free drive letters depend on the machine, so their lack skips the test instead of failing it.
  if (!sourceDrive.mapped() || !destinationDrive.mapped()) {
    GTEST_SKIP() << "no two free drive letters could be mapped to folders";
  }
  ASSERT_NE(sourceDrive.root(), destinationDrive.root());
  const Settings roots(sourceDrive.root(), destinationDrive.root());
  // The case under test depends on this: only a root that still ends with a backslash after
  // normalisation can produce a doubled one when a name is joined to it.
  ASSERT_EQ(roots.sourcePath.back(), u'\\');

  ASSERT_EQ(run(roots), RunOutcome::Completed) << platform_.console();
  // The new text is longer than "alpha", so the file differs in size even if its time stays the
  // same.
  AddFile(source, u"a.txt", "alpha, changed");
  NativePlatform().removeFile(JoinPath(source, u"gone.txt"));
  AddFile(source, u"added\\c.txt", "charlie");
  ASSERT_EQ(run(roots), RunOutcome::Completed) << platform_.console();
  // The rules file lies beside src and dst, so it is neither backed up nor part of the store.
  testing::WriteTestFile(temp_.path(u"rules.txt"), "skipped.txt\n");
  AddFile(source, u"ruled\\kept.txt", "kept");
  AddFile(source, u"ruled\\skipped.txt", "skipped");
  Settings withRules = roots;
  withRules.exclusionFile = temp_.path(u"rules.txt");
  ASSERT_EQ(run(withRules), RunOutcome::Completed) << platform_.console();

  const std::u16string mirror = MirrorIn(destination);
  EXPECT_EQ(NamesIn(mirror), (std::set<std::string>{"a.txt", "added", "ruled", "sub"}));
  EXPECT_EQ(NamesIn(JoinPath(mirror, u"ruled")), std::set<std::string>{"kept.txt"});
  // Three runs leave three logs but only two history entries, because the first run had no earlier
  // mirror to keep anything from.
  EXPECT_EQ(NamesIn(JoinPath(destination, u"history")).size(), 2u);
  EXPECT_EQ(NamesIn(JoinPath(destination, u"logs")).size(), 3u);
  // Covers all three runs, and EXPECT rather than ASSERT lets every offending path be printed.
  for (const std::u16string& path : platform_.paths()) {
    EXPECT_FALSE(HoldsEmptyComponent(path)) << ToUtf8(path);
  }
}

}  // namespace
}  // namespace tessaleaf
