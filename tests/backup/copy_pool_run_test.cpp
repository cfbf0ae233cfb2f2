// Runs that copy on several workers at once (--threads): what the console and the record show
// stays in the actions' order, whatever order the copies finish in, and a copy that fails on
// one worker is one line while the others go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backup/backup_run.h"
#include "backup/run_fixture.h"
#include "backup/settings.h"
#include "paths/text.h"
#include "support/scan_tree.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::AddFile;
using testing::AddFolder;

// Two layouts of what a run copies: many actions of one file each (a second run adds files
// beside one already backed up), and one action copying a new folder of many files, which the
// workers share in jobs of a few files.
struct Layout {
  const char* name;
  bool oneFolder;
};
constexpr Layout kLayouts[] = {{"files", false}, {"folder", true}};

// `count` files named <letter>00.txt ... in the source, in the folder `new` or at the top; their
// paths below the roots, in name order.
std::vector<std::u16string> AddNumberedFiles(const std::u16string& root, const Layout& layout,
                                             int count) {
  std::vector<std::u16string> relative;
  for (int i = 0; i < count; ++i) {
    std::u16string name = u"f" + FromUtf8((i < 10 ? "0" : "") + std::to_string(i)) + u".txt";
    relative.push_back((layout.oneFolder ? u"\\new\\" : u"\\") + name);
    AddFile(root, u"src" + relative.back(), std::string(static_cast<std::size_t>(i + 1), 'x'));
  }
  return relative;
}

// The lines of the mirror's update: after "Executing : ", up to retention's line.
std::vector<std::string> ExecutingLines(const std::vector<std::string>& lines) {
  const auto begin = std::find(lines.begin(), lines.end(), "Executing : ");
  const auto end = std::find(lines.begin(), lines.end(), "Applying retention policy");
  if (begin == lines.end() || end < begin) return {};
  return {begin + 1, end};
}

// What the listing shows for `relative` copied as `layout` says, with `failed` refused.
std::vector<std::string> ExpectedLines(const Layout& layout,
                                       const std::vector<std::u16string>& relative,
                                       const std::u16string& failed) {
  std::vector<std::string> expected;
  if (layout.oneFolder) expected.push_back("ADD \\new");
  for (const std::u16string& path : relative) {
    if (!layout.oneFolder) expected.push_back("ADD " + ToUtf8(path));
    if (path == failed) {
      expected.push_back("   COPY ERROR : " + ToUtf8(path) + " : Access is denied.");
    }
  }
  return expected;
}

// The folders of one layout's runs, below the fixture's folder, with its settings: four
// copies at once.
struct LayoutFolders {
  LayoutFolders(const testing::TempFolder& temp, const Layout& layout)
      : base(temp.path(FromUtf8(layout.name))) {
    AddFolder(base, u"src");
    AddFolder(base, u"dst");
  }
  Settings pooled() const {
    Settings settings(JoinPath(base, u"src"), JoinPath(base, u"dst"));
    settings.copyThreads = 4;
    return settings;
  }
  std::u16string base;
};

class CopyPoolRunTest : public testing::BackupRunFixture {
 protected:
  // The files of `layout` in the source, after a first run for the layout of many actions;
  // their first copy handed in is held back until more than a job's files handed in after it
  // have finished. Their paths below the roots, in name order.
  std::vector<std::u16string> filesHeldBackFirst(const Layout& layout,
                                                 const LayoutFolders& folders) {
    if (!layout.oneFolder) {
      AddFile(folders.base, u"src\\a.txt", "kept");
      EXPECT_EQ(run(folders.pooled()), RunOutcome::Completed) << console;
    }
    const std::vector<std::u16string> relative = AddNumberedFiles(folders.base, layout, 40);
    platform.holdBackCopyEndingWith(relative.front(), 20);
    return relative;
  }

  // The paths of the hash lines of the newest run's record, in the record's order.
  std::vector<std::u16string> hashedPaths(const LayoutFolders& folders) const {
    std::vector<std::u16string> hashed;
    for (const RecordedHash& hash : newestRecordHashes(JoinPath(folders.base, u"dst"))) {
      hashed.push_back(hash.relativePath);
    }
    return hashed;
  }
};

TEST_F(CopyPoolRunTest, CopiesThatFinishOutOfOrderAreToldInTheActionsOrder) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const LayoutFolders folders(temp, layout);
    const std::vector<std::u16string> relative = filesHeldBackFirst(layout, folders);

    ASSERT_EQ(run(folders.pooled()), RunOutcome::Completed) << console;

    const std::vector<std::u16string> finished = platform.finishedCopies();
    const auto held = std::find_if(finished.begin(), finished.end(), [&](const auto& target) {
      return target.ends_with(relative.front());
    });
    ASSERT_NE(held, finished.end());
    EXPECT_GE(held - finished.begin(), 20);
    EXPECT_EQ(ExecutingLines(lines()), ExpectedLines(layout, relative, u"")) << console;
    EXPECT_EQ(hashedPaths(folders), relative);
  }
}

// The refused copy is handed in between others that run at once on other workers; held back,
// the first copy's line still comes first.
TEST_F(CopyPoolRunTest, ACopyThatFailsOnOneWorkerIsOneLineAndTheOthersGoOn) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const LayoutFolders folders(temp, layout);
    const std::vector<std::u16string> relative = filesHeldBackFirst(layout, folders);
    const std::u16string refused = relative[21];
    platform.refuseCopiesEndingWith(refused);

    ASSERT_EQ(run(folders.pooled()), RunOutcome::CompletedWithFailures) << console;

    EXPECT_EQ(ExecutingLines(lines()), ExpectedLines(layout, relative, refused)) << console;
    const std::u16string mirrored = mirror(JoinPath(folders.base, u"dst"));
    std::vector<std::u16string> copied;
    for (const std::u16string& path : relative) {
      EXPECT_EQ(NativePlatform().exists(mirrored + path), path != refused) << ToUtf8(path);
      if (path != refused) copied.push_back(path);
    }
    EXPECT_EQ(hashedPaths(folders), copied);
  }
}

}  // namespace
}  // namespace tessaleaf
