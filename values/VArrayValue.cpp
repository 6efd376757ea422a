/*
 * Keeps arrays of typed values that can be resized, searched, sorted and streamed. Numbers, packed
 * booleans and pointers to owned strings and blobs live in one block, fData, while VArrayImage
 * keeps a pointer list of its own, fImages. Editing goes through the hooks DeleteElements,
 * MoveElements and InitElements, which check their range against fCount, so fCount must cover the
 * places they touch at the moment of the call. Positions passed in by callers count from 1,
 * indexes into the storage from 0. Streams carry the count first, then the elements.
 */
#include "values/VArrayValue.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <new>

#include "files/VStream.h"
#include "memory_strings/VMemory.h"
#include "memory_strings/VString.h"
#include "values/VBlob.h"
#include "values/VBoolean.h"
#include "values/VDuration.h"
#include "values/VLong.h"
#include "values/VReal.h"
#include "values/VTime.h"

namespace qorv {

// Made in this order at start-up.
const VValueInfo_array<VArrayBoolean, VK_ARRAY_BOOLEAN, unsigned char> VArrayBoolean::sInfo;
const VValueInfo_array<VArrayByte, VK_ARRAY_BYTE, char> VArrayByte::sInfo;
const VValueInfo_array<VArrayWord, VK_ARRAY_WORD, short> VArrayWord::sInfo;
const VValueInfo_array<VArrayLong, VK_ARRAY_LONG, int> VArrayLong::sInfo;
const VValueInfo_array<VArrayLong8, VK_ARRAY_LONG8, long long> VArrayLong8::sInfo;
const VValueInfo_array<VArrayReal, VK_ARRAY_REAL, double> VArrayReal::sInfo;
const VValueInfo_array<VArrayTime, VK_ARRAY_TIME, unsigned long long> VArrayTime::sInfo;
const VValueInfo_array<VArrayDuration, VK_ARRAY_DURATION, long long> VArrayDuration::sInfo;
const VValueInfo_array<VArrayString, VK_ARRAY_STRING, char> VArrayString::sInfo;
const VValueInfo_array<VArrayImage, VK_ARRAY_IMAGE, char> VArrayImage::sInfo;
const VValueInfo_array<VArrayBlob, VK_ARRAY_BLOB, char> VArrayBlob::sInfo;

namespace {

// Passed as inParam to WriteToStream, it asks for the value kind in front of the count.
constexpr int32_t kStreamKindHeader = static_cast<int32_t>(Tag("VVAL"));
// Stands in the stream before the text of a string that is present.
constexpr int32_t kStringTag = 2;
// Stands in the stream in place of a string that is missing.
constexpr int32_t kMissingTag = static_cast<int32_t>(Tag("NULL"));
// Counts the first array too; the list in SynchronizedSort has one more place for its terminator.
constexpr int kMaxSynchronizedArrays = 15;

}  // namespace

// ================================================================== storage

VArrayValue::VArrayValue(const VArrayValue& inOther)
    : VValueMultiple(inOther), ISortable(), fElemSize(inOther.fElemSize) {
  // Copy would not do here: it asks GetValueInfo, and a virtual call made while the base is being
  // constructed does not reach the derived class. For an array of objects this brings over only
  // the source's pointers, so the derived class must clone them before either array is destroyed.
  _CopyStorage(inOther);
}

// Frees the block only. A virtual call from here would no longer reach a derived class, so objects
// the block points to must have been released before.
VArrayValue::~VArrayValue() { VMemory::DisposePtr(fData); }

// Resizes the block and zeroes what is added, so that new numbers are 0 and new object pointers
// are null. On failure it returns false and leaves fData and fDataSize as they were.
bool VArrayValue::_SetStorageSize(size_t inBytes) {
  if (inBytes == fDataSize && (inBytes == 0 || fData != nullptr)) return true;
  if (inBytes == 0) {
    VMemory::DisposePtr(fData);
    fData = nullptr;
    fDataSize = 0;
    return true;
  }
  uint8_t* data = fData == nullptr ? static_cast<uint8_t*>(VMemory::NewPtrClear(inBytes, Tag("varr")))
                                   : static_cast<uint8_t*>(VMemory::SetPtrSize(fData, inBytes));
  if (data == nullptr) return false;
  // A fresh block came cleared from NewPtrClear; only a grown one needs its new tail zeroed. From
  // 8 to 20 bytes, bytes 8 to 19 are set to 0.
  if (fData != nullptr && inBytes > fDataSize) std::memset(data + fDataSize, 0, inBytes - fDataSize);
  fData = data;
  fDataSize = inBytes;
  return true;
}

// Gives a newly constructed array its elements. Without memory fCount is left alone, so it does
// not promise places that have no storage. A negative count is taken as 0.
void VArrayValue::_MakeElements(int32_t inCount) {
  if (inCount == 0) return;
  const int32_t count = std::max(inCount, 0);
  if (_SetStorageSize(_StorageSizeFor(count))) fCount = count;
}

// Releases and clears the dropped elements while fCount still covers them, then resizes the block.
// The new count is taken over only once the storage is there; a negative one means 0.
bool VArrayValue::SetCount(int32_t inCount) {
  if (inCount == fCount) return true;
  const int32_t count = std::max(inCount, 0);
  if (count < fCount) {
    DeleteElements(count, fCount - count);
    // The bytes past the count are cleared: a block that cannot shrink must
    // not show them again when the array grows.
    InitElements(count, fCount - count);
  }
  if (!_SetStorageSize(_StorageSizeFor(count))) return false;
  fCount = count;
  return true;
}

// Sets the size in bytes alone; fCount does not follow. A negative size is taken as 0.
bool VArrayValue::SetDataSize(int32_t inBytes) { return _SetStorageSize(static_cast<size_t>(std::max(inBytes, 0))); }

// Opens a gap by growing the array and moving the tail up. With 4 elements, inserting 2 at
// position 2 grows the array to 6, moves 3 elements from index 1 to index 3 and clears indexes 1
// and 2. Position fCount + 1 appends. The limit on inCount keeps the new count from overflowing.
bool VArrayValue::Insert(int32_t inPosition, int32_t inCount) {
  const int32_t oldCount = fCount;
  if (inPosition < 1 || inPosition > oldCount + 1 || inCount < 0 ||
      inCount > std::numeric_limits<int32_t>::max() - oldCount)
    return false;
  if (inCount == 0) return true;
  // Growing comes first because MoveElements checks its target against fCount.
  if (!SetCount(oldCount + inCount)) return false;
  if (oldCount - inPosition >= 0) {
    MoveElements(inPosition - 1, inPosition - 1 + inCount, oldCount - inPosition + 1);
    // The gap still holds the bytes that were moved away. In an array of objects these are
    // pointers now owned by their new places, so they are zeroed, not deleted.
    InitElements(inPosition - 1, inCount);
  }
  return true;
}

// Closes the gap left by the removed elements. With 5 elements, deleting 2 at position 2 releases
// indexes 1 and 2, moves 2 elements from index 3 to index 1, clears indexes 3 and 4 and leaves a
// count of 3. A range that does not fit entirely is ignored, not cut short.
void VArrayValue::Delete(int32_t inPosition, int32_t inCount) {
  if (fData == nullptr || inCount < 1 || inPosition < 1 || inPosition > fCount || inCount > fCount - inPosition + 1)
    return;
  DeleteElements(inPosition - 1, inCount);
  const int32_t after = fCount - (inPosition - 1) - inCount;
  if (after >= 1) MoveElements(inPosition - 1 + inCount, inPosition - 1, after);
  // Must come before the count is lowered, or InitElements would refuse the range. The cleared
  // places held second copies of the moved elements.
  InitElements(fCount - inCount, inCount);
  fCount -= inCount;
  // A failure to shrink can be ignored: the spare bytes are already zero and the count is already
  // right.
  _SetStorageSize(_StorageSizeFor(fCount));
}

// Copies raw bytes and leaves the source places as they are, so the caller must clear whatever it
// does not overwrite. The two ranges may overlap, which is why memmove is used.
void VArrayValue::MoveElements(int32_t inFrom, int32_t inTo, int32_t inCount) {
  if (inFrom < 0 || inTo < 0 || inCount < 1 || inFrom == inTo || inFrom > fCount - inCount || inTo > fCount - inCount)
    return;
  std::memmove(fData + static_cast<size_t>(inTo) * fElemSize, fData + static_cast<size_t>(inFrom) * fElemSize,
               static_cast<size_t>(inCount) * fElemSize);
}

// Zeroes the places without releasing anything; objects in them must have been deleted or moved
// first.
void VArrayValue::InitElements(int32_t inFrom, int32_t inCount) {
  if (fData == nullptr || inFrom < 0 || inCount < 1 || inFrom > fCount - inCount) return;
  std::memset(fData + static_cast<size_t>(inFrom) * fElemSize, 0, static_cast<size_t>(inCount) * fElemSize);
}

// Makes this array a byte copy of the source, element size included. In an array of objects both
// then hold the same pointers, until the caller has cloned them.
bool VArrayValue::_CopyStorage(const VArrayValue& inSource) {
  // Lets SetCount release the old elements while their pointers are still in the block.
  if (fCount > 0) SetCount(0);
  fElemSize = inSource.fElemSize;
  // Without memory the array ends up empty, not with a part of the source.
  if (!_SetStorageSize(inSource.fDataSize)) {
    _SetStorageSize(0);
    fCount = 0;
    return false;
  }
  if (fDataSize > 0) std::memcpy(fData, inSource.fData, fDataSize);
  fCount = inSource.fCount;
  return true;
}

// Returns true for a copy onto itself, which changes nothing, and false for a source of another
// class.
bool VArrayValue::Copy(const VArrayValue& inSource) {
  // The bytes of another class would be taken for this one's elements.
  if (&inSource == this || inSource.GetValueInfo() != GetValueInfo()) return &inSource == this;
  return _CopyStorage(inSource);
}

// =================================================================== sorting

void VArrayValue::Sort(int32_t inFirst, int32_t inLast, bool inDescending) {
  if (inFirst < 1 || inFirst >= inLast || inLast > fCount) return;
  ISortable* list[] = {this, nullptr};
  const uint8_t descending = inDescending ? 1 : 0;
  MultiCriteriaQSort(list, &descending, 1, inFirst - 1, inLast - 1);
}

// Mixes the elements by a fixed pattern of exchanges, so the same count gives the same
// rearrangement each time. The index p goes up by 2 while q goes down by 3 and returns to the last
// element when it would fall below 0. With a b c d e, indexes 0 and 4 are exchanged, then 2 and 1,
// which gives e c b d a. Elements move as raw bytes, so objects only change places.
void VArrayValue::Unsort() {
  if (fCount < 2 || fElemSize == 0) return;
  uint8_t* scratch = static_cast<uint8_t*>(VMemory::NewPtr(fElemSize, Tag("sort")));
  if (scratch == nullptr) return;
  int32_t p = 0, q = fCount - 1;
  do {
    if (p != q) {
      uint8_t* a = fData + static_cast<size_t>(p) * fElemSize;
      uint8_t* b = fData + static_cast<size_t>(q) * fElemSize;
      std::memcpy(scratch, a, fElemSize);
      std::memcpy(a, b, fElemSize);
      std::memcpy(b, scratch, fElemSize);
    }
    q = q - 3 < 0 ? fCount - 1 : q - 3;
    p += 2;
  } while (p < fCount - 1);
  VMemory::DisposePtr(scratch);
}

// Sorts inFirst and applies each of its exchanges to the arrays that follow, so that rows stay
// together. The arguments must end with a null VArrayValue pointer, as nothing else tells where
// they stop unless the limit is reached first.
void VArrayValue::SynchronizedSort(bool inDescending, VArrayValue* inFirst, ...) {
  if (inFirst == nullptr) return;
  ISortable* list[kMaxSynchronizedArrays + 1] = {inFirst};
  uint8_t descending[kMaxSynchronizedArrays];
  // One flag for each place, though only the first is read: the sort below has a single criterion.
  std::fill(std::begin(descending), std::end(descending), inDescending ? 1 : 0);
  int count = 1;
  bool fits = true;
  va_list arguments;
  va_start(arguments, inFirst);
  while (count < kMaxSynchronizedArrays) {
    VArrayValue* follower = va_arg(arguments, VArrayValue*);
    if (follower == nullptr) break;
    // A shorter follower would be exchanged past its end.
    if (follower->GetCount() < inFirst->GetCount()) fits = false;
    list[count++] = follower;
  }
  va_end(arguments);
  list[count] = nullptr;
  // An empty first array gives the range 0 to -1, which the engine turns down at once.
  if (fits) MultiCriteriaQSort(list, descending, 1, 0, inFirst->GetCount() - 1);
}

// ================================================================ appending

int32_t VArrayValue::AppendBoolean(uint8_t inValue) { return _Append(&VValueMultiple::FromBoolean, inValue); }
// Each of these hands _Append the From method that fits the type of its value.
int32_t VArrayValue::AppendByte(int8_t inValue) { return _Append(&VValueMultiple::FromByte, inValue); }
int32_t VArrayValue::AppendWord(int16_t inValue) { return _Append(&VValueMultiple::FromWord, inValue); }
int32_t VArrayValue::AppendLong(int32_t inValue) { return _Append(&VValueMultiple::FromLong, inValue); }
int32_t VArrayValue::AppendLong8(int64_t inValue) { return _Append(&VValueMultiple::FromLong8, inValue); }
int32_t VArrayValue::AppendReal(double inValue) { return _Append(&VValueMultiple::FromReal, inValue); }
int32_t VArrayValue::AppendDuration(const VDuration& inValue) { return _Append(&VValueMultiple::FromDuration, inValue); }
int32_t VArrayValue::AppendTime(const VTime& inValue) { return _Append(&VValueMultiple::FromTime, inValue); }
int32_t VArrayValue::AppendString(const VString& inValue) { return _Append(&VValueMultiple::FromString, inValue); }

// =================================================================== streams

void VArrayValue::_WriteCount(VStream* ioStream, int32_t inParam) const {
  // The readers here do not expect this kind: whoever asked for it must take it from the stream
  // before calling ReadFromStream.
  if (inParam == kStreamKindHeader) ioStream->PutLong(GetValueKind());
  ioStream->PutLong(fCount);
}

// Reads the count and resizes the array to it, so that the caller can fill the places directly.
// outCount stays 0 unless all of it succeeds. An error found before SetCount leaves the old
// elements in place.
VError VArrayValue::_ReadCount(VStream* ioStream, int32_t& outCount) {
  outCount = 0;
  int32_t count = 0;
  if (ioStream->GetLong(count) != VE_OK) return ioStream->GetLastError();
  if (count < 0) return vThrowError(VE_STREAM_BAD_DATA);
  // Compares the bytes that so many elements need at least with what the stream has left, before
  // memory is taken for them. A damaged count thus cannot cause a huge allocation.
  if (_MinStreamBytes(count) > GetStreamBytesLeft(ioStream)) return RefuseStreamCount(ioStream);
  if (!SetCount(count)) return vThrowError(VE_NOT_ENOUGH_MEMORY);
  outCount = count;
  return VE_OK;
}

template <class E>
VError VArrayOfNumbers<E>::WriteToStream(VStream* ioStream, int32_t inParam) const {
  // The size of the element type picks the stream call at compile time. Eight-byte integers,
  // signed or not, go out as int64_t with the same bits; double has to be asked for before them,
  // since it has the same size.
  _WriteCount(ioStream, inParam);
  if constexpr (sizeof(E) == 1)
    ioStream->PutData(fData, static_cast<size_t>(fCount));
  else if constexpr (sizeof(E) == 2)
    ioStream->PutWords(reinterpret_cast<const int16_t*>(fData), fCount);
  else if constexpr (sizeof(E) == 4)
    ioStream->PutLongs(reinterpret_cast<const int32_t*>(fData), fCount);
  else if constexpr (std::is_floating_point_v<E>)
    ioStream->PutReals(reinterpret_cast<const double*>(fData), fCount);
  else
    ioStream->PutLong8s(reinterpret_cast<const int64_t*>(fData), fCount);
  return ioStream->GetLastError();
}

template <class E>
VError VArrayOfNumbers<E>::ReadFromStream(VStream* ioStream, int32_t) {
  int32_t count = 0;
  // The storage for count elements exists from here on, and a count of 0 has emptied the array.
  const VError error = _ReadCount(ioStream, count);
  if (error != VE_OK || count == 0) return error;
  if constexpr (sizeof(E) == 1)
    ioStream->GetData(fData, static_cast<size_t>(count));
  else if constexpr (sizeof(E) == 2)
    ioStream->GetWords(reinterpret_cast<int16_t*>(fData), &count);
  else if constexpr (sizeof(E) == 4)
    ioStream->GetLongs(reinterpret_cast<int32_t*>(fData), &count);
  else if constexpr (std::is_floating_point_v<E>)
    ioStream->GetReals(reinterpret_cast<double*>(fData), &count);
  else
    ioStream->GetLong8s(reinterpret_cast<int64_t*>(fData), &count);
  // After a failed read the array keeps the count announced by the stream, so the caller must look
  // at the error before using the elements.
  return ioStream->GetLastError();
}

// ================================================================== numbers

template <class E>
int32_t VArrayOfNumbers<E>::_Find(E inValue, int32_t inStart, bool inForward, CompareMethod inMethod) const {
  // A start outside the array finds nothing, and neither does an empty array.
  if (fCount == 0 || inStart < 1 || inStart > fCount || fData == nullptr) return -1;
  const E* elements = _Elements();
  // Plain comparisons: a NaN meets none of them.
  switch (inMethod) {
    case CM_GreaterOrEqual:
      return _FindPosition(inStart, inForward, [&](int32_t i) { return elements[i] >= inValue; });
    case CM_Greater:
      return _FindPosition(inStart, inForward, [&](int32_t i) { return elements[i] > inValue; });
    case CM_Equal:
      return _FindPosition(inStart, inForward, [&](int32_t i) { return elements[i] == inValue; });
    case CM_Less:
      return _FindPosition(inStart, inForward, [&](int32_t i) { return elements[i] < inValue; });
    case CM_LessOrEqual:
      return _FindPosition(inStart, inForward, [&](int32_t i) { return elements[i] <= inValue; });
  }
  // A method outside the five above sets no condition, so the start position itself is the answer.
  return inStart;
}

template <class E>
int32_t VArrayOfNumbers<E>::_QuickFind(E inValue) const {
  // Halves the range at each step and therefore needs elements in ascending order. In 2 4 4 9,
  // looking for 9 tries indexes 1, 2 and 3 and returns position 4; looking for 4 hits index 1 and
  // returns 2. Among equal elements the one met first is returned, which need not be the first in
  // the array.
  if (fData == nullptr) return -1;
  const E* elements = _Elements();
  int32_t low = 0, high = fCount - 1;
  while (low <= high) {
    // The sum is taken in 64 bits, as two large indexes could overflow 32.
    const int32_t middle = static_cast<int32_t>((static_cast<int64_t>(low) + high) >> 1);
    if (elements[middle] == inValue) return middle + 1;
    if (elements[middle] > inValue)
      high = middle - 1;
    else
      low = middle + 1;
  }
  return -1;
}

template <class E>
void VArrayOfNumbers<E>::_SortNumbers(int32_t inFirst, int32_t inLast, bool inDescending) {
  // The same limits as in VArrayValue::Sort, but the numbers are compared and exchanged directly,
  // without a virtual call for each step. Positions 2 to 4 become three numbers from index 1.
  if (inFirst < 1 || inFirst >= inLast || inLast > fCount) return;
  QSort(_Elements() + inFirst - 1, inLast - inFirst + 1, inDescending);
}

// The template bodies stand in this source file, so an element type used elsewhere needs its line
// here, or the program does not link.
template class VArrayOfNumbers<int8_t>;
template class VArrayOfNumbers<int16_t>;
template class VArrayOfNumbers<int32_t>;
template class VArrayOfNumbers<int64_t>;
template class VArrayOfNumbers<uint64_t>;
template class VArrayOfNumbers<double>;

template <class E, class V>
E VArrayOfPlainNumbers<E, V>::_Read(const VValueSingle& inValue) {
  // Asks the value for the type of the elements, so any conversion is left to the value's own
  // getter.
  if constexpr (std::is_floating_point_v<E>)
    return inValue.GetReal();
  else if constexpr (sizeof(E) == 1)
    return inValue.GetByte();
  else if constexpr (sizeof(E) == 2)
    return inValue.GetWord();
  else if constexpr (sizeof(E) == 4)
    return inValue.GetLong();
  else
    return inValue.GetLong8();
}

template <class E, class V>
void VArrayOfPlainNumbers<E, V>::GetValue(VValueSingle& outValue, int32_t inPosition) const {
  // The counterpart of _Read: the element is passed on in its own type, and the target decides how
  // to hold it.
  const E element = this->_Get(inPosition);
  if constexpr (std::is_floating_point_v<E>)
    outValue.FromReal(element);
  else if constexpr (sizeof(E) == 1)
    outValue.FromByte(element);
  else if constexpr (sizeof(E) == 2)
    outValue.FromWord(element);
  else if constexpr (sizeof(E) == 4)
    outValue.FromLong(element);
  else
    outValue.FromLong8(element);
}

template <class E, class V>
E VArrayOfPlainNumbers<E, V>::_Min() const {
  // Starts from the largest number of the type, which is also the result for an empty array: 127
  // for int8_t. A NaN compares as not smaller and is passed over.
  E low = std::numeric_limits<E>::max();
  for (int32_t i = 0; i < this->fCount; ++i) low = std::min(low, this->_Elements()[i]);
  return low;
}

template <class E, class V>
E VArrayOfPlainNumbers<E, V>::_Max() const {
  // lowest() and not min(), which for double is the smallest positive number and would hide
  // negative maxima. An empty array returns this start value; a NaN is passed over.
  E high = std::numeric_limits<E>::lowest();
  for (int32_t i = 0; i < this->fCount; ++i) high = std::max(high, this->_Elements()[i]);
  return high;
}

template class VArrayOfPlainNumbers<int8_t, VByte>;
template class VArrayOfPlainNumbers<int16_t, VWord>;
template class VArrayOfPlainNumbers<int32_t, VLong>;
template class VArrayOfPlainNumbers<int64_t, VLong8>;
template class VArrayOfPlainNumbers<double, VReal>;

// ------------------------------------------------------------------- reals

double VArrayReal::GetSum() const {
  double sum = 0.0;
  for (int32_t i = 0; i < fCount; ++i) sum += _Elements()[i];
  return sum;
}

// An empty array has the average 0, which avoids dividing by zero.
double VArrayReal::GetAverage() const { return fCount == 0 ? 0.0 : GetSum() / fCount; }

// Adds up the squared distances from the average, not the squares of the elements. For 1, 2 and 3
// the average is 2 and the result 1 + 0 + 1 = 2. The average is taken once, before the loop, since
// it runs through the whole array itself.
double VArrayReal::GetSquareSum() const {
  const double average = GetAverage();
  double sum = 0.0;
  for (int32_t i = 0; i < fCount; ++i) sum += (_Elements()[i] - average) * (_Elements()[i] - average);
  return sum;
}

double VArrayReal::GetStdDev() const { return fCount == 0 ? 0.0 : GetSquareSum() / fCount; }

// ================================================================= booleans

VArrayBoolean::VArrayBoolean(int32_t inCount) : VArrayValue(0) { _MakeElements(inCount); }

VArrayBoolean::VArrayBoolean(const VArrayBoolean& inOther) : VArrayValue(inOther) {}

// Eight elements share a byte, the lowest bit first: index 10 is bit 2 of byte 1, mask 4. The
// other seven bits are left as they are. The index is not checked here.
void VArrayBoolean::_SetBit(uint8_t* ioData, int32_t inIndex, bool inValue) {
  const uint8_t mask = static_cast<uint8_t>(1u << (inIndex % 8));
  if (inValue)
    ioData[inIndex / 8] |= mask;
  else
    ioData[inIndex / 8] &= static_cast<uint8_t>(~mask);
}

// Resizes before it touches a bit, so a failure leaves the array unchanged.
bool VArrayBoolean::SetCount(int32_t inCount) {
  if (inCount == fCount) return true;
  const int32_t count = std::max(inCount, 0);
  if (!_SetStorageSize(_StorageSizeFor(count))) return false;
  // Bits past a lowered count are cleared, so that growing again shows
  // false there.
  for (int32_t i = count; i < fCount && i / 8 < static_cast<int32_t>(fDataSize); ++i) _SetBit(fData, i, false);
  fCount = count;
  return true;
}

// The steps of VArrayValue::Delete without the release of objects, as bits own nothing. Here too
// the tail is cleared before the count is lowered.
void VArrayBoolean::Delete(int32_t inPosition, int32_t inCount) {
  if (fData == nullptr || inCount < 1 || inPosition < 1 || inPosition > fCount || inCount > fCount - inPosition + 1)
    return;
  const int32_t after = fCount - (inPosition - 1) - inCount;
  if (after >= 1) MoveElements(inPosition - 1 + inCount, inPosition - 1, after);
  InitElements(fCount - inCount, inCount);
  fCount -= inCount;
  _SetStorageSize(_StorageSizeFor(fCount));
}

void VArrayBoolean::MoveElements(int32_t inFrom, int32_t inTo, int32_t inCount) {
  if (inFrom < 0 || inTo < 0 || inCount < 1 || inFrom == inTo || inFrom > fCount - inCount || inTo > fCount - inCount)
    return;
  // Bits cannot be shifted with memmove, so overlapping ranges need the right direction. Moving 3
  // bits from index 0 to index 1 has to begin with the last, or bit 0 would be copied into all the
  // places.
  if (inFrom < inTo) {
    for (int32_t i = inCount - 1; i >= 0; --i) _SetBit(fData, inTo + i, _Bit(fData, inFrom + i));
  } else {
    for (int32_t i = 0; i < inCount; ++i) _SetBit(fData, inTo + i, _Bit(fData, inFrom + i));
  }
}

void VArrayBoolean::InitElements(int32_t inFrom, int32_t inCount) {
  if (fData == nullptr || inFrom < 0 || inCount < 1 || inFrom > fCount - inCount) return;
  // Goes bit by bit because the first and last bytes may hold neighbours outside the range.
  for (int32_t i = inFrom; i < inFrom + inCount; ++i) _SetBit(fData, i, false);
}

void VArrayBoolean::Sort(int32_t inFirst, int32_t inLast, bool inDescending) {
  if (inFirst < 1 || inFirst >= inLast || inLast > fCount) return;
  // A part of the array goes through the general engine, by way of SwapElements and
  // CompareElements.
  if (inFirst != 1 || inLast != fCount) {
    VArrayValue::Sort(inFirst, inLast, inDescending);
    return;
  }
  // The whole array: count the true ones, then lay them out.
  int32_t trues = 0;
  for (int32_t i = 0; i < fCount / 8; ++i) trues += __builtin_popcount(fData[i]);
  // The last byte may be only partly in use, so its bits are counted one at a time. With 10
  // elements, byte 0 is counted whole and then bits 8 and 9.
  for (int32_t i = fCount / 8 * 8; i < fCount; ++i) trues += _Bit(fData, i);
  const int32_t firstTrue = inDescending ? 0 : fCount - trues;
  // The two conditions cannot both be false, so they are equal only inside the block of true
  // elements. With 5 elements of which 2 are true, ascending order puts firstTrue at 3 and sets
  // indexes 3 and 4; descending puts it at 0 and sets 0 and 1.
  for (int32_t i = 0; i < fCount; ++i) _SetBit(fData, i, (i >= firstTrue) == (i < firstTrue + trues));
}

// A position outside the array is ignored.
void VArrayBoolean::FromBoolean(uint8_t inValue, int32_t inPosition) {
  if (ValidIndex(inPosition)) _SetBit(fData, inPosition - 1, inValue != 0);
}

// A position outside the array reads as false, so it cannot be told from a false element.
bool VArrayBoolean::GetBoolean(int32_t inPosition) const {
  return ValidIndex(inPosition) && _Bit(fData, inPosition - 1);
}

// Looks for equality whatever comparison method is given.
int32_t VArrayBoolean::Find(bool inValue, int32_t inStart, bool inForward, CompareMethod) const {
  return _FindPosition(inStart, inForward, [&](int32_t i) { return _Bit(fData, i) == inValue; });
}

int32_t VArrayBoolean::Find(const VValueSingle& inValue, int32_t inStart, bool inForward,
                            CompareMethod inMethod) const {
  return Find(inValue.GetBoolean(), inStart, inForward, inMethod);
}

void VArrayBoolean::FromValue(const VValueSingle& inValue, int32_t inPosition) {
  FromBoolean(inValue.GetBoolean(), inPosition);
}

void VArrayBoolean::GetValue(VValueSingle& outValue, int32_t inPosition) const {
  outValue.FromBoolean(GetBoolean(inPosition));
}

// The caller owns the new value. A position outside the array gives a false one, not a null
// pointer.
VValueSingle* VArrayBoolean::CloneValue(int32_t inPosition) const {
  VBoolean* value = new VBoolean;
  GetValue(*value, inPosition);
  return value;
}

// False sorts before true, here as in CompareElements.
CompareResult VArrayBoolean::CompareTo(const VValueSingle& inValue, bool, int32_t inPosition) const {
  const bool element = GetBoolean(inPosition), value = inValue.GetBoolean();
  return element == value ? CR_EQUAL : (element ? CR_BIGGER : CR_SMALLER);
}

void VArrayBoolean::SwapElements(uint8_t* inData, int inA, int inB) {
  // The bit at inA is kept aside because the next line overwrites it. Equal positions do no harm.
  const bool kept = _Bit(inData, inA);
  _SetBit(inData, inA, _Bit(inData, inB));
  _SetBit(inData, inB, kept);
}

CompareResult VArrayBoolean::CompareElements(uint8_t* inData, int inA, int inB) {
  const bool a = _Bit(inData, inA), b = _Bit(inData, inB);
  return a == b ? CR_EQUAL : (a ? CR_BIGGER : CR_SMALLER);
}

VError VArrayBoolean::WriteToStream(VStream* ioStream, int32_t inParam) const {
  _WriteCount(ioStream, inParam);
  // The bits go out packed, as they lie in memory.
  if (fCount > 0) ioStream->PutData(fData, _StorageSizeFor(fCount));
  return ioStream->GetLastError();
}

VError VArrayBoolean::ReadFromStream(VStream* ioStream, int32_t) {
  int32_t count = 0;
  const VError error = _ReadCount(ioStream, count);
  if (error != VE_OK || count == 0) return error;
  // _ReadCount has already sized the block for count bits, so the bytes are read straight into it.
  ioStream->GetData(fData, _StorageSizeFor(count));
  return ioStream->GetLastError();
}

// ================================================================== objects

template <class T>
void VArrayOfObjects<T>::DeleteElements(int32_t inFrom, int32_t inCount) {
  // Indexes count from 0. The objects are deleted and their places set to null, so that a later
  // release of the same places does nothing. The places stay part of the array; SetCount and
  // Delete remove them afterwards.
  if (fData == nullptr || inFrom < 0 || inCount < 0 || inFrom > fCount - inCount) return;
  T** elements = _Elements();
  for (int32_t i = inFrom; i < inFrom + inCount; ++i) {
    delete elements[i];
    elements[i] = nullptr;
  }
}

// Replaces the pointers taken over in a byte copy with clones of this array's own. Without it both
// arrays would delete the same objects. Missing elements stay missing.
template <class T>
void VArrayOfObjects<T>::_CloneObjects() {
  T** elements = _Elements();
  for (int32_t i = 0; i < fCount; ++i)
    if (elements[i] != nullptr) elements[i] = elements[i]->Clone();
}

template <class T>
bool VArrayOfObjects<T>::Copy(const VArrayValue& inSource) {
  // Must return before the base is asked: it answers true for a copy onto itself, and
  // _CloneObjects would then overwrite the only pointers to the old objects.
  if (&inSource == this) return true;
  if (!VArrayValue::Copy(inSource)) return false;
  _CloneObjects();
  return true;
}

template class VArrayOfObjects<VString>;
template class VArrayOfObjects<VBlob>;

// ------------------------------------------------------------------ strings

void VArrayString::FromString(const VString& inValue, int32_t inPosition) {
  if (!ValidIndex(inPosition)) return;
  VString*& element = _Elements()[inPosition - 1];
  if (element != nullptr)
    element->FromString(inValue);
  else
    element = inValue.Clone();
}

// A missing element, or a position for which GetElement gives none, clears the target, so no
// earlier text is left in it.
void VArrayString::GetString(VString& outValue, int32_t inPosition) const {
  if (const VString* element = GetElement(inPosition))
    outValue.FromString(*element);
  else
    outValue.Clear();
}

int32_t VArrayString::Find(const VString& inValue, int32_t inStart, bool inForward, CompareMethod inMethod) const {
  if (fCount == 0 || inStart < 1 || inStart > fCount || fData == nullptr) return -1;
  // Settled before the search, so that the lambda meets only the five known methods; the start is
  // returned, as in the search for numbers.
  if (inMethod < CM_GreaterOrEqual || inMethod > CM_LessOrEqual) return inStart;
  VString* const* elements = _Elements();
  return _FindPosition(inStart, inForward, [&](int32_t i) {
    // A missing string meets no condition, not even "less".
    if (elements[i] == nullptr) return false;
    if (inMethod == CM_Equal) return elements[i]->EqualToString(inValue, false);
    return MeetsMethod(elements[i]->CompareToString(inValue, false), inMethod);
  });
}

// Converts the value to text once, then searches for that.
int32_t VArrayString::Find(const VValueSingle& inValue, int32_t inStart, bool inForward, CompareMethod inMethod) const {
  VString text;
  inValue.GetString(text);
  return Find(text, inStart, inForward, inMethod);
}

// A binary search, so the strings must be in ascending order. The comparison is seen from the
// value sought: smaller goes left, anything else but equal goes right.
int32_t VArrayString::QuickFind(const VString& inValue) const {
  if (fData == nullptr) return -1;
  VString* const* elements = _Elements();
  int32_t low = 0, high = fCount - 1;
  while (low <= high) {
    const int32_t middle = static_cast<int32_t>((static_cast<int64_t>(low) + high) >> 1);
    // A missing element counts as smaller than any text, which fits an order with the missing ones
    // first. With missing, b, d, looking for a tries b, goes left to the missing one, then right,
    // and ends with -1.
    const CompareResult result = elements[middle] == nullptr ? CR_BIGGER : inValue.CompareTo(*elements[middle], false);
    if (result == CR_EQUAL) return middle + 1;
    if (result == CR_SMALLER)
      high = middle - 1;
    else
      low = middle + 1;
  }
  return -1;
}

// Any kind of value is accepted and stored as its text.
void VArrayString::FromValue(const VValueSingle& inValue, int32_t inPosition) {
  VString text;
  text.FromValue(inValue);
  FromString(text, inPosition);
}

void VArrayString::GetValue(VValueSingle& outValue, int32_t inPosition) const {
  if (const VString* element = GetElement(inPosition))
    outValue.FromString(*element);
  else
    outValue.Clear();
}

// The caller owns the new string; for a missing element it is a cleared one, not a null pointer.
VValueSingle* VArrayString::CloneValue(int32_t inPosition) const {
  VString* value = new VString;
  GetValue(*value, inPosition);
  return value;
}

CompareResult VArrayString::CompareTo(const VValueSingle& inValue, bool inDiacritical, int32_t inPosition) const {
  const VString* element = GetElement(inPosition);
  // A missing string comes before every value, even an empty one.
  if (element == nullptr) return CR_SMALLER;
  VString text;
  inValue.GetString(text);
  return element->CompareToString(text, inDiacritical);
}

CompareResult VArrayString::_CompareObjects(const VString& inA, const VString& inB) const {
  // Compares with the diacritical flag set, whereas Find and QuickFind pass false.
  return inA.CompareToString(inB, true);
}

VError VArrayString::WriteToStream(VStream* ioStream, int32_t inParam) const {
  _WriteCount(ioStream, inParam);
  // Each place takes a tag, and a string follows only after kStringTag, so missing and empty
  // strings stay distinct. Writing stops at the first error.
  for (int32_t i = 0; i < fCount && ioStream->GetLastError() == VE_OK; ++i) {
    const VString* element = _Elements()[i];
    if (element == nullptr) {
      ioStream->PutLong(kMissingTag);
    } else {
      ioStream->PutLong(kStringTag);
      element->WriteToStream(ioStream, 0);
    }
  }
  return ioStream->GetLastError();
}

VError VArrayString::ReadFromStream(VStream* ioStream, int32_t) {
  int32_t count = 0;
  const VError error = _ReadCount(ioStream, count);
  // An error from _ReadCount keeps the loop from starting and is returned at the end.
  for (int32_t i = 0; error == VE_OK && i < count && ioStream->GetLastError() == VE_OK; ++i) {
    VString*& element = _Elements()[i];
    int32_t tag = 0;
    if (ioStream->GetLong(tag) != VE_OK) break;
    if (tag == kStringTag) {
      // SetCount may have kept strings from before the read; they are reused, and only an empty
      // place needs a new one.
      if (element == nullptr) element = new VString;
      element->ReadFromStream(ioStream, 0);
    } else {
      // Any tag but kStringTag means a missing element, so a string left from before has to go.
      delete element;
      element = nullptr;
    }
  }
  return error != VE_OK ? error : ioStream->GetLastError();
}

// -------------------------------------------------------------------- blobs

void VArrayBlob::FromValue(const VValueSingle& inValue, int32_t inPosition) {
  // Only blobs may stand in a blob array.
  const VBlob* blob = dynamic_cast<const VBlob*>(&inValue);
  // A value of another class leaves the element unchanged.
  if (!ValidIndex(inPosition) || blob == nullptr) return;
  VBlob*& element = _Elements()[inPosition - 1];
  // Tries to fill the blob that is there; only when it refuses is it replaced by a clone.
  if (element != nullptr && element->FromValueSameKind(blob)) return;
  // The old blob is deleted only once the clone exists, so a failed clone leaves the element as it
  // was.
  if (VBlob* copy = blob->Clone()) {
    delete element;
    element = copy;
  }
}

void VArrayBlob::GetValue(VValueSingle& outValue, int32_t inPosition) const {
  const VBlob* element = GetElement(inPosition);
  if (element == nullptr)
    outValue.Clear();
  else if (!outValue.FromValueSameKind(element))
    // A target of another kind converts the blob as any value would.
    outValue.FromValue(*element);
}

// Makes a VBlobWithPtr whichever blob class stands in the array, and the caller owns it. A missing
// element gives a cleared blob, not a null pointer.
VValueSingle* VArrayBlob::CloneValue(int32_t inPosition) const {
  VBlobWithPtr* value = new VBlobWithPtr;
  GetValue(*value, inPosition);
  return value;
}

CompareResult VArrayBlob::CompareTo(const VValueSingle& inValue, bool, int32_t inPosition) const {
  const VBlob* element = GetElement(inPosition);
  // As with strings, a missing blob comes before any value.
  return element == nullptr ? CR_SMALLER : element->CompareToSameKind(&inValue, false);
}

CompareResult VArrayBlob::_CompareObjects(const VBlob& inA, const VBlob& inB) const {
  return inA.CompareToSameKind(&inB, false);
}

VError VArrayBlob::WriteToStream(VStream* ioStream, int32_t inParam) const {
  _WriteCount(ioStream, inParam);
  // No tag precedes a blob; a missing one is written as a single zero long.
  for (int32_t i = 0; i < fCount && ioStream->GetLastError() == VE_OK; ++i) {
    if (const VBlob* element = _Elements()[i])
      element->WriteToStream(ioStream, 0);
    else
      ioStream->PutLong(0);
  }
  return ioStream->GetLastError();
}

VError VArrayBlob::ReadFromStream(VStream* ioStream, int32_t) {
  int32_t count = 0;
  const VError error = _ReadCount(ioStream, count);
  for (int32_t i = 0; error == VE_OK && i < count && ioStream->GetLastError() == VE_OK; ++i) {
    VBlob*& element = _Elements()[i];
    // A view of bytes cannot be read into: a blob of its own replaces it.
    if (dynamic_cast<VBlobWithPtr*>(element) == nullptr) {
      // The cast also gives null for a missing element, so each place that is read ends up with a
      // blob object, even one that was missing when written.
      delete element;
      element = new VBlobWithPtr;
    }
    element->ReadFromStream(ioStream, 0);
  }
  return error != VE_OK ? error : ioStream->GetLastError();
}

// =================================================================== images

VArrayImage::VArrayImage(int32_t inCount) : VArrayValue(0) {
  // The count is set only when the pointer list could be made; otherwise the array starts empty.
  const int32_t count = std::max(inCount, 0);
  if (count > 0 && _ReserveImages(static_cast<size_t>(count))) fCount = count;
}

VArrayImage::~VArrayImage() {
  // The images go first, as the list holds the only pointers to them.
  DeleteAllElements();
  VMemory::DisposePtr(fImages);
}

// Ensures room for inCount pointers without changing fCount. The room does not shrink here: a list
// with room for 8 that is asked for 9 gets 12, and asked for 20 gets 20. On failure the old list
// stays in use.
bool VArrayImage::_ReserveImages(size_t inCount) {
  if (inCount <= fImagesRoom) return true;
  // Appends one by one grow the list by half, so that reading stays linear.
  const size_t room = std::max(inCount, fImagesRoom + fImagesRoom / 2);
  const size_t bytes = room * sizeof(VValueSingle*);
  void* list = fImages == nullptr ? VMemory::NewPtr(bytes, Tag("varr")) : VMemory::SetPtrSize(fImages, bytes);
  if (list == nullptr) return false;
  fImages = static_cast<VValueSingle**>(list);
  // Places past the count are always missing elements.
  std::fill(fImages + fImagesRoom, fImages + room, nullptr);
  fImagesRoom = room;
  return true;
}

// Lowering from 5 to 3 deletes positions 4 and 5 and keeps the room of the list. Raising adds
// nothing but null places, which _ReserveImages has prepared. The images are deleted before fCount
// drops, as DeleteElements checks against it.
bool VArrayImage::SetCount(int32_t inCount) {
  const int32_t count = std::max(inCount, 0);
  if (count < fCount)
    DeleteElements(count + 1, fCount - count);
  else if (!_ReserveImages(static_cast<size_t>(count)))
    return false;
  fCount = count;
  return true;
}

bool VArrayImage::Insert(int32_t inPosition, int32_t inCount) {
  if (inPosition < 1 || inPosition > fCount + 1 || inCount < 0 ||
      inCount > std::numeric_limits<int32_t>::max() - fCount)
    return false;
  // Must come before the address is taken, since the list may move when it grows.
  if (!_ReserveImages(static_cast<size_t>(fCount) + static_cast<size_t>(inCount))) return false;
  VValueSingle** at = fImages + (inPosition - 1);
  std::memmove(at + inCount, at, static_cast<size_t>(fCount - (inPosition - 1)) * sizeof(VValueSingle*));
  // These pointers have moved up and are still owned there, so they are overwritten without a
  // delete. With 4 images, inserting 2 at position 2 moves three pointers to index 3 and empties
  // indexes 1 and 2.
  std::fill(at, at + inCount, nullptr);
  fCount += inCount;
  return true;
}

void VArrayImage::Delete(int32_t inPosition, int32_t inCount) {
  if (inCount < 1 || inPosition < 1 || inPosition > fCount || inCount > fCount - inPosition + 1) return;
  DeleteElements(inPosition, inCount);
  VValueSingle** at = fImages + (inPosition - 1);
  const int32_t after = fCount - (inPosition - 1) - inCount;
  std::memmove(at, at + inCount, static_cast<size_t>(after) * sizeof(VValueSingle*));
  // The last places still hold copies of the moved pointers; left there, they would be deleted
  // twice or show again when the array grows. With 5 images, deleting 2 at position 2 moves two
  // pointers to index 1 and empties indexes 3 and 4.
  std::fill(at + after, at + after + inCount, nullptr);
  fCount -= inCount;
}

// Unlike the method of this name for strings and blobs, inFrom is a position from 1. The emptied
// places stay within the count.
void VArrayImage::DeleteElements(int32_t inFrom, int32_t inCount) {
  if (fCount == 0 || inCount < 1 || inFrom < 1 || inFrom > fCount - inCount + 1) return;
  for (int32_t i = inFrom - 1; i < inFrom - 1 + inCount; ++i) {
    delete fImages[i];
    fImages[i] = nullptr;
  }
}

// Empties the array but keeps the pointer list for reuse.
void VArrayImage::DeleteAllElements() {
  DeleteElements(1, fCount);
  fCount = 0;
}

void VArrayImage::FromValue(const VValueSingle& inValue, int32_t inPosition) {
  if (!ValidIndex(inPosition)) return;
  VValueSingle*& element = fImages[inPosition - 1];
  delete element;
  // The array owns a clone; the value passed in stays the caller's.
  element = inValue.Clone();
}

// Hands over only the null and dirty states, not the contents; CloneValue gives a full copy. For a
// missing element or a position outside the array the target is left untouched.
void VArrayImage::GetValue(VValueSingle& outValue, int32_t inPosition) const {
  if (!ValidIndex(inPosition)) return;
  if (const VValueSingle* element = fImages[inPosition - 1]) {
    outValue.SetNull(element->IsNull());
    outValue.SetDirty(element->IsDirty());
  }
}

// The caller owns the clone and must expect a null pointer for a missing element or a position
// outside the array.
VValueSingle* VArrayImage::CloneValue(int32_t inPosition) const {
  if (!ValidIndex(inPosition)) return nullptr;
  const VValueSingle* element = fImages[inPosition - 1];
  return element == nullptr ? nullptr : element->Clone();
}

VError VArrayImage::WriteToStream(VStream* ioStream, int32_t) const {
  // Writes no value kind, whatever parameter is passed.
  ioStream->PutLong(fCount);
  // Fills the place of a missing image, as the reader takes a value for each one counted.
  static const uint8_t kMissing[8] = {};
  for (int32_t i = 0; i < fCount && ioStream->GetLastError() == VE_OK; ++i) {
    const VValueSingle* element = fImages[i];
    if (element != nullptr)
      element->WriteToStream(ioStream, 0);
    else
      ioStream->PutData(kMissing, sizeof(kMissing));
  }
  return ioStream->GetLastError();
}

VError VArrayImage::ReadFromStream(VStream* ioStream, int32_t) {
  // The old images go before anything is read, so a failure leaves at most those read so far.
  DeleteAllElements();
  int32_t count = 0;
  if (ioStream->GetLong(count) != VE_OK) return ioStream->GetLastError();
  if (count == 0) return VE_OK;
  const VValueInfo* info = ValueInfoFromValueKind(VK_IMAGE);
  // Without the kind's descriptor the elements cannot be read, nor skipped.
  if (count < 0 || info == nullptr) return vThrowError(VE_STREAM_BAD_DATA);
  // The list grows with the images actually read, not by the announced count, so a damaged count
  // does not claim memory in advance.
  for (int32_t i = 0; i < count && ioStream->GetLastError() == VE_OK; ++i) {
    VValue* value = info->Generate();
    VValueSingle* single = value != nullptr ? value->IsVValueSingle() : nullptr;
    if (single == nullptr) {
      delete value;
      return vThrowError(VE_STREAM_BAD_DATA);
    }
    if (!_ReserveImages(static_cast<size_t>(fCount) + 1)) {
      // Until it is stored in the list the new value belongs to this method, which must delete it
      // when it gives up.
      delete single;
      return vThrowError(VE_NOT_ENOUGH_MEMORY);
    }
    single->ReadFromStream(ioStream, 0);
    // Stored even if reading it failed, so that the array owns it and will delete it; the loop
    // condition then ends the reading.
    fImages[fCount++] = single;
  }
  return ioStream->GetLastError();
}

}  // namespace qorv
