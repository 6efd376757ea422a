#pragma once
// The process object. For now only the door to the process logger and the
// fiber setting; the start-up, the run and the shutdown come with the
// application frame.

namespace qorv {

class ILogger;

class VProcess {
 public:
  // The process singleton; null before the process object exists and
  // after it is gone.
  static inline VProcess* sInstance = nullptr;

  // The process logger, or null when the process has none.
  ILogger* GetLogger() const { return fLogger; }

  // Tasks may run as fibers (start-up flag 0x2).
  bool IsFibered() const { return fFibered; }

 protected:
  ILogger* fLogger = nullptr;
  bool fFibered = false;
};

}  // namespace qorv
