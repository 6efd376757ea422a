#pragma once
// The process object. For now only the door to the process logger and the
// fiber setting; the start-up, the run and the shutdown come with the
// application frame.

namespace qorv {

class ILogger;
class VSleepNotifier;

class VProcess {
 public:
  // The process singleton; null before the process object exists and
  // after it is gone.
  static inline VProcess* sInstance = nullptr;

  // The process logger, or null when the process has none.
  ILogger* GetLogger() const { return fLogger; }

  // Tasks may run as fibers (start-up flag 0x2).
  bool IsFibered() const { return fFibered; }

  // The process's sleep notifier, or null.
  VSleepNotifier* GetSleepNotifier() const { return fSleepNotifier; }

 protected:
  ILogger* fLogger = nullptr;
  VSleepNotifier* fSleepNotifier = nullptr;
  bool fFibered = false;
};

}  // namespace qorv
