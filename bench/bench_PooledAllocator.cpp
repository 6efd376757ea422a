// The memory manager in pooled mode against glibc's malloc and free, on a
// working set of live blocks in which each step frees a block at random and
// allocates another in its place: small blocks (up to 8191 bytes, most of
// them short), large ones (8 KiB to 512 KiB) and a mix of both (one large in
// sixteen), from one thread and from four at once.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "memory_strings/VCppMemMgr.h"

namespace {

using qorv::VCppMemMgr;

enum Mix { kSmall, kLarge, kMixed };

constexpr int kStepsPerIteration = 1024;

size_t SmallSize(std::mt19937& ioRandom) {
  switch (ioRandom() % 4) {
    case 0:
    case 1:
      return 8 + ioRandom() % 121;
    case 2:
      return 8 + ioRandom() % 1017;
    default:
      return 8 + ioRandom() % 8184;
  }
}

size_t LargeSize(std::mt19937& ioRandom) { return 8192 + ioRandom() % (512 * 1024 - 8192); }

// The same steps for both sides: which slot of the working set is replaced
// and by how many bytes.
struct Workload {
  std::vector<uint32_t> fSlots;
  std::vector<uint32_t> fSizes;
  size_t fLive;

  Workload(Mix inMix, unsigned inSeed) : fLive(inMix == kLarge ? 256 : 4096) {
    std::mt19937 random(inSeed);
    constexpr size_t kSteps = 1 << 16;
    for (size_t i = 0; i < kSteps; ++i) {
      fSlots.push_back(static_cast<uint32_t>(random() % fLive));
      bool large = inMix == kLarge || (inMix == kMixed && random() % 16 == 0);
      fSizes.push_back(static_cast<uint32_t>(large ? LargeSize(random) : SmallSize(random)));
    }
  }
};

const Workload& GetWorkload(Mix inMix, int inThread) {
  static const std::vector<Workload> workloads = [] {
    std::vector<Workload> all;
    for (int mix = kSmall; mix <= kMixed; ++mix)
      for (int thread = 0; thread < 4; ++thread) all.emplace_back(static_cast<Mix>(mix), 1000 + mix * 10 + thread);
    return all;
  }();
  return workloads[static_cast<size_t>(inMix) * 4 + static_cast<size_t>(inThread % 4)];
}

// One pooled manager for the whole run, its regions given up front as the
// pooled mode expects.
VCppMemMgr& PooledManager() {
  static VCppMemMgr* manager = [] {
    auto* pooled = new VCppMemMgr(VCppMemMgr::eAllocatorPooled);
    pooled->AddVirtualAllocation(size_t{8} << 30, nullptr, false);
    return pooled;
  }();
  return *manager;
}

struct Ours {
  VCppMemMgr& fManager = PooledManager();
  void* Allocate(size_t inSize) { return fManager.Malloc(inSize, false, static_cast<int>(qorv::Tag("bnch")), -1); }
  void Free(void* inBlock) { fManager.Free(inBlock); }
};

struct Peer {
  void* Allocate(size_t inSize) { return std::malloc(inSize); }
  void Free(void* inBlock) { std::free(inBlock); }
};

template <typename Allocator, Mix kMix>
void Replace(benchmark::State& state) {
  Allocator allocator;
  const Workload& workload = GetWorkload(kMix, state.thread_index());
  std::vector<char*> live(workload.fLive, nullptr);
  size_t step = 0;
  for (auto _ : state) {
    for (int i = 0; i < kStepsPerIteration; ++i) {
      char*& slot = live[workload.fSlots[step]];
      if (slot != nullptr) allocator.Free(slot);
      slot = static_cast<char*>(allocator.Allocate(workload.fSizes[step]));
      if (slot == nullptr) {
        state.SkipWithError("out of memory");
        break;
      }
      // A program writes what it allocates.
      slot[0] = static_cast<char>(step);
      step = (step + 1) % workload.fSlots.size();
    }
  }
  for (char* block : live)
    if (block != nullptr) allocator.Free(block);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kStepsPerIteration);
}

#define QORV_POOL_BENCH(kName, kMix)                                                          \
  BENCHMARK(Replace<Ours, kMix>)->Name(kName "/ours")->UseRealTime()->Threads(1)->Threads(4); \
  BENCHMARK(Replace<Peer, kMix>)->Name(kName "/peer")->UseRealTime()->Threads(1)->Threads(4)

QORV_POOL_BENCH("PooledSmall", kSmall);
QORV_POOL_BENCH("PooledLarge", kLarge);
QORV_POOL_BENCH("PooledMixed", kMixed);

}  // namespace
