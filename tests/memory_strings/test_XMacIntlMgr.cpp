/*
 * Checks how XMacIntlMgr turns a dialect code into a locale, and the names, symbols, patterns and
 * formatted dates, times and durations it gives from that locale. Its case mapping is tested
 * separately, as a static call that uses no dialect. Each test runs under the fixture's
 * environment, and some lay a second ScopedEnvironment over it to change the regional formats or
 * the time zone. Texts are compared through Show, or first reduced by DateNumbers or WithoutSpaces
 * where locale data versions differ. Output strings often start as "stale" or "kept", so that a
 * cleared text can be told from an untouched one.
 */
#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "memory_strings/VIntlMgr.h"
#include "memory_strings/VString.h"
#include "memory_strings/mac/XMacIntlMgr.h"
#include "tests/memory_strings/ScopedEnvironment.h"
#include "tests/memory_strings/VStringTestSupport.h"
#include "values/VDuration.h"
#include "values/VTime.h"

using qorv::DialectCode;
using qorv::EOSFormats;
using qorv::UniChar;
using qorv::VDuration;
using qorv::VIntlMgr;
using qorv::VString;
using qorv::VTime;
using qorv::XMacIntlMgr;
using qorv::testing::Environment;
using qorv::testing::ScopedEnvironment;
using qorv::testing::Show;
using qorv::testing::U;

namespace {

constexpr DialectCode kFrench = 1036;   // fr-FR
constexpr DialectCode kGerman = 1031;   // de-DE
constexpr DialectCode kJapanese = 1041; // ja-JP
constexpr DialectCode kArabic = 1025;   // ar-SA
constexpr DialectCode kKorean = 1042;   // ko, no region

// The fields are read as UTC, so the instant is the same whatever TZ a test sets. Only the
// formatting call decides which zone is shown.
VTime MakeUTC(short inYear, short inMonth, short inDay, short inHour, short inMinute, short inSecond,
              short inMillisecond = 0) {
  VTime time;
  time.FromUTCTime(inYear, inMonth, inDay, inHour, inMinute, inSecond, inMillisecond);
  return time;
}

// The tests' managers get the locales of their dialects whatever the
// machine's settings: the system dialect is US English and the user's
// formats those of the C locale.
class XMacIntlMgrTest : public ::testing::Test {
 private:
  // A member of the fixture is built before the test body runs, so managers made in the body
  // already see these settings. LC_ALL is set here and takes precedence over LC_TIME, so a test
  // that wants its own LC_TIME has to clear LC_ALL as well.
  ScopedEnvironment fEnvironment{Environment{{"LANGUAGE", "en_US"},
                                             {"LC_ALL", "C.UTF-8"},
                                             {"LC_MESSAGES", nullptr},
                                             {"LC_TIME", nullptr},
                                             {"LANG", "C.UTF-8"}}};
};

// Expected texts with non-ASCII letters go through this too, so both sides of the comparison are
// written the same way.
std::string Narrow(const VString& inText) { return Show(inText); }

// A short date as its numbers ("08.05.26" with '.' gives {8, 5, 26}), years
// of four digits cut to two as locale data versions differ there; empty
// when the text is not numbers joined by the separator.
std::vector<int> DateNumbers(const VString& inText, char inSeparator) {
  std::vector<int> numbers;
  // True while the last unit read was a digit. It tells a digit that starts a new number from one
  // that extends the current one.
  bool inNumber = false;
  for (int index = 0; index < inText.GetLength(); ++index) {
    UniChar unit = inText.GetCPointer()[index];
    if (unit >= '0' && unit <= '9') {
      if (!inNumber) numbers.push_back(0);
      numbers.back() = numbers.back() * 10 + (unit - '0');
      inNumber = true;
    } else if (unit == static_cast<UniChar>(inSeparator) && inNumber) {
      // A separator counts only straight after a digit. One at the start, or two in a row, falls
      // through to the empty result.
      inNumber = false;
    } else {
      return {};
    }
  }
  // Covers both an empty text and one that ends with a separator, such as "8.5.".
  if (!inNumber) return {};
  for (int& number : numbers)
    if (number >= 100) number %= 100;
  // "08.05.2026" and "08.05.26" both arrive here as {8, 5, 26}, since 2026 % 100 is 26.
  return numbers;
}

using Numbers = std::vector<int>;

// Spaces in formatted times vary between locale data versions (U+0020,
// U+00A0, U+202F): only the other units are compared.
std::string WithoutSpaces(const VString& inText) {
  std::string out;
  for (int index = 0; index < inText.GetLength(); ++index) {
    UniChar unit = inText.GetCPointer()[index];
    if (unit == 0x20 || unit == 0xA0 || unit == 0x202F) continue;
    out += Show(VString(unit));
  }
  // "8. Mai 2026" comes back as "8.Mai2026", whichever of the three spaces the locale data uses.
  return out;
}

}  // namespace

// ------------------------------------------------------------ locale ids

TEST_F(XMacIntlMgrTest, LocaleOfADialectComesFromItsLanguageTag) {
  struct Case {
    DialectCode dialect;
    const char* locale;
  };
  // 1042 gives a language with no region, while 5000 and DC_NONE give an empty locale. Later tests
  // use 5000 as the dialect for which no locale can be made.
  const Case cases[] = {{kFrench, "fr_FR"}, {kGerman, "de_DE"}, {kJapanese, "ja_JP"}, {1028, "zh_TW"},
                        {2055, "de_CH"},    {kKorean, "ko"},    {5000, ""},           {qorv::DC_NONE, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialect);
    EXPECT_EQ(XMacIntlMgr::CreateLocaleID(c.dialect), c.locale);
  }
}

// The regional setting replaces the dialect's own locale only if the dialect is the system one and
// the languages match. The first block meets both conditions with en_GB; the second keeps en_US
// because the formats are German.
TEST_F(XMacIntlMgrTest, SystemDialectTakesTheUsersRegionalFormatsOfTheSameLanguage) {
  {
    // The fixture's LC_ALL would hide LC_TIME, so it is cleared here.
    ScopedEnvironment environment(
        Environment{{"LANGUAGE", "en_US"}, {"LC_ALL", nullptr}, {"LC_TIME", "en_GB.UTF-8"}});
    // A precondition for the rest of the block: unless 1033 is the system dialect, the regional
    // formats would not apply to it.
    ASSERT_EQ(VIntlMgr::ResolveDialectCode(0), 1033u);
    XMacIntlMgr english(1033);
    EXPECT_STREQ(english.GetLocaleID(), "en_GB");
    // British order: day first.
    VString date;
    english.FormatDate(MakeUTC(2026, 5, 8, 12, 0, 0), date, qorv::eOS_SHORT_FORMAT, true);
    // US order would give {5, 8, 26}, so this shows that the regional locale reaches the formatter
    // and not just the identifier.
    EXPECT_EQ(DateNumbers(date, '/'), (Numbers{8, 5, 26})) << Narrow(date);
    // Another dialect keeps its own locale.
    EXPECT_STREQ(XMacIntlMgr(kFrench).GetLocaleID(), "fr_FR");
  }
  {
    ScopedEnvironment environment(
        Environment{{"LANGUAGE", "en_US"}, {"LC_ALL", nullptr}, {"LC_TIME", "de_DE.UTF-8"}});
    ASSERT_EQ(VIntlMgr::ResolveDialectCode(0), 1033u);
    EXPECT_STREQ(XMacIntlMgr(1033).GetLocaleID(), "en_US");
  }
}

TEST_F(XMacIntlMgrTest, LocaleIsMadeOnceAndCopiesMakeTheirOwn) {
  XMacIntlMgr french(kFrench);
  const char* locale = french.GetLocaleID();
  // This compares addresses, not text: the second call has to return the same stored string.
  EXPECT_EQ(french.GetLocaleID(), locale);
  XMacIntlMgr copy(french);
  EXPECT_EQ(copy.GetDialectCode(), kFrench);
  EXPECT_STREQ(copy.GetLocaleID(), "fr_FR");
  // The copy's text is equal but its address differs, so it does not point into the original's
  // storage and can outlive it.
  EXPECT_NE(copy.GetLocaleID(), locale);
}

// ------------------------------------------------------------ calendar names

TEST_F(XMacIntlMgrTest, MonthNamesByNumber) {
  const char16_t* french[] = {u"janvier", u"février", u"mars",      u"avril",   u"mai",      u"juin",
                              u"juillet", u"août",    u"septembre", u"octobre", u"novembre", u"décembre"};
  XMacIntlMgr manager(kFrench);
  for (int month = 1; month <= 12; ++month) {
    VString name;
    EXPECT_TRUE(manager.GetMonthName(month, false, name));
    // Month numbers start at 1 and the array at 0, hence the subtraction.
    EXPECT_EQ(Narrow(name), Narrow(U(french[month - 1]))) << month;
  }
  VString name;
  EXPECT_TRUE(manager.GetMonthName(1, true, name));
  EXPECT_EQ(Narrow(name), "janv.");
  EXPECT_TRUE(XMacIntlMgr(kGerman).GetMonthName(3, false, name));
  EXPECT_EQ(Narrow(name), Narrow(U(u"März")));
  EXPECT_TRUE(XMacIntlMgr(kJapanese).GetMonthName(12, false, name));
  EXPECT_EQ(Narrow(name), Narrow(U(u"12月")));
}

TEST_F(XMacIntlMgrTest, WeekdayNamesStartOnSunday) {
  XMacIntlMgr manager(kFrench);
  VString name;
  EXPECT_TRUE(manager.GetWeekDayName(0, false, name));
  EXPECT_EQ(Narrow(name), "dimanche");
  EXPECT_TRUE(manager.GetWeekDayName(6, false, name));
  EXPECT_EQ(Narrow(name), "samedi");
  EXPECT_TRUE(manager.GetWeekDayName(1, true, name));
  EXPECT_EQ(Narrow(name), "lun.");
  // The weekday numbers of the time values index the names directly.
  EXPECT_TRUE(manager.GetWeekDayName(VTime::ComputeWeekDay(2026, 5, 8), false, name));
  // 8 May 2026 is a Friday, number 5 when Sunday is 0.
  EXPECT_EQ(Narrow(name), "vendredi");
  EXPECT_TRUE(XMacIntlMgr(kJapanese).GetWeekDayName(0, false, name));
  EXPECT_EQ(Narrow(name), Narrow(U(u"日曜日")));
}

// Months run from 1 to 12 and weekdays from 0 to 6. A failed request also clears the name, so a
// caller who ignores the result does not show an old one.
TEST_F(XMacIntlMgrTest, NamesOutOfRangeAreEmptyAndFalse) {
  XMacIntlMgr manager(kFrench);
  for (int month : {0, 13, -1, 1000}) {
    VString name("stale");
    EXPECT_FALSE(manager.GetMonthName(month, false, name)) << month;
    EXPECT_TRUE(name.IsEmpty());
    name = VString("stale");
    EXPECT_FALSE(manager.GetMonthName(month, true, name)) << month;
    EXPECT_TRUE(name.IsEmpty());
  }
  // 7 is the first value past Saturday. The largest int is there because adding 1 to it before the
  // range check would overflow.
  for (int day : {-1, 7, 8, 0x7FFFFFFF}) {
    VString name("stale");
    EXPECT_FALSE(manager.GetWeekDayName(day, false, name)) << day;
    EXPECT_TRUE(name.IsEmpty());
    name = VString("stale");
    EXPECT_FALSE(manager.GetWeekDayName(day, true, name)) << day;
    EXPECT_TRUE(name.IsEmpty());
  }
}

TEST_F(XMacIntlMgrTest, NamesAreGregorianWhateverTheLocalesCalendar) {
  // Saudi Arabia's formats use the Islamic calendar, whose first month is
  // not January.
  XMacIntlMgr manager(kArabic);
  VString name;
  ASSERT_TRUE(manager.GetMonthName(1, false, name));
  EXPECT_EQ(Narrow(name), Narrow(U(u"يناير")));
}

TEST_F(XMacIntlMgrTest, NamesWithoutALocaleFail) {
  XMacIntlMgr manager(5000);
  // Loading reports the failure itself, and the name requests below then fail even for numbers
  // that are in range.
  EXPECT_FALSE(manager.LoadCalendarSymbols());
  VString name("stale");
  EXPECT_FALSE(manager.GetMonthName(1, false, name));
  EXPECT_TRUE(name.IsEmpty());
  EXPECT_FALSE(manager.GetWeekDayName(1, false, name));
}

// No name is requested before the threads start, so the first load of the symbols can happen in
// several of them at once on the shared manager.
TEST_F(XMacIntlMgrTest, FirstNameRequestsFromSeveralThreadsAgree) {
  XMacIntlMgr manager(kFrench);
  // Sized before the threads start: each one writes only its own element, and the vector must not
  // reallocate while they run.
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (size_t index = 0; index < results.size(); ++index) {
    threads.emplace_back([&manager, &results, index] {
      for (int month = 1; month <= 12; ++month) {
        VString name;
        // Odd months ask for the full name and even ones for the short name, so both kinds are
        // requested concurrently.
        manager.GetMonthName(month, month % 2 == 0, name);
        results[index] += Narrow(name) + "|";
      }
    });
  }
  // The results may be read only after every thread has been joined.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& result : results) EXPECT_EQ(result, results.front());
  // Month 1 is odd and so comes in full: "janvier" and the bar make eight characters.
  EXPECT_EQ(results.front().substr(0, 8), "janvier|");
}

// ------------------------------------------------------------ formatting

TEST_F(XMacIntlMgrTest, FormatDateStylesInUTC) {
  const VTime time = MakeUTC(2026, 5, 8, 14, 3, 9);
  XMacIntlMgr french(kFrench), german(kGerman), japanese(kJapanese);
  VString text;
  german.FormatDate(time, text, qorv::eOS_SHORT_FORMAT, true);
  EXPECT_EQ(DateNumbers(text, '.'), (Numbers{8, 5, 26})) << Narrow(text);
  french.FormatDate(time, text, qorv::eOS_SHORT_FORMAT, true);
  EXPECT_EQ(DateNumbers(text, '/'), (Numbers{8, 5, 26})) << Narrow(text);
  japanese.FormatDate(time, text, qorv::eOS_SHORT_FORMAT, true);
  // The same day as above, but the Japanese order puts the year first.
  EXPECT_EQ(DateNumbers(text, '/'), (Numbers{26, 5, 8})) << Narrow(text);

  french.FormatDate(time, text, qorv::eOS_MEDIUM_FORMAT, true);
  EXPECT_NE(Narrow(text).find("mai"), std::string::npos) << Narrow(text);
  // The missing weekday is what separates the medium style from the long one below.
  EXPECT_EQ(Narrow(text).find("vendredi"), std::string::npos) << Narrow(text);
  // The long format is the full date, with the weekday.
  french.FormatDate(time, text, qorv::eOS_LONG_FORMAT, true);
  EXPECT_NE(Narrow(text).find("vendredi"), std::string::npos) << Narrow(text);
  EXPECT_NE(Narrow(text).find("2026"), std::string::npos) << Narrow(text);
}

TEST_F(XMacIntlMgrTest, FormatTimeStylesDropMilliseconds) {
  // With 999 milliseconds, a formatter that rounded would show second 10 instead of 9.
  const VTime time = MakeUTC(2026, 5, 8, 14, 3, 9, 999);
  XMacIntlMgr french(kFrench);
  VString text;
  french.FormatTime(time, text, qorv::eOS_SHORT_FORMAT, true);
  EXPECT_EQ(Narrow(text), "14:03");
  french.FormatTime(time, text, qorv::eOS_MEDIUM_FORMAT, true);
  EXPECT_EQ(Narrow(text), "14:03:09");
  french.FormatTime(time, text, qorv::eOS_LONG_FORMAT, true);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // What follows the seconds in the long style is left open.
  EXPECT_EQ(Narrow(text).rfind("14:03:09", 0), 0u) << Narrow(text);
}

// One text passes through all six calls, so a write by any of them would show at the end. The
// first two fail on the style, the other four on the missing locale.
TEST_F(XMacIntlMgrTest, UnknownFormatsAndMissingLocalesLeaveTheTextAlone) {
  const VTime time = MakeUTC(2026, 5, 8, 14, 3, 9);
  XMacIntlMgr french(kFrench), none(5000);
  VString text("kept");
  french.FormatDate(time, text, static_cast<EOSFormats>(3), true);
  french.FormatTime(time, text, static_cast<EOSFormats>(-1), true);
  none.FormatDate(time, text, qorv::eOS_SHORT_FORMAT, true);
  none.FormatTime(time, text, qorv::eOS_SHORT_FORMAT, false);
  none.FormatDuration(VDuration(1000), text, qorv::eOS_SHORT_FORMAT);
  none.FormatVTimeWithTemplate(time, text, VString("yMMdd"), true);
  EXPECT_EQ(Narrow(text), "kept");
}

// One manager is used under both zones, so the zone must be looked up when formatting and not kept
// from an earlier call.
TEST_F(XMacIntlMgrTest, LocalTimeFollowsTheSystemZoneAtTheValuesDate) {
  XMacIntlMgr french(kFrench);
  VString text;
  {
    ScopedEnvironment environment(Environment{{"TZ", "Europe/Paris"}});
    french.FormatTime(MakeUTC(2026, 5, 8, 14, 3, 9), text, qorv::eOS_SHORT_FORMAT, false);
    // Paris is two hours ahead of UTC in May and one hour ahead in January, so the offset has to
    // come from the formatted date and not from today's.
    EXPECT_EQ(Narrow(text), "16:03");
    french.FormatTime(MakeUTC(2026, 1, 8, 14, 3, 9), text, qorv::eOS_SHORT_FORMAT, false);
    EXPECT_EQ(Narrow(text), "15:03");
    // The date moves with the zone too.
    french.FormatDate(MakeUTC(2026, 12, 31, 23, 30, 0), text, qorv::eOS_SHORT_FORMAT, false);
    // 23:30 UTC on 31 December is 00:30 in Paris on 1 January 2027, so day, month and year all
    // change.
    EXPECT_EQ(DateNumbers(text, '/'), (Numbers{1, 1, 27})) << Narrow(text);
    french.FormatTime(MakeUTC(2026, 5, 8, 14, 3, 9), text, qorv::eOS_SHORT_FORMAT, true);
    // With the UTC flag set, TZ plays no part even though it is still Paris.
    EXPECT_EQ(Narrow(text), "14:03");
  }
  {
    ScopedEnvironment environment(Environment{{"TZ", "Asia/Tokyo"}});
    french.FormatTime(MakeUTC(2026, 5, 8, 14, 3, 9), text, qorv::eOS_SHORT_FORMAT, false);
    // Tokyo is nine hours ahead: 14:03 becomes 23:03.
    EXPECT_EQ(Narrow(text), "23:03");
  }
}

// A calendar that changes to Julian rules for dates before October 1582 would show another day for
// this instant.
TEST_F(XMacIntlMgrTest, DatesBeforeTheGregorianReformKeepTheirFields) {
  XMacIntlMgr french(kFrench);
  VString text;
  french.FormatVTimeWithTemplate(MakeUTC(1500, 3, 1, 12, 0, 0), text, VString("yMMdd"), true);
  EXPECT_EQ(Narrow(text), "01/03/1500");
}

TEST_F(XMacIntlMgrTest, FormatWithATemplateUsesTheLocalesOrder) {
  const VTime time = MakeUTC(2026, 5, 8, 14, 3, 9);
  VString text;
  XMacIntlMgr(kGerman).FormatVTimeWithTemplate(time, text, VString("yMMMMd"), true);
  // The template only names the wanted fields; the order and the dots come from the locale.
  // "yMMdd" gives day first in French above and year first in Japanese below.
  EXPECT_EQ(WithoutSpaces(text), "8.Mai2026");
  XMacIntlMgr(kJapanese).FormatVTimeWithTemplate(time, text, VString("yMMdd"), true);
  EXPECT_EQ(Narrow(text), "2026/05/08");
}

TEST_F(XMacIntlMgrTest, DurationsShowTheirOwnHoursInAnyZone) {
  XMacIntlMgr french(kFrench);
  // 1 h 30 min 5 s and 250 ms, or 5405250 ms. The rest below a second is dropped.
  VDuration duration(((1 * 60 + 30) * 60 + 5) * 1000 + 250);
  // 25 h 2 min. Taking away the whole day leaves the 01:02 expected below.
  VDuration overADay((25 * 60 + 2) * 60 * 1000);
  std::vector<std::string> texts;
  for (const char* zone : {"UTC", "Europe/Paris", "America/Los_Angeles"}) {
    // If a duration were formatted as a local time, its hours would move with each of these zones.
    ScopedEnvironment environment(Environment{{"TZ", zone}});
    SCOPED_TRACE(zone);
    VString text;
    french.FormatDuration(duration, text, qorv::eOS_SHORT_FORMAT);
    EXPECT_EQ(Narrow(text), "01:30");
    french.FormatDuration(duration, text, qorv::eOS_MEDIUM_FORMAT);
    EXPECT_EQ(Narrow(text), "01:30:05");
    // Days are not shown.
    french.FormatDuration(overADay, text, qorv::eOS_SHORT_FORMAT);
    EXPECT_EQ(Narrow(text), "01:02");
  }
  // No time style: an empty text.
  VString text("stale");
  // This differs from FormatDate and FormatTime, which leave the text alone for an unknown style.
  // Without a locale, FormatDuration leaves it alone too.
  french.FormatDuration(duration, text, static_cast<EOSFormats>(5));
  EXPECT_TRUE(text.IsEmpty());
}

// ------------------------------------------------------------ locale texts

TEST_F(XMacIntlMgrTest, NumberSymbols) {
  VString decimal, grouping, currency;
  ASSERT_TRUE(XMacIntlMgr(kGerman).GetNumberSymbols(decimal, grouping, currency));
  EXPECT_EQ(Narrow(decimal), ",");
  EXPECT_EQ(Narrow(grouping), ".");
  EXPECT_EQ(Narrow(currency), Narrow(U(u"€")));

  ASSERT_TRUE(XMacIntlMgr(kFrench).GetNumberSymbols(decimal, grouping, currency));
  EXPECT_EQ(Narrow(decimal), ",");
  // The grouping sign is checked only for being a single unit other than the decimal sign, since
  // which space French uses depends on the locale data.
  EXPECT_EQ(grouping.GetLength(), 1);
  EXPECT_NE(Narrow(grouping), ",");

  // A language without a region has only the generic currency sign.
  ASSERT_TRUE(XMacIntlMgr(kKorean).GetNumberSymbols(decimal, grouping, currency));
  EXPECT_EQ(Narrow(currency), Narrow(U(u"€")));

  VString kept("kept");
  // The same string stands for all three outputs, so writing any one of them would be noticed.
  EXPECT_FALSE(XMacIntlMgr(5000).GetNumberSymbols(kept, kept, kept));
  EXPECT_EQ(Narrow(kept), "kept");
}

TEST_F(XMacIntlMgrTest, AMPMSymbols) {
  VString am, pm;
  ASSERT_TRUE(XMacIntlMgr(kJapanese).GetAMPMSymbols(am, pm));
  EXPECT_EQ(Narrow(am), Narrow(U(u"午前")));
  EXPECT_EQ(Narrow(pm), Narrow(U(u"午後")));
  VString kept("kept");
  EXPECT_FALSE(XMacIntlMgr(5000).GetAMPMSymbols(kept, kept));
  EXPECT_EQ(Narrow(kept), "kept");
}

TEST_F(XMacIntlMgrTest, DefaultPatternsUseThePatternLetters) {
  // The order of the first 'd', 'M' and 'y' outside quotes.
  auto order = [](const VString& inPattern) {
    std::string letters;
    bool quoted = false;
    for (int index = 0; index < inPattern.GetLength(); ++index) {
      UniChar unit = inPattern.GetCPointer()[index];
      // Quoted parts of a pattern are literal text, and letters in them are not fields. A doubled
      // quote flips the flag twice and so leaves it as it was.
      if (unit == '\'') quoted = !quoted;
      if (!quoted && (unit == 'd' || unit == 'M' || unit == 'y') &&
          letters.find(static_cast<char>(unit)) == std::string::npos)
        letters += static_cast<char>(unit);
    }
    return letters;
  };
  VString pattern;
  ASSERT_TRUE(XMacIntlMgr(kGerman).GetDefaultPattern(1, 0, pattern));
  // "dd.MM.yy" reduces to "dMy", so the test does not depend on how many letters each field has.
  EXPECT_EQ(order(pattern), "dMy") << Narrow(pattern);
  ASSERT_TRUE(XMacIntlMgr(kJapanese).GetDefaultPattern(1, 0, pattern));
  EXPECT_EQ(order(pattern), "yMd") << Narrow(pattern);
  ASSERT_TRUE(XMacIntlMgr(kGerman).GetDefaultPattern(0, 1, pattern));
  // The first number is the date style and the second the time style. 0 leaves that part out, so
  // here only the time remains.
  EXPECT_EQ(Narrow(pattern), "HH:mm");
  ASSERT_TRUE(XMacIntlMgr(kFrench).GetDefaultPattern(4, 0, pattern));
  // Date style 4 includes the full weekday name, which the pattern letters write as EEEE.
  EXPECT_NE(Narrow(pattern).find("EEEE"), std::string::npos) << Narrow(pattern);

  VString kept("kept");
  // 5 and -1 lie just outside the accepted styles. A failure leaves the caller's pattern
  // unchanged.
  EXPECT_FALSE(XMacIntlMgr(kGerman).GetDefaultPattern(5, 0, kept));
  EXPECT_FALSE(XMacIntlMgr(kGerman).GetDefaultPattern(0, -1, kept));
  EXPECT_FALSE(XMacIntlMgr(5000).GetDefaultPattern(1, 0, kept));
  EXPECT_EQ(Narrow(kept), "kept");
}

// ------------------------------------------------------------ case mapping

namespace {

struct Mapped {
  bool result;
  // The length reported by the call. It exceeds the size of text when the result did not fit.
  int length;
  std::u16string text;  // the units written, up to the room
};

// Runs the mapping into a buffer of inRoom units followed by four guard units, and checks that the
// guards survive.
Mapped Map(const std::u16string& inSource, bool inUpper, int inRoom) {
  std::vector<UniChar> destination(static_cast<size_t>(inRoom) + 4, 0xBEEF);
  // Passed by reference: it goes in as the room available and comes back as the length of the
  // whole mapped text.
  int length = inRoom;
  bool result = XMacIntlMgr::ToUpperLowerCase(reinterpret_cast<const UniChar*>(inSource.data()),
                                              static_cast<int>(inSource.size()), destination.data(), length, inUpper);
  for (size_t index = static_cast<size_t>(inRoom); index < destination.size(); ++index)
    EXPECT_EQ(destination[index], 0xBEEF) << "written past the room at " << index;
  std::u16string text;
  // The reported length can be larger than the room, so reading is limited to the units that were
  // really available.
  for (int index = 0; index < std::min(inRoom, std::max(length, 0)); ++index) text += destination[static_cast<size_t>(index)];
  return {result, length, text};
}

}  // namespace

TEST_F(XMacIntlMgrTest, CaseMappingWithoutLanguageRules) {
  struct Case {
    std::u16string source;
    bool upper;
    std::u16string mapped;
  };
  const Case cases[] = {
      {u"abc", true, u"ABC"},
      {u"ÉCOLE", false, u"école"},
      {u"straße", true, u"STRASSE"},
      {u"\u0390", true, u"\u0399\u0308\u0301"},  // one unit becomes three
      {u"\u0130", false, u"i\u0307"},
      {u"i", true, u"I"},                        // no Turkish dotted capital
      {u"\U00010428", true, u"\U00010400"},      // a surrogate pair
      {u"\xD800x", true, u"\xD800X"},            // a lone surrogate passes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(U(c.source.c_str())));
    // Room to spare, and exactly the mapped length.
    for (int room : {static_cast<int>(c.mapped.size()) + 8, static_cast<int>(c.mapped.size())}) {
      Mapped m = Map(c.source, c.upper, room);
      EXPECT_TRUE(m.result);
      EXPECT_EQ(m.length, static_cast<int>(c.mapped.size()));
      EXPECT_EQ(m.text, c.mapped);
    }
  }
}

TEST_F(XMacIntlMgrTest, CaseMappingIgnoresTheProcessLocale) {
  char old[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  // The default locale belongs to the whole process, so its name is saved first and put back
  // below, before later tests can be affected.
  uloc_getName(nullptr, old, sizeof(old), &status);
  // Turkish rules would turn "i" into a dotted capital, which makes the influence of the default
  // locale visible.
  uloc_setDefault("tr_TR", &status);
  Mapped m = Map(u"i", true, 4);
  uloc_setDefault(old, &status);
  EXPECT_EQ(m.text, u"I");
}

TEST_F(XMacIntlMgrTest, CaseMappingThatDoesNotFitTellsTheRoomNeeded) {
  // Nothing is written past the room, and the cut text is not a success.
  Mapped m = Map(u"straße", true, 6);
  EXPECT_FALSE(m.result);
  // The sharp s becomes two letters, so six units need seven. The six that fit are still written.
  EXPECT_EQ(m.length, 7);
  EXPECT_EQ(m.text, u"STRASS");

  // Each unit maps to three, so 300 need 900. A room of 600 is too small even though it is twice
  // the source's length.
  std::u16string manyExpanding(300, u'\u0390');
  m = Map(manyExpanding, true, 600);
  EXPECT_FALSE(m.result);
  EXPECT_EQ(m.length, 900);
  m = Map(manyExpanding, true, 900);
  EXPECT_TRUE(m.result);
  EXPECT_EQ(m.text.size(), 900u);

  // Measuring with no destination.
  int length = 100;
  // The 100 passed in does not count as room when there is no destination. The result is false,
  // but the length still tells the two units needed.
  EXPECT_FALSE(XMacIntlMgr::ToUpperLowerCase(reinterpret_cast<const UniChar*>(u"ß"), 1, nullptr, length, true));
  EXPECT_EQ(length, 2);
}

TEST_F(XMacIntlMgrTest, CaseMappingOfEmptyAndInvalidSources) {
  UniChar destination[4] = {1, 2, 3, 4};
  int length = 4;
  // A null source is accepted when its length is 0: nothing to map is a success with an empty
  // result.
  EXPECT_TRUE(XMacIntlMgr::ToUpperLowerCase(nullptr, 0, destination, length, true));
  EXPECT_EQ(length, 0);
  length = 4;
  // A negative length, or a null source with a length above 0, is refused, and the length is set
  // to 0 so that no stale size remains.
  EXPECT_FALSE(XMacIntlMgr::ToUpperLowerCase(reinterpret_cast<const UniChar*>(u"ab"), -1, destination, length, true));
  EXPECT_EQ(length, 0);
  length = 4;
  EXPECT_FALSE(XMacIntlMgr::ToUpperLowerCase(nullptr, 3, destination, length, false));
  EXPECT_EQ(length, 0);
  // The first unit still has its initial value after the three calls, so none of them wrote to it.
  EXPECT_EQ(destination[0], 1);
}
