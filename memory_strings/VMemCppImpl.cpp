/*
 * Hands out memory from large regions, mapped from the system or given by the caller: small
 * requests become slots of fSmall, the others blocks with their own header. A big request is met
 * from the free lists, then from a region's untouched tail, then from a new region if auto
 * allocation is on. Freeing merges a block with free neighbours, or returns it to the tail when it
 * is the last, so no region ends in a free block. The underscored methods take no lock: callers
 * sharing the instance must hold fLock.
 */
#include "memory_strings/VMemCppImpl.h"

#include <sched.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "runtime/VSystem.h"

namespace qorv {

namespace {

// Lists 0 to 1024 hold blocks of exactly their step's size class; larger
// blocks share the last list.
constexpr size_t kExactListLimit = 0x100000;
constexpr int kLastList = VMemCppImpl::kListCount - 1;
// Requests below this get a block rounded to whole KiB.
constexpr size_t kKiBRoundedLimit = 0xFFFE9;
// A block taken from a list is split only when the rest is at least this.
constexpr size_t kSmallestRest = 8192;
// Merged blocks must keep their size in the signed size word.
constexpr uint64_t kSizeWordLimit = uint64_t{1} << 31;
// Room beyond the block in a region reserved for it.
constexpr size_t kAutoRegionSlack = 1088;

// The granule must be a power of two for the mask to work: 1025 with granule 1024 gives 2048.
constexpr size_t RoundUp(size_t inSize, size_t inGranule) { return (inSize + inGranule - 1) & ~(inGranule - 1); }

}  // namespace

// ---- VMemPoolLock

void VMemPoolLock::LockContended() {
  // The lock does not record its holder, so a thread that takes it twice waits here forever.
  for (;;) {
    // Waiters read before they write, so that the holder keeps the line.
    for (int spin = 0; spin < 128; ++spin) {
      if (!fHeld.load(std::memory_order_relaxed) && !fHeld.exchange(true, std::memory_order_acquire)) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    // After 128 failed tries the holder may not be running at all, so the processor is offered to
    // other threads.
    sched_yield();
  }
}

// ---- VMemImplAllocation

void VMemImplAllocation::Init(size_t inSize, bool inPhysical) {
  // The capacity leaves out the region's own header; adding kOverhead again gives the full size
  // that VirtualFree needs.
  fCapacity = inSize - kOverhead;
  fUsed = 0;
  fLastSize = 0;
  fPhysical = inPhysical ? 1 : 0;
}

VMemImplBlock* VMemImplAllocation::AllocateAtTheEnd(size_t inSize) {
  // There is no check for room: the caller must have seen that fCapacity - fUsed is at least
  // inSize. The first block of a region gets a previous size of 0, which _FreeBig reads as having
  // no neighbour before it.
  auto* block = new (Tail()) VMemImplBlock{};
  block->fRegion = this;
  block->fPreviousSize = static_cast<uint32_t>(fLastSize);
  block->fSizeWord = static_cast<int32_t>(inSize);
  fUsed += inSize;
  fLastSize = inSize;
  return block;
}

bool VMemImplAllocation::IsLastBlock(const VMemImplBlock* inBlock) const {
  return reinterpret_cast<const char*>(inBlock) + inBlock->GetSize() == FirstBlock() + fUsed;
}

bool VMemImplAllocation::Contains(const void* inBlock) const {
  // Only the used part counts here, whereas Owns accepts the whole capacity.
  auto* address = static_cast<const char*>(inBlock);
  return address >= FirstBlock() && address < FirstBlock() + fUsed;
}

void VMemImplAllocation::ReduceFrom(VMemImplBlock* inBlock) {
  // The block and everything after it become untouched tail again. Taking over its previous size
  // lets the next AllocateAtTheEnd record the right neighbour.
  fUsed = static_cast<uint64_t>(reinterpret_cast<char*>(inBlock) - FirstBlock());
  fLastSize = inBlock->fPreviousSize;
}

// ---- VMemCppImpl: sizes

int VMemCppImpl::GetStepFromSize(size_t inSize, size_t* outGranule) {
  // Rounds up, so 1024 bytes are step 1 and 1025 bytes are step 2.
  if (inSize > kExactListLimit) {
    if (outGranule != nullptr) *outGranule = 0;
    return kLastList;
  }
  if (outGranule != nullptr) *outGranule = 1024;
  return static_cast<int>((inSize + 1023) / 1024);
}

int VMemCppImpl::GetExactStepFromSize(size_t inSize) {
  // Rounds down, so each block in list n below the last has at least n KiB. A free block of 5136
  // bytes is in list 5 and can serve a request for 5120 without a size check.
  return inSize > kExactListLimit ? kLastList : static_cast<int>(inSize / 1024);
}

size_t VMemCppImpl::GetBigBlockSize(size_t inRequest) {
  size_t size = inRequest + VMemImplBlock::kHeaderSize;
  // Above 1 MiB the rounding is to 16 bytes only, which keeps the blocks
  // after this one aligned for any type.
  return inRequest < kKiBRoundedLimit ? RoundUp(size, 1024) : RoundUp(size, 16);
}

// ---- VMemCppImpl: reading a block's headers

VMemCppImpl* VMemCppImpl::GetOwner(const void* inBlock) {
  if (inBlock == nullptr) return nullptr;
  auto* slot = VMemImplSmallBlock::FromData(inBlock);
  // A negative word marks a small slot, whose page leads to the owner; otherwise the header is a
  // big block's and its region does.
  if (slot->LoadWord() < 0) return slot->GetPage()->fOwner->GetOwner();
  VMemImplAllocation* region = VMemImplBlock::FromData(inBlock)->fRegion;
  return region != nullptr ? region->fOwner : nullptr;
}

size_t VMemCppImpl::GetBlockSize(const void* inBlock) {
  if (inBlock == nullptr) return 0;
  auto* slot = VMemImplSmallBlock::FromData(inBlock);
  // The answer is the room in the block, which can exceed what was asked for, as sizes are rounded
  // up.
  if (slot->LoadWord() < 0) return slot->GetPage()->fSlotSize - VMemImplSmallBlock::kHeaderSize;
  const VMemImplBlock* block = VMemImplBlock::FromData(inBlock);
  if (block->fRegion == nullptr || block->IsFree()) return 0;
  return block->GetSize() - VMemImplBlock::kHeaderSize;
}

int VMemCppImpl::GetBlockTag(const void* inBlock) {
  // The tag is the last word before the data for both kinds.
  int32_t tag;
  std::memcpy(&tag, static_cast<const char*>(inBlock) - sizeof(tag), sizeof(tag));
  return tag;
}

// ---- VMemCppImpl: life

VMemCppImpl::VMemCppImpl(int inIndex) : fSmall(this), fIndex(inIndex) {}

VMemCppImpl::~VMemCppImpl() {
  while (fRegions != nullptr) {
    // The region's header lies inside the memory being freed, so the next pointer is taken first.
    VMemImplAllocation* region = fRegions;
    fRegions = region->fNext;
    VSystem::VirtualFree(region, region->fCapacity + VMemImplAllocation::kOverhead, region->fPhysical != 0);
  }
}

void VMemCppImpl::_AddRegion(VMemImplAllocation* inRegion, size_t inSize, bool inPhysical) {
  inRegion->Init(inSize, inPhysical);
  inRegion->fOwner = this;
  inRegion->fPrevious = nullptr;
  // New regions go to the front; _MallocBig relies on this to find the one it has just added.
  inRegion->fNext = fRegions;
  if (fRegions != nullptr) fRegions->fPrevious = inRegion;
  fRegions = inRegion;
  fTotal += inSize;
  if (fManager != nullptr) fManager->AddToPooledTotal(static_cast<int64_t>(inSize));
}

void VMemCppImpl::_ReleaseRegion(VMemImplAllocation* inRegion) {
  if (inRegion->fPrevious != nullptr)
    inRegion->fPrevious->fNext = inRegion->fNext;
  else
    fRegions = inRegion->fNext;
  if (inRegion->fNext != nullptr) inRegion->fNext->fPrevious = inRegion->fPrevious;
  // The size is worked out before VirtualFree, which takes the header away with the region. No
  // block of the region may still be in a free list.
  size_t size = inRegion->fCapacity + VMemImplAllocation::kOverhead;
  fTotal -= size;
  if (fManager != nullptr) fManager->AddToPooledTotal(-static_cast<int64_t>(size));
  VSystem::VirtualFree(inRegion, size, inRegion->fPhysical != 0);
}

bool VMemCppImpl::AddAllocation(size_t inSize, const void* inHint, uint8_t inPhysical) {
  if (inSize < kSmallestRegion) return false;
  // The memory is mapped before the lock is taken, so other threads are not held up by the system
  // call. The region records whether physical memory was really obtained, not whether it was asked
  // for, because VirtualFree is told so later.
  void* address;
  bool wired = false;
  if (inPhysical != 0)
    address = VSystem::VirtualAllocPhysicalMemory(inSize, inHint, &wired);
  else
    address = VSystem::VirtualAlloc(inSize, inHint);
  if (address == nullptr) return false;
  StPoolLocker lock(fLock);
  _AddRegion(new (address) VMemImplAllocation{}, inSize, wired);
  return true;
}

bool VMemCppImpl::AddAlreadyAllocatedMem(void* inRegion, size_t inSize, bool inPhysical) {
  // On success the region belongs to this instance, which releases it with VirtualFree, so it must
  // be memory that VirtualFree accepts.
  if (inRegion == nullptr || inSize < kSmallestRegion) return false;
  StPoolLocker lock(fLock);
  _AddRegion(new (inRegion) VMemImplAllocation{}, inSize, inPhysical);
  return true;
}

int VMemCppImpl::CountAllocations() {
  StPoolLocker lock(fLock);
  int count = 0;
  for (VMemImplAllocation* region = fRegions; region != nullptr; region = region->fNext) ++count;
  return count;
}

void VMemCppImpl::SetAutoAllocationState(bool inOn) {
  StPoolLocker lock(fLock);
  fAutoAllocation = inOn;
}

size_t VMemCppImpl::GetTotalAllocation() const {
  StPoolLocker lock(fLock);
  return fTotal;
}

void VMemCppImpl::GetMemUsageInfo(size_t& outUsed, size_t& outFree) {
  StPoolLocker lock(fLock);
  outUsed = fInUse;
  // This is everything not in use, including region headers and untouched tails, so a single
  // request of that size can still fail.
  outFree = fTotal - fInUse;
}

bool VMemCppImpl::Owns(const void* inAddress) const {
  StPoolLocker lock(fLock);
  auto* address = static_cast<const char*>(inAddress);
  for (const VMemImplAllocation* region = fRegions; region != nullptr; region = region->fNext) {
    // An address in the untouched tail or in a free block also counts, so true does not mean a
    // live block.
    if (address >= region->FirstBlock() && address < region->FirstBlock() + region->fCapacity) return true;
  }
  return false;
}

// ---- VMemCppImpl: the free lists of big blocks

void VMemCppImpl::_Link(VMemImplBlock* inBlock) {
  // The list follows from the size, so the size word must be final before linking and must not
  // change until _Unlink.
  int list = GetExactStepFromSize(inBlock->GetSize());
  VMemImplBlock::FreeLinks* links = inBlock->Links();
  links->fPrevious = nullptr;
  links->fNext = fFreeBlocks[list];
  if (links->fNext != nullptr) links->fNext->Links()->fPrevious = inBlock;
  fFreeBlocks[list] = inBlock;
  // One bit per list tells whether it holds a block: list 70 is bit 6 of word 1.
  fNonEmptyLists[list / 64] |= uint64_t{1} << (list % 64);
}

void VMemCppImpl::_Unlink(VMemImplBlock* inBlock) {
  int list = GetExactStepFromSize(inBlock->GetSize());
  VMemImplBlock::FreeLinks* links = inBlock->Links();
  if (links->fPrevious != nullptr)
    links->fPrevious->Links()->fNext = links->fNext;
  else
    fFreeBlocks[list] = links->fNext;
  if (links->fNext != nullptr) links->fNext->Links()->fPrevious = links->fPrevious;
  // The bit must be cleared with the last block, or _LowestListAbove would pick an empty list.
  if (fFreeBlocks[list] == nullptr) fNonEmptyLists[list / 64] &= ~(uint64_t{1} << (list % 64));
}

int VMemCppImpl::_LowestListAbove(int inList) const {
  int first = inList + 1;
  for (int word = first / 64; word < static_cast<int>(std::size(fNonEmptyLists)); ++word) {
    uint64_t bits = fNonEmptyLists[word];
    // Only the lists above inList count.
    if (word == first / 64) bits &= ~uint64_t{0} << (first % 64);
    if (bits != 0) return word * 64 + std::countr_zero(bits);
  }
  return -1;
}

VMemImplBlock* VMemCppImpl::_TakeFromList(int inList, size_t inSize) {
  VMemImplBlock* block = fFreeBlocks[inList];
  if (inList == kLastList) {
    // Best fit: the exact size, else the smallest larger block.
    VMemImplBlock* best = nullptr;
    // The last list is unsorted, so it is walked to the end unless an exact size turns up. For
    // 1,200,000 bytes, a block of 1,300,000 wins over one of 2,000,000.
    for (; block != nullptr; block = block->Links()->fNext) {
      if (block->GetSize() < inSize) continue;
      if (best == nullptr || block->GetSize() < best->GetSize()) best = block;
      if (block->GetSize() == inSize) break;
    }
    block = best;
  }
  if (block == nullptr) return nullptr;
  // For the other lists the head is large enough without a look at its size, since GetBigBlockSize
  // gives them whole KiB and _Link rounds down.
  _Unlink(block);
  return _Split(block, inSize);
}

VMemImplBlock* VMemCppImpl::_Split(VMemImplBlock* inBlock, size_t inSize) {
  size_t size = inBlock->GetSize();
  // A smaller rest stays in the block: 20480 bytes cut for 12288 leave a free block of 8192, but
  // for 13312 the whole 20480 are handed out. The block must be at least inSize, or the unsigned
  // subtraction wraps.
  if (size - inSize >= kSmallestRest) {
    size_t restSize = size - inSize;
    auto* rest = new (reinterpret_cast<char*>(inBlock) + inSize) VMemImplBlock{};
    rest->fRegion = inBlock->fRegion;
    rest->fPreviousSize = static_cast<uint32_t>(inSize);
    // A negative size word means free, a positive one in use.
    rest->fSizeWord = -static_cast<int32_t>(restSize);
    // The rest never ends the region: free blocks never do.
    rest->Next()->SetPreviousSize(static_cast<uint32_t>(restSize));
    _Link(rest);
    size = inSize;
  }
  inBlock->fSizeWord = static_cast<int32_t>(size);
  return inBlock;
}

// ---- VMemCppImpl: big blocks

void* VMemCppImpl::_MallocBig(size_t inSize, int32_t inFlags, int inTag) {
  if (inSize > kLargestRequest) return nullptr;
  size_t size = GetBigBlockSize(inSize);
  // From here on the size includes the header and is a multiple of 16.
  int list = GetExactStepFromSize(size);
  VMemImplBlock* block = _TakeFromList(list, size);
  if (block == nullptr && list < kLastList) {
    // The nearest larger class, split, before the tail: memory given back is
    // used again before untouched pages are, which the system would have to
    // fault in and zero one by one.
    int larger = _LowestListAbove(list);
    if (larger >= 0) block = _TakeFromList(larger, size);
  }
  if (block == nullptr) {
    for (VMemImplAllocation* region = fRegions; region != nullptr; region = region->fNext) {
      // The first region with enough tail is used, starting with the newest.
      if (region->fCapacity - region->fUsed >= size) {
        block = region->AllocateAtTheEnd(size);
        break;
      }
    }
  }
  if (block == nullptr && fAutoAllocation) {
    // A request larger than the usual region gets one made to measure, with slack for the region's
    // header.
    size_t regionSize = std::max(size + kAutoRegionSlack, kAutoRegion);
    if (void* address = VSystem::VirtualAlloc(regionSize, nullptr)) {
      _AddRegion(new (address) VMemImplAllocation{}, regionSize, false);
      block = fRegions->AllocateAtTheEnd(size);
    }
  }
  if (block == nullptr) return nullptr;
  // Both _Split and AllocateAtTheEnd store the bare size, so the flags are added here for every
  // path.
  block->fSizeWord = static_cast<int32_t>(block->GetSize() | static_cast<uint32_t>(inFlags));
  block->fTag = inTag;
  // The real size is counted, with any rest too small to split off, because _FreeBig subtracts the
  // same figure.
  fInUse += block->GetSize();
  return block->GetData();
}

void VMemCppImpl::_FreeBig(VMemImplBlock* inBlock) {
  // Free already: a second Free changes nothing.
  if (inBlock->fSizeWord <= 0) return;
  VMemImplAllocation* region = inBlock->fRegion;
  VMemImplBlock* block = inBlock;
  uint64_t size = block->GetSize();
  fInUse -= size;
  // Every header left behind reads as free, so that a second Free of the
  // same block is ignored.
  block->fSizeWord = -static_cast<int32_t>(size);
  if (block->fPreviousSize != 0) {
    VMemImplBlock* previous = block->Previous();
    // Two free neighbours of 1 GiB each stay apart: their sum of 2^31 exceeds the largest positive
    // size word.
    if (previous->IsFree() && previous->GetSize() + size < kSizeWordLimit) {
      // Unlinking comes before the size changes, as the old size names the list the block is in.
      _Unlink(previous);
      size += previous->GetSize();
      block = previous;
      block->fSizeWord = -static_cast<int32_t>(size);
      // The block after the merged one must learn the new size, or its Previous() would land
      // inside the merged block.
      if (!region->IsLastBlock(block)) block->Next()->SetPreviousSize(static_cast<uint32_t>(size));
    }
  }
  if (region->IsLastBlock(block)) {
    // Free blocks kept apart by the size limit can still lie before this one. All of them go back
    // to the tail, so that the region does not end in a free block.
    while (block->fPreviousSize != 0 && block->Previous()->IsFree()) {
      block = block->Previous();
      _Unlink(block);
    }
    region->ReduceFrom(block);
    // With auto allocation on, an empty region goes back to the system however it was added. The
    // region and the block must not be touched after that.
    if (region->fUsed == 0 && fAutoAllocation) _ReleaseRegion(region);
    return;
  }
  // The block is not the last one, so a next header exists.
  VMemImplBlock* next = block->Next();
  if (next->IsFree() && next->GetSize() + size < kSizeWordLimit) {
    _Unlink(next);
    size += next->GetSize();
    block->fSizeWord = -static_cast<int32_t>(size);
    if (!region->IsLastBlock(block)) block->Next()->SetPreviousSize(static_cast<uint32_t>(size));
  }
  block->fSizeWord = -static_cast<int32_t>(size);
  _Link(block);
}

// ---- VMemCppImpl: the allocator's operations

void* VMemCppImpl::Malloc(size_t inSize, uint8_t inForceBig, uint8_t inIsObject, int inTag) {
  StPoolLocker lock(fLock);
  // Small requests have their header added here, big ones in GetBigBlockSize.
  if (inSize <= kLargestSmallRequest && inForceBig == 0)
    return fSmall.Malloc(inSize + VMemImplSmallBlock::kHeaderSize, inIsObject, inTag);
  return _MallocBig(inSize, inIsObject != 0 ? VMemImplBlock::kObjectFlag : 0, inTag);
}

void VMemCppImpl::_Free(void* inBlock) {
  auto* slot = VMemImplSmallBlock::FromData(inBlock);
  if (slot->LoadWord() < 0)
    fSmall.Free(slot);
  else
    _FreeBig(VMemImplBlock::FromData(inBlock));
}

void VMemCppImpl::Free(void* inBlock) {
  // A block of another instance goes to its owner.
  if (VMemCppImpl* owner = GetOwner(inBlock)) owner->FreeOwnBlock(inBlock);
}

void VMemCppImpl::FreeOwnBlock(void* inBlock) {
  StPoolLocker lock(fLock);
  _Free(inBlock);
}

int VMemCppImpl::TakeSlots(size_t inSize, int inCount, VMemImplSmallBlock*& ioChain) {
  StPoolLocker lock(fLock);
  int taken = 0;
  // One lock covers the whole batch. When memory runs out the loop stops early, and the count
  // returned tells how many slots were added in front of ioChain.
  for (; taken < inCount; ++taken) {
    void* data = fSmall.Malloc(inSize + VMemImplSmallBlock::kHeaderSize, 0, 0);
    if (data == nullptr) break;
    VMemImplSmallBlock* slot = VMemImplSmallBlock::FromData(data);
    // The slot keeps its offset in the page, while the mark shows that it sits in a cache and not
    // with a user.
    slot->SetWord(slot->GetOffset(), VMemImplSmallBlock::kCachedMark);
    slot->NextFree() = ioChain;
    ioChain = slot;
  }
  return taken;
}

void VMemCppImpl::ReturnSlots(VMemImplSmallBlock* inChain) {
  StPoolLocker lock(fLock);
  while (inChain != nullptr) {
    // The link is read first, because the slot no longer belongs to the chain once it is freed.
    VMemImplSmallBlock* next = inChain->NextFree();
    fSmall.Free(inChain, true);
    inChain = next;
  }
}

void* VMemCppImpl::Realloc(void* inBlock, size_t inSize) {
  if (inBlock == nullptr) return Malloc(inSize, 0, 0, 0);
  // The block always moves, even when it shrinks, and keeps its tag. Malloc and Free each take the
  // lock themselves, so it must not be held here.
  void* block = Malloc(inSize, 0, 0, GetBlockTag(inBlock));
  // On failure the old block stays valid and still belongs to the caller.
  if (block == nullptr) return nullptr;
  // The old size is the block's whole room, so the copy is cut to the new size when that is
  // smaller.
  std::memcpy(block, inBlock, std::min(GetBlockSize(inBlock), inSize));
  Free(inBlock);
  return block;
}

}  // namespace qorv
