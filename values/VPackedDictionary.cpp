#include "values/VPackedDictionary.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "files/VStream.h"
#include "memory_strings/VString.h"
#include "memory_strings/VTextConverters.h"
#include "values/VValueBag.h"
#include "values/VValueSingle.h"

namespace qorv {

namespace {

// A stream whose content contradicts itself: the read fails with this
// error, raised, whatever the stream's own state.
VError RefuseBadData() { return vThrowError(VE_STREAM_BAD_DATA); }

// Room for inExtra more items, growing by half at least: a small
// dictionary fills a handful of blocks, not one per key. Throws bad_alloc.
template <class V>
void MakeRoom(V& ioVector, size_t inExtra, size_t inFirst) {
  const size_t needed = ioVector.size() + inExtra;
  if (needed > ioVector.capacity()) ioVector.reserve(std::max({needed, ioVector.capacity() * 3 / 2, inFirst}));
}

uint16_t ReadUnit(const void* inData) {
  uint16_t unit;
  std::memcpy(&unit, inData, 2);
  return unit;
}

size_t UnitsOfBytes(size_t inBytes) { return (inBytes + 1) / 2; }

}  // namespace

// ===================================================================== keys

StPackedDictionaryKey::StPackedDictionaryKey(const VString& inName) {
  const int length = inName.GetLength();
  const UniChar* units = inName.GetCPointer();
  int ascii = 0;
  while (ascii < length && units[ascii] < 0x80) ++ascii;
  if (ascii == length) {
    // Plain ASCII, the common case, needs no converter.
    fOwned = new char[static_cast<size_t>(length) + 1];
    for (int i = 0; i < length; ++i) fOwned[i] = static_cast<char>(units[i]);
    fOwned[length] = 0;
    fKey = fOwned;
    fLength = static_cast<size_t>(length);
  } else {
    // Room for the worst case, three bytes a unit.
    const size_t room = static_cast<size_t>(length) * 3 + 1;
    char* buffer = new char[room];
    int consumed = 0;
    size_t produced = 0;
    if (VTextConverters::Get()->ConvertFromVString(inName, &consumed, buffer, room - 1, &produced, VTC_UTF_8) &&
        consumed == length) {
      buffer[produced] = 0;
      fOwned = buffer;
      fKey = fOwned;
      fLength = produced;
    } else {
      delete[] buffer;
    }
  }
  fHash = GetHashCode(fKey, fLength);
}

StPackedDictionaryKey::StPackedDictionaryKey(const wchar_t* inName) : StPackedDictionaryKey(VString(inName)) {}

StPackedDictionaryKey::StPackedDictionaryKey(const char* inText, size_t inLength) {
  _Own(inText, inLength);
  fHash = GetHashCode(fKey, fLength);
}

StPackedDictionaryKey::StPackedDictionaryKey(StPackedDictionaryKey&& inOther) noexcept
    : fKey(inOther.fKey), fLength(inOther.fLength), fOwned(inOther.fOwned), fHash(inOther.fHash) {
  inOther.fOwned = nullptr;
  inOther.fKey = "";
  inOther.fLength = 0;
  inOther.fHash = 0;
}

StPackedDictionaryKey& StPackedDictionaryKey::operator=(const StPackedDictionaryKey& inOther) {
  if (this != &inOther) {
    StPackedDictionaryKey copy(inOther);
    *this = std::move(copy);
  }
  return *this;
}

StPackedDictionaryKey& StPackedDictionaryKey::operator=(StPackedDictionaryKey&& inOther) noexcept {
  if (this != &inOther) {
    delete[] fOwned;
    fKey = inOther.fKey;
    fLength = inOther.fLength;
    fOwned = inOther.fOwned;
    fHash = inOther.fHash;
    inOther.fOwned = nullptr;
    inOther.fKey = "";
    inOther.fLength = 0;
    inOther.fHash = 0;
  }
  return *this;
}

void StPackedDictionaryKey::_CopyFrom(const StPackedDictionaryKey& inOther) {
  fHash = inOther.fHash;
  if (inOther.fOwned == nullptr) {
    fKey = inOther.fKey;
    fLength = inOther.fLength;
  } else {
    _Own(inOther.fKey, inOther.fLength);
  }
}

void StPackedDictionaryKey::_Own(const char* inText, size_t inLength) {
  // The terminator is written, not copied: a text cut from a longer one
  // (a path piece, a key of a dictionary) has none of its own.
  fOwned = new char[inLength + 1];
  std::memcpy(fOwned, inText, inLength);
  fOwned[inLength] = 0;
  fKey = fOwned;
  fLength = inLength;
}

bool StPackedDictionaryKey::Equals(const char* inText, size_t inLength) const {
  return inLength == fLength && std::memcmp(inText, fKey, inLength) == 0;
}

void StPackedDictionaryKey::GetName(VString& outName) const { outName.FromBlock(fKey, fLength, VTC_UTF_8); }

// ==================================================================== index

size_t _VHashKeyMap::_ComputeHashVectorSize(size_t inCount) {
  // Each size serves the counts below its bound.
  static constexpr struct {
    uint64_t fBound;
    uint64_t fSize;
  } kSizes[] = {{5, 5},
                {9, 11},
                {18, 23},
                {30, 41},
                {48, 67},
                {77, 113},
                {124, 199},
                {200, 317},
                {323, 521},
                {522, 839},
                {844, 1361},
                {1365, 2207},
                {2208, 3571},
                {3572, 5779},
                {5779, 9349},
                {9350, 15121},
                {15128, 24473},
                {24477, 39607},
                {39604, 64081},
                {64080, 103681},
                {103683, 167759},
                {167762, 271429},
                {271444, 439199},
                {439205, 710641},
                {710648, 1149857},
                {1149852, 1860503},
                {1860499, 3010349},
                {3010350, 4870843},
                {4870848, 7881193},
                {7881197, 12752029},
                {12752044, 20633237},
                {20633240, 33385273},
                {33385283, 54018521},
                {54018522, 87403763},
                {87403804, 141422317},
                {141422325, 228826121},
                {228826128, 370248451},
                {370248452, 599074561},
                {599074579, 969323023},
                {969323030, 1568397599},
                {1568397608, 2537720629},
                {2537720637, 4106118251}};
  for (const auto& entry : kSizes)
    if (entry.fBound > inCount) return static_cast<size_t>(entry.fSize);
  return static_cast<size_t>(kSizes[std::size(kSizes) - 1].fSize);
}

bool _VHashKeyMap::Rebuild(size_t inCount) {
  try {
    fBuckets.assign(_ComputeHashVectorSize(inCount), tag_empty);
    return true;
  } catch (const std::bad_alloc&) {
    fBuckets.clear();
    fBuckets.shrink_to_fit();
    return false;
  }
}

bool _VHashKeyMap::Put(size_t inHash, size_t inSlotIndex) {
  const size_t size = fBuckets.size();
  if (size == 0) return false;
  size_t bucket = inHash % size;
  for (size_t tries = 0; tries < size; ++tries) {
    if (fBuckets[bucket] == tag_empty) {
      fBuckets[bucket] = static_cast<uint32_t>(inSlotIndex);
      return true;
    }
    if (++bucket == size) bucket = 0;
  }
  return false;
}

VError _VHashKeyMap::WriteToStream(VStream* ioStream) const {
  ioStream->PutLong(static_cast<int32_t>(fBuckets.size()));
  ioStream->PutLongs(reinterpret_cast<const int32_t*>(fBuckets.data()), static_cast<int32_t>(fBuckets.size()));
  return ioStream->GetLastError();
}

VError _VHashKeyMap::Rebuild(VStream* ioStream, size_t inSlotCount) {
  fBuckets.clear();
  int32_t count = 0;
  if (ioStream->GetLong(count) != VE_OK) return ioStream->GetLastError();
  if (count < 0) return RefuseBadData();
  if (static_cast<int64_t>(count) * 4 > GetStreamBytesLeft(ioStream)) return RefuseStreamCount(ioStream);
  fBuckets.resize(static_cast<size_t>(count));
  int32_t read = count;
  if (ioStream->GetLongs(reinterpret_cast<int32_t*>(fBuckets.data()), &read) != VE_OK) {
    fBuckets.clear();
    return ioStream->GetLastError();
  }
  for (uint32_t bucket : fBuckets)
    if (bucket != tag_empty && bucket >= inSlotCount) {
      fBuckets.clear();
      return RefuseBadData();
    }
  return VE_OK;
}

// ===================================================================== base

template <class Slot>
StPackedDictionaryKey VPackedDictionary_base<Slot>::GetNthKey(size_t inIndex) const {
  const char* key = fKeys.data() + fSlots[inIndex].fKeyOffset;
  return StPackedDictionaryKey(key + 1, static_cast<uint8_t>(key[0]), StPackedDictionaryKey::borrow);
}

template <class Slot>
void VPackedDictionary_base<Slot>::GetNthKeyName(size_t inIndex, VString& outName) const {
  const char* key = fKeys.data() + fSlots[inIndex].fKeyOffset;
  outName.FromBlock(key + 1, static_cast<uint8_t>(key[0]), VTC_UTF_8);
}

template <class Slot>
bool VPackedDictionary_base<Slot>::_KeyEquals(size_t inIndex, const StPackedDictionaryKey& inKey) const {
  const char* key = fKeys.data() + fSlots[inIndex].fKeyOffset;
  return static_cast<uint8_t>(key[0]) == inKey.GetKeyLength() &&
         std::memcmp(key + 1, inKey.GetKey(), inKey.GetKeyLength()) == 0;
}

template <class Slot>
uint32_t VPackedDictionary_base<Slot>::_HashOfSlot(size_t inIndex) const {
  const char* key = fKeys.data() + fSlots[inIndex].fKeyOffset;
  return StPackedDictionaryKey::GetHashCode(key + 1, static_cast<uint8_t>(key[0]));
}

template <class Slot>
void VPackedDictionary_base<Slot>::_BuildIndexIfNeeded() const {
  if (!fHashMap.IsEmpty() || fSlots.size() < kMinIndexedCount) return;
  if (!fHashMap.Rebuild(fSlots.size())) return;
  for (size_t i = 0; i < fSlots.size(); ++i) fHashMap.Put(_HashOfSlot(i), i);
}

template <class Slot>
size_t VPackedDictionary_base<Slot>::_Find(const StPackedDictionaryKey& inKey) const {
  const size_t count = fSlots.size();
  if (!inKey.IsStorable()) return count;
  _BuildIndexIfNeeded();
  if (fHashMap.IsEmpty()) {
    for (size_t i = 0; i < count; ++i)
      if (_KeyEquals(i, inKey)) return i;
    return count;
  }
  // Keys sharing a home bucket lie in the buckets after it, up to the
  // first empty one: every key was put there in slot order, so the first
  // of equal keys comes first.
  const size_t size = fHashMap.GetSize();
  size_t bucket = inKey.GetHash() % size;
  for (size_t tries = 0; tries < size; ++tries) {
    const uint32_t slot = fHashMap.GetBucket(bucket);
    if (slot == _VHashKeyMap::tag_empty) break;
    if (_KeyEquals(slot, inKey)) return slot;
    if (++bucket == size) bucket = 0;
  }
  return count;
}

template <class Slot>
Slot* VPackedDictionary_base<Slot>::_AppendKeyAndSlot(const StPackedDictionaryKey& inKey, const Slot& inSlot) {
  // A length that does not fit the length byte would garble every key
  // after it.
  if (!inKey.IsStorable()) {
    _ThrowError(VE_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    MakeRoom(fKeys, 1 + inKey.GetKeyLength(), 64);
    MakeRoom(fSlots, 1, 8);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  fKeys.push_back(static_cast<char>(inKey.GetKeyLength()));
  fKeys.insert(fKeys.end(), inKey.GetKey(), inKey.GetKey() + inKey.GetKeyLength());
  fSlots.push_back(inSlot);
  const size_t index = fSlots.size() - 1;
  if (!fHashMap.IsEmpty() && !fHashMap.Put(inKey.GetHash(), index)) {
    // A full index grows; when it cannot, lookups scan.
    if (fHashMap.Rebuild(fSlots.size()))
      for (size_t i = 0; i < fSlots.size(); ++i) fHashMap.Put(_HashOfSlot(i), i);
  }
  return &fSlots.back();
}

template <class Slot>
void VPackedDictionary_base<Slot>::_RemoveKeyAndSlot(size_t inIndex) {
  const uint64_t offset = fSlots[inIndex].fKeyOffset;
  const size_t length = static_cast<uint8_t>(fKeys[offset]) + size_t{1};
  fKeys.erase(fKeys.begin() + static_cast<ptrdiff_t>(offset),
              fKeys.begin() + static_cast<ptrdiff_t>(offset + length));
  fSlots.erase(fSlots.begin() + static_cast<ptrdiff_t>(inIndex));
  for (size_t i = inIndex; i < fSlots.size(); ++i) fSlots[i].fKeyOffset -= length;
  fHashMap.Clear();
}

template <class Slot>
void VPackedDictionary_base<Slot>::_ClearKeys() {
  fKeys.clear();
  fSlots.clear();
  fHashMap.Clear();
}

template <class Slot>
VError VPackedDictionary_base<Slot>::_WriteKeysToStream(VStream* ioStream, bool inWithHash) const {
  if (inWithHash) _BuildIndexIfNeeded();
  ioStream->PutLong(static_cast<int32_t>(fSlots.size()));
  ioStream->PutLong(static_cast<int32_t>(fKeys.size()));
  if (!fKeys.empty()) ioStream->PutData(fKeys.data(), fKeys.size());
  const uint8_t withIndex = inWithHash && !fHashMap.IsEmpty() ? 1 : 0;
  ioStream->PutData(&withIndex, 1);
  if (withIndex) fHashMap.WriteToStream(ioStream);
  return ioStream->GetLastError();
}

template <class Slot>
bool VPackedDictionary_base<Slot>::_IndexFindsEveryKey() const {
  const size_t size = fHashMap.GetSize();
  if (size == 0) return false;
  for (size_t i = 0; i < fSlots.size(); ++i) {
    // The lookup of slot i's key answers the first equal slot on the way
    // from its home bucket: that must be i, or an earlier slot of the same
    // key, which hides i as a lookup without index would.
    const StPackedDictionaryKey key = GetNthKey(i);
    size_t bucket = key.GetHash() % size;
    size_t tries = 0;
    for (; tries < size; ++tries) {
      const uint32_t slot = fHashMap.GetBucket(bucket);
      if (slot == _VHashKeyMap::tag_empty) return false;
      if (slot == i) break;
      if (_KeyEquals(slot, key)) {
        if (slot > i) return false;
        break;
      }
      if (++bucket == size) bucket = 0;
    }
    if (tries == size) return false;
  }
  return true;
}

template <class Slot>
VError VPackedDictionary_base<Slot>::_ReadKeysFromStream(VStream* ioStream) {
  _ClearKeys();
  int32_t count = 0, keysSize = 0;
  ioStream->GetLong(count);
  ioStream->GetLong(keysSize);
  if (ioStream->GetLastError() != VE_OK) return ioStream->GetLastError();
  // Every key takes at least its length byte.
  if (count < 0 || keysSize < 0 || count > keysSize) return RefuseBadData();
  if (keysSize > GetStreamBytesLeft(ioStream)) return RefuseStreamCount(ioStream);
  fKeys.resize(static_cast<size_t>(keysSize));
  if (keysSize > 0 && ioStream->GetData(fKeys.data(), fKeys.size()) != VE_OK) return ioStream->GetLastError();

  // The length bytes must cut the key bytes into exactly count keys.
  fSlots.resize(static_cast<size_t>(count));
  size_t offset = 0;
  for (Slot& slot : fSlots) {
    if (offset >= fKeys.size()) return RefuseBadData();
    slot.fKeyOffset = offset;
    offset += static_cast<uint8_t>(fKeys[offset]) + size_t{1};
  }
  if (offset != fKeys.size()) return RefuseBadData();

  uint8_t withIndex = 0;
  if (ioStream->GetData(&withIndex, 1) != VE_OK) return ioStream->GetLastError();
  if (withIndex == 1) {
    VError error = fHashMap.Rebuild(ioStream, fSlots.size());
    if (error != VE_OK) return error;
    // An index that would miss keys is only advice not taken.
    if (!_IndexFindsEveryKey()) fHashMap.Clear();
  }
  _BuildIndexIfNeeded();
  return VE_OK;
}

template class VPackedDictionary_base<_VPackedDictionary_with_backstore_slot<VPackedValue_VValueSingle>>;
template class VPackedDictionary_base<_VPackedDictionary_slot<VPackedValue_VBagArray>>;

// ================================================================== records

size_t VPackedValue_VValueSingle::GetRecordBytes(const void* inRecord) {
  const uint16_t kind = ReadUnit(inRecord);
  switch (kind) {
    case VK_BOOLEAN:
    case VK_BYTE:
      return 3;
    case VK_WORD:
      return 4;
    case VK_LONG:
      return 6;
    case VK_LONG8:
    case VK_REAL:
    case VK_DURATION:
      return 10;
    default: {
      const VValueInfo* info = VValue::ValueInfoFromValueKind(kind);
      return info == nullptr ? 2 : 2 + info->GetSizeOfValueDataPtr(static_cast<const uint8_t*>(inRecord) + 2);
    }
  }
}

bool VPackedValue_VValueSingle::SaveValueCheckSpace(const VValueSingle& inValue, void* ioRecord) {
  if (GetRecordBytes(ioRecord) != 2 + inValue.GetSpace()) return false;
  SaveValue(inValue, ioRecord);
  return true;
}

void VPackedValue_VValueSingle::SaveValue(const VValueSingle& inValue, void* outRecord) {
  const uint16_t kind = inValue.GetValueInfo()->GetTrueKind();
  std::memcpy(outRecord, &kind, 2);
  inValue.WriteToPtr(static_cast<uint8_t*>(outRecord) + 2);
}

VValueSingle* VPackedValue_VValueSingle::LoadValue(const void* inRecord) {
  const VValueInfo* info = VValue::ValueInfoFromValueKind(ReadUnit(inRecord));
  if (info == nullptr) return nullptr;
  VValue* value = info->LoadFromPtr(static_cast<const uint8_t*>(inRecord) + 2, false);
  // Kinds of bags and arrays have descriptors too, but no scalar value.
  VValueSingle* single = value != nullptr ? value->IsVValueSingle() : nullptr;
  if (single == nullptr) delete value;
  return single;
}

// =============================================================== attributes

using VAttributes = VPackedDictionary_with_backstore<VPackedValue_VValueSingle>;

VAttributes::~VPackedDictionary_with_backstore() { _DeleteValues(); }

void VAttributes::_DeleteValues() {
  for (Slot& slot : fSlots) {
    delete slot.fValue;
    slot.fValue = nullptr;
  }
}

VAttributes& VAttributes::operator=(const VPackedDictionary_with_backstore& inOther) {
  if (this == &inOther) return *this;
  if (inOther.fPackNeeded) {
    inOther._Pack();
    inOther.fPackNeeded = false;
  }
  _DeleteValues();
  fKeys = inOther.fKeys;
  fSlots = inOther.fSlots;
  for (Slot& slot : fSlots) slot.fValue = nullptr;
  fHashMap = inOther.fHashMap;
  fBackstore = inOther.fBackstore;
  fPackNeeded = false;
  return *this;
}

void VAttributes::Destroy() {
  _DeleteValues();
  _ClearKeys();
  fBackstore.clear();
  fPackNeeded = false;
}

bool VAttributes::GetValue(const StPackedDictionaryKey& inKey, VValueSingle& outValue) const {
  const size_t index = _Find(inKey);
  if (index == fSlots.size()) return false;
  const Slot& slot = fSlots[index];
  if (slot.fValue == nullptr) {
    const uint16_t* record = _Record(slot);
    const VValueInfo* info = VValue::ValueInfoFromValueKind(record[0]);
    if (info == nullptr) return true;
    if (outValue.GetValueInfo()->GetTrueKind() == record[0]) {
      // A blob's flat form of no bytes leaves the blob as it was: the
      // attribute's empty blob must not read as the target's old bytes.
      if (record[0] == VK_BLOB) outValue.Clear();
      outValue.LoadFromPtr(record + 1, false);
      return true;
    }
    slot.fValue = VPackedValue_VValueSingle::LoadValue(record);
    if (slot.fValue == nullptr) return true;
  }
  slot.fValue->GetValue(outValue);
  return true;
}

const VValueSingle* VAttributes::GetNthValue(size_t inIndex) const {
  const Slot& slot = fSlots[inIndex];
  if (slot.fValue == nullptr) slot.fValue = VPackedValue_VValueSingle::LoadValue(_Record(slot));
  return slot.fValue;
}

const VValueSingle* VAttributes::GetValuePtr(const StPackedDictionaryKey& inKey) const {
  const size_t index = _Find(inKey);
  return index == fSlots.size() ? nullptr : GetNthValue(index);
}

VValueSingle* VAttributes::_GetValueForChange(const StPackedDictionaryKey& inKey) {
  const size_t index = _Find(inKey);
  if (index == fSlots.size()) return nullptr;
  VValueSingle* value = const_cast<VValueSingle*>(GetNthValue(index));
  if (value != nullptr) fPackNeeded = true;
  return value;
}

bool VAttributes::SetExistingValue(const StPackedDictionaryKey& inKey, const VValueSingle& inValue) {
  const size_t index = _Find(inKey);
  if (index == fSlots.size()) return false;
  Slot& slot = fSlots[index];
  if (slot.fValue == nullptr) {
    if (VPackedValue_VValueSingle::SaveValueCheckSpace(inValue, _Record(slot))) return true;
  } else if (slot.fValue == &inValue) {
    fPackNeeded = true;
    return true;
  } else if (slot.fValue->GetValueInfo()->GetTrueKind() == inValue.GetValueInfo()->GetTrueKind() &&
             slot.fValue->FromValueSameKind(&inValue)) {
    // Two classes of one kind (a blob and a view of bytes) may not copy
    // each other: the value is then cloned below.
    fPackNeeded = true;
    return true;
  }
  if (VValueSingle* copy = inValue.Clone()) {
    delete slot.fValue;
    slot.fValue = copy;
    fPackNeeded = true;
  }
  return true;
}

bool VAttributes::Append(const StPackedDictionaryKey& inKey, const VValueSingle& inValue) {
  const size_t units = (inValue.GetSpace() + 3) / 2;
  const size_t recordIndex = fBackstore.size();
  try {
    MakeRoom(fBackstore, units, 32);
    fBackstore.resize(recordIndex + units);
  } catch (const std::bad_alloc&) {
    return false;
  }
  Slot slot;
  slot.fKeyOffset = fKeys.size();
  slot.fRecordIndex = recordIndex;
  if (_AppendKeyAndSlot(inKey, slot) == nullptr) {
    fBackstore.resize(recordIndex);
    return false;
  }
  VPackedValue_VValueSingle::SaveValue(inValue, fBackstore.data() + recordIndex);
  return true;
}

void VAttributes::Clear(const StPackedDictionaryKey& inKey) {
  const size_t index = _Find(inKey);
  if (index == fSlots.size()) return;
  delete fSlots[index].fValue;
  fSlots[index].fValue = nullptr;
  const uint64_t begin = fSlots[index].fRecordIndex;
  const uint64_t end = index + 1 < fSlots.size() ? fSlots[index + 1].fRecordIndex : fBackstore.size();
  fBackstore.erase(fBackstore.begin() + static_cast<ptrdiff_t>(begin),
                   fBackstore.begin() + static_cast<ptrdiff_t>(end));
  for (size_t i = index + 1; i < fSlots.size(); ++i) fSlots[i].fRecordIndex -= end - begin;
  _RemoveKeyAndSlot(index);
}

void VAttributes::_Pack() const {
  bool fits = true;
  for (const Slot& slot : fSlots)
    if (slot.fValue != nullptr && !VPackedValue_VValueSingle::SaveValueCheckSpace(*slot.fValue, _Record(slot))) {
      fits = false;
      break;
    }
  if (fits) return;

  std::vector<uint16_t> packed;
  try {
    packed.reserve(fBackstore.size());
    std::vector<uint64_t> indexes(fSlots.size());
    for (size_t i = 0; i < fSlots.size(); ++i) {
      const Slot& slot = fSlots[i];
      const size_t at = packed.size();
      indexes[i] = at;
      if (slot.fValue != nullptr) {
        packed.resize(at + (slot.fValue->GetSpace() + 3) / 2);
        VPackedValue_VValueSingle::SaveValue(*slot.fValue, packed.data() + at);
      } else {
        const uint16_t* record = _Record(slot);
        const size_t bytes = VPackedValue_VValueSingle::GetRecordBytes(record);
        packed.resize(at + UnitsOfBytes(bytes));
        std::memcpy(packed.data() + at, record, bytes);
      }
    }
    for (size_t i = 0; i < fSlots.size(); ++i) fSlots[i].fRecordIndex = indexes[i];
  } catch (const std::bad_alloc&) {
    // The old records stay, with the values kept beside them.
    return;
  }
  fBackstore.swap(packed);
}

VError VAttributes::WriteToStream(VStream* ioStream, bool inWithHash) const {
  if (fPackNeeded) {
    _Pack();
    fPackNeeded = false;
  }
  _WriteKeysToStream(ioStream, inWithHash);
  ioStream->PutLong(static_cast<int32_t>(fBackstore.size()));
  if (fBackstore.empty()) return ioStream->GetLastError();
  if (!ioStream->NeedSwap()) {
    ioStream->PutData(fBackstore.data(), fBackstore.size() * 2);
    return ioStream->GetLastError();
  }
  // Records turn to the stream's order in a copy: the dictionary stays
  // readable while it is written.
  std::vector<uint16_t> swapped(fBackstore);
  for (const Slot& slot : fSlots) {
    uint16_t* record = swapped.data() + slot.fRecordIndex;
    const VValueInfo* info = VValue::ValueInfoFromValueKind(record[0]);
    record[0] = __builtin_bswap16(record[0]);
    if (info != nullptr) info->ByteSwapPtr(record + 1, true);
  }
  ioStream->PutData(swapped.data(), swapped.size() * 2);
  return ioStream->GetLastError();
}

bool VAttributes::_WalkReadRecords(bool inSwap) {
  const size_t total = fBackstore.size() * 2;
  size_t at = 0;  // in bytes
  for (Slot& slot : fSlots) {
    if (total - at < 2) return false;
    uint8_t* record = reinterpret_cast<uint8_t*>(fBackstore.data()) + at;
    uint16_t kind = ReadUnit(record);
    if (inSwap) {
      kind = __builtin_bswap16(kind);
      std::memcpy(record, &kind, 2);
    }
    // The size comes from a zeroed copy of the flat form's start: no
    // descriptor reads past the backstore. Flat forms whose size varies
    // begin with their 32-bit count, which is turned around first when the
    // stream swaps.
    uint8_t head[2 + 16] = {};
    std::memcpy(head, record, std::min<size_t>(sizeof(head), total - at));
    if (inSwap) std::reverse(head + 2, head + 6);
    const size_t bytes = VPackedValue_VValueSingle::GetRecordBytes(head);
    if (bytes > total - at) return false;
    if (inSwap)
      if (const VValueInfo* info = VValue::ValueInfoFromValueKind(kind)) info->ByteSwapPtr(record + 2, false);
    slot.fRecordIndex = at / 2;
    slot.fValue = nullptr;
    at += UnitsOfBytes(bytes) * 2;
  }
  return true;
}

VError VAttributes::ReadFromStream(VStream* ioStream) {
  Destroy();
  if (ioStream->GetLastError() != VE_OK) return ioStream->GetLastError();
  VError error = _ReadKeysFromStream(ioStream);
  if (error == VE_OK) {
    int32_t units = 0;
    ioStream->GetLong(units);
    error = ioStream->GetLastError();
    if (error == VE_OK && units < 0) error = RefuseBadData();
    if (error == VE_OK && static_cast<int64_t>(units) * 2 > GetStreamBytesLeft(ioStream))
      error = RefuseStreamCount(ioStream);
    if (error == VE_OK) {
      fBackstore.resize(static_cast<size_t>(units));
      if (units > 0) error = ioStream->GetData(fBackstore.data(), fBackstore.size() * 2);
    }
    if (error == VE_OK && !_WalkReadRecords(ioStream->NeedSwap())) error = RefuseBadData();
  }
  if (error != VE_OK) Destroy();
  return error;
}

// ================================================================= elements

using VElements = VPackedDictionary<VPackedValue_VBagArray>;

VElements::VPackedDictionary(const VPackedDictionary& inOther) : VPackedDictionary_base(inOther) {
  fHashMap.Clear();
  // A key may hold no list: its copy holds none either.
  for (Slot& slot : fSlots)
    if (slot.fList != nullptr) slot.fList = new VBagArray(*slot.fList);
}

VElements::~VPackedDictionary() { Destroy(); }

void VElements::Destroy() {
  for (Slot& slot : fSlots) ReleaseRefCountable(&slot.fList);
  _ClearKeys();
}

VBagArray* VElements::GetValue(const StPackedDictionaryKey& inKey) const {
  const size_t index = _Find(inKey);
  return index == fSlots.size() ? nullptr : fSlots[index].fList;
}

bool VElements::SetValue(const StPackedDictionaryKey& inKey, VBagArray* inList) {
  size_t index = _Find(inKey);
  if (index == fSlots.size()) {
    Slot slot;
    slot.fKeyOffset = fKeys.size();
    if (_AppendKeyAndSlot(inKey, slot) == nullptr) return false;
  }
  Slot& slot = fSlots[index];
  if (slot.fList == inList) return true;
  if (inList != nullptr) inList->Retain();
  VBagArray* old = slot.fList;
  slot.fList = inList;
  if (old != nullptr) old->Release();
  return true;
}

void VElements::Clear(const StPackedDictionaryKey& inKey) {
  const size_t index = _Find(inKey);
  if (index == fSlots.size()) return;
  VBagArray* list = fSlots[index].fList;
  _RemoveKeyAndSlot(index);
  if (list != nullptr) list->Release();
}

VError VElements::ReadFromStream(VStream* ioStream, int inDepth) {
  Destroy();
  if (ioStream->GetLastError() != VE_OK) return ioStream->GetLastError();
  VError error = _ReadKeysFromStream(ioStream);
  for (size_t i = 0; error == VE_OK && i < fSlots.size(); ++i) {
    fSlots[i].fList = new VBagArray;
    error = fSlots[i].fList->_ReadFromStreamMinimal(ioStream, inDepth);
  }
  if (error != VE_OK) Destroy();
  return error;
}

}  // namespace qorv
