#pragma once
// What the task layer asks of the system's threads on Linux: counting
// semaphores, guarded stacks, thread identities and names, stack bounds and
// processor times.

#include <pthread.h>
#include <semaphore.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qorv::platform {

// A counting semaphore on the monotonic clock: signals are counted, so a
// signal given before the wait ends the next wait at once.
class Semaphore {
 public:
  Semaphore();
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void Signal();
  // Waits for one signal.
  void Wait();
  // Waits at most inMilliseconds for one signal; false when the time ran
  // out. A limit below 1 only takes a signal already given.
  bool Wait(int32_t inMilliseconds);

 private:
  // Seen after each wait: what the signaller did before signalling is
  // visible to the waiter even to tools that do not know the timed wait.
  void Acquired() { (void)fSignals.load(std::memory_order_acquire); }

  sem_t fSemaphore;
  std::atomic<uint32_t> fSignals{0};
};

// The time of the monotonic clock inMilliseconds (at least 0) from now, as
// the timed waits take it.
timespec MonotonicDeadline(int32_t inMilliseconds);

// The page size of the machine.
size_t GetPageSize();

// A thread stack with one inaccessible page below it. The C library keeps
// the thread's descriptor and static thread-local storage at the top of a
// stack it is given, so the stack holds that reserve above the asked size.
struct GuardedStack {
  void* fBlock = nullptr;  // the whole block, guard page first
  size_t fBlockSize = 0;
  void* fStack = nullptr;  // what the thread is given, just above the guard
  size_t fStackSize = 0;
  size_t fUsableSize = 0;  // of it, the asked size in whole pages
};
// Null (errno tells why) when the memory cannot be had.
bool AllocateGuardedStack(size_t inStackSize, size_t inReserve, GuardedStack& outStack);
void FreeGuardedStack(GuardedStack& ioStack);

// What the C library takes from the top of a thread's stack.
size_t GetThreadStackReserve();

// The kernel's id of the calling thread.
pid_t GetCurrentThreadID();

// The lowest address and the size of a thread's stack; false when the
// system does not tell.
bool GetThreadStackBounds(pthread_t inThread, void*& outLow, size_t& outSize);

// The soft limit of the stack resource, or 1048576 when there is none.
size_t GetStackLimit();

// The system and user processor times of a thread of this process, in
// seconds; false (both 0) when the thread is gone or cannot be read.
bool GetThreadCPUTimes(pid_t inThreadID, double& outSystem, double& outUser);

// The share of one processor that the thread used over its life; false
// (0) when it cannot be read.
bool GetThreadCPUUsage(pid_t inThreadID, double& outUsage);

// The longest head of a UTF-8 text that fits in inMaxBytes without cutting
// a character in two.
std::string_view CutUTF8(std::string_view inText, size_t inMaxBytes);

// Names the calling thread; Linux keeps at most 15 bytes of the name, so
// the text is cut at a character boundary first.
void SetCurrentThreadName(std::string_view inUTF8Name);

}  // namespace qorv::platform
