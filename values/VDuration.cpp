/*
 * Turns a signed count of milliseconds into plain text, ISO 8601, JSON and separate fields, and
 * back. The text readers cut their input into 64-bit numbers, combine them with the wrapping
 * _Times and _Plus and pass one total to FromNbMilliseconds. Writers split the count with / and %,
 * so every nonzero field carries the sign. Units differ by route: GetString and the JSON string
 * use milliseconds, FromString and the default XML text whole seconds, and a JSON number seconds
 * unless an option asks otherwise.
 */
#include "values/VDuration.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "json/VJSONValue.h"
#include "memory_strings/VString.h"

namespace qorv {

const VValueInfo_scalar<VDuration, VK_DURATION, int64_t> VDuration::sInfo;

namespace {

// Reads the leading decimal number of ISO 8601 seconds ("4.5", "-0.0015")
// as whole seconds and milliseconds, both carrying the sign: the digits past
// the third decimal are dropped, without going through a binary fraction.
void ReadSeconds(const VString& inText, int64_t& outSeconds, int64_t& outMilliseconds) {
  const UniChar* units = inText.GetCPointer();
  const int length = inText.GetLength();
  int at = 0;
  while (at < length && (units[at] == ' ' || (units[at] >= '\t' && units[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < length && (units[at] == '-' || units[at] == '+')) negative = units[at++] == '-';
  uint64_t seconds = 0;
  for (; at < length && units[at] >= '0' && units[at] <= '9'; ++at) seconds = seconds * 10 + (units[at] - '0');
  int64_t milliseconds = 0;
  if (at < length && units[at] == '.') {
    ++at;
    // Runs three times even when the digits end early, which scales a short fraction: "4.5" gives
    // 5, 50, then 500 milliseconds.
    for (int digit = 0; digit < 3; ++digit) {
      milliseconds *= 10;
      if (at < length && units[at] >= '0' && units[at] <= '9') milliseconds += units[at++] - '0';
    }
  }
  // The negation is done unsigned, where it wraps instead of overflowing. Both parts need the
  // sign: "-0.0015" gives 0 seconds and -1 millisecond, and the 0 alone would lose it.
  outSeconds = negative ? static_cast<int64_t>(0 - seconds) : static_cast<int64_t>(seconds);
  outMilliseconds = negative ? -milliseconds : milliseconds;
}

}  // namespace

void VDuration::GetString(VString& outValue) const {
  outValue.Clear();
  if (!IsNull()) outValue.FromLong8(fValue);
}

void VDuration::FromString(const VString& inValue) {
  if (inValue.FindUniChar(':', 1, false) == 0) {
    FromNbSeconds(inValue.GetLong8());
    return;
  }
  std::vector<VString> pieces;
  inValue.GetSubStrings(':', pieces, true, true);
  std::vector<int64_t> numbers;
  for (const VString& piece : pieces) numbers.push_back(piece.GetLong8());
  // Guarantees that numbers[1] exists for the two-field case below, however few pieces the split
  // gave.
  numbers.resize(std::max<size_t>(numbers.size(), 2), 0);
  int64_t count;
  // The number of pieces chooses the units: "2:30" is 120000 + 30000 = 150000, while "1:2:3:4" is
  // 3600000 + 120000 + 3000 + 4 = 3723004. Pieces past the fourth are ignored.
  if (numbers.size() >= 4)
    count = _Plus(_Plus(_Plus(_Times(numbers[0], kHour), _Times(numbers[1], kMinute)), _Times(numbers[2], kSecond)),
                  numbers[3]);
  else if (numbers.size() == 3)
    count = _Plus(_Plus(_Times(numbers[0], kHour), _Times(numbers[1], kMinute)), _Times(numbers[2], kSecond));
  else
    count = _Plus(_Times(numbers[0], kMinute), _Times(numbers[1], kSecond));
  FromNbMilliseconds(count);
}

void VDuration::FromValue(const VValueSingle& inValue) {
  inValue.GetDuration(*this);
  // GetDuration of a VDuration source copies only the count, so the null state is carried over
  // separately.
  SetNull(inValue.IsNull());
  fFlags |= kDirtyFlag;
}

void VDuration::GetXMLString(VString& outString, uint32_t inOptions) const {
  if ((inOptions & 0x1) == 0) {
    outString.FromLong8(fValue / kSecond);
    return;
  }
  // A null duration keeps these -1 values and is written with all five fields, days included.
  int64_t days = -1, hours = -1, minutes = -1, seconds = -1, milliseconds = -1;
  if (!IsNull()) {
    days = fValue / kDay;
    hours = (fValue % kDay) / kHour;
    minutes = (fValue % kHour) / kMinute;
    seconds = (fValue % kMinute) / kSecond;
    milliseconds = fValue % kSecond;
  }
  char text[128];
  // A day count of 0 drops the day part, but hours and minutes are written even at 0: 90000 gives
  // "PT0H1M30S".
  int length = (days != 0 || IsNull())
                   ? std::snprintf(text, sizeof(text), "P%lldDT%lldH%lldM", static_cast<long long>(days),
                                   static_cast<long long>(hours), static_cast<long long>(minutes))
                   : std::snprintf(text, sizeof(text), "PT%lldH%lldM", static_cast<long long>(hours),
                                   static_cast<long long>(minutes));
  if (milliseconds == 0) {
    std::snprintf(text + length, sizeof(text) - length, "%lldS", static_cast<long long>(seconds));
  } else {
    // The seconds with 14 decimals, made from the two integer fields so that
    // the text reads back to the same millisecond. A null duration's -1 s
    // and -1 ms make -1.001.
    const bool negative = seconds < 0 || milliseconds < 0;
    // The sign may sit in the milliseconds alone, as in -500, whose seconds are 0. It is therefore
    // written once in front, and both numbers are made positive.
    const long long wholeSeconds = seconds < 0 ? -seconds : seconds;
    const long long fraction = milliseconds < 0 ? -milliseconds : milliseconds;
    std::snprintf(text + length, sizeof(text) - length, "%s%lld.%03lld00000000000S", negative ? "-" : "", wholeSeconds,
                  fraction);
  }
  outString.FromCString(text);
}

bool VDuration::FromXMLString(const VString& inString) {
  if (inString.GetUniChar(1) != 'P') {
    FromString(inString);
    return true;
  }
  int64_t years = 0, months = 0, days = 0, hours = 0, minutes = 0, seconds = 0, milliseconds = 0;
  bool timeMode = false;
  VString pending;
  const int length = inString.GetLength();
  // Positions count from 1, and the first one holds the 'P'.
  for (int position = 2; position <= length; ++position) {
    const UniChar unit = inString.GetUniChar(position);
    // 'M' means months before the 'T' and minutes after it, so timeMode has to be tested with the
    // letter.
    int64_t* field = nullptr;
    if (!timeMode && unit == 'Y')
      field = &years;
    else if (!timeMode && unit == 'M')
      field = &months;
    else if (!timeMode && unit == 'D')
      field = &days;
    else if (timeMode && unit == 'H')
      field = &hours;
    else if (timeMode && unit == 'M')
      field = &minutes;
    if (field != nullptr) {
      *field = pending.GetLong();
      pending.Clear();
    } else if (unit == 'T') {
      timeMode = true;
    } else if (timeMode && unit == 'S') {
      ReadSeconds(pending, seconds, milliseconds);
    } else {
      // Characters that end no field gather here until a unit letter turns them into a number.
      pending.AppendUniChar(unit);
    }
  }
  // "P1Y2M3D" gives 360 + 60 + 3 = 423 days.
  const int64_t allDays = _Plus(_Plus(_Times(years, 360), _Times(months, 30)), days);
  int64_t count = _Plus(_Times(allDays, kDay), _Times(hours, kHour));
  count = _Plus(_Plus(count, _Times(minutes, kMinute)), _Plus(_Times(seconds, kSecond), milliseconds));
  FromNbMilliseconds(count);
  return true;
}

VError VDuration::GetJSONString(VString& outString, uint32_t) const {
  outString.FromLong8(fValue);
  return VE_OK;
}

VError VDuration::FromJSONString(const VString& inString, uint32_t) {
  FromNbMilliseconds(inString.GetLong8());
  return VE_OK;
}

VError VDuration::GetJSONValue(VJSONValue& outValue, uint32_t inOptions) const {
  if (IsNull()) {
    outValue.SetNull();
  } else if (inOptions & 0x4) {
    char text[64];
    // Both are remainders of the whole count, so 3725000 gives 2 and 5 and the text "1:02:05".
    const long long minutes = (fValue / kMinute) % 60, seconds = (fValue / kSecond) % 60;
    std::snprintf(text, sizeof(text), "%lld:%s%lld:%s%lld", static_cast<long long>(fValue / kHour),
                  minutes <= 9 ? "0" : "", minutes, seconds <= 9 ? "0" : "", seconds);
    outValue.SetString(VString(text));
  } else {
    const double count = static_cast<double>(fValue);
    outValue.SetNumber((inOptions & 0x2) ? count : count / 1000.0);
  }
  return VE_OK;
}

VError VDuration::FromJSONValue(const VJSONValue& inValue) {
  // A JSON null sets only the flag; the count stays as it was.
  if (inValue.IsNull())
    SetNull(true);
  else
    FromReal(inValue.GetNumber());
  return VE_OK;
}

void VDuration::GetFormattedString(VString& outString) const {
  int days, hours, minutes, seconds, milliseconds;
  GetDuration(days, hours, minutes, seconds, milliseconds);
  outString.AppendPrintf("%d:%d:%d:%d:%d", days, hours, minutes, seconds, milliseconds);
}

CompareResult VDuration::CompareTo(const VValueSingle& inValue, bool) const {
  VDuration other;
  // Other kinds convert by their own rules first: a VLong of 2 becomes 2000 milliseconds.
  inValue.GetDuration(other);
  // The argument is a VDuration, so this picks the overload that compares counts and does not call
  // itself.
  return CompareTo(other);
}

void VDuration::GetDuration(int& outDays, int& outHours, int& outMinutes, int& outSeconds, int& outMilliseconds) const {
  if (IsNull()) {
    outDays = outHours = outMinutes = outSeconds = outMilliseconds = -1;
    return;
  }
  outDays = GetDay();
  outHours = GetHour();
  outMinutes = GetMinute();
  outSeconds = GetSecond();
  outMilliseconds = GetMillisecond();
}

void VDuration::SetDuration(int inDays, int inHours, int inMinutes, int inSeconds, int inMilliseconds) {
  // AddDuration adds to the present count, so that count must be 0 first.
  FromNbMilliseconds(0);
  AddDuration(inDays, inHours, inMinutes, inSeconds, inMilliseconds);
}

void VDuration::AddDuration(int inDays, int inHours, int inMinutes, int inSeconds, int inMilliseconds) {
  // _Times widens the int arguments to 64 bits before multiplying: 30 days are already 2592000000
  // milliseconds, more than an int holds.
  int64_t sum = _Plus(_Times(inDays, kDay), _Times(inHours, kHour));
  sum = _Plus(_Plus(sum, _Times(inMinutes, kMinute)), _Plus(_Times(inSeconds, kSecond), inMilliseconds));
  AddMilliseconds(sum);
}

void VDuration::Remainder(const VDuration& inDivisor) {
  if (inDivisor.fValue == 0) return;
  // -1 divides everything; the remainder would overflow for the smallest count.
  fValue = inDivisor.fValue == -1 ? 0 : fValue % inDivisor.fValue;
}

}  // namespace qorv
