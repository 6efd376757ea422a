// Processes as /proc shows them: read by a process's id or by one of its
// threads', each field of that one process.
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/PlatformProcesses.h"
#include "platform/PlatformProcessorLoad.h"
#include "tests/WaitSupport.h"

namespace qorv {
namespace {

TEST(PlatformProcesses, ReadsAProcessByItsIdOrByAThreadsId) {
  std::atomic<pid_t> thread{0};
  std::atomic<bool> done{false};
  std::thread second([&] {
    thread = static_cast<pid_t>(syscall(SYS_gettid));
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(qorv::testing::Eventually([&] { return thread.load() != 0; }));
  uid_t users[3];
  ASSERT_EQ(getresuid(&users[0], &users[1], &users[2]), 0);
  uint64_t started = 0;
  ASSERT_TRUE(platform::ReadProcessStartTicks(started));
  struct Case {
    const char* fName;
    pid_t fId;
  };
  const Case cases[] = {{"the process's id", getpid()}, {"a thread's id", thread.load()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    platform::ProcessRecord process;
    ASSERT_TRUE(platform::ReadProcess(c.fId, process));
    EXPECT_EQ(process.fPid, getpid());
    EXPECT_EQ(process.fParent, getppid());
    EXPECT_EQ(process.fStartTicks, started);
    EXPECT_EQ(process.fIdentity.fUser, getuid());
    EXPECT_EQ(process.fIdentity.fGroup, getgid());
    EXPECT_EQ(process.fUsers[0], users[0]);
    EXPECT_EQ(process.fUsers[1], users[1]);
    EXPECT_EQ(process.fUsers[2], users[2]);
    EXPECT_EQ(process.fUsers[3], geteuid());
    EXPECT_FALSE(process.fEnded);
    // Who executed the program, as its own auxiliary vector says.
    ASSERT_TRUE(process.fExecutedBy);
    EXPECT_EQ(process.fExecutedBy->first, static_cast<uid_t>(getauxval(AT_UID)));
    EXPECT_EQ(process.fExecutedBy->second, static_cast<uid_t>(getauxval(AT_EUID)));
  }
  done = true;
  second.join();

  // Ended and not collected: a zombie is there, and has ended.
  const pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  ASSERT_GT(zombie, 0);
  EXPECT_TRUE(qorv::testing::Eventually([&] { return !platform::IsProcessAlive(zombie); }));
  platform::ProcessRecord ended;
  EXPECT_TRUE(platform::ReadProcess(zombie, ended));
  EXPECT_TRUE(ended.fEnded);
  EXPECT_EQ(ended.fParent, getpid());
  waitpid(zombie, nullptr, 0);
  EXPECT_FALSE(platform::ReadProcess(zombie, ended));
  EXPECT_FALSE(platform::ReadProcess(0, ended));
  EXPECT_FALSE(platform::ReadProcess(-1, ended));
}

}  // namespace
}  // namespace qorv
