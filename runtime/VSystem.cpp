#include "runtime/VSystem.h"

#include <sys/mman.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <map>
#include <string>

#include "memory_strings/VString.h"

namespace qorv {

namespace {

// Rounds up to whole pages; 0 when the size is 0 or would overflow.
size_t RoundUpToPages(size_t inSize) {
  static const size_t sPageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (inSize == 0 || inSize > SIZE_MAX - (sPageSize - 1)) return 0;
  return (inSize + sPageSize - 1) & ~(sPageSize - 1);
}

}  // namespace

void* VSystem::VirtualAlloc(size_t inSize, const void* inHint) {
  size_t size = RoundUpToPages(inSize);
  if (size == 0) return nullptr;
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  // A hinted region must land exactly there, but never on top of a mapping
  // somebody else owns.
  if (inHint != nullptr) flags |= MAP_FIXED_NOREPLACE;
  void* address = mmap(const_cast<void*>(inHint), size, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (address == MAP_FAILED) return nullptr;
  if (inHint != nullptr && address != inHint) {
    // Kernels older than the flag take the hint as a mere suggestion.
    munmap(address, size);
    return nullptr;
  }
  return address;
}

void* VSystem::VirtualAllocPhysicalMemory(size_t inSize, const void* inHint, bool* outWired) {
  void* address = VirtualAlloc(inSize, inHint);
  // Wiring is best effort: the locked-memory limit is often small.
  bool wired = address != nullptr && mlock(address, RoundUpToPages(inSize)) == 0;
  if (outWired != nullptr) *outWired = wired;
  return address;
}

void VSystem::VirtualFree(void* inAddress, size_t inSize, bool /*inPhysical*/) {
  size_t size = RoundUpToPages(inSize);
  if (inAddress == nullptr || size == 0) return;
  munmap(inAddress, size);
}

namespace {

std::atomic<int64_t> sClockOffsetNs{0};

// Nanoseconds of the monotonic clock, moved by the tests' offset.
uint64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec) +
         static_cast<uint64_t>(sClockOffsetNs.load(std::memory_order_relaxed));
}

}  // namespace

uint32_t VSystem::GetCurrentTime() { return static_cast<uint32_t>(MonotonicNanoseconds() / 1000000u); }

uint32_t VSystem::GetCurrentTicks() { return static_cast<uint32_t>(MonotonicNanoseconds() / 1000000u * 60u / 1000u); }

void VSystem::SetClockOffsetForTests(int64_t inMilliseconds) {
  sClockOffsetNs.store(inMilliseconds * 1000000, std::memory_order_relaxed);
}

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

// The zero date's time of day belongs to no date, so to no zone.
bool IsOutsideTheCalendar(const int16_t* inFields) {
  return inFields[0] == 0 && (inFields[1] == 0 || inFields[3] == 0);
}

// The current time broken down by gmtime_r or localtime_r.
void GetSystemTime(std::tm* (*inBreakDown)(const time_t*, std::tm*), int16_t* outFields) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm fields{};
  inBreakDown(&now.tv_sec, &fields);
  FieldsOfTm(fields, outFields);
  outFields[6] = static_cast<int16_t>(now.tv_nsec / 1000000);
}

}  // namespace

void VSystem::GetSystemUTCTime(int16_t* outFields) { GetSystemTime(gmtime_r, outFields); }

void VSystem::GetSystemLocalTime(int16_t* outFields) { GetSystemTime(localtime_r, outFields); }

void VSystem::UTCToLocalTime(int16_t* ioFields) {
  if (IsOutsideTheCalendar(ioFields)) return;
  std::tm fields = TmOfFields(ioFields);
  fields.tm_isdst = 0;
  const time_t seconds = timegm(&fields);
  std::tm local{};
  if (localtime_r(&seconds, &local) != nullptr) FieldsOfTm(local, ioFields);
}

void VSystem::LocalToUTCTime(int16_t* ioFields) {
  if (IsOutsideTheCalendar(ioFields)) return;
  std::tm fields = TmOfFields(ioFields);
  const int savedErrno = errno;
  errno = 0;
  const time_t seconds = mktime(&fields);
  const bool failed = seconds == static_cast<time_t>(-1) && errno != 0;
  errno = savedErrno;
  std::tm utc{};
  if (!failed && gmtime_r(&seconds, &utc) != nullptr) FieldsOfTm(utc, ioFields);
}

int32_t VSystem::GetGMTOffset(bool inWithDaylight) {
  const time_t now = time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return 0;
  const long offset = local.tm_gmtoff - (!inWithDaylight && local.tm_isdst > 0 ? 3600 : 0);
  return static_cast<int32_t>(offset);
}

int32_t VSystem::GetNumberOfLogicalProcessors() {
  long count = sysconf(_SC_NPROCESSORS_ONLN);
  if (count < 1) return 1;
  return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

namespace {

// The value of one KEY=value line of os-release: quotes removed and
// backslash escapes resolved.
std::string OSReleaseValue(const std::string& inValue) {
  if (inValue.empty() || (inValue[0] != '"' && inValue[0] != '\'')) return inValue;
  const char quote = inValue[0];
  std::string value;
  for (size_t i = 1; i < inValue.size() && inValue[i] != quote; ++i) {
    if (inValue[i] == '\\' && quote == '"' && i + 1 < inValue.size()) ++i;
    value += inValue[i];
  }
  return value;
}

std::string ReadOSVersion() {
  std::map<std::string, std::string> fields;
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream file(path);
    if (!file) continue;
    std::string line;
    while (std::getline(file, line)) {
      size_t equal = line.find('=');
      if (equal == std::string::npos || line[0] == '#') continue;
      fields.emplace(line.substr(0, equal), OSReleaseValue(line.substr(equal + 1)));
    }
    break;
  }
  auto field = [&fields](const char* inKey) {
    auto found = fields.find(inKey);
    return found != fields.end() ? found->second : std::string();
  };
  std::string version = field("PRETTY_NAME");
  if (version.empty()) {
    version = field("NAME");
    const std::string number = field("VERSION_ID");
    if (!version.empty() && !number.empty()) version += ' ';
    version += number;
  }
  if (version.empty()) {
    utsname names{};
    if (uname(&names) == 0) version = std::string(names.sysname) + ' ' + names.release;
  }
  return version;
}

}  // namespace

void VSystem::GetOSVersionString(VString& outVersion) {
  static const std::string sVersion = ReadOSVersion();
  outVersion.FromCString(sVersion.c_str());
}

}  // namespace qorv
