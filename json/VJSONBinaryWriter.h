#pragma once
// VJSONBinaryWriter: the binary form of a JSON value graph, which keeps what
// text cannot (shared containers, cycles, undefined, dates, classes, native
// payloads). VJSONValue::Stringify carries it in text as
// {"__PRIVATE_BINARY_OBJECT": <Base64>} when the text cannot hold a value.
//
// Seam: the binary form is built by its own change; until then every
// Stream call raises ('qorv', 2) and writes nothing.

#include <cstdint>

#include "json/VJSONValue.h"
#include "memory_strings/VMemoryBuffer.h"

namespace qorv {

// The one property of a text object that carries a binary form.
constexpr char kJSONBinaryCarrierName[] = "__PRIVATE_BINARY_OBJECT";

class VJSONBinaryWriter : public VObject {
 public:
  // The options are kept for the form's own use.
  explicit VJSONBinaryWriter(uint32_t inOptions) : fOptions(inOptions) {}

  // Appends the form of the value at the buffer's end.
  VError StreamValue(const VJSONValue& inValue, VMemoryBuffer<1024, 2, 1048576>& ioBuffer);
  VError StreamObject(const VJSONObject* inObject, VMemoryBuffer<1024, 2, 1048576>& ioBuffer);
  VError StreamArray(const VJSONArray* inArray, VMemoryBuffer<1024, 2, 1048576>& ioBuffer);

  uint32_t GetOptions() const { return fOptions; }

 private:
  uint32_t fOptions;
};

}  // namespace qorv
