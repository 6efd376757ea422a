// The text forms of time stamps: RFC 3339 (also their XML and JSON forms),
// RFC 822, the system formatter's texts and the plainer readers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "json/VJSONValue.h"
#include "memory_strings/VIntlMgr.h"
#include "memory_strings/VString.h"
#include "memory_strings/VStringShared.h"
#include "runtime/VSystem.h"
#include "runtime/VTask.h"
#include "values/VTime.h"

namespace qorv {

namespace {

// Turns a VTime into text and back. The writers split the stored UTC fields, shift them to the
// local zone where asked, and print them; the readers scan text into separate numbers and hand
// those to the UTC or local setters, which decide whether they form a valid date. The XML and JSON
// methods funnel into the RFC 3339 pair, adding or removing quotation marks and "!!" markers.
// Because the setters judge validity, a reader can finish normally and still leave the value null.
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Indexed by GetWeekDay, which counts from 0 for Sunday, so the order must stay as it is.
constexpr const char* kWeekDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// FromRfc3339String turns this text back into null, so null survives a round trip.
constexpr const char kNullRfc3339[] = "0000-00-00T00:00:00Z";

// Computed in 64 bits because the hour may be far beyond a day: a plain count of 2147483647
// seconds gives 596523 hours, whose milliseconds do not fit 32 bits. The parts are not
// range-checked.
int64_t MillisecondsOfDay(int64_t inHour, int64_t inMinute, int64_t inSecond, int64_t inMillisecond) {
  return inHour * 3600000 + inMinute * 60000 + inSecond * 1000 + inMillisecond;
}

// The offset from UTC, in seconds, that turned the UTC fields into the
// local ones: the zone's offset at that date, not today's.
int32_t OffsetBetween(const int16_t* inUTC, const int16_t* inLocal) {
  // The day difference covers a change of date between the two clocks. For 23:30 UTC on December
  // 31 and 01:30 local on January 1, days is 1 and the clock difference is -79200, so the result
  // is 86400 - 79200 = 7200, or +02:00.
  const int64_t days = int64_t(VTime::ComputeJulianDay(inLocal[0], inLocal[1], inLocal[2])) -
                       VTime::ComputeJulianDay(inUTC[0], inUTC[1], inUTC[2]);
  const int64_t seconds = (int64_t(inLocal[3]) - inUTC[3]) * 3600 + (int64_t(inLocal[4]) - inUTC[4]) * 60 +
                          (int64_t(inLocal[5]) - inUTC[5]);
  return static_cast<int32_t>(days * 86400 + seconds);
}

// The milliseconds of the seconds text that sscanf read as a double, taken
// from its digits: a binary fraction would lose one now and then (10.123
// is 10.12299...). Digits past the third decimal are dropped.
int MillisecondsOfSecondsText(const char* inText) {
  // Skips the white space and sign that sscanf's %lf also accepts, so that both readings start at
  // the same digits.
  const char* p = inText;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  // The sign is kept because "-0.5" truncates to second 0; only the negative milliseconds still
  // show that the time is out of range.
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  while (*p >= '0' && *p <= '9') ++p;
  if (*p != '.') return 0;
  ++p;
  int milliseconds = 0;
  // Runs three times even when the digits end early, so missing decimals count as zeros: ".04"
  // gives 0, 4, then 40.
  for (int digit = 0; digit < 3; ++digit) {
    milliseconds *= 10;
    if (*p >= '0' && *p <= '9') milliseconds += *p++ - '0';
  }
  return negative ? -milliseconds : milliseconds;
}

// Writes the pieces of RFC 3339 texts as printf's "%0Nd" writes numbers,
// without its cost: every log line pays for one.
class Rfc3339Writer {
 public:
  // Callers keep the whole text within fText; the position simply moves on by one unit.
  void Put(char inChar) { *fEnd++ = static_cast<UniChar>(inChar); }
  void Number(int inValue, int inWidth) {
    // Most fields: one pair of digits, leading zero included.
    if (inWidth == 2 && inValue >= 0 && inValue < 100) {
      string_internals::PutDigitPair(fEnd, static_cast<uint32_t>(inValue));
      fEnd += 2;
      return;
    }
    // The sign takes one place of the width, as in printf: -5 at width 4 becomes "-005".
    if (inValue < 0) {
      Put('-');
      --inWidth;
    }
    const uint64_t magnitude = string_internals::Magnitude(inValue);
    const int length = string_internals::DecimalLength(magnitude);
    // Pads only up to the width. A longer number is written in full, never cut.
    for (; inWidth > length; --inWidth) Put('0');
    // fEnd moves past the number first, because the digits are filled in from its end towards its
    // start.
    fEnd += length;
    string_internals::WriteDecimalBackwards(fEnd, magnitude);
  }
  void Date(int inYear, int inMonth, int inDay) {
    Number(inYear, 4);
    Put('-');
    Number(inMonth, 2);
    Put('-');
    Number(inDay, 2);
  }
  void Time(int inHour, int inMinute, int inSecond) {
    Number(inHour, 2);
    Put(':');
    Number(inMinute, 2);
    Put(':');
    Number(inSecond, 2);
  }
  // "+hh:mm" or "-hh:mm", the seconds dropped.
  void Offset(int32_t inSeconds) {
    // The sign is written apart from the hours, since -1800 seconds has 0 hours and would
    // otherwise lose it: the result is "-00:30".
    Put(inSeconds < 0 ? '-' : '+');
    const int magnitude = std::abs(inSeconds);
    Number(magnitude / 3600, 2);
    Put(':');
    Number((magnitude % 3600) / 60, 2);
  }
  void Finish(VString& outString) const { outString.FromUniString(fText, static_cast<int>(fEnd - fText)); }

 private:
  // Seven 16-bit fields and an offset, separators included, need less.
  UniChar fText[96];
  // Points into this object's own buffer, so a copied writer would go on writing into the
  // original's text. Use one writer per text and do not copy it.
  UniChar* fEnd = fText;
};

}  // namespace

// ---------------------------------------------------------------- RFC 3339

void VTime::GetRfc3339String(VString& outString, uint32_t inOptions) const {
  if (IsNull()) {
    outString.FromCString(kNullRfc3339);
    return;
  }
  int16_t fields[7];
  GetUTCTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]);
  const bool utc = (inOptions & 1) != 0;
  // UTC wins when both 1 and 2 are set.
  const bool local = !utc && (inOptions & 2) != 0;
  int32_t offset = 0;
  if (!utc) {
    int16_t utcFields[7];
    // UTCToLocalTime overwrites its argument, and the offset can only be found by comparing the
    // fields before and after.
    std::memcpy(utcFields, fields, sizeof(fields));
    VSystem::UTCToLocalTime(fields);
    if (!local) {
      // A time of day without a date has no offset of its own.
      const bool converted = std::memcmp(utcFields, fields, sizeof(fields)) != 0 || fYear != 0 || fMonth != 0;
      // A dated value in a zone equal to UTC comes back unchanged, yet still takes the first
      // branch and gets offset 0.
      offset = converted ? OffsetBetween(utcFields, fields) : VSystem::GetGMTOffset(true);
    }
  }
  const int year = fields[0], month = fields[1], day = fields[2];
  const int hour = fields[3], minute = fields[4], second = fields[5];

  Rfc3339Writer text;
  // Option 4 wins over 8: with both set, the time alone is printed.
  const bool dateOnly = (inOptions & 4) == 0 && (inOptions & 8) != 0;
  if (inOptions & 4) {
    text.Time(hour, minute, second);
  } else if (dateOnly) {
    text.Date(year, month, day);
  } else {
    // Only the printed date is zeroed. The time was already converted with the value's real date,
    // so it keeps that date's offset.
    if (inOptions & 16)
      text.Date(0, 0, 0);
    else
      text.Date(year, month, day);
    text.Put('T');
    text.Time(hour, minute, second);
    // The offset form has no milliseconds.
    if ((utc || local) && (inOptions & 32) == 0) {
      text.Put('.');
      text.Number(fields[6], 3);
    }
  }
  // A UTC date alone carries no "Z", but the offset form adds its offset to every shape, the date
  // alone included ("2000-01-01+02:00").
  if (utc && !dateOnly)
    text.Put('Z');
  else if (!utc && !local)
    text.Offset(offset);
  text.Finish(outString);
}

// Chooses a form from the positions of 'T', ':' and '-', scans the numbers, then settles the zone.
// True means the text was understood, not that a value resulted: an hour of 25 in a full text
// passes the scan, is refused by the setter and leaves null, so callers who need a value must also
// test IsNull.
bool VTime::FromRfc3339String(const VString& inString) {
  if (inString.IsNull() || inString.IsEmpty()) {
    SetNull(true);
    return false;
  }
  char text[256];
  const size_t length = inString.ToBlock(text, sizeof(text), VTC_UTF_8, true, false);
  text[std::min(length, sizeof(text) - 1)] = 0;
  // Every position below is a byte position of this text, so that an offset
  // is read where its sign was found.
  auto positionOf = [&text](char inChar) {
    // Positions count from 1 and 0 means absent, so 'T' at 11 directly follows "yyyy-mm-dd" and a
    // dash at 5 follows a four-digit year.
    const char* found = std::strchr(text, inChar);
    return found != nullptr ? static_cast<int>(found - text) + 1 : 0;
  };

  enum Form { kFull, kZeroDateFull, kTime, kNumber, kDate };
  Form form;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, read = 0, secondsAt = -1;
  double seconds = 0.0;
  const int colon = positionOf(':'), dash = positionOf('-');
  if (positionOf('T') == 11) {
    // %n stores where the seconds begin and does not count in the result, so a complete text reads
    // 6. secondsAt stays -1 when scanning stops before that point.
    read = std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%n%lf", &year, &month, &day, &hour, &minute, &secondsAt, &seconds);
    form = kFull;
    if (year == 0 && month == 0 && day == 0) form = read == 6 ? kZeroDateFull : kTime;
  } else if (colon >= 3 && colon <= 5) {
    read = std::sscanf(text, "%d:%2d:%n%lf", &hour, &minute, &secondsAt, &seconds);
    form = kTime;
  } else if (dash != 5) {
    int count = 0;
    read = std::sscanf(text, "%d", &count);
    hour = count / 3600;
    minute = (count % 3600) / 60;
    // Reports the single number as a complete time, so that it passes the same count test as
    // "hh:mm:ss".
    if (read == 1) read = 3;
    form = kNumber;
  } else {
    read = std::sscanf(text, "%4d-%2d-%2d", &year, &month, &day);
    form = kDate;
  }
  const bool readSeconds = secondsAt >= 0 && ((form == kTime && read == 3) || read == 6);
  int second = readSeconds ? TruncateReal<int32_t>(seconds) : 0;
  int millisecond = readSeconds ? MillisecondsOfSecondsText(text + secondsAt) : 0;

  // A 'Z' anywhere takes precedence over an offset. The length test makes a bare "2000-01-01" UTC
  // midnight instead of local midnight.
  const bool isUTC = inString.GetLength() < 11 || std::strchr(text, 'Z') != nullptr;
  int offsetSign = 0;
  const char* offsetAt = std::strrchr(text, '+');
  if (offsetAt != nullptr) {
    offsetSign = 1;
  } else if ((offsetAt = std::strrchr(text, '-')) != nullptr) {
    // In dated forms the dashes at 5 and 8 belong to the date, so only one beyond 10 starts an
    // offset. In "2000-01-01T12:00:00-05:00" the last dash is at 20.
    const int threshold = form == kFull || form == kZeroDateFull || form == kDate ? 10 : 0;
    if (offsetAt - text + 1 > threshold) offsetSign = -1;
  }

  if ((year != 0 || month != 0 || day != 0) &&
      !(year <= 22000 && CheckDate(static_cast<short>(year), static_cast<short>(month), static_cast<short>(day)))) {
    // The time goes with an impossible date. "2023-02-30T10:00:00Z" therefore ends in the null
    // case below, while "2023-02-30" alone becomes the zero date.
    year = month = day = hour = minute = second = millisecond = 0;
  }

  // A full text needs all six numbers, a time needs hour and minute with seconds optional, and a
  // date needs all three.
  const bool accepted = ((form == kFull || form == kZeroDateFull) && read == 6) ||
                        ((form == kTime || form == kNumber) && (read == 2 || read == 3)) ||
                        (form == kDate && read == 3);
  if (!accepted) {
    SetNull(true);
    return false;
  }
  const bool noDate = year == 0 && month == 0 && day == 0;
  if ((form == kFull || form == kZeroDateFull) && noDate && hour == 0 && minute == 0 && second == 0 &&
      millisecond == 0) {
    // All zeros is the written form of null, hence true. The zero date at 0 milliseconds prints
    // the same zeros and so also reads back as null.
    SetNull(true);
    return true;
  }
  if (noDate) {
    // A time of day alone: no zone applies to it.
    _SetFields(0, 0, 0,
               static_cast<int32_t>(static_cast<uint32_t>(MillisecondsOfDay(hour, minute, second, millisecond))));
    SetNull(false);
    fFlags |= kDirtyFlag;
    return true;
  }

  // Out-of-range times must stay out of range in the 16-bit fields.
  auto field = [form](int inValue, int inLimit) {
    // A second of 65541 would wrap to 5 in 16 bits; clamped to 60 it is still refused. A date
    // alone takes midnight.
    return form == kDate ? int16_t(0) : static_cast<int16_t>(std::clamp(inValue, -1, inLimit));
  };
  int16_t fields[7] = {
      static_cast<int16_t>(year), static_cast<int16_t>(month), static_cast<int16_t>(day), field(hour, 24),
      field(minute, 60),          field(second, 60),           field(millisecond, 1000)};
  if (isUTC) {
    FromUTCTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]);
  } else if (offsetSign == 0) {
    _FromLocalFields(fields);
  } else {
    int offsetHours = 0, offsetMinutes = 0;
    // Both parts and the colon are required: "+02:00" is read, "+0200" yields one number and
    // fails.
    if (std::sscanf(offsetAt + 1, "%2d:%2d", &offsetHours, &offsetMinutes) < 2) {
      SetNull(true);
      return false;
    }
    // The text's wall time minus the text's own offset.
    FromUTCTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]);
    // "12:00:00+02:00" adds -7200 seconds and becomes 10:00 UTC. Null must be skipped because the
    // arithmetic counts it as -1 and would turn it into a real time.
    if (!IsNull()) AddSeconds(-offsetSign * (offsetHours * 60 + offsetMinutes) * 60);
  }
  return true;
}

// -------------------------------------------------------------- XML, JSON

void VTime::GetXMLString(VString& outString, uint32_t inOptions) const { GetRfc3339String(outString, inOptions); }

bool VTime::FromXMLString(const VString& inString) {
  const int length = inString.GetLength();
  if (length >= 3 && inString.GetUniChar(1) == '!' && inString.GetUniChar(2) == '!') {
    VString inner;
    // Position 3 and length - 4 cut two characters at each end. With 3 or 4 characters nothing
    // lies between, inner stays empty and the result is null.
    if (length > 4) inString.GetSubString(3, length - 4, inner);
    return FromRfc3339String(inner);
  }
  if (inString.FindUniChar('!', 1, false) != 0) {
    FromString(inString);
    return true;
  }
  return FromRfc3339String(inString);
}

VError VTime::GetJSONString(VString& outString, uint32_t inOptions) const {
  // 9 combines UTC (1) with the date alone (8). The resulting 10 characters are read back as UTC
  // midnight, so dropping the time loses nothing.
  const uint32_t rfcOptions = (inOptions & 0x200) != 0 && fMilliseconds == 0 ? 9 : 1;
  VString text;
  GetRfc3339String(text, rfcOptions);
  const bool quoted = (inOptions & 0x1) != 0, marked = (inOptions & 0x1000) != 0;
  outString.Clear();
  if (quoted) outString.AppendUniChar('"');
  if (marked) outString.AppendCString("!!");
  outString.AppendString(text);
  if (marked) outString.AppendCString("!!");
  if (quoted) outString.AppendUniChar('"');
  return VE_OK;
}

VError VTime::FromJSONString(const VString& inString, uint32_t) {
  // The result is not passed on: text that is not understood shows only as a null value, while the
  // returned error stays VE_OK.
  FromXMLString(inString);
  return VE_OK;
}

VError VTime::GetJSONValue(VJSONValue& outValue, uint32_t inOptions) const {
  if (IsNull()) {
    outValue.SetNull();
  } else if (inOptions & 0x1) {
    outValue.SetTime(*this);
  } else {
    VString text;
    // Passes 0 instead of inOptions, because 0x1 asks for a JSON date here but for quotation marks
    // in GetJSONString.
    GetJSONString(text, 0);
    outValue.SetString(text);
  }
  return VE_OK;
}

VError VTime::FromJSONValue(const VJSONValue& inValue) {
  if (inValue.IsNull()) {
    SetNull(true);
  } else {
    VString text;
    inValue.GetString(text);
    FromXMLString(text);
  }
  return VE_OK;
}

// ----------------------------------------------------------------- RFC 822

void VTime::GetRfc822String(VString& outString) const {
  outString.Clear();
  short year, month, day, hour, minute, second, millisecond;
  GetUTCTime(year, month, day, hour, minute, second, millisecond);
  const int weekDay = GetWeekDay();
  // Null has weekday -1 and month 0, so both names are left empty instead of indexing outside the
  // tables.
  const char* weekDayName = weekDay >= 0 && weekDay <= 6 ? kWeekDayNames[weekDay] : "";
  const char* monthName = !IsNull() && month >= 1 && month <= 12 ? kMonthNames[month - 1] : "";
  char text[128];
  std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", weekDayName, day, monthName, year, hour,
                minute, second);
  outString.FromCString(text);
}

void VTime::FromRfc822String(const VString& inString) {
  if (inString.IsEmpty()) {
    // Empty text gives the zero date, not null.
    Clear();
    return;
  }
  const VIntlMgr* intl = VTask::GetCurrentIntlManager();
  // Without a current VIntlMgr the classes fall back to ASCII digits and letters.
  auto isDigit = [intl](UniChar inUnit) {
    return intl != nullptr ? intl->IsDigit(inUnit) : (inUnit >= '0' && inUnit <= '9');
  };
  auto isAlpha = [intl](UniChar inUnit) {
    return intl != nullptr ? intl->IsAlpha(inUnit)
                           : ((inUnit >= 'A' && inUnit <= 'Z') || (inUnit >= 'a' && inUnit <= 'z'));
  };
  const int length = inString.GetLength();
  int position = 1;
  // The next run of units of the class, after skipping the others.
  auto nextRun = [&](auto inIsOfClass, VString& outRun) {
    while (position <= length && !inIsOfClass(inString.GetUniChar(position))) ++position;
    const int start = position;
    while (position <= length && inIsOfClass(inString.GetUniChar(position))) ++position;
    inString.GetSubString(start, position - start, outRun);
  };
  auto nextNumber = [&]() {
    VString run;
    nextRun(isDigit, run);
    return static_cast<short>(run.GetLong());
  };

  // Each call moves position forward, so the reads must stay separate statements in text order; as
  // arguments of one call their order would be unspecified. The weekday name is skipped while
  // looking for the first digit, and whatever follows the seconds is not read.
  const short day = nextNumber();
  VString name;
  nextRun(isAlpha, name);
  // An unknown name leaves 0, which FromUTCTime refuses unless year and day are 0 too.
  short month = 0;
  for (int i = 0; i < 12 && month == 0; ++i)
    if (name.EqualToString(VString(kMonthNames[i]), false)) month = static_cast<short>(i + 1);
  const short year = nextNumber();
  const short hour = nextNumber();
  const short minute = nextNumber();
  const short second = nextNumber();
  FromUTCTime(year, month, day, hour, minute, second, 0);
}

// ------------------------------------------------------ system and plain texts

void VTime::FormatByOS(VString& outString, bool inUTC) const {
  VString date, time;
  FormatByOS(date, time, inUTC);
  outString.Clear();
  if (IsNull()) return;
  outString.AppendString(date);
  outString.AppendUniChar(' ');
  outString.AppendString(time);
}

void VTime::FormatByOS(VString& outDate, VString& outTime, bool inUTC) const {
  outDate.Clear();
  outTime.Clear();
  // Null is treated like a missing formatter, so both texts stay empty.
  const VIntlMgr* intl = IsNull() ? nullptr : VTask::GetCurrentIntlManager();
  if (intl == nullptr) return;
  intl->FormatDate(*this, outDate, eOS_SHORT_FORMAT, inUTC);
  intl->FormatTime(*this, outTime, eOS_SHORT_FORMAT, inUTC);
}

void VTime::GetString(VString& outString) const { FormatByOS(outString, true); }

void VTime::GetStringLocalTime(VString& outString) const {
  outString.Clear();
  if (IsNull()) return;
  short year, month, day, hour, minute, second, millisecond;
  GetLocalTime(year, month, day, hour, minute, second, millisecond);
  outString.AppendPrintf("%04d-%02d-%02d %02d:%02d:%02d:%03d", year, month, day, hour, minute, second, millisecond);
}

void VTime::toSimpleDateString(VString& outString) const {
  if (IsNull()) {
    outString.SetNull(true);
    return;
  }
  outString.Clear();
  // Uses the stored UTC date, not the local one. FromString reads this order back as day, month,
  // year.
  outString.AppendPrintf("%d!%d!%d", fDay, fMonth, fYear);
}

// The first '!' decides the order. In "5!3!2000" it arrives while 5 is still being read and count
// is 0, so the numbers are day, month, year; once a number is complete, a first '!' ends a text in
// year-first order instead.
void VTime::FromString(const VString& inString) {
  short numbers[7] = {};
  int count = 0;
  bool sawBang = false, endedByBang = false;
  int runStart = 0;  // 1-based start of the run being read, 0 outside one
  const int length = inString.GetLength();
  auto completeRun = [&](int inEnd) {
    VString run;
    inString.GetSubString(runStart, inEnd - runStart, run);
    numbers[count++] = static_cast<short>(run.GetLong());
    runStart = 0;
  };
  for (int position = 1; position <= length && count < 7; ++position) {
    const UniChar unit = inString.GetUniChar(position);
    if (unit >= '0' && unit <= '9') {
      if (runStart == 0) runStart = position;
      continue;
    }
    if (unit == '!' && !sawBang && count >= 1) {
      // "y-m-d ... !": what follows is not part of the date.
      endedByBang = true;
      runStart = 0;
      break;
    }
    if (runStart != 0) completeRun(position);
    if (unit == '!') sawBang = true;
  }
  // A number that reaches the end of the text has no following character to complete it, so it is
  // closed here, one past the last position.
  if (runStart != 0 && count < 7) completeRun(length + 1);
  if (sawBang && !endedByBang)
    FromUTCTime(numbers[2], numbers[1], numbers[0], 0, 0, 0, 0);
  else
    FromUTCTime(numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5], numbers[6]);
}

void VTime::FromCompilerDateTime(const char* inDate, const char* inTime) {
  char text[256];
  std::snprintf(text, sizeof(text), "%s %s", inDate != nullptr ? inDate : "", inTime != nullptr ? inTime : "");
  const char* tokens[6] = {};
  char* state = nullptr;
  int count = 0;
  // strtok_r cuts text in place and the tokens point into it. It also treats repeated separators
  // as one, so the padded day in "Jan  5 2024" is still token 1.
  for (char* token = strtok_r(text, " ,:", &state); token != nullptr && count < 6;
       token = strtok_r(nullptr, " ,:", &state))
    tokens[count++] = token;
  int16_t fields[7] = {};
  if (tokens[0] != nullptr) {
    for (int i = 0; i < 12; ++i) {
      const char* name = kMonthNames[i];
      // Accepts "Jan" and "jan" but not "JAN"; an unmatched name leaves month 0.
      const char lower[4] = {static_cast<char>(name[0] - 'A' + 'a'), name[1], name[2], 0};
      if (std::strcmp(tokens[0], name) == 0 || std::strcmp(tokens[0], lower) == 0)
        fields[1] = static_cast<int16_t>(i + 1);
    }
  }
  // A number beyond 16 bits must not wrap into range ("May 65553" is not
  // May 17): it becomes -1, which no field accepts.
  auto number = [&tokens](int inIndex) {
    if (tokens[inIndex] == nullptr) return int16_t(0);
    const long value = std::strtol(tokens[inIndex], nullptr, 10);
    return value >= INT16_MIN && value <= INT16_MAX ? static_cast<int16_t>(value) : int16_t(-1);
  };
  // The date text runs month, day, year, while the fields run year, month, day, hence the crossed
  // indexes.
  fields[2] = number(1);
  fields[0] = number(2);
  fields[3] = number(3);
  fields[4] = number(4);
  fields[5] = number(5);
  _FromLocalFields(fields);
}

}  // namespace qorv
