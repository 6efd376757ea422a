/*
 * Turns the kernel's text counters under /proc into tick counts. The reading functions fetch a
 * text and pass it to the parsing ones, which open no file themselves and write their result only
 * once the whole parse has succeeded. The counts only make sense as running totals, so a load is
 * the difference between two readings, and TicksPerSecond converts it to seconds. Nothing is
 * shared between calls, so their order is free.
 */
#include "platform/PlatformProcessorLoad.h"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/PlatformSystem.h"
#include "platform/PlatformText.h"

namespace qorv::platform {

bool ParseProcessorTimes(std::string_view inStat, ProcessorTimes& outTimes) {
  std::string_view line;
  while (TakeLine(inStat, line)) {
    std::string_view field;
    // The whole field must match, so the lines of single processors ("cpu0", "cpu1") are passed
    // over.
    if (!TakeField(line, field) || field != "cpu") continue;
    // user nice system idle iowait irq softirq steal (guest and guest_nice
    // are counted in user and nice already).
    uint64_t values[8] = {};
    // Columns that are absent stay 0 and still add up: "cpu 10 0 5 80 3" gives 83 idle and 15
    // busy.
    int count = 0;
    while (count < 8 && TakeField(line, field)) {
      if (!ParseNumber(field, values[count])) return false;
      ++count;
    }
    if (count < 4) return false;
    outTimes.fIdle = values[3] + values[4];
    outTimes.fBusy = values[0] + values[1] + values[2] + values[5] + values[6] + values[7];
    return true;
  }
  return false;
}

bool ReadProcessorTimes(ProcessorTimes& outTimes) {
  std::string stat;
  return ReadSmallFile("/proc/stat", stat) && ParseProcessorTimes(stat, outTimes);
}

bool ParseThreadStat(std::string_view inStat, ThreadTimes& outTimes) {
  std::string_view field;
  std::string_view rest = inStat;
  long long id = 0;
  if (!TakeField(rest, field) || !ParseInt(field, id)) return false;
  const size_t close = inStat.rfind(')');
  if (close == std::string_view::npos) return false;
  // After the name: state (field 3), then fields 4 to 22; utime and stime
  // are fields 14 and 15, starttime field 22.
  rest = inStat.substr(close + 1);
  uint64_t user = 0;
  uint64_t system = 0;
  uint64_t start = 0;
  // The index equals the kernel's field number because the rest now begins at field 3; a text that
  // ends before field 22 fails.
  for (int index = 3; index <= 22; ++index) {
    if (!TakeField(rest, field)) return false;
    if (index == 14 && !ParseNumber(field, user)) return false;
    if (index == 15 && !ParseNumber(field, system)) return false;
    if (index == 22 && !ParseNumber(field, start)) return false;
  }
  outTimes.fThreadID = static_cast<int32_t>(id);
  outTimes.fRunTicks = user + system;
  outTimes.fStartTicks = start;
  return true;
}

bool ReadThreadTimes(std::vector<ThreadTimes>& outThreads) {
  outThreads.clear();
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return false;
  std::string stat;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    ThreadTimes times;
    const std::string path = std::string("/proc/self/task/") + entry->d_name + "/stat";
    // A thread may end between the listing and this read; its failure skips that entry, not the
    // whole list.
    if (ReadSmallFile(path.c_str(), stat) && ParseThreadStat(stat, times)) outThreads.push_back(times);
  }
  closedir(tasks);
  return true;
}

bool ReadProcessStartTicks(uint64_t& outTicks, pid_t inPid) {
  const std::string path = inPid == 0 ? std::string("/proc/self/stat") : "/proc/" + std::to_string(inPid) + "/stat";
  std::string stat;
  ThreadTimes times;
  // The stat text of a process has the same layout as a thread's, so the same parser serves.
  if (inPid < 0 || !ReadSmallFile(path.c_str(), stat) || !ParseThreadStat(stat, times)) return false;
  outTicks = times.fStartTicks;
  return true;
}

int32_t GetOnlineProcessors() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 1 ? static_cast<int32_t>(count) : 1;
}

uint64_t TicksPerSecond() {
  const long ticks = sysconf(_SC_CLK_TCK);
  return ticks > 0 ? static_cast<uint64_t>(ticks) : 100;
}

uint64_t TicksSinceBoot() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const uint64_t perSecond = TicksPerSecond();
  // Multiplied before dividing, since the integer division would otherwise give 0: at 100 ticks
  // per second, 12.345 s becomes 1200 + 34 = 1234.
  return static_cast<uint64_t>(now.tv_sec) * perSecond +
         static_cast<uint64_t>(now.tv_nsec) * perSecond / 1000000000u;
}

}  // namespace qorv::platform
