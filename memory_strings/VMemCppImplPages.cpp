// Small blocks of the pooled allocator: slots of one size in pages.
#include <new>

#include "memory_strings/VMemCppImpl.h"

namespace qorv {

namespace {

constexpr size_t kSmallGranuleLimit = 1024;
constexpr size_t kMediumGranuleLimit = 4096;

}  // namespace

// ---- sizes

int VMemThreadImpl::GetStepFromSize(size_t inSize, size_t* outGranule) {
  // Steps number the slot sizes through three ranges: up to 1024 bytes in granules of 16, up to
  // 4096 in granules of 64, and granules of 256 above. So 100 bytes give (100+15)/16 = step 7, and
  // 2000 bytes give 65 + (976+63)/64 = step 81.
  size_t granule;
  int step;
  if (inSize <= kSmallGranuleLimit) {
    granule = 16;
    step = static_cast<int>((inSize + 15) / 16);
  } else if (inSize <= kMediumGranuleLimit) {
    granule = 64;
    step = 65 + static_cast<int>((inSize - kSmallGranuleLimit + 63) / 64);
  } else {
    granule = 256;
    step = 114 + static_cast<int>((inSize - kMediumGranuleLimit + 255) / 256);
  }
  if (outGranule != nullptr) *outGranule = granule;
  return step;
}

size_t VMemThreadImpl::GetSlotSize(size_t inSize) {
  size_t granule;
  GetStepFromSize(inSize, &granule);
  // Rounds up to the granule; the mask works because the granules are powers of two. 2000 bytes
  // become 2048.
  return (inSize + granule - 1) & ~(granule - 1);
}

size_t VMemThreadImpl::GetPageSize(size_t inSlotSize) {
  // 8, 16, 64 and 128 KiB big blocks less their header.
  if (inSlotSize < 256) return 8168;
  if (inSlotSize < 1024) return 16360;
  if (inSlotSize < 4096) return 65512;
  return 131048;
}

int VMemThreadImpl::StepOfPage(const VPageAllocationImpl* inPage) {
  return GetStepFromSize(inPage->fSlotSize - VMemImplSmallBlock::kHeaderSize, nullptr);
}

// ---- VPageAllocationImpl

void* VPageAllocationImpl::Malloc(uint64_t& ioInUse, uint8_t inIsObject, int inTag) {
  // Freed slots are reused before the untouched tail is cut, which keeps the used part of the page
  // short. Null means that neither has a slot to give.
  VMemImplSmallBlock* slot = fFreeSlots;
  if (slot != nullptr) {
    fFreeSlots = slot->NextFree();
    --fFreeCount;
  } else if (fTailOffset + fSlotSize <= fPageSize) {
    slot = SlotAt(fTailOffset);
    fTailOffset += fSlotSize;
  } else {
    return nullptr;
  }
  uint32_t offset = static_cast<uint32_t>(reinterpret_cast<char*>(slot) - reinterpret_cast<char*>(this));
  slot->SetWord(offset, inIsObject != 0 ? VMemImplSmallBlock::kObjectFlag : 0);
  slot->SetTag(inTag);
  ++fUsedCount;
  ioInUse += fSlotSize;
  // The last slot takes the page off its list, so that a page found on the list has room when
  // Malloc looks there.
  if (fUsedCount == fCapacity) fOwner->MarkPageAsFull(this);
  return slot->GetData();
}

bool VPageAllocationImpl::IsBlockFree(const VMemImplSmallBlock* inSlot) const {
  // A slot address below the page wraps to a huge unsigned offset, so the range test catches it
  // too. Offsets past the tail or off a slot boundary count as free; for the others the free list
  // is walked, at a cost that grows with its length.
  auto offset = static_cast<uint64_t>(reinterpret_cast<const char*>(inSlot) - reinterpret_cast<const char*>(this));
  if (offset < kHeaderSize || offset >= fTailOffset || (offset - kHeaderSize) % fSlotSize != 0) return true;
  for (const VMemImplSmallBlock* free = fFreeSlots; free != nullptr;
       free = const_cast<VMemImplSmallBlock*>(free)->NextFree()) {
    if (free == inSlot) return true;
  }
  return false;
}

// ---- VMemThreadImpl

bool VMemThreadImpl::IsLinked(const VPageAllocationImpl* inPage) const {
  // The first page of a list has no previous one, so it is recognised by comparing it with the
  // list head.
  return inPage->fPrevious != nullptr || fPages[StepOfPage(inPage)] == inPage;
}

void VMemThreadImpl::MarkPageAsFull(VPageAllocationImpl* inPage) {
  if (!IsLinked(inPage)) return;
  if (inPage->fPrevious != nullptr)
    inPage->fPrevious->fNext = inPage->fNext;
  else
    fPages[StepOfPage(inPage)] = inPage->fNext;
  if (inPage->fNext != nullptr) inPage->fNext->fPrevious = inPage->fPrevious;
  inPage->fNext = nullptr;
  inPage->fPrevious = nullptr;
}

void VMemThreadImpl::MarkPageAsNotFull(VPageAllocationImpl* inPage) {
  // Free calls this for pages that may be listed already; linking the head a second time would
  // make it its own next page.
  if (IsLinked(inPage)) return;
  VPageAllocationImpl*& head = fPages[StepOfPage(inPage)];
  inPage->fPrevious = nullptr;
  inPage->fNext = head;
  if (head != nullptr) head->fPrevious = inPage;
  head = inPage;
}

void VMemThreadImpl::RemovePage(VPageAllocationImpl* inPage) {
  // Used here just to unlink: the page lies inside the big block that is freed next, so no list
  // may still point to it.
  MarkPageAsFull(inPage);
  fOwner->_FreeBig(VMemImplBlock::FromData(inPage));
}

void* VMemThreadImpl::Malloc(size_t inSize, uint8_t inIsObject, int inTag) {
  size_t granule;
  int step = GetStepFromSize(inSize, &granule);
  // A listed page always has room.
  if (VPageAllocationImpl* page = fPages[step]) return page->Malloc(fOwner->fInUse, inIsObject, inTag);

  size_t slotSize = (inSize + granule - 1) & ~(granule - 1);
  size_t pageSize = GetPageSize(slotSize);
  void* data = fOwner->_MallocBig(pageSize, VMemImplBlock::kPageFlag, 0);
  if (data == nullptr) return nullptr;
  auto* page = new (data) VPageAllocationImpl{};
  page->fOwner = this;
  page->fPageSize = pageSize;
  page->fTailOffset = VPageAllocationImpl::kHeaderSize;
  page->fCapacity = static_cast<uint16_t>((pageSize - VPageAllocationImpl::kHeaderSize) / slotSize);
  page->fSlotSize = static_cast<uint16_t>(slotSize);
  // The page's slots count one by one as they are handed out.
  fOwner->fInUse -= uint64_t{page->fCapacity} * slotSize;
  // Listed before its first slot is taken, as page->Malloc may have to unlink it again.
  MarkPageAsNotFull(page);
  return page->Malloc(fOwner->fInUse, inIsObject, inTag);
}

// inCached chooses the state the slot must be in: cached when true, in use when false. A slot in
// another state is left alone.
void VMemThreadImpl::Free(VMemImplSmallBlock* inSlot, bool inCached) {
  // A slot freed twice, or cached, is not the program's to free.
  if (inCached ? !inSlot->IsCached() : !inSlot->IsInUse()) return;
  VPageAllocationImpl* page = inSlot->GetPage();
  inSlot->SetWord(inSlot->GetOffset(), VMemImplSmallBlock::kFreeMark);
  inSlot->NextFree() = page->fFreeSlots;
  page->fFreeSlots = inSlot;
  ++page->fFreeCount;
  --page->fUsedCount;
  fOwner->fInUse -= page->fSlotSize;
  if (page->fUsedCount == 0 && (page->fPrevious != nullptr || page->fNext != nullptr)) {
    // Emptied, and another page of its size has room: give it back. The
    // last one stays, so that a block taken and given back in a loop does
    // not make and unmake a page each time.
    fOwner->fInUse += uint64_t{page->fCapacity} * page->fSlotSize;
    // The page's memory is given up here, hence the return before MarkPageAsNotFull. The sum added
    // just above undoes the one taken off when the page was made.
    RemovePage(page);
    return;
  }
  MarkPageAsNotFull(page);
}

}  // namespace qorv
