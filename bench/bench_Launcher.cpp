// Running a child to its end and keeping its output: ExecuteCommandLine
// against libc's posix_spawn with plain blocking reads and waitpid, on
// /bin/true and on a child writing 10 MiB. The counter parent_cpu_us is the
// CPU time the parent spends per run while the child works: near 0 when the
// parent waits in poll() instead of spinning.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/VProcessLauncher.h"

extern char** environ;

namespace {

constexpr size_t kTenMiB = 10 * 1024 * 1024;

double ProcessCPUMicroseconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

const std::vector<std::string>& Command(bool inTenMiB) {
  static const std::vector<std::string> yes = {"/bin/true"};
  static const std::vector<std::string> tenMiB = {"/usr/bin/head", "-c", std::to_string(kTenMiB), "/dev/zero"};
  return inTenMiB ? tenMiB : yes;
}

void Ours(benchmark::State& state, bool inTenMiB) {
  std::string line;
  for (const std::string& word : Command(inTenMiB)) line += (line.empty() ? "" : " ") + word;
  const qorv::VString command(line.c_str());
  size_t bytes = 0;
  const double cpuBefore = ProcessCPUMicroseconds();
  for (auto _ : state) {
    qorv::VProcessLauncher::Buffer output, error;
    int status = -1;
    const qorv::VError result = qorv::VProcessLauncher::ExecuteCommandLine(command, 0, nullptr, &output, &error,
                                                                           nullptr, nullptr, &status);
    if (result != qorv::VE_OK || status != 0) state.SkipWithError("the child failed");
    bytes += output.GetDataSize();
  }
  state.counters["parent_cpu_us"] =
      benchmark::Counter(ProcessCPUMicroseconds() - cpuBefore, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// The same work in plain libc: both streams piped, standard output read to
// its end with blocking reads, standard error after it, then waitpid.
void Peer(benchmark::State& state, bool inTenMiB) {
  const std::vector<std::string>& words = Command(inTenMiB);
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  size_t bytes = 0;
  std::vector<char> block(65536);
  const double cpuBefore = ProcessCPUMicroseconds();
  for (auto _ : state) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) state.SkipWithError("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    std::string output, error;
    ssize_t got;
    while ((got = read(out[0], block.data(), block.size())) > 0) output.append(block.data(), static_cast<size_t>(got));
    while ((got = read(err[0], block.data(), block.size())) > 0) error.append(block.data(), static_cast<size_t>(got));
    close(out[0]);
    close(err[0]);
    int status = 0;
    if (failed != 0 || waitpid(pid, &status, 0) != pid || status != 0) state.SkipWithError("the child failed");
    bytes += output.size();
  }
  state.counters["parent_cpu_us"] =
      benchmark::Counter(ProcessCPUMicroseconds() - cpuBefore, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

BENCHMARK_CAPTURE(Ours, true, false)->Name("ExecuteTrue/ours")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Peer, true, false)->Name("ExecuteTrue/peer")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Ours, tenMiB, true)->Name("Execute10MiB/ours")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Peer, tenMiB, true)->Name("Execute10MiB/peer")->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
