// The restart and the environment of a run as root, end to end, played
// by three users: root runs the updater, C ran the application that called
// it. The restarted application runs as the caller's user in the caller's
// environment, or, when the caller was root or there was none, as root in
// a short fixed environment, at "/" with umask 022; a run as root uses
// nothing the environment it was handed names. A restart that fails says
// why and where the old bundle is.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <unicode/uvernum.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/files/OtherUserTestSupport.h"
#include "tests/updater/RestartProbeSupport.h"
#include "tests/updater/UpdaterFixture.h"

namespace qorv {
namespace {

using qorv::testing::BackgroundProgram;
using qorv::testing::ProbeReport;
using qorv::testing::ReadFile;
using qorv::testing::RunOptions;
using qorv::testing::RunProgram;
using qorv::testing::RunResult;

// User C, with groups of its own, as setpriv makes it.
constexpr const char* kUserC = "4243";
constexpr const char* kGroupsOfC = "4244,4245";
// The umask of the run's caller, set where the updater starts.
constexpr const char* kCallersUmask = "007";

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

// The updater of a build without tests, run as root in a mount namespace of
// its own where root's home is an empty file system and the temporary
// folder a mount of its own: whatever the run does to root's home or to
// the top of the install folder's mount stays in the test's reach and
// leaves nothing on the machine.
class UpdaterRootRun : public qorv::testing::UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the updater as root and play other users";
    std::string reason;
    if (qorv::testing::InPrivateRootHome(fTemp.Path(), reason).empty()) GTEST_SKIP() << reason;
    fRootHome = qorv::testing::RootHome();
    fUpdaterApp = qorv::testing::PlainUpdaterApp();
  }

  // The run: the arguments, then the bundles; the environment is exactly
  // inEnvironment (with the display removed), the umask kCallersUmask and
  // the working folder inFolder.
  RunResult RunAsRoot(const std::vector<std::string>& inArgs, const std::map<std::string, std::string>& inEnvironment,
                      const std::string& inFolder, RunOptions inOptions = {}, std::string_view inClosed = {}) {
    std::string reason;
    std::vector<std::string> args = qorv::testing::InPrivateRootHome(fTemp.Path(), reason, kCallersUmask, inFolder);
    // The standard streams the caller closed ("<&-", "2>&-").
    if (!inClosed.empty()) args.insert(args.end(), {"/bin/sh", "-c", "exec \"$@\" " + std::string(inClosed), "sh"});
    args.push_back(fUpdaterApp + "/Contents/MacOS/updater");
    args.insert(args.end(), inArgs.begin(), inArgs.end());
    args.push_back(fInstalled);
    args.push_back(fUpToDate);
    // Nothing of the test's own environment but what the case gives.
    for (const std::string& text : qorv::testing::EnvironmentWith({}))
      inOptions.fEnvironment.emplace(text.substr(0, text.find('=')), "");
    for (const auto& [name, value] : inEnvironment) inOptions.fEnvironment[name] = value;
    return RunProgram(args, inOptions);
  }

  // Where the mount's own trash puts the old bundle.
  std::string MountTrashed() const { return fTemp / ".Trash-0/files/App_old0001.app"; }

  std::string fRootHome;
};

TEST_F(UpdaterRootRun, TheRestartRunsAsTheCallersUserInItsEnvironmentElseAsRootInAFixedOne) {
  std::string reason;
  if (!qorv::testing::NobodyCanReach(fTemp, reason)) GTEST_SKIP() << reason;
  const std::string attacker = fTemp / "c";
  struct Case {
    const char* fName;
    bool fCallerIsC;
    bool fCaller;  // else --pid=-1
    const char* fClosed = "";  // the standard streams the run starts without
  };
  // A stream the caller closed would be the first file the run opens, the
  // one that hands the caller's environment on among them.
  const Case cases[] = {
      {"a caller of user C", true, true},
      {"a caller of user C that closed its input", true, true, "<&-"},
      {"a caller of user C that closed its input and error output", true, true, "<&- 2>&-"},
      {"a caller of root", false, true},
      {"no caller", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake("App.app");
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
    std::vector<std::string> caller = {"/bin/sleep", "300"};
    if (c.fCallerIsC) {
      caller.insert(caller.begin(), {"/usr/bin/setpriv", std::string("--reuid=") + kUserC,
                                     std::string("--regid=") + kUserC, std::string("--groups=") + kGroupsOfC, "--"});
    }
    BackgroundProgram sleeper(caller, {});
    const std::string pid = std::to_string(sleeper.Pid());
    // The caller is what it will be once setpriv has made it C's.
    ASSERT_TRUE(qorv::testing::Eventually([&] {
      std::error_code error;
      return std::filesystem::read_symlink("/proc/" + pid + "/exe", error).filename() == "sleep";
    }));
    const std::string callersGroups = GroupsOf(c.fCaller ? pid : std::to_string(getpid()));

    RunOptions options;
    pid_t updater = -1;
    options.fPid = &updater;
    options.fDetach = true;
    options.fUntilOutput = "waitquit,-1\n";
    std::vector<std::string> args = {"--log-dir", fTemp / "logs", "--silent", "--caller-log", "1"};
    args.push_back(c.fCaller ? "--pid=" + pid : "--pid=-1");
    RunAsRoot(args, environment, work, options, c.fClosed);
    kill(sleeper.Pid(), SIGKILL);
    sleeper.Wait();
    int status = 0;
    while (updater > 0 && waitpid(updater, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << LogText();

    const ProbeReport app = qorv::testing::ReadProbe(out, fInstalled + "/Contents/MacOS/sample");
    ASSERT_TRUE(app.fDone) << LogText();
    std::string environ;
    for (const std::string& text : app.fEnvironment) environ += "  " + text + "\n";
    SCOPED_TRACE("the restarted application's environment:\n" + environ);
    if (c.fCallerIsC) {
      const std::string user = std::string(kUserC) + "\t" + kUserC + "\t" + kUserC + "\t" + kUserC;
      EXPECT_EQ(app.Status("Uid"), user);
      EXPECT_EQ(app.Status("Gid"), user);
      EXPECT_EQ(app.Status("Groups"), "4244 4245");
      EXPECT_EQ(app.Status("CapEff"), "0000000000000000");
      EXPECT_EQ(app.Status("CapPrm"), "0000000000000000");
      // The caller's environment, umask and folder, as it handed them on.
      for (const auto& [name, value] : environment) EXPECT_EQ(app.Variable(name), value) << name;
      for (const std::string& text : app.fEnvironment) {
        const std::string name = text.substr(0, text.find('='));
        // Besides the caller's, only what the shell that set the stage adds.
        EXPECT_TRUE(environment.count(name) != 0 || name == "PWD" || name == "OLDPWD") << text;
      }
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
    // The old bundle went to the trash of the install folder's mount, never
    // to the data folder the environment named.
    EXPECT_TRUE(std::filesystem::exists(MountTrashed())) << LogText();
    EXPECT_FALSE(std::filesystem::exists(attacker + "/data")) << LogText();
    WaitForRestartedApplications();
  }
}

// What each variable names: a folder C owns, watched for any open or
// change by anybody.
struct Planted {
  const char* fVariable;
  std::string fValue;
  std::vector<std::string> fWatched;  // folders (made); files made in them
  std::vector<std::string> fFiles;
};

TEST_F(UpdaterRootRun, NothingTheEnvironmentNamesIsUsedByARunAsRoot) {
  const std::string c = fTemp / "c";
  const std::string icu = c + "/icu";
  const std::string tree = icu + "/icudt" + std::to_string(U_ICU_VERSION_MAJOR_NUM) + "l";
  std::vector<Planted> planted = {
      {"ICU_DATA", icu, {icu, tree}, {tree + ".dat"}},
      {"TZ", c + "/zone/Paris", {c + "/zone"}, {c + "/zone/Paris"}},
      {"TZDIR", c + "/zoneinfo", {c + "/zoneinfo"}, {c + "/zoneinfo/UTC"}},
      {"XDG_DATA_HOME", c + "/data", {c + "/data"}, {}},
      {"XDG_CONFIG_HOME", c + "/config", {c + "/config"}, {}},
      {"XDG_CACHE_HOME", c + "/cache", {c + "/cache"}, {}},
      {"HOME", c + "/home", {c + "/home"}, {}},
      {"TMPDIR", c + "/tmp", {c + "/tmp"}, {}},
      {"GCONV_PATH", c + "/gconv", {c + "/gconv"}, {c + "/gconv/gconv-modules"}},
      {"LOCPATH", c + "/locale", {c + "/locale"}, {}},
      {"NLSPATH", c + "/nls/%N", {c + "/nls"}, {}},
      {"LC_ALL", c + "/lc/fr_FR", {c + "/lc"}, {}},
  };
  for (const char* item : {"root.res", "en.res", "fr.res", "res_index.res", "zoneinfo64.res", "metaZones.res",
                           "timezoneTypes.res", "supplementalData.res", "cnvalias.icu", "windowsZones.res"})
    planted[0].fFiles.push_back(tree + "/" + item);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  std::map<int, std::string> watchedBy;
  std::map<std::string, std::string> environment = {{"SAMPLE_APP_LIFETIME_MS", "0"}};
  for (const Planted& p : planted) {
    for (const std::string& folder : p.fWatched) std::filesystem::create_directories(folder);
    for (const std::string& file : p.fFiles) std::ofstream(file) << "TZif planted by C, no data of any kind\n";
    environment[p.fVariable] = p.fValue;
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(c)) lchown(entry.path().c_str(), 4243, 4243);
  lchown(c.c_str(), 4243, 4243);
  for (const Planted& p : planted) {
    for (const std::string& folder : p.fWatched) {
      const int at = inotify_add_watch(watch, folder.c_str(), IN_ALL_EVENTS & ~IN_CLOSE_NOWRITE);
      ASSERT_GE(at, 0) << folder;
      watchedBy[at] = p.fVariable;
    }
  }

  // C's own bus: every connection counted and closed at once.
  const std::string busFolder = c + "/bus";
  std::filesystem::create_directories(busFolder);
  const int bus = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = busFolder + "/socket";
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(bus, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(bus, 16), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> connections{0};
  std::thread server([&] {
    while (!stop) {
      pollfd ready = {bus, POLLIN, 0};
      if (poll(&ready, 1, 20) <= 0) continue;
      const int client = accept4(bus, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        ++connections;
        close(client);
      }
    }
  });
  environment["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + socketPath;
  environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + socketPath;

  const RunResult run = RunAsRoot({"--pid=-1", "--log-dir", fTemp / "logs"}, environment, fTemp.Path());
  WaitForRestartedApplications();
  stop = true;
  server.join();
  close(bus);
  EXPECT_EQ(run.fExit, 0) << run.fError << LogText();
  EXPECT_EQ(connections.load(), 0) << "the run talked to the bus its environment named";
  std::map<std::string, int> used;
  alignas(inotify_event) char events[65536];
  for (ssize_t got; (got = read(watch, events, sizeof(events))) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (watchedBy.count(event->wd) != 0 && (event->mask & IN_IGNORED) == 0) ++used[watchedBy[event->wd]];
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  close(watch);
  for (const Planted& p : planted) {
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer's runtime maps its data through a file there
    // before any code of the program runs; a build without it makes none.
    if (std::string(p.fVariable) == "TMPDIR") continue;
#endif
    EXPECT_EQ(used[p.fVariable], 0) << p.fVariable << "=" << p.fValue << " was used";
  }
  EXPECT_TRUE(std::filesystem::exists(MountTrashed())) << LogText();
  EXPECT_NE(LogText().find("INFO - Update successful - "), std::string::npos) << LogText();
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
    EXPECT_TRUE(Logged("ERROR - Failed to restart updated application (returned error 0 - exit status 1) ()"))
        << LogText();
    EXPECT_NE(LogText().find("ERROR - " + installed + " could not be started: " + c.fWhy), std::string::npos)
        << LogText();
    EXPECT_NE(LogText().find("INFO - The old bundle is kept at " + aside), std::string::npos) << LogText();
    // Never that a file that is there is missing.
    EXPECT_EQ(LogText().find("No such file or directory"), std::string::npos) << LogText();
    EXPECT_NE(run.fError.find(c.fWhy), std::string::npos) << run.fError;
    EXPECT_NE(run.fError.find(aside), std::string::npos) << run.fError;
    EXPECT_TRUE(std::filesystem::exists(aside));
    EXPECT_TRUE(Trashed().empty());
  }
}

}  // namespace
}  // namespace qorv
