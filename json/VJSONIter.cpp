/*
 * Walks the property names of an object or a range of an array; the constructor chooses which, and
 * NextValue tells them apart by the container it holds. For an object, the implementation's own
 * iterator comes first; without one the names are copied up front, so later changes to the object
 * leave the list as it was. Array elements are read one at a time during the walk.
 */
#include "json/VJSONIter.h"

#include <algorithm>

#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONPropertyIterator.h"

namespace qorv {

VJSONIter::VJSONIter(VJSONObject* inObject, int32_t inStart, int32_t inEnd, bool inFlag) : fContainer(inObject) {
  if (inObject == nullptr) return;
  fImplementation = inObject->GetImplementation();
  if (fImplementation != nullptr) {
    fImplementation->Retain();
    fImplementationIterator = fImplementation->IJSON_MakeIterator(inObject, static_cast<size_t>(std::max(inStart, 0)),
                                                                  static_cast<size_t>(std::max(inEnd, 0)), inFlag);
  }
  if (fImplementationIterator == nullptr)
    for (VJSONPropertyConstOrderedIterator it(inObject); it.IsValid(); it.Next()) fNames.push_back(it.GetName());
}

VJSONIter::VJSONIter(VJSONArray* inArray, int32_t inStart, int32_t inEnd, bool inToEnd) : fContainer(inArray) {
  const int64_t count = inArray != nullptr ? static_cast<int64_t>(inArray->GetCount()) : 0;
  // Worked out in 64 bits so that adding the count cannot overflow. With 5 elements, -2 becomes 3,
  // and -9 becomes -4 and then 0 below.
  int64_t start = inStart < 0 ? inStart + count : inStart;
  int64_t end = inToEnd ? count : (inEnd < 0 ? inEnd + count : inEnd);
  start = std::max<int64_t>(start, 0);
  end = std::min(end, count);
  fIndex = static_cast<int32_t>(std::min<int64_t>(start, INT32_MAX));
  fEnd = static_cast<int32_t>(std::max<int64_t>(end, 0));
}

VJSONIter::~VJSONIter() {
  ReleaseRefCountable(&fImplementationIterator);
  ReleaseRefCountable(&fImplementation);
}

bool VJSONIter::NextValue(VJSONValue& outValue) {
  outValue.SetUndefined();
  if (const VJSONArray* array = fContainer.GetArray()) {
    VJSONUser user(array);
    // The count is asked again at each step because the array may have shrunk since fEnd was set.
    if (fIndex >= fEnd || static_cast<size_t>(fIndex) >= array->GetCount()) return false;
    outValue = array->GetAt(static_cast<size_t>(fIndex++));
    return true;
  }
  if (fImplementationIterator != nullptr) return fImplementationIterator->NextValue(outValue);
  if (fCursor >= fNames.size()) return false;
  outValue.SetString(fNames[fCursor++]);
  return true;
}

}  // namespace qorv
