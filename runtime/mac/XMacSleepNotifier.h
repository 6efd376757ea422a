#pragma once
// The platform part of the sleep notifier: subscribes to the system's power
// notices and turns them into the portable part's two calls, then lets a
// pending sleep go on. Here the notices come from systemd-logind over the
// system bus, on a thread of their own; without a system bus nothing comes.

#include <atomic>
#include <cstdint>
#include <memory>

#include "runtime/VError.h"

namespace qorv::platform {
class SleepWatcher;
}

namespace qorv {

class VSleepNotifier;

class XMacSleepNotifier {
 public:
  // The power messages, as the system numbers them.
  static constexpr uint32_t kMessageCanSystemSleep = 0xE0000270;
  static constexpr uint32_t kMessageSystemWillSleep = 0xE0000280;
  static constexpr uint32_t kMessageSystemHasPoweredOn = 0xE0000300;

  XMacSleepNotifier();
  // Stops listening; a notice being delivered ends first.
  ~XMacSleepNotifier();
  XMacSleepNotifier(const XMacSleepNotifier&) = delete;
  XMacSleepNotifier& operator=(const XMacSleepNotifier&) = delete;

  // Subscribes to the system's notices. Without a system bus, or when it
  // refuses the subscription, raises and returns
  // VE_CANNOT_REGISTER_SLEEP_NOTIFICATION; when the thread that hears them
  // cannot be started, VE_THREAD_NOT_STARTED. No notice comes then.
  VError Init();
  void SetOwner(VSleepNotifier* inOwner) { fOwner.store(inOwner); }
  // The system's notices reach this object.
  bool IsListening() const;

  // A power message for the notifier inRefCon (this part): the owner hears
  // of sleeping and waking; a question whether the system may sleep is
  // answered yes without telling anybody.
  static void SystemCallback(void* inRefCon, uint32_t inService, uint32_t inMessageType, void* inArgument);

 private:
  std::atomic<VSleepNotifier*> fOwner{nullptr};
  const std::unique_ptr<platform::SleepWatcher> fWatcher;
};

}  // namespace qorv
