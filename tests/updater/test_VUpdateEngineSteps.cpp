// The steps of an update run on real folders and processes: aside names,
// the restart command, the wait for the caller, and the install with its
// faults made for real (a full file system, a bundle that may not move).
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/VProcessLauncher.h"
#include "platform/PlatformBundleSwap.h"
#include "platform/PlatformProcesses.h"
#include "platform/PlatformQuitRequest.h"
#include "tests/WaitSupport.h"
#include "tests/files/FolderTestSupport.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "updater/VUpdateEngineSteps.h"
#include "updater/VUpdateEngineTools.h"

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

std::string PosixOf(const VFilePath& inPath) {
  std::string bytes;
  XMacFile::GetPosixBytesFromFilePath(inPath, bytes);
  return bytes;
}

// Short clocks: the logic is the updater's, only the waits are brief.
VUpdaterTimings QuickTimings() {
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
    std::string fBundle;
    const char* fSuffix;
    std::string fExpected;
  };
  const Case cases[] = {
      {"first", {}, {}, "App.app", "old", "App_old0001.app"},
      {"next after a taken one", {"App_old0001.app"}, {}, "App.app", "old", "App_old0002.app"},
      {"a file takes a name too", {}, {"App_old0001.app"}, "App.app", "old", "App_old0002.app"},
      {"a gap is used", {"App_old0002.app"}, {}, "App.app", "old", "App_old0001.app"},
      {"no extension", {}, {}, "App", "old", "App_old0001"},
      {"dots in the name", {}, {}, "My.Big.App.app", "old", "My.Big.App_old0001.app"},
      {"no suffix", {}, {}, "App.app", "", "App0001.app"},
      {"a name too long keeps what fits",
       {},
       {},
       std::string(251, 'L') + ".app",
       "old",
       std::string(243, 'L') + "_old0001.app"},
      {"never half a character",
       {},
       {},
       "L" + std::string(250, 'e').replace(241, 2, "\xC3\xA9") + ".app",
       "old",
       "L" + std::string(241, 'e') + "_old0001.app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    TempFolder temp;
    for (const std::string& folder : c.fFolders) std::filesystem::create_directory(temp / folder);
    for (const std::string& file : c.fFiles) temp.Write(file, "x");
    VFilePath result;
    const VString suffix(c.fSuffix);
    EXPECT_TRUE(ComputeTempFolderPath(FolderPathOf(temp / c.fBundle), result, &suffix));
    EXPECT_EQ(PosixOf(result), temp / c.fExpected + "/");
    EXPECT_TRUE(result.IsFolder());
  }
}

TEST(UpdaterSteps, NoAsideNameWhenAllAreTaken) {
  TempFolder temp;
  for (int n = 1; n <= 9999; ++n) {
    char name[32];
    std::snprintf(name, sizeof(name), "A_old%04d.app", n);
    ASSERT_EQ(mkdir((temp / name).c_str(), 0755), 0);
  }
  VFilePath result;
  const VString old("old");
  EXPECT_FALSE(ComputeTempFolderPath(FolderPathOf(temp / "A.app"), result, &old));
}

TEST(UpdaterSteps, RestartCommandLinesAndTheArgumentsTheyGive) {
  struct Case {
    const char* fApplication;
    const char* fParameters;  // null for none
    bool fHeadless;
    const char* fLine;
    std::vector<std::string> fArguments;  // after "open"
  };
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
    VFilePath parameters;
    if (c.fParameters != nullptr) XMacFile::GetFilePathFromPosixPath(c.fParameters, false, parameters);
    const VString line = BuildRestartCommandLine(FolderPathOf(c.fApplication), parameters, c.fHeadless);
    EXPECT_EQ(to_string(line), c.fLine);
    std::vector<VString> split;
    VProcessLauncher::SplitCommandLine(line, split);
    std::vector<std::string> arguments;
    for (size_t i = 1; i < split.size(); ++i) arguments.push_back(to_string(split[i]));
    EXPECT_EQ(arguments, c.fArguments);
  }
}

// A quit signal noted for the scope, as the process's handler notes one.
class QuitSignal {
 public:
  explicit QuitSignal(int inSignal) { platform::NoteQuitSignal(inSignal); }
  ~QuitSignal() { platform::ForgetQuitSignal(); }
  QuitSignal(const QuitSignal&) = delete;
  QuitSignal& operator=(const QuitSignal&) = delete;
};

// A child that sleeps for the milliseconds given, reaped by the scope.
class SleepingChild {
 public:
  explicit SleepingChild(int inMilliseconds) {
    fPid = fork();
    if (fPid == 0) {
      usleep(static_cast<useconds_t>(inMilliseconds) * 1000);
      _exit(0);
    }
    fReaper = std::thread([this] { waitpid(fPid, nullptr, 0); });
  }
  ~SleepingChild() {
    kill(fPid, SIGKILL);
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
    EXPECT_TRUE(WaitForProcessToQuit(-1, QuickTimings()));
    EXPECT_TRUE(log.Has("INFO Skipping process wait (negative pid)"));
    EXPECT_TRUE(CodesOf(scope).empty());
  }
  {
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
    SleepingChild child(60000);
    LogCapture log;
    StErrorContextInstaller scope(true, true);
    VUpdaterTimings timings = QuickTimings();
    timings.fMaxWait = 200;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitForProcessToQuit(child.Pid(), timings));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_TRUE(
        log.Has("ERROR Process " + std::to_string(child.Pid()) + " still exists after maximum wait time. Giving up."));
    EXPECT_EQ(CodesOf(scope), std::vector<VError>{VE_UPD_CALLER_STILL_RUNNING});
  }
  {
    // Ended, never collected while the wait runs: a zombie has quit.
    const pid_t zombie = fork();
    if (zombie == 0) _exit(0);
    while (platform::IsProcessAlive(zombie)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    LogCapture log;
    StErrorContextInstaller scope(true, true);
    VUpdaterTimings timings = QuickTimings();
    timings.fMaxWait = 60000;
    EXPECT_TRUE(WaitForProcessToQuit(zombie, timings));
    waitpid(zombie, nullptr, 0);
    EXPECT_TRUE(log.Has("INFO Process " + std::to_string(zombie) + " has quit. Proceeding."));
    EXPECT_TRUE(CodesOf(scope).empty());
  }
  {
    // A quit signal ends the longest wait at once.
    SleepingChild child(60000);
    QuitSignal signal(SIGTERM);
    LogCapture log;
    StErrorContextInstaller scope(true, true);
    VUpdaterTimings timings = QuickTimings();
    timings.fMaxWait = 60000;
    EXPECT_FALSE(WaitForProcessToQuit(child.Pid(), timings));
    EXPECT_EQ(CodesOf(scope), std::vector<VError>{VE_UPD_STOPPED_BY_SIGNAL});
    EXPECT_FALSE(
        log.Has("ERROR Process " + std::to_string(child.Pid()) + " still exists after maximum wait time. Giving up."));
  }
}

// An outdated and an up-to-date bundle in a temporary folder.
struct Bundles {
  Bundles() {
    MakeBundle(temp / "App.app", "1");
    MakeBundle(temp / "New.app", "2");
    fOld = DescribeTree(temp / "App.app");
    fNew = DescribeTree(temp / "New.app");
  }
  VFolder* Swap(const VUpdaterTimings& inTimings = QuickTimings()) {
    return SwapApplications(*FolderOf(temp / "App.app"), *FolderOf(temp / "New.app"), *FolderOf(temp / "App.app"),
                            inTimings);
  }
  // The install path holds the outdated bundle, whole, and nothing else was
  // left beside it.
  void ExpectUnchanged() {
    EXPECT_EQ(TreeDifferences(fOld, DescribeTree(temp / "App.app")), std::vector<std::string>{});
    EXPECT_EQ(TreeDifferences(fNew, DescribeTree(temp / "New.app")), std::vector<std::string>{});
    EXPECT_EQ(Names(temp.Path()), (std::set<std::string>{"App.app", "New.app"}));
  }

  TempFolder temp;
  std::map<std::string, qorv::testing::EntryState> fOld;
  std::map<std::string, qorv::testing::EntryState> fNew;
};

TEST(UpdaterSteps, InstallPutsTheWholeBundleInPlaceAndTheOldOneAside) {
  Bundles bundles;
  std::filesystem::create_directory(bundles.temp / "App_old0001.app");
  LogCapture log;
  StErrorContextInstaller scope(true, true);
  VRefPtr<VFolder> aside = AdoptRef(bundles.Swap());
  ASSERT_TRUE(aside);
  EXPECT_TRUE(CodesOf(scope).empty());
  EXPECT_EQ(aside->GetPosixPathBytes(), bundles.temp / "App_old0002.app/");
  EXPECT_EQ(TreeDifferences(bundles.fNew, DescribeTree(bundles.temp / "App.app")), std::vector<std::string>{});
  EXPECT_EQ(TreeDifferences(bundles.fOld, DescribeTree(bundles.temp / "App_old0002.app")), std::vector<std::string>{});
  EXPECT_EQ(TreeDifferences(bundles.fNew, DescribeTree(bundles.temp / "New.app")), std::vector<std::string>{});
  EXPECT_EQ(Names(bundles.temp.Path()),
            (std::set<std::string>{"App.app", "New.app", "App_old0001.app", "App_old0002.app"}));
}

TEST(UpdaterSteps, InstallRefusesBundlesThatAreOneOrLieInEachOther) {
  struct Case {
    const char* fName;
    const char* fOutdated;
    const char* fUpToDate;
    // A link made after the bundles, and the path it holds.
    const char* fLink;
    const char* fLinkTarget;
    // The paths given, when they are not the bundles' own.
    const char* fGivenOutdated;
    const char* fGivenUpToDate;
  };
  const Case cases[] = {
      {"same", "App.app", "App.app", nullptr, nullptr, nullptr, nullptr},
      {"up-to-date inside", "App.app", "App.app/Contents/Resources/New.app", nullptr, nullptr, nullptr, nullptr},
      {"outdated inside", "New.app/Contents/App.app", "New.app", nullptr, nullptr, nullptr, nullptr},
      {"same, through a linked folder", "Apps/App.app", "Apps/App.app", "Linked", "Apps", nullptr, "Linked/App.app"},
      {"same, through a link to it", "Apps/App.app", "Apps/App.app", "Link.app", "Apps/App.app", nullptr, "Link.app"},
      {"inside, through a link", "App.app", "App.app/Contents/Resources/New.app", "Res", "App.app/Contents/Resources",
       nullptr, "Res/New.app"},
      {"holding it, through a link", "New.app/Contents/App.app", "New.app", "In", "New.app/Contents", "In/App.app",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    TempFolder temp;
    MakeBundle(temp / c.fOutdated, "1");
    MakeBundle(temp / c.fUpToDate, "2");
    if (c.fLink != nullptr) std::filesystem::create_directory_symlink(temp / c.fLinkTarget, temp / c.fLink);
    const auto before = DescribeTree(temp.Path());
    StErrorContextInstaller scope(true, true);
    VRefPtr<VFolder> outdated = FolderOf(temp / (c.fGivenOutdated != nullptr ? c.fGivenOutdated : c.fOutdated));
    VRefPtr<VFolder> upToDate = FolderOf(temp / (c.fGivenUpToDate != nullptr ? c.fGivenUpToDate : c.fUpToDate));
    EXPECT_EQ(SwapApplications(*outdated, *upToDate, *outdated, QuickTimings()), nullptr);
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
  temp.Write("New.app/Contents/Resources/big.bin", std::string(1024 * 1024, 'b'));
  const auto before = DescribeTree(temp / "disk/App.app");
  LogCapture log;
  StErrorContextInstaller scope(true, true);
  VRefPtr<VFolder> outdated = FolderOf(temp / "disk/App.app");
  EXPECT_EQ(SwapApplications(*outdated, *FolderOf(temp / "New.app"), *outdated, QuickTimings()), nullptr);
  const std::vector<VError> codes = CodesOf(scope);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), VE_UPD_CANNOT_COPY_UPTODATE);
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
  timings.fBeforeRetry = [&](int) {
    if (++retries == 1) qorv::testing::SetImmutable(bundles.temp / "App.app", false);
  };
  VRefPtr<VFolder> aside = AdoptRef(bundles.Swap(timings));
  EXPECT_EQ(retries, 1);
  ASSERT_TRUE(aside);
  EXPECT_TRUE(CodesOf(scope).empty());
  EXPECT_EQ(TreeDifferences(bundles.fNew, DescribeTree(bundles.temp / "App.app")), std::vector<std::string>{});
  EXPECT_EQ(TreeDifferences(bundles.fOld, DescribeTree(bundles.temp / "App_old0001.app")),
            std::vector<std::string>{});
  // The failed attempts are in the log.
  size_t errors = 0;
  for (const std::string& line : log.Lines()) errors += line.rfind("ERROR ", 0) == 0;
  EXPECT_GE(errors, 1u);
}

TEST(UpdaterSteps, ASwapThatNeverSucceedsKeepsBothBundles) {
  Bundles bundles;
  if (!qorv::testing::SetImmutable(bundles.temp / "App.app", true)) GTEST_SKIP() << "no immutable flag here";
  LogCapture log;
  StErrorContextInstaller scope(true, true);
  EXPECT_EQ(bundles.Swap(), nullptr);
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
  std::istringstream fields(text.substr(text.rfind(')') + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  const std::string living = ".App.app.staging-1-" + field;
  for (const std::string& name : {std::string(".App.app.staging-1-1"), std::string(".App.app.staging-2147483647-5"),
                                  living, std::string(".Other.app.staging-2147483647-5")}) {
    MakeBundle(bundles.temp / name, "0");
  }
  EXPECT_TRUE(platform::IsStaleStagingName(".App.app.staging-1-1", "App.app"));
  EXPECT_FALSE(platform::IsStaleStagingName(living, "App.app"));
  EXPECT_FALSE(platform::IsStaleStagingName(".App.app.staging-x-1", "App.app"));
  LogCapture log;
  StErrorContextInstaller scope(true, true);
  VRefPtr<VFolder> aside = AdoptRef(bundles.Swap());
  ASSERT_TRUE(aside);
  EXPECT_EQ(Names(bundles.temp.Path()), (std::set<std::string>{"App.app", "New.app", "App_old0001.app", living,
                                                               ".Other.app.staging-2147483647-5"}));
  EXPECT_TRUE(log.Has("INFO Removed the copy of an interrupted install (" + bundles.temp / ".App.app.staging-1-1" +
                      ")"));
}

TEST(UpdaterSteps, AQuitSignalStopsTheInstallBeforeTheSwap) {
  Bundles bundles;
  LogCapture log;
  QuitSignal signal(SIGINT);
  StErrorContextInstaller scope(true, true);
  EXPECT_EQ(bundles.Swap(), nullptr);
  const std::vector<VError> codes = CodesOf(scope);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), VE_UPD_STOPPED_BY_SIGNAL);
  bundles.ExpectUnchanged();
}

TEST(UpdaterSteps, StageAndLockNamesFitForEveryLegalName) {
  struct Case {
    const char* fName;
    std::string fBundle;
    std::string fSibling;  // another bundle's name, as long, that must not share its stages
  };
  const std::string longest(251, 'L');
  const Case cases[] = {
      {"short", "App.app", "Bpp.app"},
      {"as long as a label may be", std::string(platform::kMaxBundleLabel - 4, 'L') + ".app",
       std::string(platform::kMaxBundleLabel - 4, 'L') + ".apq"},
      {"240 bytes", std::string(236, 'L') + ".app", std::string(236, 'L') + ".apq"},
      {"the longest", longest + ".app", longest + ".apq"},
      {"accents at the cut", std::string(204, 'e') + "\xC3\xA9\xC3\xA9" + std::string(43, 'x'),
       std::string(204, 'e') + "\xC3\xA9\xC3\xA9" + std::string(43, 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    TempFolder temp;
    const std::string staged = platform::BundleStagingPath(temp / c.fBundle);
    const std::string stage = staged.substr(staged.rfind('/') + 1);
    EXPECT_LE(stage.size(), static_cast<size_t>(NAME_MAX));
    EXPECT_EQ(mkdir(staged.c_str(), 0700), 0) << std::strerror(errno);
    const std::string lock = platform::BundleInstallLock::FileName(c.fBundle);
    EXPECT_LE(lock.size(), static_cast<size_t>(NAME_MAX));
    // A stage of a run that is gone, by its name alone: this bundle's, not
    // its sibling's.
    const std::string gone = stage.substr(0, stage.rfind(".staging-")) + ".staging-2147483647-5";
    EXPECT_TRUE(platform::IsStaleStagingName(gone, c.fBundle));
    EXPECT_FALSE(platform::IsStaleStagingName(gone, c.fSibling));
    EXPECT_FALSE(platform::IsStaleStagingName(stage, c.fBundle));
  }
}

TEST(UpdaterSteps, OneRunAtATimeHoldsTheInstallLock) {
  using Clock = platform::BundleInstallLock::Clock;
  Bundles bundles;
  const std::string install = bundles.temp / "App.app";
  const std::string lockFile = bundles.temp / platform::BundleInstallLock::FileName("App.app");
  platform::BundleInstallLock first;
  ASSERT_EQ(first.Take(install, Clock::now(), 5, nullptr), 0);
  EXPECT_TRUE(qorv::testing::Exists(lockFile));
  {
    platform::BundleInstallLock second;
    EXPECT_EQ(second.Take(install, Clock::now() + std::chrono::milliseconds(50), 5, nullptr), ETIMEDOUT);
    std::atomic<bool> cancel{true};
    EXPECT_EQ(second.Take(install, Clock::now() + std::chrono::seconds(60), 5, &cancel), ECANCELED);
    EXPECT_FALSE(second.IsHeld());
  }
  // The second waits, and takes it once the first lets go.
  platform::BundleInstallLock second;
  std::thread waiter([&] { EXPECT_EQ(second.Take(install, Clock::now() + std::chrono::seconds(60), 5, nullptr), 0); });
  while (!qorv::testing::Exists(lockFile)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  first.Release();
  waiter.join();
  EXPECT_TRUE(second.IsHeld());
  second.Release();
  // Nothing is left once nobody holds it.
  EXPECT_EQ(Names(bundles.temp.Path()), (std::set<std::string>{"App.app", "New.app"}));
}

TEST(UpdaterSteps, TheInstallLockTakesNoPlantedEntry) {
  using Clock = platform::BundleInstallLock::Clock;
  struct Case {
    const char* fName;
    std::function<void(const std::string&, const std::string&)> fPlant;  // at the lock's path, beside a target
  };
  const Case cases[] = {
      {"a link",
       [](const std::string& inLock, const std::string& inTarget) { symlink(inTarget.c_str(), inLock.c_str()); }},
      {"a pipe", [](const std::string& inLock, const std::string&) { mkfifo(inLock.c_str(), 0600); }},
      {"a folder", [](const std::string& inLock, const std::string&) { mkdir(inLock.c_str(), 0700); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Bundles bundles;
    const std::string lockFile = bundles.temp / platform::BundleInstallLock::FileName("App.app");
    bundles.temp.Write("target", "kept");
    c.fPlant(lockFile, bundles.temp / "target");
    platform::BundleInstallLock lock;
    EXPECT_NE(lock.Take(bundles.temp / "App.app", Clock::now(), 5, nullptr), 0);
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_TRUE(qorv::testing::Exists(lockFile));
    EXPECT_EQ(bundles.temp.Read(bundles.temp / "target"), "kept");
  }
}

TEST(UpdaterSteps, ARunWhoseBundleWasReplacedMeanwhileChangesNothing) {
  Bundles bundles;
  const std::string install = bundles.temp / "App.app";
  const std::optional<platform::EntryIdentity> found = platform::IdentityOfEntry(install);
  // Another run's install, while this one waited.
  ASSERT_EQ(rename(install.c_str(), (bundles.temp / "Other.app").c_str()), 0);
  MakeBundle(install, "3");
  const auto installed = DescribeTree(install);
  LogCapture log;
  StErrorContextInstaller scope(true, true);
  platform::BundleInstallLock lock;
  EXPECT_FALSE(TakeInstallLock(FolderPathOf(install), found, 1000, QuickTimings(), lock));
  EXPECT_EQ(CodesOf(scope), std::vector<VError>{VE_UPD_REPLACED_MEANWHILE});
  EXPECT_FALSE(lock.IsHeld());
  EXPECT_EQ(TreeDifferences(installed, DescribeTree(install)), std::vector<std::string>{});
  EXPECT_EQ(Names(bundles.temp.Path()), (std::set<std::string>{"App.app", "New.app", "Other.app"}));
}

TEST(UpdaterSteps, BundlesAreFoldersWithTheirInformationAndProgram) {
  struct Case {
    const char* fName;
    std::function<void(const std::string&)> fBreak;  // what the bundle lacks
    bool fBundle;                                    // still a bundle
    bool fWithProgram;                               // still one that can restart
  };
  const Case cases[] = {
      {"whole", [](const std::string&) {}, true, true},
      {"no information",
       [](const std::string& inBundle) { std::filesystem::remove(inBundle + "/Contents/Info.plist"); }, false, false},
      {"information that is a folder",
       [](const std::string& inBundle) {
         std::filesystem::remove(inBundle + "/Contents/Info.plist");
         std::filesystem::create_directory(inBundle + "/Contents/Info.plist");
       },
       false, false},
      {"no program", [](const std::string& inBundle) { std::filesystem::remove(inBundle + "/Contents/MacOS/app"); },
       true, false},
      {"a program that cannot run",
       [](const std::string& inBundle) { chmod((inBundle + "/Contents/MacOS/app").c_str(), 0644); }, true, false},
      {"empty", [](const std::string& inBundle) { std::filesystem::remove_all(inBundle + "/Contents"); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    TempFolder temp;
    MakeBundle(temp / "App.app", "1");
    c.fBreak(temp / "App.app");
    EXPECT_EQ(IsBundleFolder(FolderPathOf(temp / "App.app"), false), c.fBundle);
    EXPECT_EQ(IsBundleFolder(FolderPathOf(temp / "App.app"), true), c.fWithProgram);
  }
  TempFolder temp;
  temp.Write("file", "x");
  EXPECT_FALSE(IsBundleFolder(FolderPathOf(temp / "file"), false));
  EXPECT_FALSE(IsBundleFolder(FolderPathOf(temp / "missing"), false));
}

}  // namespace
}  // namespace qorv
