// The probe on a real exFAT volume: a loop image formatted with mkfs.exfat and mounted with
// exfat-fuse, which keeps whole seconds of exFAT's 10 ms. Needs root; skipped with a message
// where the machine cannot make or mount the volume. The volume is unmounted and its loop
// device detached afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "paths/text.h"
#include "store/time_probe.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

// Runs a shell command; its standard output, or nothing when it failed.
std::optional<std::string> Run(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (::pclose(pipe) != 0) return std::nullopt;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The native form of a test path, which is plain ASCII below the `\\?\` prefix.
std::string NativeOf(const std::u16string& path) {
  std::string native = ToUtf8(path.substr(4));
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return native;
}

class ExfatVolume {
 public:
  explicit ExfatVolume(const std::string& folder) : image_(folder + "/volume.img"),
                                                    mountPoint_(folder + "/volume") {
    if (::geteuid() != 0) {
      failure_ = "mounting a loop image needs root";
      return;
    }
    if (!Run("command -v mkfs.exfat && command -v mount.exfat-fuse && command -v losetup")) {
      failure_ = "mkfs.exfat, mount.exfat-fuse or losetup is not installed";
      return;
    }
    if (!Run("truncate -s 16M '" + image_ + "' && mkfs.exfat '" + image_ + "'")) {
      failure_ = "cannot format an exFAT image";
      return;
    }
    const std::optional<std::string> device = Run("losetup -f --show '" + image_ + "'");
    if (!device || device->empty()) {
      failure_ = "no loop device";
      return;
    }
    device_ = *device;
    if (!Run("mkdir -p '" + mountPoint_ + "' && mount.exfat-fuse '" + device_ + "' '" +
             mountPoint_ + "'")) {
      failure_ = "cannot mount the exFAT image with exfat-fuse";
      return;
    }
    mounted_ = true;
  }
  ~ExfatVolume() {
    if (mounted_ && !Run("umount '" + mountPoint_ + "'")) Run("umount -l '" + mountPoint_ + "'");
    if (!device_.empty()) Run("losetup -d '" + device_ + "'");
  }
  const std::string& failure() const { return failure_; }
  const std::string& mountPoint() const { return mountPoint_; }

 private:
  std::string image_;
  std::string mountPoint_;
  std::string device_;
  bool mounted_ = false;
  std::string failure_;
};

TEST(TimeProbeExfatTest, AnExfatVolumeMountedWithExfatFuseShowsWholeSeconds) {
  testing::TempFolder temp;
  const ExfatVolume volume(NativeOf(temp.path()));
  if (!volume.failure().empty()) GTEST_SKIP() << volume.failure();
  const std::u16string store = temp.path(u"volume");
  EXPECT_EQ(MeasureTimeStep(store), std::optional<std::int64_t>(10'000'000));
  EXPECT_EQ(ReadTimeStep(store), std::optional<std::int64_t>(10'000'000));
}

}  // namespace
}  // namespace tessaleaf
