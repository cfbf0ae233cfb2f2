// The hashes of files that are still in the store although retention removed the records of
// the runs that wrote them: verification needs them for as long as the files stay.
//
// root\.tessaleaf\runs\carried.hashes holds what the removed records vouch for in the mirror
// as of the newest removed run, less what the oldest kept run changed (that went into history
// folders that are gone): every such file lies in the mirror, or in a history folder that
// stays, and the kept records say where. It is UTF-8 text with LF line ends, fields separated
// by one TAB, names written as the run record writes them:
//
//   tessaleaf carried hashes<TAB>1
//   as-of<TAB>2026-11-01T010000+0100               (the newest run whose record went)
//   file<TAB>\docs\a.txt<TAB>1204<TAB>6bba...9c<TAB>2026-10-02T010000+0100   (size, hash, writer)
//   check<TAB>0c5e...71                             (XXH3 128 of every byte above this line)
//
// It is always written whole under a temporary name, put on disk and renamed onto its own, so
// that a cut at any moment leaves the old file or the new one; a file whose check line is
// missing or does not match is damaged and never trusted.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/content_hash.h"
#include "time/timestamp.h"

namespace tessaleaf {

struct RecordedAction;
struct RunRecord;

// What a removed record said a file held, and the run that wrote it (its name in the store).
struct CarriedHash {
  std::uint64_t size = 0;
  ContentHash hash;
  std::string writer;
};

struct CarriedHashes {
  std::optional<Timestamp> asOf;                // nothing: no record folded in yet
  std::map<std::u16string, CarriedHash> files;  // by relative path ("\docs\a.txt")
};

std::string FormatCarriedHashes(const CarriedHashes& carried);
// Nothing when `bytes` is not a whole carried-hashes file whose check matches.
std::optional<CarriedHashes> ParseCarriedHashes(std::string_view bytes);

// The carried hashes of the store at `root` as found on disk.
struct FoundCarriedHashes {
  enum class State { Absent, Read, Damaged, Unreadable };
  State state = State::Absent;
  CarriedHashes hashes;  // when Read
  std::string problem;   // why not, when Damaged or Unreadable
};
FoundCarriedHashes ReadCarriedHashes(const std::u16string& root);

// Writes `carried` whole under a temporary name beside its place, puts it on disk and renames
// it onto its place, then puts the store's file system on disk, so that what comes after (the
// removal of the records it stands for) cannot reach the disk before it. Raises
// FileSystemError.
void WriteCarriedHashes(const std::u16string& root, const CarriedHashes& carried);

// What an action did to the mirror's entry at its path, as its record shows it.
enum class MirrorEffect {
  Unchanged,
  Changed,       // replaced or removed; a save: moved into history
  MaybeChanged,  // a save cut off: the entry may still be in the mirror, or in history
};
MirrorEffect EffectOnMirror(const RecordedAction& action);

// The mirror as of run `run` (a record of it, or nothing when it cannot be read: what the run
// changed is not known, so nothing before it stays vouched for), from the mirror before it.
void FoldRecord(const std::optional<RunRecord>& record, const Timestamp& run,
                CarriedHashes& carried);

// Leaves out what `record`'s run changed in the mirror: its earlier versions went into the
// history folder of the run before it.
void DropChangedBy(const RunRecord& record, CarriedHashes& carried);

}  // namespace tessaleaf
