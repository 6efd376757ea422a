#include "values/VTime.h"

#include <cerrno>
#include <ctime>

namespace qorv {

namespace {

constexpr int32_t kMillisecondsPerHour = 3600000;
constexpr int32_t kMillisecondsPerMinute = 60000;

// Days before each month in a year that starts on March 1; entry 0 serves
// the zero date's month.
constexpr int kDaysBeforeMonth[13] = {0, 306, 337, 0, 31, 61, 92, 122, 153, 184, 214, 245, 275};
// February counted as 29.
constexpr int kDaysPerMonth[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int FloorDiv(int inValue, int inDivisor) {
  int quotient = inValue / inDivisor;
  if ((inValue % inDivisor != 0) && ((inValue < 0) != (inDivisor < 0))) --quotient;
  return quotient;
}

int FloorMod(int inValue, int inDivisor) { return inValue - FloorDiv(inValue, inDivisor) * inDivisor; }

}  // namespace

void VTime::Clear() {
  fYear = 0;
  fMonth = 0;
  fDay = 0;
  fMilliseconds = 0;
  SetNull(false);
  SetDirty(true);
}

VTime* VTime::Clone() const { return new VTime(*this); }

void VTime::FromUTCTime(short inYear, short inMonth, short inDay, short inHour, short inMinute, short inSecond,
                        short inMillisecond) {
  if (inYear == 0 && inMonth == 0 && inDay == 0) {
    fYear = 0;
    fMonth = 0;
    fDay = 0;
    fMilliseconds = inHour * kMillisecondsPerHour + inMinute * kMillisecondsPerMinute + inSecond * 1000 + inMillisecond;
    SetNull(false);
    SetDirty(true);
    return;
  }
  bool valid = inYear >= 0 && inMonth >= 1 && inMonth <= 12 && inDay >= 1 && inDay <= kDaysPerMonth[inMonth] &&
               !(inMonth == 2 && inDay == 29 && !IsLeapYear(inYear)) && inHour >= 0 && inHour <= 23 &&
               inMinute >= 0 && inMinute <= 59 && inSecond >= 0 && inSecond <= 59 && inMillisecond >= 0 &&
               inMillisecond <= 999;
  if (!valid) {
    Clear();
    SetNull(true);
    return;
  }
  fYear = inYear;
  fMonth = static_cast<int8_t>(inMonth);
  fDay = static_cast<int8_t>(inDay);
  fMilliseconds = inHour * kMillisecondsPerHour + inMinute * kMillisecondsPerMinute + inSecond * 1000 + inMillisecond;
  SetNull(false);
  SetDirty(true);
}

void VTime::GetUTCTime(short& outYear, short& outMonth, short& outDay, short& outHour, short& outMinute,
                       short& outSecond, short& outMillisecond) const {
  if (IsNull()) {
    outYear = outMonth = outDay = outHour = outMinute = outSecond = outMillisecond = 0;
    return;
  }
  outYear = fYear;
  outMonth = fMonth;
  outDay = fDay;
  outHour = static_cast<short>(fMilliseconds / kMillisecondsPerHour);
  outMinute = static_cast<short>((fMilliseconds % kMillisecondsPerHour) / kMillisecondsPerMinute);
  outSecond = static_cast<short>((fMilliseconds % kMillisecondsPerMinute) / 1000);
  outMillisecond = static_cast<short>(fMilliseconds % 1000);
}

void VTime::GetLocalTime(short& outYear, short& outMonth, short& outDay, short& outHour, short& outMinute,
                         short& outSecond, short& outMillisecond) const {
  GetUTCTime(outYear, outMonth, outDay, outHour, outMinute, outSecond, outMillisecond);
  if (IsNull() || (outYear == 0 && outMonth == 0)) return;
  std::tm fields{};
  fields.tm_year = outYear - 1900;
  fields.tm_mon = outMonth - 1;
  fields.tm_mday = outDay;
  fields.tm_hour = outHour;
  fields.tm_min = outMinute;
  fields.tm_sec = outSecond;
  errno = 0;
  std::time_t seconds = timegm(&fields);
  if (seconds == static_cast<std::time_t>(-1) && errno != 0) return;
  // The zone's rules at that instant, so a summer date gets the summer
  // offset whenever it is read.
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return;
  outYear = static_cast<short>(local.tm_year + 1900);
  outMonth = static_cast<short>(local.tm_mon + 1);
  outDay = static_cast<short>(local.tm_mday);
  outHour = static_cast<short>(local.tm_hour);
  outMinute = static_cast<short>(local.tm_min);
  outSecond = static_cast<short>(local.tm_sec);
}

void VTime::FromTime(const VTime& inValue) {
  fYear = inValue.fYear;
  fMonth = inValue.fMonth;
  fDay = inValue.fDay;
  fMilliseconds = inValue.fMilliseconds;
  SetNull(inValue.IsNull());
}

CompareResult VTime::CompareTo(const VValueSingle& inValue, bool) const {
  VTime other;
  inValue.GetTime(other);
  other.SetNull(inValue.IsNull());
  return CompareTo(other);
}

CompareResult VTime::CompareTo(const VTime& inValue) const {
  auto order = [](int32_t inLeft, int32_t inRight) {
    return inLeft < inRight ? CR_SMALLER : (inLeft > inRight ? CR_BIGGER : CR_EQUAL);
  };
  if (fYear != inValue.fYear) return order(fYear, inValue.fYear);
  if (fMonth != inValue.fMonth) return order(fMonth, inValue.fMonth);
  if (fDay != inValue.fDay) return order(fDay, inValue.fDay);
  return order(fMilliseconds, inValue.fMilliseconds);
}

bool VTime::IsLeapYear(short inYear) { return (inYear % 4 == 0 && inYear % 100 != 0) || inYear % 400 == 0; }

int VTime::ComputeJulianDay(int inYear, int inMonth, int inDay) {
  // Months past the table carry into the year rather than read beside it.
  if (inMonth < 0 || inMonth > 12) {
    int carry = FloorDiv(inMonth - 1, 12);
    inYear += carry;
    inMonth -= 12 * carry;
  }
  const int year = static_cast<int16_t>(inMonth < 3 ? inYear - 1 : inYear);
  return inDay + kDaysBeforeMonth[inMonth] + 365 * year + FloorDiv(year, 4) - FloorDiv(year, 100) +
         FloorDiv(year, 400) + 1721118;
}

int VTime::ComputeWeekDay(int inYear, int inMonth, int inDay) {
  // Floor remainder: days before the scale's origin still give 0 to 6.
  return FloorMod(ComputeJulianDay(inYear, inMonth, inDay) + 2, 7);
}

int VTime::ComputeYearDay(int inYear, int inMonth, int inDay) {
  return ComputeJulianDay(inYear, inMonth, inDay) - ComputeJulianDay(inYear, 1, 1) + 1;
}

}  // namespace qorv
