#pragma once
// What the binary writer and reader of JSON values share: the marks of the
// form (see VJSONBinaryWriter.h) and its little-endian numbers.

#include <cstddef>
#include <cstdint>

#include "memory_strings/QorvAPI.h"

QORV_API_BEGIN
namespace qorv {

// The tag of a reference to a container written before.
constexpr uint8_t kBinaryReferenceTag = 0xFF;
// The marks after an object's properties: the end, or the end followed by
// a signature and its payload.
constexpr uint16_t kBinaryObjectEnd = 0xFFFF;
constexpr uint16_t kBinaryObjectEndWithPayload = 0xFFFD;
// Marks no writer of ours makes that a reader takes as an undefined value.
constexpr uint16_t kBinaryUndefinedObject = 0xFFFE;
constexpr uint32_t kBinaryUndefinedArray = 0xFFFFFFFE;
// The payload of an object's class: its store's name and its name.
constexpr uint32_t kBinaryClassSignature = 0x2A2A2A2A;  // '****'
// The longest property name: lengths from 0x8000 up are marks.
constexpr int32_t kBinaryLongestName = 0x7FFF;

template <class T>
inline void StoreLittleEndian(uint8_t* outBytes, T inNumber) {
  for (size_t i = 0; i < sizeof(T); ++i) outBytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(inNumber) >> (8 * i));
}

template <class T>
inline T LoadLittleEndian(const uint8_t* inBytes) {
  uint64_t number = 0;
  for (size_t i = 0; i < sizeof(T); ++i) number |= static_cast<uint64_t>(inBytes[i]) << (8 * i);
  return static_cast<T>(number);
}

}  // namespace qorv
QORV_API_END
