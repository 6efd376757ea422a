// The restart and the environment of a run as root, end to end, played
// by real processes of three users: root runs the updater, C ran the
// application that called it, B is another user. The restarted application
// runs as the caller's user in the caller's environment when that user
// asked for the run (its process is an ancestor of the run, through
// processes of its own or of root's only), or, when the caller was root or
// there was none, as root in a short fixed environment, at "/" with umask
// 022; for a caller of another user that did not ask, not at all. A run as
// root uses nothing the environment it was handed names. A restart that
// fails says why, in words, and where the old bundle is.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unicode/uvernum.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PlatformQuitRequest.h"
#include "tests/files/OtherUserTestSupport.h"
#include "tests/updater/CoreFileSupport.h"
#include "tests/updater/CallerProcessSupport.h"
#include "tests/updater/RestartProbeSupport.h"
#include "tests/updater/RootRunFixture.h"
#include "tests/updater/SudoTestSupport.h"
#include "tests/updater/UpdaterFixture.h"

namespace qorv {
namespace {

using qorv::testing::BackgroundProgram;
using qorv::testing::CoreFilesIn;
using qorv::testing::WithCoreFiles;
using qorv::testing::ProbeReport;
using qorv::testing::ReadFile;
using qorv::testing::RunOptions;
using qorv::testing::RunProgram;
using qorv::testing::RunResult;
using qorv::testing::UserText;

using qorv::testing::kB;
using qorv::testing::kC;
using qorv::testing::kCallersUmask;
using qorv::testing::kRoot;
using qorv::testing::kUserB;
using qorv::testing::kUserC;
using qorv::testing::UpdaterRootRun;

// The "Groups" line of /proc/<pid>/status ("" for none).
std::string GroupsOf(const std::string& inPid) {
  std::istringstream status(ReadFile("/proc/" + inPid + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Groups:", 0) == 0) {
      const size_t value = line.find_first_not_of(" \t", 7);
      std::string groups = value == std::string::npos ? "" : line.substr(value);
      while (!groups.empty() && groups.back() == ' ') groups.pop_back();
      return groups;
    }
  }
  return "<none>";
}

// Each limit of a /proc/<pid>/limits text, by its name: "soft hard".
std::map<std::string, std::string> LimitsOf(const std::string& inText) {
  std::map<std::string, std::string> limits;
  std::istringstream lines(inText);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    // The name fills the first 26 columns.
    std::string name = line.substr(0, 26);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    std::istringstream values(line.size() > 26 ? line.substr(26) : std::string());
    std::string soft, hard;
    values >> soft >> hard;
    limits[name] = soft + " " + hard;
  }
  return limits;
}

// Whether this process may raise a hard limit (CAP_SYS_RESOURCE).
bool RaisesHardLimits() {
  std::istringstream status(ReadFile("/proc/self/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> CAP_SYS_RESOURCE & 1) != 0;
  }
  return false;
}

// Each limit of inLimits ("soft hard") at most the hard one of inBound.
std::map<std::string, std::string> AtMost(std::map<std::string, std::string> inLimits,
                                          const std::map<std::string, std::string>& inBound) {
  const auto number = [](const std::string& inText) {
    return inText == "unlimited" ? ~0ull : std::stoull(inText);
  };
  for (auto& [name, limit] : inLimits) {
    const auto bound = inBound.find(name);
    if (bound == inBound.end()) continue;
    const std::string hard = bound->second.substr(bound->second.find(' ') + 1);
    std::string soft = limit.substr(0, limit.find(' ')), own = limit.substr(limit.find(' ') + 1);
    if (number(own) > number(hard)) own = hard;
    if (number(soft) > number(own)) soft = own;
    limit = soft + " " + own;
  }
  return inLimits;
}

// Every kind of caller a run may be given, each a real process; the run,
// started by the test or by the caller through a process of root's as sudo
// starts it, in an environment, umask and folder the run hands on only to
// an application restarted as the user who asked for it.
TEST_F(UpdaterRootRun, TheRestartRunsAsTheCallersUserInItsEnvironmentElseAsRootInAFixedOne) {
  std::string reason;
  if (!qorv::testing::NobodyCanReach(fTemp, reason)) GTEST_SKIP() << reason;
  using Shape = qorv::testing::UsersProcess::Shape;
  const std::string attacker = fTemp / "c";
  enum class Caller {
    kAsked,          // C's process -> root's -> the run
    kAskedThroughB,  // C's process -> B's (su B) -> root's -> the run
    kBsRootTool,     // C's process -> root's (su) -> B's turned root's (exec sudo) -> the run
    kNotAsked,       // a process of C's beside the run
    kThreadOfC,      // a thread of such a process
    kZombieOfC,      // a process of C's that ended, not collected
    kRoot,           // a process of root's beside the run
    kNone            // --pid=-1
  };
  enum class Restart { kAsC, kAsRoot, kNotAtAll };
  struct Case {
    const char* fName;
    Caller fCaller;
    Restart fRestart;
    const char* fClosed = "";  // the standard streams the run starts without
  };
  // A stream the caller closed would be the first file the run opens, the
  // one that hands the caller's environment on among them.
  const Case cases[] = {
      {"C asked for the run", Caller::kAsked, Restart::kAsC},
      {"C asked for the run with its input closed", Caller::kAsked, Restart::kAsC, "<&-"},
      {"C asked for the run with its input and error output closed", Caller::kAsked, Restart::kAsC, "<&- 2>&-"},
      {"B asked for the run from C's process", Caller::kAskedThroughB, Restart::kNotAtAll},
      {"B asked for the run from C's process through a tool of root's it executed", Caller::kBsRootTool,
       Restart::kNotAtAll},
      {"a process of C's that did not ask, and quits in the wait", Caller::kNotAsked, Restart::kNotAtAll},
      {"a thread of a process of C's that did not ask", Caller::kThreadOfC, Restart::kNotAtAll},
      {"a zombie of C's", Caller::kZombieOfC, Restart::kAsRoot},
      {"a caller of root", Caller::kRoot, Restart::kAsRoot},
      {"no caller", Caller::kNone, Restart::kAsRoot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake("App.app");
    // A log folder whoever asked may write in, as /tmp.
    MakeLogFolderForAnyone();
    const std::string out = fTemp / "out";
    std::filesystem::remove_all(out);
    const std::string program = fUpToDate + "/Contents/MacOS/sample";
    qorv::testing::MakeProbeProgram(program, out);
    const std::string work = fTemp / "work";
    std::filesystem::create_directories(work);
    const std::map<std::string, std::string> environment = {
        {"CALLERS_MARK", "kept for the caller"},
        {"HOME", attacker + "/home"},
        {"PATH", attacker + "/bin:/usr/bin:/bin"},
        {"LD_PRELOAD", attacker + "/preload.so"},
        {"GCONV_PATH", attacker + "/gconv"},
        {"TMPDIR", attacker + "/tmp"},
        {"LANG", "C.UTF-8"},
        {"XDG_DATA_HOME", attacker + "/data"},
    };
    const std::vector<std::string> args = {"--log-dir", fTemp / "logs", "--caller-log", "1"};
    int exit = -1;
    std::string caller = "-1";
    std::string callersGroups = GroupsOf(std::to_string(getpid()));
    if (c.fCaller == Caller::kBsRootTool && access(qorv::testing::kPython, X_OK) != 0) {
      std::printf("[ SKIPPED  ] %s: no %s to stand for the tool\n", c.fName, qorv::testing::kPython);
      continue;
    }
    if (c.fCaller == Caller::kAsked || c.fCaller == Caller::kAskedThroughB || c.fCaller == Caller::kBsRootTool) {
      std::vector<qorv::testing::TestIdentity> chain = {kC, kRoot};
      if (c.fCaller == Caller::kAskedThroughB) chain.insert(chain.begin() + 1, kB);
      if (c.fCaller == Caller::kBsRootTool) chain.push_back(kRoot);
      // The run gets what a tool of root's such as sudo makes for root,
      // naming the user who executed it; the caller's process has its own.
      const std::string asker = std::to_string(c.fCaller == Caller::kAskedThroughB ? kUserB : kUserC);
      const std::map<std::string, std::string> madeForRoot = {
          {"HOME", fRootHome},         {"USER", "root"},    {"LOGNAME", "root"},
          {"MAIL", "/var/mail/root"}, {"SUDO_UID", asker}, {"CALLERS_MARK", "made for root"}};
      const std::optional<int> ended =
          RunAskedFor(chain, args, madeForRoot, work, c.fClosed,
                      c.fCaller == Caller::kBsRootTool ? std::optional<uid_t>(kUserB) : std::nullopt, environment);
      ASSERT_TRUE(ended) << ErrorOutput() << LogText();
      exit = *ended;
      caller = std::to_string(fAskingChain.at(0));
    } else {
      std::optional<qorv::testing::UsersProcess> users;
      std::optional<BackgroundProgram> roots;
      if (c.fCaller == Caller::kRoot) {
        roots.emplace(std::vector<std::string>{"/bin/sleep", "300"}, std::map<std::string, std::string>{});
        caller = std::to_string(roots->Pid());
        callersGroups = GroupsOf(caller);
      } else if (c.fCaller != Caller::kNone) {
        users.emplace(kC, c.fCaller == Caller::kThreadOfC    ? Shape::kLivesWithThread
                          : c.fCaller == Caller::kZombieOfC ? Shape::kEnds
                                                             : Shape::kLives);
        ASSERT_GT(users->Pid(), 0);
        caller = std::to_string(c.fCaller == Caller::kThreadOfC ? users->ThreadId() : users->Pid());
      }
      RunOptions options;
      pid_t updater = -1;
      options.fPid = &updater;
      options.fDetach = true;
      options.fUntilOutput = "waitquit,-1\n";
      std::vector<std::string> callerArgs = args;
      callerArgs.push_back("--pid=" + caller);
      RunAsRoot(callerArgs, environment, work, options, c.fClosed);
      // The caller quits in the run's wait.
      if (roots) {
        kill(roots->Pid(), SIGKILL);
        roots->Wait();
      }
      if (users && c.fCaller != Caller::kZombieOfC) users->End();
      int status = 0;
      while (updater > 0 && waitpid(updater, &status, 0) < 0 && errno == EINTR) {
      }
      exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      if (c.fCaller == Caller::kThreadOfC) caller = std::to_string(users->Pid());
    }
    // The old bundle went to the trash of the install folder's mount, never
    // to the data folder the environment named.
    EXPECT_TRUE(std::filesystem::exists(MountTrashed())) << LogText();
    EXPECT_FALSE(std::filesystem::exists(attacker + "/data")) << LogText();

    if (c.fRestart == Restart::kNotAtAll) {
      EXPECT_EQ(exit, 2) << LogText();
      std::string why = "it is not among the processes this update was started from";
      if (c.fCaller == Caller::kAskedThroughB)
        why = "process " + std::to_string(fAskingChain.at(1)) + " between them runs as user " + UserText(kUserB);
      if (c.fCaller == Caller::kBsRootTool)
        why = "process " + std::to_string(fAskingChain.at(2)) + " between them was started by user " +
              UserText(kUserB);
      const std::string told = caller + " of user " + UserText(kUserC) + " did not ask for this update (" + why + ")";
      EXPECT_TRUE(Logged("WARN - Process " + told + ": the application will not be restarted ()")) << LogText();
      EXPECT_TRUE(Logged("INFO - The application is not restarted: process " + told + " ()")) << LogText();
      // The notice, which nobody answers, in the log.
      EXPECT_NE(LogText().find("WARN - The application was updated, but not restarted: process " + caller + " of user " +
                               UserText(kUserC) + ", given as its caller, did not ask for this update (" + why +
                               ")."),
                std::string::npos)
          << LogText();
      EXPECT_EQ(LogText().find("Restarting installed application"), std::string::npos) << LogText();
      EXPECT_FALSE(std::filesystem::exists(out + "/done"));
      continue;
    }
    if (c.fCaller == Caller::kZombieOfC) {
      EXPECT_TRUE(Logged("WARN - Process " + caller + " had already quit when the update started ()")) << LogText();
    }
    EXPECT_EQ(exit, 0) << ErrorOutput() << LogText();
    const ProbeReport app = qorv::testing::ReadProbe(out, fInstalled + "/Contents/MacOS/sample");
    ASSERT_TRUE(app.fDone) << LogText();
    std::string environ;
    for (const std::string& text : app.fEnvironment) environ += "  " + text + "\n";
    SCOPED_TRACE("the restarted application's environment:\n" + environ);
    if (c.fRestart == Restart::kAsC) {
      const std::string user = std::to_string(kUserC);
      const std::string users = user + "\t" + user + "\t" + user + "\t" + user;
      EXPECT_EQ(app.Status("Uid"), users);
      EXPECT_EQ(app.Status("Gid"), users);
      EXPECT_EQ(app.Status("Groups"), "4311 4312");
      EXPECT_EQ(app.Status("CapEff"), "0000000000000000");
      EXPECT_EQ(app.Status("CapPrm"), "0000000000000000");
      // The environment the caller's process had, nothing of what was made
      // for root; the umask and folder the run was handed.
      for (const auto& [name, value] : environment) EXPECT_EQ(app.Variable(name), value) << name;
      for (const std::string& text : app.fEnvironment) {
        const std::string name = text.substr(0, text.find('='));
        EXPECT_TRUE(environment.count(name) != 0) << text;
      }
      EXPECT_TRUE(Logged("INFO - The application restarts as the caller's user " + UserText(kUserC) + " (group " + user +
                         "; groups 4311, 4312), in the environment and process state its process " + caller + " had ()"))
          << LogText();
      EXPECT_EQ(app.Status("Umask"), std::string("0") + kCallersUmask);
      EXPECT_EQ(app.fWorkingFolder, work);
    } else {
      EXPECT_EQ(app.Status("Uid"), "0\t0\t0\t0");
      EXPECT_EQ(app.Status("Gid"), "0\t0\t0\t0");
      EXPECT_EQ(app.Status("Groups"), callersGroups);
      // A short fixed environment: nothing the run was handed that names
      // a path or is no setting of the locale or the display.
      EXPECT_EQ(app.Variable("CALLERS_MARK"), "<unset>");
      for (const char* name : {"LD_PRELOAD", "GCONV_PATH", "TMPDIR"}) EXPECT_EQ(app.Variable(name), "<unset>") << name;
      EXPECT_EQ(app.Variable("HOME"), fRootHome);
      EXPECT_EQ(app.Variable("XDG_DATA_HOME"), fRootHome + "/.local/share");
      EXPECT_EQ(app.Variable("PATH"), "/usr/local/bin:/usr/bin:/bin");
      EXPECT_EQ(app.Variable("LANG"), "C.UTF-8");
      EXPECT_EQ(app.Status("Umask"), "0022");
      EXPECT_EQ(app.fWorkingFolder, "/");
    }
    // Its standard streams on /dev/null, and nothing else of the updater's.
    EXPECT_EQ(app.fDescriptors, (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"}));
    WaitForRestartedApplications();
  }
}

// A run as root that a user started acts for that user with that user's
// authority, whatever --pid names: it replaces only an application of
// root's or of that user, in a folder of one of them, and installs only
// what that user may read; a run nobody started (root's own service) acts
// as root. Each refusal names the rule and the owner, before the wait.
TEST_F(UpdaterRootRun, ARunAUserStartedReplacesOnlyWhatThatUserMayAskFor) {
  std::string reason;
  if (!qorv::testing::NobodyCanReach(fTemp, reason)) GTEST_SKIP() << reason;
  enum class Starter {
    kBThroughSudo,      // B's process -> root's -> the run
    kBThroughRootTool,  // B's process -> a tool of root's B executed -> the run
    kRootsService,      // root's own process, --pid=-1
    kBNamingC,          // as kBThroughSudo, --pid naming a process of C's
    kBsSessionCut,      // root's processes only above the run, in B's login session (B ended its sudo)
    kSudoForBCut,       // root's processes only above the run, in no login session, sudo's for B (B ended its
                        // processes, as it ends a shell that started pkexec, which leaves no process of its own)
    kPkexecForBCut      // the same, pkexec's for B
  };
  enum class Bundles {
    kRootsInRootsFolder,
    kBs,
    kCsInItsHome,
    kRootsPrivate,      // the up-to-date one in a folder only root may enter
    kRootsUnsearchable,  // the up-to-date one holding a folder others may list, not enter
    kRootsInCsHome,      // the outdated one root's, in a folder of root's in C's home
    kRootsForBsGroup,    // the up-to-date one holding a file only a group of B's may read
    kRootsForCsGroup     // the same for a group of C's, which B is not in
  };
  struct Case {
    const char* fName;
    Starter fStarter;
    Bundles fBundles;
    const char* fRefusal;  // nullptr: done
  };
  const std::string b = std::to_string(kUserB);
  const std::string c = std::to_string(kUserC);
  const Case cases[] = {
      {"B through sudo, root's application", Starter::kBThroughSudo, Bundles::kRootsInRootsFolder, nullptr},
      {"B through sudo, B's application", Starter::kBThroughSudo, Bundles::kBs, nullptr},
      {"B through sudo, C's application in C's home", Starter::kBThroughSudo, Bundles::kCsInItsHome, "C"},
      {"B through sudo, root's private up-to-date application", Starter::kBThroughSudo, Bundles::kRootsPrivate,
       "private"},
      {"B through sudo, root's up-to-date application with a folder B may not enter", Starter::kBThroughSudo,
       Bundles::kRootsUnsearchable, "unsearchable"},
      // C may rename what lies in its home: the install path is C's to name.
      {"B through sudo, root's application in a folder of root's in C's home", Starter::kBThroughSudo,
       Bundles::kRootsInCsHome, "C's home"},
      {"B naming C's process, root's application in a folder of root's in C's home", Starter::kBNamingC,
       Bundles::kRootsInCsHome, "C's home"},
      {"root's service, root's application in a folder of root's in C's home", Starter::kRootsService,
       Bundles::kRootsInCsHome, nullptr},
      // B's groups are those of B's process, supplementary ones included.
      {"B through sudo, root's up-to-date application B reads through a group of its own", Starter::kBThroughSudo,
       Bundles::kRootsForBsGroup, nullptr},
      {"B through sudo, root's up-to-date application only a group of C's may read", Starter::kBThroughSudo,
       Bundles::kRootsForCsGroup, "group"},
      {"B through a tool of root's, C's application", Starter::kBThroughRootTool, Bundles::kCsInItsHome, "C"},
      {"B through a tool of root's, root's private up-to-date application", Starter::kBThroughRootTool,
       Bundles::kRootsPrivate, "private"},
      {"B through a tool of root's, B's application", Starter::kBThroughRootTool, Bundles::kBs, nullptr},
      {"root's service, root's application", Starter::kRootsService, Bundles::kRootsInRootsFolder, nullptr},
      {"root's service, B's application", Starter::kRootsService, Bundles::kBs, nullptr},
      {"root's service, C's application", Starter::kRootsService, Bundles::kCsInItsHome, nullptr},
      {"root's service, root's private up-to-date application", Starter::kRootsService, Bundles::kRootsPrivate,
       nullptr},
      {"B naming C's process, root's application", Starter::kBNamingC, Bundles::kRootsInRootsFolder, nullptr},
      {"B naming C's process, B's application", Starter::kBNamingC, Bundles::kBs, nullptr},
      {"B naming C's process, C's application", Starter::kBNamingC, Bundles::kCsInItsHome, "C"},
      {"B naming C's process, root's private up-to-date application", Starter::kBNamingC, Bundles::kRootsPrivate,
       "private"},
      // B is no user the system lists: its groups cannot be told.
      {"B's login session without B's processes, C's application", Starter::kBsSessionCut, Bundles::kCsInItsHome,
       "unknown"},
      {"B's login session without B's processes, root's application", Starter::kBsSessionCut,
       Bundles::kRootsInRootsFolder, "unknown"},
      {"sudo for B without B's processes nor a login session, C's application", Starter::kSudoForBCut,
       Bundles::kCsInItsHome, "unknown"},
      {"pkexec for B without B's processes nor a login session, root's application", Starter::kPkexecForBCut,
       Bundles::kRootsInRootsFolder, "unknown"},
  };
  // A login sets the session's user once; root may set it for a process
  // that has none.
  const std::string login = "echo " + b + " > /proc/self/loginuid";
  const bool logins = RunCommandAsRoot({"/bin/sh", "-c", login}, {}, "/").fExit == 0;
  const auto own = [](const std::string& inPath, uid_t inUser) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(inPath))
      ASSERT_EQ(lchown(entry.path().c_str(), inUser, inUser), 0) << entry.path();
    ASSERT_EQ(lchown(inPath.c_str(), inUser, inUser), 0) << inPath;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fName);
    if (k.fStarter == Starter::kBThroughRootTool && access(qorv::testing::kPython, X_OK) != 0) {
      std::printf("[ SKIPPED  ] %s: no %s to stand for the tool\n", k.fName, qorv::testing::kPython);
      continue;
    }
    if (k.fStarter == Starter::kBsSessionCut && !logins) {
      std::printf("[ SKIPPED  ] %s: no login user may be set here\n", k.fName);
      continue;
    }
    Remake("App.app");
    for (const char* folder : {"b", "c", "private", ".Trash-4320"}) std::filesystem::remove_all(fTemp / folder);
    // B's logs in B's folder, root's in root's.
    std::filesystem::create_directories(fTemp / "b");
    own(fTemp / "b", kUserB);
    const bool cut = k.fStarter == Starter::kBsSessionCut || k.fStarter == Starter::kSudoForBCut ||
                     k.fStarter == Starter::kPkexecForBCut;
    const bool bAsks = k.fStarter != Starter::kRootsService && !cut;
    const std::string logs = bAsks ? "b/logs" : "logs";
    // Over B's own application, a run B started is B's plain run: B, with no
    // home of its own, trashes in the mount's trash of its own.
    const bool bsOwn = bAsks && k.fBundles == Bundles::kBs;
    if (k.fBundles == Bundles::kBs) {
      fInstalled = fTemp / "b/Apps/App.app";
      qorv::testing::MakeSampleBundle(fInstalled, "1");
      own(fTemp / "b/Apps", kUserB);
      std::filesystem::create_directories(fTemp / ".Trash-4320");
      own(fTemp / ".Trash-4320", kUserB);
      ASSERT_EQ(chmod((fTemp / ".Trash-4320").c_str(), 0700), 0);
    } else if (k.fBundles == Bundles::kCsInItsHome) {
      fInstalled = fTemp / "c/App.app";
      qorv::testing::MakeSampleBundle(fInstalled, "1");
      own(fTemp / "c", kUserC);
      // Others may pass through, not list: B reaches the path, and meets
      // the owner's rule (a home B may not enter is told as that alone).
      chmod((fTemp / "c").c_str(), 0711);
    } else if (k.fBundles == Bundles::kRootsInCsHome) {
      fInstalled = fTemp / "c/Apps/App.app";
      qorv::testing::MakeSampleBundle(fInstalled, "1");
      ASSERT_EQ(lchown((fTemp / "c").c_str(), kUserC, kUserC), 0);
      chmod((fTemp / "c").c_str(), 0711);
    } else if (k.fBundles == Bundles::kRootsForBsGroup || k.fBundles == Bundles::kRootsForCsGroup) {
      const gid_t group = k.fBundles == Bundles::kRootsForBsGroup ? kB.fGroups.at(0) : kC.fGroups.at(0);
      ASSERT_EQ(chown((fUpToDate + "/Contents/Info.plist").c_str(), 0, group), 0);
      ASSERT_EQ(chmod((fUpToDate + "/Contents/Info.plist").c_str(), 0640), 0);
    } else if (k.fBundles == Bundles::kRootsPrivate) {
      fUpToDate = fTemp / "private/App.app";
      qorv::testing::MakeSampleBundle(fUpToDate, "2");
      chmod((fTemp / "private").c_str(), 0700);
    } else if (k.fBundles == Bundles::kRootsUnsearchable) {
      ASSERT_EQ(chmod((fUpToDate + "/Contents/Resources").c_str(), 0744), 0);
    }
    fOld = qorv::testing::DescribeTree(fInstalled);
    fNew = qorv::testing::DescribeTree(fUpToDate);
    const std::vector<std::string> args = {"--log-dir", fTemp / logs, "--caller-log", "1"};
    std::optional<int> exit;
    bool waited = false;
    if (k.fStarter == Starter::kRootsService || cut) {
      std::vector<std::string> command = RunCommand({"--log-dir", fTemp / logs, "--caller-log", "1", "--pid=-1"});
      if (k.fStarter == Starter::kBsSessionCut)
        command.insert(command.begin(), {"/bin/sh", "-c", login + " && exec \"$@\"", "sh"});
      // What the tool that made the run root's leaves in its environment.
      std::map<std::string, std::string> environment = {{"LANG", "C.UTF-8"}};
      if (k.fStarter == Starter::kSudoForBCut) environment.insert({{"SUDO_UID", b}, {"SUDO_USER", "b"}});
      if (k.fStarter == Starter::kPkexecForBCut) environment.insert({"PKEXEC_UID", b});
      RunResult run = RunCommandAsRoot(command, environment, "/");
      exit = run.fExit;
      waited = run.fOutput.find("waitquit,-1") != std::string::npos;
      std::ofstream(fTemp / "errors", std::ios::trunc) << run.fOutput << run.fError;
    } else {
      std::optional<qorv::testing::UsersProcess> cs;
      std::vector<std::string> words = args;
      if (k.fStarter == Starter::kBNamingC) {
        cs.emplace(kC, qorv::testing::UsersProcess::Shape::kLives);
        ASSERT_GT(cs->Pid(), 0);
        words.push_back("--pid=" + std::to_string(cs->Pid()));
      } else {
        words.push_back("--pid={caller}");
      }
      qorv::testing::AskedRun run({kB, kRoot}, RunWords(words, "/"), {"LANG=C.UTF-8"}, fTemp / "errors",
                                  k.fStarter == Starter::kBThroughRootTool ? std::optional<uid_t>(kUserB)
                                                                           : std::nullopt);
      ASSERT_TRUE(run.Start());
      waited = run.WaitForOutput("waitquit,-1\n");
      if (waited) {
        if (cs) cs->End();
        run.QuitCaller();
      }
      exit = run.WaitForRun();
    }
    ASSERT_TRUE(exit) << ErrorOutput() << LogText(logs);
    if (k.fRefusal == nullptr) {
      EXPECT_TRUE(waited) << ErrorOutput() << LogText(logs);
      // The copy is B's where the run became B.
      qorv::testing::Tree expected = fNew;
      for (auto& [name, state] : expected) {
        if (bsOwn) state.fUser = state.fGroup = kUserB;
      }
      EXPECT_EQ(qorv::testing::TreeDifferences(expected, qorv::testing::DescribeTree(fInstalled)), qorv::testing::kSame)
          << LogText(logs);
      // A caller of another user that did not ask gets no restart.
      EXPECT_EQ(*exit, k.fStarter == Starter::kBNamingC ? 2 : 0) << ErrorOutput() << LogText(logs);
      continue;
    }
    EXPECT_FALSE(waited) << LogText(logs);
    EXPECT_EQ(*exit, 2) << LogText(logs);
    ExpectNothingChanged();
    const std::string text = LogText(logs);
    if (std::string(k.fRefusal) == "unknown") {
      EXPECT_NE(ErrorOutput().find("Who started this run as root cannot be told: nothing was changed."),
                std::string::npos)
          << ErrorOutput();
    } else if (std::string(k.fRefusal) == "unsearchable") {
      EXPECT_NE(text.find("ERROR - " + fUpToDate + "/Contents/Resources, of user root (0), cannot be read by user " + b +
                          ", who started this run as root: it installs only what that user may read (Permission "
                          "denied)."),
                std::string::npos)
          << text;
    } else if (std::string(k.fRefusal) == "group") {
      EXPECT_NE(text.find("ERROR - " + fUpToDate + "/Contents/Info.plist, of user root (0), cannot be read by user " +
                          b + ", who started this run as root: it installs only what that user may read (Permission "
                          "denied)."),
                std::string::npos)
          << text;
    } else if (std::string(k.fRefusal) == "C's home") {
      EXPECT_NE(text.find("ERROR - " + fTemp.Path() + "/c belongs to user " + c + ": a run as root that user " + b +
                          " started replaces only an application of root's or of user " + b +
                          ", in a folder of one of them."),
                std::string::npos)
          << text;
    } else if (std::string(k.fRefusal) == "C") {
      EXPECT_NE(text.find("ERROR - " + fInstalled + " belongs to user " + c + ": a run as root that user " +
                          b + " started replaces only an application of root's or of user " + b +
                          ", in a folder of one of them."),
                std::string::npos)
          << text;
    } else {
      // Below a folder B may not search: told as that alone.
      EXPECT_NE(text.find("ERROR - " + fUpToDate + " cannot be reached by user " + b +
                          ", who started this run as root: a folder above it may not be searched by that user, and "
                          "such a run touches only what that user may reach."),
                std::string::npos)
          << text;
    }
  }
}

// A run as root that a user started never starts the application as root,
// whatever --pid names (a process of root's, or none): the application is
// one that user chose, and would run with root's rights whatever that user
// put at its path, or beside it, meanwhile. It is updated and not restarted,
// told in words.
TEST_F(UpdaterRootRun, ARunAUserStartedNeverStartsTheApplicationAsRoot) {
  std::string reason;
  if (!qorv::testing::NobodyCanReach(fTemp, reason)) GTEST_SKIP() << reason;
  struct Case {
    const char* fName;
    bool fRootsCaller;  // else --pid=-1
  };
  const Case cases[] = {
      {"B naming a process of root's", true},
      {"B naming no process", false},
  };
  const std::string b = UserText(kUserB);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fName);
    Remake("App.app");
    MakeLogFolderForAnyone();
    const std::string out = fTemp / "out";
    std::filesystem::remove_all(out);
    qorv::testing::MakeProbeProgram(fUpToDate + "/Contents/MacOS/sample", out);
    fNew = qorv::testing::DescribeTree(fUpToDate);
    std::optional<BackgroundProgram> roots;
    std::string caller = "-1";
    if (k.fRootsCaller) {
      roots.emplace(std::vector<std::string>{"/bin/sleep", "300"}, std::map<std::string, std::string>{});
      caller = std::to_string(roots->Pid());
    }
    qorv::testing::AskedRun run(
        {kB, kRoot}, RunWords({"--log-dir", fTemp / "logs", "--caller-log", "1", "--pid=" + caller}, "/"),
        {"LANG=C.UTF-8"}, fTemp / "errors");
    ASSERT_TRUE(run.Start());
    const bool waited = run.WaitForOutput("waitquit,-1\n");
    // The caller quits in the run's wait.
    if (roots) {
      kill(roots->Pid(), SIGKILL);
      roots->Wait();
    }
    if (waited) run.QuitCaller();
    const std::optional<int> exit = run.WaitForRun();
    ASSERT_TRUE(exit) << ErrorOutput() << LogText();
    EXPECT_TRUE(waited) << ErrorOutput() << LogText();
    EXPECT_EQ(qorv::testing::TreeDifferences(fNew, qorv::testing::DescribeTree(fInstalled)), qorv::testing::kSame)
        << LogText();
    WaitForRestartedApplications();
    EXPECT_FALSE(std::filesystem::exists(out + "/done")) << qorv::testing::ReadProbe(out, fInstalled + "/Contents/MacOS/sample").Status("Uid") << "\n" << LogText();
    EXPECT_EQ(*exit, 2) << ErrorOutput() << LogText();
    // Why there is no caller of B's, as it is.
    const std::string why =
        k.fRootsCaller ? "and its caller, process " + caller + ", is root's" : "and no caller was named (--pid)";
    EXPECT_NE(LogText().find("WARN - The application was updated, but not restarted: user " + b +
                             " started this run as root, " + why +
                             "; a run a user started never starts an application as root."),
              std::string::npos)
        << LogText();
    // Told at the start too, as a caller that did not ask is.
    const std::string told =
        " " + b + " started this run as root, " + why + ": the application will not be restarted";
    EXPECT_NE(ErrorOutput().find("error: user" + told + "\n"), std::string::npos) << ErrorOutput();
    EXPECT_TRUE(Logged("WARN - User" + told + " ()")) << LogText();
  }
}

// What a run as root that a user started makes for its log, and the inputs
// it reads, are that user's to make and read: a log folder the user may
// make, made with what the run writes there as the user's own, never as
// root's in a folder the user named; a customization file read with the
// user's rights, so that one of root's the user may not read fails as any
// unreadable file and nothing of its contents is told.
TEST_F(UpdaterRootRun, WhatARunAUserStartedMakesAndReadsIsThatUsersToMakeAndRead) {
  std::string reason;
  if (!qorv::testing::NobodyCanReach(fTemp, reason)) GTEST_SKIP() << reason;
  const std::string b = std::to_string(kUserB);
  struct Case {
    const char* fName;
    const char* fLogs;        // under the temporary folder
    const char* fClientInfo;  // root's 0600 file of this text, or nullptr
    bool fLogged;             // the log is written (as B's)
  };
  const Case cases[] = {
      {"a log folder B may make in B's home", "b/logs", nullptr, true},
      {"a log folder missing in a folder of root's (as /etc/nologin)", "etc/nologin", nullptr, false},
      {"an existing log folder of root's", "etc", nullptr, false},
      // B's own links, which B follows: what lies behind them is still whose it is.
      {"a log folder behind a link of B's in B's home", "b/own/logs", nullptr, true},
      {"a log folder missing behind a link of B's to a folder of root's", "b/link/nologin", nullptr, false},
      {"a customization file of root's that is valid", "b/logs", "{\"ip\": \"10.0.0.1\"}", true},
      {"a customization file of root's that is not", "b/logs", "secret words {", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fName);
    Remake("App.app");
    for (const char* folder : {"b", "etc"}) std::filesystem::remove_all(fTemp / folder);
    std::filesystem::create_directories(fTemp / "b");
    ASSERT_EQ(chown((fTemp / "b").c_str(), kUserB, kUserB), 0);
    std::filesystem::create_directories(fTemp / "etc");
    std::filesystem::create_directories(fTemp / "b/real");
    ASSERT_EQ(chown((fTemp / "b/real").c_str(), kUserB, kUserB), 0);
    for (const auto& [link, target] : {std::pair<const char*, const char*>{"b/link", "../etc"}, {"b/own", "real"}}) {
      ASSERT_EQ(symlink(target, (fTemp / link).c_str()), 0);
      ASSERT_EQ(lchown((fTemp / link).c_str(), kUserB, kUserB), 0);
    }
    std::vector<std::string> words = {"--log-dir", fTemp / k.fLogs, "--caller-log", "1", "--pid={caller}"};
    const std::string info = fTemp / "etc-roots.json";
    if (k.fClientInfo != nullptr) {
      std::ofstream(info) << k.fClientInfo;
      ASSERT_EQ(chmod(info.c_str(), 0600), 0);
      words.insert(words.end(), {"--client-info", info});
    }
    qorv::testing::AskedRun run({kB, kRoot}, RunWords(words, "/"), {"LANG=C.UTF-8"}, fTemp / "errors");
    ASSERT_TRUE(run.Start());
    const bool waited = run.WaitForOutput("waitquit,-1\n");
    if (waited) run.QuitCaller();
    const std::optional<int> exit = run.WaitForRun();
    ASSERT_TRUE(exit) << ErrorOutput();
    if (!k.fLogged) {
      // Nothing made, nothing written: the run stops, told on standard error.
      EXPECT_FALSE(waited);
      EXPECT_EQ(*exit, 2);
      EXPECT_EQ(qorv::testing::Names(fTemp / "etc"), std::set<std::string>()) << ErrorOutput();
      EXPECT_NE(ErrorOutput().find("Permission denied"), std::string::npos) << ErrorOutput();
      ExpectNothingChanged();
      continue;
    }
    struct stat folder {};
    ASSERT_EQ(stat((fTemp / k.fLogs).c_str(), &folder), 0);
    EXPECT_EQ(folder.st_uid, kUserB);
    for (const auto& entry : std::filesystem::directory_iterator(fTemp / k.fLogs)) {
      struct stat file {};
      ASSERT_EQ(lstat(entry.path().c_str(), &file), 0);
      EXPECT_EQ(file.st_uid, kUserB) << entry.path();
      EXPECT_EQ(file.st_gid, kUserB) << entry.path();
    }
    const std::string text = LogText(k.fLogs);
    if (k.fClientInfo == nullptr) {
      EXPECT_EQ(*exit, 0) << ErrorOutput() << text;
      continue;
    }
    // Refused as unreadable, before the wait, whatever it holds.
    EXPECT_FALSE(waited);
    EXPECT_EQ(*exit, 2);
    EXPECT_NE(text.find(info), std::string::npos) << text;
    EXPECT_NE(text.find("Permission denied"), std::string::npos) << text;
    for (const char* told : {"JSON", "secret", "10.0.0.1", "line", "position"})
      EXPECT_EQ(text.find(told), std::string::npos) << told << "\n" << text;
    ExpectNothingChanged();
  }
}

// A user B, named in the password database, whose application asks for a
// run through the real sudo (`sudo updater --pid $$ ...`, a rule of the
// administrator's that lets B run the updater as root) and quits: the
// application restarts as B in the environment B's process had, never in
// the one sudo made for root (HOME of root's, USER root, MAIL, SUDO_*), with
// what that environment lacks of HOME, USER, LOGNAME and SHELL from B's
// entry in the password database; the log says whose environment it is. So
// also under a rule that keeps B's environment (`sudo -E`). The user, its
// group and the rule live in copies of the system's files bound over them
// in the run's own mount namespace.
TEST_F(UpdaterRootRun, ARunAskedForThroughSudoRestartsTheApplicationInTheAskersOwnEnvironment) {
  std::string reason;
  if (!qorv::testing::NobodyCanReach(fTemp, reason)) GTEST_SKIP() << reason;
  if (access("/usr/bin/sudo", X_OK) != 0 || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "no sudo or setpriv here";
  constexpr uid_t kAsker = 4330;
  const std::string name = "qorvasker";
  const std::string home = fTemp / "asker";
  const std::string etc = fTemp / "etc";
  std::filesystem::create_directories(home);
  ASSERT_EQ(chown(home.c_str(), kAsker, kAsker), 0);
  const std::string updater = fUpdaterApp + "/Contents/MacOS/updater";
  const qorv::testing::StagedUser asker = {name, kAsker, home};
  struct Case {
    const char* fName;
    const char* fRule;     // the sudoers line of B's
    const char* fOptions;  // sudo's options
  };
  const Case cases[] = {
      {"sudo with its own environment for root", "qorvasker ALL=(root) NOPASSWD: ", "-n"},
      {"sudo keeping B's environment", "qorvasker ALL=(root) NOPASSWD:SETENV: ", "-n -E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake("App.app");
    const std::string out = fTemp / "out";
    std::filesystem::remove_all(out);
    std::filesystem::remove_all(home + "/logs");
    qorv::testing::MakeProbeProgram(fUpToDate + "/Contents/MacOS/sample", out);
    qorv::testing::StageUsers(etc, {asker}, c.fRule + updater);
    // B's own environment: its HOME is none of the password database's,
    // and it lacks LOGNAME and SHELL.
    const std::string asksHome = home + "/elsewhere";
    // The run goes on once B's process quit: a process of B's between them
    // tells when it ended, so that the next case waits for it.
    std::filesystem::remove(home + "/caller-line.ended");
    const std::string asks =
        "{ sudo " + std::string(c.fOptions) +
        " \"$0\" --pid $$ --log-dir \"$1\" --caller-log 1 \"$2\" \"$3\" > \"$4\" 2>&1; "
        "echo $? > \"$4.ended\"; } < /dev/null > /dev/null 2>&1 &\n"
        "for i in $(seq 600); do grep -q waitquit \"$4\" && exit 0; sleep 0.1; done; exit 1\n";
    const RunResult asked = RunCommandAsRoot(
        qorv::testing::AsStagedUser(etc, asker,
                                    {"HOME=" + asksHome, "USER=qorvasker", "ASKERS_MARK=mine", "PATH=/usr/bin:/bin"},
                                    asks, {updater, home + "/logs", fInstalled, fUpToDate, home + "/caller-line"}),
        {}, "/");
    ASSERT_EQ(asked.fExit, 0) << asked.fError << ReadFile(home + "/caller-line");
    const ProbeReport app = qorv::testing::ReadProbe(out, fInstalled + "/Contents/MacOS/sample");
    ASSERT_TRUE(app.fDone) << ReadFile(home + "/caller-line") << LogText("asker/logs");
    EXPECT_TRUE(qorv::testing::Eventually([&] { return ReadFile(home + "/caller-line.ended") == "0\n"; }))
        << ReadFile(home + "/caller-line.ended") << LogText("asker/logs");
    std::string environ;
    for (const std::string& text : app.fEnvironment) environ += "  " + text + "\n";
    SCOPED_TRACE("the restarted application's environment:\n" + environ);
    const std::string users = "4330\t4330\t4330\t4330";
    EXPECT_EQ(app.Status("Uid"), users);
    const std::map<std::string, std::string> expected = {
        {"HOME", asksHome}, {"USER", name}, {"LOGNAME", name}, {"SHELL", "/bin/sh"},
        {"ASKERS_MARK", "mine"}, {"PATH", "/usr/bin:/bin"}};
    for (const auto& [variable, value] : expected) EXPECT_EQ(app.Variable(variable), value) << variable;
    for (const std::string& text : app.fEnvironment) {
      const std::string variable = text.substr(0, text.find('='));
      EXPECT_TRUE(expected.count(variable) != 0 || variable == "PWD") << text;
    }
    bool told = false;
    for (const std::string& line : LogLines("asker/logs"))
      told = told || (line.find("The application restarts as the caller's user " + name + " (4330)") != std::string::npos &&
                      line.find("in the environment it handed process") != std::string::npos);
    EXPECT_TRUE(told) << LogText("asker/logs");
    WaitForRestartedApplications();
  }
}

// The application restarted as the user who asked for a root run has the
// process state the asker's own process had, read as the run starts: its
// resource limits (soft and hard), nice value, OOM score adjustment and
// processors, never the system's first process's that the run took (which
// may be a nice value below 0, an OOM score adjustment below the user's or
// limits above them).
TEST_F(UpdaterRootRun, TheRestartAsTheAskerHasTheProcessStateOfTheAskersOwnProcess) {
  std::string reason;
  if (!qorv::testing::NobodyCanReach(fTemp, reason)) GTEST_SKIP() << reason;
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(sched_getaffinity(0, sizeof(mine), &mine), 0) << std::strerror(errno);
  // One of this test's processors, the lowest.
  int one = 0;
  while (one + 1 < CPU_SETSIZE && !CPU_ISSET(one, &mine)) ++one;
  rlimit fileSize{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &fileSize), 0);
  struct Case {
    const char* fName;
    qorv::testing::CallerState fState;
    const char* fNice;
    const char* fOomScoreAdjustment;
    std::string fFileSize;   // "soft hard", as /proc tells it
    std::string fProcessors; // a Cpus_allowed_list
  };
  const std::string ownFileSize = LimitsOf(ReadFile("/proc/self/limits")).at("Max file size");
  const std::string ownProcessors = ReadFile("/proc/self/status");
  const auto processorsOf = [](const std::string& inStatus) {
    const size_t line = inStatus.find("Cpus_allowed_list:");
    return line == std::string::npos ? std::string("<none>")
                                     : inStatus.substr(line + 19, inStatus.find('\n', line) - line - 19);
  };
  const Case cases[] = {
      {"an asker of a user's default state", {0, 0, {}, std::nullopt}, "0", "0\n", ownFileSize,
       processorsOf(ownProcessors)},
      {"an asker at nice 5, with a file-size limit of 4 MiB, an OOM score adjustment of 500 and one processor",
       {5, 500, {{RLIMIT_FSIZE, rlimit{4u << 20, fileSize.rlim_max}}}, one}, "5", "500\n",
       "4194304 " + ownFileSize.substr(ownFileSize.find(' ') + 1), std::to_string(one)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake("App.app");
    // A log folder whoever asked may write in, as /tmp.
    MakeLogFolderForAnyone();
    const std::string out = fTemp / "out";
    std::filesystem::remove_all(out);
    qorv::testing::MakeProbeProgram(fUpToDate + "/Contents/MacOS/sample", out);
    const std::string work = fTemp / "work";
    std::filesystem::create_directories(work);
    const std::optional<int> ended = RunAskedFor({kC, kRoot}, {"--log-dir", fTemp / "logs", "--caller-log", "1"},
                                                 {{"LANG", "C.UTF-8"}}, work, {}, std::nullopt,
                                                 {{"CALLERS_MARK", "mine"}}, c.fState);
    ASSERT_TRUE(ended) << ErrorOutput() << LogText();
    EXPECT_EQ(*ended, 0) << ErrorOutput() << LogText();
    const ProbeReport app = qorv::testing::ReadProbe(out, fInstalled + "/Contents/MacOS/sample");
    ASSERT_TRUE(app.fDone) << LogText();
    EXPECT_EQ(app.Status("Uid"), "4310\t4310\t4310\t4310");
    EXPECT_EQ(app.fNice, c.fNice);
    EXPECT_EQ(app.fOomScoreAdjustment, c.fOomScoreAdjustment);
    EXPECT_EQ(app.Status("Cpus_allowed_list"), c.fProcessors);
    // Every limit as the asker's process had it: this test's, which it
    // inherited, but the file size's.
    std::map<std::string, std::string> limits = LimitsOf(ReadFile("/proc/self/limits"));
    limits["Max file size"] = c.fFileSize;
    EXPECT_EQ(LimitsOf(app.fLimits), limits);
    // The file it writes is within its limit.
    EXPECT_EQ(app.fWrittenBytes, 1u << 20);
    EXPECT_TRUE(Logged("INFO - The application restarts as the caller's user " + UserText(kUserC) +
                       " (group 4310; groups 4311, 4312), in "
                       "the environment and process state its process " +
                       std::to_string(fAskingChain.at(0)) + " had ()"))
        << LogText();
    WaitForRestartedApplications();
  }
}

// A caller of twenty thousand supplementary groups, which the kernel
// allows: the restart helper's command line cannot carry them all. The run
// says so in words, in the log and the notice, with where the old bundle is
// kept, and no line of it is a page of groups.
TEST_F(UpdaterRootRun, ARestartThatCannotBeMadeIsToldInWords) {
  std::string reason;
  if (!qorv::testing::NobodyCanReach(fTemp, reason)) GTEST_SKIP() << reason;
  qorv::testing::TestIdentity many = kC;
  many.fGroups.clear();
  for (gid_t group = 0; group < 20000; ++group) many.fGroups.push_back(1000000 + group);
  const std::string work = fTemp / "work";
  std::filesystem::create_directories(work);
  MakeLogFolderForAnyone();
  const std::optional<int> exit =
      RunAskedFor({many, kRoot}, {"--log-dir", fTemp / "logs", "--caller-log", "1"}, {{"LANG", "C.UTF-8"}}, work);
  ASSERT_TRUE(exit) << ErrorOutput() << LogText();
  EXPECT_EQ(*exit, 2) << ErrorOutput();
  const std::string why = "the restart helper " + fUpdaterApp +
                          "/Contents/MacOS/open could not be started: Argument list too long (its command line, "
                          "which hands it the caller's 20000 supplementary groups, is longer than the system takes)";
  // Told by the error's own text.
  EXPECT_NE(LogText().find("ERROR - The application was updated but could not be restarted: " + why + ". "),
            std::string::npos)
      << LogText();
  // The notice, which nobody answers, in the log.
  const std::string aside = fTemp / "Applications/App_old0001.app";
  EXPECT_NE(LogText().find("WARN - The application was updated but could not be restarted: " + why +
                           ". The previous version is kept at " + aside + qorv::testing::kUntilTheNextUpdate),
            std::string::npos)
      << LogText();
  EXPECT_TRUE(std::filesystem::exists(aside));
  for (const std::string& line : LogLines()) EXPECT_LT(line.size(), 1000u) << line.substr(0, 200);
}

// What a variable names: C's folders, files and pipes.
struct Planted {
  const char* fVariable;
  std::string fValue;
  std::vector<std::string> fWatched;  // folders (made); files and pipes made in them
  std::vector<std::string> fFiles = {};
  std::vector<std::string> fPipes = {};
};

// C's folders, files and pipes, and a bus of C's, watched for any use by
// anybody: an open or a change in a folder (inotify), a connection to the
// bus (counted and closed at once), a pipe opened for reading (let go at
// once, so that its reader does not wait for ever, and counted).
class PlantedByC {
 public:
  PlantedByC(const std::string& inFolder, std::vector<Planted> inPlanted)
      : fPlanted(std::move(inPlanted)), fBus(inFolder + "/bus/socket") {
    for (const Planted& p : fPlanted) {
      for (const std::string& folder : p.fWatched) std::filesystem::create_directories(folder);
      for (const std::string& file : p.fFiles) std::ofstream(file) << "TZif planted by C, no data of any kind\n";
      for (const std::string& pipe : p.fPipes) mkfifo(pipe.c_str(), 0644);
    }
    std::filesystem::create_directories(inFolder + "/bus");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(inFolder))
      lchown(entry.path().c_str(), 4243, 4243);
    lchown(inFolder.c_str(), 4243, 4243);
    fWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    for (const Planted& p : fPlanted) {
      for (const std::string& folder : p.fWatched)
        fWatchedBy[inotify_add_watch(fWatch, folder.c_str(), IN_ALL_EVENTS & ~IN_CLOSE_NOWRITE)] = p.fVariable;
    }
    fListener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fBus.size() < sizeof(address.sun_path)) std::strcpy(address.sun_path, fBus.c_str());
    fReady = fWatch >= 0 && fWatchedBy.count(-1) == 0 && fBus.size() < sizeof(address.sun_path) &&
             bind(fListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(fListener, 16) == 0;
    fServer = std::thread([this] { Serve(); });
  }
  ~PlantedByC() {
    fStop = true;
    fServer.join();
    close(fListener);
    close(fWatch);
  }

  bool Ready() const { return fReady; }
  // Every variable planted, and the bus's.
  std::map<std::string, std::string> Environment() const {
    std::map<std::string, std::string> environment;
    for (const Planted& p : fPlanted) environment[p.fVariable] = p.fValue;
    environment["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + fBus;
    environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + fBus;
    return environment;
  }
  // "VARIABLE=value (how)" for each use since the last call.
  std::vector<std::string> TakeUses() {
    std::map<std::string, std::string> uses;
    alignas(inotify_event) char events[65536];
    for (ssize_t got; (got = read(fWatch, events, sizeof(events))) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        const auto watched = fWatchedBy.find(event->wd);
        const std::string name = event->len > 0 ? event->name : ".";
        // ThreadSanitizer's runtime, which runs before any code of the
        // program, makes and removes a file of its own in TMPDIR.
        if (watched != fWatchedBy.end() && (event->mask & IN_IGNORED) == 0 && name.rfind("tsan.rodata.", 0) != 0)
          uses[watched->second] += " " + name;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    const std::lock_guard<std::mutex> lock(fMutex);
    for (const std::string& variable : fPipesOpened) uses[variable] += " (a pipe opened)";
    if (fConnections > 0) uses["DBUS_SYSTEM_BUS_ADDRESS"] += " (connected to)";
    fPipesOpened.clear();
    fConnections = 0;
    std::vector<std::string> texts;
    const auto environment = Environment();
    for (const auto& [variable, how] : uses) texts.push_back(variable + "=" + environment.at(variable) + ":" + how);
    return texts;
  }

 private:
  void Serve() {
    while (!fStop) {
      pollfd ready = {fListener, POLLIN, 0};
      if (poll(&ready, 1, 1) > 0) {
        const int client = accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          close(client);
          const std::lock_guard<std::mutex> lock(fMutex);
          ++fConnections;
        }
      }
      // Opened for writing only while a reader has it open, or waits to.
      for (const Planted& p : fPlanted) {
        for (const std::string& pipe : p.fPipes) {
          const int end = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (end < 0) continue;
          close(end);
          const std::lock_guard<std::mutex> lock(fMutex);
          fPipesOpened.push_back(p.fVariable);
        }
      }
    }
  }

  const std::vector<Planted> fPlanted;
  const std::string fBus;
  int fWatch = -1;
  int fListener = -1;
  bool fReady = false;
  std::map<int, std::string> fWatchedBy;
  std::atomic<bool> fStop{false};
  std::mutex fMutex;
  std::vector<std::string> fPipesOpened;
  int fConnections = 0;
  std::thread fServer;
};

// Each program of the updater's bundle, however it is started as root,
// uses nothing the environment it was handed names, from before the first
// library it links has loaded (gnutls, p11-kit and libcrypto read theirs
// then): the launcher, the updater without its launcher (a rule naming the
// wrong program), and the restart helper. Their restarted application here
// reads nothing of its own.
TEST_F(UpdaterRootRun, NothingTheEnvironmentNamesIsUsedByARunAsRoot) {
  const std::string c = fTemp / "c";
  const std::string icu = c + "/icu";
  const std::string tree = icu + "/icudt" + std::to_string(U_ICU_VERSION_MAJOR_NUM) + "l";
  std::vector<Planted> planted = {
      {"ICU_DATA", icu, {icu, tree}, {tree + ".dat"}},
      {"ICU_TIMEZONE_FILES_DIR", c + "/icuzones", {c + "/icuzones"}, {c + "/icuzones/zoneinfo64.res"}},
      {"TZ", ":" + c + "/zone/Paris", {c + "/zone"}, {}, {c + "/zone/Paris"}},
      {"TZDIR", c + "/zoneinfo", {c + "/zoneinfo"}, {c + "/zoneinfo/UTC"}},
      {"XDG_DATA_HOME", c + "/data", {c + "/data"}},
      {"XDG_CONFIG_HOME", c + "/config", {c + "/config"}},
      {"XDG_CACHE_HOME", c + "/cache", {c + "/cache"}},
      {"XDG_STATE_HOME", c + "/state", {c + "/state"}},
      {"XDG_RUNTIME_DIR", c + "/runtime", {c + "/runtime"}},
      {"XDG_DATA_DIRS", c + "/share", {c + "/share"}},
      {"XDG_CONFIG_DIRS", c + "/xdg", {c + "/xdg"}},
      {"HOME", c + "/home", {c + "/home"}},
      {"TMPDIR", c + "/tmp", {c + "/tmp"}},
      {"GCONV_PATH", c + "/gconv", {c + "/gconv"}, {c + "/gconv/gconv-modules"}},
      {"LOCPATH", c + "/locale", {c + "/locale"}},
      {"NLSPATH", c + "/nls/%N", {c + "/nls"}},
      {"LC_ALL", c + "/lc/fr_FR", {c + "/lc"}},
      {"XERCESC_NLS_HOME", c + "/xerces", {c + "/xerces"}},
      {"GNUTLS_SYSTEM_PRIORITY_FILE", c + "/gnutls/config", {c + "/gnutls"}, {}, {c + "/gnutls/config"}},
      {"SSL_CERT_FILE", c + "/ssl/certs.pem", {c + "/ssl"}, {}, {c + "/ssl/certs.pem"}},
      {"SSL_CERT_DIR", c + "/certs", {c + "/certs"}},
      {"CURL_CA_BUNDLE", c + "/curl/ca.pem", {c + "/curl"}, {}, {c + "/curl/ca.pem"}},
      {"OPENSSL_CONF", c + "/openssl/openssl.cnf", {c + "/openssl"}, {}, {c + "/openssl/openssl.cnf"}},
      {"OPENSSL_MODULES", c + "/ossl-modules", {c + "/ossl-modules"}},
      {"KRB5_CONFIG", c + "/krb5/krb5.conf", {c + "/krb5"}, {}, {c + "/krb5/krb5.conf"}},
      {"HOSTALIASES", c + "/hosts/aliases", {c + "/hosts"}, {}, {c + "/hosts/aliases"}},
      {"SSLKEYLOGFILE", c + "/keylog/keys", {c + "/keylog"}},
      {"XAUTHORITY", c + "/x/Xauthority", {c + "/x"}, {}, {c + "/x/Xauthority"}},
      {"TERMINFO", c + "/terminfo", {c + "/terminfo"}},
      {"P11_KIT_SERVER_ADDRESS", "unix:path=" + c + "/p11/socket", {c + "/p11"}},
      {"PATH", c + "/bin:/usr/bin:/bin", {c + "/bin"}},
  };
  for (const char* item : {"root.res", "en.res", "fr.res", "res_index.res", "zoneinfo64.res", "metaZones.res",
                           "timezoneTypes.res", "supplementalData.res", "cnvalias.icu", "windowsZones.res"})
    planted[0].fFiles.push_back(tree + "/" + item);
  // C may reach the bundle the helper starts as C.
  std::string reason;
  const bool othersReach = qorv::testing::NobodyCanReach(fTemp, reason);
  PlantedByC watch(c, planted);
  ASSERT_TRUE(watch.Ready());
  std::map<std::string, std::string> environment = watch.Environment();
  // What a library that read its variables would say of them.
  environment["GNUTLS_DEBUG_LEVEL"] = "2";
  environment["P11_KIT_DEBUG"] = "all";

  const std::string programs = fUpdaterApp + "/Contents/MacOS/";
  const std::vector<std::string> update = {"--pid=-1", "--log-dir", fTemp / "logs", fInstalled, fUpToDate};
  struct Case {
    const char* fName;
    std::vector<std::string> fCommand;
    bool fUpdates;
  };
  std::vector<Case> cases = {
      {"the launcher", {programs + "updater"}, true},
      {"the updater without its launcher", {programs + "updater-engine"}, true},
      {"the restart helper", {programs + "open", "-a", fUpToDate}, false},
      {"the restart helper told a user",
       {programs + "open", "--user", "4243:4243:", "--environment-from-input", "-a", fUpToDate},
       false},
  };
  for (Case& c : cases) {
    if (c.fUpdates) c.fCommand.insert(c.fCommand.end(), update.begin(), update.end());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    if (!c.fUpdates && c.fCommand.size() > 3 && !othersReach) {
      std::cout << "[   SKIP   ] " << c.fName << ": " << reason << "\n";
      continue;
    }
    Remake("App.app");
    // The up-to-date application reads nothing: whatever its environment
    // names is not used by the updater's programs.
    std::filesystem::copy_file("/bin/true", fUpToDate + "/Contents/MacOS/sample",
                               std::filesystem::copy_options::overwrite_existing);
    const RunResult run = RunCommandAsRoot(c.fCommand, environment, fTemp.Path());
    WaitForRestartedApplications();
    EXPECT_EQ(run.fExit, 0) << run.fError << LogText();
    EXPECT_EQ(watch.TakeUses(), std::vector<std::string>());
    for (const char* library : {"gnutls", "p11-kit"}) EXPECT_EQ(run.fError.find(library), std::string::npos) << run.fError;
    if (c.fUpdates) {
      EXPECT_TRUE(std::filesystem::exists(MountTrashed())) << LogText();
      EXPECT_NE(LogText().find("INFO - Update successful - "), std::string::npos) << LogText();
    }
    std::filesystem::remove_all(fTemp / ".Trash-0");
  }
}

// A fault signal queued by another process that names the run itself as
// its sender (SI_QUEUE lets any sender choose that) is a quit like any
// other: the run ends told and changes nothing, and leaves no core file of
// root's in its caller's folder, whatever the core limit it was given.
// (Through the launcher, a sanitizer's options do not reach the updater: a
// fault would end it by the sanitizer's report, not by the signal.)
TEST_F(UpdaterRootRun, AForgedFaultSignalIsAQuitAndLeavesNoCoreFile) {
  const std::string work = fTemp / "work";
  struct Case {
    const char* fName;
    const char* fProgram;
    int fSignal;
  };
  const Case cases[] = {
      {"SIGSEGV to the updater", "updater-engine", SIGSEGV},
      {"SIGABRT to the updater", "updater-engine", SIGABRT},
      {"SIGSEGV to the updater started by its launcher", "updater", SIGSEGV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    const int signal = c.fSignal;
    Remake("App.app");
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    chmod(work.c_str(), 0777);
    BackgroundProgram caller({"/bin/sleep", "300"}, {});
    pid_t updater = -1;
    RunOptions options = qorv::testing::UntilTheRunWaits(&updater);
    options.fThrough = {"/usr/bin/prlimit", "--core=unlimited", "--"};
    const std::map<std::string, std::string> environment = {{"ASAN_OPTIONS", WithCoreFiles("ASAN_OPTIONS")},
                                                            {"TSAN_OPTIONS", WithCoreFiles("TSAN_OPTIONS")}};
    RunCommandAsRoot({fUpdaterApp + "/Contents/MacOS/" + c.fProgram, "--pid", std::to_string(caller.Pid()),
                      "--caller-log", "1", "--silent", "--log-dir", fTemp / "logs", fInstalled, fUpToDate},
                     environment, work, options);
    ASSERT_GT(updater, 0);
    siginfo_t info = {};
    info.si_signo = signal;
    info.si_code = SI_QUEUE;
    info.si_pid = updater;
    EXPECT_EQ(syscall(SYS_rt_sigqueueinfo, updater, signal, &info), 0) << std::strerror(errno);
    int status = 0;
    while (waitpid(updater, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2)
        << (WIFSIGNALED(status) ? "ended by " + qorv::platform::SignalName(WTERMSIG(status)) : "") << LogText();
    EXPECT_TRUE(Logged("ERROR - The update was stopped by " + qorv::platform::SignalName(signal) +
                       "; the application was left as it was. ()"))
        << LogText();
    EXPECT_EQ(CoreFilesIn(work), std::vector<std::string>());
    ExpectNothingChanged();
  }
}

// The process state of whoever starts a run as root reaches neither the
// run nor root's application it restarts: a starter that set a file-size
// limit of 64 KiB, an unlimited core limit, nice 19, an OOM score
// adjustment of 1000, one processor, a personality (the one a set-id
// program keeps among it) and a second's timer slack leaves root's run and
// application with those of the system's first process (core files off),
// and the application writes its 1 MiB file whole.
TEST_F(UpdaterRootRun, NothingOfTheStartersProcessStateReachesWhatTheRunDoesAsRoot) {
  const std::string work = fTemp / "work";
  std::filesystem::create_directories(work);
  const std::string out = fTemp / "out";
  qorv::testing::MakeProbeProgram(fUpToDate + "/Contents/MacOS/sample", out);
  cpu_set_t system;
  CPU_ZERO(&system);
  ASSERT_EQ(sched_getaffinity(1, sizeof(system), &system), 0) << std::strerror(errno);
  // One processor of the system's, the highest.
  int narrow = CPU_SETSIZE - 1;
  while (narrow > 0 && !CPU_ISSET(narrow, &system)) --narrow;
  const std::string pid1 = "/proc/1/";
  const std::string systemsStat = ReadFile(pid1 + "stat");
  // The system's limits, with the core files off; where root may raise no
  // hard limit (no CAP_SYS_RESOURCE, in a container), each at most the hard
  // one this test has, and the starter lowers the file size's soft one only.
  const bool raises = RaisesHardLimits();
  std::map<std::string, std::string> systemsLimits = LimitsOf(ReadFile(pid1 + "limits"));
  if (!raises) systemsLimits = AtMost(systemsLimits, LimitsOf(ReadFile("/proc/self/limits")));
  ASSERT_EQ(systemsLimits.count("Max core file size"), 1u);
  systemsLimits["Max core file size"].replace(0, systemsLimits["Max core file size"].find(' '), "0");
  // The thread checker's runtime, which maps its memory before any code of
  // the program runs, cannot start in the old layout at all.
#if defined(__SANITIZE_THREAD__)
  const char* const kOldLayout = "-T";
#else
  const char* const kOldLayout = "-L";
#endif
  BackgroundProgram caller({"/bin/sleep", "300"}, {});
  pid_t updater = -1;
  RunOptions options = qorv::testing::UntilTheRunWaits(&updater);
  options.fThrough = {"/usr/bin/prlimit", raises ? "--fsize=65536" : "--fsize=65536:", "--core=unlimited", "--",
                      "/usr/bin/nice", "-n", "19",
                      // 32-bit uname, an old kernel's version, select's timeouts kept, and what a
                      // set-id program would drop: no randomised addresses, the old layout.
                      "/usr/bin/setarch", "linux32", "--uname-2.6", "-T", "-R", kOldLayout,
                      // A second's slack to every timer.
                      qorv::testing::kPython, "-I", "-c",
                      "import ctypes, os, sys\n"
                      "if ctypes.CDLL(None).prctl(29, 1000000000, 0, 0, 0) != 0: sys.exit(125)\n"
                      "os.execv(sys.argv[1], sys.argv[1:])",
                      "/usr/bin/taskset", "-c", std::to_string(narrow),
                      "/bin/sh", "-c", "echo 1000 > /proc/self/oom_score_adj && exec \"$@\"", "sh"};
  RunAsRoot({"--pid", std::to_string(caller.Pid()), "--caller-log", "1", "--silent", "--log-dir", fTemp / "logs"}, {},
            work, options);
  ASSERT_GT(updater, 0) << LogText();
  const std::string run = "/proc/" + std::to_string(updater) + "/";
  const std::string runsLimits = ReadFile(run + "limits");
  const std::string runsNice = qorv::testing::NiceOfStat(ReadFile(run + "stat"));
  const std::string runsOomScoreAdjustment = ReadFile(run + "oom_score_adj");
  const std::string runsProcessors = ReadFile(run + "status");
  const std::string runsPersonality = ReadFile(run + "personality");
  const std::string runsTimerSlack = ReadFile(run + "timerslack_ns");
  kill(caller.Pid(), SIGKILL);
  caller.Wait();
  int status = 0;
  while (waitpid(updater, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << LogText();
  const ProbeReport app = qorv::testing::ReadProbe(out, fInstalled + "/Contents/MacOS/sample");
  ASSERT_TRUE(app.fDone) << LogText();
  const auto processorsOf = [](const std::string& inStatus) {
    const size_t line = inStatus.find("Cpus_allowed_list:");
    return line == std::string::npos ? std::string("<none>") : inStatus.substr(line, inStatus.find('\n', line) - line);
  };
  struct Seen {
    const char* fWhat;
    std::map<std::string, std::string> fLimits;
    std::string fNice, fOomScoreAdjustment, fProcessors, fPersonality, fTimerSlack;
  };
  const Seen seen[] = {
      {"the run", LimitsOf(runsLimits), runsNice, runsOomScoreAdjustment, processorsOf(runsProcessors),
       runsPersonality, runsTimerSlack},
      {"root's application", LimitsOf(app.fLimits), app.fNice, app.fOomScoreAdjustment,
       "Cpus_allowed_list:\t" + app.Status("Cpus_allowed_list"), app.fPersonality, app.fTimerSlack},
  };
  // The system's first process runs as the kernel executes any program of
  // its own kind; where it cannot be read, that is what it has.
  std::string systemsPersonality = ReadFile(pid1 + "personality");
  if (systemsPersonality.empty()) systemsPersonality = "00000000\n";
  // The kernel's own, 50 microseconds, where pid 1's cannot be read.
  std::string systemsTimerSlack = ReadFile(pid1 + "timerslack_ns");
  if (systemsTimerSlack.empty()) systemsTimerSlack = "50000\n";
  for (const Seen& s : seen) {
    SCOPED_TRACE(s.fWhat);
    EXPECT_EQ(s.fLimits, systemsLimits);
    EXPECT_EQ(s.fNice, qorv::testing::NiceOfStat(systemsStat));
    EXPECT_EQ(s.fOomScoreAdjustment, ReadFile(pid1 + "oom_score_adj"));
    EXPECT_EQ(s.fProcessors, processorsOf(ReadFile(pid1 + "status")));
    EXPECT_EQ(s.fPersonality, systemsPersonality);
    EXPECT_EQ(s.fTimerSlack, systemsTimerSlack);
  }
  EXPECT_EQ(app.fWrittenBytes, 1u << 20);
}

// Every program of the bundle, started as root with an unlimited core limit
// by whoever may, that runs out of memory at its very start (in the settling
// of its environment, which takes a handed-over environment of 16 MiB onto
// the heap) leaves no core file of root's in its folder: it is not dumpable
// and has no core limit before it allocates anything. The memory runs out
// by a small data limit, or, where a sanitizer's allocator serves the
// program (its shadow takes more than any small data limit), by that
// allocator's own limit.
TEST_F(UpdaterRootRun, NoProgramOfTheBundleLeavesACoreFileWhateverItEndsWith) {
  if (!qorv::testing::CoreFilesGoToTheCurrentFolder()) GTEST_SKIP() << "core files do not go to the current folder here";
  const std::string work = fTemp / "work";
  const std::string handedOver = fTemp / "handed-over";
  {
    std::ofstream file(handedOver, std::ios::trunc);
    file << std::string(16u << 20, 'A');
  }
  struct Case {
    const char* fName;
    const char* fProgram;
    std::vector<std::string> fArgs;
  };
  const std::vector<std::string> runArgs = {"--pid=-1", "--silent", "--log-dir", fTemp / "logs", fInstalled, fUpToDate};
  const Case cases[] = {
      {"the launcher", "updater", runArgs},
      {"the updater", "updater-engine", runArgs},
      {"the restart helper", "open", {"-a", fInstalled}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    RunOptions options;
    options.fThrough = {"/usr/bin/prlimit", "--core=unlimited"};
#if defined(__SANITIZE_ADDRESS__)
    const std::map<std::string, std::string> environment = {
        {"ASAN_OPTIONS", WithCoreFiles("ASAN_OPTIONS") + ":max_allocation_size_mb=1:abort_on_error=1"},
        {"QORV_START_ENVIRONMENT_FD", "3"}};
#else
    options.fThrough.push_back("--data=" + std::to_string(16u << 20));
    const std::map<std::string, std::string> environment = {{"QORV_START_ENVIRONMENT_FD", "3"}};
#endif
    options.fThrough.push_back("--");
    std::vector<std::string> command = {fUpdaterApp + "/Contents/MacOS/" + c.fProgram};
    command.insert(command.end(), c.fArgs.begin(), c.fArgs.end());
    const RunResult run = RunCommandAsRoot(command, environment, work, options, "3<'" + handedOver + "'");
    EXPECT_NE(run.fExit, 0) << run.fError;
    EXPECT_EQ(CoreFilesIn(work), std::vector<std::string>()) << run.fError;
  }
  ExpectNothingChanged();
}

// A restart that fails says what failed, in the log beside the record the
// run always wrote, and in the notice with where the old bundle is kept.
class UpdaterRestart : public qorv::testing::UpdaterTest {};

TEST_F(UpdaterRestart, AFailedRestartSaysWhyAndWhereTheOldBundleIs) {
  const std::string notRunnable = fTemp / "not-runnable";
  std::ofstream(notRunnable) << "#!/bin/sh\n";
  chmod(notRunnable.c_str(), 0644);
  struct Case {
    const char* fName;
    std::string fProgram;  // the text of the up-to-date bundle's program
    std::string fWhy;      // what the log and the notice say
  };
  const Case cases[] = {
      {"an interpreter that is missing", "#!/nonexistent/qorv-interpreter\n",
       "its interpreter /nonexistent/qorv-interpreter is missing"},
      {"an interpreter that may not be run", "#!" + notRunnable + "\n",
       "its interpreter " + notRunnable + " may not be run"},
      {"no program this system runs", std::string("\x7f" "ELG garbage\n", 13), "it is in no format this system runs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake("App.app");
    const std::string program = fUpToDate + "/Contents/MacOS/sample";
    std::ofstream(program, std::ios::trunc) << c.fProgram;
    chmod(program.c_str(), 0755);
    const RunResult run = Update({"--pid=-1", "--log-dir", fTemp / "logs"});
    EXPECT_EQ(run.fExit, 2) << run.fError << LogText();
    const std::string installed = fInstalled + "/Contents/MacOS/sample";
    const std::string aside = fTemp / "Applications/App_old0001.app";
    // The record of the run's own, and beside it what failed.
    EXPECT_TRUE(Logged("ERROR - Failed to restart updated application (returned error 120 - exit status 1) ()"))
        << LogText();
    EXPECT_NE(LogText().find("ERROR - The application was updated but could not be restarted: " + installed +
                             " could not be started: " + c.fWhy),
              std::string::npos)
        << LogText();
    // Kept, and for how long: a user who reads "kept" alone keeps it in
    // mind, and finds it gone after the next update (which trashes it:
    // UpdaterFaults.AnOldBundleAFailedRestartKeptIsTrashedByTheNextRun).
    EXPECT_TRUE(Logged("INFO - The old bundle is kept at " + aside +
                       " until the next update of this application moves it to the trash (it may be deleted before) ()"))
        << LogText();
    // Never that a file that is there is missing.
    EXPECT_EQ(LogText().find("No such file or directory"), std::string::npos) << LogText();
    EXPECT_NE(run.fError.find(c.fWhy), std::string::npos) << run.fError;
    EXPECT_NE(run.fError.find("The previous version is kept at " + aside + qorv::testing::kUntilTheNextUpdate + "\n"),
              std::string::npos)
        << run.fError;
    EXPECT_TRUE(std::filesystem::exists(aside));
    EXPECT_TRUE(Trashed().empty());
  }
}

// The restart helper only starts the application, but once it is the
// caller's user, that user may stop it. Held back past the run's limit, it
// is killed, and the run ends and says so, the old bundle kept aside.
TEST_F(UpdaterRestart, ARestartHelperHeldBackIsKilledPastTheLimit) {
  // The updater's bundle with a helper that stops itself first.
  const std::string copy = fTemp / "Updater.app";
  std::filesystem::copy(fUpdaterApp, copy, std::filesystem::copy_options::recursive);
  const std::string helper = copy + "/Contents/MacOS/open";
  std::filesystem::rename(helper, helper + ".real");
  std::ofstream(helper) << "#!/bin/sh\necho $$ > \"$0.pid\"\nkill -STOP $$\nexec \"$0.real\" \"$@\"\n";
  chmod(helper.c_str(), 0755);
  fUpdaterApp = copy;
  // Its limit of two minutes, divided.
  constexpr int kDivisor = 100;
  RunOptions options;
  options.fEnvironment = {{"QORV_UPDATER_TIME_DIVISOR", std::to_string(kDivisor)}};
  pid_t updater = -1;
  options.fPid = &updater;
  qorv::testing::HangWatch watch([&] {
    const std::string stopped = ReadFile(helper + ".pid");
    if (!stopped.empty()) kill(static_cast<pid_t>(std::stol(stopped)), SIGKILL);
    if (updater > 0) kill(updater, SIGKILL);
  });
  const RunResult run = Update({"--pid=-1", "--log-dir", fTemp / "logs"}, true, options);
  ASSERT_TRUE(watch.End()) << "the run waited for its stopped restart helper";
  EXPECT_EQ(run.fExit, 2) << run.fError << LogText();
  const std::string why = "the restart helper " + helper + " did not end within " + std::to_string(120000 / kDivisor) +
                          " ms and was killed; the application may not have started";
  // Told by the error's own text.
  EXPECT_NE(LogText().find("ERROR - The application was updated but could not be restarted: " + why + ". "),
            std::string::npos)
      << LogText();
  EXPECT_NE(run.fError.find(why), std::string::npos) << run.fError;
  const std::string aside = fTemp / "Applications/App_old0001.app";
  EXPECT_NE(LogText().find("INFO - The old bundle is kept at " + aside), std::string::npos) << LogText();
  EXPECT_TRUE(std::filesystem::exists(aside));
  EXPECT_TRUE(Trashed().empty());
}

}  // namespace
}  // namespace qorv
