/*
 * Exercises the text forms of a time value: RFC 3339, XML, JSON, RFC 822, digit runs, compiler
 * dates and the system's own formats. Many tests are tables of cases. A writer case builds a VTime
 * from UTC fields and compares the text it produces; a reader case parses a text, then checks the
 * null flag and the UTC fields. Readers can report success and still leave a null value, so the
 * return value and the flag are checked separately. Where the result depends on the time zone, a
 * ScopedTimeZone must be alive before the time is written or read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "memory_strings/VIntlMgr.h"
#include "memory_strings/VString.h"
#include "runtime/VTask.h"
#include "tests/values/ValueTestSupport.h"
#include "values/VTime.h"

using namespace qorv;
using qorv::testing::Fields;
using qorv::testing::MakeUTC;
using qorv::testing::ScopedTimeZone;
using qorv::testing::TextOf;
using qorv::testing::UTCOf;

namespace {

// Starts from a fresh VString on each call, so no text from an earlier case can carry over. The
// options go to the writer unchanged.
std::string Rfc3339(const VTime& inTime, uint32_t inOptions) {
  VString text;
  inTime.GetRfc3339String(text, inOptions);
  return TextOf(text);
}

// The one-digit month, minute and second show zero padding, and the 120 milliseconds tell the
// forms that keep the fraction from those that drop it. In Paris this moment reads 14:03:09, two
// hours on.
const Fields kMay17{2024, 5, 17, 12, 3, 9, 120};

}  // namespace

TEST(VTimeText, Rfc3339WriterInUTC) {
  const VTime time = MakeUTC(kMay17);
  struct Case {
    uint32_t options;
    const char* text;
  };
  // Bit 1 selects UTC and the Z, and wins over 2. Bit 4 writes the time alone, without
  // milliseconds, and wins over 8, which writes the date alone and wins over 16. Bit 16 replaces
  // the date with zeros, and 32 drops the milliseconds: 1 | 16 | 32 gives a zero date with whole
  // seconds.
  const Case cases[] = {
      {1, "2024-05-17T12:03:09.120Z"},
      {1 | 32, "2024-05-17T12:03:09Z"},
      {1 | 8, "2024-05-17"},
      {1 | 4, "12:03:09Z"},
      {1 | 16, "0000-00-00T12:03:09.120Z"},
      {1 | 4 | 8, "12:03:09Z"},
      {1 | 8 | 16, "2024-05-17"},
      {1 | 2, "2024-05-17T12:03:09.120Z"},
      {1 | 16 | 32, "0000-00-00T12:03:09Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(Rfc3339(time, c.options), c.text) << c.options;

  // The copy still holds May 17 under its null flag, so the zeros must come from the flag. The
  // same text, Z included, is expected for each of these options, even those that ask for a date
  // or a time alone.
  VTime null = time;
  null.SetNull(true);
  for (uint32_t options : {0u, 1u, 2u, 4u, 8u, 16u, 32u, 1u | 4u})
    EXPECT_EQ(Rfc3339(null, options), "0000-00-00T00:00:00Z");
}

TEST(VTimeText, Rfc3339WriterInLocalTimeUsesTheOffsetOfTheValuesDate) {
  struct Case {
    const char* zone;
    Fields utc;
    uint32_t options;
    const char* text;
  };
  // Without bit 1 the text is local wall time. Option 0 adds the offset and writes whole seconds;
  // bit 2 leaves out the offset and brings the milliseconds back unless 32 is set too. The two
  // October cases both print 02:30 and differ in the offset alone. In New York, 02:00 UTC less
  // five hours is 21:00 on the last day of the year before.
  const Case cases[] = {
      {"Europe/Paris", kMay17, 0, "2024-05-17T14:03:09+02:00"},
      {"Europe/Paris", kMay17, 2, "2024-05-17T14:03:09.120"},
      {"Europe/Paris", kMay17, 2 | 32, "2024-05-17T14:03:09"},
      {"Europe/Paris", kMay17, 8, "2024-05-17+02:00"},
      {"Europe/Paris", kMay17, 4, "14:03:09+02:00"},
      {"Europe/Paris", kMay17, 2 | 4, "14:03:09"},
      {"Europe/Paris", kMay17, 32, "2024-05-17T14:03:09+02:00"},
      // Winter and summer each with their own offset, whatever today is.
      {"Europe/Paris", {2024, 1, 15, 12, 0, 0, 0}, 0, "2024-01-15T13:00:00+01:00"},
      {"Europe/Paris", {2024, 10, 27, 0, 30, 0, 0}, 0, "2024-10-27T02:30:00+02:00"},
      {"Europe/Paris", {2024, 10, 27, 1, 30, 0, 0}, 0, "2024-10-27T02:30:00+01:00"},
      {"America/St_Johns", {2024, 1, 15, 12, 0, 0, 0}, 0, "2024-01-15T08:30:00-03:30"},
      {"America/New_York", {2024, 1, 1, 2, 0, 0, 5}, 2, "2023-12-31T21:00:00.005"},
      {"UTC", kMay17, 0, "2024-05-17T12:03:09+00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.zone << " " << c.options);
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(Rfc3339(MakeUTC(c.utc), c.options), c.text);
  }
}

TEST(VTimeText, Rfc3339Reader) {
  ScopedTimeZone zone("Europe/Paris");
  struct Case {
    const char* text;
    // The return value tells whether the text had a readable shape, the null flag whether it named
    // a real moment. "2024-02-30T00:00:00Z" is accepted but null; "garbage" is refused and null.
    bool result;
    bool null;
    Fields utc;
  };
  // Fractions are scaled and cut, not rounded: ".5" is 500 ms and ".9999" is 999. A bare date is
  // midnight UTC, although a date and time without a zone is local. An impossible bare date gives
  // the zero date, not null, while the same date with a time gives null. A zero date with a time
  // of day is a value, but all zeros is null, which matches what the writer produces for null.
  const Case cases[] = {
      {"2024-05-17T12:03:09.5Z", true, false, {2024, 5, 17, 12, 3, 9, 500}},
      {"2024-05-17T12:03:09.120Z", true, false, kMay17},
      {"2024-05-17T12:03:10.123Z", true, false, {2024, 5, 17, 12, 3, 10, 123}},
      {"2024-05-17T12:03:09.9999Z", true, false, {2024, 5, 17, 12, 3, 9, 999}},
      {"2024-05-17T14:03:09+02:00", true, false, {2024, 5, 17, 12, 3, 9, 0}},
      {"2024-05-17T14:03:09.120+02:00", true, false, kMay17},
      {"2024-05-17T12:03:09-05:30", true, false, {2024, 5, 17, 17, 33, 9, 0}},
      // The text's own offset, even when the zone's at that date differs.
      {"2024-01-15T13:00:00+02:00", true, false, {2024, 1, 15, 11, 0, 0, 0}},
      {"2024-01-01T00:30:00+01:00", true, false, {2023, 12, 31, 23, 30, 0, 0}},
      // No zone: local time at that date.
      {"2024-05-17T14:03:09", true, false, {2024, 5, 17, 12, 3, 9, 0}},
      {"2024-01-17T12:03:09.250", true, false, {2024, 1, 17, 11, 3, 9, 250}},
      {"2024-05-17", true, false, {2024, 5, 17, 0, 0, 0, 0}},
      {"2024-05-17+02:00", true, false, {2024, 5, 16, 22, 0, 0, 0}},
      {"2024-02-29T23:59:59Z", true, false, {2024, 2, 29, 23, 59, 59, 0}},
      {"2024-02-30", true, false, {0, 0, 0, 0, 0, 0, 0}},
      {"0000-00-00T10:00:00Z", true, false, {0, 0, 0, 10, 0, 0, 0}},
      {"12:30:15", true, false, {0, 0, 0, 12, 30, 15, 0}},
      {"12:30:15.25", true, false, {0, 0, 0, 12, 30, 15, 250}},
      {"12:30", true, false, {0, 0, 0, 12, 30, 0, 0}},
      {"3700", true, false, {0, 0, 0, 1, 1, 0, 0}},
      {"2024-02-30T00:00:00Z", true, true, {}},
      {"2023-02-29T10:00:00Z", true, true, {}},
      {"0000-00-00T00:00:00Z", true, true, {}},
      {"2024-05-17T24:00:00Z", true, true, {}},
      {"2024-05-17T24:00:00.500Z", true, true, {}},
      {"2024-05-17T12:60:00+02:00", true, true, {}},
      {"2024-05-17T12:00:60Z", true, true, {}},
      // Seconds beyond 16 bits must not wrap into range (65545 to 9, -65535
      // to 1).
      {"2024-05-17T12:00:65536Z", true, true, {}},
      {"2024-05-17T12:00:65545Z", true, true, {}},
      {"2024-05-17T12:00:-65535Z", true, true, {}},
      {"2024-05-17T14:00:65545+02:00", true, true, {}},
      {"2024-05-17T14:00:65545", true, true, {}},
      {"2024-05-17T12:00:99999999999Z", true, true, {}},
      // Characters of several bytes before the offset: it is still read
      // where its sign is.
      {"2024-05-17T14:03:09\xC3\xBC+02:00", true, false, {2024, 5, 17, 12, 3, 9, 0}},
      {"2024-05-17T12:03:09\xE2\x82\xAC-05:30", true, false, {2024, 5, 17, 17, 33, 9, 0}},
      {"2024-05-17T14:03:09+\xEF\xBC\x90\xEF\xBC\x92:00", false, true, {}},  // full-width digits
      {"\u00FC2024-05-17T12:03:09Z", false, true, {}},
      {"2024-05-17T12:03Z", false, true, {}},
      {"2024-05-17T12:03:09+0200", false, true, {}},
      {"", false, true, {}},
      {"garbage", false, true, {}},
      {"2024-05", false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The starting value is neither null nor zero, so a reader that left the flag or the old
    // fields alone would be noticed.
    VTime time = MakeUTC({2001, 1, 1, 1, 1, 1, 1});
    EXPECT_EQ(time.FromRfc3339String(VString(c.text)), c.result);
    EXPECT_EQ(time.IsNull(), c.null);
    if (!c.null) {
      EXPECT_EQ(UTCOf(time), c.utc);
    }
  }
  // The characters form a valid date, so the refusal has to come from the text's null flag.
  VString nullText("2024-05-17");
  nullText.SetNull(true);
  VTime time;
  EXPECT_FALSE(time.FromRfc3339String(nullText));
  EXPECT_TRUE(time.IsNull());
}

TEST(VTimeText, Rfc3339ReaderReadsTheFirst255BytesOnly) {
  ScopedTimeZone zone("Europe/Paris");
  const std::string full = "2024-05-17T14:03:09";
  struct Case {
    std::string text;
    bool result;
    Fields utc;
  };
  // The date and time take 19 bytes and the Z makes 20. With 234 spaces the two-byte character
  // fills bytes 255 and 256 and is split by the cut; with 235 it lies wholly beyond. With 240
  // spaces and no Z the offset starts at byte 260, so 14:03:09 is taken as Paris time, 12:03:09
  // UTC. The last text is a run of lead bytes with no date in it.
  const Case cases[] = {
      {full + "Z" + std::string(300, ' '), true, {2024, 5, 17, 14, 3, 9, 0}},
      // The offset lies past the cut: local time.
      {full + std::string(240, ' ') + "+05:00", true, {2024, 5, 17, 12, 3, 9, 0}},
      // A character of two bytes across the cut.
      {full + "Z" + std::string(234, ' ') + "\xC3\xBC", true, {2024, 5, 17, 14, 3, 9, 0}},
      {full + "Z" + std::string(235, ' ') + "\xC3\xBC", true, {2024, 5, 17, 14, 3, 9, 0}},
      {std::string(1000, '\xC3') + "\xBC", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    VTime time;
    EXPECT_EQ(time.FromRfc3339String(VString(c.text.c_str())), c.result);
    // Here refusal and null go together: each accepted text holds a real moment.
    EXPECT_EQ(time.IsNull(), !c.result);
    if (c.result) {
      EXPECT_EQ(UTCOf(time), c.utc);
    }
  }
}

TEST(VTimeText, Rfc3339WriterGivesAZeroDateTheCurrentOffset) {
  // Zones without daylight saving: their current offset is known.
  struct Case {
    const char* zone;
    uint32_t options;
    const char* text;
    Fields back;  // read back: the offset moves no time of day
  };
  const Fields whole{0, 0, 0, 10, 20, 30, 0};
  // The offset is written next to the zero date, yet the hour stays 10 on the way out and on the
  // way back. Applying it while reading would turn 10:20:30+09:00 into 01:20:30.
  const Case cases[] = {
      {"Asia/Tokyo", 0, "0000-00-00T10:20:30+09:00", whole},
      {"Asia/Tokyo", 4, "10:20:30+09:00", whole},
      {"Asia/Tokyo", 8, "0000-00-00+09:00", {0, 0, 0, 0, 0, 0, 0}},
      {"Asia/Kolkata", 0, "0000-00-00T10:20:30+05:30", whole},
      {"America/Panama", 0, "0000-00-00T10:20:30-05:00", whole},
      // Local mode: no offset, and the time of day is not moved.
      {"Asia/Tokyo", 2, "0000-00-00T10:20:30.400", {0, 0, 0, 10, 20, 30, 400}},
  };
  // The 400 ms survive in the local form alone; the offset forms write whole seconds, so those
  // cases read back with 0.
  const VTime timeOfDay = MakeUTC({0, 0, 0, 10, 20, 30, 400});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.zone << " " << c.options);
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(Rfc3339(timeOfDay, c.options), c.text);
    VTime back;
    EXPECT_TRUE(back.FromRfc3339String(VString(c.text)));
    EXPECT_FALSE(back.IsNull());
    EXPECT_EQ(UTCOf(back), c.back);
  }
}

TEST(VTimeText, Rfc3339RoundTripsKeepEveryMillisecond) {
  ScopedTimeZone zone("Europe/Paris");
  for (short ms = 0; ms < 1000; ++ms) {
    // This is the last second before Paris moves its clocks forward, 01:59:59 local. That wall
    // time occurs once, so the form without an offset can still be read back exactly.
    const VTime time = MakeUTC({2024, 3, 31, 0, 59, 59, ms});
    // Options 1 and 2 are the two that write milliseconds. Option 0 would lose them and is tested
    // apart, on whole seconds.
    for (uint32_t options : {1u, 2u}) {
      VString text;
      time.GetRfc3339String(text, options);
      VTime back;
      // A failed assertion ends the test here, so one fault does not print up to two thousand
      // messages.
      ASSERT_TRUE(back.FromRfc3339String(text)) << TextOf(text);
      ASSERT_EQ(UTCOf(back), UTCOf(time)) << TextOf(text);
    }
  }
  // The offset form (whole seconds) on both sides of the summer change.
  for (const Fields& fields : {Fields{2024, 3, 31, 0, 59, 59, 0}, Fields{2024, 3, 31, 1, 0, 0, 0},
                               Fields{2024, 10, 27, 0, 30, 0, 0}, Fields{2024, 10, 27, 1, 30, 0, 0}}) {
    const VTime time = MakeUTC(fields);
    VString text;
    // The spring moments print as 01:59:59+01:00 and 03:00:00+02:00. The autumn ones print as
    // 02:30:00+02:00 and 02:30:00+01:00, so reading them back works only if the offset in the text
    // is used and not the zone's own rule.
    time.GetRfc3339String(text, 0);
    VTime back;
    ASSERT_TRUE(back.FromRfc3339String(text));
    EXPECT_EQ(UTCOf(back), fields) << TextOf(text);
  }
}

TEST(VTimeText, XMLForms) {
  VTime time;
  // The reader takes an RFC 3339 text with or without the "!!" marks, as well as the
  // day!month!year form. One variable is used throughout, so each read must replace all that the
  // one before left, including the 120 ms when a bare date follows.
  EXPECT_TRUE(time.FromXMLString(VString("!!2024-05-17T12:03:09.120Z!!")));
  EXPECT_EQ(UTCOf(time), kMay17);
  EXPECT_TRUE(time.FromXMLString(VString("17!5!2024")));
  EXPECT_EQ(UTCOf(time), (Fields{2024, 5, 17, 0, 0, 0, 0}));
  EXPECT_TRUE(time.FromXMLString(VString("2024-05-17T12:03:09.120Z")));
  EXPECT_EQ(UTCOf(time), kMay17);
  // The value was valid before this call, so a failed read has to set the null flag itself. An
  // opening mark without the closing one is refused.
  EXPECT_FALSE(time.FromXMLString(VString("!!x")));
  EXPECT_TRUE(time.IsNull());
  EXPECT_FALSE(time.FromXMLString(VString("!!garbage!!")));

  VString text;
  // Option 1 writes UTC with milliseconds and no "!!" marks, a text that the reader above accepts.
  MakeUTC(kMay17).GetXMLString(text, 1);
  EXPECT_EQ(TextOf(text), "2024-05-17T12:03:09.120Z");
}

TEST(VTimeText, JSONForms) {
  const VTime midnight = MakeUTC({2024, 5, 17, 0, 0, 0, 0});
  struct Case {
    uint32_t options;
    const char* text;
  };
  // The bits combine freely: 1 adds the quotes, 0x200 shortens a time at exact midnight to its
  // date, and 0x1000 puts "!!" on both sides. With 0x1201 the quotes go outside the marks.
  const Case cases[] = {
      {0, "2024-05-17T00:00:00.000Z"},
      {0x201, "\"2024-05-17\""},
      {0x200, "2024-05-17"},
      {0x1001, "\"!!2024-05-17T00:00:00.000Z!!\""},
      {0x1000, "!!2024-05-17T00:00:00.000Z!!"},
      {0x1201, "\"!!2024-05-17!!\""},
      {0x1, "\"2024-05-17T00:00:00.000Z\""},
  };
  for (const Case& c : cases) {
    VString text;
    EXPECT_EQ(midnight.GetJSONString(text, c.options), VE_OK);
    EXPECT_EQ(TextOf(text), c.text) << c.options;
  }
  VString text;
  MakeUTC(kMay17).GetJSONString(text, 0x200);  // not midnight: the full form
  EXPECT_EQ(TextOf(text), "2024-05-17T12:03:09.120Z");

  VJSONValue json;
  // Option 0 stores the full text as a JSON string, while option 1 stores a JSON date, which has
  // no time of day. The same VJSONValue is used for both, so the second call must also change its
  // type.
  MakeUTC(kMay17).GetJSONValue(json, 0);
  EXPECT_EQ(TextOf(json.GetStringRef()), "2024-05-17T12:03:09.120Z");
  MakeUTC(kMay17).GetJSONValue(json, 1);
  short year, month, day;
  ASSERT_TRUE(json.GetDate(&year, &month, &day));
  EXPECT_EQ((Fields{year, month, day, 0, 0, 0, 0}), (Fields{2024, 5, 17, 0, 0, 0, 0}));
  VTime null;
  null.SetNull(true);
  // A null time becomes JSON null, not a date of zeros.
  null.GetJSONValue(json, 1);
  EXPECT_TRUE(json.IsNull());

  // A JSON date reads back as midnight UTC, a string through the XML reader.
  VTime read = MakeUTC(kMay17);
  // 12:03:09.120 does not survive this path: only the calendar date is stored, so the value comes
  // back at 00:00.
  MakeUTC(kMay17).GetJSONValue(json, 1);
  EXPECT_EQ(read.FromJSONValue(json), VE_OK);
  EXPECT_EQ(UTCOf(read), (Fields{2024, 5, 17, 0, 0, 0, 0}));
  EXPECT_EQ(read.FromJSONValue(VJSONValue(VString("!!2024-05-17T12:03:09.120Z!!"))), VE_OK);
  EXPECT_EQ(UTCOf(read), kMay17);
  read.FromJSONValue(VJSONValue(JSON_null));
  EXPECT_TRUE(read.IsNull());
  // Unreadable text is still reported as VE_OK. A caller learns of the failure from IsNull, not
  // from the returned error.
  EXPECT_EQ(read.FromJSONString(VString("garbage")), VE_OK);
  EXPECT_TRUE(read.IsNull());
  EXPECT_EQ(read.FromJSONString(VString("\"x\"")), VE_OK);
}

TEST(VTimeText, Rfc822Forms) {
  VString text;
  // No zone is set up because this form is written in GMT from the UTC fields. Milliseconds have
  // no place in it, so the 120 of May 17 disappears below.
  MakeUTC({2000, 1, 1, 0, 0, 0, 0}).GetRfc822String(text);
  EXPECT_EQ(TextOf(text), "Sat, 01 Jan 2000 00:00:00 GMT");
  MakeUTC(kMay17).GetRfc822String(text);
  EXPECT_EQ(TextOf(text), "Fri, 17 May 2024 12:03:09 GMT");
  VTime null;
  null.SetNull(true);
  // A null time keeps the layout, with the day and month names empty and the numbers zero.
  null.GetRfc822String(text);
  EXPECT_EQ(TextOf(text), ", 00  0000 00:00:00 GMT");

  struct Case {
    const char* text;
    bool null;
    Fields utc;
  };
  // The weekday name and the time are optional. An empty text gives the zero date and is not null,
  // whereas an unknown month, February 29 outside a leap year or hour 25 gives null.
  const Case cases[] = {
      {"Fri, 17 May 2024 12:03:09 GMT", false, {2024, 5, 17, 12, 3, 9, 0}},
      {"17 May 2024 12:03:09 +0200", false, {2024, 5, 17, 12, 3, 9, 0}},  // the zone is not read
      {"Thu, 29 Feb 2024", false, {2024, 2, 29, 0, 0, 0, 0}},
      {"", false, {0, 0, 0, 0, 0, 0, 0}},
      {"17 Foo 2024", true, {}},
      {"29 Feb 2023", true, {}},
      {"17 May 2024 25:00:00", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VTime time = MakeUTC(kMay17);
    // Starting from null means a good text must clear the flag, and the May 17 fields underneath
    // must be replaced, down to the milliseconds.
    time.SetNull(true);
    time.FromRfc822String(VString(c.text));
    EXPECT_EQ(time.IsNull(), c.null);
    if (!c.null) {
      EXPECT_EQ(UTCOf(time), c.utc);
    }
  }
}

TEST(VTimeText, DigitRunsAndSimpleDates) {
  struct Case {
    const char* text;
    bool null;
    Fields utc;
  };
  // Separators matter little: runs of digits are taken in the order year, month, day, hour,
  // minute, second, millisecond, and numbers after the seventh are dropped. The numbers are taken
  // as UTC. In the day!month!year form the order is reversed. Month 13 gives null.
  const Case cases[] = {
      {"2024-05-17 14:03:09:120", false, {2024, 5, 17, 14, 3, 9, 120}},
      {"", false, {0, 0, 0, 0, 0, 0, 0}},
      {"17!5!2024", false, {2024, 5, 17, 0, 0, 0, 0}},
      {"2024/05/17 10!", false, {2024, 5, 17, 0, 0, 0, 0}},  // the '!' ends it, "10" dropped
      {"2024 5 17 1 2 3 4 5 6", false, {2024, 5, 17, 1, 2, 3, 4}},
      {"2024-13-01", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VTime time;
    time.FromString(VString(c.text));
    EXPECT_EQ(time.IsNull(), c.null);
    if (!c.null) {
      EXPECT_EQ(UTCOf(time), c.utc);
    }
  }

  VString text;
  // The form is day!month!year without padding, and the hour 5 is dropped, so reading it back
  // below gives midnight.
  MakeUTC({2000, 1, 1, 5, 0, 0, 0}).toSimpleDateString(text);
  EXPECT_EQ(TextOf(text), "1!1!2000");
  EXPECT_FALSE(text.IsNull());
  VTime null;
  null.SetNull(true);
  // Null carries over to the text itself: the VString becomes null, not merely empty.
  null.toSimpleDateString(text);
  EXPECT_TRUE(text.IsNull());
  VTime back;
  back.FromString(VString("1!1!2000"));
  EXPECT_EQ(UTCOf(back), (Fields{2000, 1, 1, 0, 0, 0, 0}));
}

TEST(VTimeText, LocalTexts) {
  ScopedTimeZone zone("Europe/Paris");
  VString text("x");
  // The layout is the one FromString reads, but this text is local while FromString takes numbers
  // as UTC. Feeding it back would therefore shift the value by the offset.
  MakeUTC(kMay17).GetStringLocalTime(text);
  EXPECT_EQ(TextOf(text), "2024-05-17 14:03:09:120");
  VTime null;
  null.SetNull(true);
  // The variable still holds the text written above, so the null time has to empty it.
  null.GetStringLocalTime(text);
  EXPECT_TRUE(text.IsEmpty());

  struct Case {
    const char* date;
    const char* time;
    bool null;
    Fields utc;
  };
  // The texts follow the layout of __DATE__ and __TIME__ and are read as local time. Noon in Paris
  // is 11:00 UTC in February and 10:00 in July, and one second past midnight falls on the day
  // before in UTC. Two spaces before a one-digit day and a lower-case month name are accepted.
  const Case cases[] = {
      {"Feb 29 2024", "12:00:00", false, {2024, 2, 29, 11, 0, 0, 0}},
      {"Jul  4 2024", "12:00:00", false, {2024, 7, 4, 10, 0, 0, 0}},
      {"jan  1 2024", "00:00:01", false, {2023, 12, 31, 23, 0, 1, 0}},
      {"Feb 29 2023", "12:00:00", true, {}},
      {"Foo 1 2024", "12:00:00", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    VTime time;
    time.FromCompilerDateTime(c.date, c.time);
    EXPECT_EQ(time.IsNull(), c.null);
    if (!c.null) {
      EXPECT_EQ(UTCOf(time), c.utc);
    }
  }
  VTime built;
  built.FromCompilerDateTime(__DATE__, __TIME__);
  EXPECT_FALSE(built.IsNull());
  // The macros change with each build, so the year can only be checked against a lower bound.
  EXPECT_GE(built.GetLocalYear(), 2024);
}

TEST(VTimeText, CompilerDateTimeRefusesNumbersBeyond16BitsAndOverlongTexts) {
  ScopedTimeZone zone("Europe/Paris");
  struct Case {
    std::string date, time;
    bool null;
    Fields utc;
  };
  // A cut text is not refused, it just has fewer parts: without its time, May 17 is midnight in
  // Paris, 22:00 UTC the day before. With 300 letters there is no date at all and the value is the
  // zero date. A number too large for its field makes the value null instead.
  const Case cases[] = {
      // Past 255 bytes the joined text is cut: here the time is lost.
      {"May 17 2024" + std::string(250, ' '), "12:00:00", false, {2024, 5, 16, 22, 0, 0, 0}},
      {std::string(300, 'x'), "12:00:00", false, {0, 0, 0, 0, 0, 0, 0}},
      // Numbers must not wrap into range: 65553 to 17, 67560 to 2024,
      // 65548 to 12.
      {"May 65553 2024", "12:00:00", true, {}},
      {"May 17 67560", "12:00:00", true, {}},
      {"May 17 2024", "65548:00:00", true, {}},
      {"May 17 2024", "12:00:99999999999999999999", true, {}},
      {"May 17 2024", std::string(300, '1'), true, {}},
  };
  for (const Case& c : cases) {
    // Some texts run to hundreds of characters, so the trace shows the first 20 of each.
    SCOPED_TRACE(c.date.substr(0, 20) + " " + c.time.substr(0, 20));
    VTime time;
    time.FromCompilerDateTime(c.date.c_str(), c.time.c_str());
    EXPECT_EQ(time.IsNull(), c.null);
    if (!c.null) {
      EXPECT_EQ(UTCOf(time), c.utc);
    }
  }
}

TEST(VTimeText, CompilerDateTimeKeepsOtherTokenizersApart) {
  ScopedTimeZone zone("Asia/Tokyo");
  // A caller part way through its own strtok keeps its place.
  char list[] = "first,second";
  // strtok writes into the array and keeps its position between calls. If FromCompilerDateTime
  // used strtok too, the call with nullptr below would go on in the wrong text instead of
  // returning "second".
  const char* first = std::strtok(list, ",");
  VTime time;
  time.FromCompilerDateTime("May 17 2024", "12:00:00");
  const char* second = std::strtok(nullptr, ",");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(first, "first");
  EXPECT_STREQ(second, "second");
  EXPECT_EQ(UTCOf(time), (Fields{2024, 5, 17, 3, 0, 0, 0}));

  // Threads reading different dates at once each get their own.
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int day = 1; day <= 4; ++day) {
    threads.emplace_back([day, &wrong] {
      const std::string date = "Jan " + std::to_string(day) + " 2024";
      // Many rounds make it likely that the threads overlap. Each uses its own day, so a mix-up
      // shows as a wrong date; 09:30 in Tokyo is 00:30 UTC on the same day.
      for (int i = 0; i < 200; ++i) {
        VTime read;
        read.FromCompilerDateTime(date.c_str(), "09:30:00");
        if (UTCOf(read) != Fields{2024, 1, short(day), 0, 30, 0, 0}) ++wrong;
      }
    });
  }
  // The count is final only after the joins, and destroying a thread that is still joinable would
  // end the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST(VTimeText, SystemFormattedTexts) {
  const VTime time = MakeUTC(kMay17);
  VIntlMgr* intl = VTask::GetCurrentIntlManager();
  ASSERT_NE(intl, nullptr);
  VString date, clock, both;
  // The expected parts come from the system at run time, since their layout depends on its
  // settings. Both must be non-empty, or the comparison below could pass on blank texts.
  intl->FormatDate(time, date, eOS_SHORT_FORMAT, true);
  intl->FormatTime(time, clock, eOS_SHORT_FORMAT, true);
  ASSERT_FALSE(date.IsEmpty());
  ASSERT_FALSE(clock.IsEmpty());
  time.FormatByOS(both, true);
  EXPECT_EQ(TextOf(both), TextOf(date) + " " + TextOf(clock));
  VString text;
  // GetString is expected to give the same text as FormatByOS with true, that is, the UTC one.
  time.GetString(text);
  EXPECT_EQ(TextOf(text), TextOf(both));

  VString outDate("x"), outTime("y");
  time.FormatByOS(outDate, outTime, true);
  EXPECT_EQ(TextOf(outDate), TextOf(date));
  EXPECT_EQ(TextOf(outTime), TextOf(clock));

  VTime null = time;
  null.SetNull(true);
  // Both outputs still hold the texts from above, so a null time must clear them and not just
  // return early.
  null.FormatByOS(outDate, outTime, false);
  EXPECT_TRUE(outDate.IsEmpty());
  EXPECT_TRUE(outTime.IsEmpty());
  null.GetString(text);
  EXPECT_TRUE(text.IsEmpty());
}

TEST(VTimeText, SystemFormattedTextsInTheSystemsZone) {
  // The local text of a time is the UTC text of its local wall time. The
  // clocks are mornings, whose "h:mm" reads the same in 12- and 24-hour
  // forms.
  struct Case {
    const char* zone;
    Fields utc, local;
    const char* clock;
  };
  const Case cases[] = {
      {"Europe/Paris", {2024, 5, 17, 7, 45, 9, 120}, {2024, 5, 17, 9, 45, 9, 120}, "9:45"},
      {"Europe/Paris", {2024, 1, 15, 7, 45, 0, 0}, {2024, 1, 15, 8, 45, 0, 0}, "8:45"},
      {"America/St_Johns", {2024, 1, 15, 12, 3, 0, 0}, {2024, 1, 15, 8, 33, 0, 0}, "8:33"},
      {"Asia/Tokyo", {2023, 12, 31, 23, 30, 0, 0}, {2024, 1, 1, 8, 30, 0, 0}, "8:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    ScopedTimeZone zone(c.zone);
    const VTime time = MakeUTC(c.utc);
    VString local, utc, wallClock;
    time.FormatByOS(local, false);
    time.FormatByOS(utc, true);
    // The local fields are stored as if they were UTC and formatted without a shift. This gives
    // the expected text in the system's own layout, whatever that is.
    MakeUTC(c.local).FormatByOS(wallClock, true);
    EXPECT_EQ(TextOf(local), TextOf(wallClock));
    // Guards against a flag without effect: if local and UTC came out alike, the comparison above
    // would prove nothing. The clock text then fixes the actual hour, such as 9:45 for 07:45 UTC
    // in a Paris summer.
    EXPECT_NE(TextOf(local), TextOf(utc));
    EXPECT_NE(TextOf(local).find(c.clock), std::string::npos) << TextOf(local);

    VString date("x"), clock("y"), wallDate, wallTime;
    // The overload with two outputs has to agree too, including the date: in Tokyo 23:30 UTC on
    // December 31 is already January 1.
    time.FormatByOS(date, clock, false);
    MakeUTC(c.local).FormatByOS(wallDate, wallTime, true);
    EXPECT_EQ(TextOf(date), TextOf(wallDate));
    EXPECT_EQ(TextOf(clock), TextOf(wallTime));
  }
}

TEST(VTimeText, JSONDatesKeepTheCalendarDateOnly) {
  VJSONValue date;
  // The time of day is dropped here. A JSON date counts as true and has 0 as its number, so
  // neither can be used to get the date back.
  date.SetTime(MakeUTC(kMay17));
  EXPECT_EQ(date.GetType(), JSON_date);
  EXPECT_TRUE(date.GetBool());
  EXPECT_EQ(date.GetNumber(), 0.0);
  VString text;
  date.GetString(text);
  EXPECT_EQ(TextOf(text), "2024-05-17");
  VJSONValue copy(date);
  short year, month, day;
  ASSERT_TRUE(copy.GetDate(&year, &month, &day));
  EXPECT_EQ(year, 2024);
  EXPECT_EQ(day, 17);
  copy.SetDate(2024, 2, 29);
  copy.GetString(text);
  EXPECT_EQ(TextOf(text), "2024-02-29");
  // Once the value is a number, GetDate fails and also zeroes its outputs; year still held 2024
  // from the call above.
  copy.SetNumber(1.0);
  EXPECT_FALSE(copy.GetDate(&year, &month, &day));
  EXPECT_EQ(year, 0);
  VTime null;
  null.SetNull(true);
  copy.SetTime(null);
  EXPECT_TRUE(copy.IsNull());
}
