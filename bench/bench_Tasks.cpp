// Finding the calling task, and its id (which every lock asks for), against
// reading a thread_local pointer and id through a function that is not
// inlined either. Runs on the main task.
#include <benchmark/benchmark.h>

#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"

namespace {

thread_local qorv::VTask* tPeerTask = nullptr;
thread_local qorv::VTaskID tPeerTaskID = 0;

[[gnu::noinline]] qorv::VTask* PeerGetCurrent() { return tPeerTask; }
[[gnu::noinline]] qorv::VTaskID PeerGetCurrentTaskID() { return tPeerTaskID; }

void CurrentTaskOurs(benchmark::State& state) {
  if (qorv::VTask::GetCurrent() == nullptr) state.SkipWithError("not on a task");
  for (auto _ : state) benchmark::DoNotOptimize(qorv::VTask::GetCurrent());
}

void CurrentTaskPeer(benchmark::State& state) {
  tPeerTask = qorv::VTask::GetCurrent();
  for (auto _ : state) benchmark::DoNotOptimize(PeerGetCurrent());
}

void CurrentTaskIDOurs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qorv::VTaskMgr::GetCurrentTaskID());
}

void CurrentTaskIDPeer(benchmark::State& state) {
  tPeerTaskID = qorv::VTaskMgr::GetCurrentTaskID();
  for (auto _ : state) benchmark::DoNotOptimize(PeerGetCurrentTaskID());
}

BENCHMARK(CurrentTaskOurs)->Name("CurrentTask/ours");
BENCHMARK(CurrentTaskPeer)->Name("CurrentTask/peer");
BENCHMARK(CurrentTaskIDOurs)->Name("CurrentTaskID/ours");
BENCHMARK(CurrentTaskIDPeer)->Name("CurrentTaskID/peer");

}  // namespace
