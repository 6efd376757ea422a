/*
 * Drives a memory manager through its public calls in three set-ups: over the system allocator,
 * over a pooled allocator split into four instances, and with a kind that has no allocator behind
 * it. A pooled manager made by explicit kind serves nothing until a virtual allocation has been
 * added, which MakePooledManager does, while one chosen by the bundle key finds memory by itself.
 * Purge handlers are plain functions without a context argument, so they and their tests talk
 * through file-level variables that have to be reset before use. Tests whose threads must meet at
 * a certain point use flags and condition variables, so that the moment they look at is reached by
 * order and not by luck.
 */
#include "memory_strings/VCppMemMgr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "memory_strings/VMemStats.h"
#include "memory_strings/VMemory.h"
#include "runtime/VSystem.h"
#include "tests/memory_strings/PoolTestSupport.h"
#include "tests/memory_strings/TempBundle.h"
#include "tests/WaitSupport.h"

namespace qorv {
namespace {

// A manager made with a kind outside the table has no allocator.
constexpr auto kNoAllocator = static_cast<VCppMemMgr::EAllocatorKind>(3);

// Pairs with the plain new in MakeManager. The object does not sit at the start of an ordinary
// heap block, as the storage test shows, so it has to end through delete and not through free.
struct Deleter {
  void operator()(VCppMemMgr* inManager) const { delete inManager; }
};
using ManagerPtr = std::unique_ptr<VCppMemMgr, Deleter>;

ManagerPtr MakeManager(VCppMemMgr::EAllocatorKind inKind) { return ManagerPtr(new VCppMemMgr(inKind)); }

// ---- choosing the allocator

struct ChoiceCase {
  const char* fName;
  // Without a value the bundle has no Info.plist, which is a different case from a plist that
  // lacks the key or holds an empty word.
  std::optional<std::string> fPlist;
  VCppMemMgr::EAllocatorKind fExpected;
};

TEST(VCppMemMgrChoice, BundleKeyPicksTheAllocator) {
  using testing::TempBundle;
  // The value is compared whole and without regard to case: "QoRv" picks the pooled allocator,
  // while "qorvx" and " qorv" are one character off and fall back to the system one. The malformed
  // entry holds the right key and word but leaves its dict open, so a mere text search for them
  // would fail here.
  const ChoiceCase cases[] = {
      {"no Info.plist", std::nullopt, VCppMemMgr::eAllocatorSystem},
      {"key missing", TempBundle::PlistWith("CFBundleName", "qorv"), VCppMemMgr::eAllocatorSystem},
      {"stdlib", TempBundle::PlistWith("MemoryAllocator", "stdlib"), VCppMemMgr::eAllocatorSystem},
      {"StdLib", TempBundle::PlistWith("MemoryAllocator", "StdLib"), VCppMemMgr::eAllocatorSystem},
      {"other word", TempBundle::PlistWith("MemoryAllocator", "pooled"), VCppMemMgr::eAllocatorSystem},
      {"longer than qorv", TempBundle::PlistWith("MemoryAllocator", "qorvx"), VCppMemMgr::eAllocatorSystem},
      {"qorv with spaces", TempBundle::PlistWith("MemoryAllocator", " qorv"), VCppMemMgr::eAllocatorSystem},
      {"empty", TempBundle::PlistWith("MemoryAllocator", ""), VCppMemMgr::eAllocatorSystem},
      {"not a string",
       "<plist version=\"1.0\"><dict><key>MemoryAllocator</key><integer>2</integer></dict></plist>",
       VCppMemMgr::eAllocatorSystem},
      {"malformed plist", "<plist><dict><key>MemoryAllocator</key><string>qorv</string></plist>",
       VCppMemMgr::eAllocatorSystem},
      {"qorv", TempBundle::PlistWith("MemoryAllocator", "qorv"), VCppMemMgr::eAllocatorPooled},
      {"QORV", TempBundle::PlistWith("MemoryAllocator", "QORV"), VCppMemMgr::eAllocatorPooled},
      {"QoRv", TempBundle::PlistWith("MemoryAllocator", "QoRv"), VCppMemMgr::eAllocatorPooled},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.fName);
    // The bundle has to exist before the manager, which looks up the key while it is being made.
    // Being declared first, it also goes away after the manager.
    TempBundle bundle(c.fPlist);
    ManagerPtr manager = MakeManager(VCppMemMgr::eAllocatorFromBundle);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->GetAllocatorKind(), c.fExpected);
    EXPECT_EQ(manager->IsUsingSystemAllocator(), c.fExpected == VCppMemMgr::eAllocatorSystem);
    // Chosen by the key, the pooled allocator finds its memory by itself:
    // blocks come either way.
    void* block = manager->Malloc(32, false, Tag("test"), -1);
    EXPECT_NE(block, nullptr);
    manager->Free(block);
  }
}

TEST(VCppMemMgrChoice, OutsideABundleTheSystemAllocatorIsUsed) {
  // The override spans just the construction, so the test relies on the manager settling its kind
  // there and not at the first allocation.
  platform::SetMainBundlePathForTests(std::string());
  ManagerPtr manager = MakeManager(VCppMemMgr::eAllocatorFromBundle);
  platform::SetMainBundlePathForTests(std::nullopt);
  EXPECT_EQ(manager->GetAllocatorKind(), VCppMemMgr::eAllocatorSystem);
  EXPECT_TRUE(manager->IsUsingSystemAllocator());
}

TEST(VCppMemMgrChoice, ExplicitKindsAndOptions) {
  // The two options differ in value, so a constructor that mixed them up would show.
  ManagerPtr system(new VCppMemMgr(VCppMemMgr::eAllocatorSystem, true, false));
  EXPECT_EQ(system->GetAllocatorKind(), VCppMemMgr::eAllocatorSystem);
  EXPECT_TRUE(system->GetOption1());
  EXPECT_FALSE(system->GetOption2());
  ManagerPtr pooled = MakeManager(VCppMemMgr::eAllocatorPooled);
  EXPECT_EQ(pooled->GetAllocatorKind(), VCppMemMgr::eAllocatorPooled);
  EXPECT_FALSE(pooled->IsUsingSystemAllocator());
}

// ---- the manager's own storage

TEST(VCppMemMgrStorage, LivesInVirtualMemoryAfterItsLengthHeader) {
  // Held as a raw pointer because the test reads the memory in front of the object.
  VCppMemMgr* manager = new VCppMemMgr(VCppMemMgr::eAllocatorSystem);
  ASSERT_NE(manager, nullptr);
  auto address = reinterpret_cast<uintptr_t>(manager);
  // The mapping starts on a page boundary and its first 8 bytes hold the length, which leaves the
  // object at offset 8 of the page.
  EXPECT_EQ(address % static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)), 8u);
  uint64_t length;
  std::memcpy(&length, reinterpret_cast<const char*>(manager) - 8, sizeof(length));
  // The recorded length counts the 8 header bytes as well as the object, so it is the whole length
  // asked for.
  EXPECT_EQ(length, sizeof(VCppMemMgr) + 8);
  void* block = manager->Malloc(10, false, 0, -1);
  manager->Free(block);
  delete manager;
}

// ---- blocks, from the system allocator and from the pooled one

ManagerPtr MakePooledManager(size_t inRegions = 64 * 1024 * 1024) {
  ManagerPtr manager = MakeManager(VCppMemMgr::eAllocatorPooled);
  // The four instances share the sum equally, so the default 64 MiB gives each 16 MiB. EXPECT is
  // used because a fatal ASSERT returns without a value and does not compile in a function that
  // returns one.
  EXPECT_TRUE(manager->AddVirtualAllocation(inRegions, nullptr, false));
  return manager;
}

// Runs each TEST_P once per allocator kind, for behaviour that callers may rely on whichever
// allocator was chosen.
class VCppMemMgrBlocks : public ::testing::TestWithParam<VCppMemMgr::EAllocatorKind> {
 protected:
  // GoogleTest builds a new fixture for each test, so this initializer gives every test a manager
  // of its own, and GetParam is already valid here.
  ManagerPtr fManager =
      GetParam() == VCppMemMgr::eAllocatorPooled ? MakePooledManager() : MakeManager(VCppMemMgr::eAllocatorSystem);
};

INSTANTIATE_TEST_SUITE_P(Kinds, VCppMemMgrBlocks,
                         ::testing::Values(VCppMemMgr::eAllocatorSystem, VCppMemMgr::eAllocatorPooled),
                         [](const auto& inInfo) {
                           // The returned word ends the test's name, as in
                           // "CallocZeroesCountTimesSize/Pooled". GoogleTest wants these suffixes
                           // unique and made of letters, digits and underscores.
                           return std::string(inInfo.param == VCppMemMgr::eAllocatorPooled ? "Pooled" : "System");
                         });

class VCppMemMgrSystem : public ::testing::Test {
 protected:
  ManagerPtr fManager = MakeManager(VCppMemMgr::eAllocatorSystem);
};

TEST_P(VCppMemMgrBlocks, CallocZeroesCountTimesSize) {
  auto* block = static_cast<unsigned char*>(fManager->Calloc(3, 5, Tag("test")));
  ASSERT_NE(block, nullptr);
  // An allocator may round a request up, so the size is a lower bound: 3 * 5 = 15 bytes at least.
  EXPECT_GE(fManager->GetPtrSize(block), 15u);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(block[i], 0) << i;
  fManager->Free(block);
}

TEST_P(VCppMemMgrBlocks, CallocRefusesCountsThatDoNotFit) {
  // A negative count must be turned away before it is converted to size_t, where -1 would become
  // the largest value.
  EXPECT_EQ(fManager->Calloc(-1, 16, 0), nullptr);
  // With a 64-bit size_t this is 2 * 2^63, which wraps to 0. Without an overflow check the call
  // would pass on a tiny request and hand back a block far too small.
  EXPECT_EQ(fManager->Calloc(2, std::numeric_limits<size_t>::max() / 2 + 1, 0), nullptr);
  EXPECT_EQ(fManager->Calloc(std::numeric_limits<int>::max(), std::numeric_limits<size_t>::max() / 1000, 0), nullptr);
}

TEST_P(VCppMemMgrBlocks, ReallocOfNullAllocates) {
  // Realloc with a null block acts as Malloc, so the result is an ordinary block that the caller
  // has to free.
  void* block = fManager->Realloc(nullptr, 40);
  ASSERT_NE(block, nullptr);
  EXPECT_GE(fManager->GetPtrSize(block), 40u);
  fManager->Free(block);
}

TEST_P(VCppMemMgrBlocks, ReallocToZeroFreesAndAnswersNull) {
  void* block = fManager->Malloc(40, false, 0, -1);
  EXPECT_EQ(fManager->Realloc(block, 0), nullptr);  // a leak here shows at exit
}

TEST_P(VCppMemMgrBlocks, ReallocKeepsTheBytesThatFit) {
  struct Case {
    size_t fFrom;
    size_t fTo;
  };
  // Covers growing, shrinking and an unchanged size. In the last case the manager may hand back
  // the same block or another one, and the test accepts both.
  for (Case c : {Case{100, 1000}, Case{1000, 10}, Case{64, 64}}) {
    SCOPED_TRACE(std::to_string(c.fFrom) + " -> " + std::to_string(c.fTo));
    auto* block = static_cast<unsigned char*>(fManager->Malloc(c.fFrom, false, 0, -1));
    ASSERT_NE(block, nullptr);
    // Because 7 is odd, i * 7 takes 256 different byte values before it repeats, so a copy shifted
    // by a few bytes does not pass for a right one.
    for (size_t i = 0; i < c.fFrom; ++i) block[i] = static_cast<unsigned char>(i * 7);
    auto* grown = static_cast<unsigned char*>(fManager->Realloc(block, c.fTo));
    ASSERT_NE(grown, nullptr);
    EXPECT_GE(fManager->GetPtrSize(grown), c.fTo);
    // Bytes past the smaller of the two sizes are either gone or not yet written: for 100 -> 1000
    // the first 100 count, for 1000 -> 10 the first 10.
    for (size_t i = 0; i < std::min(c.fFrom, c.fTo); ++i)
      ASSERT_EQ(grown[i], static_cast<unsigned char>(i * 7)) << i;
    fManager->Free(grown);
  }
}

TEST_F(VCppMemMgrSystem, FiguresOfTheSystemAllocator) {
  // With the system allocator there are no regions to measure, and these are the figures callers
  // see instead: 1 MiB in a single allocation, with nothing used or free. Adding a region is
  // refused with false.
  EXPECT_EQ(fManager->GetAllocatedMem(), 0x100000u);
  EXPECT_EQ(fManager->GetUsedMem(), 0u);
  EXPECT_EQ(fManager->GetFreeMemory(), 0u);
  EXPECT_EQ(fManager->CountVirtualAllocations(), 1);
  EXPECT_EQ(fManager->GetAllocationBlockNumber(nullptr), 0);
  EXPECT_FALSE(fManager->AddVirtualAllocation(0xA00000, nullptr, false));

  // Filled with 9 beforehand so that an output left unwritten shows up. Of the nine, just the
  // third carries the 1 MiB figure.
  uint64_t s[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
  fManager->GetMemStatistics(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8]);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(s[i], i == 2 ? 0x100000u : 0u) << i;

  size_t used = 0;
  size_t free = 7;
  fManager->GetMemUsageInfo(used, free);
  // Here the whole 1 MiB counts as used, although GetUsedMem answers 0 on the same manager, so the
  // two calls cannot stand in for each other in this mode.
  EXPECT_EQ(used, 0x100000u);
  EXPECT_EQ(free, 0u);
}

TEST_F(VCppMemMgrSystem, StatisticsClearTheFiguresAndKeepTheMaps) {
  VMemStats stats;
  stats.fUsedMem = 5;
  stats.fNbObjects = 3;
  stats.fBiggestFreeBlock = 8;
  stats.fBlocksByTag[Tag("str ")] = {2, 64};
  // Instance 7 lies outside the pooled range of 0 to 3, and the call still clears the plain
  // figures. The tag map stays, so a caller who reuses a stats object has to empty it.
  fManager->GetStatistics(stats, 7);
  EXPECT_EQ(stats.fUsedMem, 0u);
  EXPECT_EQ(stats.fNbObjects, 0u);
  EXPECT_EQ(stats.fBiggestFreeBlock, 0u);
  ASSERT_EQ(stats.fBlocksByTag.size(), 1u);
  EXPECT_EQ(stats.fBlocksByTag[Tag("str ")].fSize, 64u);
}

// ---- pooled mode

TEST(VCppMemMgrPooled, ServesOnlyUpToTheShareOfItsRegions) {
  ManagerPtr manager = MakeManager(VCppMemMgr::eAllocatorPooled);
  EXPECT_EQ(manager->Malloc(1, false, 0, -1), nullptr);
  // One byte short of 10 MiB: the call answers true but adds no region, so the result alone does
  // not tell whether memory was gained.
  EXPECT_TRUE(manager->AddVirtualAllocation(10485759, nullptr, false));
  EXPECT_EQ(manager->GetAllocatedMem(), 0u);
  EXPECT_EQ(manager->Malloc(1, false, 0, -1), nullptr);

  ASSERT_TRUE(manager->AddVirtualAllocation(10485760, nullptr, false));
  EXPECT_EQ(manager->GetAllocatedMem(), 10485760u);
  EXPECT_EQ(manager->GetPooledTotal(), 10485760u);
  // One region for each of the four instances.
  EXPECT_EQ(manager->CountVirtualAllocations(), 4);
  // Each share is 10485760 / 4 = 2621440 bytes, and this asks for one byte more. No block can span
  // two instances, so it fails even though the pool as a whole is empty.
  EXPECT_EQ(manager->Malloc(2621441, false, 0, -1), nullptr);
  void* block = manager->Malloc(1024 * 1024, false, 0, -1);
  ASSERT_NE(block, nullptr);
  EXPECT_GE(manager->GetPtrSize(block), 1024u * 1024u);
  size_t used = 0;
  size_t free = 0;
  manager->GetMemUsageInfo(used, free);
  EXPECT_GE(used, 1024u * 1024u);
  // Used and free must add up to the regions exactly, so the allocator's own overhead has to be
  // booked on one side or the other.
  EXPECT_EQ(used + free, 10485760u);
  manager->Free(block);
  EXPECT_TRUE(manager->Check());
}

TEST(VCppMemMgrPooled, AHintedAllocationGivesEachInstanceTheNextShare) {
  constexpr size_t kTotal = 16 * 1024 * 1024;
  constexpr size_t kShare = kTotal / 4;
  // A range known to be free: reserved, then given back.
  char* hint = static_cast<char*>(VSystem::VirtualAlloc(kTotal, nullptr));
  ASSERT_NE(hint, nullptr);
  VSystem::VirtualFree(hint, kTotal);
  ManagerPtr manager = MakeManager(VCppMemMgr::eAllocatorPooled);
  // The hint is the start of the whole range, and instance i takes the share at hint + i * 4 MiB.
  // For i = 2 the first block is therefore expected 8 MiB and 56 bytes past the hint.
  ASSERT_TRUE(manager->AddVirtualAllocation(kTotal, hint, false));
  VMemStats stats;
  manager->GetStatistics(stats, -1);
  // Fatal, because the loop below indexes the four entries.
  ASSERT_EQ(stats.fRegions.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    // The first block follows the region's 56-byte header.
    EXPECT_EQ(stats.fRegions[i].fAddress, hint + i * kShare + 56) << i;
  }
}

TEST(VCppMemMgrPooled, BundleKeyGivesAPoolThatFindsItsOwnMemory) {
  testing::TempBundle bundle(testing::TempBundle::PlistWith("MemoryAllocator", "qorv"));
  ManagerPtr manager = MakeManager(VCppMemMgr::eAllocatorFromBundle);
  ASSERT_FALSE(manager->IsUsingSystemAllocator());
  constexpr size_t kHuge = 30 * 1024 * 1024;
  auto* huge = static_cast<unsigned char*>(manager->Malloc(kHuge, false, Tag("huge"), -1));
  ASSERT_NE(huge, nullptr);
  // Touches the last byte, which faults unless the mapping covers the full 30 MiB.
  huge[kHuge - 1] = 1;
  EXPECT_GE(manager->GetAllocatedMem(), kHuge);
  manager->Free(huge);
  EXPECT_EQ(manager->GetAllocatedMem(), 0u);  // the emptied region went back
}

TEST(VCppMemMgrPooled, PreferredInstanceServesFirst) {
  ManagerPtr manager = MakePooledManager();
  for (int preferred : {0, 1, 2, 3}) {
    void* block = manager->Malloc(100, false, 0, preferred);
    ASSERT_NE(block, nullptr);
    // The block number is the zero-based index of the instance that owns the block, so it can be
    // compared with the preferred one directly.
    EXPECT_EQ(manager->GetAllocationBlockNumber(block), preferred);
    manager->Free(block);
  }
  // The preference is a hint: a value outside 0 to 3 still gets a block, and the test leaves open
  // from which instance.
  for (int outOfRange : {-1, 4, 99}) {
    void* block = manager->Malloc(100, false, 0, outOfRange);
    EXPECT_NE(block, nullptr) << outOfRange;
    manager->Free(block);
  }
}

TEST(VCppMemMgrPooled, ResizeBlockKeepsABlockThatStillFits) {
  ManagerPtr manager = MakePooledManager();
  struct Case {
    size_t fFrom;
    size_t fTo;
    bool fSameBlock;
  };
  // A block stays in place when the new size fits its slot and does not waste too much of it. For
  // 20000 -> 9000 the double, 18000, is still below the old size, so the block moves to a smaller
  // one.
  const Case cases[] = {
      {990, 1000, true},     // the slot has room
      {990, 1100, false},    // the next slot size
      {20000, 20400, true},  // the big block's rounding has room
      {20000, 9000, false},  // more than half would lie idle
      {20000, 100000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fFrom) + " -> " + std::to_string(c.fTo));
    auto* block = static_cast<unsigned char*>(manager->Malloc(c.fFrom, false, 0, -1));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x3C, c.fFrom);
    // If the block moved, ResizeBlock has already released the old one, so from here on the result
    // alone may be read and freed.
    auto* resized = static_cast<unsigned char*>(manager->ResizeBlock(block, c.fTo));
    ASSERT_NE(resized, nullptr);
    EXPECT_EQ(resized == block, c.fSameBlock);
    EXPECT_GE(manager->GetPtrSize(resized), c.fTo);
    for (size_t i = 0; i < std::min(c.fFrom, c.fTo); ++i) ASSERT_EQ(resized[i], 0x3C) << i;
    manager->Free(resized);
  }
  EXPECT_TRUE(manager->Check());
}

TEST(VCppMemMgrPooled, CheckAndCheckPtrSeeTheInstances) {
  ManagerPtr manager = MakePooledManager();
  // Instances are named outright so that the block allocated further down with the same size and
  // instance lands in the slot after this one.
  void* small = manager->Malloc(40, false, 0, 2);
  void* big = manager->Malloc(40000, false, 0, 3);
  void* gone = manager->Malloc(40, false, 0, 1);
  manager->Free(gone);
  int onStack = 0;
  EXPECT_TRUE(manager->CheckPtr(small));
  EXPECT_TRUE(manager->CheckPtr(big));
  // A freed block fails the check although its address still lies inside a region, and the stack
  // address fails because it lies in none.
  EXPECT_FALSE(manager->CheckPtr(gone));
  EXPECT_FALSE(manager->CheckPtr(&onStack));
  EXPECT_TRUE(manager->Check());
  EXPECT_TRUE(manager->CheckNow());

  // A small block written one word past its end spoils the next slot.
  void* neighbour = manager->Malloc(40, false, 0, 2);
  // A small block's header takes the 8 bytes before its data, hence two int32_t back. Its first
  // word directly follows the last usable byte of the slot before.
  auto* header = static_cast<int32_t*>(neighbour) - 2;
  int32_t saved = *header;
  // Writes 4 bytes from the usable end of the first block, which may lie beyond the 40 requested,
  // so the offset comes from GetPtrSize. The saved word has to be put back before the blocks are
  // freed, since the manager relies on intact headers.
  std::memset(static_cast<char*>(small) + manager->GetPtrSize(small), 0, 4);
  EXPECT_FALSE(manager->Check());
  *header = saved;
  EXPECT_TRUE(manager->Check());
  for (void* block : {small, big, neighbour}) manager->Free(block);
}

TEST(VCppMemMgrPooled, StatisticsOfOneInstanceOrOfAll) {
  ManagerPtr manager = MakePooledManager();
  void* one = manager->Malloc(100, false, Tag("stat"), 1);
  void* two = manager->Malloc(50000, false, Tag("stat"), 2);
  VMemStats all;
  manager->GetStatistics(all, -1);
  EXPECT_EQ(all.fRegions.size(), 4u);
  // With -1 the tags are summed over all instances, so the blocks from instances 1 and 2 meet in
  // one entry.
  EXPECT_EQ(all.fBlocksByTag[Tag("stat")].fCount, 2u);
  VMemStats second;
  manager->GetStatistics(second, 2);
  ASSERT_EQ(second.fRegions.size(), 1u);
  EXPECT_EQ(second.fRegions[0].fInstance, 2);
  EXPECT_EQ(second.fBlocksByTag[Tag("stat")].fCount, 1u);
  // Statistics count the rounded size and not the request: 50000 becomes 50176, which is 49 *
  // 1024.
  EXPECT_EQ(second.fBlocksByTag[Tag("stat")].fSize, 50176u);
  manager->Free(one);
  manager->Free(two);
}

TEST(VCppMemMgrPooled, ABlockKeptByTheThreadCacheIsFreeForTheProgram) {
  ManagerPtr manager = MakePooledManager();
  void* kept = manager->Malloc(100, false, Tag("kept"), -1);
  void* neighbour = manager->Malloc(100, false, Tag("kept"), -1);
  // The freed block stays with this thread for its next request of that size. Checks and
  // statistics must nevertheless treat it as free, so the one used block counted below is the
  // neighbour.
  manager->Free(kept);
  EXPECT_FALSE(manager->CheckPtr(kept));
  EXPECT_TRUE(manager->CheckPtr(neighbour));
  EXPECT_TRUE(manager->Check());
  VMemStats stats;
  manager->GetStatistics(stats, -1);
  EXPECT_EQ(stats.fNbUsedSmallBlocks, 1u);
  EXPECT_EQ(stats.fBlocksByTag[Tag("kept")].fCount, 1u);
  // A second Free changes nothing: the next two blocks are two.
  manager->Free(kept);
  void* one = manager->Malloc(100, false, 0, -1);
  void* other = manager->Malloc(100, false, 0, -1);
  // Had the second Free put the block into the cache twice, both requests would have been given
  // the same address.
  EXPECT_NE(one, other);
  EXPECT_TRUE(manager->Check());
  for (void* block : {neighbour, one, other}) manager->Free(block);
}

TEST(VCppMemMgrPooled, AThreadGivesItsCacheBackWhenItEnds) {
  ManagerPtr manager = MakePooledManager();
  std::mutex lock;
  std::condition_variable wake;
  bool freed = false;
  bool finish = false;
  // The worker frees its 200 blocks and then waits, because its cache goes back to the pool when
  // the thread ends. The figure for a full cache has to be taken while the thread is still alive.
  std::thread worker([&] {
    std::vector<void*> blocks;
    for (int i = 0; i < 200; ++i) blocks.push_back(manager->Malloc(40, false, 0, -1));
    for (void* block : blocks) manager->Free(block);
    std::unique_lock<std::mutex> guard(lock);
    freed = true;
    wake.notify_all();
    wake.wait(guard, [&] { return finish; });
  });
  size_t usedWhileAlive = 0;
  size_t free = 0;
  {
    std::unique_lock<std::mutex> guard(lock);
    // The predicate covers the case that the worker set its flag before this thread began to wait,
    // when the notification would have been missed.
    wake.wait(guard, [&] { return freed; });
    manager->GetMemUsageInfo(usedWhileAlive, free);
    finish = true;
    wake.notify_all();
  }
  worker.join();
  size_t usedAfter = 0;
  manager->GetMemUsageInfo(usedAfter, free);
  // What a thread gives back on ending is done by the time join returns, so the second figure no
  // longer holds the cached blocks and must be strictly smaller.
  EXPECT_LT(usedAfter, usedWhileAlive);
  EXPECT_TRUE(manager->Check());
}

TEST(VCppMemMgrPooled, ACacheOutlivingItsManagerIsDroppedUntouched) {
  std::mutex lock;
  std::condition_variable wake;
  int phase = 0;
  // Waits for the phase or any later one, so a thread that comes late does not hang.
  auto waitFor = [&](int inPhase) {
    std::unique_lock<std::mutex> guard(lock);
    wake.wait(guard, [&] { return phase >= inPhase; });
  };
  // The phase changes under the lock, which also makes everything written before it, such as the
  // second manager, visible to the thread that waits for it.
  auto moveTo = [&](int inPhase) {
    std::lock_guard<std::mutex> guard(lock);
    phase = inPhase;
    wake.notify_all();
  };
  ManagerPtr first = MakePooledManager();
  ManagerPtr second;
  bool secondServed = false;
  std::thread worker([&] {
    // Leaves the worker with a cache that belongs to the first manager.
    for (int i = 0; i < 50; ++i) first->Free(first->Malloc(24, false, 0, -1));
    moveTo(1);
    waitFor(2);
    // The first manager is gone; its regions with it.
    void* block = second->Malloc(24, false, 0, -1);
    secondServed = block != nullptr;
    second->Free(block);
  });
  waitFor(1);
  // The first manager is destroyed before the second is built, so the second may even get the same
  // address. The worker's cache therefore cannot tell the two apart by address alone, and touching
  // its old blocks would reach into unmapped memory.
  first.reset();
  second = MakePooledManager();
  moveTo(2);
  worker.join();
  EXPECT_TRUE(secondServed);
  EXPECT_TRUE(second->Check());
}

// One record per purge-handler call.
struct PurgeCall {
  int fInstance;
  uint64_t fSize;
  bool fFirst;
  bool operator==(const PurgeCall&) const = default;
};
std::vector<PurgeCall> sPurges;
// Blocks the handler may free, one for each call. A block moved here belongs to the handler and
// must be gone from the test's own list, or it would be freed twice.
std::vector<void*> sPurgeable;
VCppMemMgr* sPurgedManager = nullptr;

uint64_t RecordingPurge(int inInstance, uint64_t inSize, bool inFirst) {
  sPurges.push_back({inInstance, inSize, inFirst});
  // Gives back one block it was keeping, if any.
  if (!sPurgeable.empty()) {
    // Runs inside the Malloc that is asking for memory, so the manager has to accept a Free while
    // its purge handler is active.
    sPurgedManager->Free(sPurgeable.back());
    sPurgeable.pop_back();
  }
  // Reports nothing freed even when a block was given back. The request in the test below still
  // succeeds, so the manager tries again whatever the handler answers.
  return 0;
}

TEST(VCppMemMgrPooled, WithoutRegionsAnEmptyRequestPurgesEachInstanceOnce) {
  ManagerPtr manager = MakeManager(VCppMemMgr::eAllocatorPooled);
  sPurges.clear();
  manager->SetPurgeHandlerProc(&RecordingPurge);
  EXPECT_EQ(manager->Malloc(0, false, 0, -1), nullptr);
  // Each of the four instances is purged in turn before the request fails, and the flag is true
  // for the first call of the round alone.
  const std::vector<PurgeCall> expected = {{0, 0, true}, {1, 0, false}, {2, 0, false}, {3, 0, false}};
  EXPECT_EQ(sPurges, expected);
  // The current instance has come round to the first again.
  sPurges.clear();
  EXPECT_EQ(manager->Malloc(0, false, 0, -1), nullptr);
  EXPECT_EQ(sPurges, expected);
}

TEST(VCppMemMgrPooled, APurgeThatFreesMemoryLetsTheRequestSucceed) {
  ManagerPtr manager = MakePooledManager(10485760);
  constexpr size_t kBlock = 1024 * 1024;
  std::vector<void*> held;
  while (void* block = manager->Malloc(kBlock, false, 0, -1)) held.push_back(block);
  // Two blocks of 1 MiB and their overhead fit into 2.5 MiB and a third does not, which makes 4 *
  // 2 = 8.
  ASSERT_EQ(held.size(), 8u);  // two in each 2.5 MiB region
  sPurges.clear();
  sPurgeable = {held.back()};
  held.pop_back();
  sPurgedManager = manager.get();
  // Installed once the pool is full, so the recorded call belongs to the request below. The
  // manager pointer has to be set first, because the handler frees through it.
  manager->SetPurgeHandlerProc(&RecordingPurge);
  void* block = manager->Malloc(kBlock, false, 0, -1);
  EXPECT_NE(block, nullptr);
  // One call is enough: the round stops as soon as the request can be met and does not go on to
  // the other instances.
  ASSERT_EQ(sPurges.size(), 1u);
  EXPECT_EQ(sPurges[0], (PurgeCall{0, kBlock, true}));
  held.push_back(block);
  for (void* each : held) manager->Free(each);
  EXPECT_TRUE(manager->Check());
}

TEST(VCppMemMgrPooled, ThreadsAllocateAndFreeAtOnce) {
  ManagerPtr manager = MakePooledManager(256 * 1024 * 1024);
  constexpr int kThreads = 4;
  constexpr int kSteps = 3000;
  // Blocks handed from one thread to another, to be freed by the taker.
  std::mutex mailboxLock;
  std::vector<testing::PoolBlock> mailbox;

  // Holds one set of blocks per thread, filled before any thread starts and not resized
  // afterwards, so the references taken by the workers stay valid without a lock.
  std::vector<testing::RandomBlocks> blocks;
  // Each thread gets its own seed, from 17 to 20, so its sequence of random choices is the same in
  // every run even though the interleaving is not.
  for (int i = 0; i < kThreads; ++i) blocks.emplace_back(static_cast<unsigned>(i) + 17, 200000, 150);
  // Workers note their faults here instead of asserting, since a fatal assertion would leave just
  // the function it stands in. Each thread writes its own entry, and the entries are read after
  // the joins.
  std::vector<std::string> faults(kThreads);

  auto work = [&](int inThread) {
    testing::RandomBlocks& mine = blocks[static_cast<size_t>(inThread)];
    std::string& fault = faults[static_cast<size_t>(inThread)];
    for (int step = 0; step < kSteps && fault.empty(); ++step) {
      // Of ten equally likely actions, 0 to 6 allocate, resize or free, 7 gives a block away, 8
      // takes one over and 9 may check the pool. A thread without live blocks takes the first
      // branch, so TakeAny has something to take.
      unsigned action = mine.GetRandom()() % 10;
      if (action < 7 || mine.GetLive().empty()) {
        fault = mine.Step([&](size_t inSize) { return manager->Malloc(inSize, false, inThread, -1); },
                          [&](void* inBlock) { manager->Free(inBlock); },
                          [&](void* inBlock, size_t inSize) { return manager->Realloc(inBlock, inSize); });
      } else if (action < 8) {
        std::lock_guard<std::mutex> lock(mailboxLock);
        mailbox.push_back(mine.TakeAny());
      } else if (action < 9) {
        testing::PoolBlock block;
        {
          std::lock_guard<std::mutex> lock(mailboxLock);
          // The step still counts when the mailbox is empty, so no thread waits for another.
          if (mailbox.empty()) continue;
          block = mailbox.back();
          mailbox.pop_back();
        }
        if (!testing::BlockIntact(block)) fault = "a block handed over was overwritten";
        // The block usually comes from another thread, so it is freed by one that did not allocate
        // it. The mailbox lock is already released, which lets such frees run against each other.
        manager->Free(block.fData);
      } else if (step % 50 == 0 && !manager->Check()) {
        fault = "the check failed";
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(work, i);
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) ASSERT_EQ(faults[static_cast<size_t>(i)], "") << "thread " << i;

  // All workers have ended, so the mailbox is read without its lock. What is left there and what
  // the threads still hold make up all live blocks.
  std::vector<testing::PoolBlock> all = mailbox;
  for (testing::RandomBlocks& each : blocks) all.insert(all.end(), each.GetLive().begin(), each.GetLive().end());
  EXPECT_TRUE(testing::DisjointAndAligned(all));
  EXPECT_TRUE(manager->Check());
  for (const testing::PoolBlock& block : all) {
    EXPECT_TRUE(testing::BlockIntact(block));
    manager->Free(block.fData);
  }
  EXPECT_TRUE(manager->Check());
  VMemStats stats;
  manager->GetStatistics(stats, -1);
  EXPECT_EQ(stats.fNbUsedSmallBlocks, 0u);
  // Small blocks are cut from pages that are themselves big blocks. With every program block
  // freed, the big blocks still in use must be exactly those pages.
  EXPECT_EQ(stats.fNbUsedBigBlocks, stats.fNbPagesSmallBlocks);
}

// ---- a manager without an allocator

TEST(VCppMemMgrWithoutAllocator, HandsOutNothingAndKeepsForeignBlocks) {
  ManagerPtr manager = MakeManager(kNoAllocator);
  // Not being the system allocator does not mean being pooled: this kind is neither.
  EXPECT_FALSE(manager->IsUsingSystemAllocator());
  EXPECT_EQ(manager->Malloc(1, false, 0, -1), nullptr);
  EXPECT_EQ(manager->Calloc(3, 5, 0), nullptr);
  EXPECT_EQ(manager->Realloc(nullptr, 8), nullptr);
  manager->Free(nullptr);

  // A failed Realloc leaves the old block alone: it is still ours to free.
  void* block = std::malloc(16);
  std::memset(block, 0x5A, 16);
  // Realloc must fail before it copies or frees anything, because the block comes from malloc and
  // has to go back there.
  EXPECT_EQ(manager->Realloc(block, 64), nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(block)[15], 0x5A);
  std::free(block);

  EXPECT_EQ(manager->GetPtrSize(nullptr), 0u);
  EXPECT_EQ(manager->GetAllocatedMem(), 0u);
  EXPECT_EQ(manager->CountVirtualAllocations(), 0);
  // Answers true although nothing is added, unlike the system allocator, which answers false.
  EXPECT_TRUE(manager->AddVirtualAllocation(0xA00000, nullptr, false));
}

// ---- purging

std::atomic<int> sPurgeCalls{0};
// Atomic because the handler may run on several threads, and an overlap is the very thing these
// counts have to show.
std::atomic<int> sPurgesInside{0};
std::atomic<int> sMostPurgesInside{0};
std::atomic<bool> sHoldPurge{false};
std::atomic<int> sLastPurgeInstance{-1};

uint64_t CountingPurge(int inInstance, uint64_t inSize, bool inFirst) {
  int inside = ++sPurgesInside;
  int most = sMostPurgesInside.load();
  // Raises the recorded maximum without a lock. A failed exchange reloads most, so the loop ends
  // once this value is stored or a higher one is found: a second handler entering with inside = 2
  // and most = 1 stores 2.
  while (inside > most && !sMostPurgesInside.compare_exchange_weak(most, inside)) {
  }
  // A purge asked for through PurgeMem carries no size and counts as the first of its round.
  EXPECT_EQ(inSize, 0u);
  EXPECT_TRUE(inFirst);
  sLastPurgeInstance = inInstance;
  // Counted before the hold, so the test can tell that a handler has entered while it is still
  // inside.
  ++sPurgeCalls;
  // Held until the test lets go; a second purge let in meanwhile shows in
  // the counts, however late it comes.
  testing::Eventually([] { return !sHoldPurge.load(); });
  --sPurgesInside;
  return 0;
}

uint64_t OtherPurge(int, uint64_t, bool) { return 0; }

// The counters outlive a single test, so each one starts by resetting them.
class VCppMemMgrPurge : public ::testing::Test {
 protected:
  void SetUp() override {
    sPurgeCalls = 0;
    sPurgesInside = 0;
    sMostPurgesInside = 0;
    sHoldPurge = false;
    sLastPurgeInstance = -1;
  }
};

TEST_F(VCppMemMgrPurge, SetPurgeHandlerReturnsThePreviousOne) {
  ManagerPtr manager = MakeManager(VCppMemMgr::eAllocatorSystem);
  EXPECT_EQ(manager->SetPurgeHandlerProc(&CountingPurge), nullptr);
  EXPECT_EQ(manager->SetPurgeHandlerProc(&OtherPurge), &CountingPurge);
}

TEST_F(VCppMemMgrPurge, SystemModeNeverPurges) {
  ManagerPtr manager = MakeManager(VCppMemMgr::eAllocatorSystem);
  manager->SetPurgeHandlerProc(&CountingPurge);
  manager->PurgeMem(0);
  EXPECT_EQ(sPurgeCalls, 0);
}

TEST_F(VCppMemMgrPurge, HandlerGetsTheInstanceAndPurgesDoNotOverlap) {
  // A manager without an allocator still calls its handler, which the system one does not, and it
  // needs no regions.
  ManagerPtr manager = MakeManager(kNoAllocator);
  manager->SetPurgeHandlerProc(&CountingPurge);
  // A negative instance reaches the handler as 0, while 2 below is passed on unchanged.
  manager->PurgeMem(-1);
  EXPECT_EQ(sLastPurgeInstance, 0);
  manager->PurgeMem(2);
  EXPECT_EQ(sLastPurgeInstance, 2);

  sPurgeCalls = 0;
  sHoldPurge = true;
  std::thread first([&] { manager->PurgeMem(1); });
  // The second thread starts after the first is known to be in the handler, so it is certain which
  // of the two has to wait.
  ASSERT_TRUE(testing::Eventually([] { return sPurgeCalls.load() == 1; }));
  std::atomic<pid_t> secondID{0};
  std::thread second([&] {
    secondID.store(testing::ThreadID());
    manager->PurgeMem(3);
  });
  // Blocked in its purge, or (wrongly) holding in the handler beside the first.
  EXPECT_TRUE(testing::EventuallyAsleep(secondID));
  EXPECT_EQ(sPurgeCalls, 1);  // the second waits for the first
  // The hold is lifted before the joins, as the first thread stays in its handler until then and
  // the second waits behind it.
  sHoldPurge = false;
  first.join();
  second.join();
  EXPECT_EQ(sPurgeCalls, 2);
  EXPECT_EQ(sMostPurgesInside, 1);
}

// ---- memory hogs

TEST(VCppMemMgrHogs, RegisterCarriesTheTaskAndUnregisterIgnoresStrangers) {
  ManagerPtr manager = MakeManager(VCppMemMgr::eAllocatorSystem);
  VMemoryHog* mine = manager->RegisterMemHog();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->GetTaskID(), VTaskMgr::GetCurrentTaskID());

  VMemoryHog* theirs = nullptr;
  // The join ends the statement, so the pointer is set when it is read. The hog carries the ID of
  // the thread that registered it and outlives that thread.
  std::thread([&] { theirs = manager->RegisterMemHog(); }).join();
  ASSERT_NE(theirs, nullptr);
  EXPECT_NE(theirs->GetTaskID(), mine->GetTaskID());

  // Lives on the stack, so the manager must look a hog up in its list before deleting it. Deleting
  // this one would be undefined behaviour.
  VMemoryHog stranger(1);
  manager->UnRegisterMemHog(&stranger);  // not in the list: not deleted
  manager->UnRegisterMemHog(nullptr);
  manager->UnRegisterMemHog(mine);
  // A hog may be unregistered from a thread other than the one that registered it.
  manager->UnRegisterMemHog(theirs);
}

// ---- the block calls

TEST(VMemory, BlockCallsGoThroughTheProcessManager) {
  // The static block calls use this shared manager, so it has to exist before the first of them.
  ASSERT_NE(VObject::sCppMemMgr, nullptr);
  auto* cleared = static_cast<unsigned char*>(VMemory::NewPtrClear(33, Tag("test")));
  ASSERT_NE(cleared, nullptr);
  for (int i = 0; i < 33; ++i) ASSERT_EQ(cleared[i], 0);
  std::memset(cleared, 0x11, 33);

  auto* grown = static_cast<unsigned char*>(VMemory::SetPtrSize(cleared, 4000));
  ASSERT_NE(grown, nullptr);
  // Growing keeps the old 33 bytes, and the contents of the new ones are not tested.
  for (int i = 0; i < 33; ++i) ASSERT_EQ(grown[i], 0x11);
  // Size 0 disposes of the block, so no DisposePtr follows for it.
  EXPECT_EQ(VMemory::SetPtrSize(grown, 0), nullptr);

  void* plain = VMemory::NewPtr(8, 0);
  EXPECT_NE(plain, nullptr);
  VMemory::DisposePtr(plain);
  VMemory::DisposePtr(nullptr);
}

}  // namespace
}  // namespace qorv
