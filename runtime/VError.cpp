/*
 * Turns codes and platform error records into error objects on the current task's stack, or into
 * packed 64-bit codes. The raising functions build a VErrorBase, fill it and hand its one
 * reference to VTask::PushRetainedError. The conversion functions at the end push nothing: they
 * only compute a code for the caller to raise or return.
 */
#include "runtime/VError.h"

#include "app/VProcess.h"
#include "memory_strings/VString.h"
#include "platform/PlatformError.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "runtime/VTask.h"
#include "values/VValueBag.h"

namespace qorv {

namespace {

constexpr StPackedDictionaryKey kParam1 = StaticKey("p1");
constexpr StPackedDictionaryKey kParam2 = StaticKey("p2");
constexpr StPackedDictionaryKey kParam3 = StaticKey("p3");

}  // namespace

void _ThrowError(VError inError, const VString* inP1, const VString* inP2, const VString* inP3) {
  // Before the process object exists (static initialisation, start-up)
  // there is nobody to report to: callers read the code they return.
  if (VProcess::sInstance == nullptr) return;
  // Parameters go in before the push, because the reference is given away there and the error must
  // not be touched afterwards. A null text leaves its key out of the bag.
  VErrorBase* error = new VErrorBase(inError);
  VValueBag* parameters = error->GetBag();
  if (inP1 != nullptr) parameters->SetAttribute(kParam1, *inP1);
  if (inP2 != nullptr) parameters->SetAttribute(kParam2, *inP2);
  if (inP3 != nullptr) parameters->SetAttribute(kParam3, *inP3);
  VTask::PushRetainedError(error);
}

VError vThrowError(VError inError, const VString* inP1, const VString* inP2, const VString* inP3) {
  _ThrowError(inError, inP1, inP2, inP3);
  return inError;
}

void _PushRetainedError(VErrorBase* inError, VError inNativeError) {
  // Ends the call before the native code is looked at, so neither error is pushed.
  if (inError == nullptr) return;
  if (inNativeError != VE_OK) {
    // No error context means that no scope can be filtering, so the native cause is pushed.
    VErrorTaskContext* stack = VTask::GetErrorContext(false);
    // Scopes that expect the toolbox error do not want its native cause.
    if (stack == nullptr || !stack->IsErrorFiltered(inError->GetError()))
      VTask::PushRetainedError(new VErrorBase(inNativeError));
  }
  VTask::PushRetainedError(inError);
}

VError vThrowUserGeneratedError(VError inError, const VString& inMessage) {
  VTask::PushRetainedError(new VErrorUserGenerated(inError, inMessage));
  return inError;
}

VError MakeVErrorFromCFError(const platform::PlatformError* inError) {
  if (inError == nullptr) return VE_OK;
  // Going through uint32_t keeps the low 32 bits with their sign: -43 becomes 0xFFFFFFD5 and reads
  // back as -43.
  const int32_t number = static_cast<int32_t>(static_cast<uint32_t>(inError->GetCode()));
  switch (inError->GetDomain()) {
    case platform::ErrorDomain::kOSStatus:
      return MakeVError(kCOMPONENT_CARBON, number);
    case platform::ErrorDomain::kPOSIX:
      return MakeVError(kCOMPONENT_POSIX, number);
    case platform::ErrorDomain::kMach:
      return MakeVError(kCOMPONENT_MACH, number);
    case platform::ErrorDomain::kCocoa:
      return MakeVError(kCOMPONENT_COCOA, number);
    default:
      return VE_UNKNOWN_ERROR;
  }
}

VError MakeVErrorFromCFErrorAndRelease(platform::PlatformError* inError) {
  // The code is read first, since the release may free the record.
  const VError error = MakeVErrorFromCFError(inError);
  if (inError != nullptr) inError->Release();
  return error;
}

VError MakeVErrorFromNSError(const platform::PlatformError* inError) { return MakeVErrorFromCFError(inError); }

}  // namespace qorv
