#pragma once
// The process probe (tests/programs/process_probe.cpp) run as a child: its
// standard output and error caught through pipes, signals sent by its
// process id, and never a long wait: a child that outlives the time given
// is killed.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace qorv::testing {

class ProbeRun {
 public:
  static constexpr int kPatienceMs = 30000;

  explicit ProbeRun(const std::vector<std::string>& inArguments, const std::string& inProgram = QORV_PROCESS_PROBE) {
    int output[2];
    int error[2];
    if (pipe2(output, O_CLOEXEC) != 0) return;
    if (pipe2(error, O_CLOEXEC) != 0) {
      close(output[0]);
      close(output[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);
    // The child starts as from a shell: no signal held back or ignored.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> texts{inProgram};
    texts.insert(texts.end(), inArguments.begin(), inArguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    if (posix_spawn(&fPid, inProgram.c_str(), &actions, &attributes, argv.data(), environ) != 0) fPid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    close(error[1]);
    fStreams[0] = {output[0], {}};
    fStreams[1] = {error[0], {}};
  }

  ~ProbeRun() {
    if (fPid > 0 && !fEnded) {
      kill(fPid, SIGKILL);
      Wait();
    }
    for (Stream& stream : fStreams) {
      if (stream.fDescriptor >= 0) close(stream.fDescriptor);
    }
  }
  ProbeRun(const ProbeRun&) = delete;
  ProbeRun& operator=(const ProbeRun&) = delete;

  bool Started() const { return fPid > 0; }
  pid_t GetPid() const { return fPid; }

  // Reads until the output (or the error) holds the line; false when it
  // never comes.
  bool WaitForLine(const std::string& inLine, bool inOnError = false) {
    const std::string& text = fStreams[inOnError ? 1 : 0].fText;
    const std::string wanted = inLine + "\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (text.find(wanted) == std::string::npos) {
      if (!_ReadSome(deadline)) return text.find(wanted) != std::string::npos;
    }
    return true;
  }

  void Signal(int inSignal) const {
    if (fPid > 0) kill(fPid, inSignal);
  }

  // Reads both streams to their end and reaps the child; its wait status.
  // A child still there after the patience is killed first.
  int Wait() {
    if (fPid <= 0) return -1;
    if (fEnded) return fStatus;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (_ReadSome(deadline)) {
    }
    if (std::chrono::steady_clock::now() >= deadline) kill(fPid, SIGKILL);
    while (waitpid(fPid, &fStatus, 0) < 0 && errno == EINTR) {
    }
    fEnded = true;
    return fStatus;
  }

  const std::string& Output() const { return fStreams[0].fText; }
  const std::string& Error() const { return fStreams[1].fText; }

 private:
  struct Stream {
    int fDescriptor = -1;
    std::string fText;
  };

  // One read from a stream that has something; false once both streams
  // ended or the deadline passed.
  bool _ReadSome(std::chrono::steady_clock::time_point inDeadline) {
    pollfd polled[2];
    nfds_t count = 0;
    for (Stream& stream : fStreams) {
      if (stream.fDescriptor >= 0) polled[count++] = {stream.fDescriptor, POLLIN, 0};
    }
    if (count == 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(inDeadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    const int ready = poll(polled, count, static_cast<int>(left));
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return false;
    for (nfds_t i = 0; i < count; ++i) {
      if (polled[i].revents == 0) continue;
      for (Stream& stream : fStreams) {
        if (stream.fDescriptor != polled[i].fd) continue;
        char block[4096];
        const ssize_t got = read(stream.fDescriptor, block, sizeof(block));
        if (got > 0) {
          stream.fText.append(block, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          close(stream.fDescriptor);
          stream.fDescriptor = -1;
        }
      }
    }
    return true;
  }

  pid_t fPid = -1;
  bool fEnded = false;
  int fStatus = 0;
  Stream fStreams[2];
};

}  // namespace qorv::testing
