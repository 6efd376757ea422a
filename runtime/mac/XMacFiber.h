#pragma once
// Fibers built on threads: every fiber is a thread of its own with a
// semaphore, and of a group of fibers exactly one runs at a time. Switching
// signals the target's semaphore and waits on one's own: the baton passes.

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qorv::platform {
class Semaphore;
struct GuardedStack;
}  // namespace qorv::platform

namespace qorv {

class XMacFiber {
 public:
  using Procedure = void (*)(void* inData);

  // A fiber whose thread runs the procedure the first time it is switched
  // to. Null (with a 'POSX' error raised) when its stack or thread cannot
  // be had.
  static XMacFiber* Create(size_t inStackSize, Procedure inProcedure, void* inData);
  // The calling thread becomes a fiber (without procedure or stack of its
  // own) and can switch to others.
  static XMacFiber* CreateFiberForThread(void* inData);

  // The calling thread's fiber, or null.
  static XMacFiber* GetCurrent();

  // Switches to this fiber: false, doing nothing, when the calling thread
  // is no fiber. Returns when some fiber switches back.
  bool Run();
  // Ends the fiber's thread at its next wake-up and waits for it.
  void Abort();

  void* GetData() const { return fData; }
  bool HasProcedure() const { return fProcedure != nullptr; }

  // A fiber with a procedure must not be the calling thread's own.
  ~XMacFiber();
  XMacFiber(const XMacFiber&) = delete;
  XMacFiber& operator=(const XMacFiber&) = delete;

 private:
  XMacFiber(Procedure inProcedure, void* inData);

  static void* _ThreadProc(void* inFiber);
  // Waits for the baton; ends the thread when the fiber was aborted.
  void _WaitForTurn();

  Procedure fProcedure;
  void* fData;
  const std::unique_ptr<platform::Semaphore> fSemaphore;
  const std::unique_ptr<platform::GuardedStack> fStack;
  pthread_t fThread{};
  bool fJoinable = false;
  std::atomic<bool> fAbort{false};
};

// The fiber interface of the task layer.
void* ConvertThreadToFiber(void* inData);
// The commit size and the flags are not used.
void* CreateFiberEx(size_t inCommitSize, size_t inReserveSize, uint32_t inFlags, XMacFiber::Procedure inProcedure,
                    void* inData);
void* GetCurrentFiber();
// The data of the calling thread's fiber, or null.
void* GetFiberData();
bool SwitchToFiber(void* inFiber);
// Nothing for the calling thread's own fiber with a procedure.
void DeleteFiber(void* inFiber);

}  // namespace qorv
