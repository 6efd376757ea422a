#include "memory_strings/VMemThreadCache.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "memory_strings/VMemCppImpl.h"

namespace qorv {

namespace {

constexpr int kBinCount = VMemThreadImpl::kStepCount;

struct Bin {
  VMemImplSmallBlock* fHead = nullptr;
  uint32_t fCount = 0;
};

// Plain data, so that reaching it costs no guard; Release below gives it
// back when the thread ends.
struct ThreadState {
  int fHomeSlot = -1;
  bool fReleaseArmed = false;
  uint64_t fManagerID = 0;
  VMemCppImpl* fInstance = nullptr;
  Bin fBins[kBinCount];
};

thread_local ThreadState tState;

// Home slots taken and managers alive. Never destroyed: threads and static
// objects may still free blocks while the program ends.
struct Registry {
  std::mutex fMutex;
  std::vector<bool> fHomeSlotsTaken;
  std::vector<uint64_t> fLiveManagers;
};

Registry& GetRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

std::atomic<uint64_t> sNextManagerID{1};

// A bin holds up to about 8 KiB of slots, and at least 4, at most 32.
uint32_t BinLimit(size_t inSlotSize) { return static_cast<uint32_t>(std::clamp<size_t>(8192 / inSlotSize, 4, 32)); }

bool IsLive(uint64_t inManagerID) {
  const std::vector<uint64_t>& live = GetRegistry().fLiveManagers;
  return std::find(live.begin(), live.end(), inManagerID) != live.end();
}

// Hands every bin back to its instance when the manager still lives; called
// with the registry lock, which keeps the manager alive meanwhile.
void HandBackAll(ThreadState& ioState) {
  if (ioState.fManagerID != 0 && IsLive(ioState.fManagerID)) {
    for (Bin& bin : ioState.fBins)
      if (bin.fHead != nullptr) ioState.fInstance->ReturnSlots(bin.fHead);
  }
  for (Bin& bin : ioState.fBins) bin = Bin{};
  ioState.fManagerID = 0;
  ioState.fInstance = nullptr;
}

struct Release {
  ~Release() {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.fMutex);
    HandBackAll(tState);
    if (tState.fHomeSlot >= 0) registry.fHomeSlotsTaken[static_cast<size_t>(tState.fHomeSlot)] = false;
  }
};

void ArmRelease() {
  if (tState.fReleaseArmed) return;
  tState.fReleaseArmed = true;
  static thread_local Release release;
  (void)release;
}

// The slot's step, found again from its slot size.
int StepOfSlot(VMemImplSmallBlock* inSlot) {
  return VMemThreadImpl::GetStepFromSize(inSlot->GetPage()->fSlotSize - VMemImplSmallBlock::kHeaderSize, nullptr);
}

}  // namespace

int VMemThreadCache::HomeSlot() {
  if (tState.fHomeSlot >= 0) return tState.fHomeSlot;
  {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.fMutex);
    std::vector<bool>& taken = registry.fHomeSlotsTaken;
    auto free = std::find(taken.begin(), taken.end(), false);
    tState.fHomeSlot = static_cast<int>(free - taken.begin());
    if (free == taken.end())
      taken.push_back(true);
    else
      *free = true;
  }
  ArmRelease();
  return tState.fHomeSlot;
}

uint64_t VMemThreadCache::RegisterManager() {
  uint64_t id = sNextManagerID.fetch_add(1);
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.fMutex);
  registry.fLiveManagers.push_back(id);
  return id;
}

void VMemThreadCache::UnregisterManager(uint64_t inManagerID) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.fMutex);
  std::vector<uint64_t>& live = registry.fLiveManagers;
  live.erase(std::remove(live.begin(), live.end(), inManagerID), live.end());
  // The calling thread's own cache goes now; others see the id gone.
  if (tState.fManagerID == inManagerID) {
    for (Bin& bin : tState.fBins) bin = Bin{};
    tState.fManagerID = 0;
    tState.fInstance = nullptr;
  }
}

void* VMemThreadCache::Malloc(VCppMemMgr& inManager, size_t inSize, bool inIsObject, int inTag) {
  ThreadState& state = tState;
  if (state.fManagerID != inManager.fID) {
    VMemCppImpl* home = inManager._HomeInstance();
    std::lock_guard<std::mutex> lock(GetRegistry().fMutex);
    HandBackAll(state);
    state.fManagerID = inManager.fID;
    state.fInstance = home;
    ArmRelease();
  }
  size_t granule;
  int step = VMemThreadImpl::GetStepFromSize(inSize + VMemImplSmallBlock::kHeaderSize, &granule);
  Bin& bin = state.fBins[step];
  if (bin.fHead == nullptr) {
    // An instance being purged lends nothing.
    if (inManager.fPurgingInstance.load(std::memory_order_relaxed) == state.fInstance->GetIndex()) return nullptr;
    size_t slotSize = (inSize + VMemImplSmallBlock::kHeaderSize + granule - 1) & ~(granule - 1);
    bin.fCount +=
        static_cast<uint32_t>(state.fInstance->TakeSlots(inSize, static_cast<int>(BinLimit(slotSize) / 2), bin.fHead));
    if (bin.fHead == nullptr) return nullptr;
  }
  VMemImplSmallBlock* slot = bin.fHead;
  bin.fHead = slot->NextFree();
  --bin.fCount;
  slot->SetTag(inTag);
  slot->SetWord(slot->GetOffset(), inIsObject ? VMemImplSmallBlock::kObjectFlag : 0);
  return slot->GetData();
}

bool VMemThreadCache::Free(const VCppMemMgr& inManager, VMemCppImpl* inOwner, VMemImplSmallBlock* inSlot) {
  ThreadState& state = tState;
  if (state.fManagerID != inManager.fID || state.fInstance != inOwner) return false;
  Bin& bin = state.fBins[StepOfSlot(inSlot)];
  uint32_t limit = BinLimit(inSlot->GetPage()->fSlotSize);
  if (bin.fCount >= limit) {
    // Half goes back in one batch; the rest keeps serving.
    VMemImplSmallBlock* chain = bin.fHead;
    VMemImplSmallBlock* last = chain;
    for (uint32_t i = 1; i < limit / 2; ++i) last = last->NextFree();
    bin.fHead = last->NextFree();
    last->NextFree() = nullptr;
    bin.fCount -= limit / 2;
    state.fInstance->ReturnSlots(chain);
  }
  inSlot->SetWord(inSlot->GetOffset(), VMemImplSmallBlock::kCachedMark);
  inSlot->NextFree() = bin.fHead;
  bin.fHead = inSlot;
  ++bin.fCount;
  return true;
}

}  // namespace qorv
