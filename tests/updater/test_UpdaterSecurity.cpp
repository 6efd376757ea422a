// The built updater cannot be turned against its user: what others plant
// in its log folder is never written through, what its caller leaves open
// is let go of at its start, an administrator's run installs only what
// nobody else may change, the bundle installed is the one checked, and
// names planted where the run's own would go stop no update.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/files/FolderTestSupport.h"
#include "tests/updater/UpdaterRunSupport.h"

namespace qorv {
namespace {

using qorv::testing::BackgroundProgram;
using qorv::testing::DescribeTree;
using qorv::testing::GiveTree;
using qorv::testing::Names;
using qorv::testing::TreeDifferences;
using qorv::testing::UpdaterAppForNobody;
using qorv::testing::MakeSampleBundle;
using qorv::testing::ReadFile;
using qorv::testing::RunOptions;
using qorv::testing::RunProgram;
using qorv::testing::RunResult;
using qorv::testing::TempFolder;
using qorv::testing::UpdaterProgram;
using qorv::testing::UserText;
using qorv::testing::ModeOf;

// Another user, the attacker, who owns what it plants.
constexpr uid_t kAttacker = 4242;

// When the process started, in clock ticks since boot, as its stage name
// tells it.
std::string StartTicks(pid_t inPid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(inPid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  return field;
}

// Version 1 installed and version 2 downloaded.
class UpdaterSecurity : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeSampleBundle(fInstalled, "1");
    MakeSampleBundle(fUpToDate, "2");
    fTemp.Write("secret", "root only\n");
    chmod(fSecret.c_str(), 0600);
  }
  void TearDown() override {
    EXPECT_TRUE(qorv::testing::WaitForProgramsFrom(fTemp.Path()))
        << "an application restarted by the updater still runs";
  }

  std::vector<std::string> UpdaterArgs(const std::vector<std::string>& inOptions) const {
    std::vector<std::string> args = {UpdaterProgram()};
    args.insert(args.end(), inOptions.begin(), inOptions.end());
    args.push_back(fInstalled);
    args.push_back(fUpToDate);
    return args;
  }
  RunOptions Options() const {
    RunOptions options;
    options.fEnvironment = {{"XDG_DATA_HOME", fTemp / "data"}, {"SAMPLE_APP_LIFETIME_MS", "0"}};
    return options;
  }

  // The updater started with a caller that is still running, held at its
  // wait once it wrote the caller line; its process id.
  pid_t StartWaiting(BackgroundProgram& inCaller, const std::vector<std::string>& inOptions, RunOptions inRun = {}) {
    RunOptions options = inRun;
    for (const auto& [name, value] : Options().fEnvironment) options.fEnvironment.emplace(name, value);
    options.fUntilOutput = "waitquit,-1\n";
    options.fDetach = true;
    pid_t updater = -1;
    options.fPid = &updater;
    std::vector<std::string> args = {"--pid", std::to_string(inCaller.Pid()), "--caller-log", "1"};
    args.insert(args.end(), inOptions.begin(), inOptions.end());
    std::vector<std::string> command = UpdaterArgs(args);
    if (!fUpdater.empty()) command[0] = fUpdater;
    RunProgram(command, options);
    return updater;
  }
  // Lets the caller quit and waits for the updater's end: its exit code.
  static int Finish(BackgroundProgram& inCaller, pid_t inUpdater) {
    kill(inCaller.Pid(), SIGKILL);
    inCaller.Wait();
    int status = 0;
    while (waitpid(inUpdater, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string LogOf(const std::string& inFolder) const {
    std::string text;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(inFolder, error)) text += ReadFile(entry.path());
    return text;
  }

  TempFolder fTemp;
  std::string fUpdater;
  const std::string fInstalled = fTemp / "Applications/App.app";
  const std::string fUpToDate = fTemp / "Downloads/App.app";
  const std::string fSecret = fTemp / "secret";
};

TEST_F(UpdaterSecurity, ARunLogsIntoAFileOfItsOwnWhateverTakesTheNamesOfItsSecond) {
  // For every second the run may start in: an earlier run's first file,
  // and a link to a file of root's where the second file would be.
  const std::string logs = fTemp / "logs";
  std::filesystem::create_directories(logs);
  const std::time_t now = std::time(nullptr);
  for (std::time_t second = now - 2; second < now + 120; ++second) {
    std::tm local{};
    localtime_r(&second, &local);
    char name[64];
    std::strftime(name, sizeof(name), "%Y-%m-%d_%H-%M-%S_log", &local);
    fTemp.Write("logs/" + std::string(name) + "_1.txt", "an earlier run\n");
    ASSERT_EQ(symlink(fSecret.c_str(), (logs + "/" + name + "_2.txt").c_str()), 0);
  }
  const RunResult run = RunProgram(UpdaterArgs({"--pid=-1", "--silent", "--log-dir", logs}), Options());
  EXPECT_EQ(run.fExit, 0) << run.fError;
  EXPECT_EQ(ReadFile(fSecret), "root only\n");
  std::vector<std::string> own;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_symlink()) continue;
    const std::string text = ReadFile(entry.path().string());
    if (text == "an earlier run\n") continue;
    own.push_back(name);
    EXPECT_NE(text.find("INFO - Update successful - "), std::string::npos) << text;
  }
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].substr(own[0].size() - 16), "_log_run02_1.txt") << own[0];
}

TEST_F(UpdaterSecurity, WhatTheCallerLeftOpenIsLetGoOfAtTheStart) {
  // The caller runs until told; the updater waits for it, holding only
  // what it opened itself.
  BackgroundProgram caller({"/bin/sleep", "60"}, {});
  ASSERT_GT(caller.Pid(), 0);
  RunOptions options = Options();
  options.fUntilOutput = "waitquit,-1\n";
  options.fDetach = true;
  pid_t updater = -1;
  options.fPid = &updater;
  // A descriptor of root's file, open (not close-on-exec) as the updater
  // starts, as a caller may leave one.
  std::vector<std::string> args = {"/bin/sh", "-c", "exec 7<\"$0\" && exec \"$@\"", fSecret};
  const std::vector<std::string> updaterArgs =
      UpdaterArgs({"--pid", std::to_string(caller.Pid()), "--caller-log", "1", "--log-dir", fTemp / "logs"});
  args.insert(args.end(), updaterArgs.begin(), updaterArgs.end());
  const RunResult started = RunProgram(args, options);
  ASSERT_GT(updater, 0) << started.fError;
  ASSERT_EQ(started.fOutput, "waitquit,-1\n") << started.fError;
  std::vector<std::string> held;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(updater) + "/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target == fSecret) held.push_back(entry.path().filename().string());
  }
  EXPECT_TRUE(held.empty()) << "the updater holds the caller's file at descriptor " << held.front();
  // The caller quits; the update goes on and ends.
  kill(caller.Pid(), SIGKILL);
  caller.Wait();
  int status = 0;
  while (waitpid(updater, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(ReadFile(fInstalled + "/Contents/Resources/version.txt").find("2"), std::string::npos);
}

TEST_F(UpdaterSecurity, AnAdministratorRefusesABundleAnotherUserMayChange) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Case {
    const char* fName;
    std::string fGiven;    // what the attacker is given
    bool fEarly;           // told before the copy, as the notice's own text
    std::string fNamed;    // the entry the error names
    bool fByAccessList = false;  // given by the entry's access list, not as its owner
  };
  const Case cases[] = {
      {"the download folder", fTemp / "Downloads", true, fTemp / "Downloads"},
      {"the bundle", fUpToDate, true, fUpToDate},
      {"a file deep inside", fUpToDate + "/Contents/Resources/fr.lproj/texts.strings", false,
       fUpToDate + "/Contents/Resources/fr.lproj/texts.strings"},
      {"the download folder, by its access list", fTemp / "Downloads", true, fTemp / "Downloads", true},
      {"the program, by its access list", fUpToDate + "/Contents/MacOS/sample", false,
       fUpToDate + "/Contents/MacOS/sample", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    std::filesystem::remove_all(fTemp / "Downloads");
    std::filesystem::remove_all(fTemp / "logs");
    MakeSampleBundle(fUpToDate, "2");
    const auto installed = DescribeTree(fInstalled);
    if (!c.fByAccessList) {
      lchown(c.fGiven.c_str(), kAttacker, kAttacker);
    } else if (!qorv::testing::GrantByAccessList(c.fGiven, kAttacker)) {
      GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
    }
    const RunResult run = RunProgram(UpdaterArgs({"--pid=-1", "--log-dir", fTemp / "logs"}), Options());
    EXPECT_EQ(run.fExit, 2) << run.fError;
    const std::string who =
        c.fByAccessList ? "the user " + UserText(kAttacker) + " can change " + c.fNamed
                        : c.fNamed + " belongs to " + UserText(kAttacker);
    const std::string told =
        who + ", and an update made by the administrator installs only what nobody else can change.";
    EXPECT_NE(LogOf(fTemp / "logs").find(told), std::string::npos) << LogOf(fTemp / "logs");
    if (c.fEarly) {
      EXPECT_NE(run.fError.find(told), std::string::npos) << run.fError;
    }
    EXPECT_EQ(TreeDifferences(installed, DescribeTree(fInstalled)), std::vector<std::string>{});
    EXPECT_EQ(Names(fTemp / "Applications"), std::set<std::string>{"App.app"});
  }
}

TEST_F(UpdaterSecurity, AnAdministratorRefusesABundleOnADiskImageAnotherUserMayWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount";
  // The download on the attacker's disk image, mounted as desktops mount
  // them: its entries show root as their owner, as whoever wrote the image
  // could make them.
  const std::string image = fTemp / "Download.img";
  std::string reason;
  if (!fTemp.MountDiskImage(image, fTemp / "Downloads", "Image", "nosuid,nodev", &reason)) GTEST_SKIP() << reason;
  ASSERT_EQ(chown(image.c_str(), kAttacker, kAttacker), 0);
  const auto installed = DescribeTree(fInstalled);
  std::vector<std::string> args = UpdaterArgs({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
  args.back() = fTemp / "Image/App.app";
  const RunResult run = RunProgram(args, Options());
  EXPECT_EQ(run.fExit, 2) << run.fError;
  const std::string log = LogOf(fTemp / "logs");
  EXPECT_NE(log.find(fTemp / "Image/App.app lies on the disk image " + image), std::string::npos) << log;
  EXPECT_NE(log.find(image + " belongs to " + UserText(kAttacker) +
                     ", and an update made by the administrator installs only what nobody else can change."),
            std::string::npos)
      << log;
  EXPECT_EQ(TreeDifferences(installed, DescribeTree(fInstalled)), std::vector<std::string>{});
  EXPECT_EQ(Names(fTemp / "Applications"), std::set<std::string>{"App.app"});
}

TEST_F(UpdaterSecurity, TheBundleInstalledIsTheOneChecked) {
  // The attacker owns the download folder; the run is another user's (the
  // user nobody), whose private folder the attacker points at once the run
  // checked the bundle and waits.
  chmod(fTemp.Path().c_str(), 0755);
  std::string reason;
  fUpdater = UpdaterAppForNobody(reason);
  if (fUpdater.empty()) GTEST_SKIP() << reason;
  fUpdater += "/Contents/MacOS/updater";
  for (const char* folder : {"Applications", "logs", "data"}) {
    std::filesystem::create_directories(fTemp / folder);
    GiveTree(fTemp / folder, 65534);
  }
  MakeSampleBundle(fTemp / "private/Own.app", "private");
  GiveTree(fTemp / "private", 65534);
  chmod((fTemp / "private").c_str(), 0700);
  GiveTree(fTemp / "Downloads", kAttacker);
  BackgroundProgram caller({"/bin/sleep", "60"}, {});
  RunOptions run;
  run.fAsNobody = true;
  const pid_t updater = StartWaiting(caller, {"--silent", "--log-dir", fTemp / "logs"}, run);
  ASSERT_GT(updater, 0);
  std::filesystem::rename(fUpToDate, fTemp / "Downloads/Checked.app");
  std::filesystem::create_directory_symlink(fTemp / "private/Own.app", fUpToDate);
  lchown(fUpToDate.c_str(), kAttacker, kAttacker);
  EXPECT_EQ(Finish(caller, updater), 0) << LogOf(fTemp / "logs");
  // The bundle checked (whose owner a run as nobody cannot keep), not the
  // private one.
  EXPECT_EQ(ReadFile(fInstalled + "/Contents/Resources/version.txt"), "2\n");
  EXPECT_EQ(ReadFile(fInstalled + "/Contents/Info.plist"), ReadFile(fTemp / "Downloads/Checked.app/Contents/Info.plist"));
}

TEST_F(UpdaterSecurity, NamesPlantedWhereTheRunsOwnWouldGoStopNoUpdate) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant as another user";
  // An install folder anyone may write, sticky as /tmp is.
  chmod((fTemp / "Applications").c_str(), 01777);
  for (int n = 1; n <= 9999; ++n) {
    char name[32];
    std::snprintf(name, sizeof(name), "App_old%04d.app", n);
    const std::string planted = fTemp / ("Applications/" + std::string(name));
    ASSERT_EQ(mkdir(planted.c_str(), 0755), 0);
    lchown(planted.c_str(), kAttacker, kAttacker);
  }
  // The install lock's name of earlier runs, held.
  const std::string oldLock = fTemp / "Applications/.App.app.update-lock";
  const int held = open(oldLock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  fchown(held, kAttacker, kAttacker);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  BackgroundProgram caller({"/bin/sleep", "60"}, {});
  const pid_t updater = StartWaiting(caller, {"--silent", "--log-dir", fTemp / "logs"});
  ASSERT_GT(updater, 0);
  // The stage name, foreseen from what /proc tells of the run.
  const std::string stage =
      fTemp / ("Applications/.App.app.staging-" + std::to_string(updater) + "-" + StartTicks(updater));
  ASSERT_EQ(mkdir(stage.c_str(), 0755), 0);
  lchown(stage.c_str(), kAttacker, kAttacker);
  EXPECT_EQ(Finish(caller, updater), 0) << LogOf(fTemp / "logs");
  close(held);
  EXPECT_EQ(ReadFile(fInstalled + "/Contents/Resources/version.txt"), "2\n");
  // The old bundle went aside under a name nobody could foresee, then to
  // the trash.
  std::vector<std::string> trashed;
  for (const auto& entry : std::filesystem::directory_iterator(fTemp / "data/Trash/files"))
    trashed.push_back(entry.path().filename());
  ASSERT_EQ(trashed.size(), 1u);
  EXPECT_EQ(trashed[0].substr(0, 8), "App_old-") << trashed[0];
  // Gone at once, rather than entry by entry with the temporary folder.
  for (int n = 1; n <= 9999; ++n) {
    char name[32];
    std::snprintf(name, sizeof(name), "App_old%04d.app", n);
    rmdir((fTemp / ("Applications/" + std::string(name))).c_str());
  }
}

TEST_F(UpdaterSecurity, RightsAMountTookAwayDoNotComeBack) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount and to make set-uid programs";
  // The download on a disk image mounted as desktops mount them.
  const std::string image = fTemp / "Image";
  std::filesystem::create_directories(image);
  if (mount("tmpfs", image.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m") != 0)
    GTEST_SKIP() << "mounting a tmpfs is refused: " << std::strerror(errno);
  struct Unmount {
    std::string fPoint;
    ~Unmount() { umount2(fPoint.c_str(), MNT_DETACH); }
  } unmount{image};
  struct Case {
    const char* fName;
    std::function<void(const std::string&)> fAdd;  // to the bundle
    bool fInstalled;
  };
  const Case cases[] = {
      {"a set-uid program",
       [](const std::string& inBundle) { chmod((inBundle + "/Contents/MacOS/sample").c_str(), 04755); }, true},
      {"a device", [](const std::string& inBundle) {
         mknod((inBundle + "/Contents/Resources/disk").c_str(), S_IFBLK | 0666, makedev(8, 0));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    std::filesystem::remove_all(image + "/App.app");
    std::filesystem::remove_all(fTemp / "logs");
    MakeSampleBundle(image + "/App.app", "2");
    c.fAdd(image + "/App.app");
    const auto installed = DescribeTree(fInstalled);
    std::vector<std::string> args = UpdaterArgs({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
    args.back() = image + "/App.app";
    const RunResult run = RunProgram(args, Options());
    if (c.fInstalled) {
      EXPECT_EQ(run.fExit, 0) << LogOf(fTemp / "logs");
      EXPECT_EQ(ModeOf(fInstalled + "/Contents/MacOS/sample"), 0755u);
    } else {
      EXPECT_EQ(run.fExit, 2);
      EXPECT_NE(LogOf(fTemp / "logs").find("it holds the device " + image + "/App.app/Contents/Resources/disk"),
                std::string::npos)
          << LogOf(fTemp / "logs");
      EXPECT_EQ(TreeDifferences(installed, DescribeTree(fInstalled)), std::vector<std::string>{});
      EXPECT_EQ(Names(fTemp / "Applications").count("App.app"), 1u);
    }
    // Anew: the program restarted from it may still run.
    std::filesystem::remove_all(fInstalled);
    MakeSampleBundle(fInstalled, "1");
  }
}

TEST_F(UpdaterSecurity, TextsComeOnlyFromTheUpdatersOwnBundle) {
  // Texts where a caller may put them: the current folder, and a bundle
  // the environment could name.
  const std::string planted =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xliff version=\"1.2\"><file original=\"Updater\" "
      "source-language=\"en\" target-language=\"en\"><body><trans-unit id=\"1\" resname=\"ERR_UPQz_3\">"
      "<source>planted</source><target>planted</target></trans-unit></body></file></xliff>\n";
  for (const char* folder : {"here/Contents/Resources/en.lproj", "here/Resources/en.lproj"}) {
    std::filesystem::create_directories(fTemp / folder);
    fTemp.Write(std::string(folder) + "/Updater.xlf", planted);
  }
  RunOptions options = Options();
  options.fWorkingFolder = fTemp / "here";
  options.fEnvironment.emplace("XDG_DATA_DIRS", fTemp / "here");
  options.fEnvironment.emplace("HOME", fTemp / "here");
  std::vector<std::string> args = UpdaterArgs({"--pid=-1"});
  args[args.size() - 2] = fTemp / "Nowhere.app";
  const RunResult run = RunProgram(args, options);
  EXPECT_EQ(run.fExit, 2);
  EXPECT_EQ(run.fError.find("planted"), std::string::npos) << run.fError;
  EXPECT_NE(run.fError.find("The application to update at " + fTemp / "Nowhere.app" + " cannot be updated"),
            std::string::npos)
      << run.fError;
}

}  // namespace
}  // namespace qorv
