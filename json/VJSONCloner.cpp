/*
 * Copies JSON containers deeply, with a map from each source's address to its copy. CloneValue
 * picks the container kind, and both kinds meet in _Clone, which passes this cloner on to the
 * container's own Clone so that nested containers can share the map, depth count and locker.
 */
#include "json/VJSONCloner.h"

#include <new>

#include "json/VJSONArray.h"
#include "json/VJSONObject.h"

namespace qorv {

VJSONCloner::~VJSONCloner() {
  // The copies go before the locker they may use.
  fCopies.clear();
  ReleaseRefCountable(&fLocker);
}

VError VJSONCloner::CloneValue(VJSONValue& ioValue) {
  // The value is source and target at once; _Clone holds its own reference to the source for that
  // reason.
  if (const VJSONObject* object = ioValue.GetObject()) return CloneObject(object, ioValue);
  if (const VJSONArray* array = ioValue.GetArray()) return CloneArray(array, ioValue);
  return VE_OK;
}

VError VJSONCloner::CloneObject(const VJSONObject* inSource, VJSONValue& outTarget) {
  return _Clone(inSource, false, outTarget);
}

VError VJSONCloner::CloneArray(const VJSONArray* inSource, VJSONValue& outTarget) {
  return _Clone(inSource, true, outTarget);
}

VError VJSONCloner::_Clone(const void* inSource, bool inIsArray, VJSONValue& outTarget) {
  if (inSource == nullptr) {
    outTarget.SetUndefined();
    return VE_OK;
  }
  // The source stays alive while the target, which may hold it, changes.
  const VJSONValue source = inIsArray ? VJSONValue(const_cast<VJSONArray*>(static_cast<const VJSONArray*>(inSource)))
                                      : VJSONValue(const_cast<VJSONObject*>(static_cast<const VJSONObject*>(inSource)));
  // Looked up before the depth test, so a container already copied is returned at any depth.
  auto found = fCopies.find(inSource);
  if (found != fCopies.end()) {
    outTarget = found->second;
    return VE_OK;
  }
  if (fDepth >= kJSONMaxNestingDepth) {
    outTarget.SetUndefined();
    return vThrowError(VE_JSON_TOO_DEEP);
  }
  VError error = VE_OK;
  try {
    // The entry exists before Clone runs, so a nested meeting with the same source finds it.
    // References into an unordered_map survive the insertions nested copies make.
    VJSONValue& copy = fCopies[inSource];
    ++fDepth;
    error = inIsArray ? source.GetArray()->Clone(copy, *this) : source.GetObject()->Clone(copy, *this);
    --fDepth;
    outTarget = fCopies[inSource];
  } catch (const std::bad_alloc&) {
    fDepth = 0;
    outTarget.SetUndefined();
    error = vThrowError(VE_NOT_ENOUGH_MEMORY);
  }
  return error;
}

VStorageLocker* VJSONCloner::GetStorageLockerAndAssignIfNecessary() {
  // Fresh for the first copy; the copies after it join an engaged locker.
  if (fLocker == nullptr)
    fLocker = new VStorageLocker;
  else
    fLocker->Engage();
  return fLocker;
}

void VJSONCloner::SetStorageLocker(VStorageLocker* inLocker) {
  if (inLocker == fLocker) return;
  // The cloner holds its own reference, released on replacement or destruction. Null just drops
  // the current locker, and the next request makes a fresh one.
  if (inLocker != nullptr) inLocker->Retain();
  ReleaseRefCountable(&fLocker);
  fLocker = inLocker;
}

}  // namespace qorv
