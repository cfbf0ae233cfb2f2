// Copying files and folder trees on Windows, each file written under a temporary name before it
// takes its own; a folder reached again while it is being copied not entered again.
#include "platform/windows_internal.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "paths/text.h"
#include "platform/console_text.h"
#include "platform/content_hash.h"
#include "platform/tree_copy.h"

namespace tessaleaf {
namespace detail {
namespace {

// The attributes that stop CopyFileW from replacing a file.
constexpr DWORD kReplaceBlockers =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
// What a mirror file takes over from its source, as a folder does.
constexpr DWORD kAttributesKept = kFolderAttributesKept;

// `attributes` without those that stop a replacement; never 0, which SetFileAttributesW
// would not take.
DWORD PlainAttributes(DWORD attributes) {
  const DWORD plain = attributes & ~kReplaceBlockers;
  return plain != 0 ? plain : FILE_ATTRIBUTE_NORMAL;
}

std::u16string LastElement(const std::u16string& path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == kSeparator) --end;
  const std::size_t start = path.find_last_of(kSeparator, end == 0 ? 0 : end - 1);
  return path.substr(start == std::u16string::npos ? 0 : start + 1,
                     end - (start == std::u16string::npos ? 0 : start + 1));
}

// The longest name a Windows file system takes, in UTF-16 units.
constexpr std::size_t kLongestName = 255;

// The name under which a copy is written before it is moved onto `target`: in the same folder,
// so that the move is a rename on one volume; numbered from the second attempt on, and the
// target's name cut to fit the longest name (never between the two halves of a surrogate
// pair), so that a file with a name of 241 to 255 units can be copied too.
std::u16string TemporaryNameFor(const std::u16string& target, int attempt) {
  const std::size_t cut = target.find_last_of(kSeparator);
  const std::size_t nameStart = cut == std::u16string::npos ? 0 : cut + 1;
  const std::u16string number =
      attempt == 0 ? std::u16string() : u"." + AsciiToUtf16(std::to_string(attempt));
  const std::size_t room = kLongestName - 1 - number.size() - kTemporaryCopySuffix.size();
  std::size_t kept = std::min(room, target.size() - nameStart);
  if (kept < target.size() - nameStart && kept > 0 &&
      target[nameStart + kept - 1] >= 0xD800 && target[nameStart + kept - 1] <= 0xDBFF) {
    --kept;
  }
  std::u16string temporary = target.substr(0, nameStart);
  temporary += u'.';
  temporary += target.substr(nameStart, kept);
  temporary += number;
  temporary += kTemporaryCopySuffix;
  return temporary;
}

void RemoveTemporary(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path));
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(Wide(path), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  DeleteFileW(Wide(path));
}

// Sources are opened as readers open them: a file another program holds open for writing (a
// log, a database) can still be copied, and SourceState tells whether it changed meanwhile.
constexpr DWORD kReaderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Not a system code (bit 29 marks an application's own): what an attempt at a copy gives when
// its source changed while it was read.
constexpr DWORD kSourceChanged = 0x20000000 | 1;

// What of an open source shows that it changed: a write moves its size or its last-write
// time, and always its change time, which setting the last-write time back moves too.
struct SourceState {
  std::int64_t size = 0;
  std::int64_t lastWrite = 0;
  std::int64_t change = 0;
  friend bool operator==(const SourceState&, const SourceState&) = default;
};

// The state of the file open as `file` (with at least FILE_READ_ATTRIBUTES); 0 or a Win32
// error code.
DWORD ReadSourceState(HANDLE file, SourceState& state) {
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) {
    return GetLastError();
  }
  state = SourceState{standard.EndOfFile.QuadPart, basic.LastWriteTime.QuadPart,
                      basic.ChangeTime.QuadPart};
  return 0;
}

// 0 when the file open as `file` still has the state `before`; kSourceChanged when it does
// not, or a Win32 error code.
DWORD CheckUnchanged(HANDLE file, const SourceState& before) {
  SourceState after;
  if (const DWORD code = ReadSourceState(file, after)) return code;
  return after == before ? 0 : kSourceChanged;
}

// What a copy through the program wrote, and what it could not bring along.
struct WrittenContent {
  std::uint64_t size = 0;
  ContentHash hash;
  std::vector<std::u16string> streamsNotKept;  // named streams the destination cannot hold
  bool decrypted = false;                      // an encrypted source written unencrypted
};

// Answers of a destination that holds no named streams (FAT, exFAT, a share without them) to
// the creation of one.
bool RefusesStreams(DWORD code) {
  return code == ERROR_INVALID_NAME || code == ERROR_NOT_SUPPORTED ||
         code == ERROR_INVALID_PARAMETER || code == ERROR_INVALID_FUNCTION;
}

// The names of the named data streams of `path`, each as `:name:$DATA`; none when the file
// has none or its volume cannot list them (a volume that cannot list them holds none).
std::vector<std::u16string> NamedStreamsOf(const std::u16string& path) {
  std::vector<std::u16string> names;
  WIN32_FIND_STREAM_DATA found;
  const HANDLE find = FindFirstStreamW(Wide(path), FindStreamInfoStandard, &found, 0);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::u16string name = FromWide(found.cStreamName);
    if (name != u"::$DATA") names.push_back(name);
  } while (FindNextStreamW(find, &found));
  FindClose(find);
  return names;
}

// `:name:$DATA` as a person knows it: `name`.
std::u16string StreamShownName(const std::u16string& stream) {
  const std::size_t end = stream.rfind(u':');
  return stream.substr(1, end == 0 || end == std::u16string::npos ? std::u16string::npos
                                                                  : end - 1);
}

// How much a copy through the program reads at a time: a piece of zeros only is the least it
// leaves as a hole.
constexpr std::size_t kCopyPiece = 1 << 20;

// Whether the `size` bytes at `bytes` are all zero.
bool AllZero(const char* bytes, DWORD size) {
  for (DWORD i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Copies the bytes of `in` to `out` from where each stands; `onPiece` hears each piece read.
// With `holes`, a piece of zeros only is not written but left as a hole of the sparse file
// `out`, which is given its whole length at the end. Returns 0 or a Win32 error code.
template <typename OnPiece>
DWORD CopyBytes(HANDLE in, HANDLE out, bool holes, OnPiece&& onPiece) {
  static thread_local std::vector<char> buffer(kCopyPiece);
  bool endsInHole = false;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      return GetLastError();
    }
    if (got == 0) break;
    endsInHole = holes && AllZero(buffer.data(), got);
    if (endsInHole) {
      LARGE_INTEGER skip;
      skip.QuadPart = got;
      if (!SetFilePointerEx(out, skip, nullptr, FILE_CURRENT)) return GetLastError();
    } else {
      DWORD put = 0;
      if (!WriteFile(out, buffer.data(), got, &put, nullptr) || put != got) {
        const DWORD code = GetLastError();
        return code != 0 ? code : ERROR_WRITE_FAULT;
      }
    }
    onPiece(buffer.data(), got);
  }
  if (endsInHole && !SetEndOfFile(out)) return GetLastError();
  return 0;
}

// Whether the source open as `in`, with `sourceAttributes`, has holes worth keeping: it is
// marked sparse, or at least one piece of the copy (CopyBytes reads a whole piece at a time)
// takes no room on its disk. Wine marks no file sparse but reports the room a Linux file's
// holes leave out. A small file that NTFS keeps inside its own file record takes no room
// either, and has no piece to leave out.
bool HasHoles(HANDLE in, DWORD sourceAttributes) {
  if (sourceAttributes != INVALID_FILE_ATTRIBUTES &&
      (sourceAttributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0) {
    return true;
  }
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandleEx(in, FileStandardInfo, &standard, sizeof standard)) {
    return false;
  }
  return standard.EndOfFile.QuadPart - standard.AllocationSize.QuadPart >=
         static_cast<LONGLONG>(kCopyPiece);
}

// Whether `out`, the new copy of the source open as `in` with `sourceAttributes`, is made
// sparse: only a copy of a source with holes is, where the destination takes it (its answer to
// FSCTL_SET_SPARSE says so: Wine does not list the flag among a Linux volume's, whose files
// keep holes all the same).
bool MadeSparse(HANDLE out, HANDLE in, DWORD sourceAttributes) {
  if (!HasHoles(in, sourceAttributes)) return false;
  DWORD returned = 0;
  return DeviceIoControl(out, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
}

// Copies each of the named data `streams` of `source` to the same stream of the new file `copy`
// (whose volume's flags are `volumeFlags`). A stream the destination cannot hold is named in
// `notKept` (with every stream after it), since the file's own data is whole without it; any
// other failure is returned as a Win32 error code, as a failure of the file's copy.
DWORD CopyNamedStreams(const std::vector<std::u16string>& streams, const std::u16string& source,
                       const std::u16string& copy, DWORD volumeFlags,
                       std::vector<std::u16string>& notKept) {
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if ((volumeFlags & FILE_NAMED_STREAMS) == 0) {
      for (std::size_t rest = i; rest < streams.size(); ++rest) {
        notKept.push_back(StreamShownName(streams[rest]));
      }
      return 0;
    }
    Handle in(CreateFileW(Wide(source + streams[i]), GENERIC_READ, kReaderSharing, nullptr,
                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in.valid()) return GetLastError();
    Handle out(CreateFileW(Wide(copy + streams[i]), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!out.valid()) {
      const DWORD code = GetLastError();
      if (!RefusesStreams(code)) return code;
      for (std::size_t rest = i; rest < streams.size(); ++rest) {
        notKept.push_back(StreamShownName(streams[rest]));
      }
      return 0;
    }
    const DWORD code = CopyBytes(in.get(), out.get(), false, [](const char*, DWORD) {});
    if (code != 0) return code;
  }
  return 0;
}

// Creates the new file `copy` for the data of a source with `sourceAttributes`: encrypted
// where the source is and the destination can encrypt it, otherwise plain, `decrypted` then
// telling that an encrypted source's data goes there unencrypted (what ReadFile gives of an
// encrypted file the user can open is its plain text).
HANDLE CreateCopyFile(const std::u16string& copy, DWORD sourceAttributes, bool& decrypted) {
  constexpr DWORD kFlags = FILE_FLAG_SEQUENTIAL_SCAN;
  decrypted = false;
  if (sourceAttributes == INVALID_FILE_ATTRIBUTES ||
      (sourceAttributes & FILE_ATTRIBUTE_ENCRYPTED) == 0) {
    return CreateFileW(Wide(copy), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | kFlags, nullptr);
  }
  HANDLE out = CreateFileW(Wide(copy), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_ENCRYPTED | kFlags, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A name in use is the caller's to handle; any other refusal is the destination's
    // answer to encryption (no EFS there: access denied, not supported), so the copy goes
    // in plain.
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return out;
    DeleteFileW(Wide(copy));
    out = CreateFileW(Wide(copy), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL | kFlags, nullptr);
    if (out != INVALID_HANDLE_VALUE) decrypted = true;
    return out;
  }
  // A file system may take the attribute without a word and encrypt nothing.
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(out, &information) &&
      (information.dwFileAttributes & FILE_ATTRIBUTE_ENCRYPTED) == 0) {
    decrypted = true;
  }
  return out;
}

// Copies `source` (with `sourceAttributes`) to the new file `copy` through the program, so
// that `sink` hears every piece and the bytes are hashed as they pass: CopyFileW hands
// none of them out. The copy gets what CopyFileW gives a file here: the content, the named
// data streams, encryption, sparseness and the last-write time (its attributes are set once
// it has its name); what the destination cannot hold of streams and encryption is said in
// `written`. Returns 0, kSourceChanged when the source changed while it was read, or a Win32
// error code; a copy that fails part-way, or whose source changed, is removed.
DWORD CopyThroughProgram(const std::u16string& source, const std::u16string& copy,
                         DWORD sourceAttributes, CopySink& sink, WrittenContent& written) {
  Handle in(CreateFileW(Wide(source), GENERIC_READ, kReaderSharing, nullptr, OPEN_EXISTING,
                        FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in.valid()) return GetLastError();
  SourceState before;
  if (const DWORD code = ReadSourceState(in.get(), before)) return code;
  FILETIME created, accessed, lastWrite;
  if (!GetFileTime(in.get(), &created, &accessed, &lastWrite)) return GetLastError();
  written = WrittenContent{};
  const std::vector<std::u16string> streams = NamedStreamsOf(source);
  DWORD code = 0;
  DWORD volumeFlags = 0;
  {
    Handle out(CreateCopyFile(copy, sourceAttributes, written.decrypted));
    if (!out.valid()) return GetLastError();
    // Only a source with named streams asks whether the destination's volume holds them:
    // under Wine the question is a round trip to its mount manager for every file.
    if (!streams.empty() &&
        !GetVolumeInformationByHandleW(out.get(), nullptr, 0, nullptr, nullptr, &volumeFlags,
                                       nullptr, 0)) {
      volumeFlags = FILE_NAMED_STREAMS;  // not known: try streams, and hear the answer
    }
    // A sparse source (a disk image, a database's preallocated file) stays sparse: its runs
    // of zeros take no room in the copy either.
    const bool holes = MadeSparse(out.get(), in.get(), sourceAttributes);
    ContentHasher hasher;
    std::uint64_t total = 0;
    code = CopyBytes(in.get(), out.get(), holes, [&](const char* bytes, DWORD got) {
      hasher.update(bytes, got);
      total += got;
      sink.copiedBytes(got);
    });
    written.size = total;
    written.hash = hasher.digest();
    // The access time is given too: a volume that drops a time set without it (exfat-fuse,
    // under Wine) keeps the last-write time then.
    if (code == 0 && streams.empty() && !SetFileTime(out.get(), nullptr, &accessed, &lastWrite)) {
      code = GetLastError();
    }
  }
  // Streams are written once the file's own data is closed, and the times set after them,
  // since writing a stream moves the file's last-write time.
  if (code == 0 && !streams.empty()) {
    code = CopyNamedStreams(streams, source, copy, volumeFlags, written.streamsNotKept);
    if (code == 0) {
      Handle times(CreateFileW(Wide(copy), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!times.valid() || !SetFileTime(times.get(), nullptr, &accessed, &lastWrite)) {
        code = GetLastError();
      }
    }
  }
  // Looked at once the streams are read too: writing one moves the file's times.
  if (code == 0) code = CheckUnchanged(in.get(), before);
  if (code != 0) DeleteFileW(Wide(copy));
  return code;
}

// Copies `source` to the new file `copy` with CopyFileW, which gives it everything a copy on
// this system takes; returns as CopyThroughProgram does. The source is watched through a
// handle of the program's own, which shares it with everyone, CopyFileW's reads included.
DWORD CopyBySystem(const std::u16string& source, const std::u16string& copy) {
  Handle watch(CreateFileW(Wide(source), FILE_READ_ATTRIBUTES, kReaderSharing, nullptr,
                           OPEN_EXISTING, 0, nullptr));
  if (!watch.valid()) return GetLastError();
  SourceState before;
  if (const DWORD code = ReadSourceState(watch.get(), before)) return code;
  if (!CopyFileW(Wide(source), Wide(copy), TRUE)) {
    const DWORD failed = GetLastError();
    if (IsInUse(failed)) RemoveTemporary(copy);
    return failed;
  }
  const DWORD code = CheckUnchanged(watch.get(), before);
  if (code != 0) RemoveTemporary(copy);
  return code;
}

// Tells `sink` what the copy now at `target` could not bring along.
void TellShortfalls(CopySink& sink, const std::u16string& target, const WrittenContent& written) {
  if (!written.streamsNotKept.empty()) {
    std::u16string names;
    for (const std::u16string& name : written.streamsNotKept) {
      if (!names.empty()) names += u", ";
      names += name;
    }
    sink.copiedShort(target, CopyShortfall::StreamsNotKept, ToConsoleText(names));
  }
  if (written.decrypted) sink.copiedShort(target, CopyShortfall::Decrypted, {});
}

// Copies the file `source` onto `target` so that `target` never holds a copy cut off half-way:
// the copy is written under a temporary name and only then moved onto `target`. What a power
// cut can still take is bounded by the sync after the copies (see NoteWrittenFile): until
// then the run is marked as changing the store, and the next run copies again what it wrote.
// Raises FileSystemError `operation` with `source` and `target`. With `sink`, the bytes go
// through the program (CopyThroughProgram) and the sink is told what was written; without one,
// CopyFileW copies them.
void CopyFileDurably(const std::u16string& source, const std::u16string& target,
                     const char* operation, CopySink* sink) {
  // Copied and moved over itself, the file would come out whole, but a copy onto itself is a
  // mistake of the caller's, which the copy in place always refused. Only a target that
  // exists can be the source itself: for a new file, the source's attributes are all it needs.
  const auto targetInformation = FollowedInformation(target);
  const auto sourceInformation = targetInformation ? FollowedInformation(source) : std::nullopt;
  const DWORD sourceAttributes =
      sourceInformation ? sourceInformation->dwFileAttributes : FollowedAttributes(source);
  if (sourceInformation && targetInformation &&
      IdentityOf(*sourceInformation) == IdentityOf(*targetInformation)) {
    throw FileSystemError(operation, source, target, "source and target are the same file");
  }
  constexpr int kNameAttempts = 100;
  std::u16string temporary;
  WrittenContent written;
  int nameAttempt = 0;
  for (int reading = 1;;) {
    temporary = TemporaryNameFor(target, nameAttempt);
    // A source held for a moment by another program is tried again before it counts as failed.
    const DWORD code = RetryWhileInUse([&]() -> DWORD {
      if (sink != nullptr) {
        return CopyThroughProgram(source, temporary, sourceAttributes, *sink, written);
      }
      return CopyBySystem(source, temporary);
    });
    if (code == 0) break;
    // Read again under the same name, which its removed copy left free.
    if (code == kSourceChanged) {
      if (reading++ == kCopyAttempts) {
        throw FileSystemError(operation, source, target, kChangedWhileCopied);
      }
      continue;
    }
    // A name in use is never taken over: it may be a file of the user's.
    const bool nameInUse = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
    if (!nameInUse || ++nameAttempt == kNameAttempts) {
      // The name was free, so whatever stands there now is this copy's own start (a copy cut
      // off by a full disk), which would keep the space the rest of the run needs.
      if (!nameInUse) RemoveTemporary(temporary);
      throw ErrorFromCode(code, operation, source, target);
    }
  }
  // A read-only file cannot be replaced, nor a hidden or system one unless the source is so
  // too ("Access is denied."): the old copy loses those attributes for the move, and gets
  // them back if the move fails.
  const DWORD attributes = GetFileAttributesW(Wide(target));
  const bool cleared = attributes != INVALID_FILE_ATTRIBUTES &&
                       (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                       (attributes & kReplaceBlockers) != 0 &&
                       SetFileAttributesW(Wide(target), PlainAttributes(attributes));
  const DWORD moved = RetryWhileInUse([&]() -> DWORD {
    return MoveFileExW(Wide(temporary), Wide(target), MOVEFILE_REPLACE_EXISTING) ? 0
                                                                                 : GetLastError();
  });
  if (moved != 0) {
    const DWORD code = moved;
    if (cleared) SetFileAttributesW(Wide(target), attributes);
    RemoveTemporary(temporary);
    throw ErrorFromCode(code, operation, source, target);
  }
  // The copy takes its source's attributes, which Wine's CopyFileW leaves out, and a copy
  // through the program never had.
  if (sourceAttributes != INVALID_FILE_ATTRIBUTES &&
      (sink != nullptr ? (sourceAttributes & kAttributesKept) != 0
                       : (sourceAttributes & kReplaceBlockers) != 0)) {
    SetFileAttributesW(Wide(target), sourceAttributes & kAttributesKept);
  }
  NoteWrittenFile(target);
  if (sink != nullptr) {
    TellShortfalls(*sink, target, written);
    sink->copiedFile(target, written.size, written.hash);
  }
}

// One recursive copy. Each failure is reported with the source and target of the entry that
// failed, which are the caller's paths when the copy stops at its top.
class TreeCopy {
 public:
  // Every file copied is told to `sink`, when given.
  explicit TreeCopy(CopySink* sink) : sink_(sink) {}

  void copyEntry(const std::u16string& source, const std::u16string& target) {
    const auto information = FollowedInformation(source);
    if (!information) throw LastError("copy", source, target);
    if (information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      copyFolder(source, target, *information);
    } else {
      copyFile(source, target);
    }
  }

 private:
  void copyFile(const std::u16string& source, const std::u16string& target) {
    const std::u16string destination =
        IsFolder(target) ? JoinPath(target, LastElement(source)) : target;
    CopyFileDurably(source, destination, "copy", sink_);
  }

  void copyFolder(const std::u16string& source, const std::u16string& target,
                  const BY_HANDLE_FILE_INFORMATION& information) {
    // A link back to a folder that is being copied, or a target inside the source, would
    // otherwise be copied without end.
    const FolderIdentity sourceIdentity = IdentityOf(information);
    if (isOnCopyPath(sourceIdentity)) return;
    CreatePlainFolder(target, information.dwFileAttributes, "copy", source, target);
    const auto targetInformation = FollowedInformation(target);
    if (!targetInformation) throw LastError("copy", source, target);

    const std::vector<FoundEntry> entries = EntriesOf(source, "copy", source, target);
    onCopyPath_.push_back(sourceIdentity);
    onCopyPath_.push_back(IdentityOf(*targetInformation));
    for (const FoundEntry& entry : entries) {
      copyEntry(JoinPath(source, entry.name), JoinPath(target, entry.name));
    }
    onCopyPath_.resize(onCopyPath_.size() - 2);
  }

  bool isOnCopyPath(const FolderIdentity& identity) const {
    for (const FolderIdentity& folder : onCopyPath_) {
      if (folder == identity) return true;
    }
    return false;
  }

  CopySink* sink_;
  std::vector<FolderIdentity> onCopyPath_;
};

}  // namespace

// Every copy is written whole under a temporary name here, so `write` changes nothing.
void WindowsPlatform::copySingleFile(const std::u16string& source, const std::u16string& target,
                                     CopyWrite /*write*/, CopySink* sink) {
  CopyFileDurably(source, target, "copy_file", sink);
}

// A file is reached by its whole path whatever the folder it is in: nothing is spared by
// opening the two folders first.
void WindowsPlatform::copyFiles(
    const std::u16string& sourceFolder, const std::u16string& targetFolder,
    std::span<const EntryInfo> files,
    const std::function<void(std::size_t, const FileSystemError&)>& onFailure, CopyWrite write,
    CopySink* sink) {
  CopyFilesOneByOne(*this, sourceFolder, targetFolder, files, onFailure, write, sink);
}

}  // namespace detail

void CopyTree(const std::u16string& source, const std::u16string& target, CopySink* sink) {
  detail::TreeCopy(sink).copyEntry(source, target);
}

}  // namespace tessaleaf
