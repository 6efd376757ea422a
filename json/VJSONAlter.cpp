/*
 * Sets or removes one property of a JSON value in a single constructor call; the object itself
 * keeps no state. The setting constructors turn their argument into a VJSONValue and hand it to
 * _Set, which makes sure of an object target before it follows the path. The removing constructor
 * skips that step and edits only an object that is already there.
 */
#include "json/VJSONAlter.h"

#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "values/VTime.h"

namespace qorv {

void VJSONAlter::_MakeObjIfNecessary(VJSONValue& ioTarget) {
  if (ioTarget.IsObject() && ioTarget.GetObject() != nullptr) return;
  auto* object = new VJSONObject();
  ioTarget.SetObject(object);
  // SetObject took a reference of its own, so the creator's is given back and ioTarget is left as
  // the owner.
  object->Release();
}

void VJSONAlter::_Set(VJSONValue& ioTarget, const VString& inPath, const VJSONValue& inValue) {
  _MakeObjIfNecessary(ioTarget);
  ioTarget.GetObject()->SetPropertyWithPath(inPath, inValue, nullptr);
}

VJSONAlter::VJSONAlter(VJSONValue& ioTarget) { _MakeObjIfNecessary(ioTarget); }

VJSONAlter::VJSONAlter(VJSONValue& ioTarget, const VString& inPath, bool inValue) {
  _Set(ioTarget, inPath, VJSONValue(inValue));
}

VJSONAlter::VJSONAlter(VJSONValue& ioTarget, const VString& inPath, int inValue) {
  // Integers are stored as doubles, which hold a 32-bit int exactly.
  _Set(ioTarget, inPath, VJSONValue(static_cast<double>(inValue)));
}

VJSONAlter::VJSONAlter(VJSONValue& ioTarget, const VString& inPath, double inValue) {
  _Set(ioTarget, inPath, VJSONValue(inValue));
}

VJSONAlter::VJSONAlter(VJSONValue& ioTarget, const VString& inPath, const VString& inValue) {
  _Set(ioTarget, inPath, VJSONValue(inValue));
}

VJSONAlter::VJSONAlter(VJSONValue& ioTarget, const VString& inPath, const char* inValue) {
  _Set(ioTarget, inPath, VJSONValue(VString(inValue)));
}

VJSONAlter::VJSONAlter(VJSONValue& ioTarget, const VString& inPath, const UniChar* inValue) {
  _Set(ioTarget, inPath, VJSONValue(VString(inValue)));
}

VJSONAlter::VJSONAlter(VJSONValue& ioTarget, const VString& inPath, const VTime& inValue) {
  VString text;
  inValue.GetJSONString(text, 0);
  _Set(ioTarget, inPath, VJSONValue(text));
}

VJSONAlter::VJSONAlter(VJSONValue& ioTarget, const VString& inPath, const VJSONValue& inValue) {
  _Set(ioTarget, inPath, inValue);
}

VJSONAlter::VJSONAlter(VJSONValue& ioTarget, const VString& inPath, JSONType inType, VJSONArray** outArray) {
  const VJSONValue value(inType);
  _Set(ioTarget, inPath, value);
  // The local value and the new property refer to one container, so the caller can fill the array
  // after it was set.
  if (outArray != nullptr) *outArray = value.GetArray();
}

VJSONAlter::VJSONAlter(VJSONValue& ioTarget, const VString& inName) {
  if (VJSONObject* object = ioTarget.GetObject()) object->RemoveProperty(inName);
}

}  // namespace qorv
