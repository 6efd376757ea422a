/*
 * Starts child processes and carries their bytes and their end back to the parent. Spawn builds
 * the pipes, turns the request into posix_spawn file actions and attributes, and hands the caller
 * the pid and the parent's pipe ends. The caller owns these: it passes them to ExchangeWithChild
 * or WriteAll, closes them with CloseDescriptor, and reaps the child through PollChild or
 * WaitForChild. Deadlines are fixed points in time, turned into a fresh poll time-out before each
 * wait, so repeated waits do not add up. The other functions settle the descriptors and variables
 * a program got from its own caller.
 */
#include "platform/PlatformSpawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/PlatformProcesses.h"

extern char** environ;

namespace qorv::platform {

namespace {

// Bytes taken from a pipe in one read: what a full pipe holds.
constexpr size_t kReadBlock = 65536;

// Milliseconds left before the deadline, rounded up, for poll(); -1 without
// one.
int PollTimeout(const SpawnDeadline& inDeadline) {
  if (!inDeadline) return -1;
  const auto left = *inDeadline - SpawnClock::now();
  if (left <= SpawnClock::duration::zero()) return 0;
  // Rounded up because 0 means "passed" to WaitForChild: 0.4 ms left gives 1, where rounding down
  // would end the wait early.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// A pipe end that landed on 0, 1 or 2 (the parent closed its standard
// streams) would be taken for a standard stream by whatever the parent does
// next: move it above them.
bool MoveAboveStandardStreams(int& ioFD) {
  if (ioFD > STDERR_FILENO) return true;
  // F_DUPFD_CLOEXEC takes the lowest free number from 3 up and keeps the end close-on-exec, which
  // a plain dup would lose.
  const int moved = fcntl(ioFD, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return false;
  close(ioFD);
  ioFD = moved;
  return true;
}

// Both ends lie above 2, which Spawn's file actions rely on: were output[1] number 0, putting the
// input pipe on 0 in the child would overwrite it before it was copied to 1. On failure both ends
// are closed and errno is that of the failed step.
bool MakePipe(int outEnds[2]) {
  if (pipe2(outEnds, O_CLOEXEC) != 0) return false;
  if (MoveAboveStandardStreams(outEnds[0]) && MoveAboveStandardStreams(outEnds[1])) return true;
  const int saved = errno;
  close(outEnds[0]);
  close(outEnds[1]);
  outEnds[0] = outEnds[1] = -1;
  errno = saved;
  return false;
}

void SetNonBlocking(int inFD) {
  if (inFD < 0) return;
  const int flags = fcntl(inFD, F_GETFL);
  if (flags >= 0) fcntl(inFD, F_SETFL, flags | O_NONBLOCK);
}

// The pointers borrow the strings' own bytes: inTexts must outlive the array and stay unchanged.
// The closing null is what argv and envp end with.
std::vector<char*> TextArray(const std::vector<std::string>& inTexts) {
  std::vector<char*> array;
  array.reserve(inTexts.size() + 1);
  for (const std::string& text : inTexts) array.push_back(const_cast<char*>(text.c_str()));
  array.push_back(nullptr);
  return array;
}

// write() with SIGPIPE held back for this thread, so that a reader gone
// gives EPIPE without raising the signal, whatever the process does with it.
ssize_t WriteWithoutSigpipe(int inFD, const void* inData, size_t inSize) {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was pending before the write belongs to someone else and must stay pending, so
  // it is noted here and only a new one is taken back.
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  const ssize_t written = write(inFD, inData, inSize);
  const int saved = errno;
  if (written < 0 && saved == EPIPE && !wasPending) {
    // Take back the signal this write raised.
    const timespec now = {0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  // Unblocked only after the raised signal is gone; the other way round it would be delivered
  // here. errno is put back last, since callers tell EPIPE from EAGAIN by it.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved;
  return written;
}

}  // namespace

std::optional<std::vector<std::string>> DesktopHelperEnvironment() {
  if (geteuid() != 0) return std::nullopt;
  // PATH is set here and matches none of the names copied below, so the caller's own PATH is never
  // added.
  std::vector<std::string> variables{std::string("PATH=") + kSystemPath};
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const size_t equal = text.find('=');
    if (equal == std::string_view::npos) continue;
    const std::string_view name = text.substr(0, equal);
    const bool display = name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "XAUTHORITY";
    // A locale named by a path is read from that file.
    const bool locale = (name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_")) &&
                        text.find('/', equal) == std::string_view::npos;
    // For example LANG=de_DE.UTF-8 is copied, while LC_ALL=/tmp/x has a slash after the equal sign
    // and is left out.
    if (display || locale) variables.emplace_back(text);
  }
  return variables;
}

void CloseDescriptor(int& ioFD) {
  if (ioFD < 0) return;
  close(ioFD);
  ioFD = -1;
}

void CloseInheritedDescriptors() {
  if (syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, 0) == 0) return;
  // Kernels before 5.9: each open descriptor, as /proc lists them, else
  // every number the limit allows.
  std::vector<int> open;
  if (DIR* listing = opendir("/proc/self/fd")) {
    const int own = dirfd(listing);
    while (const dirent* entry = readdir(listing)) {
      // The entries "." and ".." give 0 and fall out with the standard descriptors; the listing's
      // own descriptor is left to closedir.
      const int fd = std::atoi(entry->d_name);
      if (fd > STDERR_FILENO && fd != own) open.push_back(fd);
    }
    closedir(listing);
  } else {
    const long limit = sysconf(_SC_OPEN_MAX);
    for (int fd = STDERR_FILENO + 1; fd < (limit > 0 && limit < 65536 ? limit : 65536); ++fd) open.push_back(fd);
  }
  for (int fd : open) close(fd);
}

// Goes upward because open returns the lowest free number: with 0 and 2 closed, 0 is filled first,
// 1 is passed over, and the next open yields 2. Opened without O_CLOEXEC, so that programs
// executed later have them too.
bool OpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one.
    const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null < 0) return false;
    if (null != fd) {
      close(null);
      return false;
    }
  }
  return true;
}

// inArguments must already hold the program's name as element 0; nothing is added here. The caller
// still has to reap the child, as a session of its own does not change its parent.
SpawnRequest DetachedRequest(std::string inProgram, std::vector<std::string> inArguments,
                             std::optional<std::vector<std::string>> inEnvironment) {
  SpawnRequest request;
  request.fProgram = std::move(inProgram);
  request.fArguments = std::move(inArguments);
  request.fEnvironment = std::move(inEnvironment);
  request.fPipeInput = false;
  request.fPipeOutput = false;
  request.fNullUnpiped = true;
  request.fNewSession = true;
  return request;
}

int Spawn(const SpawnRequest& inRequest, SpawnedChild& outChild) {
  outChild = SpawnedChild();
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  int error[2] = {-1, -1};
  // May run after some ends were closed: CloseDescriptor leaves -1 behind, so no number is closed
  // twice.
  auto closeAll = [&] {
    for (int* ends : {input, output, error}) {
      CloseDescriptor(ends[0]);
      CloseDescriptor(ends[1]);
    }
  };
  if ((inRequest.fPipeInput && !MakePipe(input)) ||
      (inRequest.fPipeOutput && (!MakePipe(output) || !MakePipe(error)))) {
    const int saved = errno;
    closeAll();
    return saved;
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  int result = 0;
  // File actions run in the child in the order they are added, before the exec. The first one that
  // fails leaves its errno value in result, which skips the rest and the spawn itself.
  if (inRequest.fPipeInput)
    result = posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  else if (inRequest.fNullUnpiped)
    result = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (result == 0 && inRequest.fPipeOutput) {
    result = posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    if (result == 0) result = posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);
  } else if (result == 0 && inRequest.fNullUnpiped) {
    for (int fd : {STDOUT_FILENO, STDERR_FILENO})
      if (result == 0) result = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
  }
  // The folder is entered before the exec, so a relative fProgram is looked up from there, not
  // from the parent's folder.
  if (result == 0 && !inRequest.fWorkingFolder.empty())
    result = posix_spawn_file_actions_addchdir_np(&actions, inRequest.fWorkingFolder.c_str());
  // Has to come after the copies onto 0, 1 and 2, as it closes the pipe ends they are made from.
  if (result == 0) result = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (result == 0) {
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // One or the other: a session leader already leads its own group, and setpgid on it would
    // fail.
    if (inRequest.fNewSession)
      flags |= POSIX_SPAWN_SETSID;
    else if (inRequest.fOwnProcessGroup)
      flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setflags(&attributes, flags);
    // Group 0 means the child's own pid becomes the group's number; it counts only with
    // POSIX_SPAWN_SETPGROUP set.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Dispositions the parent ignores (SIGPIPE among them) would survive the
    // exec: every one goes back to its default.
    posix_spawnattr_setsigdefault(&attributes, &all);
  }

  pid_t pid = -1;
  if (result == 0) {
    std::vector<char*> argv = TextArray(inRequest.fArguments);
    std::vector<char*> envp;
    if (inRequest.fEnvironment) envp = TextArray(*inRequest.fEnvironment);
    // Returns the error number itself rather than setting errno. argv and envp need to live only
    // until this call returns.
    result = posix_spawn(&pid, inRequest.fProgram.c_str(), &actions, &attributes, argv.data(),
                         inRequest.fEnvironment ? envp.data() : environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);

  // The child has its own copies. Kept open here, output[1] and error[1] would hold back
  // end-of-file on the reading ends, and input[0] would keep a write from failing with EPIPE once
  // the child is gone.
  CloseDescriptor(input[0]);
  CloseDescriptor(output[1]);
  CloseDescriptor(error[1]);
  if (result != 0) {
    closeAll();
    return result;
  }
  // Only the parent's ends change: the two ends of a pipe have separate status flags, so the child
  // still reads and writes in blocking mode.
  SetNonBlocking(input[1]);
  SetNonBlocking(output[0]);
  SetNonBlocking(error[0]);
  outChild.fPid = pid;
  outChild.fInput = input[1];
  outChild.fOutput = output[0];
  outChild.fError = error[0];
  return 0;
}

// An exit code lies between 0 and 255, so -127 cannot be mistaken for one: exit(3) gives 3, a
// child killed by SIGKILL gives -127.
int ExitStatusOfWaitStatus(int inWaitStatus) {
  if (WIFEXITED(inWaitStatus)) return WEXITSTATUS(inWaitStatus);
  if (WIFSIGNALED(inWaitStatus)) return -127;
  return 0;
}

ChildState PollChild(pid_t inPid, int* outWaitStatus) {
  for (;;) {
    int status = 0;
    // Stops and continues are asked for too, and fetching such a change does not reap the child:
    // it counts as running and outWaitStatus is left alone.
    const pid_t got = waitpid(inPid, &status, WNOHANG | WUNTRACED | WCONTINUED);
    if (got == inPid) {
      if (!WIFEXITED(status) && !WIFSIGNALED(status)) return ChildState::kRunning;
      if (outWaitStatus != nullptr) *outWaitStatus = status;
      return ChildState::kEnded;
    }
    if (got == 0) return ChildState::kRunning;
    if (errno != EINTR) return ChildState::kGone;
  }
}

ChildState WaitForChild(pid_t inPid, const SpawnDeadline& inDeadline, int* outWaitStatus) {
  // Without a deadline a blocking waitpid is enough; stops are not asked for, so it returns for
  // the child's end or an error.
  if (!inDeadline) {
    for (;;) {
      int status = 0;
      const pid_t got = waitpid(inPid, &status, 0);
      if (got == inPid) {
        if (outWaitStatus != nullptr) *outWaitStatus = status;
        return ChildState::kEnded;
      }
      if (got < 0 && errno != EINTR) return ChildState::kGone;
    }
  }
  // A process descriptor turns readable when the child ends; kernels without
  // them get short sleeps instead.
  const int process = static_cast<int>(syscall(SYS_pidfd_open, inPid, 0));
  ChildState state;
  // Looks before it waits, so a child that has already ended is reaped even when the deadline has
  // passed. A readable descriptor only wakes the loop; the reaping is PollChild's.
  while ((state = PollChild(inPid, outWaitStatus)) == ChildState::kRunning) {
    const int timeout = PollTimeout(inDeadline);
    if (timeout == 0) break;
    if (process >= 0) {
      pollfd ended = {process, POLLIN, 0};
      poll(&ended, 1, timeout);
    } else {
      // At most 10 ms at a time, so the child's end is noticed soon, and less when the deadline is
      // nearer.
      usleep(static_cast<useconds_t>(std::min(timeout, 10)) * 1000);
    }
  }
  if (process >= 0) close(process);
  return state;
}

// With 100000 bytes and an empty pipe that holds 65536, the first write takes 65536, the next
// gives EAGAIN, and poll waits for the reader before the other 34464 go.
ssize_t WriteAll(int inFD, const void* inData, size_t inSize, const SpawnDeadline& inDeadline) {
  const char* bytes = static_cast<const char*>(inData);
  size_t done = 0;
  while (done < inSize) {
    const ssize_t written = WriteWithoutSigpipe(inFD, bytes + done, inSize - done);
    if (written > 0) {
      done += static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EAGAIN) {
      pollfd room = {inFD, POLLOUT, 0};
      const int ready = poll(&room, 1, PollTimeout(inDeadline));
      if (ready == 0) break;
      continue;
    }
    // Once some bytes are written, a failure is told by the short count instead of -1, so that the
    // caller learns how far it came.
    if (written < 0 && errno != EPIPE && done == 0) return -1;
    break;
  }
  return static_cast<ssize_t>(done);
}

bool ExchangeWithChild(int& ioInput, std::string_view inData, int inOutput, int inError, const ChildBytes& inBytes,
                       const SpawnDeadline& inDeadline) {
  // With nothing to send, the input is closed at once: a child that reads to the end of its input
  // would otherwise wait for ever.
  if (ioInput >= 0 && inData.empty()) CloseDescriptor(ioInput);
  // A copy of the numbers, so that an ended stream can be marked -1 here while the caller keeps
  // its descriptors.
  int reads[2] = {inOutput, inError};
  std::vector<char> buffer(kReadBlock);
  size_t written = 0;
  for (;;) {
    pollfd fds[3];
    nfds_t count = 0;
    // Streams drop out as they end, so a place in fds does not tell the stream: with the input
    // closed, fds[0] is standard output and streamOf[0] is 1.
    int streamOf[3];
    if (ioInput >= 0) {
      fds[count] = {ioInput, POLLOUT, 0};
      streamOf[count++] = 0;
    }
    for (int stream = 1; stream <= 2; ++stream) {
      if (reads[stream - 1] < 0) continue;
      fds[count] = {reads[stream - 1], POLLIN, 0};
      streamOf[count++] = stream;
    }
    if (count == 0) return true;
    const int ready = poll(fds, count, PollTimeout(inDeadline));
    if (ready == 0) return false;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    for (nfds_t i = 0; i < count; ++i) {
      // Any event counts, not only the one asked for: a hang-up or error is followed by a read or
      // write, which first yields the bytes left and then shows the end.
      if (fds[i].revents == 0) continue;
      const int stream = streamOf[i];
      if (stream == 0) {
        const ssize_t got = WriteWithoutSigpipe(ioInput, inData.data() + written, inData.size() - written);
        if (got > 0) written += static_cast<size_t>(got);
        const bool retry = got < 0 && (errno == EAGAIN || errno == EINTR);
        // Closed when all is written, to give the child its end-of-file, or when it reads no more;
        // its output is still collected after that. CloseDescriptor sets ioInput to -1 for the
        // caller as well.
        if (written == inData.size() || (got <= 0 && !retry)) CloseDescriptor(ioInput);
        continue;
      }
      const ssize_t got = read(fds[i].fd, buffer.data(), buffer.size());
      if (got > 0) {
        // Without a receiver the bytes are still read and dropped, so that the child does not
        // block on a full pipe.
        if (inBytes) inBytes(stream, buffer.data(), static_cast<size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        // The descriptor is the caller's: only left out of the next polls.
        reads[stream - 1] = -1;
      }
    }
  }
}

}  // namespace qorv::platform
