/*
 * Runs fibers as threads that take turns, and wraps them in functions working on untyped handles.
 * Create starts a thread that parks in _WaitForTurn at once; Run wakes the target and parks the
 * caller in that same function. Abort relies on it too: the woken thread sees the flag and exits
 * instead of going on. A thread-local pointer tells each thread which fiber it is, and Run needs
 * it to know whom to park.
 */
#include "runtime/mac/XMacFiber.h"

#include <cerrno>

#include "platform/PlatformThreads.h"
#include "runtime/VError.h"

namespace qorv {

namespace {

thread_local XMacFiber* tCurrentFiber = nullptr;

}  // namespace

XMacFiber::XMacFiber(Procedure inProcedure, void* inData)
    : fProcedure(inProcedure),
      fData(inData),
      fSemaphore(std::make_unique<platform::Semaphore>()),
      fStack(std::make_unique<platform::GuardedStack>()) {}

XMacFiber::~XMacFiber() {
  if (tCurrentFiber == this) tCurrentFiber = nullptr;
  platform::FreeGuardedStack(*fStack);
}

XMacFiber* XMacFiber::Create(size_t inStackSize, Procedure inProcedure, void* inData) {
  XMacFiber* fiber = new XMacFiber(inProcedure, inData);
  if (!platform::AllocateGuardedStack(inStackSize, platform::GetThreadStackReserve(), *fiber->fStack)) {
    // Saved first, since the delete may change errno; the pthread calls below return their error
    // instead.
    const int error = errno;
    delete fiber;
    _ThrowError(MakePosixVError(error));
    return nullptr;
  }
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error == 0) {
    error = pthread_attr_setstack(&attributes, fiber->fStack->fStack, fiber->fStack->fStackSize);
    if (error == 0) error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
    if (error == 0) error = pthread_create(&fiber->fThread, &attributes, _ThreadProc, fiber);
    pthread_attr_destroy(&attributes);
  }
  if (error != 0) {
    delete fiber;
    _ThrowError(MakePosixVError(error));
    return nullptr;
  }
  fiber->fJoinable = true;
  return fiber;
}

XMacFiber* XMacFiber::CreateFiberForThread(void* inData) {
  XMacFiber* fiber = new XMacFiber(nullptr, inData);
  fiber->fThread = pthread_self();
  tCurrentFiber = fiber;
  return fiber;
}

XMacFiber* XMacFiber::GetCurrent() { return tCurrentFiber; }

void* XMacFiber::_ThreadProc(void* inFiber) {
  XMacFiber* fiber = static_cast<XMacFiber*>(inFiber);
  tCurrentFiber = fiber;
  // A fiber deleted before it ever ran ends here, without its procedure.
  fiber->_WaitForTurn();
  fiber->fProcedure(fiber->fData);
  tCurrentFiber = nullptr;
  return nullptr;
}

void XMacFiber::_WaitForTurn() {
  fSemaphore->Wait();
  if (fAbort.load(std::memory_order_acquire)) {
    // pthread_exit does not return to _ThreadProc, so the pointer has to be cleared here as well.
    tCurrentFiber = nullptr;
    pthread_exit(nullptr);
  }
}

bool XMacFiber::Run() {
  XMacFiber* current = tCurrentFiber;
  if (current == this) return true;
  // A thread that is no fiber could never be handed the baton back.
  if (current == nullptr) return false;
  // The target may run and switch back before the next line waits; the semaphore keeps that
  // signal, and the wait then passes at once.
  fSemaphore->Signal();
  current->_WaitForTurn();
  return true;
}

void XMacFiber::Abort() {
  // The flag is set before the signal, so the woken thread finds it. The join has to end before
  // DeleteFiber frees the semaphore and the stack, which the thread uses until then.
  fAbort.store(true, std::memory_order_release);
  fSemaphore->Signal();
  if (fJoinable) {
    pthread_join(fThread, nullptr);
    fJoinable = false;
  }
}

void* ConvertThreadToFiber(void* inData) { return XMacFiber::CreateFiberForThread(inData); }

void* CreateFiberEx(size_t, size_t inReserveSize, uint32_t, XMacFiber::Procedure inProcedure, void* inData) {
  return XMacFiber::Create(inReserveSize, inProcedure, inData);
}

void* GetCurrentFiber() { return XMacFiber::GetCurrent(); }

void* GetFiberData() {
  XMacFiber* fiber = XMacFiber::GetCurrent();
  return fiber != nullptr ? fiber->GetData() : nullptr;
}

bool SwitchToFiber(void* inFiber) { return inFiber != nullptr && static_cast<XMacFiber*>(inFiber)->Run(); }

void DeleteFiber(void* inFiber) {
  XMacFiber* fiber = static_cast<XMacFiber*>(inFiber);
  if (fiber == nullptr) return;
  if (fiber->HasProcedure()) {
    // A fiber cannot end the thread it runs on.
    if (fiber == XMacFiber::GetCurrent()) return;
    fiber->Abort();
  }
  // For a converted thread only this object goes; the thread itself runs on.
  delete fiber;
}

}  // namespace qorv
