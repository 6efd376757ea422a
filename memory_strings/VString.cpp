// Strings: their buffers, construction, setting, the value model and the
// flat and stream forms. The other rooms of the class are the
// VString*.cpp beside this file.
#include "memory_strings/VString.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>

#include "files/VStream.h"
#include "memory_strings/VCppMemMgr.h"
#include "memory_strings/VStringShared.h"
#include "memory_strings/VTextConverters.h"

namespace qorv {

using namespace string_internals;

namespace {

// Units read from a stream per round when the stream cannot tell its size.
constexpr int64_t kStreamChunkUnits = 32768;

// The text of a flat form: a 32-bit count, then the units. The form has no
// padding, so units at an odd address are first copied aside.
class StFlatText {
 public:
  // The count is read from an address that may be odd, hence the memcpy. A negative count is taken
  // as 0. When the units are aligned, the object points straight into the caller's data, which
  // must then outlive it.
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
      // Taken from the copy, so that a copy that could not be made gives an empty text rather than
      // a count without units.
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

}  // namespace


VString_info VString::sInfo;
const VString VString::sEmpty;

// ===================================================================== info

VValue* VString_info::Generate() const { return new VString; }

VValue* VString_info::Generate(VBlob*) const { return new VString; }

VValue* VString_info::LoadFromPtr(const void* inData, bool inRefOnly) const {
  // The caller owns the new string. inRefOnly changes nothing: VString::LoadFromPtr copies the
  // units in either case.
  VString* string = new VString;
  string->LoadFromPtr(inData, inRefOnly);
  return string;
}

// Swaps a flat text in place and returns the address after it. Walking the units needs the count
// in host order: that is the value before the swap when the data starts out native, and the value
// after it otherwise. A foreign count read as 0x02000000 swaps to 2, so two units follow.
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

// Compares the start of the first text with the whole second one: "abcdef" against "abc" compares
// "abc" with "abc". A first text shorter than the second is used whole.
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
  // Here both sides are cut to the shorter length, so "ab" against "abc" compares "ab" with "ab";
  // CompareTwoPtrToDataBegining cuts just the first text.
  if (inOptions.IsBeginsWith()) count1 = count2 = std::min(count1, count2);
  return CompareThrough(inOptions.GetIntlMgr(), inOptions.IsLike(), text1.Units(), count1, text2.Units(), count2,
                        inOptions.IsDiacritical());
}

// Three units take 4 + 6 = 10 bytes; a negative count leaves just the 4 bytes of the count itself.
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

// Wraps a buffer of the caller, who keeps owning it. An inByteSize of -1 means that its size is
// not known. A buffer of 64 bytes has 32 units, so room for 31 and the terminator. A null buffer
// makes a null string.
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
  // The borrowed mark keeps _ReleaseBuffer from freeing the caller's buffer; the exclusive mark
  // makes copies take the units instead of sharing a buffer that has no owner count.
  fFlags |= kExclusiveMark | kBorrowedMark;
  if (!known || room < fLength) fFlags |= kReadOnlyMark;
}

VString::VString(UniChar* inBuffer, size_t inByteSize)
    : VString(inBuffer, inBuffer != nullptr ? UniCStringLength(inBuffer) : 0, inByteSize) {}

VString::VString(const VInlineString& inString) {
  if (inString.fString != nullptr) {
    // This string is counted as one more owner before it takes the pointer, and its release counts
    // it down again.
    std::atomic_ref<uint32_t>(*CountSlot(inString.fString, inString.fMaxLength)).fetch_add(1);
    fString = inString.fString;
    fLength = inString.fLength;
    fMaxLength = inString.fMaxLength;
    _HandedOn();
  }
}

// The bool just selects this overload. No owner is counted: the borrowed mark makes the release
// leave the buffer alone, so someone else must keep it alive while this string uses it.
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
  // Sharing needs a buffer with an owner count. Inline room belongs to the other object and an
  // exclusive buffer cannot have a second owner, so in those cases the units are copied.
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
  // A buffer is taken over with its owner count as it stands, so no count changes, and one that
  // may be shared stays marked so. Borrowed and inline texts cannot change hands this way and go
  // through FromString.
  if ((inString.fFlags & kBorrowedMark) == 0 && !inString._OnInline()) {
    fString = inString.fString;
    fLength = inString.fLength;
    fMaxLength = inString.fMaxLength;
    fFlags |= inString.fFlags & kExclusiveMark;
    fWriteGuard |= inString.fWriteGuard & kMayBeShared;
    // Empties the source without releasing, since the buffer now belongs to this string.
    inString._SetInlineEmpty();
  } else {
    FromString(inString);
  }
}

VString::~VString() { _ReleaseBuffer(); }

VString& VString::operator=(VString&& inString) noexcept {
  if (this == &inString) return *this;
  if ((inString.fFlags & kBorrowedMark) == 0 && !inString._OnInline()) {
    // Released before the fields are overwritten, as the release works from the old pointer and
    // marks.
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
  // Bases are built in the order declared and destroyed in reverse, so ~VString runs while the
  // room still exists.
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
  // Gives the size in units of a block for a text of inMaxLength, or 0 when it would pass the
  // limit. Growing text gets about a fifth more, capped at 0xA00000 units; a first or exact-length
  // text gets 2. Growing from 50 to 100: the margin is 20, and (100+20+8) & ~7 = 128 units.
  if (inMaxLength < 6) return 8;
  uint64_t max = static_cast<uint64_t>(inMaxLength);
  uint64_t margin = (inCurrentLength == inMaxLength || inCurrentLength == 0) ? 0 : (max + 1) / 5;
  margin = std::max<uint64_t>(std::min<uint64_t>(margin, 0xA00000), 2);
  // With a margin of at least 2, this leaves at least 3 units past the text, which _ReallocBuffer
  // needs for the terminator and the owner count.
  uint64_t units = (max + margin + 8) & ~uint64_t{7};
  // Near the top of the range the margin is dropped and the block rounded to an even number of
  // units, which still keeps the 3 extra ones.
  if (max < 0x7FFFFFFD && units > 0x80000002) units = (max + 3 + 1) & ~uint64_t{1};
  if (units > 0x80000002) return 0;
  return static_cast<size_t>(units);
}

void VString::_ReleaseBuffer() const {
  // Lets go of the buffer but leaves fString and the marks as they are; callers must set new ones
  // before the string is used again.
  if (_OnInline() || fString == nullptr) return;
  uint8_t marks = fFlags & kBufferMarks;
  // Tested before the borrowed mark, because such a block carries both and would otherwise not be
  // freed.
  if (marks & kSystemBlockMark) {
    // Taken from malloc before the memory manager existed; ours alone.
    std::free(fString);
    return;
  }
  if (marks & kBorrowedMark) return;
  // Read directly, so that a release does not create a manager; without one the block is left as
  // it is.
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
  // Inline and exclusive buffers have no owner count to raise. For the others the caller becomes
  // one more owner and has to count itself down later.
  if (_OnInline() || IsNull() || (fFlags & kExclusiveMark) != 0) return nullptr;
  _AddOwner();
  return fString;
}

UniChar* VString::RetainBuffer(int* outLength, int* outMaxLength) const {
  *outLength = 0;
  *outMaxLength = 0;
  if (fLength == 0 || IsNull()) return nullptr;
  // A buffer with a count is handed out as it is. Otherwise the text is copied to a new block with
  // a count of 1, which the caller owns.
  if (UniChar* shared = _RetainBuffer()) {
    *outLength = fLength;
    *outMaxLength = fMaxLength;
    return shared;
  }
  VCppMemMgr* mgr = VObject::GetMainMemMgr();
  if (mgr == nullptr) return nullptr;
  // Room for the text, its terminator and a 32-bit count on an even unit: a length of 5 gives
  // (5+4) & ~1 = 8 units, that is 5 + 1 + 2.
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
  // The caller has already counted this owner. That order matters when both strings hold the same
  // buffer: the release could otherwise free it just before it is taken.
  _ReleaseBuffer();
  fString = inBuffer;
  fLength = inLength;
  fMaxLength = inMaxLength;
  fFlags &= static_cast<uint8_t>(~kBufferMarks);
  _HandedOn();
}

bool VString::_ReallocBuffer(int inMaxLength, bool inKeepContents) {
  // Gives the string a writable buffer with room for inMaxLength units, keeping the old text or
  // none of it. fLength is not updated, so callers set it afterwards. There are three roads: the
  // inline room, a block of the manager, and a block from malloc.
  if (inMaxLength < 0) {
    _ThrowError(VE_STRING_ALLOC_FAILED);
    return false;
  }
  int kept = inKeepContents ? std::min(fLength, inMaxLength) : 0;
  if (inMaxLength <= fInlineMaxLength) {
    if (!_OnInline()) {
      // Copied before the release, which may free the source.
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
    // A resized block already holds the text. A new one needs the copy first and the release after
    // it, as the release may free the old text.
    if (!resize) {
      std::memcpy(block, fString, UnitBytes(kept));
      _ReleaseBuffer();
    }
    fFlags &= static_cast<uint8_t>(~kBufferMarks);
    fString = block;
    // Three units stay outside the room for text: the terminator and the 32-bit owner count. A
    // block of 128 units holds 125.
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
  // This block has no room for an owner count. The exclusive mark keeps it from being shared, the
  // borrowed mark makes moves copy it, and the system mark sends it back to free.
  fFlags = static_cast<uint8_t>((fFlags & ~kBufferMarks) | kBorrowedMark | kExclusiveMark | kSystemBlockMark);
  _LookBeforeAppending();
  fString = block;
  fMaxLength = inMaxLength;
  block[kept] = 0;
  return true;
}

bool VString::_EnsureWritable(int64_t inLength, bool inKeepContents) {
  // The length comes in as 64 bits, so that a sum of lengths is tested here before it could
  // overflow an int.
  if (inLength < 0 || inLength > kMaxStringLength) {
    _ThrowError(VE_STRING_ALLOC_FAILED);
    return false;
  }
  int length = static_cast<int>(inLength);
  // A buffer of our own that is big enough is used as it is. When a copy must be taken, the full
  // old text is kept even if the new length is smaller: _Replace cutting 4 units at index 2 of 10
  // asks for 6, but still needs the tail at 6 to 9.
  if (_CanWriteInPlace()) return length <= fMaxLength || _ReallocBuffer(length, inKeepContents);
  // Shared or borrowed: never written, the string takes a copy first.
  return inKeepContents ? _ReallocBuffer(std::max(fLength, length), true) : _ReallocBuffer(length, false);
}

void VString::_Clear() {
  _ReleaseBuffer();
  _SetInlineEmpty();
}

void VString::_Empty() {
  // A caller's buffer is kept and emptied in place, so that later text still lands in it; other
  // buffers are released. Calling _DidWrite is left to the callers.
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
  // Some buffers are kept for the next text: inline room, a caller's buffer, or a writable block
  // with room for up to 32 units. Others are given up by asking for 0 units.
  if (_OnInline() || _OnCallerBuffer() || (_CanWriteInPlace() && fMaxLength < 33)) {
    fLength = 0;
    fString[0] = 0;
    return;
  }
  if (_ReallocBuffer(0, true)) fLength = 0;
}

bool VString::_CutTo(int inLength) {
  // A writable block is kept while its room is within an eighth plus 32 units of the text. Cut to
  // 80, the limit is 80 + 10 + 32 = 122: room for 109 stays, room for 125 is exchanged.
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

// Replaces inCut units at the zero-based inAt; callers must keep inAt + inCut within fLength. When
// 2 units at index 1 of "abcdef" give way to "XYZ", the new length is 7 and the tail of 3 moves
// from index 3 to 4: "aXYZdef".
bool VString::_Replace(int inAt, int inCut, const UniChar* inUnits, int inCount) {
  if (inCount > 0 && _Overlaps(inUnits, inCount)) {
    // The new units live in the buffer about to change: copy them first.
    VString copy;
    return copy._SetUnits(inUnits, inCount) && _Replace(inAt, inCut, copy.fString, inCount);
  }
  int64_t newLength = static_cast<int64_t>(fLength) - inCut + inCount;
  if (!_EnsureWritable(newLength, true)) return false;
  int tail = fLength - inAt - inCut;
  // The tail moves first, or the new units could overwrite it; memmove, because its old and new
  // places may overlap.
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
  // Asking for a writable buffer without keeping the text may drop the units about to be read, so
  // units from this buffer are copied aside first.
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
  // Already the same text in the same buffer, as in a self-assignment.
  if (inString.fString == fString && inString.fLength == fLength) return;
  // Shares the other's counted buffer, except when the text fits a caller's buffer that this
  // string works on: it is then copied there, so that the caller finds it in its own memory.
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
  // Here too, text that fits a caller's buffer is copied into it; a source without a buffer counts
  // as empty.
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
    // An odd last byte is left out of the text but still counted as consumed: 7 bytes give 3 units
    // and the result 7.
    size_t units = inByteCount / 2;
    if (units > static_cast<size_t>(kMaxStringLength)) {
      _ThrowError(VE_STRING_ALLOC_FAILED);
      return 0;
    }
    _SetUnits(static_cast<const UniChar*>(inBlock), static_cast<int>(units));
    return inByteCount;
  }
  // The byte count is rounded up to units, so that an odd last byte inside the buffer is noticed
  // too.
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
  // A zero character empties the string, whereas the constructor from one character stores it as a
  // text of one unit.
  if (inChar == 0)
    Clear();
  else
    _SetUnits(&inChar, 1);
}

void VString::FromCString(const char* inCString) {
  size_t length = inCString != nullptr ? std::strlen(inCString) : 0;
  // Bytes below 0x80 have the same value in UTF-8 and UTF-16, so plain ASCII is widened without
  // the converter. Null and empty input take this road too, with length 0.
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

// Closes a direct write into the buffer by setting the length and the terminator. A length outside
// 0 to fMaxLength is refused with nothing changed.
bool VString::Validate(int inLength) {
  if (inLength < 0 || inLength > fMaxLength) return false;
  if (!_CanWriteInPlace()) {
    // The units were written into a buffer we may not write: keep them in a
    // buffer of our own.
    fLength = inLength;
    // _ReallocBuffer keeps no more than fLength units, which is why the new length is set first.
    if (!_ReallocBuffer(inLength, true)) return false;
  }
  fLength = inLength;
  fString[inLength] = 0;
  _DidWrite();
  return true;
}

bool VString::SetUniChar(int inPos, UniChar inChar) {
  // Positions start at 1. A shared buffer is copied before the write, so that other owners keep
  // their text.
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
  // Inline room cannot change owner, so an inline text has its units moved. Two heap buffers just
  // trade pointers, room and marks; the number of owners stays the same, so no count is touched.
  bool inline1 = _OnInline(), inline2 = ioOther._OnInline();
  if (inline1 && inline2) {
    // Both rooms are made big enough before a unit moves, so that a failure leaves both texts
    // whole.
    if (ioOther.fLength > fMaxLength && !_ReallocBuffer(ioOther.fLength, true)) return;
    if (fLength > ioOther.fMaxLength && !ioOther._ReallocBuffer(fLength, true)) return;
    // With lengths 3 and 5, the first 3 units are swapped and the last 2 copied over from the
    // longer side.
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
    // Empties without releasing, as the buffer lives on in the locals. If the inline text cannot
    // be stored here, those locals put this side back as it was.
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
  // Leaves 2 bytes of the capacity unused: 1024 bytes take up to 511 units, 1022 bytes. A capacity
  // below 4 takes none.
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
  // The cast is unchecked, here and in the methods below that take a VValue: the caller must pass
  // a string. FromValueSameKind does check.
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
  // The flat text is the left operand here and this string the right one.
  return CompareThrough(CurrentIntlMgr(), false, other.Units(), other.Count(), fString, fLength, inDiacritical);
}

CompareResult VString::CompareBeginingToSameKindPtr(const void* inPtrToValueData, bool inDiacritical) const {
  StFlatText other(inPtrToValueData);
  return CompareThrough(CurrentIntlMgr(), false, fString, std::min(fLength, other.Count()), other.Units(),
                        other.Count(), inDiacritical);
}

CompareResult VString::IsTheBeginingToSameKindPtr(const void* inPtrToValueData, bool inDiacritical) const {
  StFlatText other(inPtrToValueData);
  // The reverse question of CompareBeginingToSameKindPtr: the flat text is cut, to see whether
  // this string is its beginning. "ab" against "abcd" compares "ab" with "ab".
  return CompareThrough(CurrentIntlMgr(), false, fString, fLength, other.Units(), std::min(fLength, other.Count()),
                        inDiacritical);
}

bool VString::EqualToSameKindPtr(const void* inPtrToValueData, bool inDiacritical) const {
  StFlatText other(inPtrToValueData);
  return EqualThrough(CurrentIntlMgr(), false, fString, fLength, other.Units(), other.Count(), inDiacritical);
}

CompareResult VString::CompareToSameKind_Like(const VValue* inValue, bool inDiacritical) const {
  const VString& other = *static_cast<const VString*>(inValue);
  // The true passed here is the one difference from CompareToSameKind; it asks for the like
  // comparison, as in the other _Like methods.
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
  // Just this string is cut for a begins-with comparison, whereas the Ptr form below cuts both
  // sides.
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
  // Both sides are cut to the same length, so the swapped order compares the same units as the
  // plain form.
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
  // Text that does not fit is cut to whole units, and the stored count with it, so that the form
  // still describes itself: 10 units in 11 bytes become (11-4)/2 = 3 units, 10 bytes written. An
  // inMax of 0 sets no limit.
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
  // If no room can be had the old text stays, yet the result still points past the units, so that
  // a reader of several values keeps its place.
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
  // The length goes out negated: 5 units give -5. By that sign ReadFromStream tells this form from
  // the older one, whose prefix is positive; an empty text gives 0.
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
  // With 10 bytes left, a count of a million asks for 10/2 + 1 = 6 units.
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
      // The units read so far stay a terminated text, and the stream moves on by 2 bytes for each
      // unit not read, to the end of the record.
      fString[got] = 0;
      outRead = got;
      ioStream->SetPosByOffset(2 * (inCount - got));
      return false;
    }
    int32_t units = static_cast<int32_t>(step);
    // units goes in as the number wanted and comes back as the number read.
    ioStream->GetWords(reinterpret_cast<int16_t*>(fString + got), &units);
    got += units;
    // Kept up to date inside the loop, since the next _EnsureWritable preserves no more than
    // fLength units.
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

  // In the older form the prefix leaves out the terminator: 5 means 6 stored units, while -5 means
  // 5. The negation is done in 64 bits, where the lowest 32-bit value cannot overflow.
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
  // On failure the newer form leaves an empty string. In the older form, with nothing read, the
  // old text stays and the units of the record are skipped; units that were read become the text.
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

}  // namespace qorv
