// Checking and counting the pooled allocator's bookkeeping. The walks trust
// no pointer they have not found by walking the regions first, so that a
// corrupted link is reported instead of followed.
#include <cstring>
#include <typeindex>
#include <unordered_set>

#include "memory_strings/VMemCppImpl.h"
#include "memory_strings/VMemStats.h"

namespace qorv {

namespace {

constexpr uint64_t kSizeWordLimit = uint64_t{1} << 31;
constexpr size_t kSmallestBlock = 1024;

// Where a slot should be: inside the carved part, on a slot boundary.
bool IsSlotOffset(const VPageAllocationImpl& inPage, uint64_t inOffset) {
  return inOffset >= VPageAllocationImpl::kHeaderSize && inOffset < inPage.fTailOffset &&
         (inOffset - VPageAllocationImpl::kHeaderSize) % inPage.fSlotSize == 0;
}

uint64_t OffsetIn(const VPageAllocationImpl& inPage, const void* inAddress) {
  return static_cast<uint64_t>(static_cast<const char*>(inAddress) - reinterpret_cast<const char*>(&inPage));
}

}  // namespace

// What the walk of the regions found, against which the lists are checked.
struct VMemCheckWalk {
  std::unordered_set<const VPageAllocationImpl*> fPagesWithRoom;
  std::unordered_set<const VMemImplBlock*> fFreeBlocks;
  uint64_t fInUse = 0;
  uint64_t fTotal = 0;
};

// ---- pages

bool VPageAllocationImpl::Check() const {
  const size_t slot = fSlotSize;
  if (slot < 16 ||
      slot > VMemThreadImpl::GetSlotSize(VMemCppImpl::kLargestSmallRequest + VMemImplSmallBlock::kHeaderSize) ||
      VMemThreadImpl::GetSlotSize(slot - VMemImplSmallBlock::kHeaderSize) != slot)
    return false;
  if (fPageSize != VMemThreadImpl::GetPageSize(slot) || fCapacity != (fPageSize - kHeaderSize) / slot) return false;
  // Counters within capacity, and every slot carved so far is used or free.
  if (uint32_t{fUsedCount} + fFreeCount > fCapacity) return false;
  if (fTailOffset < kHeaderSize || fTailOffset > fPageSize || (fTailOffset - kHeaderSize) % slot != 0) return false;
  if ((fTailOffset - kHeaderSize) / slot != uint64_t{fUsedCount} + fFreeCount) return false;

  // The free list stays inside the page, on free slots, and is exactly as
  // long as the free count (a cycle makes it longer).
  uint32_t listed = 0;
  for (const VMemImplSmallBlock* free = fFreeSlots; free != nullptr;
       free = const_cast<VMemImplSmallBlock*>(free)->NextFree()) {
    uint64_t offset = OffsetIn(*this, free);
    if (listed == fFreeCount || !IsSlotOffset(*this, offset)) return false;
    if (free->GetOffset() != offset || !free->IsFree()) return false;
    ++listed;
  }
  if (listed != fFreeCount) return false;

  // Every slot header still names its own place (an overrun of the slot
  // before it shows here), and as many are marked free as listed.
  uint32_t marked = 0;
  for (uint64_t offset = kHeaderSize; offset < fTailOffset; offset += slot) {
    const VMemImplSmallBlock* header = SlotAt(offset);
    if (header->LoadWord() >= 0 || header->GetOffset() != offset) return false;
    if (header->IsFree()) ++marked;
  }
  return marked == fFreeCount;
}

bool VMemThreadImpl::Check(const VMemCheckWalk& inWalk) const {
  std::unordered_set<const VPageAllocationImpl*> listed;
  for (int step = 0; step < kStepCount; ++step) {
    const VPageAllocationImpl* previous = nullptr;
    for (const VPageAllocationImpl* page = fPages[step]; page != nullptr; page = page->fNext) {
      // A page the walk did not find with room, a page in two lists or twice
      // in one, a page under another size.
      if (inWalk.fPagesWithRoom.count(page) == 0 || !listed.insert(page).second) return false;
      if (page->fPrevious != previous || StepOfPage(page) != step) return false;
      previous = page;
    }
  }
  // A page with room that no list holds would never serve again.
  return listed.size() == inWalk.fPagesWithRoom.size();
}

// ---- regions and big blocks

bool VMemCppImpl::_CheckRegions(VMemCheckWalk& ioWalk) const {
  const VMemImplAllocation* previousRegion = nullptr;
  for (const VMemImplAllocation* region = fRegions; region != nullptr; region = region->fNext) {
    uint64_t size = region->fCapacity + VMemImplAllocation::kOverhead;
    // The regions' sizes add up to the total, which also stops a cycle.
    if (region->fOwner != this || region->fPrevious != previousRegion || size < kSmallestRegion ||
        ioWalk.fTotal + size > fTotal || region->fUsed > region->fCapacity)
      return false;
    ioWalk.fTotal += size;

    uint64_t offset = 0;
    uint64_t previousSize = 0;
    bool previousFree = false;
    while (offset < region->fUsed) {
      if (region->fUsed - offset < VMemImplBlock::kHeaderSize) return false;
      auto* block = reinterpret_cast<const VMemImplBlock*>(region->FirstBlock() + offset);
      uint64_t blockSize = block->GetSize();
      if (block->fRegion != region || block->fPreviousSize != previousSize || blockSize < kSmallestBlock ||
          blockSize % 16 != 0 || blockSize > region->fUsed - offset)
        return false;
      if (block->IsFree()) {
        // Free neighbours are merged unless the sum would not fit.
        if (previousFree && previousSize + blockSize < kSizeWordLimit) return false;
        ioWalk.fFreeBlocks.insert(block);
      } else {
        ioWalk.fInUse += blockSize;
        if (block->IsPage()) {
          auto* page = reinterpret_cast<const VPageAllocationImpl*>(block->GetData());
          if (page->fOwner != &fSmall || page->fPageSize > blockSize - VMemImplBlock::kHeaderSize || !page->Check())
            return false;
          ioWalk.fInUse -= static_cast<uint64_t>(page->fCapacity - page->fUsedCount) * page->fSlotSize;
          if (page->HasRoom()) ioWalk.fPagesWithRoom.insert(page);
        }
      }
      previousFree = block->IsFree();
      previousSize = blockSize;
      offset += blockSize;
    }
    // A free block never ends the used part: the tail moves back over it.
    if (previousFree || region->fLastSize != previousSize) return false;
    previousRegion = region;
  }
  return ioWalk.fTotal == fTotal;
}

bool VMemCppImpl::_CheckFreeLists(const VMemCheckWalk& inWalk) const {
  std::unordered_set<const VMemImplBlock*> listed;
  for (int list = 0; list < kListCount; ++list) {
    bool marked = (fNonEmptyLists[list / 64] >> (list % 64) & 1) != 0;
    if (marked != (fFreeBlocks[list] != nullptr)) return false;
    const VMemImplBlock* previous = nullptr;
    for (VMemImplBlock* block = fFreeBlocks[list]; block != nullptr; block = block->Links()->fNext) {
      if (inWalk.fFreeBlocks.count(block) == 0 || !listed.insert(block).second) return false;
      if (block->Links()->fPrevious != previous || GetExactStepFromSize(block->GetSize()) != list) return false;
      previous = block;
    }
  }
  return listed.size() == inWalk.fFreeBlocks.size();
}

bool VMemCppImpl::Check(void*) {
  StPoolLocker lock(fLock);
  VMemCheckWalk walk;
  return _CheckRegions(walk) && walk.fInUse == fInUse && _CheckFreeLists(walk) && fSmall.Check(walk);
}

bool VMemCppImpl::CheckPtr(const void* inBlock) {
  if (inBlock == nullptr) return false;
  StPoolLocker lock(fLock);
  auto* address = static_cast<const char*>(inBlock);
  const VMemImplAllocation* region = fRegions;
  while (region != nullptr && !(address >= region->FirstBlock() + VMemImplBlock::kHeaderSize &&
                                address < region->FirstBlock() + region->fUsed))
    region = region->fNext;
  if (region == nullptr) return false;

  const VMemImplSmallBlock* slot = VMemImplSmallBlock::FromData(inBlock);
  if (slot->LoadWord() >= 0) {
    const VMemImplBlock* block = VMemImplBlock::FromData(inBlock);
    return block->fRegion == region && block->fSizeWord > 0 && !block->IsPage() &&
           block->GetSize() <=
               static_cast<uint64_t>(region->FirstBlock() + region->fUsed - address) + VMemImplBlock::kHeaderSize;
  }
  // The page must be one: a page block in use of this region.
  uint64_t offset = slot->GetOffset();
  const char* pageAddress = reinterpret_cast<const char*>(slot) - offset;
  if (pageAddress < region->FirstBlock() + VMemImplBlock::kHeaderSize) return false;
  const VMemImplBlock* pageBlock = VMemImplBlock::FromData(pageAddress);
  if (pageBlock->fRegion != region || !pageBlock->IsPage()) return false;
  auto* page = reinterpret_cast<const VPageAllocationImpl*>(pageAddress);
  return IsSlotOffset(*page, offset) && slot->IsInUse() && !page->IsBlockFree(slot);
}

// ---- statistics

void VMemCppImpl::GetStats(VMemStats& ioStats, short inInstance) {
  StPoolLocker lock(fLock);
  // A block flagged as an object starts with its table of virtual
  // operations, which the type information precedes.
  auto countObject = [&ioStats](const void* inData, uint64_t inSize) {
    ++ioStats.fNbObjects;
    const void* table;
    std::memcpy(&table, inData, sizeof(table));
    if (table == nullptr) return;
    auto found = ioStats.fClassByVTable.find(table);
    if (found == ioStats.fClassByVTable.end())
      found = ioStats.fClassByVTable.emplace(table, static_cast<const std::type_info* const*>(table)[-1]).first;
    VMemStats::CountAndSize& entry = ioStats.fObjectsByClass[std::type_index(*found->second)];
    ++entry.fCount;
    entry.fSize += inSize;
  };
  auto countTag = [&ioStats](int inTag, uint64_t inSize) {
    VMemStats::CountAndSize& entry = ioStats.fBlocksByTag[static_cast<OsType>(inTag)];
    ++entry.fCount;
    entry.fSize += inSize;
  };

  for (VMemImplAllocation* region = fRegions; region != nullptr; region = region->fNext) {
    ioStats.fRegions.push_back(VMemStats::Region{region->FirstBlock(), -2, inInstance});
    for (uint64_t offset = 0; offset < region->fUsed;) {
      auto* block = reinterpret_cast<VMemImplBlock*>(region->FirstBlock() + offset);
      uint64_t size = block->GetSize();
      offset += size;
      ++ioStats.fNbBigBlocks;
      ioStats.fBiggestBlock = std::max(ioStats.fBiggestBlock, size);
      if (block->IsFree()) {
        ++ioStats.fNbFreeBigBlocks;
        ioStats.fFreeMem += size;
        ioStats.fBiggestFreeBlock = std::max(ioStats.fBiggestFreeBlock, size);
        ++ioStats.fOtherBigBlocksBySize[size].fFree;
        continue;
      }
      ++ioStats.fNbUsedBigBlocks;
      ioStats.fUsedMem += size;
      if (!block->IsPage()) {
        ++ioStats.fOtherBigBlocksBySize[size].fUsed;
        if ((block->fSizeWord & VMemImplBlock::kObjectFlag) != 0)
          countObject(block->GetData(), size);
        else
          countTag(block->fTag, size);
        continue;
      }
      auto* page = reinterpret_cast<VPageAllocationImpl*>(block->GetData());
      ++ioStats.fNbPagesSmallBlocks;
      VMemStats::FullAndPartial& pages = ioStats.fAllocationPagesBySize[page->fPageSize];
      ++(page->HasRoom() ? pages.fPartial : pages.fFull);
      // Slots kept by a thread's cache count as free here.
      uint32_t usedSlots = 0;
      for (uint64_t at = VPageAllocationImpl::kHeaderSize; at < page->fTailOffset; at += page->fSlotSize) {
        VMemImplSmallBlock* slot = page->SlotAt(at);
        if (!slot->IsInUse()) continue;
        ++usedSlots;
        if ((slot->GetFlags() & VMemImplSmallBlock::kObjectFlag) != 0)
          countObject(slot->GetData(), page->fSlotSize);
        else
          countTag(slot->LoadTag(), page->fSlotSize);
      }
      uint32_t freeSlots = page->fCapacity - usedSlots;
      VMemStats::UsedAndFree& slots = ioStats.fSmallBlocksBySize[page->fSlotSize];
      slots.fUsed += usedSlots;
      slots.fFree += freeSlots;
      ioStats.fNbSmallBlocks += page->fCapacity;
      ioStats.fNbUsedSmallBlocks += usedSlots;
      ioStats.fNbFreeSmallBlocks += freeSlots;
      // Free slots and the page's unused end.
      ioStats.fFreeMem += page->fPageSize - VPageAllocationImpl::kHeaderSize - uint64_t{usedSlots} * page->fSlotSize;
    }
    // The unused tail counts as one block.
    uint64_t tail = region->fCapacity - region->fUsed;
    ioStats.fBiggestBlock = std::max(ioStats.fBiggestBlock, tail);
    ioStats.fBiggestFreeBlock = std::max(ioStats.fBiggestFreeBlock, tail);
  }
}

}  // namespace qorv
