/*
 * Init starts the watcher, whose callback turns its true or false into a numbered power message.
 * SystemCallback then calls the owner's sleep or wake-up method. Notices that come while no owner
 * is set are dropped.
 */
#include "runtime/mac/XMacSleepNotifier.h"

#include "memory_strings/VString.h"
#include "platform/PlatformSleepNotices.h"
#include "runtime/VSleepNotifier.h"
#include "runtime/VTask.h"

namespace qorv {

XMacSleepNotifier::XMacSleepNotifier() : fWatcher(std::make_unique<platform::SleepWatcher>()) {}
// Defined here because unique_ptr needs the complete SleepWatcher to delete it.
XMacSleepNotifier::~XMacSleepNotifier() = default;

bool XMacSleepNotifier::IsListening() const { return fWatcher->IsListening(); }

VError XMacSleepNotifier::Init() {
  // The sleep is let go by the watcher once the callback has returned.
  int threadError = 0;
  const bool listening = fWatcher->Start(
      [this](bool inGoingToSleep) {
        SystemCallback(this, 0, inGoingToSleep ? kMessageSystemWillSleep : kMessageSystemHasPoweredOn, nullptr);
      },
      &threadError);
  if (listening) return VE_OK;
  // A nonzero threadError means the thread failed; 0 leaves the subscription as the cause.
  if (threadError != 0) return VTask::ThrowThreadNotStarted(VString("Sleep notices"), threadError);
  _ThrowError(VE_CANNOT_REGISTER_SLEEP_NOTIFICATION);
  return VE_CANNOT_REGISTER_SLEEP_NOTIFICATION;
}

void XMacSleepNotifier::SystemCallback(void* inRefCon, uint32_t, uint32_t inMessageType, void*) {
  auto* notifier = static_cast<XMacSleepNotifier*>(inRefCon);
  if (notifier == nullptr) return;
  // Read once, so the null test and the call use the same pointer even if SetOwner runs meanwhile.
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
