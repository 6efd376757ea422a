/*
 * Checks the date, locale and case helpers against literal results, so a change in their output or
 * in the locale data behind them shows here. Times travel as a double of milliseconds since 1970,
 * negative before it: built from calendar fields, then handed to a formatter. Bad input is
 * expected to come back as a null formatter, an empty string or false. The tests share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ICUDateFormat.h"

using namespace qorv::platform;

TEST(ICUDateFormat, AbsoluteTimeOfGMTFieldsCarriesOutOfRangeFields) {
  constexpr double kDay = 86400000.0;
  EXPECT_EQ(AbsoluteTimeOfGMTFields(1970, 1, 1, 0, 0, 0), 0.0);
  EXPECT_EQ(AbsoluteTimeOfGMTFields(2000, 1, 1, 0, 0, 0), 946684800000.0);
  EXPECT_EQ(AbsoluteTimeOfGMTFields(1969, 12, 31, 23, 59, 59), -1000.0);
  EXPECT_EQ(AbsoluteTimeOfGMTFields(2024, 3, 1, 0, 0, 0) - AbsoluteTimeOfGMTFields(2024, 2, 29, 0, 0, 0), kDay);
  // 1900 divides by 100 but not by 400, so it has no February 29 and these dates are one day
  // apart.
  EXPECT_EQ(AbsoluteTimeOfGMTFields(1900, 3, 1, 0, 0, 0) - AbsoluteTimeOfGMTFields(1900, 2, 28, 0, 0, 0), kDay);
  // Month 0 is the December before, day 0 the last day of the month before.
  EXPECT_EQ(AbsoluteTimeOfGMTFields(2020, 0, 1, 0, 0, 0), AbsoluteTimeOfGMTFields(2019, 12, 1, 0, 0, 0));
  EXPECT_EQ(AbsoluteTimeOfGMTFields(2020, 13, 1, 0, 0, 0), AbsoluteTimeOfGMTFields(2021, 1, 1, 0, 0, 0));
  EXPECT_EQ(AbsoluteTimeOfGMTFields(2020, 3, 0, 0, 0, 0), AbsoluteTimeOfGMTFields(2020, 2, 29, 0, 0, 0));
  // Hour 25 carries to 01:00 on January 2, then second -1 borrows back to 00:59:59.
  EXPECT_EQ(AbsoluteTimeOfGMTFields(2020, 1, 1, 25, 0, -1), AbsoluteTimeOfGMTFields(2020, 1, 2, 0, 59, 59));
  // Year 0 and before are proleptic Gregorian: 0000-03-01 is 719468 days
  // before 1970.
  EXPECT_EQ(AbsoluteTimeOfGMTFields(0, 3, 1, 0, 0, 0), -719468 * kDay);
}

TEST(ICUDateFormat, FormattersNeedALocaleAndKnownStyles) {
  EXPECT_EQ(DateFormatter::CreateWithStyles("", eDateStyleShort, eDateStyleNone), nullptr);
  EXPECT_EQ(DateFormatter::CreateWithStyles(nullptr, eDateStyleShort, eDateStyleNone), nullptr);
  EXPECT_EQ(DateFormatter::CreateWithStyles("fr_FR", static_cast<EDateStyle>(5), eDateStyleNone), nullptr);
  EXPECT_EQ(DateFormatter::CreateWithTemplate("fr_FR", nullptr, 3), nullptr);
  // The text is valid here, so only the negative length can cause the refusal.
  EXPECT_EQ(DateFormatter::CreateWithTemplate("fr_FR", reinterpret_cast<const qorv::platform::UniChar*>(u"y"), -1), nullptr);

  // Two none styles: an empty pattern that still has the symbols.
  auto formatter = DateFormatter::CreateWithStyles("fr_FR", eDateStyleNone, eDateStyleNone);
  ASSERT_NE(formatter, nullptr);
  // Filled beforehand so that a call returning true without clearing its output fails the check.
  std::u16string pattern = u"stale";
  ASSERT_TRUE(formatter->GetPattern(pattern));
  EXPECT_TRUE(pattern.empty());
  std::vector<std::u16string> names;
  ASSERT_TRUE(formatter->GetSymbols(eWeekdayNames, names));
  ASSERT_EQ(names.size(), 7u);
  // Index 0 is Sunday, whatever day the locale's week begins on.
  EXPECT_EQ(names[0], u"dimanche");
  std::u16string text = u"stale";
  ASSERT_TRUE(formatter->Format(0.0, text));
  EXPECT_TRUE(text.empty());
}

TEST(ICUDateFormat, FormatsInGMTWhenAsked) {
  auto formatter = DateFormatter::CreateWithStyles("de_DE", eDateStyleNone, eDateStyleMedium);
  ASSERT_NE(formatter, nullptr);
  // Has to come before Format: the expected hour is the GMT one given below.
  ASSERT_TRUE(formatter->SetTimeZoneGMT());
  std::u16string text;
  ASSERT_TRUE(formatter->Format(AbsoluteTimeOfGMTFields(2026, 5, 8, 14, 3, 9), text));
  EXPECT_EQ(text, u"14:03:09");
}

TEST(ICUDateFormat, LocaleIds) {
  EXPECT_EQ(LocaleIDFromLanguageTag("zh-TW"), "zh_TW");
  EXPECT_EQ(LocaleIDFromLanguageTag("en-US"), "en_US");
  EXPECT_EQ(LocaleIDFromLanguageTag(""), "");
  EXPECT_EQ(LocaleIDFromLanguageTag(nullptr), "");
  EXPECT_EQ(LanguageOfLocaleID("fr_CA@calendar=gregorian"), "fr");
  EXPECT_EQ(LanguageOfLocaleID(nullptr), "");
  EXPECT_EQ(WithGregorianCalendar("ar_SA"), "ar_SA@calendar=gregorian");
  // A calendar already named in the id is replaced, not joined by a second one.
  EXPECT_EQ(WithGregorianCalendar("th_TH@calendar=buddhist"), "th_TH@calendar=gregorian");
  EXPECT_EQ(WithGregorianCalendar(""), "");
}

TEST(ICUDateFormat, NumberSymbolsAndCaseMapping) {
  std::u16string decimal = u"kept", grouping = u"kept", currency = u"kept";
  EXPECT_FALSE(GetNumberSymbols("", decimal, grouping, currency));
  // A refused locale leaves the caller's text as it was.
  EXPECT_EQ(decimal, u"kept");
  ASSERT_TRUE(GetNumberSymbols("de_DE", decimal, grouping, currency));
  EXPECT_EQ(decimal, u",");
  EXPECT_EQ(grouping, u".");

  std::u16string mapped;
  // The length counts UTF-16 units. Six become seven, since the sharp s maps to two letters, so
  // the result can outgrow its input.
  ASSERT_TRUE(MapCase(reinterpret_cast<const qorv::platform::UniChar*>(u"stra\u00DFe"), 6, true, mapped));
  EXPECT_EQ(mapped, u"STRASSE");
  ASSERT_TRUE(MapCase(nullptr, 0, false, mapped));
  EXPECT_TRUE(mapped.empty());
  // Null passes as empty text only with length 0.
  EXPECT_FALSE(MapCase(nullptr, 2, false, mapped));
}
