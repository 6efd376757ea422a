#include "platform/PlatformTime.h"

#include <unicode/ucal.h>

#include <cerrno>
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

void GetCurrentDateFields(bool inLocal, int16_t* outFields) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm fields{};
  if (inLocal)
    localtime_r(&now.tv_sec, &fields);
  else
    gmtime_r(&now.tv_sec, &fields);
  FieldsOfTm(fields, outFields);
  outFields[6] = static_cast<int16_t>(now.tv_nsec / 1000000);
}

bool ConvertDateFields(int16_t* ioFields, bool inToLocal) {
  std::tm fields = TmOfFields(ioFields);
  std::tm converted{};
  if (inToLocal) {
    fields.tm_isdst = 0;
    const time_t seconds = timegm(&fields);
    if (localtime_r(&seconds, &converted) == nullptr) return false;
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
