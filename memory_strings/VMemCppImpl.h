#pragma once
// The pooled allocator: one of the instances the memory manager builds in
// pooled mode. An instance carves its blocks out of large regions of virtual
// memory given to it (AddAllocation, AddAlreadyAllocatedMem) or, with
// auto-allocation on, reserved by itself when it runs out. Blocks of more
// than 8191 bytes ("big") lie back to back in the regions, in exact-size free
// lists up to 1 MiB and best fit above; a request no list of its size serves
// splits the nearest larger free block before it takes untouched memory at a
// region's tail. Smaller blocks take a slot of a page, itself a big block,
// holding slots of one size.
//
// Guarantees: two blocks in use never overlap; every block's data is aligned
// on 16 bytes (alignof(std::max_align_t)); a block freed a second time before
// it is handed out again is ignored;
// Check() walks all the bookkeeping and answers false on any inconsistency
// (a broken chain of blocks in a region, a free list leaving its page or
// longer or shorter than its count, counters beyond a page's capacity, a page
// listed twice or under the wrong size, a slot header overwritten, the bytes
// in use miscounted).
//
// Limits: requests above 0x7FFFF7FE bytes are refused; a region is at least
// 64 KiB. Every operation takes the instance's own lock, so any thread may
// call any instance; a block of another instance handed to Free or Realloc
// goes to its owner.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VCppMemMgr.h"

QORV_API_BEGIN
namespace qorv {

class VMemCppImpl;
class VMemThreadImpl;
struct VMemImplBlock;
struct VMemCheckWalk;

// The lock of one instance: uncontended, one atomic exchange to take and one
// store to give back; a waiter spins a little, then yields its processor.
class VMemPoolLock {
 public:
  void Lock() {
    if (!fHeld.exchange(true, std::memory_order_acquire)) return;
    LockContended();
  }
  void Unlock() { fHeld.store(false, std::memory_order_release); }

 private:
  void LockContended();
  std::atomic<bool> fHeld{false};
};

class StPoolLocker {
 public:
  explicit StPoolLocker(VMemPoolLock& inLock) : fLock(inLock) { fLock.Lock(); }
  ~StPoolLocker() { fLock.Unlock(); }
  StPoolLocker(const StPoolLocker&) = delete;
  StPoolLocker& operator=(const StPoolLocker&) = delete;

 private:
  VMemPoolLock& fLock;
};

// Header of a region, at its start; its blocks follow it.
struct VMemImplAllocation {
  static constexpr size_t kHeaderSize = 56;
  // The capacity is the region's size less this.
  static constexpr size_t kOverhead = 64;

  VMemCppImpl* fOwner;
  VMemImplAllocation* fNext;
  VMemImplAllocation* fPrevious;
  uint64_t fCapacity;
  // From the first block to the start of the unused tail.
  uint64_t fUsed;
  // Size of the block just before the tail; 0 when there is none.
  uint64_t fLastSize;
  uint8_t fPhysical;

  void Init(size_t inSize, bool inPhysical);
  char* FirstBlock() { return reinterpret_cast<char*>(this) + kHeaderSize; }
  const char* FirstBlock() const { return reinterpret_cast<const char*>(this) + kHeaderSize; }
  char* Tail() { return FirstBlock() + fUsed; }
  // Carves a block of inSize bytes from the tail, which the caller made sure
  // is long enough; its size word is left for the caller.
  VMemImplBlock* AllocateAtTheEnd(size_t inSize);
  // The block ends where the unused tail begins.
  bool IsLastBlock(const VMemImplBlock* inBlock) const;
  // The block's header lies inside the used part.
  bool Contains(const void* inBlock) const;
  // Moves the tail back to the block's start.
  void ReduceFrom(VMemImplBlock* inBlock);
};

// Header of a big block, just before its data. The word 8 bytes before the
// data is the previous size, never negative, which tells a big block from a
// small one; the tag is the last word for both kinds.
struct VMemImplBlock {
  static constexpr size_t kHeaderSize = 24;
  static constexpr int32_t kObjectFlag = 1;
  static constexpr int32_t kPageFlag = 2;

  VMemImplAllocation* fRegion;
  // In use: the size with the flags in its two low bits; free: the size
  // negated.
  int32_t fSizeWord;
  uint32_t fReserved;
  // Size of the block just before it in the region; 0 for the first.
  uint32_t fPreviousSize;
  int32_t fTag;

  // The links of a free block, in its first data bytes.
  struct FreeLinks {
    VMemImplBlock* fNext;
    VMemImplBlock* fPrevious;
  };

  // The previous size of a block in use changes when its neighbour is split
  // or merged, under the instance's lock, while the block's owner may be
  // reading the same word (as a slot header's) to tell the kinds apart.
  void SetPreviousSize(uint32_t inSize) {
    std::atomic_ref<uint32_t>(fPreviousSize).store(inSize, std::memory_order_relaxed);
  }
  bool IsFree() const { return fSizeWord < 0; }
  bool IsPage() const { return fSizeWord > 0 && (fSizeWord & kPageFlag) != 0; }
  uint32_t GetSize() const {
    return fSizeWord < 0 ? 0u - static_cast<uint32_t>(fSizeWord) : static_cast<uint32_t>(fSizeWord) & ~3u;
  }
  char* GetData() { return reinterpret_cast<char*>(this) + kHeaderSize; }
  const char* GetData() const { return reinterpret_cast<const char*>(this) + kHeaderSize; }
  FreeLinks* Links() { return reinterpret_cast<FreeLinks*>(GetData()); }
  VMemImplBlock* Next() { return reinterpret_cast<VMemImplBlock*>(reinterpret_cast<char*>(this) + GetSize()); }
  VMemImplBlock* Previous() { return reinterpret_cast<VMemImplBlock*>(reinterpret_cast<char*>(this) - fPreviousSize); }
  static VMemImplBlock* FromData(const void* inData) {
    return reinterpret_cast<VMemImplBlock*>(const_cast<char*>(static_cast<const char*>(inData)) - kHeaderSize);
  }
};
static_assert(sizeof(VMemImplBlock) == VMemImplBlock::kHeaderSize);

// Header of a slot, just before a small block's data.
struct VMemImplSmallBlock {
  static constexpr size_t kHeaderSize = 8;
  // The flags, in the low bits of the negated header word.
  static constexpr uint32_t kObjectFlag = 1;
  // On its page's free list.
  static constexpr uint32_t kFreeMark = 2;
  // Kept by a thread's cache: in use for the page, free for the program.
  static constexpr uint32_t kCachedMark = 3;

  // -(offset of this header from its page's start) - flags: always negative.
  int32_t fWord;
  int32_t fTag;

  // The words are read and written whole: a thread's cache changes its own
  // slots without the instance's lock while Check may be reading them.
  int32_t LoadWord() const {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(fWord)).load(std::memory_order_relaxed);
  }
  void SetWord(uint32_t inOffset, uint32_t inFlags) {
    std::atomic_ref<int32_t>(fWord).store(-static_cast<int32_t>(inOffset + inFlags), std::memory_order_relaxed);
  }
  int32_t LoadTag() const {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(fTag)).load(std::memory_order_relaxed);
  }
  void SetTag(int32_t inTag) { std::atomic_ref<int32_t>(fTag).store(inTag, std::memory_order_relaxed); }

  uint32_t GetOffset() const { return (0u - static_cast<uint32_t>(LoadWord())) & ~3u; }
  uint32_t GetFlags() const { return (0u - static_cast<uint32_t>(LoadWord())) & 3u; }
  bool IsInUse() const { return GetFlags() < kFreeMark; }
  bool IsFree() const { return GetFlags() == kFreeMark; }
  bool IsCached() const { return GetFlags() == kCachedMark; }
  struct VPageAllocationImpl* GetPage() {
    return reinterpret_cast<VPageAllocationImpl*>(reinterpret_cast<char*>(this) - GetOffset());
  }
  char* GetData() { return reinterpret_cast<char*>(this) + kHeaderSize; }
  // A free or cached slot keeps the next one of its list in its first data
  // bytes.
  VMemImplSmallBlock*& NextFree() { return *reinterpret_cast<VMemImplSmallBlock**>(GetData()); }
  static VMemImplSmallBlock* FromData(const void* inData) {
    return reinterpret_cast<VMemImplSmallBlock*>(const_cast<char*>(static_cast<const char*>(inData)) - kHeaderSize);
  }
};
static_assert(sizeof(VMemImplSmallBlock) == VMemImplSmallBlock::kHeaderSize);

// Header of a page of slots: the data of a big block with the page flag.
struct VPageAllocationImpl {
  static constexpr size_t kHeaderSize = 56;

  VMemThreadImpl* fOwner;
  VMemImplSmallBlock* fFreeSlots;
  // Links in the list of pages of its size that have room.
  VPageAllocationImpl* fNext;
  VPageAllocationImpl* fPrevious;
  uint64_t fPageSize;
  // The first byte never used yet; slots are carved from there once the
  // free list is empty.
  uint64_t fTailOffset;
  uint16_t fFreeCount;
  uint16_t fUsedCount;
  uint16_t fCapacity;
  // Header included.
  uint16_t fSlotSize;

  // A slot, or null when the page is full; ioInUse counts its bytes.
  void* Malloc(uint64_t& ioInUse, uint8_t inIsObject, int inTag);
  // The whole page is consistent (see the header's paragraph).
  bool Check() const;
  // A slot outside the carved part, or a free one, counts as free.
  bool IsBlockFree(const VMemImplSmallBlock* inSlot) const;
  VMemImplSmallBlock* SlotAt(uint64_t inOffset) {
    return reinterpret_cast<VMemImplSmallBlock*>(reinterpret_cast<char*>(this) + inOffset);
  }
  const VMemImplSmallBlock* SlotAt(uint64_t inOffset) const {
    return reinterpret_cast<const VMemImplSmallBlock*>(reinterpret_cast<const char*>(this) + inOffset);
  }
  bool HasRoom() const { return fUsedCount < fCapacity; }
};
static_assert(sizeof(VPageAllocationImpl) == VPageAllocationImpl::kHeaderSize);

// The small-block part of an instance: the lists of pages that have room,
// one per slot size. Called with the instance's lock held.
class VMemThreadImpl {
 public:
  static constexpr int kStepCount = 132;

  explicit VMemThreadImpl(VMemCppImpl* inOwner) : fOwner(inOwner) {}

  // Step and granule of a slot for m = request + 8 bytes (m up to 8199).
  static int GetStepFromSize(size_t inSize, size_t* outGranule);
  static size_t GetSlotSize(size_t inSize);
  // Size of a page holding slots of this size.
  static size_t GetPageSize(size_t inSlotSize);

  // inSize is the request + 8.
  void* Malloc(size_t inSize, uint8_t inIsObject, int inTag);
  // A slot in use, or with inCached a slot a thread's cache gives back;
  // any other is left alone.
  void Free(VMemImplSmallBlock* inSlot, bool inCached = false);
  // Every listed page is one the walk of the regions found, lies in the list
  // of its size, once, and has room; every page with room is listed.
  bool Check(const VMemCheckWalk& inWalk) const;

  void MarkPageAsFull(VPageAllocationImpl* inPage);
  void MarkPageAsNotFull(VPageAllocationImpl* inPage);
  void RemovePage(VPageAllocationImpl* inPage);

  VMemCppImpl* GetOwner() const { return fOwner; }

 private:
  static int StepOfPage(const VPageAllocationImpl* inPage);
  bool IsLinked(const VPageAllocationImpl* inPage) const;

  VMemCppImpl* fOwner;
  VPageAllocationImpl* fPages[kStepCount] = {};
};

class VMemCppImpl final : public XMemCppImpl {
 public:
  static constexpr int kListCount = 1026;
  static constexpr size_t kLargestSmallRequest = 8191;
  static constexpr size_t kLargestRequest = 0x7FFFF7FE;
  static constexpr size_t kSmallestRegion = 0x10000;
  // A region reserved by auto-allocation is at least this long.
  static constexpr size_t kAutoRegion = 0x1400000;

  // Like the manager's, an instance's own storage is virtual memory: null
  // when the system refuses it.
  static void* operator new(size_t inSize) noexcept { return VCppMemMgr::operator new(inSize); }
  static void operator delete(void* inAddress) noexcept { VCppMemMgr::operator delete(inAddress); }

  explicit VMemCppImpl(int inIndex);
  // Gives every region back to the system.
  ~VMemCppImpl() override;
  VMemCppImpl(const VMemCppImpl&) = delete;
  VMemCppImpl& operator=(const VMemCppImpl&) = delete;

  void Init(VCppMemMgr* inManager) override { fManager = inManager; }
  // inForceBig makes a big block of any size.
  void* Malloc(size_t inSize, uint8_t inForceBig, uint8_t inIsObject, int inTag) override;
  void Free(void* inBlock) override;
  // Free of a block that GetOwner says is this instance's.
  void FreeOwnBlock(void* inBlock);
  // For a thread's cache: up to inCount slots for requests of inSize bytes,
  // marked cached and chained before ioChain, under one lock; the number
  // taken. ReturnSlots frees such a chain.
  int TakeSlots(size_t inSize, int inCount, VMemImplSmallBlock*& ioChain);
  void ReturnSlots(VMemImplSmallBlock* inChain);
  // A new block with the old one's tag receiving its content; the old block
  // stays when the new one cannot be had.
  void* Realloc(void* inBlock, size_t inSize) override;
  size_t GetPtrSize(const void* inBlock) override { return GetBlockSize(inBlock); }
  // A block in use of this instance's regions.
  bool CheckPtr(const void* inBlock) override;
  // Walks every region, page and list; true when all are consistent. The
  // argument is not used.
  bool Check(void* inUnused) override;
  bool AddAllocation(size_t inSize, const void* inHint, uint8_t inPhysical) override;
  // Takes a region the caller reserved with VSystem::VirtualAlloc; the
  // instance gives it back when it goes. False when it is below 64 KiB.
  bool AddAlreadyAllocatedMem(void* inRegion, size_t inSize, bool inPhysical);
  int CountAllocations() override;
  void SetAutoAllocationState(bool inOn) override;
  void GetStats(VMemStats& ioStats, short inInstance) override;
  size_t GetTotalAllocation() const override;
  // The bytes of blocks in use and the rest of the regions.
  void GetMemUsageInfo(size_t& outUsed, size_t& outFree) override;

  int GetIndex() const { return fIndex; }
  // The address lies in one of this instance's regions.
  bool Owns(const void* inAddress) const;

  // Step of a big-block list for a block of n bytes, rounding up.
  static int GetStepFromSize(size_t inSize, size_t* outGranule);
  // The list a free block of n bytes goes to.
  static int GetExactStepFromSize(size_t inSize);
  // Size of the big block serving a request, header included.
  static size_t GetBigBlockSize(size_t inRequest);

  // What a block's headers tell, for a block of any instance (null or 0 for
  // a big block without a region).
  static VMemCppImpl* GetOwner(const void* inBlock);
  static size_t GetBlockSize(const void* inBlock);
  static int GetBlockTag(const void* inBlock);

 private:
  friend class VMemThreadImpl;
  friend struct VPageAllocationImpl;

  void* _MallocBig(size_t inSize, int32_t inFlags, int inTag);
  void _FreeBig(VMemImplBlock* inBlock);
  void _Free(void* inBlock);
  VMemImplBlock* _TakeFromList(int inList, size_t inSize);
  VMemImplBlock* _Split(VMemImplBlock* inBlock, size_t inSize);
  void _Link(VMemImplBlock* inBlock);
  void _Unlink(VMemImplBlock* inBlock);
  int _LowestListAbove(int inList) const;
  void _AddRegion(VMemImplAllocation* inRegion, size_t inSize, bool inPhysical);
  void _ReleaseRegion(VMemImplAllocation* inRegion);
  bool _CheckRegions(VMemCheckWalk& ioWalk) const;
  bool _CheckFreeLists(const VMemCheckWalk& inWalk) const;

  VMemThreadImpl fSmall;
  VCppMemMgr* fManager = nullptr;
  VMemImplAllocation* fRegions = nullptr;
  VMemImplBlock* fFreeBlocks[kListCount] = {};
  // One bit per list that is not empty, to find the nearest class at once.
  uint64_t fNonEmptyLists[(kListCount + 63) / 64] = {};
  uint64_t fTotal = 0;
  uint64_t fInUse = 0;
  int32_t fIndex;
  bool fAutoAllocation = false;
  mutable VMemPoolLock fLock;
};

}  // namespace qorv
QORV_API_END
