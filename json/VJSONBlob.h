#pragma once
// JSON objects of the class Blob: an immutable run of bytes. For now only
// what the blob values need: making one from bytes and reading them back.

#include <cstddef>
#include <cstdint>

#include "json/VJSONValue.h"

namespace qorv {

class VJSONBlob : public VJSONObject {
 public:
  // A new blob object holding a copy of the bytes, with one reference for
  // the caller; size 0 gives an empty blob. When the copy cannot be made,
  // ('qorv', 100) is raised and the answer is null.
  static VJSONObject* Create(const void* inData, size_t inSize);
  // The blob behind the object; null for any other object.
  static VJSONBlob* CastJSONObject(VJSONObject* inObject);

  const void* GetData() const { return fData; }
  size_t GetSize() const { return fSize; }

  ~VJSONBlob() override;

 private:
  VJSONBlob() = default;

  uint8_t* fData = nullptr;
  size_t fSize = 0;
};

}  // namespace qorv
