/*
 * Filters and stores records of activities. StartSession publishes a duration threshold and a mask
 * of kinds, which CreateBind tests without taking the lock. A bind that passes comes back through
 * BindDatas into a list guarded by the lock. CreateCollection clones that list and leaves it in
 * place; EndSession empties it, so the collection has to be made first.
 */
#include "runtime/VMetricsManager.h"

#include "json/VJSONArray.h"
#include "json/VJSONCloner.h"
#include "json/VJSONObject.h"

namespace qorv {

VMetricsManager VMetricsManager::sMetricsSingleton;

VMetricsManager::~VMetricsManager() { _ReleaseBinds(); }

void VMetricsManager::_ReleaseBinds() {
  while (!fBinds.empty()) {
    fBinds.back()->Release();
    fBinds.pop_back();
  }
}

void VMetricsManager::StartSession(uint64_t inMinDurationMs, bool inCollectProgresses, bool inCollectKind0,
                                   bool inCollectKind1) {
  StLocker<VCriticalSection> lock(&fLock);
  // Stored before the mask: the mask's release store pairs with the acquire load in CreateBind, so
  // whoever sees the new mask also sees this threshold.
  fMinDuration.store(inMinDurationMs, std::memory_order_relaxed);
  fKindMask.store((inCollectProgresses ? 1u << eMetricsKindProgress : 0u) | (inCollectKind0 ? 1u << eMetricsKind0 : 0u) |
                      (inCollectKind1 ? 1u << eMetricsKind1 : 0u),
                  std::memory_order_release);
}

VJSONObject* VMetricsManager::CreateBind(EMetricsKindBit inKind, uint64_t inDurationMs) const {
  const uint32_t bit = 1u << inKind;
  if ((fKindMask.load(std::memory_order_acquire) & bit) == 0 ||
      inDurationMs < fMinDuration.load(std::memory_order_relaxed))
    return nullptr;
  VJSONObject* bind = new VJSONObject;
  // A progress session of 1500 ms gets kind 4 (1 << 2) and duration 1.5.
  bind->SetProperty(VString("activityKind"), VJSONValue(static_cast<double>(bit)));
  bind->SetProperty(VString("activityDuration"), VJSONValue(static_cast<double>(inDurationMs) / 1000.0));
  return bind;
}

void VMetricsManager::BindDatas(VJSONObject* inBind, VJSONObject* inData) {
  inBind->SetProperty(VString("activityData"), VJSONValue(inData));
  StLocker<VCriticalSection> lock(&fLock);
  // The list's own reference, given up in _ReleaseBinds.
  inBind->Retain();
  fBinds.push_back(inBind);
}

void VMetricsManager::EndSession() {
  StLocker<VCriticalSection> lock(&fLock);
  fKindMask.store(0, std::memory_order_release);
  _ReleaseBinds();
}

VJSONArray* VMetricsManager::CreateCollection() const {
  VJSONArray* collection = new VJSONArray;
  StLocker<VCriticalSection> lock(&fLock);
  for (VJSONObject* bind : fBinds) {
    // Refers to the stored bind until CloneValue replaces it in place with the deep copy.
    VJSONValue copy(bind);
    VJSONCloner cloner;
    cloner.CloneValue(copy);
    collection->Push(copy);
  }
  return collection;
}

bool VMetricsManager::IsProgressesCollected() const {
  StLocker<VCriticalSection> lock(&fLock);
  return (fKindMask.load(std::memory_order_relaxed) & (1u << eMetricsKindProgress)) != 0;
}

}  // namespace qorv
