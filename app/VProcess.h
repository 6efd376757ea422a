#pragma once
// The process object. For now only the door to the process logger, the log
// source, the fiber setting and the count of activity tokens; the start-up,
// the run and the shutdown come with the application frame.

#include <cstdint>
#include <set>

#include "memory_strings/VString.h"
#include "runtime/VCriticalSection.h"

namespace qorv {

class ILocalizer;
class ILogger;
class VActivityToken;
class VSleepNotifier;

class VProcess {
 public:
  VProcess();
  VProcess(const VProcess&) = delete;
  VProcess& operator=(const VProcess&) = delete;

  // The process singleton; null before the process object exists and
  // after it is gone.
  static inline VProcess* sInstance = nullptr;

  // The process logger, or null when the process has none.
  ILogger* GetLogger() const { return fLogger; }

  // The source of the process's own log records: the product name, empty
  // until the process reads it from its bundle.
  VString GetLogSourceIdentifier() const { return fProductName; }

  // Tasks may run as fibers (start-up flag 0x2).
  bool IsFibered() const { return fFibered; }

  // The process's sleep notifier, or null.
  VSleepNotifier* GetSleepNotifier() const { return fSleepNotifier; }

  // True while an activity token lives, and for inMilliseconds after the
  // last one went.
  bool HasSomeActivityTokens(uint32_t inMilliseconds) const;

  // The localizer of the process's interface texts (LocalizeString), lent
  // by its owner, or null. Set before other tasks ask for texts.
  ILocalizer* GetLocalizer() const { return fLocalizer; }
  void SetLocalizer(ILocalizer* inLocalizer) { fLocalizer = inLocalizer; }

  // Called by the tokens themselves; a token is listed once.
  void _RegisterActivityToken(VActivityToken* inToken);
  void _UnregisterActivityToken(VActivityToken* inToken);

 protected:
  ILogger* fLogger = nullptr;
  VString fProductName;
  VSleepNotifier* fSleepNotifier = nullptr;
  bool fFibered = false;

  // Guards the two fields below it.
  mutable VCriticalSection fTokenLock;
  // The living tokens, not owned.
  std::set<VActivityToken*> fTokens;
  // VSystem::GetCurrentTime when the process was made or its last token
  // went.
  uint32_t fLastIdleTime = 0;
  ILocalizer* fLocalizer = nullptr;
};

}  // namespace qorv
