#pragma once
// VJSONAlter: a one-shot edit of a value. Each constructor first makes the
// target an empty object unless it holds one, then sets (or removes) the
// property at a path (VJSONObject::SetPropertyWithPath).
//
//   VJSONValue options;
//   VJSONAlter(options, "window.size", 3.0);

#include "json/VJSONValue.h"
#include "memory_strings/QorvAPI.h"

QORV_API_BEGIN
namespace qorv {

class VJSONAlter {
 public:
  explicit VJSONAlter(VJSONValue& ioTarget);
  VJSONAlter(VJSONValue& ioTarget, const VString& inPath, bool inValue);
  VJSONAlter(VJSONValue& ioTarget, const VString& inPath, int inValue);
  VJSONAlter(VJSONValue& ioTarget, const VString& inPath, double inValue);
  VJSONAlter(VJSONValue& ioTarget, const VString& inPath, const VString& inValue);
  VJSONAlter(VJSONValue& ioTarget, const VString& inPath, const char* inValue);
  VJSONAlter(VJSONValue& ioTarget, const VString& inPath, const UniChar* inValue);
  // The time's JSON text, a string (not a date).
  VJSONAlter(VJSONValue& ioTarget, const VString& inPath, const VTime& inValue);
  VJSONAlter(VJSONValue& ioTarget, const VString& inPath, const VJSONValue& inValue);
  // A new value of the kind (a new empty container for object and array);
  // *outArray, when given, receives the array set (not retained), else null.
  VJSONAlter(VJSONValue& ioTarget, const VString& inPath, JSONType inType, VJSONArray** outArray = nullptr);
  // Removes the property inName (a plain name) of an object target.
  VJSONAlter(VJSONValue& ioTarget, const VString& inName);

  static void _MakeObjIfNecessary(VJSONValue& ioTarget);

 private:
  static void _Set(VJSONValue& ioTarget, const VString& inPath, const VJSONValue& inValue);
};

}  // namespace qorv
QORV_API_END
