#pragma once
// Texts between the toolbox's strings and the XML library's, which are
// both UTF-16: the library's character is char16_t, so that this header
// needs none of the library's.

#include <string>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VString.h"

QORV_API_BEGIN
namespace qorv {

// The library's zero-terminated text; null gives the empty string.
inline VString StringOf(const char16_t* inText) {
  VString result;
  if (inText != nullptr) {
    size_t length = 0;
    while (inText[length] != 0) ++length;
    result.FromUniString(reinterpret_cast<const UniChar*>(inText), static_cast<int>(length));
  }
  return result;
}

// The string as a zero-terminated text for the library.
inline std::u16string XMLTextOf(const VString& inString) {
  return std::u16string(reinterpret_cast<const char16_t*>(inString.GetCPointer()),
                        static_cast<size_t>(inString.GetLength()));
}

}  // namespace qorv
QORV_API_END
