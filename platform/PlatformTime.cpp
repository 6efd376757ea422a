#include "platform/PlatformTime.h"

#include <unicode/ucal.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/ICUDateFormat.h"

namespace qorv::platform {

uint64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

int64_t SecondsSinceBoot() {
  timespec now{};
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
  return static_cast<int64_t>(now.tv_sec);
}

int64_t CalendarSeconds() { return static_cast<int64_t>(time(nullptr)); }

namespace {

constexpr int64_t kSecondsPerDay = 86400;

constexpr int64_t FloorDiv(int64_t inValue, int64_t inDivisor) {
  return inValue / inDivisor - ((inValue % inDivisor != 0) && ((inValue < 0) != (inDivisor < 0)) ? 1 : 0);
}

// Days since 1970-01-01 of a Gregorian date; months out of 1-12 carry into
// the year and days count on from the month's first.
int64_t DaysOfDate(int64_t inYear, int64_t inMonth, int64_t inDay) {
  const int64_t carry = FloorDiv(inMonth - 1, 12);
  int64_t year = inYear + carry;
  const int64_t month = inMonth - 12 * carry;
  // Years start on March 1, so that the leap day ends them.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = FloorDiv(year, 400);
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + inDay - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// Year, month and day of a count of days since 1970-01-01.
void DateOfDays(int64_t inDays, int16_t* outFields) {
  const int64_t days = inDays + 719468;
  const int64_t era = FloorDiv(days, 146097);
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  outFields[0] = static_cast<int16_t>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  outFields[1] = static_cast<int16_t>(month);
  outFields[2] = static_cast<int16_t>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
}

int64_t SecondsOfUTCFields(const int16_t* inFields) {
  return DaysOfDate(inFields[0], inFields[1], inFields[2]) * kSecondsPerDay + int64_t(inFields[3]) * 3600 +
         int64_t(inFields[4]) * 60 + inFields[5];
}

void FieldsOfTm(const std::tm& inTm, int16_t* outFields) {
  outFields[0] = static_cast<int16_t>(inTm.tm_year + 1900);
  outFields[1] = static_cast<int16_t>(inTm.tm_mon + 1);
  outFields[2] = static_cast<int16_t>(inTm.tm_mday);
  outFields[3] = static_cast<int16_t>(inTm.tm_hour);
  outFields[4] = static_cast<int16_t>(inTm.tm_min);
  outFields[5] = static_cast<int16_t>(inTm.tm_sec);
}

std::tm TmOfFields(const int16_t* inFields) {
  std::tm fields{};
  fields.tm_year = inFields[0] - 1900;
  fields.tm_mon = inFields[1] - 1;
  fields.tm_mday = inFields[2];
  fields.tm_hour = inFields[3];
  fields.tm_min = inFields[4];
  fields.tm_sec = inFields[5];
  // The system decides whether daylight saving applies at that date.
  fields.tm_isdst = -1;
  return fields;
}

}  // namespace

void UTCDateFields(int64_t inSeconds, int16_t* outFields) {
  const int64_t days = FloorDiv(inSeconds, kSecondsPerDay);
  const auto second = static_cast<int32_t>(inSeconds - days * kSecondsPerDay);
  // The last day's date, its number in the low half: clocks and log lines
  // ask for the same day again and again.
  static std::atomic<uint64_t> sLastDate{0};
  const uint64_t last = sLastDate.load(std::memory_order_relaxed);
  if (static_cast<int32_t>(static_cast<uint32_t>(last)) == days && last != 0) {
    outFields[0] = static_cast<int16_t>(last >> 48);
    outFields[1] = static_cast<int16_t>((last >> 40) & 0xFF);
    outFields[2] = static_cast<int16_t>((last >> 32) & 0xFF);
  } else {
    DateOfDays(days, outFields);
    if (days >= INT32_MIN && days <= INT32_MAX)
      sLastDate.store((static_cast<uint64_t>(static_cast<uint16_t>(outFields[0])) << 48) |
                          (static_cast<uint64_t>(outFields[1]) << 40) | (static_cast<uint64_t>(outFields[2]) << 32) |
                          static_cast<uint32_t>(static_cast<int32_t>(days)),
                      std::memory_order_relaxed);
  }
  outFields[3] = static_cast<int16_t>(second / 3600);
  outFields[4] = static_cast<int16_t>(second / 60 % 60);
  outFields[5] = static_cast<int16_t>(second % 60);
}

namespace {

// A zone that counts leap seconds (right/...) has the clock count them too,
// and only the C library knows them: whether the zone does is asked once a
// day, the answer kept beside the day's number.
bool ZoneCountsLeapSeconds(time_t inNow) {
  static std::atomic<int64_t> sChecked{INT64_MIN};
  const int64_t day = FloorDiv(inNow, kSecondsPerDay);
  const int64_t checked = sChecked.load(std::memory_order_relaxed);
  if (checked != INT64_MIN && checked >> 1 == day) return (checked & 1) != 0;
  std::tm fields{};
  int16_t counted[6];
  UTCDateFields(inNow, counted);
  const bool leaps = gmtime_r(&inNow, &fields) != nullptr &&
                     (fields.tm_hour != counted[3] || fields.tm_min != counted[4] || fields.tm_sec != counted[5] ||
                      fields.tm_mday != counted[2]);
  sChecked.store(day * 2 + (leaps ? 1 : 0), std::memory_order_relaxed);
  return leaps;
}

}  // namespace

void GetCurrentDateFields(bool inLocal, int16_t* outFields) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (inLocal) {
    std::tm fields{};
    localtime_r(&now.tv_sec, &fields);
    FieldsOfTm(fields, outFields);
  } else if (ZoneCountsLeapSeconds(now.tv_sec)) {
    std::tm fields{};
    gmtime_r(&now.tv_sec, &fields);
    FieldsOfTm(fields, outFields);
  } else {
    UTCDateFields(now.tv_sec, outFields);
  }
  outFields[6] = static_cast<int16_t>(now.tv_nsec / 1000000);
}

bool ConvertDateFields(int16_t* ioFields, bool inToLocal) {
  std::tm fields = TmOfFields(ioFields);
  std::tm converted{};
  if (inToLocal) {
    const auto seconds = static_cast<time_t>(SecondsOfUTCFields(ioFields));
    if (localtime_r(&seconds, &converted) == nullptr) return false;
    int16_t local[6];
    UTCDateFields(seconds + converted.tm_gmtoff, local);
    if (local[0] != converted.tm_year + 1900 || local[1] != converted.tm_mon + 1 || local[2] != converted.tm_mday ||
        local[3] != converted.tm_hour || local[4] != converted.tm_min || local[5] != converted.tm_sec) {
      // A zone that counts leap seconds: its own inverse of the fields.
      fields.tm_isdst = 0;
      const time_t counted = timegm(&fields);
      if (localtime_r(&counted, &converted) == nullptr) return false;
    }
  } else {
    const int savedErrno = errno;
    errno = 0;
    const time_t seconds = mktime(&fields);
    const bool failed = seconds == static_cast<time_t>(-1) && errno != 0;
    errno = savedErrno;
    if (failed || gmtime_r(&seconds, &converted) == nullptr) return false;
  }
  FieldsOfTm(converted, ioFields);
  return true;
}

namespace {

// ICU's view of the system zone at an instant; false when ICU cannot tell.
bool GetICUZoneOffsets(int64_t inTime, int32_t& outRaw, int32_t& outSaving, int64_t& outNext) {
  std::u16string zone;
  if (!GetHostTimeZone(zone) || zone.empty()) return false;
  UErrorCode status = U_ZERO_ERROR;
  UCalendar* calendar =
      ucal_open(zone.c_str(), static_cast<int32_t>(zone.size()), "", UCAL_GREGORIAN, &status);
  if (U_FAILURE(status) || calendar == nullptr) {
    if (calendar != nullptr) ucal_close(calendar);
    return false;
  }
  ucal_setMillis(calendar, static_cast<UDate>(inTime) * 1000.0, &status);
  const int32_t raw = ucal_get(calendar, UCAL_ZONE_OFFSET, &status);
  const int32_t saving = ucal_get(calendar, UCAL_DST_OFFSET, &status);
  UDate next = 0;
  const bool hasNext = ucal_getTimeZoneTransitionDate(calendar, UCAL_TZ_TRANSITION_NEXT, &next, &status);
  ucal_close(calendar);
  if (U_FAILURE(status)) return false;
  outRaw = raw / 1000;
  outSaving = saving / 1000;
  outNext = hasNext ? static_cast<int64_t>(std::floor(next / 1000.0)) : ZoneOffsets::kNever;
  return true;
}

}  // namespace

ZoneOffsets GetZoneOffsets(int64_t inTime) {
  ZoneOffsets offsets;
  // The C library reads TZ again only when asked to; ICU reads it each time.
  tzset();
  const time_t seconds = static_cast<time_t>(inTime);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return offsets;
  offsets.fWithDaylight = static_cast<int32_t>(local.tm_gmtoff);

  int32_t raw = 0;
  int32_t saving = 0;
  int64_t next = 0;
  if (GetICUZoneOffsets(inTime, raw, saving, next) && raw + saving == offsets.fWithDaylight) {
    offsets.fStandard = raw;
    offsets.fNextTransition = next;
  } else {
    // ICU knows another zone than the C library (a POSIX rule in TZ, or
    // other zone data): the C library's standard time of its rule, and no
    // transition known, so that it is asked again.
    offsets.fStandard = local.tm_isdst > 0 ? static_cast<int32_t>(-::timezone) : offsets.fWithDaylight;
    offsets.fNextTransition = ZoneOffsets::kAlways;
  }
  return offsets;
}

uint64_t LocalZoneKey() {
  const char* zone = std::getenv("TZ");
  // An unset TZ differs from every text, the empty one included.
  if (zone == nullptr) return 0;
  return std::hash<std::string_view>()(zone) | 1u;
}

void ResetLocalZone() { tzset(); }

}  // namespace qorv::platform
