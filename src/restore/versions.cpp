#include "restore/versions.h"

#include "platform/platform.h"
#include "paths/text.h"
#include "platform/ticks.h"
#include "store/layout.h"
#include "time/timestamp.h"

namespace tessaleaf {
namespace {

std::u16string RelativeLocation(const std::u16string& holder,
                                const std::vector<std::u16string>& entry) {
  std::u16string location = holder;
  for (const std::u16string& name : entry) location += u"\\" + name;
  return location;
}

// Whether the run that filled history\T could not save this entry completely.
std::string SavedCopyDoubt(const StoreRuns& store, std::size_t run,
                           const std::vector<std::u16string>& entry) {
  const std::optional<std::size_t> writer = HistoryWriterOf(store, run);
  if (!writer || !store.runs[*writer].actions) return "";
  for (const FailedEntry& failed : store.runs[*writer].actions->failures) {
    if (failed.failure != EntryFailure::NotSaved) continue;
    if (failed.entry.isAtOrAbove(entry)) {
      return "run " + store.runs[*writer].name + " could not save it completely";
    }
  }
  return "";
}

// The run whose state a copy named after run `index` holds: a dry run of an older build moved
// the mirror on under its own name without changing it, so its copies are the state as of
// the backup before it.
std::size_t StateRunOf(const StoreRuns& store, std::size_t index) {
  for (std::size_t i = index + 1; i-- > 0;) {
    if (!IsDryRun(store.runs[i])) return i;
  }
  return index;
}

}  // namespace

std::optional<EntryInfo> FindExactEntry(const std::u16string& folder,
                                        const std::vector<std::u16string>& components,
                                        NameCase names) {
  std::optional<EntryInfo> found;
  std::u16string holder = folder;
  for (const std::u16string& name : components) {
    if (found && (found->attributes & kAttributeDirectory) == 0) return std::nullopt;
    found.reset();
    // A link in the store is never followed, and a temporary copy a cut-off run left is no
    // version of anything.
    CurrentPlatform().listFolder(holder, [&](EntryInfo&& entry) {
      if ((entry.attributes & kAttributeReparsePoint) != 0) return;
      if ((entry.attributes & kAttributeDirectory) == 0 && IsTemporaryCopyName(entry.name)) return;
      if (entry.name == name || (!found && SameName(entry.name, name, names))) {
        found = std::move(entry);
      }
    });
    if (!found) return std::nullopt;
    holder = JoinPath(holder, found->name);
  }
  return found;
}

std::vector<EntryVersion> FindVersions(const StoreRuns& store,
                                       const std::vector<std::u16string>& entry,
                                       NameCase names) {
  std::vector<EntryVersion> versions;
  if (entry.empty()) return versions;
  if (store.mirror) {
    if (auto info = FindExactEntry(store.mirrorPath(), entry, names)) {
      const std::u16string holder = MirrorName(store.runs[*store.mirror].name);
      versions.push_back({StateRunOf(store, *store.mirror), true, *info, RelativeLocation(holder, entry), ""});
    }
  }
  for (std::size_t i = store.runs.size(); i-- > 0;) {
    if (!store.runs[i].hasHistory) continue;
    if (auto info = FindExactEntry(store.historyPath(i), entry, names)) {
      const std::u16string holder = HistoryPlace(store.runs[i].name);
      versions.push_back({StateRunOf(store, i), false, *info, RelativeLocation(holder, entry),
                          SavedCopyDoubt(store, i, entry)});
    }
  }
  return versions;
}

std::string LastWriteText(FileTime time) {
  const std::int64_t utcTicks = ClockTimeOf(time).ticks;
  std::int64_t seconds = utcTicks / kTicksPerSecond;
  if (utcTicks % kTicksPerSecond < 0) --seconds;  // round toward the past
  return Timestamp::at(utcTicks, CurrentPlatform().utcOffsetMinutesAt(seconds)).toString();
}

}  // namespace tessaleaf
