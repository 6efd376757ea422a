#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/PlatformTime.h"
#include "tests/ClockSupport.h"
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

  // The local reading, to the minute, is what one of the UTC readings
  // around it gives in the zone: a minute, a day or a year may turn between
  // them.
  Fields utc{}, local{}, utcAfter{};
  VSystem::GetSystemUTCTime(utc.data());
  VSystem::GetSystemLocalTime(local.data());
  VSystem::GetSystemUTCTime(utcAfter.data());
  EXPECT_GE(utc[0], 2024);
  EXPECT_GE(utc[6], 0);
  EXPECT_LE(utc[6], 999);
  VSystem::UTCToLocalTime(utc.data());
  VSystem::UTCToLocalTime(utcAfter.data());
  auto toTheMinute = [](const Fields& inFields) { return std::vector<int16_t>(inFields.begin(), inFields.begin() + 5); };
  EXPECT_TRUE(toTheMinute(local) == toTheMinute(utc) || toTheMinute(local) == toTheMinute(utcAfter))
      << local[0] << "-" << local[1] << "-" << local[2] << " " << local[3] << ":" << local[4];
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

namespace {

Fields FieldsOf(const std::tm& inTm, int16_t inMilliseconds) {
  return {static_cast<int16_t>(inTm.tm_year + 1900), static_cast<int16_t>(inTm.tm_mon + 1),
          static_cast<int16_t>(inTm.tm_mday),        static_cast<int16_t>(inTm.tm_hour),
          static_cast<int16_t>(inTm.tm_min),         static_cast<int16_t>(inTm.tm_sec),
          inMilliseconds};
}

}  // namespace

// The UTC fields of calendar seconds are counted without the C library; they
// must be gmtime's in a zone without leap seconds, the same day asked again
// or not, on both sides of leap days, 1970, 2038 and far from them.
TEST(VSystemTime, UTCFieldsOfSecondsAreThoseOfGmtime) {
  ScopedTimeZone zone("UTC");
  constexpr int64_t kDay = 86400;
  std::vector<int64_t> seconds = {0,           -1,          1,           kDay - 1,    kDay,        -kDay,
                                  -kDay - 1,   951782400,   951868799,   951868800,   4107542399,  4107542400,
                                  2147483647,  2147483648,  -2147483648, -2147483649, 1709164800,  1709251199,
                                  -2203891200, -2208988800, -62135596800, -62167219200, -62198755200, 253402300799,
                                  -12219292800, 68256000,   915148799,   1230767999};
  // Every day of four years around 1970 and of 2099-2101, at its first and
  // last second, asked in both orders.
  for (int64_t day = -800; day < 800; ++day) {
    seconds.push_back(day * kDay);
    seconds.push_back(day * kDay + kDay - 1);
  }
  for (int64_t day = 47482; day < 48600; day += 1) seconds.push_back(day * kDay + 43210);
  for (size_t i = seconds.size(); i-- > 0;) seconds.push_back(seconds[i]);
  for (int64_t value : seconds) {
    const time_t time = static_cast<time_t>(value);
    std::tm expected{};
    ASSERT_NE(gmtime_r(&time, &expected), nullptr) << value;
    Fields fields{};
    qorv::platform::UTCDateFields(value, fields.data());
    ASSERT_EQ(fields, FieldsOf(expected, 0)) << value;
  }
}

// In a zone that counts leap seconds the system clock counts them too, and
// the UTC clock must take them out as the C library does (27 seconds in
// 2017). The zone is asked once a day, so the check runs in a program of
// its own started in that zone.
TEST(VSystemTime, UTCClockOfAZoneCountingLeapSecondsIsTheCLibrarys) {
  auto secondsOf = [](int y, int m, int d, int h, int min, int s) {
    const std::chrono::sys_days day{std::chrono::year(y) / m / d};
    return day.time_since_epoch().count() * int64_t{86400} + h * 3600 + min * 60 + s;
  };
  if (std::getenv("QORV_TEST_LEAP_ZONE_CHILD") != nullptr) {
    const time_t before = static_cast<time_t>(qorv::testing::SystemClockSeconds());
    Fields fields{};
    VSystem::GetSystemUTCTime(fields.data());
    const time_t after = static_cast<time_t>(qorv::testing::SystemClockSeconds());
    std::tm first{}, last{};
    ASSERT_NE(gmtime_r(&before, &first), nullptr);
    ASSERT_NE(gmtime_r(&after, &last), nullptr);
    const int64_t ours = secondsOf(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
    EXPECT_LE(secondsOf(first.tm_year + 1900, first.tm_mon + 1, first.tm_mday, first.tm_hour, first.tm_min,
                        first.tm_sec),
              ours);
    EXPECT_GE(secondsOf(last.tm_year + 1900, last.tm_mon + 1, last.tm_mday, last.tm_hour, last.tm_min, last.tm_sec),
              ours);
    return;
  }
  if (access("/usr/share/zoneinfo/right/UTC", R_OK) != 0) GTEST_SKIP() << "no zone counting leap seconds here";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("TZ", "right/UTC", 1);
    setenv("QORV_TEST_LEAP_ZONE_CHILD", "1", 1);
    execl("/proc/self/exe", "test_runtime", "--gtest_filter=VSystemTime.UTCClockOfAZoneCountingLeapSecondsIsTheCLibrarys",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// UTC fields turn local through seconds counted without the C library; the
// result must be what timegm and localtime_r give, fields out of their
// ranges carrying, in zones with and without daylight saving, and in a
// zone that counts leap seconds when the system has one.
TEST(VSystemTime, LocalFieldsAreThoseOfTimegmAndLocaltime) {
  const Fields dates[] = {
      {1970, 1, 1, 0, 0, 0, 5},      {1969, 12, 31, 23, 59, 59, 0}, {1900, 2, 28, 23, 0, 0, 0},
      {1900, 3, 1, 0, 0, 0, 0},      {2000, 2, 29, 12, 0, 0, 0},     {2100, 2, 28, 23, 59, 59, 0},
      {2024, 2, 29, 23, 30, 0, 0},   {2038, 1, 19, 3, 14, 7, 0},     {2038, 1, 19, 3, 14, 8, 0},
      {2024, 3, 31, 0, 59, 59, 0},   {2024, 3, 31, 1, 0, 0, 0},      {2024, 10, 27, 0, 59, 59, 0},
      {2024, 10, 27, 1, 0, 0, 0},    {2024, 11, 3, 6, 0, 0, 0},      {1, 1, 1, 0, 0, 0, 0},
      {-400, 3, 1, 12, 0, 0, 0},     {9999, 12, 31, 23, 59, 59, 999}, {2024, 13, 1, 0, 0, 0, 0},
      {2024, 0, 0, 0, 0, 0, 0},      {2024, 3, 0, 24, 0, 0, 0},      {2024, 1, 31, 23, 59, 60, 0},
      {2024, 6, 15, -1, -61, -3600, 0}, {2024, -13, 40, 0, 0, 0, 0}, {1972, 6, 30, 23, 59, 59, 0},
      {2016, 12, 31, 23, 59, 59, 0}, {2017, 1, 1, 0, 0, 0, 0},
  };
  std::vector<std::string> zones = {"UTC", "Europe/Paris", "America/New_York", "Australia/Lord_Howe",
                                    "Asia/Kolkata", "CET-1CEST,M3.5.0,M10.5.0/3"};
  if (access("/usr/share/zoneinfo/right/Europe/Paris", R_OK) == 0) zones.push_back("right/Europe/Paris");
  for (const std::string& name : zones) {
    ScopedTimeZone zone(name.c_str());
    for (const Fields& date : dates) {
      std::tm utc{.tm_sec = date[5],
                  .tm_min = date[4],
                  .tm_hour = date[3],
                  .tm_mday = date[2],
                  .tm_mon = date[1] - 1,
                  .tm_year = date[0] - 1900,
                  .tm_wday = 0,
                  .tm_yday = 0,
                  .tm_isdst = 0,
                  .tm_gmtoff = 0,
                  .tm_zone = nullptr};
      const time_t time = timegm(&utc);
      std::tm local{};
      ASSERT_NE(localtime_r(&time, &local), nullptr);
      const Fields wanted = FieldsOf(local, date[6]);
      Fields fields = date;
      ASSERT_TRUE(qorv::platform::ConvertDateFields(fields.data(), true));
      EXPECT_EQ(fields, wanted) << name << " " << date[0] << "-" << date[1] << "-" << date[2] << " " << date[3]
                                << ":" << date[4] << ":" << date[5];
    }
  }
}
