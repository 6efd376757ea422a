#pragma once
// Tasks that serve their messages, targets bound to them, and messages that
// tell what became of them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/IMessageable.h"
#include "runtime/VMessage.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"
#include "tests/WaitSupport.h"

namespace qorv {
namespace testing {

// A task that executes its messages until it is stopped.
class MessageLoop {
 public:
  MessageLoop() {
    fTask = new VTask(0, eTaskStylePreemptive, [] {
      while (!VTask::GetCurrent()->IsDying()) VTask::WaitAndExecuteMessages();
    });
    fTask->Run();
  }
  ~MessageLoop() { Stop(); }
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  VTask* Task() const { return fTask; }

  // Kills the task and waits for its death.
  void Stop() {
    if (fTask == nullptr) return;
    fTask->Kill();
    fTask->SetMessageQueueEvent();
    EXPECT_TRUE(fTask->WaitForDeath(qorv::testing::kPatienceMs));
    fTask->Release();
    fTask = nullptr;
    VTaskMgr::PurgeDeadTasks();
  }

 private:
  VTask* fTask = nullptr;
};

// A target whose messages run on the given task (null: the calling one).
class Target : public IMessageable {
 public:
  explicit Target(VTask* inTask = nullptr) {
    if (inTask != nullptr) SetMessagingTask(inTask->GetID());
  }
  void DoMessage(VMessage&) override {
    fRanOn.store(VTask::GetCurrent());
    fCount.fetch_add(1);
  }
  std::atomic<int> fCount{0};
  std::atomic<VTask*> fRanOn{nullptr};
};

// Opened once; a message held at it may still be looking at it when the test
// ends, so it lives until no one does.
class Gate {
 public:
  ~Gate() {
    fOpen.store(true);
    while (fWatchers.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  void Open() { fOpen.store(true); }
  // Blocks until the gate opens.
  void Pass() {
    while (!fOpen.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  void Watch() { fWatchers.fetch_add(1); }
  void Leave() { fWatchers.fetch_sub(1); }

 private:
  std::atomic<bool> fOpen{false};
  std::atomic<int> fWatchers{0};
};

// Counts its executions and the task they ran on; may block until a gate
// opens, telling first that it began.
class Probe : public VMessage {
 public:
  explicit Probe(uint32_t inSignature = 0, bool inAbsorbs = false) : fSignature(inSignature), fAbsorbs(inAbsorbs) {}
  uint32_t GetCoalescingSignature() const override { return fSignature; }
  bool DoCoalesce(const VMessage&) override { return !fAbsorbs; }
  void DoExecute() override {
    Gate* gate = fGate;
    if (gate != nullptr) gate->Watch();
    fRanOn.store(VTask::GetCurrent());
    fBegan.store(true);
    if (gate != nullptr) {
      gate->Pass();
      gate->Leave();
    }
    fRuns.fetch_add(1);
    VMessage::DoExecute();
  }
  Gate* fGate = nullptr;
  std::atomic<bool> fBegan{false};
  std::atomic<int> fRuns{0};
  std::atomic<VTask*> fRanOn{nullptr};

 private:
  uint32_t fSignature;
  bool fAbsorbs;
};

// Writes its index into a shared list when it runs, to show the order.
class Ordered : public VMessage {
 public:
  Ordered(std::vector<int>* inOrder, int inIndex) : fOrder(inOrder), fIndex(inIndex) {}
  void DoExecute() override { fOrder->push_back(fIndex); }
  std::vector<int>* fOrder;
  int fIndex;
};

// Keeps the task busy inside a message until the gate opens.
inline VRefPtr<Probe> BlockTask(VTask* inTask, Gate* inGate) {
  VRefPtr<Probe> blocker = AdoptRef(new Probe);
  blocker->fGate = inGate;
  EXPECT_TRUE(blocker->PostTo(inTask));
  EXPECT_TRUE(Eventually([&] { return blocker->fBegan.load(); }));
  return blocker;
}

}  // namespace testing
}  // namespace qorv
