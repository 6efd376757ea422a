// A user's own application, updated by a run as root that this user
// started (as sudo starts it): the update is what the user could do alone,
// done with the user's rights. The user's own up-to-date bundle is taken as
// a plain run of the user's takes it; what the run makes in the user's
// folders (the installed copy, the record of what it set aside, the log)
// and the trash the old bundle goes to are the user's; nothing of root's is
// left there, and the user's next plain run finds nothing it cannot finish,
// even after the run as root was killed half way.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/WaitSupport.h"
#include "tests/files/OtherUserTestSupport.h"
#include "tests/updater/CallerProcessSupport.h"
#include "tests/updater/RootRunFixture.h"
#include "tests/updater/SudoTestSupport.h"

namespace qorv {
namespace {

using qorv::testing::RunResult;
using qorv::testing::Tree;

// User B, with a group of its own and a second one, ids nothing else uses.
constexpr uid_t kUserB = 4350;
constexpr gid_t kGroupB = 4350;
const qorv::testing::TestIdentity kB = {kUserB, kGroupB, {4351}};
// The last process of the chain: root's, as sudo is.
const qorv::testing::TestIdentity kRoot = {0, 0, {}};

class UpdaterAskersOwnBundle : public qorv::testing::UpdaterRootRun {
 protected:
  void SetUp() override {
    UpdaterRootRun::SetUp();
    if (IsSkipped()) return;
    std::string reason;
    if (!qorv::testing::NobodyCanReach(fTemp, reason)) GTEST_SKIP() << reason;
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv here";
    // B's plain runs: B is anyone to the test's folder.
    fBsUpdater = qorv::testing::UpdaterAppForNobody(reason);
    if (fBsUpdater.empty()) GTEST_SKIP() << reason;
    fHome = fTemp / "home/b";
    // B with a home, in copies of the system's files that the runs bind
    // over them in their own mount namespace.
    fEtc = fTemp / "etc";
    qorv::testing::StageUsers(fEtc, {{"qorvownb", kUserB, fHome, {{"qorvownb2", 4351}}}}, "");
  }

  // The command, where the system knows B.
  std::vector<std::string> WithB(const std::vector<std::string>& inCommand) const {
    std::vector<std::string> words = {"/bin/sh", "-c", std::string(qorv::testing::kBindStagedFiles) + "exec \"$@\"\n",
                                      "sh", fEtc};
    words.insert(words.end(), inCommand.begin(), inCommand.end());
    return words;
  }

  // B's home again: B's application 1 in Apps, B's own download 2.
  void MakeBsHome() {
    WaitForRestartedApplications();
    for (const char* folder : {"home", "Downloads", "logs", ".Trash-0"}) std::filesystem::remove_all(fTemp / folder);
    fInstalled = fHome + "/Apps/Mine.app";
    qorv::testing::MakeSampleBundle(fInstalled, "1");
    qorv::testing::MakeSampleBundle(fHome + "/Downloads/Mine.app", "2");
    qorv::testing::MakeSampleBundle(fHome + "/Next/Mine.app", "3");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fHome))
      ASSERT_EQ(lchown(entry.path().c_str(), kUserB, kGroupB), 0) << entry.path();
    ASSERT_EQ(chown(fHome.c_str(), kUserB, kGroupB), 0);
    ASSERT_EQ(chmod(fHome.c_str(), 0700), 0);
  }

  // What B's application restarted as B is handed: it ends at once, and
  // notes its start in B's home.
  std::vector<std::string> AppsEnvironment() const {
    return {"SAMPLE_APP_LIFETIME_MS=0", "SAMPLE_APP_RECORD=" + fHome + "/starts.txt", "HOME=" + fHome,
            "PATH=/usr/bin:/bin"};
  }

  // The run through B's process and a process of root's, as sudo starts it,
  // in exactly inEnvironment; with inKilled, killed once it stopped itself
  // at the phase the environment names (the updater with the tests' seams).
  // Its exit code; nullopt when killed or stuck.
  // inWhileStopped is handed the stopped run's process before the kill.
  std::optional<int> RunThroughSudo(const std::vector<std::string>& inEnvironment, bool inKilled,
                                    const std::function<void(pid_t)>& inWhileStopped = {}) {
    const std::vector<std::string> words = CommandWords(
        WithB(RunCommand({"--log-dir", fHome + "/logs", "--caller-log", "1", "--pid={caller}"})), "/");
    qorv::testing::AskedRun run({kB, kRoot}, words, inEnvironment, fTemp / "errors", std::nullopt, AppsEnvironment());
    if (!run.Start()) return std::nullopt;
    // A run that stops before its wait tells how.
    if (!run.WaitForOutput("waitquit,-1\n")) return run.WaitForRun();
    const pid_t roots = run.Processes().back();
    run.QuitCaller();
    if (inKilled) {
      // The run is the only child of the process of root's.
      const auto child = [roots] {
        std::istringstream text(qorv::testing::ReadFile("/proc/" + std::to_string(roots) + "/task/" +
                                                        std::to_string(roots) + "/children"));
        pid_t pid = -1;
        text >> pid;
        return pid;
      };
      const auto stopped = [&] {
        const std::string stat = qorv::testing::ReadFile("/proc/" + std::to_string(child()) + "/stat");
        return child() > 0 && stat.find(") T ") != std::string::npos;
      };
      EXPECT_TRUE(qorv::testing::Eventually(stopped)) << ErrorOutput();
      if (inWhileStopped && child() > 0) inWhileStopped(child());
      if (const pid_t pid = child(); pid > 0) kill(pid, SIGKILL);
    }
    return run.WaitForRun();
  }

  // B's own plain run over its application, with B's download 3.
  RunResult RunAsB() {
    std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=4350", "--regid=4350", "--groups=4351", "--",
                                        fBsUpdater + "/Contents/MacOS/updater", "--log-dir", fHome + "/logs",
                                        fInstalled, fHome + "/Next/Mine.app"};
    std::map<std::string, std::string> environment = {
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qorvbase-test-bus"}, {"LANG", "C.UTF-8"}};
    for (const std::string& text : AppsEnvironment())
      environment.emplace(text.substr(0, text.find('=')), text.substr(text.find('=') + 1));
    return RunCommandAsRoot(WithB(command), environment, "/");
  }

  // B's next run over its application, through sudo or plain: its exit code
  // (nullopt when stuck) and its standard error.
  std::pair<std::optional<int>, std::string> RunNext(bool inThroughSudo) {
    if (inThroughSudo) {
      const std::optional<int> exit = RunThroughSudo({"LANG=C.UTF-8"}, false);
      return {exit, ErrorOutput()};
    }
    const RunResult run = RunAsB();
    return {run.fExit, run.fError};
  }

  // Every entry of B's home that is not B's.
  std::vector<std::string> NotBsInHome() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fHome)) {
      struct stat status {};
      if (lstat(entry.path().c_str(), &status) != 0 || status.st_uid != kUserB)
        found.push_back(entry.path().string() + " of user " + std::to_string(status.st_uid));
    }
    return found;
  }

  // The names of B's home trash's folder ("files" or "info").
  std::set<std::string> BsTrash(const char* inFolder) const {
    return qorv::testing::Names(fHome + "/.local/share/Trash/" + inFolder);
  }

  // The tree of the bundle as B's, in B's group.
  static Tree AsBs(Tree inTree) {
    for (auto& [name, state] : inTree) {
      state.fUser = kUserB;
      state.fGroup = kGroupB;
    }
    return inTree;
  }

  std::string fBsUpdater;
  std::string fHome;
  std::string fEtc;
};

// B's ~/Apps/Mine.app, updated through a run as root B started: with B's own
// download (which an update of root's own would refuse: B may change it),
// or with one of root's that B may read; once killed between the install
// and the trash. Then B's plain run updates it again.
TEST_F(UpdaterAskersOwnBundle, TheAskersOwnApplicationIsUpdatedAsTheAskerWouldUpdateIt) {
  struct Case {
    const char* fName;
    bool fRootsDownload;
    bool fKilled;  // once installed, before the trash
  };
  const Case cases[] = {
      {"B's own download", false, false},
      {"a download of root's that B may read", true, false},
      {"B's own download, the run killed once it installed", false, true},
      {"a download of root's, the run killed once it installed", true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fName);
    MakeBsHome();
    fUpToDate = k.fRootsDownload ? fTemp / "Downloads/Mine.app" : fHome + "/Downloads/Mine.app";
    if (k.fRootsDownload) qorv::testing::MakeSampleBundle(fUpToDate, "2");
    fNew = qorv::testing::DescribeTree(fUpToDate);
    std::vector<std::string> environment = {"LANG=C.UTF-8"};
    const std::string plain = fUpdaterApp;
    if (k.fKilled) {
      fUpdaterApp = qorv::testing::UpdaterApp();
      environment.push_back("QORV_UPDATER_STOP_AT=installed");
    }
    const std::optional<int> exit = RunThroughSudo(environment, k.fKilled);
    fUpdaterApp = plain;
    const std::string text = LogText("home/b/logs");
    if (k.fKilled) {
      EXPECT_FALSE(exit) << ErrorOutput() << text;
    } else {
      EXPECT_EQ(exit, std::optional<int>(0)) << ErrorOutput() << text;
    }
    // The copy is B's, in B's group, whosever the download was.
    EXPECT_EQ(qorv::testing::TreeDifferences(AsBs(fNew), qorv::testing::DescribeTree(fInstalled)),
              qorv::testing::kSame)
        << text;
    EXPECT_EQ(NotBsInHome(), std::vector<std::string>()) << text;
    EXPECT_FALSE(std::filesystem::exists(fTemp / ".Trash-0")) << text;
    EXPECT_FALSE(LogFiles("home/b/logs").empty());
    if (!k.fKilled) {
      // B's old bundle in B's own trash, told there.
      EXPECT_EQ(BsTrash("files").size(), 1u) << text;
      EXPECT_EQ(BsTrash("info").size(), 1u) << text;
      EXPECT_EQ(qorv::testing::Names(fHome + "/Apps"), std::set<std::string>{"Mine.app"}) << text;
    }

    // B's next plain run: clean, whatever the run as root left.
    const RunResult again = RunAsB();
    const std::string after = LogText("home/b/logs");
    EXPECT_EQ(again.fExit, 0) << again.fError << after;
    EXPECT_EQ(qorv::testing::Names(fHome + "/Apps"), std::set<std::string>{"Mine.app"}) << after;
    EXPECT_EQ(NotBsInHome(), std::vector<std::string>()) << after;
    EXPECT_EQ(BsTrash("files").size(), 2u) << after;
    EXPECT_EQ(BsTrash("info").size(), 2u) << after;
  }
}

// B's application left aside by an earlier run of B's, the install path
// naming nothing (a run killed between two renames, its record lost): B's
// next run puts it back and updates it as B's plain run does, whether B asks
// root or runs alone.
TEST_F(UpdaterAskersOwnBundle, TheAskersBundleAnEarlierRunLeftAsideIsPutBackByItsNextRun) {
  struct Case {
    const char* fName;
    bool fThroughSudo;
  };
  const Case cases[] = {
      {"B's next run through sudo", true},
      {"B's next plain run", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fName);
    MakeBsHome();
    fUpToDate = fHome + "/Downloads/Mine.app";
    std::filesystem::rename(fInstalled, fHome + "/Apps/Mine_old0001.app");

    const auto [exit, error] = RunNext(k.fThroughSudo);
    const std::string text = LogText("home/b/logs");
    EXPECT_EQ(exit, std::optional<int>(0)) << error << text;
    EXPECT_EQ(qorv::testing::Names(fHome + "/Apps"), std::set<std::string>{"Mine.app"}) << text;
    EXPECT_EQ(NotBsInHome(), std::vector<std::string>()) << text;
    EXPECT_FALSE(std::filesystem::exists(fTemp / ".Trash-0")) << text;
  }
}

// What B alone could not do is not done for B either, B's own application
// though it is: a download of root's that B cannot reach, and B's bundle in a
// folder of root's where B may rename nothing. Refused, nothing changed,
// nothing of root's made.
TEST_F(UpdaterAskersOwnBundle, WhatTheAskerAloneCouldNotDoIsRefused) {
  struct Case {
    const char* fName;
    const char* fFolder;  // of root's, in the test's folder
    mode_t fMode;
    bool fDownloadThere;  // else B's bundle is there
    // B's plain run, too, finds a folder it may not write only when it
    // notes what it sets aside there.
    bool fBeforeTheWait;
  };
  const Case cases[] = {
      {"a download of root's in a folder B may not search", "locked", 0700, true, true},
      {"B's bundle in a folder of root's B may not write", "opt", 0755, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fName);
    MakeBsHome();
    const std::string folder = fTemp / k.fFolder;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    if (k.fDownloadThere) {
      fUpToDate = folder + "/Mine.app";
      qorv::testing::MakeSampleBundle(fUpToDate, "2");
    } else {
      fUpToDate = fHome + "/Downloads/Mine.app";
      std::filesystem::rename(fInstalled, folder + "/Mine.app");
      fInstalled = folder + "/Mine.app";
    }
    ASSERT_EQ(chmod(folder.c_str(), k.fMode), 0);
    const Tree before = qorv::testing::DescribeTree(fInstalled);
    const std::optional<int> exit = RunThroughSudo({"LANG=C.UTF-8"}, false);
    const std::string text = LogText("home/b/logs");
    EXPECT_EQ(exit, std::optional<int>(2)) << ErrorOutput() << text;
    EXPECT_EQ(qorv::testing::TreeDifferences(before, qorv::testing::DescribeTree(fInstalled)), qorv::testing::kSame)
        << text;
    EXPECT_EQ(qorv::testing::Names(std::filesystem::path(fInstalled).parent_path()), std::set<std::string>{"Mine.app"})
        << text;
    if (k.fBeforeTheWait) {
      EXPECT_EQ(text.find("Waiting for external process to quit"), std::string::npos) << text;
    }
    EXPECT_EQ(NotBsInHome(), std::vector<std::string>()) << text;
    EXPECT_FALSE(std::filesystem::exists(fTemp / ".Trash-0")) << text;
  }
}

// A run over B's own application is B's once it became B: B may stop or kill
// it at any step. Killed during its copy or before its exchange, B's next
// run, through sudo or plain, finishes clean, with nothing of root's left.
TEST_F(UpdaterAskersOwnBundle, TheAskerKillingTheRunAtAnyStepLeavesItsNextRunClean) {
  struct Case {
    const char* fName;
    const char* fStopAt;
    bool fNextThroughSudo;
  };
  const Case cases[] = {
      {"killed during its copy, then through sudo", "copy", true},
      {"killed during its copy, then plain", "copy", false},
      {"killed before its exchange, then through sudo", "exchange", true},
      {"killed before its exchange, then plain", "exchange", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fName);
    MakeBsHome();
    fUpToDate = fHome + "/Downloads/Mine.app";
    const std::string plain = fUpdaterApp;
    fUpdaterApp = qorv::testing::UpdaterApp();
    EXPECT_FALSE(RunThroughSudo({"LANG=C.UTF-8", std::string("QORV_UPDATER_STOP_AT=") + k.fStopAt}, true))
        << ErrorOutput();
    fUpdaterApp = plain;
    EXPECT_EQ(NotBsInHome(), std::vector<std::string>()) << LogText("home/b/logs");

    const auto [exit, error] = RunNext(k.fNextThroughSudo);
    const std::string text = LogText("home/b/logs");
    EXPECT_EQ(exit, std::optional<int>(0)) << error << text;
    EXPECT_EQ(qorv::testing::Names(fHome + "/Apps"), std::set<std::string>{"Mine.app"}) << text;
    EXPECT_EQ(NotBsInHome(), std::vector<std::string>()) << text;
    EXPECT_FALSE(std::filesystem::exists(fTemp / ".Trash-0")) << text;
  }
}

// Once the run over B's own application became B, B may signal it, but
// reaches nothing root opened or learnt before: its descriptors, its
// environment and its memory stay out of B's reach (the kernel keeps a
// process that left root not dumpable).
TEST_F(UpdaterAskersOwnBundle, WhatRootHeldBeforeTheRunBecameTheAskerIsOutOfTheAskersReach) {
  MakeBsHome();
  fUpToDate = fTemp / "Downloads/Mine.app";
  qorv::testing::MakeSampleBundle(fUpToDate, "2");
  const std::string plain = fUpdaterApp;
  fUpdaterApp = qorv::testing::UpdaterApp();
  bool looked = false;
  const auto asB = [&](pid_t inRun) {
    looked = true;
    const std::string status = qorv::testing::ReadFile("/proc/" + std::to_string(inRun) + "/status");
    EXPECT_NE(status.find("Uid:\t4350\t4350\t4350\t4350"), std::string::npos) << status;
    const std::string folder = "/proc/" + std::to_string(inRun);
    const std::string descriptors = folder + "/fd";
    const std::string environment = folder + "/environ";
    const std::string memory = folder + "/mem";
    const gid_t groups[] = {4351};
    const pid_t child = fork();
    if (child == 0) {
      if (setgroups(1, groups) != 0 || setgid(kGroupB) != 0 || setuid(kUserB) != 0) _exit(10);
      int reached = 0;
      if (open(descriptors.c_str(), O_RDONLY | O_DIRECTORY) >= 0) reached |= 1;
      if (open(environment.c_str(), O_RDONLY) >= 0) reached |= 2;
      if (open(memory.c_str(), O_RDONLY) >= 0) reached |= 4;
      if (ptrace(PTRACE_SEIZE, inRun, nullptr, nullptr) == 0) reached |= 8;
      _exit(reached);
    }
    ASSERT_GT(child, 0);
    int result = 0;
    ASSERT_EQ(waitpid(child, &result, 0), child);
    ASSERT_TRUE(WIFEXITED(result));
    EXPECT_EQ(WEXITSTATUS(result), 0) << "1: its descriptors, 2: its environment, 4: its memory, 8: a trace";
  };
  EXPECT_FALSE(RunThroughSudo({"LANG=C.UTF-8", "QORV_UPDATER_STOP_AT=copy"}, true, asB)) << ErrorOutput();
  fUpdaterApp = plain;
  EXPECT_TRUE(looked);
  EXPECT_EQ(NotBsInHome(), std::vector<std::string>()) << LogText("home/b/logs");
}

}  // namespace
}  // namespace qorv
