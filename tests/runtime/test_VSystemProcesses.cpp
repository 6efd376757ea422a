#include <gtest/gtest.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "memory_strings/VString.h"
#include "platform/PlatformProcesses.h"
#include "runtime/VSystem.h"
#include "tests/runtime/test_VSystemSupport.h"
#include "tests/values/ValueTestSupport.h"

extern char** environ;

namespace qorv {
namespace {

using testing::TextOf;

// A child sleeping long enough for the test, started from inPath; in a
// process group of its own when asked. 0 when it cannot start.
pid_t StartChild(const std::string& inPath, const char* inSeconds = "30", bool inOwnGroup = false) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (inOwnGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  std::string name = "child";
  std::string seconds = inSeconds;
  char* arguments[] = {name.data(), seconds.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, inPath.c_str(), nullptr, &attributes, arguments, environ) != 0) pid = 0;
  posix_spawnattr_destroy(&attributes);
  return pid;
}

// Ends a child that may still run.
void EndChild(pid_t inPid) {
  kill(inPid, SIGKILL);
  waitpid(inPid, nullptr, 0);
}

class VSystemProcesses : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(fFolder.empty()); }

  testing::TempFolder fTemp;
  const std::string& fFolder = fTemp.Path();
};

TEST_F(VSystemProcesses, ListsNamesAndPathsOfChildren) {
  // A command name may hold parentheses and spaces: it ends at the last ')'
  // of the kernel's status line.
  const std::string odd = fFolder + "/a) b (c";
  ASSERT_EQ(symlink("/bin/sleep", odd.c_str()), 0);
  const pid_t plain = StartChild("/bin/sleep");
  const pid_t named = StartChild(odd);
  ASSERT_GT(plain, 0);
  ASSERT_GT(named, 0);

  std::vector<int> pids = {-7};
  VSystem::GetProcessList(pids);
  ASSERT_GT(pids.size(), 3u);
  EXPECT_EQ(pids[0], -7);  // appended to
  for (int pid : {static_cast<int>(getpid()), static_cast<int>(plain), static_cast<int>(named)})
    EXPECT_NE(std::find(pids.begin(), pids.end(), pid), pids.end()) << pid;

  VString name;
  VSystem::GetProcessName(plain, name);
  EXPECT_EQ(TextOf(name), "sleep");
  VSystem::GetProcessName(named, name);
  EXPECT_EQ(TextOf(name), "a) b (c");
  char sleepPath[PATH_MAX];
  ASSERT_NE(realpath("/bin/sleep", sleepPath), nullptr);
  for (pid_t pid : {plain, named}) {
    VString path;
    VSystem::GetProcessPath(pid, path);
    EXPECT_EQ(TextOf(path), sleepPath);
  }

  // Gone: the texts stay as they were.
  EndChild(plain);
  EndChild(named);
  name = VString("kept");
  VString path("kept");
  VSystem::GetProcessName(plain, name);
  VSystem::GetProcessPath(plain, path);
  EXPECT_EQ(TextOf(name), "kept");
  EXPECT_EQ(TextOf(path), "kept");

  const struct {
    const char* stat;
    const char* name;  // null: not a status line
  } lines[] = {
      {"12 (x) S 1 12", "x"},
      {"12 ((x) (y)) S 1", "(x) (y)"},
      {"12 () S 1", ""},
      {"12 x) S (1", nullptr},
      {"garbage", nullptr},
  };
  for (const auto& line : lines) {
    const auto found = platform::CommandNameOfStat(line.stat);
    EXPECT_EQ(found.has_value(), line.name != nullptr) << line.stat;
    if (found && line.name != nullptr) {
      EXPECT_EQ(*found, line.name);
    }
  }
}

TEST_F(VSystemProcesses, WaitsForChildrenAndKillsThem) {
  const pid_t child = StartChild("/bin/sleep");
  ASSERT_GT(child, 0);
  VSystem::EWFP_Reason reason{};
  EXPECT_FALSE(VSystem::WaitForProcess(child, 0, &reason));
  EXPECT_EQ(reason, VSystem::EWFP_Running);
  EXPECT_FALSE(VSystem::WaitForProcess(child, 100000, &reason));  // only the sign counts
  EXPECT_EQ(reason, VSystem::EWFP_Running);

  EXPECT_TRUE(VSystem::KillProcess(child));
  EXPECT_TRUE(VSystem::WaitForProcess(child, -1, &reason));
  // Collected: no longer a child.
  EXPECT_FALSE(VSystem::WaitForProcess(child, 0, &reason));
  EXPECT_EQ(reason, VSystem::EWFP_NotAChild);
  EXPECT_FALSE(VSystem::KillProcess(child));

  reason = VSystem::EWFP_Running;
  EXPECT_FALSE(VSystem::WaitForProcess(1, 0, &reason));
  EXPECT_EQ(reason, VSystem::EWFP_NotAChild);
  // Not a process id at all: a failure of another kind leaves the reason.
  EXPECT_FALSE(VSystem::WaitForProcess(0, 0, &reason));
  EXPECT_EQ(reason, VSystem::EWFP_NotAChild);
  EXPECT_FALSE(VSystem::WaitForProcess(0, 0, nullptr));

  // A child that ends by itself is waited for, through signals.
  const pid_t quick = StartChild("/bin/sleep", "0.1");
  ASSERT_GT(quick, 0);
  bool ended = false;
  reason = VSystem::EWFP_Running;
  testing::RunInterrupted([&] { ended = VSystem::WaitForProcess(quick, -1, &reason); });
  EXPECT_TRUE(ended);
  if (!ended) EndChild(quick);
}

TEST_F(VSystemProcesses, KillingRefusesProcessGroups) {
  // A negative id names a process group: here a child's own.
  const pid_t leader = StartChild("/bin/sleep", "30", true);
  ASSERT_GT(leader, 0);
  EXPECT_FALSE(VSystem::KillProcess(-leader));
  VSystem::EWFP_Reason reason{};
  EXPECT_FALSE(VSystem::WaitForProcess(leader, 0, &reason));
  EXPECT_EQ(reason, VSystem::EWFP_Running);
  EndChild(leader);

  // 0 names the caller's own group: asked from a process alone in its
  // group, which would die of it.
  const pid_t asker = fork();
  ASSERT_GE(asker, 0);
  if (asker == 0) {
    setpgid(0, 0);
    _exit(VSystem::KillProcess(0) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(asker, &status, 0), asker);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

}  // namespace
}  // namespace qorv
