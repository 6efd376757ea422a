// The updater's log end to end: its folder reached only through links that
// others could not plant, names planted ahead of a run that cannot stop it,
// a log of its own appended to, and a log that cannot be written told,
// whether at the start (the run stops) or on the way (the run goes on).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/LogFailureSupport.h"
#include "tests/files/OtherUserTestSupport.h"
#include "tests/updater/UpdaterFixture.h"

namespace qorv {
namespace {

using qorv::testing::BackgroundProgram;
using qorv::testing::DescribeTree;
using qorv::testing::Exists;
using qorv::testing::kNobody;
using qorv::testing::kUntilTheNextUpdate;
using qorv::testing::kSame;
using qorv::testing::ReadFile;
using qorv::testing::RunOptions;
using qorv::testing::RunResult;
using qorv::testing::TreeDifferences;
using qorv::testing::UserText;

namespace fs = std::filesystem;

// A third user, besides root and the one who plants.
constexpr uid_t kThirdUser = 4243;

size_t Count(const std::string& inText, const std::string& inPart) {
  size_t count = 0;
  for (size_t at = inText.find(inPart); at != std::string::npos; at = inText.find(inPart, at + 1)) ++count;
  return count;
}

// The base name of the logs of a run that starts in that second.
std::string LogBaseOf(std::time_t inSecond) {
  std::tm local{};
  localtime_r(&inSecond, &local);
  char name[64];
  std::strftime(name, sizeof(name), "%Y-%m-%d_%H-%M-%S_log", &local);
  return name;
}

class UpdaterLog : public qorv::testing::UpdaterTest {
 protected:
  // The run as another user, the bundles given after the arguments.
  RunResult UpdateAs(uid_t inUser, const std::vector<std::string>& inArgs) {
    const std::string user = std::to_string(inUser);
    std::vector<std::string> args = {"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups", "--",
                                     fUpdaterApp + "/Contents/MacOS/updater"};
    args.insert(args.end(), inArgs.begin(), inArgs.end());
    args.push_back(fInstalled);
    args.push_back(fUpToDate);
    RunOptions options;
    options.fEnvironment = {{"XDG_DATA_HOME", fTemp / "data"}, {"SAMPLE_APP_LIFETIME_MS", "0"}};
    return qorv::testing::RunProgram(args, options);
  }
};

TEST_F(UpdaterLog, TheLogFolderIsReachedOnlyThroughLinksOthersCouldNotPlant) {
  std::string reason;
  if (!qorv::testing::NobodyCanReach(fTemp, reason)) GTEST_SKIP() << reason;
  if (!UseUpdaterForNobody(reason)) GTEST_SKIP() << reason;
  struct Case {
    const char* what;
    // The folder holding the link, and the link's owner.
    mode_t mode;
    gid_t group;
    uid_t linkOwner;
    uid_t runner;  // 0: root
    bool refused;
  };
  const Case cases[] = {
      {"another user's link in a sticky folder anyone may write", 01777, 0, kNobody, 0, true},
      {"another user's link in a folder a group may write", 0775, 4242, kNobody, 0, true},
      {"another user's link, into the folder of the user who runs it", 01777, 0, kNobody, kThirdUser, true},
      {"root's link in a sticky folder anyone may write", 01777, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Remake("App.app");
    // A folder only the runner may enter, and in the shared folder a link
    // to it.
    const std::string own = fTemp / "own";
    const std::string link = fTemp / "shared/link";
    fs::remove_all(own);
    fs::remove_all(fTemp / "shared");
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(chown(own.c_str(), c.runner, c.runner), 0);
    ASSERT_EQ(mkdir((fTemp / "shared").c_str(), 0755), 0);
    ASSERT_EQ(chown((fTemp / "shared").c_str(), 0, c.group), 0);
    ASSERT_EQ(chmod((fTemp / "shared").c_str(), c.mode), 0);
    ASSERT_EQ(symlink(own.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
    const std::string logs = link + "/updater-logs";
    const std::vector<std::string> args = {"--pid=-1", "--silent", "--log-dir", logs};
    const RunResult run = c.runner == 0 ? Update(args) : UpdateAs(c.runner, args);
    if (run.fError.find("setpriv") != std::string::npos) GTEST_SKIP() << run.fError;
    if (!c.refused) {
      EXPECT_EQ(run.fExit, 0) << run.fError;
      EXPECT_EQ(LogFiles("own/updater-logs").size(), 1u);
      continue;
    }
    EXPECT_EQ(run.fExit, 2) << run.fError;
    // Told, though silent, by its name.
    EXPECT_NE(run.fError.find("The log folder " + logs + " is reached through " + link +
                              ", a link of user " + UserText(kNobody) +
                              " in a folder others may write: the link was not followed, so "
                              "the update was not attempted.\n"),
              std::string::npos)
        << run.fError;
    // Once: the notice tells it.
    EXPECT_EQ(Count(run.fError, link + ", a link of user " + UserText(kNobody)), 1u) << run.fError;
    EXPECT_EQ(run.fError.find("the log in " + logs + " cannot be written"), std::string::npos) << run.fError;
    EXPECT_FALSE(Exists(own + "/updater-logs"));
    ExpectNothingChanged();
  }
}

TEST_F(UpdaterLog, NamesPlantedAtTheLogNamesOfItsSecondCannotStopARun) {
  fTemp.Write("secret", "root only\n");
  chmod((fTemp / "secret").c_str(), 0600);
  // Links to root's file at the first 100,001 names of two seconds ahead,
  // far enough ahead that they are planted before the first begins; the
  // run starts in the first. A file system of its own makes and drops the
  // links at once.
  constexpr int kPlanted = 100001;
  std::time_t first = 0;
  for (int lead = 3, round = 0; round < 5; ++round) {
    std::string reason;
    if (round > 0) fTemp.Unmount("logs");
    if (!fTemp.MountTmpfs("logs", "64m", &reason)) GTEST_SKIP() << reason;
    const auto start = std::chrono::steady_clock::now();
    first = std::time(nullptr) + lead;
    const int logs = open((fTemp / "logs").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(logs, 0);
    int planted = 0;
    for (std::time_t second = first; second <= first + 1; ++second) {
      const std::string base = LogBaseOf(second);
      for (int number = 1; number <= kPlanted; ++number) {
        const std::string name = base + "_" + std::to_string(number) + ".txt";
        planted += symlinkat((fTemp / "secret").c_str(), logs, name.c_str()) == 0 ? 1 : 0;
      }
    }
    close(logs);
    ASSERT_EQ(planted, 2 * kPlanted);
    if (std::time(nullptr) < first) break;
    // Planting took longer than the lead: twice as long a lead.
    lead = 2 + 2 * static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
  }
  while (std::time(nullptr) < first) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const RunResult run = Update({"--pid=-1", "--log-dir", fTemp / "logs"});
  EXPECT_EQ(run.fExit, 0) << run.fError;
  EXPECT_EQ(run.fError.find("''"), std::string::npos) << run.fError;
  EXPECT_EQ(ReadFile(fTemp / "secret"), "root only\n");
  std::vector<std::string> own;
  for (const fs::directory_entry& entry : fs::directory_iterator(fTemp / "logs")) {
    if (!entry.is_symlink()) own.push_back(entry.path().string());
  }
  ASSERT_EQ(own.size(), 1u);
  EXPECT_NE(ReadFile(own[0]).find("INFO - Update successful - "), std::string::npos) << own[0];
  EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame);
}

TEST_F(UpdaterLog, ARunNeverWritesInALogAnEarlierRunOfItsSecondMade) {
  // For every second the run may start in, a first file that an earlier
  // run of this user left.
  fs::create_directories(fTemp / "logs");
  const std::time_t now = std::time(nullptr);
  for (std::time_t second = now - 2; second < now + 120; ++second)
    fTemp.Write("logs/" + LogBaseOf(second) + "_1.txt", "an earlier run\n");
  const RunResult run = Update({"--pid=-1", "--log-dir", fTemp / "logs"});
  EXPECT_EQ(run.fExit, 0) << run.fError;
  std::vector<std::string> written;
  for (const fs::directory_entry& entry : fs::directory_iterator(fTemp / "logs")) {
    const std::string text = ReadFile(entry.path().string());
    if (text == "an earlier run\n") continue;
    written.push_back(entry.path().filename().string());
    EXPECT_EQ(text.find("an earlier run\n"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("1 ", 0), 0u) << text;
    EXPECT_NE(text.find("INFO - Update successful - "), std::string::npos) << text;
  }
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].substr(written[0].size() - 16), "_log_run02_1.txt") << written[0];
}

// Two runs that start in one second, the first held while the second runs
// from start to end: each writes a log of its own, numbered from 1.
TEST_F(UpdaterLog, TwoRunsStartingInOneSecondWriteALogEach) {
  const std::time_t second = std::time(nullptr);
  const std::string logs = fTemp / "logs";
  const std::string otherInstalled = fTemp / "Applications/Other.app";
  const std::string otherUpToDate = fTemp / "Downloads/Other.app";
  qorv::testing::MakeSampleBundle(otherInstalled, "1");
  qorv::testing::MakeSampleBundle(otherUpToDate, "2");
  const auto stateOf = [](pid_t inPid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(inPid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
  };
  pid_t held = -1;
  std::atomic<bool> ended{false};
  RunResult first;
  std::thread firstRun([&] {
    RunOptions options;
    options.fEnvironment = {{"QORV_UPDATER_START_SECOND", std::to_string(second)}, {"QORV_UPDATER_STOP_AT", "copy"}};
    options.fPid = &held;
    first = Update({"--pid=-1", "--silent", "--log-dir", logs}, true, options);
    ended = true;
  });
  const bool reached = qorv::testing::Eventually([&] {
    const pid_t pid = std::atomic_ref<pid_t>(held).load();
    return ended.load() || (pid > 0 && stateOf(pid) == 'T');
  }) && !ended.load();
  RunResult second_run;
  if (reached) {
    RunOptions options;
    options.fEnvironment = {{"QORV_UPDATER_START_SECOND", std::to_string(second)}};
    second_run = Update({"--pid=-1", "--silent", "--log-dir", logs, otherInstalled, otherUpToDate}, false, options);
    kill(held, SIGCONT);
  }
  firstRun.join();
  ASSERT_TRUE(reached) << first.fError;
  EXPECT_EQ(first.fExit, 0) << first.fError;
  EXPECT_EQ(second_run.fExit, 0) << second_run.fError;
  struct Expected {
    std::string file;
    std::string bundle;  // the run's own
    std::string other;   // the other run's
  };
  const Expected runs[] = {{LogBaseOf(second) + "_1.txt", "App.app", "Other.app"},
                           {LogBaseOf(second) + "_run02_1.txt", "Other.app", "App.app"}};
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(logs)) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{runs[0].file, runs[1].file}));
  for (const Expected& run : runs) {
    SCOPED_TRACE(run.file);
    const std::string text = ReadFile(logs + "/" + run.file);
    EXPECT_NE(text.find(run.bundle), std::string::npos) << text;
    EXPECT_EQ(text.find(run.other), std::string::npos) << text;
    EXPECT_EQ(Count(text, "INFO - Updater starting - "), 1u) << text;
    EXPECT_EQ(Count(text, "INFO - Update successful - "), 1u) << text;
    // Numbered from 1, one after the other.
    std::istringstream lines(text);
    uint64_t expected = 1;
    for (std::string line; std::getline(lines, line); ++expected)
      EXPECT_EQ(line.substr(0, line.find(' ')), std::to_string(expected)) << line;
  }
}

// The zone TZ names (Tokyo: nine hours ahead of UTC, no summer time) gives
// the log file its name; its records are timed in UTC, as the manual page
// says.
TEST_F(UpdaterLog, TheLogIsNamedInTheLocalZoneAndItsRecordsTimedInUTC) {
  auto format = [](std::time_t inSecond, const char* inFormat) {
    std::tm broken{};
    gmtime_r(&inSecond, &broken);
    char text[64];
    std::strftime(text, sizeof(text), inFormat, &broken);
    return std::string(text);
  };
  constexpr std::time_t kTokyo = 9 * 3600;
  RunOptions options;
  options.fEnvironment = {{"TZ", "Asia/Tokyo"}};
  const std::time_t before = std::time(nullptr);
  const RunResult run = Update({"--pid=-1", "--log-dir", fTemp / "logs"}, true, options);
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(run.fExit, 0) << run.fError;
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(fTemp / "logs")) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  const std::string text = ReadFile(files[0].string());
  // "1 2026-01-02T03:04:05.120 [...": the first record's second.
  const std::string recorded = text.substr(text.find(' ') + 1, 19);
  bool named = false, timed = false;
  for (std::time_t second = before; second <= after; ++second) {
    named = named || name == format(second + kTokyo, "%Y-%m-%d_%H-%M-%S_log_1.txt");
    timed = timed || recorded == format(second, "%Y-%m-%dT%H:%M:%S");
  }
  EXPECT_TRUE(named) << name << " for a start in Tokyo at " << format(before + kTokyo, "%F %T");
  EXPECT_TRUE(timed) << recorded << " for a start at " << format(before, "%F %T") << " UTC";
}

TEST_F(UpdaterLog, ALogFolderThatCannotBeMadeIsToldOnceByTheFolderThatRefusedIt) {
  std::string reason;
  if (!qorv::testing::NobodyCanReach(fTemp, reason)) GTEST_SKIP() << reason;
  if (!UseUpdaterForNobody(reason)) GTEST_SKIP() << reason;
  // The user may not make the missing log folder in root's folder.
  const std::string refusing = fTemp / "system-logs";
  ASSERT_EQ(mkdir(refusing.c_str(), 0755), 0);
  const std::string logs = refusing + "/myapp";
  const RunResult run = UpdateAs(kThirdUser, {"--pid=-1", "--silent", "--log-dir", logs});
  if (run.fError.find("setpriv") != std::string::npos) GTEST_SKIP() << run.fError;
  EXPECT_EQ(run.fExit, 2) << run.fError;
  EXPECT_NE(run.fError.find("The log cannot be written in the folder " + logs + " (" + refusing +
                            ": Permission denied), so the update was not attempted.\n"),
            std::string::npos)
      << run.fError;
  EXPECT_EQ(Count(run.fError, "Permission denied"), 1u) << run.fError;
  EXPECT_EQ(run.fError.find(logs + ": "), std::string::npos) << run.fError;
  EXPECT_FALSE(Exists(logs));
  ExpectNothingChanged();
}

TEST_F(UpdaterLog, ALogThatCannotBeWrittenAtTheStartStopsTheRunAndIsTold) {
  struct Case {
    const char* what;
    bool readOnly;  // else full
    const char* reason;
  };
  const Case cases[] = {
      {"a full file system", false, "No space left on device"},
      {"a read-only file system", true, "Read-only file system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Remake("App.app");
    const std::string folder = c.readOnly ? "read-only" : "full";
    std::string reason;
    if (c.readOnly ? !qorv::testing::MountReadOnly(fTemp, folder, reason)
                   : !fTemp.MountTmpfs(folder, "64k", &reason))
      GTEST_SKIP() << reason;
    if (!c.readOnly) {
      ASSERT_TRUE(qorv::testing::FillUp(fTemp / folder));
    }
    const std::string logs = fTemp / folder;
    const RunResult run = Update({"--pid=-1", "--silent", "--log-dir", logs});
    EXPECT_EQ(run.fExit, 2) << run.fError;
    // The folder, the file and the system's reason, once: in the notice
    // (on standard error here), shown though silent.
    EXPECT_EQ(Count(run.fError, c.reason), 1u) << run.fError;
    EXPECT_NE(run.fError.find("The log cannot be written in the folder " + logs + " (" + logs + "/"),
              std::string::npos)
        << run.fError;
    EXPECT_NE(run.fError.find("_log_1.txt: " + std::string(c.reason) +
                              "), so the update was not attempted.\n"),
              std::string::npos)
        << run.fError;
    EXPECT_EQ(run.fError.find("''"), std::string::npos) << run.fError;
    // No file of the run is left holding nothing of it.
    EXPECT_EQ(qorv::testing::Names(logs), c.readOnly ? std::set<std::string>() : std::set<std::string>{"filler"})
        << run.fError;
    ExpectNothingChanged();
    fTemp.Unmount(folder);
  }
}

// "[<source>] ERROR - <message>" of each error record of the run's log, in
// order, without the attributes the line ends with.
std::vector<std::string> ErrorRecords(const std::vector<std::string>& inFiles) {
  std::vector<std::string> records;
  for (const std::string& file : inFiles) {
    std::istringstream text(file);
    std::string line;
    while (std::getline(text, line)) {
      // "<sequence> <time> [<source>] LEVEL - message (attributes)"
      const size_t source = line.find(" [");
      if (source == std::string::npos || line.find("] ERROR - ", source) == std::string::npos) continue;
      line.erase(0, source + 1);
      // The attributes: from the " (" that the last ')' closes.
      int depth = 0;
      for (size_t at = line.size(); at-- > 0;) {
        depth += line[at] == ')' ? 1 : line[at] == '(' ? -1 : 0;
        if (depth == 0 && at > 0 && line[at - 1] == ' ') {
          line.erase(at - 1);
          break;
        }
      }
      records.push_back(line);
    }
  }
  return records;
}

// Every error of a failed run is told twice, and only twice: its text in
// the run's dump of its errors, newest first, and the logger's own record
// of it, which carries its component and number, as the run's errors reach
// the process once it ends. Besides those, only the run's fixed lines for
// the step that failed are errors.
TEST_F(UpdaterLog, EachErrorIsToldByTheDumpAndByItsNumberedRecord) {
  struct Error {
    const char* fComponent;
    int fNumber;
    std::string fText;
    // The dump's text, where the run's words add the system's reason.
    std::string fDumped = std::string();
  };
  struct Case {
    const char* what;
    std::vector<std::string> fArgs;
    std::map<std::string, std::string> fEnvironment;
    bool fRunningCaller;
    std::vector<std::string> fLines;  // the fixed lines, in order
    std::vector<Error> fErrors;       // oldest first
  };
  const std::string logs = fTemp / "logs";
  // An install path on a disk that holds the installed bundle but not a
  // copy of the up-to-date one.
  std::string reason;
  std::uintmax_t bundleBytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fInstalled))
    if (entry.is_regular_file()) bundleBytes += entry.file_size();
  const std::string size = std::to_string(bundleBytes / 1024 + 1024) + "k";
  if (!fTemp.MountTmpfs("small", size, &reason)) GTEST_SKIP() << reason;
  const std::string small = fTemp / "small/App.app";
  const auto copying = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
  fs::copy(fInstalled, small, copying);
  fs::create_directories(fTemp / "Big");
  fs::copy(fUpToDate, fTemp / "Big/App.app", copying);
  fTemp.Write("Big/App.app/Contents/big", std::string(size_t{4} << 20, 'x'));
  const std::string big = fTemp / "Big/App.app";
  // An up-to-date bundle inside the outdated one.
  const std::string inner = fInstalled + "/Contents/Resources/App.app";
  qorv::testing::MakeSampleBundle(inner, "2");
  // An up-to-date bundle whose program cannot start: its interpreter is
  // missing.
  const std::string broken = fTemp / "Broken/App.app";
  qorv::testing::MakeSampleBundle(broken, "2");
  fTemp.Write("Broken/App.app/Contents/MacOS/sample", "#!/nonexistent/interpreter\n");
  fTemp.Write("bad.json", R"({"ServerPlatform":1})");
  const std::string nowhere = fTemp / "Nowhere.app";
  const std::string missing = fTemp / "Missing/App.app";

  const std::string sameOrNested = "The application to update (" + fInstalled +
                                   ") and the up-to-date application are the same folder, or one lies inside the "
                                   "other.";
  const std::string notInstalled = "The up-to-date application could not be installed; the application was kept as it "
                                   "was.";
  const Error sameFolder = {"UPQz", 14, sameOrNested};
  const Error installFailed = {"UPQz", 100, notInstalled};
  const std::string installFailure = "Up-to-date application install failed";
  const Case cases[] = {
      {"the same bundle twice", {fInstalled, fInstalled}, {}, false, {installFailure}, {sameFolder, installFailed}},
      {"a bundle inside the other", {fInstalled, inner}, {}, false, {installFailure}, {sameFolder, installFailed}},
      {"missing bundles",
       {nowhere, missing},
       {},
       false,
       {},
       {{"UPQz", 3, "The application to update at " + nowhere + " cannot be updated: there is no folder there."},
        {"UPQz", 2, "The up-to-date application at " + missing + " cannot be installed: there is no folder there."}}},
      {"a full disk",
       {small, big},
       {},
       false,
       {installFailure},
       {{"POSX", 28, "No space left on device"},
        {"qorv", 605, "The file " + big + "/{file} could not be copied.",
         "The file " + big + "/{file} could not be copied. (No space left on device)"},
        {"UPQz", 13, "The up-to-date application " + big + " could not be copied to " + small + "."},
        installFailed}},
      {"a bad customization file",
       {"--client-info", fTemp / "bad.json", fInstalled, fUpToDate},
       {},
       false,
       {},
       {{"UPQz", 41,
         "The client customization file " + fTemp / "bad.json" +
             " cannot be used. It holds no JSON object with a text \"ServerPlatform\"."}}},
      {"--silent", {"--silent", fInstalled, fInstalled}, {}, false, {installFailure}, {sameFolder, installFailed}},
      {"a failed restart",
       {fInstalled, broken},
       {},
       false,
       {"Failed to restart updated application (returned error 120 - exit status 1)",
        "Up-to-date application restart failed"},
       {{"UPQz", 120,
         "The application was updated but could not be restarted: " + fInstalled +
             "/Contents/MacOS/sample could not be started: its interpreter /nonexistent/interpreter is missing. The "
             "previous version is kept at " + fTemp / "Applications/App_old0001.app" + kUntilTheNextUpdate}}},
      {"a failed wait",
       {fInstalled, fUpToDate},
       {{"QORV_UPDATER_TIME_DIVISOR", "60"}},
       true,
       {"Process {caller} still exists after maximum wait time. Giving up.", "External process wait failed"},
       {{"UPQz", 1, "The application did not quit within a minute, so it was not updated."},
        {"UPQz", 1, "The application did not quit within a minute, so it was not updated."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Remake("App.app");
    qorv::testing::MakeSampleBundle(inner, "2");
    std::optional<BackgroundProgram> caller;
    std::string pid = "-1";
    if (c.fRunningCaller) {
      caller.emplace(std::vector<std::string>{"/bin/sleep", "90"}, std::map<std::string, std::string>{});
      pid = std::to_string(caller->Pid());
    }
    std::vector<std::string> args = {"--pid=" + pid, "--log-dir", logs};
    args.insert(args.end(), c.fArgs.begin(), c.fArgs.end());
    RunOptions options;
    for (const auto& [name, value] : c.fEnvironment) options.fEnvironment.emplace(name, value);
    const RunResult run = Update(args, false, options);
    EXPECT_EQ(run.fExit, 2) << run.fError;
    std::vector<std::string> expected;
    for (std::string line : c.fLines) {
      if (const size_t at = line.find("{caller}"); at != std::string::npos) line.replace(at, 8, pid);
      expected.push_back("[Updater.QzUP] ERROR - " + line);
    }
    for (auto error = c.fErrors.rbegin(); error != c.fErrors.rend(); ++error)
      expected.push_back("[Updater.QzUP] ERROR - " + (error->fDumped.empty() ? error->fText : error->fDumped));
    for (const Error& error : c.fErrors)
      expected.push_back("[Updater." + std::string(error.fComponent) + "] ERROR - [" + std::to_string(error.fNumber) +
                         "] " + error.fText);
    std::vector<std::string> told = ErrorRecords(LogFiles());
    std::string shown;
    for (std::string& record : told) {
      shown += record + "\n";
      // Whichever file of the copy met the full disk first.
      const size_t file = record.find(big + "/Contents/");
      const size_t end = file == std::string::npos ? file : record.find(" could not", file);
      if (end != std::string::npos) record.replace(file, end - file, big + "/{file}");
    }
    EXPECT_EQ(told, expected) << shown;
    if (caller) {
      kill(caller->Pid(), SIGKILL);
      caller->Wait();
    }
    fs::remove_all(logs);
  }
  fTemp.Unmount("small");
}

TEST_F(UpdaterLog, ALogLostOnTheWayIsToldOnceAndTheUpdateGoesOn) {
  struct Case {
    const char* what;
    bool silent;
    bool restartFails;
  };
  const Case cases[] = {
      {"a successful run", false, false},
      {"a successful silent run", true, false},
      {"a run that fails", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Remake("App.app");
    // A program that looks runnable, whose interpreter is missing.
    if (c.restartFails) fTemp.Write("Downloads/App.app/Contents/MacOS/sample", "#!/nonexistent/interpreter\n");
    fNew = DescribeTree(fUpToDate);
    BackgroundProgram caller({"/bin/sleep", "60"}, {});
    ASSERT_GT(caller.Pid(), 0);
    std::vector<std::string> args = {"--pid", std::to_string(caller.Pid()), "--log-dir", fTemp / "logs"};
    if (c.silent) args.push_back("--silent");
    RunResult run;
    std::thread updater([&] { run = Update(args); });
    // The log folder goes while the updater waits for its caller.
    const std::string waiting = "INFO - Waiting for process " + std::to_string(caller.Pid()) + " to quit ()";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Logged(waiting) && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool wasWaiting = Logged(waiting);
    const std::vector<std::string> files = LogFiles();
    fs::remove_all(fTemp / "logs");
    kill(caller.Pid(), SIGKILL);
    caller.Wait();
    updater.join();
    ASSERT_TRUE(wasWaiting) << run.fError;
    ASSERT_EQ(files.size(), 1u);

    EXPECT_EQ(run.fExit, c.restartFails ? 2 : 0) << run.fError;
    EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame);
    const std::string logs = fTemp / "logs";
    // A warning: the run goes on, and its exit code is the update's.
    EXPECT_EQ(Count(run.fError, "warning: the log in " + logs + " cannot be written: " + logs + "/"), 1u)
        << run.fError;
    EXPECT_NE(run.fError.find("_log_1.txt: No such file or directory (the update goes on)\n"), std::string::npos)
        << run.fError;
    const std::string stopped = "_log_1.txt could not be written (No such file or directory).\n";
    if (c.silent) {
      EXPECT_EQ(run.fError.find("(answered"), std::string::npos) << run.fError;
    } else if (c.restartFails) {
      EXPECT_NE(run.fError.find("The application was updated but could not be restarted: " +
                                fInstalled + "/Contents/MacOS/sample could not be started: its interpreter "
                                "/nonexistent/interpreter is missing. The previous version is kept at " +
                                fTemp / "Applications/App_old0001.app" + kUntilTheNextUpdate +
                                "\nThe log stopped short: " + logs + "/"),
                std::string::npos)
          << run.fError;
      EXPECT_NE(run.fError.find(stopped), std::string::npos) << run.fError;
    } else {
      EXPECT_NE(run.fError.find("The application was updated, but its log stopped short: " + logs + "/"),
                std::string::npos)
          << run.fError;
      EXPECT_NE(run.fError.find(stopped), std::string::npos) << run.fError;
    }
  }
}

}  // namespace
}  // namespace qorv
