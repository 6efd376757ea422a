// The updater under a limit of processes (RLIMIT_NPROC, which counts every
// thread of its user): whichever thread, task or child it cannot start, the
// run ends by itself with its exit code, says which start failed and why,
// and leaves a whole bundle at the install path.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ProcessLimitSupport.h"
#include "tests/WaitSupport.h"
#include "tests/updater/UpdaterFixture.h"

namespace qorv {
namespace {

using qorv::testing::DescribeTree;
using qorv::testing::HangWatch;
using qorv::testing::RunOptions;
using qorv::testing::RunResult;

// Kills every process of the user: a run that hangs, and what it started.
void KillEveryProcessOf(uid_t inUser) {
  const pid_t killer = fork();
  if (killer == 0) {
    if (!qorv::testing::BecomeUserWithProcessLimit(inUser, 1)) _exit(1);
    kill(-1, SIGKILL);
    _exit(0);
  }
  if (killer > 0) waitpid(killer, nullptr, 0);
}

class UpdaterProcessLimit : public qorv::testing::UpdaterTest {
 protected:
  // A line of the run's log begins with the text.
  bool LogBegins(const std::string& inBeginning) const {
    for (const std::string& line : LogLines())
      if (line.rfind(inBeginning, 0) == 0) return true;
    return false;
  }
};

TEST_F(UpdaterProcessLimit, TooFewProcessesEndTheRunToldAtEveryLimit) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the updater as a user of its own";
  std::string reason;
  if (!UseUpdaterForNobody(reason)) GTEST_SKIP() << reason;
  // The limit counts only the runs' own threads and children.
  const uid_t runner = qorv::testing::UserOfThisProcessAlone();
  const std::string user = std::to_string(runner);
  for (int limit = 1; limit <= 12; ++limit) {
    const std::string name = "RLIMIT_NPROC " + std::to_string(limit);
    SCOPED_TRACE(name);
    Remake("App.app");
    // Everything the run's user's own.
    std::filesystem::create_directories(fTemp / "logs");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fTemp.Path()))
      lchown(entry.path().c_str(), runner, runner);
    lchown(fTemp.Path().c_str(), runner, runner);
    fOld = DescribeTree(fInstalled);
    fNew = DescribeTree(fUpToDate);
    RunOptions options;
    options.fThrough = {"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups",
                        "/usr/bin/prlimit", "--nproc=" + std::to_string(limit), "--"};
    // The sanitizer's leak check at the end runs on a thread of its own,
    // which the limit refuses too.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    options.fEnvironment = {{"ASAN_OPTIONS", std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0"}};
    HangWatch watch([runner] { KillEveryProcessOf(runner); });
    const RunResult run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"}, true, options);
    const bool ended = watch.End();
    WaitForRestartedApplications();
    EXPECT_TRUE(ended) << "the run hung\n" << LogText();
    EXPECT_TRUE(run.fExit == 0 || run.fExit == 1 || run.fExit == 2) << run.fExit << run.fError << LogText();
    ExpectAWholeBundleAfter(run);
    if (run.fExit == 0) {
      EXPECT_TRUE(LogBegins("INFO - Update successful")) << LogText();
    } else {
      // Which start failed, and why: in the log, or on standard error when
      // the run stopped before its log was set up.
      const std::string told = run.fExit == 1 ? run.fError : LogText();
      EXPECT_NE(told.find(std::strerror(EAGAIN)), std::string::npos) << run.fExit << "\n" << told;
      if (run.fExit == 2) {
        EXPECT_TRUE(LogBegins("INFO - Update failed")) << LogText();
      }
    }
  }
}

}  // namespace
}  // namespace qorv
