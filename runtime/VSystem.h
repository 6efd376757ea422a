#pragma once
// System services: the toolbox's door to the operating system for all that
// is not a file or a task. Clocks and ticks, the calendar and the time
// zone, processors and memory, virtual memory, processes, names and
// versions, random numbers, interface timings, the search for a program and
// notices to the user. Static only.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "memory_strings/QorvAPI.h"

QORV_API_BEGIN
namespace qorv {

class VJSONArray;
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

// Flags of VSystem::DisplayNotification: a button set in the low four bits
// (any other value gives the single default button, OK) and options.
enum ENotificationFlags : uint32_t {
  ENF_OKCancel = 1,
  ENF_YesNo = 2,
  ENF_YesNoCancel = 4,
  ENF_RetryIgnoreAbort = 5,
  ENF_ButtonSetMask = 0xF,
  // With OK/Cancel and Yes/No: the affirmative button is the default one
  // (else Cancel, or No). With Yes/No/Cancel, bits 0x30 choose: 0x10 Yes,
  // 0x20 No, otherwise Cancel.
  ENF_AffirmativeDefault = 0x10,
  ENF_NoDefault = 0x20,
  ENF_Caution = 0x200
};

// Operating-system versions a program may need, as macOS numbered them.
enum SystemVersion : int32_t {
  SystemVersion_MacOSX_10_9 = 11,
  SystemVersion_MacOSX_10_10 = 12,
  SystemVersion_MacOSX_10_11 = 13,
  SystemVersion_MacOSX_10_12 = 14,
  SystemVersion_MacOSX_10_13 = 15,
  SystemVersion_MacOSX_10_14 = 16,
  SystemVersion_MacOSX_10_15 = 17,
  SystemVersion_MacOS_11 = 18,
  SystemVersion_MacOS_12 = 19,
  SystemVersion_MacOS_13 = 20,
  SystemVersion_MacOS_14 = 21,
  SystemVersion_MacOS_15 = 22
};

class VSystem {
 public:
  // Why WaitForProcess found no ended process.
  enum EWFP_Reason : int32_t {
    EWFP_NotAChild = 1,  // not a child of the caller, or already collected
    EWFP_Running = 2
  };

  VSystem() = delete;

  // Draws one random number; true.
  static bool Init();
  static void DeInit() {}

  // ------------------------------------------------------------ clocks
  // Milliseconds of the monotonic clock, wrapping at 32 bits: only
  // differences mean something.
  static uint32_t GetCurrentTime();
  // Ticks (1/60 s) of the same clock, wrapping at 32 bits like it.
  static uint32_t GetCurrentTicks();
  // Ticks between now and inSince either way, across a wrap of the count.
  static uint32_t GetCurrentDeltaTicks(uint32_t inSince);
  // Seconds since the system started; -1 when the system does not tell.
  static int64_t GetUptime();
  // The profiling counter (nanoseconds of the monotonic clock), also
  // stored in outCounter; its ticks per second; and it in microseconds.
  static int64_t GetProfilingCounter(int64_t& outCounter);
  static int64_t GetProfilingFrequency();
  static uint64_t GetMicrosecFromProfilingCounter();
  // Sleeps the calling thread, going on after signals; a negative time
  // counts as 0.
  static void Delay(int32_t inMilliseconds);
  // Tests move both clocks by this many milliseconds, to bring a wrap near.
  static void SetClockOffsetForTests(int64_t inMilliseconds);
  // Tests hold both clocks where they are now, so that only the offset
  // moves them, however long a loaded machine takes between two steps.
  // Waits measured by them then last until the offset passes their end.
  static void FreezeClocksForTests(bool inFrozen);

  // ------------------------------------------------------------ interface timings
  // In ticks: the user's double-click time (30 when not set), the caret's
  // blink, the tips' delay and life, the selection's delay.
  static uint32_t GetDoubleClicTicks();
  static uint32_t GetCaretTicks() { return 60; }
  static uint32_t GetTipsDelayTicks() { return 60; }
  static uint32_t GetTipsTimeoutTicks() { return 600; }
  static uint32_t GetSelectDelayTicks() { return 15; }
  // In pixels.
  static int32_t GetDoubleClicOffsetWidth() { return 2; }
  static int32_t GetDoubleClicOffsetHeight() { return 2; }
  static int32_t GetDragOffset() { return 2; }

  // ------------------------------------------------------------ calendar
  // The current date and time in UTC, or in the system's time zone, as
  // seven fields: year, month, day, hour, minute, second, millisecond.
  static void GetSystemUTCTime(int16_t* outFields);
  static void GetSystemLocalTime(int16_t* outFields);
  // Convert year to second of such fields in place (the millisecond stays)
  // with the zone's rules in force at that date and time. Fields out of
  // range carry. A year 0 with a month or an hour 0 is left as it is.
  static void UTCToLocalTime(int16_t* ioFields);
  static void LocalToUTCTime(int16_t* ioFields);
  // The system's offset from UTC now, in seconds east; without daylight
  // saving (the zone's standard offset) when inWithDaylight is false.
  // Kept until the zone's next transition or a change of zone.
  static int32_t GetGMTOffset(bool inWithDaylight);
  // Computes both offsets again.
  static void UpdateGMTOffset();
  // The system's date, time or zone settings changed: reads them again.
  static void SystemDateTimeChanged();
  static void SetCenturyPivotYear(int16_t inYear);
  static int16_t GetCenturyPivotYear();

  // ------------------------------------------------------------ processors and memory
  // Logical processors and processor cores the machine has, and cores
  // online now; at least 1.
  static int32_t GetNumberOfLogicalProcessors();
  static int32_t GetNumberOfPhysicalProcessors();
  static int32_t GetEnabledCoresNumber();
  // The processor's model, "-" when unknown. Read once: the first call's
  // inCompact (white space trimmed and runs of spaces made one) holds for
  // good.
  static void GetProcessorTypeString(VString& outType, bool inCompact);
  // Bytes of the machine's memory, of its free memory, of this process's
  // resident memory and of its address space; 0 when unknown.
  static uint64_t GetPhysicalMemSize();
  static uint64_t GetPhysicalFreeMemSize();
  static uint64_t GetApplicationPhysicalMemSize();
  static uint64_t VirtualMemoryUsedSize();
  static bool AllowedToGetSystemInfo() { return true; }

  // ------------------------------------------------------------ virtual memory
  static size_t GetVMPageSize();
  // Rounded up to whole pages; 0 for 0 and when it would overflow.
  static size_t RoundUpVMPageSize(size_t inSize);
  // Zeroed pages of at least inSize bytes (rounded up to pages), anywhere
  // when inHint is null, else exactly at inHint; null when refused. Pages
  // already mapped at the hint are never replaced.
  static void* VirtualAlloc(size_t inSize, const void* inHint);
  // Like VirtualAlloc, tried a second time when the first is refused;
  // *outFirstTry (when given) tells whether the first one succeeded.
  static void* VirtualAllocPhysicalMemory(size_t inSize, const void* inHint, bool* outFirstTry);
  // Gives back pages from VirtualAlloc (the size is rounded up to pages).
  static void VirtualFree(void* inAddress, size_t inSize, bool inPhysical = false);
  // The mapped region holding inAddress (*outFree 0, its start and whole
  // size), or the gap from inAddress up to the next region (*outFree 1,
  // inAddress and the gap's size); 0, 0 and null when there is neither.
  // Each out pointer may be null. True when the size is not 0.
  static bool VirtualQuery(const void* inAddress, size_t* outSize, uint32_t* outFree, const void** outBase);

  // ------------------------------------------------------------ processes
  // Appends the id of every process of the system.
  static void GetProcessList(std::vector<int>& ioPids);
  // The process's command name, or the path of its executable; unchanged
  // when there is no such process or it may not be read.
  static void GetProcessName(int inPid, VString& outName);
  static void GetProcessPath(int inPid, VString& outPath);
  // Kills the process; false for an id of 0 or below (which would signal
  // process groups) and when the system refuses.
  static bool KillProcess(int inPid);
  // Whether the child process has ended (and is collected). A negative
  // inTimeoutMs waits for it; any other only looks. When false, the
  // reason (EWFP_Reason) goes to *outReason when given; a failure of
  // another kind leaves it as it is.
  static bool WaitForProcess(int inPid, int32_t inTimeoutMs, EWFP_Reason* outReason);

  // ------------------------------------------------------------ names and versions
  // The machine's name; unchanged when it has none.
  static void GetHostName(VString& outName);
  // The full name and the account name of the process's user; unchanged
  // when the user has no account entry.
  static void GetLoginUserName(VString& outName);
  static void GetCurrentUserName(VString& outName);
  // Every macOS version floor is met here.
  static bool IsSystemVersionOrAbove(SystemVersion inVersion);
  // The system's name and version, such as "Debian GNU/Linux 12
  // (bookworm)". Read once.
  static void GetOSVersionString(VString& outVersion);
  // The system's version as major × 10000 + minor × 100 + patch; 0 when
  // unknown.
  static int32_t MAC_GetSystemVersionDecimal();
  // Name, version and build, as "Debian GNU/Linux 12.0.0 (6.1.0-18-amd64)".
  static void GetFullOSName(VString& outName);
  // The build (the kernel's release), and the machine's model: 0, or the
  // failure's code leaving the text as it is.
  static int32_t GetSystemBuildNumber(VString& outBuild);
  static int32_t GetComputerManufacturer(VString& outModel);

  // A non-negative 31-bit random number, from the system's strong source,
  // or from random() (never seeded here) when inUseLibraryGenerator.
  static int32_t Random(bool inUseLibraryGenerator);
  // Rings the terminal's bell when there is one.
  static void Beep();
  // The demangled form of a symbol, or the symbol as it is.
  static void DemangleSymbol(const char* inSymbol, VString& outName);

  // ------------------------------------------------------------ search
  // The full path of the program named inName (a path when it holds '/',
  // else looked for along PATH); false, clearing outPath, when none is
  // found.
  static bool SearchExecutablePath(const VString& inName, VString& outPath);

  // ------------------------------------------------------------ reports
  // Appends one object per mounted file system that has blocks:
  // "mountPoint", "capacity" and "available" (KiB; every free block),
  // "filesystem", "name" (the volume's), and "disk" when a device stands
  // under it: { "interface", "description", "size" (KiB), "identifier" },
  // "network" as interface for a network file system, or an array of such
  // objects for a volume over several devices. Reads only; skips what it
  // cannot read.
  static void GetDiskPartitionsInfos(VJSONArray& ioPartitions);
  // Appends { "type", "name", "ipAddresses": [{ "ip", "type": "ipv4" or
  // "ipv6" }] } per network adapter that has a usable address.
  static void GetNetworkAdaptersInformations(VJSONArray& ioAdapters);
  // The sampled figures compare with the previous call (of any task): the
  // first call only primes them and answers false.
  // Bytes received, then sent, per second by all adapters but the loopback
  // ones; outRates is cleared first. False (and no figures) on the first
  // call, when no time passed, when a counter went back, or when the
  // counters cannot be read.
  static bool GetInOutNetworkStats(std::vector<double>& outRates);
  // The machine's processor load over the interval, from 0 (idle) to 1 (all
  // processors busy); outLoad is 0 when false.
  static bool GetProcessorsPercentageUse(double& outLoad);
  // This process's processor use since the previous call (since it started
  // on the first call) as a fraction of the whole machine, each thread
  // counted once; -1 when the system cannot tell.
  static double GetApplicationProcessorsPercentageUse();

  // ------------------------------------------------------------ notices
  // Shows a notice with the header inTitle and the text inMessage (the
  // message is the header when the title is empty) and the buttons of
  // inFlags. With outResponse the call waits for the answer; without, it
  // returns at once and the answer is dropped. False when it cannot be
  // shown.
  static bool DisplayNotification(const VString& inTitle, const VString& inMessage, uint32_t inFlags,
                                  ENotificationResponse* outResponse);
  // Closes every notice shown without waiting and still open.
  static void CancelAllPendingUserNotifications();
};

}  // namespace qorv
QORV_API_END
