/*
 * Keeps a table of the sizes and content hashes of mirror files, each with the run that wrote it,
 * as a tab-separated text file in the store. Reading checks the whole text against the hash on its
 * last line before any body line is taken in, and one bad line refuses the file. Writing goes
 * through a second file that is renamed into place. The table is brought forward one run at a time
 * from the run records, so records must be folded in the order of their runs: each one erases or
 * replaces what earlier ones left.
 */
#include "store/carried_hashes.h"

#include <utility>

#include "paths/path_map.h"
#include "platform/platform.h"
#include "store/layout.h"
#include "store/record_reader.h"

namespace tessaleaf {
namespace {

constexpr std::string_view kFirstLine = "tessaleaf carried hashes\t1\n";
constexpr std::string_view kCheckLead = "check\t";

// Empty fields are kept and n tabs give n + 1 fields, so the result is never empty and `fields[0]`
// can be read even for an empty line. The views point into the caller's text.
std::vector<std::string_view> TabFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t tab = line.find('\t'); tab != std::string_view::npos; tab = line.find('\t')) {
    fields.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  fields.push_back(line);
  return fields;
}

// One line of the body into `carried`; false when it is not one.
bool ReadBodyLine(std::string_view line, CarriedHashes& carried) {
  const std::vector<std::string_view> fields = TabFields(line);
  // A second as-of line fails this test, then the "file" test below, and so refuses the whole
  // text.
  if (fields[0] == "as-of" && fields.size() == 2 && !carried.asOf) {
    carried.asOf = Timestamp::parse(fields[1]);
    return carried.asOf.has_value();
  }
  if (fields[0] != "file" || fields.size() != 5) return false;
  std::optional<std::u16string> path = UnescapeRecordText(fields[1]);
  const std::optional<std::uint64_t> size = ParseRecordSize(fields[2]);
  const std::optional<ContentHash> hash = ContentHash::parse(fields[3]);
  // The writer's timestamp is only checked here; its text is kept as written.
  if (!path || !size || !hash || !Timestamp::parse(fields[4])) return false;
  carried.files[std::move(*path)] = CarriedHash{*size, *hash, std::string(fields[4])};
  return true;
}

}  // namespace

std::string FormatCarriedHashes(const CarriedHashes& carried) {
  std::string text(kFirstLine);
  if (carried.asOf) text += "as-of\t" + carried.asOf->toString() + "\n";
  for (const auto& [path, file] : carried.files) {
    text += "file\t" + EscapeRecordText(path) + "\t" + std::to_string(file.size) + "\t" +
            file.hash.text() + "\t" + file.writer + "\n";
  }
  // Hashed before the check line is appended, so it covers the first line and the body, the same
  // bytes ParseCarriedHashes hashes again.
  const std::string check = HashOf(text).text();
  text += std::string(kCheckLead) + check + "\n";
  return text;
}

std::optional<CarriedHashes> ParseCarriedHashes(std::string_view bytes) {
  // The check line is the last; everything before it is what it vouches for.
  if (bytes.empty() || bytes.back() != '\n') return std::nullopt;
  // The search starts before the final newline. For "ab\ncheck\tX\n" it finds index 2, so the
  // check line starts at 3. With no earlier newline, npos + 1 wraps to 0, which is refused below.
  const std::size_t checkStart = bytes.rfind('\n', bytes.size() - 2) + 1;
  const std::string_view body = bytes.substr(0, checkStart);
  const std::string_view checkLine = bytes.substr(checkStart, bytes.size() - 1 - checkStart);
  if (checkStart == 0 || !checkLine.starts_with(kCheckLead)) return std::nullopt;
  const std::optional<ContentHash> check = ContentHash::parse(checkLine.substr(kCheckLead.size()));
  if (!check || !(*check == HashOf(body)) || !body.starts_with(kFirstLine)) return std::nullopt;
  CarriedHashes carried;
  std::string_view rest = body.substr(kFirstLine.size());
  while (!rest.empty()) {
    // Always found: the body ends just after a newline, and so does the first line cut from it.
    const std::size_t end = rest.find('\n');
    if (!ReadBodyLine(rest.substr(0, end), carried)) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
  return carried;
}

FoundCarriedHashes ReadCarriedHashes(const std::u16string& root) {
  const std::u16string path = CarriedHashesPath(root);
  Platform& platform = CurrentPlatform();
  FoundCarriedHashes found;
  // A missing file is no problem to report: the result keeps its default state.
  if (!platform.exists(path)) return found;
  std::string bytes;
  try {
    bytes = platform.readFile(path);
  } catch (const FileSystemError& error) {
    found.state = FoundCarriedHashes::State::Unreadable;
    found.problem = error.reason();
    return found;
  }
  std::optional<CarriedHashes> carried = ParseCarriedHashes(bytes);
  if (!carried) {
    found.state = FoundCarriedHashes::State::Damaged;
    found.problem = "its check does not match what it holds";
    return found;
  }
  found.state = FoundCarriedHashes::State::Read;
  found.hashes = std::move(*carried);
  return found;
}

void WriteCarriedHashes(const std::u16string& root, const CarriedHashes& carried) {
  const std::u16string temporary = CarriedHashesAsidePath(root);
  Platform& platform = CurrentPlatform();
  {
    const std::unique_ptr<AppendFile> file = platform.createAppendFile(temporary);
    file->append(FormatCarriedHashes(carried));
    // Synced before the rename, so that the final name is not given to content still on its way to
    // the disk.
    file->sync();
  }
  platform.rename(temporary, CarriedHashesPath(root));
  platform.syncFileSystemOf(root);
}

MirrorEffect EffectOnMirror(const RecordedAction& action) {
  if (action.kind == RecordedKind::Save) {
    // A save moves the entry into history by a rename, which hashes nothing; where no rename
    // can, it copies the entry, hashing each file, and leaves the mirror as it was.
    if (!action.hashes.empty()) return MirrorEffect::Unchanged;
    // With no end recorded, the run may have stopped before or after the rename. Both callers
    // treat this as a change, and forget a hash rather than keep one that may be stale.
    if (!action.end) return MirrorEffect::MaybeChanged;
    return *action.end == RecordedEnd::Done ? MirrorEffect::Changed : MirrorEffect::Unchanged;
  }
  // Any end but these two counts as a change, a missing one included, since the action may have
  // got part of the way.
  const bool changed =
      !action.end || (*action.end != RecordedEnd::HeldBack && *action.end != RecordedEnd::Skipped);
  return changed ? MirrorEffect::Changed : MirrorEffect::Unchanged;
}

void FoldRecord(const std::optional<RunRecord>& record, const Timestamp& run,
                CarriedHashes& carried) {
  // Moves on even without a record. What that run changed is then unknown, so every hash is
  // dropped.
  carried.asOf = run;
  if (!record) {
    carried.files.clear();
    return;
  }
  const std::string writer = run.toString();
  // Worked out before the loop, which erases entries of `carried.files` that a link's saved
  // version may need.
  const auto linked = LinkedVersionsIn(*record, carried.files);
  for (const RecordedAction& action : record->actions) {
    if (EffectOnMirror(action) == MirrorEffect::Unchanged) continue;
    // Must come before the additions below, or it would take out the entries just added. For a
    // folder it also drops everything beneath.
    EraseAtOrBelow(carried.files, action.relativePath);
    if (action.kind == RecordedKind::Save) continue;  // its hashes are of the saved copy
    for (const RecordedHash& hashed : action.hashes) {
      carried.files[hashed.relativePath] = CarriedHash{hashed.size, hashed.hash, writer};
    }
    for (const RecordedLink& link : action.links) {
      const auto version = linked.find(link.savedPath);
      // A link to a version with no known hash leaves its path out of the table.
      if (version == linked.end()) continue;
      carried.files[link.relativePath] =
          CarriedHash{version->second.size, version->second.hash, writer};
    }
  }
}

// Only takes entries away: unlike FoldRecord it adds no hashes from the record and leaves `asOf`
// as it was.
void DropChangedBy(const RunRecord& record, CarriedHashes& carried) {
  for (const RecordedAction& action : record.actions) {
    if (EffectOnMirror(action) != MirrorEffect::Unchanged) {
      EraseAtOrBelow(carried.files, action.relativePath);
    }
  }
}

}  // namespace tessaleaf
