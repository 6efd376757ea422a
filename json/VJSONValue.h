#pragma once
// JSON values, held by value, JSON objects and arrays. For now only what
// the value model and the string templates need: kinds, scalars (dates
// included), their texts, objects with properties in insertion order read
// by name or by path, arrays, and compact JSON text written and read.

#include <utility>
#include <vector>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/VString.h"

namespace qorv {

// Errors of the path reader.
constexpr VError VE_JSON_PATH_BRACKET_NOT_CLOSED = MakeVError(kCOMPONENT_QORV, 901);
constexpr VError VE_JSON_PATH_EMPTY_PART = MakeVError(kCOMPONENT_QORV, 902);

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

class VJSONArray;
class VJSONObject;
class VTime;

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
  bool IsArray() const { return fType == JSON_array; }

  bool GetBool() const;
  // True 1; a number itself; a string its number ("0x" hexadecimal); any
  // other kind 0.
  double GetNumber() const;
  const VString& GetStringRef() const { return fString; }
  // Replaces outString with the value's text: empty for null and undefined,
  // "[object Object]" for an object, the RFC 3339 date alone for a date.
  void GetString(VString& outString) const;
  VJSONObject* GetObject() const { return fType == JSON_object ? fObject : nullptr; }
  VJSONArray* GetArray() const { return fType == JSON_array ? fArray : nullptr; }
  // The parts of a date and true; zeros and false for any other kind.
  bool GetDate(short* outYear, short* outMonth, short* outDay) const;

  void SetUndefined() { _Reset(JSON_undefined); }
  void SetNull() { _Reset(JSON_null); }
  void SetBool(bool inBool) { _Reset(inBool ? JSON_true : JSON_false); }
  void SetNumber(double inNumber) {
    _Reset(JSON_number);
    fNumber = inNumber;
  }
  void SetString(const VString& inString);
  void SetObject(VJSONObject* inObject);
  // The value retains the array; null makes the value null.
  void SetArray(VJSONArray* inArray);
  // A date of the time's UTC year, month and day; a null time gives null.
  void SetTime(const VTime& inTime);
  // A date packed from the three numbers, unchecked.
  void SetDate(short inYear, short inMonth, short inDay);

  // Compact JSON text (the options are not read yet): strings quoted and
  // escaped, dates as quoted "YYYY-MM-DD", undefined members left out.
  VError Stringify(VString& outString, uint32_t inOptions) const;
  // Parses JSON text into the value; dates are not recognised yet.
  VError ParseFromString(const VString& inText, bool inDates = false, bool inNonAmbiguousDates = false);

 private:
  void _Reset(JSONType inType);

  JSONType fType = JSON_undefined;
  double fNumber = 0.0;
  uint32_t fDate = 0;  // year << 16 | month << 8 | day
  VString fString;
  VJSONObject* fObject = nullptr;
  VJSONArray* fArray = nullptr;
};

class VJSONObject : public VObject, public IRefCountable {
 public:
  // The properties in insertion order.
  size_t GetPropertyCount() const { return fProperties.size(); }
  const std::pair<VString, VJSONValue>& GetNthProperty(size_t inIndex) const { return fProperties[inIndex]; }
  // A copy of the named property's value, undefined when there is none.
  VJSONValue GetProperty(const VString& inName) const;
  // Sets the property; new names go last; an undefined value removes it.
  void SetProperty(const VString& inName, const VJSONValue& inValue);
  void Clear() { fProperties.clear(); }
  size_t GetCount() const { return fProperties.size(); }

  // Splits a path such as "a.b[2].c" into its names and indexes ("a", "b",
  // "2", "c"); spaces around each dot part are trimmed. An empty name or
  // index raises ('qorv', 902), an index without its "]" ('qorv', 901); the
  // first error stops the reading and is returned, the parts read so far
  // stay.
  static VError ExtractPath(const VString& inPath, std::vector<VString>& outParts);
  // The value along the path; undefined when a part is missing or the path
  // cannot be read.
  VJSONValue GetPropertyWithPath(const VString& inPath) const;
  // An empty list gives this object itself.
  VJSONValue GetPropertyWithPath(const std::vector<VString>& inParts) const;

 private:
  std::vector<std::pair<VString, VJSONValue>> fProperties;
};

class VJSONArray : public VObject, public IRefCountable {
 public:
  size_t GetCount() const { return fValues.size(); }
  // A copy of the element at the index from 0; undefined past the end.
  VJSONValue GetAt(size_t inIndex) const { return inIndex < fValues.size() ? fValues[inIndex] : VJSONValue(); }
  void Push(const VJSONValue& inValue) { fValues.push_back(inValue); }

 private:
  std::vector<VJSONValue> fValues;
};

}  // namespace qorv
