#pragma once
// Helpers of the converter tests: byte and unit texts, converters from the
// registry, and one Convert call into a destination with a guard after it.

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "memory_strings/VString.h"
#include "memory_strings/VTextConverters.h"

namespace qorv::testing {

inline std::string Bytes(std::initializer_list<int> inBytes) {
  std::string bytes;
  for (int b : inBytes) bytes += static_cast<char>(b);
  return bytes;
}

inline std::u16string Text(const VString& inString) {
  return std::u16string(reinterpret_cast<const char16_t*>(inString.GetCPointer()), inString.GetLength());
}

inline const UniChar* Units(const std::u16string& inText) { return reinterpret_cast<const UniChar*>(inText.data()); }

inline VRefPtr<VToUnicodeConverter> To(CharSet inCharSet) {
  return AdoptRef(VTextConverters::Get()->RetainToUnicodeConverter(inCharSet));
}
inline VRefPtr<VFromUnicodeConverter> From(CharSet inCharSet) {
  return AdoptRef(VTextConverters::Get()->RetainFromUnicodeConverter(inCharSet));
}

// A decode into a destination of inCapacity units, with a guard after it.
struct Decoded {
  std::u16string fText;
  size_t fConsumed;
  bool fResult;
  bool fGuardIntact;
};
inline Decoded Decode(VToUnicodeConverter* inConverter, const std::string& inBytes, int inCapacity) {
  std::vector<UniChar> out(static_cast<size_t>(inCapacity) + 4, 0xABCD);
  size_t consumed = 12345;
  int produced = -1;
  // The bytes in a block of their own so that the sanitizer sees any read
  // past them.
  std::vector<char> source(inBytes.begin(), inBytes.end());
  bool result = inConverter->Convert(source.data(), source.size(), &consumed, out.data(), inCapacity, &produced);
  bool guard = true;
  for (size_t i = static_cast<size_t>(inCapacity); i < out.size(); ++i) guard = guard && out[i] == 0xABCD;
  return {std::u16string(reinterpret_cast<const char16_t*>(out.data()), static_cast<size_t>(std::max(produced, 0))),
          consumed, result, guard};
}

// An encode into a destination of inCapacity bytes, with a guard after it;
// fBytes holds what was produced within the room, fProduced the count as
// the converter gave it.
struct Encoded {
  std::string fBytes;
  int fConsumed;
  size_t fProduced;
  bool fResult;
  bool fGuardIntact;
};
inline Encoded Encode(VFromUnicodeConverter* inConverter, const std::u16string& inText, size_t inCapacity) {
  std::vector<char> out(inCapacity + 4, '\x5A');
  std::vector<UniChar> source(Units(inText), Units(inText) + inText.size());
  int consumed = -1;
  size_t produced = 12345;
  bool result = inConverter->Convert(source.data(), static_cast<int>(source.size()), &consumed, out.data(), inCapacity,
                                     &produced);
  bool guard = true;
  for (size_t i = inCapacity; i < out.size(); ++i) guard = guard && out[i] == '\x5A';
  return {std::string(out.data(), std::min(produced, inCapacity)), consumed, produced, result, guard};
}

}  // namespace qorv::testing
