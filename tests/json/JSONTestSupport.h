#pragma once
// Helpers of the JSON tests: values from text and back, the errors an
// operation raised, objects counted alive, and tasks of their own for the
// tests of shared containers.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "json/VJSONArray.h"
#include "json/VJSONClassStore.h"
#include "json/VJSONImporter.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "json/VJSONWriter.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "runtime/VTaskMgr.h"
#include "values/VValueBag.h"

namespace qorv::testing {

inline std::string Text(const VString& inString) { return to_string(inString); }

// The compact text of a value (option 1), or "<error N>".
inline std::string Json(const VJSONValue& inValue, uint32_t inOptions = 1) {
  VString text;
  StErrorContextInstaller errors(false, true);
  const VError error = inValue.Stringify(text, inOptions);
  if (error != VE_OK) return "<error " + std::to_string(NumberOfVError(error)) + ">";
  return Text(text);
}

// Parses the UTF-8 text; *outError gets the result when given, else a
// failure fails the test. The text is read both decoded and as its bytes,
// which must give the same.
inline VJSONValue Parse(const std::string& inText, uint32_t inOptions = 0, VError* outError = nullptr) {
  VJSONValue value;
  VJSONValue fromBytes;
  StErrorContextInstaller errors(false, true);
  const VError error = VJSONImporter::ParseString(VString(inText.c_str()), value, inOptions);
  const VError bytesError = VJSONImporter::ParseUTF8(inText.data(), std::strlen(inText.c_str()), fromBytes, inOptions);
  EXPECT_EQ(bytesError, error) << "parsing the bytes of " << inText;
  EXPECT_TRUE(fromBytes.DeepEqualTo(value, VCompareOptions()) || (fromBytes.IsUndefined() && value.IsUndefined()))
      << "parsing the bytes of " << inText;
  if (outError != nullptr)
    *outError = error;
  else
    EXPECT_EQ(error, VE_OK) << "parsing " << inText;
  return value;
}

// Collects the errors raised in its scope (they go no further).
class ErrorCatcher {
 public:
  ErrorCatcher() : fScope(false, true) {}
  std::vector<VError> Codes() const {
    std::vector<VError> codes;
    if (fScope.GetContext() != nullptr)
      for (const VErrorBase* error : fScope.GetContext()->GetErrors()) codes.push_back(error->GetError());
    return codes;
  }
  // A text parameter of the error with that code ("" when absent).
  std::string Parameter(VError inCode, const char* inName) const {
    if (fScope.GetContext() == nullptr) return "";
    for (const VErrorBase* error : fScope.GetContext()->GetErrors()) {
      if (error->GetError() != inCode) continue;
      if (const VValueSingle* value = error->GetBag()->GetAttribute(StPackedDictionaryKey(inName, std::strlen(inName)))) {
        VString text;
        value->GetString(text);
        return Text(text);
      }
    }
    return "";
  }
  VError Last() const { return fScope.GetLastError(); }

 private:
  StErrorContextInstaller fScope;
};

// Objects and arrays made and destroyed on this thread while it lives.
class LiveContainers {
 public:
  LiveContainers() {
    fObjects = VJSONObject::sTaskCounter.load();
    fArrays = VJSONArray::sTaskCounter.load();
    VJSONObject::sTaskToMonitor = VTaskMgr::GetCurrentTaskID();
    VJSONArray::sTaskToMonitor = VTaskMgr::GetCurrentTaskID();
  }
  ~LiveContainers() {
    VJSONObject::sTaskToMonitor = 0;
    VJSONArray::sTaskToMonitor = 0;
  }
  int32_t Count() const {
    return VJSONObject::sTaskCounter.load() - fObjects + VJSONArray::sTaskCounter.load() - fArrays;
  }

 private:
  int32_t fObjects;
  int32_t fArrays;
};

using ObjectRef = VRefPtr<VJSONObject>;
using ArrayRef = VRefPtr<VJSONArray>;
inline ObjectRef NewObject() { return AdoptRef(new VJSONObject()); }
inline ArrayRef NewArray() { return AdoptRef(new VJSONArray()); }

}  // namespace qorv::testing
