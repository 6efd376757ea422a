/*
 * Keeps a map from UUID to indicator and answers lookups, bag requests and snapshot requests from
 * it. The static functions forward to the single registry and do nothing or return null while it
 * is absent; the member functions do the work under fLock. The map holds plain pointers, so an
 * indicator has to unregister before its memory goes, and a lookup must win a reference before it
 * returns one.
 */
#include "runtime/VProgressManager.h"

#include "memory_strings/VString.h"
#include "runtime/VProgressIndicator.h"
#include "values/VValueBag.h"

namespace qorv {

// The static functions read this without a lock, so Init has to be done before other tasks call
// them, and Deinit has to wait until they have finished.
VProgressManager* VProgressManager::sProgressManager = nullptr;

bool VProgressManager::Init() {
  if (sProgressManager == nullptr) sProgressManager = new VProgressManager;
  return true;
}

bool VProgressManager::Deinit() {
  // The pointer is null before the destructor runs, so an indicator that unregisters from then on
  // is simply ignored. The indicators themselves are not deleted.
  delete std::exchange(sProgressManager, nullptr);
  return true;
}

VProgressManager::~VProgressManager() = default;

void VProgressManager::RegisterProgress(VProgressIndicator* inIndicator) {
  if (sProgressManager != nullptr) sProgressManager->_RegisterProgress(inIndicator);
}

void VProgressManager::UnregisterProgress(VProgressIndicator* inIndicator) {
  if (sProgressManager != nullptr) sProgressManager->_UnregisterProgress(inIndicator);
}

VProgressIndicator* VProgressManager::RetainProgress(const VUUID& inUUID) {
  return sProgressManager != nullptr ? sProgressManager->_RetainProgress(inUUID) : nullptr;
}

VProgressIndicator* VProgressManager::CreateStdProgress(int inKind, uint32_t inFlags) {
  if (sProgressManager == nullptr || sProgressManager->fStdProgressFactory == nullptr) return nullptr;
  return sProgressManager->fStdProgressFactory->CreateStdProgress(inKind, inFlags);
}

void VProgressManager::SetStdProgressFactory(IStdProgressFactory* inFactory) {
  if (sProgressManager != nullptr) sProgressManager->fStdProgressFactory = inFactory;
}

void VProgressManager::_RegisterProgress(VProgressIndicator* inIndicator) {
  StLocker<VCriticalSection> lock(&fLock);
  fProgresses.emplace(inIndicator->GetUUID(), inIndicator);
}

// The caller holds fLock, and the indicator must still be whole, since its UUID, session count and
// metrics are used here.
void VProgressManager::_UnregisterLocked(VProgressIndicator* inIndicator) {
  auto found = fProgresses.find(inIndicator->GetUUID());
  // If A and B share a UUID and A is registered, B finds A's entry here and leaves it in place.
  if (found == fProgresses.end() || found->second != inIndicator) return;
  // A session still open ends with the indicator; one that ended reported
  // at its end already.
  if (inIndicator->GetSessionCount() != 0) inIndicator->DoMetrics();
  fProgresses.erase(found);
}

void VProgressManager::_UnregisterProgress(VProgressIndicator* inIndicator) {
  // Waits for a walk through the map in another task to end, so the pointers met during that walk
  // stay valid until it is over.
  StLocker<VCriticalSection> lock(&fLock);
  _UnregisterLocked(inIndicator);
}

namespace {

// A reference for the caller, unless the indicator's last one already
// went (it is on its way out).
VProgressIndicator* RetainLiving(VProgressIndicator* inIndicator) {
  // Between the loss of its last reference and its unregistering, an indicator is still in the
  // map, so being found there does not prove it can be retained.
  return inIndicator->RetainIfAlive() ? inIndicator : nullptr;
}

}  // namespace

VProgressIndicator* VProgressManager::_RetainProgress(const VUUID& inUUID) {
  StLocker<VCriticalSection> lock(&fLock);
  auto found = fProgresses.find(inUUID);
  return found != fProgresses.end() ? RetainLiving(found->second) : nullptr;
}

VProgressIndicator* VProgressManager::_RetainProgressIndicator(const VString& inUserInfo) {
  StLocker<VCriticalSection> lock(&fLock);
  VString userInfo;
  for (const auto& [uuid, indicator] : fProgresses) {
    indicator->GetUserInfo(userInfo);
    if (!userInfo.EqualToString(inUserInfo, false)) continue;
    // A match that is on its way out does not end the search; a later indicator may have the same
    // user info.
    if (VProgressIndicator* retained = RetainLiving(indicator)) return retained;
  }
  return nullptr;
}

VError _ProgressInfoToBag(VValueBag& ioBag, VProgressIndicator* inIndicator) {
  VRefPtr<VValueBag> element = AdoptRef(new VValueBag);
  // Added before it is filled, so the element stays in ioBag even when SaveInfoToBag reports an
  // error.
  ioBag.AddElement(StaticKey("ProgressInfo"), element.Get());
  return inIndicator->SaveInfoToBag(*element);
}

VError VProgressManager::_GetProgressInfo(VValueBag& ioBag, const VString* inUserInfo) {
  StLocker<VCriticalSection> lock(&fLock);
  VString userInfo;
  for (const auto& [uuid, indicator] : fProgresses) {
    if (indicator->GetRefCount() == 0) continue;
    if (inUserInfo != nullptr) {
      indicator->GetUserInfo(userInfo);
      if (!userInfo.EqualToString(*inUserInfo, false)) continue;
    }
    // The result is not passed on: an indicator that fails does not keep the following ones from
    // being written.
    _ProgressInfoToBag(ioBag, indicator);
    if (inUserInfo != nullptr) break;
  }
  return VE_OK;
}

VError VProgressManager::GetAllProgressInfo(std::vector<VRefPtr<VRefCountedSessionInfo>>& outInfos) {
  StLocker<VCriticalSection> lock(&fLock);
  for (const auto& [uuid, indicator] : fProgresses) {
    if (indicator->GetSessionCount() == 0) continue;
    indicator->UpdateSessionsInfos();
    // May be an older snapshot if no fresh one was made, or null. The reference it comes with
    // passes to the vector's entry, without a second Retain.
    if (VRefCountedSessionInfo* snapshot = indicator->RetainSessionsInfos())
      outInfos.emplace_back(snapshot, VRefPtr<VRefCountedSessionInfo>::adopt);
  }
  return VE_OK;
}

}  // namespace qorv
