/*
 * Runs VSystem's page allocation and millisecond clock, the frame loading of XMacStackCrawl and
 * the locking of VCriticalSection against the real system. Allocations are checked by touching the
 * memory and by asking for addresses already in use, the clock by a second clock read around it,
 * and the lock by trying it from other threads. Each test gives back the regions and locks it
 * takes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "runtime/VCriticalSection.h"
#include "runtime/VSystem.h"
#include "runtime/mac/XMacStackCrawl.h"

namespace qorv {
namespace {

const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

TEST(VSystemVirtualMemory, PagesAreZeroedWritableAndRoundedUp) {
  auto* region = static_cast<unsigned char*>(VSystem::VirtualAlloc(kPage + 1, nullptr));
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(region) % kPage, 0u);
  // One byte over a page was asked for, so two pages must be there, and both are read.
  for (size_t i = 0; i < 2 * kPage; i += 512) ASSERT_EQ(region[i], 0);
  region[2 * kPage - 1] = 1;  // the rounded-up page is there too
  VSystem::VirtualFree(region, kPage + 1);
  EXPECT_EQ(VSystem::VirtualAlloc(0, nullptr), nullptr);
}

TEST(VSystemVirtualMemory, AHintIsTakenExactlyOrNotAtAll) {
  void* first = VSystem::VirtualAlloc(4 * kPage, nullptr);
  ASSERT_NE(first, nullptr);
  std::memset(first, 0x77, 4 * kPage);

  // Occupied: refused, and the pages there keep their content.
  EXPECT_EQ(VSystem::VirtualAlloc(kPage, first), nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(first)[0], 0x77);

  // Free again: given exactly there.
  VSystem::VirtualFree(first, 4 * kPage);
  // The address is known to be usable because the region just freed lay there.
  void* again = VSystem::VirtualAlloc(kPage, first);
  EXPECT_EQ(again, first);
  if (again != nullptr) VSystem::VirtualFree(again, kPage);
}

TEST(VSystemVirtualMemory, PhysicalMemoryTellsWhetherTheFirstTrySucceeded) {
  bool firstTry = false;
  void* region = VSystem::VirtualAllocPhysicalMemory(kPage, nullptr, &firstTry);
  ASSERT_NE(region, nullptr);
  EXPECT_TRUE(firstTry);
  static_cast<char*>(region)[0] = 1;
  // Occupied: both tries refused.
  firstTry = true;
  EXPECT_EQ(VSystem::VirtualAllocPhysicalMemory(kPage, region, &firstTry), nullptr);
  EXPECT_FALSE(firstTry);
  VSystem::VirtualFree(region, kPage, true);
  region = VSystem::VirtualAllocPhysicalMemory(kPage, nullptr, nullptr);
  EXPECT_NE(region, nullptr);
  VSystem::VirtualFree(region, kPage, true);
}

// Against the monotonic clock read around it: however long the sleep takes.
TEST(VSystemClock, CountsMilliseconds) {
  const auto before = std::chrono::steady_clock::now();
  const uint32_t start = VSystem::GetCurrentTime();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Unsigned subtraction stays right when the 32-bit count wraps between the readings: 5 -
  // 4294967290 gives 11.
  const uint32_t elapsed = VSystem::GetCurrentTime() - start;
  const auto around = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
  // Readings are in whole milliseconds, so a millisecond is allowed either way: from 100.9 to
  // 121.0 only 20.1 pass, yet the count goes from 100 to 121.
  EXPECT_GE(elapsed, 19u);
  EXPECT_LE(elapsed, static_cast<uint64_t>(around.count()) + 1);
}

TEST(XMacStackCrawl, SkipsAndLimitsTheFrames) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's interceptors move the innermost return addresses";
#endif
  // Loaded from one call site, so that both see the same return addresses.
  XMacStackCrawl crawls[2];
  // The second crawl skips two frames and keeps three, so its frames 0 to 2 are frames 2 to 4 of
  // the first, which therefore needs at least five.
  const int skips[2] = {0, 2};
  const int counts[2] = {48, 3};
  for (int i = 0; i < 2; ++i) crawls[i].LoadFrames(skips[i], counts[i]);
  const XMacStackCrawl& all = crawls[0];
  ASSERT_GE(all.GetCount(), 5);
  ASSERT_EQ(crawls[1].GetCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(crawls[1].GetFrame(i), all.GetFrame(i + 2)) << i;

  XMacStackCrawl none;
  // Skipping more frames than the stack has, or asking for none, gives an empty crawl, equal to a
  // new one.
  none.LoadFrames(1000, 8);
  EXPECT_EQ(none.GetCount(), 0);
  none.LoadFrames(0, 0);
  EXPECT_EQ(none.GetCount(), 0);
  EXPECT_TRUE(none == XMacStackCrawl());
  EXPECT_FALSE(none == all);
  EXPECT_TRUE(all == all);
}

TEST(VCriticalSection, RecursiveAndExclusive) {
  VCriticalSection lock;
  ASSERT_TRUE(lock.Lock());
  ASSERT_TRUE(lock.TryToLock());
  bool otherGot = true;
  // Tried from another thread because the owner would simply get the lock again. The join comes
  // before otherGot is read.
  std::thread([&] { otherGot = lock.TryToLock(); }).join();
  EXPECT_FALSE(otherGot);
  lock.Unlock();
  // Two locks need two unlocks: after the first the lock is still held.
  std::thread([&] { otherGot = lock.TryToLock(); }).join();
  EXPECT_FALSE(otherGot);
  lock.Unlock();
  std::thread([&] {
    otherGot = lock.TryToLock();
    // Released by the thread that got it, before that thread ends.
    if (otherGot) lock.Unlock();
  }).join();
  EXPECT_TRUE(otherGot);
}

}  // namespace
}  // namespace qorv
