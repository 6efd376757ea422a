/*
 * Exercises durations, held as a signed 64-bit count of milliseconds, through day-to-millisecond
 * fields, ISO 8601 and colon texts, JSON, numeric readings, arithmetic and binary forms. Most
 * tests walk a table of cases and use ConvertToMilliseconds as the common measure. ISOOf and
 * FromXML cover the two directions of the ISO text. Units depend on the call: plain numbers and
 * FromString count seconds, while GetString and the JSON string forms count milliseconds, so not
 * every pair of calls round-trips.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "memory_strings/VString.h"
#include "tests/values/ValueTestSupport.h"
#include "values/VDuration.h"
#include "values/VLong.h"
#include "values/VReal.h"

using namespace qorv;
using qorv::testing::Bytes;
using qorv::testing::ReadStreamForm;
using qorv::testing::StreamForm;
using qorv::testing::TextOf;

namespace {

// The option 0x1 asks for the ISO 8601 text; without it GetXMLString writes whole seconds. The
// null flag is set after construction, so the count stays in place beneath it.
std::string ISOOf(int64_t inMilliseconds, bool inNull = false) {
  VDuration duration(inMilliseconds);
  duration.SetNull(inNull);
  VString text;
  duration.GetXMLString(text, 0x1);
  return TextOf(text);
}

int64_t FromXML(const char* inText) {
  // Starting at -77 and null exposes a reader that leaves the value alone, since even an empty
  // text must return true, set a count of 0 and clear the flag.
  VDuration duration(-77);
  duration.SetNull(true);
  EXPECT_TRUE(duration.FromXMLString(VString(inText)));
  EXPECT_FALSE(duration.IsNull());
  return duration.ConvertToMilliseconds();
}

}  // namespace

TEST(VDuration, SplitsTowardZero) {
  struct Case {
    int64_t milliseconds;
    int days, hours, minutes, seconds, ms;
  };
  // 93784005 is 86400000 + 2 * 3600000 + 3 * 60000 + 4 * 1000 + 5. Negative counts give fields
  // that are negative or zero: -1500 is -1 s and -500 ms, not -2 s and 500 ms. The 30000 days make
  // 2592000000000 ms, hence the 64-bit literal.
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

TEST(VDuration, NullCopyCompareAndClear) {
  VDuration duration(5000);
  duration.SetNull(true);
  int days, hours, minutes, seconds, ms;
  // A null duration reports -1 in its fields although its count is still 5000.
  duration.GetDuration(days, hours, minutes, seconds, ms);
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
  // Comparison looks at the counts alone: a null duration of 5000 equals a non-null one of 5000.
  EXPECT_EQ(duration.CompareTo(copy), CR_EQUAL);

  // Setting a count makes the duration non-null again.
  duration.FromNbMilliseconds(12);
  EXPECT_FALSE(duration.IsNull());
  duration.Clear();
  EXPECT_EQ(duration.ConvertToMilliseconds(), 0);
  EXPECT_EQ(duration.GetLong8OrMilliSeconds(), 0);
}

TEST(VDuration, ISO8601Texts) {
  struct Case {
    int64_t milliseconds;
    const char* text;
  };
  // The date part is left out when there are no days, but the time part is written even for 0.
  // Seconds carry 14 decimals when there are milliseconds and none otherwise. Each nonzero field
  // has its own sign, and -500 needs the minus although its whole seconds are 0. Each text must
  // also read back to the same count.
  const Case cases[] = {
      {93784500, "P1DT2H3M4.50000000000000S"},
      {7200000, "PT2H0M0S"},
      {1500, "PT0H0M1.50000000000000S"},
      // No binary fraction on the way: 123 ms stays 0.123.
      {123, "PT0H0M0.12300000000000S"},
      {1, "PT0H0M0.00100000000000S"},
      {-1500, "PT0H0M-1.50000000000000S"},
      {-500, "PT0H0M-0.50000000000000S"},
      {-93784005, "P-1DT-2H-3M-4.00500000000000S"},
      {86400000, "P1DT0H0M0S"},
      {0, "PT0H0M0S"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.milliseconds);
    EXPECT_EQ(ISOOf(c.milliseconds), c.text);
    EXPECT_EQ(FromXML(c.text), c.milliseconds);
  }
  // A null duration: every field -1.
  EXPECT_EQ(ISOOf(5, true), "P-1DT-1H-1M-1.00100000000000S");
  // Without the option: whole seconds, whatever the null flag.
  VDuration duration(93784999);
  VString text;
  duration.GetXMLString(text);
  EXPECT_EQ(TextOf(text), "93784");
  duration.SetNull(true);
  duration.GetXMLString(text);
  EXPECT_EQ(TextOf(text), "93784");
}

TEST(VDuration, EveryMillisecondSurvivesTheISOText) {
  // The starting points include the last second of a day, a negative hour and 2000000000 s, whose
  // milliseconds exceed 32 bits.
  for (int64_t seconds : {int64_t(0), int64_t(59), int64_t(86399), int64_t(-3600), int64_t(2000000000)}) {
    for (int64_t ms = 0; ms < 1000; ++ms) {
      // For a negative start the milliseconds are subtracted, moving away from zero: -3600 s and 5
      // ms give -3600005.
      const int64_t count = seconds * 1000 + (seconds < 0 ? -ms : ms);
      VDuration back;
      VString text;
      VDuration(count).GetXMLString(text, 0x1);
      back.FromXMLString(text);
      // Stops at the first mismatch and prints its text, instead of reporting up to a thousand
      // failures per starting point.
      ASSERT_EQ(back.ConvertToMilliseconds(), count) << TextOf(text);
    }
  }
}

TEST(VDuration, ISO8601Reader) {
  struct Case {
    const char* text;
    int64_t milliseconds;
  };
  // The first duration is a full set of fields without a year or month. For "P1Y2M" the sum is 360
  // + 60 = 420 days, or 36288000000 ms. The letter M depends on its place: "P1M" is 30 days,
  // "PT1M" one minute. A bare "P" or "PT" counts as 0.
  const Case cases[] = {
      {"P1DT2H3M4.5S", 93784500},
      {"P1Y2M", 36288000000},  // a year is 360 days, a month 30
      {"PT0.0015S", 1},        // digits past the millisecond are dropped
      {"PT0.29S", 290},
      {"PT1M", 60000},
      {"P2W", 0},  // weeks are not read
      {"PT", 0},
      {"P", 0},
      {"PT-2H", -7200000},
      {"P1M", 2592000000},  // M before T is months
      {"PT1M30S", 90000},
      {"P1DT", 86400000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FromXML(c.text), c.milliseconds);
  }
  // Texts that do not begin with 'P' are seconds or colon forms.
  EXPECT_EQ(FromXML("45"), 45000);
  EXPECT_EQ(FromXML("1:30"), 90000);
  EXPECT_EQ(FromXML(""), 0);
  EXPECT_EQ(FromXML("p1D"), 1000);  // the digits of the text, as seconds
}

TEST(VDuration, StringForms) {
  struct Case {
    const char* text;
    int64_t milliseconds;
  };
  // One number is seconds, two are minutes and seconds, three add hours in front, and a fourth is
  // milliseconds. A fifth is ignored: "1:2:3:4:5" is 1 h 2 min 3 s 4 ms, or 3723004.
  const Case cases[] = {
      {"45", 45000}, {"1:30", 90000}, {"1:00:00", 3600000}, {"0:0:1:250", 1250}, {"1:2:3:4:5", 3723004},
      {":", 0},      {"", 0},         {"-2", -2000},        {"abc", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VDuration duration(99);
    duration.SetNull(true);
    duration.FromString(VString(c.text));
    EXPECT_FALSE(duration.IsNull());
    EXPECT_EQ(duration.ConvertToMilliseconds(), c.milliseconds);
  }
  // GetString writes milliseconds, and nothing for null.
  VString text("x");
  // GetString replaces the old "x" and writes 90000 ms, which FromString would read back as 90000
  // seconds.
  VDuration(90000).GetString(text);
  EXPECT_EQ(TextOf(text), "90000");
  VDuration null(5);
  null.SetNull(true);
  null.GetString(text);
  EXPECT_TRUE(text.IsEmpty());

  text.FromCString("t=");
  // GetFormattedString appends, so "t=" stays and the text must be cleared before the next call.
  // It writes days first, so FromString, which takes the first of several fields as hours, would
  // not restore this count.
  VDuration(93784005).GetFormattedString(text);
  EXPECT_EQ(TextOf(text), "t=1:2:3:4:5");
  text.Clear();
  null.GetFormattedString(text);
  EXPECT_EQ(TextOf(text), "-1:-1:-1:-1:-1");
}

TEST(VDuration, JSONForms) {
  VJSONValue json;
  VDuration duration(3723000);
  duration.GetJSONValue(json, 0x4);
  EXPECT_EQ(TextOf(json.GetStringRef()), "1:02:03");
  duration.GetJSONValue(json, 0x2);
  EXPECT_EQ(json.GetNumber(), 3723000.0);
  duration.GetJSONValue(json, 0x6);  // 0x4 wins
  EXPECT_TRUE(json.IsString());
  // Without an option the JSON number is in seconds, 3723; option 0x2 above gave milliseconds.
  duration.GetJSONValue(json);
  EXPECT_EQ(json.GetNumber(), 3723.0);
  // 90061000 ms is one day, 1 h, 1 min and 1 s; this form has no day field, so the day becomes 24
  // more hours.
  VDuration(90061000).GetJSONValue(json, 0x4);
  EXPECT_EQ(TextOf(json.GetStringRef()), "25:01:01");
  duration.SetNull(true);
  duration.GetJSONValue(json);
  EXPECT_TRUE(json.IsNull());

  VDuration read;
  read.FromJSONValue(VJSONValue(1.5));
  EXPECT_EQ(read.ConvertToMilliseconds(), 1500);
  // JSON null sets only the flag; the 1500 from the previous reading stays.
  read.FromJSONValue(VJSONValue(JSON_null));
  EXPECT_TRUE(read.IsNull());
  EXPECT_EQ(read.ConvertToMilliseconds(), 1500);

  VString text;
  // The string forms count milliseconds in both directions, unlike GetJSONValue without options.
  VDuration(-42).GetJSONString(text);
  EXPECT_EQ(TextOf(text), "-42");
  read.FromJSONString(VString("1234"));
  EXPECT_EQ(read.ConvertToMilliseconds(), 1234);
  EXPECT_FALSE(read.IsNull());
}

TEST(VDuration, ReadingsAndSettingsCountSeconds) {
  VDuration duration(-1500);
  EXPECT_EQ(duration.GetSecond(), -1);
  EXPECT_EQ(duration.GetMillisecond(), -500);
  EXPECT_EQ(duration.GetLong(), -1);
  EXPECT_EQ(duration.GetReal(), -1.5);
  EXPECT_TRUE(duration.GetBoolean());
  EXPECT_EQ(duration.GetLong8OrMilliSeconds(), -1500);
  // 70000 s does not fit in 16 bits, and what is left is 70000 - 65536 = 4464.
  EXPECT_EQ(VDuration(int64_t(70000) * 1000).GetWord(), 4464);

  struct Case {
    const char* name;
    void (*set)(VDuration&);
    int64_t milliseconds;
  };
  // Numbers are taken as seconds. FromReal(2.0005) gives 2000.5 ms and drops the half, NaN becomes
  // 0, and 1e300 is held at INT64_MAX. The 1.5 decimal hours are 90 minutes, or 5400000 ms.
  const Case cases[] = {
      {"boolean", [](VDuration& d) { d.FromBoolean(true); }, 1000},
      {"byte", [](VDuration& d) { d.FromByte(-3); }, -3000},
      {"long8", [](VDuration& d) { d.FromLong8(int64_t(1) << 40); }, (int64_t(1) << 40) * 1000},
      {"real", [](VDuration& d) { d.FromReal(2.0005); }, 2000},
      {"real NaN", [](VDuration& d) { d.FromReal(std::nan("")); }, 0},
      {"real huge", [](VDuration& d) { d.FromReal(1e300); }, INT64_MAX},
      {"value", [](VDuration& d) { d.FromValue(VLong(7)); }, 7000},
      {"decimal hour", [](VDuration& d) { d.FromDecimalHour(1.5); }, 5400000},
      {"days", [](VDuration& d) { d.FromNbDays(2); }, 172800000},
      {"set", [](VDuration& d) { d.SetDuration(1, 2, 3, 4, 5); }, 93784005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VDuration value(1);
    // Starting null and not dirty makes each setter show that it changes both flags.
    value.SetNull(true);
    value.SetDirty(false);
    c.set(value);
    EXPECT_FALSE(value.IsNull());
    EXPECT_TRUE(value.IsDirty());
    EXPECT_EQ(value.ConvertToMilliseconds(), c.milliseconds);
  }

  // A value's null flag comes along.
  VLong nullLong(3);
  nullLong.SetNull(true);
  VDuration fromNull;
  fromNull.FromValue(nullLong);
  EXPECT_TRUE(fromNull.IsNull());
  EXPECT_EQ(fromNull.ConvertToMilliseconds(), 3000);
  VDuration target(9);
  target.SetNull(true);
  VDuration(4).GetDuration(target);  // the count only
  EXPECT_TRUE(target.IsNull());
  EXPECT_EQ(target.ConvertToMilliseconds(), 4);
}

TEST(VDuration, Arithmetic) {
  VDuration duration;
  // 30 days are 2592000000 ms, more than a signed 32-bit product could hold.
  duration.AddDays(30);
  EXPECT_EQ(duration.ConvertToMilliseconds(), 2592000000);
  duration.FromNbMilliseconds(93784005);
  // The Adjust calls replace one field and keep the others: 1 day 2:03:04.005 becomes 3 days
  // 0:03:04.999, and the last two fields make up the 4999 ms below.
  duration.AdjustDay(3);
  duration.AdjustHour(0);
  duration.AdjustMillisecond(999);
  EXPECT_EQ(duration.ConvertToMilliseconds(), 3 * VDuration::kDay + 3 * VDuration::kMinute + 4999);
  EXPECT_EQ(duration.ConvertToMinutes(), 3 * 24 * 60 + 3);

  VDuration remainder(10000);
  remainder.Remainder(VDuration(3000));
  EXPECT_EQ(remainder.ConvertToMilliseconds(), 1000);
  remainder.FromNbMilliseconds(10000);
  // A divisor of zero leaves the count as it was instead of dividing.
  remainder.Remainder(VDuration(0));
  EXPECT_EQ(remainder.ConvertToMilliseconds(), 10000);
  // The quotient of INT64_MIN and -1 does not fit in 64 bits, so the plain % operator is undefined
  // for this pair; the expected remainder is 0.
  remainder.FromNbMilliseconds(INT64_MIN);
  remainder.Remainder(VDuration(-1));
  EXPECT_EQ(remainder.ConvertToMilliseconds(), 0);

  VDuration product(1000);
  EXPECT_EQ(product.Multiply(2.5).ConvertToMilliseconds(), 2500);
  // A positive count divided by 0.0 is infinite as a real, and the result is held at INT64_MAX.
  EXPECT_EQ(product.Divide(0.0).ConvertToMilliseconds(), INT64_MAX);
  EXPECT_EQ(VDuration(3000).Divide(VDuration(2000)), 1.5);
  // These five leave the flags alone.
  VDuration sum(5);
  sum.SetNull(true);
  sum.Add(VDuration(10));
  sum.Substract(VDuration(3));
  EXPECT_TRUE(sum.IsNull());
  EXPECT_EQ(sum.ConvertToMilliseconds(), 12);

  EXPECT_TRUE(VDuration(1) < VDuration(2));
  EXPECT_TRUE(VDuration(2) >= VDuration(2));
  // The VLong 4 is taken as 4 seconds, so 5000 ms is compared with 4000 ms.
  EXPECT_EQ(VDuration(5000).CompareTo(VLong(4)), CR_BIGGER);  // 4 s
}

TEST(VDuration, SumsAndProductsBeyond64BitsWrap) {
  // Each would overflow in signed arithmetic: UBSan stops the run if one does.
  struct Case {
    const char* name;
    int64_t start;
    void (*change)(VDuration&);
    int64_t milliseconds;
  };
  // Results are taken modulo 2^64: INT64_MAX twice is 2^64 - 2, which reads as -2. The 1e300 hours
  // are first held at INT64_MAX, and adding the 1 already there wraps to INT64_MIN. For products,
  // INT64_MAX is 2^63 - 1, so multiplying it by an even unit leaves minus one unit, as in -kDay.
  // The same rule gives the results of the three texts.
  const Case cases[] = {
      {"add past the largest", INT64_MAX, [](VDuration& d) { d.AddMilliseconds(1); }, INT64_MIN},
      {"add below the smallest", INT64_MIN, [](VDuration& d) { d.AddMilliseconds(-1); }, INT64_MAX},
      {"add a duration", INT64_MAX, [](VDuration& d) { d.Add(VDuration(INT64_MAX)); }, -2},
      {"subtract the smallest", 0, [](VDuration& d) { d.Substract(VDuration(INT64_MIN)); }, INT64_MIN},
      {"subtract past the smallest", INT64_MIN, [](VDuration& d) { d.Substract(VDuration(1)); }, INT64_MAX},
      {"add a day to the largest", INT64_MAX, [](VDuration& d) { d.AddDays(1); }, INT64_MIN + VDuration::kDay - 1},
      {"add fields to the largest", INT64_MAX, [](VDuration& d) { d.AddDuration(0, 0, 0, 0, 1); }, INT64_MIN},
      {"add hours beyond the reals' range", 1, [](VDuration& d) { d.AddDecimalHour(1e300); }, INT64_MIN},
      // 2^63 times an even unit is 0 in 64 bits.
      {"days of the largest count", 0, [](VDuration& d) { d.FromNbDays(INT64_MAX); }, -VDuration::kDay},
      {"hours of the smallest count", 5, [](VDuration& d) { d.FromNbHours(INT64_MIN); }, 0},
      {"minutes of the smallest count + 1", 0, [](VDuration& d) { d.FromNbMinutes(INT64_MIN + 1); },
       VDuration::kMinute},
      {"seconds of the largest count", 0, [](VDuration& d) { d.FromNbSeconds(INT64_MAX); }, -VDuration::kSecond},
      {"seconds text", 0, [](VDuration& d) { d.FromString(VString("9223372036854775807")); }, -VDuration::kSecond},
      {"minutes text", 0, [](VDuration& d) { d.FromString(VString("9223372036854775807:0")); }, -VDuration::kMinute},
      {"ISO seconds", 0, [](VDuration& d) { d.FromXMLString(VString("PT9223372036854775807S")); }, -VDuration::kSecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VDuration duration(c.start);
    c.change(duration);
    EXPECT_EQ(duration.ConvertToMilliseconds(), c.milliseconds);
  }
}

TEST(VDuration, TextsOfTheExtremeCounts) {
  // INT64_MIN has no positive counterpart in 64 bits, so the writer cannot simply negate the count
  // and put a minus in front.
  EXPECT_EQ(ISOOf(INT64_MIN), "P-106751991167DT-7H-12M-55.80800000000000S");
  EXPECT_EQ(ISOOf(INT64_MAX), "P106751991167DT7H12M55.80700000000000S");
  VString text;
  VDuration(INT64_MIN).GetXMLString(text);
  EXPECT_EQ(TextOf(text), "-9223372036854775");
  VDuration(INT64_MIN).GetJSONString(text);
  EXPECT_EQ(TextOf(text), "-9223372036854775808");
  VJSONValue json;
  VDuration(INT64_MAX).GetJSONValue(json, 0x4);
  // 106751991167 days * 24 + 7 gives the 2562047788015 hours; the last 807 ms are dropped.
  EXPECT_EQ(TextOf(json.GetStringRef()), "2562047788015:12:55");
  text.Clear();
  VDuration(INT64_MAX).GetFormattedString(text);  // the days cut to 32 bits
  // 106751991167 days cut to 32 bits become -622191233, while the fields after them stay positive.
  // The expected text is computed with the same cut.
  EXPECT_EQ(TextOf(text), std::to_string(static_cast<int32_t>(INT64_MAX / VDuration::kDay)) + ":7:12:55:807");
}

TEST(VDuration, FlatAndStreamForms) {
  // Eight different bytes make the order visible: the stream form asked for with true begins with
  // the highest byte, and the unswapped form read below begins with the lowest.
  VDuration duration(0x0102030405060708);
  EXPECT_EQ(StreamForm(duration, true), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  VDuration read;
  read.SetNull(true);
  EXPECT_EQ(ReadStreamForm(read, Bytes{8, 7, 6, 5, 4, 3, 2, 1}), VE_OK);
  EXPECT_EQ(read.ConvertToMilliseconds(), 0x0102030405060708);
  EXPECT_TRUE(read.IsNull());  // the null flag is not streamed

  const int64_t flat = -5;
  // The flat form is the bare 8-byte count, with no length or flags around it. LoadFromPtr builds
  // a new value, which the caller must delete.
  std::unique_ptr<VValue> loaded(VDuration::sInfo.LoadFromPtr(&flat));
  EXPECT_EQ(static_cast<VDuration&>(*loaded).ConvertToMilliseconds(), -5);
  const int64_t other = 3;
  // Compares two flat counts in place, without building durations, and by sign: -5 is smaller than
  // 3.
  EXPECT_EQ(VDuration::sInfo.CompareTwoPtrToData(&flat, &other), CR_SMALLER);
  EXPECT_EQ(VValue::ValueInfoFromValueKind(VK_DURATION), &VDuration::sInfo);
}
