/*
 * Starts one child program at a time, exchanges bytes with it over pipes and brings it to an end.
 * Start turns the stored settings into bytes, spawns, and notes the pid and the start time, from
 * which _Deadline derives the one time limit that waits, writes and exchanges go by. When that
 * limit passes, _EnforceDeadline only kills the child's group; a later poll or wait reaps the
 * child and records its end through _Ended. fRunning stays true until then, or until Shutdown
 * gives the child up. A child given up alive goes into a process-wide set that a later Start of
 * any launcher sweeps.
 */
#include "app/mac/XPosixProcessLauncher.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <type_traits>

#include "files/VFilePath.h"
#include "files/mac/XMacFile.h"
#include "platform/PlatformProcesses.h"
#include "platform/PlatformSpawn.h"

// The header holds the spawn's clock and handler without the platform's.
static_assert(std::is_same_v<qorv::platform::SpawnClock, std::chrono::steady_clock>);
static_assert(std::is_same_v<qorv::platform::ChildBytes, qorv::XPosixProcessLauncher::ChildBytes>);

namespace qorv {

namespace {

// Children that Shutdown left running without waiting; a later Start reaps
// those that ended.
std::mutex sWatchedLock;
// Shared by all launchers of the process, hence the lock. An ended child stays a zombie until
// somebody waits for it, so its pid must be kept here for a later poll.
std::set<pid_t> sWatched;

// Polls each pid once: one still running stays, one that ended or is gone is dropped. erase
// returns the next iterator, so only the running branch advances it.
void SweepWatchedChildren() {
  std::lock_guard<std::mutex> lock(sWatchedLock);
  for (auto it = sWatched.begin(); it != sWatched.end();) {
    if (platform::PollChild(*it, nullptr) == platform::ChildState::kRunning)
      ++it;
    else
      it = sWatched.erase(it);
  }
}

void WatchChild(pid_t inPid) {
  std::lock_guard<std::mutex> lock(sWatchedLock);
  sWatched.insert(inPid);
}

// The bytes of the text: UTF-8, and any byte a file name or an argument
// kept as the file layer keeps it (XMacFile::GetTextFromPosixBytes), so
// that paths reach the child as they were given; false for a NUL, which no
// argument, path or variable of a child can carry, or a text no bytes give.
bool ToBytes(const VString& inText, std::string& outText) {
  outText.clear();
  // A C string ends at its first NUL, so an argument with one inside would reach the child cut
  // short.
  return XMacFile::GetPosixBytesFromText(inText, outText) && outText.find('\0') == std::string::npos;
}

// The program's path: its bytes; a text no bytes give stays UTF-8, for
// Start to refuse.
std::string ProgramPath(const VString& inText) {
  std::string bytes;
  return XMacFile::GetPosixBytesFromText(inText, bytes) ? bytes : to_string(inText);
}

// Raises the error and hands the same one back, so a caller can write return Failure(errno).
VError Failure(int inErrno) { return vThrowError(MakePosixVError(inErrno)); }

}  // namespace

// fChild is made once and never replaced, so the methods use it unchecked, even before the first
// Start. Constructor and destructor stand here because the header only declares SpawnedChild, and
// unique_ptr needs the whole type to delete it.
XPosixProcessLauncher::XPosixProcessLauncher() : fChild(std::make_unique<platform::SpawnedChild>()) {}

XPosixProcessLauncher::~XPosixProcessLauncher() {
  // With a wait time-out above zero this Shutdown waits for the child, so destroying a launcher
  // can block until the child ends or its time is up.
  if (fRunning && IsRunning()) Shutdown(false, false);
  _CloseAll();
}

void XPosixProcessLauncher::SetDefaultDirectory(const VFilePath& inFolder) {
  // The path's own bytes, whatever they are; none for a path without them.
  if (!inFolder.IsValid() || inFolder.IsEmpty() || !XMacFile::GetPosixBytesFromFilePath(inFolder, fWorkingFolder))
    fWorkingFolder.clear();
}

void XPosixProcessLauncher::SetEnvironmentVariable(const VString& inName, const VString& inValue) {
  if (!inName.IsEmpty()) fEnvironment[inName] = inValue;
}

// Keeps argument zero in step with the program. Call it before AddArgument: an argument added to
// an empty list first would sit in slot zero and be replaced here.
void XPosixProcessLauncher::SetBinaryPath(const VString& inPath) {
  fBinaryPath = ProgramPath(inPath);
  if (fArguments.empty())
    fArguments.push_back(inPath);
  else
    fArguments[0] = inPath;
}

// The first word serves both as program and as argument zero. A line without words clears the
// arguments but leaves the earlier program path.
void XPosixProcessLauncher::CreateArgumentsFromFullCommandLine(const VString& inCommandLine) {
  fArguments.clear();
  VProcessLauncher::SplitCommandLine(inCommandLine, fArguments);
  if (!fArguments.empty()) fBinaryPath = ProgramPath(fArguments[0]);
}

void XPosixProcessLauncher::AddArgument(const VString& inArgument) {
  if (!inArgument.IsEmpty()) fArguments.push_back(inArgument);
}

// The settings are checked before anything of the last run is touched, so a Start refused for a
// bad argument or an unknown program leaves the old pid, exit status and pipes as they were.
VError XPosixProcessLauncher::Start(const VProcessLauncher::Environment& inEnvironment) {
  // fRunning falls only when an end is noticed, so after a child exits, IsRunning or Shutdown must
  // have seen it before a new Start is accepted.
  if (fRunning) return vThrowError(VE_INVALID_PARAMETER);
  platform::SpawnRequest request;
  const char* path = std::getenv("PATH");
  if (path == nullptr) path = std::getenv("path");
  // The search goes along our own PATH, not along one set in inEnvironment.
  request.fProgram = platform::FindProgram(fBinaryPath, path != nullptr ? path : "");
  if (request.fProgram.empty()) return Failure(ENOENT);
  if (request.fProgram.find('\0') != std::string::npos) return Failure(EINVAL);
  // A relative path names a file of our folder, not of the child's.
  if (!fWorkingFolder.empty() && request.fProgram[0] != '/') {
    // With a null buffer getcwd allocates the result, which is freed below. For example,
    // "bin/tool" started from "/home/u" becomes "/home/u/bin/tool", which still holds after the
    // child changes folder.
    char* here = getcwd(nullptr, 0);
    if (here == nullptr) return Failure(errno);
    request.fProgram = std::string(here) + "/" + request.fProgram;
    std::free(here);
  }

  // Argument zero is then the path as it was set, not the one found along PATH.
  if (fArguments.empty()) request.fArguments.push_back(fBinaryPath);
  for (const VString& argument : fArguments) {
    request.fArguments.emplace_back();
    if (!ToBytes(argument, request.fArguments.back())) return Failure(EINVAL);
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : inEnvironment) {
    std::string entry;
    std::string text;
    // SetEnvironmentVariables and a caller's own map are not filtered as SetEnvironmentVariable
    // is, so an empty name can still turn up here.
    if (name.IsEmpty()) continue;
    // A '=' in a name would move the split: name "A=B" with value "c" gives "A=B=c", which reads
    // as A with the value "B=c".
    if (!ToBytes(name, entry) || entry.find('=') != std::string::npos || !ToBytes(value, text)) return Failure(EINVAL);
    entries.push_back(entry + "=" + text);
  }
  if (!entries.empty()) request.fEnvironment = std::move(entries);
  request.fWorkingFolder = fWorkingFolder;
  request.fPipeInput = fRedirectInput;
  request.fPipeOutput = fRedirectOutput;

  SweepWatchedChildren();
  // The last run's pipes must be closed before Spawn fills the same fChild, or their descriptors
  // would be lost while open.
  _CloseAll();
  if (const int failure = platform::Spawn(request, *fChild); failure != 0) {
    fRunning = false;
    return Failure(failure);
  }
  fPid = fChild->fPid;
  fRunning = true;
  fTimedOut = false;
  fExitStatus = 0;
  // The time-out counts from here, once for the whole run and not anew for each wait.
  fStarted = platform::SpawnClock::now();
  return VE_OK;
}

// With a time-out of 2000, every wait of the run ends two seconds after fStarted, however many
// there are. Zero, a negative value and kWaitWithoutLimit or more give no deadline.
platform::SpawnDeadline XPosixProcessLauncher::_Deadline() const {
  if (fWaitTimeout <= 0 || fWaitTimeout >= VProcessLauncher::kWaitWithoutLimit) return std::nullopt;
  return fStarted + std::chrono::milliseconds(fWaitTimeout);
}

// Kills once per run, since fTimedOut stops a second pass. It does not reap: the caller still has
// to poll or wait before fRunning falls.
void XPosixProcessLauncher::_EnforceDeadline() {
  if (!fRunning || fTimedOut) return;
  const platform::SpawnDeadline deadline = _Deadline();
  if (!deadline || platform::SpawnClock::now() < *deadline) return;
  fTimedOut = true;
  // The child is not reaped yet, so its id still names its group.
  killpg(fPid, SIGKILL);
}

void XPosixProcessLauncher::_Ended(int inWaitStatus) {
  fExitStatus = platform::ExitStatusOfWaitStatus(inWaitStatus);
  fRunning = false;
}

// Also reaps the child, so polling it is enough to collect the exit status. Just after a time-out
// kill it may answer true once more, until the child is really gone.
bool XPosixProcessLauncher::IsRunning() {
  if (!fRunning) return false;
  _EnforceDeadline();
  int status = 0;
  switch (platform::PollChild(fPid, &status)) {
    case platform::ChildState::kRunning:
      break;
    case platform::ChildState::kEnded:
      _Ended(status);
      break;
    // Its status can no longer be had, so the end is recorded with a wait status of 0.
    case platform::ChildState::kGone:
      _Ended(0);
      break;
  }
  return fRunning;
}

int XPosixProcessLauncher::WriteToChild(const void* inData, unsigned int inSize, bool inCloseAfter) {
  if (!fRunning || fChild->fInput < 0) return -1;
  const ssize_t written = platform::WriteAll(fChild->fInput, inData, inSize, _Deadline());
  // Closing gives the child its end of input, which a filter that reads everything first needs
  // before it answers.
  if (inCloseAfter) CloseStandardInput();
  _EnforceDeadline();
  return static_cast<int>(written);
}

// Returns 1 for output, 2 for errors, 3 for both and 4 when the end of the child was seen; 0 means
// nothing yet, a time-out or a failed wait.
int XPosixProcessLauncher::WaitForData() {
  pollfd fds[2];
  nfds_t count = 0;
  for (int fd : {fChild->fOutput, fChild->fError}) {
    if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
  }
  const platform::SpawnDeadline deadline = _Deadline();
  if (count == 0) {
    // Nothing to read: the only thing to wait for is the end.
    if (!fRunning) return 0;
    int status = 0;
    platform::ChildState state = platform::WaitForChild(fPid, deadline, &status);
    // Time is up: after the kill, which a process cannot catch, the second wait needs no limit and
    // collects the status.
    if (state == platform::ChildState::kRunning) {
      _EnforceDeadline();
      state = platform::WaitForChild(fPid, std::nullopt, &status);
    }
    _Ended(state == platform::ChildState::kEnded ? status : 0);
    return 4;
  }
  // The end of a child interrupts the wait when the process catches SIGCHLD.
  sigset_t mask;
  // With a null new set this only reads the thread's mask. ppoll swaps in the copy without SIGCHLD
  // as it starts to wait, so a signal the thread held blocked until then interrupts the call
  // instead of being missed.
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  sigdelset(&mask, SIGCHLD);
  timespec timeout = {0, 0};
  if (deadline) {
    // ppoll refuses a negative time, so a deadline already past becomes zero. The rest is split,
    // as tv_nsec must stay below one billion: 2.5 seconds gives 2 and 500000000.
    const auto left = std::max(*deadline - platform::SpawnClock::now(), platform::SpawnClock::duration::zero());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    timeout.tv_sec = static_cast<time_t>(seconds.count());
    timeout.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count());
  }
  const int ready = ppoll(fds, count, deadline ? &timeout : nullptr, &mask);
  // Any caught signal can interrupt the wait, so 4 is returned only if the poll confirms the end.
  if (ready < 0) return errno == EINTR && !IsRunning() ? 4 : 0;
  if (ready == 0) {
    _EnforceDeadline();
    return 0;
  }
  int bits = 0;
  for (nfds_t i = 0; i < count; ++i) {
    // revents also reports a hang-up, so a stream at its end counts as ready and the next read
    // answers -1.
    if (fds[i].revents == 0) continue;
    bits |= fds[i].fd == fChild->fOutput ? 1 : 2;
  }
  return bits;
}

long XPosixProcessLauncher::_Read(int inFD, char* outBuffer, long inSize) {
  if (outBuffer == nullptr || inSize <= 0 || inFD < 0) return -1;
  const ssize_t got = read(inFD, outBuffer, static_cast<size_t>(inSize));
  if (got > 0) return got;
  // End of file becomes -1, because 0 tells the caller to try again.
  if (got == 0) return -1;
  if (errno != EAGAIN && errno != EINTR) return -1;
  // Nothing yet: give the child its turn, and its time-out a look.
  _EnforceDeadline();
  sched_yield();
  return 0;
}

void XPosixProcessLauncher::CloseStandardInput() { platform::CloseDescriptor(fChild->fInput); }

long XPosixProcessLauncher::ReadFromChild(char* outBuffer, long inSize) {
  return _Read(fChild->fOutput, outBuffer, inSize);
}

long XPosixProcessLauncher::ReadErrorFromChild(char* outBuffer, long inSize) {
  return _Read(fChild->fError, outBuffer, inSize);
}

void XPosixProcessLauncher::Exchange(std::string_view inInput, const ChildBytes& inBytes) {
  // Without a handler only the input is fed; both output streams are passed as -1 and stay unread.
  const bool read = static_cast<bool>(inBytes);
  if (!platform::ExchangeWithChild(fChild->fInput, inInput, read ? fChild->fOutput : -1, read ? fChild->fError : -1,
                                   inBytes, _Deadline()))
    _EnforceDeadline();
}

VError XPosixProcessLauncher::ReadFromChildAndShutdown(const VProcessLauncher::BytesHandler& inOnOutput,
                                                       const VProcessLauncher::BytesHandler& inOnError) {
  // A launcher told not to wait reads only what is there already.
  const platform::SpawnDeadline deadline = fWaitTimeout == 0 ? platform::SpawnClock::now() : _Deadline();
  // The child's own input is neither fed nor closed here, so a child that reads to the end of its
  // input needs CloseStandardInput first.
  int noInput = -1;
  const bool ended = platform::ExchangeWithChild(
      noInput, std::string_view(), fChild->fOutput, fChild->fError,
      [&](int inStream, const char* inData, size_t inSize) {
        const VProcessLauncher::BytesHandler& handler = inStream == 1 ? inOnOutput : inOnError;
        // Bytes without a handler are read and dropped, so that a full pipe does not block the
        // child.
        if (handler) handler(inData, inSize);
      },
      deadline);
  // With a wait time-out of 0 there is no deadline, so this kills nothing and Shutdown gives the
  // child up alive.
  if (!ended) _EnforceDeadline();
  return Shutdown(false, false);
}

bool XPosixProcessLauncher::_TerminateIndependantChildProcess(int inSignal, int inMilliseconds, bool inToGroup) {
  // ESRCH counts as ended, but fRunning is left for the caller to settle.
  if ((inToGroup ? killpg(fPid, inSignal) : kill(fPid, inSignal)) != 0) return errno == ESRCH;
  int status = 0;
  switch (platform::WaitForChild(fPid, platform::DeadlineAfter(inMilliseconds > 0 ? inMilliseconds : 30), &status)) {
    case platform::ChildState::kRunning:
      return false;
    case platform::ChildState::kEnded:
      _Ended(status);
      return true;
    case platform::ChildState::kGone:
      _Ended(0);
      return true;
  }
  return false;
}

VError XPosixProcessLauncher::Shutdown(bool inForce, bool inKillTree) {
  // Time a stopped child gets to go at each signal.
  constexpr int kStopWait = 5000;
  int status = 0;
  // With a positive time-out the child has ended after this block, so inForce matters only for a
  // launcher told not to wait.
  if (fWaitTimeout > 0 && fRunning) {
    platform::ChildState state = platform::WaitForChild(fPid, _Deadline(), &status);
    if (state == platform::ChildState::kRunning) {
      _EnforceDeadline();
      state = platform::WaitForChild(fPid, std::nullopt, &status);
    }
    _Ended(state == platform::ChildState::kEnded ? status : 0);
  }
  const VError result = fTimedOut ? vThrowError(VE_PROCESS_TIMED_OUT) : VE_OK;
  if (fRunning) IsRunning();
  if (fRunning) {
    platform::CloseDescriptor(fChild->fOutput);
    platform::CloseDescriptor(fChild->fError);
    platform::CloseDescriptor(fChild->fInput);
    if (inForce) {
      // SIGTERM, SIGQUIT and SIGKILL get up to 5000 ms each, so a forced stop can take some 15
      // seconds.
      if (!_TerminateIndependantChildProcess(SIGTERM, kStopWait, false) &&
          !_TerminateIndependantChildProcess(SIGQUIT, kStopWait, false))
        _TerminateIndependantChildProcess(SIGKILL, kStopWait, false);
      IsRunning();
    } else {
      int seen = 0;
      const platform::ChildState state = platform::PollChild(fPid, &seen);
      // Polled again, as the child may have ended since; if it still runs, a later Start has to
      // reap it.
      if (state == platform::ChildState::kRunning)
        WatchChild(fPid);
      else
        _Ended(state == platform::ChildState::kEnded ? seen : 0);
    }
    fRunning = false;
  }
  // Needs both the argument and EnableProcessTreeKill. Before any Start fPid is 0, which killpg
  // would take as our own group.
  if (inKillTree && fProcessTreeKill && fPid > 0) killpg(fPid, SIGKILL);
  return result;
}

void XPosixProcessLauncher::_CloseAll() {
  platform::CloseDescriptor(fChild->fInput);
  platform::CloseDescriptor(fChild->fOutput);
  platform::CloseDescriptor(fChild->fError);
}

}  // namespace qorv
