#include "app/mac/XPosixProcessIPC.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "app/VProcess.h"
#include "platform/PlatformQuitRequest.h"
#include "runtime/VTask.h"

namespace qorv {

namespace {

constexpr char kQuitByte = 'q';
constexpr char kStopByte = 's';
constexpr char kCtrlCLine[] = "\n (ctrl-c has been received - quit)\n\n";

// Made once and kept for the life of the program, so that a handler never
// writes into a descriptor that was closed meanwhile and may name another
// file by then. Both ends are non-blocking: a handler never waits.
int sQuitPipe[2] = {-1, -1};
std::once_flag sQuitPipeOnce;

// A process object listens: the handlers pass the signals on.
std::atomic<bool> sListening{false};

// Standard output as it was when the handlers were installed. The ctrl-c
// line goes there only, never into a file that took descriptor 1 after the
// program closed its standard streams.
std::atomic<bool> sStdoutKnown{false};
std::atomic<dev_t> sStdoutDevice{0};
std::atomic<ino_t> sStdoutInode{0};

void RememberStandardOutput() {
  struct stat status;
  const bool known = fstat(STDOUT_FILENO, &status) == 0;
  sStdoutDevice.store(known ? status.st_dev : 0);
  sStdoutInode.store(known ? status.st_ino : 0);
  sStdoutKnown.store(known);
}

// Async-signal-safe.
void WriteAll(int inDescriptor, const char* inBytes, size_t inCount) {
  while (inCount > 0) {
    const ssize_t written = write(inDescriptor, inBytes, inCount);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    inBytes += written;
    inCount -= static_cast<size_t>(written);
  }
}

// Async-signal-safe.
void WriteCtrlCLine() {
  struct stat status;
  if (!sStdoutKnown.load() || fstat(STDOUT_FILENO, &status) != 0) return;
  if (status.st_dev != sStdoutDevice.load() || status.st_ino != sStdoutInode.load()) return;
  WriteAll(STDOUT_FILENO, kCtrlCLine, sizeof(kCtrlCLine) - 1);
}

void QuitSignalHandler(int inSignal) {
  if (inSignal != SIGTERM && inSignal != SIGINT && inSignal != SIGQUIT) return;
  const int savedErrno = errno;
  if (sListening.load()) {
    // Seen at once by the waits that must end on it.
    platform::NoteQuitSignal(inSignal);
    if (inSignal == SIGINT) WriteCtrlCLine();
    // A full pipe already holds a request.
    WriteAll(sQuitPipe[1], &kQuitByte, 1);
  }
  errno = savedErrno;
}

bool InstallHandler(int inSignal, int inBlocked1, int inBlocked2, int inFlags) {
  struct sigaction action = {};
  action.sa_handler = &QuitSignalHandler;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, inBlocked1);
  sigaddset(&action.sa_mask, inBlocked2);
  action.sa_flags = inFlags;
  return sigaction(inSignal, &action, nullptr) == 0;
}

bool MakeQuitPipe() {
  std::call_once(sQuitPipeOnce, [] {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
      sQuitPipe[0] = ends[0];
      sQuitPipe[1] = ends[1];
    }
  });
  return sQuitPipe[0] >= 0;
}

// Requests left by a process object that went (a signal caught while it
// stopped) are not this one's.
void DrainQuitPipe() {
  char bytes[64];
  while (read(sQuitPipe[0], bytes, sizeof(bytes)) > 0) {
  }
}

void WatchQuitRequests() {
  for (;;) {
    pollfd readable = {sQuitPipe[0], POLLIN, 0};
    if (poll(&readable, 1, -1) < 0 && errno != EINTR) return;
    char bytes[64];
    const ssize_t got = read(sQuitPipe[0], bytes, sizeof(bytes));
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return;
    for (ssize_t i = 0; i < got; ++i) {
      if (bytes[i] == kStopByte) return;
      if (VProcess* process = VProcess::sInstance) process->QuitAsynchronously(nullptr);
    }
  }
}

}  // namespace

XPosixProcessIPC::~XPosixProcessIPC() { _Stop(); }

bool XPosixProcessIPC::Init() {
  if (fWatcher.joinable()) return true;
  if (!MakeQuitPipe()) return false;
  DrainQuitPipe();
  platform::ForgetQuitSignal();
  RememberStandardOutput();
  try {
    fWatcher = std::thread(&WatchQuitRequests);
  } catch (const std::system_error& inError) {
    VTask::ThrowThreadNotStarted(VString("Quit requests"), inError.code().value());
    return false;
  }
  sListening.store(true);

  const bool installed = InstallHandler(SIGTERM, SIGINT, SIGQUIT, SA_RESTART) &&
                         InstallHandler(SIGINT, SIGQUIT, SIGTERM, SA_RESTART) &&
                         InstallHandler(SIGQUIT, SIGINT, SIGTERM, SA_RESTART | SA_RESETHAND);
  if (!installed) {
    _Stop();
    return false;
  }
  // A reader that went away makes writes fail with EPIPE instead. Children
  // get the default back from the launcher.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  return true;
}

void XPosixProcessIPC::_Stop() {
  if (!fWatcher.joinable()) return;
  sListening.store(false);
  // Requests written before the stop are still passed on, in order. A full
  // pipe is being emptied by the watcher.
  while (write(sQuitPipe[1], &kStopByte, 1) != 1 && (errno == EINTR || errno == EAGAIN)) usleep(1000);
  fWatcher.join();
}

}  // namespace qorv
