#include "memory_strings/VString.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include <locale.h>
#include <stdlib.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "files/VStream.h"
#include "json/JSONNumberReader.h"
#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "memory_strings/VCollator.h"
#include "memory_strings/VCppMemMgr.h"
#include "memory_strings/VIntlMgr.h"
#include "memory_strings/VMemoryBuffer.h"
#include "memory_strings/VTextConverters.h"
#include "runtime/VTask.h"
#include "values/VArrayValue.h"
#include "values/VDuration.h"
#include "values/VTime.h"
#include "values/VUUID.h"
#include "values/VValueBag.h"

namespace qorv {

namespace {

constexpr int64_t kMaxStringLength = 0x7FFFFFFF;
// Units read from a stream per round when the stream cannot tell its size.
constexpr int64_t kStreamChunkUnits = 32768;
// Patterns shorter than this keep their search table on the stack.
constexpr int kStackTableUnits = 256;

size_t UnitBytes(int64_t inCount) { return static_cast<size_t>(inCount) * sizeof(UniChar); }

VIntlMgr* CurrentIntlMgr() { return VTask::GetCurrentIntlManager(); }

// Unit-by-unit order of two texts, as unsigned 16-bit numbers.
CompareResult CompareUnits(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2) {
  int common = std::min(inSize1, inSize2);
  for (int i = 0; i < common; ++i) {
    if (inText1[i] != inText2[i]) return inText1[i] < inText2[i] ? CR_SMALLER : CR_BIGGER;
  }
  return inSize1 == inSize2 ? CR_EQUAL : (inSize1 < inSize2 ? CR_SMALLER : CR_BIGGER);
}

// Language-aware comparison through a manager; without one (before start-up)
// texts compare unit by unit.
CompareResult CompareThrough(VIntlMgr* inMgr, bool inLike, const UniChar* inText1, int inSize1,
                             const UniChar* inText2, int inSize2, bool inDiacritical) {
  if (inMgr == nullptr) return CompareUnits(inText1, inSize1, inText2, inSize2);
  return inLike ? inMgr->CompareString_Like(inText1, inSize1, inText2, inSize2, inDiacritical)
                : inMgr->CompareString(inText1, inSize1, inText2, inSize2, inDiacritical);
}

bool EqualThrough(VIntlMgr* inMgr, bool inLike, const UniChar* inText1, int inSize1, const UniChar* inText2,
                  int inSize2, bool inDiacritical) {
  if (inMgr == nullptr) return CompareUnits(inText1, inSize1, inText2, inSize2) == CR_EQUAL;
  return inLike ? inMgr->EqualString_Like(inText1, inSize1, inText2, inSize2, inDiacritical)
                : inMgr->EqualString(inText1, inSize1, inText2, inSize2, inDiacritical);
}

VCollator* CurrentCollator() {
  VIntlMgr* mgr = CurrentIntlMgr();
  return mgr != nullptr ? mgr->GetCollator() : nullptr;
}

// The text of a flat form: a 32-bit count, then the units. The form has no
// padding, so units at an odd address are first copied aside.
class StFlatText {
 public:
  explicit StFlatText(const void* inData) {
    int32_t count = 0;
    std::memcpy(&count, inData, sizeof(count));
    fCount = std::max(count, 0);
    const uint8_t* units = static_cast<const uint8_t*>(inData) + sizeof(int32_t);
    if (reinterpret_cast<uintptr_t>(units) % alignof(UniChar) == 0) {
      fUnits = reinterpret_cast<const UniChar*>(units);
    } else {
      fCopy.FromBlock(units, UnitBytes(fCount), VTC_UTF_16);
      fUnits = fCopy.GetCPointer();
      fCount = fCopy.GetLength();
    }
  }
  const UniChar* Units() const { return fUnits; }
  int Count() const { return fCount; }

 private:
  const UniChar* fUnits = nullptr;
  int fCount = 0;
  VString fCopy;
};

uint32_t SwapBytes32(uint32_t inValue) { return __builtin_bswap32(inValue); }

// Failure table of the exact search: entry 0 is -1, entry i + 1 the length
// of the longest proper border of the pattern's first i + 1 units.
void BuildBorderTable(const UniChar* inFind, int inFindLength, int* outTable) {
  outTable[0] = -1;
  for (int i = 0; i < inFindLength; ++i) {
    int k = outTable[i];
    while (k >= 0 && inFind[k] != inFind[i]) k = outTable[k];
    outTable[i + 1] = k + 1;
  }
}

int SearchWithTable(const UniChar* inText, int inTextLength, const UniChar* inFind, int inFindLength,
                    const int* inTable) {
  const UniChar first = inFind[0];
  int matched = 0;
  for (int i = 0; i < inTextLength; ++i) {
    if (matched == 0) {
      // Nothing matched yet: skip quickly to the next unit that can start a
      // match.
      while (i < inTextLength && inText[i] != first) ++i;
      if (i == inTextLength) return 0;
    }
    UniChar c = inText[i];
    while (matched >= 0 && inFind[matched] != c) matched = inTable[matched];
    if (++matched == inFindLength) return i - inFindLength + 2;
  }
  return 0;
}

}  // namespace

VString_info VString::sInfo;
const VString VString::sEmpty;

// ===================================================================== info

VValue* VString_info::Generate() const { return new VString; }

VValue* VString_info::Generate(VBlob*) const { return new VString; }

VValue* VString_info::LoadFromPtr(const void* inData, bool inRefOnly) const {
  VString* string = new VString;
  string->LoadFromPtr(inData, inRefOnly);
  return string;
}

void* VString_info::ByteSwapPtr(void* inData, bool inFromNative) const {
  uint8_t* data = static_cast<uint8_t*>(inData);
  uint32_t bits = 0;
  std::memcpy(&bits, data, 4);
  uint32_t swapped = SwapBytes32(bits);
  int32_t count = static_cast<int32_t>(inFromNative ? bits : swapped);
  std::memcpy(data, &swapped, 4);
  data += 4;
  // A negative count carries no units.
  for (int32_t i = 0; i < count; ++i, data += 2) std::swap(data[0], data[1]);
  return data;
}

CompareResult VString_info::CompareTwoPtrToData(const void* inPtr1, const void* inPtr2, bool inDiacritical) const {
  StFlatText text1(inPtr1), text2(inPtr2);
  return CompareThrough(CurrentIntlMgr(), false, text1.Units(), text1.Count(), text2.Units(), text2.Count(),
                        inDiacritical);
}

CompareResult VString_info::CompareTwoPtrToDataBegining(const void* inPtr1, const void* inPtr2,
                                                        bool inDiacritical) const {
  StFlatText text1(inPtr1), text2(inPtr2);
  return CompareThrough(CurrentIntlMgr(), false, text1.Units(), std::min(text1.Count(), text2.Count()),
                        text2.Units(), text2.Count(), inDiacritical);
}

CompareResult VString_info::CompareTwoPtrToData_Like(const void* inPtr1, const void* inPtr2,
                                                     bool inDiacritical) const {
  StFlatText text1(inPtr1), text2(inPtr2);
  return CompareThrough(CurrentIntlMgr(), true, text1.Units(), text1.Count(), text2.Units(), text2.Count(),
                        inDiacritical);
}

CompareResult VString_info::CompareTwoPtrToDataBegining_Like(const void* inPtr1, const void* inPtr2,
                                                             bool inDiacritical) const {
  StFlatText text1(inPtr1), text2(inPtr2);
  return CompareThrough(CurrentIntlMgr(), true, text1.Units(), std::min(text1.Count(), text2.Count()),
                        text2.Units(), text2.Count(), inDiacritical);
}

CompareResult VString_info::CompareTwoPtrToDataWithOptions(const void* inPtr1, const void* inPtr2,
                                                           const VCompareOptions& inOptions) const {
  StFlatText text1(inPtr1), text2(inPtr2);
  int count1 = text1.Count(), count2 = text2.Count();
  if (inOptions.IsBeginsWith()) count1 = count2 = std::min(count1, count2);
  return CompareThrough(inOptions.GetIntlMgr(), inOptions.IsLike(), text1.Units(), count1, text2.Units(), count2,
                        inOptions.IsDiacritical());
}

size_t VString_info::GetSizeOfValueDataPtr(const void* inData) const {
  int32_t count = 0;
  std::memcpy(&count, inData, 4);
  return 4 + UnitBytes(std::max(count, 0));
}

size_t VString_info::GetAvgSpace() const { return 64; }

// ============================================================ construction

VString::VString(UniChar inChar) { _SetUnits(&inChar, 1); }

VString::VString(const UniChar* inUniCString) {
  if (inUniCString != nullptr) _SetUnits(inUniCString, UniCStringLength(inUniCString));
}

VString::VString(const wchar_t* inWideCString) {
  static_assert(sizeof(wchar_t) == 4, "wide texts are taken as UTF-32");
  if (inWideCString != nullptr) FromBlock(inWideCString, std::wcslen(inWideCString) * 4, VTC_UTF_32);
}

VString::VString(wchar_t* inWideCString, unsigned long) : VString(static_cast<const wchar_t*>(inWideCString)) {}

VString::VString(const char* inCString) { FromCString(inCString); }

VString::VString(const void* inBlock, size_t inByteCount, CharSet inCharSet) {
  FromBlock(inBlock, inByteCount, inCharSet);
}

VString::VString(UniChar* inBuffer, int inLength, size_t inByteSize) {
  if (inBuffer == nullptr) {
    fFlags |= kNullFlag;
    return;
  }
  fString = inBuffer;
  fLength = std::max(inLength, 0);
  const bool known = inByteSize != static_cast<size_t>(-1);
  // The room leaves a unit for the terminator.
  const int64_t room = known ? static_cast<int64_t>(std::min<size_t>(inByteSize / 2, kMaxStringLength)) - 1 : fLength;
  // The text must fit the room the string believes it has; a buffer whose
  // room is not known, or too small for the text, is never written.
  fMaxLength = static_cast<int32_t>(std::max<int64_t>(room, fLength));
  fFlags |= kExclusiveMark | kBorrowedMark;
  if (!known || room < fLength) fFlags |= kReadOnlyMark;
}

VString::VString(UniChar* inBuffer, size_t inByteSize)
    : VString(inBuffer, inBuffer != nullptr ? UniCStringLength(inBuffer) : 0, inByteSize) {}

VString::VString(const VInlineString& inString) {
  if (inString.fString != nullptr) {
    std::atomic_ref<uint32_t>(*CountSlot(inString.fString, inString.fMaxLength)).fetch_add(1);
    fString = inString.fString;
    fLength = inString.fLength;
    fMaxLength = inString.fMaxLength;
    _HandedOn();
  }
}

VString::VString(const VInlineString& inString, bool) {
  if (inString.fString != nullptr) {
    fString = inString.fString;
    fLength = inString.fLength;
    fMaxLength = inString.fMaxLength;
    fFlags |= kBorrowedMark;
    _HandedOn();
  }
}

VString::VString(const VString& inString) : VValueSingle(inString.IsNull()) {
  if (inString.IsNull()) return;
  if (!inString._OnInline() && (inString.fFlags & kExclusiveMark) == 0) {
    inString._AddOwner();
    fString = inString.fString;
    fLength = inString.fLength;
    fMaxLength = inString.fMaxLength;
    _HandedOn();
  } else {
    _SetUnits(inString.fString, inString.fLength);
  }
}

VString::VString(VString&& inString) noexcept : VValueSingle() {
  if ((inString.fFlags & kBorrowedMark) == 0 && !inString._OnInline()) {
    fString = inString.fString;
    fLength = inString.fLength;
    fMaxLength = inString.fMaxLength;
    fFlags |= inString.fFlags & kExclusiveMark;
    fWriteGuard |= inString.fWriteGuard & kMayBeShared;
    inString._SetInlineEmpty();
  } else {
    FromString(inString);
  }
}

VString::~VString() { _ReleaseBuffer(); }

VString& VString::operator=(VString&& inString) noexcept {
  if (this == &inString) return *this;
  if ((inString.fFlags & kBorrowedMark) == 0 && !inString._OnInline()) {
    _ReleaseBuffer();
    fString = inString.fString;
    fLength = inString.fLength;
    fMaxLength = inString.fMaxLength;
    fFlags = static_cast<uint8_t>((fFlags & ~kBufferMarks) | (inString.fFlags & kExclusiveMark));
    fWriteGuard = static_cast<uint8_t>((inString.fWriteGuard & kMayBeShared) | kLookBeforeAppending);
    inString._SetInlineEmpty();
    _DidWrite();
  } else {
    FromString(inString);
  }
  return *this;
}

VString* VString::NewString(int inMaxLength) {
  // The inline room comes before the string so that it exists when the
  // string's constructor writes into it.
  struct Room {
    explicit Room(int inUnits) : fUnits(new UniChar[static_cast<size_t>(inUnits) + 1]) {}
    ~Room() { delete[] fUnits; }
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;
    UniChar* fUnits;
  };
  class VStringWithRoom : private Room, public VString {
   public:
    explicit VStringWithRoom(int inUnits) : Room(inUnits), VString(InlineTag{}, fUnits, inUnits) {}
  };
  return new VStringWithRoom(std::max(inMaxLength, 0));
}

VOsTypeString::VOsTypeString(OsType inType) : VStringInlineRoom<4>(), VString(InlineTag{}, fRoom, 4) {
  FromOsType(inType);
}

// ================================================================= buffers

size_t VString::ComputeProgressiveResize(int inCurrentLength, int inMaxLength) {
  if (inMaxLength < 6) return 8;
  uint64_t max = static_cast<uint64_t>(inMaxLength);
  uint64_t margin = (inCurrentLength == inMaxLength || inCurrentLength == 0) ? 0 : (max + 1) / 5;
  margin = std::max<uint64_t>(std::min<uint64_t>(margin, 0xA00000), 2);
  uint64_t units = (max + margin + 8) & ~uint64_t{7};
  if (max < 0x7FFFFFFD && units > 0x80000002) units = (max + 3 + 1) & ~uint64_t{1};
  if (units > 0x80000002) return 0;
  return static_cast<size_t>(units);
}

void VString::_ReleaseBuffer() const {
  if (_OnInline() || fString == nullptr) return;
  uint8_t marks = fFlags & kBufferMarks;
  if (marks & kSystemBlockMark) {
    // Taken from malloc before the memory manager existed; ours alone.
    std::free(fString);
    return;
  }
  if (marks & kBorrowedMark) return;
  VCppMemMgr* mgr = VObject::sCppMemMgr;
  if (marks & kExclusiveMark) {
    if (mgr != nullptr) mgr->Free(fString);
    return;
  }
  // A buffer never handed on has no other owner: no need to count down.
  if ((!_MayBeShared() || std::atomic_ref<uint32_t>(*_CountSlot()).fetch_sub(1) == 1) && mgr != nullptr)
    mgr->Free(fString);
}

UniChar* VString::_RetainBuffer() const {
  if (_OnInline() || IsNull() || (fFlags & kExclusiveMark) != 0) return nullptr;
  _AddOwner();
  return fString;
}

UniChar* VString::RetainBuffer(int* outLength, int* outMaxLength) const {
  *outLength = 0;
  *outMaxLength = 0;
  if (fLength == 0 || IsNull()) return nullptr;
  if (UniChar* shared = _RetainBuffer()) {
    *outLength = fLength;
    *outMaxLength = fMaxLength;
    return shared;
  }
  VCppMemMgr* mgr = VObject::GetMainMemMgr();
  if (mgr == nullptr) return nullptr;
  size_t units = (static_cast<size_t>(fLength) + 4) & ~size_t{1};
  auto* block = static_cast<UniChar*>(mgr->Malloc(units * sizeof(UniChar), false, Tag("strX"), -1));
  if (block == nullptr) return nullptr;
  std::memcpy(block, fString, UnitBytes(fLength));
  block[fLength] = 0;
  std::atomic_ref<uint32_t>(*CountSlot(block, fLength)).store(1, std::memory_order_relaxed);
  *outLength = fLength;
  *outMaxLength = fLength;
  return block;
}

void VString::_AdoptShared(UniChar* inBuffer, int inLength, int inMaxLength) {
  _ReleaseBuffer();
  fString = inBuffer;
  fLength = inLength;
  fMaxLength = inMaxLength;
  fFlags &= static_cast<uint8_t>(~kBufferMarks);
  _HandedOn();
}

bool VString::_ReallocBuffer(int inMaxLength, bool inKeepContents) {
  if (inMaxLength < 0) {
    _ThrowError(VE_STRING_ALLOC_FAILED);
    return false;
  }
  int kept = inKeepContents ? std::min(fLength, inMaxLength) : 0;
  if (inMaxLength <= fInlineMaxLength) {
    if (!_OnInline()) {
      std::memcpy(fInlineBuffer, fString, UnitBytes(kept));
      _ReleaseBuffer();
      fString = fInlineBuffer;
      fMaxLength = fInlineMaxLength;
      fFlags &= static_cast<uint8_t>(~kBufferMarks);
      fWriteGuard &= static_cast<uint8_t>(~kMayBeShared);
      fString[kept] = 0;
    }
    return true;
  }
  VCppMemMgr* mgr = VObject::GetMainMemMgr();
  if (mgr != nullptr) {
    size_t units = inMaxLength < 6 ? 8 : ComputeProgressiveResize(fLength, inMaxLength);
    // A heap block held alone whose whole text stays grows in place when the
    // allocator can: appends then copy the text far less often.
    bool resize = units != 0 && inKeepContents && kept == fLength && !_OnInline() &&
                  (fFlags & kBufferMarks) == 0 && _IsSoleOwner();
    UniChar* block = nullptr;
    if (resize)
      block = static_cast<UniChar*>(mgr->ResizeBlock(fString, units * sizeof(UniChar)));
    else if (units != 0)
      block = static_cast<UniChar*>(mgr->Malloc(units * sizeof(UniChar), false, Tag("str "), -1));
    if (block == nullptr) {
      _ThrowError(VE_STRING_ALLOC_FAILED);
      return false;
    }
    if (!resize) {
      std::memcpy(block, fString, UnitBytes(kept));
      _ReleaseBuffer();
    }
    fFlags &= static_cast<uint8_t>(~kBufferMarks);
    fString = block;
    fMaxLength = static_cast<int32_t>(units - 3);
    fWriteGuard &= static_cast<uint8_t>(~kMayBeShared);
    block[kept] = 0;
    // Not yet seen by anyone else: handing it on publishes it.
    std::atomic_ref<uint32_t>(*_CountSlot()).store(1, std::memory_order_relaxed);
    return true;
  }
  // No memory manager: being made, or it cannot be.
  auto* block = static_cast<UniChar*>(std::malloc((static_cast<size_t>(inMaxLength) + 1) * sizeof(UniChar)));
  if (block == nullptr) return false;
  std::memcpy(block, fString, UnitBytes(kept));
  _ReleaseBuffer();
  fFlags = static_cast<uint8_t>((fFlags & ~kBufferMarks) | kBorrowedMark | kExclusiveMark | kSystemBlockMark);
  _LookBeforeAppending();
  fString = block;
  fMaxLength = inMaxLength;
  block[kept] = 0;
  return true;
}

bool VString::_EnsureWritable(int64_t inLength, bool inKeepContents) {
  if (inLength < 0 || inLength > kMaxStringLength) {
    _ThrowError(VE_STRING_ALLOC_FAILED);
    return false;
  }
  int length = static_cast<int>(inLength);
  if (_CanWriteInPlace()) return length <= fMaxLength || _ReallocBuffer(length, inKeepContents);
  // Shared or borrowed: never written, the string takes a copy first.
  return inKeepContents ? _ReallocBuffer(std::max(fLength, length), true) : _ReallocBuffer(length, false);
}

void VString::_Clear() {
  _ReleaseBuffer();
  _SetInlineEmpty();
}

void VString::_Empty() {
  if (_OnCallerBuffer()) {
    fLength = 0;
    fString[0] = 0;
  } else {
    _Clear();
  }
}

void VString::Clear() {
  _Empty();
  _DidWrite();
}

void VString::DoNullChanged() {
  _LookBeforeAppending();
  if (IsNull()) _Clear();
}

void VString::DoDirtyChanged() {
  _LookBeforeAppending();
  VValueSingle::DoDirtyChanged();
}

void VString::_EmptyBeforeRewriting() {
  if (fLength < 1) return;
  if (_OnInline() || _OnCallerBuffer() || (_CanWriteInPlace() && fMaxLength < 33)) {
    fLength = 0;
    fString[0] = 0;
    return;
  }
  if (_ReallocBuffer(0, true)) fLength = 0;
}

bool VString::_CutTo(int inLength) {
  if (_OnInline() || _OnCallerBuffer() || (_CanWriteInPlace() && fMaxLength <= inLength + inLength / 8 + 32)) {
    fLength = inLength;
    fString[inLength] = 0;
    _DidWrite();
    return true;
  }
  // A block much bigger than the text, or one we may not write: a tight
  // block of our own (fLength already cut, so no growth margin).
  int oldLength = fLength;
  fLength = inLength;
  if (!_ReallocBuffer(inLength, true)) {
    fLength = oldLength;
    return false;
  }
  _DidWrite();
  return true;
}

bool VString::_Replace(int inAt, int inCut, const UniChar* inUnits, int inCount) {
  if (inCount > 0 && _Overlaps(inUnits, inCount)) {
    // The new units live in the buffer about to change: copy them first.
    VString copy;
    return copy._SetUnits(inUnits, inCount) && _Replace(inAt, inCut, copy.fString, inCount);
  }
  int64_t newLength = static_cast<int64_t>(fLength) - inCut + inCount;
  if (!_EnsureWritable(newLength, true)) return false;
  int tail = fLength - inAt - inCut;
  if (inCount != inCut && tail > 0)
    std::memmove(fString + inAt + inCount, fString + inAt + inCut, UnitBytes(tail));
  if (inCount > 0) std::memcpy(fString + inAt, inUnits, UnitBytes(inCount));
  fLength = static_cast<int32_t>(newLength);
  fString[fLength] = 0;
  _DidWrite();
  return true;
}

bool VString::_SetUnits(const UniChar* inUnits, int inCount) {
  if (inCount < 0) inCount = 0;
  if (inCount > 0 && _Overlaps(inUnits, inCount)) {
    VString copy;
    return copy._SetUnits(inUnits, inCount) && _SetUnits(copy.fString, inCount);
  }
  if (!_EnsureWritable(inCount, false)) return false;
  if (inCount > 0) std::memcpy(fString, inUnits, UnitBytes(inCount));
  fLength = inCount;
  fString[inCount] = 0;
  _DidWrite();
  return true;
}

// ================================================================ setting

void VString::FromString(const VString& inString) {
  if (inString.IsNull()) {
    SetNull(true);
    return;
  }
  if (inString.fString == fString && inString.fLength == fLength) return;
  if (!inString._OnInline() && (inString.fFlags & kExclusiveMark) == 0 &&
      !(_OnCallerBuffer() && inString.fLength <= fMaxLength)) {
    inString._AddOwner();
    _AdoptShared(inString.fString, inString.fLength, inString.fMaxLength);
  } else if (!_SetUnits(inString.fString, inString.fLength)) {
    return;
  }
  _DidWrite();
}

void VString::FromString(const VInlineString& inString) {
  if (_OnCallerBuffer() && inString.fLength <= fMaxLength) {
    _SetUnits(inString.fString, inString.fString != nullptr ? inString.fLength : 0);
    return;
  }
  if (inString.fString != fString) {
    if (inString.fString != nullptr) {
      std::atomic_ref<uint32_t>(*CountSlot(inString.fString, inString.fMaxLength)).fetch_add(1);
      _AdoptShared(inString.fString, inString.fLength, inString.fMaxLength);
    } else {
      _Clear();
    }
  }
  _DidWrite();
}

size_t VString::FromBlock(const void* inBlock, size_t inByteCount, CharSet inCharSet) {
  if (inCharSet == VTC_UTF_16) {
    size_t units = inByteCount / 2;
    if (units > static_cast<size_t>(kMaxStringLength)) {
      _ThrowError(VE_STRING_ALLOC_FAILED);
      return 0;
    }
    _SetUnits(static_cast<const UniChar*>(inBlock), static_cast<int>(units));
    return inByteCount;
  }
  if (inBlock != nullptr && inByteCount > 0 &&
      _Overlaps(static_cast<const UniChar*>(inBlock),
                static_cast<int>(std::min<size_t>((inByteCount + 1) / 2, kMaxStringLength)))) {
    // The bytes lie in this string's buffer, which emptying would free:
    // decode them elsewhere first.
    VString decoded;
    size_t consumed = decoded.FromBlock(inBlock, inByteCount, inCharSet);
    FromString(decoded);
    return consumed;
  }
  _Empty();
  size_t consumed = 0;
  _AppendConverted(inBlock, inByteCount, inCharSet, &consumed);
  _DidWrite();
  return consumed;
}

void VString::FromUniString(const UniChar* inUniString, int inCount) {
  _SetUnits(inUniString, inUniString != nullptr ? inCount : 0);
}

void VString::FromUniChar(UniChar inChar) {
  if (inChar == 0)
    Clear();
  else
    _SetUnits(&inChar, 1);
}

void VString::FromCString(const char* inCString) {
  size_t length = inCString != nullptr ? std::strlen(inCString) : 0;
  size_t i = 0;
  while (i < length && static_cast<uint8_t>(inCString[i]) < 0x80) ++i;
  if (i == length) {
    if (length > static_cast<size_t>(kMaxStringLength) || !_EnsureWritable(static_cast<int64_t>(length), false))
      return;
    for (size_t k = 0; k < length; ++k) fString[k] = static_cast<uint8_t>(inCString[k]);
    fLength = static_cast<int32_t>(length);
    fString[fLength] = 0;
  } else {
    _Empty();
    _AppendConverted(inCString, length, VTC_UTF_8, nullptr);
  }
  _DidWrite();
}

void VString::FromOsType(OsType inType) {
  VStr<8> text;
  text.AppendOsType(inType);
  _SetUnits(text.fString, text.fLength);
}

bool VString::Validate(int inLength) {
  if (inLength < 0 || inLength > fMaxLength) return false;
  if (!_CanWriteInPlace()) {
    // The units were written into a buffer we may not write: keep them in a
    // buffer of our own.
    fLength = inLength;
    if (!_ReallocBuffer(inLength, true)) return false;
  }
  fLength = inLength;
  fString[inLength] = 0;
  _DidWrite();
  return true;
}

bool VString::SetUniChar(int inPos, UniChar inChar) {
  if (inPos < 1 || inPos > fLength || IsNull() || !_EnsureWritable(fLength, true)) return false;
  fString[inPos - 1] = inChar;
  return true;
}

int VString::UniCStringLength(const UniChar* inUniCString) {
  if (inUniCString == nullptr) return 0;
  const UniChar* p = inUniCString;
  while (*p != 0) ++p;
  return static_cast<int>(std::min<ptrdiff_t>(p - inUniCString, kMaxStringLength));
}

void VString::Swap(VString& ioOther) {
  if (this == &ioOther) return;
  // Null flags and marks change sides.
  _LookBeforeAppending();
  ioOther._LookBeforeAppending();
  bool inline1 = _OnInline(), inline2 = ioOther._OnInline();
  if (inline1 && inline2) {
    if (ioOther.fLength > fMaxLength && !_ReallocBuffer(ioOther.fLength, true)) return;
    if (fLength > ioOther.fMaxLength && !ioOther._ReallocBuffer(fLength, true)) return;
    int common = std::min(fLength, ioOther.fLength);
    for (int i = 0; i < common; ++i) std::swap(fString[i], ioOther.fString[i]);
    if (fLength > common)
      std::memcpy(ioOther.fString + common, fString + common, UnitBytes(fLength - common));
    else
      std::memcpy(fString + common, ioOther.fString + common, UnitBytes(ioOther.fLength - common));
    std::swap(fLength, ioOther.fLength);
    fString[fLength] = 0;
    ioOther.fString[ioOther.fLength] = 0;
    // A null string holds no text: the null marks go with the texts.
    uint8_t null1 = fFlags & kNullFlag, null2 = ioOther.fFlags & kNullFlag;
    fFlags = static_cast<uint8_t>((fFlags & ~kNullFlag) | null2);
    ioOther.fFlags = static_cast<uint8_t>((ioOther.fFlags & ~kNullFlag) | null1);
    return;
  }
  if (!inline1 && !inline2) {
    std::swap(fString, ioOther.fString);
    std::swap(fLength, ioOther.fLength);
    std::swap(fMaxLength, ioOther.fMaxLength);
    std::swap(fWriteGuard, ioOther.fWriteGuard);
    uint8_t marks1 = fFlags & kBufferMarks, marks2 = ioOther.fFlags & kBufferMarks;
    fFlags = static_cast<uint8_t>((fFlags & ~kBufferMarks) | marks2);
    ioOther.fFlags = static_cast<uint8_t>((ioOther.fFlags & ~kBufferMarks) | marks1);
  } else {
    VString& heapSide = inline1 ? ioOther : *this;
    VString& inlineSide = inline1 ? *this : ioOther;
    UniChar* buffer = heapSide.fString;
    int32_t length = heapSide.fLength, maxLength = heapSide.fMaxLength;
    uint8_t marks = heapSide.fFlags & kBufferMarks;
    uint8_t mayBeShared = heapSide.fWriteGuard & kMayBeShared;
    heapSide._SetInlineEmpty();
    if (!heapSide._SetUnits(inlineSide.fString, inlineSide.fLength)) {
      heapSide.fString = buffer;
      heapSide.fLength = length;
      heapSide.fMaxLength = maxLength;
      heapSide.fFlags |= marks;
      heapSide.fWriteGuard |= mayBeShared;
      return;
    }
    inlineSide.fString = buffer;
    inlineSide.fLength = length;
    inlineSide.fMaxLength = maxLength;
    inlineSide.fWriteGuard = static_cast<uint8_t>((inlineSide.fWriteGuard & ~kMayBeShared) | mayBeShared);
    inlineSide.fFlags = static_cast<uint8_t>((inlineSide.fFlags & ~kBufferMarks) | marks);
  }
  _DidWrite();
  ioOther._DidWrite();
}

// ============================================================ value model

const VValueInfo* VString::GetValueInfo() const { return &sInfo; }

VString* VString::Clone() const { return new VString(*this); }

CharSet VString::DebugDump(char* ioBuffer, int& ioSize) const {
  int units = std::min(fLength, std::max(ioSize - 2, 0) / 2);
  if (units > 0) std::memcpy(ioBuffer, fString, UnitBytes(units));
  ioSize = units * 2;
  return VTC_UTF_16;
}

bool VString::FromValueSameKind(const VValue* inValue) {
  // A value of another kind has no text where a string keeps it.
  const VString* other = dynamic_cast<const VString*>(inValue);
  if (other == nullptr) return false;
  FromString(*other);
  return true;
}

CompareResult VString::CompareTo(const VValueSingle& inValue, bool inDiacritical) const {
  VStr<255> text;
  inValue.GetString(text);
  return CompareToString(text, inDiacritical);
}

CompareResult VString::CompareToSameKind(const VValue* inValue, bool inDiacritical) const {
  const VString& other = *static_cast<const VString*>(inValue);
  return CompareThrough(CurrentIntlMgr(), false, fString, fLength, other.fString, other.fLength, inDiacritical);
}

CompareResult VString::CompareBeginingToSameKind(const VValue* inValue, bool inDiacritical) const {
  const VString& other = *static_cast<const VString*>(inValue);
  return CompareThrough(CurrentIntlMgr(), false, fString, std::min(fLength, other.fLength), other.fString,
                        other.fLength, inDiacritical);
}

bool VString::EqualToSameKind(const VValue* inValue, bool inDiacritical) const {
  const VString& other = *static_cast<const VString*>(inValue);
  return EqualThrough(CurrentIntlMgr(), false, fString, fLength, other.fString, other.fLength, inDiacritical);
}

CompareResult VString::CompareToSameKindPtr(const void* inPtrToValueData, bool inDiacritical) const {
  StFlatText other(inPtrToValueData);
  return CompareThrough(CurrentIntlMgr(), false, fString, fLength, other.Units(), other.Count(), inDiacritical);
}

CompareResult VString::Swap_CompareToSameKindPtr(const void* inPtrToValueData, bool inDiacritical) const {
  StFlatText other(inPtrToValueData);
  return CompareThrough(CurrentIntlMgr(), false, other.Units(), other.Count(), fString, fLength, inDiacritical);
}

CompareResult VString::CompareBeginingToSameKindPtr(const void* inPtrToValueData, bool inDiacritical) const {
  StFlatText other(inPtrToValueData);
  return CompareThrough(CurrentIntlMgr(), false, fString, std::min(fLength, other.Count()), other.Units(),
                        other.Count(), inDiacritical);
}

CompareResult VString::IsTheBeginingToSameKindPtr(const void* inPtrToValueData, bool inDiacritical) const {
  StFlatText other(inPtrToValueData);
  return CompareThrough(CurrentIntlMgr(), false, fString, fLength, other.Units(), std::min(fLength, other.Count()),
                        inDiacritical);
}

bool VString::EqualToSameKindPtr(const void* inPtrToValueData, bool inDiacritical) const {
  StFlatText other(inPtrToValueData);
  return EqualThrough(CurrentIntlMgr(), false, fString, fLength, other.Units(), other.Count(), inDiacritical);
}

CompareResult VString::CompareToSameKind_Like(const VValue* inValue, bool inDiacritical) const {
  const VString& other = *static_cast<const VString*>(inValue);
  return CompareThrough(CurrentIntlMgr(), true, fString, fLength, other.fString, other.fLength, inDiacritical);
}

CompareResult VString::CompareBeginingToSameKind_Like(const VValue* inValue, bool inDiacritical) const {
  const VString& other = *static_cast<const VString*>(inValue);
  return CompareThrough(CurrentIntlMgr(), true, fString, std::min(fLength, other.fLength), other.fString,
                        other.fLength, inDiacritical);
}

bool VString::EqualToSameKind_Like(const VValue* inValue, bool inDiacritical) const {
  const VString& other = *static_cast<const VString*>(inValue);
  return EqualThrough(CurrentIntlMgr(), true, fString, fLength, other.fString, other.fLength, inDiacritical);
}

CompareResult VString::CompareToSameKindPtr_Like(const void* inPtrToValueData, bool inDiacritical) const {
  StFlatText other(inPtrToValueData);
  return CompareThrough(CurrentIntlMgr(), true, fString, fLength, other.Units(), other.Count(), inDiacritical);
}

CompareResult VString::Swap_CompareToSameKindPtr_Like(const void* inPtrToValueData, bool inDiacritical) const {
  StFlatText other(inPtrToValueData);
  return CompareThrough(CurrentIntlMgr(), true, other.Units(), other.Count(), fString, fLength, inDiacritical);
}

CompareResult VString::CompareBeginingToSameKindPtr_Like(const void* inPtrToValueData, bool inDiacritical) const {
  StFlatText other(inPtrToValueData);
  return CompareThrough(CurrentIntlMgr(), true, fString, std::min(fLength, other.Count()), other.Units(),
                        other.Count(), inDiacritical);
}

CompareResult VString::IsTheBeginingToSameKindPtr_Like(const void* inPtrToValueData, bool inDiacritical) const {
  StFlatText other(inPtrToValueData);
  return CompareThrough(CurrentIntlMgr(), true, fString, fLength, other.Units(), std::min(fLength, other.Count()),
                        inDiacritical);
}

bool VString::EqualToSameKindPtr_Like(const void* inPtrToValueData, bool inDiacritical) const {
  StFlatText other(inPtrToValueData);
  return EqualThrough(CurrentIntlMgr(), true, fString, fLength, other.Units(), other.Count(), inDiacritical);
}

bool VString::Swap_EqualToSameKindPtr_Like(const void* inPtrToValueData, bool inDiacritical) const {
  StFlatText other(inPtrToValueData);
  return EqualThrough(CurrentIntlMgr(), true, other.Units(), other.Count(), fString, fLength, inDiacritical);
}

CompareResult VString::CompareToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const {
  const VString& other = *static_cast<const VString*>(inValue);
  int length = inOptions.IsBeginsWith() ? std::min(fLength, other.fLength) : fLength;
  return CompareThrough(inOptions.GetIntlMgr(), inOptions.IsLike(), fString, length, other.fString, other.fLength,
                        inOptions.IsDiacritical());
}

bool VString::EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const {
  const VString& other = *static_cast<const VString*>(inValue);
  return EqualThrough(inOptions.GetIntlMgr(), inOptions.IsLike(), fString, fLength, other.fString, other.fLength,
                      inOptions.IsDiacritical());
}

CompareResult VString::CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
                                                       const VCompareOptions& inOptions) const {
  StFlatText other(inPtrToValueData);
  int length = fLength, otherLength = other.Count();
  if (inOptions.IsBeginsWith()) length = otherLength = std::min(length, otherLength);
  return CompareThrough(inOptions.GetIntlMgr(), inOptions.IsLike(), fString, length, other.Units(), otherLength,
                        inOptions.IsDiacritical());
}

CompareResult VString::Swap_CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
                                                            const VCompareOptions& inOptions) const {
  StFlatText other(inPtrToValueData);
  int length = fLength, otherLength = other.Count();
  if (inOptions.IsBeginsWith()) length = otherLength = std::min(length, otherLength);
  return CompareThrough(inOptions.GetIntlMgr(), inOptions.IsLike(), other.Units(), otherLength, fString, length,
                        inOptions.IsDiacritical());
}

bool VString::EqualToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions& inOptions) const {
  StFlatText other(inPtrToValueData);
  return EqualThrough(inOptions.GetIntlMgr(), inOptions.IsLike(), fString, fLength, other.Units(), other.Count(),
                      inOptions.IsDiacritical());
}

// =============================================================== flat form

size_t VString::GetSpace(uint64_t&, size_t inMax) const {
  size_t size = 4 + UnitBytes(fLength);
  return (inMax != 0 && size >= inMax) ? inMax : size;
}

void* VString::WriteToPtr(void* ioData, bool, size_t inMax) const {
  int32_t count = fLength;
  if (inMax != 0 && 4 + UnitBytes(count) > inMax) {
    // Too little room even for the count: write nothing rather than overrun.
    if (inMax < 4) return ioData;
    count = static_cast<int32_t>((inMax - 4) / 2);
  }
  uint8_t* data = static_cast<uint8_t*>(ioData);
  std::memcpy(data, &count, 4);
  if (count > 0) std::memcpy(data + 4, fString, UnitBytes(count));
  return data + 4 + UnitBytes(count);
}

const void* VString::LoadFromPtr(const void* inData, bool) {
  int32_t count = 0;
  std::memcpy(&count, inData, 4);
  count = std::max(count, 0);
  const uint8_t* units = static_cast<const uint8_t*>(inData) + 4;
  if (_EnsureWritable(count, false)) {
    if (count > 0) std::memcpy(fString, units, UnitBytes(count));
    fLength = count;
    fString[count] = 0;
    _DidWrite();
  }
  return units + UnitBytes(count);
}

// ============================================================= stream form

VError VString::WriteToStream(VStream* ioStream, int32_t inParam) const {
  VValueSingle::WriteToStream(ioStream, inParam);
  uint32_t prefix = static_cast<uint32_t>(-fLength);
  if (ioStream->NeedSwap()) prefix = SwapBytes32(prefix);
  ioStream->PutData(&prefix, 4);
  if (fLength >= 1) ioStream->PutWords(reinterpret_cast<const int16_t*>(fString), fLength);
  return ioStream->GetLastError();
}

// Reads up to inCount units as the new text (fLength = units read). A
// stream that knows its size bounds the block by the bytes that remain
// (asking one unit more than remains lets the stream itself report the end
// of data); any other stream is read in chunks, so a false count never makes
// a huge allocation. Returns false when a block could not be had: with
// nothing read the string is unchanged, otherwise the rest of the record is
// skipped and the units read so far stay.
bool VString::_ReadUnitsFromStream(VStream* ioStream, int64_t inCount, int64_t& outRead) {
  outRead = 0;
  int64_t size = ioStream->GetSize(), pos = ioStream->GetPos();
  int64_t wanted = std::min(inCount, kMaxStringLength);
  int64_t chunk = kStreamChunkUnits;
  if (size >= pos) {
    wanted = std::min(wanted, (size - pos) / 2 + 1);
    chunk = wanted;
  }
  int64_t got = 0;
  while (got < wanted) {
    int64_t step = std::min(chunk, wanted - got);
    if (got == 0) {
      if (!_EnsureWritable(step, false)) return false;
    } else if (!_EnsureWritable(got + step, true)) {
      fString[got] = 0;
      outRead = got;
      ioStream->SetPosByOffset(2 * (inCount - got));
      return false;
    }
    int32_t units = static_cast<int32_t>(step);
    ioStream->GetWords(reinterpret_cast<int16_t*>(fString + got), &units);
    got += units;
    fLength = static_cast<int32_t>(got);
    if (units < step) break;
  }
  outRead = got;
  return true;
}

VError VString::ReadFromStream(VStream* ioStream, int32_t) {
  // The prefix stays 0 when nothing could be read: the string is cleared.
  uint32_t bits = 0;
  ioStream->GetData(&bits, 4);
  if (ioStream->NeedSwap()) bits = SwapBytes32(bits);
  int32_t prefix = static_cast<int32_t>(bits);

  if (prefix == 0) {
    Clear();
    return ioStream->GetLastError();
  }

  int64_t count = prefix < 0 ? -static_cast<int64_t>(prefix) : static_cast<int64_t>(prefix) + 1;
  if (prefix > 0) {
    // Older form: a code, then the text with its terminator for codes 1 and
    // 2, or bytes to skip for any other.
    uint32_t codeBits = 0;
    ioStream->GetData(&codeBits, 4);
    if (ioStream->NeedSwap()) codeBits = SwapBytes32(codeBits);
    int32_t code = static_cast<int32_t>(codeBits);
    if (code != 1 && code != 2) {
      ioStream->SetPosByOffset(static_cast<int64_t>(prefix) + 1);
      return ioStream->GetLastError();
    }
  }

  int64_t read = 0;
  if (!_ReadUnitsFromStream(ioStream, count, read)) {
    if (prefix < 0) {
      Clear();
      return ioStream->GetLastError();
    }
    if (read == 0) {
      ioStream->SetPosByOffset(2 * count);
      return ioStream->GetLastError();
    }
  }
  // The older form's last unit is the stored terminator; a short read never
  // exposes units that were not read.
  int64_t length = prefix < 0 ? read : std::min<int64_t>(read, prefix);
  fLength = static_cast<int32_t>(length);
  fString[fLength] = 0;
  _DidWrite();
  return ioStream->GetLastError();
}

// ============================================================== appending

bool VString::_AppendASCII(const char* inCString, size_t inLength) {
  if (inLength == 0) return true;
  int64_t newLength = static_cast<int64_t>(fLength) + static_cast<int64_t>(inLength);
  if (!_EnsureWritable(newLength, true)) return false;
  UniChar* p = fString + fLength;
  for (size_t i = 0; i < inLength; ++i) p[i] = static_cast<uint8_t>(inCString[i]);
  fLength = static_cast<int32_t>(newLength);
  fString[fLength] = 0;
  _DidWrite();
  return true;
}

bool VString::_AppendConverted(const void* inBlock, size_t inByteCount, CharSet inCharSet, size_t* outConsumed) {
  VTextConverters* converters = VTextConverters::Get();
  bool ok = false;
  size_t consumed = 0;
  if (inCharSet == VTC_UTF_8) {
    ok = converters->GetStdLibToUnicodeConverter()->ConvertString(inBlock, inByteCount, &consumed, *this);
  } else if (VToUnicodeConverter* converter = converters->RetainToUnicodeConverter(inCharSet)) {
    ok = converter->ConvertString(inBlock, inByteCount, &consumed, *this);
    converter->Release();
  }
  if (outConsumed != nullptr) *outConsumed = consumed;
  return ok;
}

bool VString::_AppendUniCharSlow(UniChar inChar) { return _Replace(fLength, 0, &inChar, 1); }

bool VString::AppendUniCString(const UniChar* inUniCString) {
  return inUniCString == nullptr || AppendUniChars(inUniCString, UniCStringLength(inUniCString));
}

bool VString::AppendCString(const char* inCString) {
  if (inCString == nullptr) return true;
  size_t length = std::strlen(inCString);
  size_t i = 0;
  while (i < length && static_cast<uint8_t>(inCString[i]) < 0x80) ++i;
  if (i == length) return _AppendASCII(inCString, length);
  return _AppendConverted(inCString, length, VTC_UTF_8, nullptr);
}

bool VString::AppendBlock(const void* inBlock, size_t inByteCount, CharSet inCharSet) {
  if (inCharSet == VTC_UTF_16) {
    if (inByteCount / 2 > static_cast<size_t>(kMaxStringLength)) {
      _ThrowError(VE_STRING_ALLOC_FAILED);
      return false;
    }
    return AppendUniChars(static_cast<const UniChar*>(inBlock), static_cast<int>(inByteCount / 2));
  }
  return _AppendConverted(inBlock, inByteCount, inCharSet, nullptr);
}

bool VString::AppendOsType(OsType inType) {
  char bytes[5] = {static_cast<char>(inType >> 24), static_cast<char>(inType >> 16), static_cast<char>(inType >> 8),
                   static_cast<char>(inType), 0};
  bool ascii = std::all_of(bytes, bytes + 4, [](char c) { return static_cast<uint8_t>(c) < 0x80; });
  if (ascii) return _AppendASCII(bytes, 4);
  return _AppendConverted(bytes, 4, VTC_UTF_8, nullptr);
}

bool VString::AppendLong(int32_t inValue) { return AppendLong8(inValue); }

bool VString::AppendReal(double inValue) {
  char text[255];
  std::snprintf(text, sizeof(text), "%.14G", inValue);
  return AppendCString(text);
}

bool VString::AppendValue(const VValueSingle& inValue) {
  VStr<255> text;
  inValue.GetString(text);
  return AppendString(text);
}

VString operator+(const VString& inLeft, const VString& inRight) {
  VString result(inLeft);
  result.AppendString(inRight);
  return result;
}

// ================================================================ editing

void VString::Insert(UniChar inChar, int inPos) {
  if (inChar == 0 || inPos < 1) return;
  _Replace(std::min(inPos - 1, fLength), 0, &inChar, 1);
}

void VString::Insert(const VString& inString, int inPos) {
  if (inPos < 1 || inString.fLength == 0) return;
  _Replace(std::min(inPos - 1, fLength), 0, inString.fString, inString.fLength);
}

void VString::Remove(int inPos, int inCount) {
  if (inPos < 1 || inPos > fLength || inCount <= 0) return;
  int cut = static_cast<int64_t>(inPos) + inCount <= static_cast<int64_t>(fLength) + 1 ? inCount
                                                                                      : fLength - inPos + 1;
  _Replace(inPos - 1, cut, nullptr, 0);
}

void VString::Truncate(int inLength, bool inKeepSurrogatePairs) {
  if (inLength < 0) inLength = 0;
  if (inKeepSurrogatePairs && inLength >= 1 && inLength <= fLength) {
    UniChar last = fString[inLength - 1];
    if (last >= 0xD800 && last <= 0xDBFF) --inLength;
  }
  if (inLength >= fLength) return;
  _CutTo(inLength);
}

void VString::SubString(int inPos, int inCount) {
  if (inPos < 1 || inCount < 0) return;
  int64_t count = inCount;
  if (static_cast<int64_t>(inPos) + count - 1 > fLength) count = static_cast<int64_t>(fLength) - inPos + 1;
  if (count <= 0) {
    if (_EnsureWritable(0, false)) {
      fLength = 0;
      fString[0] = 0;
      _DidWrite();
    }
    return;
  }
  if (!_EnsureWritable(fLength, true)) return;
  if (inPos > 1) std::memmove(fString, fString + inPos - 1, UnitBytes(count));
  fLength = static_cast<int32_t>(count);
  fString[fLength] = 0;
  _DidWrite();
}

void VString::GetSubString(int inPos, int inCount, VString& outString) const {
  if (inPos < 1 || inPos > fLength || inCount <= 0) {
    outString.Clear();
    return;
  }
  int count = static_cast<int>(std::min<int64_t>(inCount, static_cast<int64_t>(fLength) - inPos + 1));
  outString._SetUnits(fString + inPos - 1, count);
}

VString VString::Before(int inPos) const {
  if (inPos > fLength) return VString(*this);
  VString result;
  if (inPos > 1) result._SetUnits(fString, inPos - 1);
  return result;
}

VString VString::After(int inPos) const {
  if (inPos < 1) return VString(*this);
  VString result;
  if (inPos < fLength) result._SetUnits(fString + inPos, fLength - inPos);
  return result;
}

void VString::Replace(const VString& inNew, int inPos, int inCount) {
  if (inPos < 1 || inPos > fLength || inCount < 1) return;
  int cut = static_cast<int64_t>(inPos) + inCount <= fLength ? inCount : fLength - inPos + 1;
  _Replace(inPos - 1, cut, inNew.fString, inNew.fLength);
}

// ============================================================= exchanging

void VString::Exchange(UniChar inOld, UniChar inNew, int inStart, int inMaxCount) {
  if (fLength == 0 || IsNull() || inStart < 1 || inMaxCount < 1 || inStart > fLength) return;
  int i = inStart - 1;
  while (i < fLength && fString[i] != inOld) ++i;
  if (i == fLength || !_EnsureWritable(fLength, true)) return;
  for (int done = 0; i < fLength && done < inMaxCount; ++i) {
    if (fString[i] == inOld) {
      fString[i] = inNew;
      ++done;
    }
  }
}

int VString::ExchangeRawString(const VString& inFind, const VString& inReplace, int inStart, int inMaxCount) {
  // An empty text is found everywhere and would never move forward.
  if (inMaxCount < 1 || inFind.fLength == 0) return 0;
  if (_Overlaps(inFind.fString, inFind.fLength) || _Overlaps(inReplace.fString, inReplace.fLength)) {
    // Either text shares this string's buffer, which is about to change.
    VString find, replace;
    if (!find._SetUnits(inFind.fString, inFind.fLength) || !replace._SetUnits(inReplace.fString, inReplace.fLength))
      return 0;
    return ExchangeRawString(find, replace, inStart, inMaxCount);
  }
  int pos = FindRawString(inFind, inStart);
  if (pos == 0) return 0;

  const int findLength = inFind.fLength, replaceLength = inReplace.fLength;
  const UniChar* find = inFind.fString;
  const UniChar* replace = inReplace.fString;
  int at = pos - 1;  // 0-based start of the current occurrence
  int count = 0;

  auto next = [&](int inFrom) {
    int found = FindRawString(fString + inFrom, fLength - inFrom, find, findLength);
    return found == 0 ? -1 : inFrom + found - 1;
  };

  if (replaceLength == findLength) {
    if (!_EnsureWritable(fLength, true)) return 0;
    while (at >= 0) {
      if (replaceLength > 0) std::memcpy(fString + at, replace, UnitBytes(replaceLength));
      if (++count == inMaxCount) break;
      at = next(at + findLength);
    }
  } else if (replaceLength < findLength) {
    if (!_EnsureWritable(fLength, true)) return 0;
    int write = at, read = at;
    while (at >= 0) {
      if (write != at) std::memmove(fString + write, fString + read, UnitBytes(at - read));
      write += at - read;
      if (replaceLength > 0) std::memcpy(fString + write, replace, UnitBytes(replaceLength));
      write += replaceLength;
      read = at + findLength;
      at = ++count == inMaxCount ? -1 : next(read);
    }
    std::memmove(fString + write, fString + read, UnitBytes(fLength - read));
    fLength = write + (fLength - read);
  } else {
    std::vector<int> found;
    found.reserve(1024);
    while (at >= 0) {
      found.push_back(at);
      at = static_cast<int>(found.size()) == inMaxCount ? -1 : next(at + findLength);
    }
    int64_t newLength = static_cast<int64_t>(fLength) +
                        static_cast<int64_t>(found.size()) * (replaceLength - findLength);
    if (!_EnsureWritable(newLength, true)) return 0;
    // Move the pieces from the end, where the text only grows.
    int64_t readEnd = fLength, writeEnd = newLength;
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
      int64_t pieceStart = *it + findLength;
      int64_t piece = readEnd - pieceStart;
      writeEnd -= piece;
      std::memmove(fString + writeEnd, fString + pieceStart, UnitBytes(piece));
      writeEnd -= replaceLength;
      std::memcpy(fString + writeEnd, replace, UnitBytes(replaceLength));
      readEnd = *it;
    }
    fLength = static_cast<int32_t>(newLength);
    count = static_cast<int>(found.size());
  }
  fString[fLength] = 0;
  _DidWrite();
  return count;
}

void VString::Exchange(const VString& inFind, const VString& inReplace, int inStart, int inMaxCount,
                       bool inDiacritical, VCollator* inCollator) {
  if (inMaxCount < 1 || inFind.fLength == 0) return;
  if (inStart < 1) inStart = 1;
  if (inStart > fLength) return;
  VCollator* collator = inCollator != nullptr ? inCollator : CurrentCollator();
  if (collator == nullptr) return;

  // Finds from a 0-based offset; false when there is no further occurrence.
  auto find = [&](int inFrom, int& outAt, int& outMatched) {
    outMatched = 0;
    int found = collator->FindString(fString + inFrom, fLength - inFrom, inFind.fString, inFind.fLength,
                                     inDiacritical, &outMatched);
    if (found == 0 || outMatched < 1) return false;
    outAt = inFrom + found - 1;
    outMatched = std::min(outMatched, fLength - outAt);
    return true;
  };

  int at = 0, matched = 0;
  if (!find(inStart - 1, at, matched)) return;
  VString result;
  if (!result._EnsureWritable(fLength, false)) return;
  int read = 0, count = 0;
  bool ok = true;
  do {
    ok = result.AppendUniChars(fString + read, at - read) && result.AppendString(inReplace);
    read = at + matched;
  } while (ok && ++count < inMaxCount && read < fLength && find(read, at, matched));
  if (ok) ok = result.AppendUniChars(fString + read, fLength - read);
  if (ok) Swap(result);
}

// ================================================================ finding

int VString::FindUniChar(UniChar inChar, int inStart, bool inBackwards) const {
  if (fLength == 0 || inStart > fLength) return 0;
  int i = std::max(inStart, 1) - 1;
  if (inBackwards) {
    for (; i >= 0; --i)
      if (fString[i] == inChar) return i + 1;
  } else {
    for (; i < fLength; ++i)
      if (fString[i] == inChar) return i + 1;
  }
  return 0;
}

int VString::FindRawString(const VString& inFind, int inStart) const {
  if (inStart < 1) return 0;
  int64_t remaining = static_cast<int64_t>(fLength) - inStart + 1;
  if (inFind.fLength > remaining) return 0;
  if (inFind.fLength == 0) return inStart;
  int found = FindRawString(fString + inStart - 1, static_cast<int>(remaining), inFind.fString, inFind.fLength);
  return found == 0 ? 0 : found + inStart - 1;
}

int VString::FindRawString(const UniChar* inText, int inTextLength, const UniChar* inFind, int inFindLength) {
  if (inFindLength <= 0) return 1;
  if (inTextLength < inFindLength) return 0;
  if (inFindLength == 1) {
    for (int i = 0; i < inTextLength; ++i)
      if (inText[i] == inFind[0]) return i + 1;
    return 0;
  }
  if (inFindLength < kStackTableUnits) {
    int table[kStackTableUnits + 1];
    BuildBorderTable(inFind, inFindLength, table);
    return SearchWithTable(inText, inTextLength, inFind, inFindLength, table);
  }
  int* table = static_cast<int*>(std::malloc((static_cast<size_t>(inFindLength) + 1) * sizeof(int)));
  if (table == nullptr) {
    // No room for the table: a plain search finds the same position.
    for (int i = 0; i + inFindLength <= inTextLength; ++i)
      if (std::memcmp(inText + i, inFind, UnitBytes(inFindLength)) == 0) return i + 1;
    return 0;
  }
  BuildBorderTable(inFind, inFindLength, table);
  int found = SearchWithTable(inText, inTextLength, inFind, inFindLength, table);
  std::free(table);
  return found;
}

int VString::Find(const VString& inFind, int inStart, bool inDiacritical) const {
  if (inStart < 1) inStart = 1;
  if (inStart > fLength + 1) return 0;
  VCollator* collator = CurrentCollator();
  if (collator == nullptr) return FindRawString(inFind, inStart);
  int matched = 0;
  int found = collator->FindString(fString + inStart - 1, fLength - inStart + 1, inFind.fString, inFind.fLength,
                                   inDiacritical, &matched);
  return found == 0 ? 0 : found + inStart - 1;
}

bool VString::BeginsWith(const VString& inString, bool inDiacritical) const {
  VCollator* collator = CurrentCollator();
  if (collator == nullptr) return BeginsWithRawString(inString);
  int matched = 0;
  int length = static_cast<int>(std::min<int64_t>(fLength, static_cast<int64_t>(inString.fLength) + 16));
  return collator->BeginsWithString(fString, length, inString.fString, inString.fLength, inDiacritical, &matched);
}

bool VString::EndsWith(const VString& inString, bool inDiacritical) const {
  VCollator* collator = CurrentCollator();
  if (collator == nullptr) return EndsWithRawString(inString);
  int matched = 0;
  return collator->EndsWithString(fString, fLength, inString.fString, inString.fLength, inDiacritical, &matched);
}

bool VString::BeginsWithRawString(const VString& inString) const {
  return inString.fLength <= fLength &&
         std::memcmp(fString, inString.fString, UnitBytes(inString.fLength)) == 0;
}

bool VString::EndsWithRawString(const VString& inString) const {
  return inString.fLength <= fLength &&
         std::memcmp(fString + fLength - inString.fLength, inString.fString, UnitBytes(inString.fLength)) == 0;
}

// ============================================================== comparing

CompareResult VString::CompareToString(const VString& inString, bool inDiacritical) const {
  return CompareThrough(CurrentIntlMgr(), false, fString, fLength, inString.fString, inString.fLength,
                        inDiacritical);
}

CompareResult VString::CompareToString_Like(const VString& inString, bool inDiacritical) const {
  return CompareThrough(CurrentIntlMgr(), true, fString, fLength, inString.fString, inString.fLength,
                        inDiacritical);
}

bool VString::EqualToString(const VString& inString, bool inDiacritical) const {
  return EqualThrough(CurrentIntlMgr(), false, fString, fLength, inString.fString, inString.fLength, inDiacritical);
}

bool VString::EqualToString_Like(const VString& inString, bool inDiacritical) const {
  return EqualThrough(CurrentIntlMgr(), true, fString, fLength, inString.fString, inString.fLength, inDiacritical);
}

namespace {

// Order of two texts up to the first zero unit, read within their lengths
// (a wrapped caller buffer need not be terminated).
template <class Fold>
CompareResult CompareUpToZero(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2, Fold inFold) {
  int longest = std::max(inSize1, inSize2);
  for (int i = 0; i < longest; ++i) {
    UniChar c1 = i < inSize1 ? inFold(inText1[i]) : 0;
    UniChar c2 = i < inSize2 ? inFold(inText2[i]) : 0;
    if (c1 != c2) return c1 < c2 ? CR_SMALLER : CR_BIGGER;
    if (c1 == 0) break;
  }
  return CR_EQUAL;
}

}  // namespace

CompareResult VString::CompareToStringRaw(const VString& inString) const {
  // Skip four units at a time while they are equal and hold no zero unit.
  const int common = std::min(fLength, inString.fLength);
  int i = 0;
  for (; i + 4 <= common; i += 4) {
    uint64_t a, b;
    std::memcpy(&a, fString + i, sizeof(a));
    std::memcpy(&b, inString.fString + i, sizeof(b));
    if (a != b || ((a - 0x0001000100010001ull) & ~a & 0x8000800080008000ull) != 0) break;
  }
  return CompareUpToZero(fString + i, fLength - i, inString.fString + i, inString.fLength - i,
                         [](UniChar c) { return c; });
}

CompareResult VString::CompareToStringRawCase(const VString& inString) const {
  return CompareUpToZero(fString, fLength, inString.fString, inString.fLength, [](UniChar c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<UniChar>(c + ('a' - 'A')) : c;
  });
}

bool VString::EqualToUSASCIICString(const char* inCString) const {
  if (inCString == nullptr) inCString = "";
  for (int i = 0;; ++i) {
    UniChar unit = i < fLength ? fString[i] : 0;
    auto byte = static_cast<UniChar>(static_cast<int16_t>(static_cast<signed char>(inCString[i])));
    if (unit != byte) return false;
    if (byte == 0) return true;
  }
}

double VString::SimilarToString(const VString& inString) const {
  if (fLength == 0 || inString.fLength == 0) return 0.0;
  // Longest common subsequence over two rows of fLength + 1 counters.
  size_t rowSize = static_cast<size_t>(fLength) + 1;
  auto* rows = static_cast<int32_t*>(std::calloc(2 * rowSize, sizeof(int32_t)));
  if (rows == nullptr) return 0.0;
  int32_t* previous = rows;
  int32_t* current = rows + rowSize;
  for (int j = 0; j < inString.fLength; ++j) {
    UniChar c = inString.fString[j];
    current[0] = 0;
    for (int i = 1; i <= fLength; ++i)
      current[i] = fString[i - 1] == c ? previous[i - 1] + 1 : std::max(previous[i], current[i - 1]);
    std::swap(previous, current);
  }
  float common = static_cast<float>(previous[fLength]);
  std::free(rows);
  return common / static_cast<double>(fLength);
}

uint32_t VString::GetHashValue() const {
  uint32_t n = static_cast<uint32_t>(fLength);
  if (n == 0) return 0;
  uint32_t h = n;
  if (n <= 16) {
    for (uint32_t i = 0; i < n; ++i) h = h * 257 + fString[i];
  } else {
    for (uint32_t i = 0; i < 8; ++i) h = h * 257 + fString[i];
    for (uint32_t i = n - 8; i < n; ++i) h = h * 257 + fString[i];
  }
  return (h << (n % 32)) + h;
}

// ====================================================== numbers and values

namespace {

constexpr UniChar kCR = 13;
constexpr UniChar kLF = 10;

struct DigitPairs {
  constexpr DigitPairs() : fText() {
    for (int i = 0; i < 100; ++i) {
      fText[2 * i] = static_cast<char>('0' + i / 10);
      fText[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
  char fText[200];
};
constexpr DigitPairs kDigitPairs;

// Writes the decimal digits of a magnitude backwards, two at a time, ending
// just before inEnd; returns the first unit written.
template <class Char>
Char* WriteDecimalBackwards(Char* inEnd, uint64_t inMagnitude) {
  Char* p = inEnd;
  while (inMagnitude >= 100) {
    unsigned pair = static_cast<unsigned>(inMagnitude % 100) * 2;
    inMagnitude /= 100;
    *--p = static_cast<Char>(kDigitPairs.fText[pair + 1]);
    *--p = static_cast<Char>(kDigitPairs.fText[pair]);
  }
  if (inMagnitude >= 10) {
    unsigned pair = static_cast<unsigned>(inMagnitude) * 2;
    *--p = static_cast<Char>(kDigitPairs.fText[pair + 1]);
    *--p = static_cast<Char>(kDigitPairs.fText[pair]);
  } else {
    *--p = static_cast<Char>('0' + inMagnitude);
  }
  return p;
}

int DecimalLength(uint64_t inMagnitude) {
  for (int length = 1;; length += 4) {
    if (inMagnitude < 10) return length;
    if (inMagnitude < 100) return length + 1;
    if (inMagnitude < 1000) return length + 2;
    if (inMagnitude < 10000) return length + 3;
    inMagnitude /= 10000;
  }
}

uint64_t Magnitude(int64_t inValue) {
  return inValue < 0 ? 0 - static_cast<uint64_t>(inValue) : static_cast<uint64_t>(inValue);
}

// A number's text goes into a small stack area and is appended at once.
bool AppendDecimalUnits(VString& ioString, uint64_t inMagnitude, bool inNegative) {
  UniChar text[24];
  UniChar* end = text + 24;
  UniChar* p = WriteDecimalBackwards(end, inMagnitude);
  if (inNegative) *--p = '-';
  return ioString.AppendUniChars(p, static_cast<int>(end - p));
}

UniChar DecimalSeparatorUnit() {
  VIntlMgr* mgr = CurrentIntlMgr();
  return mgr != nullptr ? mgr->GetDecimalSeparator().GetUniChar(1) : UniChar('.');
}

// Units of a real's text that the quick reader looks at.
constexpr int kQuickRealUnits = 64;

// The C locale's numeric rules, made once and kept for the process.
locale_t PosixNumericLocale() {
  static const locale_t sLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  return sLocale;
}

int HexDigitValue(UniChar inUnit) {
  if (inUnit >= '0' && inUnit <= '9') return inUnit - '0';
  if (inUnit >= 'A' && inUnit <= 'F') return inUnit - 'A' + 10;
  if (inUnit >= 'a' && inUnit <= 'f') return inUnit - 'a' + 10;
  return -1;
}

bool IsHighSurrogate(UniChar inUnit) { return inUnit >= 0xD800 && inUnit <= 0xDBFF; }

// Line ends that a CR LF conversion turns into a pair: a CR not followed by
// LF, and an LF not preceded by CR.
template <class T>
size_t CountLoneLineEnds(const T* inUnits, size_t inCount, T inCR, T inLF) {
  size_t lone = 0;
  for (size_t i = 0; i < inCount; ++i) {
    if (inUnits[i] == inCR)
      lone += (i + 1 == inCount || inUnits[i + 1] != inLF) ? 1 : 0;
    else if (inUnits[i] == inLF)
      lone += (i == 0 || inUnits[i - 1] != inCR) ? 1 : 0;
  }
  return lone;
}

template <class T>
size_t ConvertLineEnds(T* ioUnits, size_t inCount, size_t inCapacity, ECarriageReturnMode inMode,
                       size_t* outNeeded, T inCR, T inLF) {
  size_t result = inCount;
  size_t needed = inCount;
  if (inMode == eCRM_LF) {
    size_t w = 0;
    for (size_t r = 0; r < inCount; ++r) {
      T unit = ioUnits[r];
      if (unit == inCR) {
        if (r + 1 < inCount && ioUnits[r + 1] == inLF) continue;
        unit = inLF;
      }
      ioUnits[w++] = unit;
    }
    result = w;
  } else if (inMode == eCRM_CR) {
    size_t w = 0;
    bool afterCR = false;
    for (size_t r = 0; r < inCount; ++r) {
      T unit = ioUnits[r];
      bool isCR = unit == inCR;
      if (unit == inLF) {
        if (afterCR) {
          afterCR = false;
          continue;
        }
        unit = inCR;
      }
      afterCR = isCR;
      ioUnits[w++] = unit;
    }
    result = w;
  } else if (inMode == eCRM_CRLF) {
    size_t lone = CountLoneLineEnds(ioUnits, inCount, inCR, inLF);
    needed = inCount + lone;
    // The first line ends in text order that fit are expanded; working from
    // the end moves every unit once.
    size_t expand = std::min(lone, inCapacity > inCount ? inCapacity - inCount : 0);
    size_t occurrence = lone;
    size_t shift = expand;
    bool hasNext = false;
    T next = 0;
    for (size_t i = inCount; i-- > 0 && shift > 0;) {
      T unit = ioUnits[i];
      bool isLone = unit == inCR ? (!hasNext || next != inLF)
                                 : (unit == inLF && (i == 0 || ioUnits[i - 1] != inCR));
      hasNext = true;
      next = unit;
      if (isLone && --occurrence < expand) {
        ioUnits[i + shift] = inLF;
        ioUnits[i + shift - 1] = inCR;
        --shift;
      } else {
        ioUnits[i + shift] = unit;
      }
    }
    result = inCount + expand;
  }
  if (outNeeded != nullptr) *outNeeded = needed;
  return result;
}

template <class T>
void ConvertBufferLineEnds(VMemoryBuffer<1024, 2, 1048576>& ioBuffer, ECarriageReturnMode inMode, T inCR, T inLF) {
  const size_t size = ioBuffer.GetDataSize();
  const size_t count = size / sizeof(T);
  // A last partial unit is not text; it moves with the end of the data.
  const size_t tail = size % sizeof(T);
  if (count == 0) return;
  uint8_t tailBytes[sizeof(T)] = {};
  std::memcpy(tailBytes, static_cast<uint8_t*>(ioBuffer.GetDataPtr()) + count * sizeof(T), tail);
  size_t capacity = (ioBuffer.GetAllocatedSize() - tail) / sizeof(T);
  size_t needed = 0;
  size_t result = ConvertLineEnds(static_cast<T*>(ioBuffer.GetDataPtr()), count, capacity, inMode, &needed, inCR,
                                  inLF);
  if (needed > capacity && needed <= (SIZE_MAX - tail) / sizeof(T) &&
      ioBuffer.SetAllocatedSize(needed * sizeof(T) + tail)) {
    // The rest converts now; pairs already made stay.
    result = ConvertLineEnds(static_cast<T*>(ioBuffer.GetDataPtr()), result, needed, inMode, nullptr, inCR, inLF);
  }
  std::memcpy(static_cast<uint8_t*>(ioBuffer.GetDataPtr()) + result * sizeof(T), tailBytes, tail);
  ioBuffer.SetDataSize(result * sizeof(T) + tail);
}

}  // namespace

// Number texts are written as units at once, with no C string between.
bool VString::AppendLong8(int64_t inValue) { return AppendDecimalUnits(*this, Magnitude(inValue), inValue < 0); }

bool VString::AppendULong8(uint64_t inValue) { return AppendDecimalUnits(*this, inValue, false); }

bool VString::GetBoolean() const {
  static const UniChar kTrue[] = {'t', 'r', 'u', 'e'};
  VIntlMgr* mgr = CurrentIntlMgr();
  if (mgr == nullptr) return fLength == 4 && std::memcmp(fString, kTrue, sizeof(kTrue)) == 0;
  return mgr->EqualString(fString, fLength, kTrue, 4, false);
}

int16_t VString::GetWord() const {
  int64_t value = GetLong8();
  return value >= INT16_MIN && value <= INT16_MAX ? static_cast<int16_t>(value) : 0;
}

int32_t VString::GetLong() const {
  int64_t value = GetLong8();
  return value >= INT32_MIN && value <= INT32_MAX ? static_cast<int32_t>(value) : 0;
}

int64_t VString::GetLong8() const {
  // Unsigned arithmetic: too many digits wrap instead of overflowing.
  uint64_t value = 0;
  bool negative = false;
  bool haveSeparator = false;
  UniChar separator = 0;
  for (int i = 0; i < fLength; ++i) {
    UniChar unit = fString[i];
    if (unit >= '0' && unit <= '9') {
      value = value * 10 + static_cast<unsigned>(unit - '0');
    } else if (unit == '-') {
      if (value == 0) negative = true;
    } else {
      if (!haveSeparator) {
        separator = DecimalSeparatorUnit();
        haveSeparator = true;
      }
      if (unit == separator) break;
    }
  }
  return static_cast<int64_t>(negative ? 0 - value : value);
}

namespace {

// Plain decimal text (the usual case); false for any other text. The JSON
// number reader takes the text whole in place; other decimal forms (".5",
// "5.", "05"), zeros and magnitudes out of range go to the standard reader,
// which reads a copy of the first units. In that copy a unit past U+00FF
// becomes 0xFF, which no number contains and which is no white space.
bool ReadPlainReal(const UniChar* inUnits, int inLength, double& outValue) {
  {
    const UniChar* p = inUnits;
    const UniChar* const end = inUnits + inLength;
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    bool ok = false;
    const UniChar* stop = ScanJSONNumber(p, end, &outValue, &ok, false);
    auto continuesNumber = [](UniChar inUnit) {
      return (inUnit >= '0' && inUnit <= '9') || inUnit == '.' || inUnit == 'e' || inUnit == 'E' || inUnit == '+' ||
             inUnit == '-' || inUnit == 'x' || inUnit == 'X';
    };
    if (ok && (stop == end || !continuesNumber(*stop)) && outValue != 0.0 && std::isfinite(outValue)) return true;
  }
  const int count = std::min(inLength, kQuickRealUnits);
  char text[kQuickRealUnits];
#if defined(__SSE2__)
  if (count >= 8) {
    // Eight units at a time, the last eight (which may overlap) too.
    auto narrow = [&](int inAt) {
      const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inUnits + inAt));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(text + inAt), _mm_packus_epi16(units, units));
    };
    for (int i = 0; i + 8 <= count; i += 8) narrow(i);
    narrow(count - 8);
  } else
#endif
  {
    for (int i = 0; i < count; ++i) text[i] = static_cast<char>(inUnits[i] < 0x100 ? inUnits[i] : 0xFF);
  }
  const char* p = text;
  const char* const end = text + count;
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  const char* digits = p + (p < end && *p == '-' ? 1 : 0);
  if (digits >= end || !((*digits >= '0' && *digits <= '9') ||
                         (*digits == '.' && digits + 1 < end && digits[1] >= '0' && digits[1] <= '9')))
    return false;
  auto [stop, error] = std::from_chars(p, end, outValue, std::chars_format::general);
  // The number must end inside the copy, and not in "0x" (hexadecimal).
  return error == std::errc() && (stop < end ? (*stop != 'x' && *stop != 'X') : count == inLength);
}

// Any other text, as the system's reader in the POSIX locale reads it.
[[gnu::noinline]] double ReadRealWithSystemReader(const UniChar* inUnits, int inLength, bool* outOverflow) {
  // The reader sees ASCII; any other unit becomes a byte that no number
  // contains and that is not white space, which stops it where its UTF-8
  // bytes would.
  char local[128];
  std::unique_ptr<char[]> block;
  char* bytes = local;
  if (static_cast<size_t>(inLength) >= sizeof(local)) {
    block.reset(new (std::nothrow) char[static_cast<size_t>(inLength) + 1]);
    if (!block) return 0.0;
    bytes = block.get();
  }
  // A zero unit stays a zero byte, where the reader stops.
  for (int i = 0; i < inLength; ++i) bytes[i] = inUnits[i] < 0x80 ? static_cast<char>(inUnits[i]) : '\x7F';
  bytes[inLength] = 0;
  const int savedErrno = errno;
  errno = 0;
  locale_t posix = PosixNumericLocale();
  double value = posix != static_cast<locale_t>(0) ? strtod_l(bytes, nullptr, posix) : std::strtod(bytes, nullptr);
  if (outOverflow != nullptr && errno == ERANGE && (std::isinf(value) || value == 0.0)) *outOverflow = true;
  errno = savedErrno;
  return value;
}

}  // namespace

double VString::GetRealCheckOverflow(bool* outOverflow) const {
  if (outOverflow != nullptr) *outOverflow = false;
  double value = 0.0;
  if (ReadPlainReal(fString, fLength, value)) return value;
  // Signs, hexadecimal, infinity, texts out of range and numbers of many
  // digits.
  return ReadRealWithSystemReader(fString, fLength, outOverflow);
}

OsType VString::GetOsType() const {
  uint8_t bytes[4] = {' ', ' ', ' ', ' '};
  int consumed = 0;
  size_t produced = 0;
  VTextConverters::Get()->ConvertFromVString(*this, &consumed, bytes, 4, &produced, VTC_UTF_8);
  return MakeOsType(static_cast<char>(bytes[0]), static_cast<char>(bytes[1]), static_cast<char>(bytes[2]),
                    static_cast<char>(bytes[3]));
}

void VString::FromBoolean(uint8_t inValue) {
  static const UniChar kTrue[] = {'t', 'r', 'u', 'e'};
  static const UniChar kFalse[] = {'f', 'a', 'l', 's', 'e'};
  if (inValue != 0)
    _SetUnits(kTrue, 4);
  else
    _SetUnits(kFalse, 5);
}

void VString::FromLong8(int64_t inValue) { _FromDecimal(Magnitude(inValue), inValue < 0); }

void VString::FromULong8(uint64_t inValue) { _FromDecimal(inValue, false); }

void VString::_FromDecimal(uint64_t inMagnitude, bool inNegative) {
  int length = DecimalLength(inMagnitude) + (inNegative ? 1 : 0);
  // A buffer that emptying before rewriting would keep, that the string may
  // write and that holds the text: the digits go straight into it.
  if (length <= fMaxLength && (_OnInline() || fMaxLength < 33) && _CanWriteQuickly()) {
    UniChar* end = fString + length;
    UniChar* p = WriteDecimalBackwards(end, inMagnitude);
    if (inNegative) p[-1] = '-';
    *end = 0;
    fLength = length;
    return;
  }
  _EmptyBeforeRewriting();
  AppendDecimalUnits(*this, inMagnitude, inNegative);
}

void VString::_FromNumberText(const char* inText, size_t inLength) {
  if (inLength <= static_cast<size_t>(fMaxLength) && (_OnInline() || fMaxLength < 33) && _CanWriteQuickly()) {
    // Number texts hold no other character from 'a' on than lower-case
    // letters ("e", "inf", "nan"), which are written in upper case.
    for (size_t i = 0; i < inLength; ++i) {
      auto unit = static_cast<UniChar>(static_cast<uint8_t>(inText[i]));
      fString[i] = unit >= 'a' ? static_cast<UniChar>(unit - ('a' - 'A')) : unit;
    }
    fString[inLength] = 0;
    fLength = static_cast<int32_t>(inLength);
    return;
  }
  char upper[64];
  inLength = std::min(inLength, sizeof(upper));
  for (size_t i = 0; i < inLength; ++i)
    upper[i] = inText[i] >= 'a' && inText[i] <= 'z' ? static_cast<char>(inText[i] - ('a' - 'A')) : inText[i];
  _EmptyBeforeRewriting();
  _AppendASCII(upper, inLength);
}

void VString::FromReal(double inValue) {
  // The precision form of to_chars writes what printf's "%.14g" writes.
  char text[64];
  auto [end, error] = std::to_chars(text, text + sizeof(text), inValue, std::chars_format::general, 14);
  size_t length = static_cast<size_t>(end - text);
  if (error != std::errc()) {
    int written = std::snprintf(text, sizeof(text), "%.14G", inValue);
    length = written > 0 ? std::min(static_cast<size_t>(written), sizeof(text) - 1) : 0;
  }
  _FromNumberText(text, length);
}

void VString::GetDuration(VDuration& outValue) const { outValue.FromString(*this); }
void VString::GetTime(VTime& outValue) const { outValue.FromString(*this); }
void VString::GetVUUID(VUUID& outValue) const { outValue.FromString(*this); }
void VString::FromDuration(const VDuration& inValue) { inValue.GetString(*this); }
void VString::FromTime(const VTime& inValue) { inValue.GetString(*this); }
void VString::FromVUUID(const VUUID& inValue) { inValue.GetString(*this); }

int64_t VString::GetHexLong() const {
  uint64_t value = 0;
  for (int i = 0; i < fLength; ++i) {
    int digit = HexDigitValue(fString[i]);
    if (digit >= 0) value = (value << 4) + static_cast<unsigned>(digit);
  }
  return static_cast<int64_t>(value);
}

template <class T>
void VString::StringFromHexLong(VString& outString, T inValue, bool inPrefix) {
  static_assert(std::is_unsigned_v<T>, "hexadecimal forms take the value's bits");
  constexpr int kMaxDigits = static_cast<int>(sizeof(T)) * 2;
  if (!outString._EnsureWritable(kMaxDigits + 2, false)) {
    outString.Clear();
    return;
  }
  static const char kHex[] = "0123456789ABCDEF";
  char digits[kMaxDigits];
  int count = 0;
  do {
    digits[kMaxDigits - ++count] = kHex[inValue & 0xF];
    inValue = static_cast<T>(inValue >> 4);
  } while (inValue != 0);
  int width = count;
  if (inPrefix) {
    if constexpr (sizeof(T) == 1)
      width = 2;
    else if constexpr (sizeof(T) == 4)
      width = count <= 4 ? 4 : 8;
    else
      width = count <= 4 ? 4 : (count <= 8 ? 8 : 16);
  }
  UniChar text[kMaxDigits + 2];
  int length = 0;
  if (inPrefix) {
    text[length++] = '0';
    text[length++] = 'x';
  }
  for (int i = count; i < width; ++i) text[length++] = '0';
  for (int i = kMaxDigits - count; i < kMaxDigits; ++i) text[length++] = static_cast<UniChar>(digits[i]);
  outString._SetUnits(text, length);
}

template void VString::StringFromHexLong<uint8_t>(VString&, uint8_t, bool);
template void VString::StringFromHexLong<uint32_t>(VString&, uint32_t, bool);
template void VString::StringFromHexLong<uint64_t>(VString&, uint64_t, bool);

ECarriageReturnMode VString::GetCarriageReturnMode(ECarriageReturnMode inDefault) const {
  for (int i = 0; i < fLength; ++i) {
    if (fString[i] == kLF) return eCRM_LF;
    if (fString[i] == kCR) return (i + 1 < fLength && fString[i + 1] == kLF) ? eCRM_CRLF : eCRM_CR;
  }
  return inDefault;
}

void VString::ConvertCarriageReturns(ECarriageReturnMode inMode) {
  if (inMode != eCRM_CRLF && inMode != eCRM_CR && inMode != eCRM_LF) return;
  // A text without line ends stays as it is, and keeps a shared buffer.
  int first = 0;
  while (first < fLength && fString[first] != kCR && fString[first] != kLF) ++first;
  if (first == fLength) return;
  // Room for every pair first, so that a failure leaves the text unchanged.
  int64_t needed = fLength;
  if (inMode == eCRM_CRLF)
    needed += static_cast<int64_t>(CountLoneLineEnds(fString, static_cast<size_t>(fLength), kCR, kLF));
  if (!_EnsureWritable(needed, true)) return;
  size_t length = ConvertLineEnds<UniChar>(fString, static_cast<size_t>(fLength), static_cast<size_t>(fMaxLength),
                                           inMode, nullptr, kCR, kLF);
  fLength = static_cast<int32_t>(length);
  fString[fLength] = 0;
  _DidWrite();
}

template <class T>
size_t VString::_ConvertCarriageReturns(T* ioUnits, size_t inCount, size_t inCapacity, ECarriageReturnMode inMode,
                                        size_t* outNeeded) {
  return ConvertLineEnds<T>(ioUnits, inCount, inCapacity, inMode, outNeeded, T(kCR), T(kLF));
}

template size_t VString::_ConvertCarriageReturns<uint8_t>(uint8_t*, size_t, size_t, ECarriageReturnMode, size_t*);
template size_t VString::_ConvertCarriageReturns<uint16_t>(uint16_t*, size_t, size_t, ECarriageReturnMode, size_t*);
template size_t VString::_ConvertCarriageReturns<uint32_t>(uint32_t*, size_t, size_t, ECarriageReturnMode, size_t*);

template <class T>
void VString::_ConvertCarriageReturns(VMemoryBuffer<1024, 2, 1048576>& ioBuffer, ECarriageReturnMode inMode) {
  ConvertBufferLineEnds<T>(ioBuffer, inMode, T(kCR), T(kLF));
}

template void VString::_ConvertCarriageReturns<uint8_t>(VMemoryBuffer<1024, 2, 1048576>&, ECarriageReturnMode);
template void VString::_ConvertCarriageReturns<uint16_t>(VMemoryBuffer<1024, 2, 1048576>&, ECarriageReturnMode);
template void VString::_ConvertCarriageReturns<uint32_t>(VMemoryBuffer<1024, 2, 1048576>&, ECarriageReturnMode);

void VString::ConvertCarriageReturns(VMemoryBuffer<1024, 2, 1048576>& ioBuffer, CharSet inCharSet,
                                     ECarriageReturnMode inMode) {
  constexpr bool kLittle = std::endian::native == std::endian::little;
  switch (inCharSet) {
    case VTC_UNKNOWN:
      break;
    case VTC_UTF_16:
      _ConvertCarriageReturns<uint16_t>(ioBuffer, inMode);
      break;
    case VTC_UTF_32:
    case VTC_UTF_32_RAW:
      _ConvertCarriageReturns<uint32_t>(ioBuffer, inMode);
      break;
    // Units in the other byte order: byte by byte, a CR or LF would be cut
    // out of its unit or inserted alone, breaking every unit after it.
    case VTC_UTF_16_BIGENDIAN:
      ConvertBufferLineEnds<uint16_t>(ioBuffer, inMode, kLittle ? 0x0D00 : kCR, kLittle ? 0x0A00 : kLF);
      break;
    case VTC_UTF_32_BIGENDIAN:
      ConvertBufferLineEnds<uint32_t>(ioBuffer, inMode, kLittle ? 0x0D000000u : kCR, kLittle ? 0x0A000000u : kLF);
      break;
    case VTC_UTF_32_RAW_SWAPPED:
      ConvertBufferLineEnds<uint32_t>(ioBuffer, inMode, 0x0D000000u, 0x0A000000u);
      break;
    default:
      _ConvertCarriageReturns<uint8_t>(ioBuffer, inMode);
      break;
  }
}

void VString::ToUpperCase(bool inFlag) {
  if (VIntlMgr* mgr = CurrentIntlMgr()) mgr->ToUpperLowerCase(*this, inFlag, true);
}

void VString::ToLowerCase(bool inFlag) {
  if (VIntlMgr* mgr = CurrentIntlMgr()) mgr->ToUpperLowerCase(*this, inFlag, false);
}

void VString::Decompose() {
  if (VIntlMgr* mgr = CurrentIntlMgr()) mgr->NormalizeString(*this, eNormalizeDecomposed);
}

void VString::Compose() {
  if (VIntlMgr* mgr = CurrentIntlMgr()) mgr->NormalizeString(*this, eNormalizeComposed);
}

void VString::RemoveWhiteSpaces(bool inLeading, bool inTrailing, int* outLeadingCount, int* outTrailingCount,
                                VIntlMgr* inIntlMgr, bool inFlag) {
  auto isWhite = [inIntlMgr, inFlag](UniChar inUnit) {
    return inIntlMgr != nullptr ? inIntlMgr->IsSpace(inUnit, inFlag) : (inUnit == ' ' || inUnit == '\t');
  };
  int leading = 0, trailing = 0;
  if (inLeading) {
    while (leading < fLength && isWhite(fString[leading])) ++leading;
    if (leading > 0) Remove(1, leading);
  }
  if (inTrailing) {
    while (trailing < fLength && isWhite(fString[fLength - 1 - trailing])) ++trailing;
    if (trailing > 0) {
      int length = fLength - trailing;
      // A high surrogate has lost its partner.
      if (length > 0 && IsHighSurrogate(fString[length - 1])) --length;
      _CutTo(length);
    }
  }
  if (outLeadingCount != nullptr) *outLeadingCount = leading;
  if (outTrailingCount != nullptr) *outTrailingCount = trailing;
}

size_t VString::ToBlock(void* outBlock, size_t inBlockSize, CharSet inCharSet, bool inWithTerminator,
                        bool inWithLengthPrefix) const {
  uint8_t* block = static_cast<uint8_t*>(outBlock);
  const bool wide = inCharSet == VTC_UTF_16;
  const size_t unitBytes = wide ? 2 : 1;
  const size_t prefix = inWithLengthPrefix ? unitBytes : 0;
  const size_t terminator = inWithTerminator ? unitBytes : 0;
  // Too small even for the reserved bytes: nothing is written.
  if (block == nullptr || inBlockSize < prefix + terminator) return 0;
  uint8_t* room = block + prefix;
  const size_t roomBytes = inBlockSize - prefix - terminator;
  size_t produced = 0;
  int consumed = 0;
  VTextConverters::Get()->ConvertFromVString(*this, &consumed, room, roomBytes, &produced, inCharSet);
  produced = std::min(produced, roomBytes);
  if (inWithTerminator) std::memset(room + produced, 0, unitBytes);
  size_t result = produced;
  if (wide && inWithLengthPrefix) {
    if (produced >= 0x20000) result = 0;
    uint16_t count = static_cast<uint16_t>(result / 2);
    std::memcpy(block, &count, 2);
  } else if (inWithLengthPrefix) {
    if (produced >= 256) result = 0;
    block[0] = static_cast<uint8_t>(result);
  }
  return result;
}

bool VString::ToBuffer(VMemoryBuffer<1024, 2, 1048576>& outBuffer, CharSet inCharSet) const {
  outBuffer.SetDataSize(0);
  VFromUnicodeConverter* converter = VTextConverters::Get()->RetainFromUnicodeConverter(inCharSet);
  bool ok = converter->IsValid() && converter->ConvertToBuffer(fString, fLength, outBuffer, 0);
  converter->Release();
  return ok;
}

CharSet VString::FromBlockWithOptionalBOM(const void* inBlock, size_t inByteCount, CharSet inDefault) {
  const uint8_t* bytes = static_cast<const uint8_t*>(inBlock);
  size_t markLength = 0;
  CharSet charSet = inDefault;
  CharSet marked = VTC_UNKNOWN;
  if (VTextConverters::Get()->ParseBOM(bytes, inByteCount, &markLength, &marked)) charSet = marked;
  FromBlock(bytes != nullptr ? bytes + markLength : bytes, inByteCount - markLength, charSet);
  return charSet;
}

VString ToString(int inValue) {
  VString text;
  text.AppendLong(inValue);
  return text;
}

VString ToString(long inValue) {
  VString text;
  text.AppendLong8(inValue);
  return text;
}

VString ToString(long long inValue) {
  VString text;
  text.AppendLong8(inValue);
  return text;
}

VString ToString(unsigned long inValue) {
  VString text;
  text.AppendULong8(inValue);
  return text;
}

VString ToString(unsigned long long inValue) {
  VString text;
  text.AppendULong8(inValue);
  return text;
}

std::string to_string(const VString& inString) {
  std::string result;
  const UniChar* units = inString.GetCPointer();
  const int count = inString.GetLength();
  if (count == 0) return result;
  VFromUnicodeConverter* converter = VTextConverters::Get()->GetStdLibFromUnicodeConverter();
  int consumed = 0;
  size_t produced = 0;
  // A short text fits a stack area whole; a longer one is measured first
  // (a null destination only counts).
  if (count < 256) {
    char local[512];
    converter->Convert(units, count, &consumed, local, sizeof(local), &produced);
    if (consumed == count && produced > 0) return std::string(local, std::min(produced, sizeof(local)));
  }
  size_t bytes = 0;
  converter->Convert(units, count, &consumed, nullptr, 0, &bytes);
  result.resize(bytes);
  converter->Convert(units, count, &consumed, result.data(), bytes, &produced);
  result.resize(std::min(produced, bytes));
  return result;
}

// ====================================================== formatting

namespace {

// The printf engine's output, gathered as UTF-16 on the stack, and on the
// heap once it outgrows it, so that the target grows once. The 8-bit text of
// the literal parts and the standard conversions reads as one UTF-8 text, as
// if formatted whole: a sequence may run from one conversion into the next
// ("%c%c"). Its bytes are decoded as they come; the few bytes of a sequence
// that the next piece may end wait, and are read alone (as a broken sequence
// is) once units of another kind follow or the output ends.
class StFormatOutput {
 public:
  StFormatOutput() = default;
  StFormatOutput(const StFormatOutput&) = delete;
  StFormatOutput& operator=(const StFormatOutput&) = delete;
  ~StFormatOutput() {
    if (fData != fLocal) std::free(fData);
  }

  // The whole output; false when the waiting bytes find no room.
  bool Finish() { return _Flush(); }
  const UniChar* Data() const { return fData; }
  size_t Size() const { return fSize; }

  // Units, written after the 8-bit text so far, which they end even when
  // there are none (an object's empty text).
  bool Units(const UniChar* inUnits, size_t inCount) {
    UniChar* out = _Flush() ? _Reserve(inCount) : nullptr;
    if (out == nullptr) return false;
    if (inCount > 0) std::memcpy(out, inUnits, inCount * sizeof(UniChar));
    fSize += inCount;
    return true;
  }
  bool Repeat(UniChar inUnit, size_t inCount) {
    if (inCount == 0) return true;
    UniChar* out = _Flush() ? _Reserve(inCount) : nullptr;
    if (out == nullptr) return false;
    std::fill(out, out + inCount, inUnit);
    fSize += inCount;
    return true;
  }
  bool CodePoint(uint32_t inCode) {
    if (inCode < 0x10000) {
      UniChar unit = static_cast<UniChar>(inCode);
      return Units(&unit, 1);
    }
    inCode -= 0x10000;
    UniChar pair[2] = {static_cast<UniChar>(0xD800 + (inCode >> 10)), static_cast<UniChar>(0xDC00 + (inCode & 0x3FF))};
    return Units(pair, 2);
  }
  // ASCII text of the engine's own (object texts).
  bool Text(const char* inASCII) {
    size_t count = std::strlen(inASCII);
    UniChar* out = _Flush() ? _Reserve(count) : nullptr;
    if (out == nullptr) return false;
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(inASCII[i]);
    fSize += count;
    return true;
  }

  // 8-bit text, read as UTF-8.
  bool Bytes(const char* inBytes, size_t inCount) {
    while (fWaiting > 0 && inCount > 0) {
      // The waiting bytes again, followed by the first new ones.
      char joined[2 * kMaxWaiting];
      size_t take = std::min(inCount, kMaxWaiting);
      std::memcpy(joined, fWait, fWaiting);
      std::memcpy(joined + fWaiting, inBytes, take);
      size_t length = fWaiting + take;
      fWaiting = 0;
      if (!_Decode(joined, length)) return false;
      inBytes += take;
      inCount -= take;
    }
    return inCount == 0 || _Decode(inBytes, inCount);
  }

 private:
  static constexpr size_t kMaxUnits = 0x7FFFFFFF;
  // Bytes of the longest sequence the decoder reads, less its last.
  static constexpr size_t kMaxWaiting = 5;

  // Room for inCount more units; null when it cannot be had.
  UniChar* _Reserve(size_t inCount) {
    if (inCount <= fCapacity - fSize) return fData + fSize;
    if (inCount > kMaxUnits - fSize) return nullptr;
    size_t capacity = std::min(std::max(fCapacity * 2, fSize + inCount), kMaxUnits);
    void* data = fData == fLocal ? std::malloc(capacity * sizeof(UniChar))
                                 : std::realloc(fData, capacity * sizeof(UniChar));
    if (data == nullptr) return nullptr;
    if (fData == fLocal) std::memcpy(data, fLocal, fSize * sizeof(UniChar));
    fData = static_cast<UniChar*>(data);
    fCapacity = capacity;
    return fData + fSize;
  }

  // Decodes the bytes; a sequence cut by their end waits for the next ones.
  // No sequence gives more units than it has bytes.
  bool _Decode(const char* inBytes, size_t inCount) {
    UniChar* out = _Reserve(inCount);
    if (out == nullptr) return false;
    size_t i = 0;
    while (i < inCount && static_cast<uint8_t>(inBytes[i]) < 0x80) {
      out[i] = static_cast<uint8_t>(inBytes[i]);
      ++i;
    }
    fSize += i;
    if (i == inCount) return true;
    size_t consumed = 0;
    int produced = 0;
    VTextConverters::Get()->GetStdLibToUnicodeConverter()->Convert(inBytes + i, inCount - i, &consumed, out + i,
                                                                   static_cast<int>(inCount - i), &produced);
    fSize += static_cast<size_t>(produced);
    size_t rest = inCount - i - consumed;
    const char* tail = inBytes + i + consumed;
    // Only a sequence cut by the end is left, of kMaxWaiting bytes at most.
    for (; rest > kMaxWaiting; --rest) fData[fSize++] = static_cast<uint8_t>(*tail++);
    std::memcpy(fWait, tail, rest);
    fWaiting = rest;
    return true;
  }

  // The waiting bytes, read alone as the decoder reads a sequence that is
  // broken off: each gives the unit of its value.
  bool _Flush() {
    if (fWaiting == 0) return true;
    UniChar* out = _Reserve(fWaiting);
    if (out == nullptr) return false;
    for (size_t i = 0; i < fWaiting; ++i) out[i] = static_cast<uint8_t>(fWait[i]);
    fSize += fWaiting;
    fWaiting = 0;
    return true;
  }

  UniChar fLocal[512];
  UniChar* fData = fLocal;
  size_t fSize = 0;
  size_t fCapacity = 512;
  char fWait[kMaxWaiting];
  size_t fWaiting = 0;
};

enum class ArgLength { kNone, kChar, kShort, kLong, kLongLong, kIntMax, kSize, kPtrDiff, kLongDouble };

// One conversion of a format, from its '%' to its conversion character.
struct Conversion {
  const char* fEnd = nullptr;          // just after the conversion
  const char* fLengthStart = nullptr;  // where the length letters begin
  char fConversion = 0;
  ArgLength fLength = ArgLength::kNone;
  bool fLeftAlign = false;
  bool fOtherFlags = false;
  bool fWidthStar = false;
  bool fPrecisionStar = false;
  bool fHasWidth = false;
  bool fHasPrecision = false;
  int64_t fWidth = 0;
  int64_t fPrecision = 0;

  bool IsPlain() const { return !fLeftAlign && !fOtherFlags && !fHasWidth && !fHasPrecision; }
};

constexpr int64_t kFieldLimit = INT32_MAX;

bool IsDigit(char inChar) { return inChar >= '0' && inChar <= '9'; }

// Reads decimal digits, saturating just above the platform's limit.
int64_t ReadCount(const char*& ioText) {
  int64_t value = 0;
  while (IsDigit(*ioText)) {
    value = std::min<int64_t>(value * 10 + (*ioText - '0'), kFieldLimit + 1);
    ++ioText;
  }
  return value;
}

// True when the conversion at inPercent is one the engine formats. False for
// an unknown conversion, an argument position ("%1$d", which cannot be taken
// in order) and an unfinished one: the text up to out.fEnd is then copied
// as it is and no argument is taken.
bool ParseConversion(const char* inPercent, Conversion& out) {
  const char* p = inPercent + 1;
  auto positional = [](const char* inText) {
    const char* q = inText;
    while (IsDigit(*q)) ++q;
    return q > inText && *q == '$' ? q + 1 : nullptr;
  };
  if (const char* after = positional(p)) {
    out.fEnd = after;
    return false;
  }
  for (; *p != 0 && std::strchr("-+ #0'I", *p) != nullptr; ++p) {
    if (*p == '-')
      out.fLeftAlign = true;
    else
      out.fOtherFlags = true;
  }
  if (*p == '*') {
    if (const char* after = positional(p + 1)) {
      out.fEnd = after;
      return false;
    }
    out.fWidthStar = out.fHasWidth = true;
    ++p;
  } else if (IsDigit(*p)) {
    out.fHasWidth = true;
    out.fWidth = ReadCount(p);
  }
  if (*p == '.') {
    out.fHasPrecision = true;
    ++p;
    if (*p == '*') {
      if (const char* after = positional(p + 1)) {
        out.fEnd = after;
        return false;
      }
      out.fPrecisionStar = true;
      ++p;
    } else {
      out.fPrecision = ReadCount(p);
    }
  }
  out.fLengthStart = p;
  switch (*p) {
    case 'h':
      out.fLength = p[1] == 'h' ? ArgLength::kChar : ArgLength::kShort;
      p += p[1] == 'h' ? 2 : 1;
      break;
    case 'l':
      out.fLength = p[1] == 'l' ? ArgLength::kLongLong : ArgLength::kLong;
      p += p[1] == 'l' ? 2 : 1;
      break;
    case 'q': out.fLength = ArgLength::kLongLong; ++p; break;
    case 'j': out.fLength = ArgLength::kIntMax; ++p; break;
    case 'z': case 'Z': out.fLength = ArgLength::kSize; ++p; break;
    case 't': out.fLength = ArgLength::kPtrDiff; ++p; break;
    case 'L': out.fLength = ArgLength::kLongDouble; ++p; break;
    default: break;
  }
  out.fConversion = *p;
  if (*p == 0) {
    out.fEnd = p;
    return false;
  }
  out.fEnd = p + 1;
  return std::strchr("diouxXeEfFgGaAcsSCpnm%", *p) != nullptr;
}

intmax_t TakeSigned(va_list& ioArgs, ArgLength inLength) {
  switch (inLength) {
    case ArgLength::kChar: return static_cast<signed char>(va_arg(ioArgs, int));
    case ArgLength::kShort: return static_cast<short>(va_arg(ioArgs, int));
    case ArgLength::kLong: return va_arg(ioArgs, long);
    case ArgLength::kLongLong:
    case ArgLength::kLongDouble: return va_arg(ioArgs, long long);
    case ArgLength::kIntMax: return va_arg(ioArgs, intmax_t);
    case ArgLength::kSize: return va_arg(ioArgs, std::make_signed_t<size_t>);
    case ArgLength::kPtrDiff: return va_arg(ioArgs, ptrdiff_t);
    default: return va_arg(ioArgs, int);
  }
}

uintmax_t TakeUnsigned(va_list& ioArgs, ArgLength inLength) {
  switch (inLength) {
    case ArgLength::kChar: return static_cast<unsigned char>(va_arg(ioArgs, unsigned int));
    case ArgLength::kShort: return static_cast<unsigned short>(va_arg(ioArgs, unsigned int));
    case ArgLength::kLong: return va_arg(ioArgs, unsigned long);
    case ArgLength::kLongLong:
    case ArgLength::kLongDouble: return va_arg(ioArgs, unsigned long long);
    case ArgLength::kIntMax: return va_arg(ioArgs, uintmax_t);
    case ArgLength::kSize: return va_arg(ioArgs, size_t);
    case ArgLength::kPtrDiff: return va_arg(ioArgs, std::make_unsigned_t<ptrdiff_t>);
    default: return va_arg(ioArgs, unsigned int);
  }
}

// The text of one conversion for the platform's formatter, with the length
// letters replaced by inLength ("j" for integers, taken as intmax_t).
class StPieceFormat {
 public:
  StPieceFormat(const char* inPercent, const Conversion& inConversion, const char* inLength) {
    size_t head = static_cast<size_t>(inConversion.fLengthStart - inPercent);
    size_t length = head + std::strlen(inLength) + 1;
    if (length < sizeof(fLocal)) {
      fText = fLocal;
    } else {
      fBlock.reset(new (std::nothrow) char[length + 1]);
      fText = fBlock.get();
    }
    if (fText == nullptr) return;
    std::memcpy(fText, inPercent, head);
    std::strcpy(fText + head, inLength);
    size_t end = std::strlen(fText);
    fText[end] = inConversion.fConversion;
    fText[end + 1] = 0;
  }
  const char* Text() const { return fText; }

 private:
  char fLocal[64];
  std::unique_ptr<char[]> fBlock;
  char* fText = nullptr;
};

template <class T>
int FormatPiece(char* outText, size_t inRoom, const char* inFormat, const int* inStars, int inStarCount, T inValue) {
  switch (inStarCount) {
    case 0: return std::snprintf(outText, inRoom, inFormat, inValue);
    case 1: return std::snprintf(outText, inRoom, inFormat, inStars[0], inValue);
    default: return std::snprintf(outText, inRoom, inFormat, inStars[0], inStars[1], inValue);
  }
}

// One standard conversion through the platform's formatter: measured, then
// written into a block of that size when the stack area is too small. A
// conversion the platform refuses writes nothing.
template <class T>
bool AppendPiece(StFormatOutput& ioOut, const StPieceFormat& inFormat, const int* inStars, int inStarCount,
                 T inValue) {
  if (inFormat.Text() == nullptr) return false;
  char local[256];
  int length = FormatPiece(local, sizeof(local), inFormat.Text(), inStars, inStarCount, inValue);
  if (length < 0) return true;
  if (static_cast<size_t>(length) < sizeof(local)) return ioOut.Bytes(local, static_cast<size_t>(length));
  std::unique_ptr<char[]> block(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
  if (!block) return false;
  int again = FormatPiece(block.get(), static_cast<size_t>(length) + 1, inFormat.Text(), inStars, inStarCount, inValue);
  if (again < 0) return true;
  return ioOut.Bytes(block.get(), static_cast<size_t>(std::min(again, length)));
}

// Width and precision of a conversion with its '*' arguments applied; false
// when either is beyond what the platform takes.
bool ResolveField(const Conversion& inConversion, const int* inStars, bool& outLeft, int64_t& outWidth,
                  bool& outHasPrecision, int64_t& outPrecision) {
  int star = 0;
  outLeft = inConversion.fLeftAlign;
  outWidth = inConversion.fWidth;
  if (inConversion.fWidthStar) {
    outWidth = inStars[star++];
    if (outWidth < 0) {
      outLeft = true;
      outWidth = -outWidth;
    }
  }
  outHasPrecision = inConversion.fHasPrecision;
  outPrecision = inConversion.fPrecision;
  if (inConversion.fPrecisionStar) {
    outPrecision = inStars[star];
    if (outPrecision < 0) outHasPrecision = false;
  }
  return outWidth <= kFieldLimit && (!outHasPrecision || outPrecision <= kFieldLimit);
}

size_t UTF8Length(uint32_t inCode) { return inCode < 0x80 ? 1 : inCode < 0x800 ? 2 : inCode < 0x10000 ? 3 : 4; }

// The bytes of a narrow string that a precision lets through, never ending
// inside a UTF-8 sequence. Bytes past the precision are not read: the
// string need not be terminated there.
size_t NarrowStringLength(const char* inText, bool inHasPrecision, int64_t inPrecision) {
  if (!inHasPrecision) return std::strlen(inText);
  size_t length = strnlen(inText, static_cast<size_t>(inPrecision));
  if (length < static_cast<size_t>(inPrecision)) return length;
  for (size_t k = length; k > 0 && length - k < 4;) {
    uint8_t byte = static_cast<uint8_t>(inText[--k]);
    if ((byte & 0xC0) == 0x80) continue;
    size_t sequence = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (k + sequence > length) length = k;
    break;
  }
  return length;
}

uint32_t WideCodePoint(wchar_t inChar) {
  auto code = static_cast<uint32_t>(inChar);
  return (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) ? 0xFFFD : code;
}

template <class Write>
bool AppendPadded(StFormatOutput& ioOut, bool inLeft, int64_t inWidth, size_t inBytes, Write inWrite) {
  size_t pad = inWidth > static_cast<int64_t>(inBytes) ? static_cast<size_t>(inWidth) - inBytes : 0;
  if (!inLeft && !ioOut.Repeat(' ', pad)) return false;
  if (!inWrite()) return false;
  return !inLeft || ioOut.Repeat(' ', pad);
}

// "%s", "%ls", "%c" and "%lc": width and precision count UTF-8 bytes, as
// the platform counts them, and a precision never cuts a character.
bool AppendNarrowString(StFormatOutput& ioOut, const Conversion& inConversion, const int* inStars,
                        const char* inText) {
  bool left = false, hasPrecision = false;
  int64_t width = 0, precision = 0;
  if (!ResolveField(inConversion, inStars, left, width, hasPrecision, precision)) return true;
  if (inText == nullptr) inText = (hasPrecision && precision < 6) ? "" : "(null)";
  size_t length = NarrowStringLength(inText, hasPrecision, precision);
  return AppendPadded(ioOut, left, width, length, [&] { return ioOut.Bytes(inText, length); });
}

bool AppendWideString(StFormatOutput& ioOut, const Conversion& inConversion, const int* inStars,
                      const wchar_t* inText) {
  if (inText == nullptr) return AppendNarrowString(ioOut, inConversion, inStars, nullptr);
  bool left = false, hasPrecision = false;
  int64_t width = 0, precision = 0;
  if (!ResolveField(inConversion, inStars, left, width, hasPrecision, precision)) return true;
  size_t bytes = 0, count = 0;
  while (!(hasPrecision && bytes >= static_cast<size_t>(precision)) && inText[count] != 0) {
    size_t length = UTF8Length(WideCodePoint(inText[count]));
    if (hasPrecision && bytes + length > static_cast<size_t>(precision)) break;
    bytes += length;
    ++count;
  }
  return AppendPadded(ioOut, left, width, bytes, [&] {
    for (size_t i = 0; i < count; ++i)
      if (!ioOut.CodePoint(WideCodePoint(inText[i]))) return false;
    return true;
  });
}

bool AppendCharacter(StFormatOutput& ioOut, const Conversion& inConversion, const int* inStars, uint32_t inCode,
                     bool inWide) {
  bool left = false, hasPrecision = false;
  int64_t width = 0, precision = 0;
  if (!ResolveField(inConversion, inStars, left, width, hasPrecision, precision)) return true;
  if (!inWide) {
    char byte = static_cast<char>(inCode);
    return AppendPadded(ioOut, left, width, 1, [&] { return ioOut.Bytes(&byte, 1); });
  }
  uint32_t code = WideCodePoint(static_cast<wchar_t>(inCode));
  return AppendPadded(ioOut, left, width, UTF8Length(code), [&] { return ioOut.CodePoint(code); });
}

bool AppendDecimal(StFormatOutput& ioOut, uint64_t inMagnitude, bool inNegative) {
  UniChar text[24];
  UniChar* end = text + 24;
  UniChar* p = WriteDecimalBackwards(end, inMagnitude);
  if (inNegative) *--p = '-';
  return ioOut.Units(p, static_cast<size_t>(end - p));
}

// "%S", "%A" and "%V": the object's text, whole, whatever its length.
bool AppendObjectText(StFormatOutput& ioOut, char inConversion, const void* inObject) {
  const VObject* object = static_cast<const VObject*>(inObject);
  if (object != nullptr && VObject::sCppMemMgr != nullptr)
    object = static_cast<const VObject*>(VObject::sCppMemMgr->CheckVObject(object));
  if (object == nullptr) return ioOut.Text("@@invalid VObject@@");
  if (inConversion == 'S') {
    const VString* string = dynamic_cast<const VString*>(object);
    if (string == nullptr) return ioOut.Text("@@invalid VString@@");
    return ioOut.Units(string->GetCPointer(), static_cast<size_t>(string->GetLength()));
  }
  VString text;
  if (inConversion == 'A') {
    const VValueSingle* value = dynamic_cast<const VValueSingle*>(object);
    if (value == nullptr) return ioOut.Text("@@invalid VValueSingle@@");
    value->GetString(text);
  } else {
    object->DebugDump(text);
  }
  return ioOut.Units(text.GetCPointer(), static_cast<size_t>(text.GetLength()));
}

}  // namespace

void VString::Printf(const char* inFormat, ...) {
  _EmptyBeforeRewriting();
  va_list args;
  va_start(args, inFormat);
  _Printf(inFormat, args);
  va_end(args);
}

void VString::VPrintf(const char* inFormat, va_list inArgs) {
  _EmptyBeforeRewriting();
  _Printf(inFormat, inArgs);
}

VString& VString::AppendPrintf(const char* inFormat, ...) {
  va_list args;
  va_start(args, inFormat);
  _Printf(inFormat, args);
  va_end(args);
  return *this;
}

bool VString::_Printf(const char* inFormat, va_list inArgs) {
  if (inFormat == nullptr) return true;
  // "%m" reports the caller's errno, not one left by the engine.
  const int savedErrno = errno;
  va_list args;
  va_copy(args, inArgs);
  StFormatOutput out;
  bool ok = true;
  const char* p = inFormat;
  while (ok && *p != 0) {
    const char* percent = std::strchr(p, '%');
    size_t literal = percent != nullptr ? static_cast<size_t>(percent - p) : std::strlen(p);
    if (literal > 0) ok = out.Bytes(p, literal);
    if (percent == nullptr || !ok) break;

    // Object conversions only directly after the '%'.
    char next = percent[1];
    if (next == 'S' || next == 'A' || next == 'V') {
      const void* object = va_arg(args, const void*);
      ok = AppendObjectText(out, next, object);
      p = percent + 2;
      continue;
    }

    Conversion conversion;
    if (!ParseConversion(percent, conversion)) {
      ok = out.Bytes(percent, static_cast<size_t>(conversion.fEnd - percent));
      p = conversion.fEnd;
      continue;
    }
    p = conversion.fEnd;
    // Each argument is taken with its own type, in order: '*' values first.
    int stars[2] = {0, 0};
    int starCount = 0;
    if (conversion.fWidthStar) stars[starCount++] = va_arg(args, int);
    if (conversion.fPrecisionStar) stars[starCount++] = va_arg(args, int);
    const Conversion& c = conversion;

    switch (c.fConversion) {
      case '%':
        ok = out.Text("%");
        break;
      case 'd':
      case 'i': {
        intmax_t value = TakeSigned(args, c.fLength);
        if (c.IsPlain())
          ok = AppendDecimal(out, Magnitude(value), value < 0);
        else
          ok = AppendPiece(out, StPieceFormat(percent, c, "j"), stars, starCount, value);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        uintmax_t value = TakeUnsigned(args, c.fLength);
        if (c.fConversion == 'u' && c.IsPlain())
          ok = AppendDecimal(out, value, false);
        else
          ok = AppendPiece(out, StPieceFormat(percent, c, "j"), stars, starCount, value);
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (c.fLength == ArgLength::kLongDouble)
          ok = AppendPiece(out, StPieceFormat(percent, c, "L"), stars, starCount, va_arg(args, long double));
        else
          ok = AppendPiece(out, StPieceFormat(percent, c, ""), stars, starCount, va_arg(args, double));
        break;
      case 'c':
        if (c.fLength == ArgLength::kLong)
          ok = AppendCharacter(out, c, stars, static_cast<uint32_t>(va_arg(args, wint_t)), true);
        else
          ok = AppendCharacter(out, c, stars, static_cast<uint32_t>(va_arg(args, int)), false);
        break;
      case 'C':
        ok = AppendCharacter(out, c, stars, static_cast<uint32_t>(va_arg(args, wint_t)), true);
        break;
      case 's':
        if (c.fLength == ArgLength::kLong)
          ok = AppendWideString(out, c, stars, va_arg(args, const wchar_t*));
        else
          ok = AppendNarrowString(out, c, stars, va_arg(args, const char*));
        break;
      case 'S':
        // After flags, width or precision "%S" is the platform's wide string.
        ok = AppendWideString(out, c, stars, va_arg(args, const wchar_t*));
        break;
      case 'p':
        ok = AppendPiece(out, StPieceFormat(percent, c, ""), stars, starCount, va_arg(args, void*));
        break;
      case 'n':
        // Writing through a pointer from the argument list is refused; the
        // pointer is taken so that the conversions after it stay in step.
        (void)va_arg(args, void*);
        break;
      case 'm':
        errno = savedErrno;
        ok = AppendPiece(out, StPieceFormat(percent, c, ""), stars, starCount, 0);
        break;
      default:
        break;
    }
  }
  va_end(args);
  errno = savedErrno;
  if (!ok || !out.Finish()) {
    _ThrowError(VE_STRING_ALLOC_FAILED);
    return false;
  }
  return out.Size() == 0 || AppendUniChars(out.Data(), static_cast<int>(out.Size()));
}

VString& VString::Format(const VValueBag* inBag, bool inRemoveMissing) {
  if (inBag == nullptr || inBag->IsEmpty() || fLength < 2) return *this;
  int pos = 0;  // 0-based scan position
  // A single last unit cannot hold a placeholder.
  while (pos < fLength - 1) {
    int open = pos;
    while (open < fLength && fString[open] != '{') ++open;
    if (open >= fLength) break;
    if (open + 1 < fLength - 1 && fString[open + 1] == '{') {
      pos = open + 2;
      continue;
    }
    int close = open;
    while (close < fLength && fString[close] != '}') ++close;
    if (close >= fLength) break;
    if (close + 1 < fLength - 1 && fString[close + 1] == '}') {
      pos = close + 2;
      continue;
    }
    if (close == open + 1 || std::find(fString + open + 1, fString + close, UniChar(' ')) != fString + close) {
      pos = open + 1;
      continue;
    }
    VString name;
    name._SetUnits(fString + open + 1, close - open - 1);
    if (const VValueSingle* value = inBag->GetAttribute(StPackedDictionaryKey(name))) {
      VString text;
      value->GetString(text);
      if (!_Replace(open, close - open + 1, text.fString, text.fLength)) break;
      // Inserted text is never scanned again.
      pos = open + text.fLength;
    } else if (inRemoveMissing) {
      if (!_Replace(open, close - open + 1, nullptr, 0)) break;
      pos = open;
    } else {
      pos = open + 1;
    }
  }
  return *this;
}

void VString::FormatWithTemplate(const VJSONObject* inObject, VString& outString) const {
  // Writing into the template itself would empty it before it is read.
  if (&outString == this) {
    VString templateText(*this);
    templateText.FormatWithTemplate(inObject, outString);
    return;
  }
  outString.Clear();
  static const UniChar kOpen[] = {'{', '{'};
  static const UniChar kClose[] = {'}', '}'};
  // The units of [inFrom, inTo) with every "}}" left out.
  auto appendWithoutCloses = [&](int inFrom, int inTo) {
    while (inFrom < inTo) {
      int found = FindRawString(fString + inFrom, inTo - inFrom, kClose, 2);
      int end = found == 0 ? inTo : inFrom + found - 1;
      outString.AppendUniChars(fString + inFrom, end - inFrom);
      inFrom = found == 0 ? inTo : end + 2;
    }
  };
  int start = 0;
  while (start < fLength) {
    // A piece runs to the next "{{".
    int found = FindRawString(fString + start, fLength - start, kOpen, 2);
    int end = found == 0 ? fLength : start + found - 1;
    int close = FindRawString(fString + start, end - start, kClose, 2);
    if (close == 0) {
      outString.AppendUniChars(fString + start, end - start);
    } else {
      VString path;
      path._SetUnits(fString + start, close - 1);
      VJSONValue value;
      if (inObject != nullptr) value = inObject->GetPropertyWithPath(path);
      if (!value.IsNull() && !value.IsUndefined()) {
        VString text;
        value.GetString(text);
        outString.AppendString(text);
      }
      appendWithoutCloses(start + close + 1, end);
    }
    if (found == 0) break;
    start = end + 2;
  }
}

// ====================================================== text forms

}  // namespace qorv

// The text forms lean on the Base64 coder and the byte converter.
#include "memory_strings/Base64Coder.h"
#include "memory_strings/JSONEscapeTable.h"
#include "memory_strings/StStringConverter.h"
#include "memory_strings/VMemory.h"

namespace qorv {

namespace {

// What XML escaping does to an ASCII unit: 1 always escaped, 2 escaped as a
// control when asked; units from U+0080 on stay.
constexpr uint8_t kXMLMarkup = 1;
constexpr uint8_t kXMLControl = 2;

struct XMLClassTable {
  uint8_t fKind[128];
};

constexpr XMLClassTable MakeXMLClassTable() {
  XMLClassTable table{};
  for (int c = 1; c < 0x20; ++c)
    if (c != 0x09 && c != 0x0A && c != 0x0D) table.fKind[c] = kXMLControl;
  table.fKind[0x7F] = kXMLControl;
  for (char c : {'"', '&', '\'', '<', '>'}) table.fKind[static_cast<int>(c)] = kXMLMarkup;
  return table;
}

constexpr XMLClassTable kXMLClasses = MakeXMLClassTable();

// The units the XML form of a unit takes: 1 when it stays.
int XMLEscapedLength(UniChar inUnit, uint8_t inEscaped) {
  if (inUnit >= 0x80 || (kXMLClasses.fKind[inUnit] & inEscaped) == 0) return 1;
  switch (inUnit) {
    case '&': return 5;   // &amp;
    case '<':
    case '>': return 4;   // &lt; &gt;
    default: return 6;    // &quot; &apos; &#xHH;
  }
}

UniChar* WriteASCII(UniChar* outUnits, const char* inText) {
  while (*inText != 0) *outUnits++ = static_cast<uint8_t>(*inText++);
  return outUnits;
}

const char kUpperHexDigits[] = "0123456789ABCDEF";

UniChar* WriteXMLEntity(UniChar* outUnits, UniChar inUnit) {
  switch (inUnit) {
    case '"': return WriteASCII(outUnits, "&quot;");
    case '&': return WriteASCII(outUnits, "&amp;");
    case '\'': return WriteASCII(outUnits, "&apos;");
    case '<': return WriteASCII(outUnits, "&lt;");
    case '>': return WriteASCII(outUnits, "&gt;");
    default:
      // Controls are below U+0080: always two digits.
      outUnits = WriteASCII(outUnits, "&#x");
      *outUnits++ = static_cast<uint8_t>(kUpperHexDigits[inUnit >> 4]);
      *outUnits++ = static_cast<uint8_t>(kUpperHexDigits[inUnit & 15]);
      *outUnits++ = ';';
      return outUnits;
  }
}

// The value of a hexadecimal digit of either case, -1 for any other unit.
int EscapeHexDigit(UniChar inUnit) {
  if (inUnit >= '0' && inUnit <= '9') return inUnit - '0';
  if (inUnit >= 'A' && inUnit <= 'F') return inUnit - 'A' + 10;
  if (inUnit >= 'a' && inUnit <= 'f') return inUnit - 'a' + 10;
  return -1;
}

bool MatchesASCII(const UniChar* inUnits, int inAvailable, const char* inText, int inTextLength) {
  if (inAvailable < inTextLength) return false;
  for (int k = 0; k < inTextLength; ++k)
    if (inUnits[k] != static_cast<uint8_t>(inText[k])) return false;
  return true;
}

// The entity or character reference starting with the '&' at inUnits[0], of
// which inAvailable units remain: its length, 0 when it is none, and the
// one or two units it stands for.
int MatchXMLEntity(const UniChar* inUnits, int inAvailable, UniChar outUnits[2], int& outCount) {
  struct Named {
    const char* fText;
    int fLength;
    UniChar fUnit;
  };
  static const Named kNamed[] = {
      {"&amp;", 5, '&'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&lt;", 4, '<'}, {"&apos;", 6, '\''},
  };
  outCount = 1;
  for (const Named& named : kNamed) {
    if (MatchesASCII(inUnits, inAvailable, named.fText, named.fLength)) {
      outUnits[0] = named.fUnit;
      return named.fLength;
    }
  }
  if (!MatchesASCII(inUnits, inAvailable, "&#x", 3)) return 0;
  // The value stops growing once it is past the last code point, so that
  // any number of digits neither wraps nor reads as a smaller value.
  uint32_t value = 0;
  int end = 3;
  for (; end < inAvailable; ++end) {
    int digit = EscapeHexDigit(inUnits[end]);
    if (digit < 0) break;
    if (value <= 0x10FFFF) value = value * 16 + static_cast<uint32_t>(digit);
  }
  if (end == 3 || end == inAvailable || inUnits[end] != ';') return 0;
  // U+0000, lone surrogates and values beyond Unicode name no character.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  if (value >= 0x10000) {
    value -= 0x10000;
    outUnits[0] = static_cast<UniChar>(0xD800 + (value >> 10));
    outUnits[1] = static_cast<UniChar>(0xDC00 + (value & 0x3FF));
    outCount = 2;
  } else {
    outUnits[0] = static_cast<UniChar>(value);
  }
  return end + 1;
}

constexpr uint32_t kJSONQuotes = 0x1;
constexpr uint32_t kJSONRaw = 0x10;
constexpr uint32_t kJSONEscapeAmpersandAndApostrophe = 0x400;

bool IsASCIIDigit(UniChar inUnit) { return inUnit >= '0' && inUnit <= '9'; }

// "DDDD-DD-DD" at inUnits.
bool IsDateShape(const UniChar* inUnits) {
  for (int i = 0; i < 10; ++i) {
    bool dash = i == 4 || i == 7;
    if (dash ? inUnits[i] != '-' : !IsASCIIDigit(inUnits[i])) return false;
  }
  return true;
}

}  // namespace

void VString::TranscodeToXML(bool inEscapeControls) {
  uint8_t escaped = inEscapeControls ? (kXMLMarkup | kXMLControl) : kXMLMarkup;
  // The whole text counts, U+0000 units included: nothing is cut.
  int first = 0;
  while (first < fLength && XMLEscapedLength(fString[first], escaped) == 1) ++first;
  if (first == fLength) return;
  int64_t total = first;
  for (int i = first; i < fLength; ++i) total += XMLEscapedLength(fString[i], escaped);

  VString result;
  if (!result._EnsureWritable(total, false)) return;
  UniChar* out = result.fString;
  std::memcpy(out, fString, UnitBytes(first));
  out += first;
  for (int i = first; i < fLength;) {
    int run = i;
    while (run < fLength && XMLEscapedLength(fString[run], escaped) == 1) ++run;
    std::memcpy(out, fString + i, UnitBytes(run - i));
    out += run - i;
    if (run == fLength) break;
    out = WriteXMLEntity(out, fString[run]);
    i = run + 1;
  }
  result.fLength = static_cast<int32_t>(total);
  result.fString[total] = 0;
  result._DidWrite();
  FromString(result);
}

void VString::TranscodeFromXML() {
  UniChar units[2];
  int count = 0;
  int length = 0;
  int at = 0;
  for (; at < fLength; ++at) {
    if (fString[at] == '&' && (length = MatchXMLEntity(fString + at, fLength - at, units, count)) != 0) break;
  }
  if (at == fLength) return;
  // Every reference is longer than what it stands for, so the text is
  // rewritten in place, the writer behind the reader.
  if (!_EnsureWritable(fLength, true)) return;
  UniChar* text = fString;
  int write = at;
  int read = at;
  while (read < fLength) {
    if (text[read] == '&' && (length = MatchXMLEntity(text + read, fLength - read, units, count)) != 0) {
      text[write++] = units[0];
      if (count == 2) text[write++] = units[1];
      read += length;
    } else {
      text[write++] = text[read++];
    }
  }
  fLength = write;
  text[write] = 0;
  _DidWrite();
}

void VString::GetXMLString(VString& outString, uint32_t) const {
  outString.FromString(*this);
  outString.TranscodeToXML(false);
}

bool VString::FromXMLString(const VString& inString) {
  FromString(inString);
  TranscodeFromXML();
  return true;
}

VError VString::GetJSONString(VString& outJSONString, uint32_t inOptions) const {
  // The literal is written over the target's buffer: a text that lies in
  // it is read from a copy.
  if (&outJSONString == this || outJSONString._Overlaps(fString, fLength)) {
    VString source;
    if (!source._SetUnits(fString, fLength)) return VE_STRING_ALLOC_FAILED;
    if (IsNull()) source.SetNull(true);
    return source.GetJSONString(outJSONString, inOptions);
  }
  bool quotes = (inOptions & kJSONQuotes) != 0;
  if ((inOptions & kJSONRaw) != 0 && !quotes) {
    outJSONString.FromString(*this);
    return VE_OK;
  }
  // Sized once for the worst case: six units a unit, plus the quotes.
  int64_t worst = (inOptions & kJSONRaw) != 0 ? 2 + static_cast<int64_t>(fLength) : 4 + 6 * static_cast<int64_t>(fLength);
  if (worst > kMaxStringLength) {
    _ThrowError(VE_STRING_ALLOC_FAILED);
    return VE_STRING_ALLOC_FAILED;
  }
  if (!outJSONString._EnsureWritable(worst, false)) return VE_STRING_ALLOC_FAILED;

  UniChar* out = outJSONString.fString;
  if (quotes) *out++ = '"';
  if ((inOptions & kJSONRaw) != 0) {
    std::memcpy(out, fString, UnitBytes(fLength));
    out += fLength;
  } else {
    uint8_t escapedKinds = (inOptions & kJSONEscapeAmpersandAndApostrophe) != 0 ? 3 : 2;
    for (int i = 0; i < fLength; ++i) {
      UniChar c = fString[i];
      uint8_t kind = c < 0x80 ? kJSONEscapes.fKind[c] : 0;
      if ((c & 0xF800) == 0xD800) {
        // A pair is copied whole; a lone surrogate is escaped, so that the
        // text converts to valid UTF-8 and reads back as the same unit.
        if (c < 0xDC00 && i + 1 < fLength && (fString[i + 1] & 0xFC00) == 0xDC00) {
          *out++ = c;
          *out++ = fString[++i];
          continue;
        }
        out = WriteASCII(out, "\\u");
        for (int shift = 12; shift >= 0; shift -= 4) *out++ = static_cast<uint8_t>(kUpperHexDigits[(c >> shift) & 15]);
        continue;
      }
      if (kind == 0 || kind > escapedKinds) {
        *out++ = c;
      } else if (kind == 1) {
        *out++ = '\\';
        *out++ = static_cast<uint8_t>(kJSONEscapes.fShort[c]);
      } else {
        out = WriteASCII(out, "\\u00");
        *out++ = static_cast<uint8_t>(kUpperHexDigits[c >> 4]);
        *out++ = static_cast<uint8_t>(kUpperHexDigits[c & 15]);
      }
    }
  }
  if (quotes) *out++ = '"';
  outJSONString.fLength = static_cast<int32_t>(out - outJSONString.fString);
  outJSONString.fString[outJSONString.fLength] = 0;
  outJSONString._DidWrite();
  return VE_OK;
}

VError VString::FromJSONString(const VString& inJSONString, uint32_t inOptions) {
  // The text is rewritten from the start while the source is read: a source
  // that lies in this very buffer is read from a copy.
  if (&inJSONString == this || _Overlaps(inJSONString.fString, inJSONString.fLength)) {
    VString source;
    if (!source._SetUnits(inJSONString.fString, inJSONString.fLength)) return VE_STRING_ALLOC_FAILED;
    if (inJSONString.IsNull()) source.SetNull(true);
    return FromJSONString(source, inOptions);
  }
  if ((inOptions & kJSONRaw) != 0) {
    FromString(inJSONString);
    return VE_OK;
  }
  const UniChar* in = inJSONString.fString;
  int length = inJSONString.fLength;
  // The unescaped text is never longer than the source.
  if (!_EnsureWritable(length, false)) return VE_STRING_ALLOC_FAILED;
  UniChar* out = fString;
  int read = 0;
  while (read < length) {
    UniChar c = in[read++];
    if (c != '\\') {
      *out++ = c;
      continue;
    }
    if (read == length) break;  // a last lone backslash is dropped
    UniChar escaped = in[read++];
    switch (escaped) {
      case 'b': *out++ = 0x08; break;
      case 'f': *out++ = 0x0C; break;
      case 'n': *out++ = 0x0A; break;
      case 'r': *out++ = 0x0D; break;
      case 't': *out++ = 0x09; break;
      case 'u':
        if (length - read >= 4) {
          // A unit that is no hexadecimal digit is passed over.
          uint32_t value = 0;
          for (int k = 0; k < 4; ++k) {
            int digit = EscapeHexDigit(in[read + k]);
            if (digit >= 0) value = value * 16 + static_cast<uint32_t>(digit);
          }
          *out++ = static_cast<UniChar>(value);
          read += 4;
        } else {
          // Too short a reference ends the text.
          *out++ = 'u';
          read = length;
        }
        break;
      default:
        *out++ = escaped;
        break;
    }
  }
  fLength = static_cast<int32_t>(out - fString);
  fString[fLength] = 0;
  _DidWrite();
  return VE_OK;
}

VError VString::GetJSONValue(VJSONValue& outJSONValue, uint32_t) const {
  if (IsNull())
    outJSONValue.SetNull();
  else
    outJSONValue.SetString(*this);
  return VE_OK;
}

VError VString::FromJSONValue(const VJSONValue& inJSONValue) {
  if (inJSONValue.IsNull()) {
    SetNull(true);
    return VE_OK;
  }
  inJSONValue.GetString(*this);
  // Only the JSON null makes a null string.
  if (IsNull()) Clear();
  return VE_OK;
}

void VString::GetCleanJSName(VString& outName) const {
  if (&outName == this || outName._Overlaps(fString, fLength)) {
    VString source;
    if (!source._SetUnits(fString, fLength)) return;
    source.GetCleanJSName(outName);
    return;
  }
  outName.Clear();
  if (fLength == 0) return;
  if (!outName._EnsureWritable(static_cast<int64_t>(fLength) + 1, false)) return;
  UniChar* out = outName.fString;
  if (IsASCIIDigit(fString[0])) *out++ = '_';
  for (int i = 0; i < fLength; ++i) {
    UniChar c = fString[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsASCIIDigit(c) || c == '_' || c == '$') *out++ = c;
  }
  outName.fLength = static_cast<int32_t>(out - outName.fString);
  outName.fString[outName.fLength] = 0;
  outName._DidWrite();
}

bool VString::IsISODate() const { return fLength == 10 && IsDateShape(fString); }

bool VString::IsNonAmbigousDate() const {
  return fLength == 14 && fString[0] == '!' && fString[1] == '!' && IsDateShape(fString + 2) && fString[12] == '!' &&
         fString[13] == '!';
}

bool VString::EncodeBase64(const void* inData, size_t inSize, bool inURLSafe) {
  VMemoryBuffer<1024, 2, 1048576> text;
  if (!Base64Coder::_Encode(inData, inSize, text, 0, inURLSafe)) return false;
  size_t size = text.GetDataSize();
  if (size > static_cast<size_t>(kMaxStringLength)) {
    _ThrowError(VE_STRING_ALLOC_FAILED);
    return false;
  }
  if (!_EnsureWritable(static_cast<int64_t>(size), false)) return false;
  const auto* characters = static_cast<const uint8_t*>(text.GetDataPtr());
  for (size_t i = 0; i < size; ++i) fString[i] = characters[i];
  fLength = static_cast<int32_t>(size);
  fString[fLength] = 0;
  _DidWrite();
  return true;
}

bool VString::EncodeBase64(CharSet inCharSet, bool inURLSafe) {
  if (fLength == 0 || IsNull()) return true;
  StStringConverter<char> bytes(*this, inCharSet, eCRM_NATIVE);
  if (!bytes.IsOK()) return false;
  return EncodeBase64(bytes.GetCPointer(), bytes.GetSize(), inURLSafe);
}

bool VString::DecodeBase64(VMemoryBuffer<1024, 2, 1048576>& outBuffer, bool inURLSafe) const {
  if (fLength == 0 || IsNull()) return Base64Coder::Decode(nullptr, 0, outBuffer, inURLSafe, false);
  auto* bytes = static_cast<uint8_t*>(VMemory::NewPtr(static_cast<size_t>(fLength), static_cast<int>(Tag("memb"))));
  if (bytes == nullptr) {
    _ThrowError(VE_NOT_ENOUGH_MEMORY);
    return false;
  }
  bool ok = true;
  for (int i = 0; i < fLength; ++i) {
    UniChar c = fString[i];
    if (c >= 0x80) {
      _ThrowError(VE_CANNOT_CONVERT_TEXT);
      ok = false;
      break;
    }
    bytes[i] = static_cast<uint8_t>(c);
  }
  if (ok) ok = Base64Coder::Decode(bytes, static_cast<size_t>(fLength), outBuffer, inURLSafe, false);
  VMemory::DisposePtr(bytes);
  return ok;
}

bool VString::DecodeBase64(CharSet inCharSet, bool inURLSafe) {
  if (fLength == 0 || IsNull()) return true;
  VMemoryBuffer<1024, 2, 1048576> bytes;
  if (!DecodeBase64(bytes, inURLSafe)) return false;
  FromBlock(bytes.GetDataPtr(), bytes.GetDataSize(), inCharSet);
  return true;
}

}  // namespace qorv
