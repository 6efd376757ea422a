#pragma once
// VJSONBinaryImporter: rebuilds a JSON value from its binary form (see
// VJSONBinaryWriter.h). The bytes belong to the caller and outlive it.
//
// Seam: the binary form is built by its own change; until then GetValue
// answers ('qorv', 2) without raising it, and the text readers keep a
// carrier object as the plain object it is.

#include <cstddef>

#include "json/VJSONValue.h"

namespace qorv {

class VJSONBinaryImporter : public VObject {
 public:
  VJSONBinaryImporter(const void* inData, size_t inSize) : fData(inData), fSize(inSize) {}

  // Reads one value from the read position; no data gives undefined.
  VError GetValue(VJSONValue& outValue);

 private:
  const void* fData;
  size_t fSize;
};

}  // namespace qorv
