#pragma once
// Child processes on Linux: start one with posix_spawn, exchange bytes with
// it through pipes, wait for its end. This is the one road by which the
// toolbox starts a program (the process launcher, notices' dialogs, the
// file manager's opener, the restart helper), so that every child is made
// alike. A child leads a process group of its own unless asked to stay in
// its parent's (or a session of its own when asked), starts with default
// signal dispositions and an empty signal mask, and receives only its three
// standard descriptors: every other descriptor of the parent is closed in
// it. The parent's ends of the pipes are
// close-on-exec and non-blocking, so that no other child inherits them and
// every wait happens in poll(), never in a spinning loop. Writing to a child
// that closed its input gives EPIPE, never SIGPIPE.
//
// Unlike the original platform's spawn, glibc's posix_spawn reports a
// program that cannot be executed as its own result, so no start-check pipe
// is needed.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::platform {

using SpawnClock = std::chrono::steady_clock;
using SpawnDeadline = std::optional<SpawnClock::time_point>;

// What to start. Texts are UTF-8 without NUL bytes.
struct SpawnRequest {
  std::string fProgram;                 // the path executed
  std::vector<std::string> fArguments;  // element 0 is the program as named
  // "NAME=value" texts; nullopt passes the parent's environment.
  std::optional<std::vector<std::string>> fEnvironment;
  std::string fWorkingFolder;  // empty: the parent's
  bool fPipeInput = true;      // otherwise standard input is the parent's
  bool fPipeOutput = true;     // standard output and error; otherwise the parent's
  bool fNullUnpiped = false;   // streams not piped are /dev/null, not the parent's
  // Otherwise the child stays in the parent's group, so that the signals of
  // the parent's terminal (an interrupt, a hang-up) reach both.
  bool fOwnProcessGroup = true;
  // The child leads a session (and a group) of its own, away from the
  // parent's terminal and its signals, whatever fOwnProcessGroup says.
  bool fNewSession = false;
};

// A started child and the parent's ends of its pipes (-1 when not piped).
struct SpawnedChild {
  pid_t fPid = -1;
  int fInput = -1;
  int fOutput = -1;
  int fError = -1;
};

// A child that goes its own way: no pipes, its standard streams on
// /dev/null, leading a session of its own away from this process's
// terminal and its signals.
SpawnRequest DetachedRequest(std::string inProgram, std::vector<std::string> inArguments,
                             std::optional<std::vector<std::string>> inEnvironment);

// Starts the child; 0, or an errno value with nothing left open.
int Spawn(const SpawnRequest& inRequest, SpawnedChild& outChild);

// The status a launcher reports for a waitpid status: the exit code of a
// child that exited, -127 for one ended by a signal, 0 otherwise.
int ExitStatusOfWaitStatus(int inWaitStatus);

enum class ChildState {
  kRunning,  // still running, or stopped
  kEnded,    // ended and reaped now; the status is set
  kGone      // waitpid fails: reaped elsewhere or never ours
};
// Looks without waiting.
ChildState PollChild(pid_t inPid, int* outWaitStatus);
// Waits until the child ends or the deadline passes (none: without limit),
// in poll() on a process descriptor where the kernel has them. kRunning when
// the deadline passed first.
ChildState WaitForChild(pid_t inPid, const SpawnDeadline& inDeadline, int* outWaitStatus);

// The deadline inMilliseconds from now.
inline SpawnDeadline DeadlineAfter(int inMilliseconds) {
  return SpawnClock::now() + std::chrono::milliseconds(inMilliseconds);
}

// Writes every byte to a non-blocking descriptor, waiting in poll() while
// the pipe is full, until the deadline. The bytes written; fewer when the
// reader went (EPIPE) or the deadline passed; -1 on another failure.
ssize_t WriteAll(int inFD, const void* inData, size_t inSize, const SpawnDeadline& inDeadline);

// What the exchange hands on: stream 1 is standard output, 2 standard error.
using ChildBytes = std::function<void(int inStream, const char* inData, size_t inSize)>;

// Writes inData to the child's input (when ioInput is not -1) and then
// closes it, while reading its output and error until both end, blocked in
// poll() in between. The read descriptors stay open. False when the
// deadline passed first.
bool ExchangeWithChild(int& ioInput, std::string_view inData, int inOutput, int inError, const ChildBytes& inBytes,
                       const SpawnDeadline& inDeadline);

// The environment of a desktop helper (a notice's dialog, the file
// manager's opener): nullopt, the parent's own, unless the effective user is
// root. For root, only the display's variables (DISPLAY, WAYLAND_DISPLAY,
// XAUTHORITY), the locale's (LANG, LANGUAGE, LC_*; not one that names a
// path) and PATH set to the system's, so that nothing else a caller's
// environment holds (modules, preloads, library paths, a browser, a home,
// mime settings) chooses code or files for a program run as root.
std::optional<std::vector<std::string>> DesktopHelperEnvironment();

// Closes the descriptor when it is open and sets it to -1.
void CloseDescriptor(int& ioFD);

// Closes every descriptor above the three standard ones: a program calls it
// first thing, to let go of what its caller handed it (files, locks,
// sockets) before it opens anything of its own.
void CloseInheritedDescriptors();

// Opens /dev/null on each of the three standard descriptors the caller left
// closed, as the C library does for a set-id program: else the first file
// the program opens would take its number, to be read as its input or
// written to as its output. False when /dev/null cannot be opened.
bool OpenClosedStandardDescriptors();

}  // namespace qorv::platform
