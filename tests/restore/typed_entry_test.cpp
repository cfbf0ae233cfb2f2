#include "restore/typed_entry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "paths/text.h"
#include "restore/restore_request.h"
#include "store/record_reader.h"

namespace tessaleaf {
namespace {

// A store whose runs' records name these source folders, oldest first; an empty name is a run
// without a record.
StoreRuns StoreBackingUp(const std::vector<std::u16string>& sources) {
  StoreRuns store;
  for (const std::u16string& source : sources) {
    StoreRun run;
    if (!source.empty()) {
      RunRecord record;
      record.source = source;
      run.record = std::make_shared<const RunRecord>(std::move(record));
      run.hasRecord = true;
    }
    store.runs.push_back(std::move(run));
  }
  return store;
}

// The entry as typed (through the command line's reading of an entry) against the folders the
// runs recorded: a full path loses the source folder, any other path stays as typed.
TEST(TypedEntryTest, AFullPathLosesTheRecordedSourceFolder) {
  const struct {
    std::vector<std::u16string> sources;
    std::u16string typed;
    std::u16string entry;  // as EntryText shows it
  } cases[] = {
      {{u"/home/me/data"}, u"/home/me/data/docs/a.txt", u"\\docs\\a.txt"},
      {{u"/home/me/data"}, u"/docs/a.txt", u"\\docs\\a.txt"},
      {{u"/home/me/data"}, u"\\docs\\a.txt", u"\\docs\\a.txt"},
      {{u"/home/me/data/"}, u"/home/me/data", u"\\"},
      {{u"/home/me/data"}, u"/home/Me/data/a.txt", u"\\home\\Me\\data\\a.txt"},
      {{u"/home/me/data"}, u"/home/me/database/a.txt", u"\\home\\me\\database\\a.txt"},
      {{u"/"}, u"/docs/a.txt", u"\\docs\\a.txt"},
      {{u"\\\\?\\C:\\Users\\me\\data"}, u"C:\\Users\\me\\data\\a.txt", u"\\a.txt"},
      {{u"\\\\?\\C:\\Users\\me\\data"}, u"c:/users/ME/Data/docs/a.txt", u"\\docs\\a.txt"},
      {{u"\\\\?\\C:\\Users\\me\\data"}, u"\\\\?\\C:\\Users\\me\\data\\a.txt", u"\\a.txt"},
      {{u"C:\\data"}, u"C:\\data\\a.txt", u"\\a.txt"},
      {{u"\\\\?\\UNC\\server\\share\\data"}, u"\\\\server\\share\\data\\a.txt", u"\\a.txt"},
      {{u"\\\\?\\UNC\\server\\share\\data"}, u"\\\\?\\UNC\\server\\share\\data\\a.txt", u"\\a.txt"},
      // A folder recorded as it was typed, relative to a current folder no longer known.
      {{u"src"}, u"src/a.txt", u"\\src\\a.txt"},
      {{u"C:data"}, u"C:\\data\\a.txt", u"\\C:\\data\\a.txt"},
      {{u""}, u"/home/me/data/a.txt", u"\\home\\me\\data\\a.txt"},
      // The runs backed up a folder and later one inside it: the one that holds the path most
      // closely is taken away.
      {{u"/home/me", u"/home/me/data"}, u"/home/me/data/a.txt", u"\\a.txt"},
      {{u"/home/me/data", u"/home/me"}, u"/home/me/notes.txt", u"\\notes.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.typed));
    const std::optional<std::vector<std::u16string>> typed = EntryComponents(c.typed);
    ASSERT_TRUE(typed.has_value());
    EXPECT_EQ(EntryText(EntryBelowSource(StoreBackingUp(c.sources), *typed)), c.entry);
  }
}

TEST(TypedEntryTest, TheNewestSourceRecordedRelativeIsNamed) {
  EXPECT_EQ(RelativeSource(StoreBackingUp({u"old", u"new", u"/full", u""})), u"new");
  EXPECT_EQ(RelativeSource(StoreBackingUp({u"/full", u"C:\\data", u""})), std::nullopt);
}

}  // namespace
}  // namespace tessaleaf
