/*
 * Answers questions about the system by forwarding to the platform functions and XMacSystem,
 * adding range checks, fallbacks, unit conversions and text conversion. Values that are kept live
 * in atomics or in function-local statics, so tasks can share them without a lock. The millisecond
 * and tick clocks go through one common reading, which tests can freeze or shift; the profiling
 * counter and the uptime do not. The virtual memory calls all round sizes through
 * RoundUpVMPageSize, so that allocating and freeing agree on the length.
 */
#include "runtime/VSystem.h"

#include <cxxabi.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "memory_strings/VString.h"
#include "platform/PlatformProcesses.h"
#include "platform/PlatformSystem.h"
#include "platform/PlatformThreads.h"
#include "platform/PlatformTime.h"
#include "runtime/mac/XMacSystem.h"

namespace qorv {

namespace {

// A text made on first use and kept for the life of the process. Callers
// racing on the first use may each make it; one result is kept and every
// caller answers that one. An empty text is kept only when asked, so that
// otherwise the next call tries again.
class CachedText {
 public:
  template <class Make>
  std::string_view Get(Make inMake, bool inKeepEmpty) {
    // The acquire pairs with the release in the exchange below, so a caller that sees the pointer
    // also sees the finished string.
    if (const std::string* text = fText.load(std::memory_order_acquire)) return *text;
    auto made = std::make_unique<const std::string>(inMake());
    if (made->empty() && !inKeepEmpty) return {};
    const std::string* expected = nullptr;
    // The loser of a race finds the winner's pointer in expected, and its own string is freed with
    // made. The winner gives up ownership by release.
    if (fText.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel, std::memory_order_acquire))
      return *made.release();
    return *expected;
  }

 private:
  // Never freed or replaced once set, which keeps the views handed out by Get valid.
  std::atomic<const std::string*> fText{nullptr};
};

// constinit rules out a run-time initializer, so these can be used even while other static objects
// are being constructed.
constinit CachedText sOSVersion;
constinit CachedText sProcessorType;

void AssignUTF8(std::string_view inText, VString& outText) {
  outText.FromBlock(inText.data(), inText.size(), VTC_UTF_8);
}

}  // namespace

bool VSystem::Init() {
  Random(false);
  return true;
}

// ---------------------------------------------------------------- clocks

namespace {

// Signed, yet added as unsigned: the sum wraps modulo 2^64, so an offset of -5 ms takes 5000000
// from the reading.
std::atomic<int64_t> sClockOffsetNs{0};
// The monotonic reading the tests hold the clocks at; 0 while they run.
std::atomic<uint64_t> sFrozenNs{0};

// Nanoseconds of the monotonic clock, moved by the tests' offset.
uint64_t OffsetMonotonicNanoseconds() {
  const uint64_t frozen = sFrozenNs.load(std::memory_order_relaxed);
  return (frozen != 0 ? frozen : platform::MonotonicNanoseconds()) +
         static_cast<uint64_t>(sClockOffsetNs.load(std::memory_order_relaxed));
}

}  // namespace

// The cast keeps the low 32 bits, so the count starts again from 0 about every 49.7 days.
uint32_t VSystem::GetCurrentTime() { return static_cast<uint32_t>(OffsetMonotonicNanoseconds() / 1000000u); }

uint32_t VSystem::GetCurrentTicks() {
  // Whole seconds and their rest apart: nanoseconds times 60 would
  // overflow after some years of uptime.
  const uint64_t nanoseconds = OffsetMonotonicNanoseconds();
  // For 2.5 s this gives 2 * 60 + 500000000 * 60 / 1000000000 = 120 + 30 = 150 ticks.
  return static_cast<uint32_t>(nanoseconds / 1000000000u * 60u + nanoseconds % 1000000000u * 60u / 1000000000u);
}

uint32_t VSystem::GetCurrentDeltaTicks(uint32_t inSince) {
  const uint32_t now = GetCurrentTicks();
  // The shorter way round the 32-bit circle, so that a wrap of the count
  // between the two does not give four billion.
  return std::min<uint32_t>(now - inSince, inSince - now);
}

void VSystem::SetClockOffsetForTests(int64_t inMilliseconds) {
  sClockOffsetNs.store(inMilliseconds * 1000000, std::memory_order_relaxed);
}

void VSystem::FreezeClocksForTests(bool inFrozen) {
  sFrozenNs.store(inFrozen ? platform::MonotonicNanoseconds() : 0, std::memory_order_relaxed);
}

int64_t VSystem::GetUptime() { return platform::SecondsSinceBoot(); }

int64_t VSystem::GetProfilingCounter(int64_t& outCounter) {
  // Read straight from the platform, so the tests' offset and freeze do not affect profiling.
  outCounter = static_cast<int64_t>(platform::MonotonicNanoseconds());
  return outCounter;
}

int64_t VSystem::GetProfilingFrequency() { return 1000000000; }

uint64_t VSystem::GetMicrosecFromProfilingCounter() { return platform::MonotonicNanoseconds() / 1000u; }

void VSystem::Delay(int32_t inMilliseconds) {
  // The system refuses a negative time, which would make the loop below
  // spin for ever.
  const int32_t milliseconds = std::max<int32_t>(inMilliseconds, 0);
  // 1500 ms becomes 1 s and 500000000 ns; the nanosecond part must stay below one second or
  // nanosleep refuses it.
  timespec remaining{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  // An interrupted nanosleep stores the time left in remaining, so the next round sleeps only the
  // rest and signals do not lengthen the delay. Any other error ends the loop.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

uint32_t VSystem::GetDoubleClicTicks() {
  const std::optional<double> seconds = platform::GetDoubleClickSeconds();
  // Written as a negated comparison so that NaN also falls back to 30 ticks, half a second.
  if (!seconds || !(*seconds > 0)) return 30;
  const double ticks = *seconds * 60;
  // Converting a double beyond the range of uint32_t is undefined, so it is capped first. A
  // setting of 0.25 s gives 15 ticks.
  return ticks >= static_cast<double>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(ticks);
}

// ---------------------------------------------------------------- calendar

namespace {

std::atomic<int32_t> sGMTOffset{0};
std::atomic<int32_t> sGMTOffsetWithDayLight{0};
std::atomic<bool> sGMTOffsetValid{false};
std::atomic<int16_t> sCenturyPivotYear{0};

// The zero date's time of day belongs to no date, so to no zone.
bool IsOutsideTheCalendar(const int16_t* inFields) {
  // Fields 0, 1 and 3 are year, month and hour. Year 0, month 0, 14:30 is left alone, and so is
  // year 0, month 5 at hour 0; year 0, month 5 at hour 10 is converted.
  return inFields[0] == 0 && (inFields[1] == 0 || inFields[3] == 0);
}

}  // namespace

void VSystem::GetSystemUTCTime(int16_t* outFields) { platform::GetCurrentDateFields(false, outFields); }

void VSystem::GetSystemLocalTime(int16_t* outFields) { platform::GetCurrentDateFields(true, outFields); }

void VSystem::UTCToLocalTime(int16_t* ioFields) {
  if (!IsOutsideTheCalendar(ioFields)) platform::ConvertDateFields(ioFields, true);
}

void VSystem::LocalToUTCTime(int16_t* ioFields) {
  if (!IsOutsideTheCalendar(ioFields)) platform::ConvertDateFields(ioFields, false);
}

int32_t VSystem::GetGMTOffset(bool inWithDaylight) {
  // The flag is stored with release after both offsets, so whoever reads it as true also sees
  // computed values. Tasks arriving together may each compute them, which only repeats the work.
  if (!sGMTOffsetValid.load(std::memory_order_acquire) || XMacSystem::_IsDstTransitionDue()) {
    UpdateGMTOffset();
    sGMTOffsetValid.store(true, std::memory_order_release);
  }
  return (inWithDaylight ? sGMTOffsetWithDayLight : sGMTOffset).load(std::memory_order_relaxed);
}

void VSystem::UpdateGMTOffset() {
  int32_t standard = 0;
  int32_t withDaylight = 0;
  XMacSystem::UpdateGMTOffset(&standard, &withDaylight);
  sGMTOffset.exchange(standard);
  sGMTOffsetWithDayLight.exchange(withDaylight);
}

void VSystem::SystemDateTimeChanged() {
  // The zone is reset before the offsets are computed, so that they come from the new settings.
  platform::ResetLocalZone();
  UpdateGMTOffset();
}

void VSystem::SetCenturyPivotYear(int16_t inYear) { sCenturyPivotYear.store(inYear, std::memory_order_relaxed); }

int16_t VSystem::GetCenturyPivotYear() { return sCenturyPivotYear.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------- processors and memory

namespace {

// Turns a zero or negative count from the platform into 1, so callers can divide by the result.
int32_t AtLeastOne(int32_t inCount) { return inCount > 1 ? inCount : 1; }

}  // namespace

int32_t VSystem::GetNumberOfLogicalProcessors() {
  // Asked once, on the first call; the language makes racing first callers wait for that one
  // initialization.
  static const int32_t sCount = AtLeastOne(platform::GetConfiguredProcessors());
  return sCount;
}

int32_t VSystem::GetNumberOfPhysicalProcessors() {
  static const int32_t sCount = AtLeastOne(platform::GetProcessorCores(false));
  return sCount;
}

// Not kept like the two counts above, because cores can go online and offline while the process
// runs.
int32_t VSystem::GetEnabledCoresNumber() { return AtLeastOne(platform::GetProcessorCores(true)); }

void VSystem::GetProcessorTypeString(VString& outType, bool inCompact) {
  // The lambda runs only while no text is kept, so a later call's inCompact has no effect. Passing
  // true makes even an empty result final.
  AssignUTF8(sProcessorType.Get(
                 [inCompact] {
                   std::string type;
                   XMacSystem::GetProcessorTypeString(type, inCompact);
                   return type;
                 },
                 true),
             outType);
}

uint64_t VSystem::GetPhysicalMemSize() { return platform::GetPhysicalMemorySize(); }

uint64_t VSystem::GetPhysicalFreeMemSize() { return platform::GetFreePhysicalMemorySize(); }

uint64_t VSystem::GetApplicationPhysicalMemSize() { return platform::GetResidentSize(); }

uint64_t VSystem::VirtualMemoryUsedSize() { return platform::GetVirtualSize(); }

// ---------------------------------------------------------------- virtual memory

size_t VSystem::GetVMPageSize() { return platform::GetPageSize(); }

size_t VSystem::RoundUpVMPageSize(size_t inSize) {
  const size_t page = GetVMPageSize();
  // Refuses sizes whose rounding would pass SIZE_MAX. VirtualAlloc takes the 0 as a refusal and
  // VirtualFree as nothing to do.
  if (inSize == 0 || inSize > SIZE_MAX - (page - 1)) return 0;
  // The mask relies on the page size being a power of two. With 4096-byte pages, 5000 + 4095 =
  // 9095, and clearing the low 12 bits leaves 8192.
  return (inSize + page - 1) & ~(page - 1);
}

void* VSystem::VirtualAlloc(size_t inSize, const void* inHint) {
  const size_t size = RoundUpVMPageSize(inSize);
  return size != 0 ? platform::MapPages(size, inHint) : nullptr;
}

void* VSystem::VirtualAllocPhysicalMemory(size_t inSize, const void* inHint, bool* outFirstTry) {
  void* address = VirtualAlloc(inSize, inHint);
  const bool firstTry = address != nullptr;
  if (!firstTry) address = VirtualAlloc(inSize, inHint);
  // False says only that the first try failed; the returned address tells whether the second one
  // succeeded.
  if (outFirstTry != nullptr) *outFirstTry = firstTry;
  return address;
}

void VSystem::VirtualFree(void* inAddress, size_t inSize, bool /*inPhysical*/) {
  // Rounded exactly as in VirtualAlloc, so passing the size originally asked for gives back every
  // page mapped for it.
  const size_t size = RoundUpVMPageSize(inSize);
  if (inAddress != nullptr && size != 0) platform::UnmapPages(inAddress, size);
}

bool VSystem::VirtualQuery(const void* inAddress, size_t* outSize, uint32_t* outFree, const void** outBase) {
  size_t size = 0;
  uint32_t free = 0;
  const void* base = nullptr;
  uintptr_t start = 0;
  uintptr_t end = 0;
  if (platform::FindMappedRegion(inAddress, start, end)) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(inAddress);
    // With a region from 0x8000 to 0xA000, address 0x9000 gives base 0x8000 and size 0x2000.
    // Address 0x5000 in the gap below gives base 0x5000, size 0x3000 and free 1.
    if (start <= address) {
      size = end - start;
      base = reinterpret_cast<const void*>(start);
    } else {
      size = start - address;
      free = 1;
      base = inAddress;
    }
  }
  if (outSize != nullptr) *outSize = size;
  if (outFree != nullptr) *outFree = free;
  if (outBase != nullptr) *outBase = base;
  return size != 0;
}

// ---------------------------------------------------------------- processes

void VSystem::GetProcessList(std::vector<int>& ioPids) { platform::ListProcessIDs(ioPids); }

void VSystem::GetProcessName(int inPid, VString& outName) {
  if (const std::optional<std::string> name = platform::GetProcessCommandName(inPid)) AssignUTF8(*name, outName);
}

void VSystem::GetProcessPath(int inPid, VString& outPath) {
  if (const std::optional<std::string> path = platform::GetProcessExecutablePath(inPid)) AssignUTF8(*path, outPath);
}

bool VSystem::KillProcess(int inPid) {
  // 0 would kill the caller's own process group, another negative id that
  // group, and -1 every process the caller may signal.
  if (inPid <= 0) return false;
  // Success means that the signal was sent, not that the process is gone. A killed child still has
  // to be collected, as WaitForProcess does.
  return kill(inPid, SIGKILL) == 0;
}

bool VSystem::WaitForProcess(int inPid, int32_t inTimeoutMs, EWFP_Reason* outReason) {
  // Starts at 0, which is no reason, so a failure that sets none leaves *outReason as it was.
  int32_t reason = 0;
  if (XMacSystem::WaitForSubProcess(inPid, inTimeoutMs < 0, reason)) return true;
  if (outReason != nullptr && reason >= 1 && reason <= 3) *outReason = static_cast<EWFP_Reason>(reason);
  return false;
}

// ---------------------------------------------------------------- names and versions

void VSystem::GetHostName(VString& outName) {
  const std::string name = platform::GetHostName();
  if (!name.empty()) AssignUTF8(name, outName);
}

void VSystem::GetLoginUserName(VString& outName) {
  std::string account;
  std::string fullName;
  if (platform::GetUserNames(account, fullName)) AssignUTF8(fullName, outName);
}

void VSystem::GetCurrentUserName(VString& outName) {
  std::string account;
  std::string fullName;
  if (platform::GetUserNames(account, fullName)) AssignUTF8(account, outName);
}

bool VSystem::IsSystemVersionOrAbove(SystemVersion /*inVersion*/) { return true; }

void VSystem::GetOSVersionString(VString& outVersion) {
  // Passing false means an empty reading is not kept, so a later call can still obtain the
  // version.
  AssignUTF8(sOSVersion.Get(XMacSystem::GetMacOSXFormattedVersionString, false), outVersion);
}

int32_t VSystem::MAC_GetSystemVersionDecimal() { return XMacSystem::GetMacOSXVersionDecimal(); }

void VSystem::GetFullOSName(VString& outName) {
  std::string name = platform::GetOSReleaseValue("NAME");
  // The kernel's name stands in when the release data gives none, so the text does not begin with
  // a bare number.
  if (name.empty()) name = platform::GetKernelName();
  int32_t numbers[3];
  platform::ParseVersionNumbers(platform::GetOSReleaseValue("VERSION_ID"), numbers);
  // Three numbers are written however many the release data holds: a VERSION_ID of 12 shows as
  // 12.0.0.
  name += ' ' + std::to_string(numbers[0]) + '.' + std::to_string(numbers[1]) + '.' + std::to_string(numbers[2]);
  name += " (" + platform::GetKernelRelease() + ")";
  AssignUTF8(name, outName);
}

int32_t VSystem::GetSystemBuildNumber(VString& outBuild) {
  const std::string release = platform::GetKernelRelease();
  if (release.empty()) return -1;
  AssignUTF8(release, outBuild);
  return 0;
}

int32_t VSystem::GetComputerManufacturer(VString& outModel) {
  const std::optional<std::string> model = platform::GetMachineModel();
  // errno must be read before any other call can change it. If it is 0, -1 is returned instead,
  // since 0 would tell the caller that outModel was filled.
  if (!model) return errno != 0 ? errno : -1;
  AssignUTF8(*model, outModel);
  return 0;
}

int32_t VSystem::Random(bool inUseLibraryGenerator) {
  if (inUseLibraryGenerator) return static_cast<int32_t>(random());
  // arc4random fills all 32 bits; the mask drops the top one so the signed result cannot be
  // negative, turning 0xFFFFFFFF into 0x7FFFFFFF.
  return static_cast<int32_t>(arc4random() & 0x7FFFFFFFu);
}

void VSystem::Beep() {
  // Checked so that the bell byte does not end up in a file or pipe when the error output is
  // redirected.
  if (isatty(STDERR_FILENO) == 1) {
    const ssize_t written = write(STDERR_FILENO, "\a", 1);
    (void)written;
  }
}

void VSystem::DemangleSymbol(const char* inSymbol, VString& outName) {
  if (inSymbol == nullptr) {
    outName.Clear();
    return;
  }
  int status = -1;
  char* demangled = abi::__cxa_demangle(inSymbol, nullptr, nullptr, &status);
  // A name that is not a mangled one gives a nonzero status and is passed on unchanged, while
  // "_Z3foov" becomes "foo()".
  outName.FromCString(status == 0 && demangled != nullptr ? demangled : inSymbol);
  // __cxa_demangle allocates its result with malloc and leaves it to the caller, so it is freed
  // with free and only after its last use. On failure the pointer is null, which free accepts.
  std::free(demangled);
}

// ---------------------------------------------------------------- search and notices

bool VSystem::SearchExecutablePath(const VString& inName, VString& outPath) {
  return XMacSystem::SearchExecutablePath(inName, outPath);
}

bool VSystem::DisplayNotification(const VString& inTitle, const VString& inMessage, uint32_t inFlags,
                                  ENotificationResponse* outResponse) {
  return XMacSystem::DisplayNotification(inTitle, inMessage, inFlags, outResponse);
}

void VSystem::CancelAllPendingUserNotifications() { XMacSystem::CancelAllPendingUserNotifications(); }

}  // namespace qorv
