#include "store/time_probe.h"

#include <algorithm>
#include <array>
#include <exception>

#include "platform/ticks.h"
#include "store/layout.h"

namespace tessaleaf {
namespace {

constexpr std::int64_t kOneSecond = kTicksPerSecond;
constexpr std::int64_t kTwoSeconds = 2 * kOneSecond;
constexpr std::int64_t kOneHour = kTicksPerHour;

// The steps file systems keep times to, coarsest first: FAT's 2 s, whole seconds (exfat-fuse,
// ext3, many NAS disks), exFAT's 10 ms, the microseconds of some servers, NTFS's 100 ns.
constexpr std::array<std::int64_t, 9> kSteps = {kTwoSeconds, kOneSecond, 1'000'000, 100'000,
                                                10'000,      1'000,      100,       10,
                                                1};

// The probe's last-write time as a listing of its folder reports it; nothing when it is not
// there.
std::optional<FileTime> ProbeTime(const std::u16string& folder) {
  std::optional<FileTime> time;
  const ListingResult listed = CurrentPlatform().listFolder(folder, [&](EntryInfo&& entry) {
    const std::optional<StoreName> name = ParseStoreName(StoreFolder::Own, entry.name);
    if (name && name->type == StoreNameType::TimeProbe &&
        (entry.attributes & kAttributeDirectory) == 0) {
      time = entry.lastWriteTime;
    }
  });
  if (listed.status != ListingStatus::Complete) return std::nullopt;
  return time;
}

std::optional<std::int64_t> Finer(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

std::optional<std::int64_t> TimeStepShownBy(FileTime written, FileTime readBack) {
  std::int64_t apart = written > readBack ? written - readBack : readBack - written;
  if (apart >= kTwoSeconds) {
    const std::int64_t offHour = apart > kOneHour ? apart - kOneHour : kOneHour - apart;
    if (offHour >= kTwoSeconds) return std::nullopt;
    apart = offHour;  // an hour is a whole number of every step: the reading keeps its step
  }
  for (const std::int64_t step : kSteps) {
    if (readBack.ticks % step == 0 && apart < step) return step;
  }
  // A reading on none of the known steps: the finest step that explains the distance.
  for (auto step = kSteps.rbegin(); step != kSteps.rend(); ++step) {
    if (apart < *step) return *step;
  }
  return std::nullopt;
}

std::optional<std::int64_t> MeasureTimeStep(const std::u16string& root) {
  try {
    Platform& platform = CurrentPlatform();
    const std::u16string folder = OwnFolder(root);
    const std::u16string probe = TimeProbePath(root);
    if (!ProbeTime(folder)) {
      platform.createFolder(folder);
      platform.writeFile(probe, "");
    }
    std::optional<std::int64_t> step;
    for (const FileTime written : {kTimeProbeFirst, kTimeProbeSecond}) {
      platform.setLastWriteTime(probe, written);
      if (const std::optional<FileTime> readBack = ProbeTime(folder)) {
        step = Finer(step, TimeStepShownBy(written, *readBack));
      }
    }
    return step;
  } catch (const std::exception&) {
    // Without a measure, the volume's name decides.
    return std::nullopt;
  }
}

std::optional<std::int64_t> ReadTimeStep(const std::u16string& root) {
  try {
    const std::optional<FileTime> readBack = ProbeTime(OwnFolder(root));
    if (!readBack) return std::nullopt;
    return TimeStepShownBy(kTimeProbeSecond, *readBack);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

VolumeTraits WithMeasuredTimeStep(VolumeTraits named, std::optional<std::int64_t> step) {
  if (!step) return named;
  named.timePrecision = *step;
  if (*step == kTwoSeconds) named.timeBase = TimeBase::Local;
  return named;
}

}  // namespace tessaleaf
