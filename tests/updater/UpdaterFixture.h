#pragma once
// The fixture of the updater's end-to-end tests: versions 1 and 2 of the
// sample application as "Applications/<name>" and "Downloads/<name>" in a
// temporary folder, the updater run on them, and what it left: its log,
// the trash, the sample's record of its starts.

#include <pwd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/files/FolderTestSupport.h"
#include "tests/updater/UpdaterRunSupport.h"

namespace qorv::testing {

using Tree = std::map<std::string, EntryState>;
inline const std::vector<std::string> kSame;

// Whether the name is one a run leaves only while it runs (or when it is
// killed): an aside name, a stage, the install lock.
inline bool IsRunLeftover(const std::string& inName) {
  return inName.find("_old") != std::string::npos || inName.find(".staging-") != std::string::npos ||
         inName.find(".update-lock") != std::string::npos;
}

// The first line of every run's log: the fixture's runs have no system bus,
// and so no sleep notices.
inline const std::string kNoSleepNotices =
    "WARN - [1150] Sleep and wake notices cannot be received: the system bus is not available.";

// Root's home in the password database; empty when it has none.
inline std::string RootHome() {
  const passwd* root = getpwuid(0);
  return root != nullptr && root->pw_dir != nullptr ? std::string(root->pw_dir) : std::string();
}

// The words that run a command as root in a mount namespace of its own,
// where root's home is an empty file system and inTemp a mount of its own,
// with the umask and in the folder given: a run as root that takes root's
// home from the password database (Updater.app, without the tests' seams)
// leaves nothing there, and the trash of the install folder's mount is
// inTemp/.Trash-0. Empty, with the reason, where no such namespace can be
// made.
inline std::vector<std::string> InPrivateRootHome(const std::string& inTemp, std::string& outReason,
                                                  const std::string& inUmask = "022",
                                                  const std::string& inFolder = "/") {
  const std::vector<std::string> unshare = {"/usr/bin/unshare", "--mount", "--propagation", "private", "--"};
  std::vector<std::string> probe = unshare;
  probe.push_back("/bin/true");
  const RunResult run = RunProgram(probe);
  if (geteuid() != 0 || run.fExit != 0 || RootHome().empty()) {
    outReason = "no mount namespace with a home of root's own here: " + run.fError;
    return {};
  }
  std::vector<std::string> words = unshare;
  words.insert(words.end(), {"/bin/sh", "-c",
                             "mount --bind \"$1\" \"$1\" && mount -t tmpfs -o mode=0700 qorv-test-home \"$2\" && "
                             "umask \"$3\" && cd \"$4\" && shift 4 && exec \"$@\"",
                             "sh", inTemp, RootHome(), inUmask, inFolder});
  return words;
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override { Make("App.app"); }
  void TearDown() override { WaitForRestartedApplications(); }

  void Make(const std::string& inName) {
    fInstalled = fTemp / ("Applications/" + inName);
    fUpToDate = fTemp / ("Downloads/" + inName);
    MakeSampleBundle(fInstalled, "1");
    MakeSampleBundle(fUpToDate, "2");
    fOld = DescribeTree(fInstalled);
    fNew = DescribeTree(fUpToDate);
  }
  // Everything a run made or changed goes; the bundles are made again.
  void Remake(const std::string& inName) {
    WaitForRestartedApplications();
    for (const char* folder : {"Applications", "Downloads", "logs", "data"})
      std::filesystem::remove_all(fTemp / folder);
    Make(inName);
  }

  // The updater with the arguments; the bundles follow unless told not to.
  RunResult Update(std::vector<std::string> inArgs, bool inWithBundles = true, RunOptions inOptions = {}) {
    std::vector<std::string> args = fWrapper;
    args.push_back(fUpdaterApp + "/Contents/MacOS/updater");
    args.insert(args.end(), inArgs.begin(), inArgs.end());
    if (inWithBundles) {
      args.push_back(fInstalled);
      args.push_back(fUpToDate);
    }
    inOptions.fEnvironment.emplace("XDG_DATA_HOME", fTemp / "data");
    inOptions.fEnvironment.emplace("SAMPLE_APP_LIFETIME_MS", "0");
    inOptions.fEnvironment.emplace("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qorvbase-test-bus");
    if (!fLockFolder.empty()) inOptions.fEnvironment.emplace("QORV_UPDATER_LOCK_FOLDER", fLockFolder);
    // What a run keeps stays in the test's folder (the user nobody cannot
    // make its own there, and has the state folder of its own).
    if (!fStateFolder.empty() || !inOptions.fAsNobody)
      inOptions.fEnvironment.emplace("QORV_UPDATER_STATE_FOLDER",
                                     fStateFolder.empty() ? fTemp / "state/qorv-updater" : fStateFolder);
    return RunProgram(args, inOptions);
  }

  // Before what the sample application writes beside its bundle is
  // removed, or looked at as a whole: the one a run restarted has ended.
  void WaitForRestartedApplications() {
    EXPECT_TRUE(WaitForProgramsFrom(fTemp.Path())) << "an application restarted by the updater still runs";
  }

  // The bytes of each log file of the folder.
  std::vector<std::string> LogFiles(const std::string& inFolder = "logs") const {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fTemp / inFolder, error))
      files.push_back(ReadFile(entry.path().string()));
    return files;
  }
  // "LEVEL - message" of each line of the run's log file.
  std::vector<std::string> LogLines(const std::string& inFolder = "logs") const {
    std::vector<std::string> lines;
    for (const std::string& file : LogFiles(inFolder)) {
      std::istringstream text(file);
      std::string line;
      while (std::getline(text, line)) {
        // "<sequence> <time> [<source>] LEVEL - message"
        const size_t source = line.find("] ");
        lines.push_back(source == std::string::npos ? line : line.substr(source + 2));
      }
    }
    return lines;
  }
  bool Logged(const std::string& inLine, const std::string& inFolder = "logs") const {
    const std::vector<std::string> lines = LogLines(inFolder);
    return std::find(lines.begin(), lines.end(), inLine) != lines.end();
  }
  std::string LogText(const std::string& inFolder = "logs") const {
    std::string text;
    for (const std::string& line : LogLines(inFolder)) text += line + "\n";
    return text;
  }

  std::string Record() const { return ReadFile(fTemp / "Applications/sample-app-record.txt"); }
  std::vector<std::string> Trashed() const {
    const std::set<std::string> names = Names(fTemp / "data/Trash/files");
    return std::vector<std::string>(names.begin(), names.end());
  }
  void ExpectNothingChanged() {
    EXPECT_EQ(TreeDifferences(fOld, DescribeTree(fInstalled)), kSame);
    EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fUpToDate)), kSame);
    EXPECT_EQ(Names(fTemp / "Applications").count(std::filesystem::path(fInstalled).filename()), 1u);
    for (const std::string& name : Names(std::filesystem::path(fInstalled).parent_path()))
      EXPECT_FALSE(IsRunLeftover(name)) << name;
  }

  // The install path names a whole bundle, as the run's exit code says: the
  // new one after a success, else the old one or the new one (a failure
  // after the exchange). Answers whether it is the new one.
  bool ExpectAWholeBundleAfter(const RunResult& inRun) {
    const bool updated = TreeDifferences(fNew, DescribeTree(fInstalled)).empty();
    if (inRun.fExit == 0)
      EXPECT_TRUE(updated) << LogText();
    else
      EXPECT_TRUE(updated || TreeDifferences(fOld, DescribeTree(fInstalled)).empty()) << LogText();
    return updated;
  }

  // Where nobody can run it, for the runs as nobody.
  bool UseUpdaterForNobody(std::string& outReason) {
    fUpdaterApp = UpdaterAppForNobody(outReason);
    return !fUpdaterApp.empty();
  }

  TempFolder fTemp;
  std::string fUpdaterApp = UpdaterApp();
  // The folders the test build's runs take for the install lock's folder
  // and the state folder; empty: the updater's own lock folder, and a state
  // folder in the test's folder (the updater's own for a run as nobody).
  std::string fLockFolder;
  std::string fStateFolder;
  // Words that run the updater (InPrivateRootHome); none: run as it is.
  std::vector<std::string> fWrapper;
  std::string fInstalled;
  std::string fUpToDate;
  Tree fOld;
  Tree fNew;
};

}  // namespace qorv::testing
