#pragma once
// Tells registered handlers that the computer is about to sleep or has
// woken up. The platform part listens to the system and calls the two
// notices; handlers are called from a snapshot of the set, without the lock,
// so that they may register and unregister handlers themselves.

#include <set>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "runtime/VCriticalSection.h"
#include "runtime/VError.h"

QORV_API_BEGIN
namespace qorv {

class VString;
class XMacSleepNotifier;

// The system's sleep and wake notices could not be subscribed to.
constexpr VError VE_CANNOT_REGISTER_SLEEP_NOTIFICATION = MakeVError(kCOMPONENT_QORV, 1150);

class VSleepNotifier : public VObject {
 public:
  class ISleepHandler : public IRefCountable {
   public:
    // The computer is going to sleep; it sleeps once every handler returned
    // (or when the system stops waiting).
    virtual void DoSleepNotification() = 0;
    virtual void DoWakeupNotification() = 0;
    virtual VString GetHandlerDescription() const = 0;
  };

  VSleepNotifier();
  // Releases the handlers, then stops listening.
  ~VSleepNotifier() override;
  VSleepNotifier(const VSleepNotifier&) = delete;
  VSleepNotifier& operator=(const VSleepNotifier&) = delete;

  // The running process's notifier, or null.
  static VSleepNotifier* Instance();

  // Starts listening to the system. Where that fails (no system bus), the
  // platform part's VE_CANNOT_REGISTER_SLEEP_NOTIFICATION is raised again
  // and returned (VE_THREAD_NOT_STARTED, raised once, when its thread
  // cannot be started): the notifier delivers nothing, handlers still
  // register.
  VError Init();
  // Each handler is held once, with one reference; null: VE_INVALID_PARAMETER.
  VError RegisterSleepHandler(ISleepHandler* inHandler);
  // A handler that is not registered: nothing changes.
  VError UnregisterSleepHandler(ISleepHandler* inHandler);
  VError UnregisterSleepHandlers();
  bool IsRegistered(ISleepHandler* inHandler) const;

  // Called by the platform part: log the notice, then tell the handlers.
  void HaveSleepNotification();
  void HaveWakeupNotification();

  XMacSleepNotifier* GetPlatformPart() const { return fPlatform; }

 private:
  void _Deliver(bool inGoingToSleep);

  XMacSleepNotifier* fPlatform;
  std::set<ISleepHandler*> fHandlers;
  mutable VCriticalSection fLock;
};

}  // namespace qorv
QORV_API_END
