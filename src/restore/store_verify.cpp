/*
 * Checks the content of a store's files for the state as of one run and prints a line for each
 * problem found. Damaged run records come first, then a carried problem, then the files the
 * records vouch for, each read and compared by size and hash. Last, the state is built from the
 * store's folders to name the files no record vouched for. All passes add to one set of counts,
 * and the runs holding a bad file are gathered along the way and named at the end.
 */
#include "restore/store_verify.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "paths/text.h"
#include "platform/console_text.h"
#include "platform/platform.h"
#include "restore/log_name_match.h"
#include "restore/recorded_files.h"
#include "restore/state_tree.h"
#include "store/backup_store.h"
#include "store/layout.h"
#include "store/record_reader.h"
#include "time/dated_path.h"

namespace tessaleaf {
namespace {

constexpr char kDamagedLead[] = "   DAMAGED : ";
constexpr char kMissingLead[] = "   MISSING : ";
constexpr char kUnreadableLead[] = "   UNREADABLE : ";
constexpr char kUncheckedLead[] = "   UNCHECKED : ";

// Good for one call of run(): the counts and affected runs add up in members that are not reset.
// The store, the entry and the output are held by reference and must outlive it.
class Verification {
 public:
  Verification(const StoreRuns& store, std::size_t index, const std::vector<std::u16string>& entry,
               ConsoleOut& out, VerifyProgress* progress)
      : store_(store),
        index_(index),
        entry_(entry),
        out_(out),
        progress_(progress),
        recorded_(store, index, entry) {}

  VerifyCounts run() {
    reportDamagedRecords();
    reportCarriedProblem();
    checkExpected();
    reportUnvouched();
    // Comes after checkExpected, which fills the set. The set holds run indexes, so a run hit by
    // several bad files is named once, and the names come out oldest first.
    for (const std::size_t run : affected_) counts_.affectedRuns.push_back(store_.runs[run].name);
    return counts_;
  }

 private:
  // A damaged record vouches for nothing (its run's files are unchecked); it is named here.
  void reportDamagedRecords() {
    for (const DatedPath& found :
         ListDatedEntries(RunRecordsFolder(store_.root), RunRecordPattern())) {
      for (const StoreRun& run : store_.runs) {
        // Compared through runOf, so a record still under the old name of a half-done clock repair
        // finds its run.
        if (run.timestamp.toUtcTicks() != store_.runOf(found.timestamp).toUtcTicks()) continue;
        if (run.recordDamage.empty()) continue;
        out_.line(kDamagedLead + ToConsoleText(found.path().substr(store_.root.size() + 1)) +
                  " : the record " + run.recordDamage);
        ++counts_.damaged;
      }
    }
  }

  void reportCarriedProblem() {
    const std::optional<std::string> line = recorded_.carriedProblemLine();
    if (!line) return;
    out_.line(*line);
    // The conditional yields the counter itself, so exactly one of the two goes up.
    ++(recorded_.carriedProblem()->damaged ? counts_.damaged : counts_.missing);
  }

  // The files the records vouch for, and what they hold, known before any is read: the
  // status line's totals.
  void tellWhatIsToRead() {
    std::int64_t files = 0;
    std::uint64_t bytes = 0;
    for (const auto& [path, file] : recorded_.files()) {
      if (!file.vouched()) continue;
      ++files;
      bytes += file.vouch->size;
    }
    progress_->toRead(files, bytes);
  }

  void checkExpected() {
    Platform& platform = CurrentPlatform();
    if (progress_) tellWhatIsToRead();
    for (const auto& [path, file] : recorded_.files()) {
      if (!file.vouched()) continue;
      checkFile(platform, path, file);
      // Told the recorded size even when the file was missing or shorter, so the sum reaches the
      // total given to toRead.
      if (progress_) progress_->fileDone(file.vouch->size);
    }
  }

  // Reads one file the records vouch for and compares it with what its run wrote.
  void checkFile(Platform& platform, std::u16string_view path, const RecordedFile& file) {
    const std::string shown = ToConsoleText(recorded_.placeOf(path, file));
    const std::string writer = recorded_.writerOf(file);
    const std::u16string full = recorded_.fullPathOf(path, file);
    Platform::HashedFile read;
    try {
      read = platform.hashFile(full, [this](std::uint64_t bytes) {
        if (progress_) progress_->piece(bytes);
      });
    } catch (const FileSystemError& error) {
      // Tells a file that is gone from one that is there but cannot be read. Both count as
      // missing, and neither as checked.
      const std::optional<std::uint32_t> attributes = platform.attributesOf(full);
      if (!attributes) {
        out_.line(kMissingLead + shown + " : written by " + writer + ", gone from the store");
      } else {
        out_.line(kUnreadableLead + shown + " : " + error.reason());
      }
      ++counts_.missing;
      noteAffected(file);
      return;
    }
    ++counts_.checked;
    // The bytes really read: a file recorded with 100 bytes but found with 60 adds 60.
    counts_.bytes += read.size;
    // The hash catches changes that keep the size; the line then shows the same number twice.
    if (read.size != file.vouch->size || !(read.hash == file.vouch->hash)) {
      out_.line(kDamagedLead + shown + " : its content is not what " + writer + " wrote (" +
                std::to_string(read.size) + " bytes, " + std::to_string(file.vouch->size) +
                " written)");
      ++counts_.damaged;
      noteAffected(file);
    }
  }

  void noteAffected(const RecordedFile& file) {
    affected_.merge(recorded_.runsHolding(file));
  }

  // The files of the state as the store's folders show it that no record vouched for.
  void reportUnvouched() {
    // Built without a scope, so folders outside the entry are read and their read errors counted
    // too; walk filters only the files. The index must be one CanRestoreAsOf allows.
    StateAsOf state = BuildStateAsOf(store_, index_);
    for (const std::string& line : state.readErrors) {
      out_.line(line);
      ++counts_.missing;
    }
    std::u16string path;
    walk(*state.root, path);
  }

  // `path` is one buffer shared by the whole recursion, empty at the root. A file a.txt in docs is
  // looked up as \docs\a.txt, with a leading backslash.
  void walk(const StateNode& node, std::u16string& path) {
    for (const auto& [name, child] : node.children) {
      const std::size_t length = path.size();
      path += u'\\';
      path += name;
      if (child->isFolder) {
        walk(*child, path);
      } else if (!isVouched(path) && PathIsAtOrBelow(path, entry_)) {
        const std::u16string& source = child->source;
        const std::u16string place = source.size() > store_.root.size() + 1
                                         ? source.substr(store_.root.size() + 1)
                                         : source;
        out_.line(kUncheckedLead + ToConsoleText(place) + " : no run record vouches for its content");
        ++counts_.unchecked;
      }
      // Cuts the name off again, so the next sibling starts from the parent's path.
      path.resize(length);
    }
  }

  bool isVouched(const std::u16string& path) const {
    const RecordedFile* file = recorded_.find(path);
    return file && file->vouched();
  }

  const StoreRuns& store_;
  std::size_t index_;
  const std::vector<std::u16string>& entry_;
  ConsoleOut& out_;
  // Null when no progress is wanted; each use is guarded by a test here or in the caller.
  VerifyProgress* progress_;
  RecordedFiles recorded_;
  std::set<std::size_t> affected_;
  VerifyCounts counts_;
};

}  // namespace

VerifyCounts VerifyStateAsOf(const StoreRuns& store, std::size_t index,
                             const std::vector<std::u16string>& entry, ConsoleOut& out,
                             VerifyProgress* progress) {
  return Verification(store, index, entry, out, progress).run();
}

}  // namespace tessaleaf
