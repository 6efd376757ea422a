// Taking and releasing the toolbox lock: alone against std::recursive_mutex,
// and with 2, 4 and 8 threads fighting over one lock against std::mutex.
// The contended cases count a shared counter, so each iteration is one
// short critical section; their times are wall-clock per iteration, that is
// inverse throughput.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <mutex>
#include <thread>

#include "runtime/VCriticalSection.h"

namespace {

// The C library skips the atomic operations of its mutexes in a process
// that has never started a second thread. The toolbox always runs several,
// so both sides are measured in a process that has.
void LeaveSingleThreadedMode() {
  static bool sDone = [] {
    std::thread([] {}).join();
    return true;
  }();
  benchmark::DoNotOptimize(sDone);
}

void UncontendedOurs(benchmark::State& state) {
  LeaveSingleThreadedMode();
  qorv::VCriticalSection lock;
  for (auto _ : state) {
    lock.Lock();
    benchmark::ClobberMemory();
    lock.Unlock();
  }
}

void UncontendedPeer(benchmark::State& state) {
  LeaveSingleThreadedMode();
  std::recursive_mutex lock;
  for (auto _ : state) {
    lock.lock();
    benchmark::ClobberMemory();
    lock.unlock();
  }
}

qorv::VCriticalSection gOursLock;
std::mutex gPeerLock;
int64_t gOursCounter = 0;
int64_t gPeerCounter = 0;

void ContendedOurs(benchmark::State& state) {
  for (auto _ : state) {
    gOursLock.Lock();
    benchmark::DoNotOptimize(++gOursCounter);
    gOursLock.Unlock();
  }
}

void ContendedPeer(benchmark::State& state) {
  for (auto _ : state) {
    gPeerLock.lock();
    benchmark::DoNotOptimize(++gPeerCounter);
    gPeerLock.unlock();
  }
}

BENCHMARK(UncontendedOurs)->Name("Uncontended/ours");
BENCHMARK(UncontendedPeer)->Name("Uncontended/peer");
BENCHMARK(ContendedOurs)->Name("Contended/ours")->Threads(2)->Threads(4)->Threads(8);
BENCHMARK(ContendedPeer)->Name("Contended/peer")->Threads(2)->Threads(4)->Threads(8);

}  // namespace
