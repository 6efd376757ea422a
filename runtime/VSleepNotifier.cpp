/*
 * Passes the system's sleep and wake notices on to registered handlers. The platform part calls
 * one of the two notice methods, and both end in _Deliver, which logs, copies the handler set and
 * calls the copy. The set owns one reference per handler, and fLock guards the set but is not held
 * during handler calls or final releases. Init must succeed before notices can arrive, while
 * registering works without it.
 */
#include "runtime/VSleepNotifier.h"

#include <vector>

#include "app/ILogger.h"
#include "app/VProcess.h"
#include "memory_strings/VString.h"
#include "runtime/IFiberScheduler.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"
#include "runtime/mac/XMacSleepNotifier.h"

namespace qorv {

VSleepNotifier::VSleepNotifier() : fPlatform(new XMacSleepNotifier) {}

VSleepNotifier::~VSleepNotifier() {
  // The set and its lock are members, so they outlive this body and still exist while the platform
  // part is being deleted.
  UnregisterSleepHandlers();
  delete fPlatform;
}

VSleepNotifier* VSleepNotifier::Instance() {
  return VProcess::sInstance != nullptr ? VProcess::sInstance->GetSleepNotifier() : nullptr;
}

VError VSleepNotifier::Init() {
  if (fPlatform == nullptr) {
    _ThrowError(VE_INVALID_PARAMETER);
    return VE_INVALID_PARAMETER;
  }
  const VError error = fPlatform->Init();
  // The owner is set only after a successful start, so a platform part that failed never gets this
  // object to call.
  if (error == VE_OK)
    fPlatform->SetOwner(this);
  else if (error != VE_THREAD_NOT_STARTED)  // told whole, with its reason
    _ThrowError(error);
  return error;
}

VError VSleepNotifier::RegisterSleepHandler(ISleepHandler* inHandler) {
  if (inHandler == nullptr) return VE_INVALID_PARAMETER;
  StLocker<VCriticalSection> locker(&fLock);
  // A second registration of the same handler inserts nothing and so takes no second reference;
  // one unregistration is then enough.
  if (fHandlers.insert(inHandler).second) inHandler->Retain();
  return VE_OK;
}

VError VSleepNotifier::UnregisterSleepHandler(ISleepHandler* inHandler) {
  if (inHandler == nullptr) return VE_INVALID_PARAMETER;
  bool removed = false;
  {
    StLocker<VCriticalSection> locker(&fLock);
    removed = fHandlers.erase(inHandler) != 0;
  }
  // Released outside the lock: the handler's end may run any code.
  if (removed) inHandler->Release();
  return VE_OK;
}

VError VSleepNotifier::UnregisterSleepHandlers() {
  std::set<ISleepHandler*> handlers;
  {
    StLocker<VCriticalSection> locker(&fLock);
    // The swap empties the set in one step under the lock, leaving this call as the sole holder of
    // the set's references.
    handlers.swap(fHandlers);
  }
  for (ISleepHandler* handler : handlers) handler->Release();
  return VE_OK;
}

bool VSleepNotifier::IsRegistered(ISleepHandler* inHandler) const {
  StLocker<VCriticalSection> locker(&fLock);
  return fHandlers.count(inHandler) != 0;
}

void VSleepNotifier::HaveSleepNotification() { _Deliver(true); }

void VSleepNotifier::HaveWakeupNotification() { _Deliver(false); }

void VSleepNotifier::_Deliver(bool inGoingToSleep) {
  if (VProcess::sInstance != nullptr) {
    if (ILogger* logger = VProcess::sInstance->GetLogger()) {
      logger->LogMessage(EML_Information, VString(inGoingToSleep ? "System is going to sleep" : "System woke up from sleep"),
                         VString("sleepNotifications"));
    }
  }
  IFiberScheduler* scheduler = VTaskMgr::RetainFiberScheduler();
  if (scheduler != nullptr) scheduler->SetSystemCallCFRunloop(true);
  // A snapshot, each handler held by it: one unregistered meanwhile by
  // another task stays alive until its call has returned.
  std::vector<ISleepHandler*> handlers;
  {
    StLocker<VCriticalSection> locker(&fLock);
    handlers.assign(fHandlers.begin(), fHandlers.end());
    // Retained before the lock is dropped; otherwise an unregistration could release the last
    // reference between the copy and the call.
    for (ISleepHandler* handler : handlers) handler->Retain();
  }
  for (ISleepHandler* handler : handlers) {
    if (inGoingToSleep)
      handler->DoSleepNotification();
    else
      handler->DoWakeupNotification();
    handler->Release();
  }
  if (scheduler != nullptr) scheduler->Release();
}

}  // namespace qorv
