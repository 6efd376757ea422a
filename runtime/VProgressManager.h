#pragma once
// The process's registry of progress indicators. Every indicator enters it
// under its UUID when it is made (the first of two with one UUID keeps the
// place) and leaves it when its last reference goes; observers find
// indicators by UUID or by their user info, gather the snapshots of all
// running ones, or write their bag forms. The registry holds no reference:
// what it hands out is retained for the caller, and an indicator whose last
// reference went is never handed out again.
//
// Made by Init at the process's start-up and deleted by Deinit at its end;
// indicators made while it is absent are never registered. Any task may
// call it. Lock order: the registry, then an indicator's locks, then the
// metrics manager's.

#include <map>
#include <vector>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "runtime/VCriticalSection.h"
#include "runtime/VError.h"
#include "values/VUUID.h"

QORV_API_BEGIN
namespace qorv {

class VProgressIndicator;
class VRefCountedSessionInfo;
class VString;
class VValueBag;

// Makes the standard indicators of a host; none is part of the toolbox.
class IStdProgressFactory {
 public:
  virtual ~IStdProgressFactory() = default;
  // A new indicator, or null.
  virtual VProgressIndicator* CreateStdProgress(int inKind, uint32_t inFlags) = 0;
};

class VProgressManager : public VObject {
 public:
  static VProgressManager* sProgressManager;

  // Both true; Init makes the registry once, Deinit deletes it.
  static bool Init();
  static bool Deinit();

  // Through the registry when it exists.
  static void RegisterProgress(VProgressIndicator* inIndicator);
  static void UnregisterProgress(VProgressIndicator* inIndicator);
  // The indicator registered under the UUID, retained, or null.
  static VProgressIndicator* RetainProgress(const VUUID& inUUID);
  // The factory's indicator, or null without a factory.
  static VProgressIndicator* CreateStdProgress(int inKind, uint32_t inFlags);
  // Not owned; null removes it.
  static void SetStdProgressFactory(IStdProgressFactory* inFactory);

  ~VProgressManager() override;

  void _RegisterProgress(VProgressIndicator* inIndicator);
  // Removes the indicator's entry when it is this indicator's (not another
  // one's with the same UUID), after the metrics report of a session it
  // leaves open.
  void _UnregisterProgress(VProgressIndicator* inIndicator);
  VProgressIndicator* _RetainProgress(const VUUID& inUUID);
  // The first indicator in UUID order whose user info is the text (case
  // and accents ignored), retained, or null.
  VProgressIndicator* _RetainProgressIndicator(const VString& inUserInfo);
  // One element "ProgressInfo" per indicator: the first matching the user
  // info, or every one in UUID order without it.
  VError _GetProgressInfo(VValueBag& ioBag, const VString* inUserInfo);
  // Asks every indicator with an open session for a fresh snapshot and
  // appends the last one it has, in UUID order.
  VError GetAllProgressInfo(std::vector<VRefPtr<VRefCountedSessionInfo>>& outInfos);


 private:
  VProgressManager() = default;
  void _UnregisterLocked(VProgressIndicator* inIndicator);

  VCriticalSection fLock;
  std::map<VUUID, VProgressIndicator*> fProgresses;
  IStdProgressFactory* fStdProgressFactory = nullptr;
};

// Adds an element "ProgressInfo" filled by the indicator's SaveInfoToBag.
VError _ProgressInfoToBag(VValueBag& ioBag, VProgressIndicator* inIndicator);

}  // namespace qorv
QORV_API_END
