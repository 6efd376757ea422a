#pragma once
// Callers of the updater made of real processes: a process of a user
// (forked by the test, which is root, and given that user's identity) that
// lives on, lives on with a second thread, or ends at once and stays a
// zombie; and a run asked for by a user as through an administrator's tool
// (sudo, pkexec): the user's process above a process of root's that starts
// the run and waits for it. Every step after a fork only calls the system:
// the test process may hold other threads.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/WaitSupport.h"

namespace qorv::testing {

// Who a process the test makes runs as.
struct TestIdentity {
  uid_t fUser = 0;
  gid_t fGroup = 0;
  std::vector<gid_t> fGroups;
};

// What a caller sets of its process state before it takes its user: as
// root, so that the OOM score adjustment is one its user may not lower.
struct CallerState {
  std::optional<int> fNice;
  std::optional<int> fOomScoreAdjustment;
  std::vector<std::pair<int, rlimit>> fLimits;  // resource, limit
  std::optional<int> fProcessor;                // the one it runs on
};

namespace caller_detail {

inline std::string Read(const std::string& inPath) { return ReadWhole(inPath); }

// Takes the identity for good; false when a step failed. Only system calls.
inline bool Become(const TestIdentity& inIdentity) {
  return setgroups(inIdentity.fGroups.size(), inIdentity.fGroups.data()) == 0 &&
         setresgid(inIdentity.fGroup, inIdentity.fGroup, inIdentity.fGroup) == 0 &&
         setresuid(inIdentity.fUser, inIdentity.fUser, inIdentity.fUser) == 0;
}

// Reads what the descriptor has, waiting for it up to the patience: a
// stall, not a slow writer under load, makes it fail (-1).
inline ssize_t ReadSoon(int inFD, void* outData, size_t inSize) {
  pollfd ready = {inFD, POLLIN, 0};
  if (poll(&ready, 1, kPatienceMs) <= 0) return -1;
  return ::read(inFD, outData, inSize);
}

// Reads exactly inSize bytes, none of them later than the patience after
// the one before; false otherwise.
inline bool ReadWithin(int inFD, void* outData, size_t inSize) {
  auto* bytes = static_cast<char*>(outData);
  for (size_t got = 0; got < inSize;) {
    const ssize_t read = ReadSoon(inFD, bytes + got, inSize - got);
    if (read <= 0) return false;
    got += static_cast<size_t>(read);
  }
  return true;
}

// Whether the process runs, by each of its users, as inUser, and runs the
// program inProgram (its exec is done).
inline bool RunsAs(pid_t inPid, uid_t inUser, const char* inProgram) {
  const std::string status = Read("/proc/" + std::to_string(inPid) + "/status");
  const std::string user = std::to_string(inUser);
  std::error_code error;
  const std::string program = std::filesystem::read_symlink("/proc/" + std::to_string(inPid) + "/exe", error);
  return status.find("\nUid:\t" + user + "\t" + user + "\t" + user + "\t" + user + "\n") != std::string::npos &&
         (inProgram == nullptr || program == inProgram);
}

// The decimal digits of the number (a '-' first when it is negative) at
// the start of outText, unended; their count. No allocation.
inline size_t DecimalText(long inValue, char (&outText)[24]) {
  char digits[24];
  size_t count = 0;
  unsigned long value = inValue < 0 ? 0ul - static_cast<unsigned long>(inValue) : static_cast<unsigned long>(inValue);
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  size_t length = 0;
  if (inValue < 0) outText[length++] = '-';
  while (count > 0) outText[length++] = digits[--count];
  return length;
}

// Sets the state; false when a step failed. Only system calls.
inline bool Take(const CallerState& inState) {
  if (inState.fNice && setpriority(PRIO_PROCESS, 0, *inState.fNice) != 0) return false;
  for (const auto& [resource, limit] : inState.fLimits) {
    if (setrlimit(static_cast<__rlimit_resource>(resource), &limit) != 0) return false;
  }
  if (inState.fProcessor) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(*inState.fProcessor, &one);
    if (sched_setaffinity(0, sizeof(one), &one) != 0) return false;
  }
  if (!inState.fOomScoreAdjustment) return true;
  char text[24];
  const size_t length = DecimalText(*inState.fOomScoreAdjustment, text);
  const int file = open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
  const bool written = file >= 0 && write(file, text, length) == static_cast<ssize_t>(length);
  if (file >= 0) close(file);
  return written;
}

inline char* const* Words(std::vector<std::string>& ioTexts, std::vector<char*>& outWords) {
  outWords.clear();
  for (std::string& text : ioTexts) outWords.push_back(text.data());
  outWords.push_back(nullptr);
  return outWords.data();
}

}  // namespace caller_detail

// A process of the user's, forked by the test. Pid() is -1 when it could
// not be made.
class UsersProcess {
 public:
  enum class Shape {
    kLives,            // lives until the scope ends it
    kLivesWithThread,  // the same, with a second thread (ThreadId())
    kFirstThreadEnds,  // the same, once its first thread ended
    kEnds              // ends at once, and stays a zombie until the scope
  };

  // Without an identity, the test's own.
  UsersProcess(const std::optional<TestIdentity>& inIdentity, Shape inShape) {
    int told[2];
    if (pipe2(told, O_CLOEXEC) != 0) return;
    fPid = fork();
    if (fPid == 0) {
      if (inIdentity && !caller_detail::Become(*inIdentity)) _exit(125);
      pid_t thread = getpid();
      if (inShape == Shape::kEnds) {
        if (write(told[1], &thread, sizeof(thread)) != sizeof(thread)) _exit(2);
        _exit(0);
      }
      if (inShape == Shape::kLivesWithThread || inShape == Shape::kFirstThreadEnds) {
        pthread_t second;
        if (pthread_create(&second, nullptr, &Sleeper, told) != 0) _exit(3);
        // This thread alone, with nothing unwound: the test's frames above
        // it are the parent's.
        if (inShape == Shape::kFirstThreadEnds) syscall(SYS_exit, 0);
      } else if (write(told[1], &thread, sizeof(thread)) != sizeof(thread)) {
        _exit(2);
      }
      for (;;) pause();
    }
    close(told[1]);
    if (fPid < 0 || !caller_detail::ReadWithin(told[0], &fThread, sizeof(fThread))) {
      End();
      fPid = -1;
    }
    close(told[0]);
    // Its first thread's end shows in that thread's state.
    const auto firstThreadEnded = [this] {
      return caller_detail::Read("/proc/" + std::to_string(fPid) + "/stat").find(") Z ") != std::string::npos;
    };
    // A process that ended is one once every thread of it has (a runtime's
    // own thread, as the thread checker's, goes a little after the first).
    const auto everyThreadEnded = [this, firstThreadEnded] {
      std::error_code error;
      const std::filesystem::directory_iterator threads("/proc/" + std::to_string(fPid) + "/task", error);
      return firstThreadEnded() && !error && std::distance(threads, std::filesystem::directory_iterator()) == 1;
    };
    if (fPid > 0 && inShape == Shape::kEnds && !Eventually(everyThreadEnded)) {
      End();
      fPid = -1;
    }
    if (fPid > 0 && inShape == Shape::kFirstThreadEnds && !Eventually(firstThreadEnded)) {
      End();
      fPid = -1;
    }
  }
  ~UsersProcess() { End(); }
  UsersProcess(const UsersProcess&) = delete;
  UsersProcess& operator=(const UsersProcess&) = delete;

  pid_t Pid() const { return fPid; }
  pid_t ThreadId() const { return fThread; }
  // Ends it (when it still runs) and collects it.
  void End() {
    if (fPid <= 0 || fCollected) return;
    kill(fPid, SIGKILL);
    while (waitpid(fPid, nullptr, 0) < 0 && errno == EINTR) {
    }
    fCollected = true;
  }

 private:
  static void* Sleeper(void* inTold) {
    const int* told = static_cast<const int*>(inTold);
    const pid_t thread = static_cast<pid_t>(syscall(SYS_gettid));
    if (write(told[1], &thread, sizeof(thread)) != sizeof(thread)) _exit(2);
    for (;;) pause();
    return nullptr;
  }

  pid_t fPid = -1;
  pid_t fThread = -1;
  bool fCollected = false;
};

// What AskedRun's tool of root's runs on.
inline constexpr const char* kPython = "/usr/bin/python3";

// A run asked for through a chain of processes: the first (the caller)
// forks the second and takes its identity, and so on down to the last,
// which keeps root's identity as sudo does, starts the run once told to
// (Start), and waits for it. The processes above the last sleep until the
// test ends them. The run's words hold "--pid={caller}" where the caller's
// id goes; its standard output is a pipe the test reads (WaitForOutput),
// its input /dev/null, its error output the file inErrors.
//
// The caller runs in inCallersEnvironment, with inCallersState, the others
// above the last in none. With inLastExecutedBy, the last is a tool of root's that this user
// executed, as a set-user-ID one is: it executes (python3 -I, kPython) with
// the user as its real user and root as its effective one, and then takes
// root wholly.
class AskedRun {
 public:
  AskedRun(const std::vector<TestIdentity>& inChain, std::vector<std::string> inRun,
           std::vector<std::string> inEnvironment, const std::string& inErrors,
           std::optional<uid_t> inLastExecutedBy = std::nullopt, std::vector<std::string> inCallersEnvironment = {},
           const CallerState& inCallersState = {})
      : fRun(std::move(inRun)), fEnvironment(std::move(inEnvironment)),
        fCallersEnvironment(std::move(inCallersEnvironment)) {
    constexpr const char* kMark = "--pid={caller}";
    for (std::string& word : fRun) {
      // Room for any process id, written after the fork.
      if (word == kMark) {
        word.resize(32, '\0');
        fPidWord = &word;
      }
    }
    int pids[2], go[2], ended[2], output[2];
    if (pipe2(pids, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0 || pipe2(ended, O_CLOEXEC) != 0 ||
        pipe2(output, O_CLOEXEC) != 0)
      return;
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int errors = open(inErrors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char*> runWords, environmentWords;
    char* const* run = caller_detail::Words(fRun, runWords);
    char* const* environment = caller_detail::Words(fEnvironment, environmentWords);
    std::vector<char*> callersWords;
    char* const* callers = caller_detail::Words(fCallersEnvironment, callersWords);
    // The tool's words: the descriptors it starts the run with, then the run's.
    std::vector<std::string> tool = {"python3", "-I", "-c", kToolScript};
    for (const int fd : {go[0], ended[1], output[1], errors, null}) tool.push_back(std::to_string(fd));
    std::vector<char*> toolWords;
    for (std::string& word : tool) toolWords.push_back(word.data());
    toolWords.insert(toolWords.end(), runWords.begin(), runWords.end());
    std::string sleepPath = "/bin/sleep", sleepName = "sleep", seconds = "300";
    char* const sleepWords[] = {sleepName.data(), seconds.data(), nullptr};
    // The other sleepers' own: nothing the run's environment names is loaded.
    char* const noEnvironment[] = {nullptr};
    const pid_t top = fork();
    if (top == 0) {
      pid_t caller = getpid();
      for (size_t at = 0;; ++at) {
        const pid_t self = getpid();
        if (write(pids[1], &self, sizeof(self)) != sizeof(self)) _exit(2);
        if (at + 1 < inChain.size()) {
          // The next one first: once this one is not root, the next could
          // not be.
          const pid_t next = fork();
          if (next < 0) _exit(2);
          if (next > 0) {
            if (at == 0 && !caller_detail::Take(inCallersState)) _exit(124);
            if (!caller_detail::Become(inChain[at])) _exit(125);
            execve(sleepPath.c_str(), sleepWords, at == 0 ? callers : noEnvironment);
            _exit(127);
          }
          continue;
        }
        // The last: root's, as sudo is.
        if (inLastExecutedBy) {
          if (fPidWord != nullptr) WritePidWord(*fPidWord, caller);
          for (const int fd : {go[0], ended[1], output[1], errors, null}) {
            if (fcntl(fd, F_SETFD, 0) != 0) _exit(126);
          }
          if (setresuid(*inLastExecutedBy, 0, 0) != 0) _exit(125);
          execve(kPython, toolWords.data(), environment);
          _exit(127);
        }
        char told = 0;
        if (read(go[0], &told, 1) != 1) _exit(2);
        if (fPidWord != nullptr) WritePidWord(*fPidWord, caller);
        const pid_t started = fork();
        if (started == 0) {
          if (dup2(null, 0) < 0 || dup2(output[1], 1) < 0 || dup2(errors, 2) < 0) _exit(126);
          execve(run[0], run, environment);
          _exit(127);
        }
        int status = -1;
        while (started > 0 && waitpid(started, &status, 0) < 0 && errno == EINTR) {
        }
        const int code = started > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (write(ended[1], &code, sizeof(code)) != sizeof(code)) _exit(2);
        _exit(0);
      }
    }
    fTop = top;
    close(pids[1]);
    close(go[0]);
    close(ended[1]);
    close(output[1]);
    if (null >= 0) close(null);
    if (errors >= 0) close(errors);
    fGo = go[1];
    fEnded = ended[0];
    fOutput = output[0];
    for (size_t at = 0; top > 0 && at < inChain.size(); ++at) {
      pid_t pid = -1;
      if (!caller_detail::ReadWithin(pids[0], &pid, sizeof(pid))) break;
      fPids.push_back(pid);
      // Held while its parent has not collected it, so that a signal never
      // reaches another process given its id later.
      fHandles.push_back(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    }
    close(pids[0]);
    fChain = inChain;
  }
  ~AskedRun() {
    // The sleepers end only so; the last, when the run never ended.
    for (int handle : fHandles) {
      if (handle >= 0) syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
    }
    if (fTop > 0 && !fCallerGone) waitpid(fTop, nullptr, 0);
    for (int fd : fHandles) {
      if (fd >= 0) close(fd);
    }
    for (int fd : {fGo, fEnded, fOutput}) {
      if (fd >= 0) close(fd);
    }
  }
  AskedRun(const AskedRun&) = delete;
  AskedRun& operator=(const AskedRun&) = delete;

  // The processes of the chain, the caller first; fewer when they were not
  // all made.
  const std::vector<pid_t>& Processes() const { return fPids; }

  // Once every process above the last runs as its user (and the sleep it
  // runs), lets the last start the run. False when the chain never got
  // there.
  bool Start() {
    if (fPids.size() != fChain.size() || fGo < 0) return false;
    std::error_code error;
    const std::string sleep = std::filesystem::canonical("/bin/sleep", error);
    for (size_t at = 0; at + 1 < fChain.size(); ++at) {
      if (!Eventually([&] { return caller_detail::RunsAs(fPids[at], fChain[at].fUser, sleep.c_str()); }))
        return false;
    }
    const char go = 1;
    return write(fGo, &go, 1) == 1;
  }

  // Reads the run's output until it holds the text (false once the output
  // stalls for the patience).
  bool WaitForOutput(const std::string& inText) {
    while (fRead.find(inText) == std::string::npos) {
      char block[512];
      const ssize_t got = caller_detail::ReadSoon(fOutput, block, sizeof(block));
      if (got <= 0) return false;
      fRead.append(block, static_cast<size_t>(got));
    }
    return true;
  }

  // The caller quits (killed), and is collected.
  void QuitCaller() {
    if (fPids.empty() || fCallerGone) return;
    kill(fPids.front(), SIGKILL);
    waitpid(fTop, nullptr, 0);
    fCallerGone = true;
  }

  // The run's exit code once it ended; nullopt when it did not within the
  // patience (or was killed).
  std::optional<int> WaitForRun() {
    int code = -1;
    if (fEnded < 0 || !caller_detail::ReadWithin(fEnded, &code, sizeof(code)) || code < 0) return std::nullopt;
    return code;
  }

 private:
  // "--pid=<id>" into the room kept for it: no allocation after a fork.
  static void WritePidWord(std::string& ioWord, pid_t inPid) {
    char digits[24];
    const size_t count = caller_detail::DecimalText(inPid, digits);
    char* at = ioWord.data();
    for (const char* prefix = "--pid="; *prefix != 0;) *at++ = *prefix++;
    for (size_t i = 0; i < count; ++i) *at++ = digits[i];
    *at = '\0';
  }

  // The tool's program: it takes root wholly, waits for the go, runs the
  // run with the descriptors given, and writes its exit code.
  static constexpr const char* kToolScript =
      "import os, sys\n"
      "os.setgroups([]); os.setresgid(0, 0, 0); os.setresuid(0, 0, 0)\n"
      "go, ended, out, err, null = (int(a) for a in sys.argv[1:6])\n"
      "for fd in (go, ended, out, err, null): os.set_inheritable(fd, False)\n"
      "os.read(go, 1)\n"
      "run = os.fork()\n"
      "if run == 0:\n"
      "    os.dup2(null, 0); os.dup2(out, 1); os.dup2(err, 2)\n"
      "    os.execv(sys.argv[6], sys.argv[6:])\n"
      "status = os.waitpid(run, 0)[1]\n"
      "code = os.WEXITSTATUS(status) if os.WIFEXITED(status) else -1\n"
      "os.write(ended, code.to_bytes(4, sys.byteorder, signed=True))\n";

  std::vector<std::string> fRun;
  std::vector<std::string> fEnvironment;
  std::vector<std::string> fCallersEnvironment;
  std::string* fPidWord = nullptr;
  std::vector<TestIdentity> fChain;
  std::vector<pid_t> fPids;
  std::vector<int> fHandles;
  pid_t fTop = -1;
  int fGo = -1;
  int fEnded = -1;
  int fOutput = -1;
  std::string fRead;
  bool fCallerGone = false;
};

}  // namespace qorv::testing
