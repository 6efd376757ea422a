#pragma once
// VJSONObjectFactory: which function rebuilds the implementation of an
// object from the native payload the binary form carries under a
// four-character signature. Every factory starts with 'JBlb' (blobs);
// others may be added. The process-wide one is made on first use. Any task
// may use it: the map is locked, the functions run outside the lock.

#include <cstddef>
#include <cstdint>
#include <map>

#include "json/IJSONObject.h"
#include "memory_strings/QorvAPI.h"
#include "runtime/VCriticalSection.h"

QORV_API_BEGIN
namespace qorv {

class VJSONObject;

class VJSONObjectFactory : public VObject {
 public:
  // Makes the implementation of inObject from the payload (one reference
  // for the caller), and may name the object's class; null with the error
  // in *outError when it cannot.
  using Function = IJSONObject* (*)(VJSONObject* inObject, uint32_t inSignature, const void* inPayload, size_t inSize,
                                    VRefPtr<VJSONObject>& ioClassObject, VError* outError);

  VJSONObjectFactory();
  static VJSONObjectFactory* Get();

  // Adds the signature, or gives it another function.
  void RegisterSignature(uint32_t inSignature, Function inFunction);
  void UnRegisterSignature(uint32_t inSignature);
  bool IsSignatureSupported(uint32_t inSignature) const;
  // The registered function's answer; null when none is registered.
  IJSONObject* CreateForSignature(VJSONObject* inObject, uint32_t inSignature, const void* inPayload, size_t inSize,
                                  VRefPtr<VJSONObject>& ioClassObject, VError* outError) const;

 private:
  mutable VCriticalSection fLock;
  std::map<uint32_t, Function> fFunctions;
};

}  // namespace qorv
QORV_API_END
