#pragma once
// Linux stand-in for the platform's locale formatter: ICU date formatters
// (udat) by style or from a template, calendar symbols, a locale's number
// symbols and locale-independent case mapping. Locales are ICU locale ids
// ("fr_FR"); an empty id means no locale, and every call on it fails.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/PlatformUniChar.h"

namespace qorv::platform {

// Formatter styles, numbered as the platform numbers them.
enum EDateStyle : int {
  eDateStyleNone = 0,
  eDateStyleShort = 1,
  eDateStyleMedium = 2,
  eDateStyleLong = 3,
  eDateStyleFull = 4
};

// Calendar symbol arrays. Weekdays start with Sunday at index 0.
enum ECalendarSymbols : int { eMonthNames, eShortMonthNames, eWeekdayNames, eShortWeekdayNames };

// The system's zone as ICU reads it now (TZ, else /etc/localtime), so that a
// zone changed while the process runs is followed as the C library does.
bool GetHostTimeZone(std::u16string& outZone);

// Milliseconds since 1970-01-01 00:00 GMT of Gregorian fields read as GMT.
// Fields out of their ranges carry into the next larger one (month 0 is the
// December before, day 0 the last day of the month before), so any field
// values give a time.
double AbsoluteTimeOfGMTFields(int inYear, int inMonth, int inDay, int inHour, int inMinute, int inSecond);

class DateFormatter {
 public:
  // A formatter of the locale with the styles, in the system's time zone;
  // null when ICU cannot make it. Both styles none give an empty pattern
  // (which still carries the locale's symbols).
  static std::unique_ptr<DateFormatter> CreateWithStyles(const char* inLocaleID, EDateStyle inDateStyle,
                                                         EDateStyle inTimeStyle);
  // A formatter with the locale's best pattern for the template (pattern
  // letters naming the fields wanted, as "yMMMd").
  static std::unique_ptr<DateFormatter> CreateWithTemplate(const char* inLocaleID, const UniChar* inTemplate,
                                                           int inLength);
  ~DateFormatter();
  DateFormatter(const DateFormatter&) = delete;
  DateFormatter& operator=(const DateFormatter&) = delete;

  bool SetTimeZoneGMT();
  // The text of a time; false (text untouched) when ICU fails.
  bool Format(double inAbsoluteTime, std::u16string& outText) const;
  // The pattern in use, in ICU pattern letters.
  bool GetPattern(std::u16string& outPattern) const;
  bool GetSymbols(ECalendarSymbols inWhich, std::vector<std::u16string>& outSymbols) const;
  bool GetAMPMSymbols(std::u16string& outAM, std::u16string& outPM) const;

 private:
  explicit DateFormatter(void* inFormat) : fFormat(inFormat) {}
  static std::unique_ptr<DateFormatter> _Adopt(void* inFormat);

  void* fFormat;  // UDateFormat*
};

// The decimal and grouping separators and the currency symbol of a locale;
// false (outputs untouched) when ICU has no number format for it.
bool GetNumberSymbols(const char* inLocaleID, std::u16string& outDecimal, std::u16string& outGrouping,
                      std::u16string& outCurrency);

// Upper or lower case of the units without language rules (the root
// locale); one unit may become several. False when ICU fails.
bool MapCase(const UniChar* inSource, int inLength, bool inUpper, std::u16string& outMapped);

// The ICU id of a BCP 47 tag ("zh-TW" gives "zh_TW"); empty when ICU cannot
// read the tag.
std::string LocaleIDFromLanguageTag(const char* inTag);
// The id with the Gregorian calendar asked for ("ar_SA@calendar=gregorian");
// empty when ICU cannot add the keyword.
std::string WithGregorianCalendar(const char* inLocaleID);
// The language part of an ICU id ("fr" of "fr_CA@calendar=gregorian").
std::string LanguageOfLocaleID(const char* inLocaleID);

}  // namespace qorv::platform
