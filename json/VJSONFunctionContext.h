#pragma once
// The call context of a native JSON function: the call's this object or
// array, its parameters (numbered from 1), a slot for its result, and the
// caller's opaque contexts. Typed getters raise a 'QzRT' error for a
// parameter of the wrong kind (7 number, 8 string, 54 object, array or
// blob, 55 boolean) and still return a usable value, so that a function may
// read all its parameters and test IsParamsValid once. A context belongs to
// the task that makes the call and lives on its stack.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "json/IJSONObject.h"
#include "json/VJSONValue.h"
#include "memory_strings/QorvAPI.h"

QORV_API_BEGIN
namespace qorv {

class VJSONClass;

class IJSONFunctionContext {
 public:
  // What GetBlobParam found: the blob's own bytes, not copied.
  struct BlobParam {
    bool fFound = false;
    const void* fData = nullptr;
    size_t fSize = 0;
  };

  IJSONFunctionContext() = default;
  virtual ~IJSONFunctionContext() = default;

  virtual VJSONObject* GetThisObject() const = 0;
  virtual VJSONArray* GetThisArray() const = 0;
  virtual void SetResult(const VJSONValue& inValue, unsigned char inLegacyKind = 5) = 0;
  virtual void GetResult(VJSONValue& outValue) const = 0;
  virtual unsigned char GetResultLegacyValueKind() const = 0;
  virtual bool GetResultIsExpected() const = 0;
  // The call's parameter vector (may be null); eJSON_NotHandled when the
  // caller keeps its parameters in a form of its own.
  virtual EJSONStatus GetParametersAsJSONValues(std::vector<VJSONValue>** outParameters) const = 0;
  // For callers that keep their parameters in a form of their own: 1 when
  // there is no such list.
  virtual int GetParameterList(void** outList, int* outCount, void** outExtra, bool* outFlag);
  virtual CDBQzBaseContext* GetBaseContext() const = 0;
  virtual VDBLanguageContext* GetLanguageContext() const = 0;
  virtual int GetParamCount() const = 0;
  // Parameter inIndex from 1 (a copy); undefined out of range.
  virtual VJSONValue GetParam(int inIndex) const = 0;
  // A blob parameter; a missing or other one raises 54 unless inOptional
  // and missing.
  virtual BlobParam GetBlobParam(int inIndex, bool inOptional) const;
  virtual VJSONObject* GetScopeThisObject() const = 0;
  // The function object being run.
  virtual VJSONObject* GetScopeFunctionObject() const = 0;

  double GetNumberParam(int inIndex) const;
  // True with the number; false for a missing parameter (nothing raised)
  // or another kind (7 raised).
  bool GetNumberOptParam(int inIndex, double* outNumber) const;
  // The number truncated toward zero, held within the 32-bit range.
  int32_t GetLongParam(int inIndex) const;
  bool GetBoolParam(int inIndex) const;
  VString GetStringParam(int inIndex) const;
  VRefPtr<VJSONObject> GetObjectParam(int inIndex) const;
  VRefPtr<VJSONArray> GetArrayParam(int inIndex) const;
  // The class that owns the function being run, or null.
  VJSONClass* GetScopeClass() const;

  bool IsParamsValid() const { return fParamsValid; }

 protected:
  // Cleared by every getter that finds its parameter missing or of the
  // wrong kind; never set back.
  mutable bool fParamsValid = true;

 private:
  void _Invalid(VError inError) const;
};

class VJSONFunctionContext : public VObject, public IJSONFunctionContext {
 public:
  // Nested in an enclosing call (which must not be null): parameters, the
  // result and the scope are the parent's.
  VJSONFunctionContext(VJSONObject* inThisObject, VJSONArray* inThisArray, IJSONFunctionContext* inParent);
  // Holding its own call data; the vector and the objects outlive it.
  VJSONFunctionContext(VJSONObject* inThisObject, VJSONArray* inThisArray, std::vector<VJSONValue>* inParameters,
                       CDBQzBaseContext* inBaseContext, VDBLanguageContext* inLanguageContext,
                       unsigned char inLegacyKind = 5);

  VJSONObject* GetThisObject() const override { return fThisObject; }
  VJSONArray* GetThisArray() const override { return fThisArray; }
  void SetResult(const VJSONValue& inValue, unsigned char inLegacyKind = 5) override;
  void GetResult(VJSONValue& outValue) const override;
  unsigned char GetResultLegacyValueKind() const override { return fResultLegacyKind; }
  bool GetResultIsExpected() const override { return fResultIsExpected; }
  EJSONStatus GetParametersAsJSONValues(std::vector<VJSONValue>** outParameters) const override;
  int GetParameterList(void** outList, int* outCount, void** outExtra, bool* outFlag) override;
  CDBQzBaseContext* GetBaseContext() const override { return fBaseContext; }
  VDBLanguageContext* GetLanguageContext() const override { return fLanguageContext; }
  int GetParamCount() const override;
  VJSONValue GetParam(int inIndex) const override;
  VJSONObject* GetScopeThisObject() const override;
  VJSONObject* GetScopeFunctionObject() const override;

 private:
  VJSONObject* fThisObject;
  VJSONArray* fThisArray;
  std::vector<VJSONValue>* fParameters = nullptr;
  VJSONValue fResult;
  unsigned char fResultLegacyKind;
  bool fResultIsExpected = true;
  CDBQzBaseContext* fBaseContext = nullptr;
  VDBLanguageContext* fLanguageContext = nullptr;
  IJSONFunctionContext* fParent = nullptr;
};

}  // namespace qorv
QORV_API_END
