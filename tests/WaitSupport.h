#pragma once
// Waiting in tests for what another thread does, never for a stretch of
// time: a condition polled until it holds, a thread seen asleep in the
// kernel. The one bound, kPatience, is for a test that hangs: far above
// what any load makes a passing test wait.

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace qorv::testing {

inline constexpr std::chrono::seconds kPatience{30};
// The same, for the calls that take milliseconds.
inline constexpr int kPatienceMs = static_cast<int>(std::chrono::milliseconds(kPatience).count());
// The bound of a wait for the kernel or another process to let go of what
// the test needs back (a mount, a loop device's image, a process's end):
// under load, or with another program's mount namespace holding a copy of
// a mount, that takes as long as it takes. Only a hang reaches this.
inline constexpr std::chrono::minutes kLastResort{10};
// A limit for a wait that the test expects to be cut short: past the
// patience, so that such a wait that ends in it was cut short, not timed out.
inline constexpr int kBeyondPatienceMs = 120000;

// Waits, by polling, until the condition holds; false when it still does
// not after inLimit.
template <class F>
bool Eventually(F inCondition, std::chrono::milliseconds inLimit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + inLimit;
  while (!inCondition()) {
    if (std::chrono::steady_clock::now() >= deadline) return inCondition();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

// Watches calls that should end by themselves, from the watch's making to
// End(): when they have not ended within the patience, it calls inCut (if
// any) to end them, and End() answers false. For a fault that makes a call
// wait for ever, or for a limit beyond the patience.
class HangWatch {
 public:
  explicit HangWatch(std::function<void()> inCut = {})
      : fThread([this, cut = std::move(inCut)] {
          if (Eventually([this] { return fEnded.load(); })) return;
          fCut.store(true);
          if (cut) cut();
        }) {}
  ~HangWatch() { End(); }
  HangWatch(const HangWatch&) = delete;
  HangWatch& operator=(const HangWatch&) = delete;

  // True when the calls ended within the patience.
  bool End() {
    fEnded.store(true);
    if (fThread.joinable()) fThread.join();
    return !fCut.load();
  }

 private:
  std::atomic<bool> fEnded{false};
  std::atomic<bool> fCut{false};
  std::thread fThread;
};

// Watches work that should keep going, however slowly the machine lets it:
// when the progress inProgress counts has not moved for the patience, it
// calls inCut (if any) to end the work, and End() answers false. Unlike a
// HangWatch, a long run under load is no fault, only a stall is.
class StallWatch {
 public:
  StallWatch(std::function<long long()> inProgress, std::function<void()> inCut = {})
      : fThread([this, progress = std::move(inProgress), cut = std::move(inCut)] {
          long long seen = progress();
          for (;;) {
            if (Eventually([&] { return fEnded.load() || progress() != seen; })) {
              if (fEnded.load()) return;
              seen = progress();
              continue;
            }
            fCut.store(true);
            if (cut) cut();
            return;
          }
        }) {}
  ~StallWatch() { End(); }
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  // True when the work never stalled for the patience.
  bool End() {
    fEnded.store(true);
    if (fThread.joinable()) fThread.join();
    return !fCut.load();
  }

 private:
  std::atomic<bool> fEnded{false};
  std::atomic<bool> fCut{false};
  std::thread fThread;
};

// What the file holds, as far as it reads: the /proc file of a process
// that ends meanwhile fails its read, which a standard stream throws for.
inline std::string ReadWhole(const std::string& inPath) {
  std::string text;
  const int fd = open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t length; (length = read(fd, buffer, sizeof(buffer))) != 0;) {
    if (length < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<size_t>(length));
  }
  close(fd);
  return text;
}

// The calling thread's id in the kernel.
inline pid_t ThreadID() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Whether the thread of this process sleeps in the kernel (blocked on a
// lock, a wait, a read), as /proc tells its state.
inline bool IsAsleep(pid_t inThread) {
  const std::string stat = ReadWhole("/proc/self/task/" + std::to_string(inThread) + "/stat");
  // The state follows the command name, which may hold ") ".
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state == 'S' || state == 'D';
}

// Waits until the thread, which stores its ThreadID() just before the call
// that should block it, sleeps in the kernel: from then on it is blocked in
// that call, whatever the load.
inline bool EventuallyAsleep(const std::atomic<pid_t>& inThread) {
  return Eventually([&] {
    const pid_t thread = inThread.load();
    return thread != 0 && IsAsleep(thread);
  });
}

}  // namespace qorv::testing
