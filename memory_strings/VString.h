#pragma once
// VString: UTF-16 text as a typed value (kind 10). Sizes and positions count
// UTF-16 units; positions start at 1. A text lives in one of four buffers:
// the object's own inline buffer, a heap block shared copy-on-write through
// an atomic count stored after the text, a block the string may not release
// (a caller's buffer, or a block taken before the memory manager existed),
// or a shared block borrowed from a VInlineString without a count.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "values/VValueSingle.h"

namespace qorv {

class VCollator;
class VIntlMgr;
class VStream;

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
  // Wraps a caller's buffer without copying. The string never writes into it
  // nor frees it: the first change copies the text. With inByteSize
  // (size_t)-1 the buffer's room is taken to be inLength units.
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
    if (fLength < fMaxLength && _CanAppendQuickly()) {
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
    if (inCount > 0 && inCount <= fMaxLength - fLength && _CanAppendQuickly() && !_Overlaps(inUniChars, inCount)) {
      UniChar* text = fString;
      int32_t length = fLength + inCount;
      std::memcpy(text + fLength, inUniChars, static_cast<size_t>(inCount) * sizeof(UniChar));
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

  // ---------------------------------------------------------- formatting

  // ---------------------------------------------------------- text forms

  // ---------------------------------------------------------- splitting and joining
  // Splits at every occurrence of the unit; true when it occurs at least
  // once. Empty pieces are kept only with inKeepEmpty; with inTrimSpaces each
  // piece loses its leading and trailing spaces.
  bool GetSubStrings(UniChar inSeparator, std::vector<VString>& outStrings, bool inKeepEmpty = false,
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
  static constexpr uint8_t kBorrowedMark = 0x10;   // not ours to release
  static constexpr uint8_t kSystemBlockMark = 0x20; // ours, from malloc before the memory manager
  static constexpr uint8_t kExclusiveMark = 0x40;   // never shared, freed without a count
  static constexpr uint8_t kBufferMarks = kBorrowedMark | kSystemBlockMark | kExclusiveMark;

  struct InlineTag {};
  // For strings that bring an inline buffer of inInlineMaxLength + 1 units.
  VString(InlineTag, UniChar* inInlineBuffer, int inInlineMaxLength)
      : fString(inInlineBuffer), fMaxLength(inInlineMaxLength), fInlineMaxLength(inInlineMaxLength),
        fInlineBuffer(inInlineBuffer) {
    inInlineBuffer[0] = 0;
  }

  void DoNullChanged() override;

  // Gives the string a buffer of its own, writable, of at least inMaxLength
  // units; fLength is left to the caller.
  bool _ReallocBuffer(int inMaxLength, bool inKeepContents);
  // Makes the buffer writable and large enough for a text of inLength units.
  bool _EnsureWritable(int64_t inLength, bool inKeepContents);
  // Releases the buffer and returns to the empty inline buffer; flags other
  // than the marks are left alone.
  void _Clear();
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
  bool _CanWriteInPlace() const {
    if (_OnInline()) return true;
    uint8_t marks = fFlags & kBufferMarks;
    if (marks == 0) return !fMayBeShared || _IsSoleOwner();
    return (marks & kSystemBlockMark) != 0 || marks == kExclusiveMark;
  }
  // The appends' fast path: a buffer the string may write (inline, or a heap
  // block never handed on; neither carries a mark) and a value already dirty
  // and not null, so that nothing but the text changes.
  bool _CanAppendQuickly() const {
    return (fFlags & (kBufferMarks | kNullFlag | kDirtyFlag)) == kDirtyFlag && !fMayBeShared;
  }
  bool _AppendUniCharSlow(UniChar inChar);
  // Reads the share count of a heap buffer that may have been shared; once
  // the other owners are gone the string remembers it owns the buffer alone.
  bool _IsSoleOwner() const {
    if (std::atomic_ref<uint32_t>(*_CountSlot()).load(std::memory_order_acquire) >= 2) return false;
    fMayBeShared = false;
    return true;
  }
  // One more count on the heap buffer, for a new owner.
  void _AddOwner() const {
    std::atomic_ref<uint32_t>(*_CountSlot()).fetch_add(1);
    fMayBeShared = true;
  }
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
    fMayBeShared = false;
  }
  void _AdoptShared(UniChar* inBuffer, int inLength, int inMaxLength);

  // False while the heap buffer is known to have no other owner, so that
  // writers need not read its count; set whenever the buffer is handed on.
  mutable bool fMayBeShared = false;
  UniChar* fString = fInlineStorage;
  int32_t fLength = 0;
  int32_t fMaxLength = 0;
  int32_t fInlineMaxLength = 0;
  UniChar* fInlineBuffer = fInlineStorage;

 private:
  friend class VStringInspector;  // tests look at the buffer bookkeeping

  // A plain string's inline buffer: room for the terminator only.
  UniChar fInlineStorage[1] = {0};
};

VString operator+(const VString& inLeft, const VString& inRight);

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
