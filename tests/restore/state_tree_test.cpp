#include "restore/state_tree.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "paths/text.h"
#include "platform/console_text.h"
#include "platform/platform.h"
#include "restore/store_runs.h"
#include "store/record_format.h"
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
class HandMadeStore {
 public:
  HandMadeStore() {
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
  void emptyHistory(const std::string& run) { emptyFolder("history\\" + run); }
  void emptyFolder(const std::string& relative) {
    NativePlatform().createFolders(folder.path(FromUtf8(relative)));
  }
  void log(const std::string& run, const std::string& text) {
    file("logs\\log_" + run + ".txt", text);
  }
  void record(const std::string& run, const std::string& lines) {
    file(".tessaleaf\\runs\\" + run + ".record", record_format::WithChecksums(lines));
  }

  StoreRuns runs() { return ReadStoreRuns(folder.path()); }

  std::size_t indexOf(const StoreRuns& store, const std::string& name) {
    for (std::size_t i = 0; i < store.runs.size(); ++i) {
      if (store.runs[i].name == name) return i;
    }
    ADD_FAILURE() << "no run " << name;
    return 0;
  }

  // The state as of `run`: relative path -> content ("<folder>" for folders), sorted; then the
  // entries it lacks that the run could not back up, and a doubt on the source folder itself.
  std::vector<std::string> stateAsOf(const std::string& run) {
    const StoreRuns store = runs();
    const std::size_t index = indexOf(store, run);
    EXPECT_TRUE(CanRestoreAsOf(store, index).possible) << CanRestoreAsOf(store, index).reason;
    const StateAsOf state = BuildStateAsOf(store, index);
    EXPECT_TRUE(state.readErrors.empty());
    std::vector<std::string> entries;
    describe(*state.root, "", entries);
    for (const MissingEntry& missing : state.missing) {
      const std::optional<std::u16string_view> exact = missing.entry.exact();
      entries.push_back((exact ? ToUtf8(std::u16string(*exact)) : missing.entry.shown()) +
                        " missing: " + missing.reason);
    }
    if (!state.root->doubt.empty()) entries.push_back("\\ " + state.root->doubt);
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
    out.push_back(shown + (node.isFolder ? " <folder>" : " = " + ReadTestFile(node.source)) + " " +
                  node.doubt + (node.restoreAnyway ? " (anyway)" : ""));
    describe(node, shown, out);
  }

  void describe(const StateNode& node, const std::string& path, std::vector<std::string>& out) {
    for (const auto& [name, child] : node.children) {
      const std::string relative = path + "\\" + ToUtf8(name);
      std::string doubt = child->doubt.empty()   ? ""
                          : child->restoreAnyway ? " (uncertain)"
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

class StoreTest : public ::testing::Test, public HandMadeStore {};

// What one run did, written below as the record it keeps and as the log an older build kept
// instead, so that each case is read from both.
enum class Outcome {
  Done,
  CopyFailed,  // the copy failed on `failed`
  NotSaved,    // its previous version could not be saved: the action was held back
};

struct MirrorAction {
  std::string kind;  // ADD, REPLACE or DELETE
  std::u16string path;
  Outcome outcome = Outcome::Done;
  std::u16string failed = {};  // the entry its copy failed on; the action's own when empty
};

struct RunDid {
  std::string run;
  std::vector<MirrorAction> actions;
  std::vector<std::u16string> unread = {};  // folders its scan could not read
  bool cut = false;  // cut off while its last action ran: its account ends there
};

enum class Account { Record, Windows1252Log, Utf8Log };

std::string AccountName(Account account) {
  switch (account) {
    case Account::Record:
      return "record";
    case Account::Windows1252Log:
      return "Windows-1252 log";
    case Account::Utf8Log:
      break;
  }
  return "UTF-8 log";
}

// A log names entries as console text, and ties a failure to the listing line before it.
std::string LogOf(const RunDid& did, ConsoleEncoding encoding) {
  std::string lines = "Destination sub-folder : latest_x\nScanning source... 0s\n";
  for (const std::u16string& folder : did.unread) {
    lines += "   SCAN ERROR : " + ToConsoleText(folder, encoding) + " : Permission denied\n";
  }
  lines += "Executing : \n";
  for (const MirrorAction& action : did.actions) {
    lines += action.kind + " " + ToConsoleText(action.path, encoding) + "\n";
    if (action.outcome == Outcome::CopyFailed) {
      lines += "   COPY ERROR : " +
               ToConsoleText(action.failed.empty() ? action.path : action.failed, encoding) +
               " : Permission denied\n";
    }
    if (action.outcome == Outcome::NotSaved) {
      lines += "   SKIPPED : previous version could not be saved\n";
    }
  }
  return did.cut ? lines : lines + "Applying retention policy\nDone in 0.1s\n";
}

// A record names entries exactly, each failure on its own entry; a replaced or removed entry's
// previous version is saved first.
std::string RecordOf(const RunDid& did) {
  std::string lines = "tessaleaf run record\t3\nstart\t" + did.run +
                      "\nsource\t/d\nmirror\tlatest_" + did.run + "\n";
  bool failed = false;
  for (const std::u16string& folder : did.unread) {
    lines += "scan-error\t" + EscapeRecordText(folder) + "\tPermission denied\n";
    failed = true;
  }
  std::string plans;
  std::string ends;
  std::int64_t number = 0;
  for (const MirrorAction& action : did.actions) {
    const std::string path = EscapeRecordText(action.path);
    const bool saved = action.outcome == Outcome::NotSaved;
    if (action.kind != "ADD") {
      plans += "plan\t" + std::to_string(++number) + "\tSAVE\t" + path + "\n";
      ends += "end\t" + std::to_string(number) + (saved ? "\tfailed\n" : "\tdone\n");
    }
    plans += "plan\t" + std::to_string(++number) + "\t" + action.kind + "\t" + path + "\n";
    if (action.outcome == Outcome::CopyFailed) {
      ends += "error\t" + std::to_string(number) + "\t" +
              EscapeRecordText(action.failed.empty() ? action.path : action.failed) +
              "\tPermission denied\n";
    }
    if (did.cut && &action == &did.actions.back()) break;
    ends += "end\t" + std::to_string(number) +
            (saved                                   ? "\theld\n"
             : action.outcome == Outcome::CopyFailed ? "\tfailed\n"
                                                     : "\tdone\n");
    failed = failed || action.outcome != Outcome::Done;
  }
  lines += plans + "synced\n" + ends + "synced\n";
  if (did.cut) return lines;
  return lines + "finish\t" + (failed ? "completed-with-failures" : "completed") + "\t" + did.run +
         "\nsynced\n";
}

// The state as of one run, as each account tells it. A Windows-1252 log shows names alike
// that are not; any log ties a failure to the listing line it follows.
struct StateExpected {
  std::string asOf;
  std::vector<std::string> state;
  std::optional<std::vector<std::string>> fromLog = std::nullopt;
  std::optional<std::vector<std::string>> fromWindows1252Log = std::nullopt;
  std::string refused = {};  // why the state cannot be had, for every account; then no state

  const std::vector<std::string>& from(Account account) const {
    if (account == Account::Windows1252Log && fromWindows1252Log) return *fromWindows1252Log;
    if (account != Account::Record && fromLog) return *fromLog;
    return state;
  }
};

struct AccountCase {
  std::string name;
  std::vector<RunDid> runs;
  std::function<void(HandMadeStore&)> folders;  // the mirror and the history folders
  std::vector<StateExpected> expected;
};

const std::string kWen = "a\xe6\x96\x87";  // a + U+6587
const std::string kZi = "a\xe5\xad\x97";   // a + U+5B57

// Every case is a store of runs that kept records, and the same store of runs that kept logs
// only, in either encoding: undoing the later runs gives the same state, but where a log
// cannot tell names apart.
TEST(StoreAccountsTest, EachRunIsUndoneAsItsAccountTellsWhatItDid) {
  const std::vector<AccountCase> cases = {
      {"three runs: R2 changes a.txt and adds c.txt; R3 turns the file b into a folder",
       {{kR1, {{"ADD", u"\\a.txt"}, {"ADD", u"\\b"}}},
        {kR2, {{"REPLACE", u"\\a.txt"}, {"ADD", u"\\c.txt"}}},
        {kR3, {{"DELETE", u"\\b"}, {"ADD", u"\\b"}}}},
       [](HandMadeStore& store) {
         store.saved(kR1, "a.txt", "v1");
         store.saved(kR2, "b", "file b");
         store.mirror(kR3, "a.txt", "v2");
         store.mirror(kR3, "b\\x.txt", "x");
         store.mirror(kR3, "c.txt", "c");
       },
       {{kR3, {"\\a.txt = v2", "\\b <folder>", "\\b\\x.txt = x", "\\c.txt = c"}},
        {kR2, {"\\a.txt = v2", "\\b = file b", "\\c.txt = c"}},
        {kR1, {"\\a.txt = v1", "\\b = file b"}}}},

      // One entry added, that a Windows-1252 log shows like another: which one the run added
      // cannot be known, so both stay, marked.
      {"one of two names a log shows alike added",
       {{kR1, {{"ADD", u"\\k"}}}, {kR2, {{"ADD", u"\\a\u6587"}}}},
       [](HandMadeStore& store) {
         store.emptyHistory(kR1);
         store.mirror(kR2, "k", "k");
         store.mirror(kR2, kWen, "one");
         store.mirror(kR2, kZi, "two");
       },
       {{kR1,
         {"\\" + kZi + " = two", "\\k = k"},
         std::nullopt,
         {{"\\" + kZi + " = two (uncertain)", "\\" + kWen + " = one (uncertain)", "\\k = k"}}}}},

      // With one line for each, both go.
      {"both names a log shows alike added",
       {{kR1, {{"ADD", u"\\k"}}}, {kR2, {{"ADD", u"\\a\u6587"}, {"ADD", u"\\a\u5b57"}}}},
       [](HandMadeStore& store) {
         store.emptyHistory(kR1);
         store.mirror(kR2, "k", "k");
         store.mirror(kR2, kWen, "one");
         store.mirror(kR2, kZi, "two");
       },
       {{kR1, {"\\k = k"}}}},

      // A run that could not save a previous version left the mirror's entry as it was; the
      // partial copy in the history folder is no state of the source.
      {"a previous version that could not be saved",
       {{kR1, {{"ADD", u"\\a.txt"}}}, {kR2, {{"REPLACE", u"\\a.txt", Outcome::NotSaved}}}},
       [](HandMadeStore& store) {
         store.saved(kR1, "a.txt", "par");
         store.mirror(kR2, "a.txt", "v1");
       },
       {{kR1, {"\\a.txt = v1"}}, {kR2, {"\\a.txt = v1 (not backed up)"}}}},

      // A record names the one file that failed in a new folder; a log names the folder.
      {"a copy that failed on one file of a new folder",
       {{kR1, {{"ADD", u"\\old.txt"}}},
        {kR2, {{"ADD", u"\\photos", Outcome::CopyFailed, u"\\photos\\deep\\bad.jpg"}}}},
       [](HandMadeStore& store) {
         store.emptyHistory(kR1);
         store.mirror(kR2, "old.txt", "old");
         store.mirror(kR2, "photos\\1.jpg", "p1");
         store.emptyFolder("latest_" + kR2 + "\\photos\\deep");
       },
       {{kR2,
         {"\\old.txt = old", "\\photos <folder>", "\\photos\\1.jpg = p1", "\\photos\\deep <folder>",
          "\\photos\\deep\\bad.jpg missing: run " + kR2 + " could not copy it"},
         {{"\\old.txt = old", "\\photos <folder> (not backed up)", "\\photos\\1.jpg = p1",
           "\\photos\\deep <folder>"}}},
        {kR1, {"\\old.txt = old"}}}},

      // A failed copy leaves its entry out of the mirror; a Windows-1252 log's line for it
      // also names one the mirror holds.
      {"a copy that failed on a name a log shows like another",
       {{kR1, {{"ADD", u"\\a\u5b57"}}}, {kR2, {{"ADD", u"\\a\u6587", Outcome::CopyFailed}}}},
       [](HandMadeStore& store) {
         store.emptyHistory(kR1);
         store.mirror(kR2, kZi, "two");
       },
       {{kR2,
         {"\\" + kZi + " = two", "\\" + kWen + " missing: run " + kR2 + " could not copy it"},
         std::nullopt,
         {{"\\" + kZi + " = two (not backed up)"}}}}},

      {"folders the scan could not read",
       {{kR1, {{"ADD", u"\\docs"}, {"ADD", u"\\locked"}}},
        {kR2, {{"REPLACE", u"\\docs\\a.txt"}}, {u"\\locked", u"\\gone"}},
        {kR3, {}, {u"\\"}}},
       [](HandMadeStore& store) {
         store.saved(kR1, "docs\\a.txt", "v1");
         store.emptyHistory(kR2);
         store.mirror(kR3, "docs\\a.txt", "v2");
         store.mirror(kR3, "locked\\x.txt", "x");
       },
       {{kR2,
         {"\\docs <folder>", "\\docs\\a.txt = v2", "\\locked <folder> (not backed up)",
          "\\locked\\x.txt = x",
          "\\gone missing: run " + kR2 + " could not read it and left it as it was"}},
        {kR3,
         {"\\docs <folder>", "\\docs\\a.txt = v2", "\\locked <folder>", "\\locked\\x.txt = x",
          "\\ run " + kR3 + " could not read it and left it as it was"}},
        {kR1,
         {"\\docs <folder>", "\\docs\\a.txt = v1", "\\locked <folder>", "\\locked\\x.txt = x"}}}},

      // What a run cut off may have added is taken away: its record planned it, its log
      // listed it.
      {"a run cut off while it added a file",
       {{kR1, {{"ADD", u"\\a.txt"}}}, {kR2, {{"ADD", u"\\b.txt"}, {"ADD", u"\\c.txt"}}, {}, true}},
       [](HandMadeStore& store) {
         store.emptyHistory(kR1);
         store.mirror(kR2, "a.txt", "a");
         store.mirror(kR2, "b.txt", "b");
         store.mirror(kR2, "c.txt", "c part");
       },
       {{kR1, {"\\a.txt = a"}}, {kR2, {}, std::nullopt, std::nullopt, "it did not finish"}}},
  };
  for (const AccountCase& c : cases) {
    for (const Account account : {Account::Record, Account::Windows1252Log, Account::Utf8Log}) {
      SCOPED_TRACE(c.name + ", from a " + AccountName(account));
      HandMadeStore store;
      for (const RunDid& did : c.runs) {
        if (account == Account::Record) store.record(did.run, RecordOf(did));
        if (account == Account::Windows1252Log) {
          store.log(did.run, LogOf(did, ConsoleEncoding::Windows1252));
        }
        if (account == Account::Utf8Log) store.log(did.run, LogOf(did, ConsoleEncoding::Utf8));
      }
      c.folders(store);
      for (const StateExpected& expected : c.expected) {
        SCOPED_TRACE("as of " + expected.asOf);
        if (!expected.refused.empty()) {
          const StoreRuns runs = store.runs();
          EXPECT_EQ(CanRestoreAsOf(runs, store.indexOf(runs, expected.asOf)).reason,
                    expected.refused);
          continue;
        }
        EXPECT_EQ(store.stateAsOf(expected.asOf), expected.from(account));
      }
    }
  }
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
