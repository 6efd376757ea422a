#include "runtime/mac/XMacSleepNotifier.h"

#include "runtime/VSleepNotifier.h"

namespace qorv {

VError XMacSleepNotifier::Init() {
  // The sleep is let go by the watcher once the callback has returned.
  const bool listening = fWatcher.Start([this](bool inGoingToSleep) {
    SystemCallback(this, 0, inGoingToSleep ? kMessageSystemWillSleep : kMessageSystemHasPoweredOn, nullptr);
  });
  if (listening) return VE_OK;
  _ThrowError(VE_CANNOT_REGISTER_SLEEP_NOTIFICATION);
  return VE_CANNOT_REGISTER_SLEEP_NOTIFICATION;
}

void XMacSleepNotifier::SystemCallback(void* inRefCon, uint32_t, uint32_t inMessageType, void*) {
  auto* notifier = static_cast<XMacSleepNotifier*>(inRefCon);
  if (notifier == nullptr) return;
  VSleepNotifier* owner = notifier->fOwner.load();
  switch (inMessageType) {
    case kMessageSystemWillSleep:
      if (owner != nullptr) owner->HaveSleepNotification();
      break;
    case kMessageSystemHasPoweredOn:
      if (owner != nullptr) owner->HaveWakeupNotification();
      break;
    default:
      // kMessageCanSystemSleep among them: idle sleep is never refused.
      break;
  }
}

}  // namespace qorv
