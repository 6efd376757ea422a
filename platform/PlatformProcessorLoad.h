#pragma once
// Processor time on Linux: the machine's busy and idle time from
// /proc/stat, and the time each thread of this process ran from
// /proc/self/task/*/stat, in the kernel's clock ticks (USER_HZ).

#include <sys/types.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace qorv::platform {

// Ticks of all processors together since boot.
struct ProcessorTimes {
  uint64_t fBusy = 0;  // user, nice, system, irq, softirq, steal
  uint64_t fIdle = 0;  // idle and waiting for input or output
};

// The machine's line ("cpu ...") of a /proc/stat text; false when it lacks
// it or its first four numbers. Guest time is part of user time already.
bool ParseProcessorTimes(std::string_view inStat, ProcessorTimes& outTimes);
bool ReadProcessorTimes(ProcessorTimes& outTimes);

struct ThreadTimes {
  int32_t fThreadID = 0;
  uint64_t fRunTicks = 0;    // user and system time
  uint64_t fStartTicks = 0;  // since boot
};

// A /proc/<pid>/task/<tid>/stat text: false when its fields cannot be
// read. The command name may hold spaces and parentheses: the fields
// follow its last ')'.
bool ParseThreadStat(std::string_view inStat, ThreadTimes& outTimes);
// Every thread of this process, each once; false when the list cannot be
// read. Threads that end meanwhile are left out.
bool ReadThreadTimes(std::vector<ThreadTimes>& outThreads);
// When a process (0: this one) started, in ticks since boot; false when
// unknown (no such process).
bool ReadProcessStartTicks(uint64_t& outTicks, pid_t inPid = 0);

// Processors online now; at least 1.
int32_t GetOnlineProcessors();

// Ticks per second, and now in ticks since boot (time asleep included, as
// the start ticks count).
uint64_t TicksPerSecond();
uint64_t TicksSinceBoot();

}  // namespace qorv::platform
