// The updater end to end in the environment it meets: only the tests'
// bundle lets a variable shorten its waits; a user's desktop helpers get the
// user's environment; an install folder on a bind mount has its own trash.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/updater/UpdaterFixture.h"

namespace qorv {
namespace {

using qorv::testing::DescribeTree;
using qorv::testing::Exists;
using qorv::testing::kSame;
using qorv::testing::ReadFile;
using qorv::testing::RunOptions;
using qorv::testing::RunResult;
using qorv::testing::SetImmutable;
using qorv::testing::TreeDifferences;

class UpdaterEnvironment : public qorv::testing::UpdaterTest {};

// The delay the run gave before its second attempt at the install, as it
// logged it; empty when it logged none.
std::string RetryDelay(const std::string& inLog) {
  const std::string marker = "; trying again in ";
  const size_t at = inLog.find(marker);
  if (at == std::string::npos) return std::string();
  const size_t from = at + marker.size();
  return inLog.substr(from, inLog.find(' ', from) - from);
}

// The name an earlier version gave the record of the bundle inName of the
// folder inFolder in the state folder: "aside-", the 64-bit FNV-1a of the
// folder's path, a zero byte and the name, in hexadecimal, ".record".
std::string EarlierRecordName(const std::string& inFolder, const std::string& inName) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : inFolder + '\0' + inName) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char name[48];
  std::snprintf(name, sizeof(name), "aside-%016llx.record", static_cast<unsigned long long>(hash));
  return name;
}

TEST_F(UpdaterEnvironment, OnlyTheTestsBundleLetsTheEnvironmentShortenItsWaitsAndPlaceItsFolders) {
  struct Case {
    const char* fName;
    std::string fUpdaterApp;
    const char* fDelay;  // before the second attempt, halved or not
    bool fFoldersPlaced;  // the lock folder and the state folder where the variables say: the lock folder made
                          // there, an earlier version's record read there (and gone once one lies beside)
  };
  const Case cases[] = {
      {"the tests' bundle", qorv::testing::UpdaterApp(), "1500", true},
      {"Updater.app", qorv::testing::PlainUpdaterApp(), "3000", false},
  };
  fLockFolder = fTemp / "placed/locks";
  fStateFolder = fTemp / "placed/state";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake("App.app");
    fUpdaterApp = c.fUpdaterApp;
    // Updater.app trashes into root's own home.
    std::string reason;
    fWrapper = qorv::testing::InPrivateRootHome(fTemp.Path(), reason);
    if (fWrapper.empty()) GTEST_SKIP() << reason;
    std::filesystem::create_directories(fStateFolder);
    ASSERT_EQ(chmod(fStateFolder.c_str(), 0700), 0) << std::strerror(errno);
    const std::string earlier = fStateFolder + "/" + EarlierRecordName(fTemp / "Applications", "App.app");
    std::ofstream(earlier) << "qorv-updater aside record 1\n";
    // The first attempt at the install fails: the delay before the next
    // shows the run's clock.
    if (!SetImmutable(fTemp / "Applications", true)) GTEST_SKIP() << "no immutable flag here";
    RunResult run;
    std::thread updater([&] {
      RunOptions options;
      options.fEnvironment = {{"QORV_UPDATER_TIME_DIVISOR", "2"}};
      run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"}, true, options);
    });
    const auto limit = std::chrono::steady_clock::now() + qorv::testing::kPatience;
    while (RetryDelay(LogText()).empty() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetImmutable(fTemp / "Applications", false);
    updater.join();
    EXPECT_EQ(RetryDelay(LogText()), c.fDelay) << LogText();
    EXPECT_EQ(run.fExit, 0) << run.fError << LogText();
    EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame);
    EXPECT_EQ(Exists(fLockFolder), c.fFoldersPlaced) << fLockFolder;
    EXPECT_EQ(Exists(earlier), !c.fFoldersPlaced) << earlier;
    std::filesystem::remove_all(fTemp / "placed");
  }
}

// A user's updater (here nobody's) hands its desktop helpers its whole
// environment, as any program of that user does: the notice's dialog, and
// the file manager's opener once the dialog's "Yes" asks for the log.
TEST_F(UpdaterEnvironment, AUsersDesktopHelpersGetItsEnvironment) {
  chmod(fTemp.Path().c_str(), 0755);
  std::string reason;
  if (!UseUpdaterForNobody(reason)) GTEST_SKIP() << reason;
  const std::string tools = fTemp / "tools";
  std::filesystem::create_directories(tools);
  std::filesystem::create_directories(fTemp / "logs");
  // zenity answers the second button, "Yes".
  for (const char* tool : {"zenity", "xdg-open"}) {
    std::ofstream(tools + "/" + tool) << "#!/bin/sh\nenv > \"$0.env\"\nexit 0\n";
    chmod((tools + "/" + tool).c_str(), 0755);
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fTemp.Path()))
    lchown(entry.path().c_str(), 65534, 65534);
  RunOptions options;
  options.fAsNobody = true;
  options.fEnvironment = {{"DISPLAY", ":97"}, {"PATH", tools + ":/usr/bin:/bin"}, {"GTK_MODULES", "kept"}};
  const RunResult run =
      Update({"--pid=-1", "--log-dir", fTemp / "logs", fTemp / "Nowhere.app", fUpToDate}, false, options);
  if (run.fError.find("setpriv") != std::string::npos) GTEST_SKIP() << run.fError;
  EXPECT_EQ(run.fExit, 2) << run.fError;
  for (const char* tool : {"zenity", "xdg-open"}) {
    SCOPED_TRACE(tool);
    const std::string dump = tools + "/" + tool + ".env";
    EXPECT_TRUE(qorv::testing::WaitForText(dump, "\nGTK_MODULES=kept\n")) << ReadFile(dump);
    EXPECT_NE(ReadFile(dump).find("\nPATH=" + tools + ":/usr/bin:/bin\n"), std::string::npos) << ReadFile(dump);
  }
}

// An install folder on a bind mount of the home trash's file system: the
// home trash cannot take the old bundle (no rename crosses mounts), the
// mount's own trash does, and the run succeeds.
TEST_F(UpdaterEnvironment, AnInstallFolderOnABindMountTrashesIntoTheMountsTrash) {
  const std::string bound = fTemp / "Bound";
  std::filesystem::create_directories(bound);
  if (mount((fTemp / "Applications").c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "a bind mount is refused: " << strerror(errno);
  struct Unmount {
    std::string fPoint;
    ~Unmount() { umount2(fPoint.c_str(), MNT_DETACH); }
  } unmount{bound};
  fInstalled = bound + "/App.app";
  const RunResult run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
  EXPECT_EQ(run.fExit, 0) << run.fError << LogText();
  EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame);
  const std::string trash = bound + "/.Trash-" + std::to_string(geteuid());
  EXPECT_EQ(TreeDifferences(fOld, DescribeTree(trash + "/files/App_old0001.app")), kSame);
  EXPECT_TRUE(Logged("INFO - Moved " + bound + "/App_old0001.app to the trash: " + trash + "/files/App_old0001.app ()"))
      << LogText();
  EXPECT_TRUE(Trashed().empty());
  // Nothing is left on the mount once the restarted application ended.
  WaitForRestartedApplications();
}

}  // namespace
}  // namespace qorv
