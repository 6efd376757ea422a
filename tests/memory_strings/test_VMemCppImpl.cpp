/*
 * Drives a memory pool through its size classes, regions, pages, random sequences, misuse and
 * statistics. Requests below 8192 bytes normally land in slots with an 8-byte header, grouped in
 * pages; larger or forced ones become big blocks with a 24-byte header. A page is itself a big
 * block, so slots and big blocks compete for the same regions. Check acts as the judge: it has to
 * hold after ordinary calls and ignored double frees, and to fail once a record of a Layout has
 * been damaged. Usable sizes leave the header out, while the statistics are keyed by sizes that
 * include it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <typeindex>
#include <vector>

#include "memory_strings/VMemCppImpl.h"
#include "memory_strings/VMemStats.h"
#include "memory_strings/VObject.h"
#include "tests/memory_strings/PoolTestSupport.h"

namespace qorv {
namespace {

using testing::PoolBlock;

constexpr size_t kRegion = 4 * 1024 * 1024;

// A size of 0 gives a pool without any region, for tests that add one themselves or rely on auto
// allocation. EXPECT is used because a fatal ASSERT cannot appear in a function that returns a
// value.
std::unique_ptr<VMemCppImpl> MakePool(size_t inRegion = kRegion) {
  auto pool = std::make_unique<VMemCppImpl>(0);
  if (inRegion != 0) {
    EXPECT_TRUE(pool->AddAllocation(inRegion, nullptr, 0));
  }
  return pool;
}

// Leaves both flags of Malloc at 0: the first forces a big block, the second marks the block as an
// object for the statistics. Answers null when the pool cannot serve the request.
void* Take(VMemCppImpl& ioPool, size_t inSize, int inTag = 0) { return ioPool.Malloc(inSize, 0, 0, inTag); }

// ---- size classes

TEST(VMemCppImplSizes, RequestsTakeTheirSizeClass) {
  struct Case {
    size_t fRequest;
    size_t fUsable;
    size_t fPageSize;  // 0: a big block
  };
  // Each usable size is the rounded block minus its header. A request of 1017 gets a 1088-byte
  // slot, so 1080 are usable. For big blocks 8192 + 24 = 8216 rounds up to 9216, a multiple of
  // 1024, leaving 9192. Above 1 MiB the step is 16: 1048553 + 24 = 1048577 becomes 1048592,
  // leaving 1048568.
  const Case cases[] = {
      {0, 8, 8168},        {1, 8, 8168},          {16, 24, 8168},        {232, 232, 8168},      {240, 248, 16360},
      {1016, 1016, 65512}, {1017, 1080, 65512},   {4088, 4088, 131048},  {4089, 4344, 131048},  {8191, 8440, 131048},
      {8192, 9192, 0},     {1048552, 1048552, 0}, {1048553, 1048568, 0}, {1048569, 1048584, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("request " + std::to_string(c.fRequest));
    auto pool = MakePool();
    auto* block = static_cast<unsigned char*>(Take(*pool, c.fRequest, Tag("size")));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
    EXPECT_EQ(pool->GetPtrSize(block), c.fUsable);
    // Fills the usable size rather than the request, so if GetPtrSize promised too much, the write
    // would run into a neighbouring record and Check could notice it.
    std::memset(block, 0xEE, c.fUsable);
    VMemStats stats;
    pool->GetStats(stats, 0);
    if (c.fPageSize != 0) {
      // count() looks the page size up without adding an entry, unlike the subscript used on the
      // next line.
      EXPECT_EQ(stats.fAllocationPagesBySize.count(c.fPageSize), 1u);
      EXPECT_EQ(stats.fSmallBlocksBySize[c.fUsable + 8].fUsed, 1u);
    } else {
      EXPECT_EQ(stats.fOtherBigBlocksBySize[c.fUsable + 24].fUsed, 1u);
    }
    EXPECT_TRUE(pool->Check(nullptr));
    pool->Free(block);
    EXPECT_TRUE(pool->Check(nullptr));
  }
}

TEST(VMemCppImplSizes, ForcedBigAndRefusedRequests) {
  auto pool = MakePool();
  void* forced = pool->Malloc(16, 1, 0, 0);
  ASSERT_NE(forced, nullptr);
  // 16 + 24 = 40 bytes round up to one 1024-byte block, which leaves 1000 usable.
  EXPECT_EQ(pool->GetPtrSize(forced), 1000u);
  EXPECT_EQ(pool->Malloc(VMemCppImpl::kLargestRequest + 1, 0, 0, 0), nullptr);
  EXPECT_EQ(pool->Malloc(kRegion, 0, 0, 0), nullptr);  // larger than the region
  EXPECT_TRUE(pool->Check(nullptr));
  pool->Free(forced);
}

// ---- regions

TEST(VMemCppImplRegions, SmallestRegionHoldsOneBlockOf63KiB) {
  auto pool = MakePool(0);
  EXPECT_FALSE(pool->AddAllocation(65535, nullptr, 0));
  EXPECT_EQ(pool->CountAllocations(), 0);
  ASSERT_TRUE(pool->AddAllocation(65536, nullptr, 0));
  EXPECT_EQ(pool->CountAllocations(), 1);
  EXPECT_EQ(pool->GetTotalAllocation(), 65536u);
  // Capacity 65472: one 63 KiB block and nothing more, not even a page.
  void* block = Take(*pool, 64512 - 24);
  // The block takes 64512 of the 65472 bytes. The 960 left over are too few even for the smallest
  // page, which is why the one-byte request below fails as well.
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Take(*pool, 8192), nullptr);
  EXPECT_EQ(Take(*pool, 1), nullptr);
  pool->Free(block);
  // With the block gone the whole capacity is available again, so a page can be carved out for
  // this byte.
  EXPECT_NE(Take(*pool, 1), nullptr);
  EXPECT_TRUE(pool->Check(nullptr));
}

TEST(VMemCppImplRegions, FreeingTheLastBlockMovesTheTailBackOverFreeBlocks) {
  auto pool = MakePool();
  // With its header each block is exactly 10240 bytes, so no rounding blurs the addresses compared
  // below.
  constexpr size_t kSize = 10 * 1024 - 24;
  void* first = Take(*pool, kSize);
  void* middle = Take(*pool, kSize);
  void* last = Take(*pool, kSize);
  ASSERT_TRUE(first && middle && last);
  // The order matters: the middle block is freed while its neighbours are in use and so becomes a
  // free block. Freeing the last one must then pull the tail back over both, which leaves one big
  // block and none free.
  pool->Free(middle);
  pool->Free(last);
  VMemStats stats;
  pool->GetStats(stats, 0);
  EXPECT_EQ(stats.fNbBigBlocks, 1u);
  EXPECT_EQ(stats.fNbFreeBigBlocks, 0u);
  // The tail begins where the middle block began.
  void* both = Take(*pool, 2 * kSize + 24);
  // 2 * 10216 + 24 is the usable size of two joined blocks, 20480 bytes with the header. Getting
  // the middle address back shows that both were merged into the tail.
  EXPECT_EQ(both, middle);
  EXPECT_TRUE(pool->Check(nullptr));
}

TEST(VMemCppImplRegions, AutoAllocationReservesAndGivesBackRegions) {
  auto pool = MakePool(0);
  // Without a region and with auto allocation still off, even a small request fails.
  EXPECT_EQ(Take(*pool, 100), nullptr);
  pool->SetAutoAllocationState(true);
  constexpr size_t kHuge = 30 * 1024 * 1024;
  auto* huge = static_cast<unsigned char*>(Take(*pool, kHuge));
  ASSERT_NE(huge, nullptr);
  // Touches the last byte to show that the region really spans the whole request.
  huge[kHuge - 1] = 1;
  void* small = Take(*pool, 100);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(pool->CountAllocations(), 2);  // the huge block's region is full
  pool->Free(huge);
  // The huge block was alone in its region, so freeing it gives that region back. The one holding
  // the small block stays and accounts for the whole total.
  EXPECT_EQ(pool->CountAllocations(), 1);
  EXPECT_EQ(pool->GetTotalAllocation(), VMemCppImpl::kAutoRegion);
  EXPECT_TRUE(pool->Check(nullptr));
  pool->Free(small);
}

TEST(VMemCppImplRegions, AFreeBlockIsSplitBeforeTheTailGrows) {
  auto pool = MakePool(1024 * 1024);
  void* front = Take(*pool, 100 * 1024);
  void* large = Take(*pool, 400 * 1024);
  // Keeps the large block away from the tail; otherwise freeing it would move the tail back and
  // leave no free block to split.
  void* guard = Take(*pool, 8192);
  pool->Free(large);
  ASSERT_TRUE(pool->Check(nullptr));
  // No block of the exact size: the nearest larger one serves, and its rest
  // stays free for the next request.
  constexpr size_t kPiece = 50 * 1024;
  auto* first = static_cast<char*>(Take(*pool, kPiece - 24));
  EXPECT_EQ(first, large);
  ASSERT_TRUE(pool->Check(nullptr));
  auto* second = static_cast<char*>(Take(*pool, kPiece - 24));
  // A piece is 51200 bytes including its header, so the second starts exactly that far on, in the
  // rest of the split block and not at the tail.
  EXPECT_EQ(second, first + kPiece);
  EXPECT_TRUE(pool->Check(nullptr));
  for (void* block : {front, guard, static_cast<void*>(first), static_cast<void*>(second)}) pool->Free(block);
  EXPECT_TRUE(pool->Check(nullptr));
}

TEST(VMemCppImplPages, FullPagesLeaveTheirListAndComeBackWhenASlotIsFreed) {
  auto pool = MakePool();
  constexpr size_t kRequest = 8191;  // 15 slots of 8448 bytes in a page
  std::vector<void*> blocks;
  // 31 blocks at 15 slots a page fill two pages and put one slot in a third, giving the two full
  // pages and one partial page expected below.
  for (int i = 0; i < 31; ++i) {
    void* block = Take(*pool, kRequest);
    ASSERT_NE(block, nullptr) << i;
    blocks.push_back(block);
  }
  VMemStats stats;
  pool->GetStats(stats, 0);
  EXPECT_EQ(stats.fAllocationPagesBySize[131048].fFull, 2u);
  EXPECT_EQ(stats.fAllocationPagesBySize[131048].fPartial, 1u);
  ASSERT_TRUE(pool->Check(nullptr));
  // A slot freed in a full page is the next one handed out.
  pool->Free(blocks[3]);
  ASSERT_TRUE(pool->Check(nullptr));
  // Getting the same address back also keeps the vector valid, so the loop below frees each block
  // once.
  EXPECT_EQ(Take(*pool, kRequest), blocks[3]);
  EXPECT_TRUE(pool->Check(nullptr));
  // Emptied pages go back to the region, but one page of a size is kept.
  for (void* block : blocks) pool->Free(block);
  EXPECT_TRUE(pool->Check(nullptr));
  VMemStats emptied;
  pool->GetStats(emptied, 0);
  EXPECT_EQ(emptied.fNbPagesSmallBlocks, 1u);
}

// ---- random sequences

TEST(VMemCppImplRandom, CheckHoldsAfterEveryStepOfRandomSequences) {
  struct Case {
    unsigned fSeed;
    int fSteps;
    size_t fLargest;
    bool fAuto;
  };
  const Case cases[] = {
      {1, 6000, 300000, false},
      {2, 6000, 3 * 1024 * 1024, false},
      {3, 6000, 3 * 1024 * 1024, true},
      {4, 3000, 16 * 1024, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.fSeed));
    // Auto cases start without a region, so their memory comes from regions the pool reserves
    // itself; the others must live within one fixed region.
    auto pool = MakePool(c.fAuto ? 0 : 256 * 1024 * 1024);
    pool->SetAutoAllocationState(c.fAuto);
    testing::RandomBlocks blocks(c.fSeed, c.fLargest, 200);
    // A reference, so the list follows the changes each step makes.
    std::vector<PoolBlock>& live = blocks.GetLive();
    for (int step = 0; step < c.fSteps; ++step) {
      // The step number goes in as the tag. The three callbacks let the generator use the pool
      // without knowing its type, and an empty answer means the step found no fault.
      std::string fault = blocks.Step([&](size_t inSize) { return Take(*pool, inSize, step); },
                                      [&](void* inBlock) { pool->Free(inBlock); },
                                      [&](void* inBlock, size_t inSize) { return pool->Realloc(inBlock, inSize); });
      ASSERT_EQ(fault, "") << "step " << step;
      // The whole pool is checked every 100 steps, with a last check after the loop, while the
      // generator's own verdict is tested at each step.
      if (step % 100 == 0) {
        ASSERT_TRUE(pool->Check(nullptr)) << "step " << step;
        ASSERT_TRUE(testing::DisjointAndAligned(live)) << "step " << step;
      }
    }
    ASSERT_TRUE(pool->Check(nullptr));
    ASSERT_TRUE(testing::DisjointAndAligned(live));
    for (const PoolBlock& block : live) {
      ASSERT_TRUE(testing::BlockIntact(block));
      pool->Free(block.fData);
    }
    EXPECT_TRUE(pool->Check(nullptr));
    VMemStats stats;
    pool->GetStats(stats, 0);
    EXPECT_EQ(stats.fNbUsedSmallBlocks, 0u);
    // Pages count as big blocks, so equality here means that no ordinary big block is still in
    // use.
    EXPECT_EQ(stats.fNbUsedBigBlocks, stats.fNbPagesSmallBlocks);  // only emptied pages kept
  }
}

// ---- misuse and corruption

TEST(VMemCppImplMisuse, ASecondFreeIsIgnored) {
  struct Case {
    const char* fName;
    size_t fSize;
    bool fLastInRegion;
  };
  const Case cases[] = {
      {"small", 40, false},
      {"big between blocks", 20000, false},
      {"big at the tail", 20000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    auto pool = MakePool();
    void* before = Take(*pool, c.fSize);
    void* twice = Take(*pool, c.fSize);
    // In the tail case nothing follows the block, so its first free moves the tail back over it
    // and the second one meets memory that is no longer a block. The null stored here is later
    // passed to Free as well.
    void* after = c.fLastInRegion ? nullptr : Take(*pool, c.fSize);
    pool->Free(twice);
    pool->Free(twice);
    ASSERT_TRUE(pool->Check(nullptr));
    // Had the second free listed the block twice, these two requests could be given the same
    // memory, which the disjointness test would catch.
    auto* one = static_cast<unsigned char*>(Take(*pool, c.fSize));
    auto* other = static_cast<unsigned char*>(Take(*pool, c.fSize));
    ASSERT_TRUE(one && other);
    EXPECT_TRUE(testing::DisjointAndAligned({{one, c.fSize}, {other, c.fSize}}));
    EXPECT_TRUE(pool->Check(nullptr));
    for (void* block : {before, after, static_cast<void*>(one), static_cast<void*>(other)}) pool->Free(block);
  }
}

TEST(VMemCppImplMisuse, CheckPtrAcceptsOnlyBlocksInUse) {
  auto pool = MakePool();
  void* small = Take(*pool, 30);
  void* big = Take(*pool, 30000);
  void* keep = Take(*pool, 30000);
  void* freedSmall = Take(*pool, 30);
  void* freedBig = Take(*pool, 30000);
  // Stands behind the freed big block so that it stays a separate free block instead of dissolving
  // into the tail. The freed slot likewise shares its page with one still in use.
  void* tail = Take(*pool, 30000);
  pool->Free(freedSmall);
  pool->Free(freedBig);
  int onStack = 0;
  struct Case {
    const char* fName;
    const void* fBlock;
    bool fValid;
  };
  const Case cases[] = {
      {"small in use", small, true},
      {"big in use", big, true},
      {"freed small", freedSmall, false},
      {"freed big", freedBig, false},
      {"null", nullptr, false},
      {"not ours", &onStack, false},
      {"inside a big block", static_cast<char*>(big) + 4096, false},
  };
  for (const Case& c : cases) EXPECT_EQ(pool->CheckPtr(c.fBlock), c.fValid) << c.fName;
  for (void* block : {small, big, keep, tail}) pool->Free(block);
}

// A known layout: three big blocks, the middle one free; three slots of one
// size in a page, the last free; one slot in a page of another size.
struct Layout {
  // Members are initialised in the order of declaration, so the pool exists before the first Take
  // and the blocks are requested in this sequence. Moving a member would change the layout the
  // corruption cases rely on.
  std::unique_ptr<VMemCppImpl> fPool = MakePool(1024 * 1024);
  char* fBig1 = Data(Take(*fPool, 10000));
  char* fBig2 = Data(Take(*fPool, 10000));
  char* fBig3 = Data(Take(*fPool, 10000));
  char* fSlot1 = Data(Take(*fPool, 8));
  char* fSlot2 = Data(Take(*fPool, 8));
  char* fSlot3 = Data(Take(*fPool, 8));
  char* fOther = Data(Take(*fPool, 24));

  // The third big block lies behind the second, so freeing the second leaves it on the free list
  // rather than merging it with the tail.
  Layout() {
    fPool->Free(fBig2);
    fPool->Free(fSlot3);
  }
  static char* Data(void* inBlock) { return static_cast<char*>(inBlock); }
  // These helpers step from the data pointer handed out by the pool to the record that describes
  // it, which lets a case damage a single field.
  VMemImplBlock* Big(char* inData) { return VMemImplBlock::FromData(inData); }
  VMemImplSmallBlock* Slot(char* inData) { return VMemImplSmallBlock::FromData(inData); }
  VPageAllocationImpl* Page(char* inData) { return Slot(inData)->GetPage(); }
};

TEST(VMemCppImplCheck, FindsEveryCorruptedRecord) {
  struct Case {
    const char* fName;
    std::function<void(Layout&)> fCorrupt;
  };
  // Each case breaks one relation between records. The sign of a big block's size word tells used
  // from free, so negating it flips the state while the size stays plausible. The overrun cases
  // write just past the usable size: an 8-byte slot is followed directly by the next slot's
  // header, so four bytes at offset 8 damage that header.
  const Case cases[] = {
      {"big block size changed", [](Layout& l) { l.Big(l.fBig1)->fSizeWord += 1024; }},
      {"big block previous size changed", [](Layout& l) { l.Big(l.fBig3)->fPreviousSize -= 1024; }},
      {"big block lost its region", [](Layout& l) { l.Big(l.fBig3)->fRegion = nullptr; }},
      {"big block overrun into the next header",
       [](Layout& l) { std::memset(l.fBig1 + l.fPool->GetPtrSize(l.fBig1), 0x41, 12); }},
      {"free block marked in use", [](Layout& l) { l.Big(l.fBig2)->fSizeWord = -l.Big(l.fBig2)->fSizeWord; }},
      {"free list links a block in use", [](Layout& l) { l.Big(l.fBig2)->Links()->fNext = l.Big(l.fBig3); }},
      {"free list back link broken", [](Layout& l) { l.Big(l.fBig2)->Links()->fPrevious = l.Big(l.fBig1); }},
      {"region's last size changed", [](Layout& l) { l.Big(l.fBig1)->fRegion->fLastSize += 1024; }},
      {"region's used length changed", [](Layout& l) { l.Big(l.fBig1)->fRegion->fUsed += 1024; }},
      {"page used count beyond capacity",
       [](Layout& l) { l.Page(l.fSlot1)->fUsedCount = l.Page(l.fSlot1)->fCapacity + 1; }},
      {"page free count larger than its list", [](Layout& l) { ++l.Page(l.fSlot1)->fFreeCount; }},
      {"page free count smaller than its list", [](Layout& l) { --l.Page(l.fSlot1)->fFreeCount; }},
      {"page tail moved", [](Layout& l) { l.Page(l.fSlot1)->fTailOffset += 16; }},
      {"free slot list leaves the page", [](Layout& l) { l.Slot(l.fSlot3)->NextFree() = l.Slot(l.fBig1 + 64); }},
      {"free slot list loops", [](Layout& l) { l.Slot(l.fSlot3)->NextFree() = l.Slot(l.fSlot3); }},
      {"free slot list through a slot in use", [](Layout& l) { l.Slot(l.fSlot3)->NextFree() = l.Slot(l.fSlot2); }},
      {"slot header overrun by the slot before", [](Layout& l) { std::memset(l.fSlot1 + 8, 0x41, 4); }},
      {"slot in use marked free", [](Layout& l) { l.Slot(l.fSlot2)->fWord -= 2; }},
      {"page in two lists", [](Layout& l) { l.Page(l.fSlot1)->fNext = l.Page(l.fOther); }},
      {"page list back link broken", [](Layout& l) { l.Page(l.fOther)->fPrevious = l.Page(l.fSlot1); }},
      {"page of the wrong slot size", [](Layout& l) { l.Page(l.fOther)->fSlotSize = 48; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Layout layout;
    // Proves the layout sound first, so that the failure below can be put down to the corruption
    // alone. Each case builds a new Layout because the damage is not undone.
    ASSERT_TRUE(layout.fPool->Check(nullptr));
    c.fCorrupt(layout);
    // Check has to come back with false even when a free list loops or leads out of its page.
    EXPECT_FALSE(layout.fPool->Check(nullptr));
  }
}

// ---- realloc and statistics

TEST(VMemCppImplBlocks, ReallocKeepsContentAndTagAcrossKinds) {
  auto pool = MakePool();
  auto* block = static_cast<unsigned char*>(Take(*pool, 100, Tag("keep")));
  for (int i = 0; i < 100; ++i) block[i] = static_cast<unsigned char>(i);
  // The sizes lead from a slot to a big block, back to a slot and then to a smaller slot, so each
  // move between kinds is covered.
  for (size_t size : {size_t{50000}, size_t{3000}, size_t{60}}) {
    SCOPED_TRACE(size);
    block = static_cast<unsigned char*>(pool->Realloc(block, size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(VMemCppImpl::GetBlockTag(block), static_cast<int>(Tag("keep")));
    // 60 is the smallest size on the way, so just these bytes are sure to survive all three moves.
    for (size_t i = 0; i < std::min<size_t>(size, 60); ++i) ASSERT_EQ(block[i], i);
  }
  // A failed growth keeps the block.
  EXPECT_EQ(pool->Realloc(block, kRegion), nullptr);
  // The null answer was not assigned to block, so the old pointer can still be read and freed.
  EXPECT_EQ(block[59], 59);
  pool->Free(block);
  EXPECT_TRUE(pool->Check(nullptr));
}

// Gives the statistics a class of its own to find, so that the count by type is not mixed with
// other objects.
class CountedObject : public VObject {
 public:
  int fValue = 7;
};

TEST(VMemCppImplBlocks, StatisticsCountTagsObjectsPagesAndFreeBlocks) {
  auto pool = MakePool();
  void* tagged1 = Take(*pool, 20, Tag("aaaa"));
  void* tagged2 = Take(*pool, 20000, Tag("aaaa"));
  // Together with the tail block this encloses the freed one, which therefore stays on record as a
  // free big block of 20480 bytes.
  void* separator = Take(*pool, 20000, Tag("bbbb"));
  void* freed = Take(*pool, 20000, Tag("cccc"));
  void* tail = Take(*pool, 20000, Tag("bbbb"));
  auto* object = new (pool->Malloc(sizeof(CountedObject), 0, 1, 0)) CountedObject;
  // The same class is placed once in a slot and once in a forced big block, since objects must be
  // counted in both kinds.
  auto* bigObject = new (pool->Malloc(sizeof(CountedObject), 1, 1, 0)) CountedObject;
  pool->Free(freed);

  VMemStats stats;
  pool->GetStats(stats, 3);
  ASSERT_EQ(stats.fRegions.size(), 1u);
  EXPECT_EQ(stats.fRegions[0].fMarker, -2);
  EXPECT_EQ(stats.fRegions[0].fInstance, 3);
  EXPECT_EQ(stats.fNbObjects, 2u);
  EXPECT_EQ(stats.fObjectsByClass[std::type_index(typeid(CountedObject))].fCount, 2u);
  EXPECT_EQ(stats.fBlocksByTag[Tag("aaaa")].fCount, 2u);
  // Tag sizes count whole blocks with their headers: 20 bytes take a 32-byte slot, and 20000 + 24
  // round up to 20480.
  EXPECT_EQ(stats.fBlocksByTag[Tag("aaaa")].fSize, 32u + 20480u);
  EXPECT_EQ(stats.fBlocksByTag[Tag("bbbb")].fCount, 2u);
  EXPECT_EQ(stats.fBlocksByTag.count(Tag("cccc")), 0u);
  EXPECT_EQ(stats.fNbFreeBigBlocks, 1u);
  EXPECT_EQ(stats.fOtherBigBlocksBySize[20480].fFree, 1u);
  EXPECT_EQ(stats.fNbPagesSmallBlocks, 1u);  // both small blocks share a 32-byte page
  EXPECT_EQ(stats.fNbUsedSmallBlocks, 2u);
  EXPECT_EQ(stats.fNbSmallBlocks, stats.fNbUsedSmallBlocks + stats.fNbFreeSmallBlocks);
  // The unused tail of the region is the biggest free block.
  EXPECT_GT(stats.fBiggestFreeBlock, kRegion / 2);

  size_t used = 0;
  size_t free = 0;
  pool->GetMemUsageInfo(used, free);
  EXPECT_EQ(used + free, kRegion);
  // The statistics count a page's free slots as used memory, while GetMemUsageInfo counts them as
  // free. The factor 32 is right because the single page here holds 32-byte slots.
  EXPECT_EQ(used, stats.fUsedMem - (stats.fNbFreeSmallBlocks * 32u));

  // Placement new leaves destruction to the caller, so the destructors run before Free takes the
  // memory back.
  object->~CountedObject();
  bigObject->~CountedObject();
  for (void* block : {tagged1, tagged2, separator, tail, static_cast<void*>(object), static_cast<void*>(bigObject)})
    pool->Free(block);
  EXPECT_TRUE(pool->Check(nullptr));
}

}  // namespace
}  // namespace qorv
