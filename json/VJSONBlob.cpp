#include "json/VJSONBlob.h"

#include <cstdlib>
#include <cstring>

#include "json/VJSONObject.h"

namespace qorv {

VJSONObject* VJSONBlob::Create(const void* inData, size_t inSize) {
  VJSONBlob* blob = new VJSONBlob;
  if (inSize > 0) {
    blob->fData = static_cast<uint8_t*>(std::malloc(inSize));
    if (blob->fData == nullptr) {
      blob->Release();
      _ThrowError(VE_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    std::memcpy(blob->fData, inData, inSize);
    blob->fSize = inSize;
  }
  auto* object = new VJSONObject(nullptr, blob);
  blob->Release();
  return object;
}

VJSONBlob* VJSONBlob::CastJSONObject(VJSONObject* inObject) {
  return inObject != nullptr ? dynamic_cast<VJSONBlob*>(inObject->GetImplementation()) : nullptr;
}

VJSONBlob::~VJSONBlob() { std::free(fData); }

}  // namespace qorv
