// The steps of an update run on real folders and processes: aside names,
// the restart command, the wait for the caller, and the install with its
// faults made for real (a full file system, a bundle that may not move).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/VProcessLauncher.h"
#include "app/VUpdateEngineSteps.h"
#include "app/VUpdateEngineTools.h"
#include "platform/PlatformBundleSwap.h"
#include "tests/WaitSupport.h"
#include "tests/app/UpdaterTestSupport.h"
#include "tests/files/FolderTestSupport.h"

namespace qorv {
namespace {

using qorv::testing::CodesOf;
using qorv::testing::DescribeTree;
using qorv::testing::FolderOf;
using qorv::testing::FolderPathOf;
using qorv::testing::LogCapture;
using qorv::testing::MakeBundle;
using qorv::testing::Names;
using qorv::testing::TempFolder;
using qorv::testing::TreeDifferences;

// Short clocks: the logic is the updater's, only the waits are brief.
VUpdaterTimings QuickTimings() {
  // The fields count milliseconds. Tests that need another limit or a retry hook copy this set and
  // change one field, so a change here shifts the pace of the wait test and of the install tests
  // alike.
  VUpdaterTimings timings;
  timings.fPollInterval = 20;
  timings.fMaxWait = 3000;
  timings.fSettleDelay = 10;
  timings.fRetryDelay = 20;
  return timings;
}

TEST(UpdaterSteps, AsideNamesTakeTheFirstFreeNumber) {
  struct Case {
    const char* fName;
    std::vector<std::string> fFolders;  // beside the bundle
    std::vector<std::string> fFiles;
    // Only a path is built from this name. The bundle itself is not created in the temporary
    // folder, so the computation has to work from the name and from what lies beside it.
    const char* fBundle;
    const char* fSuffix;
    const char* fExpected;
  };
  // The suffix and a four-digit number go before the last extension: "My.Big.App.app" with "old"
  // splits into "My.Big.App" and ".app" and gives "My.Big.App_old0001.app". An empty suffix drops
  // the underscore as well, giving "App0001.app". The search starts at 1 each time, so a lone 0002
  // leaves 0001 free to be used.
  const Case cases[] = {
      {"first", {}, {}, "App.app", "old", "App_old0001.app"},
      {"next after a taken one", {"App_old0001.app"}, {}, "App.app", "old", "App_old0002.app"},
      {"a file takes a name too", {}, {"App_old0001.app"}, "App.app", "old", "App_old0002.app"},
      {"a gap is used", {"App_old0002.app"}, {}, "App.app", "old", "App_old0001.app"},
      {"no extension", {}, {}, "App", "old", "App_old0001"},
      {"dots in the name", {}, {}, "My.Big.App.app", "old", "My.Big.App_old0001.app"},
      {"no suffix", {}, {}, "App.app", "", "App0001.app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    // A new folder for each case keeps the names taken in one case from raising the number
    // expected in the next.
    TempFolder temp;
    for (const std::string& folder : c.fFolders) std::filesystem::create_directory(temp / folder);
    for (const std::string& file : c.fFiles) temp.Write(file, "x");
    VFilePath result;
    const VString suffix(c.fSuffix);
    EXPECT_TRUE(ComputeTempFolderPath(FolderPathOf(temp / c.fBundle), result, &suffix));
    VString name;
    result.GetName(name);
    EXPECT_EQ(to_string(name), c.fExpected);
    // The result must be a folder path even though nothing exists under that name yet.
    EXPECT_TRUE(result.IsFolder());
  }
}

TEST(UpdaterSteps, NoAsideNameWhenAllAreTaken) {
  TempFolder temp;
  // The padding gives A_old0001.app up to A_old9999.app, which uses up the four digits. The call
  // must then return false and not go on to a fifth digit.
  for (int n = 1; n <= 9999; ++n) {
    char name[32];
    std::snprintf(name, sizeof(name), "A_old%04d.app", n);
    // A single folder that could not be made would leave a free number and turn the expected
    // refusal into a success, so the test stops here.
    ASSERT_EQ(mkdir((temp / name).c_str(), 0755), 0);
  }
  VFilePath result;
  const VString old("old");
  EXPECT_FALSE(ComputeTempFolderPath(FolderPathOf(temp / "A.app"), result, &old));
}

// Each line is checked twice: as text, and by splitting it again with the launcher's own parser.
// The second check shows that quoting and splitting agree, so that a path with spaces, quotes or
// backslashes arrives as one unchanged argument.
TEST(UpdaterSteps, RestartCommandLinesAndTheArgumentsTheyGive) {
  struct Case {
    const char* fApplication;
    const char* fParameters;  // null for none
    bool fHeadless;
    const char* fLine;
    std::vector<std::string> fArguments;  // after "open"
  };
  // Inside the double quotes a quote and a backslash each get a backslash in front, while
  // apostrophes, spaces and é stay as they are. So "new" in quotes becomes \"new\" in the line,
  // and splitting gives the plain quotes back. One --args precedes both extras, with the parameter
  // file before --headless, and it is left out when there is neither.
  const Case cases[] = {
      {"/Apps/App.app", nullptr, false, "open -a \"/Apps/App.app\"", {"-a", "/Apps/App.app"}},
      {"/Apps/App.app", nullptr, true, "open -a \"/Apps/App.app\" --args --headless",
       {"-a", "/Apps/App.app", "--args", "--headless"}},
      {"/Apps/App.app", "/p/link.RiRere", false, "open -a \"/Apps/App.app\" --args \"/p/link.RiRere\"",
       {"-a", "/Apps/App.app", "--args", "/p/link.RiRere"}},
      {"/Apps/App.app", "/p/link.RiRere", true, "open -a \"/Apps/App.app\" --args \"/p/link.RiRere\" --headless",
       {"-a", "/Apps/App.app", "--args", "/p/link.RiRere", "--headless"}},
      {"/My Apps/It's \"new\" \\ é.app", "/p q/r'\\s.RiRere", true,
       "open -a \"/My Apps/It's \\\"new\\\" \\\\ é.app\" --args \"/p q/r'\\\\s.RiRere\" --headless",
       {"-a", "/My Apps/It's \"new\" \\ é.app", "--args", "/p q/r'\\s.RiRere", "--headless"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fLine);
    // A path left empty stands for a restart without a parameter file.
    VFilePath parameters;
    if (c.fParameters != nullptr) XMacFile::GetFilePathFromPosixPath(c.fParameters, false, parameters);
    const VString line = BuildRestartCommandLine(FolderPathOf(c.fApplication), parameters, c.fHeadless);
    EXPECT_EQ(to_string(line), c.fLine);
    std::vector<VString> split;
    VProcessLauncher::SplitCommandLine(line, split);
    std::vector<std::string> arguments;
    // Index 0 is the word "open" itself, so the comparison starts at 1.
    for (size_t i = 1; i < split.size(); ++i) arguments.push_back(to_string(split[i]));
    EXPECT_EQ(arguments, c.fArguments);
  }
}

// A child that sleeps for the milliseconds given, reaped by the scope.
class SleepingChild {
 public:
  explicit SleepingChild(int inMilliseconds) {
    fPid = fork();
    if (fPid == 0) {
      usleep(static_cast<useconds_t>(inMilliseconds) * 1000);
      // _exit ends the child without running the exit handlers and stream flushes it inherited
      // from the test process.
      _exit(0);
    }
    // An ended child stays in the process table as a zombie until its parent waits for it, and
    // could still be found by its pid. Waiting on a separate thread removes it as soon as it ends,
    // while the test thread is busy in the call under test. The thread starts after the fork, when
    // fPid is already set.
    fReaper = std::thread([this] { waitpid(fPid, nullptr, 0); });
  }
  ~SleepingChild() {
    kill(fPid, SIGKILL);
    // Joining after the kill means a child with most of its 60 seconds left does not hold up the
    // test. The join itself is required, since destroying a thread that is still joinable ends the
    // program.
    fReaper.join();
  }
  pid_t Pid() const { return fPid; }

 private:
  pid_t fPid;
  std::thread fReaper;
};

TEST(UpdaterSteps, WaitForTheCaller) {
  {
    LogCapture log;
    StErrorContextInstaller scope(true, true);
    // With no caller to wait for, the answer is true and no error is recorded.
    EXPECT_TRUE(WaitForProcessToQuit(-1, QuickTimings()));
    EXPECT_TRUE(log.Has("INFO Skipping process wait (negative pid)"));
    EXPECT_TRUE(CodesOf(scope).empty());
  }
  {
    // 300 ms is many times the 20 ms poll interval, so the child should still be running when the
    // wait begins and the waiting message is logged before the quit message.
    SleepingChild child(300);
    LogCapture log;
    StErrorContextInstaller scope(true, true);
    // However late the loaded machine lets the child end.
    VUpdaterTimings timings = QuickTimings();
    timings.fMaxWait = qorv::testing::kBeyondPatienceMs;
    EXPECT_TRUE(WaitForProcessToQuit(child.Pid(), timings));
    EXPECT_TRUE(log.Has("INFO Waiting for process " + std::to_string(child.Pid()) + " to quit"));
    EXPECT_TRUE(log.Has("INFO Process " + std::to_string(child.Pid()) + " has quit. Proceeding."));
    EXPECT_TRUE(CodesOf(scope).empty());
  }
  {
    // The child sleeps for 60 seconds against a limit of 200 ms, so the wait has to end by giving
    // up.
    SleepingChild child(60000);
    LogCapture log;
    StErrorContextInstaller scope(true, true);
    VUpdaterTimings timings = QuickTimings();
    timings.fMaxWait = 200;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitForProcessToQuit(child.Pid(), timings));
    // Only the lower bound is checked, because a loaded machine may take longer than the limit but
    // must not give up before it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_TRUE(
        log.Has("ERROR Process " + std::to_string(child.Pid()) + " still exists after maximum wait time. Giving up."));
    EXPECT_EQ(CodesOf(scope), std::vector<VError>{VE_UPD_CALLER_STILL_RUNNING});
  }
}

// An outdated and an up-to-date bundle in a temporary folder.
struct Bundles {
  // The bundles get different contents, "1" and "2", so that the two snapshots tell which bundle
  // lies at a path later. They are taken before any swap and serve as the reference for what was
  // moved, copied or left alone.
  Bundles() {
    MakeBundle(temp / "App.app", "1");
    MakeBundle(temp / "New.app", "2");
    fOld = DescribeTree(temp / "App.app");
    fNew = DescribeTree(temp / "New.app");
  }
  // App.app is passed both as the outdated bundle and as the place to install to. The result is
  // the outdated bundle at its aside path, or null on failure. It comes as a raw pointer whose
  // reference belongs to the caller, which is why the tests wrap it in AdoptRef.
  VFolder* Swap(const VUpdaterTimings& inTimings = QuickTimings()) {
    return SwapApplications(*FolderOf(temp / "App.app"), *FolderOf(temp / "New.app"), *FolderOf(temp / "App.app"),
                            inTimings);
  }
  // The install path holds the outdated bundle, whole, and nothing else was
  // left beside it.
  void ExpectUnchanged() {
    EXPECT_EQ(TreeDifferences(fOld, DescribeTree(temp / "App.app")), std::vector<std::string>{});
    EXPECT_EQ(TreeDifferences(fNew, DescribeTree(temp / "New.app")), std::vector<std::string>{});
    // The listing includes names that start with a dot, so a staging copy left behind would show
    // up here.
    EXPECT_EQ(Names(temp.Path()), (std::set<std::string>{"App.app", "New.app"}));
  }

  TempFolder temp;
  std::map<std::string, qorv::testing::EntryState> fOld;
  std::map<std::string, qorv::testing::EntryState> fNew;
};

TEST(UpdaterSteps, InstallPutsTheWholeBundleInPlaceAndTheOldOneAside) {
  Bundles bundles;
  // Taking number 1 beforehand forces the swap to move the outdated bundle to App_old0002.app.
  std::filesystem::create_directory(bundles.temp / "App_old0001.app");
  LogCapture log;
  StErrorContextInstaller scope(true, true);
  VRefPtr<VFolder> aside = AdoptRef(bundles.Swap());
  ASSERT_TRUE(aside);
  EXPECT_TRUE(CodesOf(scope).empty());
  EXPECT_EQ(aside->GetPosixPathBytes(), bundles.temp / "App_old0002.app/");
  EXPECT_EQ(TreeDifferences(bundles.fNew, DescribeTree(bundles.temp / "App.app")), std::vector<std::string>{});
  EXPECT_EQ(TreeDifferences(bundles.fOld, DescribeTree(bundles.temp / "App_old0002.app")), std::vector<std::string>{});
  // The up-to-date bundle is copied and not moved, so its source must still be whole after the
  // install.
  EXPECT_EQ(TreeDifferences(bundles.fNew, DescribeTree(bundles.temp / "New.app")), std::vector<std::string>{});
  EXPECT_EQ(Names(bundles.temp.Path()),
            (std::set<std::string>{"App.app", "New.app", "App_old0001.app", "App_old0002.app"}));
}

TEST(UpdaterSteps, InstallRefusesBundlesThatAreOneOrLieInEachOther) {
  struct Case {
    const char* fName;
    const char* fOutdated;
    const char* fUpToDate;
  };
  const Case cases[] = {
      {"same", "App.app", "App.app"},
      {"up-to-date inside", "App.app", "App.app/Contents/Resources/New.app"},
      {"outdated inside", "New.app/Contents/App.app", "New.app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    TempFolder temp;
    MakeBundle(temp / c.fOutdated, "1");
    MakeBundle(temp / c.fUpToDate, "2");
    // The snapshot covers the whole temporary folder after both bundles are made, so a refusal
    // that had already moved, copied or created something would show as a difference.
    const auto before = DescribeTree(temp.Path());
    StErrorContextInstaller scope(true, true);
    VRefPtr<VFolder> outdated = FolderOf(temp / c.fOutdated);
    EXPECT_EQ(SwapApplications(*outdated, *FolderOf(temp / c.fUpToDate), *outdated, QuickTimings()), nullptr);
    EXPECT_EQ(CodesOf(scope), std::vector<VError>{VE_UPD_SAME_OR_NESTED_APPS});
    EXPECT_EQ(TreeDifferences(before, DescribeTree(temp.Path())), std::vector<std::string>{});
  }
}

TEST(UpdaterSteps, ACopyThatDoesNotFitLeavesNothingOfItself) {
  TempFolder temp;
  std::string reason;
  if (!temp.MountTmpfs("disk", "256k", &reason)) GTEST_SKIP() << reason;
  MakeBundle(temp / "disk/App.app", "1");
  MakeBundle(temp / "New.app", "2");
  // The file is 1 MiB, four times the 256 KiB disk, so the copy must run out of space. New.app
  // lies outside the small disk, which holds only the outdated bundle.
  temp.Write("New.app/Contents/Resources/big.bin", std::string(1024 * 1024, 'b'));
  const auto before = DescribeTree(temp / "disk/App.app");
  LogCapture log;
  StErrorContextInstaller scope(true, true);
  VRefPtr<VFolder> outdated = FolderOf(temp / "disk/App.app");
  EXPECT_EQ(SwapApplications(*outdated, *FolderOf(temp / "New.app"), *outdated, QuickTimings()), nullptr);
  const std::vector<VError> codes = CodesOf(scope);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), VE_UPD_CANNOT_COPY_UPTODATE);
  // The system's cause may stand anywhere in the list, while the updater's own code for the failed
  // copy must come last.
  EXPECT_NE(std::find(codes.begin(), codes.end(), MakePosixVError(ENOSPC)), codes.end());
  EXPECT_TRUE(log.Has("INFO Rolling back up-to-date application install"));
  EXPECT_EQ(TreeDifferences(before, DescribeTree(temp / "disk/App.app")), std::vector<std::string>{});
  EXPECT_EQ(Names(temp / "disk"), std::set<std::string>{"App.app"});
}

TEST(UpdaterSteps, ASwapThatSucceedsOnARetryIsNoFailure) {
  Bundles bundles;
  if (!qorv::testing::SetImmutable(bundles.temp / "App.app", true)) GTEST_SKIP() << "no immutable flag here";
  LogCapture log;
  StErrorContextInstaller scope(true, true);
  VUpdaterTimings timings = QuickTimings();
  // The bundle may move again once the first attempt failed.
  int retries = 0;
  // The hook runs between a failed attempt and the next one. It captures by reference, so retries
  // and bundles must outlive the swap.
  timings.fBeforeRetry = [&](int) {
    if (++retries == 1) qorv::testing::SetImmutable(bundles.temp / "App.app", false);
  };
  VRefPtr<VFolder> aside = AdoptRef(bundles.Swap(timings));
  // A count of one shows that the first attempt failed and the second succeeded. Without a retry
  // the immutable flag would not have been tested at all.
  EXPECT_EQ(retries, 1);
  ASSERT_TRUE(aside);
  // Errors of an attempt that a later one makes good must not reach the caller's error context,
  // though they stay in the log.
  EXPECT_TRUE(CodesOf(scope).empty());
  EXPECT_EQ(TreeDifferences(bundles.fNew, DescribeTree(bundles.temp / "App.app")), std::vector<std::string>{});
  EXPECT_EQ(TreeDifferences(bundles.fOld, DescribeTree(bundles.temp / "App_old0001.app")),
            std::vector<std::string>{});
  // The failed attempts are in the log.
  size_t errors = 0;
  // rfind with position 0 matches only at the start of the line, so each line that begins with
  // "ERROR " adds one.
  for (const std::string& line : log.Lines()) errors += line.rfind("ERROR ", 0) == 0;
  EXPECT_GE(errors, 1u);
}

TEST(UpdaterSteps, ASwapThatNeverSucceedsKeepsBothBundles) {
  Bundles bundles;
  if (!qorv::testing::SetImmutable(bundles.temp / "App.app", true)) GTEST_SKIP() << "no immutable flag here";
  LogCapture log;
  StErrorContextInstaller scope(true, true);
  EXPECT_EQ(bundles.Swap(), nullptr);
  // The flag is cleared before the checks, since an immutable bundle would also resist being
  // removed with the temporary folder.
  qorv::testing::SetImmutable(bundles.temp / "App.app", false);
  // Five attempts, each with its rename's failure; four retries, each with
  // ('UPQz', 11).
  const std::vector<VError> codes = CodesOf(scope);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), VE_UPD_CANNOT_RENAME_OUTDATED), 4);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), VE_UPD_CANNOT_RENAME_OUTDATED);
  // The outdated bundle never moved: there is nothing to roll back.
  EXPECT_FALSE(log.Has("INFO Rolling back up-to-date application install"));
  bundles.ExpectUnchanged();
}

TEST(UpdaterSteps, StagesOfRunsThatAreGoneAreRemoved) {
  Bundles bundles;
  // pid 1 runs, but did not start at tick 1; no process has the largest id.
  std::ifstream stat("/proc/1/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The second field of the stat line is the process name in parentheses, which may itself hold
  // spaces or parentheses. Cutting after the last ")" makes the next word field 3. The loop then
  // reads fields 3 to 22 and leaves the last, the start time in ticks, in field.
  std::istringstream fields(text.substr(text.rfind(')') + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  const std::string living = ".App.app.staging-1-" + field;
  // Two of these must go: pid 1 with the wrong start tick, and the pid that is not running. Two
  // must stay: the one whose pid and start tick match a running process, and the one that belongs
  // to another bundle name.
  for (const std::string& name : {std::string(".App.app.staging-1-1"), std::string(".App.app.staging-2147483647-5"),
                                  living, std::string(".Other.app.staging-2147483647-5")}) {
    MakeBundle(bundles.temp / name, "0");
  }
  EXPECT_TRUE(platform::IsStaleStagingName(".App.app.staging-1-1", "App.app"));
  EXPECT_FALSE(platform::IsStaleStagingName(living, "App.app"));
  // A pid that is not a number does not count as stale, so a name the updater could not have
  // formed is left alone.
  EXPECT_FALSE(platform::IsStaleStagingName(".App.app.staging-x-1", "App.app"));
  LogCapture log;
  StErrorContextInstaller scope(true, true);
  // An ordinary install does the clearing, with no separate call for it.
  VRefPtr<VFolder> aside = AdoptRef(bundles.Swap());
  ASSERT_TRUE(aside);
  EXPECT_EQ(Names(bundles.temp.Path()), (std::set<std::string>{"App.app", "New.app", "App_old0001.app", living,
                                                               ".Other.app.staging-2147483647-5"}));
  EXPECT_TRUE(log.Has("INFO Removed the copy of an interrupted install (" + bundles.temp / ".App.app.staging-1-1" +
                      ")"));
}

}  // namespace
}  // namespace qorv
