#include "restore/state_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "paths/text.h"
#include "restore/store_runs.h"
#include "support/forwarding_platform.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::ReadTestFile;
using testing::TempFolder;
using testing::WriteTestFile;

const std::string kR1 = "2024-03-01T100000+0000";
const std::string kR2 = "2024-03-02T100000+0000";
const std::string kR3 = "2024-03-03T100000+0000";

std::string RunLogText(const std::string& listing, bool dryRun = false) {
  return std::string(dryRun ? "DRY RUN\n" : "") +
         "Destination sub-folder : latest_x\nScanning source... 0s\nExecuting : \n" + listing +
         "Applying retention policy\nDone in 0.1s\n";
}

// A store written by hand, as runs would have left it.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    NativePlatform().createFolders(folder.path(u"history"));
    NativePlatform().createFolders(folder.path(u"logs"));
  }

  void file(const std::string& relative, const std::string& content) {
    WriteTestFile(folder.path(FromUtf8(relative)), content);
  }
  void mirror(const std::string& run, const std::string& relative, const std::string& content) {
    file("latest_" + run + "\\" + relative, content);
  }
  void saved(const std::string& run, const std::string& relative, const std::string& content) {
    file("history\\" + run + "\\" + relative, content);
  }
  void emptyHistory(const std::string& run) {
    NativePlatform().createFolders(folder.path(FromUtf8("history\\" + run)));
  }
  void log(const std::string& run, const std::string& text) {
    file("logs\\log_" + run + ".txt", text);
  }

  StoreRuns runs() { return ReadStoreRuns(folder.path()); }

  std::size_t indexOf(const StoreRuns& store, const std::string& name) {
    for (std::size_t i = 0; i < store.runs.size(); ++i) {
      if (store.runs[i].name == name) return i;
    }
    ADD_FAILURE() << "no run " << name;
    return 0;
  }

  // The state as of `run`: relative path -> content ("<folder>" for folders), sorted.
  std::vector<std::string> stateAsOf(const std::string& run) {
    const StoreRuns store = runs();
    const std::size_t index = indexOf(store, run);
    EXPECT_TRUE(CanRestoreAsOf(store, index).possible) << CanRestoreAsOf(store, index).reason;
    const StateAsOf state = BuildStateAsOf(store, index);
    EXPECT_TRUE(state.readErrors.empty());
    std::vector<std::string> entries;
    describe(*state.root, "", entries);
    expectScopedStatesAgree(store, index, *state.root, {});
    return entries;
  }

  // For every entry of the whole state, the state built for that entry alone holds the same
  // entry with the same content and doubts below it, also when the entry is typed in another
  // letter case on a store whose names ignore it.
  void expectScopedStatesAgree(const StoreRuns& store, std::size_t index, const StateNode& whole,
                               std::vector<std::u16string> path) {
    for (const auto& [name, child] : whole.children) {
      path.push_back(name);
      const std::string shown = ToUtf8(EntryPath(path));
      SCOPED_TRACE("scoped to " + shown);
      std::vector<std::string> expected;
      describeEntry(*child, shown, expected);
      const StateAsOf scoped = BuildStateAsOf(store, index, {path, NameCase::Sensitive});
      EXPECT_TRUE(scoped.readErrors.empty());
      expectOnlyOnPath(*scoped.root, path, 0);
      const StateNode* found = FindNode(*scoped.root, path);
      std::vector<std::string> actual;
      if (found) describeEntry(*found, shown, actual);
      EXPECT_EQ(actual, expected);

      std::vector<std::u16string> typed = path;
      for (std::u16string& component : typed) component = FoldCase(component);
      const StateAsOf folded = BuildStateAsOf(store, index, {typed, NameCase::Insensitive});
      const std::vector<std::u16string> spelled =
          SpellingInTree(*folded.root, typed, NameCase::Insensitive);
      std::vector<std::string> actualFolded;
      if (const StateNode* node = FindNode(*folded.root, spelled)) {
        describeEntry(*node, shown, actualFolded);
      }
      EXPECT_EQ(actualFolded, expected);
      if (child->isFolder) expectScopedStatesAgree(store, index, *child, path);
      path.pop_back();
    }
  }

  // Above the entry, a scoped state holds nothing but the entry's path, and the names a log
  // shows alike (which a log line may stand for).
  void expectOnlyOnPath(const StateNode& node, const std::vector<std::u16string>& path,
                        std::size_t depth) {
    if (depth == path.size()) return;
    for (const auto& [name, child] : node.children) {
      const bool shownAlike = ToConsoleText(name, ConsoleEncoding::Windows1252) ==
                              ToConsoleText(path[depth], ConsoleEncoding::Windows1252);
      EXPECT_TRUE(name == path[depth] || shownAlike) << "off the path: " << ToUtf8(name);
      expectOnlyOnPath(*child, path, depth + 1);
    }
  }

  static std::u16string EntryPath(const std::vector<std::u16string>& path) {
    std::u16string text;
    for (const std::u16string& name : path) text += u"\\" + name;
    return text;
  }

  void describeEntry(const StateNode& node, const std::string& shown,
                     std::vector<std::string>& out) {
    out.push_back(shown + (node.isFolder ? " <folder>" : " = " + ReadTestFile(node.source)) +
                  " " + node.doubt + (node.restoreAnyway ? " (anyway)" : ""));
    describe(node, shown, out);
  }

  void describe(const StateNode& node, const std::string& path, std::vector<std::string>& out) {
    for (const auto& [name, child] : node.children) {
      const std::string relative = path + "\\" + ToUtf8(name);
      std::string doubt = child->doubt.empty() ? "" : child->restoreAnyway ? " (uncertain)"
                                                                           : " (not backed up)";
      if (child->isFolder) {
        out.push_back(relative + " <folder>" + doubt);
        describe(*child, relative, out);
      } else {
        out.push_back(relative + " = " + ReadTestFile(child->source) + doubt);
      }
    }
  }

  TempFolder folder;
};

// Three runs: R2 changes a.txt and adds c.txt; R3 turns the file b into a folder.
TEST_F(StoreTest, GoesBackRunByRun) {
  log(kR1, RunLogText("ADD \\a.txt\nADD \\b\n"));
  saved(kR1, "a.txt", "v1");
  log(kR2, RunLogText("REPLACE \\a.txt\nADD \\c.txt\n"));
  saved(kR2, "b", "file b");
  log(kR3, RunLogText("DELETE \\b\nADD \\b\n"));
  mirror(kR3, "a.txt", "v2");
  mirror(kR3, "b\\x.txt", "x");
  mirror(kR3, "c.txt", "c");

  EXPECT_EQ(stateAsOf(kR3),
            (std::vector<std::string>{"\\a.txt = v2", "\\b <folder>", "\\b\\x.txt = x",
                                      "\\c.txt = c"}));
  EXPECT_EQ(stateAsOf(kR2),
            (std::vector<std::string>{"\\a.txt = v2", "\\b = file b", "\\c.txt = c"}));
  EXPECT_EQ(stateAsOf(kR1), (std::vector<std::string>{"\\a.txt = v1", "\\b = file b"}));
}

// Two real names that the log shows alike: with one ADD line for them, which one the run
// added cannot be known, so both stay, marked; with one line each, both go.
TEST_F(StoreTest, ResolvesOrReportsNamesTheLogShowsAlike) {
  // A Windows-1252 log shows both names alike; a UTF-8 log names the one it added.
  for (const std::string& adds : {std::string("ADD \\a?\n"), std::string("ADD \\a?\nADD \\a?\n"),
                                  std::string("ADD \\a\xe6\x96\x87\n")}) {
    log(kR1, RunLogText("ADD \\k\n"));
    emptyHistory(kR1);
    log(kR2, RunLogText(adds));
    mirror(kR2, "k", "k");
    mirror(kR2, "a\xe6\x96\x87", "one");  // a + U+6587
    mirror(kR2, "a\xe5\xad\x97", "two");  // a + U+5B57
    const std::vector<std::string> state = stateAsOf(kR1);
    if (adds.find('?') == std::string::npos) {
      EXPECT_EQ(state, (std::vector<std::string>{"\\a\xe5\xad\x97 = two", "\\k = k"}));
    } else if (adds.size() > 9) {
      EXPECT_EQ(state, (std::vector<std::string>{"\\k = k"}));
    } else {
      EXPECT_EQ(state, (std::vector<std::string>{"\\a\xe5\xad\x97 = two (uncertain)",
                                                 "\\a\xe6\x96\x87 = one (uncertain)",
                                                 "\\k = k"}));
    }
  }
}

// A run that could not save a previous version left the mirror's entry as it was; the partial
// copy in the history folder is no state of the source.
TEST_F(StoreTest, LeavesOutPartialSavedCopies) {
  log(kR1, RunLogText("ADD \\a.txt\n"));
  saved(kR1, "a.txt", "par");
  log(kR2, RunLogText("REPLACE \\a.txt\n   SKIPPED : previous version could not be saved\n"));
  mirror(kR2, "a.txt", "v1");
  EXPECT_EQ(stateAsOf(kR1), (std::vector<std::string>{"\\a.txt = v1"}));
  EXPECT_EQ(stateAsOf(kR2), (std::vector<std::string>{"\\a.txt = v1 (not backed up)"}));
}

// A dry run of an older build moved the mirror on under its name and left an empty history
// folder for the run before it; the next run saved into history\<dry run>.
TEST_F(StoreTest, SeesThroughOlderDryRuns) {
  log(kR1, RunLogText("ADD \\a.txt\n"));
  emptyHistory(kR1);
  log(kR2, RunLogText("ADD \\new.txt\n", true));
  saved(kR2, "a.txt", "v1");
  log(kR3, RunLogText("REPLACE \\a.txt\nADD \\new.txt\n"));
  mirror(kR3, "a.txt", "v3");
  mirror(kR3, "new.txt", "n");
  EXPECT_EQ(stateAsOf(kR1), (std::vector<std::string>{"\\a.txt = v1"}));
  const StoreRuns store = runs();
  const Restorability dry = CanRestoreAsOf(store, indexOf(store, kR2));
  EXPECT_FALSE(dry.possible);
  EXPECT_EQ(dry.reason, "it was a dry run, which keeps no state of its own");
}

TEST_F(StoreTest, SaysWhatKeepsARunFromBeingRestored) {
  // R2 left no log (it was killed after moving the mirror on); R3 holds the mirror.
  log(kR1, RunLogText("ADD \\a.txt\n"));
  saved(kR1, "a.txt", "v1");
  saved(kR2, "a.txt", "v2");
  log(kR3, RunLogText("REPLACE \\a.txt\n"));
  mirror(kR3, "a.txt", "v3");
  const StoreRuns store = runs();
  ASSERT_EQ(store.runs.size(), 3u);
  EXPECT_EQ(CanRestoreAsOf(store, 0).reason,
            "run " + kR2 + " left no record or archived log, so what it added is unknown");
  EXPECT_EQ(CanRestoreAsOf(store, 1).reason, "it has no record or archived log: it did not finish");
  EXPECT_TRUE(CanRestoreAsOf(store, 2).possible);

  // Once the log is there, retention removing history\R1 is what stops R1.
  log(kR2, RunLogText("REPLACE \\a.txt\n"));
  NativePlatform().removeAll(folder.path(FromUtf8("history\\" + kR1)));
  const StoreRuns later = runs();
  ASSERT_EQ(later.runs.size(), 3u);
  EXPECT_EQ(CanRestoreAsOf(later, 0).reason,
            "history\\" + kR1 + " is missing (removed by retention)");
  EXPECT_TRUE(CanRestoreAsOf(later, 1).possible);
  EXPECT_EQ(stateAsOf(kR2), (std::vector<std::string>{"\\a.txt = v2"}));
}

// Retention ages a log from its own run and a history folder from the run after it: the oldest
// run may keep its history folder but lose its log, and can still be restored.
TEST_F(StoreTest, RestoresARunWhoseLogAgedOut) {
  saved(kR1, "a.txt", "v1");
  log(kR2, RunLogText("REPLACE \\a.txt\nADD \\b.txt\n"));
  mirror(kR2, "a.txt", "v2");
  mirror(kR2, "b.txt", "b");
  EXPECT_EQ(stateAsOf(kR1), (std::vector<std::string>{"\\a.txt = v1"}));
}

// Restoring one entry of a large store must not read the whole mirror: a state built for one
// entry lists only the folders on its path, in the mirror and in each history folder.
class ListingWatch : public ForwardingPlatform {
 public:
  ListingResult listFolder(const std::u16string& folder,
                           const std::function<void(EntryInfo&&)>& onEntry) override {
    listed.push_back(ToUtf8(folder));
    return ForwardingPlatform::listFolder(folder, onEntry);
  }
  std::vector<std::string> listed;
};

TEST_F(StoreTest, AStateForOneEntryListsOnlyTheFoldersOnItsPath) {
  log(kR1, RunLogText("ADD \\docs\nADD \\other\n"));
  saved(kR1, "docs\\a.txt", "v1");
  saved(kR1, "other\\deep\\o.txt", "o1");
  log(kR2, RunLogText("REPLACE \\docs\\a.txt\nREPLACE \\other\\deep\\o.txt\n"));
  mirror(kR2, "docs\\a.txt", "v2");
  mirror(kR2, "docs\\b.txt", "b");
  mirror(kR2, "other\\deep\\o.txt", "o2");
  const StoreRuns store = runs();
  ListingWatch watch;
  std::unique_ptr<StateNode> root;
  {
    ScopedPlatform scoped(watch);
    root = std::move(BuildStateAsOf(store, 0, {{u"docs", u"a.txt"}, NameCase::Sensitive}).root);
  }
  const StateNode* found = FindNode(*root, {u"docs", u"a.txt"});
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(ReadTestFile(found->source), "v1");
  EXPECT_EQ(FindNode(*root, {u"docs", u"b.txt"}), nullptr);
  EXPECT_FALSE(watch.listed.empty());
  for (const std::string& listed : watch.listed) {
    EXPECT_EQ(listed.find("other"), std::string::npos) << "listed off the path: " << listed;
    EXPECT_FALSE(listed.ends_with("a.txt")) << listed;
  }
}

}  // namespace
}  // namespace tessaleaf
