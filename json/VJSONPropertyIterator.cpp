/*
 * Walks an object's properties in two stages: fNameIndex runs through the collected fNames, and
 * once those are used up fOwnIndex runs through the own properties in place. The constructors
 * decide which names go into which stage, so that stepping and reading need no further choice. A
 * collected name is looked up in the object again when its value is read, while the second stage
 * reads by position.
 */
#include "json/VJSONPropertyIterator.h"

#include "json/VJSONClass.h"

namespace qorv {

namespace {

// The implementation's names; with it declining (or none), the class's
// getters. Returns whether the implementation answered.
bool AddSuppliedNames(const VJSONObject* inObject, bool inAskImplementation, bool inWithGetters,
                      std::vector<VString>& ioNames) {
  bool answered = false;
  // An implementation that answers with no names still counts as having answered, so the getters
  // then stay out.
  if (inAskImplementation && inObject->GetImplementation() != nullptr)
    answered = inObject->GetImplementation()->IJSON_GetPropertyNames(ioNames) != eJSON_NotHandled;
  if (!answered && inWithGetters && inObject->GetClass() != nullptr) inObject->GetClass()->GetGetterNames(ioNames);
  return answered;
}

// Positions among the own properties hold only while no other task changes them, so for such
// objects the constant iterators copy the names and leave the second stage empty.
bool CopiesOwnNames(const VJSONObject* inObject) {
  return inObject->GetStorageLocker() != nullptr || inObject->_IsSharable();
}

}  // namespace

// ====================================================================== the walk

VString VJSONPropertyWalk::GetName() const {
  if (fNameIndex < fNames.size()) return fNames[fNameIndex];
  // The index is not checked here, so IsValid() must hold.
  return fObject->_GetOwnProperties()[fOwnIndex].GetName();
}

VJSONValue VJSONPropertyWalk::GetValue(VDBLanguageContext* inContext) const {
  if (fNameIndex < fNames.size()) return fObject->GetProperty(fNames[fNameIndex], inContext);
  return fObject->_GetOwnProperties()[fOwnIndex].GetValue();
}

// ====================================================================== live iterator

VJSONPropertyIterator::VJSONPropertyIterator(VJSONObject* inObject) : VJSONPropertyWalk(inObject), fUser(inObject) {
  fLive = true;
  AddSuppliedNames(fObject, true, true, fNames);
}

void VJSONPropertyIterator::SetValue(const VJSONValue& inValue, VDBLanguageContext* inContext) {
  // The constructor took a pointer to a non-const object; only the shared base keeps it as const,
  // so the cast gives back what was passed in.
  VJSONObject* object = const_cast<VJSONObject*>(fObject);
  if (fNameIndex < fNames.size()) {
    object->SetProperty(fNames[fNameIndex], inValue, inContext);
  } else if (!inValue.IsUndefined()) {
    object->SetProperty(GetName(), inValue, inContext);
  }
}

// ====================================================================== constant iterators

VJSONPropertyConstIterator::VJSONPropertyConstIterator(const VJSONObject* inObject) : VJSONPropertyWalk(inObject) {
  const bool answered = AddSuppliedNames(fObject, true, false, fNames);
  if (CopiesOwnNames(fObject)) {
    for (const VJSONObject::Property& property : fObject->GetInternalProperties()) fNames.push_back(property.GetName());
  } else {
    fOwnCount = fObject->GetCount();
  }
  if (!answered && fObject->GetClass() != nullptr) fObject->GetClass()->GetGetterNames(fNames);
}

VJSONPropertyConstOrderedIterator::VJSONPropertyConstOrderedIterator(const VJSONObject* inObject, uint32_t inOptions)
    : VJSONPropertyWalk(inObject) {
  std::vector<VString> supplied;
  const bool answered = AddSuppliedNames(fObject, (inOptions & kSkipImplementationNames) == 0, false, supplied);
  const bool withGetters = (inOptions & kSkipGetters) == 0 && !answered && fObject->GetClass() != nullptr;
  if (CopiesOwnNames(fObject)) {
    // Fixed under the lock: supplied names that are no own property, then
    // the own names in insertion order.
    const std::vector<VJSONObject::Property> own = fObject->GetInternalProperties();
    // A supplied name that is also an own property is listed once, at its own place: supplied a, b
    // and own b, c walk as a, b, c.
    for (const VString& name : supplied)
      if (!fObject->HasOwnProperty(name)) fNames.push_back(name);
    if (withGetters) fObject->GetClass()->GetGetterNames(fNames);
    for (const VJSONObject::Property& property : own) fNames.push_back(property.GetName());
  } else {
    fNames = std::move(supplied);
    if (withGetters) fObject->GetClass()->GetGetterNames(fNames);
    fOwnCount = fObject->GetCount();
  }
}

}  // namespace qorv
