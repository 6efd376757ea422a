#pragma once
// JSON values, held by value, and JSON objects. For now only what the value
// model needs: kinds, scalars and objects with properties in insertion order.

#include <utility>
#include <vector>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/VString.h"

namespace qorv {

enum JSONType {
  JSON_null = 0,
  JSON_false = 1,
  JSON_true = 2,
  JSON_string = 3,
  JSON_number = 4,
  JSON_object = 5,
  JSON_array = 6,
  JSON_undefined = 7,
  JSON_date = 8
};

class VJSONObject;

class VJSONValue : public VObject {
 public:
  VJSONValue() = default;
  explicit VJSONValue(JSONType inType);
  explicit VJSONValue(const VString& inString) : fType(JSON_string), fString(inString) {}
  explicit VJSONValue(double inNumber) : fType(JSON_number), fNumber(inNumber) {}
  explicit VJSONValue(bool inBool) : fType(inBool ? JSON_true : JSON_false) {}
  explicit VJSONValue(VJSONObject* inObject);
  VJSONValue(const VJSONValue& inOther);
  VJSONValue& operator=(const VJSONValue& inOther);
  ~VJSONValue() override;

  JSONType GetType() const { return fType; }
  bool IsNull() const { return fType == JSON_null; }
  bool IsUndefined() const { return fType == JSON_undefined; }
  bool IsBool() const { return fType == JSON_true || fType == JSON_false; }
  bool IsString() const { return fType == JSON_string; }
  bool IsNumber() const { return fType == JSON_number; }
  bool IsObject() const { return fType == JSON_object; }

  bool GetBool() const;
  double GetNumber() const { return fType == JSON_number ? fNumber : 0.0; }
  const VString& GetStringRef() const { return fString; }
  VJSONObject* GetObject() const { return fType == JSON_object ? fObject : nullptr; }

  void SetUndefined() { _Reset(JSON_undefined); }
  void SetNull() { _Reset(JSON_null); }
  void SetBool(bool inBool) { _Reset(inBool ? JSON_true : JSON_false); }
  void SetNumber(double inNumber) {
    _Reset(JSON_number);
    fNumber = inNumber;
  }
  void SetString(const VString& inString);
  void SetObject(VJSONObject* inObject);

 private:
  void _Reset(JSONType inType);

  JSONType fType = JSON_undefined;
  double fNumber = 0.0;
  VString fString;
  VJSONObject* fObject = nullptr;
};

class VJSONObject : public VObject, public IRefCountable {
 public:
  // A copy of the named property's value, undefined when there is none.
  VJSONValue GetProperty(const VString& inName) const;
  // Sets the property; new names go last; an undefined value removes it.
  void SetProperty(const VString& inName, const VJSONValue& inValue);
  void Clear() { fProperties.clear(); }
  size_t GetCount() const { return fProperties.size(); }

 private:
  std::vector<std::pair<VString, VJSONValue>> fProperties;
};

}  // namespace qorv
