// The content check of --compare-contents and --verify-source: the files whose sizes and times
// match read on both sides, and, for --verify-source, the report of what the mirror lacks.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "backup/backup_run.h"
#include "backup/copy_amount.h"
#include "log/logger.h"
#include "paths/text.h"
#include "platform/console_text.h"
#include "platform/content_hash.h"
#include "platform/stop_request.h"
#include "scan/directory.h"

namespace tessaleaf {
namespace {

std::string ContentDiffersLine(const std::u16string& relativePath) {
  return "   CONTENT DIFFERS : " + ToConsoleText(relativePath);
}

std::string ReadErrorLine(const std::u16string& relativePath, const std::string& reason) {
  return "   READ ERROR : " + ToConsoleText(relativePath) + " : " + reason;
}

std::int64_t SizeOf(const ScannedEntry& file) { return static_cast<std::int64_t>(file.size); }

// The file `name` of the folder `folder` of `snapshot`.
std::optional<ScannedEntry> FileNamed(const DirectorySnapshot& snapshot, std::int64_t folder,
                                      const std::u16string& name) {
  return snapshot.folders.at(folder).directory.files().find(name);
}

// A file whose size and time match on both sides: the source's entry, in the folder `folder`
// of both scans.
struct FileToCompare {
  ScannedEntry sourceFile;
  std::int64_t folder = 0;
};

// The files whose size and time match in `source` and `mirror`, as the mirror's file system
// keeps times (`volume`), but those in `recopied`, which are copied again anyway.
std::vector<FileToCompare> FilesToCompare(const DirectorySnapshot& source,
                                          const DirectorySnapshot& mirror,
                                          const VolumeTraits& volume,
                                          const std::set<std::u16string>& recopied) {
  std::vector<FileToCompare> files;
  for (const std::int64_t folder : CommonFolders(source, mirror)) {
    const FolderRecord* sourceFolder = source.folders.find(folder);
    const FolderRecord* mirrorFolder = mirror.folders.find(folder);
    if (sourceFolder == nullptr || mirrorFolder == nullptr) continue;
    const FileComparison pairs = CompareFiles(sourceFolder->directory, mirrorFolder->directory);
    for (const auto& [sourceFile, mirrorFile] : pairs.pairs) {
      if (sourceFile.size != mirrorFile.size ||
          TimesDiffer(sourceFile.lastWriteTime, mirrorFile.lastWriteTime, volume.timePrecision,
                      volume.timeBase)) {
        continue;
      }
      if (recopied.contains(source.relativePathOf(sourceFile.name, folder))) continue;
      files.push_back(FileToCompare{sourceFile, folder});
    }
  }
  return files;
}

// Each file is read on both sides.
CopyAmount AmountToRead(const std::vector<FileToCompare>& files) {
  CopyAmount amount;
  for (const FileToCompare& file : files) amount += CopyAmount{1, 2 * SizeOf(file.sourceFile)};
  return amount;
}

// The line that names a difference of sizes and times as the source's entry missing from the
// mirror or held there otherwise; nothing for what only the mirror holds (no data of the
// source is missing there) and for what the comparison of sizes and times did not find.
std::optional<std::string> SourceShortfallLine(const Difference& difference,
                                               const DirectorySnapshot& source,
                                               const DirectorySnapshot& mirror) {
  const std::string shown =
      ToConsoleText(source.relativePathOf(difference.name, difference.folder));
  if (difference.kind == DifferenceKind::SourceOnly) {
    if (difference.isFolder) return "   MISSING : " + shown + " : folder not in the mirror";
    return "   MISSING : " + shown + " : not in the mirror";
  }
  if (difference.kind != DifferenceKind::Changed) return std::nullopt;
  if (difference.changes & SizeChanged) {
    const std::optional<ScannedEntry> sourceFile =
        FileNamed(source, difference.folder, difference.name);
    const std::optional<ScannedEntry> mirrorFile =
        FileNamed(mirror, difference.folder, difference.name);
    if (!sourceFile || !mirrorFile) return std::nullopt;
    return "   DIFFERS : " + shown + " : " + std::to_string(mirrorFile->size) +
           " bytes in the mirror, " + std::to_string(sourceFile->size) + " in the source";
  }
  if (difference.changes & TimeChanged) {
    return "   DIFFERS : " + shown + " : its last-write time differs from the source's";
  }
  return std::nullopt;
}

// Names each entry of the source that the mirror lacks or holds at another size or time, one
// line each. Returns how many.
std::int64_t ReportSourceShortfalls(const std::vector<Difference>& differences,
                                    const DirectorySnapshot& source,
                                    const DirectorySnapshot& mirror, Logger& logger) {
  std::int64_t named = 0;
  for (const Difference& difference : differences) {
    if (const std::optional<std::string> line = SourceShortfallLine(difference, source, mirror)) {
      logger.writeLine(*line);
      ++named;
    }
  }
  return named;
}

}  // namespace

// Reads the files whose size and time match on both sides (and that no other difference
// copies already) and adds a change for each whose contents differ, with one line naming it.
// A file that cannot be read is named on one line and left as it is. The files are listed
// first, so that the status line counts towards what is to read. The lines come after the
// phase's own, which the reads would otherwise break up. A request to stop is heeded between
// two files: the reads of a large tree can take hours.
void BackupRun::checkContents() {
  const std::vector<FileToCompare> files =
      FilesToCompare(source_, mirror_, mirrorVolume_, recopied_);
  progress_.startContentCheck(AmountToRead(files));
  std::vector<std::string> lines;
  // What was found before a request to stop is told all the same.
  const auto tell = [&] {
    progress_.endPhase();
    for (const std::string& line : lines) logger_.writeLine(line);
  };
  try {
    Platform& platform = CurrentPlatform();
    const std::function<void(std::uint64_t)> onBytes = [this](std::uint64_t bytes) {
      progress_.bytesCopied(static_cast<std::int64_t>(bytes));
    };
    for (const FileToCompare& file : files) {
      StopIfRequested();
      const std::u16string relative = source_.relativePathOf(file.sourceFile.name, file.folder);
      std::optional<ContentHash> hashes[2];
      const std::u16string paths[2] = {AppendRelativePath(source_.rootPath, relative),
                                       AppendRelativePath(mirror_.rootPath, relative)};
      for (int side = 0; side < 2; ++side) {
        try {
          // The source is read as the scan saw it, links followed; the mirror holds none.
          hashes[side] = platform.hashFile(paths[side], onBytes, side == 0).hash;
        } catch (const FileSystemError& error) {
          lines.push_back(ReadErrorLine(relative, error.reason()));
          ++shortfalls_.scanErrors;
          break;
        }
      }
      progress_.fileCompared(2 * SizeOf(file.sourceFile));
      if (!hashes[0] || !hashes[1] || *hashes[0] == *hashes[1]) continue;
      lines.push_back(ContentDiffersLine(relative));
      differences_.push_back(Difference{file.sourceFile.name.text(), file.folder, 0,
                                        DifferenceKind::Changed, ContentChanged});
      ++differingContents_;
    }
  } catch (const StopRequest&) {
    tell();
    throw;
  }
  tell();
}

// Only the check was asked for: a file whose contents differ is a finding, and so is one the
// mirror lacks or holds otherwise.
void BackupRun::reportSourceCheck() {
  const std::int64_t lacking = ReportSourceShortfalls(differences_, source_, mirror_, logger_);
  logger_.writeLine("Files whose contents differ although size and time match : " +
                    std::to_string(differingContents_));
  logger_.writeLine("Entries the mirror lacks or holds at another size or time : " +
                    std::to_string(lacking));
  shortfalls_.sourceFindings = differingContents_ + lacking;
}

}  // namespace tessaleaf
