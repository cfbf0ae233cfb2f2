// The traits of the file system that holds a folder, on Linux.
#include "platform/posix_internal.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace tessaleaf {
namespace detail {
namespace {

constexpr std::int64_t kTenMilliseconds = 10 * kTicksPerMillisecond;
constexpr std::int64_t kTwoSeconds = 2 * kTicksPerSecond;

// statfs f_type values (linux/magic.h).
constexpr unsigned long kMsdosMagic = 0x4d44;
constexpr unsigned long kExfatMagic = 0x2011BAB0;
constexpr unsigned long kFuseMagic = 0x65735546;
constexpr unsigned long kCaseFoldFlag = 0x40000000;  // FS_CASEFOLD_FL

// The device a FUSE volume was mounted from, as /proc/self/mountinfo names it for the
// volume's device number; empty when it is not found.
std::string MountSourceOf(dev_t device) {
  std::ifstream mounts("/proc/self/mountinfo");
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers;
    fields >> id >> parent >> numbers;
    if (numbers != wanted) continue;
    const std::size_t separator = line.find(" - ");
    if (separator == std::string::npos) return {};
    std::istringstream rest(line.substr(separator + 3));
    std::string type, source;
    rest >> type >> source;
    return source;
  }
  return {};
}

// A FUSE driver says nothing of its format through statfs; the boot sector of its device
// does. exfat-fuse keeps whole seconds only (it drops exFAT's 10 ms steps); ntfs-3g keeps
// NTFS's 100 ns and matches names exactly, as Linux does.
VolumeTraits FuseVolumeTraits(dev_t device) {
  VolumeTraits traits;
  const std::string source = MountSourceOf(device);
  if (source.empty() || source[0] != '/') return traits;
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return traits;
  char sector[512] = {};
  const ssize_t got = ::pread(fd, sector, sizeof sector, 0);
  ::close(fd);
  if (got != static_cast<ssize_t>(sizeof sector)) return traits;
  const std::string oemName(sector + 3, 8);
  if (oemName == "EXFAT   ") {
    traits.timePrecision = kTicksPerSecond;
    traits.names = NameCase::Insensitive;
  } else if (std::string(sector + 0x36, 3) == "FAT" || std::string(sector + 0x52, 3) == "FAT") {
    traits.timePrecision = kTwoSeconds;
    traits.names = NameCase::Insensitive;
    traits.timeBase = TimeBase::Local;
  }
  return traits;
}

VolumeTraits VolumeTraitsOfOpenFolder(int folder) {
  VolumeTraits traits;
  struct statfs volume;
  if (::fstatfs(folder, &volume) != 0) return traits;
  const unsigned long type = static_cast<unsigned long>(volume.f_type);
  if (type == kMsdosMagic) {
    traits.timePrecision = kTwoSeconds;
    traits.names = NameCase::Insensitive;
    traits.timeBase = TimeBase::Local;
  } else if (type == kExfatMagic) {
    traits.timePrecision = kTenMilliseconds;
    traits.names = NameCase::Insensitive;
  } else if (type == kFuseMagic) {
    struct stat status;
    if (::fstat(folder, &status) == 0) traits = FuseVolumeTraits(status.st_dev);
  }
  long flags = 0;
  if (::ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 && (flags & kCaseFoldFlag) != 0) {
    traits.names = NameCase::Insensitive;
  }
  return traits;
}

}  // namespace

VolumeTraits PosixPlatform::volumeTraitsOf(const std::u16string& folder) {
  const NativePath native(folder);
  if (!native.valid) return {};
  const AtPath at(native.text);
  if (!at.ok()) return {};
  const FileDescriptor fd(
      ::openat(at.folder(), at.name(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return {};
  return VolumeTraitsOfOpenFolder(fd.get());
}

}  // namespace detail
}  // namespace tessaleaf
