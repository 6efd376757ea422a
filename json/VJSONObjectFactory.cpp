/*
 * Maps signatures to creation functions, so that a payload can be turned back into an object's
 * implementation. Registering, removing and looking up hold the lock just for their map access.
 */
#include "json/VJSONObjectFactory.h"

#include "json/VJSONBlob.h"

namespace qorv {

VJSONObjectFactory::VJSONObjectFactory() { fFunctions[VJSONBlob::kSignature] = &VJSONBlob::CreateIJSONObject; }

VJSONObjectFactory* VJSONObjectFactory::Get() {
  static VJSONObjectFactory sFactory;
  return &sFactory;
}

void VJSONObjectFactory::RegisterSignature(uint32_t inSignature, Function inFunction) {
  StLocker<VCriticalSection> lock(&fLock);
  fFunctions[inSignature] = inFunction;
}

void VJSONObjectFactory::UnRegisterSignature(uint32_t inSignature) {
  StLocker<VCriticalSection> lock(&fLock);
  fFunctions.erase(inSignature);
}

bool VJSONObjectFactory::IsSignatureSupported(uint32_t inSignature) const {
  StLocker<VCriticalSection> lock(&fLock);
  return fFunctions.count(inSignature) != 0;
}

IJSONObject* VJSONObjectFactory::CreateForSignature(VJSONObject* inObject, uint32_t inSignature, const void* inPayload,
                                                    size_t inSize, VRefPtr<VJSONObject>& ioClassObject,
                                                    VError* outError) const {
  // Copied out under the lock, so a function unregistered right after the look-up can still be
  // called here once.
  Function function = nullptr;
  {
    StLocker<VCriticalSection> lock(&fLock);
    const auto found = fFunctions.find(inSignature);
    if (found != fFunctions.end()) function = found->second;
  }
  // An unknown signature gives null and leaves *outError as it was, so null alone doesn't mean an
  // error was set.
  return function != nullptr ? function(inObject, inSignature, inPayload, inSize, ioClassObject, outError) : nullptr;
}

}  // namespace qorv
