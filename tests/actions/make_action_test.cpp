/*
 * Checks how a difference between two scanned folders becomes a mirror action, and how that action
 * in turn becomes the one that saves the old version into history. No action is executed: the
 * tests compare kinds, paths and the savesVersion flag. Both snapshots of a test share one
 * DirectoryIndex, so the folder id in a Difference serves for either side. The first two tests
 * scan real temporary folders, while the last fills its snapshots by hand to reach drive roots.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "actions/action.h"
#include "filter/filter_set.h"
#include "paths/text.h"
#include "scan/differences.h"
#include "scan/scanner.h"
#include "scan/snapshot.h"
#include "support/scan_tree.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::AddFile;
using testing::AddFolder;
using testing::TempFolder;

// "ADD \docs\new.txt: ~\src\docs\new.txt -> ~\mirror\docs\new.txt", with "~" for `base`
// and "-" for no path.
std::string Describe(const Action& action, const std::u16string& base) {
  // The empty check comes first because a deletion has no source path. rfind with position 0 is a
  // prefix test, so a path outside `base` is printed whole.
  const auto shorten = [&](const std::u16string& path) {
    if (path.empty()) return std::string("-");
    return path.rfind(base, 0) == 0 ? "~" + ToUtf8(path.substr(base.size())) : ToUtf8(path);
  };
  // Indexed by the numeric value of the kind, so the words must keep the order of ActionKind; a
  // kind added there needs its word here, or the lookup runs past the array.
  const char* words[] = {"DELETE", "ADD", "REPLACE", "SKIP"};
  return std::string(words[static_cast<int>(action.kind)]) + " " + ToUtf8(action.relativePath) +
         ": " + shorten(action.source()) + " -> " + shorten(action.target());
}

TEST(MakeActionTest, EveryKindOfDifferenceGivesItsMirrorAndHistoryAction) {
  TempFolder temp;
  const std::u16string source = temp.path(u"src");
  const std::u16string mirror = temp.path(u"latest_T");
  const std::u16string history = temp.path(u"history\\P");
  // One entry for each outcome: new.txt and photos exist only in the source, old only in the
  // mirror, and a.txt on both sides with 7 bytes against 3.
  AddFile(source, u"docs\\new.txt");
  AddFile(source, u"docs\\a.txt", "changed");
  AddFile(mirror, u"docs\\a.txt", "old");
  AddFile(mirror, u"old\\notes.txt");
  AddFolder(source, u"photos\\2020");

  const FilterSet noRules = BuildFilterSet({});
  auto index = std::make_shared<DirectoryIndex>();
  const DirectorySnapshot sourceSnapshot = ScanDirectory(source, index, noRules);
  const DirectorySnapshot mirrorSnapshot = ScanDirectory(mirror, index, noRules);
  const ActionRoots roots{source, mirror};
  // The mirror is the target of the first pair and the source of this one: what an action is about
  // to overwrite or delete is what history takes in.
  const ActionRoots historyRoots{mirror, history};
  std::vector<std::string> mirrorActions;
  std::vector<std::string> historyActions;
  std::vector<bool> saves;
  for (const Difference& difference : FindDifferences(sourceSnapshot, mirrorSnapshot)) {
    const Action action = MakeMirrorAction(difference, sourceSnapshot, mirrorSnapshot, roots);
    mirrorActions.push_back(Describe(action, temp.path()));
    historyActions.push_back(Describe(SavedVersionOf(action, historyRoots), temp.path()));
    saves.push_back(action.savesVersion);
  }

  // A folder found on one side only gives a single action, so photos\2020 and old\notes.txt have
  // no line of their own. The folder docs is on both sides and appears only through its files.
  EXPECT_EQ(mirrorActions,
            (std::vector<std::string>{
                "ADD \\photos: ~\\src\\photos -> ~\\latest_T\\photos",
                "DELETE \\old: - -> ~\\latest_T\\old",
                "ADD \\docs\\new.txt: ~\\src\\docs\\new.txt -> ~\\latest_T\\docs\\new.txt",
                "REPLACE \\docs\\a.txt: ~\\src\\docs\\a.txt -> ~\\latest_T\\docs\\a.txt",
            }));
  // Additions have nothing to save.
  EXPECT_EQ(saves, (std::vector<bool>{false, true, false, true}));
  // Only the kind is compared, which leaves the paths of a skipped save open.
  EXPECT_EQ(historyActions[0].rfind("SKIP ", 0), 0u);
  EXPECT_EQ(historyActions[2].rfind("SKIP ", 0), 0u);
  // Saving a deletion is an addition to history, with the same relative path under the other
  // roots.
  EXPECT_EQ(historyActions[1], "ADD \\old: ~\\latest_T\\old -> ~\\history\\P\\old");
  EXPECT_EQ(historyActions[3],
            "ADD \\docs\\a.txt: ~\\latest_T\\docs\\a.txt -> ~\\history\\P\\docs\\a.txt");
}

// A file copied again after an unfinished run holds that run's copy in the mirror, whose
// previous version was saved before that run changed anything: there is nothing to save.
TEST(MakeActionTest, AFileCopiedAgainAfterAnUnfinishedRunIsReplacedWithoutSaving) {
  TempFolder temp;
  const std::u16string source = temp.path(u"src");
  const std::u16string mirror = temp.path(u"latest_T");
  AddFile(source, u"a.txt", "same");
  AddFile(mirror, u"a.txt", "same");
  auto index = std::make_shared<DirectoryIndex>();
  const DirectorySnapshot sourceSnapshot = ScanDirectory(source, index, BuildFilterSet({}));
  const DirectorySnapshot mirrorSnapshot = ScanDirectory(mirror, index, BuildFilterSet({}));

  // Both files hold the same text, so the difference is written by hand: Changed, but with 0 where
  // the drive root test passes SizeChanged.
  const Difference recopy{u"a.txt", 0, 0, DifferenceKind::Changed, 0};
  const ActionRoots roots{source, mirror};
  const ActionRoots historyRoots{mirror, temp.path(u"history\\P")};
  const Action replace = MakeMirrorAction(recopy, sourceSnapshot, mirrorSnapshot, roots);
  EXPECT_EQ(Describe(replace, temp.path()), "REPLACE \\a.txt: ~\\src\\a.txt -> ~\\latest_T\\a.txt");
  EXPECT_FALSE(replace.savesVersion);
  // The cleared savesVersion decides here, not the kind: a Replace still yields Skip.
  EXPECT_EQ(SavedVersionOf(replace, historyRoots).kind, ActionKind::Skip);
}

// Snapshots of a drive root and of a folder below it, made by hand: no drive is touched.
TEST(MakeActionTest, ADriveRootGivesPathsWithoutAnEmptyComponent) {
  auto index = std::make_shared<DirectoryIndex>();
  DirectorySnapshot source{u"\\\\?\\D:\\data", {}, index, {}, {}, {}};
  DirectorySnapshot mirror{u"\\\\?\\C:\\", {}, index, {}, {}, {}};
  RegisterFolder(source, u"data", {}, 0);
  RegisterFolder(mirror, u"", {}, 0);
  // The id comes from the source side, yet the deletion below uses it to find docs in the mirror.
  const std::int64_t docs = RegisterFolder(source, u"docs", {}, 0).id;
  RegisterFolder(mirror, u"docs", {}, 0);

  const Difference inRoot{u"a.txt", 0, 0, DifferenceKind::Changed, SizeChanged};
  const ActionRoots roots{source.rootPath, mirror.rootPath};
  const Action replace = MakeMirrorAction(inRoot, source, mirror, roots);
  EXPECT_EQ(replace.target(), u"\\\\?\\C:\\a.txt");
  EXPECT_EQ(replace.source(), u"\\\\?\\D:\\data\\a.txt");

  // One level down, the separator after the drive root and the one after docs must each appear
  // once.
  const Difference below{u"b.txt", docs, 0, DifferenceKind::DestinationOnly, 0};
  const Action remove = MakeMirrorAction(below, source, mirror, roots);
  EXPECT_EQ(remove.target(), u"\\\\?\\C:\\docs\\b.txt");
  const ActionRoots history{u"\\\\?\\C:\\", u"\\\\?\\C:\\history\\P"};
  const Action save = SavedVersionOf(remove, history);
  EXPECT_EQ(save.source(), u"\\\\?\\C:\\docs\\b.txt");
  EXPECT_EQ(save.target(), u"\\\\?\\C:\\history\\P\\docs\\b.txt");
}

}  // namespace
}  // namespace tessaleaf
