/*
 * Formats dates and reads locale data through ICU's C interface. Both factories go through
 * OpenFormat, which opens an ICU formatter in the host's time zone with a calendar that is
 * Gregorian throughout, and _Adopt then hands it to a DateFormatter that closes it when destroyed.
 * Text comes back through ReadUString or a similar grow-and-retry step, and output arguments are
 * replaced only once everything has been read, so a failed call leaves them as they were.
 * Functions that return a locale id or language answer an empty string on failure. Times are
 * ICU's: milliseconds since 1970-01-01 GMT, as a double.
 */
#include "platform/ICUDateFormat.h"

#include <unicode/ucal.h>
#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/uloc.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <cstring>
#include <new>

namespace qorv::platform {

namespace {

UDateFormat* AsFormat(void* inFormat) { return static_cast<UDateFormat*>(inFormat); }

// A null id must not reach ICU, which would quietly use the process's default locale; an empty one
// would mean the root locale. Both are refused.
bool HasLocale(const char* inLocaleID) { return inLocaleID != nullptr && inLocaleID[0] != 0; }

// Runs an ICU call that writes UTF-16 into a buffer, once more with the room
// it asked for when the first buffer was too small.
template <class Call>
bool ReadUString(std::u16string& outText, Call inCall) {
  // inCall may run twice, so it must give the same text each time and have no other effect.
  UChar local[128];
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = inCall(local, static_cast<int32_t>(sizeof(local) / sizeof(local[0])), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
    std::u16string text(static_cast<size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    // The room is exactly the length ICU asked for, without a terminator. ICU then only sets a
    // warning, which U_FAILURE does not count as an error.
    int32_t written = inCall(text.data(), length, &status);
    if (U_FAILURE(status) || written != length) return false;
    outText.swap(text);
    return true;
  }
  if (U_FAILURE(status) || length < 0) return false;
  // The length decides, not a terminator: a text of exactly 128 units fills local and has none.
  outText.assign(local, static_cast<size_t>(length));
  return true;
}

// Changes a copy of the formatter's calendar (inChange(calendar, status))
// and gives it to the formatter when the change took; false when it did not.
template <class Change>
bool ChangeCalendar(UDateFormat* ioFormat, Change inChange) {
  UErrorCode status = U_ZERO_ERROR;
  // udat_getCalendar returns a calendar that still belongs to the formatter and is read-only,
  // hence the clone.
  UCalendar* calendar = ucal_clone(udat_getCalendar(ioFormat), &status);
  const bool cloned = U_SUCCESS(status) && calendar != nullptr;
  if (cloned) {
    inChange(calendar, &status);
    if (U_SUCCESS(status)) udat_setCalendar(ioFormat, calendar);
  }
  // udat_setCalendar makes its own copy, so the clone is closed here whether or not the change
  // took.
  if (calendar != nullptr) ucal_close(calendar);
  return cloned && U_SUCCESS(status);
}

// A locale id ICU wrote into a buffer; empty when it failed or the id did
// not fit.
std::string IDOrEmpty(const char* inBuffer, int32_t inLength, UErrorCode inStatus) {
  // The not-terminated warning means the id filled the buffer to its last byte. It counts as not
  // fitting, although ICU itself reports success.
  if (U_FAILURE(inStatus) || inStatus == U_STRING_NOT_TERMINATED_WARNING || inLength <= 0) return std::string();
  return std::string(inBuffer, static_cast<size_t>(inLength));
}

bool ToICUStyle(EDateStyle inStyle, UDateFormatStyle& outStyle) {
  switch (inStyle) {
    case eDateStyleNone: outStyle = UDAT_NONE; return true;
    case eDateStyleShort: outStyle = UDAT_SHORT; return true;
    case eDateStyleMedium: outStyle = UDAT_MEDIUM; return true;
    case eDateStyleLong: outStyle = UDAT_LONG; return true;
    case eDateStyleFull: outStyle = UDAT_FULL; return true;
  }
  // Reached only by a value outside the enumeration; outStyle is then not set and must not be
  // read.
  return false;
}

}  // namespace

// Asks the operating system's settings, not ICU's default zone, which is kept once determined and
// can be set by the program.
bool GetHostTimeZone(std::u16string& outZone) {
  return ReadUString(outZone, [](UChar* outBuffer, int32_t inRoom, UErrorCode* ioStatus) {
    return ucal_getHostTimeZone(outBuffer, inRoom, ioStatus);
  });
}

namespace {

// inPattern is read by ICU only when both styles are UDAT_PATTERN; otherwise it is null. The
// caller owns the result and closes it with udat_close.
UDateFormat* OpenFormat(const char* inLocaleID, UDateFormatStyle inTime, UDateFormatStyle inDate,
                        const std::u16string* inPattern) {
  std::u16string zone;
  const bool hasZone = GetHostTimeZone(zone) && !zone.empty();
  UErrorCode status = U_ZERO_ERROR;
  // The time style goes before the date style. A null zone makes ICU fall back to its default
  // zone, so an undetected host zone does not prevent opening.
  UDateFormat* format = udat_open(inTime, inDate, inLocaleID, hasZone ? zone.c_str() : nullptr,
                                  hasZone ? static_cast<int32_t>(zone.size()) : 0,
                                  inPattern != nullptr ? inPattern->c_str() : nullptr,
                                  inPattern != nullptr ? static_cast<int32_t>(inPattern->size()) : 0, &status);
  if (U_FAILURE(status)) {
    if (format != nullptr) udat_close(format);
    return nullptr;
  }
  // A time's fields are proleptic Gregorian; without this ICU would show
  // dates before October 1582 in the Julian calendar. Calendars other than
  // the Gregorian one refuse and stay as they are.
  if (format != nullptr) {
    ChangeCalendar(format, [](UCalendar* ioCalendar, UErrorCode* ioStatus) {
      // Moves the switch from Julian to Gregorian back to the earliest date ICU handles, so no
      // date lies before it.
      ucal_setGregorianChange(ioCalendar, U_DATE_MIN, ioStatus);
    });
  }
  return format;
}

int64_t FloorDiv(int64_t inValue, int64_t inDivisor) {
  int64_t quotient = inValue / inDivisor;
  // Division in C++ rounds toward zero; an inexact quotient of operands with different signs is
  // one too high for a floor. -1 / 12 gives 0 and becomes -1.
  if ((inValue % inDivisor != 0) && ((inValue < 0) != (inDivisor < 0))) --quotient;
  return quotient;
}

// Days from 1970-01-01 of a proleptic Gregorian date with month 1-12.
int64_t DaysFromCivil(int64_t inYear, int64_t inMonth, int64_t inDay) {
  // Years are counted from March, so the leap day comes last and does not shift the months before
  // it. January and February belong to the year before.
  const int64_t year = inYear - (inMonth <= 2 ? 1 : 0);
  const int64_t era = FloorDiv(year, 400);
  const int64_t yearOfEra = year - era * 400;
  // Days since March 1. The formula yields the month starts 0, 31, 61 and so on for March, April,
  // May.
  const int64_t dayOfYear = (153 * (inMonth + (inMonth > 2 ? -3 : 9)) + 2) / 5 + inDay - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 146097 is the days in 400 years, 719468 the days from 0000-03-01 to 1970-01-01. For 1970-01-01
  // itself: year 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080; 584388 + 135080 -
  // 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

}  // namespace

// Fields outside their usual ranges carry over instead of failing: day 0 is the last day of the
// month before, hour 24 is midnight of the next day.
double AbsoluteTimeOfGMTFields(int inYear, int inMonth, int inDay, int inHour, int inMinute, int inSecond) {
  int64_t year = inYear;
  int64_t month = inMonth;
  // Brings the month into 1-12, as DaysFromCivil needs. Month 0 gives carry -1, so December of the
  // year before; month 13 gives carry 1, so January of the next.
  const int64_t carry = FloorDiv(month - 1, 12);
  year += carry;
  month -= 12 * carry;
  const int64_t days = DaysFromCivil(year, month, 1) + (static_cast<int64_t>(inDay) - 1);
  // Widened before multiplying, since a large hour or minute count times its factor would overflow
  // an int.
  const int64_t seconds = days * 86400 + static_cast<int64_t>(inHour) * 3600 +
                          static_cast<int64_t>(inMinute) * 60 + inSecond;
  return static_cast<double>(seconds) * 1000.0;
}

// ------------------------------------------------------------ DateFormatter

std::unique_ptr<DateFormatter> DateFormatter::_Adopt(void* inFormat) {
  // Takes ownership of inFormat in every case: when the object cannot be allocated the format is
  // closed here. Null passes through, so callers need not check OpenFormat's result.
  if (inFormat == nullptr) return nullptr;
  std::unique_ptr<DateFormatter> formatter(new (std::nothrow) DateFormatter(inFormat));
  if (!formatter) udat_close(AsFormat(inFormat));
  return formatter;
}

std::unique_ptr<DateFormatter> DateFormatter::CreateWithStyles(const char* inLocaleID, EDateStyle inDateStyle,
                                                               EDateStyle inTimeStyle) {
  UDateFormatStyle date, time;
  // date and time are set only when both conversions succeed; the short-circuit returns before
  // either is read unset.
  if (!HasLocale(inLocaleID) || !ToICUStyle(inDateStyle, date) || !ToICUStyle(inTimeStyle, time)) return nullptr;
  // ICU refuses two none styles; the platform answers an empty pattern.
  if (date == UDAT_NONE && time == UDAT_NONE) {
    const std::u16string empty;
    return _Adopt(OpenFormat(inLocaleID, UDAT_PATTERN, UDAT_PATTERN, &empty));
  }
  return _Adopt(OpenFormat(inLocaleID, time, date, nullptr));
}

std::unique_ptr<DateFormatter> DateFormatter::CreateWithTemplate(const char* inLocaleID, const UniChar* inTemplate,
                                                                 int inLength) {
  if (!HasLocale(inLocaleID) || inLength < 0 || (inTemplate == nullptr && inLength > 0)) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  UDateTimePatternGenerator* generator = udatpg_open(inLocaleID, &status);
  if (U_FAILURE(status) || generator == nullptr) {
    if (generator != nullptr) udatpg_close(generator);
    return nullptr;
  }
  const UChar* skeleton = reinterpret_cast<const UChar*>(inTemplate);
  std::u16string pattern;
  bool found = ReadUString(pattern, [&](UChar* outBuffer, int32_t inRoom, UErrorCode* ioStatus) {
    // The template names the wanted fields, and the locale decides their order and punctuation:
    // "yMMMd" gives "MMM d, y" for en_US.
    return udatpg_getBestPattern(generator, skeleton != nullptr ? skeleton : u"", inLength, outBuffer, inRoom,
                                 ioStatus);
  });
  // The pattern is already a copy of our own, so the generator can go before the result is
  // checked.
  udatpg_close(generator);
  if (!found) return nullptr;
  return _Adopt(OpenFormat(inLocaleID, UDAT_PATTERN, UDAT_PATTERN, &pattern));
}

DateFormatter::~DateFormatter() { udat_close(AsFormat(fFormat)); }

// Replaces the host's zone set by OpenFormat. Times from AbsoluteTimeOfGMTFields then show the
// fields they were made of; in a zone two hours ahead, 12:00 would show as 14:00.
bool DateFormatter::SetTimeZoneGMT() {
  return ChangeCalendar(AsFormat(fFormat), [](UCalendar* ioCalendar, UErrorCode* ioStatus) {
    ucal_setTimeZone(ioCalendar, u"GMT", -1, ioStatus);
  });
}

bool DateFormatter::Format(double inAbsoluteTime, std::u16string& outText) const {
  return ReadUString(outText, [&](UChar* outBuffer, int32_t inRoom, UErrorCode* ioStatus) {
    return udat_format(AsFormat(fFormat), inAbsoluteTime, outBuffer, inRoom, nullptr, ioStatus);
  });
}

bool DateFormatter::GetPattern(std::u16string& outPattern) const {
  return ReadUString(outPattern, [&](UChar* outBuffer, int32_t inRoom, UErrorCode* ioStatus) {
    // False asks for the standard pattern letters, not the locale's own variants of them.
    return udat_toPattern(AsFormat(fFormat), false, outBuffer, inRoom, ioStatus);
  });
}

bool DateFormatter::GetSymbols(ECalendarSymbols inWhich, std::vector<std::u16string>& outSymbols) const {
  UDateFormatSymbolType type;
  int32_t first = 0;
  switch (inWhich) {
    case eMonthNames: type = UDAT_MONTHS; break;
    case eShortMonthNames: type = UDAT_SHORT_MONTHS; break;
    // ICU keeps an empty entry 0 before Sunday (UCAL_SUNDAY is 1).
    case eWeekdayNames: type = UDAT_WEEKDAYS; first = UCAL_SUNDAY; break;
    case eShortWeekdayNames: type = UDAT_SHORT_WEEKDAYS; first = UCAL_SUNDAY; break;
    default: return false;
  }
  const int32_t count = udat_countSymbols(AsFormat(fFormat), type);
  // Also keeps the reserve below from a negative size. For weekdays count is 8 and first is 1,
  // which leaves seven names, Sunday first.
  if (count <= first) return false;
  std::vector<std::u16string> symbols;
  symbols.reserve(static_cast<size_t>(count - first));
  for (int32_t index = first; index < count; ++index) {
    std::u16string symbol;
    if (!ReadUString(symbol, [&](UChar* outBuffer, int32_t inRoom, UErrorCode* ioStatus) {
          return udat_getSymbols(AsFormat(fFormat), type, index, outBuffer, inRoom, ioStatus);
        }))
      return false;
    symbols.push_back(std::move(symbol));
  }
  outSymbols.swap(symbols);
  return true;
}

bool DateFormatter::GetAMPMSymbols(std::u16string& outAM, std::u16string& outPM) const {
  if (udat_countSymbols(AsFormat(fFormat), UDAT_AM_PMS) < 2) return false;
  std::u16string am, pm;
  auto read = [&](int32_t inIndex, std::u16string& outSymbol) {
    return ReadUString(outSymbol, [&](UChar* outBuffer, int32_t inRoom, UErrorCode* ioStatus) {
      return udat_getSymbols(AsFormat(fFormat), UDAT_AM_PMS, inIndex, outBuffer, inRoom, ioStatus);
    });
  };
  // Index 0 is AM and 1 is PM. Both are read before either output changes.
  if (!read(0, am) || !read(1, pm)) return false;
  outAM.swap(am);
  outPM.swap(pm);
  return true;
}

// ------------------------------------------------------------ locale data

bool GetNumberSymbols(const char* inLocaleID, std::u16string& outDecimal, std::u16string& outGrouping,
                      std::u16string& outCurrency) {
  if (!HasLocale(inLocaleID)) return false;
  UErrorCode status = U_ZERO_ERROR;
  UNumberFormat* format = unum_open(UNUM_DECIMAL, nullptr, 0, inLocaleID, nullptr, &status);
  if (U_FAILURE(status) || format == nullptr) {
    if (format != nullptr) unum_close(format);
    return false;
  }
  std::u16string decimal, grouping, currency;
  auto read = [&](UNumberFormatSymbol inSymbol, std::u16string& outSymbol) {
    return ReadUString(outSymbol, [&](UChar* outBuffer, int32_t inRoom, UErrorCode* ioStatus) {
      return unum_getSymbol(format, inSymbol, outBuffer, inRoom, ioStatus);
    });
  };
  const bool read3 = read(UNUM_DECIMAL_SEPARATOR_SYMBOL, decimal) && read(UNUM_GROUPING_SEPARATOR_SYMBOL, grouping) &&
                     read(UNUM_CURRENCY_SYMBOL, currency);
  // The symbols are copies by now, so the format is closed once, on success and failure alike.
  unum_close(format);
  if (!read3) return false;
  outDecimal.swap(decimal);
  outGrouping.swap(grouping);
  outCurrency.swap(currency);
  return true;
}

bool MapCase(const UniChar* inSource, int inLength, bool inUpper, std::u16string& outMapped) {
  if (inLength < 0 || (inSource == nullptr && inLength > 0)) return false;
  if (inLength == 0) {
    outMapped.clear();
    return true;
  }
  const UChar* source = reinterpret_cast<const UChar*>(inSource);
  auto map = [&](UChar* outBuffer, int32_t inRoom, UErrorCode* ioStatus) {
    // "" is the root locale: no language rules (a null id would take the
    // process's default locale, Turkish dotted i included).
    return inUpper ? u_strToUpper(outBuffer, inRoom, source, inLength, "", ioStatus)
                   : u_strToLower(outBuffer, inRoom, source, inLength, "", ioStatus);
  };
  // Most mappings keep the length, so the first try has just the source's room. Uppercasing "ß"
  // gives "SS": ICU reports an overflow with length 2, and the second call has room for both. The
  // separate buffer also lets inSource point into outMapped.
  std::u16string mapped(static_cast<size_t>(inLength), u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = map(mapped.data(), inLength, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR && length > inLength) {
    mapped.assign(static_cast<size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    int32_t written = map(mapped.data(), length, &status);
    if (written != length) return false;
  }
  if (U_FAILURE(status) || length < 0) return false;
  // Cuts off the unused end when the mapped text is shorter than the source.
  mapped.resize(static_cast<size_t>(length));
  outMapped.swap(mapped);
  return true;
}

std::string LocaleIDFromLanguageTag(const char* inTag) {
  if (inTag == nullptr || inTag[0] == 0) return std::string();
  char buffer[ULOC_FULLNAME_CAPACITY];
  int32_t parsed = 0;
  UErrorCode status = U_ZERO_ERROR;
  // Turns the hyphenated tag into ICU's form: "en-US" becomes "en_US".
  int32_t length = uloc_forLanguageTag(inTag, buffer, static_cast<int32_t>(sizeof(buffer)), &parsed, &status);
  return IDOrEmpty(buffer, length, status);
}

std::string WithGregorianCalendar(const char* inLocaleID) {
  if (!HasLocale(inLocaleID)) return std::string();
  char buffer[ULOC_FULLNAME_CAPACITY + ULOC_KEYWORD_AND_VALUES_CAPACITY];
  const size_t length = std::strlen(inLocaleID);
  // Leaves room for the terminator, which the copy below includes.
  if (length >= sizeof(buffer)) return std::string();
  std::memcpy(buffer, inLocaleID, length + 1);
  UErrorCode status = U_ZERO_ERROR;
  // Edits the id in place, hence the copy, and replaces a calendar already named:
  // "ja_JP@calendar=japanese" becomes "ja_JP@calendar=gregorian".
  int32_t written = uloc_setKeywordValue("calendar", "gregorian", buffer, static_cast<int32_t>(sizeof(buffer)), &status);
  return IDOrEmpty(buffer, written, status);
}

std::string LanguageOfLocaleID(const char* inLocaleID) {
  // Only null is refused, as ICU would answer with the default locale's language. An empty id has
  // no language and gives an empty string anyway; "pt_BR" gives "pt".
  if (inLocaleID == nullptr) return std::string();
  char buffer[ULOC_LANG_CAPACITY + 1];
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = uloc_getLanguage(inLocaleID, buffer, static_cast<int32_t>(sizeof(buffer)), &status);
  return IDOrEmpty(buffer, length, status);
}

}  // namespace qorv::platform
