/*
 * Gives native functions checked access to their call's parameters and carries their result back.
 * The typed getters of the interface all go through the virtual GetParam and report a mismatch
 * through _Invalid, which leaves a mark that outlasts the single call. VJSONFunctionContext either
 * holds the call data itself or has a parent; with a parent, parameters, result and scope are
 * forwarded, through several levels if contexts are nested, while the this object and this array
 * remain its own.
 */
#include "json/VJSONFunctionContext.h"

#include <cmath>

#include "json/VJSONArray.h"
#include "json/VJSONBlob.h"
#include "json/VJSONObject.h"

namespace qorv {

// ====================================================================== the interface

int IJSONFunctionContext::GetParameterList(void**, int*, void**, bool*) { return 1; }

// VE_OK clears the flag without raising anything, which GetNumberOptParam uses for a missing
// parameter. The flag is mutable because the getters are const.
void IJSONFunctionContext::_Invalid(VError inError) const {
  fParamsValid = false;
  if (inError != VE_OK) _ThrowError(inError);
}

double IJSONFunctionContext::GetNumberParam(int inIndex) const {
  const VJSONValue value = GetParam(inIndex);
  if (!value.IsNumber()) _Invalid(VE_JSON_PARAM_NOT_NUMBER);
  return value.GetNumber();
}

// outNumber may be null when only the presence matters, and is left untouched when the result is
// false. A missing parameter also clears IsParamsValid, so a caller must go by the returned value
// to tell it apart.
bool IJSONFunctionContext::GetNumberOptParam(int inIndex, double* outNumber) const {
  const VJSONValue value = GetParam(inIndex);
  if (value.IsNumber()) {
    if (outNumber != nullptr) *outNumber = value.GetNumber();
    return true;
  }
  _Invalid(value.IsUndefined() ? VE_OK : VE_JSON_PARAM_NOT_NUMBER);
  return false;
}

int32_t IJSONFunctionContext::GetLongParam(int inIndex) const {
  const double number = GetNumberParam(inIndex);
  // NaN fails both comparisons below and would reach the cast, which C++ leaves undefined for a
  // value that does not fit. Hence the limits come first: 3e9 gives INT32_MAX, while 2.9 gives 2
  // and -2.9 gives -2.
  if (std::isnan(number)) return 0;
  if (number >= 2147483647.0) return INT32_MAX;
  if (number <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(number);
}

bool IJSONFunctionContext::GetBoolParam(int inIndex) const {
  const VJSONValue value = GetParam(inIndex);
  if (!value.IsBool()) _Invalid(VE_JSON_PARAM_NOT_BOOLEAN);
  return value.GetBool();
}

VString IJSONFunctionContext::GetStringParam(int inIndex) const {
  const VJSONValue value = GetParam(inIndex);
  if (!value.IsString()) {
    _Invalid(VE_JSON_PARAM_NOT_STRING);
    return VString();
  }
  return value.GetStringRef();
}

VRefPtr<VJSONObject> IJSONFunctionContext::GetObjectParam(int inIndex) const {
  const VJSONValue value = GetParam(inIndex);
  if (value.GetObject() == nullptr) {
    _Invalid(VE_JSON_PARAM_NOT_OBJECT);
    return nullptr;
  }
  return VRefPtr<VJSONObject>(value.GetObject());
}

VRefPtr<VJSONArray> IJSONFunctionContext::GetArrayParam(int inIndex) const {
  const VJSONValue value = GetParam(inIndex);
  if (value.GetArray() == nullptr) {
    _Invalid(VE_JSON_PARAM_NOT_OBJECT);
    return nullptr;
  }
  return VRefPtr<VJSONArray>(value.GetArray());
}

IJSONFunctionContext::BlobParam IJSONFunctionContext::GetBlobParam(int inIndex, bool inOptional) const {
  BlobParam found;
  const VJSONValue value = GetParam(inIndex);
  if (const VJSONBlob* blob = VJSONBlob::CastJSONObject(value.GetObject())) {
    found.fFound = true;
    // The pointer leads into the blob, and the local value is gone on return: the bytes last only
    // while something else, such as the caller's parameter, keeps the blob.
    found.fData = blob->GetData();
    found.fSize = blob->GetSize();
    return found;
  }
  if (!inOptional) _Invalid(VE_JSON_PARAM_NOT_OBJECT);
  return found;
}

// Null also when the context has no parent, as GetScopeFunctionObject then finds no function.
VJSONClass* IJSONFunctionContext::GetScopeClass() const {
  VJSONObject* function = GetScopeFunctionObject();
  if (function == nullptr || function->GetImplementation() == nullptr) return nullptr;
  return function->GetImplementation()->IJSON_GetFunctionClassOwner(function);
}

// ====================================================================== the context

VJSONFunctionContext::VJSONFunctionContext(VJSONObject* inThisObject, VJSONArray* inThisArray,
                                           IJSONFunctionContext* inParent)
    : fThisObject(inThisObject),
      fThisArray(inThisArray),
      fResultLegacyKind(5),
      fBaseContext(inParent->GetBaseContext()),
      fLanguageContext(inParent->GetLanguageContext()),
      fParent(inParent) {}

// fParent stays null here, which is what makes every other method use the context's own data. A
// null inParameters counts as a call without parameters.
VJSONFunctionContext::VJSONFunctionContext(VJSONObject* inThisObject, VJSONArray* inThisArray,
                                           std::vector<VJSONValue>* inParameters, CDBQzBaseContext* inBaseContext,
                                           VDBLanguageContext* inLanguageContext, unsigned char inLegacyKind)
    : fThisObject(inThisObject),
      fThisArray(inThisArray),
      fParameters(inParameters),
      fResultLegacyKind(inLegacyKind),
      fBaseContext(inBaseContext),
      fLanguageContext(inLanguageContext) {}

void VJSONFunctionContext::SetResult(const VJSONValue& inValue, unsigned char inLegacyKind) {
  // The parent receives kind 5 whatever was passed, and this context's own fResult and kind stay
  // as they were.
  if (fParent != nullptr) {
    fParent->SetResult(inValue, 5);
    return;
  }
  fResult = inValue;
  fResultLegacyKind = inLegacyKind;
}

void VJSONFunctionContext::GetResult(VJSONValue& outValue) const {
  if (fParent != nullptr)
    fParent->GetResult(outValue);
  else
    outValue = fResult;
}

EJSONStatus VJSONFunctionContext::GetParametersAsJSONValues(std::vector<VJSONValue>** outParameters) const {
  if (fParent != nullptr) return fParent->GetParametersAsJSONValues(outParameters);
  *outParameters = fParameters;
  return eJSON_Handled;
}

int VJSONFunctionContext::GetParameterList(void** outList, int* outCount, void** outExtra, bool* outFlag) {
  if (fParent != nullptr) return fParent->GetParameterList(outList, outCount, outExtra, outFlag);
  return 1;
}

int VJSONFunctionContext::GetParamCount() const {
  if (fParent != nullptr) return fParent->GetParamCount();
  return fParameters != nullptr ? static_cast<int>(fParameters->size()) : 0;
}

VJSONValue VJSONFunctionContext::GetParam(int inIndex) const {
  if (fParent != nullptr) return fParent->GetParam(inIndex);
  // Index 1 reads element 0. With a null vector GetParamCount is 0, so this test refuses every
  // index before the vector is dereferenced.
  if (inIndex < 1 || inIndex > GetParamCount()) return VJSONValue();
  return (*fParameters)[static_cast<size_t>(inIndex - 1)];
}

VJSONObject* VJSONFunctionContext::GetScopeThisObject() const {
  return fParent != nullptr ? fParent->GetScopeThisObject() : nullptr;
}

VJSONObject* VJSONFunctionContext::GetScopeFunctionObject() const {
  return fParent != nullptr ? fParent->GetScopeFunctionObject() : nullptr;
}

}  // namespace qorv
