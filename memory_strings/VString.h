#pragma once
// VString: UTF-16 text as a typed value (kind 10). Sizes and positions count
// UTF-16 units; positions start at 1. A text lives in one of four buffers:
// the object's own inline buffer, a heap block shared copy-on-write through
// an atomic count stored after the text, a block the string may not release
// (a caller's buffer, written in place while the text fits its room, or a
// block taken before the memory manager existed), or a shared block
// borrowed from a VInlineString without a count, which is never written.

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "memory_strings/QorvAPI.h"
#include "values/VValueSingle.h"

QORV_API_BEGIN
namespace qorv {

class VArrayString;
class VCollator;
class VIntlMgr;
class VStream;
class VValueBag;
template <size_t kGranule, size_t kDivisor, size_t kMaxStep>
class VMemoryBuffer;

// Plain record in which JSON values keep a text: a buffer in the shared heap
// form (or null) with its length and room.
#pragma pack(push, 4)
struct VInlineString {
  int32_t fLength;
  UniChar* fString;
  int32_t fMaxLength;
};
#pragma pack(pop)

// Descriptor of value kind 10; the flat form is a 32-bit unit count followed
// by the units, host order, no terminator.
class VString_info : public VValueInfo {
 public:
  VString_info() : VValueInfo(VK_STRING, VK_STRING) {}

  VValue* Generate() const override;
  VValue* Generate(VBlob* inBlob) const override;
  VValue* LoadFromPtr(const void* inData, bool inRefOnly = false) const override;
  void* ByteSwapPtr(void* inData, bool inFromNative) const override;
  CompareResult CompareTwoPtrToData(const void* inPtr1, const void* inPtr2,
                                    bool inDiacritical = false) const override;
  CompareResult CompareTwoPtrToDataBegining(const void* inPtr1, const void* inPtr2,
                                            bool inDiacritical = false) const override;
  CompareResult CompareTwoPtrToData_Like(const void* inPtr1, const void* inPtr2,
                                         bool inDiacritical = false) const override;
  CompareResult CompareTwoPtrToDataBegining_Like(const void* inPtr1, const void* inPtr2,
                                                 bool inDiacritical = false) const override;
  CompareResult CompareTwoPtrToDataWithOptions(const void* inPtr1, const void* inPtr2,
                                               const VCompareOptions& inOptions) const override;
  size_t GetSizeOfValueDataPtr(const void* inData) const override;
  size_t GetAvgSpace() const override;
};

class VString : public VValueSingle {
 public:
  VString() = default;
  explicit VString(bool inIsNull) : VValueSingle(inIsNull) {}
  // One unit, even the unit 0.
  explicit VString(UniChar inChar);
  // Units up to the first zero unit; null gives an empty string.
  VString(const UniChar* inUniCString);
  // Host wide text decoded as UTF-32; characters beyond the BMP become
  // surrogate pairs. The size of the second form is not used.
  VString(const wchar_t* inWideCString);
  VString(wchar_t* inWideCString, unsigned long inSize);
  // UTF-8 text.
  VString(const char* inCString);
  VString(const void* inBlock, size_t inByteCount, CharSet inCharSet);
  // Wraps a caller's buffer of inByteSize bytes without copying, and never
  // frees it. Changes are written into it, terminator included, while the
  // text fits its room; a longer text moves to a block of the string's own.
  // With inByteSize (size_t)-1, or a length past the room, the room is not
  // known: the buffer is only read and the first change copies the text.
  VString(UniChar* inBuffer, int inLength, size_t inByteSize);
  VString(UniChar* inBuffer, size_t inByteSize);
  // Shares the record's buffer, taking a count of its own.
  VString(const VInlineString& inString);
  // Borrows the record's buffer without a count; the flag is not used.
  VString(const VInlineString& inString, bool inBorrow);
  VString(const VString& inString);
  VString(VString&& inString) noexcept;
  ~VString() override;

  VString& operator=(const VString& inString) {
    FromString(inString);
    return *this;
  }
  VString& operator=(VString&& inString) noexcept;

  // ---------------------------------------------------------- access
  int32_t GetLength() const { return fLength; }
  bool IsEmpty() const { return fLength == 0; }
  const UniChar* GetCPointer() const { return fString; }
  UniChar GetUniChar(int inPos) const {
    return (inPos >= 1 && inPos <= fLength && !IsNull()) ? fString[inPos - 1] : 0;
  }
  bool SetUniChar(int inPos, UniChar inChar);
  // For callers that wrote units straight into the buffer.
  bool Validate(int inLength);

  static int UniCStringLength(const UniChar* inUniCString);
  // A heap string whose inline buffer holds inMaxLength units; the caller
  // deletes it.
  static VString* NewString(int inMaxLength);
  void Swap(VString& ioOther);

  // ---------------------------------------------------------- value model
  const VValueInfo* GetValueInfo() const override;
  void Clear() override;
  VString* Clone() const override;
  using VObject::DebugDump;
  CharSet DebugDump(char* ioBuffer, int& ioSize) const override;

  CompareResult CompareToSameKindWithOptions(const VValue* inValue,
                                             const VCompareOptions& inOptions) const override;
  bool EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const override;
  CompareResult CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
                                                const VCompareOptions& inOptions) const override;
  bool EqualToSameKindPtrWithOptions(const void* inPtrToValueData,
                                     const VCompareOptions& inOptions) const override;
  CompareResult Swap_CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
                                                     const VCompareOptions& inOptions) const override;
  CompareResult CompareToSameKind(const VValue* inValue, bool inDiacritical = false) const override;
  CompareResult CompareBeginingToSameKind(const VValue* inValue, bool inDiacritical = false) const override;
  bool EqualToSameKind(const VValue* inValue, bool inDiacritical = false) const override;
  bool FromValueSameKind(const VValue* inValue) override;
  CompareResult CompareToSameKindPtr(const void* inPtrToValueData, bool inDiacritical = false) const override;
  CompareResult Swap_CompareToSameKindPtr(const void* inPtrToValueData, bool inDiacritical = false) const override;
  CompareResult CompareBeginingToSameKindPtr(const void* inPtrToValueData,
                                             bool inDiacritical = false) const override;
  CompareResult IsTheBeginingToSameKindPtr(const void* inPtrToValueData,
                                           bool inDiacritical = false) const override;
  bool EqualToSameKindPtr(const void* inPtrToValueData, bool inDiacritical = false) const override;
  CompareResult CompareToSameKind_Like(const VValue* inValue, bool inDiacritical = false) const override;
  CompareResult CompareBeginingToSameKind_Like(const VValue* inValue, bool inDiacritical = false) const override;
  bool EqualToSameKind_Like(const VValue* inValue, bool inDiacritical = false) const override;
  CompareResult CompareToSameKindPtr_Like(const void* inPtrToValueData, bool inDiacritical = false) const override;
  CompareResult Swap_CompareToSameKindPtr_Like(const void* inPtrToValueData,
                                               bool inDiacritical = false) const override;
  CompareResult CompareBeginingToSameKindPtr_Like(const void* inPtrToValueData,
                                                  bool inDiacritical = false) const override;
  CompareResult IsTheBeginingToSameKindPtr_Like(const void* inPtrToValueData,
                                                bool inDiacritical = false) const override;
  bool EqualToSameKindPtr_Like(const void* inPtrToValueData, bool inDiacritical = false) const override;
  bool Swap_EqualToSameKindPtr_Like(const void* inPtrToValueData, bool inDiacritical = false) const override;

  using VValue::GetSpace;
  const void* LoadFromPtr(const void* inData, bool inRefOnly = false) override;
  void* WriteToPtr(void* ioData, bool inRefOnly = false, size_t inMax = 0) const override;
  size_t GetSpace(uint64_t& ioCounter, size_t inMax = 0) const override;
  VError ReadFromStream(VStream* ioStream, int32_t inParam = 0) override;
  VError WriteToStream(VStream* ioStream, int32_t inParam = 0) const override;
  size_t GetSizeInStream() const { return fLength == 0 ? 4 : 2 * static_cast<size_t>(fLength) + 10; }

  void GetString(VString& outString) const override { outString.FromString(*this); }
  void FromString(const VString& inString) override;
  void FromString(const VInlineString& inString);
  CompareResult CompareTo(const VValueSingle& inValue, bool inDiacritical = false) const override;

  // ---------------------------------------------------------- setting
  // Replaces the text by a decoded block; returns the bytes consumed.
  size_t FromBlock(const void* inBlock, size_t inByteCount, CharSet inCharSet);
  void FromUniString(const UniChar* inUniString, int inCount);
  void FromUniChar(UniChar inChar);
  void FromCString(const char* inCString);
  void FromOsType(OsType inType);

  // ---------------------------------------------------------- appending
  bool AppendUniChar(UniChar inChar) {
    if (fLength < fMaxLength && fWriteGuard == 0) {
      // The length is stored last so that the compiler can keep it in a
      // register across a run of appends.
      UniChar* text = fString;
      int32_t length = fLength;
      text[length] = inChar;
      text[length + 1] = 0;
      fLength = length + 1;
      return true;
    }
    return _AppendUniCharSlow(inChar);
  }
  bool AppendUniChars(const UniChar* inUniChars, int inCount) {
    if (inCount > 0 && inCount <= fMaxLength - fLength && fWriteGuard == 0) {
      UniChar* text = fString;
      int32_t length = fLength + inCount;
      // The buffer stays where it is: units taken from its own room past
      // the text need no copy aside, only a copy that allows the overlap.
      std::memmove(text + fLength, inUniChars, static_cast<size_t>(inCount) * sizeof(UniChar));
      text[length] = 0;
      fLength = length;
      return true;
    }
    if (inCount <= 0 || inUniChars == nullptr) return inCount == 0;
    return _Replace(fLength, 0, inUniChars, inCount);
  }
  bool AppendString(const VString& inString) { return AppendUniChars(inString.fString, inString.fLength); }
  bool AppendUniCString(const UniChar* inUniCString);
  bool AppendCString(const char* inCString);
  bool AppendBlock(const void* inBlock, size_t inByteCount, CharSet inCharSet);
  bool AppendOsType(OsType inType);
  bool AppendLong(int32_t inValue);
  bool AppendLong8(int64_t inValue);
  bool AppendULong8(uint64_t inValue);
  bool AppendReal(double inValue);
  bool AppendValue(const VValueSingle& inValue);

  // ---------------------------------------------------------- editing
  void Insert(UniChar inChar, int inPos);
  void Insert(const VString& inString, int inPos);
  void Remove(int inPos, int inCount);
  void Truncate(int inLength, bool inKeepSurrogatePairs = false);
  void SubString(int inPos, int inCount);
  void GetSubString(int inPos, int inCount, VString& outString) const;
  VString Before(int inPos) const;
  VString After(int inPos) const;
  void Replace(const VString& inNew, int inPos, int inCount);

  void Exchange(UniChar inOld, UniChar inNew, int inStart = 1, int inMaxCount = 0x7FFFFFFF);
  int ExchangeRawString(const VString& inFind, const VString& inReplace, int inStart = 1,
                        int inMaxCount = 0x7FFFFFFF);
  void Exchange(const VString& inFind, const VString& inReplace, int inStart = 1, int inMaxCount = 0x7FFFFFFF,
                bool inDiacritical = false, VCollator* inCollator = nullptr);

  // ---------------------------------------------------------- finding
  int FindUniChar(UniChar inChar, int inStart = 1, bool inBackwards = false) const;
  int FindRawString(const VString& inFind, int inStart = 1) const;
  // Exact search; 1-based position within inText, 0 when absent.
  static int FindRawString(const UniChar* inText, int inTextLength, const UniChar* inFind, int inFindLength);
  int Find(const VString& inFind, int inStart = 1, bool inDiacritical = false) const;
  bool BeginsWith(const VString& inString, bool inDiacritical = false) const;
  bool EndsWith(const VString& inString, bool inDiacritical = false) const;
  bool BeginsWithRawString(const VString& inString) const;
  bool EndsWithRawString(const VString& inString) const;

  // ---------------------------------------------------------- comparing
  CompareResult CompareToString(const VString& inString, bool inDiacritical = false) const;
  CompareResult CompareToString_Like(const VString& inString, bool inDiacritical = false) const;
  bool EqualToString(const VString& inString, bool inDiacritical = false) const;
  bool EqualToString_Like(const VString& inString, bool inDiacritical = false) const;
  bool EqualToStringRaw(const VString& inString) const {
    return fLength == inString.fLength &&
           (fLength == 0 || std::memcmp(fString, inString.fString, static_cast<size_t>(fLength) * 2) == 0);
  }
  CompareResult CompareToStringRaw(const VString& inString) const;
  CompareResult CompareToStringRawCase(const VString& inString) const;
  bool EqualToUSASCIICString(const char* inCString) const;
  double SimilarToString(const VString& inString) const;
  virtual uint32_t GetHashValue() const;

  // ---------------------------------------------------------- numbers and values
  // (conversions of numbers and values, line ends, case, white space, blocks)
  // The From... setters replace the text; the Get... readers leave it alone
  // and never fail: text that is not a number reads as 0, or as the digits
  // found in it.
  bool GetBoolean() const override;
  int16_t GetWord() const override;
  int32_t GetLong() const override;
  // Decimal digits in an unsigned 64-bit accumulator (wrapping); a '-' seen
  // before any non-zero digit makes it negative; the decimal separator ends
  // the number; anything else is skipped.
  int64_t GetLong8() const override;
  double GetReal() const override { return GetRealCheckOverflow(nullptr); }
  // Read in the POSIX locale, whatever the user's settings; *outOverflow
  // tells a result out of range (infinite or zero).
  double GetRealCheckOverflow(bool* outOverflow) const;
  // The first four UTF-8 bytes of the text, padded with spaces.
  OsType GetOsType() const;
  void GetValue(VValueSingle& outValue) const override { outValue.FromString(*this); }
  // The target reads this text.
  void GetDuration(VDuration& outValue) const override;
  void GetTime(VTime& outValue) const override;
  void GetVUUID(VUUID& outValue) const override;

  // "true" for any nonzero byte.
  void FromBoolean(uint8_t inValue) override;
  void FromByte(int8_t inValue) override { FromLong8(inValue); }
  void FromWord(int16_t inValue) override { FromLong8(inValue); }
  void FromLong(int32_t inValue) override { FromLong8(inValue); }
  void FromLong8(int64_t inValue) override;
  virtual void FromULong8(uint64_t inValue);
  // The "%.14G" text.
  void FromReal(double inValue) override;
  void FromValue(const VValueSingle& inValue) override { inValue.GetString(*this); }
  // The value's own text.
  void FromDuration(const VDuration& inValue) override;
  void FromTime(const VTime& inValue) override;
  void FromVUUID(const VUUID& inValue) override;
  // Replaces the text by a number's ASCII text (at most 64 characters,
  // letters put in upper case), written in place when the buffer allows it.
  void _FromNumberText(const char* inText, size_t inLength);
  void _FromDecimal(uint64_t inMagnitude, bool inNegative);

  // Hexadecimal digits in either case, other units skipped; 64-bit wrapping.
  int64_t GetHexLong() const;
  // Upper-case digits, no leading zeros; with inPrefix "0x" and the digits
  // padded to 2 (8-bit), 4 or 8 (32-bit), 4, 8 or 16 (64-bit) digits. A value
  // of 8 bits is written in 8 bits, up to 32 in 32 bits, else in 64 bits;
  // negative values as their two's complement.
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  void FromHexLong(T inValue, bool inPrefix) {
    if constexpr (sizeof(T) == 1)
      StringFromHexLong<uint8_t>(*this, static_cast<uint8_t>(inValue), inPrefix);
    else if constexpr (sizeof(T) <= 4)
      StringFromHexLong<uint32_t>(*this, static_cast<uint32_t>(inValue), inPrefix);
    else
      StringFromHexLong<uint64_t>(*this, static_cast<uint64_t>(inValue), inPrefix);
  }
  template <class T>
  static void StringFromHexLong(VString& outString, T inValue, bool inPrefix);

  // The mode of the first line end: LF, CR LF or CR; inDefault without one.
  ECarriageReturnMode GetCarriageReturnMode(ECarriageReturnMode inDefault) const;
  // Converts every line end to the mode; modes 0 and 1 change nothing.
  void ConvertCarriageReturns(ECarriageReturnMode inMode);
  // The same on encoded text, unit by unit as wide as the charset's.
  static void ConvertCarriageReturns(VMemoryBuffer<1024, 2, 1048576>& ioBuffer, CharSet inCharSet,
                                     ECarriageReturnMode inMode);
  template <class T>
  static void _ConvertCarriageReturns(VMemoryBuffer<1024, 2, 1048576>& ioBuffer, ECarriageReturnMode inMode);
  // Converts inCount units in place within inCapacity units; returns the
  // new count. *outNeeded receives the count that converting every line end
  // needs: CR LF pairs that did not fit stay unconverted.
  template <class T>
  static size_t _ConvertCarriageReturns(T* ioUnits, size_t inCount, size_t inCapacity, ECarriageReturnMode inMode,
                                        size_t* outNeeded);

  // Through the current international settings; the flag is not used.
  void ToUpperCase(bool inFlag = false);
  void ToLowerCase(bool inFlag = false);
  // Through the international settings, which keep the text as it is.
  void Decompose();
  void Compose();
  // White space is space and tab, or what inIntlMgr->IsSpace says when a
  // manager is given. A high surrogate left last by the trailing cut goes
  // too, though it is not counted.
  void RemoveWhiteSpaces(bool inLeading = true, bool inTrailing = true, int* outLeadingCount = nullptr,
                         int* outTrailingCount = nullptr, VIntlMgr* inIntlMgr = nullptr, bool inFlag = false);

  // Encodes into the caller's block, reserving the length prefix (2 bytes
  // for UTF-16, else 1) and the terminator (one unit for UTF-16, else one
  // byte); returns the encoded bytes, prefix and terminator not counted, and
  // 0 when the count does not fit the prefix or the block cannot hold the
  // reserved bytes.
  size_t ToBlock(void* outBlock, size_t inBlockSize, CharSet inCharSet, bool inWithTerminator,
                 bool inWithLengthPrefix) const;
  // Replaces the buffer's data with the encoded text.
  bool ToBuffer(VMemoryBuffer<1024, 2, 1048576>& outBuffer, CharSet inCharSet) const;
  // Decodes in the charset of a byte-order mark at the start of the block,
  // else in inDefault; returns the charset used.
  CharSet FromBlockWithOptionalBOM(const void* inBlock, size_t inByteCount, CharSet inDefault);

  // ---------------------------------------------------------- formatting
  // The platform's printf conversions, taken argument by argument with their
  // own types, plus three that print toolbox objects when they follow the
  // '%' directly: "%S" a VString*, "%A" a VValueSingle*'s text, "%V" a
  // VObject*'s debug text. "%n" takes its pointer and writes nothing; an
  // unknown or unfinished conversion is copied as text and takes nothing.
  // The 8-bit text of the format and its standard conversions reads as one
  // UTF-8 text; the objects' texts are inserted whole.
  void Printf(const char* inFormat, ...);
  void VPrintf(const char* inFormat, va_list inArgs);
  VString& AppendPrintf(const char* inFormat, ...);
  // The engine: appends the whole formatted text, or nothing when room for
  // it cannot be had.
  bool _Printf(const char* inFormat, va_list inArgs);
  // Replaces each "{name}" by the text of the bag's attribute of that name;
  // a name the bag lacks is removed with inRemoveMissing, else left.
  VString& Format(const VValueBag* inBag, bool inRemoveMissing);
  // Writes into outString the text with each "{{path}}" replaced by the text
  // of the object's value at that path (nothing for null and undefined).
  void FormatWithTemplate(const VJSONObject* inObject, VString& outString) const;

  // ---------------------------------------------------------- text forms
  // XML character data, in place. Escaping writes the five markup characters
  // as named entities and, with inEscapeControls, the controls other than
  // tab, line feed and carriage return as "&#xHH;". Unescaping reads those
  // five entities and "&#x...;" references to a character (a surrogate pair
  // beyond U+FFFF); anything else stays as text.
  void TranscodeToXML(bool inEscapeControls = false);
  void TranscodeFromXML();
  void GetXMLString(VString& outString, uint32_t inOptions = 0) const override;
  bool FromXMLString(const VString& inString) override;

  // JSON string literals. Option bits: 0x1 encloses the text in quotation
  // marks, 0x10 copies it without escaping, 0x400 also escapes '&' and the
  // apostrophe. ('qorv', 107) when the literal cannot be sized.
  VError GetJSONString(VString& outJSONString, uint32_t inOptions = 0) const override;
  VError FromJSONString(const VString& inJSONString, uint32_t inOptions = 0) override;
  // A null string is the JSON null; a string value shares the buffer.
  VError GetJSONValue(VJSONValue& outJSONValue, uint32_t inOptions = 0) const override;
  VError FromJSONValue(const VJSONValue& inJSONValue) override;

  // Only ASCII letters, digits, '_' and '$', with '_' before a leading digit.
  void GetCleanJSName(VString& outName) const;
  // "DDDD-DD-DD", and the same between "!!" and "!!"; digits are not checked
  // for range.
  bool IsISODate() const;
  bool IsNonAmbigousDate() const;

  // Base64 of bytes, one unit a character, without line breaks; the URL-safe
  // form has no padding. The charset forms encode the text's own bytes, or
  // read the decoded bytes as text; an empty or null text stays as it is.
  bool EncodeBase64(const void* inData, size_t inSize, bool inURLSafe = false);
  bool EncodeBase64(CharSet inCharSet, bool inURLSafe = false);
  bool DecodeBase64(VMemoryBuffer<1024, 2, 1048576>& outBuffer, bool inURLSafe = false) const;
  bool DecodeBase64(CharSet inCharSet, bool inURLSafe = false);

  // ---------------------------------------------------------- splitting and joining
  // Splits at every occurrence of the unit; true when it occurs at least
  // once. Empty pieces are kept only with inKeepEmpty; with inTrimSpaces each
  // piece loses its leading and trailing spaces.
  bool GetSubStrings(UniChar inSeparator, std::vector<VString>& outStrings, bool inKeepEmpty = false,
                     bool inTrimSpaces = false) const;
  // The same pieces into a string array, which is emptied first.
  bool GetSubStrings(UniChar inSeparator, VArrayString& outStrings, bool inKeepEmpty = false,
                     bool inTrimSpaces = false) const;
  // The same at every occurrence of a text found by the current collator.
  bool GetSubStrings(const VString& inSeparator, std::vector<VString>& outStrings, bool inKeepEmpty = false,
                     bool inTrimSpaces = false, bool inDiacritical = false) const;
  // Replaces the text with the pieces joined by the separator.
  bool Join(const std::vector<VString>& inPieces, UniChar inSeparator);
  bool Join(const std::vector<VString>& inPieces, const VString& inSeparator);
  // Removes every leading and trailing inChar.
  void TrimUniChar(UniChar inChar);
  // True when the memory manager accepts the buffer and the text is
  // terminated.
  bool IsStringValid() const;

  // ---------------------------------------------------------- buffers
  // The heap buffer with one more count, or null when it cannot be shared.
  UniChar* _RetainBuffer() const;
  void _ReleaseBuffer() const;
  // The text in a buffer of the shared heap form, with one count for the
  // caller; null with both sizes 0 for an empty text or a failed allocation.
  UniChar* RetainBuffer(int* outLength, int* outMaxLength) const;
  // Units of the block to allocate for a text of inMaxLength units; 0 when
  // it cannot be represented.
  static size_t ComputeProgressiveResize(int inCurrentLength, int inMaxLength);

  static VString_info sInfo;
  static const VString sEmpty;

 protected:
  // Buffer marks in the value's flag byte.
  static constexpr uint8_t kReadOnlyMark = 0x08;    // a caller's buffer of unknown room: never written
  static constexpr uint8_t kBorrowedMark = 0x10;   // not ours to release
  static constexpr uint8_t kSystemBlockMark = 0x20; // ours, from malloc before the memory manager
  static constexpr uint8_t kExclusiveMark = 0x40;   // never shared, freed without a count
  static constexpr uint8_t kBufferMarks = kReadOnlyMark | kBorrowedMark | kSystemBlockMark | kExclusiveMark;

  struct InlineTag {};
  // For strings that bring an inline buffer of inInlineMaxLength + 1 units.
  VString(InlineTag, UniChar* inInlineBuffer, int inInlineMaxLength)
      : fString(inInlineBuffer), fMaxLength(inInlineMaxLength), fInlineMaxLength(inInlineMaxLength),
        fInlineBuffer(inInlineBuffer) {
    inInlineBuffer[0] = 0;
  }

  // Both stop the quick appends until the next write has looked at the
  // flags; a subclass that overrides them calls them.
  void DoNullChanged() override;
  void DoDirtyChanged() override;

  // Gives the string a buffer of its own, writable, of at least inMaxLength
  // units; fLength is left to the caller.
  bool _ReallocBuffer(int inMaxLength, bool inKeepContents);
  // Makes the buffer writable and large enough for a text of inLength units.
  bool _EnsureWritable(int64_t inLength, bool inKeepContents);
  // Releases the buffer and returns to the empty inline buffer; flags other
  // than the marks are left alone.
  void _Clear();
  // The same, except that a caller's buffer is kept, emptied.
  void _Empty();
  // Empties the text before it is written anew, keeping a small unshared
  // block.
  void _EmptyBeforeRewriting();
  // Cuts the text to inLength units, giving back a block that became too big.
  bool _CutTo(int inLength);

  bool _OnInline() const { return fString == fInlineBuffer; }
  uint32_t* _CountSlot() const { return CountSlot(fString, fMaxLength); }
  static uint32_t* CountSlot(UniChar* inBuffer, int inMaxLength) {
    return reinterpret_cast<uint32_t*>(inBuffer + ((static_cast<size_t>(inMaxLength) + 2) & ~size_t{1}));
  }
  bool _MayBeShared() const { return (fWriteGuard & kMayBeShared) != 0; }
  bool _CanWriteInPlace() const {
    if (_OnInline()) return true;
    uint8_t marks = fFlags & kBufferMarks;
    if (marks == 0) return !_MayBeShared() || _IsSoleOwner();
    return (marks & kSystemBlockMark) != 0 || marks == kExclusiveMark || _OnCallerBuffer();
  }
  // A buffer the caller handed over for writing: the text stays in it as
  // long as it fits, whatever is made of it.
  bool _OnCallerBuffer() const { return (fFlags & kBufferMarks) == (kExclusiveMark | kBorrowedMark); }
  // A buffer the string may write without a word to anyone (inline, or a
  // heap block never handed on; neither carries a mark) and a value already
  // dirty and not null, so that nothing but the text changes.
  bool _CanWriteQuickly() const {
    return (fFlags & (kBufferMarks | kNullFlag | kDirtyFlag)) == kDirtyFlag && !_MayBeShared();
  }
  bool _AppendUniCharSlow(UniChar inChar);
  // Reads the share count of a heap buffer that may have been shared; once
  // the other owners are gone the string remembers it owns the buffer alone.
  bool _IsSoleOwner() const {
    if (std::atomic_ref<uint32_t>(*_CountSlot()).load(std::memory_order_acquire) >= 2) return false;
    fWriteGuard &= static_cast<uint8_t>(~kMayBeShared);
    return true;
  }
  // One more count on the heap buffer, for a new owner.
  // Several threads may copy one string at once: the mark is set
  // atomically, and only once.
  void _AddOwner() const {
    std::atomic_ref<uint32_t>(*_CountSlot()).fetch_add(1);
    std::atomic_ref<uint8_t> guard(fWriteGuard);
    if ((guard.load(std::memory_order_relaxed) & kMayBeShared) == 0)
      guard.fetch_or(kMayBeShared, std::memory_order_relaxed);
  }
  void _HandedOn() { fWriteGuard |= kMayBeShared; }
  // True when inUnits lies in this string's own buffer.
  bool _Overlaps(const UniChar* inUnits, int inCount) const {
    auto p = reinterpret_cast<uintptr_t>(inUnits);
    auto b = reinterpret_cast<uintptr_t>(fString);
    return p < b + (static_cast<uintptr_t>(fMaxLength) + 1) * sizeof(UniChar) &&
           b < p + static_cast<uintptr_t>(inCount) * sizeof(UniChar);
  }
  void _DidWrite() {
    if ((fFlags & (kNullFlag | kDirtyFlag)) != kDirtyFlag) {
      if (fFlags & kNullFlag) SetNull(false);
      fFlags |= kDirtyFlag;
    }
    _AllowQuickAppends();
  }
  // Replaces inCut units at 0-based inAt by inCount units.
  bool _Replace(int inAt, int inCut, const UniChar* inUnits, int inCount);
  bool _SetUnits(const UniChar* inUnits, int inCount);
  bool _ReadUnitsFromStream(VStream* ioStream, int64_t inCount, int64_t& outRead);
  bool _AppendASCII(const char* inCString, size_t inLength);
  bool _AppendConverted(const void* inBlock, size_t inByteCount, CharSet inCharSet, size_t* outConsumed);
  void _SetInlineEmpty() {
    fString = fInlineBuffer;
    fLength = 0;
    fMaxLength = fInlineMaxLength;
    fInlineBuffer[0] = 0;
    fFlags &= static_cast<uint8_t>(~kBufferMarks);
    fWriteGuard &= static_cast<uint8_t>(~kMayBeShared);
  }
  void _AdoptShared(UniChar* inBuffer, int inLength, int inMaxLength);

  // Why a write may not go straight into the buffer; appends that find 0
  // write in place without looking at anything else.
  // kMayBeShared: clear while the heap buffer is known to have no other
  // owner, so that writers need not read its count; set whenever the buffer
  // is handed on, by copies on any thread (atomically). The other bit is the
  // owner's alone.
  static constexpr uint8_t kMayBeShared = 0x01;
  // kLookBeforeAppending: set whenever the flags may have turned against
  // quick appends (a mark, null, not dirty); cleared by a write that finds
  // them right.
  static constexpr uint8_t kLookBeforeAppending = 0x02;
  void _LookBeforeAppending() { fWriteGuard |= kLookBeforeAppending; }
  void _AllowQuickAppends() {
    if ((fFlags & (kBufferMarks | kNullFlag | kDirtyFlag)) == kDirtyFlag)
      fWriteGuard &= static_cast<uint8_t>(~kLookBeforeAppending);
  }
  mutable uint8_t fWriteGuard = kLookBeforeAppending;
  UniChar* fString = fInlineStorage;
  int32_t fLength = 0;
  int32_t fMaxLength = 0;
  int32_t fInlineMaxLength = 0;
  UniChar* fInlineBuffer = fInlineStorage;

 private:
  friend class VStringInspector;  // tests look at the buffer bookkeeping
  friend class VToUnicodeConverter;  // decoders write straight into the buffer

  // A plain string's inline buffer: room for the terminator only.
  UniChar fInlineStorage[1] = {0};
};

VString operator+(const VString& inLeft, const VString& inRight);

// Decimal texts of numbers; the unsigned forms give the unsigned value.
VString ToString(int inValue);
VString ToString(long inValue);
VString ToString(long long inValue);
VString ToString(unsigned long inValue);
VString ToString(unsigned long long inValue);
// The text in UTF-8.
std::string to_string(const VString& inString);

// The hash and equality of unordered maps keyed by strings.
struct hash_VString {
  struct hash {
    size_t operator()(const VString& inString) const { return inString.GetHashValue(); }
  };
  struct equal_to {
    bool operator()(const VString& inLeft, const VString& inRight) const {
      return inLeft.EqualToStringRaw(inRight);
    }
  };
  size_t operator()(const VString& inString) const { return inString.GetHashValue(); }
};

// Inline room of a VStr<N>, laid out before the string so that it exists
// when the string's constructor writes into it.
template <int N>
struct VStringInlineRoom {
  VStringInlineRoom() {}
  // The text is the string's business: copying an object copies it there.
  VStringInlineRoom(const VStringInlineRoom&) {}
  VStringInlineRoom& operator=(const VStringInlineRoom&) { return *this; }
  UniChar fRoom[N + 1];
};

// A string whose inline buffer holds N units.
template <int N>
class VStr : private VStringInlineRoom<N>, public VString {
  static_assert(N >= 0, "inline room cannot be negative");

 public:
  VStr() : VStringInlineRoom<N>(), VString(InlineTag{}, this->fRoom, N) {}
  VStr(const VStr& inString) : VStringInlineRoom<N>(), VString(InlineTag{}, this->fRoom, N) {
    FromString(inString);
  }
  VStr(const VString& inString) : VStringInlineRoom<N>(), VString(InlineTag{}, this->fRoom, N) {
    FromString(inString);
  }
  VStr(const char* inCString) : VStringInlineRoom<N>(), VString(InlineTag{}, this->fRoom, N) {
    FromCString(inCString);
  }
  VStr(const UniChar* inUniCString) : VStringInlineRoom<N>(), VString(InlineTag{}, this->fRoom, N) {
    FromUniString(inUniCString, UniCStringLength(inUniCString));
  }
  VStr& operator=(const VStr& inString) {
    FromString(inString);
    return *this;
  }
  using VString::operator=;
};

// A string holding the four characters of a four-character code.
class VOsTypeString : private VStringInlineRoom<4>, public VString {
 public:
  explicit VOsTypeString(OsType inType);
  VOsTypeString(const VOsTypeString& inString) : VStringInlineRoom<4>(), VString(InlineTag{}, fRoom, 4) {
    FromString(inString);
  }
  VOsTypeString& operator=(const VOsTypeString& inString) {
    FromString(inString);
    return *this;
  }
};

}  // namespace qorv
QORV_API_END
