// Runs as root that a user started through the real sudo, played by users
// of the test's own: B asks, C is another user. The run acts with B's own
// rights (B's groups, never those of sudo, a set-user-ID tool running with
// root's group), names B only by what no user can set, and restarts the
// application in the environment B handed sudo when it asked.
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/files/OtherUserTestSupport.h"
#include "tests/updater/RestartProbeSupport.h"
#include "tests/updater/SudoTestSupport.h"
#include "tests/updater/UpdaterFixture.h"

namespace qorv {
namespace {

using qorv::testing::ReadFile;
using qorv::testing::RunProgram;
using qorv::testing::RunResult;

constexpr uid_t kB = 4340;
constexpr gid_t kBsOtherGroup = 4342;
constexpr uid_t kC = 4350;

// A shell word for a path.
std::string Quoted(const std::string& inText) {
  std::string quoted = "'";
  for (const char c : inText) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class UpdaterSudoRun : public qorv::testing::UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    std::string reason;
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run sudo and play other users";
    if (!qorv::testing::SudoIsHere()) GTEST_SKIP() << "no sudo or setpriv here";
    if (qorv::testing::InPrivateRootHome(fTemp.Path(), reason).empty()) GTEST_SKIP() << reason;
    if (!qorv::testing::NobodyCanReach(fTemp, reason)) GTEST_SKIP() << reason;
    fUpdaterApp = qorv::testing::BundleForNobody(qorv::testing::PlainUpdaterApp(), reason);
    if (fUpdaterApp.empty()) GTEST_SKIP() << reason;
    fBsUser = {"qorvb", kB, fTemp / "b", {{"qorvbextra", kBsOtherGroup}}};
    fCsUser = {"qorvc", kC, fTemp / "c"};
  }

  // The words run as root in a mount namespace of their own, in exactly
  // the environment given.
  RunResult AsRoot(const std::vector<std::string>& inWords, const std::map<std::string, std::string>& inEnvironment) {
    std::string reason;
    std::vector<std::string> words = qorv::testing::InPrivateRootHome(fTemp.Path(), reason);
    words.insert(words.end(), inWords.begin(), inWords.end());
    qorv::testing::RunOptions options;
    for (const std::string& text : qorv::testing::EnvironmentWith({}))
      options.fEnvironment.emplace(text.substr(0, text.find('=')), "");
    for (const auto& [name, value] : inEnvironment) options.fEnvironment[name] = value;
    return RunProgram(words, options);
  }

  std::string Updater() const { return fUpdaterApp + "/Contents/MacOS/updater"; }
  std::string Errors() const { return ReadFile(fTemp / "errors"); }

  qorv::testing::StagedUser fBsUser;
  qorv::testing::StagedUser fCsUser;
};

// B through sudo, with each way B may reach it: a plain rule, the same
// from a terminal (sudo then runs the command under a monitor process of
// its own), a rule that lets B set the environment with a tool's variable
// B garbled or set to C's user. Whatever the way, the run acts with B's own
// groups: a bundle or a customization file only root's group may read is
// refused as unreadable by B, and what it makes is B's and of B's group.
// The application restarts as B with B's groups in the environment B handed
// sudo (what B's launcher exported before asking), without sudo's own
// variables.
TEST_F(UpdaterSudoRun, ARunBAskedForThroughSudoActsWithBsOwnGroupsAndRestartsInWhatBHandedOver) {
  enum class Way { kPlain, kTerminal, kToolsUserGarbled, kToolsUserNobody, kToolsUserC };
  enum class Input { kNone, kRootsGroupFolder, kRootsGroupClientInfo };
  struct Case {
    const char* fName;
    Way fWay;
    Input fInput;
    const char* fRefusal;  // nullptr: done
  };
  const Case cases[] = {
      {"a plain rule", Way::kPlain, Input::kNone, nullptr},
      {"a plain rule, the up-to-date bundle in a folder only root's group may read", Way::kPlain,
       Input::kRootsGroupFolder, "unreadable"},
      {"a plain rule, a customization file only root's group may read", Way::kPlain, Input::kRootsGroupClientInfo,
       "denied"},
      {"from a terminal", Way::kTerminal, Input::kNone, nullptr},
      {"from a terminal, the up-to-date bundle in a folder only root's group may read", Way::kTerminal,
       Input::kRootsGroupFolder, "unreadable"},
      {"a rule keeping B's variables, sudo's user garbled", Way::kToolsUserGarbled, Input::kNone, "unknown"},
      {"a rule keeping B's variables, sudo's user the name nobody", Way::kToolsUserNobody, Input::kNone, "unknown"},
      // Sudo, still above the run, shows B: B gets no more than B's own.
      {"a rule keeping B's variables, sudo's user C's", Way::kToolsUserC, Input::kNone, nullptr},
  };
  const std::string etc = fTemp / "etc";
  const std::string b = fTemp / "b";
  const std::string name = fBsUser.fName;
  const std::string asB = name + " (" + std::to_string(kB) + ")";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fName);
    if (k.fWay == Way::kTerminal && access("/usr/bin/script", X_OK) != 0) {
      std::printf("[ SKIPPED  ] %s: no script to give sudo a terminal\n", k.fName);
      continue;
    }
    Remake("App.app");
    for (const char* folder : {"b", "private"}) std::filesystem::remove_all(fTemp / folder);
    std::filesystem::create_directories(b);
    ASSERT_EQ(chown(b.c_str(), kB, kB), 0);
    const bool keeps = k.fWay == Way::kToolsUserGarbled || k.fWay == Way::kToolsUserNobody || k.fWay == Way::kToolsUserC;
    qorv::testing::StageUsers(etc, {fBsUser, fCsUser},
                              name + " ALL=(root) NOPASSWD:" + std::string(keeps ? "SETENV:" : "") + " " + Updater());
    if (k.fInput == Input::kRootsGroupFolder) {
      fUpToDate = fTemp / "private/App.app";
      qorv::testing::MakeSampleBundle(fUpToDate, "2");
      ASSERT_EQ(chmod((fTemp / "private").c_str(), 0750), 0);
      fNew = qorv::testing::DescribeTree(fUpToDate);
    }
    const std::string out = fTemp / "out";
    std::filesystem::remove_all(out);
    qorv::testing::MakeProbeProgram(fUpToDate + "/Contents/MacOS/sample", out);
    fNew = qorv::testing::DescribeTree(fUpToDate);
    std::string options = "-n";
    if (k.fWay == Way::kToolsUserGarbled) options += " SUDO_UID=" + std::to_string(kB) + "x";
    if (k.fWay == Way::kToolsUserNobody) options += " SUDO_UID=nobody";
    if (k.fWay == Way::kToolsUserC) options += " SUDO_UID=" + std::to_string(kC);
    std::string run = "sudo " + options + " " + Quoted(Updater()) + " --pid $$ --log-dir " + Quoted(b + "/logs") +
                      " --caller-log 1";
    if (k.fInput == Input::kRootsGroupClientInfo) {
      const std::string info = fTemp / "roots.json";
      std::ofstream(info, std::ios::trunc) << "{\"ip\": \"10.0.0.1\"}";
      ASSERT_EQ(chmod(info.c_str(), 0640), 0);
      run += " --client-info " + Quoted(info);
    }
    run += " " + Quoted(fInstalled) + " " + Quoted(fUpToDate);
    // The launcher's own id, not that of the shell the terminal runs.
    if (k.fWay == Way::kTerminal) run = "script -qec \"" + run + "\" /dev/null";
    // B's launcher exports what the application needs, then asks, and
    // quits once the run waits for it.
    const std::string said = b + "/said";
    std::filesystem::remove(said);
    std::filesystem::remove(said + ".ended");
    const std::string launcher =
        "export DISPLAY=:42 LAUNCHERS_MARK=mine\n"
        "{ " + run + " > " + Quoted(said) + " 2>&1; echo $? > " + Quoted(said + ".ended") +
        "; } < /dev/null > /dev/null 2>&1 &\n"
        "for i in $(seq 600); do grep -q waitquit " + Quoted(said) + " && exit 0; [ -e " + Quoted(said + ".ended") +
        " ] && exit 0; sleep 0.1; done; exit 1\n";
    const RunResult asked = AsRoot(qorv::testing::AsStagedUser(etc, fBsUser,
                                                               {"HOME=" + b, "USER=" + name, "PATH=/usr/bin:/bin"},
                                                               launcher, {"launcher"}),
                                   {});
    ASSERT_EQ(asked.fExit, 0) << asked.fError << ReadFile(said);
    ASSERT_TRUE(qorv::testing::Eventually([&] { return !ReadFile(said + ".ended").empty(); }))
        << ReadFile(said) << LogText("b/logs");
    const std::string ended = ReadFile(said + ".ended");
    const std::string told = ReadFile(said);
    const std::string text = LogText("b/logs");
    if (k.fRefusal != nullptr) {
      EXPECT_EQ(told.find("waitquit"), std::string::npos) << told;
      EXPECT_EQ(ended, "2\n") << told << text;
      ExpectNothingChanged();
      const std::string refusal = k.fRefusal;
      if (refusal == "unknown") {
        EXPECT_NE(told.find("Who started this run as root cannot be told: nothing was changed."), std::string::npos)
            << told;
        EXPECT_FALSE(std::filesystem::exists(b + "/logs"));
      } else if (refusal == "unreadable") {
        // A folder B may not search: told as that alone, before anything
        // in it is looked at.
        EXPECT_NE(text.find("ERROR - " + fUpToDate + " cannot be reached by user " + asB +
                            ", who started this run as root: a folder above it may not be searched by that user, and "
                            "such a run touches only what that user may reach."),
                  std::string::npos)
            << text;
      } else {
        EXPECT_NE(text.find("Permission denied"), std::string::npos) << text;
        EXPECT_EQ(text.find("10.0.0.1"), std::string::npos) << text;
      }
      continue;
    }
    EXPECT_EQ(ended, "0\n") << told << text;
    EXPECT_EQ(qorv::testing::TreeDifferences(fNew, qorv::testing::DescribeTree(fInstalled)), qorv::testing::kSame)
        << text;
    // The rights acted with, as the log names them.
    EXPECT_NE(text.find("INFO - Acting for user " + asB + ", who started this run as root, with that user's rights "
                        "(group " + asB + "; groups " + asB + ", qorvbextra (" + std::to_string(kBsOtherGroup) + "))"),
              std::string::npos)
        << text;
    // What it made for B: B's, of B's group.
    struct stat folder {};
    ASSERT_EQ(stat((b + "/logs").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_uid, kB);
    EXPECT_EQ(folder.st_gid, kB);
    for (const auto& entry : std::filesystem::directory_iterator(b + "/logs")) {
      struct stat file {};
      ASSERT_EQ(lstat(entry.path().c_str(), &file), 0);
      EXPECT_EQ(file.st_uid, kB) << entry.path();
      EXPECT_EQ(file.st_gid, kB) << entry.path();
    }
    const qorv::testing::ProbeReport app = qorv::testing::ReadProbe(out, fInstalled + "/Contents/MacOS/sample");
    ASSERT_TRUE(app.fDone) << text;
    std::string environment;
    for (const std::string& variable : app.fEnvironment) environment += "  " + variable + "\n";
    SCOPED_TRACE("the restarted application's environment:\n" + environment);
    EXPECT_EQ(app.Status("Uid"), "4340\t4340\t4340\t4340");
    EXPECT_EQ(app.Status("Gid"), "4340\t4340\t4340\t4340");
    EXPECT_EQ(app.Status("Groups"), "4340 4342");
    EXPECT_EQ(app.Variable("DISPLAY"), ":42");
    EXPECT_EQ(app.Variable("LAUNCHERS_MARK"), "mine");
    EXPECT_EQ(app.Variable("HOME"), b);
    EXPECT_EQ(app.Variable("USER"), name);
    EXPECT_EQ(app.Variable("LOGNAME"), name);
    for (const std::string& variable : app.fEnvironment) EXPECT_NE(variable.rfind("SUDO_", 0), 0u) << variable;
    WaitForRestartedApplications();
  }
}

// Where no process above the run shows who asked, only what no user can
// set names the asker: B, whose login user was unset, set it to C's and
// ended its sudo (sudo keeps B as its real user, so B may), leaving the run
// to root's processes only; a root process in B's login session with no
// tool's user. Neither acts for C, nor as root's own service: the run stops
// before anything, told on standard error, exit 2. Root's own service (no
// tool's user, no login user) goes on.
TEST_F(UpdaterSudoRun, OnlyWhatNoUserCanSetNamesTheAskerWhereNoProcessShowsOne) {
  enum class Starter { kBEndedItsSudoAsC, kBEndedItsSudoUnderCsReaper, kRootInBsSession, kRootsService };
  struct Case {
    const char* fName;
    Starter fStarter;
    bool fDone;
  };
  const Case cases[] = {
      {"B set its login user to C's and ended its sudo", Starter::kBEndedItsSudoAsC, false},
      // C started B's session under a process of C's that takes in the
      // children of its ended descendants (as a user's service manager
      // does): once B's sudo ended, the run's ancestry shows C.
      {"B ended its sudo under a reaper of C's", Starter::kBEndedItsSudoUnderCsReaper, false},
      {"root in B's login session, no tool's user", Starter::kRootInBsSession, false},
      {"root's own service", Starter::kRootsService, true},
  };
  const std::string etc = fTemp / "etc";
  const std::string c = fTemp / "c";
  const std::string waiter = fTemp / "bin/waiter";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fName);
    Remake("App.app");
    for (const char* folder : {"b", "c", "bin", "logs"}) std::filesystem::remove_all(fTemp / folder);
    std::filesystem::create_directories(fTemp / "b");
    ASSERT_EQ(chown((fTemp / "b").c_str(), kB, kB), 0);
    // C's application in C's own home.
    fInstalled = c + "/App.app";
    qorv::testing::MakeSampleBundle(fInstalled, "1");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(c))
      ASSERT_EQ(lchown(entry.path().c_str(), kC, kC), 0);
    ASSERT_EQ(lchown(c.c_str(), kC, kC), 0);
    ASSERT_EQ(chmod(c.c_str(), 0700), 0);
    fOld = qorv::testing::DescribeTree(fInstalled);
    const std::string logs = k.fStarter == Starter::kRootsService ? fTemp / "logs" : c + "/logs";
    const std::string run = Quoted(Updater()) + " --pid=-1 --log-dir " + Quoted(logs) + " --caller-log 1 " +
                            Quoted(fInstalled) + " " + Quoted(fUpToDate);
    const std::string result = fTemp / "result";
    std::filesystem::remove(result);
    std::filesystem::remove(result + ".out");
    if (k.fStarter == Starter::kBEndedItsSudoAsC || k.fStarter == Starter::kBEndedItsSudoUnderCsReaper) {
      // Root's, run through sudo: it waits until the sudo that started it
      // ended, then runs the updater.
      std::filesystem::create_directories(fTemp / "bin");
      std::ofstream(waiter, std::ios::trunc)
          << "#!/bin/sh\np=$PPID\ntouch " << Quoted(result + ".started") << "\n"
          << "while kill -0 $p 2>/dev/null; do sleep 0.05; done\n"
          << run << " > " << Quoted(result + ".out") << " 2>&1\necho $? > " << Quoted(result) << "\n";
      ASSERT_EQ(chmod(waiter.c_str(), 0755), 0);
      std::filesystem::remove(result + ".started");
      qorv::testing::StageUsers(etc, {fBsUser, fCsUser}, fBsUser.fName + " ALL=(root) NOPASSWD: " + waiter);
      const bool reaper = k.fStarter == Starter::kBEndedItsSudoUnderCsReaper;
      std::string asks = reaper ? "" : "echo " + std::to_string(kC) + " > /proc/self/loginuid || exit 3\n";
      asks += "sudo -n " + Quoted(waiter) + " < /dev/null > /dev/null 2>&1 &\ns=$!\n"
              "for i in $(seq 600); do [ -e " + Quoted(result + ".started") + " ] && break; sleep 0.1; done\n"
              "kill -9 $s || exit 4\nwait $s\n";
      // Under the reaper, B stays until the run ended, so that the reaper
      // waits for the run it took in.
      if (reaper) asks += "for i in $(seq 1200); do [ -e " + Quoted(result) + " ] && break; sleep 0.1; done\n";
      asks += "exit 0\n";
      std::vector<std::string> words = qorv::testing::AsStagedUser(
          etc, fBsUser, {"HOME=" + fTemp.Path() + "/b", "PATH=/usr/bin:/bin"}, asks, {"asks"});
      if (reaper) {
        // Root makes itself a reaper, starts B's words, then becomes C
        // wholly and reaps until no child is left.
        const std::vector<std::string> head = {
            "/usr/bin/perl", "-e",
            "syscall($ARGV[0], 36, 1, 0, 0, 0) == 0 or exit 5;\n"
            "my $pid = fork(); defined $pid or exit 6;\n"
            "if ($pid == 0) { exec @ARGV[2 .. $#ARGV] or exit 7 }\n"
            "exec 'setpriv', \"--reuid=$ARGV[1]\", \"--regid=$ARGV[1]\", '--clear-groups', '--', '/usr/bin/perl', '-e',\n"
            "  'my $b = 0; while ((my $p = wait()) != -1) { $b = $? if $p == $ARGV[0] } exit($b >> 8)', $pid;\n",
            std::to_string(SYS_prctl), std::to_string(kC)};
        words.insert(words.begin(), head.begin(), head.end());
      }
      const RunResult asked = AsRoot(words, {});
      if (asked.fExit == 3) {
        std::printf("[ SKIPPED  ] %s: B may not set its login user here\n", k.fName);
        continue;
      }
      ASSERT_EQ(asked.fExit, 0) << asked.fError;
    } else {
      std::string script = "exec " + run + " > " + Quoted(result + ".out") + " 2>&1";
      if (k.fStarter == Starter::kRootInBsSession)
        script = "echo " + std::to_string(kB) + " > /proc/self/loginuid || exit 3\n" + script;
      qorv::testing::StageUsers(etc, {fBsUser, fCsUser}, "");
      const RunResult started = AsRoot(
          qorv::testing::AsRootWithStagedUsers(etc, "sh -c \"$0\"; echo $? > \"$1\"", {script, result}),
          {{"LANG", "C.UTF-8"}});
      ASSERT_EQ(started.fExit, 0) << started.fError;
      if (ReadFile(result) == "3\n") {
        std::printf("[ SKIPPED  ] %s: no login user may be set here\n", k.fName);
        continue;
      }
    }
    ASSERT_TRUE(qorv::testing::Eventually([&] { return !ReadFile(result).empty(); })) << ReadFile(result + ".out");
    const std::string told = ReadFile(result + ".out");
    if (k.fDone) {
      EXPECT_EQ(ReadFile(result), "0\n") << told << LogText("logs");
      EXPECT_EQ(qorv::testing::TreeDifferences(fNew, qorv::testing::DescribeTree(fInstalled)), qorv::testing::kSame);
      WaitForRestartedApplications();
      continue;
    }
    EXPECT_EQ(ReadFile(result), "2\n") << told;
    EXPECT_EQ(told.find("waitquit"), std::string::npos) << told;
    EXPECT_NE(told.find("Who started this run as root cannot be told: nothing was changed."), std::string::npos)
        << told;
    // C's application and home as they were: no log folder made there.
    EXPECT_EQ(qorv::testing::TreeDifferences(fOld, qorv::testing::DescribeTree(fInstalled)), qorv::testing::kSame);
    EXPECT_FALSE(std::filesystem::exists(logs));
  }
}

// What B is told, through sudo, says what happened: with no caller named,
// that none was (not that a caller is no process of B's); with a process of
// B's that is not above the run, that it is not the one that asked (not
// that B did not ask); a log folder B may not make, that it was tried with
// B's rights.
TEST_F(UpdaterSudoRun, WhatBIsToldThroughSudoSaysWhatHappened) {
  enum class Shape { kNoCaller, kBsProcessBeside, kLogsWhereBMayNotWrite };
  struct Case {
    const char* fName;
    Shape fShape;
    std::string fTold;  // a line of standard error; {pid}: the process named
    int fExit;
  };
  const std::string asB = fBsUser.fName + " (" + std::to_string(kB) + ")";
  const Case cases[] = {
      {"no --pid", Shape::kNoCaller,
       "error: user " + asB + " started this run as root, and no caller was named (--pid): the application will not "
       "be restarted\n", 2},
      {"--pid of a process of B's beside the run", Shape::kBsProcessBeside,
       "error: process {pid} of user " + asB + " is not the process that asked for this update (it is not among the "
       "processes this update was started from): the application will not be restarted\n", 2},
      {"a log folder where B may make none", Shape::kLogsWhereBMayNotWrite,
       ": Permission denied, tried with the rights of user " + asB + ", who started this run as root", 2},
  };
  const std::string etc = fTemp / "etc";
  const std::string b = fTemp / "b";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fName);
    Remake("App.app");
    std::filesystem::remove_all(b);
    std::filesystem::create_directories(b);
    ASSERT_EQ(chown(b.c_str(), kB, kB), 0);
    std::filesystem::create_directories(fTemp / "roots");
    qorv::testing::StageUsers(etc, {fBsUser}, fBsUser.fName + " ALL=(root) NOPASSWD: " + Updater());
    const std::string logs = k.fShape == Shape::kLogsWhereBMayNotWrite ? fTemp / "roots/nologin" : b + "/logs";
    std::string script = "sudo -n " + Quoted(Updater()) + " --log-dir " + Quoted(logs);
    if (k.fShape == Shape::kBsProcessBeside) script = "sleep 2 &\necho $! > " + Quoted(b + "/beside") + "\n" + script + " --pid $!";
    if (k.fShape == Shape::kLogsWhereBMayNotWrite) script += " --pid $$";
    script += " " + Quoted(fInstalled) + " " + Quoted(fUpToDate) + " < /dev/null 2> " + Quoted(b + "/said") +
              "\necho $? > " + Quoted(b + "/said.ended") + "\n";
    const RunResult asked = AsRoot(
        qorv::testing::AsStagedUser(etc, fBsUser, {"HOME=" + b, "PATH=/usr/bin:/bin"}, script, {"asks"}), {});
    ASSERT_EQ(asked.fExit, 0) << asked.fError;
    std::string told = k.fTold;
    const size_t pid = told.find("{pid}");
    if (pid != std::string::npos) {
      std::string beside = ReadFile(b + "/beside");
      while (!beside.empty() && beside.back() == '\n') beside.pop_back();
      told.replace(pid, 5, beside);
    }
    const std::string said = ReadFile(b + "/said");
    EXPECT_EQ(ReadFile(b + "/said.ended"), std::to_string(k.fExit) + "\n") << said;
    EXPECT_NE(said.find(told), std::string::npos) << said;
    for (const char* wrong : {"did not ask", "administrator", "its caller is no process"})
      EXPECT_EQ(said.find(wrong), std::string::npos) << wrong << "\n" << said;
    WaitForRestartedApplications();
  }
}

}  // namespace
}  // namespace qorv
