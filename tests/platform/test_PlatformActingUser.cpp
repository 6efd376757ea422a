// A thread of root's acting for a user: only that thread takes the user's
// file-system user, group and groups, and only for the scope; a user the
// kernel refuses leaves the thread as it was, acting or not.

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PlatformActingUser.h"
#include "platform/PlatformOpenApplication.h"

namespace qorv {
namespace {

pid_t ThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// "Uid", "Gid" or "Groups" of a thread of this process, as the kernel
// shows them: the real, effective, saved and file-system ids, tab apart.
std::string ThreadStatus(pid_t inThread, const std::string& inField) {
  std::ifstream file("/proc/self/task/" + std::to_string(inThread) + "/status");
  for (std::string line; std::getline(file, line);) {
    if (line.compare(0, inField.size() + 1, inField + ":") != 0) continue;
    std::string value = line.substr(inField.size() + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    return value;
  }
  return "<none>";
}

struct Credentials {
  std::string fUid, fGid, fGroups;
  bool operator==(const Credentials&) const = default;
};
Credentials CredentialsOf(pid_t inThread) {
  return {ThreadStatus(inThread, "Uid"), ThreadStatus(inThread, "Gid"), ThreadStatus(inThread, "Groups")};
}
std::ostream& operator<<(std::ostream& ioStream, const Credentials& inCredentials) {
  return ioStream << "Uid " << inCredentials.fUid << ", Gid " << inCredentials.fGid << ", Groups "
                  << inCredentials.fGroups;
}

TEST(PlatformActingUser, OnlyTheCallingThreadActsAndOnlyForItsScope) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to act for another user";
  char folderName[] = "/tmp/qorv-acting-XXXXXX";
  ASSERT_NE(mkdtemp(folderName), nullptr);
  const std::string folder = folderName;
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  const std::string secret = folder + "/roots";
  const int made = open(secret.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(made, 0);
  close(made);

  const platform::ProcessIdentity user{4330, 4330, {4331, 4332}};
  const Credentials asUser{"0\t0\t0\t4330", "0\t0\t0\t4330", "4331 4332"};
  // More groups than the kernel takes.
  const platform::ProcessIdentity refused{4340, 4340, std::vector<gid_t>(70000, 4341)};
  const Credentials own = CredentialsOf(ThreadId());
  struct Case {
    const char* fName;
    const platform::ProcessIdentity* fOuter;  // a scope already open, or nullptr
    const platform::ProcessIdentity* fInner;
    bool fRefused;
    const Credentials& fInside;  // the thread's, inside the inner scope
  };
  const Case cases[] = {
      {"a user", nullptr, &user, false, asUser},
      {"nobody: nothing changes", nullptr, nullptr, false, own},
      {"a user the kernel refuses", nullptr, &refused, true, own},
      {"a user inside the scope of the same user", &user, &user, false, asUser},
      {"a user the kernel refuses inside the scope of another", &user, &refused, true, asUser},
  };

  // A thread beside, started before, waiting while the cases run.
  std::mutex lock;
  std::condition_variable changed;
  pid_t beside = 0;
  bool done = false;
  std::thread besideThread([&] {
    std::unique_lock<std::mutex> held(lock);
    beside = ThreadId();
    changed.notify_all();
    changed.wait(held, [&] { return done; });
  });
  {
    std::unique_lock<std::mutex> held(lock);
    changed.wait(held, [&] { return beside != 0; });
  }

  for (const Case& k : cases) {
    SCOPED_TRACE(k.fName);
    {
      const platform::ActingAs outer(k.fOuter);
      ASSERT_EQ(outer.Error(), 0);
      const Credentials before = CredentialsOf(ThreadId());
      {
        const platform::ActingAs inner(k.fInner);
        EXPECT_EQ(inner.Error() != 0, k.fRefused);
        EXPECT_EQ(CredentialsOf(ThreadId()), k.fInside);
        EXPECT_EQ(CredentialsOf(beside), own);
        // What the thread opens and makes is checked, and owned, as the
        // user's: a file of root's only root may read stays closed.
        const std::string name = folder + "/made";
        const int file = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        EXPECT_GE(file, 0) << std::strerror(errno);
        struct stat status {};
        EXPECT_EQ(fstat(file, &status), 0);
        const bool acting = &k.fInside == &asUser;
        EXPECT_EQ(status.st_uid, acting ? uid_t{4330} : uid_t{0});
        if (file >= 0) close(file);
        unlink(name.c_str());
        const int read = open(secret.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(read >= 0, !acting);
        if (read >= 0) close(read);
      }
      // Back to what it was when the scope opened.
      EXPECT_EQ(CredentialsOf(ThreadId()), before);
    }
    EXPECT_EQ(CredentialsOf(ThreadId()), own);
    EXPECT_EQ(CredentialsOf(beside), own);
  }
  {
    std::lock_guard<std::mutex> held(lock);
    done = true;
  }
  changed.notify_all();
  besideThread.join();
  unlink(secret.c_str());
  rmdir(folder.c_str());
}

// A process of root's that takes a user for good (every thread) while a
// thread acts for that user: the thread's scope ends with the thread as
// the process is, a scope for that user changes nothing, one for another
// user is refused, and none of them ends the process.
TEST(PlatformActingUser, AProcessThatTookTheUserForGoodActsForItWithoutGoingBack) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to take a user's identity";
  const platform::ProcessIdentity user{4330, 4330, {4331, 4332}};
  const platform::ProcessIdentity other{4340, 4340, {4341}};
  const Credentials asUser{"4330\t4330\t4330\t4330", "4330\t4330\t4330\t4330", "4331 4332"};
  struct Case {
    const char* fName;
    bool fScopeOpenMeanwhile;  // a thread acting for the user when the process takes it
  };
  const Case cases[] = {
      {"no scope open", false},
      {"a scope open on another thread", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fName);
    // In a child: the test process stays root.
    const pid_t child = fork();
    if (child == 0) {
      std::mutex lock;
      std::condition_variable changed;
      int step = 0;  // 1: the scope is open; 2: the user is taken
      int failed = 0;
      std::thread acting([&] {
        if (!k.fScopeOpenMeanwhile) return;
        const platform::ActingAs scope(&user);
        std::unique_lock<std::mutex> held(lock);
        if (scope.Error() != 0) failed = 10;
        step = 1;
        changed.notify_all();
        changed.wait(held, [&] { return step == 2; });
      });
      if (k.fScopeOpenMeanwhile) {
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [&] { return step == 1; });
      }
      std::string what;
      if (platform::TakeIdentity(user, &what) != 0) _exit(20);
      {
        std::lock_guard<std::mutex> held(lock);
        step = 2;
      }
      changed.notify_all();
      acting.join();
      if (failed != 0) _exit(failed);
      if (!(CredentialsOf(ThreadId()) == asUser)) _exit(30);
      {
        const platform::ActingAs same(&user);
        if (same.Error() != 0 || !(CredentialsOf(ThreadId()) == asUser)) _exit(40);
      }
      {
        const platform::ActingAs another(&other);
        if (another.Error() == 0 || !(CredentialsOf(ThreadId()) == asUser)) _exit(50);
      }
      _exit(CredentialsOf(ThreadId()) == asUser ? 0 : 60);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
  }
}

// The thread a raw clone starts: the C library does not know it, and its
// calls that change every thread pass it by. It waits until the process ends.
__attribute__((no_sanitize("address", "undefined"))) int WaitForever(void*) {
  for (;;) syscall(SYS_pause);
  return 0;
}

// A process that takes a user for good while a thread the C library does not
// know holds root's ids: the taking is refused, never told done while a
// thread can still act as root.
TEST(PlatformActingUser, TakingAUserForGoodIsRefusedWhileAThreadStaysRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to take a user's identity";
  const platform::ProcessIdentity user{4330, 4330, {4331, 4332}};
  // In a child: the test process stays root.
  const pid_t child = fork();
  if (child == 0) {
    static char stack[64 * 1024];
    const int thread = clone(WaitForever, stack + sizeof(stack),
                             CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM, nullptr);
    if (thread <= 0) _exit(10);
    std::string what;
    const int error = platform::TakeIdentity(user, &what);
    const bool root = ThreadStatus(thread, "Uid").find('0') == 0;
    if (!root) _exit(11);
    _exit(error != 0 ? 0 : 20);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "20: the user was told taken while a thread stayed root";
}

}  // namespace
}  // namespace qorv
