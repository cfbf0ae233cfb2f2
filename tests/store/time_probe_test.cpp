#include "store/time_probe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "paths/text.h"
#include "platform/platform.h"
#include "platform/ticks.h"
#include "store/layout.h"
#include "support/coarse_times.h"
#include "support/forwarding_platform.h"
#include "support/temp_folder.h"

namespace tessaleaf {
namespace {

using testing::CoarseTimesPlatform;
using testing::Rounding;
using testing::TempFolder;

constexpr std::int64_t kSecond = kTicksPerSecond;
constexpr std::int64_t kHour = 3600 * kSecond;
constexpr std::int64_t kExfat = 100'000;  // 10 ms

using Fake = CoarseTimesPlatform<ForwardingPlatform>;

std::string Shown(std::optional<std::int64_t> step) {
  return step ? std::to_string(*step) : "nothing";
}

TEST(TimeStepShownByTest, TheReadingGivesTheCoarsestStepItFallsOnWithinReach) {
  struct Case {
    const char* what;
    FileTime written;
    FileTime readBack;
    std::optional<std::int64_t> step;
  };
  constexpr FileTime first = kTimeProbeFirst;    // an even second + 0.1234567 s
  constexpr FileTime second = kTimeProbeSecond;  // an odd second + 0.1234567 s
  const Case cases[] = {
      {"every unit kept", first, first, 1},
      {"microseconds", first, first - 7, 10},
      {"10 ms, down", first, first - 34'567, kExfat},
      {"10 ms, up", first, first + 65'433, kExfat},
      {"whole seconds, down", second, second - 1'234'567, kSecond},
      {"2 s, up", second, second + 8'765'433, 2 * kSecond},
      {"2 s, down", second, second - kSecond - 1'234'567, 2 * kSecond},
      // On an even second, a whole-second disk that rounds down cannot be told from FAT.
      {"whole seconds, down, on an even second", first, first - 1'234'567, 2 * kSecond},
      {"FAT after a change of daylight saving time", second, second + 8'765'433 + kHour,
       2 * kSecond},
      {"FAT an hour back", second, second + 8'765'433 - kHour, 2 * kSecond},
      {"on no known step", first, first + 3, 10},
      {"a server's own time", first, first + 3 * kSecond, std::nullopt},
      {"an hour and more off", first, first + kHour + 3 * kSecond, std::nullopt},
      {"a year off", first, first + 8760 * kHour, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Shown(TimeStepShownBy(c.written, c.readBack)), Shown(c.step));
  }
}

// What a disk keeps, measured by a run and read by a later dry run. The first case is the
// test's own disk, through the real platform; the others put a coarser disk over it.
TEST(TimeProbeTest, AMeasureFindsTheStepTheDiskKeepsWhicheverWayItRounds) {
  struct Case {
    const char* what;
    std::int64_t step;  // 0: the real platform
    Rounding rounding;
    std::int64_t dryRunReads;
  };
  const Case cases[] = {
      {"the test's own disk", 0, Rounding::Down, 1},
      {"microseconds", 10, Rounding::Down, 10},
      {"exFAT", kExfat, Rounding::Down, kExfat},
      {"exFAT rounding up", kExfat, Rounding::Up, kExfat},
      {"whole seconds (exfat-fuse, a NAS disk)", kSecond, Rounding::Down, kSecond},
      {"whole seconds, nearest", kSecond, Rounding::Nearest, kSecond},
      // The dry run has one reading, on an odd second: rounded up, it falls on an even one.
      {"whole seconds, up", kSecond, Rounding::Up, 2 * kSecond},
      {"FAT (Windows)", 2 * kSecond, Rounding::Up, 2 * kSecond},
      {"FAT (Linux)", 2 * kSecond, Rounding::Down, 2 * kSecond},
      {"FAT, nearest", 2 * kSecond, Rounding::Nearest, 2 * kSecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    Fake fake;
    if (c.step != 0) fake.keepTimesCoarsely(temp.path(), c.step, c.rounding);
    ScopedPlatform scoped(fake);
    EXPECT_EQ(Shown(MeasureTimeStep(temp.path())), Shown(c.step == 0 ? 1 : c.step));
    EXPECT_EQ(Shown(ReadTimeStep(temp.path())), Shown(c.dryRunReads));
    // Measured again over the probe left in place.
    EXPECT_EQ(Shown(MeasureTimeStep(temp.path())), Shown(c.step == 0 ? 1 : c.step));
  }
}

// A FAT disk keeps local time: once daylight saving time began, the probe written before
// reads one hour off, and is still FAT's.
TEST(TimeProbeTest, AFatDiskIsKnownAfterAChangeOfDaylightSavingTime) {
  TempFolder temp;
  Fake fake;
  fake.keepTimesCoarsely(temp.path(), 2 * kSecond, Rounding::Up, TimeBase::Local);
  ScopedPlatform scoped(fake);
  ASSERT_EQ(Shown(MeasureTimeStep(temp.path())), Shown(2 * kSecond));
  fake.moveLocalTime(kHour);
  EXPECT_EQ(Shown(ReadTimeStep(temp.path())), Shown(2 * kSecond));
  EXPECT_EQ(Shown(MeasureTimeStep(temp.path())), Shown(2 * kSecond));
}

TEST(TimeProbeTest, AProbeThatCannotBeMadeOrSetSaysNothingAndRaisesNothing) {
  {
    SCOPED_TRACE("a server that keeps its own time");
    TempFolder temp;
    Fake fake;
    fake.keepTimesCoarsely(temp.path(), 1, Rounding::Down);
    fake.ignoreTimesSet();
    ScopedPlatform scoped(fake);
    EXPECT_EQ(Shown(MeasureTimeStep(temp.path())), "nothing");
  }
  {
    SCOPED_TRACE("a file where the store's own folder goes");
    TempFolder temp;
    testing::WriteTestFile(OwnFolder(temp.path()), "not a folder");
    EXPECT_EQ(Shown(MeasureTimeStep(temp.path())), "nothing");
    EXPECT_EQ(Shown(ReadTimeStep(temp.path())), "nothing");
  }
  {
    SCOPED_TRACE("a dry run before any measure writes nothing");
    TempFolder temp;
    EXPECT_EQ(Shown(ReadTimeStep(temp.path())), "nothing");
    EXPECT_FALSE(NativePlatform().exists(OwnFolder(temp.path())));
  }
}

TEST(TimeProbeTest, AMeasuredStepOverridesTheNameAndTwoSecondsAreLocalTime) {
  struct Case {
    const char* what;
    VolumeTraits named;
    std::optional<std::int64_t> measured;
    VolumeTraits used;
  };
  const Case cases[] = {
      {"a share named NTFS over FAT", {1, NameCase::Insensitive},
       2 * kSecond, {2 * kSecond, NameCase::Insensitive, TimeBase::Local}},
      {"a share named NTFS over whole seconds", {1, NameCase::Insensitive}, kSecond,
       {kSecond, NameCase::Insensitive}},
      {"exFAT measured finer than its name", {kExfat, NameCase::Insensitive}, 1,
       {1, NameCase::Insensitive}},
      {"FAT without a measure", {2 * kSecond, NameCase::Insensitive, TimeBase::Local},
       std::nullopt, {2 * kSecond, NameCase::Insensitive, TimeBase::Local}},
      {"ext4", {1, NameCase::Sensitive}, 1, {1, NameCase::Sensitive}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WithMeasuredTimeStep(c.named, c.measured), c.used);
  }
}

}  // namespace
}  // namespace tessaleaf
