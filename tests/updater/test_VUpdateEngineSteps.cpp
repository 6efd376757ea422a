// The steps of an update run on real folders and processes: aside names,
// the restart command, the wait for the caller, and the install with its
// faults made for real (a full file system, a bundle that may not move).
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
#include "install/BundleInstall.h"
#include "platform/PlatformProcesses.h"
#include "platform/PlatformQuitRequest.h"
#include "tests/WaitSupport.h"
#include "tests/files/FolderTestSupport.h"
#include "tests/updater/CallerProcessSupport.h"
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

// Runs the steps of an update against temporary folders and forked processes, then checks the
// files left behind, the error codes and the log. The swap tests mostly share Bundles, which makes
// two bundles, records their trees, opens them into held descriptors and swaps them. LogCapture
// and StErrorContextInstaller are set up before the step whose messages and codes are checked.
// Waits and retries take their lengths from VUpdaterTimings, which QuickTimings keeps short. A
// noted quit signal is state of the whole process, so the tests hold it in a QuitSignal scope, or
// note it in a forked child that exits.
std::string PosixOf(const VFilePath& inPath) {
  std::string bytes;
  XMacFile::GetPosixBytesFromFilePath(inPath, bytes);
  return bytes;
}

// Short clocks: the logic is the updater's, only the waits are brief.
VUpdaterTimings QuickTimings() {
  // The times are milliseconds: a test below sets fMaxWait to 200 and checks that at least 200 ms
  // went by. Tests that need another limit copy these timings and change that one field.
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
  // The two long cases start from names of 255 bytes. "_old0001.app" takes 12 of them, which
  // leaves 243 for the stem. In the last case byte 243 is the first half of the two-byte
  // character, so the cut falls back to 242 bytes (the L and 241 e's) and the name is 254 bytes
  // long.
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
    // The bundle itself is never made here: the name is worked out from the path and from what
    // already stands beside it.
    EXPECT_TRUE(ComputeTempFolderPath(FolderPathOf(temp / c.fBundle), result, &suffix));
    EXPECT_EQ(PosixOf(result), temp / c.fExpected + "/");
    EXPECT_TRUE(result.IsFolder());
  }
}

// The number has four digits, so 0001 to 9999 are all the names there are. With each of them taken
// the call must fail rather than go on to a fifth digit or reuse a name.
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

// The names a later run may take for old bundles an earlier one set aside:
// those the install gives, whatever the bundle's name, and no other.
TEST(UpdaterSteps, AsideNamesAreKnownFromEveryOtherName) {
  // With ".app" this stem is exactly NAME_MAX bytes long, so adding any suffix forces the stem to
  // be cut.
  const std::string longStem(NAME_MAX - 4, 'l');
  struct Case {
    const char* fName;
    std::string fBundle;
    std::string fCandidate;
    bool fAside;
  };
  // The cut names come from AsideName itself, so these cases hold the two functions to each other
  // rather than to a fixed length. The refused ones are near misses, such as three digits, capital
  // hex digits or words after the number: accepting one would make a user's own copy pass for an
  // old bundle.
  const Case cases[] = {
      {"numbered", "App.app", "App_old0001.app", true},
      {"numbered past the first", "App.app", "App_old0042.app", true},
      {"with a random part", "App.app", install::AsideName("App.app", "old", "-0a1b2c3d"), true},
      {"without an extension", "App", "App_old0001", true},
      {"of a name cut to fit", longStem + ".app", install::AsideName(longStem + ".app", "old", "0001"), true},
      {"of a name cut to fit, with a random part", longStem + ".app",
       install::AsideName(longStem + ".app", "old", "-0a1b2c3d"), true},
      {"the install path's own", "App.app", "App.app", false},
      {"another bundle's", "App.app", "Other_old0001.app", false},
      {"another extension", "App.app", "App_old0001.bak", false},
      {"three digits", "App.app", "App_old001.app", false},
      {"a random part in capitals", "App.app", "App_old-0A1B2C3D.app", false},
      {"a name the user chose", "App.app", "App_old.app", false},
      {"a copy the user made", "App.app", "App_old0001 copy.app", false},
      {"a stage", "App.app", install::BundleStagingName("App.app"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(install::IsAsideName(c.fCandidate, c.fBundle), c.fAside) << c.fName << ": " << c.fCandidate;
  }
}

// Builds the line and splits it again, so the quoting is checked both as text and by what it gives
// back. Double quotes and backslashes gain a backslash; spaces, apostrophes and accented letters
// stay as they are inside the quotes.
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
    // Without parameters the path stays empty, and then "--args" appears only if --headless needs
    // it.
    if (c.fParameters != nullptr) XMacFile::GetFilePathFromPosixPath(c.fParameters, false, parameters);
    const VString line = BuildRestartCommandLine(FolderPathOf(c.fApplication), parameters, c.fHeadless);
    EXPECT_EQ(to_string(line), c.fLine);
    std::vector<VString> split;
    VProcessLauncher::SplitCommandLine(line, split);
    std::vector<std::string> arguments;
    // Starts at 1 because the first piece is the command "open", which the expected arguments
    // leave out.
    for (size_t i = 1; i < split.size(); ++i) arguments.push_back(to_string(split[i]));
    EXPECT_EQ(arguments, c.fArguments);
  }
}

// Versions compare number by number, as many digits as they hold, a missing
// number being 0; what follows the leading dotted numbers (a "b3", a
// "-rc1") is not compared, and a version that starts with no number cannot
// be compared.
TEST(UpdaterSteps, VersionsCompareAsDottedNumbers) {
  struct Case {
    const char* fFirst;
    const char* fSecond;
    std::optional<int> fOrder;  // of the first to the second; nullopt: no order
  };
  // The long numbers have 20 and 30 digits, more than 64 bits can hold, so a comparison that
  // converts them to integers would fail. "1..2" equals "1" because the leading dotted numbers end
  // at the empty place between the dots.
  const Case cases[] = {
      {"1.10", "1.9", 1},
      {"1.9", "1.10", -1},
      {"2", "2.0", 0},
      {"2.0.0", "2", 0},
      {"2.0.1", "2.0", 1},
      {"10", "9.9.9", 1},
      {"01.002", "1.2", 0},
      {"100", "99", 1},
      {"123456789012345678901234567890", "123456789012345678901234567889", 1},
      {"99999999999999999999", "100000000000000000000", -1},
      {"1.0b3", "1.0", 0},
      {"2.0-rc1", "1.9", 1},
      {"1.", "1", 0},
      {"1..2", "1", 0},
      {"", "1.0", std::nullopt},
      {"1.0", "beta", std::nullopt},
      {".5", "0.5", std::nullopt},
      {" 1.0", "1.0", std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.fFirst) + " to " + k.fSecond);
    EXPECT_EQ(CompareDottedVersions(k.fFirst, k.fSecond), k.fOrder);
    // Swapping the two versions must flip the sign, which also holds the result to exactly -1, 0
    // or 1. Where there is no order one way, there must be none the other way.
    const std::optional<int> reversed = k.fOrder ? std::optional<int>(-*k.fOrder) : std::nullopt;
    EXPECT_EQ(CompareDottedVersions(k.fSecond, k.fFirst), reversed);
  }
}

// A quit signal noted for the scope, as the process's handler notes one.
class QuitSignal {
 public:
  // The signal is noted, not raised, so the test process keeps running while the steps see a
  // request to stop.
  explicit QuitSignal(int inSignal) { platform::NoteQuitSignal(inSignal); }
  // Without this the note would outlast the test, and later waits and swaps in the same process
  // would stop as well.
  ~QuitSignal() { platform::ForgetQuitSignal(); }
  // A copy's destructor would forget the signal while the first scope still counts on it, hence no
  // copies.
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
      // _exit rather than exit: the child is a copy of the test process and must not run its exit
      // handlers or flush its copied output buffers.
      _exit(0);
    }
    // Collects the child as soon as it ends, while the test's own thread is busy waiting on it by
    // id. The thread starts after the fork, so fPid is already set when it reads it.
    fReaper = std::thread([this] { waitpid(fPid, nullptr, 0); });
  }
  ~SleepingChild() {
    // The kill has to come before the join. A child told to sleep 60000 ms would otherwise hold
    // the test up for a minute, as the reaper returns only once the child has ended.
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
    // A negative pid means there is no caller to wait for: the call succeeds at once, with a log
    // line and no error.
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
    // The child outlives the 200 ms limit by far, so this wait can only end by giving up.
    SleepingChild child(60000);
    LogCapture log;
    StErrorContextInstaller scope(true, true);
    VUpdaterTimings timings = QuickTimings();
    timings.fMaxWait = 200;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitForProcessToQuit(child.Pid(), timings));
    // Only the lower bound is checked. An upper one would fail now and then on a loaded machine.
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
    // The limit is a minute, so a wait that took the zombie for a running process would end in
    // failure and not pass by luck of timing.
    timings.fMaxWait = 60000;
    EXPECT_TRUE(WaitForProcessToQuit(zombie, timings));
    // Collected only after the wait, because collecting it earlier would remove the zombie this
    // block is about.
    waitpid(zombie, nullptr, 0);
    EXPECT_TRUE(log.Has("INFO Process " + std::to_string(zombie) + " has quit. Proceeding."));
    EXPECT_TRUE(CodesOf(scope).empty());
  }
  {
    // A quit signal ends the longest wait at once.
    SleepingChild child(60000);
    // Noted before the wait begins. The wait must then return false with the code for a signal,
    // not the one for a caller still running, so that the two ways of failing stay apart.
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

TEST(UpdaterSteps, TheCallerIsTheProcessThatRanWhenTheRunStarted) {
  SleepingChild child(60000);
  VUpdaterTimings timings = QuickTimings();
  // The child sleeps as long as this limit. A wait that went by the id alone would hang here for
  // about a minute instead of returning at once.
  timings.fMaxWait = 60000;
  struct Case {
    const char* fName;
    VCallerProcess fCaller;
  };
  VCallerProcess other = VCallerProcess::Now(child.Pid());
  // The start must be there before it is changed on the next line; changing the value of an empty
  // optional is undefined.
  ASSERT_TRUE(other.fStart);
  // The same id, taken by a process that started at another time.
  *other.fStart += 1;
  // The child is alive in all three cases, yet each wait must report its process as gone. A start
  // that differs, or no start at all, means the caller is not the process now under that id. The
  // updater's own id counts as quit too, since waiting for itself could never end.
  const Case cases[] = {
      {"another process under the caller's id", other},
      {"this process", VCallerProcess::Now(getpid())},
      {"a process gone before the run", VCallerProcess{child.Pid(), std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    LogCapture log;
    StErrorContextInstaller scope(true, true);
    EXPECT_TRUE(WaitForProcessToQuit(c.fCaller, timings));
    EXPECT_TRUE(log.Has("INFO Process " + std::to_string(c.fCaller.fPid) + " has quit. Proceeding."));
    EXPECT_TRUE(CodesOf(scope).empty());
  }
}

// A thread's id names its process, which is the caller the run waits for;
// a process whose first thread ended runs on in its others; a zombie has
// quit before the run began, and nothing of it is the caller's.
TEST(UpdaterSteps, TheCallerIsAProcessWhateverIdOfItTheRunIsGiven) {
  using Shape = qorv::testing::UsersProcess::Shape;
  VUpdaterTimings timings = QuickTimings();
  // The same short limit serves both waits: the first has to run into it while the process lives,
  // and the second returns once the process has ended.
  timings.fMaxWait = 300;
  struct Case {
    const char* fName;
    Shape fShape;
    bool fByThread;  // the id given is its second thread's
  };
  const Case cases[] = {
      {"a thread of a running process", Shape::kLivesWithThread, true},
      {"a process whose first thread ended", Shape::kFirstThreadEnds, false},
      {"a thread of a process whose first thread ended", Shape::kFirstThreadEnds, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    qorv::testing::UsersProcess process(std::nullopt, c.fShape);
    ASSERT_GT(process.Pid(), 0);
    // Given a thread's id, Now must answer with the id of the process it belongs to, which the
    // next check compares. The start must be found even when the first thread has already ended.
    const VCallerProcess caller = VCallerProcess::Now(c.fByThread ? process.ThreadId() : process.Pid());
    EXPECT_EQ(caller.fPid, process.Pid());
    EXPECT_TRUE(caller.fStart);
    {
      LogCapture log;
      StErrorContextInstaller scope(true, true);
      EXPECT_FALSE(WaitForProcessToQuit(caller, timings));
      EXPECT_TRUE(log.Has("ERROR Process " + std::to_string(process.Pid()) +
                          " still exists after maximum wait time. Giving up."))
          << log.Text();
      EXPECT_EQ(CodesOf(scope), std::vector<VError>{VE_UPD_CALLER_STILL_RUNNING});
    }
    // Once the process ended, the wait is over.
    process.End();
    LogCapture log;
    StErrorContextInstaller scope(true, true);
    // The caller recorded before the end is used again, as in a real run, where the identity is
    // taken once at the start and then waited on.
    EXPECT_TRUE(WaitForProcessToQuit(caller, timings));
    EXPECT_TRUE(log.Has("INFO Process " + std::to_string(process.Pid()) + " has quit. Proceeding.")) << log.Text();
  }
  qorv::testing::UsersProcess zombie(std::nullopt, Shape::kEnds);
  ASSERT_GT(zombie.Pid(), 0);
  // A zombie gives no start, and the test before this one shows that a caller without a start is
  // treated as having quit.
  EXPECT_FALSE(VCallerProcess::Now(zombie.Pid()).fStart);
}

// An outdated and an up-to-date bundle in a temporary folder.
struct Bundles {
  // The trees are recorded before any step runs and are the measure for later checks: fNew for
  // what must stand at the install path after a swap, fOld for what must survive aside or in
  // place.
  Bundles() {
    MakeBundle(temp / "App.app", "1");
    MakeBundle(temp / "New.app", "2");
    fOld = DescribeTree(temp / "App.app");
    fNew = DescribeTree(temp / "New.app");
  }
  // The bundles as a run opens them.
  bool Open() { return OpenBundles(temp / "App.app", temp / "New.app", held); }
  // Opens and swaps; the aside name, or empty after a failure.
  std::string Swap(const VUpdaterTimings& inTimings = QuickTimings()) {
    std::string aside;
    // Opening comes first because the swap works on what held refers to. A failure of either step
    // gives an empty string, so tests that expect a failure also look at the error codes to see
    // which it was.
    if (!Open() || !SwapApplications(held, inTimings, aside)) return std::string();
    return aside;
  }
  // The install path holds the outdated bundle, whole, and nothing else was
  // left beside it.
  void ExpectUnchanged() {
    EXPECT_EQ(TreeDifferences(fOld, DescribeTree(temp / "App.app")), std::vector<std::string>{});
    EXPECT_EQ(TreeDifferences(fNew, DescribeTree(temp / "New.app")), std::vector<std::string>{});
    // Names lists hidden entries too, so a stage left beside the bundles, whose name starts with a
    // dot, would show here.
    EXPECT_EQ(Names(temp.Path()), (std::set<std::string>{"App.app", "New.app"}));
  }

  // Declared first and therefore destroyed last: held lets go of its descriptors before the
  // destructor of the temporary folder runs.
  TempFolder temp;
  VUpdaterBundles held;
  std::map<std::string, qorv::testing::EntryState> fOld;
  std::map<std::string, qorv::testing::EntryState> fNew;
};

TEST(UpdaterSteps, InstallPutsTheWholeBundleInPlaceAndTheOldOneAside) {
  Bundles bundles;
  // The first aside name is taken, so the old bundle must go to App_old0002.app and this folder
  // must stay where it is.
  std::filesystem::create_directory(bundles.temp / "App_old0001.app");
  LogCapture log;
  StErrorContextInstaller scope(true, true);
  EXPECT_EQ(bundles.Swap(), "App_old0002.app");
  EXPECT_TRUE(CodesOf(scope).empty());
  EXPECT_EQ(TreeDifferences(bundles.fNew, DescribeTree(bundles.temp / "App.app")), std::vector<std::string>{});
  EXPECT_EQ(TreeDifferences(bundles.fOld, DescribeTree(bundles.temp / "App_old0002.app")), std::vector<std::string>{});
  // The up-to-date bundle is copied, not moved, so its source must be whole after the install.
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
  // The first three cases nest or repeat the paths as written. In the others the paths look
  // unrelated and only a link brings them together, so comparing path text would let them through.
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
    VUpdaterBundles held;
    // A given path stands in for the bundle's own when there is one. In "inside, through a link"
    // the up-to-date path is Res/New.app, which leads into App.app.
    EXPECT_FALSE(OpenBundles(temp / (c.fGivenOutdated != nullptr ? c.fGivenOutdated : c.fOutdated),
                             temp / (c.fGivenUpToDate != nullptr ? c.fGivenUpToDate : c.fUpToDate), held));
    EXPECT_EQ(CodesOf(scope), std::vector<VError>{VE_UPD_SAME_OR_NESTED_APPS});
    // The refusal comes from OpenBundles, before any swap is tried, so the whole folder must be as
    // it was, links included.
    EXPECT_EQ(TreeDifferences(before, DescribeTree(temp.Path())), std::vector<std::string>{});
  }
}

TEST(UpdaterSteps, ACopyThatDoesNotFitLeavesNothingOfItself) {
  TempFolder temp;
  std::string reason;
  // A file system of 256k cannot take the 1 MiB file added below, so the copy fails with a real
  // ENOSPC. Where mounting is not possible the test is skipped, with the reason.
  if (!temp.MountTmpfs("disk", "256k", &reason)) GTEST_SKIP() << reason;
  MakeBundle(temp / "disk/App.app", "1");
  MakeBundle(temp / "New.app", "2");
  temp.Write("New.app/Contents/Resources/big.bin", std::string(1024 * 1024, 'b'));
  const auto before = DescribeTree(temp / "disk/App.app");
  LogCapture log;
  StErrorContextInstaller scope(true, true);
  VUpdaterBundles held;
  ASSERT_TRUE(OpenBundles(temp / "disk/App.app", temp / "New.app", held));
  std::string aside;
  EXPECT_FALSE(SwapApplications(held, QuickTimings(), aside));
  const std::vector<VError> codes = CodesOf(scope);
  ASSERT_FALSE(codes.empty());
  // The last code names the step that failed, and the system's own reason stands somewhere before
  // it in the list. Both are checked, so neither may be dropped on the way up.
  EXPECT_EQ(codes.back(), VE_UPD_CANNOT_COPY_UPTODATE);
  EXPECT_NE(std::find(codes.begin(), codes.end(), MakePosixVError(ENOSPC)), codes.end());
  // The outdated bundle never moved: there is nothing to roll back.
  EXPECT_FALSE(log.Has("INFO Rolling back up-to-date application install"));
  EXPECT_EQ(TreeDifferences(before, DescribeTree(temp / "disk/App.app")), std::vector<std::string>{});
  // The partial copy has to be removed as well: left behind, it would keep filling a disk that is
  // already full.
  EXPECT_EQ(Names(temp / "disk"), std::set<std::string>{"App.app"});
}

TEST(UpdaterSteps, ASwapThatSucceedsOnARetryIsNoFailure) {
  Bundles bundles;
  // An immutable folder cannot be renamed, so the swap fails for a real reason. Setting the flag
  // needs both the right to do so and a file system that knows it.
  if (!qorv::testing::SetImmutable(bundles.temp / "App.app", true)) GTEST_SKIP() << "no immutable flag here";
  LogCapture log;
  StErrorContextInstaller scope(true, true);
  VUpdaterTimings timings = QuickTimings();
  // The bundle may move again once the first attempt failed.
  int retries = 0;
  timings.fBeforeRetry = [&](int) {
    // Lifted on the first retry only: attempt one fails, this runs, and attempt two succeeds,
    // which is why retries must end at 1.
    if (++retries == 1) qorv::testing::SetImmutable(bundles.temp / "App.app", false);
  };
  EXPECT_EQ(bundles.Swap(timings), "App_old0001.app");
  EXPECT_EQ(retries, 1);
  // The errors of the failed attempt must not stay in the context once a retry succeeds, or the
  // caller would report a failure that did not last. The log keeps them, as checked below.
  EXPECT_TRUE(CodesOf(scope).empty());
  EXPECT_EQ(TreeDifferences(bundles.fNew, DescribeTree(bundles.temp / "App.app")), std::vector<std::string>{});
  EXPECT_EQ(TreeDifferences(bundles.fOld, DescribeTree(bundles.temp / "App_old0001.app")),
            std::vector<std::string>{});
  // The failed attempts are in the log.
  size_t errors = 0;
  // Each comparison adds 1 for a line that starts with "ERROR " and 0 for any other.
  for (const std::string& line : log.Lines()) errors += line.rfind("ERROR ", 0) == 0;
  EXPECT_GE(errors, 1u);
}

TEST(UpdaterSteps, ASwapThatNeverSucceedsKeepsBothBundles) {
  Bundles bundles;
  if (!qorv::testing::SetImmutable(bundles.temp / "App.app", true)) GTEST_SKIP() << "no immutable flag here";
  LogCapture log;
  StErrorContextInstaller scope(true, true);
  EXPECT_EQ(bundles.Swap(), "");
  // Lifted before the checks, since a failed assertion leaves the test early and an immutable
  // folder could not be removed with the temporary one.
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
  // The extra parentheses around the first iterator keep this from being read as the declaration
  // of a function.
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The second field of the stat line is the program's name in parentheses, which may itself hold
  // spaces and parentheses. Reading starts after the last closing one, where field 3 begins.
  std::istringstream fields(text.substr(text.rfind(')') + 1));
  std::string field;
  // Reads fields 3 to 22 one over the other, so the last one stays: field 22, the start time in
  // clock ticks since boot.
  for (int i = 3; i <= 22; ++i) fields >> field;
  // A stage is named by its bundle, the id of its maker and the maker's start, with eight hex
  // digits after them at times. With the true start of pid 1 its maker is still running, so this
  // stage must be kept.
  const std::string living = ".App.app.staging-1-" + field;
  const std::string livingRandom = living + "-0123abcd";
  for (const std::string& name :
       {std::string(".App.app.staging-1-1"), std::string(".App.app.staging-2147483647-5"),
        std::string(".App.app.staging-2147483647-5-89abcdef"), living, livingRandom,
        std::string(".Other.app.staging-2147483647-5")}) {
    MakeBundle(bundles.temp / name, "0");
  }
  struct Case {
    std::string fName;
    bool fStale;
  };
  // Names the parser must refuse count as not stale, for a wrong "true" would delete a folder. An
  // id that is no number, a dash with nothing after it, ten hex digits or capital ones all make a
  // name foreign.
  const Case cases[] = {
      {".App.app.staging-1-1", true},          {".App.app.staging-2147483647-5-89abcdef", true},
      {living, false},                         {livingRandom, false},
      {".App.app.staging-x-1", false},         {".App.app.staging-1-1-", false},
      {".App.app.staging-1-1-0123abcdef", false}, {".App.app.staging-1-1-0123ABCD", false},
      {".Other.app.staging-1-1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(install::IsStaleStagingName(c.fName, "App.app"), c.fStale) << c.fName;
  LogCapture log;
  StErrorContextInstaller scope(true, true);
  EXPECT_EQ(bundles.Swap(), "App_old0001.app");
  // Three of the six stages made above are gone. The two of the living process and the one of
  // Other.app stay, since a run cleans up after its own bundle's name alone.
  EXPECT_EQ(Names(bundles.temp.Path()), (std::set<std::string>{"App.app", "New.app", "App_old0001.app", living,
                                                               livingRandom, ".Other.app.staging-2147483647-5"}));
  EXPECT_TRUE(log.Has("INFO Removed the copy of an interrupted install (" + bundles.temp / ".App.app.staging-1-1" +
                      ")"));
}

TEST(UpdaterSteps, AQuitSignalStopsTheInstallBeforeTheSwap) {
  Bundles bundles;
  LogCapture log;
  QuitSignal signal(SIGINT);
  StErrorContextInstaller scope(true, true);
  EXPECT_EQ(bundles.Swap(), "");
  const std::vector<VError> codes = CodesOf(scope);
  ASSERT_FALSE(codes.empty());
  // An empty aside name could also mean that the bundles failed to open, so the code is what shows
  // that the signal stopped the run.
  EXPECT_EQ(codes.back(), VE_UPD_STOPPED_BY_SIGNAL);
  bundles.ExpectUnchanged();
}

TEST(UpdaterSteps, StageAndLockNamesFitForEveryLegalName) {
  struct Case {
    const char* fName;
    std::string fBundle;
    std::string fSibling;  // another bundle's name, as long, that must not share its stages
  };
  // With ".app" or ".apq" this makes 255 bytes, a full name. The two siblings then differ in the
  // last byte alone, which is the first thing lost when a name is cut to make room.
  const std::string longest(251, 'L');
  const Case cases[] = {
      {"short", "App.app", "Bpp.app"},
      {"as long as a label may be", std::string(install::kMaxBundleLabel - 4, 'L') + ".app",
       std::string(install::kMaxBundleLabel - 4, 'L') + ".apq"},
      {"240 bytes", std::string(236, 'L') + ".app", std::string(236, 'L') + ".apq"},
      {"the longest", longest + ".app", longest + ".apq"},
      {"accents at the cut", std::string(204, 'e') + "\xC3\xA9\xC3\xA9" + std::string(43, 'x'),
       std::string(204, 'e') + "\xC3\xA9\xC3\xA9" + std::string(43, 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    TempFolder temp;
    // Both forms are tried because the random part makes the name longer, which leaves less room
    // for the bundle's own.
    for (const bool random : {false, true}) {
      const std::string stage = install::BundleStagingName(c.fBundle, random);
      EXPECT_LE(stage.size(), static_cast<size_t>(NAME_MAX));
      // The real file system has the last word on whether the name is legal, beyond the length
      // check above.
      EXPECT_EQ(mkdir((temp / stage).c_str(), 0700), 0) << std::strerror(errno);
      // The name carries the id and start of this very process, which is still running, so the
      // stage is not stale.
      EXPECT_FALSE(install::IsStaleStagingName(stage, c.fBundle));
      // A stage of a run that is gone, by its name alone: this bundle's,
      // not its sibling's.
      const std::string gone =
          stage.substr(0, stage.rfind(".staging-")) + ".staging-2147483647-5" + (random ? "-0badcafe" : "");
      // The part before ".staging-" is kept and the maker is replaced by an id that no process
      // has. Whatever was done to shorten the name must still lead back to this bundle and not to
      // its sibling.
      EXPECT_TRUE(install::IsStaleStagingName(gone, c.fBundle));
      EXPECT_FALSE(install::IsStaleStagingName(gone, c.fSibling));
    }
  }
}

TEST(UpdaterSteps, OneRunAtATimeHoldsTheInstallLock) {
  using Clock = install::BundleInstallLock::Clock;
  Bundles bundles;
  ASSERT_TRUE(bundles.Open());
  const int folder = bundles.held.fInstallFolder.Get();
  install::BundleInstallLock first;
  // The deadline is already reached, so this succeeds only if the free lock is taken at the first
  // try, without waiting.
  ASSERT_EQ(first.Take(folder, "App.app", Clock::now(), 5, nullptr), 0);
  const std::string lockFile = first.GetPath();
  EXPECT_TRUE(qorv::testing::Exists(lockFile));
  {
    install::BundleInstallLock second;
    // Both locks belong to this process, and the second must still be kept out. A lock that
    // excludes other processes alone would let it in.
    EXPECT_EQ(second.Take(folder, "App.app", Clock::now() + std::chrono::milliseconds(50), 5, nullptr), ETIMEDOUT);
    std::atomic<bool> cancel{true};
    // The cancel flag is already set, so the call must return ECANCELED long before its deadline
    // of a minute.
    EXPECT_EQ(second.Take(folder, "App.app", Clock::now() + std::chrono::seconds(60), 5, &cancel), ECANCELED);
    EXPECT_FALSE(second.IsHeld());
    // Another bundle of the folder has a lock of its own.
    install::BundleInstallLock other;
    EXPECT_EQ(other.Take(folder, "Other.app", Clock::now(), 5, nullptr), 0);
    EXPECT_NE(other.GetPath(), lockFile);
  }
  // The second waits, and takes it once the first lets go.
  install::BundleInstallLock second;
  std::atomic<bool> waiting{false};
  // The flag goes up just before Take, so the release below may come shortly before or after the
  // waiter first tries. The waiter gets the lock either way.
  std::thread waiter([&] {
    waiting = true;
    EXPECT_EQ(second.Take(folder, "App.app", Clock::now() + std::chrono::seconds(60), 5, nullptr), 0);
  });
  while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  first.Release();
  // Joined before the lock is looked at, since until then the other thread may still be changing
  // it.
  waiter.join();
  EXPECT_TRUE(second.IsHeld());
  second.Release();
  // Nothing is left once nobody holds it, and nothing was ever made beside
  // the bundle.
  EXPECT_FALSE(qorv::testing::Exists(lockFile));
  EXPECT_EQ(Names(bundles.temp.Path()), (std::set<std::string>{"App.app", "New.app"}));
}

TEST(UpdaterSteps, TheInstallLockLivesWhereOnlyThisUserMakesNames) {
  using Clock = install::BundleInstallLock::Clock;
  Bundles bundles;
  ASSERT_TRUE(bundles.Open());
  std::string folderPath;
  const int lockFolder = install::BundleInstallLock::OpenLockFolder(folderPath);
  ASSERT_GE(lockFolder, 0) << std::strerror(errno);
  struct stat status;
  ASSERT_EQ(fstat(lockFolder, &status), 0);
  close(lockFolder);
  EXPECT_EQ(status.st_uid, geteuid());
  // The mask 077 covers the rights of the group and of all others; none of them may be set, so no
  // other user can place a name here, or even list the folder.
  EXPECT_EQ(status.st_mode & 077, 0u) << folderPath;
  // What stands at the lock's name there (only this user could put it) is
  // taken only when it is a file.
  const std::string lockFile =
      folderPath + "/" + install::BundleInstallLock::FileName(bundles.held.fInstallFolder.Get(), "App.app");
  // What the planted link points to. If Take opened the link, this file could be locked or
  // changed, so its text is read again after each case.
  bundles.temp.Write("target", "kept");
  struct Case {
    const char* fName;
    std::function<void()> fPlant;
  };
  // Each of these would go wrong in its own way with a plain open: a link leads elsewhere, a pipe
  // without a partner can block, and a folder cannot be opened for writing.
  const Case cases[] = {
      {"a link", [&] { ASSERT_EQ(symlink((bundles.temp / "target").c_str(), lockFile.c_str()), 0); }},
      {"a pipe", [&] { ASSERT_EQ(mkfifo(lockFile.c_str(), 0600), 0); }},
      {"a folder", [&] { ASSERT_EQ(mkdir(lockFile.c_str(), 0700), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    // A run killed elsewhere may have left its lock file at this name: the
    // folder's inode number is one a removed folder of another test had.
    std::filesystem::remove(lockFile);
    // An ASSERT inside one of these functions leaves only that function; the case then goes on,
    // already marked as failed.
    c.fPlant();
    install::BundleInstallLock lock;
    EXPECT_NE(lock.Take(bundles.held.fInstallFolder.Get(), "App.app", Clock::now(), 5, nullptr), 0);
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_EQ(bundles.temp.Read(bundles.temp / "target"), "kept");
    std::filesystem::remove(lockFile);
  }
}

TEST(UpdaterSteps, ARunWhoseBundleWasReplacedMeanwhileChangesNothing) {
  Bundles bundles;
  ASSERT_TRUE(bundles.Open());
  const std::string install = bundles.temp / "App.app";
  // Another run's install, while this one waited.
  ASSERT_EQ(rename(install.c_str(), (bundles.temp / "Other.app").c_str()), 0);
  // A new folder now stands at the install path, while held still refers to the bundle renamed to
  // Other.app. The name is the same but the folder is not, and that is what the run must notice.
  MakeBundle(install, "3");
  const auto installed = DescribeTree(install);
  LogCapture log;
  StErrorContextInstaller scope(true, true);
  install::BundleInstallLock lock;
  // The lock itself is free, so the refusal comes from the changed bundle and not from a wait. The
  // lock must then be let go, as the check on IsHeld shows, so that it does not block the next
  // run.
  EXPECT_FALSE(TakeInstallLock(bundles.held, 1000, QuickTimings(), lock));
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
    // The second argument asks whether a program that can run is needed as well. A bundle that
    // lost its program passes with false and fails with true.
    EXPECT_EQ(IsBundleFolder(FolderPathOf(temp / "App.app"), false), c.fBundle);
    EXPECT_EQ(IsBundleFolder(FolderPathOf(temp / "App.app"), true), c.fWithProgram);
  }
  // Each defect is told, in the order the checks are made.
  struct Defect {
    const char* fName;
    std::function<void(const std::string&)> fBreak;
    BundleDefect fDefect;
  };
  const Defect defects[] = {
      {"information that is a link",
       [](const std::string& inBundle) {
         std::filesystem::rename(inBundle + "/Contents/Info.plist", inBundle + "/info");
         // The link points to the very file that stood there, with the same contents, and is
         // refused all the same: the information must be a regular file in its own place.
         std::filesystem::create_symlink(inBundle + "/info", inBundle + "/Contents/Info.plist");
       },
       BundleDefect::kNoInformation},
      // A pipe in its place is not waited for.
      {"information that is a pipe",
       [](const std::string& inBundle) {
         std::filesystem::remove(inBundle + "/Contents/Info.plist");
         mkfifo((inBundle + "/Contents/Info.plist").c_str(), 0644);
       },
       BundleDefect::kNoInformation},
      {"information naming no program",
       [](const std::string& inBundle) {
         std::ofstream(inBundle + "/Contents/Info.plist")
             << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict></dict></plist>";
       },
       BundleDefect::kNoProgramNamed},
      {"no program", [](const std::string& inBundle) { std::filesystem::remove(inBundle + "/Contents/MacOS/app"); },
       BundleDefect::kNoProgram},
      {"a program that cannot run",
       [](const std::string& inBundle) { chmod((inBundle + "/Contents/MacOS/app").c_str(), 0644); },
       BundleDefect::kProgramNotExecutable},
  };
  for (const Defect& d : defects) {
    SCOPED_TRACE(d.fName);
    TempFolder temp;
    MakeBundle(temp / "App.app", "1");
    d.fBreak(temp / "App.app");
    // CheckBundleAt works from an open folder, not from a path, so the folder examined is sure to
    // be the one opened here. The descriptor is closed at the end of each turn.
    const platform::Descriptor folder(open((temp / "App.app").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(CheckBundleAt(folder.Get(), true), d.fDefect);
  }
  TempFolder temp;
  temp.Write("file", "x");
  EXPECT_FALSE(IsBundleFolder(FolderPathOf(temp / "file"), false));
  EXPECT_FALSE(IsBundleFolder(FolderPathOf(temp / "missing"), false));
}

TEST(UpdaterSteps, ANamePlantedWhereTheStageGoesTakesNothingAway) {
  Bundles bundles;
  // The stage name this process would take, foreseen from what /proc tells.
  const std::string planted = install::BundleStagingName("App.app");
  ASSERT_EQ(mkdir((bundles.temp / planted).c_str(), 0755), 0);
  LogCapture log;
  StErrorContextInstaller scope(true, true);
  EXPECT_EQ(bundles.Swap(), "App_old0001.app");
  EXPECT_TRUE(CodesOf(scope).empty());
  EXPECT_TRUE(log.Has("INFO The name " + bundles.temp / planted + " is taken; the copy takes another"));
  EXPECT_EQ(TreeDifferences(bundles.fNew, DescribeTree(bundles.temp / "App.app")), std::vector<std::string>{});
  // The planted folder stays. It names a process that is still running, so it is not stale, and
  // the copy goes to another name rather than removing or reusing it.
  EXPECT_EQ(Names(bundles.temp.Path()), (std::set<std::string>{"App.app", "New.app", "App_old0001.app", planted}));
}

TEST(UpdaterSteps, TheBundleCopiedIsTheOneChecked) {
  Bundles bundles;
  MakeBundle(bundles.temp / "Secret/Other.app", "secret");
  ASSERT_TRUE(bundles.Open());
  // Swapped for a link to another bundle once checked.
  std::filesystem::rename(bundles.temp / "New.app", bundles.temp / "Checked.app");
  std::filesystem::create_directory_symlink(bundles.temp / "Secret/Other.app", bundles.temp / "New.app");
  LogCapture log;
  StErrorContextInstaller scope(true, true);
  std::string aside;
  // The path New.app now leads to the other bundle, while held still refers to the folder that was
  // opened. The copy must come from that folder, now named Checked.app, so following the path
  // again would install the wrong one.
  ASSERT_TRUE(SwapApplications(bundles.held, QuickTimings(), aside));
  EXPECT_EQ(TreeDifferences(bundles.fNew, DescribeTree(bundles.temp / "App.app")), std::vector<std::string>{});
}

TEST(UpdaterSteps, AnAdministratorInstallsOnlyWhatNobodyElseMayChange) {
  // Only root can give files to another user and make devices, as the cases below do.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kOther = 4242;
  struct Case {
    const char* fName;
    std::function<void(const std::string&)> fShare;  // given the folder holding the bundle
    VError fCode;                                    // VE_OK: installed
    // An empty string stands for the downloads folder itself, since it is added to that folder's
    // path for the comparison.
    const char* fNamed;                              // the entry the error names, from the folder
  };
  // In a sticky folder a name can be removed or renamed only by its owner, the folder's owner or
  // root. A bundle of root's is therefore out of others' reach there, while another user's bundle
  // in the same folder is still refused.
  const Case cases[] = {
      {"all root's", [](const std::string&) {}, VE_OK, nullptr},
      {"root's group may write",
       [](const std::string& inFolder) { chmod((inFolder + "/New.app/Contents").c_str(), 0775); }, VE_OK, nullptr},
      {"a sticky folder anyone writes above root's",
       [](const std::string& inFolder) { chmod(inFolder.c_str(), 01777); }, VE_OK, nullptr},
      {"the bundle is another user's",
       [](const std::string& inFolder) { lchown((inFolder + "/New.app").c_str(), kOther, kOther); },
       VE_UPD_OWNED_BY_ANOTHER, "/New.app"},
      {"a folder above is another user's", [](const std::string& inFolder) { chown(inFolder.c_str(), kOther, 0); },
       VE_UPD_OWNED_BY_ANOTHER, ""},
      {"a folder above anyone writes, not sticky", [](const std::string& inFolder) { chmod(inFolder.c_str(), 0777); },
       VE_UPD_EVERYONE_MAY_CHANGE, ""},
      {"a folder above another group writes",
       [](const std::string& inFolder) {
         chown(inFolder.c_str(), 0, kOther);
         chmod(inFolder.c_str(), 0775);
       },
       VE_UPD_GROUP_MAY_CHANGE, ""},
      {"a sticky folder anyone writes above another user's bundle",
       [](const std::string& inFolder) {
         chmod(inFolder.c_str(), 01777);
         lchown((inFolder + "/New.app").c_str(), kOther, kOther);
       },
       VE_UPD_OWNED_BY_ANOTHER, "/New.app"},
      {"a file of another user's",
       [](const std::string& inFolder) { lchown((inFolder + "/New.app/Contents/MacOS/app").c_str(), kOther, 0); },
       VE_UPD_OWNED_BY_ANOTHER, "/New.app/Contents/MacOS/app"},
      {"a file anyone writes",
       [](const std::string& inFolder) { chmod((inFolder + "/New.app/Contents/Info.plist").c_str(), 0666); },
       VE_UPD_EVERYONE_MAY_CHANGE, "/New.app/Contents/Info.plist"},
      {"a link of another user's",
       [](const std::string& inFolder) {
         symlink("app", (inFolder + "/New.app/Contents/MacOS/link").c_str());
         // lchown changes the owner of the link itself; chown would follow it and change the
         // program it points to.
         lchown((inFolder + "/New.app/Contents/MacOS/link").c_str(), kOther, kOther);
       },
       VE_UPD_OWNED_BY_ANOTHER, "/New.app/Contents/MacOS/link"},
      {"a device", [](const std::string& inFolder) {
         mknod((inFolder + "/New.app/Contents/disk").c_str(), S_IFCHR | 0600, makedev(1, 3));
       },
       VE_UPD_DEVICE_IN_BUNDLE, "/New.app/Contents/disk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    TempFolder temp;
    // Gives the folder above plain rights, so that a refusal can come only from what the case
    // changes.
    chmod(temp.Path().c_str(), 0755);
    MakeBundle(temp / "Apps/App.app", "1");
    const std::string downloads = temp / "Downloads";
    MakeBundle(downloads + "/New.app", "2");
    c.fShare(downloads);
    const auto before = DescribeTree(temp / "Apps/App.app");
    LogCapture log;
    StErrorContextInstaller scope(true, true);
    VUpdaterBundles held;
    ASSERT_TRUE(OpenBundles(temp / "Apps/App.app", downloads + "/New.app", held));
    std::string aside;
    // The check comes first and the swap runs only if it passes, so a refused bundle is never
    // copied.
    const bool installed = CheckOthersCannotChange(held) && SwapApplications(held, QuickTimings(), aside);
    EXPECT_EQ(installed, c.fCode == VE_OK);
    const std::vector<VError> codes = CodesOf(scope);
    if (c.fCode == VE_OK) {
      EXPECT_TRUE(codes.empty());
      continue;
    }
    // Told by what it is and who may change it, before anything changed.
    ASSERT_NE(std::find(codes.begin(), codes.end(), c.fCode), codes.end());
    const VErrorBase* error = nullptr;
    // Finds the error with the expected code, the last one if there are several. The assertion
    // above has made sure that there is one, so the pointer is not null when its bag is read.
    for (const VErrorBase* e : scope.GetContext()->GetErrors())
      if (e->GetError() == c.fCode) error = e;
    VString named;
    error->GetBag()->GetAttribute(StPackedDictionaryKey("pathPosix"), named);
    EXPECT_EQ(to_string(named), downloads + c.fNamed);
    if (c.fCode == VE_UPD_OWNED_BY_ANOTHER) {
      VString owner;
      error->GetBag()->GetAttribute(StPackedDictionaryKey("owner"), owner);
      // No account name is assumed for the id; the owner's text has to hold the number itself.
      EXPECT_NE(to_string(owner).find("4242"), std::string::npos) << to_string(owner);
    }
    EXPECT_EQ(TreeDifferences(before, DescribeTree(temp / "Apps/App.app")), std::vector<std::string>{});
    EXPECT_EQ(Names(temp / "Apps"), std::set<std::string>{"App.app"});
  }
}

TEST(UpdaterSteps, AnOldBundleBeingDeletedIsLeftToTheNextRun) {
  Bundles bundles;
  std::string aside = bundles.Swap();
  ASSERT_EQ(aside, "App_old0001.app");
  {
    // Stopped at once by a quit signal: what is left goes under a stage name.
    QuitSignal signal(SIGTERM);
    LogCapture log;
    StErrorContextInstaller scope(true, true);
    // The signal stops the deletion, which the result tells. The aside name must be gone even so:
    // the remains are renamed to a stage name, which a later run knows how to clear away.
    EXPECT_FALSE(DeleteOldBundle(bundles.held, aside));
  }
  std::set<std::string> names = Names(bundles.temp.Path());
  EXPECT_EQ(names.count(aside), 0u);
  // The two bundles and the stage holding the remains. The exact count matters, since the search
  // below takes it for granted that a stage is there.
  ASSERT_EQ(names.size(), 3u);
  const std::string left = *std::find_if(names.begin(), names.end(),
                                         [](const std::string& inName) { return inName.starts_with(".App.app.staging-"); });
  // Stale once its maker is gone: a forked child deletes another in its
  // place and is gone when the next run looks.
  MakeBundle(bundles.temp / "Doomed.app", "0");
  // A process of its own is needed, because a stage counts as stale only once its maker no longer
  // runs, and this test process goes on running.
  const pid_t child = fork();
  if (child == 0) {
    VUpdaterBundles held;
    // The child fills in the install folder, the bundle's name and the path by hand instead of
    // opening both bundles.
    held.fInstallFolder.Reset(open(bundles.temp.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    held.fInstallName = "App.app";
    held.fInstallFolderPath = bundles.temp.Path();
    // Noted in the child's own copy of memory, so the test process is not told to stop, and there
    // is nothing to forget before _exit.
    platform::NoteQuitSignal(SIGTERM);
    _exit(DeleteOldBundle(held, "Doomed.app") ? 1 : 0);
  }
  int status = 0;
  // Collecting the child frees its id, so the stage it leaves names a process that no longer
  // exists.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(qorv::testing::Exists(bundles.temp / "Doomed.app"));
  // The next run removes what the one that is gone left, and only that.
  LogCapture log;
  StErrorContextInstaller scope(true, true);
  std::vector<std::string> removed;
  EXPECT_EQ(install::RemoveStaleBundleStagings(bundles.held.fInstallFolder.Get(), "App.app", &removed), 0);
  // Just the child's stage is removed. The one in left carries the id of this process, still
  // running, and is kept although it holds the same kind of remains.
  EXPECT_EQ(removed.size(), 1u);
  EXPECT_EQ(Names(bundles.temp.Path()), (std::set<std::string>{"App.app", "New.app", left}));
  // Without a signal the deletion is whole.
  EXPECT_TRUE(DeleteOldBundle(bundles.held, left));
  EXPECT_EQ(Names(bundles.temp.Path()), (std::set<std::string>{"App.app", "New.app"}));
}

}  // namespace
}  // namespace qorv
