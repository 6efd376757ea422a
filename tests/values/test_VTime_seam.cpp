/*
 * Checks the arithmetic beneath a time value and a duration: calendar numbers, validation of
 * fields, conversion to local time, ordering, copying and the null state. Times go in through
 * MakeUTC and come back through UTCOf or LocalOf as plain Fields, which can be compared and
 * printed. LocalOf depends on the process's time zone, so tests that use it keep a ScopedTimeZone
 * alive around the call. Durations are checked through their millisecond count and its split into
 * days, hours, minutes, seconds and milliseconds.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "values/VDuration.h"
#include "values/VTime.h"

using namespace qorv;

namespace {

// Runs a test in a time zone of its choosing and puts the process's back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* inZone) {
    // The old value is copied into a string because setenv may overwrite or free what getenv
    // points to.
    if (const char* old = std::getenv("TZ")) fOld = old;
    setenv("TZ", inZone, 1);
    // Without tzset the C library may go on using the zone it has already loaded.
    tzset();
  }
  ~ScopedTimeZone() {
    if (fOld)
      setenv("TZ", fOld->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  // Empty when TZ was not set at all, in which case the destructor removes the variable instead of
  // setting it.
  std::optional<std::string> fOld;
};

struct Fields {
  short year, month, day, hour, minute, second, millisecond;
  bool operator==(const Fields&) const = default;
};

// Lets a failed comparison and SCOPED_TRACE show the fields as a readable date. It sits in the
// same namespace as Fields so that argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& ioStream, const Fields& inFields) {
  return ioStream << inFields.year << "-" << inFields.month << "-" << inFields.day << " " << inFields.hour << ":"
                  << inFields.minute << ":" << inFields.second << "." << inFields.millisecond;
}

Fields UTCOf(const VTime& inTime) {
  Fields f{};
  inTime.GetUTCTime(f.year, f.month, f.day, f.hour, f.minute, f.second, f.millisecond);
  return f;
}

// Uses the zone in force at the time of the call, not the one in force when the value was made.
Fields LocalOf(const VTime& inTime) {
  Fields f{};
  inTime.GetLocalTime(f.year, f.month, f.day, f.hour, f.minute, f.second, f.millisecond);
  return f;
}

// Fields that name no real date or time give a null VTime, as FromUTCTime validates them.
VTime MakeUTC(const Fields& inFields) {
  VTime time;
  time.FromUTCTime(inFields.year, inFields.month, inFields.day, inFields.hour, inFields.minute, inFields.second,
                   inFields.millisecond);
  return time;
}

}  // namespace

TEST(VTimeSeam, CalendarNumbersOfKnownDates) {
  struct Case {
    int year, month, day;
    int julianDay;  // 0: not checked
    int weekDay;    // 0 Sunday
    int yearDay;
  };
  // The day numbers are one below the usual Julian day number, which is 2451545 for 2000-01-01.
  // Their differences are plain day counts: 2451544 - 2440587 = 10957 days from 1970 to 2000.
  // Gregorian rules are applied to early dates too, back to year 1.
  const Case cases[] = {
      {2000, 1, 1, 2451544, 6, 1},   {1970, 1, 1, 2440587, 4, 1},  {1, 1, 1, 1721425, 1, 1},
      {2024, 2, 29, 0, 4, 60},       {2024, 12, 31, 0, 2, 366},    {2023, 12, 31, 0, 0, 365},
      {2021, 3, 1, 0, 1, 60},        {2000, 12, 31, 0, 0, 366},    {1900, 12, 31, 0, 1, 365},
      {1582, 10, 15, 0, 5, 288},     {2026, 5, 8, 0, 5, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    if (c.julianDay != 0) {
      EXPECT_EQ(VTime::ComputeJulianDay(c.year, c.month, c.day), c.julianDay);
    }
    EXPECT_EQ(VTime::ComputeWeekDay(c.year, c.month, c.day), c.weekDay);
    EXPECT_EQ(VTime::ComputeYearDay(c.year, c.month, c.day), c.yearDay);
  }
  // Consecutive days across month, year and leap boundaries.
  EXPECT_EQ(VTime::ComputeJulianDay(2024, 3, 1) - VTime::ComputeJulianDay(2024, 2, 29), 1);
  EXPECT_EQ(VTime::ComputeJulianDay(2023, 3, 1) - VTime::ComputeJulianDay(2023, 2, 28), 1);
  EXPECT_EQ(VTime::ComputeJulianDay(2021, 1, 1) - VTime::ComputeJulianDay(2020, 12, 31), 1);
}

TEST(VTimeSeam, LeapYears) {
  EXPECT_TRUE(VTime::IsLeapYear(2000));
  EXPECT_TRUE(VTime::IsLeapYear(2024));
  // 1900 is divisible by 100 but not by 400, unlike 2000.
  EXPECT_FALSE(VTime::IsLeapYear(1900));
  EXPECT_FALSE(VTime::IsLeapYear(2023));
}

TEST(VTimeSeam, MonthsOutsideTheYearCarryInsteadOfReadingPastTheTable) {
  // Month 13 is January of the next year and 25 is January two years on. Going down, month 0 would
  // be December of the year before, so -1 is November 2019.
  EXPECT_EQ(VTime::ComputeJulianDay(2020, 13, 1), VTime::ComputeJulianDay(2021, 1, 1));
  EXPECT_EQ(VTime::ComputeJulianDay(2020, 25, 3), VTime::ComputeJulianDay(2022, 1, 3));
  EXPECT_EQ(VTime::ComputeJulianDay(2020, -1, 1), VTime::ComputeJulianDay(2019, 11, 1));
  EXPECT_EQ(VTime::ComputeWeekDay(2020, 13, 1), VTime::ComputeWeekDay(2021, 1, 1));
}

TEST(VTimeSeam, WeekDayStaysInRangeBeforeTheScalesOrigin) {
  // Day numbers below zero: a truncating remainder would give -6 to -1.
  for (int day = 1; day <= 7; ++day) {
    int weekDay = VTime::ComputeWeekDay(-30000, 1, day);
    EXPECT_GE(weekDay, 0);
    EXPECT_LE(weekDay, 6);
    // Being in range is not enough: each day must also follow the one before, with 6 wrapping to
    // 0. The last round reaches January 8.
    EXPECT_EQ(VTime::ComputeWeekDay(-30000, 1, day + 1), (weekDay + 1) % 7);
  }
}

TEST(VTimeSeam, FromUTCTimeValidates) {
  struct Case {
    Fields fields;
    bool valid;
  };
  // The limits are tested from both sides: hour 24, minute 60, second 60 and millisecond 1000 are
  // refused, while 23:59:59.999 is accepted. February 29 depends on the year, and April 31 shows
  // that month lengths are checked.
  const Case cases[] = {
      {{2000, 2, 29, 12, 0, 0, 0}, true},  {{2024, 2, 29, 0, 0, 0, 0}, true},    {{2023, 2, 29, 0, 0, 0, 0}, false},
      {{1900, 2, 29, 0, 0, 0, 0}, false},  {{2020, 4, 31, 0, 0, 0, 0}, false},   {{2020, 13, 1, 0, 0, 0, 0}, false},
      {{2020, 1, 0, 0, 0, 0, 0}, false},   {{2020, 1, 1, 24, 0, 0, 0}, false},   {{2020, 1, 1, 0, 60, 0, 0}, false},
      {{2020, 1, 1, 0, 0, 60, 0}, false},  {{2020, 1, 1, 0, 0, 0, 1000}, false}, {{-1, 1, 1, 0, 0, 0, 0}, false},
      {{2020, 12, 31, 23, 59, 59, 999}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    VTime time = MakeUTC({2010, 6, 15, 1, 2, 3, 4});
    time.FromUTCTime(c.fields.year, c.fields.month, c.fields.day, c.fields.hour, c.fields.minute, c.fields.second,
                     c.fields.millisecond);
    EXPECT_EQ(time.IsNull(), !c.valid);
    // Refused fields count as a change as well, so the value is dirty either way.
    EXPECT_TRUE(time.IsDirty());
    if (c.valid) {
      EXPECT_EQ(UTCOf(time), c.fields);
    } else {
      // Null reads as zeros; the fields underneath are the zero date.
      EXPECT_EQ(UTCOf(time), (Fields{0, 0, 0, 0, 0, 0, 0}));
      time.SetNull(false);
      EXPECT_EQ(UTCOf(time), (Fields{0, 0, 0, 0, 0, 0, 0}));
    }
  }
}

TEST(VTimeSeam, ZeroDateKeepsAnUncheckedTimeOfDay) {
  // Hour 25 is kept because the range check does not apply to a zero date; with a real date even
  // hour 24 gives null.
  VTime time = MakeUTC({0, 0, 0, 25, 0, 0, 0});
  EXPECT_FALSE(time.IsNull());
  EXPECT_EQ(UTCOf(time), (Fields{0, 0, 0, 25, 0, 0, 0}));
  // The zero date is not moved into a time zone.
  ScopedTimeZone zone("Europe/Paris");
  EXPECT_EQ(LocalOf(time), (Fields{0, 0, 0, 25, 0, 0, 0}));
}

TEST(VTimeSeam, LocalTimeTakesTheOffsetInForceAtTheValuesDate) {
  ScopedTimeZone zone("Europe/Paris");
  struct Case {
    Fields utc, local;
  };
  // The offset is chosen by the UTC moment: in March 00:30 becomes 01:30, but an hour later 01:30
  // becomes 03:30, and local 02:30 does not exist. Seconds and milliseconds pass through
  // unchanged, and the added hour may carry into the next day, month or year.
  const Case cases[] = {
      // Spring forward on 2024-03-31 at 01:00 UTC.
      {{2024, 3, 31, 0, 30, 0, 250}, {2024, 3, 31, 1, 30, 0, 250}},
      {{2024, 3, 31, 1, 30, 0, 250}, {2024, 3, 31, 3, 30, 0, 250}},
      // Fall back on 2024-10-27 at 01:00 UTC: two UTC hours read 02:30.
      {{2024, 10, 27, 0, 30, 0, 0}, {2024, 10, 27, 2, 30, 0, 0}},
      {{2024, 10, 27, 1, 30, 0, 0}, {2024, 10, 27, 2, 30, 0, 0}},
      {{2024, 7, 14, 12, 0, 0, 0}, {2024, 7, 14, 14, 0, 0, 0}},
      {{2024, 12, 31, 23, 30, 5, 7}, {2025, 1, 1, 0, 30, 5, 7}},
      {{2024, 2, 28, 23, 0, 0, 0}, {2024, 2, 29, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utc);
    EXPECT_EQ(LocalOf(MakeUTC(c.utc)), c.local);
  }
}

TEST(VTimeSeam, LocalTimeWestOfGreenwichGoesBackADay) {
  ScopedTimeZone zone("America/New_York");
  // 02:00 less five hours is 21:00 on the previous day, which here also changes month and year.
  // The second case must land on February 29.
  EXPECT_EQ(LocalOf(MakeUTC({2024, 1, 1, 2, 0, 0, 0})), (Fields{2023, 12, 31, 21, 0, 0, 0}));
  EXPECT_EQ(LocalOf(MakeUTC({2024, 3, 1, 3, 0, 0, 0})), (Fields{2024, 2, 29, 22, 0, 0, 0}));
}

TEST(VTimeSeam, NullReadsAsZerosEverywhere) {
  ScopedTimeZone zone("Europe/Paris");
  VTime time = MakeUTC({2024, 7, 14, 12, 0, 0, 0});
  time.SetNull(true);
  EXPECT_EQ(UTCOf(time), (Fields{0, 0, 0, 0, 0, 0, 0}));
  // The offset must not be added to the zeros, or a null time would read as one or two o'clock in
  // Paris.
  EXPECT_EQ(LocalOf(time), (Fields{0, 0, 0, 0, 0, 0, 0}));
}

TEST(VTimeSeam, CompareClearCloneAndCopy) {
  VTime earlier = MakeUTC({2020, 1, 1, 23, 0, 0, 0});
  VTime later = MakeUTC({2020, 1, 2, 0, 0, 0, 0});
  // The earlier time has the larger hour, 23 against 0, so the date must decide first.
  EXPECT_EQ(earlier.CompareTo(later), CR_SMALLER);
  EXPECT_EQ(later.CompareTo(earlier), CR_BIGGER);
  // The overload taking the base class has to give the same order.
  EXPECT_EQ(later.CompareTo(static_cast<const VValueSingle&>(earlier)), CR_BIGGER);

  // Null flags play no part in the order.
  VTime same = later;
  same.SetNull(true);
  EXPECT_EQ(same.CompareTo(later), CR_EQUAL);

  // The caller owns what Clone returns. The clone keeps the null flag, and the fields under it are
  // intact once the flag is cleared.
  std::unique_ptr<VTime> clone(same.Clone());
  EXPECT_TRUE(clone->IsNull());
  clone->SetNull(false);
  EXPECT_EQ(UTCOf(*clone), UTCOf(later));

  VTime assigned;
  assigned = same;
  EXPECT_TRUE(assigned.IsNull());

  // Clear leaves the zero date, which is a value and not null.
  later.Clear();
  EXPECT_FALSE(later.IsNull());
  EXPECT_EQ(UTCOf(later), (Fields{0, 0, 0, 0, 0, 0, 0}));
}

TEST(VDurationSeam, SplitsTowardZero) {
  struct Case {
    int64_t milliseconds;
    int days, hours, minutes, seconds, ms;
  };
  // The first count is 86400000 + 7200000 + 180000 + 4000 + 5. Negative counts carry the sign in
  // each part that is not zero, so -1500 is -1 second and -500 ms, not -2 seconds and 500 ms. The
  // 30000 days exceed 32 bits, hence the LL in the product.
  const Case cases[] = {
      {93784005, 1, 2, 3, 4, 5},
      {-1500, 0, 0, 0, -1, -500},
      {-93784005, -1, -2, -3, -4, -5},
      {86400000LL * 30000, 30000, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.milliseconds);
    VDuration duration;
    duration.FromNbMilliseconds(c.milliseconds);
    EXPECT_EQ(duration.ConvertToMilliseconds(), c.milliseconds);
    int days, hours, minutes, seconds, ms;
    duration.GetDuration(days, hours, minutes, seconds, ms);
    EXPECT_EQ(days, c.days);
    EXPECT_EQ(hours, c.hours);
    EXPECT_EQ(minutes, c.minutes);
    EXPECT_EQ(seconds, c.seconds);
    EXPECT_EQ(ms, c.ms);
  }
}

TEST(VDurationSeam, NullCopyCompareAndClear) {
  VDuration duration(5000);
  duration.SetNull(true);
  int days, hours, minutes, seconds, ms;
  duration.GetDuration(days, hours, minutes, seconds, ms);
  // A null duration reports -1 in its parts, where a null time gives zeros.
  EXPECT_EQ(days, -1);
  EXPECT_EQ(ms, -1);

  // Copies of a null duration are not null, and keep the count.
  VDuration copy(duration);
  EXPECT_FALSE(copy.IsNull());
  EXPECT_EQ(copy.ConvertToMilliseconds(), 5000);
  std::unique_ptr<VDuration> clone(duration.Clone());
  EXPECT_FALSE(clone->IsNull());

  VDuration shorter(-7000);
  EXPECT_EQ(shorter.CompareTo(copy), CR_SMALLER);
  EXPECT_EQ(copy.CompareTo(static_cast<const VValueSingle&>(shorter)), CR_BIGGER);
  // The null flag plays no part in the order: both hold 5000.
  EXPECT_EQ(duration.CompareTo(copy), CR_EQUAL);

  // Setting a count clears the null flag.
  duration.FromNbMilliseconds(12);
  EXPECT_FALSE(duration.IsNull());
  duration.Clear();
  EXPECT_EQ(duration.ConvertToMilliseconds(), 0);
  EXPECT_EQ(duration.GetLong8OrMilliSeconds(), 0);
}
