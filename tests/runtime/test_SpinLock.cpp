/*
 * Tests the spin lock by calling its strategies through the process-wide function objects
 * SpinLock::Lock and SpinLock::Unlock, which ApplySettings and Configure switch. One group of
 * tests feeds in settings, from plain values, JSON or a file beside the program, and checks which
 * strategy, spin count and yield flag result. The other group runs each strategy from a shared
 * table with real threads, to see that it excludes them and waits for a holder. Because the
 * settings are global, the fixture resets them around each test, and table loops that depend on
 * the defaults reset them again for each row.
 */
#include "runtime/SpinLock.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>
#include <vector>

#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "memory_strings/VString.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"
#include "tests/WaitSupport.h"

namespace qorv {
namespace {

using namespace std::chrono_literals;

// Every test starts from and goes back to the settings the process starts
// with, since they are process-wide.
class SpinLockTest : public ::testing::Test {
 protected:
  void SetUp() override { Restore(); }
  void TearDown() override { Restore(); }

  // Passes all three settings, since one left null would keep its old value. The mode name sets
  // Unlock as well as Lock, so this also removes an OtherRelease that a test left installed.
  static void Restore() {
    VString mode("maxSpinsThenLoopYields");
    double spins = 1;
    bool yield = false;
    SpinLock::ApplySettings(&mode, &spins, &yield);
  }

  // The null mode and yield leave those two settings as they are, so a test can pick a strategy
  // first and its spin count afterwards.
  static void SetMaxSpins(double inSpins) { SpinLock::ApplySettings(nullptr, &inSpins, nullptr); }
};

// Works like SpinLock::Release but has another address, so a test can tell whether Unlock was
// reassigned while the lock stays usable.
void OtherRelease(SpinLockWord* ioWord) { SpinLock::Release(ioWord); }

TEST_F(SpinLockTest, StartsWithTheFirstStrategyOneSpinAndNoYield) {
  EXPECT_EQ(SpinLock::Lock.Get(), &SpinLock::MaxSpinsThenLoopYields);
  EXPECT_EQ(SpinLock::Unlock.Get(), &SpinLock::Release);
  EXPECT_EQ(SpinLock::GetMaxSpins(), 1);
  EXPECT_FALSE(SpinLock::GetYieldAfterCheckEvent());
}

TEST_F(SpinLockTest, TakesAndReleasesOnlyTheTopBit) {
  SpinLockWord word{0x12345u};
  SpinLock::Lock(&word);
  // The low bits stay and only 0x80000000 is added. With 0x40000000 set below, the held word is
  // 0xC0012345, and releasing it clears the top bit alone, leaving 0x40012345.
  EXPECT_EQ(word.load(), 0x80012345u);
  // Bits that the word's owner sets while it is held survive the release.
  word.fetch_or(0x40000000u);
  SpinLock::Unlock(&word);
  EXPECT_EQ(word.load(), 0x40012345u);
}

TEST_F(SpinLockTest, ModeNamesIgnoreCaseAndSelectBothFunctions) {
  struct Case {
    const char* fMode;
    SpinLock::Function fExpected;  // null: unchanged
  };
  const Case cases[] = {
      {"alwaysSleep", &SpinLock::AlwaysSleep},
      {"ALWAYSSLEEP", &SpinLock::AlwaysSleep},
      {"loopmaxspinsandyields", &SpinLock::LoopMaxSpinsAndYields},
      // Accents and character width are ignored too.
      {"\u00e1lwaysSl\u00e9ep", &SpinLock::AlwaysSleep},
      {"\uff41lwaysSleep", &SpinLock::AlwaysSleep},
      {"MaxSpinsThenLoopYields", &SpinLock::MaxSpinsThenLoopYields},
      {"always Sleep", nullptr},
      {"alwaysSleepy", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    // Start from a strategy and a release other than the expected ones, so
    // that "unchanged" is seen.
    SpinLock::Lock = c.fExpected == &SpinLock::AlwaysSleep ? &SpinLock::LoopMaxSpinsAndYields : &SpinLock::AlwaysSleep;
    // Rows that expect no change leave this in place when they end; TearDown puts the real release
    // back.
    SpinLock::Unlock = &OtherRelease;
    SpinLock::Function before = SpinLock::Lock.Get();
    VString mode(c.fMode);
    SpinLock::ApplySettings(&mode, nullptr, nullptr);
    if (c.fExpected != nullptr) {
      EXPECT_EQ(SpinLock::Lock.Get(), c.fExpected) << c.fMode;
      EXPECT_EQ(SpinLock::Unlock.Get(), &SpinLock::Release) << c.fMode;
    } else {
      EXPECT_EQ(SpinLock::Lock.Get(), before) << c.fMode;
      EXPECT_EQ(SpinLock::Unlock.Get(), &OtherRelease) << c.fMode;
    }
  }
}

TEST_F(SpinLockTest, AMissingModeLeavesTheStrategyWhileTheOtherSettingsAreRead) {
  // Differs from the default strategy, so a fallback to the default would show up as a change.
  SpinLock::Lock = &SpinLock::LoopMaxSpinsAndYields;
  double spins = 7;
  bool yield = true;
  SpinLock::ApplySettings(nullptr, &spins, &yield);
  EXPECT_EQ(SpinLock::Lock.Get(), &SpinLock::LoopMaxSpinsAndYields);
  EXPECT_EQ(SpinLock::GetMaxSpins(), 7);
  EXPECT_TRUE(SpinLock::GetYieldAfterCheckEvent());
}

TEST_F(SpinLockTest, FileSettingsCountOnlyWithTheirKind) {
  // A settings object with each property given as a JSON value; undefined
  // ones are left out.
  auto settings = [](const VJSONValue& inMode, const VJSONValue& inMaxSpins, const VJSONValue& inYield) {
    VJSONObject* object = new VJSONObject;
    object->SetProperty(VString("mode"), inMode);
    object->SetProperty(VString("maxSpins"), inMaxSpins);
    object->SetProperty(VString("yieldAfterCheckEvent"), inYield);
    // The value is made from the object before the creator's reference is released; in the other
    // order nothing would hold the object in between.
    VJSONValue value(object);
    object->Release();
    return value;
  };
  const VJSONValue none;
  struct Case {
    const char* fWhat;
    VJSONValue fSettings;
    SpinLock::Function fLock;
    int32_t fMaxSpins;
    bool fYield;
  };
  // Each row expects the default for whatever its settings don't validly give. In "text spins and
  // yield" the mode is text and is applied, while the spins given as text and the yield given as a
  // number are ignored, leaving 1 and false.
  const Case cases[] = {
      {"all three", settings(VJSONValue(VString("LoopMaxSpinsAndYields")), VJSONValue(100.0), VJSONValue(true)),
       &SpinLock::LoopMaxSpinsAndYields, 100, true},
      {"truncated spins", settings(none, VJSONValue(2.9), none), &SpinLock::MaxSpinsThenLoopYields, 2, false},
      // A mode of another kind leaves the strategy; the spins still count.
      {"numeric mode", settings(VJSONValue(2.0), VJSONValue(5.0), none), &SpinLock::MaxSpinsThenLoopYields, 5, false},
      {"text spins and yield", settings(VJSONValue(VString("alwaysSleep")), VJSONValue(VString("9")), VJSONValue(1.0)),
       &SpinLock::AlwaysSleep, 1, false},
      {"null yield", settings(none, none, VJSONValue(JSON_null)), &SpinLock::MaxSpinsThenLoopYields, 1, false},
      {"not an object", VJSONValue(VString("alwaysSleep")), &SpinLock::MaxSpinsThenLoopYields, 1, false},
      {"undefined", none, &SpinLock::MaxSpinsThenLoopYields, 1, false},
  };
  for (const Case& c : cases) {
    // Without this a row would inherit from the one before: the 5 spins of "numeric mode" would
    // still be there when the next row expects 1.
    Restore();
    SpinLock::ApplySettings(c.fSettings);
    EXPECT_EQ(SpinLock::Lock.Get(), c.fLock) << c.fWhat;
    EXPECT_EQ(SpinLock::GetMaxSpins(), c.fMaxSpins) << c.fWhat;
    EXPECT_EQ(SpinLock::GetYieldAfterCheckEvent(), c.fYield) << c.fWhat;
  }
}

TEST_F(SpinLockTest, ReadsTheSettingsFileNextToTheProgram) {
  if (VTaskMgr::GetTaskCount(false) != 1) GTEST_SKIP() << "other tasks run: the settings cannot change now";
  const std::filesystem::path file = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "spinlock.prm";
  // The loop below overwrites and then deletes this path, so the test stops here rather than
  // destroy a settings file that already exists.
  ASSERT_FALSE(std::filesystem::exists(file)) << file;
  // A spin count only: programs started meanwhile beside this one would
  // read it too, and it changes nothing they rely on.
  struct Case {
    const char* fText;
    int32_t fMaxSpins;
  };
  // Only the first text is a complete JSON object. The cut-off text and the array leave the
  // restored count of 1, and neither may leave an error on the current task.
  const Case cases[] = {{"{\"maxSpins\": 7}", 7}, {"{\"maxSpins\": ", 1}, {"[7]", 1}};
  for (const Case& c : cases) {
    Restore();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Configure reads it.
    std::ofstream(file) << c.fText;
    SpinLock::Configure();
    std::filesystem::remove(file);
    EXPECT_EQ(SpinLock::GetMaxSpins(), c.fMaxSpins) << c.fText;
    EXPECT_EQ(VTask::GetCurrent()->GetLastError(), VE_OK) << c.fText;
  }
  Restore();
  SpinLock::Configure();
  EXPECT_EQ(SpinLock::GetMaxSpins(), 1);
}

TEST_F(SpinLockTest, MaxSpinsTruncateTowardZeroAndSaturate) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double fValue;
    int32_t fExpected;
  };
  // Truncation comes before the range matters for 2147483647.5, which becomes exactly INT32_MAX;
  // 1e12 and the infinities lie outside the range and are clamped to its nearer end.
  const Case cases[] = {
      {2.9, 2},          {-2.9, -2},        {0, 0},   {100, 100}, {2147483647.5, INT32_MAX}, {1e12, INT32_MAX},
      {-1e12, INT32_MIN}, {kInf, INT32_MAX}, {-kInf, INT32_MIN},
  };
  for (const Case& c : cases) {
    SetMaxSpins(c.fValue);
    EXPECT_EQ(SpinLock::GetMaxSpins(), c.fExpected) << c.fValue;
  }
  // Not a number: nothing to truncate, the setting stays.
  SetMaxSpins(5);
  // The count was set to 5 first because that differs from both 0 and the default 1, so a reset
  // would be noticed.
  SetMaxSpins(std::nan(""));
  EXPECT_EQ(SpinLock::GetMaxSpins(), 5);
}

TEST_F(SpinLockTest, ConfigureWithoutASettingsFileKeepsTheDefaults) {
  SpinLock::Configure();
  EXPECT_EQ(SpinLock::Lock.Get(), &SpinLock::MaxSpinsThenLoopYields);
  EXPECT_EQ(SpinLock::GetMaxSpins(), 1);
  EXPECT_FALSE(SpinLock::GetYieldAfterCheckEvent());
}

// The strategy is installed by its function pointer; fName only labels failures. fMaxSpins is a
// double because it goes through ApplySettings like a configured value.
struct StrategyCase {
  const char* fName;
  SpinLock::Function fStrategy;
  double fMaxSpins;
};

const StrategyCase kStrategies[] = {
    {"maxSpinsThenLoopYields", &SpinLock::MaxSpinsThenLoopYields, 1},
    {"maxSpinsThenLoopYields", &SpinLock::MaxSpinsThenLoopYields, 50},
    // 0 and below still make one attempt before yielding.
    {"maxSpinsThenLoopYields", &SpinLock::MaxSpinsThenLoopYields, -3},
    {"loopMaxSpinsAndYields", &SpinLock::LoopMaxSpinsAndYields, 0},
    {"loopMaxSpinsAndYields", &SpinLock::LoopMaxSpinsAndYields, 50},
    {"alwaysSleep", &SpinLock::AlwaysSleep, 1},
};

TEST_F(SpinLockTest, EveryStrategyExcludesOtherThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  for (const StrategyCase& c : kStrategies) {
    SpinLock::Lock = c.fStrategy;
    SetMaxSpins(c.fMaxSpins);
    SpinLockWord word{0};
    // Deliberately not atomic: if two threads were ever inside together, updates could be lost and
    // the total would fall short of 4 * 2000 = 8000.
    int64_t counter = 0;  // guarded by the word alone
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          SpinLock::Lock(&word);
          counter = counter + 1;
          SpinLock::Unlock(&word);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, int64_t{kThreads} * kRounds) << c.fName << " " << c.fMaxSpins;
    EXPECT_EQ(word.load(), 0u) << c.fName;
  }
}

TEST_F(SpinLockTest, EveryStrategyWaitsForTheHolderPastItsSpinsAndYields) {
  for (const StrategyCase& c : kStrategies) {
    SpinLock::Lock = c.fStrategy;
    SetMaxSpins(c.fMaxSpins);
    SpinLockWord word{0};
    // Taken before the waiter starts, so the waiter's own Lock cannot succeed until this thread
    // unlocks.
    SpinLock::Lock(&word);
    std::atomic<bool> taken{false};
    std::atomic<pid_t> id{0};
    std::thread waiter([&] {
      id.store(testing::ThreadID());
      SpinLock::Lock(&word);
      taken = true;
      SpinLock::Unlock(&word);
    });
    // Past its spins: asleep ("alwaysSleep"), or 20 ms of its own processor
    // time spent waiting, however the scheduler shares the processors.
    clockid_t clock{};
    // Gives the waiter's own processor-time clock. The thread cannot have finished yet, as it
    // needs the word held here.
    ASSERT_EQ(pthread_getcpuclockid(waiter.native_handle(), &clock), 0);
    EXPECT_TRUE(testing::Eventually([&] {
      timespec used{};
      clock_gettime(clock, &used);
      // An id of 0 means the waiter has not published its thread yet, so the sleep check is
      // skipped. Seconds are tested too because tv_nsec starts over at each full second: 1.005 s
      // has only 5000000 there.
      return taken.load() || (id.load() != 0 && testing::IsAsleep(id.load())) || used.tv_sec > 0 ||
             used.tv_nsec >= 20000000;
    })) << c.fName;
    // An expectation rather than an assertion, so that a failure still reaches the unlock and the
    // join below.
    EXPECT_FALSE(taken.load()) << c.fName << " " << c.fMaxSpins;
    SpinLock::Unlock(&word);
    waiter.join();
    EXPECT_TRUE(taken.load()) << c.fName;
  }
}

}  // namespace
}  // namespace qorv
