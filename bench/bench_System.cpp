// What one pass of the wait for a process costs: the whole process list
// searched for the process (as the poll every 500 ms does) against reading
// that one process's /proc entry.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/VSystem.h"

namespace {

void PollForProcessOurs(benchmark::State& state) {
  const int target = getpid();
  std::vector<int> pids;
  for (auto _ : state) {
    pids.clear();
    qorv::VSystem::GetProcessList(pids);
    const bool present = pids.empty() || std::find(pids.begin(), pids.end(), target) != pids.end();
    benchmark::DoNotOptimize(present);
  }
  state.counters["processes"] = static_cast<double>(pids.size());
}

void PollForProcessPeer(benchmark::State& state) {
  const std::string path = "/proc/" + std::to_string(getpid()) + "/stat";
  char buffer[1024];
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool present = fd >= 0 && read(fd, buffer, sizeof(buffer)) > 0;
    if (fd >= 0) close(fd);
    benchmark::DoNotOptimize(present);
  }
}

}  // namespace

BENCHMARK(PollForProcessOurs)->Name("PollForProcess/ours");
BENCHMARK(PollForProcessPeer)->Name("PollForProcess/peer");
