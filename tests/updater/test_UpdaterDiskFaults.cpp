// The updater on disks that fail and file systems that refuse: a disk that
// answers reads, writes or flushes with EIO from a moment of a run on (the
// run held there by its phase seam), looked at again after a remount as
// after a power cut; and an overlay whose lower layer cannot be renamed.
#include <signal.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/WaitSupport.h"
#include "tests/updater/FaultDiskSupport.h"
#include "tests/updater/PassThroughSupport.h"
#include "tests/updater/UpdaterHeldRunSupport.h"

namespace qorv {
namespace {

using qorv::testing::DescribeTree;
using qorv::testing::Eventually;
using qorv::testing::Exists;
using qorv::testing::FaultDisk;
using qorv::testing::kLastResort;
using qorv::testing::kSame;
using qorv::testing::MakeSampleBundle;
using qorv::testing::Names;
using qorv::testing::NoExchangeFileSystem;
using qorv::testing::ReadFile;
using qorv::testing::RunOptions;
using qorv::testing::RunResult;
using qorv::testing::StateOf;
using qorv::testing::Tree;
using qorv::testing::TreeDifferences;

// The updater shortens each of its waits by the divisor this holds.
constexpr const char* kTimeDivisor = "QORV_UPDATER_TIME_DIVISOR";

// The birth time the file system tells of the entry, in seconds; 0 where
// it tells none.
uint64_t BirthTimeOf(const std::string& inPath) {
  struct statx status;
  if (statx(AT_FDCWD, inPath.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &status) != 0) return 0;
  return (status.stx_mask & STATX_BTIME) != 0 ? static_cast<uint64_t>(status.stx_btime.tv_sec) : 0;
}

std::string FaultName(int inFaults) {
  switch (inFaults) {
    case FaultDisk::kRead:
      return "EIO on read";
    case FaultDisk::kWrite:
      return "EIO on write";
    case FaultDisk::kFlush:
      return "EIO on flush (fsync, syncfs)";
  }
  return "none";
}

// Fills the disk of the folder with a file of its own; false when none can
// be made.
bool FillDisk(const std::string& inFolder) {
  std::FILE* filler = std::fopen((inFolder + "/filler").c_str(), "w");
  if (filler == nullptr) return false;
  const std::string block(4096, 'x');
  while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
  }
  std::fclose(filler);
  return true;
}

class UpdaterDiskFaults : public qorv::testing::UpdaterHeldRunTest {
 protected:
  // A disk of the file system type holding the old bundle at the install
  // path and the new one in Downloads, as fInstalled and fUpToDate then
  // name them: where it is mounted, or empty with the reason. A remount
  // then leaves nothing of it in memory.
  std::string StartDiskWithBundles(FaultDisk& ioDisk, const std::string& inTag, std::string& outReason,
                                   const std::string& inType = "ext4") {
    const std::string contents = fTemp / (inTag + "-contents");
    MakeSampleBundle(contents + "/Applications/App.app", "1");
    MakeSampleBundle(contents + "/Downloads/App.app", "2");
    const std::string point = fTemp / (inTag + "-disk");
    if (!ioDisk.Start(fTemp / (inTag + "-served"), contents, point, inType == "ext4" ? 32 : 300, outReason, inType))
      return std::string();
    fInstalled = point + "/Applications/App.app";
    fUpToDate = point + "/Downloads/App.app";
    // As the disk keeps them (holes and all).
    fOld = DescribeTree(fInstalled);
    fNew = DescribeTree(fUpToDate);
    return point;
  }
  // The old bundle installed anew on a file system that cannot exchange two
  // folders (fresh logs, trash and locks); false with the reason for a skip.
  bool ServeWithoutExchange(NoExchangeFileSystem& outFiles, std::string& outReason) {
    WaitForRestartedApplications();
    const std::string backing = fTemp / "backing";
    for (const std::string& folder : {backing, fTemp / "logs", fTemp / "data", fTemp / "locks"})
      std::filesystem::remove_all(folder);
    MakeSampleBundle(backing + "/Applications/App.app", "1");
    if (!outFiles.Start(backing, fTemp / "no-exchange", outReason)) return false;
    fInstalled = fTemp / "no-exchange/Applications/App.app";
    fOld = DescribeTree(fInstalled);
    return true;
  }
  // The last line of the log that tells the outcome.
  std::string Outcome() const {
    std::string outcome;
    for (const std::string& line : LogLines())
      if (line.rfind("INFO - Update successful", 0) == 0 || line.rfind("INFO - Update failed", 0) == 0) outcome = line;
    return outcome.substr(0, outcome.find(" - ", 7));
  }
};

// ------------------------------------------------------------------ a failing disk

TEST_F(UpdaterDiskFaults, ARunSaysSuccessfulOnlyWhenTheNewBundleIsOnTheDisk) {
  struct Case {
    const char* fPhase;  // where the disk starts failing
    int fFaults;
    int fExit;
    const char* fAfterRemount;  // what the install path holds
    bool fKeptAside;            // failed once the exchange was made: the old bundle is kept aside, named
  };
  // "copy": before the copy; "exchange": the copy is on the disk, the
  // exchange not made yet (nothing reaches the disk in between); "installed":
  // the exchange is on the disk. A disk that then refuses writes or flushes
  // refuses the trash's information too: the run tells the update made and
  // the old copy not trashed.
  const Case cases[] = {
      {"copy", FaultDisk::kRead, 2, "old", false},
      {"copy", FaultDisk::kWrite, 2, "old", false},
      {"copy", FaultDisk::kFlush, 2, "old", false},
      {"exchange", FaultDisk::kRead, 0, "new", false},
      {"exchange", FaultDisk::kWrite, 2, "old", true},
      {"exchange", FaultDisk::kFlush, 2, "old", true},
      {"installed", FaultDisk::kRead, 0, "new", false},
      {"installed", FaultDisk::kWrite, 2, "new", false},
      {"installed", FaultDisk::kFlush, 2, "new", false},
  };
  const bool print = std::getenv("QORV_PRINT_FAULT_TABLE") != nullptr;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string name = std::string(c.fPhase) + ", " + FaultName(c.fFaults);
    SCOPED_TRACE(name);
    WaitForRestartedApplications();
    std::filesystem::remove_all(fTemp / "logs");
    FaultDisk disk;
    std::string reason;
    const std::string point = StartDiskWithBundles(disk, std::to_string(i), reason);
    if (point.empty()) GTEST_SKIP() << reason;
    // The disk was made whole: its power cut loses nothing.
    ASSERT_TRUE(disk.Remount(reason)) << reason;

    bool reached = false;
    const RunResult run = UpdateHeldAt(
        c.fPhase, [&] { disk.SetFaults(c.fFaults); }, {"--pid=-1", "--log-dir", fTemp / "logs"}, &reached);
    ASSERT_TRUE(reached) << run.fError << LogText();
    EXPECT_EQ(run.fExit, c.fExit) << run.fError << LogText();
    EXPECT_EQ(Outcome(), run.fExit == 0 ? "INFO - Update successful" : "INFO - Update failed") << LogText();
    // Whatever failed, the install path names a whole bundle (as a disk
    // that reads again shows it).
    disk.SetFaults(c.fFaults & ~FaultDisk::kRead);
    const std::string live = WhichBundle(fInstalled);
    EXPECT_TRUE(live == "old" || live == "new") << live;
    const std::string aside = point + "/Applications/App_old0001.app";
    if (c.fKeptAside) {
      // What was made and what is not sure, and where the old bundle is:
      // kept aside, neither restarted from nor trashed.
      EXPECT_NE(run.fError.find(aside), std::string::npos) << run.fError;
      EXPECT_NE(run.fError.find("Input/output error"), std::string::npos) << run.fError;
      EXPECT_EQ(run.fError.find("could not be renamed"), std::string::npos) << run.fError;
      EXPECT_EQ(LogText().find("could not be renamed"), std::string::npos) << LogText();
      EXPECT_EQ(LogText().find("INFO - Installed "), std::string::npos) << LogText();
      EXPECT_EQ(LogText().find("Restarting installed application"), std::string::npos) << LogText();
      EXPECT_EQ(WhichBundle(aside), "old");
    }
    if (std::string(c.fPhase) == "installed" && c.fExit != 0) {
      EXPECT_NE(run.fError.find("The application was updated; only its old copy " + aside +
                                " could not be moved to the trash"),
                std::string::npos)
          << run.fError;
      EXPECT_NE(run.fError.find("(Input/output error)"), std::string::npos) << run.fError;
    }
    WaitForRestartedApplications();

    // As after a power cut and a mended disk.
    ASSERT_TRUE(disk.Remount(reason)) << reason;
    const std::string after = WhichBundle(fInstalled);
    EXPECT_EQ(after, c.fAfterRemount);
    // A run that said so left the new bundle on the disk.
    if (run.fExit == 0) {
      EXPECT_EQ(after, "new");
    }
    const auto beside = [&] {
      std::string names;
      for (const std::string& entry : Names(point + "/Applications"))
        if (entry != "App.app" && entry != "sample-app-record.txt") names += (names.empty() ? "" : " ") + entry;
      return names.empty() ? std::string("-") : names;
    };
    const std::string besideAfter = beside();
    const std::vector<std::string> lines = LogLines();
    const std::string last = lines.empty() ? "" : lines.back();

    // The next run finishes the update and leaves no stage.
    std::filesystem::remove_all(fTemp / "logs");
    const RunResult next = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
    EXPECT_EQ(next.fExit, 0) << next.fError << LogText();
    EXPECT_EQ(WhichBundle(fInstalled), "new");
    for (const std::string& entry : Names(point + "/Applications"))
      EXPECT_EQ(entry.find(".staging-"), std::string::npos) << entry;
    WaitForRestartedApplications();
    if (print) {
      std::printf("| %s | %s | %d | %s | %s | %s | %d, %s, beside: %s |\n", c.fPhase, FaultName(c.fFaults).c_str(),
                  run.fExit, after.c_str(), besideAfter.c_str(), last.c_str(), next.fExit,
                  WhichBundle(fInstalled).c_str(), beside().c_str());
    }
  }
}

// A disk that cannot be read before the checks: the run fails, changing
// nothing, and tells the disk's error, never a defect of a bundle that is
// whole.
TEST_F(UpdaterDiskFaults, ABundleOnADiskThatFailsReadsIsToldWithTheDisksError) {
  const std::string contents = fTemp / "contents";
  MakeSampleBundle(contents + "/Applications/App.app", "1");
  MakeSampleBundle(contents + "/Downloads/App.app", "2");
  FaultDisk disk;
  std::string reason;
  const std::string point = fTemp / "disk";
  if (!disk.Start(fTemp / "served", contents, point, 32, reason)) GTEST_SKIP() << reason;
  fInstalled = point + "/Applications/App.app";
  fUpToDate = point + "/Downloads/App.app";
  fOld = DescribeTree(fInstalled);
  // Nothing of the disk in memory, then every read fails.
  ASSERT_TRUE(disk.Remount(reason)) << reason;
  disk.SetFaults(FaultDisk::kRead);
  const RunResult run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
  disk.SetFaults(FaultDisk::kNone);
  EXPECT_EQ(run.fExit, 2) << run.fError << LogText();
  const std::string log = LogText();
  for (const std::string& bundle : {fInstalled, fUpToDate})
    EXPECT_NE(log.find(bundle + " cannot be "), std::string::npos) << bundle << "\n" << log;
  EXPECT_NE(log.find(std::string(": ") + std::strerror(EIO) + "."), std::string::npos) << log;
  for (const char* defect : {"holds no readable", "there is no folder there", "names no program", "is missing"})
    EXPECT_EQ(log.find(defect), std::string::npos) << defect << "\n" << log;
  EXPECT_EQ(WhichBundle(fInstalled), "old");
}

// Runs killed at a phase, again and again: the install path always names a
// whole bundle, and the next run that is let finish installs, trashes every
// old bundle the killed runs set aside and leaves nothing beside it.
TEST_F(UpdaterDiskFaults, RunsKilledAtEveryPhaseLeaveNothingTheNextRunDoesNotFinish) {
  struct Case {
    const char* fPhases[3];  // where each killed run is killed
  };
  const Case cases[] = {
      {{"copy", "exchange", "installed"}},
      {{"installed", "installed", "installed"}},
      {{"installed", "copy", "exchange"}},
  };
  const std::string applications = fTemp / "Applications";
  for (const Case& c : cases) {
    const std::string name = std::string(c.fPhases[0]) + ", " + c.fPhases[1] + ", " + c.fPhases[2];
    SCOPED_TRACE(name);
    WaitForRestartedApplications();
    for (const char* folder : {"Applications", "Downloads", "logs", "data"}) std::filesystem::remove_all(fTemp / folder);
    MakeSampleBundle(fInstalled, "1");
    MakeSampleBundle(fUpToDate, "2");
    fOld = DescribeTree(fInstalled);
    fNew = DescribeTree(fUpToDate);
    size_t setAside = 0;
    for (const char* phase : c.fPhases) {
      SCOPED_TRACE(phase);
      ASSERT_TRUE(KilledAt(phase));
      const std::string live = WhichBundle(fInstalled);
      EXPECT_TRUE(live == "old" || live == "new") << live;
      if (std::string(phase) == "installed") ++setAside;
    }
    std::filesystem::remove_all(fTemp / "logs");
    const RunResult next = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
    EXPECT_EQ(next.fExit, 0) << next.fError << LogText();
    EXPECT_EQ(WhichBundle(fInstalled), "new");
    WaitForRestartedApplications();
    std::vector<std::string> beside;
    for (const std::string& entry : Names(applications))
      if (entry != "App.app" && entry != "sample-app-record.txt") beside.push_back(entry);
    EXPECT_EQ(beside, std::vector<std::string>{}) << LogText();
    // Each bundle set aside, and the one the last run set aside, in the
    // trash with its information; the installed one never.
    const std::set<std::string> trashed = Names(fTemp / "data/Trash/files");
    EXPECT_EQ(trashed.size(), setAside + 1) << LogText();
    std::set<std::string> information;
    for (const std::string& entry : trashed) information.insert(entry + ".trashinfo");
    EXPECT_EQ(Names(fTemp / "data/Trash/info"), information);
  }
}

// ------------------------------------------------------------------ a power cut

// What a reader finds wrong in a log: NUL bytes, a line that is no record,
// or a last line without its line feed; empty when there is nothing.
std::string LogDefects(const std::string& inText) {
  if (const size_t nul = inText.find('\0'); nul != std::string::npos)
    return std::to_string(std::count(inText.begin(), inText.end(), '\0')) + " NULs from byte " + std::to_string(nul) +
           " of " + std::to_string(inText.size());
  if (!inText.empty() && inText.back() != '\n') return "a last line cut short";
  std::istringstream lines(inText);
  for (std::string line; std::getline(lines, line);)
    if (line.find("] INFO - ") == std::string::npos && line.find("] WARN - ") == std::string::npos &&
        line.find("] ERROR - ") == std::string::npos)
      return "no record: " + line;
  return std::string();
}

// The running transaction of the disk's journal committed, as the file
// system does every few seconds and any other program's fsync makes it do:
// what is not written out by then is not carried along.
void CommitTheJournal(const std::string& inPoint) {
  const std::string marker = inPoint + "/commit-marker";
  const int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(fsync(fd), 0) << std::strerror(errno);
  close(fd);
}

// A power cut at a moment of a run: the run dies there, the file system
// commits its journal, and the disk keeps only what was flushed to it. The
// log and the trash live on the same disk as the bundles. Whatever the
// moment, the log holds whole records up to the last step that reached the
// disk, and a trashed bundle has whole information; the next run finishes
// the update. On each file system the test disk can be made with.
TEST_F(UpdaterDiskFaults, AfterAPowerCutTheLogAndTheTrashTellHowFarTheRunGot) {
  struct Case {
    const char* fPhase;
    const char* fBundle;      // at the install path after the cut
    const char* fLastRecord;  // the start of the last record the log holds
    bool fTrashed;            // the old bundle is in the trash
  };
  // "exchange": the copy is made, the exchange not yet; "installed": the
  // exchange was made; "trashed": the old bundle went to the trash.
  const Case cases[] = {
      {"exchange", "old", "INFO - Proceeding with up-to-date application install...", false},
      {"installed", "new", "INFO - Installed ", false},
      {"trashed", "new", "INFO - Moved ", true},
  };
  const bool print = std::getenv("QORV_PRINT_FAULT_TABLE") != nullptr;
  size_t made = 0;
  for (const char* type : {"ext4", "xfs", "btrfs"}) {
    for (const Case& c : cases) {
      const std::string name = std::string(type) + ", " + c.fPhase;
      SCOPED_TRACE(name);
      WaitForRestartedApplications();
      FaultDisk disk;
      std::string reason;
      const std::string point = StartDiskWithBundles(disk, "cut" + std::to_string(made++), reason, type);
      if (point.empty()) {
        if (std::string(type) == "ext4") GTEST_SKIP() << reason;
        std::printf("%s: skipped: %s\n", name.c_str(), reason.c_str());
        break;
      }
      ASSERT_TRUE(disk.Remount(reason)) << reason;

      bool reached = false;
      const std::string logs = point + "/logs";
      const std::map<std::string, std::string> environment = {{"XDG_DATA_HOME", point + "/data"}};
      const RunResult run = UpdateHeldAt(
          c.fPhase,
          [&](pid_t inPid) {
            // The run ends where it stands.
            kill(inPid, SIGKILL);
            Eventually([&] { return StateOf(inPid) == 'Z' || StateOf(inPid) == 0; }, kLastResort);
            CommitTheJournal(point);
          },
          {"--pid=-1", "--silent", "--log-dir", logs}, &reached, environment);
      ASSERT_TRUE(reached) << run.fError;
      WaitForRestartedApplications();
      ASSERT_TRUE(disk.CutPower(reason)) << reason;

      EXPECT_EQ(WhichBundle(fInstalled), c.fBundle);
      const std::set<std::string> logFiles = Names(logs);
      ASSERT_EQ(logFiles.size(), 1u) << "the log file's entry is lost";
      const std::string log = ReadFile(logs + "/" + *logFiles.begin());
      EXPECT_EQ(LogDefects(log), "") << log;
      std::string last;
      std::istringstream lines(log);
      for (std::string line; std::getline(lines, line);) last = line.substr(std::min(line.find("] "), line.size()));
      if (last.size() > 2) last.erase(0, 2);
      EXPECT_EQ(last.rfind(c.fLastRecord, 0), 0u) << last;
      // A trashed entry has whole information, naming where it was.
      const std::set<std::string> trashed = Names(point + "/data/Trash/files");
      EXPECT_EQ(trashed.size(), c.fTrashed ? 1u : 0u);
      std::string information = "-";
      for (const std::string& entry : trashed) {
        information = ReadFile(point + "/data/Trash/info/" + entry + ".trashinfo");
        EXPECT_EQ(information.rfind("[Trash Info]\nPath=" + point + "/Applications/App_old0001.app\nDeletionDate=", 0),
                  0u)
            << entry << ": " << information;
      }
      if (print) {
        std::string shown = information;
        for (char& byte : shown) byte = byte == '\n' ? '|' : byte == 0 ? '0' : byte;
        std::printf("| %s | %s | %zu bytes, %s, last: %s | %s |\n", type, c.fPhase, log.size(),
                    LogDefects(log).empty() ? "whole" : LogDefects(log).c_str(), last.c_str(), shown.c_str());
      }

      // The next run finishes the update.
      RunOptions options;
      options.fEnvironment = environment;
      const RunResult next = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"}, true, options);
      EXPECT_EQ(next.fExit, 0) << next.fError << LogText();
      EXPECT_EQ(WhichBundle(fInstalled), "new");
      WaitForRestartedApplications();
      std::filesystem::remove_all(fTemp / "logs");
    }
  }
}

// A bundle an earlier run trashed whose information a power cut took (its
// bytes never reached the disk: an earlier version wrote it without a
// sync): the next run, which finds the bundle's mark still there, makes it
// again, naming where the bundle was.
TEST_F(UpdaterDiskFaults, TrashInformationAPowerCutTookIsMadeAgainByTheNextRun) {
  struct Case {
    const char* fName;
    std::string fLeft;  // the information left; "-": none
  };
  const Case cases[] = {
      {"empty", ""},
      {"NULs", std::string(80, '\0')},
      {"cut short", "[Trash Info]\nPath=" + fInstalled.substr(0, 10)},
      {"none", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake("App.app");
    bool reached = false;
    const RunResult run = UpdateHeldAt("trashed", [](pid_t inPid) { kill(inPid, SIGKILL); },
                                       {"--pid=-1", "--silent", "--log-dir", fTemp / "logs"}, &reached);
    ASSERT_TRUE(reached) << run.fError << LogText();
    WaitForRestartedApplications();
    const std::string info = fTemp / "data/Trash/info/App_old0001.app.trashinfo";
    ASSERT_TRUE(Exists(info)) << LogText();
    std::filesystem::remove(info);
    if (c.fLeft != "-") fTemp.Write("data/Trash/info/App_old0001.app.trashinfo", c.fLeft);

    std::filesystem::remove_all(fTemp / "logs");
    const RunResult next = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
    EXPECT_EQ(next.fExit, 0) << next.fError << LogText();
    const std::string made = ReadFile(info);
    EXPECT_EQ(made.rfind("[Trash Info]\nPath=" + fTemp.Path() + "/Applications/App_old0001.app\nDeletionDate=", 0), 0u)
        << made.size() << " bytes: " << made;
    EXPECT_TRUE(Logged("INFO - Made again the trash information of " + fTemp.Path() +
                       "/data/Trash/files/App_old0001.app, which an earlier update trashed ()"))
        << LogText();
  }
}

// Runs killed at a phase, each followed by a restart of the system (the lock
// folder emptied) or a power cut (what no flush wrote lost, the state
// folder on a disk of its own): what a run set aside is known to the runs
// after the restart, so that at most the one old bundle the last killed run
// set aside is beside the install path, and the next run that is let finish
// trashes it, saying so, and leaves nothing beside it.
TEST_F(UpdaterDiskFaults, BundlesSetAsideBeforeRestartsOfTheSystemDoNotPileUp) {
  struct Case {
    const char* fName;
    bool fPowerCut;
    std::vector<const char*> fPhases;  // where each killed run is killed
  };
  const Case cases[] = {
      {"killed once it set the old bundle aside, then a restart, five times", false,
       {"installed", "installed", "installed", "installed", "installed"}},
      {"a power cut once it set the old bundle aside, three times", true, {"installed", "installed", "installed"}},
      {"a power cut at the copy, at the exchange, and twice once set aside", true,
       {"copy", "exchange", "installed", "installed"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.fName);
    WaitForRestartedApplications();
    for (const char* folder : {"Applications", "Downloads", "logs", "data", "locks", "state"})
      std::filesystem::remove_all(fTemp / folder);
    const std::string tag = std::to_string(i);
    FaultDisk applications;
    FaultDisk state;
    std::string reason;
    std::string root = fTemp.Path();
    fStateFolder = fTemp / "state/qorv-updater";
    if (c.fPowerCut) {
      const std::string contents = fTemp / ("contents" + tag);
      MakeSampleBundle(contents + "/Applications/App.app", "1");
      MakeSampleBundle(contents + "/Downloads/App.app", "2");
      std::filesystem::create_directories(fTemp / ("empty" + tag));
      root = fTemp / ("disk" + tag);
      if (!applications.Start(fTemp / ("served" + tag), contents, root, 32, reason) ||
          !state.Start(fTemp / ("served-state" + tag), fTemp / ("empty" + tag), fTemp / ("state" + tag), 8, reason))
        GTEST_SKIP() << reason;
      fStateFolder = fTemp / ("state" + tag + "/qorv-updater");
    }
    fInstalled = root + "/Applications/App.app";
    fUpToDate = root + "/Downloads/App.app";
    if (!c.fPowerCut) {
      MakeSampleBundle(fInstalled, "1");
      MakeSampleBundle(fUpToDate, "2");
    }
    fOld = DescribeTree(fInstalled);
    fNew = DescribeTree(fUpToDate);
    fLockFolder = fTemp / "locks";
    for (const char* phase : c.fPhases) {
      SCOPED_TRACE(phase);
      ASSERT_TRUE(KilledAt(phase));
      // The restart of the system.
      std::filesystem::remove_all(fLockFolder);
      if (c.fPowerCut) {
        ASSERT_TRUE(applications.Remount(reason)) << reason;
        ASSERT_TRUE(state.Remount(reason)) << reason;
      }
      const std::string live = WhichBundle(fInstalled);
      EXPECT_TRUE(live == "old" || live == "new") << live;
      std::vector<std::string> aside;
      for (const std::string& name : Beside())
        if (name.find("_old") != std::string::npos) aside.push_back(name);
      EXPECT_LE(aside.size(), 1u) << LogText();
    }
    std::filesystem::remove_all(fTemp / "logs");
    const RunResult next = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
    EXPECT_EQ(next.fExit, 0) << next.fError << LogText();
    EXPECT_EQ(WhichBundle(fInstalled), "new");
    if (std::string(c.fPhases.back()) == "installed") {
      EXPECT_NE(LogText().find("INFO - Finishing " + root + "/Applications/App_old0001.app, which an earlier update "
                               "set aside and did not trash"),
                std::string::npos)
          << LogText();
    }
    WaitForRestartedApplications();
    EXPECT_EQ(Beside(), std::vector<std::string>{}) << LogText();
  }
  fLockFolder.clear();
  fStateFolder.clear();
}

// A power cut right after a run that trashed its old bundle, the record of
// bundles set aside on a disk that keeps everything: the old bundle may not
// come back beside the install path once its mark is gone, so that no run
// would ever finish it.
TEST_F(UpdaterDiskFaults, APowerCutAfterARunLeavesNoOldBundleItsRecordForgot) {
  FaultDisk disk;
  std::string reason;
  if (StartDiskWithBundles(disk, "after", reason).empty()) GTEST_SKIP() << reason;
  ASSERT_TRUE(disk.Remount(reason)) << reason;
  const RunResult run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
  EXPECT_EQ(run.fExit, 0) << run.fError << LogText();
  WaitForRestartedApplications();
  ASSERT_TRUE(disk.Remount(reason)) << reason;
  EXPECT_EQ(WhichBundle(fInstalled), "new");
  std::filesystem::remove_all(fTemp / "logs");
  const RunResult next = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
  EXPECT_EQ(next.fExit, 0) << next.fError << LogText();
  WaitForRestartedApplications();
  EXPECT_EQ(Beside(), std::vector<std::string>{}) << LogText();
}

// ------------------------------------------------------------------ a file system that cannot exchange

// A file system that cannot even rename the installed bundle (an overlay's
// lower layer) is refused at once, leaving everything as it was.
TEST_F(UpdaterDiskFaults, AFileSystemThatCannotRenameTheBundleLeavesItAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting an overlay needs root";
  // The installed bundle in the lower layer, which an overlay without
  // redirects cannot rename (EXDEV), as containers and live systems have it.
  for (const char* folder : {"upper", "work", "merged"}) std::filesystem::create_directories(fTemp / folder);
  const std::string options =
      "lowerdir=" + fTemp / "Applications" + ",upperdir=" + fTemp / "upper" + ",workdir=" + fTemp / "work" +
      ",redirect_dir=off";
  if (mount("overlay", (fTemp / "merged").c_str(), "overlay", 0, options.c_str()) != 0)
    GTEST_SKIP() << "mounting an overlay is refused: " << std::strerror(errno);
  fInstalled = fTemp / "merged/App.app";
  RunOptions quick;
  quick.fEnvironment = {{kTimeDivisor, "100"}};
  const RunResult run = Update({"--pid=-1", "--log-dir", fTemp / "logs"}, true, quick);
  EXPECT_EQ(run.fExit, 2) << run.fError << LogText();
  // Said as what it is, with the path, and that nothing changed.
  EXPECT_NE(run.fError.find("The application " + fInstalled + " was left as it was: its file system cannot rename it (" +
                            std::strerror(EXDEV) + ")"),
            std::string::npos)
      << run.fError;
  // At once: no later attempt could do better.
  size_t retries = 0;
  for (const std::string& line : LogLines()) retries += line.find("trying again") != std::string::npos;
  EXPECT_EQ(retries, 0u) << LogText();
  // Left as it was: the old bundle at its path, nothing beside it, no
  // window without it ever opened (it never left its name).
  EXPECT_EQ(TreeDifferences(fOld, DescribeTree(fInstalled)), kSame);
  EXPECT_EQ(Names(fTemp / "merged"), std::set<std::string>{"App.app"});
  EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fUpToDate)), kSame);
  umount2((fTemp / "merged").c_str(), MNT_DETACH);
}

// A file system that cannot exchange two folders (it refuses
// RENAME_EXCHANGE with EINVAL, as NFS, SMB and many FUSE ones do) is
// updated by two renames: the old bundle aside, then the whole new one in
// its place, with nothing else between them and a record on the disk before
// them. A run killed between the two (the install path naming nothing) is
// finished by the next run, even after a restart of the system: it puts the
// new bundle in place, or the old one back when the new one is gone, and
// says which.
TEST_F(UpdaterDiskFaults, AFileSystemThatCannotExchangeTwoFoldersIsUpdatedByTwoRenames) {
  // What becomes of the new bundle's copy after the kill.
  enum Copy { kLeft, kRemoved, kReplaced };
  struct Case {
    const char* fName;
    const char* fKilledAt;  // the phase the first run is killed at; none: it finishes
    bool fRestart;          // the system restarts after the kill
    Copy fCopy;
    const char* fAfterKill;  // what the install path names after the kill
    const char* fFinished;   // what the next run says it put at the install path
  };
  const Case cases[] = {
      {"let finish", nullptr, false, kLeft, "new", nullptr},
      {"killed between the two renames", "aside", false, kLeft, "nothing", "the up-to-date application"},
      {"killed between the two renames, then a restart", "aside", true, kLeft, "nothing",
       "the up-to-date application"},
      {"killed between the two renames, its copy removed since", "aside", true, kRemoved, "nothing",
       "the outdated application"},
      {"killed between the two renames, its copy replaced by another user's folder since", "aside", true, kReplaced,
       "nothing", "the outdated application"},
      {"killed before the first rename, then a restart", "exchange", true, kLeft, "old", nullptr},
      {"killed once both renames were made, then a restart", "installed", true, kLeft, "new", nullptr},
  };
  fLockFolder = fTemp / "locks";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    NoExchangeFileSystem files;
    std::string reason;
    if (!ServeWithoutExchange(files, reason)) GTEST_SKIP() << reason;
    const std::string applications = std::filesystem::path(fInstalled).parent_path();
    std::string planted;
    if (c.fKilledAt == nullptr) {
      const RunResult run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
      EXPECT_EQ(run.fExit, 0) << run.fError << LogText();
      // Said as what it is, once; never tried again.
      EXPECT_NE(LogText().find("cannot exchange two folders in one step (" + std::string(std::strerror(EINVAL)) +
                               "): the outdated application goes aside and the up-to-date one takes its place by "
                               "two renames"),
                std::string::npos)
          << LogText();
      EXPECT_EQ(LogText().find("trying again"), std::string::npos) << LogText();
    } else {
      ASSERT_TRUE(KilledAt(c.fKilledAt));
      EXPECT_EQ(WhichBundle(fInstalled), c.fAfterKill);
      if (c.fRestart) std::filesystem::remove_all(fLockFolder);
      for (const std::string& name : Names(applications)) {
        if (name.find(".staging-") == std::string::npos || c.fCopy == kLeft) continue;
        std::filesystem::remove_all(applications + "/" + name);
        // A bundle that is not the copy the run noted is never put in place
        // (and, another user's, never removed).
        if (c.fCopy == kReplaced) {
          MakeSampleBundle(applications + "/" + name, "3");
          lchown((applications + "/" + name).c_str(), 65534, 65534);
          planted = name;
        }
      }
      std::filesystem::remove_all(fTemp / "logs");
      const RunResult next = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
      EXPECT_EQ(next.fExit, 0) << next.fError << LogText();
      if (c.fFinished != nullptr) {
        EXPECT_NE(LogText().find("INFO - Finished the install an earlier update left between its two renames: " +
                                 std::string(c.fFinished) + " is at " + fInstalled),
                  std::string::npos)
            << LogText();
      }
    }
    EXPECT_EQ(WhichBundle(fInstalled), "new");
    WaitForRestartedApplications();
    EXPECT_EQ(Beside(), planted.empty() ? std::vector<std::string>{} : std::vector<std::string>{planted}) << LogText();
  }
  fLockFolder.clear();
}

// A run killed just before any call that writes a record or a folder to the
// disk or moves an entry (strace stops it there), then a restart of the
// system: the install path names a whole bundle or, between two renames,
// nothing with the note of them; the next run installs the new bundle and
// leaves nothing beside it. On each road: the exchange, and two renames.
TEST_F(UpdaterDiskFaults, AKillAtAnyCallThatReachesTheDiskLeavesTheNextRunAllItNeeds) {
  const char* const strace = "/usr/bin/strace";
  if (access(strace, X_OK) != 0) GTEST_SKIP() << "no strace to stop a run at a system call";
  struct Road {
    const char* fName;
    bool fByRenames;
  };
  const Road roads[] = {{"the exchange", false}, {"two renames", true}};
  const char* const calls[] = {"fsync", "fdatasync", "renameat2", "renameat", "unlinkat", "syncfs"};
  fLockFolder = fTemp / "locks";
  for (const Road& road : roads) {
    SCOPED_TRACE(road.fName);
    NoExchangeFileSystem files;
    std::string reason;
    // A fresh start of the road; false with the reason for a skip.
    const auto start = [&] {
      if (road.fByRenames) return ServeWithoutExchange(files, reason);
      Remake("App.app");
      std::filesystem::remove_all(fLockFolder);
      return true;
    };
    // How many times a whole run makes each call.
    if (!start()) GTEST_SKIP() << reason;
    const std::string trace = fTemp / "trace";
    std::string all;
    for (const char* call : calls) all += (all.empty() ? "" : ",") + std::string(call);
    fWrapper = {strace, "-qq", "-o", trace, "-e", "trace=" + all};
    Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
    fWrapper.clear();
    std::map<std::string, int> made;
    {
      std::istringstream lines(ReadFile(trace));
      for (std::string line; std::getline(lines, line);) ++made[line.substr(0, line.find('('))];
    }
    ASSERT_GT(made["fsync"] * made["renameat2"], 0) << ReadFile(trace);
    files.Stop();
    for (const char* call : calls) {
      for (int n = 1; n <= made[call]; ++n) {
        const std::string name = std::string(call) + " " + std::to_string(n);
        SCOPED_TRACE(name);
        NoExchangeFileSystem served;
        if (road.fByRenames ? !ServeWithoutExchange(served, reason) : !start()) GTEST_SKIP() << reason;
        fWrapper = {strace, "-qq", "-o", "/dev/null", "-e", std::string("trace=") + call, "-e",
                    std::string("inject=") + call + ":signal=KILL:when=" + std::to_string(n)};
        const RunResult killed = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
        fWrapper.clear();
        const std::string live = WhichBundle(fInstalled);
        EXPECT_TRUE(live == "old" || live == "new" || (road.fByRenames && live == "nothing"))
            << live << "\n" << killed.fError << LogText();
        // The restart of the system.
        std::filesystem::remove_all(fLockFolder);
        std::filesystem::remove_all(fTemp / "logs");
        const RunResult next = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
        EXPECT_EQ(next.fExit, 0) << next.fError << LogText();
        EXPECT_EQ(WhichBundle(fInstalled), "new") << LogText();
        WaitForRestartedApplications();
        EXPECT_EQ(Beside(), std::vector<std::string>{}) << LogText();
        if (road.fByRenames) {
          WaitForRestartedApplications();
          served.Stop();
        }
      }
    }
  }
  fLockFolder.clear();
}

// A folder put at the install path in the moment between the two renames
// (the run held there) stops the run, which leaves both bundles whole where
// they are; the next run then never trashes the outdated application, which
// may be the only one its user has.
TEST_F(UpdaterDiskFaults, AFolderPutAtTheInstallPathBetweenTheTwoRenamesNeverCostsTheOutdatedApplication) {
  NoExchangeFileSystem files;
  std::string reason;
  if (!ServeWithoutExchange(files, reason)) GTEST_SKIP() << reason;
  const std::string applications = std::filesystem::path(fInstalled).parent_path();
  const std::string aside = applications + "/App_old0001.app";
  bool reached = false;
  const RunResult run = UpdateHeldAt("aside", [&] { MakeSampleBundle(fInstalled, "3"); },
                                     {"--pid=-1", "--log-dir", fTemp / "logs"}, &reached);
  ASSERT_TRUE(reached) << run.fError << LogText();
  EXPECT_EQ(run.fExit, 2) << run.fError << LogText();
  EXPECT_NE(LogText().find("INFO - Neither the up-to-date application " + applications + "/.App.app.staging-"),
            std::string::npos)
      << LogText();
  // Told as what it is: neither bundle at the install path, both whole.
  EXPECT_NE(run.fError.find("Neither the up-to-date application " + applications + "/.App.app.staging-"),
            std::string::npos)
      << run.fError;
  EXPECT_NE(run.fError.find("nor the outdated one " + aside + " could be put at " + fInstalled +
                            ", which another folder took meanwhile; both are whole where they are"),
            std::string::npos)
      << run.fError;
  EXPECT_EQ(run.fError.find("kept as it was"), std::string::npos) << run.fError;
  EXPECT_EQ(WhichBundle(aside), "old");
  std::filesystem::remove_all(fTemp / "logs");
  const RunResult next = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
  EXPECT_EQ(next.fExit, 0) << next.fError << LogText();
  EXPECT_NE(LogText().find("WARN - Another folder took " + fInstalled + " while an earlier update was between its "
                           "two renames: the outdated application is kept at " + aside),
            std::string::npos)
      << LogText();
  EXPECT_EQ(WhichBundle(fInstalled), "new");
  WaitForRestartedApplications();
  EXPECT_EQ(Beside(), std::vector<std::string>{"App_old0001.app"}) << LogText();
  EXPECT_EQ(WhichBundle(aside), "old");
}

// The same disk reached another way after a kill: through a file system
// that tells no birth times (a FUSE pass-through, as NFS and SMB shares
// are, or a kernel that does not tell them yet), then directly, where they
// are told. The folder and the bundles are the same ones, with the same
// inode numbers: the next run finishes what the killed one left and leaves
// nothing beside the install path.
TEST_F(UpdaterDiskFaults, TheDiskReachedAnotherWayAfterAKillStillFinishesWhatTheRunLeft) {
  struct Case {
    const char* fName;
    const char* fKilledAt;
    bool fFinished;  // the next run finishes the renames as noted
  };
  const Case cases[] = {{"killed between the two renames", "aside", true},
                        {"killed once both renames were made", "installed", false}};
  fLockFolder = fTemp / "locks";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    {
      NoExchangeFileSystem files;
      std::string reason;
      if (!ServeWithoutExchange(files, reason)) GTEST_SKIP() << reason;
      EXPECT_EQ(BirthTimeOf(fInstalled), 0u) << "the pass-through tells birth times: nothing to show here";
      ASSERT_TRUE(KilledAt(c.fKilledAt));
    }
    // The restart of the system, and the disk reached directly.
    std::filesystem::remove_all(fLockFolder);
    fInstalled = fTemp / "backing/Applications/App.app";
    if (BirthTimeOf(std::filesystem::path(fInstalled).parent_path()) == 0)
      GTEST_SKIP() << "the disk tells no birth times: nothing to show here";
    std::filesystem::remove_all(fTemp / "logs");
    const RunResult next = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
    EXPECT_EQ(next.fExit, 0) << next.fError << LogText();
    EXPECT_EQ(WhichBundle(fInstalled), "new") << LogText();
    if (c.fFinished) {
      EXPECT_NE(LogText().find("INFO - Finished the install an earlier update left between its two renames: the "
                               "up-to-date application is at " + fInstalled),
                std::string::npos)
          << LogText();
    }
    WaitForRestartedApplications();
    EXPECT_EQ(Beside(), std::vector<std::string>{}) << LogText();
  }
  fLockFolder.clear();
}

// A file system that tells no birth time (a FUSE pass-through, as NFS and
// SMB homes are) gives the number of a folder that went to a later one: a
// run killed once both renames were made leaves its old bundle aside, its
// user removes it and makes a folder of their own under the same name, to
// which the disk gives the same inode number. The next run finishes only
// what it set aside: the user's folder stays, whole.
TEST_F(UpdaterDiskFaults, AFolderMadeAnewUnderAnAsideNameIsNeverTakenForTheBundleSetAside) {
  const std::string contents = fTemp / "contents";
  MakeSampleBundle(contents + "/Applications/App.app", "1");
  FaultDisk disk;
  NoExchangeFileSystem files;
  std::string reason;
  // A small ext4 of its own gives a freed inode number again at once.
  const std::string backing = fTemp / "disk";
  if (!disk.Start(fTemp / "served", contents, backing, 32, reason) ||
      !files.Start(backing, fTemp / "no-exchange", reason))
    GTEST_SKIP() << reason;
  fLockFolder = fTemp / "locks";
  fInstalled = fTemp / "no-exchange/Applications/App.app";
  fOld = DescribeTree(fInstalled);
  const std::string applications = std::filesystem::path(fInstalled).parent_path();
  const std::string aside = applications + "/App_old0001.app";
  ASSERT_TRUE(KilledAt("installed"));
  ASSERT_EQ(WhichBundle(aside), "old");
  struct stat setAside;
  ASSERT_EQ(lstat(aside.c_str(), &setAside), 0);
  EXPECT_EQ(BirthTimeOf(aside), 0u) << "the file system tells birth times: nothing to show here";
  std::filesystem::remove_all(aside);
  // Folders made until one gets the number (the others go).
  std::string taken;
  for (int n = 0; n < 4096 && taken.empty(); ++n) {
    const std::string made = applications + "/made" + std::to_string(n);
    ASSERT_EQ(mkdir(made.c_str(), 0755), 0) << made << ": " << std::strerror(errno);
    struct stat status;
    ASSERT_EQ(lstat(made.c_str(), &status), 0);
    if (status.st_ino == setAside.st_ino) taken = made;
  }
  if (taken.empty()) GTEST_SKIP() << "the disk never gave inode " << setAside.st_ino << " again";
  for (const std::string& name : Names(applications))
    if (name.rfind("made", 0) == 0 && applications + "/" + name != taken)
      std::filesystem::remove(applications + "/" + name);
  ASSERT_EQ(rename(taken.c_str(), aside.c_str()), 0) << std::strerror(errno);
  std::FILE* mine = std::fopen((aside + "/mine.txt").c_str(), "w");
  ASSERT_NE(mine, nullptr);
  std::fputs("the user's own\n", mine);
  std::fclose(mine);
  std::filesystem::remove_all(fTemp / "logs");
  const RunResult next = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
  EXPECT_EQ(next.fExit, 0) << next.fError << LogText();
  EXPECT_EQ(WhichBundle(fInstalled), "new");
  WaitForRestartedApplications();
  EXPECT_EQ(ReadFile(aside + "/mine.txt"), "the user's own\n") << LogText();
  EXPECT_EQ(LogText().find("Finishing " + aside), std::string::npos) << LogText();
  fLockFolder.clear();
}

// A state folder on a full disk costs the two renames nothing: their note
// lives beside the install path, on the bundles' own disk.
TEST_F(UpdaterDiskFaults, AFullStateDiskCostsTheTwoRenamesNothing) {
  NoExchangeFileSystem files;
  std::string reason;
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  if (!ServeWithoutExchange(files, reason)) GTEST_SKIP() << reason;
  const std::string state = fTemp / "full-state";
  std::filesystem::create_directories(state);
  ASSERT_EQ(mount("tmpfs", state.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
  std::filesystem::create_directories(state + "/qorv-updater");
  ASSERT_TRUE(FillDisk(state));
  fStateFolder = state + "/qorv-updater";
  fLockFolder = fTemp / "locks";
  const RunResult run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
  EXPECT_EQ(run.fExit, 0) << run.fError << LogText();
  EXPECT_EQ(WhichBundle(fInstalled), "new");
  WaitForRestartedApplications();
  EXPECT_EQ(Beside(), std::vector<std::string>{}) << LogText();
  umount2(state.c_str(), MNT_DETACH);
  fStateFolder.clear();
  fLockFolder.clear();
}


// Two renames leave the install path naming nothing for a moment: in a
// folder others may write (sticky or not), one of them could put their own
// application there. Where the file system cannot exchange, the run refuses
// before the copy, saying why, and leaves everything as it was; and where
// others may write the folder only from a later moment on (its owner opens
// it while the run copies), the run still never makes the two renames.
TEST_F(UpdaterDiskFaults, TwoRenamesAreRefusedWhereOthersMayWriteTheInstallFolder) {
  struct Case {
    const char* fName;
    mode_t fMode;
    const char* fFrom;  // the phase from which others may write; none: from the start
  };
  const Case cases[] = {{"sticky, everyone may write", 01777, nullptr},
                        {"everyone may write", 0777, nullptr},
                        {"sticky, everyone may write once the run copies", 01777, "copy"},
                        {"everyone may write once the run copies", 0777, "copy"}};
  fLockFolder = fTemp / "locks";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    NoExchangeFileSystem files;
    std::string reason;
    if (!ServeWithoutExchange(files, reason)) GTEST_SKIP() << reason;
    const std::string applications = std::filesystem::path(fInstalled).parent_path();
    const auto letOthersWrite = [&] { ASSERT_EQ(chmod(applications.c_str(), c.fMode), 0) << std::strerror(errno); };
    RunResult run;
    if (c.fFrom == nullptr) {
      letOthersWrite();
      run = Update({"--pid=-1", "--log-dir", fTemp / "logs"});
    } else {
      bool reached = false;
      run = UpdateHeldAt(c.fFrom, letOthersWrite, {"--pid=-1", "--log-dir", fTemp / "logs"}, &reached);
      ASSERT_TRUE(reached) << run.fError << LogText();
    }
    EXPECT_EQ(run.fExit, 2) << run.fError << LogText();
    EXPECT_NE(run.fError.find("The application " + fInstalled + " was left as it was: its file system cannot exchange "
                              "two folders in one step"),
              std::string::npos)
        << run.fError;
    EXPECT_EQ(run.fError.find("kept as it was"), std::string::npos) << run.fError;
    EXPECT_EQ(WhichBundle(fInstalled), "old");
    EXPECT_EQ(Beside(), std::vector<std::string>{}) << LogText();
  }
  fLockFolder.clear();
}

// ------------------------------------------------------------------ what outlives a restart of the system

// Mounts made for a case, let go of in the reverse order.
struct CaseMounts {
  std::vector<std::string> fPoints;
  ~CaseMounts() {
    for (auto point = fPoints.rbegin(); point != fPoints.rend(); ++point) umount2(point->c_str(), MNT_DETACH);
  }
  bool Add(const std::string& inPoint, int inError) {
    if (inError == 0) fPoints.push_back(inPoint);
    return inError == 0;
  }
  // A read-only view of the folder on itself.
  bool ReadOnly(const std::string& inFolder) {
    if (mount(inFolder.c_str(), inFolder.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    fPoints.push_back(inFolder);
    return mount(nullptr, inFolder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  bool Tmpfs(const std::string& inPoint, const char* inOptions) {
    std::filesystem::create_directories(inPoint);
    return Add(inPoint, mount("tmpfs", inPoint.c_str(), "tmpfs", 0, inOptions) == 0 ? 0 : errno);
  }
  bool Bind(const std::string& inFrom, const std::string& inTo) {
    std::filesystem::create_directories(inTo);
    return Add(inTo, mount(inFrom.c_str(), inTo.c_str(), nullptr, MS_BIND, nullptr) == 0 ? 0 : errno);
  }
  // An overlay of inLayers/upper on inLayers/lower at inLayers/merged.
  bool Overlay(const std::string& inLayers, const std::string& inOptions) {
    for (const char* folder : {"/lower", "/upper", "/work", "/merged"})
      std::filesystem::create_directories(inLayers + folder);
    const std::string options = "lowerdir=" + inLayers + "/lower,upperdir=" + inLayers + "/upper,workdir=" +
                                inLayers + "/work" + inOptions;
    const std::string point = inLayers + "/merged";
    return Add(point, mount("overlay", point.c_str(), "overlay", 0, options.c_str()) == 0 ? 0 : errno);
  }
};

// The state folders a run may find, as the candidate it is given: a home
// where the folder can be made, one it cannot be made in (read-only, or
// none: the home's path goes through a file), a memory file system that a
// restart of the system empties, a full disk, a read-only one, another
// user's folder. Whatever it is, a run killed once it set the old bundle
// aside (after the exchange) or between the two renames that stand for it,
// then a restart of the system (the lock folder emptied, and a state folder
// in memory), then an ordinary run, even by another path to the same disk:
// the install path names a whole bundle at every step, and the last run
// installs the new one and leaves nothing beside it.
TEST_F(UpdaterDiskFaults, NoKillNorRestartCostsTheInstallPathWhateverTheStateFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "making read-only, full and memory file systems needs root";
  enum Kind { kUsable, kHomeReadOnly, kNoHome, kTmpfs, kFull, kReadOnly, kAnotherUsers };
  struct State {
    const char* fName;
    Kind fKind;
  };
  const State states[] = {{"home usable", kUsable},
                          {"home read-only", kHomeReadOnly},
                          {"no home", kNoHome},
                          {"XDG_STATE_HOME on tmpfs", kTmpfs},
                          {"full", kFull},
                          {"read-only", kReadOnly},
                          {"another user's", kAnotherUsers}};
  struct Sequence {
    const char* fName;
    const char* fKilledAt;
    bool fByRenames;
    bool fElsewhere;  // the last run reaches the disk by another path
  };
  const Sequence sequences[] = {{"kill after the exchange", "installed", false, false},
                                {"kill between the two renames", "aside", true, false},
                                {"kill after the exchange, then by another path", "installed", false, true},
                                {"kill between the two renames, then by another path", "aside", true, true}};
  const bool print = std::getenv("QORV_PRINT_FAULT_TABLE") != nullptr;
  fLockFolder = fTemp / "locks";
  size_t made = 0;
  for (const State& state : states) {
    for (const Sequence& sequence : sequences) {
      const std::string name = std::string(state.fName) + ", " + sequence.fName;
      SCOPED_TRACE(name);
      const std::string tag = std::to_string(made++);
      NoExchangeFileSystem files;
      std::string reason;
      if (sequence.fByRenames) {
        if (!ServeWithoutExchange(files, reason)) GTEST_SKIP() << reason;
      } else {
        Remake("App.app");
        std::filesystem::remove_all(fLockFolder);
      }
      fNew = DescribeTree(fUpToDate);
      CaseMounts mounts;
      const std::string home = fTemp / ("home" + tag);
      std::filesystem::create_directories(home);
      std::string memory;
      switch (state.fKind) {
        case kUsable:
          fStateFolder = home + "/.local/state/qorv-updater";
          break;
        case kHomeReadOnly:
          ASSERT_TRUE(mounts.ReadOnly(home)) << std::strerror(errno);
          fStateFolder = home + "/.local/state/qorv-updater";
          break;
        case kNoHome:
          fTemp.Write("home" + tag + "/none", "");
          fStateFolder = home + "/none/.local/state/qorv-updater";
          break;
        case kTmpfs:
          ASSERT_TRUE(mounts.Tmpfs(home, "size=1m")) << std::strerror(errno);
          memory = home;
          fStateFolder = home + "/qorv-updater";
          break;
        case kFull: {
          ASSERT_TRUE(mounts.Tmpfs(home, "size=64k")) << std::strerror(errno);
          std::filesystem::create_directories(home + "/qorv-updater");
          ASSERT_TRUE(FillDisk(home));
          fStateFolder = home + "/qorv-updater";
          break;
        }
        case kReadOnly:
          std::filesystem::create_directories(home + "/qorv-updater");
          chmod((home + "/qorv-updater").c_str(), 0700);
          ASSERT_TRUE(mounts.ReadOnly(home)) << std::strerror(errno);
          fStateFolder = home + "/qorv-updater";
          break;
        case kAnotherUsers:
          std::filesystem::create_directories(home + "/qorv-updater");
          ASSERT_EQ(chown((home + "/qorv-updater").c_str(), 65534, 65534), 0);
          fStateFolder = home + "/qorv-updater";
          break;
      }
      const std::string applications = std::filesystem::path(fInstalled).parent_path();
      const auto seen = [&] {
        std::string beside;
        for (const std::string& entry : Beside()) beside += (beside.empty() ? "" : " ") + entry;
        return WhichBundle(fInstalled) + " (beside: " + (beside.empty() ? "-" : beside) + ")";
      };
      std::filesystem::remove_all(fTemp / "logs");
      const bool reached = KilledAt(sequence.fKilledAt);
      const std::string afterKill = seen();
      const std::string live = WhichBundle(fInstalled);
      EXPECT_TRUE(live == "old" || live == "new" || (sequence.fByRenames && live == "nothing")) << live;
      // The restart of the system.
      std::filesystem::remove_all(fLockFolder);
      if (!memory.empty())
        for (const std::string& entry : Names(memory)) std::filesystem::remove_all(memory + "/" + entry);
      const std::string afterRestart = seen();
      if (sequence.fElsewhere) {
        // The disk's folder above the bundles' (whose trash is then its own).
        const std::string elsewhere = fTemp / ("elsewhere" + tag);
        ASSERT_TRUE(mounts.Bind(std::filesystem::path(applications).parent_path(), elsewhere)) << std::strerror(errno);
        fInstalled = elsewhere + "/" + std::filesystem::path(applications).filename().string() + "/App.app";
      }
      std::filesystem::remove_all(fTemp / "logs");
      const RunResult next = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
      EXPECT_TRUE(reached);
      EXPECT_EQ(next.fExit, 0) << next.fError << LogText();
      EXPECT_EQ(WhichBundle(fInstalled), "new") << LogText();
      WaitForRestartedApplications();
      EXPECT_EQ(Beside(), std::vector<std::string>{}) << LogText();
      if (print)
        std::printf("| %s | %s | %s | %s | %d: %s |\n", state.fName, sequence.fName, afterKill.c_str(),
                    afterRestart.c_str(), next.fExit, seen().c_str());
    }
  }
  fLockFolder.clear();
  fStateFolder.clear();
}

// ------------------------------------------------------------------ what runs left beside the install path

// An install path that names nothing with no note of why (a note kept where
// it did not last, by a version that kept it elsewhere): what this user's
// runs left beside it tells what it named. The one whole bundle set aside
// goes back, told as a warning, and the run goes on; where which one was
// the application cannot be told, each is named with what to do, and all
// are left where they are. Another user's folders are neither moved nor
// named.
TEST_F(UpdaterDiskFaults, AnInstallPathThatNamesNothingGetsBackTheOneBundleSetAside) {
  enum Kind { kOld, kNew, kNoInformation, kAnotherUsers };
  struct Entry {
    const char* fName;
    Kind fKind;
  };
  struct Case {
    const char* fName;
    std::vector<Entry> fLeft;
    const char* fPutBack;  // what goes back to the install path; none: the entries of this user's are named
  };
  const char* const stage = ".App.app.staging-1-99999999999";
  const Case cases[] = {
      {"one bundle set aside", {{"App_old0001.app", kOld}}, "App_old0001.app"},
      {"one bundle set aside, and a stage", {{"App_old0003.app", kOld}, {stage, kNew}}, "App_old0003.app"},
      {"two bundles set aside", {{"App_old0001.app", kOld}, {"App_old0002.app", kOld}}, nullptr},
      {"a stage alone", {{stage, kNew}}, nullptr},
      {"one folder set aside that is no whole bundle", {{"App_old0001.app", kNoInformation}}, nullptr},
      {"one bundle set aside, another user's", {{"App_old0001.app", kAnotherUsers}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake("App.app");
    const std::string applications = std::filesystem::path(fInstalled).parent_path();
    std::filesystem::remove_all(fInstalled);
    std::vector<std::string> named;
    std::vector<std::string> others;
    bool skip = false;
    for (const Entry& entry : c.fLeft) {
      const std::string path = applications + "/" + entry.fName;
      MakeSampleBundle(path, entry.fKind == kNew ? "2" : "1");
      if (entry.fKind == kNoInformation) std::filesystem::remove(path + "/Contents/Info.plist");
      if (entry.fKind == kAnotherUsers) {
        skip = geteuid() != 0;
        if (!skip) {
          ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0) << std::strerror(errno);
        }
        others.push_back(entry.fName);
      } else {
        named.push_back(path);
      }
    }
    if (skip) continue;
    const RunResult run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
    const std::string log = LogText();
    const std::string namesNothing = fInstalled + " named nothing, and no update noted why; ";
    const std::string leftBeside = "ERROR - " + fInstalled + " names nothing, and no update noted why; earlier "
                                   "updates left beside it ";
    if (c.fPutBack != nullptr) {
      EXPECT_EQ(run.fExit, 0) << run.fError << log;
      EXPECT_NE(log.find("WARN - " + namesNothing + "beside it was " + applications + "/" + c.fPutBack +
                         ", which an earlier update set aside: it is put back there"),
                std::string::npos)
          << log;
      EXPECT_EQ(WhichBundle(fInstalled), "new");
      WaitForRestartedApplications();
      EXPECT_EQ(Beside(), std::vector<std::string>{}) << log;
      continue;
    }
    EXPECT_EQ(run.fExit, 2) << run.fError << log;
    EXPECT_EQ(WhichBundle(fInstalled), "nothing");
    std::vector<std::string> left;
    for (const Entry& entry : c.fLeft) left.push_back(entry.fName);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(Beside(), left) << log;
    const size_t at = log.find(leftBeside);
    if (named.empty()) {
      EXPECT_EQ(at, std::string::npos) << log;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    for (const std::string& path : named) EXPECT_NE(line.find(path), std::string::npos) << path << "\n" << line;
    for (const std::string& name : others) EXPECT_EQ(line.find(name), std::string::npos) << name << "\n" << line;
    EXPECT_NE(line.find("move the one to keep to " + fInstalled + " and start the update again"), std::string::npos)
        << line;
  }
}

// A mark that cannot be kept beside the install path (its disk full) sets
// nothing aside: a kill after the exchange would leave the old bundle there
// for good, unknown to every later run. Told as a warning with the record's
// path and the disk's answer, the run stops before the copy and leaves the
// application as it was, nothing beside it.
TEST_F(UpdaterDiskFaults, AnOldBundleWhoseMarkCannotBeKeptIsNotSetAside) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  CaseMounts mounts;
  const std::string applications = fTemp / "full-applications";
  ASSERT_TRUE(mounts.Tmpfs(applications, "size=16m")) << std::strerror(errno);
  fInstalled = applications + "/App.app";
  MakeSampleBundle(fInstalled, "1");
  fOld = DescribeTree(fInstalled);
  ASSERT_TRUE(FillDisk(applications));
  // Should the run go on, the disk takes the copy.
  bool reached = false;
  const RunResult run = UpdateHeldAt("copy", [&](pid_t) { std::filesystem::remove(applications + "/filler"); },
                                     {"--pid=-1", "--log-dir", fTemp / "logs"}, &reached, {{kTimeDivisor, "100"}});
  EXPECT_FALSE(reached) << LogText();
  EXPECT_EQ(run.fExit, 2) << run.fError << LogText();
  const std::string record = applications + "/.App.app.aside-record";
  EXPECT_NE(LogText().find("WARN - What updates set aside beside " + fInstalled + " could not be noted in " + record +
                           ": " + std::strerror(ENOSPC)),
            std::string::npos)
      << LogText();
  EXPECT_NE(run.fError.find("The file " + record + " could not be written"), std::string::npos) << run.fError;
  EXPECT_EQ(WhichBundle(fInstalled), "old");
  std::filesystem::remove(applications + "/filler");
  EXPECT_EQ(Beside(), std::vector<std::string>{}) << LogText();
}

// An install folder on an overlay whose lower layer holds the bundles (an
// image's, a live system's): the first name made in the folder copies it up,
// and from then on it tells the upper layer's birth time, as a bundle folder
// renamed there does. What a run noted is still its own: a run that
// finishes, one killed after the exchange then followed by another, and one
// the overlay refuses (it cannot rename a folder of the lower layer) each
// leave nothing beside the install path.
TEST_F(UpdaterDiskFaults, WhatARunNotesOnAnOverlayIsStillItsOwnOnceTheFolderIsCopiedUp) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting an overlay needs root";
  struct Case {
    const char* fName;
    const char* fOptions;
    const char* fKilledAt;  // none: one run
    int fExit;              // of the last run
    const char* fLive;      // at the install path after it
  };
  const Case cases[] = {
      {"folders renamed by redirection, one run", ",redirect_dir=on", nullptr, 0, "new"},
      {"folders renamed by redirection, killed after the exchange", ",redirect_dir=on", "installed", 0, "new"},
      {"no folder of the lower layer renamed", ",redirect_dir=off", nullptr, 2, "old"},
  };
  fLockFolder = fTemp / "locks";
  size_t made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    WaitForRestartedApplications();
    const std::string layers = fTemp / ("overlay" + std::to_string(made++));
    MakeSampleBundle(layers + "/lower/Applications/App.app", "1");
    CaseMounts mounts;
    if (!mounts.Overlay(layers, c.fOptions)) GTEST_SKIP() << "no overlay here: " << std::strerror(errno);
    fInstalled = layers + "/merged/Applications/App.app";
    fOld = DescribeTree(fInstalled);
    std::filesystem::remove_all(fLockFolder);
    std::filesystem::remove_all(fTemp / "logs");
    if (c.fKilledAt != nullptr) {
      ASSERT_TRUE(KilledAt(c.fKilledAt));
      std::filesystem::remove_all(fLockFolder);
      std::filesystem::remove_all(fTemp / "logs");
    }
    const RunResult run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
    EXPECT_EQ(run.fExit, c.fExit) << run.fError << LogText();
    EXPECT_EQ(WhichBundle(fInstalled), c.fLive) << LogText();
    WaitForRestartedApplications();
    EXPECT_EQ(Beside(), std::vector<std::string>{}) << LogText();
  }
  fLockFolder.clear();
}

}  // namespace
}  // namespace qorv
