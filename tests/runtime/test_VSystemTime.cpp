#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/PlatformTime.h"
#include "runtime/VSystem.h"
#include "runtime/mac/XMacSystem.h"
#include "tests/runtime/TaskTestSupport.h"
#include "tests/runtime/test_VSystemSupport.h"
#include "tests/values/ValueTestSupport.h"

using qorv::VSystem;
using qorv::testing::ScopedTimeZone;
using Fields = std::array<int16_t, 7>;

TEST(VSystemTime, ConversionsUseTheRulesOfTheirOwnDate) {
  ScopedTimeZone zone("Europe/Paris");
  struct Case {
    Fields utc, local;
  };
  const Case cases[] = {
      {{2024, 1, 15, 12, 0, 0, 7}, {2024, 1, 15, 13, 0, 0, 7}},
      {{2024, 7, 15, 12, 0, 0, 7}, {2024, 7, 15, 14, 0, 0, 7}},
      {{2024, 12, 31, 23, 30, 0, 0}, {2025, 1, 1, 0, 30, 0, 0}},
  };
  for (const Case& c : cases) {
    Fields fields = c.utc;
    VSystem::UTCToLocalTime(fields.data());
    EXPECT_EQ(fields, c.local);
    VSystem::LocalToUTCTime(fields.data());
    EXPECT_EQ(fields, c.utc);
  }
}

TEST(VSystemTime, TimesOfDayWithoutADateStayAsTheyAre) {
  ScopedTimeZone zone("Asia/Tokyo");
  Fields unchanged{0, 5, 0, 0, 30, 0, 0};
  Fields fields = unchanged;
  VSystem::LocalToUTCTime(fields.data());
  EXPECT_EQ(fields, unchanged);
  fields = {0, 0, 0, 10, 0, 0, 0};
  VSystem::UTCToLocalTime(fields.data());
  EXPECT_EQ(fields, (Fields{0, 0, 0, 10, 0, 0, 0}));
  fields = {0, 5, 1, 3, 0, 0, 0};  // a month and an hour: converted
  VSystem::LocalToUTCTime(fields.data());
  EXPECT_NE(fields[3], 3);
}

TEST(VSystemTime, ClockAndOffset) {
  ScopedTimeZone zone("Asia/Tokyo");  // no daylight saving
  EXPECT_EQ(VSystem::GetGMTOffset(true), 9 * 3600);
  EXPECT_EQ(VSystem::GetGMTOffset(false), 9 * 3600);

  Fields utc{}, local{};
  VSystem::GetSystemUTCTime(utc.data());
  VSystem::GetSystemLocalTime(local.data());
  EXPECT_GE(utc[0], 2024);
  EXPECT_GE(utc[6], 0);
  EXPECT_LE(utc[6], 999);
  VSystem::UTCToLocalTime(utc.data());
  // The two readings lie within a minute of each other.
  EXPECT_EQ(utc[0], local[0]);
  EXPECT_LE(std::abs((utc[3] * 60 + utc[4]) - (local[3] * 60 + local[4])) % (24 * 60 - 1), 1);
}

TEST(VSystemTime, StandardOffsetLeavesOutDaylightSaving) {
  // Whatever the date, one of the two hemispheres saves daylight.
  int saving = 0;
  for (const char* name : {"Europe/Paris", "Australia/Sydney"}) {
    ScopedTimeZone zone(name);
    const int32_t difference = VSystem::GetGMTOffset(true) - VSystem::GetGMTOffset(false);
    EXPECT_TRUE(difference == 0 || difference == 3600) << name;
    saving += difference;
  }
  EXPECT_GE(saving, 3600);
}

TEST(VSystemTime, ZoneOffsetsAtADate) {
  using qorv::platform::ZoneOffsets;
  constexpr int64_t kWinter = 1705320000;  // 2024-01-15 12:00 UTC
  constexpr int64_t kSummer = 1721044800;  // 2024-07-15 12:00 UTC
  struct Case {
    const char* zone;
    int64_t time;
    int32_t standard, withDaylight;
    int64_t next;
  };
  const Case cases[] = {
      {"Europe/Paris", kWinter, 3600, 3600, 1711846800},
      {"Europe/Paris", kSummer, 3600, 7200, 1729990800},
      // Winter is the saving time of this zone for the C library: the
      // standard offset is not the one in force minus an hour.
      {"Europe/Dublin", kWinter, 0, 0, 1711846800},
      {"Europe/Dublin", kSummer, 0, 3600, 1729990800},
      // Half an hour of daylight saving.
      {"Australia/Lord_Howe", kWinter, 37800, 39600, 1712415600},
      {"Australia/Lord_Howe", kSummer, 37800, 37800, 1728142200},
      {"UTC", kSummer, 0, 0, ZoneOffsets::kNever},
      // A rule ICU does not read: the C library's answer, asked again each
      // time.
      {"CET-1CEST,M3.5.0,M10.5.0/3", kWinter, 3600, 3600, ZoneOffsets::kAlways},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kSummer, 3600, 7200, ZoneOffsets::kAlways},
  };
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.zone);
    const ZoneOffsets offsets = qorv::platform::GetZoneOffsets(c.time);
    EXPECT_EQ(offsets.fStandard, c.standard) << c.zone << " " << c.time;
    EXPECT_EQ(offsets.fWithDaylight, c.withDaylight) << c.zone << " " << c.time;
    EXPECT_EQ(offsets.fNextTransition, c.next) << c.zone << " " << c.time;
  }
}

TEST(VSystemTime, TheOffsetsFollowAChangeOfZone) {
  const struct {
    const char* name;
    int32_t standard, saving;
  } zones[] = {{"Europe/Dublin", 0, 3600}, {"Australia/Lord_Howe", 37800, 1800}, {"Asia/Tokyo", 32400, 0},
               {"Europe/Dublin", 0, 3600}};
  for (const auto& z : zones) {
    ScopedTimeZone zone(z.name);
    EXPECT_EQ(VSystem::GetGMTOffset(false), z.standard) << z.name;
    const int32_t saving = VSystem::GetGMTOffset(true) - z.standard;
    EXPECT_TRUE(saving == 0 || saving == z.saving) << z.name << " " << saving;
    // Kept until the zone's next transition.
    EXPECT_FALSE(qorv::XMacSystem::_IsDstTransitionDue()) << z.name;
  }
  ScopedTimeZone rule("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(VSystem::GetGMTOffset(false), 3600);
  EXPECT_TRUE(qorv::XMacSystem::_IsDstTransitionDue());
}

TEST(VSystemTime, TicksCountSixtiethsAcrossTheirWrap) {
  // Twenty years from now: sixty times the nanoseconds no longer fit in 64
  // bits.
  constexpr int64_t kYears = int64_t{20} * 365 * 24 * 3600 * 1000;
  VSystem::SetClockOffsetForTests(kYears);
  auto ticksNow = [] {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const unsigned __int128 nanoseconds =
        static_cast<unsigned __int128>(now.tv_sec) * 1000000000u + now.tv_nsec + kYears * 1000000;
    return static_cast<uint32_t>(nanoseconds * 60 / 1000000000u);
  };
  // Between what the monotonic clock says around the call.
  const uint32_t before = ticksNow();
  const uint32_t ticks = VSystem::GetCurrentTicks();
  const uint32_t after = ticksNow();
  EXPECT_LE(ticks - before, after - before);

  // Just below the wrap of the tick count, either way round it, the clocks
  // held still.
  VSystem::FreezeClocksForTests(true);
  const uint64_t wrap = (uint64_t{1} << 32) - 3;  // ticks
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t nowMs = now.tv_sec * 1000 + now.tv_nsec / 1000000;
  VSystem::SetClockOffsetForTests(static_cast<int64_t>(wrap * 1000 / 60) - nowMs);
  const uint32_t nearWrap = VSystem::GetCurrentTicks();
  for (uint32_t distance : {5u, 10u}) {
    EXPECT_EQ(VSystem::GetCurrentDeltaTicks(nearWrap + distance), distance);
    EXPECT_EQ(VSystem::GetCurrentDeltaTicks(nearWrap - distance), distance);
  }
  VSystem::FreezeClocksForTests(false);
  VSystem::SetClockOffsetForTests(0);
}

TEST(VSystemTime, DelaySleepsThroughSignalsAndTakesANegativeTimeAsNone) {
  // Taken as a long time, they would meet the child's alarm.
  qorv::testing::ExpectChildPasses([] {
    VSystem::Delay(-1);
    VSystem::Delay(INT32_MIN);
    return 0;
  });

  uint32_t slept = 0;
  qorv::testing::RunInterrupted([&] {
    const uint32_t begin = VSystem::GetCurrentTime();
    VSystem::Delay(150);
    slept = VSystem::GetCurrentTime() - begin;
  });
  EXPECT_GE(slept, 149u);
}
