#include "json/VJSONValue.h"

namespace qorv {

VJSONValue::VJSONValue(JSONType inType) : fType(inType) {
  if (inType == JSON_object) fObject = new VJSONObject;
}

VJSONValue::VJSONValue(VJSONObject* inObject) { SetObject(inObject); }

VJSONValue::VJSONValue(const VJSONValue& inOther)
    : VObject(inOther), fType(inOther.fType), fNumber(inOther.fNumber), fString(inOther.fString),
      fObject(inOther.fObject) {
  if (fObject) fObject->Retain();
}

VJSONValue& VJSONValue::operator=(const VJSONValue& inOther) {
  if (this != &inOther) {
    if (inOther.fObject) inOther.fObject->Retain();
    _Reset(inOther.fType);
    fNumber = inOther.fNumber;
    fString = inOther.fString;
    fObject = inOther.fObject;
  }
  return *this;
}

VJSONValue::~VJSONValue() { ReleaseRefCountable(&fObject); }

bool VJSONValue::GetBool() const {
  switch (fType) {
    case JSON_true:
    case JSON_object:
    case JSON_array:
      return true;
    case JSON_number:
      return fNumber != 0.0;
    case JSON_string:
      return !fString.IsEmpty();
    default:
      return false;
  }
}

void VJSONValue::SetString(const VString& inString) {
  if (inString.IsNull()) {
    SetNull();
    return;
  }
  _Reset(JSON_string);
  fString = inString;
}

void VJSONValue::SetObject(VJSONObject* inObject) {
  if (inObject) inObject->Retain();
  _Reset(inObject ? JSON_object : JSON_null);
  fObject = inObject;
}

void VJSONValue::_Reset(JSONType inType) {
  ReleaseRefCountable(&fObject);
  fString.Clear();
  fNumber = 0.0;
  fType = inType;
}

VJSONValue VJSONObject::GetProperty(const VString& inName) const {
  for (const auto& [name, value] : fProperties)
    if (name.EqualToStringRaw(inName)) return value;
  return VJSONValue();
}

void VJSONObject::SetProperty(const VString& inName, const VJSONValue& inValue) {
  for (auto it = fProperties.begin(); it != fProperties.end(); ++it) {
    if (it->first.EqualToStringRaw(inName)) {
      if (inValue.IsUndefined())
        fProperties.erase(it);
      else
        it->second = inValue;
      return;
    }
  }
  if (!inValue.IsUndefined()) fProperties.emplace_back(inName, inValue);
}

}  // namespace qorv
