// The parts of the platform seam that are the same on every operating system.
#include "paths/text.h"
#include "paths/unicode.h"
#include "platform/console_text.h"
#include "platform/platform.h"

namespace tessaleaf {
namespace {

// Keeps the pointer that decides which platform the program reaches, and builds error and console
// text, a plain copy loop and the time rules of Windows volumes on top of it. A null pointer means
// the native platform; ScopedPlatform swaps the pointer and puts it back. A FileSystemError
// composes its message once, at construction, passing its paths through ToConsolePath and so
// through the console encoding.
Platform* installed = nullptr;

bool IsControl(char16_t unit) { return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F); }

// Gives, for two paths, `copy failed: reason ["a", "b"]`; an empty `path2` drops the second part.
std::string DescribeFailure(const std::string& operation, const std::u16string& path,
                            const std::u16string& path2, const std::string& reason) {
  std::string message = operation + " failed: " + reason + " [\"" + ToConsolePath(path) + "\"";
  if (!path2.empty()) message += ", \"" + ToConsolePath(path2) + "\"";
  return message + "]";
}

}  // namespace

std::string ToConsoleText(std::u16string_view text) {
  return ToConsoleText(text, NativeConsoleEncoding());
}

std::string ToConsoleText(std::u16string_view text, ConsoleEncoding encoding) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // Tested before the encoding, so a line break or escape character inside a name cannot disturb
    // the output in either encoding.
    if (IsControl(unit)) {
      out.push_back('?');
    } else if (encoding == ConsoleEncoding::Windows1252) {
      out.push_back(ConsoleByteOf(unit));
    } else if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
      // `++i` skips the low half.
      AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00), out);
      ++i;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      // A lone surrogate has no valid UTF-8 form; names holding escaped native bytes end up here.
      out.push_back('?');
    } else {
      AppendUtf8(unit, out);
    }
  }
  return out;
}

std::string ToConsolePath(const std::u16string& path) { return ToConsoleText(DisplayFormOf(path)); }

FileSystemError::FileSystemError(std::string operation, std::u16string path, std::string reason)
    : FileSystemError(std::move(operation), std::move(path), std::u16string(), std::move(reason)) {}

FileSystemError::FileSystemError(std::string operation, std::u16string path, std::u16string path2,
                                 std::string reason)
    : std::runtime_error(DescribeFailure(operation, path, path2, reason)),
      operation_(std::move(operation)),
      path_(std::move(path)),
      path2_(std::move(path2)),
      reason_(std::move(reason)) {}

void CopyFilesOneByOne(FileSystem& fileSystem, const std::u16string& sourceFolder,
                       const std::u16string& targetFolder, std::span<const EntryInfo> files,
                       const std::function<void(std::size_t, const FileSystemError&)>& onFailure,
                       CopyWrite write, CopySink* sink) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    try {
      fileSystem.copySingleFile(JoinPath(sourceFolder, files[i].name),
                                JoinPath(targetFolder, files[i].name), write, sink);
    } catch (const FileSystemError& error) {
      // `i` is the index in `files`. The loop goes on after a FileSystemError; another exception,
      // or one thrown by `onFailure`, ends it.
      onFailure(i, error);
    }
  }
}

bool IsTemporaryCopyName(std::u16string_view name) {
  // The `+ 1` demands at least one character between the leading dot and the suffix.
  return name.size() > kTemporaryCopySuffix.size() + 1 && name.front() == u'.' &&
         name.ends_with(kTemporaryCopySuffix);
}

Platform& CurrentPlatform() { return installed ? *installed : NativePlatform(); }

// Only the address is kept, so `replacement` must outlive this object. Nested objects must end in
// reverse order, or a stale pointer is put back.
ScopedPlatform::ScopedPlatform(Platform& replacement) : previous_(installed) {
  installed = &replacement;
}

ScopedPlatform::~ScopedPlatform() { installed = previous_; }

}  // namespace tessaleaf

namespace tessaleaf {

VolumeTraits WindowsVolumeTraits(std::u16string_view fileSystemName) {
  constexpr std::int64_t kTenMilliseconds = 10 * kTicksPerMillisecond;
  constexpr std::int64_t kTwoSeconds = 2 * kTicksPerSecond;
  VolumeTraits traits;
  traits.names = NameCase::Insensitive;
  // Folded first, so the case in which the system reports the name does not matter. Unlisted names
  // keep the default time traits.
  const std::u16string name = FoldCase(fileSystemName);
  if (name == u"EXFAT") {
    traits.timePrecision = kTenMilliseconds;
    traits.timeBase = TimeBase::Local;
  } else if (name == u"FAT" || name == u"FAT12" || name == u"FAT16" || name == u"FAT32" ||
             name == u"VFAT") {
    traits.timePrecision = kTwoSeconds;
    traits.timeBase = TimeBase::Local;
  }
  return traits;
}

}  // namespace tessaleaf
