#pragma once
// Another user at work beside the code under test: the user nobody, in a
// forked child, plants entries in folders it may write. A test that needs it
// asks first whether nobody can reach its temporary folder (a clone or a
// temporary folder in a private place cannot be reached), and skips with
// the reason when not.

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>

#include "tests/TempFolder.h"
#include "tests/files/FileTestSupport.h"

namespace qorv::testing {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// Opens the temporary folder to others (0755) and answers whether nobody
// can reach inside it; else outReason tells why the test cannot run.
inline bool NobodyCanReach(const TempFolder& inTemp, std::string& outReason) {
  if (geteuid() != 0) {
    outReason = "needs root, to act as the user nobody";
    return false;
  }
  if (inTemp.Path().empty() || chmod(inTemp.Path().c_str(), 0755) != 0) {
    outReason = "no temporary folder";
    return false;
  }
  const std::string path = inTemp.Path();
  const int answer = RunAsNobody([&] { return access(path.c_str(), X_OK) == 0 ? 0 : 1; });
  if (answer == 125 || answer < 0) {
    outReason = "cannot become the user nobody";
    return false;
  }
  if (answer != 0) {
    outReason = "the user nobody cannot reach the temporary folder " + path;
    return false;
  }
  return true;
}

// The user nobody at work beside the test: a forked child that does the
// step again and again until the scope ends (the child is killed then).
// Working() tells whether it got going.
class NobodyAtWork {
 public:
  explicit NobodyAtWork(const std::function<void()>& inStep) {
    int ready[2];
    if (pipe(ready) != 0) return;
    fChild = fork();
    if (fChild == 0) {
      close(ready[0]);
      if (setgroups(0, nullptr) != 0 || setresgid(kNoGroup, kNoGroup, kNoGroup) != 0 ||
          setresuid(kNobody, kNobody, kNobody) != 0)
        _exit(125);
      inStep();
      const char started = 1;
      if (write(ready[1], &started, 1) != 1) _exit(2);
      close(ready[1]);
      for (;;) inStep();
    }
    close(ready[1]);
    char started = 0;
    while (fChild > 0 && read(ready[0], &started, 1) < 0 && errno == EINTR) {
    }
    close(ready[0]);
    fWorking = started == 1;
  }
  ~NobodyAtWork() {
    if (fChild <= 0) return;
    kill(fChild, SIGKILL);
    while (waitpid(fChild, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  NobodyAtWork(const NobodyAtWork&) = delete;
  NobodyAtWork& operator=(const NobodyAtWork&) = delete;
  bool Working() const { return fWorking; }

 private:
  pid_t fChild = -1;
  bool fWorking = false;
};

// A folder (made) that belongs to nobody.
inline bool MakeNobodysFolder(const std::string& inPath, mode_t inMode = 0755) {
  return mkdir(inPath.c_str(), inMode) == 0 && chown(inPath.c_str(), kNobody, kNoGroup) == 0 &&
         chmod(inPath.c_str(), inMode) == 0;
}

}  // namespace qorv::testing
