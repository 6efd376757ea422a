#pragma once
// Platform text converters: every charset that is not a Unicode form built
// into VTextConverters (the system charset -2, UTF-7, US-ASCII, the IBM, Mac
// and Windows code pages, the ISO-8859 and Asian sets).
//
// On macOS these sit on the Text Encoding Converter; here the CharSet is
// mapped to a Mac text encoding (kept as the converter's description) and to
// an ICU converter (platform/ICUConverter.h), both in one table. Statuses
// follow the Text Encoding Converter's: output full and a character cut at
// the end of the input are success; a character the charset cannot
// represent ends the call after a "?" (when a byte is left); any other
// failure raises (kCOMPONENT_ICU, UErrorCode) with counts 0 and a false
// result.

#include <cstdint>
#include <memory>

#include "memory_strings/VTextConverters.h"

namespace qorv {

class ICUConverter;

// The Mac text encoding of a CharSet (CreateTextEncoding(base, 0, format)),
// 0xFFFF when there is none.
uint32_t XMacGetTextEncoding(CharSet inCharSet);
// The ICU converter name standing in for it, null when there is none.
const char* XMacGetICUName(CharSet inCharSet);

class XMacToUnicodeConverter : public VToUnicodeConverter {
 public:
  explicit XMacToUnicodeConverter(CharSet inCharSet);
  ~XMacToUnicodeConverter() override;

  // The registry's factory: a new converter with one reference, or null when the
  // charset cannot be converted.
  static XMacToUnicodeConverter* New(CharSet inCharSet);

  bool IsValid() const override { return fConverter != nullptr; }
  bool Convert(const void* inSource, size_t inSourceBytes, size_t* outBytesConsumed, UniChar* outBuffer,
               int inBufferUnits, int* outProducedUnits) override;

  uint32_t GetTextEncoding() const { return fTextEncoding; }

 private:
  uint32_t fTextEncoding;
  std::unique_ptr<ICUConverter> fConverter;  // stands for the Unicode-info and converter handles
};

class XMacFromUnicodeConverter : public VFromUnicodeConverter {
 public:
  explicit XMacFromUnicodeConverter(CharSet inCharSet);
  ~XMacFromUnicodeConverter() override;

  // As XMacToUnicodeConverter::New (XMacIntlMgr::NewFromUnicodeConverter).
  static XMacFromUnicodeConverter* New(CharSet inCharSet);

  bool IsValid() const override { return fConverter != nullptr; }
  bool Convert(const UniChar* inSource, int inSourceUnits, int* outUnitsConsumed, void* outBuffer,
               size_t inBufferBytes, size_t* outBytesProduced) override;
  // By the encoding's format (0 → 2, 1 → 1, 2 → 1, 3 → 4, 4 → 2, 5 → 2,
  // 6 → 4, 7 → 4, other → 1), raised to the most bytes ICU may write for one
  // unit (4 for GB 18030, escape sequences for ISO-2022-JP) so that the
  // buffers sized with it always take at least one character.
  int GetCharSize() const override { return fCharSize; }

  uint32_t GetTextEncoding() const { return fTextEncoding; }

 private:
  uint32_t fTextEncoding;
  int fCharSize;
  std::unique_ptr<ICUConverter> fConverter;
};

}  // namespace qorv
