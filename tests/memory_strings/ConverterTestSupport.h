#pragma once
// Helpers of the converter tests: byte and unit texts, converters from the
// registry, one Convert call into a destination with a guard after it, and
// the cases of tables of such calls.

#include <gtest/gtest.h>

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

// A table row of decodes: the bytes of a charset into a room of capacity
// units give the text, consume that many bytes and answer result.
struct DecodeCase {
  const char* name;
  CharSet charSet;
  std::string bytes;
  int capacity;
  std::u16string text;
  size_t consumed;
  bool result = true;
};
inline void ExpectDecodes(const DecodeCase& inCase) {
  VRefPtr<VToUnicodeConverter> converter = To(inCase.charSet);
  Decoded d = Decode(converter.Get(), inCase.bytes, inCase.capacity);
  EXPECT_EQ(d.fText, inCase.text) << inCase.name;
  EXPECT_EQ(d.fConsumed, inCase.consumed) << inCase.name;
  EXPECT_EQ(d.fResult, inCase.result) << inCase.name;
  EXPECT_TRUE(d.fGuardIntact) << inCase.name;
}

// The same for encodes into a room of capacity bytes.
struct EncodeCase {
  const char* name;
  CharSet charSet;
  std::u16string text;
  size_t capacity;
  std::string bytes;
  int consumed;
  bool result = true;
};
inline void ExpectEncodes(const EncodeCase& inCase) {
  VRefPtr<VFromUnicodeConverter> converter = From(inCase.charSet);
  Encoded e = Encode(converter.Get(), inCase.text, inCase.capacity);
  ASSERT_LE(e.fProduced, inCase.capacity) << inCase.name;
  EXPECT_EQ(e.fBytes, inCase.bytes) << inCase.name;
  EXPECT_EQ(e.fConsumed, inCase.consumed) << inCase.name;
  EXPECT_EQ(e.fResult, inCase.result) << inCase.name;
  EXPECT_TRUE(e.fGuardIntact) << inCase.name;
}

}  // namespace qorv::testing
