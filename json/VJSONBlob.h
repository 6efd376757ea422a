#pragma once
// VJSONBlob: the implementation behind a blob object, an immutable run of
// bytes held by a JSON object.
//
// Seam: the class "Blob", slices sharing one buffer and the binary form of
// blobs come with the blob's own change; for now a blob object is an object
// whose implementation holds its own copy of the bytes.

#include <cstddef>
#include <cstdint>

#include "json/IJSONObject.h"
#include "memory_strings/VObject.h"

namespace qorv {

class VJSONObject;

class VJSONBlob : public VObject, public IJSONObject {
 public:
  // A new blob object holding a copy of the bytes, with one reference for
  // the caller; size 0 gives an empty blob. When the copy cannot be made,
  // ('qorv', 100) is raised and the answer is null.
  static VJSONObject* Create(const void* inData, size_t inSize);
  // The blob behind the object; null for any other object.
  static VJSONBlob* CastJSONObject(VJSONObject* inObject);

  const void* GetData() const { return fData; }
  size_t GetSize() const { return fSize; }

 protected:
  ~VJSONBlob() override;

 private:
  VJSONBlob() = default;

  uint8_t* fData = nullptr;
  size_t fSize = 0;
};

}  // namespace qorv
