#include "platform/PlatformThreads.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace qorv::platform {

// ---------------------------------------------------------------- Semaphore

Semaphore::Semaphore() { sem_init(&fSemaphore, 0, 0); }

Semaphore::~Semaphore() { sem_destroy(&fSemaphore); }

void Semaphore::Signal() {
  fSignals.fetch_add(1, std::memory_order_release);
  sem_post(&fSemaphore);
}

void Semaphore::Wait() {
  while (sem_wait(&fSemaphore) != 0 && errno == EINTR) {
  }
  Acquired();
}

bool Semaphore::Wait(int32_t inMilliseconds) {
  if (inMilliseconds < 1) {
    if (sem_trywait(&fSemaphore) != 0) return false;
    Acquired();
    return true;
  }
  const timespec deadline = MonotonicDeadline(inMilliseconds);
  // A signal handler cuts the wait short; the deadline is absolute, so the
  // wait simply goes on.
  for (;;) {
    if (sem_clockwait(&fSemaphore, CLOCK_MONOTONIC, &deadline) == 0) {
      Acquired();
      return true;
    }
    if (errno != EINTR) return false;
  }
}

timespec MonotonicDeadline(int32_t inMilliseconds) {
  if (inMilliseconds < 0) inMilliseconds = 0;
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += inMilliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(inMilliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

// ---------------------------------------------------------------- stacks

size_t GetPageSize() {
  static const size_t sPageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return sPageSize;
}

namespace {

size_t RoundUpToPages(size_t inSize) {
  const size_t page = GetPageSize();
  return (inSize + page - 1) / page * page;
}

}  // namespace

bool AllocateGuardedStack(size_t inStackSize, size_t inReserve, GuardedStack& outStack) {
  outStack = GuardedStack();
  const size_t page = GetPageSize();
  if (inStackSize > SIZE_MAX / 4 || inReserve > SIZE_MAX / 4) {
    errno = ENOMEM;
    return false;
  }
  const size_t usable = RoundUpToPages(inStackSize);
  const size_t stackSize = usable + RoundUpToPages(inReserve);
  const size_t blockSize = stackSize + page;
  void* block = mmap(nullptr, blockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (block == MAP_FAILED) return false;
  // The lowest page catches a stack that overflows.
  if (mprotect(block, page, PROT_NONE) != 0) {
    const int error = errno;
    munmap(block, blockSize);
    errno = error;
    return false;
  }
  outStack.fBlock = block;
  outStack.fBlockSize = blockSize;
  outStack.fStack = static_cast<char*>(block) + page;
  outStack.fStackSize = stackSize;
  outStack.fUsableSize = usable;
  return true;
}

size_t GetThreadStackReserve() {
  static const size_t sReserve = [] {
    // The C library tells the least stack a thread can be given: its own
    // top part, plus room for a few frames.
    using MinimumStack = size_t (*)(const pthread_attr_t*);
    size_t reserve = 0;
    if (auto minimum = reinterpret_cast<MinimumStack>(dlsym(RTLD_DEFAULT, "__pthread_get_minstack"))) {
      pthread_attr_t attributes;
      if (pthread_attr_init(&attributes) == 0) {
        reserve = minimum(&attributes);
        pthread_attr_destroy(&attributes);
      }
    } else {
      // Without it: the static thread-local storage of every module, and
      // room for the descriptor.
      dl_iterate_phdr(
          [](dl_phdr_info* inInfo, size_t, void* ioTotal) {
            for (int i = 0; i < inInfo->dlpi_phnum; ++i)
              if (inInfo->dlpi_phdr[i].p_type == PT_TLS)
                *static_cast<size_t*>(ioTotal) += inInfo->dlpi_phdr[i].p_memsz + inInfo->dlpi_phdr[i].p_align;
            return 0;
          },
          &reserve);
      reserve += 65536;
    }
    // Address space only: pages never touched cost nothing, and the
    // sanitizers want this much more before they trust a given stack.
    return RoundUpToPages(reserve + 131072);
  }();
  return sReserve;
}

void FreeGuardedStack(GuardedStack& ioStack) {
  if (ioStack.fBlock != nullptr) munmap(ioStack.fBlock, ioStack.fBlockSize);
  ioStack = GuardedStack();
}

// ---------------------------------------------------------------- threads

pid_t GetCurrentThreadID() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool GetThreadStackBounds(pthread_t inThread, void*& outLow, size_t& outSize) {
  outLow = nullptr;
  outSize = 0;
  pthread_attr_t attributes;
  if (pthread_getattr_np(inThread, &attributes) != 0) return false;
  const bool got = pthread_attr_getstack(&attributes, &outLow, &outSize) == 0;
  pthread_attr_destroy(&attributes);
  return got;
}

size_t GetStackLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1048576;
  return static_cast<size_t>(limit.rlim_cur);
}

namespace {

// The fields of /proc/self/task/<tid>/stat after the command name: the
// first one (index 0) is field 3, the state. The name may hold spaces and
// parentheses, so the fields start after the last ')'.
bool ReadThreadStat(pid_t inThreadID, std::vector<std::string>& outFields) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/self/task/%d/stat", static_cast<int>(inThreadID));
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) return false;
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 1));
  outFields.clear();
  for (std::string field; rest >> field;) outFields.push_back(field);
  return outFields.size() > 19;
}

constexpr size_t kUserTimeField = 11;    // utime
constexpr size_t kSystemTimeField = 12;  // stime
constexpr size_t kStartTimeField = 19;   // starttime

double ClockTicksPerSecond() {
  static const double sTicks = [] {
    long ticks = sysconf(_SC_CLK_TCK);
    return ticks > 0 ? static_cast<double>(ticks) : 100.0;
  }();
  return sTicks;
}

}  // namespace

bool GetThreadCPUTimes(pid_t inThreadID, double& outSystem, double& outUser) {
  outSystem = 0.0;
  outUser = 0.0;
  if (inThreadID == GetCurrentThreadID()) {
    // The thread's own figures are finer than those of /proc.
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return false;
    outSystem = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
    outUser = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
    return true;
  }
  std::vector<std::string> fields;
  if (inThreadID <= 0 || !ReadThreadStat(inThreadID, fields)) return false;
  outSystem = std::stod(fields[kSystemTimeField]) / ClockTicksPerSecond();
  outUser = std::stod(fields[kUserTimeField]) / ClockTicksPerSecond();
  return true;
}

bool GetThreadCPUUsage(pid_t inThreadID, double& outUsage) {
  outUsage = 0.0;
  std::vector<std::string> fields;
  if (inThreadID <= 0 || !ReadThreadStat(inThreadID, fields)) return false;
  const double perSecond = ClockTicksPerSecond();
  const double busy = (std::stod(fields[kUserTimeField]) + std::stod(fields[kSystemTimeField])) / perSecond;
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double life =
      static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - std::stod(fields[kStartTimeField]) / perSecond;
  if (life > 0.0) outUsage = busy / life;
  return true;
}

std::string_view CutUTF8(std::string_view inText, size_t inMaxBytes) {
  if (inText.size() <= inMaxBytes) return inText;
  size_t end = inMaxBytes;
  // Back over continuation bytes to the start of the character that does
  // not fit.
  while (end > 0 && (static_cast<unsigned char>(inText[end]) & 0xC0) == 0x80) --end;
  return inText.substr(0, end);
}

void SetCurrentThreadName(std::string_view inUTF8Name) {
  constexpr size_t kMaxNameBytes = 15;
  const std::string name(CutUTF8(inUTF8Name, kMaxNameBytes));
  pthread_setname_np(pthread_self(), name.c_str());
}

}  // namespace qorv::platform
