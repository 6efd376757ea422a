// The updater end to end under faults, signals and mistakes: paths that are
// not UTF-8, quit signals at each moment of a run (held at that moment for
// real by a permission gate on the files it opens), a terminal nobody
// answers, two runs at once, long names, the same bundle spelt twice,
// folders that are no bundles, an install folder that refuses writes for a
// while, a caller that is a zombie, and what the log and the notice tell.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/fanotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "tests/app/LoggerTestSupport.h"
#include "tests/files/OtherUserTestSupport.h"
#include "tests/WaitSupport.h"
#include "tests/updater/UpdaterFixture.h"
#include "updater/VUpdateEngineTools.h"
#include "xml_localization/VLocalizationManager.h"

namespace qorv {
namespace {

using qorv::testing::BackgroundProgram;
using qorv::testing::DescribeTree;
using qorv::testing::EnvironmentWith;
using qorv::testing::HasFileManagerOpener;
using qorv::testing::kADisplay;
using qorv::testing::Exists;
using qorv::testing::IsRunLeftover;
using qorv::testing::IsValidUTF8;
using qorv::testing::kSame;
using qorv::testing::MakeSampleBundle;
using qorv::testing::Names;
using qorv::testing::OpenHelper;
using qorv::testing::ReadFile;
using qorv::testing::RootHome;
using qorv::testing::RunOptions;
using qorv::testing::RunResult;
using qorv::testing::SetImmutable;
using qorv::testing::Tree;
using qorv::testing::TreeDifferences;
using qorv::testing::UpdaterApp;
using qorv::testing::UpdaterProgram;
using qorv::testing::WaitForText;

// The updater shortens each of its waits by the divisor this holds.
constexpr const char* kTimeDivisor = "QORV_UPDATER_TIME_DIVISOR";

// As the log names it: real-time signals by their rank.
std::string SignalName(int inSignal) {
  if (inSignal >= SIGRTMIN && inSignal <= SIGRTMAX) return "SIGRTMIN+" + std::to_string(inSignal - SIGRTMIN);
  return std::string("SIG") + sigabbrev_np(inSignal);
}

// Whether the line has the form of a record, "<sequence> <UTC time>
// [<source>] LEVEL - message", and holds no carriage return.
bool IsRecordLine(const std::string& inLine) {
  size_t at = 0;
  while (at < inLine.size() && std::isdigit(static_cast<unsigned char>(inLine[at]))) ++at;
  if (at == 0) return false;
  const std::string form = " ####-##-##T##:##:##.### [";
  for (char expected : form) {
    if (at >= inLine.size()) return false;
    const char c = inLine[at++];
    if (expected == '#' ? !std::isdigit(static_cast<unsigned char>(c)) : c != expected) return false;
  }
  const size_t close = inLine.find("] ", at);
  if (close == std::string::npos) return false;
  at = close + 2;
  const size_t dash = inLine.find(" - ", at);
  if (dash == std::string::npos || dash == at) return false;
  for (size_t i = at; i < dash; ++i) {
    if (inLine[i] < 'A' || inLine[i] > 'Z') return false;
  }
  return inLine.find('\r') == std::string::npos;
}

// Whether the signal waits, sent to the process and taken by no thread yet.
// Never throws: it is asked while a thread of the test runs the updater,
// and a process that ends meanwhile leaves a status cut short.
bool IsPending(pid_t inPid, int inSignal) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(inPid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("ShdPnd:", 0) != 0) continue;
    const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
    return (mask >> (inSignal - 1) & 1) != 0;
  }
  return false;
}

// Holds every process that opens one of the files (a fanotify permission
// gate; a folder is held at its own opening and at its entries') from the
// first opening until Release, so that a test acts at that very moment of
// another program's work; later openings pass at once.
class OpenGate {
 public:
  // Openings for a program to run only, of any file of the mounts given.
  enum Kind { kOpen, kExecOnMount };
  explicit OpenGate(const std::vector<std::string>& inFiles, Kind inKind = kOpen) {
    // Not blocking: an event poll saw goes when its process is killed, and a
    // read that waited for the next one would hold the test for good.
    fFD = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
    if (fFD < 0) {
      fReason = std::string("no fanotify here: ") + std::strerror(errno);
      return;
    }
    const unsigned int flags = FAN_MARK_ADD | (inKind == kExecOnMount ? FAN_MARK_MOUNT : 0);
    const uint64_t events =
        inKind == kExecOnMount ? FAN_OPEN_EXEC_PERM : FAN_OPEN_PERM | FAN_ONDIR | FAN_EVENT_ON_CHILD;
    for (const std::string& file : inFiles) {
      if (fanotify_mark(fFD, flags, events, AT_FDCWD, file.c_str()) != 0) {
        fReason = "cannot watch " + file + ": " + std::strerror(errno);
        return;
      }
    }
    fThread = std::thread([this] { _Answer(); });
  }
  ~OpenGate() {
    Release();
    if (fThread.joinable()) {
      fStop = true;
      fThread.join();
    }
    if (fFD >= 0) close(fFD);
  }
  // Why there is no gate; empty when there is one.
  const std::string& Reason() const { return fReason; }
  // The process held at the first opening, once one is; -1 when none came
  // within the suite's patience (only a run that hangs meets it).
  pid_t WaitForOpening() {
    std::unique_lock lock(fLock);
    fChanged.wait_for(lock, 2 * qorv::testing::kPatience, [this] { return fHeld > 0; });
    return fHeld > 0 ? fHeld : -1;
  }
  void Release() {
    std::lock_guard lock(fLock);
    fReleased = true;
    fChanged.notify_all();
  }

 private:
  void _Allow(int inFD) {
    fanotify_response response = {inFD, FAN_ALLOW};
    write(fFD, &response, sizeof(response));
    close(inFD);
  }
  void _Answer() {
    std::vector<int> waiting;
    while (!fStop) {
      pollfd readable = {fFD, POLLIN, 0};
      if (poll(&readable, 1, 20) > 0) {
        alignas(fanotify_event_metadata) char buffer[4096];
        const ssize_t got = read(fFD, buffer, sizeof(buffer));
        auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
        for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
          if (event->fd < 0) continue;
          std::lock_guard lock(fLock);
          if (fHeld <= 0) {
            fHeld = event->pid;
            fChanged.notify_all();
          }
          waiting.push_back(event->fd);
        }
      }
      std::lock_guard lock(fLock);
      if (fReleased) {
        for (int fd : waiting) _Allow(fd);
        waiting.clear();
      }
    }
    for (int fd : waiting) _Allow(fd);
  }

  int fFD = -1;
  std::string fReason;
  std::thread fThread;
  std::atomic<bool> fStop{false};
  std::mutex fLock;
  std::condition_variable fChanged;
  pid_t fHeld = 0;
  bool fReleased = false;
};

// The id of a process that was and is gone, as earlier runs leave in their
// stage names.
pid_t GonePid() {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  if (gone > 0) waitpid(gone, nullptr, 0);
  return gone;
}

// A process's parent, from /proc; -1 when unknown. Never throws, as
// IsPending: a process that ends meanwhile leaves its stat cut short.
pid_t ParentOf(pid_t inPid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(inPid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string state;
  pid_t parent = -1;
  fields >> state >> parent;
  return parent;
}

// What a program run on a terminal of its own (a pseudo-terminal it
// controls, in its foreground) wrote there, and how it ended.
struct TerminalRun {
  std::string fScreen;
  int fExit = -1;
  bool fEnded = false;  // by itself, within the limit
};

// A prompt, and what is typed once the screen shows it.
using TypedAnswer = std::pair<std::string, std::string>;

// Runs the program on a new terminal; once the screen shows inPrompt,
// sends inSignal (none when 0). The answers are typed in turn, each once
// its prompt shows after the one before; without any, nobody ever types. A
// program still running after the limit is killed.
TerminalRun RunOnTerminal(const std::vector<std::string>& inArgs, const std::vector<std::string>& inEnvironment,
                          const std::string& inPrompt, int inSignal, const std::vector<TypedAnswer>& inAnswers = {}) {
  TerminalRun run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
  const std::string slave = ptsname(master);
  std::vector<std::string> args(inArgs), env(inEnvironment);
  std::vector<char*> argv, envp;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (std::string& text : env) envp.push_back(text.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int terminal = open(slave.c_str(), O_RDWR);
    if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(126);
    dup2(terminal, 0);
    dup2(terminal, 1);
    dup2(terminal, 2);
    if (terminal > 2) close(terminal);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool signalled = inSignal == 0;
  size_t answered = 0;
  size_t seen = 0;  // the screen before it, already answered
  int status = 0;
  while (std::chrono::steady_clock::now() < limit) {
    pollfd readable = {master, POLLIN, 0};
    if (poll(&readable, 1, 20) > 0) {
      char block[1024];
      const ssize_t got = read(master, block, sizeof(block));
      if (got > 0) run.fScreen.append(block, static_cast<size_t>(got));
    }
    if (!signalled && run.fScreen.find(inPrompt) != std::string::npos) {
      kill(pid, inSignal);
      signalled = true;
    }
    if (answered < inAnswers.size()) {
      const size_t at = run.fScreen.find(inAnswers[answered].first, seen);
      if (at != std::string::npos) {
        const std::string& typed = inAnswers[answered].second;
        if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) break;
        seen = at + inAnswers[answered].first.size();
        ++answered;
      }
    }
    if (waitpid(pid, &status, WNOHANG) == pid) {
      run.fEnded = true;
      break;
    }
  }
  if (!run.fEnded) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(master);
  run.fExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

class UpdaterFaults : public qorv::testing::UpdaterTest {
 protected:
  // The next runs as nobody, on bundles and folders of nobody's (to call
  // again once they were made anew): a limit its starter sets binds a run
  // only when it is not root's. False, with the reason, where nobody
  // cannot run the updater here.
  bool ForNobody(RunOptions& ioOptions, std::string& outReason) {
    if (!qorv::testing::NobodyCanReach(fTemp, outReason) || !UseUpdaterForNobody(outReason)) return false;
    fLockFolder = fTemp / "lock";
    fStateFolder = fTemp / "state";
    for (const char* folder : {"Applications", "Downloads", "logs", "data", "lock", "state"}) {
      const std::string path = fTemp / folder;
      std::filesystem::create_directories(path);
      lchown(path.c_str(), 65534, 65534);
      for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
        lchown(entry.path().c_str(), 65534, 65534);
    }
    chmod((fTemp / "lock").c_str(), 0700);
    // The bundles as they are now, nobody's.
    fOld = DescribeTree(fInstalled);
    fNew = DescribeTree(fUpToDate);
    ioOptions.fAsNobody = true;
    return true;
  }

  // The log holds a line with the text.
  bool LogHas(const std::string& inText, const std::string& inFolder = "logs") const {
    return LogText(inFolder).find(inText) != std::string::npos;
  }
  // The versions the sample started as, in order.
  std::vector<std::string> Starts(const std::string& inRecord) const {
    std::vector<std::string> versions;
    std::istringstream text(ReadFile(inRecord));
    std::string line;
    while (std::getline(text, line)) {
      if (line.rfind("version ", 0) == 0) versions.push_back(line.substr(8, line.find(' ', 8) - 8));
    }
    return versions;
  }
  // Runs the updater until it opens one of the files, sends the signal to
  // the process that opened it (or to its parent, the updater, when the
  // restart helper opened it) and lets the run go on; false, with the
  // reason, when no program can be held at the files here.
  bool SignalAtOpening(const std::vector<std::string>& inFiles, int inSignal, bool inToParent, RunResult& outRun,
                       std::string& outReason) {
    OpenGate gate(inFiles);
    outReason = gate.Reason();
    if (!outReason.empty()) return false;
    std::thread updater([&] { outRun = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"}); });
    const pid_t opener = gate.WaitForOpening();
    const pid_t target = opener > 0 && inToParent ? ParentOf(opener) : opener;
    if (target > 0) kill(target, inSignal);
    // Taken by the updater (a held thread may have to be let go first).
    for (int i = 0; target > 0 && i < 100 && IsPending(target, inSignal); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    gate.Release();
    updater.join();
    EXPECT_GT(opener, 0);
    return true;
  }
  // Where a run is held by SignalAtOpening: in the copy, or in the restart.
  enum Moment { kCopy, kRestart };
  // Files only that moment of a run opens: the up-to-date bundle's
  // resources (the checks read Info.plist alone), or the restart helper
  // (opened by the updater's child).
  std::vector<std::string> OpenedOnlyAt(Moment inMoment) const {
    if (inMoment == kRestart) return {OpenHelper()};
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fUpToDate + "/Contents/Resources")) {
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
    return files;
  }
  // The stages in the folder (of this run, or cut short), by name.
  static std::vector<std::string> Stages(const std::string& inFolder) {
    std::vector<std::string> stages;
    for (const std::string& name : Names(inFolder))
      if (name.find(".staging-") != std::string::npos) stages.push_back(name);
    return stages;
  }
  void ExpectNoLeftovers(const std::string& inFolder) {
    for (const std::string& name : Names(inFolder)) EXPECT_FALSE(IsRunLeftover(name)) << name;
  }
  // A run with the arguments (the bundles follow), held at its first opening
  // of one of the entries and sent the signal there. *outHeld tells whether
  // it opened one; outReason why there is no gate (the run is not made).
  RunResult UpdateSignalledAt(const std::vector<std::string>& inEntries, int inSignal,
                              const std::vector<std::string>& inArgs, bool* outHeld, std::string& outReason) {
    OpenGate gate(inEntries);
    outReason = gate.Reason();
    *outHeld = false;
    if (!outReason.empty()) return RunResult();
    RunResult run;
    std::thread updater([&] { run = Update(inArgs); });
    const pid_t opener = gate.WaitForOpening();
    if (opener > 0) {
      *outHeld = true;
      kill(opener, inSignal);
      // Taken by the updater (a held thread may have to be let go first).
      for (int i = 0; i < 100 && IsPending(opener, inSignal); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    gate.Release();
    updater.join();
    return run;
  }
  // The regular files in the tree.
  static size_t FilesIn(const std::string& inFolder) {
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(inFolder)) files += entry.is_regular_file();
    return files;
  }
};

// ------------------------------------------------------------------ bytes

TEST_F(UpdaterFaults, ArgumentsReachTheSystemByteForByte) {
  struct Case {
    const char* fName;
    std::string fBundle;     // its name, not UTF-8
    std::string fLookAlike;  // the bundle beside it that the name read as text would give
    bool fAsOptions;         // given as --outdated-app= and --uptodate-app=
  };
  const Case cases[] = {
      {"a Latin-1 byte", "Caf\xe9.app", "Caf\xc3\xa9.app", false},
      {"a Latin-1 byte, as options", "Caf\xe9.app", "Caf\xc3\xa9.app", true},
      {"a sequence cut at the end", "Caf\xe9", "Caf", false},
      {"a sequence cut at the end, as options", "Caf\xe9", "Caf", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake(c.fBundle);
    const std::string lookAlike = fTemp / ("Applications/" + c.fLookAlike);
    MakeSampleBundle(lookAlike, "1");
    const Tree lookAlikeTree = DescribeTree(lookAlike);
    const std::string parameters = fTemp / "pa\xe9rams.RiRere";
    fTemp.Write("pa\xe9rams.RiRere", "x");
    std::vector<std::string> args = {"--pid=-1", "--log-dir", fTemp / "l\xe9gs", "--restart-params", parameters};
    if (c.fAsOptions) {
      args.push_back("--outdated-app=" + fInstalled);
      args.push_back("--uptodate-app=" + fUpToDate);
    } else {
      args.push_back(fInstalled);
      args.push_back(fUpToDate);
    }
    const RunResult run = Update(args, false);
    EXPECT_EQ(run.fExit, 0) << run.fError << LogText("l\xe9gs");
    EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame);
    EXPECT_EQ(TreeDifferences(lookAlikeTree, DescribeTree(lookAlike)), kSame);
    EXPECT_EQ(Trashed(), std::vector<std::string>{std::filesystem::path(fInstalled).stem().string() + "_old0001" +
                                                  std::filesystem::path(fInstalled).extension().string()});
    // The log is in the folder given, and in no other.
    EXPECT_EQ(LogFiles("l\xe9gs").size(), 1u);
    EXPECT_FALSE(Exists(fTemp / "l\xc3\xa9gs"));
    // The application got the parameters' path as given.
    ASSERT_TRUE(WaitForText(fTemp / "Applications/sample-app-record.txt", "version 2 "));
    EXPECT_NE(Record().find(" arguments 1\n  " + parameters + "\n"), std::string::npos) << Record();
    std::filesystem::remove_all(fTemp / "l\xe9gs");
  }
}

// ------------------------------------------------------------------ signals

TEST_F(UpdaterFaults, AQuitSignalEndsTheWaitAtOnce) {
  // Those a user sends to end a program, and every other whose default is
  // to end it without a word, those that report a fault too (sent by
  // another process, they report none of the run's): each stops the run,
  // told.
  for (const int signal : {SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
                           SIGSTKFLT, SIGPWR, SIGRTMIN, SIGRTMAX, SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGSYS, SIGTRAP,
                           SIGABRT}) {
    SCOPED_TRACE(SignalName(signal));
    Remake("App.app");
    BackgroundProgram caller({"/bin/sleep", "300"}, {});
    pid_t updater = -1;
    RunOptions options;
    options.fPid = &updater;
    options.fUntilOutput = "waitquit,-1\n";
    options.fDetach = true;
    Update({"--pid", std::to_string(caller.Pid()), "--caller-log", "1", "--silent", "--log-dir", fTemp / "logs"}, true,
           options);
    ASSERT_GT(updater, 0);
    kill(updater, signal);
    int status = 0;
    waitpid(updater, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_TRUE(
        Logged("ERROR - The update was stopped by " + SignalName(signal) + "; the application was left as it was. ()"))
        << LogText();
    EXPECT_FALSE(LogHas("still exists after maximum wait time")) << LogText();
    // The wait ended before the caller did.
    EXPECT_EQ(kill(caller.Pid(), 0), 0);
    ExpectNothingChanged();
    EXPECT_FALSE(Exists(fTemp / "Applications/sample-app-record.txt"));
  }
}

TEST_F(UpdaterFaults, SignalsDuringTheInstall) {
  if (geteuid() != 0) GTEST_SKIP() << "holding a program at a file it opens needs root";
  struct Case {
    const char* fName;
    int fSignal;
    Moment fMoment;
    bool fInstalled;  // else: stopped, the install path untouched
  };
  const Case cases[] = {
      {"SIGTERM during the copy", SIGTERM, kCopy, false},    {"SIGINT during the copy", SIGINT, kCopy, false},
      {"SIGHUP during the copy", SIGHUP, kCopy, true},       {"SIGTERM during the restart", SIGTERM, kRestart, true},
      {"SIGHUP during the restart", SIGHUP, kRestart, true},
      {"SIGUSR1 during the copy", SIGUSR1, kCopy, false},    {"SIGALRM during the restart", SIGALRM, kRestart, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake("App.app");
    for (int i = 0; i < 40; ++i)
      fTemp.Write("Downloads/App.app/Contents/Resources/part" + std::to_string(i) + ".bin", std::string(4096, 'p'));
    fNew = DescribeTree(fUpToDate);
    const std::vector<std::string> held = OpenedOnlyAt(c.fMoment);
    RunResult run;
    std::string reason;
    // The restart helper is opened by the updater's child.
    if (!SignalAtOpening(held, c.fSignal, c.fMoment == kRestart, run, reason)) GTEST_SKIP() << reason;

    const std::string record = fTemp / "Applications/sample-app-record.txt";
    if (c.fInstalled) {
      EXPECT_EQ(run.fExit, 0) << run.fError << LogText();
      EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame);
      EXPECT_EQ(Trashed(), std::vector<std::string>{"App_old0001.app"});
      ASSERT_TRUE(WaitForText(record, "version 2 "));
      EXPECT_EQ(Starts(record), std::vector<std::string>{"2"});
    } else {
      EXPECT_EQ(run.fExit, 2) << run.fError;
      EXPECT_TRUE(Logged("ERROR - The update was stopped by " + SignalName(c.fSignal) +
                         "; the application was left as it was. ()"))
          << LogText();
      EXPECT_EQ(TreeDifferences(fOld, DescribeTree(fInstalled)), kSame);
      EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fUpToDate)), kSame);
      EXPECT_FALSE(Exists(record));
      // The copy cut short stays under its stage name, for the next run.
      const std::vector<std::string> left = Stages(fTemp / "Applications");
      EXPECT_EQ(left.size(), 1u);
      std::filesystem::remove_all(fTemp / "logs");
      EXPECT_EQ(Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"}).fExit, 0) << LogText();
      for (const std::string& stage : left)
        EXPECT_TRUE(Logged("INFO - Removed the copy of an interrupted install (" + fTemp / "Applications/" + stage +
                           ") ()"))
            << LogText();
      ASSERT_TRUE(WaitForText(record, "version 2 "));
    }
    ExpectNoLeftovers(fTemp / "Applications");
  }
}

TEST_F(UpdaterFaults, AQuitSignalLateInALargeCopyEndsTheRunAtOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "holding a program at a file it opens needs root";
  // 100 folders of 1,000 files.
  const std::string data = fUpToDate + "/Contents/Resources/data";
  for (int folder = 0; folder < 100; ++folder) {
    const std::string path = data + "/" + std::to_string(folder);
    std::filesystem::create_directories(path);
    for (int file = 0; file < 1000; ++file) {
      const int fd = open((path + "/" + std::to_string(file)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, "x", 1), 1);
      close(fd);
    }
  }
  fNew = DescribeTree(fUpToDate);
  // The copy meets the folders in the order the folder lists them: held at
  // the 96th.
  std::vector<std::string> order;
  for (const auto& entry : std::filesystem::directory_iterator(data)) order.push_back(entry.path());
  ASSERT_EQ(order.size(), 100u);
  std::vector<std::string> held;
  for (const auto& entry : std::filesystem::directory_iterator(order[95])) held.push_back(entry.path());
  RunResult run;
  std::string reason;
  if (!SignalAtOpening(held, SIGTERM, false, run, reason)) GTEST_SKIP() << reason;
  EXPECT_EQ(run.fExit, 2) << run.fError;
  EXPECT_TRUE(Logged("ERROR - The update was stopped by SIGTERM; the application was left as it was. ()"))
      << LogText();
  EXPECT_EQ(TreeDifferences(fOld, DescribeTree(fInstalled)), kSame);
  EXPECT_FALSE(Exists(fTemp / "Applications/sample-app-record.txt"));
  // The run removed nothing of its copy on its way out (the work that took
  // it a minute): the stage holds what was copied before the signal.
  const std::vector<std::string> left = Stages(fTemp / "Applications");
  ASSERT_EQ(left.size(), 1u);
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fTemp / "Applications/" + left[0]))
    files += entry.is_regular_file();
  EXPECT_GE(files, 90000u);
  // (The next run's removal of such a copy is SignalsDuringTheInstall's.)
  EXPECT_TRUE(LogHas("Left the copy cut short at " + fTemp / "Applications/" + left[0] +
                     " for the next update to remove"))
      << LogText();
}

TEST_F(UpdaterFaults, AKilledRunsLogHoldsEveryRecordUpToTheStepItWasKilledIn) {
  if (geteuid() != 0) GTEST_SKIP() << "holding a program at a file it opens needs root";
  struct Case {
    const char* fName;
    Moment fMoment;
    std::vector<std::string> fRecords;  // the beginnings of records the log holds, in order
  };
  const std::vector<std::string> beforeCopy = {
      "INFO - Updater starting - ", "INFO - Waiting for external process to quit ()",
      "INFO - Skipping process wait (negative pid) ()", "INFO - Proceeding with up-to-date application install... ()"};
  std::vector<std::string> beforeRestart = beforeCopy;
  beforeRestart.insert(beforeRestart.end(), {"INFO - Installed " + fUpToDate + " at " + fInstalled,
                                             "INFO - Proceeding with up-to-date application restart... ()",
                                             "INFO - Restarting installed application ("});
  const Case cases[] = {
      {"SIGKILL during the copy", kCopy, beforeCopy},
      {"SIGKILL while the application restarts", kRestart, beforeRestart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake("App.app");
    const std::vector<std::string> held = OpenedOnlyAt(c.fMoment);
    RunResult run;
    std::string reason;
    // The restart helper is opened by the updater's child: the updater is
    // its parent.
    if (!SignalAtOpening(held, SIGKILL, c.fMoment == kRestart, run, reason)) GTEST_SKIP() << reason;
    EXPECT_EQ(run.fExit, 128 + SIGKILL) << run.fError;
    const std::vector<std::string> lines = LogLines();
    auto at = lines.begin();
    for (const std::string& record : c.fRecords) {
      at = std::find_if(at, lines.end(), [&](const std::string& inLine) { return inLine.rfind(record, 0) == 0; });
      ASSERT_NE(at, lines.end()) << record << "\n" << LogText();
    }
    EXPECT_FALSE(LogHas("Update successful")) << LogText();
    WaitForRestartedApplications();
  }
}

TEST_F(UpdaterFaults, AQuitSignalBeforeTheInstallChangesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "holding a program at a file it opens needs root";
  struct Case {
    const char* fName;
    int fSignal;
    const char* fHeld;  // in the temporary folder; a folder holds the run at its entries
    bool fCustomized;   // the up-to-date bundle is to be customized
  };
  const Case cases[] = {
      {"SIGTERM while the log is set up", SIGTERM, "logs", true},
      {"SIGINT while the up-to-date bundle is checked", SIGINT, "Downloads/App.app/Contents/Info.plist", true},
      {"SIGQUIT while the customization is read", SIGQUIT, "client.json", true},
      {"SIGTERM while the up-to-date bundle is checked, with no caller to wait for", SIGTERM,
       "Downloads/App.app/Contents/Info.plist", false},
  };
  fTemp.Write("client.json", R"({"ServerPlatform":"linux","BuildIPAdress":"192.168.1.9"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake("App.app");
    std::filesystem::create_directories(fTemp / "logs");
    std::vector<std::string> args = {"--pid=-1", "--silent", "--log-dir", fTemp / "logs"};
    if (c.fCustomized) args.insert(args.end(), {"--client-info", fTemp / "client.json"});
    bool held = false;
    std::string reason;
    const RunResult run = UpdateSignalledAt({fTemp / c.fHeld}, c.fSignal, args, &held, reason);
    if (!reason.empty()) GTEST_SKIP() << reason;
    ASSERT_TRUE(held) << LogText();
    EXPECT_EQ(run.fExit, 2) << run.fError << LogText();
    EXPECT_TRUE(Logged("ERROR - The update was stopped by " + SignalName(c.fSignal) +
                       "; the application was left as it was. ()"))
        << LogText();
    // Nothing is begun once the signal came: neither the customization of
    // the up-to-date bundle nor the install.
    EXPECT_FALSE(LogHas("Proceeding with up-to-date application install")) << LogText();
    ExpectNothingChanged();
  }
}

TEST_F(UpdaterFaults, AQuitSignalWhileAnEarlierCopyIsRemovedEndsTheRunAtOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "holding a program at a file it opens needs root";
  // What a killed run left: its stage, 100 folders of 100 files, named for
  // a process that is gone.
  const pid_t gone = GonePid();
  ASSERT_GT(gone, 0);
  const std::string stage = fTemp / ("Applications/.App.app.staging-" + std::to_string(gone) + "-1");
  for (int folder = 0; folder < 100; ++folder) {
    const std::string path = stage + "/" + std::to_string(folder);
    std::filesystem::create_directories(path);
    for (int file = 0; file < 100; ++file) {
      const int fd = open((path + "/" + std::to_string(file)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      close(fd);
    }
  }
  // The removal meets the folders in the order the stage lists them: held
  // at the fifth.
  std::vector<std::string> order;
  for (const auto& entry : std::filesystem::directory_iterator(stage)) order.push_back(entry.path());
  ASSERT_EQ(order.size(), 100u);
  bool held = false;
  std::string reason;
  const RunResult run =
      UpdateSignalledAt({order[4]}, SIGTERM, {"--pid=-1", "--silent", "--log-dir", fTemp / "logs"}, &held, reason);
  if (!reason.empty()) GTEST_SKIP() << reason;
  ASSERT_TRUE(held) << LogText();
  EXPECT_EQ(run.fExit, 2) << run.fError;
  EXPECT_TRUE(Logged("ERROR - The update was stopped by SIGTERM; the application was left as it was. ()"))
      << LogText();
  EXPECT_EQ(TreeDifferences(fOld, DescribeTree(fInstalled)), kSame);
  EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fUpToDate)), kSame);
  // Nothing was removed after the signal: the rest stays under the stage's
  // name, for the next run.
  ASSERT_TRUE(Exists(stage));
  EXPECT_GE(FilesIn(stage), 9500u);
  EXPECT_FALSE(LogHas("Removed the copy of an interrupted install")) << LogText();
  std::filesystem::remove_all(fTemp / "logs");
  EXPECT_EQ(Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"}).fExit, 0) << LogText();
  EXPECT_TRUE(Logged("INFO - Removed the copy of an interrupted install (" + stage + ") ()")) << LogText();
  EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame);
  ASSERT_TRUE(WaitForText(fTemp / "Applications/sample-app-record.txt", "version 2 "));
  ExpectNoLeftovers(fTemp / "Applications");
}

TEST_F(UpdaterFaults, AKillWhileTheOldBundleIsDeletedLeavesItToTheNextRun) {
  struct Case {
    const char* fName;
    uid_t fOldOwner;  // of every entry of the old bundle
  };
  const Case cases[] = {
      {"the run's own old bundle", geteuid()},
      // An administrator updating what a user installed.
      {"another user's old bundle", 65534},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.fName);
    if (c.fOldOwner != geteuid() && geteuid() != 0) continue;
    const std::string disk = "disk" + std::to_string(i);
    std::string reason;
    if (!fTemp.MountTmpfs(disk, "256m", &reason)) GTEST_SKIP() << reason;
    fInstalled = fTemp / (disk + "/App.app");
    MakeSampleBundle(fInstalled, "1");
    // Enough to delete for a while.
    for (int folder = 0; folder < 50; ++folder) {
      const std::string path = fInstalled + "/Contents/Resources/data/" + std::to_string(folder);
      std::filesystem::create_directories(path);
      for (int file = 0; file < 1000; ++file)
        close(open((path + "/" + std::to_string(file)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    if (c.fOldOwner != geteuid()) {
      lchown(fInstalled.c_str(), c.fOldOwner, c.fOldOwner);
      for (const auto& entry : std::filesystem::recursive_directory_iterator(fInstalled))
        lchown(entry.path().c_str(), c.fOldOwner, c.fOldOwner);
    }
    // Neither the home trash nor one on the bundle's disk can be made: the
    // old bundle is deleted.
    fTemp.Write("no-data", "a file");
    fTemp.Write(disk + "/.Trash-" + std::to_string(getuid()), "a file");
    RunOptions options;
    options.fEnvironment = {{"XDG_DATA_HOME", fTemp / "no-data"}};
    options.fDetach = true;
    options.fUntilOutput = "waitquit,-1\n";
    pid_t updater = -1;
    options.fPid = &updater;
    std::filesystem::remove_all(fTemp / "logs");
    Update({"--pid=-1", "--caller-log", "1", "--silent", "--log-dir", fTemp / "logs"}, true, options);
    ASSERT_GT(updater, 0);
    // Once set aside, the old bundle goes under a stage name to be deleted:
    // killed then.
    bool asideSeen = false;
    bool killed = false;
    const auto limit =
        std::chrono::steady_clock::now() + std::chrono::seconds(qorv::testing::kBeyondPatienceMs / 1000);
    while (!killed && std::chrono::steady_clock::now() < limit) {
      const std::set<std::string> names = Names(fTemp / disk);
      asideSeen = asideSeen || names.count("App_old0001.app") != 0;
      if (asideSeen && names.count("App_old0001.app") == 0 && !Stages(fTemp / disk).empty()) {
        kill(updater, SIGKILL);
        killed = true;
      }
      if (waitpid(updater, nullptr, WNOHANG) == updater) break;
    }
    if (killed) waitpid(updater, nullptr, 0);
    ASSERT_TRUE(killed) << "the run ended before its deletion was seen\n" << LogText();
    EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame);
    const std::vector<std::string> left = Stages(fTemp / disk);
    ASSERT_EQ(left.size(), 1u);
    // The next run removes what is left of it, and uses the first aside name.
    std::filesystem::remove_all(fTemp / "logs");
    RunOptions next;
    next.fEnvironment = {{"XDG_DATA_HOME", fTemp / "no-data"}};
    Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"}, true, next);
    EXPECT_TRUE(Logged("INFO - Removed the copy of an interrupted install (" + fTemp / disk + "/" + left[0] + ") ()"))
        << LogText();
    EXPECT_TRUE(LogHas(fTemp / disk + "/App_old0001.app")) << LogText();
    EXPECT_TRUE(Stages(fTemp / disk).empty());
    WaitForRestartedApplications();
  }
}

TEST_F(UpdaterFaults, AnOldBundleThatCannotBeDeletedStaysWhereTheNoticeSays) {
  std::string reason;
  if (!UseUpdaterForNobody(reason)) GTEST_SKIP() << reason;
  enum Inside { kNothing, kOthersFolder, kMount };
  struct Case {
    const char* fName;
    uid_t fRunner;    // nobody, or root
    uid_t fOldOwner;  // of every entry of the old bundle
    Inside fInside;   // a folder of root's in it, with a file; or one of nobody's mounted there
  };
  const Case cases[] = {
      {"another user's old bundle", 65534, 0, kNothing},
      {"an old bundle of its own holding another user's folder", 65534, 65534, kOthersFolder},
      {"an old bundle of its own with another file system mounted in it", 65534, 65534, kMount},
      {"an administrator's run on a user's old bundle with another file system mounted in it", 0, 65534, kMount},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.fName);
    const std::string disk = "disk" + std::to_string(i);
    if (!fTemp.MountTmpfs(disk, "16m", &reason)) GTEST_SKIP() << reason;
    fInstalled = fTemp / (disk + "/App.app");
    MakeSampleBundle(fInstalled, "1");
    // Nobody's own install folder, not sticky as a tmpfs is.
    lchown((fTemp / disk).c_str(), 65534, 65534);
    chmod((fTemp / disk).c_str(), 0755);
    lchown(fInstalled.c_str(), c.fOldOwner, c.fOldOwner);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fInstalled))
      lchown(entry.path().c_str(), c.fOldOwner, c.fOldOwner);
    if (c.fInside == kOthersFolder) {
      std::filesystem::create_directories(fInstalled + "/Contents/Resources/root");
      fTemp.Write(disk + "/App.app/Contents/Resources/root/kept", "root's");
    }
    const std::string mounted = "/Contents/Resources/mounted";
    if (c.fInside == kMount) {
      std::filesystem::create_directories(fTemp / "precious");
      fTemp.Write("precious/thesis.txt", "nobody's work");
      lchown((fTemp / "precious").c_str(), 65534, 65534);
      lchown((fTemp / "precious/thesis.txt").c_str(), 65534, 65534);
      ASSERT_EQ(mkdir((fInstalled + mounted).c_str(), 0755), 0);
      lchown((fInstalled + mounted).c_str(), 65534, 65534);
      if (mount((fTemp / "precious").c_str(), (fInstalled + mounted).c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "binding a folder is refused: " << std::strerror(errno);
    }
    const Tree old = DescribeTree(fInstalled);
    // The runner may read the up-to-date bundle and write the logs (and, as
    // root, the folders above the up-to-date bundle are its own); neither
    // the home trash nor one on the bundle's disk can be made.
    lchown(fTemp.Path().c_str(), c.fRunner, c.fRunner);
    fTemp.Write("no-data", "a file");
    fTemp.Write(disk + "/.Trash-" + std::to_string(c.fRunner), "a file");
    std::filesystem::remove_all(fTemp / "logs");
    RunOptions options;
    options.fAsNobody = c.fRunner != 0;
    options.fEnvironment = {{"XDG_DATA_HOME", fTemp / "no-data"}};
    const RunResult run = Update({"--pid=-1", "--log-dir", fTemp / "logs"}, true, options);
    EXPECT_EQ(run.fExit, 2) << run.fError << LogText();
    EXPECT_EQ(ReadFile(fInstalled + "/Contents/Resources/version.txt"), "2\n");
    // What could not be deleted is where the notice says, under the name
    // the user knows, and nowhere hidden, still its owner's.
    const std::string aside = fTemp / (disk + "/App_old0001.app");
    EXPECT_NE(run.fError.find("only its old copy " + aside + " could not be moved to the trash"), std::string::npos)
        << run.fError;
    EXPECT_TRUE(Exists(aside)) << LogText();
    struct stat status = {};
    EXPECT_EQ(lstat(aside.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, c.fOldOwner);
    if (c.fOldOwner != c.fRunner && c.fInside == kNothing) {
      EXPECT_EQ(TreeDifferences(old, DescribeTree(aside)), kSame);
    } else if (c.fInside == kOthersFolder) {
      EXPECT_EQ(ReadFile(aside + "/Contents/Resources/root/kept"), "root's");
    }
    // What is mounted in it is no part of it.
    if (c.fInside == kMount) {
      umount2((aside + mounted).c_str(), MNT_DETACH);
      EXPECT_EQ(ReadFile(fTemp / "precious/thesis.txt"), "nobody's work");
    }
    EXPECT_TRUE(Stages(fTemp / disk).empty()) << LogText();
    WaitForRestartedApplications();
  }
}

// ------------------------------------------------------------------ notices

TEST_F(UpdaterFaults, ATerminalQuestionNobodyAnswersEnds) {
  if (!HasFileManagerOpener()) GTEST_SKIP() << "no xdg-open in the system's folders";
  struct Case {
    const char* fName;
    int fSignal;           // sent once the question is asked; 0: none
    const char* fDivisor;  // of the answer's time limit
  };
  const Case cases[] = {
      {"a quit signal", SIGTERM, "1"},
      {"the time limit", 0, "1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    // With a log to show, and a display to show it on, the notice asks
    // whether to show it.
    const TerminalRun run = RunOnTerminal(
        {UpdaterProgram(), "--pid=-1", "--log-dir", fTemp / "logs", fTemp / "Nowhere.app", fUpToDate},
        EnvironmentWith({{"XDG_DATA_HOME", fTemp / "data"}, {kTimeDivisor, c.fDivisor}, kADisplay}), "[No] / Yes: ",
        c.fSignal);
    EXPECT_NE(run.fScreen.find("[No] / Yes: "), std::string::npos) << run.fScreen;
    EXPECT_TRUE(run.fEnded) << run.fScreen;
    EXPECT_EQ(run.fExit, 2) << run.fScreen;
  }
  ExpectNothingChanged();
}

// The notice offers to show the log folder only where it can be shown: a
// display, and the opener that shows it. Elsewhere it says where the log
// is and asks nothing, rather than take a "Yes" it cannot follow.
TEST_F(UpdaterFaults, TheLogFolderIsOfferedOnlyWhereItCanBeShown) {
  if (!HasFileManagerOpener()) GTEST_SKIP() << "no xdg-open in the system's folders";
  struct Case {
    const char* fName;
    std::map<std::string, std::string> fEnvironment;
    bool fAsked;
  };
  const Case cases[] = {
      {"a terminal with no display", {}, false},
      {"a terminal with a display", {kADisplay}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    std::filesystem::remove_all(fTemp / "logs");
    std::map<std::string, std::string> environment = c.fEnvironment;
    environment.emplace("XDG_DATA_HOME", fTemp / "data");
    // "No" (the default) where asked, else the notice's one button.
    const TerminalRun run = RunOnTerminal(
        {UpdaterProgram(), "--pid=-1", "--log-dir", fTemp / "logs", fTemp / "Nowhere.app", fUpToDate},
        EnvironmentWith(environment), "", 0, {{c.fAsked ? "[No] / Yes: " : "[OK]: ", "\n"}});
    EXPECT_TRUE(run.fEnded) << run.fScreen;
    EXPECT_EQ(run.fExit, 2) << run.fScreen;
    std::vector<std::string> logs;
    for (const auto& entry : std::filesystem::directory_iterator(fTemp / "logs"))
      logs.push_back(entry.path().string());
    ASSERT_EQ(logs.size(), 1u) << run.fScreen;
    EXPECT_NE(run.fScreen.find("More information is in the log file '" + logs[0] + "'."), std::string::npos)
        << run.fScreen;
    EXPECT_EQ(run.fScreen.find("Open the log folder?") != std::string::npos, c.fAsked) << run.fScreen;
    EXPECT_EQ(run.fScreen.find("[No] / Yes") != std::string::npos, c.fAsked) << run.fScreen;
    EXPECT_EQ(run.fScreen.find("cannot be shown"), std::string::npos) << run.fScreen;
  }
  ExpectNothingChanged();
}

// ------------------------------------------------------------------ two runs

TEST_F(UpdaterFaults, TwoRunsAtOnceInstallOnce) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Remake("App.app");
    const std::string other = fTemp / "Downloads/3/App.app";
    MakeSampleBundle(other, "3");
    const Tree otherTree = DescribeTree(other);
    // Both runs have checked the bundles and wait for the same caller.
    BackgroundProgram caller({"/bin/sleep", "300"}, {});
    const std::map<std::string, std::string> environment = {{kTimeDivisor, "3"}};
    RunResult runs[2];
    const std::string upToDate[2] = {fUpToDate, other};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        RunOptions options;
        options.fEnvironment = environment;
        runs[i] = Update({"--pid", std::to_string(caller.Pid()), "--silent", "--log-dir",
                          fTemp / ("logs/" + std::to_string(i)), fInstalled, upToDate[i]},
                         false, options);
      });
    }
    const std::string waiting = "INFO - Waiting for process " + std::to_string(caller.Pid()) + " to quit ()";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(Logged(waiting, "logs/0") && Logged(waiting, "logs/1")) && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(caller.Pid(), SIGKILL);
    caller.Wait();
    for (std::thread& thread : threads) thread.join();

    // One run installed and restarted; the other changed nothing.
    const int winner = runs[0].fExit == 0 ? 0 : 1;
    const int loser = 1 - winner;
    EXPECT_EQ(runs[winner].fExit, 0) << runs[winner].fError << LogText("logs/" + std::to_string(winner));
    EXPECT_EQ(runs[loser].fExit, 2) << runs[loser].fError;
    // Its reason: what it found once it had the lock, or (on a machine so
    // slow that the first run outlasted the wait) that it never got it.
    const std::string loserLog = "logs/" + std::to_string(loser);
    EXPECT_TRUE(LogHas(fInstalled + " was replaced by another update while this one waited", loserLog) ||
                LogHas("Another update of " + fInstalled + " was still running after the longest wait", loserLog))
        << LogText(loserLog);
    const Tree& installed = winner == 0 ? fNew : otherTree;
    EXPECT_EQ(TreeDifferences(installed, DescribeTree(fInstalled)), kSame);
    const std::string record = fTemp / "Applications/sample-app-record.txt";
    ASSERT_TRUE(WaitForText(record, "version "));
    EXPECT_EQ(Starts(record), std::vector<std::string>{winner == 0 ? "2" : "3"});
    EXPECT_EQ(Trashed(), std::vector<std::string>{"App_old0001.app"});
    EXPECT_EQ(Names(fTemp / "Applications"), (std::set<std::string>{"App.app", "sample-app-record.txt"}));
  }
}

// ------------------------------------------------------------------ names

TEST_F(UpdaterFaults, LongBundleNames) {
  struct Case {
    const char* fName;
    size_t fLength;  // of the bundle's name, ".app" included
  };
  const Case cases[] = {{"240 bytes", 240}, {"the longest name", 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake(std::string(c.fLength - 4, 'L') + ".app");
    const RunResult run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
    // Installed and restarted; the old bundle left its folder (to the trash,
    // or deleted where the trash takes no name that long).
    EXPECT_TRUE(Logged("INFO - Up-to-date application restarted ()")) << run.fError << LogText();
    EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame);
    ASSERT_TRUE(WaitForText(fTemp / "Applications/sample-app-record.txt", "version 2 "));
    EXPECT_EQ(Names(fTemp / "Applications"),
              (std::set<std::string>{std::filesystem::path(fInstalled).filename(), "sample-app-record.txt"}));
  }
}

TEST_F(UpdaterFaults, TheSameBundleSpeltTwiceIsRefused) {
  struct Case {
    const char* fName;
    std::string fOutdated;
    std::string fUpToDate;
  };
  std::filesystem::create_directory_symlink(fTemp / "Applications", fTemp / "Apps");
  MakeSampleBundle(fInstalled + "/Contents/Resources/Inner.app", "3");
  std::filesystem::create_directory_symlink(fInstalled + "/Contents/Resources", fTemp / "Inside");
  std::filesystem::create_directory_symlink(fInstalled, fTemp / "Downloads/Link.app");
  fOld = DescribeTree(fInstalled);
  const Case cases[] = {
      {"through a linked folder", fInstalled, fTemp / "Apps/App.app"},
      {"a link to the bundle", fInstalled, fTemp / "Downloads/Link.app"},
      {"the outdated one through a link", fTemp / "Apps/App.app", fInstalled},
      {"inside it, through a link", fInstalled, fTemp / "Inside/Inner.app"},
      {"holding it, through a link", fTemp / "Inside/Inner.app", fTemp / "Apps/App.app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    std::filesystem::remove_all(fTemp / "logs");
    const RunResult run =
        Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs", c.fOutdated, c.fUpToDate}, false);
    EXPECT_EQ(run.fExit, 2) << run.fError;
    EXPECT_TRUE(LogHas("ERROR - The application to update (" + c.fOutdated +
                       ") and the up-to-date application are "
                       "the same folder, or one lies inside the other."))
        << LogText();
    // Found before the install, told as its failure.
    EXPECT_TRUE(Logged("ERROR - Up-to-date application install failed ()")) << LogText();
    EXPECT_TRUE(Logged("ERROR - The up-to-date application could not be installed; the application was kept as it "
                       "was. ()"))
        << LogText();
    ExpectNothingChanged();
    EXPECT_TRUE(Trashed().empty());
  }
}

TEST_F(UpdaterFaults, FoldersThatAreNoBundlesAreRefused) {
  struct Case {
    const char* fName;
    std::vector<std::string> fArgs;
    std::string fWorkingFolder;
    const char* fError;
  };
  std::filesystem::create_directories(fTemp / "Plain/Documents");
  fTemp.Write("Plain/Documents/letter.txt", "my work");
  std::filesystem::create_directories(fTemp / "Downloads/Empty.app");
  MakeSampleBundle(fTemp / "Downloads/NoProgram.app", "2");
  std::filesystem::remove(fTemp / "Downloads/NoProgram.app/Contents/MacOS/sample");
  MakeSampleBundle(fTemp / "Downloads/NotExecutable.app", "2");
  chmod((fTemp / "Downloads/NotExecutable.app/Contents/MacOS/sample").c_str(), 0644);
  const Tree plain = DescribeTree(fTemp / "Plain");
  // Each says what the folder lacks.
  const std::string noInformation = " cannot be updated: it holds no readable Contents/Info.plist.";
  const std::string empty = "ERROR - The up-to-date application at " + fTemp / "Downloads/Empty.app" +
                            " cannot be installed: it holds no readable Contents/Info.plist.";
  const std::string noProgram = "ERROR - The up-to-date application at " + fTemp / "Downloads/NoProgram.app" +
                                " cannot be installed: its program Contents/MacOS/sample is missing.";
  const std::string notExecutable = "ERROR - The up-to-date application at " + fTemp / "Downloads/NotExecutable.app" +
                                    " cannot be installed: its program Contents/MacOS/sample may not be run.";
  const Case cases[] = {
      {"the current folder", {".", "../Downloads/App.app"}, fTemp / "Plain", noInformation.c_str()},
      {"a plain folder", {fTemp / "Plain", fUpToDate}, "", noInformation.c_str()},
      {"an empty up-to-date folder", {fInstalled, fTemp / "Downloads/Empty.app"}, "", empty.c_str()},
      {"no program", {fInstalled, fTemp / "Downloads/NoProgram.app"}, "", noProgram.c_str()},
      {"a program that cannot run", {fInstalled, fTemp / "Downloads/NotExecutable.app"}, "", notExecutable.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    std::filesystem::remove_all(fTemp / "logs");
    RunOptions options;
    options.fWorkingFolder = c.fWorkingFolder;
    std::vector<std::string> args = {"--pid=-1", "--silent", "--log-dir", fTemp / "logs"};
    args.insert(args.end(), c.fArgs.begin(), c.fArgs.end());
    const RunResult run = Update(args, false, options);
    EXPECT_EQ(run.fExit, 2) << run.fError;
    EXPECT_TRUE(LogHas(c.fError)) << LogText();
    EXPECT_EQ(TreeDifferences(plain, DescribeTree(fTemp / "Plain")), kSame);
    ExpectNothingChanged();
    ExpectNoLeftovers(fTemp.Path());
    EXPECT_TRUE(Trashed().empty());
  }
}

// ------------------------------------------------------------------ retries

TEST_F(UpdaterFaults, AnInstallFolderThatRefusesWritesAtFirstIsRetried) {
  if (!SetImmutable(fTemp / "Applications", true)) GTEST_SKIP() << "no immutable flag here";
  RunResult run;
  std::thread updater([&] {
    RunOptions options;
    options.fEnvironment = {{kTimeDivisor, "2"}};
    run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"}, true, options);
  });
  // The first attempt failed; the folder takes writes again.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!LogHas("trying again in 1500 ms") && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  SetImmutable(fTemp / "Applications", false);
  updater.join();
  EXPECT_TRUE(LogHas("trying again in 1500 ms")) << LogText();
  EXPECT_EQ(run.fExit, 0) << run.fError << LogText();
  EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame);
  EXPECT_EQ(Trashed(), std::vector<std::string>{"App_old0001.app"});
  ExpectNoLeftovers(fTemp / "Applications");
}

// ------------------------------------------------------------------ the install path

TEST_F(UpdaterFaults, AnApplicationRemovedWhileTheRunWaitsIsToldAsMissing) {
  struct Case {
    const char* fName;
    const char* fRemoved;  // in the temporary folder
  };
  const Case cases[] = {
      {"the application removed", "Applications/App.app"},
      {"its folder removed", "Applications"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake("App.app");
    BackgroundProgram caller({"/bin/sleep", "60"}, {});
    ASSERT_GT(caller.Pid(), 0);
    RunResult run;
    std::thread updater([&] { run = Update({"--pid", std::to_string(caller.Pid()), "--log-dir", fTemp / "logs"}); });
    const std::string waiting = "INFO - Waiting for process " + std::to_string(caller.Pid()) + " to quit ()";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Logged(waiting) && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool wasWaiting = Logged(waiting);
    std::filesystem::remove_all(fTemp / c.fRemoved);
    kill(caller.Pid(), SIGKILL);
    caller.Wait();
    updater.join();
    ASSERT_TRUE(wasWaiting) << run.fError;
    EXPECT_EQ(run.fExit, 2) << run.fError;
    // Told as gone, not as replaced by another update or kept as it was.
    EXPECT_NE(run.fError.find("The application to update at " + fInstalled +
                              " cannot be updated: there is no folder there.\n"),
              std::string::npos)
        << run.fError;
    EXPECT_EQ(run.fError.find("replaced"), std::string::npos) << run.fError;
    EXPECT_FALSE(LogHas("kept as it was")) << LogText();
    // Nothing was installed in its place.
    EXPECT_FALSE(Exists(fInstalled));
    EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fUpToDate)), kSame);
    EXPECT_FALSE(Exists(fTemp / "Applications/sample-app-record.txt"));
  }
}

TEST_F(UpdaterFaults, AnInstallFolderRenamedDuringTheRestartStillHasTheOldBundleTrashed) {
  if (geteuid() != 0) GTEST_SKIP() << "holding a program at the file it runs needs root";
  std::string reason;
  if (!fTemp.MountTmpfs("disk", "64m", &reason)) GTEST_SKIP() << reason;
  fInstalled = fTemp / "disk/Applications/App.app";
  MakeSampleBundle(fInstalled, "1");
  // The restarted application is held as it starts (the run waits for
  // that), and its folder renamed meanwhile.
  OpenGate gate({fTemp / "disk"}, OpenGate::kExecOnMount);
  if (!gate.Reason().empty()) GTEST_SKIP() << gate.Reason();
  RunResult run;
  std::thread updater([&] { run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"}); });
  const pid_t starting = gate.WaitForOpening();
  if (starting > 0) std::filesystem::rename(fTemp / "disk/Applications", fTemp / "disk/Apps");
  gate.Release();
  updater.join();
  ASSERT_GT(starting, 0) << LogText();
  EXPECT_EQ(run.fExit, 0) << run.fError << LogText();
  // The old bundle went to the trash of its disk from where its folder is
  // now.
  const std::string trash = fTemp / ("disk/.Trash-" + std::to_string(geteuid()));
  EXPECT_EQ(Names(trash + "/files"), std::set<std::string>{"App_old0001.app"}) << LogText();
  EXPECT_TRUE(Logged("INFO - Moved " + fTemp / "disk/Apps/App_old0001.app" + " to the trash: " + trash +
                     "/files/App_old0001.app ()"))
      << LogText();
  ASSERT_TRUE(WaitForText(fTemp / "disk/Apps/sample-app-record.txt", "version 2 "));
  ExpectNoLeftovers(fTemp / "disk/Apps");
}

// ------------------------------------------------------------------ the caller

TEST_F(UpdaterFaults, ACallerThatIsAZombieHasQuit) {
  const pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  ASSERT_GT(zombie, 0);
  // Ended, not collected: a zombie.
  qorv::testing::Eventually(
      [&] { return ReadFile("/proc/" + std::to_string(zombie) + "/stat").find(") Z ") != std::string::npos; },
      qorv::testing::kLastResort);
  const RunResult run = Update({"--pid", std::to_string(zombie), "--silent", "--log-dir", fTemp / "logs"});
  waitpid(zombie, nullptr, 0);
  EXPECT_EQ(run.fExit, 0) << run.fError << LogText();
  EXPECT_TRUE(Logged("INFO - Process " + std::to_string(zombie) + " has quit. Proceeding. ()")) << LogText();
  EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame);
}

// A mistyped id must not pass unseen: the update goes on as for a caller
// that quit, and says that none had that id, on standard error (before the
// caller line closes it) and in the log.
TEST_F(UpdaterFaults, ACallerThatDidNotRunWhenTheRunStartedIsTold) {
  const std::string gone = std::to_string(GonePid());
  struct Case {
    const char* fName;
    std::vector<std::string> fArgs;
    bool fTold;
  };
  const Case cases[] = {
      {"an id no process has", {"--pid", gone}, true},
      {"an id no process has, with the caller line", {"--pid", gone, "--caller-log", "1"}, true},
      {"no caller", {"--pid=-1"}, false},
  };
  const std::string told = "o process had the id " + gone + " when the update started";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake("App.app");
    std::vector<std::string> args = c.fArgs;
    args.insert(args.end(), {"--silent", "--log-dir", fTemp / "logs"});
    const RunResult run = Update(args);
    EXPECT_EQ(run.fExit, 0) << run.fError << LogText();
    EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame);
    EXPECT_EQ(run.fError.find("warning: n" + told + " (the update goes on)\n") != std::string::npos, c.fTold)
        << run.fError;
    EXPECT_EQ(LogHas("WARN - N" + told), c.fTold) << LogText();
    if (c.fTold) {
      // The wait itself is as it was.
      EXPECT_TRUE(LogHas("INFO - Waiting for process " + gone + " to quit")) << LogText();
      EXPECT_TRUE(LogHas("INFO - Process " + gone + " has quit. Proceeding.")) << LogText();
    }
  }
}

// Stopped (SIGSTOP) while it waits, until well past its longest wait, the
// caller ending meanwhile: once it goes on, the run looks at the caller
// again before it gives up, and installs.
TEST_F(UpdaterFaults, ACallerThatQuitWhileTheRunWasStoppedPastItsLongestWaitHasQuit) {
  BackgroundProgram caller({"/bin/sleep", "300"}, {});
  ASSERT_GT(caller.Pid(), 0);
  // The longest wait: 3 s.
  constexpr int kDivisor = 20;
  const auto longest = std::chrono::milliseconds(60000 / kDivisor);
  pid_t updater = -1;
  RunOptions options;
  options.fPid = &updater;
  options.fUntilOutput = "waitquit,-1\n";
  options.fDetach = true;
  options.fEnvironment = {{kTimeDivisor, std::to_string(kDivisor)}};
  Update({"--pid", std::to_string(caller.Pid()), "--caller-log", "1", "--silent", "--log-dir", fTemp / "logs"}, true,
         options);
  ASSERT_GT(updater, 0);
  const auto waitBegan = std::chrono::steady_clock::now();
  // Inside its wait (which begins at the caller line), well before its end.
  std::this_thread::sleep_for(longest / 10);
  ASSERT_EQ(kill(updater, SIGSTOP), 0);
  EXPECT_TRUE(qorv::testing::Eventually([&] {
    const std::string stat = ReadFile("/proc/" + std::to_string(updater) + "/stat");
    return stat.find(") T ") != std::string::npos;
  }));
  kill(caller.Pid(), SIGKILL);
  caller.Wait();
  // Its longest wait is over while it is stopped.
  std::this_thread::sleep_until(waitBegan + longest + longest / 5);
  kill(updater, SIGCONT);
  int status = 0;
  waitpid(updater, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << LogText();
  EXPECT_TRUE(LogHas("Process " + std::to_string(caller.Pid()) + " has quit. Proceeding.")) << LogText();
  EXPECT_FALSE(LogHas("still exists after maximum wait time")) << LogText();
  EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame);
}

// Stops and continues, as a debugger or a job control storm makes them,
// at every moment of a run: no wait ends early or fails, no call fails for
// being stopped, and the run installs as it would have.
TEST_F(UpdaterFaults, StopsAndContinuesThroughoutARunChangeNothingOfIt) {
  for (const bool withCaller : {true, false}) {
    SCOPED_TRACE(withCaller ? "from the wait for the caller on" : "through the install");
    Remake("App.app");
    for (int i = 0; i < 200; ++i)
      fTemp.Write("Downloads/App.app/Contents/Resources/part" + std::to_string(i) + ".bin", std::string(8192, 'p'));
    fNew = DescribeTree(fUpToDate);
    std::optional<BackgroundProgram> caller;
    if (withCaller) caller.emplace(std::vector<std::string>{"/bin/sleep", "300"}, std::map<std::string, std::string>{});
    pid_t updater = -1;
    RunOptions options;
    options.fPid = &updater;
    options.fUntilOutput = "waitquit,-1\n";
    options.fDetach = true;
    Update({"--pid=" + (withCaller ? std::to_string(caller->Pid()) : std::string("-1")), "--caller-log", "1", "--silent", "--log-dir",
            fTemp / "logs"},
           true, options);
    ASSERT_GT(updater, 0);
    const auto stopped = [updater] {
      return ReadFile("/proc/" + std::to_string(updater) + "/stat").find(") T ") != std::string::npos;
    };
    // Until the run ends (its zombie is never stopped), the caller quitting
    // after a hundred stops. After each stop the run goes on for as long as
    // it was held, so that it keeps its pace on any machine; only a run that
    // stops moving on (no stop counted while it waits for its caller, no
    // record after) is cut.
    int status = 0;
    std::atomic<int> stops{0};
    std::atomic<bool> waiting{withCaller};
    const std::string logs = fTemp / "logs";
    qorv::testing::StallWatch watch(
        [&] {
          long long progress = waiting.load() ? stops.load() : 0;
          std::error_code error;
          for (const auto& entry : std::filesystem::directory_iterator(logs, error))
            progress += static_cast<long long>(entry.file_size(error));
          return progress;
        },
        [updater] { kill(updater, SIGKILL); });
    while (waitpid(updater, &status, WNOHANG) == 0) {
      const auto held = std::chrono::steady_clock::now();
      if (kill(updater, SIGSTOP) == 0 && qorv::testing::Eventually([&] {
            return stopped() || waitpid(updater, &status, WNOHANG | WNOWAIT) != 0;
          }))
        ++stops;
      const auto heldFor = std::chrono::steady_clock::now() - held;
      kill(updater, SIGCONT);
      if (stops.load() == 100 && caller) {
        kill(caller->Pid(), SIGKILL);
        caller->Wait();
        caller.reset();
        waiting.store(false);
      }
      std::this_thread::sleep_for(heldFor);
    }
    EXPECT_TRUE(watch.End()) << "the run stopped moving on\n" << LogText();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << LogText();
    EXPECT_FALSE(LogHas("trying again")) << LogText();
    EXPECT_FALSE(LogHas("ERROR")) << LogText();
    EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame);
    WaitForRestartedApplications();
    ExpectNoLeftovers(fTemp / "Applications");
  }
}

// ------------------------------------------------------------------ the log

TEST_F(UpdaterFaults, EveryRecordIsOneLineOfValidUTF8) {
  struct Case {
    const char* fName;
    std::string fBundle;
    bool fFails;           // the bundle is missing, and a notice is written
    const char* fEscaped;  // how the name shows in the log
  };
  const Case cases[] = {
      {"a line feed in a name", "Two\nLines.app", false, "Two\\nLines.app"},
      {"a carriage return in a name", "Car\rriage.app", false, "Car\\rriage.app"},
      {"a byte that is not UTF-8", "Caf\xe9.app", false, "Caf\\xE9.app"},
      {"a failure with its notice", "Missing\n.app", true, "Missing\\n.app"},
      {"a failure with its notice, a byte that is not UTF-8", "Gon\xe9.app", true, "Gon\\xE9.app"},
      {"terminal escapes, VT, FF, CSI and a line separator in a name",
       "T\x1B]0;t\x07\x1B[2J\x1B[1A\v\f\xC2\x9B" "1m\xE2\x80\xA8Update successful.app", false,
       "T\\u001B]0;t\\u0007\\u001B[2J\\u001B[1A\\u000B\\u000C\\u009B1m\\u2028Update successful.app"},
      {"a failure with its notice, controls in a name", "G\x1B[2J\x1C\x1D\x1E\xC2\x85\xE2\x80\xA9one.app", true,
       "G\\u001B[2J\\u001C\\u001D\\u001E\\u0085\\u2029one.app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake(c.fBundle);
    if (c.fFails) std::filesystem::remove_all(fInstalled);
    const RunResult run = Update({"--pid=-1", "--log-dir", fTemp / "logs"});
    EXPECT_EQ(run.fExit, c.fFails ? 2 : 0) << run.fError;
    const std::vector<std::string> files = LogFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(IsValidUTF8(files[0])) << files[0];
    std::istringstream lines(files[0]);
    std::string line;
    size_t records = 0;
    while (std::getline(lines, line)) {
      EXPECT_TRUE(IsRecordLine(line)) << line;
      ++records;
    }
    // As many records for a reader that splits at every line boundary.
    EXPECT_EQ(qorv::testing::SplitLinesEverywhere(files[0]).size(), records) << files[0];
    EXPECT_NE(files[0].find(c.fEscaped), std::string::npos) << files[0];
    // One form for a byte that is not UTF-8, in every record: never its
    // escape escaped again.
    EXPECT_EQ(files[0].find("\\\\x"), std::string::npos) << files[0];
    // The notice too, as the user reads it, names the byte as the log does.
    EXPECT_TRUE(IsValidUTF8(run.fError)) << run.fError;
    if (c.fFails && c.fBundle.find('\n') == std::string::npos) {
      EXPECT_NE(run.fError.find(c.fEscaped), std::string::npos) << run.fError;
    }
  }
}

TEST_F(UpdaterFaults, StagesOthersLeftAreToldOnceWhateverTheirNumber) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to leave stages as another user";
  // Stages of another user, each named for a process that is gone, in the
  // shared folder the bundle lies in: a few are told one by one; more, even
  // far more than the process logger holds between two deliveries, in one
  // record with their count and a few of their paths, so that the log of a
  // run stays the same size whatever others plant; each a warning with
  // what to do.
  const pid_t gone = GonePid();
  ASSERT_GT(gone, 0);
  struct Case {
    const char* fName;
    int fStages;
    bool fFolders;  // else empty files
  };
  const Case cases[] = {
      {"two folders, each told", 2, true},
      {"1,500 folders", 1500, true},
      {"20,000 empty files", 20000, false},
  };
  const std::string stagePrefix = fTemp / ("Applications/.App.app.staging-" + std::to_string(gone) + "-");
  const auto leftOne = [](const std::string& inLine) {
    return inLine.rfind("WARN - Left the copy of an interrupted install that belongs to another user (", 0) == 0 &&
           inLine.find("), user " + qorv::testing::UserText(65534) + ": only that user or an administrator may delete it") !=
               std::string::npos;
  };
  std::vector<size_t> logSizes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake("App.app");
    chmod((fTemp / "Applications").c_str(), 01777);
    for (int n = 1; n <= c.fStages; ++n) {
      const std::string stage = stagePrefix + std::to_string(n);
      if (c.fFolders) {
        ASSERT_EQ(mkdir(stage.c_str(), 0755), 0);
      } else {
        const int fd = open(stage.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
      }
      ASSERT_EQ(lchown(stage.c_str(), 65534, 65534), 0);
    }
    const RunResult run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
    EXPECT_EQ(run.fExit, 0) << run.fError;
    const std::vector<std::string> lines = LogLines();
    const std::string text = LogText();
    const auto each = std::count_if(lines.begin(), lines.end(), leftOne);
    const std::string counted = "WARN - Left " + std::to_string(c.fStages) +
                                " copies of interrupted installs that belong to other users, such as (";
    const auto once = std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& inLine) {
                                      return inLine.rfind(counted, 0) == 0 &&
                                             inLine.find(": only their users or an administrator may delete them") !=
                                                 std::string::npos;
                                    });
    if (c.fStages <= 3) {
      EXPECT_EQ(each, c.fStages) << text.substr(0, 4000);
      EXPECT_EQ(once, 0) << text.substr(0, 4000);
    } else {
      EXPECT_EQ(each, 0) << text.substr(0, 4000);
      EXPECT_EQ(once, 1) << text.substr(0, 4000);
      // A few of their paths, not all.
      size_t named = 0;
      for (size_t at = text.find(stagePrefix); at != std::string::npos; at = text.find(stagePrefix, at + 1)) ++named;
      EXPECT_GE(named, 1u) << text.substr(0, 4000);
      EXPECT_LE(named, 3u) << text.substr(0, 4000);
      size_t size = 0;
      for (const std::string& file : LogFiles()) size += file.size();
      logSizes.push_back(size);
    }
    // Every stage is left where it was, and the update is made.
    EXPECT_EQ(static_cast<int>(Stages(fTemp / "Applications").size()), c.fStages);
    EXPECT_TRUE(Logged("INFO - Proceeding with up-to-date application install... ()")) << text.substr(0, 4000);
    EXPECT_TRUE(LogHas("INFO - Installed " + fUpToDate + " at " + fInstalled)) << text.substr(0, 4000);
  }
  // The log does not grow with the number of stages: 1,500 and 20,000 cost
  // the same but for a digit of their count and the widths of the times.
  ASSERT_EQ(logSizes.size(), 2u);
  EXPECT_LE(logSizes[1], logSizes[0] + 32);
  EXPECT_LT(logSizes[1], 16384u);
}

TEST_F(UpdaterFaults, ASuccessfulRunNamesWhatItMoved) {
  const RunResult run = Update({"--pid=-1", "--log-dir", fTemp / "logs"});
  ASSERT_EQ(run.fExit, 0) << run.fError;
  EXPECT_TRUE(Logged("INFO - Installed " + fUpToDate + " at " + fInstalled + "; the outdated application is now " +
                     fTemp / "Applications/App_old0001.app ()"))
      << LogText();
  EXPECT_TRUE(Logged("INFO - Moved " + fTemp / "Applications/App_old0001.app" +
                     " to the trash: " + fTemp / "data/Trash/files/App_old0001.app ()"))
      << LogText();
}

// In the log, the whole path of a file of the copy: see
// UpdaterTest.AnUnreadableFileRollsTheInstallBack.
TEST_F(UpdaterFaults, TheNoticeNamesAFileErrorsWholePath) {
  // A log folder that cannot be made (always told).
  fTemp.Write("file", "not a folder");
  const RunResult run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "file/logs"});
  EXPECT_EQ(run.fExit, 2);
  EXPECT_NE(run.fError.find("The log cannot be written in the folder " + fTemp / "file/logs" + " (" + fTemp / "file" +
                            ": Not a directory), so the update was not attempted."),
            std::string::npos)
      << run.fError;
}

TEST_F(UpdaterFaults, EveryErrorOfTheRunHasItsTextsInEnglishAndFrench) {
  // What the updater's road raises: its own codes; the file and folder
  // errors of its file operations; memory; the JSON reader's errors for a
  // client customization file; the sleep notifier's start-up without a
  // system bus; a thread that cannot be started.
  std::vector<VError> codes(std::begin(kUpdaterErrors), std::end(kUpdaterErrors));
  for (int number : {4,   5,   108, 215, 216, 217, 550, 551, 552, 553, 554, 600, 601, 602, 604, 605,
                     606, 607, 609, 614, 650, 651, 652, 653, 654, 655, 657, 658, 660, 661, 684, 685, 1150, 1160})
    codes.push_back(MakeVError(kCOMPONENT_QORV, number));
  VFilePath bundlePath;
  XMacFile::GetFilePathFromPosixPath(UpdaterApp().c_str(), true, bundlePath);
  VRefPtr<VFolder> bundle = AdoptRef(new VFolder(bundlePath));
  VRefPtr<VLocalizationManager> english = AdoptRef(new VLocalizationManager(1033));
  VRefPtr<VLocalizationManager> french = AdoptRef(new VLocalizationManager(1036));
  ASSERT_TRUE(english->LoadDefaultLocalizationFoldersForComponentOrPlugin(bundle.Get()));
  ASSERT_TRUE(french->LoadDefaultLocalizationFoldersForComponentOrPlugin(bundle.Get()));
  for (VError code : codes) {
    const OsType component = ComponentOfVError(code);
    VString key;
    key.Printf("ERR_%c%c%c%c_%d", static_cast<char>(component >> 24), static_cast<char>(component >> 16),
               static_cast<char>(component >> 8), static_cast<char>(component), NumberOfVError(code));
    SCOPED_TRACE(to_string(key));
    VString inEnglish, inFrench;
    EXPECT_TRUE(english->LocalizeStringWithKey(key, inEnglish));
    EXPECT_TRUE(french->LocalizeStringWithKey(key, inFrench));
    EXPECT_FALSE(inEnglish.IsEmpty());
    EXPECT_FALSE(inFrench.IsEmpty());
    EXPECT_FALSE(inEnglish.EqualToStringRaw(inFrench)) << to_string(inEnglish);
  }
}

TEST_F(UpdaterFaults, TheNoticeNamesTheFilesTheUserGave) {
  // The link file cannot be written into the up-to-date bundle.
  std::filesystem::create_directories(fUpToDate + "/Contents/Database");
  if (!SetImmutable(fUpToDate + "/Contents/Database", true)) GTEST_SKIP() << "no immutable flag here";
  fTemp.Write("client.json", R"({"ServerPlatform":"linux","BuildIPAdress":"192.168.1.9"})");
  const RunResult run = Update({"--pid=-1", "--client-info", fTemp / "client.json"});
  SetImmutable(fUpToDate + "/Contents/Database", false);
  EXPECT_EQ(run.fExit, 2);
  EXPECT_EQ(run.fError.find(".qrv_"), std::string::npos) << run.fError;
  EXPECT_NE(run.fError.find(fUpToDate + "/Contents/Database/ZarerevEdoziv.Rirere"), std::string::npos) << run.fError;
}

TEST_F(UpdaterFaults, ACustomizationFileThatCannotBeUsedIsNamedWithWhy) {
  struct Case {
    const char* fName;
    const char* fLanguage;
    const char* fFile;   // in the temporary folder; its bytes, or none
    const char* fBytes;  // nullptr: no such file
    std::string fNotice;
  };
  const std::string missing = fTemp / "missing.json";
  const std::string broken = fTemp / "broken.json";
  const std::string list = fTemp / "list.json";
  const Case cases[] = {
      {"no such file", "en", "missing.json", nullptr,
       "The client customization file " + missing + " cannot be used. The file " + missing + " was not found.\n"},
      {"no JSON", "en", "broken.json", "{\"ServerPlatform\":",
       "The client customization file " + broken + " cannot be used. The JSON text is not valid (" + broken +
           ", line 1, position 19).\n"},
      {"no object with a platform", "en", "list.json", "[\"ServerPlatform\"]",
       "The client customization file " + list +
           " cannot be used. It holds no JSON object with a text \"ServerPlatform\".\n"},
      {"no such file, in French", "fr", "missing.json", nullptr,
       "Le fichier de personnalisation du client " + missing + " ne peut pas être utilisé. Le fichier " + missing +
           " est introuvable.\n"},
      {"no object with a platform, in French", "fr", "list.json", "[\"ServerPlatform\"]",
       "Le fichier de personnalisation du client " + list +
           " ne peut pas être utilisé. Il ne contient aucun objet JSON avec un texte « ServerPlatform ».\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    if (c.fBytes != nullptr) fTemp.Write(c.fFile, c.fBytes);
    RunOptions options;
    options.fEnvironment = {{"LANGUAGE", c.fLanguage}};
    const RunResult run = Update({"--pid=-1", "--client-info", fTemp / c.fFile}, true, options);
    EXPECT_EQ(run.fExit, 2) << run.fError;
    EXPECT_NE(run.fError.find(c.fNotice), std::string::npos) << run.fError;
    ExpectNothingChanged();
  }
}

TEST_F(UpdaterFaults, AnOldCopyTheTrashRefusesIsToldAsSuch) {
  std::string reason;
  if (!fTemp.MountTmpfs("disk", "16m", &reason)) GTEST_SKIP() << reason;
  fInstalled = fTemp / "disk/App.app";
  MakeSampleBundle(fInstalled, "1");
  // Neither the home trash nor one on the bundle's disk can be made.
  fTemp.Write("no-data", "a file");
  fTemp.Write("disk/.Trash-" + std::to_string(getuid()), "a file");
  RunOptions options;
  options.fEnvironment = {{"XDG_DATA_HOME", fTemp / "no-data"}};
  const RunResult run = Update({"--pid=-1"}, true, options);
  EXPECT_EQ(run.fExit, 2) << run.fError;
  // The notice names each trash tried, and why it refused.
  EXPECT_NE(run.fError.find("The application was updated; only its old copy " + fTemp / "disk/App_old0001.app" +
                            " could not be moved to the trash: " + fTemp / "no-data/Trash (on another file system); " +
                            fTemp / "disk/.Trash-" + std::to_string(getuid()) + " (not a folder)."),
            std::string::npos)
      << run.fError;
  EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame);
}

// ------------------------------------------------------------------ limits

// A file of the new bundle larger than the run may write (ulimit -f, which
// binds a run that is not root's): the write fails with its reason instead
// of the signal ending the run without a word, and the run ends as a failed
// copy does.
TEST_F(UpdaterFaults, AFileSizeLimitFailsTheRunWithItsReason) {
  fTemp.Write("Downloads/App.app/Contents/Resources/large.bin", std::string(size_t{4} << 20, 'x'));
  fNew = DescribeTree(fUpToDate);
  RunOptions options;
  std::string reason;
  if (!ForNobody(options, reason)) GTEST_SKIP() << reason;
  options.fThrough = {"/usr/bin/prlimit", "--fsize=1048576", "--"};
  const RunResult run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"}, true, options);
  EXPECT_EQ(run.fExit, 2) << run.fError << LogText();
  EXPECT_TRUE(LogHas(std::strerror(EFBIG))) << LogText();
  EXPECT_TRUE(LogHas("Update failed")) << LogText();
  ExpectNothingChanged();
  EXPECT_FALSE(Exists(fTemp / "Applications/sample-app-record.txt"));
}

// Too few descriptors (in a run that is not root's), at whichever call they
// run out: the run ends, says
// why and leaves a whole bundle at the install path (the old one unless it
// says successful); the next run with descriptors enough finishes the
// update and leaves nothing beside it.
TEST_F(UpdaterFaults, TooFewDescriptorsFailTheRunCleanlyWhereverTheyRunOut) {
  for (const int limit : {6, 9, 12, 16, 20, 32}) {
    const std::string name = "RLIMIT_NOFILE " + std::to_string(limit);
    SCOPED_TRACE(name);
    Remake("App.app");
    for (int i = 0; i < 6; ++i) {
      std::string deep = "Downloads/App.app/Contents/Resources";
      for (int depth = 0; depth <= i * 4; ++depth) deep += "/d" + std::to_string(depth);
      fTemp.Write(deep + "/part.bin", std::string(1024, 'p'));
    }
    fNew = DescribeTree(fUpToDate);
    RunOptions options;
    std::string reason;
    if (!ForNobody(options, reason)) GTEST_SKIP() << reason;
    options.fThrough = {"/usr/bin/prlimit", "--nofile=" + std::to_string(limit), "--"};
    const RunResult run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"}, true, options);
    WaitForRestartedApplications();
    EXPECT_TRUE(run.fExit == 0 || run.fExit == 1 || run.fExit == 2) << run.fExit << run.fError << LogText();
    ExpectAWholeBundleAfter(run);
    if (run.fExit == 0) {
      EXPECT_TRUE(LogHas("Update successful")) << LogText();
    } else {
      EXPECT_FALSE(LogHas("Update successful")) << LogText();
      // Said, in the log or on standard error; never a defect of the
      // bundles, which are whole.
      EXPECT_TRUE(LogHas("Update failed") || !run.fError.empty()) << run.fExit << LogText();
      for (const char* defect : {"holds no readable", "there is no folder there", "names no program", "is missing"})
        EXPECT_FALSE(LogHas(defect)) << defect << "\n" << LogText();
    }
    std::filesystem::remove_all(fTemp / "logs");
    RunOptions enough;
    ASSERT_TRUE(ForNobody(enough, reason)) << reason;
    const RunResult next = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"}, true, enough);
    EXPECT_EQ(next.fExit, 0) << next.fError << LogText();
    EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame);
    WaitForRestartedApplications();
    ExpectNoLeftovers(fTemp / "Applications");
  }
}

// What the updater ignores for itself (SIGHUP, SIGPIPE, SIGXFSZ) or holds
// back is not the application's it restarts: that one gets every signal's
// default.
TEST_F(UpdaterFaults, TheRestartedApplicationIgnoresAndHoldsBackNoSignal) {
  RunOptions options;
  // Alive while it is looked at.
  options.fEnvironment = {{"SAMPLE_APP_LIFETIME_MS", std::to_string(qorv::testing::kPatienceMs)}};
  const RunResult run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"}, true, options);
  ASSERT_EQ(run.fExit, 0) << run.fError << LogText();
  ASSERT_TRUE(WaitForText(fTemp / "Applications/sample-app-record.txt", "version 2 pid "));
  const std::string record = Record();
  const pid_t application = std::stoi(record.substr(record.find(" pid ") + 5));
  ASSERT_GT(application, 0);
  const std::string status = ReadFile("/proc/" + std::to_string(application) + "/status");
  kill(application, SIGKILL);
  // The C library keeps the signals below SIGRTMIN for itself: no program
  // can set them.
  unsigned long long reserved = 0;
  for (int signal = SIGSYS + 1; signal < SIGRTMIN; ++signal) reserved |= 1ull << (signal - 1);
  for (const char* mask : {"SigIgn:", "SigBlk:"}) {
    const size_t at = status.find(mask);
    ASSERT_NE(at, std::string::npos) << status;
    EXPECT_EQ(std::stoull(status.substr(at + std::strlen(mask)), nullptr, 16) & ~reserved, 0u) << mask << "\n"
                                                                                                << status;
  }
}

// ------------------------------------------------------------------ faults told

// With no folder to hold the install lock (the runtime folder and the home
// read-only), the failure names every folder tried and why, never a lock
// file beside the current folder, which was never tried.
TEST_F(UpdaterFaults, NoFolderForTheInstallLockIsToldWithEveryFolderTried) {
  if (geteuid() != 0 || RootHome().empty()) GTEST_SKIP() << "needs root, with a home";
  const RunResult probe = qorv::testing::RunProgram({"/usr/bin/unshare", "--mount", "--", "/bin/true"});
  if (probe.fExit != 0) GTEST_SKIP() << "no mount namespace of its own here: " << probe.fError;
  fWrapper = {"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
              "mount -t tmpfs -o ro qorv-test-run /run && mount -t tmpfs -o ro qorv-test-home \"$1\" && shift && "
              "exec \"$@\"",
              "sh", RootHome()};
  std::filesystem::create_directories(fTemp / "elsewhere");
  RunOptions options;
  options.fEnvironment = {{kTimeDivisor, "100"}};
  options.fWorkingFolder = fTemp / "elsewhere";
  const RunResult run = Update({"--pid=-1", "--log-dir", fTemp / "logs"}, true, options);
  fWrapper.clear();
  EXPECT_EQ(run.fExit, 2) << run.fError << LogText();
  const std::string readOnly = std::strerror(EROFS);
  const std::string places = "/run/qorv-updater (" + readOnly + "); " + RootHome() + "/.cache/qorv-updater (" +
                             readOnly + ")";
  EXPECT_NE(run.fError.find("The application " + fInstalled + " was left as it was: its install lock could be made "
                            "in none of the folders it may be kept in: " + places + "."),
            std::string::npos)
      << run.fError;
  for (const std::string& text : {run.fError, LogText()}) {
    EXPECT_EQ(text.find(fTemp / "elsewhere"), std::string::npos) << text;
    EXPECT_EQ(text.find(" update-"), std::string::npos) << text;
  }
  ExpectNothingChanged();
}

// A user who updates another user's bundle in a sticky folder (where only
// an entry's owner renames it) is told so at once, before any wait for
// the caller, any copy and any attempt at setting the bundle aside.
TEST_F(UpdaterFaults, AnotherUsersBundleInAStickyFolderIsRefusedAtOnce) {
  std::string reason;
  if (!UseUpdaterForNobody(reason)) GTEST_SKIP() << reason;
  const std::string shared = fTemp / "Shared";
  std::filesystem::create_directories(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(chmod(fTemp.Path().c_str(), 0755), 0);
  fInstalled = shared + "/App.app";
  MakeSampleBundle(fInstalled, "1");
  // A user of its own, whom nothing else uses.
  const uid_t owner = 64949;
  lchown(fInstalled.c_str(), owner, owner);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fInstalled))
    lchown(entry.path().c_str(), owner, owner);
  fOld = DescribeTree(fInstalled);
  std::filesystem::create_directories(fTemp / "logs");
  lchown((fTemp / "logs").c_str(), 65534, 65534);
  BackgroundProgram caller({"/bin/sleep", "300"}, {});
  RunOptions options;
  options.fAsNobody = true;
  options.fEnvironment = {{kTimeDivisor, "100"}};
  const RunResult run =
      Update({"--pid=" + std::to_string(caller.Pid()), "--log-dir", fTemp / "logs"}, true, options);
  if (run.fError.find("setpriv") != std::string::npos) GTEST_SKIP() << run.fError;
  EXPECT_EQ(run.fExit, 2) << run.fError << LogText();
  EXPECT_NE(run.fError.find("The application " + fInstalled + " belongs to another user, " +
                            qorv::testing::UserText(owner) +
                            ", in a sticky folder, where only an entry's owner may rename it: it cannot be set aside "
                            "to be updated by this user."),
            std::string::npos)
      << run.fError;
  // Before the wait, the copy and any attempt.
  for (const char* step : {"Waiting for external process", "trying again", "could not be set aside"})
    EXPECT_EQ(LogText().find(step), std::string::npos) << step << "\n" << LogText();
  EXPECT_EQ(Names(shared), std::set<std::string>{"App.app"});
  EXPECT_EQ(TreeDifferences(fOld, DescribeTree(fInstalled)), kSame);
}

// ------------------------------------------------------------------ killed runs

// Runs killed (SIGKILL) once the old bundle is set aside, or while it goes
// to the trash: the next run finishes what each left, so that one old
// bundle at most is ever left beside the install path, and the trash holds
// no information without its entry.
TEST_F(UpdaterFaults, BundlesSetAsideByKilledRunsDoNotPileUp) {
  if (geteuid() != 0) GTEST_SKIP() << "holding a program at a file it opens needs root";
  enum Moment { kRestart, kTrash };
  struct Case {
    const char* fName;
    Moment fMoment;
    int fKills;
  };
  const Case cases[] = {
      {"killed right after the old bundle was set aside", kRestart, 1},
      {"killed three times right after the old bundle was set aside", kRestart, 3},
      {"killed while the old bundle goes to the trash", kTrash, 1},
      {"killed twice while an old bundle goes to the trash", kTrash, 2},
  };
  const std::string applications = fTemp / "Applications";
  const std::string information = fTemp / "data/Trash/info";
  const auto aside = [&] {
    std::vector<std::string> names;
    for (const std::string& name : Names(applications))
      if (name.find("_old") != std::string::npos) names.push_back(name);
    return names;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake("App.app");
    std::filesystem::create_directories(information);
    std::filesystem::create_directories(fTemp / "data/Trash/files");
    for (int kill = 1; kill <= c.fKills; ++kill) {
      SCOPED_TRACE("kill " + std::to_string(kill));
      std::filesystem::remove_all(fTemp / "logs");
      RunResult run;
      std::string reason;
      // The restart helper is opened by the updater's child.
      const std::vector<std::string> held = {c.fMoment == kRestart ? OpenHelper() : information};
      if (!SignalAtOpening(held, SIGKILL, c.fMoment == kRestart, run, reason)) GTEST_SKIP() << reason;
      EXPECT_EQ(run.fExit, 128 + SIGKILL) << LogText();
      WaitForRestartedApplications();
      EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame);
      EXPECT_EQ(aside(), std::vector<std::string>{"App_old0001.app"});
      // A run killed at the restart trashed what the one before left first;
      // one killed in the trash is killed there again, whichever bundle it
      // trashes.
      EXPECT_EQ(Trashed().size(), c.fMoment == kRestart ? static_cast<size_t>(kill - 1) : 0u);
    }
    std::filesystem::remove_all(fTemp / "logs");
    const RunResult next = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
    EXPECT_EQ(next.fExit, 0) << next.fError << LogText();
    EXPECT_TRUE(LogHas("which an earlier update set aside and did not trash")) << LogText();
    WaitForRestartedApplications();
    ExpectNoLeftovers(applications);
    EXPECT_EQ(Trashed().size(), c.fMoment == kRestart ? static_cast<size_t>(c.fKills + 1) : 2u);
    // Each entry of the trash has its information, and no information is
    // left without its entry.
    std::set<std::string> expected;
    for (const std::string& name : Trashed()) expected.insert(name + ".trashinfo");
    EXPECT_EQ(Names(information), expected);
  }
}

// A restart that fails keeps the old bundle aside, for its user to start
// meanwhile; the next run that restarts trashes it with its own.
TEST_F(UpdaterFaults, AnOldBundleAFailedRestartKeptIsTrashedByTheNextRun) {
  const std::string applications = fTemp / "Applications";
  // A program whose interpreter is missing: a program to the checks, that
  // cannot start.
  const std::string program = fUpToDate + "/Contents/MacOS/sample";
  std::filesystem::remove(program);
  fTemp.Write("Downloads/App.app/Contents/MacOS/sample", "#!/nonexistent/interpreter\n");
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  const RunResult failed = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
  EXPECT_EQ(failed.fExit, 2) << failed.fError << LogText();
  ASSERT_TRUE(Exists(applications + "/App_old0001.app")) << LogText();
  EXPECT_TRUE(Trashed().empty());

  MakeSampleBundle(fUpToDate, "3");
  std::filesystem::remove_all(fTemp / "logs");
  const RunResult next = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
  EXPECT_EQ(next.fExit, 0) << next.fError << LogText();
  EXPECT_TRUE(LogHas("Finishing " + applications + "/App_old0001.app, which an earlier update set aside")) << LogText();
  WaitForRestartedApplications();
  ExpectNoLeftovers(applications);
  EXPECT_EQ(Trashed().size(), 2u);
}

// Only what a run set aside is finished by a later one: a folder the user
// made under an old bundle's name, or the old bundle the user renamed, is
// left where it is.
TEST_F(UpdaterFaults, OnlyWhatAKilledRunSetAsideIsTrashedByTheNextRun) {
  if (geteuid() != 0) GTEST_SKIP() << "holding a program at a file it opens needs root";
  const std::string applications = fTemp / "Applications";
  struct Case {
    const char* fName;
    // What the user does to the old bundle the killed run left.
    std::function<void()> fChange;
    // What stays beside the install path after the next run.
    std::set<std::string> fLeft;
  };
  const Case cases[] = {
      {"renamed by the user",
       [&] { std::filesystem::rename(applications + "/App_old0001.app", applications + "/Kept.app"); },
       {"Kept.app"}},
      {"replaced by a folder of the user's under its name",
       [&] {
         std::filesystem::rename(applications + "/App_old0001.app", applications + "/Kept.app");
         MakeSampleBundle(applications + "/App_old0001.app", "0");
       },
       {"Kept.app", "App_old0001.app"}},
      {"left as it was", [] {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake("App.app");
    RunResult run;
    std::string reason;
    if (!SignalAtOpening({OpenHelper()}, SIGKILL, true, run, reason)) GTEST_SKIP() << reason;
    ASSERT_EQ(run.fExit, 128 + SIGKILL) << LogText();
    WaitForRestartedApplications();
    ASSERT_TRUE(Exists(applications + "/App_old0001.app"));
    c.fChange();
    std::map<std::string, Tree> before;
    for (const std::string& name : c.fLeft) before[name] = DescribeTree(applications + "/" + name);
    std::filesystem::remove_all(fTemp / "logs");
    const RunResult next = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
    EXPECT_EQ(next.fExit, 0) << next.fError << LogText();
    WaitForRestartedApplications();
    std::set<std::string> left;
    for (const std::string& name : Names(applications))
      if (name != "App.app" && name != "sample-app-record.txt") left.insert(name);
    EXPECT_EQ(left, c.fLeft) << LogText();
    for (const auto& [name, tree] : before)
      EXPECT_EQ(TreeDifferences(tree, DescribeTree(applications + "/" + name)), kSame) << name;
    std::filesystem::remove_all(applications + "/Kept.app");
  }
}

}  // namespace
}  // namespace qorv
