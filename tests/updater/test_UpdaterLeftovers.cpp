// What earlier runs left beside the install path under an aside or a stage
// name is finished by a later run, or named in its log as a warning with
// what to do: a backup of the user's that holds names of the record, the
// install folder copied after a kill, another user's run over the same
// path, and entries no record names. A run never acts on a bundle its
// record does not describe.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/updater/UpdaterHeldRunSupport.h"

namespace qorv {
namespace {

using qorv::testing::GiveTree;
using qorv::testing::MakeSampleBundle;
using qorv::testing::ReadFile;
using qorv::testing::RunProgram;
using qorv::testing::RunResult;
using qorv::testing::UserText;

// What a run tells of an entry it leaves, after "Left <path> beside the
// application: ".
const std::string kOthers = "it belongs to user " + UserText(65534) +
                            ", and updates finish only their own user's; that user or an administrator may move it to "
                            "the trash once it is not needed";
const std::string kNamedByNoRecord =
    "no record of an update names it, so no update removes it; move it to the trash if it is an old version no longer "
    "needed";
const std::string kSetAsideUnfinished =
    "an earlier update set it aside, and this run, which did not update, leaves it; the next update that does moves "
    "it to the trash, or move it there yourself if it is an old version no longer needed";
std::string UnfollowedRecord(const std::string& inRecord) {
  return "the record of earlier updates beside it (" + inRecord +
         ") names another folder or cannot be read (the folder copied or restored from a backup?), so no update can "
         "tell that one set it aside; move it to the trash if it is an old version no longer needed";
}

class UpdaterLeftovers : public qorv::testing::UpdaterHeldRunTest {
 protected:
  std::string Applications() const { return std::filesystem::path(fInstalled).parent_path(); }
  RunResult Run(const std::string& inLogs = "logs") {
    std::filesystem::remove_all(fTemp / inLogs);
    return Update({"--pid=-1", "--silent", "--log-dir", fTemp / inLogs});
  }
  // Whether the log has the line (a record's context, empty, follows it).
  bool Told(const std::string& inLine) const { return Logged(inLine + " ()"); }
  uid_t OwnerOf(const std::string& inPath) const {
    struct stat status;
    return lstat(inPath.c_str(), &status) == 0 ? status.st_uid : static_cast<uid_t>(-1);
  }
};

// The user's own backup of the install folder made with hard links after a
// run was killed before its trash step: the record then has a second name.
// The next run still finishes what the killed one set aside, and the
// backup keeps what it held, the record's other name included.
TEST_F(UpdaterLeftovers, AHardLinkedBackupOfTheInstallFolderStopsNoCleanUp) {
  if (!KilledAt("installed")) return;
  const std::string aside = Applications() + "/App_old0001.app";
  ASSERT_EQ(Beside(), (std::vector<std::string>{".App.app.aside-record", "App_old0001.app"})) << LogText();
  const std::string backup = fTemp / "backup";
  const RunResult copied = RunProgram({"/bin/cp", "-al", Applications(), backup});
  ASSERT_EQ(copied.fExit, 0) << copied.fError;
  const std::string held = ReadFile(backup + "/.App.app.aside-record");
  ASSERT_FALSE(held.empty());
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const RunResult next = Run();
    EXPECT_EQ(next.fExit, 0) << next.fError << LogText();
    if (run == 1) {
      EXPECT_TRUE(Told("INFO - Finishing " + aside + ", which an earlier update set aside and did not trash"))
          << LogText();
    }
    EXPECT_EQ(WhichBundle(fInstalled), "new");
    WaitForRestartedApplications();
    EXPECT_EQ(Beside(), std::vector<std::string>{}) << LogText();
  }
  EXPECT_EQ(ReadFile(backup + "/.App.app.aside-record"), held);
  EXPECT_EQ(WhichBundle(backup + "/App_old0001.app"), "old");
}

// The install folder copied after a run was killed before its trash step:
// restored from a backup at the same path, or moved to another disk. The
// record names the folder the run knew, which the copy is not: the old
// bundle is named, with what to do, and never taken for one the record
// describes; once the record is gone, it is named as one no record names.
TEST_F(UpdaterLeftovers, AnInstallFolderCopiedAfterAKillHasItsOldBundleNamed) {
  struct Case {
    const char* fName;
    bool fOtherDisk;
  };
  const Case cases[] = {{"restored from a backup at the same path", false}, {"moved to another disk", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake("App.app");
    if (!KilledAt("installed")) continue;
    std::string copy = fTemp / "copy";
    if (c.fOtherDisk) {
      std::string reason;
      if (!fTemp.MountTmpfs("other-disk", "64M", &reason)) GTEST_SKIP() << reason;
      copy = fTemp / "other-disk/Applications";
    }
    const RunResult copied = RunProgram({"/bin/cp", "-a", Applications(), copy});
    ASSERT_EQ(copied.fExit, 0) << copied.fError;
    std::filesystem::remove_all(Applications());
    if (c.fOtherDisk)
      fInstalled = copy + "/App.app";
    else
      std::filesystem::rename(copy, Applications());
    const std::string aside = Applications() + "/App_old0001.app";
    const std::string record = Applications() + "/.App.app.aside-record";
    RunResult next = Run();
    EXPECT_EQ(next.fExit, 0) << next.fError << LogText();
    EXPECT_TRUE(Told("WARN - Left " + aside + " beside the application: " + UnfollowedRecord(record)))
        << LogText();
    EXPECT_EQ(WhichBundle(fInstalled), "new");
    EXPECT_EQ(WhichBundle(aside), "old");
    WaitForRestartedApplications();
    EXPECT_EQ(Beside(), std::vector<std::string>{"App_old0001.app"}) << LogText();
    next = Run();
    EXPECT_EQ(next.fExit, 0) << next.fError << LogText();
    EXPECT_TRUE(Told("WARN - Left " + aside + " beside the application: " + kNamedByNoRecord)) << LogText();
    EXPECT_EQ(WhichBundle(aside), "old");
    WaitForRestartedApplications();
    if (c.fOtherDisk) fTemp.Unmount("other-disk");
  }
}

// A user's run killed once its old bundle is set aside, then a run of
// root's own service over the same path: root's run does not touch the
// user's old bundle, and names it with what to do. (The install path is
// then root's, which the user's own runs may not set aside.)
TEST_F(UpdaterLeftovers, AnotherUsersOldBundleIsNamedByTheRunThatLeavesIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to play the user nobody and root's service";
  chmod(fTemp.Path().c_str(), 0755);
  std::string reason;
  if (!UseUpdaterForNobody(reason)) GTEST_SKIP() << reason;
  for (const char* folder : {"Applications", "logs-user", "locks-user"}) {
    std::filesystem::create_directories(fTemp / folder);
    GiveTree(fTemp / folder, 65534);
  }
  chmod((fTemp / "locks-user").c_str(), 0700);
  fHeldAsNobody = true;
  fLockFolder = fTemp / "locks-user";
  const bool killed = KilledAt("installed", "logs-user");
  fHeldAsNobody = false;
  fLockFolder.clear();
  if (!killed) return;
  const std::string aside = Applications() + "/App_old0001.app";
  ASSERT_EQ(OwnerOf(aside), 65534u) << LogText("logs-user");
  const RunResult run = Run();
  EXPECT_EQ(run.fExit, 0) << run.fError << LogText();
  EXPECT_TRUE(Told("WARN - Left " + aside + " beside the application: " + kOthers)) << LogText();
  EXPECT_EQ(ReadFile(aside + "/Contents/Resources/version.txt"), "1\n");
  EXPECT_EQ(OwnerOf(aside), 65534u);
  EXPECT_EQ(OwnerOf(fInstalled), 0u);
}

// Entries under an aside or a stage name that no run of this user's left,
// or that no record names: each is named with what to do, and left as it
// is.
TEST_F(UpdaterLeftovers, WhatNoRecordOfTheUsersNamesIsToldAndLeft) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give entries to another user";
  struct Case {
    const char* fName;
    const char* fEntry;
    bool fOthers;
    bool fBundle;  // else an empty folder
    std::string fTold;  // after "WARN - "
  };
  const std::string applications = fTemp / "Applications";
  // A process id no process ever has.
  const std::string stage = ".App.app.staging-2147483647-1";
  const Case cases[] = {
      {"another user's old bundle", "App_old0001.app", true, true,
       "Left " + applications + "/App_old0001.app beside the application: " + kOthers},
      {"another user's folder under an aside name with a random part", "App_old-0123abcd.app", true, false,
       "Left " + applications + "/App_old-0123abcd.app beside the application: " + kOthers},
      {"a bundle of the user's own that no record names", "App_old0002.app", false, true,
       "Left " + applications + "/App_old0002.app beside the application: " + kNamedByNoRecord},
      {"another user's stage", stage.c_str(), true, false,
       "Left the copy of an interrupted install that belongs to another user (" + applications + "/" + stage +
           "), user " + UserText(65534) + ": only that user or an administrator may delete it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake("App.app");
    const std::string entry = applications + "/" + c.fEntry;
    if (c.fBundle)
      MakeSampleBundle(entry, "1");
    else
      ASSERT_EQ(mkdir(entry.c_str(), 0755), 0) << std::strerror(errno);
    if (c.fOthers) GiveTree(entry, 65534);
    const qorv::testing::Tree before = qorv::testing::DescribeTree(entry);
    const RunResult run = Run();
    EXPECT_EQ(run.fExit, 0) << run.fError << LogText();
    EXPECT_TRUE(Told("WARN - " + c.fTold)) << LogText();
    EXPECT_EQ(WhichBundle(fInstalled), "new");
    EXPECT_EQ(qorv::testing::TreeDifferences(before, qorv::testing::DescribeTree(entry)), qorv::testing::kSame);
    EXPECT_EQ(OwnerOf(entry), c.fOthers ? 65534u : 0u);
    WaitForRestartedApplications();
    EXPECT_EQ(Beside(), std::vector<std::string>{c.fEntry}) << LogText();
  }
}

// A run refused before it updates leaves what an earlier run of its user's
// set aside: it names it, with what to do, and touches nothing. Refused as
// root for an up-to-date bundle another user may change; refused as a user
// whose install path, in a sticky folder, root's own service took over
// after that user's run was killed.
TEST_F(UpdaterLeftovers, ARefusedRunNamesWhatEarlierRunsSetAside) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, whose runs refuse what another user may change";
  struct Case {
    const char* fName;
    bool fAsNobody;
  };
  // Process ids no process ever has.
  const std::string kOwnStage = ".App.app.staging-2147483647-1";
  const std::string kOthersStage = ".App.app.staging-2147483646-1";
  const Case cases[] = {{"root's run, an up-to-date bundle everyone may change", false},
                        {"a user's run after root's service took the install path", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake("App.app");
    const std::string logs = c.fAsNobody ? "logs-user" : "logs";
    std::vector<std::string> left = {".App.app.aside-record", "App_old0001.app"};
    qorv::testing::RunOptions options;
    if (c.fAsNobody) {
      chmod(fTemp.Path().c_str(), 0755);
      std::string reason;
      if (!UseUpdaterForNobody(reason)) GTEST_SKIP() << reason;
      for (const char* folder : {"logs-user", "locks-user"}) {
        std::filesystem::create_directories(fTemp / folder);
        GiveTree(fTemp / folder, 65534);
      }
      chmod((fTemp / "locks-user").c_str(), 0700);
      // A folder all may add to, where only an entry's owner renames it.
      chmod(Applications().c_str(), 01777);
      GiveTree(fInstalled, 65534);
      fHeldAsNobody = true;
      fLockFolder = fTemp / "locks-user";
      options.fAsNobody = true;
    }
    const bool killed = KilledAt("installed", logs);
    fHeldAsNobody = false;
    const std::string lockFolder = fLockFolder;
    fLockFolder.clear();
    if (!killed) continue;
    const std::string aside = Applications() + "/App_old0001.app";
    if (c.fAsNobody) {
      // Root's service updates the path: the install path is root's then.
      const RunResult service = Run();
      ASSERT_EQ(service.fExit, 0) << service.fError << LogText();
      WaitForRestartedApplications();
      left = Beside();
    } else {
      ASSERT_EQ(chmod(fUpToDate.c_str(), 0777), 0) << std::strerror(errno);
      // Stages of runs that are gone, which a run that updates removes or
      // names: the user's own and another user's.
      for (const std::string& stage : {kOwnStage, kOthersStage}) {
        ASSERT_EQ(mkdir((Applications() + "/" + stage).c_str(), 0700), 0) << std::strerror(errno);
        left.push_back(stage);
      }
      GiveTree(Applications() + "/" + kOthersStage, 65534);
      std::sort(left.begin(), left.end());
    }
    ASSERT_EQ(Beside(), left) << LogText(logs);
    fLockFolder = lockFolder;
    std::filesystem::remove_all(fTemp / logs);
    if (c.fAsNobody) {
      std::filesystem::create_directories(fTemp / logs);
      GiveTree(fTemp / logs, 65534);
    }
    const RunResult refused = Update({"--pid=-1", "--silent", "--log-dir", fTemp / logs}, true, options);
    fLockFolder.clear();
    EXPECT_NE(refused.fExit, 0) << LogText(logs);
    EXPECT_TRUE(Logged("WARN - Left " + aside + " beside the application: " + kSetAsideUnfinished + " ()", logs))
        << LogText(logs);
    if (!c.fAsNobody) {
      EXPECT_TRUE(Logged("WARN - Left " + Applications() + "/" + kOwnStage +
                             " beside the application: the copy of an interrupted install; the next update that is "
                             "not refused removes it ()",
                         logs))
          << LogText(logs);
      EXPECT_TRUE(Logged("WARN - Left " + Applications() + "/" + kOthersStage +
                             " beside the application: the copy of an interrupted install that belongs to user " +
                             UserText(65534) + "; only that user or an administrator may delete it ()",
                         logs))
          << LogText(logs);
    }
    EXPECT_EQ(ReadFile(aside + "/Contents/Resources/version.txt"), "1\n");
    EXPECT_EQ(Beside(), left) << LogText(logs);
  }
}
// A run of root's for a user names what it leaves beside the install path
// in the user's log only when that user may list the install folder: root
// lists it, the user may not. Refused, the install folder being another
// user's; or updating in a folder of root's.
TEST_F(UpdaterLeftovers, ARunForAUserNamesNothingThatUserMayNotList) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to act for the user nobody";
  struct Case {
    const char* fName;
    uid_t fFolderOwner;  // of the install folder and the installed bundle
    mode_t fMode;        // of the install folder
    bool fNamed;
  };
  const Case cases[] = {
      {"refused, another user's folder others may list", 65533, 0755, true},
      {"refused, another user's folder others may only pass", 65533, 0711, false},
      {"root's folder others may list", 0, 0755, true},
      {"root's folder others may only pass", 0, 0711, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake("App.app");
    chmod(fTemp.Path().c_str(), 0755);
    std::filesystem::remove_all(fTemp / "logs-user");
    std::filesystem::create_directories(fTemp / "logs-user");
    GiveTree(fTemp / "logs-user", 65534);
    const std::string aside = Applications() + "/App_old0001.app";
    MakeSampleBundle(aside, "1");
    if (c.fFolderOwner != 0) GiveTree(Applications(), c.fFolderOwner);
    GiveTree(aside, 65533);
    ASSERT_EQ(chmod(Applications().c_str(), c.fMode), 0);
    qorv::testing::RunOptions options;
    options.fEnvironment = {{"SUDO_UID", "65534"}, {"SUDO_GID", "65534"}, {"SUDO_USER", "nobody"}};
    const RunResult run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs-user"}, true, options);
    const std::string log = LogText("logs-user");
    // A run in a login session acts for that session's user.
    if (log.find(" (65534), who started this run as root") == std::string::npos)
      GTEST_SKIP() << "the run acts for another user than SUDO_UID names: " << log;
    if (c.fFolderOwner != 0) {
      EXPECT_NE(run.fExit, 0) << log;
      EXPECT_NE(log.find(Applications() + "/App.app belongs to user 65533: "), std::string::npos) << log;
    } else {
      EXPECT_EQ(WhichBundle(fInstalled), "new") << log;
    }
    if (c.fNamed) {
      EXPECT_TRUE(Logged("WARN - Left " + aside + " beside the application: it belongs to user " + UserText(65533) +
                             ", and updates finish only their own user's; that user or an administrator may move it "
                             "to the trash once it is not needed ()",
                         "logs-user"))
          << log;
    } else {
      EXPECT_EQ(log.find("App_old0001.app"), std::string::npos) << log;
    }
  }
}
}  // namespace
}  // namespace qorv
