#pragma once
// The platform half of the international settings: the locale of a dialect,
// date, time and duration formatting, calendar names, locale texts and case
// mapping. On this system the platform is ICU (platform/ICUDateFormat.h) and
// a locale is an ICU locale id ("fr_FR").

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"

// The formatter of the platform layer stays out of the installed headers.
namespace qorv::platform {
class DateFormatter;
enum EDateStyle : int;
enum ECalendarSymbols : int;
}  // namespace qorv::platform

QORV_API_BEGIN
namespace qorv {

// Also declared by memory_strings/VIntlMgr.h, which includes this header.
using DialectCode = uint32_t;

class VDuration;
class VString;
class VTime;

enum EOSFormats : int32_t { eOS_SHORT_FORMAT = 0, eOS_MEDIUM_FORMAT = 1, eOS_LONG_FORMAT = 2 };

class XMacIntlMgr : public VObject {
 public:
  explicit XMacIntlMgr(DialectCode inDialect);
  // Copies only the dialect: the copy makes its own locale and symbols.
  XMacIntlMgr(const XMacIntlMgr& inOther);
  XMacIntlMgr& operator=(const XMacIntlMgr&) = delete;
  ~XMacIntlMgr() override;

  DialectCode GetDialectCode() const { return fDialect; }

  // The locale of the dialect's BCP 47 code; empty when the dialect has
  // none.
  static std::string CreateLocaleID(DialectCode inDialect);
  // The manager's locale, made on first use: for the system dialect the
  // user's current locale when it speaks the dialect's language (so that
  // the user's regional settings apply), else CreateLocaleID. Empty for no
  // locale; the pointer lives as long as the manager.
  const char* GetLocaleID() const;

  // The time's date (style short, medium or full) or time of day (short,
  // medium or long) in the manager's locale, in GMT or in the system's zone;
  // other formats, or a locale that cannot format, leave the text as it was.
  // Milliseconds are not shown.
  void FormatDate(const VTime& inTime, VString& outText, EOSFormats inFormat, bool inUTC) const;
  void FormatTime(const VTime& inTime, VString& outText, EOSFormats inFormat, bool inUTC) const;
  // The duration's hours, minutes and seconds as a time of day (short,
  // medium or long style); days are not shown.
  void FormatDuration(const VDuration& inDuration, VString& outText, EOSFormats inFormat) const;

  static void FormatVTime(const VTime& inTime, VString& outText, platform::DateFormatter& inFormatter, bool inUTC);
  void FormatVTime(const VTime& inTime, VString& outText, platform::EDateStyle inDateStyle,
                   platform::EDateStyle inTimeStyle, bool inUTC) const;
  // With the locale's best pattern for the template (pattern letters naming
  // the fields wanted, as "yMMMd").
  void FormatVTimeWithTemplate(const VTime& inTime, VString& outText, const VString& inTemplate, bool inUTC) const;
  void FormatVDuration(const VDuration& inDuration, VString& outText, platform::EDateStyle inDateStyle,
                       platform::EDateStyle inTimeStyle) const;

  // Month 1-12 and weekday 0 (Sunday) to 6, full or abbreviated. Out of
  // range, or without symbols, the name is emptied and the result is false.
  bool GetMonthName(int inMonth, bool inAbbreviated, VString& outName) const;
  bool GetWeekDayName(int inDay, bool inAbbreviated, VString& outName) const;
  // Loads the four symbol arrays still missing; true when all four are there.
  bool LoadCalendarSymbols() const;

  // Upper or lower case of the units without language rules. ioLength gives
  // the room of the destination and receives the mapped length, which may
  // exceed the source's (a unit can become three). At most the room is
  // written; when the mapped text does not fit, or the mapping fails, the
  // result is false and ioLength tells the room needed (0 on failure).
  static bool ToUpperLowerCase(const UniChar* inSource, int inLength, UniChar* outDestination, int& ioLength,
                               bool inUpper);

  // Locale texts (false, outputs untouched, when the locale cannot give
  // them). The generic currency sign U+00A4 is given as U+20AC.
  bool GetNumberSymbols(VString& outDecimal, VString& outGrouping, VString& outCurrency) const;
  bool GetAMPMSymbols(VString& outAM, VString& outPM) const;
  // Styles 0 none, 1 short, 2 medium, 3 long, 4 full: the formatter's
  // default pattern, in ICU pattern letters.
  bool GetDefaultPattern(int inDateStyle, int inTimeStyle, VString& outPattern) const;

 private:
  using Symbols = std::vector<std::u16string>;

  const Symbols* _GetSymbols(platform::ECalendarSymbols inWhich) const;

  DialectCode fDialect;
  // Made once, under fMutex, then only read: a manager shared by several
  // tasks may make its first request from any of them.
  mutable std::mutex fMutex;
  mutable std::atomic<bool> fLocaleMade{false};
  mutable std::string fLocaleID;
  mutable std::atomic<bool> fSymbolsLoaded{false};
  mutable Symbols fWeekdaySymbols;
  mutable Symbols fMonthSymbols;
  mutable Symbols fShortWeekdaySymbols;
  mutable Symbols fShortMonthSymbols;
};

}  // namespace qorv
QORV_API_END
