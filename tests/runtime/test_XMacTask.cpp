#include "runtime/mac/XMacTask.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "memory_strings/VString.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"
#include "runtime/mac/XMacFiber.h"
#include "runtime/mac/XMacTaskMgr.h"
#include "tests/runtime/TaskTestSupport.h"
#include "tests/WaitSupport.h"

namespace qorv {
namespace {

// Two fibers on a thread of their own hand the baton back and forth.
struct PingPong {
  XMacFiber* fRoot = nullptr;
  XMacFiber* fOther = nullptr;
  std::vector<std::string> fLog;
  void* fOtherData = nullptr;
  bool fOwnDeleteIgnored = false;
};

void PongProcedure(void* inData) {
  PingPong* game = static_cast<PingPong*>(inData);
  game->fOtherData = GetFiberData();
  game->fLog.push_back("pong 1");
  // A fiber cannot delete itself.
  DeleteFiber(game->fOther);
  game->fOwnDeleteIgnored = GetCurrentFiber() == game->fOther;
  SwitchToFiber(game->fRoot);
  game->fLog.push_back("pong 2");
  SwitchToFiber(game->fRoot);
  game->fLog.push_back("never");
}

TEST(XMacFiber, FibersHandTheBatonBackAndForth) {
  PingPong game;
  std::thread([&] {
    EXPECT_FALSE(SwitchToFiber(nullptr));
    game.fRoot = static_cast<XMacFiber*>(ConvertThreadToFiber(&game));
    EXPECT_EQ(GetCurrentFiber(), game.fRoot);
    EXPECT_EQ(GetFiberData(), &game);
    game.fOther = static_cast<XMacFiber*>(CreateFiberEx(0, 256 * 1024, 1, &PongProcedure, &game));
    ASSERT_NE(game.fOther, nullptr);
    game.fLog.push_back("ping 1");
    EXPECT_TRUE(SwitchToFiber(game.fOther));
    game.fLog.push_back("ping 2");
    EXPECT_TRUE(SwitchToFiber(game.fOther));
    game.fLog.push_back("ping 3");
    // The other fiber waits for the baton: deleting it ends its thread.
    DeleteFiber(game.fOther);
    DeleteFiber(game.fRoot);
    EXPECT_EQ(GetCurrentFiber(), nullptr);
  }).join();
  EXPECT_EQ(game.fLog, (std::vector<std::string>{"ping 1", "pong 1", "ping 2", "pong 2", "ping 3"}));
  EXPECT_EQ(game.fOtherData, &game);
  EXPECT_TRUE(game.fOwnDeleteIgnored);
}

TEST(XMacFiber, AFiberDeletedBeforeItRanNeverRunsItsProcedure) {
  static std::atomic<bool> sRan{false};
  XMacFiber* fiber = XMacFiber::Create(64 * 1024, [](void*) { sRan.store(true); }, nullptr);
  ASSERT_NE(fiber, nullptr);
  DeleteFiber(fiber);
  EXPECT_FALSE(sRan.load());
  // A thread that is no fiber cannot switch: nobody could switch back to it.
  XMacFiber* other = XMacFiber::Create(64 * 1024, [](void*) { sRan.store(true); }, nullptr);
  ASSERT_NE(other, nullptr);
  std::thread([other] { EXPECT_FALSE(SwitchToFiber(other)); }).join();
  DeleteFiber(other);
  EXPECT_FALSE(sRan.load());
}

TEST(XMacTaskMgr, ThreadNamesCarryTheTaskId) {
  std::string name;
  std::thread([&] {
    VTaskMgr::GetPlatformManager().SetCurrentThreadName(VString(), 259);
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
    name = buffer;
  }).join();
  EXPECT_EQ(name, " (id = 259)");
}

// ------------------------------------------------------------------ fiber tasks

// In a child process whose main task runs as a fiber.
int RunFiberTasks() {
  testing::Checks check;
  testing::FiberMainTask fibered;
  VTask* main = fibered.Main();
  check(main != nullptr && VTaskMgr::IsCurrentTaskFiber());
  check(main->GetPlatformTask()->GetFiber() == GetCurrentFiber());

  // A fiber task runs as soon as it is run, until it ends or hands over.
  std::vector<std::string> log;
  VTask* seen = nullptr;
  VTaskID seenID = 0;
  VRefPtr<VTask> first = AdoptRef(new VTask(0, eTaskStyleFiber, [&] {
    seen = VTask::GetCurrent();
    seenID = VTaskMgr::GetCurrentTaskID();
    log.push_back("first");
  }));
  const VTaskID firstID = first->GetID();
  check(firstID <= VTaskMgr::kFirstFiberID);
  check(first->Run());
  check(log == std::vector<std::string>{"first"});
  check(seen == first.Get() && seenID == firstID);
  check(first->GetState() == eTaskStateDead);
  check(first->WaitForDeath(0));
  check(VTask::GetCurrent() == main);

  // Two fibers of one group pass the baton.
  VRefPtr<VTask> second = AdoptRef(new VTask(0, eTaskStyleFiber, [&] {
    log.push_back("second 1");
    VTaskMgr::YieldToFiber(main);
    log.push_back("second 2");
  }));
  // The dead task's id comes back only once it has left the registry.
  check(second->GetID() != firstID);
  check(second->Run());
  check(log.back() == "second 1");
  check(second->GetState() == eTaskStateRunning);
  log.push_back("main");
  VTaskMgr::YieldToFiber(second.Get());
  check(log.back() == "second 2");
  check(second->GetState() == eTaskStateDead);
  // A dead fiber is never switched to.
  VTaskMgr::YieldToFiber(second.Get());
  check(VTask::GetCurrent() == main);

  // Running the second purged the first: its id comes back first.
  VRefPtr<VTask> third = AdoptRef(new VTask(0, eTaskStyleFiber, [] {}));
  check(third->GetID() == firstID);
  check(third->Run());
  VRefPtr<VTask> fourth = AdoptRef(new VTask(0, eTaskStyleFiber, [] {}));
  check(fourth->GetID() == second->GetID());
  first = nullptr;

  // Only a fiber can start a fiber: it needs the baton back.
  VRefPtr<VTask> orphan = AdoptRef(new VTask(0, eTaskStyleFiber, [&] { log.push_back("orphan"); }));
  bool ran = true;
  std::thread([&] { ran = orphan->Run(); }).join();
  check(!ran);
  check(orphan->GetState() == eTaskStateDead);
  check(log.back() != "orphan");

  // Preemptive tasks still run on threads of their own.
  std::atomic<bool> preemptiveRan{false};
  VRefPtr<VTask> preemptive = AdoptRef(new VTask(0, eTaskStylePreemptive, [&] { preemptiveRan.store(true); }));
  check(preemptive->Run());
  check(preemptive->WaitForDeath(qorv::testing::kPatienceMs));
  check(preemptiveRan.load());

  second = nullptr;
  third = nullptr;
  fourth = nullptr;
  orphan = nullptr;
  preemptive = nullptr;
  check(VTaskMgr::KillAllTasks(qorv::testing::kPatienceMs));
  VTaskMgr::DeInit();
  check(GetCurrentFiber() == nullptr);
  return check.Result();
}

TEST(XMacTask_fiber, FiberTasksRunWhenTheyHoldTheBaton) { testing::ExpectChildPasses(RunFiberTasks); }

}  // namespace
}  // namespace qorv
