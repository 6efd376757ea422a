/*
 * Formats dates, times and durations for one dialect and supplies the month and weekday names,
 * number symbols, AM/PM texts and patterns that belong to it. The locale ID is worked out on first
 * use and then kept, and the calls that depend on the locale start from it. Formatting makes a new
 * platform formatter for each call, while the calendar names are loaded into lists held by the
 * object. Both caches are filled under the same mutex and published through their own atomic flag,
 * so later readers need no lock. Case mapping stands apart and uses neither the locale nor the
 * caches.
 */
#include "memory_strings/mac/XMacIntlMgr.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "memory_strings/VIntlMgr.h"
#include "memory_strings/VString.h"
#include "platform/ICUDateFormat.h"
#include "platform/PlatformLanguages.h"
#include "values/VDuration.h"
#include "values/VTime.h"

namespace qorv {

namespace {

// Both types are 16-bit code units, so the buffer is passed on as it is; the length goes with it,
// in units.
void SetText(VString& outText, const std::u16string& inText) {
  outText.FromUniString(reinterpret_cast<const UniChar*>(inText.data()), static_cast<int>(inText.size()));
}

// A value outside the three formats gives eDateStyleNone, on which FormatDate returns without
// touching its output.
platform::EDateStyle DateStyleOf(EOSFormats inFormat) {
  switch (inFormat) {
    case eOS_SHORT_FORMAT: return platform::eDateStyleShort;
    case eOS_MEDIUM_FORMAT: return platform::eDateStyleMedium;
    // The long format is the full date, weekday included.
    case eOS_LONG_FORMAT: return platform::eDateStyleFull;
  }
  return platform::eDateStyleNone;
}

// Unlike for dates, the long format stays eDateStyleLong here and not the full style.
platform::EDateStyle TimeStyleOf(EOSFormats inFormat) {
  switch (inFormat) {
    case eOS_SHORT_FORMAT: return platform::eDateStyleShort;
    case eOS_MEDIUM_FORMAT: return platform::eDateStyleMedium;
    case eOS_LONG_FORMAT: return platform::eDateStyleLong;
  }
  return platform::eDateStyleNone;
}

}  // namespace

XMacIntlMgr::XMacIntlMgr(DialectCode inDialect) : fDialect(inDialect) {}

// Only the dialect is taken over. The copy starts with its flags unset and works out its own
// locale ID and calendar names when first asked.
XMacIntlMgr::XMacIntlMgr(const XMacIntlMgr& inOther) : VObject(inOther), fDialect(inOther.fDialect) {}

XMacIntlMgr::~XMacIntlMgr() = default;

// ------------------------------------------------------------ locale

std::string XMacIntlMgr::CreateLocaleID(DialectCode inDialect) {
  VString tag;
  if (!VIntlMgr::GetBCP47LanguageCode(inDialect, tag)) return std::string();
  std::string ascii;
  ascii.reserve(static_cast<size_t>(tag.GetLength()));
  for (int32_t index = 0; index < tag.GetLength(); ++index) {
    UniChar unit = tag.GetCPointer()[index];
    // The tag is narrowed to char and passed as a C string: a unit above 0x7F would change its
    // value and a zero would cut the tag short, so either gives an empty ID.
    if (unit == 0 || unit > 0x7F) return std::string();
    ascii.push_back(static_cast<char>(unit));
  }
  return platform::LocaleIDFromLanguageTag(ascii.c_str());
}

// Double-checked initialisation: the lock is taken only until the ID exists. The returned pointer
// refers to fLocaleID, which is not assigned again once the flag is set, so it stays good as long
// as the object lives.
const char* XMacIntlMgr::GetLocaleID() const {
  if (!fLocaleMade.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(fMutex);
    if (!fLocaleMade.load(std::memory_order_relaxed)) {
      std::string locale;
      // Only the dialect that code 0 resolves to may use the current locale, and only when the
      // languages agree, ignoring case. Any other dialect gets an ID built from its language tag.
      if (fDialect == VIntlMgr::ResolveDialectCode(0)) {
        std::string current = platform::GetCurrentLocaleID();
        const char* language = VIntlMgr::GetISO6391LanguageCode(fDialect);
        if (!current.empty() && language != nullptr &&
            ::strcasecmp(platform::LanguageOfLocaleID(current.c_str()).c_str(), language) == 0)
          locale = std::move(current);
      }
      if (locale.empty()) locale = CreateLocaleID(fDialect);
      fLocaleID = std::move(locale);
      // Set after the string is complete: a reader whose acquire load sees true also sees the
      // finished ID. An empty ID is kept too, and not tried again.
      fLocaleMade.store(true, std::memory_order_release);
    }
  }
  return fLocaleID.c_str();
}

// ------------------------------------------------------------ formatting

void XMacIntlMgr::FormatVTime(const VTime& inTime, VString& outText, platform::DateFormatter& inFormatter,
                              bool inUTC) {
  short year, month, day, hour, minute, second, millisecond;
  // The fields are read in UTC and turned into an absolute time as GMT, so the zone is applied
  // once, by the formatter. Without inUTC the formatter keeps the zone it was made with.
  inTime.GetUTCTime(year, month, day, hour, minute, second, millisecond);
  const double when = platform::AbsoluteTimeOfGMTFields(year, month, day, hour, minute, second);
  if (inUTC && !inFormatter.SetTimeZoneGMT()) return;
  std::u16string text;
  // When formatting fails, outText keeps its former content.
  if (inFormatter.Format(when, text)) SetText(outText, text);
}

void XMacIntlMgr::FormatVTime(const VTime& inTime, VString& outText, platform::EDateStyle inDateStyle,
                              platform::EDateStyle inTimeStyle, bool inUTC) const {
  auto formatter = platform::DateFormatter::CreateWithStyles(GetLocaleID(), inDateStyle, inTimeStyle);
  if (formatter) FormatVTime(inTime, outText, *formatter, inUTC);
}

void XMacIntlMgr::FormatVTimeWithTemplate(const VTime& inTime, VString& outText, const VString& inTemplate,
                                          bool inUTC) const {
  auto formatter =
      platform::DateFormatter::CreateWithTemplate(GetLocaleID(), inTemplate.GetCPointer(), inTemplate.GetLength());
  if (formatter) FormatVTime(inTime, outText, *formatter, inUTC);
}

void XMacIntlMgr::FormatDate(const VTime& inTime, VString& outText, EOSFormats inFormat, bool inUTC) const {
  const platform::EDateStyle style = DateStyleOf(inFormat);
  if (style != platform::eDateStyleNone) FormatVTime(inTime, outText, style, platform::eDateStyleNone, inUTC);
}

void XMacIntlMgr::FormatTime(const VTime& inTime, VString& outText, EOSFormats inFormat, bool inUTC) const {
  const platform::EDateStyle style = TimeStyleOf(inFormat);
  if (style != platform::eDateStyleNone) FormatVTime(inTime, outText, platform::eDateStyleNone, style, inUTC);
}

void XMacIntlMgr::FormatDuration(const VDuration& inDuration, VString& outText, EOSFormats inFormat) const {
  FormatVDuration(inDuration, outText, platform::eDateStyleNone, TimeStyleOf(inFormat));
}

void XMacIntlMgr::FormatVDuration(const VDuration& inDuration, VString& outText, platform::EDateStyle inDateStyle,
                                  platform::EDateStyle inTimeStyle) const {
  auto formatter = platform::DateFormatter::CreateWithStyles(GetLocaleID(), inDateStyle, inTimeStyle);
  if (!formatter) return;
  int days, hours, minutes, seconds, milliseconds;
  inDuration.GetDuration(days, hours, minutes, seconds, milliseconds);
  // The fields are made a time in GMT and shown in GMT: in the system's
  // zone its offset would be added to the duration.
  if (!formatter->SetTimeZoneGMT()) return;
  std::u16string text;
  if (formatter->Format(platform::AbsoluteTimeOfGMTFields(0, 0, days, hours, minutes, seconds), text))
    SetText(outText, text);
}

// ------------------------------------------------------------ calendar names

bool XMacIntlMgr::LoadCalendarSymbols() const {
  if (fSymbolsLoaded.load(std::memory_order_acquire)) return true;
  // Names are asked by Gregorian month and weekday numbers: a locale whose
  // own calendar is another (Islamic, Persian) would name other months.
  const std::string locale = platform::WithGregorianCalendar(GetLocaleID());
  // Taken only after GetLocaleID has returned, since that call may lock the same non-recursive
  // mutex.
  std::lock_guard<std::mutex> lock(fMutex);
  if (fSymbolsLoaded.load(std::memory_order_relaxed)) return true;
  struct Wanted {
    platform::ECalendarSymbols fWhich;
    Symbols* fSymbols;
  };
  const Wanted wanted[] = {{platform::eWeekdayNames, &fWeekdaySymbols},
                           {platform::eMonthNames, &fMonthSymbols},
                           {platform::eShortWeekdayNames, &fShortWeekdaySymbols},
                           {platform::eShortMonthNames, &fShortMonthSymbols}};
  // Only lists that are still empty are requested, so a new attempt after a partial failure keeps
  // the names already loaded.
  if (std::any_of(std::begin(wanted), std::end(wanted), [](const Wanted& w) { return w.fSymbols->empty(); })) {
    auto formatter =
        platform::DateFormatter::CreateWithStyles(locale.c_str(), platform::eDateStyleNone, platform::eDateStyleNone);
    if (formatter) {
      for (const Wanted& w : wanted)
        if (w.fSymbols->empty()) formatter->GetSymbols(w.fWhich, *w.fSymbols);
    }
  }
  const bool all = std::none_of(std::begin(wanted), std::end(wanted),
                                [](const Wanted& w) { return w.fSymbols->empty(); });
  // Published only when all four lists have content. From then on they are read without the lock
  // and must not change.
  if (all) fSymbolsLoaded.store(true, std::memory_order_release);
  return all;
}

// Months count from 1: month 1 reads element 0 and month 12 element 11. On failure the name is
// left empty.
bool XMacIntlMgr::GetMonthName(int inMonth, bool inAbbreviated, VString& outName) const {
  outName.Clear();
  if (inMonth < 1 || inMonth > 12 || !LoadCalendarSymbols()) return false;
  const Symbols& symbols = inAbbreviated ? fShortMonthSymbols : fMonthSymbols;
  if (static_cast<size_t>(inMonth) > symbols.size()) return false;
  SetText(outName, symbols[static_cast<size_t>(inMonth - 1)]);
  return true;
}

// Days count from 0 and index the list directly, so day 6 needs at least 7 entries; hence >= here
// where the months use >.
bool XMacIntlMgr::GetWeekDayName(int inDay, bool inAbbreviated, VString& outName) const {
  outName.Clear();
  if (inDay < 0 || inDay > 6 || !LoadCalendarSymbols()) return false;
  const Symbols& symbols = inAbbreviated ? fShortWeekdaySymbols : fWeekdaySymbols;
  if (static_cast<size_t>(inDay) >= symbols.size()) return false;
  SetText(outName, symbols[static_cast<size_t>(inDay)]);
  return true;
}

// ------------------------------------------------------------ case mapping

bool XMacIntlMgr::ToUpperLowerCase(const UniChar* inSource, int inLength, UniChar* outDestination, int& ioLength,
                                   bool inUpper) {
  // A null destination counts as no room, which lets a caller ask for the length alone.
  const int room = outDestination != nullptr ? std::max(ioLength, 0) : 0;
  std::u16string mapped;
  if (!platform::MapCase(inSource, inLength, inUpper, mapped)) {
    ioLength = 0;
    return false;
  }
  const int mappedLength = static_cast<int>(mapped.size());
  const int count = std::min(room, mappedLength);
  if (count > 0) std::memcpy(outDestination, mapped.data(), static_cast<size_t>(count) * sizeof(UniChar));
  // The full mapped length is reported even when the copy was cut: with room for 4 units and a
  // mapping of 7, 4 are copied, ioLength becomes 7 and the result is false. A failed mapping
  // reports 0 instead.
  ioLength = mappedLength;
  // A cut text is not a mapping: the caller learns the room it needs.
  if (mappedLength > room) return false;
  // An empty mapping is a success only for an empty source.
  return mappedLength != 0 || inLength == 0;
}

// ------------------------------------------------------------ locale texts

bool XMacIntlMgr::GetNumberSymbols(VString& outDecimal, VString& outGrouping, VString& outCurrency) const {
  std::u16string decimal, grouping, currency;
  // The three outputs are written only after the query succeeds, so a false result leaves them all
  // unchanged.
  if (!platform::GetNumberSymbols(GetLocaleID(), decimal, grouping, currency)) return false;
  // A locale without a region has only the generic currency sign.
  if (currency == u"\u00A4") currency = u"\u20AC";
  SetText(outDecimal, decimal);
  SetText(outGrouping, grouping);
  SetText(outCurrency, currency);
  return true;
}

bool XMacIntlMgr::GetAMPMSymbols(VString& outAM, VString& outPM) const {
  // A time style is requested because the AM/PM texts belong to the time part; no date is needed.
  auto formatter =
      platform::DateFormatter::CreateWithStyles(GetLocaleID(), platform::eDateStyleNone, platform::eDateStyleShort);
  std::u16string am, pm;
  if (!formatter || !formatter->GetAMPMSymbols(am, pm)) return false;
  SetText(outAM, am);
  SetText(outPM, pm);
  return true;
}

bool XMacIntlMgr::GetDefaultPattern(int inDateStyle, int inTimeStyle, VString& outPattern) const {
  // The integers are cast to the enum below, so both are first held to the range from
  // eDateStyleNone to eDateStyleFull, ends included.
  if (inDateStyle < platform::eDateStyleNone || inDateStyle > platform::eDateStyleFull ||
      inTimeStyle < platform::eDateStyleNone || inTimeStyle > platform::eDateStyleFull)
    return false;
  auto formatter = platform::DateFormatter::CreateWithStyles(
      GetLocaleID(), static_cast<platform::EDateStyle>(inDateStyle), static_cast<platform::EDateStyle>(inTimeStyle));
  std::u16string pattern;
  if (!formatter || !formatter->GetPattern(pattern)) return false;
  SetText(outPattern, pattern);
  return true;
}

}  // namespace qorv
