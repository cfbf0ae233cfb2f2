#include "store/clock_check.h"

#include <algorithm>

#include "paths/text.h"
#include "platform/platform.h"
#include "store/backup_store.h"
#include "store/run_record.h"
#include "time/dated_path.h"

namespace tessaleaf {
namespace {

// The folders of a store's dated entries and their name patterns, as BackupStore has them.
struct DatedFolder {
  std::u16string folder;
  NamePattern pattern;
};

std::vector<DatedFolder> DatedFoldersOf(const std::u16string& root) {
  return {{root, MirrorPattern()},
          {JoinPath(root, u"history"), NamePattern("", "")},
          {JoinPath(root, u"logs"), NamePattern("log", "txt")},
          {RunRecordsFolder(root), RunRecordPattern()}};
}

}  // namespace

ClockCheck CheckClock(const std::vector<Timestamp>& runNames, const Timestamp& start,
                      std::int64_t retentionTicks) {
  ClockCheck check;
  for (const Timestamp& name : runNames) {
    if (!check.newest || name.toUtcTicks() > check.newest->toUtcTicks()) check.newest = name;
  }
  if (!check.newest) return check;
  const std::int64_t now = start.toUtcTicks();
  const std::int64_t newest = check.newest->toUtcTicks();
  if (now > newest) {
    check.standing = now - newest > retentionTicks ? ClockStanding::FarAhead : ClockStanding::InOrder;
    return check;
  }
  check.standing = ClockStanding::Behind;
  // A clock set back lands among the runs of the last weeks, which lie after it; only one run
  // far ahead of a clock that follows every other run says that this run's clock is the
  // right one. A name one second before this run must still follow every other run.
  if (newest - now <= retentionTicks) return check;
  bool anyBefore = false;
  for (const Timestamp& name : runNames) {
    const std::int64_t ticks = name.toUtcTicks();
    if (ticks == newest) continue;
    if (ticks >= now - 10'000'000) return check;
    anyBefore = true;
  }
  if (anyBefore) check.standing = ClockStanding::NewestRunAhead;
  return check;
}

std::vector<Timestamp> RunNamesOfStore(const std::u16string& root) {
  const std::int64_t zero = Timestamp{}.toUtcTicks();
  std::vector<Timestamp> names;
  for (const DatedFolder& dated : DatedFoldersOf(root)) {
    for (const DatedPath& entry : ListDatedEntries(dated.folder, dated.pattern)) {
      if (entry.timestamp.toUtcTicks() != zero) names.push_back(entry.timestamp);
    }
  }
  return names;
}

void RenameRunEntries(const std::u16string& root, const Timestamp& from, const Timestamp& to) {
  const std::int64_t ticks = from.toUtcTicks();
  for (const DatedFolder& dated : DatedFoldersOf(root)) {
    for (const DatedPath& entry : ListDatedEntries(dated.folder, dated.pattern)) {
      if (entry.timestamp.toUtcTicks() != ticks) continue;
      CurrentPlatform().rename(entry.path(), DatedPath(to, dated.pattern, dated.folder).path());
    }
  }
}

}  // namespace tessaleaf
