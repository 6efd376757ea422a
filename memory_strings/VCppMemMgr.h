#pragma once
// The process's block memory manager. Every explicit block of the toolbox
// (string buffers, conversion buffers, arrays, stream buffers) comes from
// here, tagged with a four-character code naming its use.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VLeaksChecker.h"
#include "memory_strings/VObject.h"
#include "runtime/VCriticalSection.h"
#include "runtime/VTaskMgr.h"

QORV_API_BEGIN
namespace qorv {

class VCppMemMgr;
class VMemCppImpl;
class VMemStats;
class VSyncEvent;
class IMemoryWalker;
class VArrayString;
class VArrayLong;
struct DebugBlockHeader;

// The interface of an allocator behind the manager.
class XMemCppImpl {
 public:
  virtual ~XMemCppImpl() = default;

  virtual void Init(VCppMemMgr* inManager) = 0;
  virtual void* Malloc(size_t inSize, uint8_t inForceBig, uint8_t inIsObject, int inTag) = 0;
  virtual void Free(void* inBlock) = 0;
  virtual void* Realloc(void* inBlock, size_t inSize) = 0;
  // Usable size of a block.
  virtual size_t GetPtrSize(const void* inBlock) = 0;
  virtual bool CheckPtr(const void* inBlock) = 0;
  virtual bool Check(void* inBlock) = 0;
  virtual bool AddAllocation(size_t inSize, const void* inHint, uint8_t inPhysical) = 0;
  virtual int CountAllocations() = 0;
  virtual void SetAutoAllocationState(bool inOn) = 0;
  // Adds this allocator's figures; inInstance is its index.
  virtual void GetStats(VMemStats& ioStats, short inInstance) = 0;
  virtual size_t GetTotalAllocation() const = 0;
  virtual void GetMemUsageInfo(size_t& outUsed, size_t& outFree) = 0;
};

// The system allocator.
class VMemCppImpl_stdlib : public XMemCppImpl {
 public:
  void Init(VCppMemMgr*) override {}
  void* Malloc(size_t inSize, uint8_t inForceBig, uint8_t inIsObject, int inTag) override;
  void Free(void* inBlock) override;
  void* Realloc(void* inBlock, size_t inSize) override;
  size_t GetPtrSize(const void* inBlock) override;
  bool CheckPtr(const void*) override { return true; }
  bool Check(void*) override { return true; }
  bool AddAllocation(size_t, const void*, uint8_t) override { return false; }
  int CountAllocations() override { return 1; }
  void SetAutoAllocationState(bool) override {}
  void GetStats(VMemStats&, short) override {}
  // The system allocator tells nothing of its size: a fixed figure.
  size_t GetTotalAllocation() const override { return 0x100000; }
  void GetMemUsageInfo(size_t& outUsed, size_t& outFree) override {
    outUsed = 0x100000;
    outFree = 0;
  }
};

// Registered by a task that may hold much memory.
class VMemoryHog {
 public:
  explicit VMemoryHog(VTaskID inTaskID) : fTaskID(inTaskID) {}
  VTaskID GetTaskID() const { return fTaskID; }
  VCriticalSection& GetLock() { return fLock; }

 private:
  VCriticalSection fLock;
  VTaskID fTaskID;
};

class VCppMemMgr {
 public:
  // 0 reads the main bundle's information key "MemoryAllocator": "qorv"
  // (any case) asks for the pooled allocator, anything else or nothing for
  // the system one. Any other value leaves the manager without an allocator:
  // it then hands out no block.
  //
  // Pooled mode runs four instances of the pooled allocator. Chosen by kind
  // 2, it serves blocks only up to the share AddVirtualAllocation gave each
  // instance, from those regions; chosen by the bundle key, where nobody
  // gives it regions, it starts with auto-allocation on: instances reserve
  // regions as they need them. Each instance has its own lock, threads
  // start their requests at different instances and keep a few free small
  // blocks of their own (VMemThreadCache), so that threads working at once
  // rarely wait for each other.
  enum EAllocatorKind : int { eAllocatorFromBundle = 0, eAllocatorSystem = 1, eAllocatorPooled = 2 };

  // (instance index, requested size, first call of this allocation) ->
  // whatever the application wants to say; called without the manager lock.
  using PurgeHandlerProc = uint64_t (*)(int inInstance, uint64_t inRequestedSize, bool inFirstCall);

  explicit VCppMemMgr(EAllocatorKind inKind);
  VCppMemMgr(EAllocatorKind inKind, bool inOption1, bool inOption2);
  virtual ~VCppMemMgr();
  VCppMemMgr(const VCppMemMgr&) = delete;
  VCppMemMgr& operator=(const VCppMemMgr&) = delete;

  // The manager's own storage is virtual memory, not a block of the
  // allocator it manages. Null (and no manager) when the system refuses.
  static void* operator new(size_t inSize) noexcept;
  static void operator delete(void* inAddress) noexcept;

  // Null on failure; nothing is raised. inIsObject tells the pooled allocator
  // that the block holds a toolbox object; -1 means no preferred instance.
  void* Malloc(size_t inSize, bool inIsObject, int inTag, int inPreferredInstance = -1);
  // inCount * inSize zeroed bytes; null when the product does not fit.
  void* Calloc(int inCount, size_t inSize, int inTag);
  void Free(void* inBlock);
  // A new block tagged 'grow' receiving the old content; the old block is
  // kept when the new one cannot be had. Size 0 frees and answers null.
  void* Realloc(void* inBlock, size_t inSize);
  // Resizes a block that the caller alone holds, keeping its first bytes; the
  // system allocator may do it in place, without a copy. Null, with the block
  // untouched, when it cannot be had. Growth paths (strings, memory buffers)
  // use it so that repeated appends do not copy the whole text each time.
  void* ResizeBlock(void* inBlock, size_t inSize);
  // Usable size of a block.
  size_t GetPtrSize(const void* inBlock);

  // The kind asked for, once kind 0 is resolved.
  EAllocatorKind GetAllocatorKind() const { return fKind; }
  // True when the system allocator serves the blocks.
  bool IsUsingSystemAllocator() const { return fUseSystemAllocator; }
  bool GetOption1() const { return fOption1; }
  bool GetOption2() const { return fOption2; }

  size_t GetAllocatedMem();
  size_t GetFreeMemory();
  size_t GetMaxFree();
  size_t GetMaxUsed();
  size_t GetUsedMem();
  void GetMemStatistics(uint64_t& outStat1, uint64_t& outStat2, uint64_t& outAllocated, uint64_t& outStat4,
                        uint64_t& outStat5, uint64_t& outStat6, uint64_t& outStat7, uint64_t& outStat8,
                        uint64_t& outStat9);
  void GetMemUsageInfo(size_t& outUsed, size_t& outFree);
  // An index out of range asks every instance in turn.
  void GetStatistics(VMemStats& outStats, int inInstance);
  int CountVirtualAllocations();
  int GetAllocationBlockNumber(void* inBlock);
  // Gives each pooled instance a region of inSize / instances bytes (below
  // 10 MiB nothing is given) and lets blocks up to that share be requested;
  // false in system mode or when the system refuses a region.
  bool AddVirtualAllocation(size_t inSize, const void* inHint, bool inPhysical);
  // With auto-allocation on, pooled instances reserve regions themselves when
  // theirs are full, give back the ones they empty, and any size up to their
  // limit may be requested. Nothing in system mode.
  void SetAutoAllocationState(bool inOn);
  // Bytes of the regions the pooled instances hold; they report to it.
  uint64_t GetPooledTotal() const { return fPooledTotal.load(std::memory_order_relaxed); }
  void AddToPooledTotal(int64_t inBytes) { fPooledTotal.fetch_add(static_cast<uint64_t>(inBytes)); }

  // Returns the previous handler.
  PurgeHandlerProc SetPurgeHandlerProc(PurgeHandlerProc inHandler);
  // Asks the purge handler to release memory of an instance (-1: the
  // first); waits for a purge already running. Nothing in system mode.
  void PurgeMem(int inInstance);

  VMemoryHog* RegisterMemHog();
  void UnRegisterMemHog(VMemoryHog* inHog);

  VLeaksChecker& GetLeaksChecker() { return fLeaksChecker; }

  // In pooled mode, every instance checks its bookkeeping; true in system
  // mode.
  bool Check();
  bool CheckNow() { return Check(); }
  // In pooled mode, a block in use of one of the instances; true in system
  // mode.
  bool CheckPtr(const void* inBlock);
  // Debugging aids that do nothing with these allocators.
  bool IsAPtr(void*, size_t) { return true; }
  const void* CheckVObject(const void* inObject) { return inObject; }
  int Walk(IMemoryWalker&) { return 0; }
  void RegisterUser(void*) {}
  void UnregisterUser(void*) {}
  void RegisterBlock(DebugBlockHeader*, size_t, bool) {}
  void UnregisterBlock(DebugBlockHeader*) {}
  void DumpLeaks() {}
  void GetUsage(VArrayString&, VArrayLong&, VArrayLong&) {}

 private:
  void ChooseAllocator(EAllocatorKind inKind);
  // Pooled instances are all of one final class: calls through it are direct.
  VMemCppImpl* Pool(int inIndex) const;
  // Where the calling thread's requests start: its home slot shifted by the
  // current instance.
  int _HomeIndex() const;
  VMemCppImpl* _HomeInstance() const;
  friend class VMemThreadCache;
  void* _MallocPooled(size_t inSize, bool inIsObject, int inTag, int inPreferredInstance);
  // One round over the instances from the current one (shifted by the
  // calling thread's own), skipping the preferred and the purged one.
  void* _TryInstances(size_t inSize, uint8_t inIsObject, int inTag, int inSkipped);
  // Called with the manager lock, which they release while they wait or
  // while the handler runs.
  void _WaitForPurge(std::unique_lock<std::recursive_mutex>& ioLock);
  void _RunPurge(std::unique_lock<std::recursive_mutex>& ioLock, int inInstance, uint64_t inSize, bool inFirst);

  std::recursive_mutex fMutex;
  // The system allocator lives inside the manager: its storage must not come
  // from an allocator, and it has no state.
  VMemCppImpl_stdlib fStdlibStorage;
  XMemCppImpl* fStdlib = nullptr;
  // The pooled instances, the first fInstanceCount of them (none in system
  // mode). Fixed once built; kept inside the manager, whose storage is not
  // the allocator's, like theirs.
  static constexpr int32_t kInstancesToCreate = 4;
  std::array<XMemCppImpl*, kInstancesToCreate> fInstances{};
  int32_t fInstanceCount = 0;
  std::span<XMemCppImpl* const> Instances() const { return {fInstances.data(), static_cast<size_t>(fInstanceCount)}; }
  std::atomic<int32_t> fCurrentInstance{0};
  std::atomic<int32_t> fPurgingInstance{-1};
  // Largest block a pooled request may ask for: the share of
  // AddVirtualAllocation, or the instances' limit with auto-allocation.
  std::atomic<uint64_t> fLargestBlock{0};
  uint64_t fShare = 0;
  std::atomic<uint64_t> fPooledTotal{0};
  // Names the manager to the threads' caches; 0 in system mode.
  uint64_t fID = 0;
  bool fAutoAllocation = false;
  VSyncEvent* fPurgeEvent = nullptr;
  PurgeHandlerProc fPurgeHandler = nullptr;
  bool fOption1 = false;
  bool fOption2 = false;
  bool fUseSystemAllocator = false;
  EAllocatorKind fKind = eAllocatorSystem;
  VLeaksChecker fLeaksChecker;
  VCriticalSection fHogsLock;
  std::vector<VMemoryHog*> fHogs;
};

// Reserved for memory dumps.
extern VCriticalSection gDumpMemMutex;

}  // namespace qorv
QORV_API_END
