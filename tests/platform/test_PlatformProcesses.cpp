// Processes as /proc shows them: read by a process's id or by one of its
// threads', each field of that one process.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PlatformAsker.h"
#include "platform/PlatformProcessState.h"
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

// A process that took a user's ids without executing anything as that user
// still holds the memory of the one it was, root's environment among it:
// the user may not read it (it is not dumpable), and neither is it read for
// that user.
TEST(PlatformProcesses, AProcessIsReadForItsUserOnlyWhereThatUserMayReadIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to play another user";
  constexpr uid_t kUser = 4330;
  struct Case {
    const char* fName;
    bool fExecutes;
    int fResult;
    std::vector<std::string> fEnvironment;
  };
  const Case cases[] = {
      {"a program the user executed", true, 0, {"QORV_ASKER=its own"}},
      {"root's memory under the user's ids", false, EPERM, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      if (setgroups(0, nullptr) != 0 || setresgid(kUser, kUser, kUser) != 0 || setresuid(kUser, kUser, kUser) != 0)
        _exit(1);
      if (c.fExecutes) {
        char* const args[] = {const_cast<char*>("sleep"), const_cast<char*>("1000"), nullptr};
        char* const environment[] = {const_cast<char*>("QORV_ASKER=its own"), nullptr};
        execve("/bin/sleep", args, environment);
        _exit(1);
      }
      if (write(ready[1], "r", 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    // Executed: the end of the pipe; not: the byte written as the user.
    const ssize_t got = read(ready[0], &byte, 1);
    close(ready[0]);
    EXPECT_EQ(got, c.fExecutes ? 0 : 1);
    platform::ProcessRecord process;
    ASSERT_TRUE(platform::ReadProcess(child, process));
    std::vector<std::string> environment = {"left over"};
    platform::ProcessState state;
    EXPECT_EQ(platform::ReadProcessStart(child, process.fStartTicks, kUser, 1u << 20, environment, state), c.fResult);
    EXPECT_EQ(environment, c.fEnvironment);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
}

// What /proc writes, read whole or refused: a number that does not fit its
// field is never cut to fit, where 4294967296 would read as root and
// 4294997297 as the process 30001.
TEST(PlatformProcesses, AStatusTextIsReadWholeOrRefused) {
  const std::string kTgid = "Tgid:\t30001\n";
  const std::string kPPid = "PPid:\t1\n";
  const std::string kUid = "Uid:\t1000\t1001\t1002\t1003\n";
  const std::string kGid = "Gid:\t100\t100\t100\t100\n";
  const std::string kGroups = "Groups:\t4 24 \n";
  struct Case {
    const char* fName;
    std::string fStatus;
    bool fRead;
  };
  const auto with = [&](const std::string& inTgid, const std::string& inPPid, const std::string& inUid,
                        const std::string& inGid, const std::string& inGroups) {
    return "Name:\tx\nUmask:\t0022\nState:\tS (sleeping)\n" + inTgid + "Ngid:\t0\nPid:\t30001\n" + inPPid +
           "TracerPid:\t0\n" + inUid + inGid + "FDSize:\t64\n" + inGroups + "NStgid:\t30001\n";
  };
  const Case cases[] = {
      {"as the kernel writes it", with(kTgid, kPPid, kUid, kGid, kGroups), true},
      {"the largest ids", with("Tgid:\t2147483647\n", "PPid:\t2147483647\n", "Uid:\t4294967295\t0\t0\t0\n",
                               "Gid:\t4294967295\t0\t0\t0\n", "Groups:\t4294967295\n"), true},
      {"no supplementary group", with(kTgid, kPPid, kUid, kGid, "Groups:\t\n"), true},
      {"a real user past 32 bits", with(kTgid, kPPid, "Uid:\t4294967296\t1001\t1002\t1003\n", kGid, kGroups), false},
      {"an effective user past 32 bits", with(kTgid, kPPid, "Uid:\t1000\t4294967296\t1002\t1003\n", kGid, kGroups),
       false},
      {"a file-system user past 32 bits", with(kTgid, kPPid, "Uid:\t1000\t1001\t1002\t4294967296\n", kGid, kGroups),
       false},
      {"a group past 32 bits", with(kTgid, kPPid, kUid, "Gid:\t4294967396\t100\t100\t100\n", kGroups), false},
      {"a supplementary group past 32 bits", with(kTgid, kPPid, kUid, kGid, "Groups:\t4 4294967320\n"), false},
      {"a parent past 32 bits", with(kTgid, "PPid:\t4294997297\n", kUid, kGid, kGroups), false},
      {"a parent past a process id", with(kTgid, "PPid:\t2147483648\n", kUid, kGid, kGroups), false},
      {"a process id past 32 bits", with("Tgid:\t4294997297\n", kPPid, kUid, kGid, kGroups), false},
      {"a negative user", with(kTgid, kPPid, "Uid:\t-1\t1001\t1002\t1003\n", kGid, kGroups), false},
      {"three users", with(kTgid, kPPid, "Uid:\t1000\t1001\t1002\n", kGid, kGroups), false},
      {"no groups line", with(kTgid, kPPid, kUid, kGid, ""), false},
      {"no parent line", with(kTgid, "", kUid, kGid, kGroups), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    platform::ProcessRecord process;
    process.fPid = 7;
    const bool read = platform::ParseProcessStatus(c.fStatus, process);
    EXPECT_EQ(read, c.fRead);
    if (!read) {
      EXPECT_EQ(process.fPid, 7);
    }
  }
  platform::ProcessRecord process;
  ASSERT_TRUE(platform::ParseProcessStatus(with(kTgid, kPPid, kUid, kGid, kGroups), process));
  EXPECT_EQ(process.fPid, 30001);
  EXPECT_EQ(process.fParent, 1);
  EXPECT_EQ(std::vector<uid_t>(process.fUsers, process.fUsers + 4), (std::vector<uid_t>{1000, 1001, 1002, 1003}));
  EXPECT_EQ(process.fIdentity.fUser, 1000u);
  EXPECT_EQ(process.fIdentity.fGroup, 100u);
  EXPECT_EQ(process.fIdentity.fGroups, (std::vector<gid_t>{4, 24}));
}

// The auxiliary vector holds machine words: a user in one is whole or none.
TEST(PlatformProcesses, TheUsersOfAnAuxiliaryVectorAreWholeOrNone) {
  struct Case {
    const char* fName;
    std::vector<unsigned long> fWords;
    std::optional<std::pair<uid_t, uid_t>> fUsers;
  };
  const Case cases[] = {
      {"both", {AT_PAGESZ, 4096, AT_UID, 1000, AT_EUID, 0, AT_NULL, 0}, std::make_pair(1000u, 0u)},
      {"the largest", {AT_UID, 4294967295ul, AT_EUID, 4294967295ul, AT_NULL, 0},
       std::make_pair(4294967295u, 4294967295u)},
      {"a real user past 32 bits", {AT_UID, 4294967296ul, AT_EUID, 1000, AT_NULL, 0}, std::nullopt},
      {"an effective user past 32 bits", {AT_UID, 1000, AT_EUID, 4294967296ul, AT_NULL, 0}, std::nullopt},
      {"no effective user", {AT_UID, 1000, AT_NULL, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    std::string vector(c.fWords.size() * sizeof(unsigned long), '\0');
    std::memcpy(vector.data(), c.fWords.data(), vector.size());
    EXPECT_EQ(platform::ExecutingUsersOfVector(vector), c.fUsers);
  }
}

// A run of root's whose processes and login session name nobody is still
// a user's when the tool that ran it as root for that user (sudo, pkexec)
// left that user's id in the environment it started it with: such a tool
// may leave no process of its own above the run, and the user's may have
// ended. A value that is no user the system lists, or two users, leave who
// asked unknown.
TEST(PlatformAsker, AUserAToolNamesInTheStartEnvironmentAsksWhereNoProcessShowsOne) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: who asked is told for runs of root's";
  std::optional<platform::Asker> asker;
  ASSERT_EQ(platform::FindAsker(getpid(), asker), 0);
  if (asker) GTEST_SKIP() << "user " << asker->fIdentity.fUser << " started these tests";
  // The user nobody, whom the password database lists.
  const std::string listed = "65534";
  struct Case {
    const char* fName;
    std::vector<std::string> fEnvironment;
    int fError;
    uid_t fAsker;  // 0: none
  };
  const Case cases[] = {
      {"nothing named", {"HOME=/root", "LANG=C.UTF-8"}, 0, 0},
      {"sudo's user", {"SUDO_USER=nobody", "SUDO_UID=" + listed}, 0, 65534},
      {"pkexec's user", {"PKEXEC_UID=" + listed}, 0, 65534},
      {"one user named by both", {"SUDO_UID=" + listed, "PKEXEC_UID=" + listed}, 0, 65534},
      {"two users", {"SUDO_UID=" + listed, "PKEXEC_UID=1"}, ESRCH, 0},
      {"a user the password database does not list", {"SUDO_UID=4294960000"}, ESRCH, 0},
      {"root", {"SUDO_UID=0"}, 0, 0},
      // What no tool writes names no user, and never root's own service.
      {"no number", {"SUDO_UID=nobody"}, ESRCH, 0},
      {"nothing", {"SUDO_UID="}, ESRCH, 0},
      {"a number and more", {"SUDO_UID=" + listed + "x"}, ESRCH, 0},
      {"a number past the users", {"SUDO_UID=4294967296"}, ESRCH, 0},
      {"the number the kernel gives no user", {"PKEXEC_UID=4294967295"}, ESRCH, 0},
      {"a user and a garbled one", {"SUDO_UID=" + listed, "PKEXEC_UID=x"}, ESRCH, 0},
      {"the name as part of another", {"XSUDO_UID=" + listed, "SUDO_UIDS=" + listed}, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fName);
    std::optional<platform::Asker> found;
    EXPECT_EQ(platform::FindAsker(getpid(), found, k.fEnvironment), k.fError);
    EXPECT_EQ(found ? found->fIdentity.fUser : uid_t{0}, k.fAsker);
  }
}

// Where no process above the run shows a user, a login user alone names
// nobody (a process whose login user is unset may set its own once, to any
// user, without privilege): it only bars root's own service, and where a
// tool names a user it must be that one.
TEST(PlatformAsker, ALoginUserAloneNamesNobodyAndMustAgreeWithTheToolsUser) {
  const uid_t listed = 65534;  // the user nobody, whom the password database lists
  const std::string named = "SUDO_UID=" + std::to_string(listed);
  struct Case {
    const char* fName;
    uid_t fLoginUser;  // 0: none, or root's
    std::vector<std::string> fEnvironment;
    int fError;
    std::optional<uid_t> fAsker;  // nullopt: root's own service
  };
  const Case cases[] = {
      {"neither", 0, {"LANG=C.UTF-8"}, 0, std::nullopt},
      {"a tool's user", 0, {named}, 0, listed},
      {"a tool's user in that user's login session", listed, {named}, 0, listed},
      {"a tool's user in another user's login session", 4310, {named}, ESRCH, std::nullopt},
      {"root named by the tool in a user's login session", 4310, {"SUDO_UID=0"}, ESRCH, std::nullopt},
      {"a login user alone", listed, {"LANG=C.UTF-8"}, ESRCH, std::nullopt},
      {"a login user and a garbled tool's user", listed, {"SUDO_UID=nobody"}, ESRCH, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fName);
    std::optional<uid_t> asker = 12345;
    EXPECT_EQ(platform::UserNamedAtStart(k.fLoginUser, k.fEnvironment, asker), k.fError);
    if (k.fError == 0) {
      EXPECT_EQ(asker, k.fAsker);
    }
  }
}

// A set-user-ID tool a user executed runs with that user as its real user
// but with root's groups (sudo: "Gid: 0 0 0 0", "Groups: 0"): the asker's
// groups are never those, but of a process wholly the asker's, else the
// password database's.
TEST(PlatformAsker, TheAskersGroupsAreNeverThoseOfTheToolItExecuted) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  std::optional<platform::Asker> asker;
  ASSERT_EQ(platform::FindAsker(getpid(), asker), 0);
  if (asker) GTEST_SKIP() << "user " << asker->fIdentity.fUser << " started these tests";
  // As sudo is: real user nobody, root's other users, group 0 and groups {0}.
  const pid_t tool = fork();
  if (tool == 0) {
    execl("/usr/bin/setpriv", "setpriv", "--ruid=65534", "--rgid=0", "--groups=0", "--", "/bin/sleep", "60",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(tool, 0);
  platform::ProcessRecord process;
  ASSERT_TRUE(qorv::testing::Eventually([&] {
    return platform::ReadProcess(tool, process) && process.fExecutedBy && process.fExecutedBy->first == 65534;
  }));
  EXPECT_EQ(process.fIdentity.fGroup, 0u);
  std::optional<platform::Asker> found;
  EXPECT_EQ(platform::FindAsker(tool, found), 0);
  kill(tool, SIGKILL);
  waitpid(tool, nullptr, 0);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->fIdentity.fUser, 65534u);
  const passwd* nobody = getpwuid(65534);
  ASSERT_NE(nobody, nullptr);
  EXPECT_EQ(found->fIdentity.fGroup, nobody->pw_gid);
  for (const gid_t group : found->fIdentity.fGroups) EXPECT_NE(group, 0u);
}

}  // namespace
}  // namespace qorv
