#pragma once
// System services. For now what the memory manager, the task layer and
// the time stamps need: pages of virtual memory, the clocks, ticks and the
// time zone.

#include <cstddef>
#include <cstdint>

namespace qorv {

class VString;

// Answer to a system notice.
enum ENotificationResponse : int32_t {
  ENR_None = 0,
  ENR_OK = 1,
  ENR_Cancel = 2,
  ENR_Yes = 3,
  ENR_No = 4,
  ENR_Abort = 5,
  ENR_Retry = 6,
  ENR_Ignore = 7,
  ENR_Dismissed = 8  // closed without a button
};

class VSystem {
 public:
  // The operating system's name and version, such as "Debian GNU/Linux 12
  // (bookworm)": PRETTY_NAME of /etc/os-release, else its NAME and
  // VERSION_ID, else the kernel's name and release. Read once.
  static void GetOSVersionString(VString& outVersion);

  // Anonymous pages of at least inSize bytes (rounded up to pages), anywhere
  // when inHint is null, else exactly at inHint; null when refused. Pages
  // already mapped at the hint are never replaced.
  static void* VirtualAlloc(size_t inSize, const void* inHint);

  // Like VirtualAlloc, then wires the pages in memory when the system lets
  // it; *outWired (when given) tells whether it did.
  static void* VirtualAllocPhysicalMemory(size_t inSize, const void* inHint, bool* outWired);

  // Gives back pages from VirtualAlloc (the size is rounded up to pages).
  static void VirtualFree(void* inAddress, size_t inSize, bool inPhysical = false);

  // Milliseconds of the monotonic clock, wrapping at 32 bits: only
  // differences mean something.
  static uint32_t GetCurrentTime();

  // The current date and time in UTC, or in the system's time zone, as
  // seven fields: year, month, day, hour, minute, second, millisecond.
  static void GetSystemUTCTime(int16_t* outFields);
  static void GetSystemLocalTime(int16_t* outFields);
  // Convert year to second of such fields in place (the millisecond stays)
  // with the zone's rules in force at that date and time. Fields out of
  // range carry. A year 0 with a month or an hour 0 is left as it is.
  static void UTCToLocalTime(int16_t* ioFields);
  static void LocalToUTCTime(int16_t* ioFields);
  // The system's offset from UTC now, in seconds east; without the
  // daylight-saving part when inWithDaylight is false.
  static int32_t GetGMTOffset(bool inWithDaylight);

  // Ticks (1/60 s) of the same clock, wrapping at 32 bits like it.
  static uint32_t GetCurrentTicks();

  // Tests move both clocks by this many milliseconds, to bring a wrap near.
  static void SetClockOffsetForTests(int64_t inMilliseconds);

  // Processors the system runs on now; at least 1.
  static int32_t GetNumberOfLogicalProcessors();
};

}  // namespace qorv
