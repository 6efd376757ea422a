#pragma once
// Runs of the updater held where its phase seam stops it (the tests'
// bundle stops itself with SIGSTOP at the phase QORV_UPDATER_STOP_AT
// names), so that a test acts there, kills it or lets it go on; and what a
// run leaves beside the install path.

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/WaitSupport.h"
#include "tests/updater/UpdaterFixture.h"

namespace qorv::testing {

// The process's state letter, as /proc tells it ('T': stopped); 0 once it
// is gone.
inline char StateOf(pid_t inPid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(inPid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

class UpdaterHeldRunTest : public UpdaterTest {
 protected:
  // Runs the updater with the arguments (the bundles follow) until it stops
  // itself at the phase, calls inThere and lets it go on. *outReached tells
  // whether it came there.
  RunResult UpdateHeldAt(const char* inPhase, const std::function<void()>& inThere, std::vector<std::string> inArgs,
                         bool* outReached) {
    return UpdateHeldAt(inPhase, [&](pid_t) { inThere(); }, std::move(inArgs), outReached);
  }
  // The same, inThere given the run's process.
  RunResult UpdateHeldAt(const char* inPhase, const std::function<void(pid_t)>& inThere,
                         std::vector<std::string> inArgs, bool* outReached,
                         std::map<std::string, std::string> inEnvironment = {}) {
    pid_t pid = -1;
    std::atomic<bool> ended{false};
    RunResult run;
    std::thread updater([&] {
      RunOptions options;
      options.fEnvironment = std::move(inEnvironment);
      options.fEnvironment["QORV_UPDATER_STOP_AT"] = inPhase;
      options.fPid = &pid;
      options.fAsNobody = fHeldAsNobody;
      run = Update(inArgs, true, options);
      ended = true;
    });
    const auto started = [&pid] { return std::atomic_ref<pid_t>(pid).load() > 0; };
    // However long the machine's load makes the run take to come there.
    *outReached = Eventually([&] { return ended.load() || (started() && StateOf(pid) == 'T'); }, kLastResort) &&
                  !ended.load();
    if (*outReached) {
      inThere(pid);
      kill(pid, SIGCONT);
    }
    updater.join();
    return run;
  }
  // A run (--silent, logging into inLogs) killed where it stops itself at
  // the phase; false, having said why, when it never came there.
  bool KilledAt(const char* inPhase, const std::string& inLogs = "logs") {
    bool reached = false;
    const RunResult run = UpdateHeldAt(inPhase, [](pid_t inPid) { kill(inPid, SIGKILL); },
                                       {"--pid=-1", "--silent", "--log-dir", fTemp / inLogs}, &reached);
    EXPECT_TRUE(reached) << inPhase << ": " << run.fError << LogText(inLogs);
    return reached;
  }
  // The names beside the install path but the sample's record of its starts.
  std::vector<std::string> Beside() const {
    std::vector<std::string> names;
    for (const std::string& name : Names(std::filesystem::path(fInstalled).parent_path()))
      if (name != std::filesystem::path(fInstalled).filename() && name != "sample-app-record.txt")
        names.push_back(name);
    return names;
  }
  // Whether the tree is the old bundle's or the new one's: "old", "new",
  // or what differs from the old one.
  std::string WhichBundle(const std::string& inPath) const {
    if (!Exists(inPath)) return "nothing";
    const Tree tree = DescribeTree(inPath);
    if (TreeDifferences(fOld, tree).empty()) return "old";
    if (TreeDifferences(fNew, tree).empty()) return "new";
    std::string differences;
    for (const std::string& difference : TreeDifferences(fOld, tree)) differences += difference + "; ";
    return "neither: " + differences;
  }

  // The held runs run as the user nobody.
  bool fHeldAsNobody = false;
};

}  // namespace qorv::testing
