#pragma once
// Runs test bodies on tasks of their own: a thread that is no task has no
// error stack and no debug context.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/VProcess.h"
#include "runtime/VTask.h"
#include "tests/WaitSupport.h"

namespace qorv {
namespace testing {

// Runs inBody(0) to inBody(inCount - 1), each on a task of its own, all at
// once, and returns when every one has ended and is gone.
template <class F>
void RunOnTasks(int inCount, F inBody) {
  std::vector<VTask*> tasks;
  for (int i = 0; i < inCount; ++i) tasks.push_back(new VTask(0, eTaskStylePreemptive, [inBody, i] { inBody(i); }));
  for (VTask* task : tasks) task->Run();
  for (VTask* task : tasks) {
    task->WaitForDeath(INT32_MAX);
    task->Release();
  }
  // Their threads end now rather than at the next task's start.
  VTaskMgr::PurgeDeadTasks();
}

// Runs the body on a task of its own and returns when it has ended.
template <class F>
void RunOnTask(F inBody) {
  RunOnTasks(1, [inBody](int) { inBody(); });
}

// Numbers the checks of a child process and remembers the first failure.
class Checks {
 public:
  void operator()(bool inOK) {
    ++fStep;
    if (!inOK && fFailed == 0) fFailed = fStep;
  }
  int Result() const { return fFailed; }

 private:
  int fStep = 0;
  int fFailed = 0;
};

// The task manager made anew, in a child process, with its main task a
// fiber; Main() is that task, or null when it could not be had.
class FiberMainTask {
 public:
  FiberMainTask() {
    VTaskMgr::DeInit();
    if (!VTaskMgr::Init(&fProcess)) return;
    VTask* main = VTask::GetCurrent();
    if (main != nullptr && main->IsFiber()) fMain = main;
  }
  FiberMainTask(const FiberMainTask&) = delete;
  FiberMainTask& operator=(const FiberMainTask&) = delete;
  VTask* Main() const { return fMain; }

 private:
  class Process : public VProcess {
   public:
    Process() { fFibered = true; }
  };
  Process fProcess;
  VTask* fMain = nullptr;
};

// Runs the body in a fresh child process of this test program (whose main
// thread is its main task too) and expects it to answer 0; otherwise the
// answer is the number of the first check that failed. For what must not
// disturb this process: stopping the task manager, fibers.
template <class F>
void ExpectChildPasses(F inBody) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Only a child that hangs meets the alarm: far past what a child
        // copying tens of megabytes under the thread checker on a loaded
        // disk takes, and well within the test program's own bound.
        alarm(20 * static_cast<unsigned>(kPatience.count()));
        std::_Exit(inBody());
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace testing
}  // namespace qorv
