/*
 * Checks the date and time value type against fixed calendar facts: day numbers, validation, time
 * zone conversion, arithmetic, comparison, text and binary forms. A case usually builds a value
 * from UTC fields, applies one operation and reads the fields back in UTC or local time, so a
 * failure shows the whole date. Null is a flag beside the fields: a null value reads as zeros and
 * counts as -1 on the millisecond scale, while the zero date is a different, non-null state. Tests
 * that read or set local time install a named zone for their scope, because those results depend
 * on the process time zone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "memory_strings/VString.h"
#include "tests/values/ValueTestSupport.h"
#include "values/VDuration.h"
#include "values/VTime.h"

using namespace qorv;
using qorv::testing::Fields;
using qorv::testing::LocalOf;
using qorv::testing::MakeUTC;
using qorv::testing::ScopedTimeZone;
using qorv::testing::UTCOf;

// The day number belongs to the day starting at midnight, so 2000-01-01 is 2451544, one below the
// usual number counted from noon. The rows with a day number also tie it to the week day as
// (number + 2) % 7: 2451544 % 7 is 4, which gives 6, a Saturday. Dates before 1582 are counted
// with Gregorian rules extended backwards.
TEST(VTime, CalendarNumbersOfKnownDates) {
  struct Case {
    int year, month, day;
    int julianDay;  // 0: not checked
    int weekDay;    // 0 Sunday
    int yearDay;
  };
  const Case cases[] = {
      {2000, 1, 1, 2451544, 6, 1}, {1970, 1, 1, 2440587, 4, 1}, {1, 1, 1, 1721425, 1, 1}, {2024, 2, 29, 0, 4, 60},
      {2024, 12, 31, 0, 2, 366},   {2023, 12, 31, 0, 0, 365},   {2021, 3, 1, 0, 1, 60},   {2000, 12, 31, 0, 0, 366},
      {1900, 12, 31, 0, 1, 365},   {1582, 10, 15, 0, 5, 288},   {2026, 5, 8, 0, 5, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.year << "-" << c.month << "-" << c.day);
    if (c.julianDay != 0) {
      EXPECT_EQ(VTime::ComputeJulianDay(c.year, c.month, c.day), c.julianDay);
    }
    EXPECT_EQ(VTime::ComputeWeekDay(c.year, c.month, c.day), c.weekDay);
    EXPECT_EQ(VTime::ComputeYearDay(c.year, c.month, c.day), c.yearDay);
  }
  // Consecutive days across month, year and leap boundaries.
  EXPECT_EQ(VTime::ComputeJulianDay(2024, 3, 1) - VTime::ComputeJulianDay(2024, 2, 29), 1);
  // The same step in a common year has no 29 February between the two dates, so a leap rule
  // applied to each year would give 2 here.
  EXPECT_EQ(VTime::ComputeJulianDay(2023, 3, 1) - VTime::ComputeJulianDay(2023, 2, 28), 1);
  EXPECT_EQ(VTime::ComputeJulianDay(2021, 1, 1) - VTime::ComputeJulianDay(2020, 12, 31), 1);
}

// Covers each branch of the Gregorian rule: 2000 divides by 400, 2024 by 4 only, 1900 by 100 but
// not 400, and 2023 by none of them.
TEST(VTime, LeapYears) {
  EXPECT_TRUE(VTime::IsLeapYear(2000));
  EXPECT_TRUE(VTime::IsLeapYear(2024));
  EXPECT_FALSE(VTime::IsLeapYear(1900));
  EXPECT_FALSE(VTime::IsLeapYear(2023));
}

// A month is counted from January of its year, in both directions. Month 25 of 2020 is 24 months
// after January 2020, so January 2022; month 0 would be December 2019, which makes month -1
// November 2019.
TEST(VTime, MonthsOutsideTheYearCarryInsteadOfReadingPastTheTable) {
  EXPECT_EQ(VTime::ComputeJulianDay(2020, 13, 1), VTime::ComputeJulianDay(2021, 1, 1));
  EXPECT_EQ(VTime::ComputeJulianDay(2020, 25, 3), VTime::ComputeJulianDay(2022, 1, 3));
  EXPECT_EQ(VTime::ComputeJulianDay(2020, -1, 1), VTime::ComputeJulianDay(2019, 11, 1));
  EXPECT_EQ(VTime::ComputeWeekDay(2020, 13, 1), VTime::ComputeWeekDay(2021, 1, 1));
}

// Seven consecutive days meet every remainder modulo 7, so one of them must show a wrong sign or a
// wrong wrap, whichever week day the range starts on.
TEST(VTime, WeekDayStaysInRangeBeforeTheScalesOrigin) {
  // Day numbers below zero: a truncating remainder would give -6 to -1.
  for (int day = 1; day <= 7; ++day) {
    int weekDay = VTime::ComputeWeekDay(-30000, 1, day);
    EXPECT_GE(weekDay, 0);
    EXPECT_LE(weekDay, 6);
    // The next day must follow on, with Saturday 6 wrapping to Sunday 0. The range check alone
    // would also accept a constant.
    EXPECT_EQ(VTime::ComputeWeekDay(-30000, 1, day + 1), (weekDay + 1) % 7);
  }
}

// A rejected date does not leave the former value in place: the object becomes null and its fields
// are zeroed. Callers therefore have to test for null afterwards, since the call is used here
// without a result.
TEST(VTime, FromUTCTimeValidates) {
  struct Case {
    Fields fields;
    bool valid;
  };
  const Case cases[] = {
      {{2000, 2, 29, 12, 0, 0, 0}, true},      {{2024, 2, 29, 0, 0, 0, 0}, true},    {{2023, 2, 29, 0, 0, 0, 0}, false},
      {{1900, 2, 29, 0, 0, 0, 0}, false},      {{2020, 4, 31, 0, 0, 0, 0}, false},   {{2020, 13, 1, 0, 0, 0, 0}, false},
      {{2020, 1, 0, 0, 0, 0, 0}, false},       {{2020, 1, 1, 24, 0, 0, 0}, false},   {{2020, 1, 1, 0, 60, 0, 0}, false},
      {{2020, 1, 1, 0, 0, 60, 0}, false},      {{2020, 1, 1, 0, 0, 0, 1000}, false}, {{-1, 1, 1, 0, 0, 0, 0}, false},
      {{2020, 12, 31, 23, 59, 59, 999}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    // Start from a non-null value with no zero field, so anything left over from before the call
    // would show in the readings below.
    VTime time = MakeUTC({2010, 6, 15, 1, 2, 3, 4});
    time.FromUTCTime(c.fields.year, c.fields.month, c.fields.day, c.fields.hour, c.fields.minute, c.fields.second,
                     c.fields.millisecond);
    EXPECT_EQ(time.IsNull(), !c.valid);
    // The value has to be dirty after a rejected date too, because going to null is a change like
    // any other.
    EXPECT_TRUE(time.IsDirty());
    if (c.valid) {
      EXPECT_EQ(UTCOf(time), c.fields);
    } else {
      // Null reads as zeros; the fields underneath are the zero date.
      EXPECT_EQ(UTCOf(time), (Fields{0, 0, 0, 0, 0, 0, 0}));
      // Lifting the null flag exposes the stored fields, which proves they were cleared and not
      // just hidden by the flag.
      time.SetNull(false);
      EXPECT_EQ(UTCOf(time), (Fields{0, 0, 0, 0, 0, 0, 0}));
    }
  }
}

// With year, month and day all zero the value is a bare time of day, and the range check on hours
// is skipped. Hour 25 is kept here, while hour 24 on a real date gives null.
TEST(VTime, ZeroDateKeepsAnUncheckedTimeOfDay) {
  VTime time = MakeUTC({0, 0, 0, 25, 0, 0, 0});
  EXPECT_FALSE(time.IsNull());
  EXPECT_EQ(UTCOf(time), (Fields{0, 0, 0, 25, 0, 0, 0}));
  // The zero date is not moved into a time zone.
  ScopedTimeZone zone("Europe/Paris");
  EXPECT_EQ(LocalOf(time), (Fields{0, 0, 0, 25, 0, 0, 0}));

  // Times of day beyond 32 bits of milliseconds keep their low bits.
  time.FromUTCTime(0, 0, 0, 32767, 32767, 32767, 32767);
  EXPECT_FALSE(time.IsNull());
  // The sum is 119960019767, far above the 32 bits the stamp keeps for the time of day. The LL
  // suffixes matter: 32767 * 3600000 would already overflow an int.
  const int64_t milliseconds = 32767LL * 3600000 + 32767LL * 60000 + 32767LL * 1000 + 32767;
  EXPECT_EQ(static_cast<uint32_t>(time.GetStamp()), static_cast<uint32_t>(milliseconds));
  VTime read;
  EXPECT_TRUE(read.FromRfc3339String(VString("2147483647")));  // seconds, as a time of day
  EXPECT_FALSE(read.IsNull());
}

// Paris is one hour ahead of UTC in winter and two in summer, and the offset must come from the
// date held, not from today's. In spring 00:30 UTC reads 01:30 but 01:30 UTC reads 03:30; in
// autumn 00:30 plus two hours and 01:30 plus one hour both read 02:30.
TEST(VTime, LocalTimeTakesTheOffsetInForceAtTheValuesDate) {
  ScopedTimeZone zone("Europe/Paris");
  struct Case {
    Fields utc, local;
  };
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

// A negative offset has to borrow from the date. 02:00 UTC minus five hours is 21:00 the day
// before, here across a year end and then back into 29 February of a leap year.
TEST(VTime, LocalTimeWestOfGreenwichGoesBackADay) {
  ScopedTimeZone zone("America/New_York");
  EXPECT_EQ(LocalOf(MakeUTC({2024, 1, 1, 2, 0, 0, 0})), (Fields{2023, 12, 31, 21, 0, 0, 0}));
  EXPECT_EQ(LocalOf(MakeUTC({2024, 3, 1, 3, 0, 0, 0})), (Fields{2024, 2, 29, 22, 0, 0, 0}));
}

// The date underneath is a summer one in a zone with an offset, so a conversion that ignored the
// null flag would read 14:00 on 14 July.
TEST(VTime, NullReadsAsZerosEverywhere) {
  ScopedTimeZone zone("Europe/Paris");
  VTime time = MakeUTC({2024, 7, 14, 12, 0, 0, 0});
  time.SetNull(true);
  EXPECT_EQ(UTCOf(time), (Fields{0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(LocalOf(time), (Fields{0, 0, 0, 0, 0, 0, 0}));
}

TEST(VTime, CompareClearCloneAndCopy) {
  // The earlier value has the larger time of day, 23:00 against 00:00, so the order comes out
  // right only if the date is compared before the time.
  VTime earlier = MakeUTC({2020, 1, 1, 23, 0, 0, 0});
  VTime later = MakeUTC({2020, 1, 2, 0, 0, 0, 0});
  EXPECT_EQ(earlier.CompareTo(later), CR_SMALLER);
  EXPECT_EQ(later.CompareTo(earlier), CR_BIGGER);
  // The cast selects the overload that takes the base type, which must agree with the one taking a
  // time.
  EXPECT_EQ(later.CompareTo(static_cast<const VValueSingle&>(earlier)), CR_BIGGER);

  // Null flags play no part in the order.
  VTime same = later;
  same.SetNull(true);
  EXPECT_EQ(same.CompareTo(later), CR_EQUAL);

  // Clone hands over a newly allocated object that the caller must delete, hence the unique_ptr.
  std::unique_ptr<VTime> clone(same.Clone());
  EXPECT_TRUE(clone->IsNull());
  // The copy carries both the null flag and the fields under it; without lifting the flag the
  // fields would read as zeros.
  clone->SetNull(false);
  EXPECT_EQ(UTCOf(*clone), UTCOf(later));

  VTime assigned;
  assigned = same;
  EXPECT_TRUE(assigned.IsNull());

  // Clearing leads to the zero date, which is not null.
  later.Clear();
  EXPECT_FALSE(later.IsNull());
  EXPECT_EQ(UTCOf(later), (Fields{0, 0, 0, 0, 0, 0, 0}));
}

TEST(VTime, MillisecondScaleAndDayNumbers) {
  VTime time = MakeUTC({2000, 1, 1, 0, 0, 0, 0});
  // The scale is the day number times 86400000 plus the milliseconds of the day. The factor is
  // widened first because the product, about 2.1e14, does not fit in 32 bits.
  EXPECT_EQ(time.GetMilliseconds(), int64_t(2451544) * 86400000);
  EXPECT_EQ(time.GetJulianDay(), 2451544);
  EXPECT_EQ(time.GetWeekDay(), 6);
  EXPECT_EQ(time.GetYearDay(), 1);
  EXPECT_EQ(MakeUTC({1970, 1, 1, 0, 0, 0, 0}).GetWeekDay(), 4);
  EXPECT_EQ(MakeUTC({2024, 12, 31, 12, 0, 0, 0}).GetYearDay(), 366);
  EXPECT_EQ(time.GetLong8OrMilliSeconds(), time.GetMilliseconds());

  VTime zero;
  EXPECT_EQ(zero.GetMilliseconds(), 0);
  zero.FromUTCTime(0, 0, 0, 10, 0, 0, 0);  // a time of day does not count
  EXPECT_EQ(zero.GetMilliseconds(), 0);
  VTime null;
  null.SetNull(true);
  // A null value answers -1 to each of these readings, which keeps it apart from the zero date
  // with its count of 0.
  EXPECT_EQ(null.GetMilliseconds(), -1);
  EXPECT_EQ(null.GetJulianDay(), -1);
  EXPECT_EQ(null.GetWeekDay(), -1);
  EXPECT_EQ(null.GetYearDay(), -1);

  // Every day of four centuries goes to its day number and back.
  int expected = VTime::ComputeJulianDay(1900, 1, 1);
  for (int year = 1900; year < 2300; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= 31; ++day) {
        // Combinations such as 30 February are passed over without raising the counter, as they
        // have no day number of their own.
        if (!VTime::CheckDate(year, month, day)) continue;
        VTime date;
        date.FromJulianDay(expected);
        ASSERT_EQ(UTCOf(date), (Fields{short(year), short(month), short(day), 0, 0, 0, 0})) << expected;
        ASSERT_EQ(date.GetJulianDay(), expected);
        ++expected;
      }
    }
  }
  // Far outside the calendar the fields are cut, without overflow.
  VTime far;
  // Only the state after the last call is asserted. The earlier calls count by finishing without
  // an overflow.
  far.FromJulianDay(INT32_MAX);
  far.FromMilliseconds(INT64_MAX);
  far.FromMilliseconds(INT64_MIN + 1);
  EXPECT_FALSE(far.IsNull());
}

TEST(VTime, FromMillisecondsAndArithmetic) {
  VTime time = MakeUTC({2020, 12, 31, 23, 59, 59, 999});
  time.AddMilliseconds(1);
  EXPECT_EQ(UTCOf(time), (Fields{2021, 1, 1, 0, 0, 0, 0}));
  time = MakeUTC({2020, 3, 1, 12, 0, 0, 0});
  time.AddDays(-1);
  EXPECT_EQ(UTCOf(time), (Fields{2020, 2, 29, 12, 0, 0, 0}));
  // From 29 February 12:00, 36 hours lead to 2 March 00:00, minus 30 minutes to 1 March 23:30,
  // plus 61 seconds to 23:31:01. The steps build on each other, so their order fixes the expected
  // fields.
  time.AddHours(36);
  time.AddMinutes(-30);
  time.AddSeconds(61);
  EXPECT_EQ(UTCOf(time), (Fields{2020, 3, 1, 23, 31, 1, 0}));
  time.Add(VDuration(86400000));
  time.Substract(VDuration(1));
  EXPECT_EQ(UTCOf(time), (Fields{2020, 3, 2, 23, 31, 0, 999}));

  // Null counts -1: adding 1 gives the zero date, adding 0 leaves null.
  VTime null;
  null.SetNull(true);
  null.AddMilliseconds(0);
  EXPECT_TRUE(null.IsNull());
  null.AddMilliseconds(1);
  EXPECT_FALSE(null.IsNull());
  EXPECT_EQ(UTCOf(null), (Fields{0, 0, 0, 0, 0, 0, 0}));

  VDuration difference;
  VTime a, b;
  a.SetNull(true);
  b.SetNull(true);
  // Null enters a difference as -1, like in the sums: null minus null is 0, and null minus the
  // zero date is -1. The result goes to the second argument and the operands keep their values.
  a.Substract(b, difference);
  EXPECT_EQ(difference.ConvertToMilliseconds(), 0);
  b.Clear();
  a.Substract(b, difference);
  EXPECT_EQ(difference.ConvertToMilliseconds(), -1);
  MakeUTC({2024, 3, 1, 0, 0, 0, 0}).Substract(MakeUTC({2024, 2, 28, 0, 0, 0, 0}), difference);
  EXPECT_EQ(difference.ConvertToMilliseconds(), 2 * 86400000LL);
}

TEST(VTime, SumsBeyondTheScaleWrapWithoutOverflow) {
  // Each would overflow in signed arithmetic: UBSan stops the run if one does.
  const VTime dated = MakeUTC({2024, 5, 17, 12, 3, 9, 120});
  const int64_t scale = dated.GetMilliseconds();
  VTime beforeOrigin;
  // A count below zero is a legal, non-null value that reads back unchanged.
  beforeOrigin.FromMilliseconds(-5);
  ASSERT_EQ(beforeOrigin.GetMilliseconds(), -5);
  struct Case {
    const char* name;
    VTime start;
    void (*change)(VTime&);
    // Example: scale + INT64_MAX passes the top by scale - 1 steps after reaching INT64_MIN, so it
    // lands on INT64_MIN + (scale - 1). The day and hour sums fit in 64 bits but their products do
    // not fit in 32, hence the LL factors.
    int64_t sum;  // where the scale lands, wrapped
  };
  const Case cases[] = {
      {"add the largest count", dated, [](VTime& t) { t.AddMilliseconds(INT64_MAX); }, INT64_MIN + (scale - 1)},
      {"add the largest duration", dated, [](VTime& t) { t.Add(VDuration(INT64_MAX)); }, INT64_MIN + (scale - 1)},
      {"subtract the smallest duration", dated, [](VTime& t) { t.Substract(VDuration(INT64_MIN)); }, scale + INT64_MIN},
      {"add the smallest count", beforeOrigin, [](VTime& t) { t.AddMilliseconds(INT64_MIN); }, INT64_MAX - 4},
      {"add the most days", dated, [](VTime& t) { t.AddDays(INT32_MAX); }, scale + INT32_MAX * 86400000LL},
      {"add the fewest hours", dated, [](VTime& t) { t.AddHours(INT32_MIN); }, scale + INT32_MIN * 3600000LL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VTime time = c.start;
    c.change(time);
    VTime expected;
    expected.FromMilliseconds(c.sum);
    EXPECT_FALSE(time.IsNull());
    // Stamps are compared rather than millisecond counts, because dates this far out are cut to
    // the width of the fields. The expected value goes through the same cut.
    EXPECT_EQ(time.GetStamp(), expected.GetStamp());
  }

  // Calendar units: the year wraps in its 16 bits.
  struct UnitCase {
    void (*change)(VTime&);
    Fields utc;
  };
  // INT32_MAX is -1 modulo 65536, so 2024 becomes 2023, and INT32_MIN is 0, so the year stays. For
  // months, May is index 4: 4 + 2147483647 is 178956970 years and index 11, December, and 2024 +
  // 178956970 wrapped to 16 signed bits is -19822.
  const UnitCase units[] = {
      {[](VTime& t) { t.AddYears(INT32_MAX); }, {2023, 5, 17, 12, 3, 9, 120}},
      {[](VTime& t) { t.AddYears(INT32_MIN); }, {2024, 5, 17, 12, 3, 9, 120}},
      {[](VTime& t) { t.AddMonths(INT32_MAX); }, {-19822, 12, 17, 12, 3, 9, 120}},
      {[](VTime& t) { t.AddMonths(INT32_MIN); }, {23869, 9, 17, 12, 3, 9, 120}},
  };
  for (const UnitCase& c : units) {
    VTime time = dated;
    c.change(time);
    EXPECT_EQ(UTCOf(time), c.utc);
  }

  // Day numbers of far days are cut to 32 bits, the same way on both sides.
  EXPECT_EQ(VTime::ComputeYearDay(2000, 1, INT32_MAX), INT32_MAX);
  EXPECT_EQ(VTime::ComputeYearDay(2000, 1, INT32_MIN), INT32_MIN);
  EXPECT_EQ(VTime::ComputeWeekDay(2000, 1, INT32_MAX), VTime::ComputeWeekDay(2000, 1, INT32_MAX - 7));
  // All three arguments are extreme at once, so only the range of the result can be stated, not
  // its value.
  for (int extreme : {INT32_MIN, INT32_MAX}) {
    const int weekDay = VTime::ComputeWeekDay(extreme, extreme, extreme);
    EXPECT_GE(weekDay, 0);
    EXPECT_LE(weekDay, 6);
  }
}

// Each setter gets both ends of int. The resulting fields are left open and may be null; what is
// required is that later calls still work on them.
TEST(VTime, LocalSettersTakeTheWholeRangeOfTheirArguments) {
  ScopedTimeZone zone("Europe/Paris");
  void (*const setters[])(VTime&, int) = {
      [](VTime& t, int v) { t.SetLocalYear(v); },        [](VTime& t, int v) { t.SetLocalMonth(v); },
      [](VTime& t, int v) { t.SetLocalDay(v); },         [](VTime& t, int v) { t.SetLocalHour(v); },
      [](VTime& t, int v) { t.SetLocalMinute(v); },      [](VTime& t, int v) { t.SetLocalSecond(v); },
      [](VTime& t, int v) { t.SetLocalMillisecond(v); },
  };
  for (int extreme : {INT32_MIN, INT32_MAX}) {
    for (size_t i = 0; i < std::size(setters); ++i) {
      SCOPED_TRACE(::testing::Message() << "setter " << i << " " << extreme);
      VTime time = MakeUTC({2024, 5, 17, 12, 3, 9, 120});
      setters[i](time, extreme);
      // Whatever the fields became, readings and sums work on them.
      const int weekDay = time.GetWeekDay();
      // -1 is allowed since the setter may have produced an impossible date and so null.
      EXPECT_GE(weekDay, -1);
      EXPECT_LE(weekDay, 6);
      // This holds in both directions: a non-null value must not yield the day number that stands
      // for null.
      EXPECT_EQ(time.GetJulianDay() == -1, time.IsNull());
      VString text;
      time.GetRfc3339String(text, 0);
      EXPECT_FALSE(text.IsEmpty());
      time.AddDays(1);
    }
  }
}

// Adding months or years changes only those fields and leaves the day alone, so 31 January plus
// one month is a non-null 31 February. It is neither clamped to the 28th nor carried into March,
// unlike the local month setter, which gives null in that case.
TEST(VTime, CalendarUnitsAreNotChecked) {
  VTime time = MakeUTC({2021, 1, 31, 8, 0, 0, 0});
  time.AddMonths(1);
  EXPECT_EQ(UTCOf(time), (Fields{2021, 2, 31, 8, 0, 0, 0}));
  time = MakeUTC({2021, 1, 15, 0, 0, 0, 0});
  time.AddMonths(-1);
  EXPECT_EQ(UTCOf(time), (Fields{2020, 12, 15, 0, 0, 0, 0}));
  time.AddMonths(12);
  EXPECT_EQ(UTCOf(time), (Fields{2021, 12, 15, 0, 0, 0, 0}));
  // December 2021 minus 24 months is December 2019, and one more month gives November, so the year
  // has to borrow twice.
  time.AddMonths(-25);
  EXPECT_EQ(UTCOf(time), (Fields{2019, 11, 15, 0, 0, 0, 0}));
  time = MakeUTC({2024, 2, 29, 0, 0, 0, 0});
  time.AddYears(1);
  EXPECT_EQ(UTCOf(time), (Fields{2025, 2, 29, 0, 0, 0, 0}));
  EXPECT_FALSE(time.IsNull());
}

TEST(VTime, JulianCalendar) {
  short year, month, day;
  // The Julian calendar runs 13 days behind the Gregorian one in 2000 and 10 days behind in
  // October 1582, so the first date also falls back into the previous year.
  MakeUTC({2000, 1, 1, 0, 0, 0, 0}).GetJulianDate(year, month, day);
  EXPECT_EQ((Fields{year, month, day, 0, 0, 0, 0}), (Fields{1999, 12, 19, 0, 0, 0, 0}));
  MakeUTC({1582, 10, 15, 0, 0, 0, 0}).GetJulianDate(year, month, day);
  EXPECT_EQ((Fields{year, month, day, 0, 0, 0, 0}), (Fields{1582, 10, 5, 0, 0, 0, 0}));

  VTime time;
  time.FromJulianDate(1900, 2, 29);  // a leap year of the Julian calendar
  EXPECT_FALSE(time.IsNull());
  EXPECT_EQ(UTCOf(time), (Fields{1900, 3, 1, 0, 0, 0, 0}));
  time.FromJulianDate(1901, 2, 29);
  EXPECT_TRUE(time.IsNull());
}

TEST(VTime, StampFlatAndStreamForms) {
  const VTime time = MakeUTC({2024, 5, 17, 12, 3, 9, 120});
  const uint64_t stamp = time.GetStamp();
  // The stamp packs the year into the top 16 bits, month and day into 8 each, and the milliseconds
  // of the day into the low 32. 12:03:09.120 is 43200000 + 180000 + 9000 + 120 = 43389120.
  EXPECT_EQ(stamp, (uint64_t(2024) << 48) | (uint64_t(5) << 40) | (uint64_t(17) << 32) | 43389120);
  EXPECT_EQ(UTCOf(VTime(stamp)), UTCOf(time));
  // A stamp with a real year needs more than the 53 bits of a double, so low bits may be rounded
  // away. The expectation applies the same conversion.
  EXPECT_EQ(time.GetReal(), static_cast<double>(stamp));

  // Fields outside their ranges still read back whole.
  VTime negative;
  negative.FromMilliseconds(-5);
  VTime copy(negative.GetStamp());
  EXPECT_EQ(copy.CompareTo(negative), CR_EQUAL);

  // The flat form is the 8-byte stamp in memory. The loaded object belongs to the caller.
  std::unique_ptr<VValue> loaded(VTime::sInfo.LoadFromPtr(&stamp));
  EXPECT_EQ(static_cast<VTime&>(*loaded).CompareTo(time), CR_EQUAL);
  EXPECT_EQ(time.CompareToSameKindPtr(&stamp), CR_EQUAL);
  const uint64_t later = MakeUTC({2024, 5, 18, 0, 0, 0, 0}).GetStamp();
  EXPECT_EQ(VTime::sInfo.CompareTwoPtrToData(&stamp, &later), CR_SMALLER);

  // Swapped: year 2024 is 07 E8.
  EXPECT_EQ(qorv::testing::StreamForm(time, true), (qorv::testing::Bytes{0x07, 0xE8, 5, 17, 0x02, 0x96, 0x10, 0xC0}));
  VTime read;
  read.SetNull(true);
  EXPECT_EQ(qorv::testing::ReadStreamForm(read, qorv::testing::StreamForm(time)), VE_OK);
  EXPECT_TRUE(read.IsNull());  // the null flag is not part of the form
  read.SetNull(false);
  EXPECT_EQ(UTCOf(read), UTCOf(time));
}

TEST(VTime, AShortStreamGivesTheItemsThatWereThere) {
  const VTime time = MakeUTC({2024, 5, 17, 12, 3, 9, 120});
  const qorv::testing::Bytes whole = qorv::testing::StreamForm(time);
  // The cases below cut slices out of this buffer by offset, so the test has to stop here if the
  // length is different.
  ASSERT_EQ(whole.size(), 8u);
  // Year 2 bytes, month 1, day 1, milliseconds 4: the items read whole keep
  // their values, a cut one its bytes, the missing ones are zero.
  struct Case {
    size_t length;
    Fields utc;
  };
  const Case cases[] = {
      {0, {0, 0, 0, 0, 0, 0, 0}},
      {2, {2024, 0, 0, 0, 0, 0, 0}},
      {3, {2024, 5, 0, 0, 0, 0, 0}},
      {4, {2024, 5, 17, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // Every field starts non-zero, so an item missing from the stream must be seen to be zeroed,
    // not left as it was.
    VTime read = MakeUTC({2001, 2, 3, 4, 5, 6, 7});
    read.SetNull(true);
    read.SetDirty(false);
    // Starts at a position no stream can report, which shows that the helper really wrote one.
    int64_t position = -1;
    EXPECT_EQ(qorv::testing::ReadStreamForm(read, qorv::testing::Bytes(whole.begin(), whole.begin() + c.length), false,
                                            &position),
              VE_STREAM_EOF);
    EXPECT_EQ(position, static_cast<int64_t>(c.length));
    // A failed read changes the fields but leaves the null and dirty flags as they were, so the
    // error code is the only sign that the value is incomplete.
    EXPECT_TRUE(read.IsNull());
    EXPECT_FALSE(read.IsDirty());
    read.SetNull(false);
    EXPECT_EQ(UTCOf(read), c.utc);
  }
  // Six bytes: the first two of the milliseconds, in the stream's order.
  VTime read;
  EXPECT_EQ(qorv::testing::ReadStreamForm(read, qorv::testing::Bytes(whole.begin(), whole.begin() + 6)), VE_STREAM_EOF);
  int32_t milliseconds = 0;
  // Copies the same two bytes into a zeroed integer in memory order, which gives the right
  // expectation on hosts of either byte order.
  std::memcpy(&milliseconds, whole.data() + 4, 2);
  EXPECT_EQ(static_cast<uint32_t>(read.GetStamp()), static_cast<uint32_t>(milliseconds));
  // The upper half holds year, month and day, which were read whole before the cut.
  EXPECT_EQ(read.GetStamp() >> 32, time.GetStamp() >> 32);
}

TEST(VTime, ConversionsWithOtherValues) {
  const VTime time = MakeUTC({2024, 5, 17, 12, 3, 9, 120});
  VTime target;
  time.GetValue(target);
  EXPECT_EQ(target.CompareTo(time), CR_EQUAL);
  // The text form accepted here separates the milliseconds with a colon, not a dot.
  VString text("2024-05-17 12:03:09:120");
  target.FromValue(text);
  EXPECT_EQ(UTCOf(target), UTCOf(time));
  EXPECT_EQ(time.CompareTo(text), CR_EQUAL);
  VTime nullCopy;
  time.GetTime(nullCopy);
  EXPECT_TRUE(nullCopy.FromValueSameKind(&time));
  EXPECT_TRUE(time == nullCopy);
  EXPECT_TRUE(MakeUTC({2020, 1, 1, 23, 0, 0, 0}) < MakeUTC({2020, 1, 2, 0, 0, 0, 0}));
}

TEST(VTime, NowAndToday) {
  VTime before(eInitWithCurrentTime);
  VTime now;
  VTime::Now(now);
  VTime system;
  system.FromSystemTime();
  EXPECT_FALSE(now.IsNull());
  // The three readings were taken in this order, so the scale must not go backwards from one to
  // the next. Equality is allowed as they can share a millisecond.
  EXPECT_LE(before.GetMilliseconds(), now.GetMilliseconds());
  EXPECT_LE(now.GetMilliseconds(), system.GetMilliseconds());
  EXPECT_LT(system.GetMilliseconds() - before.GetMilliseconds(), 60000);
  // Agrees with the system clock.
  const int64_t unixMs = now.GetLocalUnixTime(true);
  // Passing true gives milliseconds, hence the division before comparing with the clock's seconds.
  // The margin absorbs the time between the two readings.
  EXPECT_LT(std::llabs(unixMs / 1000 - static_cast<int64_t>(std::time(nullptr))), 5);

  ScopedTimeZone zone("Asia/Tokyo");
  // Midnight may fall between the readings: today is the day of one of
  // those around it.
  const VTime dayBefore(eInitWithCurrentTime);
  VTime today;
  // The argument is an offset from local midnight: 3600000 is one hour, so 01:00. Tokyo has no
  // clock changes, so that hour is the same on any day.
  today.FromToday(3600000);
  const VTime dayAfter(eInitWithCurrentTime);
  EXPECT_EQ(today.GetLocalHour(), 1);
  EXPECT_EQ(today.GetLocalMinute(), 0);
  EXPECT_TRUE(today.GetLocalDay() == dayBefore.GetLocalDay() || today.GetLocalDay() == dayAfter.GetLocalDay())
      << today.GetLocalDay() << " not " << dayBefore.GetLocalDay() << " or " << dayAfter.GetLocalDay();
  EXPECT_EQ(VTime(eInitWithZero).GetMilliseconds(), 0);
}

TEST(VTime, LocalSettersRollOverAndConvertAtTheirOwnDate) {
  ScopedTimeZone zone("Europe/Paris");
  VTime time;
  // Each step below starts from the result of the one before, so inserting or moving a step
  // changes the expectations after it. Noon in Paris is 11:00 UTC here.
  time.FromLocalTime(2024, 3, 30, 12, 0, 0, 250);
  EXPECT_EQ(UTCOf(time), (Fields{2024, 3, 30, 11, 0, 0, 250}));
  // One day later the summer offset applies.
  time.SetLocalDay(31);
  EXPECT_EQ(UTCOf(time), (Fields{2024, 3, 31, 10, 0, 0, 250}));
  // Day 32 of March carries to 1 April, and day 0 of April, next, goes back to 31 March. The local
  // clock time stays at 12:00 in both.
  time.SetLocalDay(32);
  EXPECT_EQ(LocalOf(time), (Fields{2024, 4, 1, 12, 0, 0, 250}));
  time.SetLocalDay(0);
  EXPECT_EQ(LocalOf(time), (Fields{2024, 3, 31, 12, 0, 0, 250}));
  time.SetLocalHour(25);
  EXPECT_EQ(LocalOf(time), (Fields{2024, 4, 1, 1, 0, 0, 250}));
  time.SetLocalMinute(-1);
  EXPECT_EQ(LocalOf(time), (Fields{2024, 4, 1, 0, 59, 0, 250}));
  time.SetLocalSecond(3600);
  EXPECT_EQ(LocalOf(time), (Fields{2024, 4, 1, 1, 59, 0, 250}));
  // The 1500 replaces the old 250 instead of adding to it, and its whole second carries: 01:59:00
  // becomes 01:59:01.500.
  time.SetLocalMillisecond(1500);
  EXPECT_EQ(LocalOf(time), (Fields{2024, 4, 1, 1, 59, 1, 500}));
  // Month 14 of 2024 is February 2025; month 0 of 2025, next, is December 2024.
  time.SetLocalMonth(14);
  EXPECT_EQ(LocalOf(time), (Fields{2025, 2, 1, 1, 59, 1, 500}));
  time.SetLocalMonth(0);
  EXPECT_EQ(LocalOf(time), (Fields{2024, 12, 1, 1, 59, 1, 500}));
  time.SetLocalYear(2023);
  EXPECT_EQ(UTCOf(time), (Fields{2023, 12, 1, 0, 59, 1, 500}));
  EXPECT_EQ(time.GetLocalYear(), 2023);
  EXPECT_EQ(time.GetLocalMillisecond(), 500);
  EXPECT_EQ(time.GetLocalDurationSinceMidnight().ConvertToMilliseconds(), 3600000 + 59 * 60000 + 1500);

  // An impossible local date is null, not carried into the next month.
  time.FromLocalTime(2023, 2, 29, 12, 0, 0, 0);
  EXPECT_TRUE(time.IsNull());
  time = MakeUTC({2024, 1, 31, 12, 0, 0, 0});
  // This asks for 31 February. When several fields are set one after another, a step through an
  // impossible date like this turns the value null, so the order of the setters matters.
  time.SetLocalMonth(2);
  EXPECT_TRUE(time.IsNull());
}

// New York is five hours behind UTC in winter and four in summer. 02:30 on the spring day is
// converted with the winter offset to 07:30 UTC, the same instant as 03:30 with the summer offset;
// the days around it check that each side keeps its own offset.
TEST(VTime, LocalTimeInTheHoursAroundAChange) {
  ScopedTimeZone zone("America/New_York");
  struct Case {
    Fields local;
    Fields utc;
  };
  const Case cases[] = {
      // The hour skipped in spring does not exist: it reads as the hour after.
      {{2024, 3, 10, 2, 30, 0, 0}, {2024, 3, 10, 7, 30, 0, 0}},
      {{2024, 3, 10, 3, 30, 0, 0}, {2024, 3, 10, 7, 30, 0, 0}},
      {{2024, 3, 9, 12, 0, 0, 0}, {2024, 3, 9, 17, 0, 0, 0}},
      {{2024, 3, 11, 12, 0, 0, 0}, {2024, 3, 11, 16, 0, 0, 0}},
      {{2024, 11, 4, 12, 0, 0, 0}, {2024, 11, 4, 17, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local);
    VTime time;
    time.FromLocalTime(c.local.year, c.local.month, c.local.day, c.local.hour, c.local.minute, c.local.second,
                       c.local.millisecond);
    EXPECT_EQ(UTCOf(time), c.utc);
  }
  // Both UTC instants of the repeated autumn hour keep their own time.
  VTime first = MakeUTC({2024, 11, 3, 5, 30, 0, 0}), second = MakeUTC({2024, 11, 3, 6, 30, 0, 0});
  // 05:30 UTC minus four hours and 06:30 UTC minus five both read 01:30, so the local fields alone
  // cannot tell the two apart.
  EXPECT_EQ(LocalOf(first), LocalOf(second));
  // The Unix time must keep the hour between them, which it could not do if it were derived from
  // the equal local fields.
  EXPECT_EQ(second.GetLocalUnixTime() - first.GetLocalUnixTime(), 3600);
}
