/*
 * Keeps a UTC date and time as year, month, day and milliseconds of the day, and converts it to
 * and from stamps, streams, day numbers and local time. Adding a duration runs on one millisecond
 * scale: GetMilliseconds gives day number times 86400000 plus time of day, and FromMilliseconds
 * splits the sum again. Local setters read the local fields, change them and go back through
 * _FromLocalFields, which checks, converts to UTC and stores. Null and the date 0/0/0 are separate
 * states, -1 and 0 on that scale. _SetFields touches no flags, so null and dirty are settled by
 * its callers.
 */
#include "values/VTime.h"

#include <cstring>

#include "files/VStream.h"
#include "runtime/VSystem.h"
#include "values/VDuration.h"

namespace qorv {

const VValueInfo_scalar<VTime, VK_TIME, uint64_t> VTime::sInfo;

namespace {

constexpr int64_t kMillisecondsPerDay = 86400000;
// The day number ComputeJulianDay gives for January 1, 1970: 1 + 306 + 365 * 1969 + 492 - 19 + 4 +
// 1721118.
constexpr int64_t kJulianDayOf1970 = 2440587;
constexpr int32_t kMillisecondsPerHour = 3600000;
constexpr int32_t kMillisecondsPerMinute = 60000;

// Days before each month in a year that starts on March 1; entry 0 serves
// the zero date's month.
constexpr int kDaysBeforeMonth[13] = {0, 306, 337, 0, 31, 61, 92, 122, 153, 184, 214, 245, 275};
// February counted as 29.
constexpr int kDaysPerMonth[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// C++ division cuts towards zero; this rounds down, so FloorDiv(-1, 12) is -1 and not 0. The
// calendar formulas need that for years and months before their origin.
constexpr int64_t FloorDiv(int64_t inValue, int64_t inDivisor) {
  int64_t quotient = inValue / inDivisor;
  if ((inValue % inDivisor != 0) && ((inValue < 0) != (inDivisor < 0))) --quotient;
  return quotient;
}

constexpr int64_t FloorMod(int64_t inValue, int64_t inDivisor) {
  return inValue - FloorDiv(inValue, inDivisor) * inDivisor;
}

// Sums on the millisecond scale wrap rather than overflow: values so far
// out are outside what the type holds.
int64_t WrappingSum(int64_t inLeft, int64_t inRight) {
  return static_cast<int64_t>(static_cast<uint64_t>(inLeft) + static_cast<uint64_t>(inRight));
}

// The month's range is tested before it indexes the table. The table allows February 29, so the
// last clause takes it back in common years: 1900-02-29 fails, 2000-02-29 passes.
bool IsValidDate(int inYear, int inMonth, int inDay) {
  return inYear >= 0 && inMonth >= 1 && inMonth <= 12 && inDay >= 1 && inDay <= kDaysPerMonth[inMonth] &&
         !(inMonth == 2 && inDay == 29 && !VTime::IsLeapYear(static_cast<short>(inYear)));
}

// Fields run year, month, day, hour, minute, second, millisecond, as in the other seven-entry
// arrays here. A second of 60 is refused.
bool IsValidDateTime(const int16_t* inFields) {
  return IsValidDate(inFields[0], inFields[1], inFields[2]) && inFields[3] >= 0 && inFields[3] <= 23 &&
         inFields[4] >= 0 && inFields[4] <= 59 && inFields[5] >= 0 && inFields[5] <= 59 && inFields[6] >= 0 &&
         inFields[6] <= 999;
}

}  // namespace

// ------------------------------------------------------------ construction

VTime::VTime(VTimeInitParam inInit) {
  if (inInit == eInitWithCurrentTime) Now(*this);
}

const VValueInfo* VTime::GetValueInfo() const { return &sInfo; }

void VTime::Clear() {
  _SetFields(0, 0, 0, 0);
  SetNull(false);
  fFlags |= kDirtyFlag;
}

VTime* VTime::Clone() const {
  VTime* clone = new VTime(*this);
  clone->fFlags |= kDirtyFlag;
  return clone;
}

void VTime::_SetFields(int inYear, int inMonth, int inDay, int64_t inMilliseconds) {
  fYear = static_cast<int16_t>(inYear);
  fMonth = static_cast<int8_t>(inMonth);
  fDay = static_cast<int8_t>(inDay);
  fMilliseconds = static_cast<int32_t>(inMilliseconds);
}

void VTime::_SetStamp(uint64_t inStamp) {
  _SetFields(static_cast<int16_t>(inStamp >> 48), static_cast<int8_t>(inStamp >> 40),
             static_cast<int8_t>(inStamp >> 32), static_cast<int32_t>(static_cast<uint32_t>(inStamp)));
}

// Year fills the top 16 bits, then month 8, day 8 and milliseconds 32: midnight of 1970-01-01 is
// 0x07B2010100000000. The unsigned casts stop a negative field's sign from spreading into its
// neighbours.
uint64_t VTime::GetStamp() const {
  // Each field in its own bits, so that any stored value reads back whole.
  return (static_cast<uint64_t>(static_cast<uint16_t>(fYear)) << 48) |
         (static_cast<uint64_t>(static_cast<uint8_t>(fMonth)) << 40) |
         (static_cast<uint64_t>(static_cast<uint8_t>(fDay)) << 32) | static_cast<uint32_t>(fMilliseconds);
}

// ------------------------------------------------------------- comparisons

CompareResult VTime::CompareTo(const VTime& inValue) const {
  auto order = [](int32_t inLeft, int32_t inRight) {
    return inLeft < inRight ? CR_SMALLER : (inLeft > inRight ? CR_BIGGER : CR_EQUAL);
  };
  if (fYear != inValue.fYear) return order(fYear, inValue.fYear);
  if (fMonth != inValue.fMonth) return order(fMonth, inValue.fMonth);
  if (fDay != inValue.fDay) return order(fDay, inValue.fDay);
  return order(fMilliseconds, inValue.fMilliseconds);
}

CompareResult VTime::CompareTo(const VValueSingle& inValue, bool) const {
  VTime other;
  inValue.GetTime(other);
  other.SetNull(inValue.IsNull());
  return CompareTo(other);
}

CompareResult VTime::CompareToSameKindWithOptions(const VValue* inValue, const VCompareOptions&) const {
  return CompareTo(*static_cast<const VTime*>(inValue));
}

CompareResult VTime::CompareToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions&) const {
  return CompareToSameKindPtr(inPtrToValueData);
}

CompareResult VTime::CompareToSameKind(const VValue* inValue, bool) const {
  return CompareTo(*static_cast<const VTime*>(inValue));
}

CompareResult VTime::CompareToSameKindPtr(const void* inPtrToValueData, bool) const {
  return CompareTo(VTime(sInfo.ReadDatum(inPtrToValueData)));
}

// Another kind, or a null pointer, returns false with nothing changed. FromTime copies the null
// flag but leaves the dirty one, so it is set here.
bool VTime::FromValueSameKind(const VValue* inValue) {
  const VTime* other = dynamic_cast<const VTime*>(inValue);
  if (other == nullptr) return false;
  FromTime(*other);
  fFlags |= kDirtyFlag;
  return true;
}

// ---------------------------------------------------------- flat and stream

const void* VTime::LoadFromPtr(const void* inData, bool) {
  // The flat form has no room for null, so a loaded value is not null. The returned pointer is
  // just past the eight bytes.
  FromStamp(sInfo.ReadDatum(inData));
  return static_cast<const uint8_t*>(inData) + sizeof(uint64_t);
}

void* VTime::WriteToPtr(void* ioData, bool, size_t) const {
  const uint64_t stamp = GetStamp();
  std::memcpy(ioData, &stamp, sizeof(stamp));
  return static_cast<uint8_t*>(ioData) + sizeof(stamp);
}

size_t VTime::GetSpace(uint64_t&, size_t) const { return sizeof(uint64_t); }

// The order must match WriteToStream. The stream's error is looked at only at the end, and null
// and dirty stay as they were.
VError VTime::ReadFromStream(VStream* ioStream, int32_t) {
  fYear = _ReadStreamItem<int16_t>(ioStream);
  fMonth = _ReadStreamItem<int8_t>(ioStream);
  fDay = _ReadStreamItem<int8_t>(ioStream);
  fMilliseconds = _ReadStreamItem<int32_t>(ioStream);
  return ioStream->GetLastError();
}

VError VTime::WriteToStream(VStream* ioStream, int32_t inParam) const {
  VValueSingle::WriteToStream(ioStream, inParam);
  _WriteStreamItem(ioStream, fYear);
  _WriteStreamItem(ioStream, fMonth);
  _WriteStreamItem(ioStream, fDay);
  _WriteStreamItem(ioStream, fMilliseconds);
  return ioStream->GetLastError();
}

// ---------------------------------------------------------------- setters

void VTime::FromTime(const VTime& inValue) {
  _SetFields(inValue.fYear, inValue.fMonth, inValue.fDay, inValue.fMilliseconds);
  SetNull(inValue.IsNull());
}

void VTime::FromValue(const VValueSingle& inValue) {
  inValue.GetTime(*this);
  SetNull(inValue.IsNull());
  fFlags |= kDirtyFlag;
}

void VTime::FromUTCTime(short inYear, short inMonth, short inDay, short inHour, short inMinute, short inSecond,
                        short inMillisecond) {
  // Summed in 64 bits because the zero date's time is unchecked: 1000 hours are 3600000000 ms,
  // past a signed 32-bit field.
  const int64_t milliseconds = int64_t(inHour) * kMillisecondsPerHour + int64_t(inMinute) * kMillisecondsPerMinute +
                               int64_t(inSecond) * 1000 + inMillisecond;
  const int16_t fields[7] = {inYear, inMonth, inDay, inHour, inMinute, inSecond, inMillisecond};
  // The zero date skips validation, which would refuse month 0, and so can carry a plain time of
  // day.
  if (inYear == 0 && inMonth == 0 && inDay == 0) {
    // Unchecked, and kept to 32 bits as the field holds it.
    _SetFields(0, 0, 0, static_cast<int32_t>(static_cast<uint32_t>(milliseconds)));
  } else if (IsValidDateTime(fields)) {
    _SetFields(inYear, inMonth, inDay, milliseconds);
  } else {
    // Clear resets the null flag, so SetNull(true) has to come second.
    Clear();
    SetNull(true);
    return;
  }
  SetNull(false);
  fFlags |= kDirtyFlag;
}

void VTime::FromLocalTime(short inYear, short inMonth, short inDay, short inHour, short inMinute, short inSecond,
                          short inMillisecond) {
  int16_t fields[7] = {inYear, inMonth, inDay, inHour, inMinute, inSecond, inMillisecond};
  _FromLocalFields(fields);
}

void VTime::_FromLocalFields(const int16_t* inFields) {
  // Checked before the zone's conversion, which would carry an impossible
  // date (February 29 of 2023) into a real one.
  if (!(inFields[0] == 0 && inFields[1] == 0 && inFields[2] == 0) && !IsValidDateTime(inFields)) {
    Clear();
    SetNull(true);
    return;
  }
  int16_t fields[7];
  std::memcpy(fields, inFields, sizeof(fields));
  VSystem::LocalToUTCTime(fields);
  FromUTCTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]);
}

void VTime::FromStamp(uint64_t inStamp) {
  _SetStamp(inStamp);
  SetNull(false);
  fFlags |= kDirtyFlag;
}

void VTime::FromMilliseconds(int64_t inMilliseconds) {
  // -1 is how GetMilliseconds reports null, and 0 the zero date; both come back as such here. For
  // -1 the fields keep their former values.
  if (inMilliseconds == -1) {
    SetNull(true);
  } else if (inMilliseconds == 0) {
    _SetFields(0, 0, 0, 0);
    SetNull(false);
  } else {
    const int64_t day = inMilliseconds / kMillisecondsPerDay;
    _FromJulianDay(day);
    // Set after _FromJulianDay, which zeroes the time of day.
    fMilliseconds = static_cast<int32_t>(inMilliseconds - day * kMillisecondsPerDay);
  }
  fFlags |= kDirtyFlag;
}

void VTime::FromJulianDay(int inJulianDay) { _FromJulianDay(inJulianDay); }

void VTime::_FromJulianDay(int64_t inJulianDay) {
  // In 64 bits, exact floor divisions: any day number gives a date, cut to
  // the fields' widths far outside the calendar.
  const int64_t w = inJulianDay - 1721118;
  // Years start on March 1 here, which puts the leap day last. Counting in hundredths of a day, a
  // is the number of whole centuries of 36524.25 days, and b the leap days those centuries left
  // out. Adding b back gives a plain leap day every fourth year, so the year follows from dividing
  // by 365.25 days.
  const int64_t c = 100 * w - 25;
  const int64_t a = FloorDiv(c, 3652425);
  const int64_t b = a - FloorDiv(a, 4);
  int64_t year = FloorDiv(c + 100 * b, 36525);
  const int64_t dayOfYear = w + b - 365 * year - FloorDiv(year, 4);
  // From March on, five months take 153 days, which gives month and day without a table. January
  // and February come out as months 13 and 14 of the year before, hence the correction below. Day
  // 2440587 gives w = 719469, a = 19, b = 15, year 1969, dayOfYear 307, month 13 and day 1,
  // corrected to 1970-01-01.
  int64_t month = (5 * dayOfYear + 456) / 153;
  const int64_t day = dayOfYear - (153 * month - 457) / 5;
  if (month >= 13) {
    ++year;
    month -= 12;
  }
  _SetFields(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day), 0);
  SetNull(false);
}

void VTime::FromJulianDate(short inYear, short inMonth, short inDay) {
  // Each fourth year has a February 29 in this calendar, centuries included, so 1900-02-29 passes
  // here though IsValidDate refuses it.
  const bool leap = inYear % 4 == 0;
  if (inMonth < 1 || inMonth > 12 || inDay < 1 || inDay > kDaysPerMonth[inMonth] ||
      (inMonth == 2 && inDay == 29 && !leap)) {
    Clear();
    SetNull(true);
    return;
  }
  FromJulianDay(ComputeJulianDay(inYear, inMonth, inDay));
  fFlags |= kDirtyFlag;
}

void VTime::FromSystemTime() {
  int16_t fields[7];
  VSystem::GetSystemUTCTime(fields);
  // Stores the clock's fields unchecked, unlike Now, which goes through FromUTCTime and would turn
  // an out-of-range field into null.
  _SetFields(fields[0], fields[1], fields[2],
             int64_t(fields[3]) * kMillisecondsPerHour + int64_t(fields[4]) * kMillisecondsPerMinute +
                 int64_t(fields[5]) * 1000 + fields[6]);
  SetNull(false);
  fFlags |= kDirtyFlag;
}

void VTime::Now(VTime& outTime) {
  int16_t fields[7];
  VSystem::GetSystemUTCTime(fields);
  outTime.FromUTCTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]);
}

void VTime::FromToday(int inMilliseconds) {
  int16_t fields[7];
  VSystem::GetSystemLocalTime(fields);
  fields[3] = fields[4] = fields[5] = fields[6] = 0;
  _FromLocalFields(fields);
  // Added to the UTC instant of local midnight, so the amount is elapsed time and not a wall clock
  // reading on days when the zone shifts.
  AddMilliseconds(inMilliseconds);
}

void VTime::NullIfZero() {
  if (fYear == 0 && fMonth == 0 && fDay == 0) SetNull(true);
}

// ------------------------------------------------------------ local fields

void VTime::_GetLocalFields(int16_t* outFields) const {
  GetLocalTime(outFields[0], outFields[1], outFields[2], outFields[3], outFields[4], outFields[5], outFields[6]);
}

// The other fields are kept, so February 29 moved to a common year fails the check and the value
// becomes null.
void VTime::SetLocalYear(int inYear) {
  int16_t fields[7];
  _GetLocalFields(fields);
  fields[0] = static_cast<int16_t>(inYear);
  _FromLocalFields(fields);
}

void VTime::SetLocalMonth(int inMonth) {
  int16_t fields[7];
  _GetLocalFields(fields);
  // Months outside 1 to 12 carry into the year: 14 gives the next year's month 2, and 0 the
  // previous year's month 12. The day is not carried: January 31 set to month 2 becomes null.
  const int64_t years = FloorDiv(int64_t(inMonth) - 1, 12);
  fields[0] = static_cast<int16_t>(fields[0] + years);
  fields[1] = static_cast<int16_t>(inMonth - 12 * years);
  _FromLocalFields(fields);
}

void VTime::SetLocalDay(int inDay) {
  int16_t fields[7];
  _GetLocalFields(fields);
  VTime date;
  date.FromUTCTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]);
  // Moves by day number, so a day outside the month rolls into another: on March 15, day 0 is the
  // last of February. date holds the local fields as if they were UTC, for arithmetic only, and
  // the time of day in fields stays untouched.
  date._FromJulianDay(int64_t(inDay) - fields[2] + date.GetJulianDay());
  fields[0] = date.fYear;
  fields[1] = date.fMonth;
  fields[2] = date.fDay;
  _FromLocalFields(fields);
}

void VTime::_SetLocalTimeOfDay(int inField, int64_t inAmount) {
  int16_t fields[7];
  _GetLocalFields(fields);
  // The field is zeroed and its new amount added as milliseconds, so any excess carries upward:
  // 10:30 with minute 90 is 10:00 plus 90 minutes, 11:30. The sum treats local fields as UTC, so
  // the zone plays no part until _FromLocalFields.
  fields[inField] = 0;
  VTime moved;
  moved.FromUTCTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]);
  moved.AddMilliseconds(inAmount);
  moved.GetUTCTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]);
  _FromLocalFields(fields);
}

void VTime::SetLocalHour(int inHour) { _SetLocalTimeOfDay(3, int64_t(inHour) * kMillisecondsPerHour); }
void VTime::SetLocalMinute(int inMinute) { _SetLocalTimeOfDay(4, int64_t(inMinute) * kMillisecondsPerMinute); }
void VTime::SetLocalSecond(int inSecond) { _SetLocalTimeOfDay(5, int64_t(inSecond) * 1000); }
void VTime::SetLocalMillisecond(int inMillisecond) { _SetLocalTimeOfDay(6, inMillisecond); }

// ---------------------------------------------------------------- readers

void VTime::GetUTCTime(short& outYear, short& outMonth, short& outDay, short& outHour, short& outMinute,
                       short& outSecond, short& outMillisecond) const {
  if (IsNull()) {
    outYear = outMonth = outDay = outHour = outMinute = outSecond = outMillisecond = 0;
    return;
  }
  outYear = fYear;
  outMonth = fMonth;
  outDay = fDay;
  // For example, 45296789 ms splits into 12, 34, 56 and 789.
  outHour = static_cast<short>(fMilliseconds / kMillisecondsPerHour);
  outMinute = static_cast<short>((fMilliseconds % kMillisecondsPerHour) / kMillisecondsPerMinute);
  outSecond = static_cast<short>((fMilliseconds % kMillisecondsPerMinute) / 1000);
  outMillisecond = static_cast<short>(fMilliseconds % 1000);
}

void VTime::GetLocalTime(short& outYear, short& outMonth, short& outDay, short& outHour, short& outMinute,
                         short& outSecond, short& outMillisecond) const {
  int16_t fields[7];
  GetUTCTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]);
  // Null reads as zeros everywhere.
  if (!IsNull()) VSystem::UTCToLocalTime(fields);
  outYear = fields[0];
  outMonth = fields[1];
  outDay = fields[2];
  outHour = fields[3];
  outMinute = fields[4];
  outSecond = fields[5];
  outMillisecond = fields[6];
}

int VTime::_GetLocalField(int inIndex) const {
  int16_t fields[7];
  _GetLocalFields(fields);
  return fields[inIndex];
}

VDuration VTime::GetLocalDurationSinceMidnight() const {
  // Reads the wall clock, so on a day when the zone shifts this may differ from the time elapsed
  // since midnight. Null gives 0.
  int16_t fields[7];
  _GetLocalFields(fields);
  return VDuration(int64_t(fields[3]) * kMillisecondsPerHour + int64_t(fields[4]) * kMillisecondsPerMinute +
                   int64_t(fields[5]) * 1000 + fields[6]);
}

int64_t VTime::GetLocalUnixTime(bool inMilliseconds) const {
  // The local fields name this very instant, so it is read from the UTC
  // ones: the local wall time of the hour repeated in autumn is ambiguous.
  if (IsNull()) return 0;
  const int64_t milliseconds = (_JulianDay() - kJulianDayOf1970) * kMillisecondsPerDay + fMilliseconds;
  // Rounding down keeps times before 1970 in their own second: -1 ms is second -1, not 0.
  return inMilliseconds ? milliseconds : FloorDiv(milliseconds, 1000);
}

int64_t VTime::_JulianDay() const { return ComputeJulianDay(fYear, fMonth, fDay); }

int64_t VTime::GetMilliseconds() const {
  // FromMilliseconds turns these two codes back. A zero date gives 0 even when it carries a time
  // of day.
  if (IsNull()) return -1;
  if (fYear == 0 && fMonth == 0 && fDay == 0) return 0;
  return _JulianDay() * kMillisecondsPerDay + fMilliseconds;
}

int VTime::GetJulianDay() const { return IsNull() ? -1 : static_cast<int>(_JulianDay()); }

void VTime::GetJulianDate(short& outYear, short& outMonth, short& outDay) const {
  if (IsNull()) {
    outYear = outMonth = outDay = 0;
    return;
  }
  // The same reckoning as _FromJulianDay without the century steps, from an origin two days
  // earlier. Day 2440587 gives days = 719471, year 1969, dayOfYear 294, month 12 and day 19:
  // 1969-12-19.
  const int64_t days = _JulianDay() - 1721116;
  int64_t year = FloorDiv(100 * days - 25, 36525);
  const int64_t dayOfYear = days - 365 * year - FloorDiv(year, 4);
  int64_t month = (5 * dayOfYear + 456) / 153;
  const int64_t day = dayOfYear - (153 * month - 457) / 5;
  if (month >= 13) {
    ++year;
    month -= 12;
  }
  outYear = static_cast<short>(year);
  outMonth = static_cast<short>(month);
  outDay = static_cast<short>(day);
}

// Sunday is 0: day 2440587, a Thursday, gives 2440589 mod 7 = 4.
int VTime::GetWeekDay() const { return IsNull() ? -1 : static_cast<int>(FloorMod(_JulianDay() + 2, 7)); }

int VTime::GetYearDay() const {
  return IsNull() ? -1 : static_cast<int>(_JulianDay() - ComputeJulianDay(fYear, 1, 1) + 1);
}

// -------------------------------------------------------------- arithmetic

void VTime::AddMilliseconds(int64_t inMilliseconds) {
  FromMilliseconds(WrappingSum(GetMilliseconds(), inMilliseconds));
}

void VTime::Add(const VDuration& inDuration) { AddMilliseconds(inDuration.ConvertToMilliseconds()); }

void VTime::Substract(const VDuration& inDuration) {
  // Negated as unsigned, since the lowest 64-bit value has no positive counterpart and its signed
  // negation is undefined.
  AddMilliseconds(static_cast<int64_t>(0 - static_cast<uint64_t>(inDuration.ConvertToMilliseconds())));
}

void VTime::AddSeconds(int inSeconds) { AddMilliseconds(int64_t(inSeconds) * 1000); }
void VTime::AddMinutes(int inMinutes) { AddMilliseconds(int64_t(inMinutes) * kMillisecondsPerMinute); }
void VTime::AddHours(int inHours) { AddMilliseconds(int64_t(inHours) * kMillisecondsPerHour); }
void VTime::AddDays(int inDays) { AddMilliseconds(int64_t(inDays) * kMillisecondsPerDay); }

void VTime::Substract(const VTime& inOther, VDuration& outDuration) const {
  outDuration.FromNbMilliseconds(WrappingSum(GetMilliseconds(), -inOther.GetMilliseconds()));
}

void VTime::AddMonths(int inMonths) {
  // Months count from 0 for the division: November plus 3 is 13, so one year on and month 2;
  // January minus 1 is -1, so the year before and month 12.
  const int64_t months = int64_t(inMonths) + fMonth - 1;
  const int64_t years = FloorDiv(months, 12);
  fMonth = static_cast<int8_t>(months - 12 * years + 1);
  fYear = static_cast<int16_t>(fYear + years);
}

void VTime::AddYears(int inYears) { fYear = static_cast<int16_t>(int64_t(fYear) + inYears); }

// ---------------------------------------------------------------- calendar

bool VTime::CheckDate(short inYear, short inMonth, short inDay) { return IsValidDate(inYear, inMonth, inDay); }

bool VTime::IsLeapYear(short inYear) { return (inYear % 4 == 0 && inYear % 100 != 0) || inYear % 400 == 0; }

int VTime::ComputeJulianDay(int inYear, int inMonth, int inDay) {
  // Months past the table carry into the year rather than read beside it.
  int64_t year = inYear, month = inMonth;
  // Month 0 is let through because the table has an entry for it. Month 13 becomes January of the
  // next year, and -1 November of the year before.
  if (month < 0 || month > 12) {
    const int64_t carry = FloorDiv(month - 1, 12);
    year += carry;
    month -= 12 * carry;
  }
  // With years starting in March, January and February count as part of the year before. The cast
  // wraps the year to 16 bits, the width of the stored field.
  const int64_t shifted = static_cast<int16_t>(month < 3 ? year - 1 : year);
  return static_cast<int>(int64_t(inDay) + kDaysBeforeMonth[month] + 365 * shifted + FloorDiv(shifted, 4) -
                          FloorDiv(shifted, 100) + FloorDiv(shifted, 400) + 1721118);
}

int VTime::ComputeWeekDay(int inYear, int inMonth, int inDay) {
  // Floor remainder: days before the scale's origin still give 0 to 6.
  return static_cast<int>(FloorMod(int64_t(ComputeJulianDay(inYear, inMonth, inDay)) + 2, 7));
}

int VTime::ComputeYearDay(int inYear, int inMonth, int inDay) {
  // Day numbers cut to 32 bits still differ by the right count once cut again.
  return static_cast<int>(int64_t(ComputeJulianDay(inYear, inMonth, inDay)) - ComputeJulianDay(inYear, 1, 1) + 1);
}

}  // namespace qorv
