#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ctime>

#include "runtime/VSystem.h"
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
