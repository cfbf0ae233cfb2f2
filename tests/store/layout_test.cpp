#include "store/layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/console_text.h"
#include "platform/platform.h"

namespace tessaleaf {
namespace {

const std::u16string kRoot = u"\\\\?\\D:\\store";
const Timestamp kRun{2024, 3, 5, 14, 25, 30, 60};  // 2024-03-05T142530+0100

// Every name the store makes, where it lies, and what parsing it back gives: a name that
// changes here without its parser (or the other way round) no longer round-trips.
TEST(StoreLayoutTest, EveryNameMadeIsParsedBackAsWhatItNames) {
  struct Case {
    std::u16string made;
    std::u16string relative;  // below the root, as the store spells it
    StoreFolder folder;       // the folder the last component lies in
    StoreNameType type;
    bool dated;
  };
  const std::vector<Case> cases = {
      {MirrorOfRun(kRoot, kRun).path(), u"latest_2024-03-05T142530+0100", StoreFolder::Root,
       StoreNameType::Mirror, true},
      {HistoryFolder(kRoot), u"history", StoreFolder::Root, StoreNameType::HistoryFolder, false},
      {LogsFolder(kRoot), u"logs", StoreFolder::Root, StoreNameType::LogsFolder, false},
      {LockFilePath(kRoot), u".tessaleaf.lock", StoreFolder::Root, StoreNameType::LockFile, false},
      {OwnFolder(kRoot), u".tessaleaf", StoreFolder::Root, StoreNameType::OwnFolder, false},
      {HistoryOfRun(kRoot, kRun).path(), u"history\\2024-03-05T142530+0100", StoreFolder::History,
       StoreNameType::History, true},
      {LogOfRun(kRoot, kRun).path(), u"logs\\log_2024-03-05T142530+0100.txt", StoreFolder::Logs,
       StoreNameType::Log, true},
      {StoreIdentityPath(kRoot), u".tessaleaf\\store-id", StoreFolder::Own,
       StoreNameType::StoreIdentity, false},
      {StoreIdentityAsidePath(kRoot), u".tessaleaf\\.store-id.tessaleaf-tmp", StoreFolder::Own,
       StoreNameType::StoreIdentityAside, false},
      {TimeProbePath(kRoot), u".tessaleaf\\time-probe", StoreFolder::Own, StoreNameType::TimeProbe,
       false},
      {RepairNotePath(kRoot), u".tessaleaf\\renaming", StoreFolder::Own, StoreNameType::RepairNote,
       false},
      {RunRecordsFolder(kRoot), u".tessaleaf\\runs", StoreFolder::Own, StoreNameType::RecordsFolder,
       false},
      {RecordOfRun(kRoot, kRun).path(), u".tessaleaf\\runs\\2024-03-05T142530+0100.record",
       StoreFolder::Records, StoreNameType::RunRecord, true},
      {CarriedHashesPath(kRoot), u".tessaleaf\\runs\\carried.hashes", StoreFolder::Records,
       StoreNameType::CarriedHashes, false},
      {CarriedHashesAsidePath(kRoot), u".tessaleaf\\runs\\carried.hashes.new", StoreFolder::Records,
       StoreNameType::CarriedHashesAside, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToConsoleText(c.relative));
    EXPECT_EQ(c.made, kRoot + u"\\" + c.relative);
    const std::u16string name = c.relative.substr(c.relative.rfind(u'\\') + 1);
    const std::optional<StoreName> parsed = ParseStoreName(c.folder, name);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->type, c.type);
    ASSERT_EQ(parsed->run.has_value(), c.dated);
    if (c.dated) EXPECT_EQ(parsed->run->toString(), kRun.toString());
    EXPECT_EQ(IsStoreEntryName(name), c.folder == StoreFolder::Root);
  }
}

// Names that look like the store's but are not, or lie in another folder than their own: a
// user's file of such a name is left alone, and no entry is taken for another kind.
TEST(StoreLayoutTest, NamesThatAreNoneOfTheStoresAreNotParsed) {
  const std::u16string stamp = u"2024-03-05T142530+0100";
  const struct {
    StoreFolder folder;
    std::u16string name;
  } cases[] = {
      {StoreFolder::Root, u"latest_"},
      {StoreFolder::Root, u"latest_2024-03-05"},
      {StoreFolder::Root, u"Latest_" + stamp},  // letter case counts
      {StoreFolder::Root, u"latest" + stamp},
      {StoreFolder::Root, u"latest_" + stamp + u"\xd800"},  // not valid UTF-16
      {StoreFolder::Root, u"History"},
      {StoreFolder::Root, u"history2"},
      {StoreFolder::Root, stamp},                      // a history folder's name
      {StoreFolder::Root, u"log_" + stamp + u".txt"},  // a log's name
      {StoreFolder::Root, u"tessaleaf"},
      {StoreFolder::History, u"latest_" + stamp},
      {StoreFolder::History, u"notes"},
      {StoreFolder::Logs, u"log_" + stamp + u".TXT"},
      {StoreFolder::Logs, u"log_" + stamp},
      {StoreFolder::Logs, stamp + u".txt"},
      {StoreFolder::Own, u"Store-id"},
      {StoreFolder::Own, u"runs2"},
      {StoreFolder::Own, u".tessaleaf"},
      {StoreFolder::Own, stamp + u".record"},  // a record outside the records folder
      {StoreFolder::Records, stamp + u".record.new"},
      {StoreFolder::Records, stamp},
      {StoreFolder::Records, u"carried.hashes.old"},
      {StoreFolder::Records, u"store-id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToConsoleText(c.name));
    EXPECT_EQ(ParseStoreName(c.folder, c.name), std::nullopt);
  }
}

// Every other name led by ".tessaleaf" in the store's root is kept for the store, so that a
// later build can add its own entries there.
TEST(StoreLayoutTest, TheOwnFoldersLeadReservesEveryNameItStarts) {
  for (const std::u16string name : {u".tessaleaf-old", u".tessaleaf2", u".tessaleaf.lock.x"}) {
    SCOPED_TRACE(ToConsoleText(name));
    const std::optional<StoreName> parsed = ParseStoreName(StoreFolder::Root, name);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->type, StoreNameType::Reserved);
    EXPECT_TRUE(IsStoreEntryName(name));
  }
  EXPECT_FALSE(IsStoreEntryName(u"data.tessaleaf"));
}

// Readers that keep a run's name as the store spells it (another offset than the clock's
// included) build the same names from it.
TEST(StoreLayoutTest, NamesSpelledFromARunsTextAreTheNamesOfItsEntries) {
  const std::string spelled = "2024-03-05T132530+0000";
  EXPECT_EQ(MirrorName(spelled), u"latest_2024-03-05T132530+0000");
  EXPECT_EQ(HistoryPlace(spelled), u"history\\2024-03-05T132530+0000");
  const Timestamp same = *Timestamp::parse(spelled);
  EXPECT_EQ(kRoot + u"\\" + MirrorName(spelled), MirrorOfRun(kRoot, same).path());
  EXPECT_EQ(kRoot + u"\\" + HistoryPlace(spelled), HistoryOfRun(kRoot, same).path());
}

TEST(StoreLayoutTest, TheDatedFoldersAreTheMirrorsHistoryLogsAndRecords) {
  const std::vector<DatedFolder> folders = DatedFoldersOf(kRoot);
  ASSERT_EQ(folders.size(), 4u);
  const std::vector<std::u16string> made = {
      MirrorOfRun(kRoot, kRun).path(), HistoryOfRun(kRoot, kRun).path(),
      LogOfRun(kRoot, kRun).path(), RecordOfRun(kRoot, kRun).path()};
  for (std::size_t i = 0; i < folders.size(); ++i) {
    EXPECT_EQ(DatedPath(kRun, folders[i].pattern, folders[i].folder).path(), made[i]);
  }
  EXPECT_EQ(FixedEntryNames(),
            (std::vector<std::u16string>{u"history", u"logs", u".tessaleaf.lock"}));
}

}  // namespace
}  // namespace tessaleaf
