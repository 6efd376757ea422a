/*
 * Checks the thread helpers against the real system: names are cut and read back from a live
 * thread, a semaphore is polled, timed out and woken from another thread, and guarded stacks are
 * written to, overrun and run on. The tests share no state. Each stack is allocated, used and then
 * freed, and a thread running on one is joined first.
 */
#include "platform/PlatformThreads.h"

#include <gtest/gtest.h>

#include <limits.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "tests/WaitSupport.h"

namespace qorv::platform {
namespace {

using namespace std::chrono_literals;

TEST(PlatformThreads, CutUTF8KeepsWholeCharacters) {
  struct Case {
    const char* fText;
    size_t fMax;
    const char* fExpected;
  };
  const Case cases[] = {
      {"Logger", 15, "Logger"},
      {"Logger (id = 123456)", 15, "Logger (id = 12"},
      {"", 15, ""},
      // A two-byte character that would straddle the limit goes whole.
      {"ABCDEFGHIJKLMN\xC3\xA9", 15, "ABCDEFGHIJKLMN"},
      {"ABCDEFGHIJKLM\xC3\xA9", 15, "ABCDEFGHIJKLM\xC3\xA9"},
      // Three- and four-byte characters.
      {"ABCDEFGHIJKL\xE2\x82\xAC!", 14, "ABCDEFGHIJKL"},
      {"ABCDEFGHIJK\xF0\x9F\x98\x80", 14, "ABCDEFGHIJK"},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 15, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
  };
  // The limit counts bytes, not characters: four 4-byte characters make 16 bytes, so a limit of 15
  // keeps three of them, 12 bytes.
  for (const Case& c : cases) EXPECT_EQ(std::string(CutUTF8(c.fText, c.fMax)), c.fExpected) << c.fText;
}

TEST(PlatformThreads, ALongNameIsCutNotRefused) {
  std::string name;
  // The name is set on a thread of its own, so the test runner's thread keeps its name.
  std::thread([&] {
    SetCurrentThreadName("Journaux des r\xC3\xA9seaux (id = 12)");
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
    name = buffer;
  }).join();
  // Linux would refuse the whole name; the 'e' with its accent would
  // straddle the 15-byte limit.
  EXPECT_EQ(name, "Journaux des r");
}

TEST(PlatformThreads, SemaphoresCountSignals) {
  Semaphore semaphore;
  EXPECT_FALSE(semaphore.Wait(0));
  semaphore.Signal();
  semaphore.Signal();
  EXPECT_TRUE(semaphore.Wait(0));
  // The second signal must have been counted, not merged with the first.
  EXPECT_TRUE(semaphore.Wait(1));
  const auto start = std::chrono::steady_clock::now();
  // Both signals are used up, so this wait has to run out its time.
  EXPECT_FALSE(semaphore.Wait(20));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 19ms);

  // A signal given while the waiter sleeps wakes it, long before its limit.
  std::atomic<pid_t> waiter{0};
  std::thread signaller([&] {
    qorv::testing::EventuallyAsleep(waiter);
    semaphore.Signal();
  });
  qorv::testing::HangWatch watch([&] { semaphore.Signal(); });
  // Stored by the thread about to wait, as the signaller needs its ID to see it asleep.
  waiter.store(qorv::testing::ThreadID());
  EXPECT_TRUE(semaphore.Wait(qorv::testing::kBeyondPatienceMs));
  EXPECT_TRUE(watch.End());
  signaller.join();
}

TEST(PlatformThreads, GuardedStacksAreWholePagesAboveAGuardPage) {
  const size_t page = GetPageSize();
  GuardedStack stack;
  ASSERT_TRUE(AllocateGuardedStack(64000, 100, stack));
  // With 4096-byte pages, 64000 rounds up to 65536; the 100-byte reserve takes one page, making
  // 69632, and the guard page brings the block to 73728.
  EXPECT_EQ(stack.fUsableSize, (64000 + page - 1) / page * page);
  EXPECT_EQ(stack.fStackSize, stack.fUsableSize + page);
  EXPECT_EQ(stack.fBlockSize, stack.fStackSize + page);
  EXPECT_EQ(static_cast<char*>(stack.fStack), static_cast<char*>(stack.fBlock) + page);
  std::memset(stack.fStack, 0xA5, stack.fStackSize);
  // The byte just below the stack lies in the guard page. The write dies in a child process, so
  // this one can still free the block.
  EXPECT_DEATH(static_cast<volatile char*>(stack.fStack)[-1] = 1, "");
  FreeGuardedStack(stack);
  EXPECT_EQ(stack.fBlock, nullptr);
}

TEST(PlatformThreads, AThreadGetsItsStackAboveTheLibrarysReserve) {
  // The smallest stack a thread may ask, with the reserve, is enough for
  // the C library (whose thread-local storage is large under some
  // sanitizers).
  GuardedStack stack;
  ASSERT_TRUE(AllocateGuardedStack(PTHREAD_STACK_MIN, GetThreadStackReserve(), stack));
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, stack.fStack, stack.fStackSize);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, [](void*) -> void* { return nullptr; }, nullptr), 0);
  // The thread must have ended before the memory it runs on is freed.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  FreeGuardedStack(stack);
}

TEST(PlatformThreads, ProcessorTimesOfAThreadThatIsGoneAreNone) {
  // Starting at -1 shows that the failing calls themselves write the zeros.
  double system = -1, user = -1, usage = -1;
  EXPECT_FALSE(GetThreadCPUTimes(0, system, user));
  EXPECT_FALSE(GetThreadCPUTimes(-5, system, user));
  EXPECT_EQ(system, 0.0);
  EXPECT_EQ(user, 0.0);
  EXPECT_FALSE(GetThreadCPUUsage(-5, usage));
  EXPECT_EQ(usage, 0.0);
  EXPECT_TRUE(GetThreadCPUTimes(GetCurrentThreadID(), system, user));
  EXPECT_TRUE(GetThreadCPUUsage(GetCurrentThreadID(), usage));
}

}  // namespace
}  // namespace qorv::platform
