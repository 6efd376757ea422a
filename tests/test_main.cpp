// Test programs start like the entry point does: the block memory manager
// exists before anything else runs, the main thread is the main task, and a
// process object stands for the whole run. The language environment is pinned so
// that the process's international settings are the same on every machine;
// tests of the environment itself set what they need.
#include <gtest/gtest.h>

#include <cstdlib>

#include "memory_strings/VCppMemMgr.h"
#include "platform/PlatformNotification.h"
#include "runtime/VTaskMgr.h"
#include "tests/runtime/TestProcess.h"

int main(int argc, char** argv) {
  unsetenv("LANGUAGE");
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  unsetenv("LC_TIME");
  setenv("LANG", "en_US.UTF-8", 1);
  // Made as a program's first user makes it, so that a test standing in for
  // a time before it existed (the pointer set to null) gets none made anew.
  qorv::VObject::GetMainMemMgr();
  qorv::VTaskMgr::Init(nullptr);
  // Notices take their default button at once, as in an unattended run,
  // whatever terminal or display the tests are started from.
  qorv::platform::SetNoticeEnvironmentForTests(qorv::platform::NoticeEnvironment{});
  ::testing::InitGoogleTest(&argc, argv);
  int result;
  {
    qorv::testing::TestProcess process;
    result = RUN_ALL_TESTS();
  }
  qorv::VTaskMgr::DeInit();
  return result;
}
