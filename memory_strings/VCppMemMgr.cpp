#include "memory_strings/VCppMemMgr.h"

#include <malloc.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "memory_strings/VMemCppImpl.h"
#include "memory_strings/VMemStats.h"
#include "memory_strings/VMemThreadCache.h"
#include "memory_strings/VSyncEvent.h"
#include "platform/PlatformBundle.h"
#include "runtime/VSystem.h"

namespace qorv {

VCriticalSection gDumpMemMutex;

namespace {

// Length of the header in front of the manager's own storage.
constexpr size_t kRegionHeader = 8;
// AddVirtualAllocation gives nothing below this.
constexpr size_t kSmallestVirtualAllocation = 0xA00000;

}  // namespace

// ---- VMemCppImpl_stdlib

void* VMemCppImpl_stdlib::Malloc(size_t inSize, uint8_t, uint8_t, int) { return std::malloc(inSize); }

void VMemCppImpl_stdlib::Free(void* inBlock) { std::free(inBlock); }

void* VMemCppImpl_stdlib::Realloc(void* inBlock, size_t inSize) { return std::realloc(inBlock, inSize); }

size_t VMemCppImpl_stdlib::GetPtrSize(const void* inBlock) {
  return malloc_usable_size(const_cast<void*>(inBlock));
}

// ---- VCppMemMgr

inline VMemCppImpl* VCppMemMgr::Pool(int inIndex) const {
  return static_cast<VMemCppImpl*>(fInstances[static_cast<size_t>(inIndex)]);
}

VCppMemMgr::VCppMemMgr(EAllocatorKind inKind) : VCppMemMgr(inKind, false, false) {}

VCppMemMgr::VCppMemMgr(EAllocatorKind inKind, bool inOption1, bool inOption2)
    : fOption1(inOption1), fOption2(inOption2) {
  ChooseAllocator(inKind);
}

VCppMemMgr::~VCppMemMgr() {
  // The system allocator is a member; pooled instances are owned. Threads'
  // caches let go of them first.
  if (fID != 0) VMemThreadCache::UnregisterManager(fID);
  for (XMemCppImpl* instance : Instances()) delete instance;
  fInstanceCount = 0;
  // Hogs stay with whoever registered them: only the list goes.
  fHogs.clear();
  fHogs.shrink_to_fit();
}

void VCppMemMgr::ChooseAllocator(EAllocatorKind inKind) {
  fPurgeHandler = nullptr;
  fPurgeEvent = nullptr;
  bool fromBundle = inKind == eAllocatorFromBundle;
  if (fromBundle) {
    std::optional<std::string> choice = platform::GetMainBundleInfoString("MemoryAllocator");
    bool pooled = choice && choice->size() == 4 && strncasecmp(choice->c_str(), "qorv", 4) == 0;
    inKind = pooled ? eAllocatorPooled : eAllocatorSystem;
  }
  fKind = inKind;
  if (inKind == eAllocatorSystem) {
    fStdlib = &fStdlibStorage;
    fUseSystemAllocator = true;
  } else if (inKind == eAllocatorPooled) {
    for (int i = 0; i < kInstancesToCreate; ++i) {
      auto* instance = new VMemCppImpl(i);
      // Without storage for its instances the manager has no allocator.
      if (instance == nullptr) break;
      fInstances[static_cast<size_t>(i)] = instance;
      instance->Init(this);
      fInstanceCount = i + 1;
    }
    fID = VMemThreadCache::RegisterManager();
    // The entry point gives the pooled allocator no regions: left without
    // them, a process choosing it from its bundle would get no memory.
    if (fromBundle) SetAutoAllocationState(true);
  }
}

void* VCppMemMgr::operator new(size_t inSize) noexcept {
  if (inSize > std::numeric_limits<size_t>::max() - kRegionHeader) return nullptr;
  uint64_t length = inSize + kRegionHeader;
  void* region = VSystem::VirtualAlloc(length, nullptr);
  if (region == nullptr) return nullptr;
  std::memcpy(region, &length, sizeof(length));
  return static_cast<char*>(region) + kRegionHeader;
}

void VCppMemMgr::operator delete(void* inAddress) noexcept {
  if (inAddress == nullptr) return;
  char* region = static_cast<char*>(inAddress) - kRegionHeader;
  uint64_t length;
  std::memcpy(&length, region, sizeof(length));
  VSystem::VirtualFree(region, length);
}

void* VCppMemMgr::Malloc(size_t inSize, bool inIsObject, int inTag, int inPreferredInstance) {
  if (fUseSystemAllocator) return fStdlib->Malloc(inSize, 0, inIsObject ? 1 : 0, inTag);
  // Without an allocator no block can be had.
  if (fInstanceCount == 0 || inSize > fLargestBlock.load(std::memory_order_relaxed)) return nullptr;
  if (inSize <= VMemCppImpl::kLargestSmallRequest && inPreferredInstance < 0) {
    if (void* block = VMemThreadCache::Malloc(*this, inSize, inIsObject, inTag)) return block;
  }
  return _MallocPooled(inSize, inIsObject, inTag, inPreferredInstance);
}

int VCppMemMgr::_HomeIndex() const {
  const int count = fInstanceCount;
  // Most requests pass here: no division unless a thread's slot needs it.
  int home = VMemThreadCache::HomeSlot();
  int index = fCurrentInstance.load(std::memory_order_relaxed) + (home < count ? home : home % count);
  return index >= count ? index - count : index;
}

VMemCppImpl* VCppMemMgr::_HomeInstance() const { return Pool(_HomeIndex()); }

void* VCppMemMgr::_TryInstances(size_t inSize, uint8_t inIsObject, int inTag, int inSkipped) {
  const int count = fInstanceCount;
  int purging = fPurgingInstance.load(std::memory_order_relaxed);
  int index = _HomeIndex();
  for (int i = 0; i < count; ++i, index = index + 1 == count ? 0 : index + 1) {
    if (index == purging || index == inSkipped) continue;
    if (void* block = Pool(index)->Malloc(inSize, 0, inIsObject, inTag)) return block;
  }
  return nullptr;
}

void* VCppMemMgr::_MallocPooled(size_t inSize, bool inIsObject, int inTag, int inPreferredInstance) {
  uint8_t isObject = inIsObject ? 1 : 0;
  int preferred = inPreferredInstance >= 0 && inPreferredInstance < fInstanceCount ? inPreferredInstance : -1;
  if (preferred >= 0) {
    if (void* block = Pool(preferred)->Malloc(inSize, 0, isObject, inTag)) return block;
  }
  if (void* block = _TryInstances(inSize, isObject, inTag, preferred)) return block;

  // Every instance refused: wait for the running purge or run one, then go
  // round again. The rounds are counted per request rather than by the
  // current index coming back to where it started, which the purges of
  // other threads can step over for ever.
  std::unique_lock<std::recursive_mutex> lock(fMutex);
  bool firstPurge = true;
  for (int round = 0; round < fInstanceCount; ++round) {
    if (fPurgeEvent != nullptr) {
      _WaitForPurge(lock);
    } else {
      int current = fCurrentInstance.load(std::memory_order_relaxed);
      _RunPurge(lock, current, inSize, firstPurge);
      firstPurge = false;
      fCurrentInstance.store((current + 1) % fInstanceCount, std::memory_order_relaxed);
    }
    lock.unlock();
    if (void* block = _TryInstances(inSize, isObject, inTag, -1)) return block;
    lock.lock();
  }
  return nullptr;
}

void VCppMemMgr::_WaitForPurge(std::unique_lock<std::recursive_mutex>& ioLock) {
  VRefPtr<VSyncEvent> running(fPurgeEvent);
  ioLock.unlock();
  running->Lock();
  running.Clear();
  ioLock.lock();
}

void VCppMemMgr::_RunPurge(std::unique_lock<std::recursive_mutex>& ioLock, int inInstance, uint64_t inSize,
                           bool inFirst) {
  fPurgeEvent = new VSyncEvent;
  fPurgingInstance.store(inInstance, std::memory_order_relaxed);
  PurgeHandlerProc handler = fPurgeHandler;
  // The handler may allocate and free.
  ioLock.unlock();
  if (handler != nullptr) handler(inInstance, inSize, inFirst);
  ioLock.lock();
  fPurgeEvent->Unlock();
  fPurgeEvent->Release();
  fPurgeEvent = nullptr;
  fPurgingInstance.store(-1, std::memory_order_relaxed);
}

void* VCppMemMgr::Calloc(int inCount, size_t inSize, int inTag) {
  // A negative count or a product that wraps would give a block smaller
  // than the caller is about to fill.
  if (inCount < 0) return nullptr;
  size_t count = static_cast<size_t>(inCount);
  if (inSize != 0 && count > std::numeric_limits<size_t>::max() / inSize) return nullptr;
  size_t size = count * inSize;
  void* block = Malloc(size, false, inTag, -1);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

void VCppMemMgr::Free(void* inBlock) {
  if (fUseSystemAllocator) {
    fStdlib->Free(inBlock);
    return;
  }
  if (inBlock == nullptr || fInstanceCount == 0) return;
  // The block's headers name its instance, which takes its own lock, unless
  // the thread's cache keeps a small block.
  VMemImplSmallBlock* slot = VMemImplSmallBlock::FromData(inBlock);
  if (slot->LoadWord() < 0) {
    if (!slot->IsInUse()) return;  // freed twice
    VMemCppImpl* owner = slot->GetPage()->fOwner->GetOwner();
    if (!VMemThreadCache::Free(*this, owner, slot)) owner->FreeOwnBlock(inBlock);
    return;
  }
  if (VMemCppImpl* owner = VMemCppImpl::GetOwner(inBlock)) owner->FreeOwnBlock(inBlock);
}

void* VCppMemMgr::Realloc(void* inBlock, size_t inSize) {
  if (inBlock == nullptr) return Malloc(inSize, false, 0, -1);
  if (inSize == 0) {
    Free(inBlock);
    return nullptr;
  }
  void* block = Malloc(inSize, false, static_cast<int>(Tag("grow")), -1);
  if (block == nullptr) return nullptr;
  std::memcpy(block, inBlock, std::min(GetPtrSize(inBlock), inSize));
  Free(inBlock);
  return block;
}

void* VCppMemMgr::ResizeBlock(void* inBlock, size_t inSize) {
  if (inBlock == nullptr || inSize == 0) return nullptr;
  if (fUseSystemAllocator) return fStdlib->Realloc(inBlock, inSize);
  // A pooled block that holds the new size and would not waste half of
  // itself stays where it is.
  size_t usable = GetPtrSize(inBlock);
  if (fInstanceCount != 0 && inSize <= usable && inSize >= usable / 2) return inBlock;
  return Realloc(inBlock, inSize);
}

size_t VCppMemMgr::GetPtrSize(const void* inBlock) {
  if (fUseSystemAllocator) return fStdlib->GetPtrSize(inBlock);
  // A block in use keeps its headers: no lock is needed to read them.
  return fInstanceCount == 0 ? 0 : VMemCppImpl::GetBlockSize(inBlock);
}

size_t VCppMemMgr::GetAllocatedMem() {
  std::lock_guard<std::recursive_mutex> lock(fMutex);
  if (fUseSystemAllocator) return fStdlib->GetTotalAllocation();
  size_t total = 0;
  for (XMemCppImpl* instance : Instances()) total += instance->GetTotalAllocation();
  return total;
}

size_t VCppMemMgr::GetFreeMemory() {
  GetAllocatedMem();
  return 0;
}

size_t VCppMemMgr::GetMaxFree() {
  GetAllocatedMem();
  return 0;
}

size_t VCppMemMgr::GetMaxUsed() {
  GetAllocatedMem();
  return 0;
}

size_t VCppMemMgr::GetUsedMem() {
  GetAllocatedMem();
  return 0;
}

void VCppMemMgr::GetMemStatistics(uint64_t& outStat1, uint64_t& outStat2, uint64_t& outAllocated,
                                  uint64_t& outStat4, uint64_t& outStat5, uint64_t& outStat6, uint64_t& outStat7,
                                  uint64_t& outStat8, uint64_t& outStat9) {
  outStat1 = outStat2 = outStat4 = outStat5 = outStat6 = outStat7 = outStat8 = outStat9 = 0;
  outAllocated = GetAllocatedMem();
}

void VCppMemMgr::GetMemUsageInfo(size_t& outUsed, size_t& outFree) {
  if (fUseSystemAllocator) {
    fStdlib->GetMemUsageInfo(outUsed, outFree);
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(fMutex);
  outUsed = 0;
  outFree = 0;
  for (XMemCppImpl* instance : Instances()) {
    size_t used = 0;
    size_t free = 0;
    instance->GetMemUsageInfo(used, free);
    outUsed += used;
    outFree += free;
  }
}

void VCppMemMgr::GetStatistics(VMemStats& outStats, int inInstance) {
  std::lock_guard<std::recursive_mutex> lock(fMutex);
  outStats.Clear();
  if (fUseSystemAllocator) {
    fStdlib->GetStats(outStats, 0);
  } else if (inInstance >= 0 && inInstance < fInstanceCount) {
    Pool(inInstance)->GetStats(outStats, static_cast<short>(inInstance));
  } else {
    for (int i = 0; i < fInstanceCount; ++i) Pool(i)->GetStats(outStats, static_cast<short>(i));
  }
}

int VCppMemMgr::CountVirtualAllocations() {
  if (fUseSystemAllocator) return fStdlib->CountAllocations();
  std::lock_guard<std::recursive_mutex> lock(fMutex);
  int count = 0;
  for (XMemCppImpl* instance : Instances()) count += instance->CountAllocations();
  return count;
}

// Blocks of the system allocator have no instance.
int VCppMemMgr::GetAllocationBlockNumber(void* inBlock) {
  if (fInstanceCount == 0 || inBlock == nullptr) return 0;
  VMemCppImpl* owner = VMemCppImpl::GetOwner(inBlock);
  return owner != nullptr ? owner->GetIndex() : 0;
}

bool VCppMemMgr::AddVirtualAllocation(size_t inSize, const void* inHint, bool inPhysical) {
  if (fUseSystemAllocator) return false;
  // Without instances there is nothing to give and nothing failed.
  if (inSize < kSmallestVirtualAllocation || fInstanceCount == 0) return true;
  std::lock_guard<std::recursive_mutex> lock(fMutex);
  size_t share = inSize / static_cast<size_t>(fInstanceCount);
  for (int i = 0; i < fInstanceCount; ++i) {
    // One hint for all would put every share at the same address: each
    // instance gets the next share of the range.
    const void* hint = inHint != nullptr ? static_cast<const char*>(inHint) + static_cast<size_t>(i) * share : nullptr;
    void* region =
        inPhysical ? VSystem::VirtualAllocPhysicalMemory(share, hint, nullptr) : VSystem::VirtualAlloc(share, hint);
    if (region == nullptr) return false;
    Pool(i)->AddAlreadyAllocatedMem(region, share, inPhysical);
    fShare = std::max<uint64_t>(fShare, share);
    if (!fAutoAllocation) fLargestBlock.store(fShare, std::memory_order_relaxed);
  }
  return true;
}

void VCppMemMgr::SetAutoAllocationState(bool inOn) {
  if (fInstanceCount == 0) return;
  std::lock_guard<std::recursive_mutex> lock(fMutex);
  fAutoAllocation = inOn;
  for (XMemCppImpl* instance : Instances()) instance->SetAutoAllocationState(inOn);
  fLargestBlock.store(inOn ? VMemCppImpl::kLargestRequest : fShare, std::memory_order_relaxed);
}

bool VCppMemMgr::Check() {
  bool valid = true;
  for (XMemCppImpl* instance : Instances()) valid = instance->Check(nullptr) && valid;
  return valid;
}

bool VCppMemMgr::CheckPtr(const void* inBlock) {
  if (fUseSystemAllocator) return true;
  // Only a block inside a region of ours has headers worth reading.
  for (int i = 0; i < fInstanceCount; ++i) {
    if (Pool(i)->Owns(inBlock)) return Pool(i)->CheckPtr(inBlock);
  }
  return false;
}

VCppMemMgr::PurgeHandlerProc VCppMemMgr::SetPurgeHandlerProc(PurgeHandlerProc inHandler) {
  std::lock_guard<std::recursive_mutex> lock(fMutex);
  PurgeHandlerProc previous = fPurgeHandler;
  fPurgeHandler = inHandler;
  return previous;
}

void VCppMemMgr::PurgeMem(int inInstance) {
  if (fUseSystemAllocator) return;
  std::unique_lock<std::recursive_mutex> lock(fMutex);
  // One purge at a time: wait for the running one, without the lock so that
  // its handler can allocate and free.
  while (fPurgeEvent != nullptr) _WaitForPurge(lock);
  _RunPurge(lock, inInstance == -1 ? 0 : inInstance, 0, true);
}

VMemoryHog* VCppMemMgr::RegisterMemHog() {
  VMemoryHog* hog = new VMemoryHog(VTaskMgr::GetCurrentTaskID());
  StLocker<VCriticalSection> lock(&fHogsLock);
  fHogs.push_back(hog);
  return hog;
}

void VCppMemMgr::UnRegisterMemHog(VMemoryHog* inHog) {
  {
    StLocker<VCriticalSection> lock(&fHogsLock);
    auto found = std::find(fHogs.begin(), fHogs.end(), inHog);
    if (found == fHogs.end()) return;
    fHogs.erase(found);
  }
  delete inHog;
}

}  // namespace qorv
