#pragma once
// Text converters between byte charsets and UTF-16, the registry that hands
// them out, the charset table (names and IANA numbers) and byte-order marks.
//
// The Unicode forms are converted by the built-in converters declared here;
// every other charset goes through the platform converters
// (memory_strings/mac/XMacTextConverters.h, over ICU on Linux).
//
// Every Convert call is independent: a character cut at the end of the input
// (a UTF-8 sequence, a surrogate pair) is left unconsumed and must be passed
// again at the start of the next call. Both counts are always written and
// exact; the callers go by the counts, not by the result.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VMemoryBuffer.h"
#include "memory_strings/VObject.h"

QORV_API_BEGIN
namespace qorv {

class VString;

// ============================================================ to UTF-16

class VToUnicodeConverter : public VObject, public IRefCountable {
 public:
  virtual bool IsValid() const { return true; }
  // Appends the decoded bytes to ioString (it does not clear it), writing
  // straight into the string's buffer: sized once for one unit per byte and
  // grown by the remaining bytes + 100 units when that is not enough. An
  // incomplete character at the end stays unconsumed. False (error
  // ('qorv', 300)) only when the string cannot grow; what was decoded stays.
  virtual bool ConvertString(const void* inSource, size_t inSourceBytes, size_t* outBytesConsumed,
                             VString& ioString);
  // Converts as much as fits into outBuffer (inBufferUnits units).
  virtual bool Convert(const void* inSource, size_t inSourceBytes, size_t* outBytesConsumed, UniChar* outBuffer,
                       int inBufferUnits, int* outProducedUnits) = 0;
  virtual int GetCharSize() const { return 2; }

 protected:
  // Direct access to a string's buffer for the converters that append
  // without going through Convert. _BeginAppend makes room for at least
  // inRoom more units after the text and answers where to write (null, with
  // ('qorv', 300) raised, when the string cannot grow); _EndAppend makes the
  // inCount units written there part of the text.
  static UniChar* _BeginAppend(VString& ioString, int64_t inRoom, int* outRoom);
  static void _EndAppend(VString& ioString, int inCount);
  // The start of every ConvertString: clears the count, takes a null source
  // as empty, and decodes bytes that lie in the string's own buffer into a
  // string apart, then appends that (decoding them in place would overwrite
  // or, growing the buffer, free them). True when that did the whole call,
  // its result then in outResult.
  bool _ConvertApart(const void* inSource, size_t& ioSourceBytes, size_t* outBytesConsumed, VString& ioString,
                     bool& outResult);
  // Both counts of a Convert call, either pointer may be null.
  static void _SetCounts(size_t* outBytesConsumed, size_t inBytesConsumed, int* outProducedUnits,
                         int inProducedUnits) {
    if (outBytesConsumed != nullptr) *outBytesConsumed = inBytesConsumed;
    if (outProducedUnits != nullptr) *outProducedUnits = inProducedUnits;
  }

 private:
  static bool _SourceInString(const VString& inString, const void* inSource, size_t inBytes);
};

// CharSet 2: UTF-16 in host order, copied.
class VToUnicodeConverter_Null : public VToUnicodeConverter {
 public:
  bool ConvertString(const void* inSource, size_t inSourceBytes, size_t* outBytesConsumed,
                     VString& ioString) override;
  bool Convert(const void* inSource, size_t inSourceBytes, size_t* outBytesConsumed, UniChar* outBuffer,
               int inBufferUnits, int* outProducedUnits) override;
};

// CharSet 1: UTF-16 big-endian, copied and swapped.
class VToUnicodeConverter_Swap : public VToUnicodeConverter {
 public:
  bool ConvertString(const void* inSource, size_t inSourceBytes, size_t* outBytesConsumed,
                     VString& ioString) override;
  bool Convert(const void* inSource, size_t inSourceBytes, size_t* outBytesConsumed, UniChar* outBuffer,
               int inBufferUnits, int* outProducedUnits) override;
};

// CharSets 4 (host order) and 3 (big-endian, inSwap true).
class VToUnicodeConverter_UTF32 : public VToUnicodeConverter {
 public:
  explicit VToUnicodeConverter_UTF32(bool inSwap) : fSwap(inSwap) {}
  bool Convert(const void* inSource, size_t inSourceBytes, size_t* outBytesConsumed, UniChar* outBuffer,
               int inBufferUnits, int* outProducedUnits) override;

 private:
  bool fSwap;
};

// CharSets 6 (host order) and 5 (swapped): each 32-bit unit gives its low 16
// bits. The output may overlay the input (same start address).
class VToUnicodeConverter_UTF32_Raw : public VToUnicodeConverter {
 public:
  explicit VToUnicodeConverter_UTF32_Raw(bool inSwap) : fSwap(inSwap) {}
  bool ConvertString(const void* inSource, size_t inSourceBytes, size_t* outBytesConsumed,
                     VString& ioString) override;
  bool Convert(const void* inSource, size_t inSourceBytes, size_t* outBytesConsumed, UniChar* outBuffer,
               int inBufferUnits, int* outProducedUnits) override;

 private:
  bool fSwap;
};

// CharSet 7. Sequences of 1 to 6 bytes as the lead byte announces; a lead
// byte whose continuation bytes are missing (a byte that is not 0x80-0xBF
// where one is due) decodes alone, as U+0080-U+00FF, and decoding resumes at
// the next byte; so does a stray continuation byte. Overlong forms are not
// checked. A value above U+10FFFF gives "?" and a false result.
class VToUnicodeConverter_UTF8 : public VToUnicodeConverter {
 public:
  bool Convert(const void* inSource, size_t inSourceBytes, size_t* outBytesConsumed, UniChar* outBuffer,
               int inBufferUnits, int* outProducedUnits) override;
};

// CharSet 0 and every charset that cannot be converted: converts nothing.
class VToUnicodeConverter_Void : public VToUnicodeConverter {
 public:
  bool IsValid() const override { return false; }
  bool Convert(const void* inSource, size_t inSourceBytes, size_t* outBytesConsumed, UniChar* outBuffer,
               int inBufferUnits, int* outProducedUnits) override;
  int GetCharSize() const override { return 1; }
};

// ============================================================ from UTF-16

class VFromUnicodeConverter : public VObject, public IRefCountable {
 public:
  virtual bool IsValid() const { return true; }
  // Converts as many whole characters as fit into inBufferBytes bytes.
  virtual bool Convert(const UniChar* inSource, int inSourceUnits, int* outUnitsConsumed, void* outBuffer,
                       size_t inBufferBytes, size_t* outBytesProduced) = 0;
  // Output bytes that one UTF-16 unit may need (the sizing rule of the two
  // operations below).
  virtual int GetCharSize() const = 0;

  // Appends the encoded units at ioBlock + ioBytesInBlock, growing the block
  // (memory manager) so that inTrailingBytes more bytes stay free after them;
  // the trailing bytes are not counted. The caller owns the block. False,
  // with ('qorv', 300) raised, when the block cannot grow.
  bool ConvertRealloc(const UniChar* inSource, int inSourceUnits, void*& ioBlock, size_t& ioBytesInBlock,
                      size_t inTrailingBytes);
  // The same after the buffer's data; its data size becomes old size + bytes
  // produced + inTrailingBytes.
  bool ConvertToBuffer(const UniChar* inSource, int inSourceUnits, VMemoryBuffer<1024, 2, 1048576>& ioBuffer,
                       size_t inTrailingBytes);

 protected:
  // Both counts of a Convert call, either pointer may be null.
  static void _SetCounts(int* outUnitsConsumed, int inUnitsConsumed, size_t* outBytesProduced,
                         size_t inBytesProduced) {
    if (outUnitsConsumed != nullptr) *outUnitsConsumed = inUnitsConsumed;
    if (outBytesProduced != nullptr) *outBytesProduced = inBytesProduced;
  }
};

class VFromUnicodeConverter_Null : public VFromUnicodeConverter {
 public:
  bool Convert(const UniChar* inSource, int inSourceUnits, int* outUnitsConsumed, void* outBuffer,
               size_t inBufferBytes, size_t* outBytesProduced) override;
  int GetCharSize() const override { return 2; }
};

class VFromUnicodeConverter_Swap : public VFromUnicodeConverter {
 public:
  bool Convert(const UniChar* inSource, int inSourceUnits, int* outUnitsConsumed, void* outBuffer,
               size_t inBufferBytes, size_t* outBytesProduced) override;
  int GetCharSize() const override { return 2; }
};

class VFromUnicodeConverter_UTF32 : public VFromUnicodeConverter {
 public:
  explicit VFromUnicodeConverter_UTF32(bool inSwap) : fSwap(inSwap) {}
  bool Convert(const UniChar* inSource, int inSourceUnits, int* outUnitsConsumed, void* outBuffer,
               size_t inBufferBytes, size_t* outBytesProduced) override;
  int GetCharSize() const override { return 4; }

 private:
  bool fSwap;
};

// Each unit zero-extended to 32 bits; the output may overlay the input (same
// start address).
class VFromUnicodeConverter_UTF32_Raw : public VFromUnicodeConverter {
 public:
  explicit VFromUnicodeConverter_UTF32_Raw(bool inSwap) : fSwap(inSwap) {}
  bool Convert(const UniChar* inSource, int inSourceUnits, int* outUnitsConsumed, void* outBuffer,
               size_t inBufferBytes, size_t* outBytesProduced) override;
  int GetCharSize() const override { return 4; }

 private:
  bool fSwap;
};

// A lone surrogate is encoded by itself in 3 bytes; a high surrogate that is
// the last unit is left for the next call. A null destination only counts.
class VFromUnicodeConverter_UTF8 : public VFromUnicodeConverter {
 public:
  bool Convert(const UniChar* inSource, int inSourceUnits, int* outUnitsConsumed, void* outBuffer,
               size_t inBufferBytes, size_t* outBytesProduced) override;
  int GetCharSize() const override { return 1; }
  // The same from a wide (32-bit unit) text, in the forms of RFC 2279 (up to
  // 6 bytes); a unit of 0x80000000 or more stops with a false result.
  bool ConvertFrom_wchar(const wchar_t* inSource, int inSourceUnits, int* outUnitsConsumed, void* outBuffer,
                         size_t inBufferBytes, size_t* outBytesProduced);
};

class VFromUnicodeConverter_Void : public VFromUnicodeConverter {
 public:
  bool IsValid() const override { return false; }
  bool Convert(const UniChar* inSource, int inSourceUnits, int* outUnitsConsumed, void* outBuffer,
               size_t inBufferBytes, size_t* outBytesProduced) override;
  int GetCharSize() const override { return 2; }
};

// ============================================================ registry

// One row of the charset table.
struct VCharSetTableRow {
  CharSet fCharSet;
  int32_t fMIBEnum;      // IANA MIBenum
  const wchar_t* fWideName;
  const char* fName;
  bool fWeb;             // listed by EnumWebCharsets
};

class VTextConverters : public VObject {
 public:
  // The process-wide registry, made once (thread-safely) on the first call
  // and kept for the whole process.
  static VTextConverters* Get();
  ~VTextConverters() override;
  VTextConverters(const VTextConverters&) = delete;
  VTextConverters& operator=(const VTextConverters&) = delete;

  // A converter with one reference for the caller; never null (a Void
  // converter when nothing fits). The caller releases it.
  VToUnicodeConverter* RetainToUnicodeConverter(CharSet inCharSet);
  VFromUnicodeConverter* RetainFromUnicodeConverter(CharSet inCharSet);

  // The shared UTF-8 pair (the system library's 8-bit strings are UTF-8);
  // not retained.
  VToUnicodeConverter* GetStdLibToUnicodeConverter() const { return fUTF8ToUnicode; }
  VFromUnicodeConverter* GetStdLibFromUnicodeConverter() const { return fUTF8FromUnicode; }

  // Replaces the string's text with the decoded bytes. With CharSet 2 the
  // result is false for an odd byte count.
  bool ConvertToVString(const void* inSource, size_t inSourceBytes, CharSet inCharSet, VString& ioString);
  // One Convert call over the whole string; its result.
  bool ConvertFromVString(const VString& inString, int* outUnitsConsumed, void* outBuffer, size_t inBufferBytes,
                          size_t* outBytesProduced, CharSet inCharSet);

  // Byte-order marks. Either out pointer may be null.
  bool ParseBOM(const void* inBytes, size_t inByteCount, size_t* outMarkLength, CharSet* outCharSet) const;
  // The mark's bytes, or null with length 0.
  const uint8_t* GetBOMForCharSet(CharSet inCharSet, size_t* outLength) const;

  // Charset table look-ups: the first matching row; names compare under the
  // current collation, diacritics (and case) ignored. 0 or an empty string
  // when no row matches.
  void GetNameFromCharSet(CharSet inCharSet, VString& outName) const;
  void GetNameFromMIBEnum(int inMIBEnum, VString& outName) const;
  CharSet GetCharSetFromName(const VString& inName) const;
  int GetMIBEnumFromName(const VString& inName) const;
  int GetMIBEnumFromCharSet(CharSet inCharSet) const;
  CharSet GetCharSetFromMIBEnum(int inMIBEnum) const;
  // Parallel lists: the first row of each run of one CharSet, names sorted
  // by the current collation.
  void EnumCharsets(std::vector<VString>& outNames, std::vector<CharSet>& outCharSets) const;
  // Every row with the web flag, in table order.
  void EnumWebCharsets(std::vector<VString>& outNames, std::vector<CharSet>& outCharSets) const;

  // The 162 rows followed by an all-zero row.
  static constexpr size_t kCharSetTableRows = 162;
  static const VCharSetTableRow sCharSetTable[kCharSetTableRows + 1];

 private:
  VTextConverters();

  VToUnicodeConverter* fSystemToUnicode;
  VFromUnicodeConverter* fSystemFromUnicode;
  VToUnicodeConverter* fNullToUnicode;
  VFromUnicodeConverter* fNullFromUnicode;
  VToUnicodeConverter* fSwapToUnicode;
  VFromUnicodeConverter* fSwapFromUnicode;
  VToUnicodeConverter* fUTF32RawToUnicode;
  VFromUnicodeConverter* fUTF32RawFromUnicode;
  VToUnicodeConverter* fUTF32ToUnicode;
  VFromUnicodeConverter* fUTF32FromUnicode;
  VToUnicodeConverter* fUTF8ToUnicode;
  VFromUnicodeConverter* fUTF8FromUnicode;
};

}  // namespace qorv
QORV_API_END
