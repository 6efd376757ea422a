// Activity tokens: the process counts as busy while one lives, and for a
// while after the last one went; every running task holds one.
#include "app/VActivityToken.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/VProcess.h"
#include "memory_strings/VString.h"
#include "runtime/VSystem.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"
#include "tests/memory_strings/VStringTestSupport.h"
#include "tests/runtime/MessagingTestSupport.h"
#include "tests/runtime/TestProcess.h"
#include "tests/WaitSupport.h"

namespace qorv {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::Show;

// A process that shows the names of its tokens.
class TokenProcess : public testing::TestProcess {
 public:
  std::vector<std::string> Names() {
    StLocker<VCriticalSection> lock(&fTokenLock);
    std::vector<std::string> names;
    for (VActivityToken* token : fTokens) {
      VString name;
      token->DebugDump(name);
      names.push_back(Show(name));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

VRefPtr<VActivityToken> MakeToken(const char* inName) { return AdoptRef(new VActivityToken(VString(inName))); }

// The idle window the tests ask about: far longer than a loaded machine
// takes between two steps of a test. What lies "long ago" lies well beyond
// it, moved there by the clock.
constexpr uint32_t kWindowMs = 60000;
constexpr int64_t kLongAgoMs = 2 * kWindowMs;

// Moves the millisecond clock instead of waiting.
class VActivityTokenTest : public ::testing::Test {
 protected:
  void SetUp() override { VSystem::SetClockOffsetForTests(0); }
  void TearDown() override {
    VSystem::SetClockOffsetForTests(0);
    EXPECT_EQ(VTaskMgr::GetTaskCount(false), 1);
    VTaskMgr::PurgeDeadTasks();
  }
  void AdvanceMs(int64_t inMilliseconds) {
    fOffset += inMilliseconds;
    VSystem::SetClockOffsetForTests(fOffset);
  }
  // Brings the millisecond clock to inMsBeforeWrap before it wraps.
  void NearTimeWrap(int64_t inMsBeforeWrap) {
    fOffset += static_cast<uint32_t>(-inMsBeforeWrap) - VSystem::GetCurrentTime();
    VSystem::SetClockOffsetForTests(fOffset);
  }

  int64_t fOffset = 0;
};

// ------------------------------------------------------------------ the process's count

TEST_F(VActivityTokenTest, ATokenKeepsTheProcessBusyUntilItsLastReferenceGoes) {
  TokenProcess process;
  AdvanceMs(kLongAgoMs);
  EXPECT_FALSE(process.HasSomeActivityTokens(kWindowMs));
  {
    VRefPtr<VActivityToken> first = MakeToken("first");
    VRefPtr<VActivityToken> second = MakeToken("second");
    EXPECT_EQ(first->GetRefCount(), 1u);
    EXPECT_EQ(process.Names(), (std::vector<std::string>{"first", "second"}));
    // Listed once, however often it comes.
    process._RegisterActivityToken(first.Get());
    EXPECT_EQ(process.Names().size(), 2u);
    // Busy, whatever the window.
    AdvanceMs(kLongAgoMs);
    EXPECT_TRUE(process.HasSomeActivityTokens(0));

    VRefPtr<VActivityToken> again = first;
    first = nullptr;
    second = nullptr;
    EXPECT_EQ(process.Names(), (std::vector<std::string>{"first"}));
    EXPECT_TRUE(process.HasSomeActivityTokens(0));
  }
  EXPECT_TRUE(process.Names().empty());
  EXPECT_FALSE(process.HasSomeActivityTokens(0));
  // The process went idle just now.
  EXPECT_TRUE(process.HasSomeActivityTokens(kWindowMs));
}

// The window counts from the process's start, or from when its last token
// went, and ends at exactly the given milliseconds.
TEST_F(VActivityTokenTest, AnIdleProcessCountsAsBusyForTheGivenWindow) {
  struct Case {
    const char* name;
    bool withToken;            // the idle time starts when a token goes
    int64_t msBeforeWrap;      // 0: the clock is left where it is
    int64_t idleFor;           // clock moved after the process became idle
    uint32_t window;
    bool busy;
  };
  const Case cases[] = {
      {"just started", false, 0, 0, kWindowMs, true},
      {"started a while ago", false, 0, kWindowMs / 2, kWindowMs, true},
      {"started a window ago", false, 0, kWindowMs, kWindowMs, false},
      {"no window", false, 0, 0, 0, false},
      {"token gone a while ago", true, 0, kWindowMs / 2, kWindowMs, true},
      {"token gone a window ago", true, 0, kWindowMs, kWindowMs, false},
      // The token goes a quarter window before the wrap.
      {"idle across the clock's wrap", true, kLongAgoMs + kWindowMs / 4, kWindowMs / 2, kWindowMs, true},
      {"idle a window across the wrap", true, kLongAgoMs + kWindowMs / 4, kWindowMs, kWindowMs, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.msBeforeWrap != 0) NearTimeWrap(c.msBeforeWrap);
    TokenProcess process;
    if (c.withToken) {
      VRefPtr<VActivityToken> token = MakeToken("work");
      AdvanceMs(kLongAgoMs);
    }
    AdvanceMs(c.idleFor);
    EXPECT_EQ(process.HasSomeActivityTokens(c.window), c.busy);
  }
}

TEST_F(VActivityTokenTest, ATokenMadeWithoutProcessMarksNothing) {
  VRefPtr<VActivityToken> early = MakeToken("early");
  {
    TokenProcess process;
    AdvanceMs(kLongAgoMs);
    EXPECT_TRUE(process.Names().empty());
    EXPECT_FALSE(process.HasSomeActivityTokens(kWindowMs));
    // Nor does its end make the process idle anew.
    early = nullptr;
    EXPECT_FALSE(process.HasSomeActivityTokens(kWindowMs));
  }
  // A token may outlive the process it marked.
  VRefPtr<VActivityToken> late;
  {
    TokenProcess process;
    late = MakeToken("late");
    EXPECT_EQ(process.Names(), (std::vector<std::string>{"late"}));
  }
  late = nullptr;
}

// ------------------------------------------------------------------ tasks

TEST_F(VActivityTokenTest, ARunningTaskKeepsTheProcessBusyUntilItDies) {
  struct Case {
    const char16_t* taskName;  // null: the task has no name
    const char* tokenName;
  };
  const Case cases[] = {{u"Worker", "Running task Worker"}, {nullptr, "Running task "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tokenName);
    TokenProcess process;
    std::atomic<bool> gate{false};
    VRefPtr<VTask> task = AdoptRef(new VTask(0, eTaskStylePreemptive, [&] {
      while (!gate.load()) std::this_thread::sleep_for(200us);
    }));
    if (c.taskName != nullptr) task->SetName(testing::U(c.taskName));
    // Made, it marks nothing yet.
    EXPECT_TRUE(process.Names().empty());
    AdvanceMs(kLongAgoMs);
    ASSERT_TRUE(task->Run());
    EXPECT_EQ(process.Names(), (std::vector<std::string>{c.tokenName}));
    EXPECT_TRUE(process.HasSomeActivityTokens(0));
    // A second run neither starts it again nor marks it twice.
    EXPECT_FALSE(task->Run());
    EXPECT_EQ(process.Names().size(), 1u);

    gate.store(true);
    ASSERT_TRUE(task->WaitForDeath(qorv::testing::kPatienceMs));
    // The mark went with the task, before its death was told.
    EXPECT_TRUE(process.Names().empty());
    EXPECT_FALSE(process.HasSomeActivityTokens(0));
    EXPECT_TRUE(process.HasSomeActivityTokens(kWindowMs));
  }
}

TEST_F(VActivityTokenTest, ATaskMayStopKeepingTheProcessBusyWhileItRuns) {
  TokenProcess process;
  AdvanceMs(kLongAgoMs);
  std::atomic<bool> released{false};
  std::atomic<bool> gate{false};
  VRefPtr<VTask> task = AdoptRef(new VTask(0, eTaskStylePreemptive, [&] {
    VTask::ReleaseCurrentActivityToken();
    VTask::ReleaseCurrentActivityToken();  // nothing left to release
    released.store(true);
    while (!gate.load()) std::this_thread::sleep_for(200us);
  }));
  ASSERT_TRUE(task->Run());
  ASSERT_TRUE(Eventually([&] { return released.load(); }));
  EXPECT_EQ(task->GetState(), eTaskStateRunning);
  EXPECT_TRUE(process.Names().empty());
  EXPECT_FALSE(process.HasSomeActivityTokens(0));

  // Others have no token of that task to release: a busy process stays so.
  VRefPtr<VActivityToken> other = MakeToken("other");
  VTask::ReleaseCurrentActivityToken();
  std::thread([] { VTask::ReleaseCurrentActivityToken(); }).join();
  EXPECT_EQ(process.Names(), (std::vector<std::string>{"other"}));

  gate.store(true);
  ASSERT_TRUE(task->WaitForDeath(qorv::testing::kPatienceMs));
  EXPECT_EQ(process.Names(), (std::vector<std::string>{"other"}));
}

}  // namespace
}  // namespace qorv
