// The offset of real time zones, chosen through TZ, as the run's start time sees it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/ticks.h"
#include "support/fake_clock.h"
#include "time/timestamp.h"

namespace tessaleaf {
namespace {

constexpr std::int64_t kMidJanuary2021 = 1610712000;      // 2021-01-15 12:00:00 UTC
constexpr std::int64_t kMidJuly2021 = 1626350400;         // 2021-07-15 12:00:00 UTC
constexpr std::int64_t kParisSpringForward = 1616893200;  // 2021-03-28 01:00:00 UTC
constexpr std::int64_t kParisFallBack = 1635642000;       // 2021-10-31 01:00:00 UTC

// Sets TZ for one test and puts the previous value back afterwards.
class TimeZoneTest : public testing::Test {
 protected:
  void SetUp() override {
    // An empty optional means TZ was not set at all, which TearDown has to tell apart from TZ set
    // to an empty text. The value is copied because a later setenv may invalidate the pointer that
    // getenv returned.
    if (const char* previous = getenv("TZ")) previous_ = previous;
  }
  void TearDown() override {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // The C library keeps the zone it last read, so it is told to read TZ again; without this the
    // zone of one test would leak into the next.
    tzset();
  }

  void UseZone(const char* zone) {
    const std::string file = std::string("/usr/share/zoneinfo/") + zone;
    // Checked before TZ is touched: glibc silently takes a zone it cannot find for UTC, and the
    // offsets would then be wrong with no hint of the cause.
    if (!std::ifstream(file)) GTEST_SKIP() << "tzdata is not installed: " << file;
    setenv("TZ", zone, 1);
    tzset();
  }

  static std::int32_t OffsetAt(std::int64_t unixSeconds) {
    return CurrentPlatform().utcOffsetMinutesAt(unixSeconds);
  }

 private:
  std::optional<std::string> previous_;
};

TEST_F(TimeZoneTest, ParisIsOneHourAheadInWinterAndTwoInSummer) {
  UseZone("Europe/Paris");
  EXPECT_EQ(OffsetAt(kMidJanuary2021), 60);
  EXPECT_EQ(OffsetAt(kMidJuly2021), 120);
}

TEST_F(TimeZoneTest, TheOffsetIsTheOneInEffectAtThatSecond) {
  UseZone("Europe/Paris");
  // In March Paris clocks go from 02:00 to 03:00 at this second, in October from 03:00 back to
  // 02:00. The second of the change itself already has the new offset.
  EXPECT_EQ(OffsetAt(kParisSpringForward - 1), 60);
  EXPECT_EQ(OffsetAt(kParisSpringForward), 120);
  EXPECT_EQ(OffsetAt(kParisFallBack - 1), 120);
  EXPECT_EQ(OffsetAt(kParisFallBack), 60);
}

TEST_F(TimeZoneTest, NewYorkIsBehindUtc) {
  UseZone("America/New_York");
  EXPECT_EQ(OffsetAt(kMidJanuary2021), -300);
  EXPECT_EQ(OffsetAt(kMidJuly2021), -240);
}

TEST_F(TimeZoneTest, KolkataHasAHalfHourOffsetAllYear) {
  UseZone("Asia/Kolkata");
  EXPECT_EQ(OffsetAt(kMidJanuary2021), 330);
  EXPECT_EQ(OffsetAt(kMidJuly2021), 330);
}

TEST_F(TimeZoneTest, NowCarriesTheLocalTimeAndOffsetOfItsMoment) {
  struct Case {
    const char* zone;
    std::int64_t unixSeconds;
    const char* text;
  };
  const Case cases[] = {
      {"Europe/Paris", kMidJanuary2021, "2021-01-15T130000+0100"},
      {"Europe/Paris", kMidJuly2021, "2021-07-15T140000+0200"},
      // The two sides of the autumn change: the same local hour, told apart by the offset.
      {"Europe/Paris", kParisFallBack - 1800, "2021-10-31T023000+0200"},
      {"Europe/Paris", kParisFallBack + 900, "2021-10-31T021500+0100"},
      {"America/New_York", kMidJanuary2021, "2021-01-15T070000-0500"},
      {"America/New_York", kMidJuly2021, "2021-07-15T080000-0400"},
      {"Asia/Kolkata", kMidJanuary2021, "2021-01-15T173000+0530"},
      {"UTC", kMidJuly2021, "2021-07-15T120000+0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zone << " " << c.text);
    UseZone(c.zone);
    // GTEST_SKIP returns from UseZone only, so the loop has to be left here.
    if (IsSkipped()) return;
    // The clock is given a moment but no offset, so the offset in the text must come from the zone
    // just chosen: 12:00 UTC in January plus 60 minutes gives 13:00 in Paris.
    FakeClockPlatform clock(c.unixSeconds * kTicksPerSecond);
    ScopedPlatform installed(clock);
    const Timestamp now = Timestamp::now();
    EXPECT_EQ(now.toString(), c.text);
    EXPECT_EQ(now.toUtcTicks(), c.unixSeconds * kTicksPerSecond);
  }
}

}  // namespace
}  // namespace tessaleaf
