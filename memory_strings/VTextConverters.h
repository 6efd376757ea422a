#pragma once
// Text converters between byte charsets and UTF-16, and their registry.
//
// For now the registry knows the Unicode forms the string class needs
// (UTF-8, host-order UTF-16 and UTF-32); any other charset gets a converter
// that answers false to IsValid and converts nothing.

#include "memory_strings/IRefCountable.h"
#include "memory_strings/VObject.h"

namespace qorv {

class VToUnicodeConverter : public VObject, public IRefCountable {
 public:
  virtual bool IsValid() const { return true; }
  // Appends the decoded bytes to ioString. An incomplete sequence at the end
  // stays unconsumed.
  virtual bool ConvertString(const void* inSource, size_t inSourceBytes, size_t* outBytesConsumed,
                             VString& ioString);
  // Converts as much as fits; both counts are always written and exact.
  virtual bool Convert(const void* inSource, size_t inSourceBytes, size_t* outBytesConsumed, UniChar* outBuffer,
                       int inBufferUnits, int* outProducedUnits) = 0;
  virtual int GetCharSize() const { return 2; }
};

class VFromUnicodeConverter : public VObject, public IRefCountable {
 public:
  virtual bool IsValid() const { return true; }
  // Converts as many whole characters as fit; both counts are always written.
  virtual bool Convert(const UniChar* inSource, int inSourceUnits, int* outUnitsConsumed, void* outBuffer,
                       size_t inBufferBytes, size_t* outBytesProduced) = 0;
  virtual int GetCharSize() const = 0;
};

class VTextConverters : public VObject {
 public:
  // The process-wide registry, made on first use.
  static VTextConverters* Get();

  // A converter with one reference for the caller; never null.
  VToUnicodeConverter* RetainToUnicodeConverter(CharSet inCharSet);
  VFromUnicodeConverter* RetainFromUnicodeConverter(CharSet inCharSet);

  // The shared UTF-8 pair (the system library's 8-bit strings are UTF-8);
  // not retained.
  VToUnicodeConverter* GetStdLibToUnicodeConverter() const { return fUTF8ToUnicode; }
  VFromUnicodeConverter* GetStdLibFromUnicodeConverter() const { return fUTF8FromUnicode; }

 private:
  VTextConverters();

  VToUnicodeConverter* fUTF8ToUnicode;
  VFromUnicodeConverter* fUTF8FromUnicode;
  VToUnicodeConverter* fUTF16ToUnicode;
  VFromUnicodeConverter* fUTF16FromUnicode;
  VToUnicodeConverter* fUTF32ToUnicode;
  VFromUnicodeConverter* fUTF32FromUnicode;
};

}  // namespace qorv
