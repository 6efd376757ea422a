#pragma once
// The typed attributes of the progress bag forms. Unsigned 32-bit fields
// travel as the bag's signed 32-bit integers, bit for bit.

#include <cstdint>

#include "memory_strings/QorvAPI.h"
#include "values/VLong.h"
#include "values/VValueBag.h"

QORV_API_BEGIN
namespace qorv::progress_bag {

inline VLong LongOf(uint32_t inValue) { return VLong(static_cast<int32_t>(inValue)); }

// Reads the attribute as a V into ioValue; false, ioValue unchanged, when
// the bag lacks it.
template <class V, class T>
bool Read(const VValueBag& inBag, const StPackedDictionaryKey& inKey, T& ioValue) {
  V value;
  if (!inBag.GetAttribute(inKey, value)) return false;
  ioValue = static_cast<T>(value.Get());
  return true;
}

}  // namespace qorv::progress_bag
QORV_API_END
