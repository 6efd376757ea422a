#pragma once
// Clocks, dates and the time zone on Linux: the monotonic and boot clocks,
// dates broken down by the C library in UTC or in the zone it follows (TZ,
// else /etc/localtime), and that zone's standard offset and next
// daylight-saving transition from ICU.

#include <cstdint>

namespace qorv::platform {

// Nanoseconds of the monotonic clock.
uint64_t MonotonicNanoseconds();

// Whole seconds since the system started, time asleep included; -1 when
// the clock cannot be read.
int64_t SecondsSinceBoot();

// Seconds of the calendar clock since 1970-01-01 00:00 UTC.
int64_t CalendarSeconds();

// Year, month (1-12), day, hour, minute and second in UTC of calendar
// seconds, counted as the system clock counts them (no leap seconds), for
// the years a 16-bit field holds. Asks nothing of the C library's zone.
void UTCDateFields(int64_t inSeconds, int16_t* outFields);

// Now as year, month (1-12), day, hour, minute, second and millisecond, in
// UTC or in the local zone.
void GetCurrentDateFields(bool inLocal, int16_t* outFields);

// Converts year to second in place, from UTC to local time or back, with
// the zone's rules at that date; fields out of their ranges carry. False,
// leaving the fields as they are, when the C library cannot convert.
bool ConvertDateFields(int16_t* ioFields, bool inToLocal);

// The local zone at one instant.
struct ZoneOffsets {
  static constexpr int64_t kNever = INT64_MAX;   // the zone has no further transition
  static constexpr int64_t kAlways = INT64_MIN;  // unknown: ask again every time

  int32_t fStandard = 0;      // seconds east of UTC, daylight saving left out
  int32_t fWithDaylight = 0;  // seconds east of UTC in force
  int64_t fNextTransition = kAlways;  // calendar seconds of the next change of offset
};

// The local zone's offsets at inTime (calendar seconds). The standard
// offset is the zone's own raw offset, which is not always the one in force
// minus an hour: some zones save half an hour, and some count their winter
// time as the saving one.
ZoneOffsets GetZoneOffsets(int64_t inTime);

// Changes when the zone the process follows is named anew (TZ).
uint64_t LocalZoneKey();

// Reads the system's zone settings again.
void ResetLocalZone();

}  // namespace qorv::platform
