#include "memory_strings/VCppMemMgr.h"

#include <malloc.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "memory_strings/VMemStats.h"
#include "memory_strings/VSyncEvent.h"
#include "platform/PlatformBundle.h"
#include "runtime/VSystem.h"

namespace qorv {

VCriticalSection gDumpMemMutex;

namespace {

// Length of the header in front of the manager's own storage.
constexpr size_t kRegionHeader = 8;

}  // namespace

// ---- VMemCppImpl_stdlib

void* VMemCppImpl_stdlib::Malloc(size_t inSize, uint8_t, uint8_t, int) { return std::malloc(inSize); }

void VMemCppImpl_stdlib::Free(void* inBlock) { std::free(inBlock); }

void* VMemCppImpl_stdlib::Realloc(void* inBlock, size_t inSize) { return std::realloc(inBlock, inSize); }

size_t VMemCppImpl_stdlib::GetPtrSize(const void* inBlock) {
  return malloc_usable_size(const_cast<void*>(inBlock));
}

// ---- VCppMemMgr

VCppMemMgr::VCppMemMgr(EAllocatorKind inKind) : VCppMemMgr(inKind, false, false) {}

VCppMemMgr::VCppMemMgr(EAllocatorKind inKind, bool inOption1, bool inOption2)
    : fOption1(inOption1), fOption2(inOption2) {
  ChooseAllocator(inKind);
}

VCppMemMgr::~VCppMemMgr() {
  // The system allocator is a member; pooled instances are owned.
  for (XMemCppImpl* instance : fInstances) delete instance;
  fInstances.clear();
  // Hogs stay with whoever registered them: only the list goes.
  fHogs.clear();
  fHogs.shrink_to_fit();
}

void VCppMemMgr::ChooseAllocator(EAllocatorKind inKind) {
  fPurgeHandler = nullptr;
  fPurgeEvent = nullptr;
  if (inKind == eAllocatorFromBundle) {
    std::optional<std::string> choice = platform::GetMainBundleInfoString("MemoryAllocator");
    bool pooled = choice && choice->size() == 4 && strncasecmp(choice->c_str(), "qorv", 4) == 0;
    inKind = pooled ? eAllocatorPooled : eAllocatorSystem;
  }
  fKind = inKind;
  // The pooled allocator is not there yet: a pooled choice is served by the
  // system allocator, which is what this system runs with anyway.
  if (inKind == eAllocatorSystem || inKind == eAllocatorPooled) {
    fStdlib = &fStdlibStorage;
    fUseSystemAllocator = true;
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

void* VCppMemMgr::Malloc(size_t inSize, bool inIsObject, int inTag, int) {
  if (fUseSystemAllocator) return fStdlib->Malloc(inSize, 0, inIsObject ? 1 : 0, inTag);
  // Without an allocator no block can be had.
  return nullptr;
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
  if (inBlock == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(fMutex);
  // The first instance passes a block of another instance on to its owner.
  if (!fInstances.empty()) fInstances.front()->Free(inBlock);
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
  return Realloc(inBlock, inSize);
}

size_t VCppMemMgr::GetPtrSize(const void* inBlock) {
  if (fUseSystemAllocator) return fStdlib->GetPtrSize(inBlock);
  std::lock_guard<std::recursive_mutex> lock(fMutex);
  return fInstances.empty() ? 0 : fInstances.front()->GetPtrSize(inBlock);
}

size_t VCppMemMgr::GetAllocatedMem() {
  std::lock_guard<std::recursive_mutex> lock(fMutex);
  if (fUseSystemAllocator) return fStdlib->GetTotalAllocation();
  size_t total = 0;
  for (XMemCppImpl* instance : fInstances) total += instance->GetTotalAllocation();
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
  for (XMemCppImpl* instance : fInstances) {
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
  } else if (inInstance >= 0 && static_cast<size_t>(inInstance) < fInstances.size()) {
    fInstances[static_cast<size_t>(inInstance)]->GetStats(outStats, static_cast<short>(inInstance));
  } else {
    for (size_t i = 0; i < fInstances.size(); ++i) fInstances[i]->GetStats(outStats, static_cast<short>(i));
  }
}

int VCppMemMgr::CountVirtualAllocations() {
  if (fUseSystemAllocator) return fStdlib->CountAllocations();
  std::lock_guard<std::recursive_mutex> lock(fMutex);
  int count = 0;
  for (XMemCppImpl* instance : fInstances) count += instance->CountAllocations();
  return count;
}

// Blocks of the system allocator have no instance; the pooled allocator
// answers with its own.
int VCppMemMgr::GetAllocationBlockNumber(void*) { return 0; }

bool VCppMemMgr::AddVirtualAllocation(size_t, const void*, bool) {
  // Regions go to pooled instances only; without instances there is nothing
  // to give and nothing failed.
  return !fUseSystemAllocator;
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
  while (fPurgeEvent != nullptr) {
    VRefPtr<VSyncEvent> running(fPurgeEvent);
    lock.unlock();
    running->Lock();
    running.Clear();
    lock.lock();
  }
  fPurgeEvent = new VSyncEvent;
  int instance = inInstance == -1 ? 0 : inInstance;
  fPurgingInstance = instance;
  PurgeHandlerProc handler = fPurgeHandler;
  lock.unlock();
  if (handler != nullptr) handler(instance, 0, true);
  lock.lock();
  fPurgeEvent->Unlock();
  fPurgeEvent->Release();
  fPurgeEvent = nullptr;
  fPurgingInstance = -1;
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
