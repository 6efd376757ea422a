#include "json/VJSONBinaryImporter.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "json/VJSONArray.h"
#include "json/VJSONBinaryForm.h"
#include "json/VJSONClass.h"
#include "json/VJSONClassStore.h"
#include "json/VJSONObject.h"
#include "json/VJSONObjectFactory.h"
#include "json/VJSONPointerResolver.h"
#include "runtime/VErrorBase.h"
#include "values/VLong.h"
#include "values/VValueBag.h"
#include "values/VTime.h"

namespace qorv {

VJSONBinaryImporter::VJSONBinaryImporter(const void* inData, size_t inSize, VJSONStamp* inStamp)
    : fStart(static_cast<const uint8_t*>(inData)),
      fPosition(fStart),
      fEnd(fStart != nullptr ? fStart + inSize : nullptr),
      fStamp(inStamp),
      fBudget(std::max(kBytesFloor, inSize > SIZE_MAX / kBytesPerDataByte ? SIZE_MAX : inSize * kBytesPerDataByte)) {
  if (fStamp != nullptr) fStamp->Retain();
}

VJSONBinaryImporter::~VJSONBinaryImporter() { ReleaseRefCountable(&fStamp); }

VError VJSONBinaryImporter::_Truncated() const { return vThrowError(VE_STREAM_EOF); }

namespace {

// What a block costs besides its bytes: the word of its chunk or of the
// memory manager.
constexpr size_t kBlockOverhead = 16;

}  // namespace

bool VJSONBinaryImporter::_Charge(size_t inBytes) {
  const size_t bytes = inBytes + kBlockOverhead;
  if (bytes > fBudget - std::min(fCharged, fBudget)) {
    fCharged = fBudget;
    return false;
  }
  fCharged += bytes;
  return true;
}

VError VJSONBinaryImporter::_TooLarge() const {
  VErrorBase* error = new VErrorBase(VE_NOT_ENOUGH_MEMORY);
  error->GetBag()->SetAttribute(StaticKey("limit"), VLong8(static_cast<int64_t>(fBudget)));
  _PushRetainedError(error);
  return VE_NOT_ENOUGH_MEMORY;
}

void VJSONBinaryImporter::_GiveStamp(VJSONValue& ioValue) const {
  if (fStamp == nullptr) return;
  if (VJSONObject* object = ioValue.GetObject()) object->SetJSONStamp(fStamp);
  if (VJSONArray* array = ioValue.GetArray()) array->SetJSONStamp(fStamp);
}

namespace {

// Units of the form (little-endian) as a shared text with one count for
// the caller; null for no units, or when the block cannot be had.
UniChar* NewText(const uint8_t* inBytes, size_t inCount) {
  if (inCount == 0) return nullptr;
  if constexpr (std::endian::native == std::endian::little) {
    return VJSONValue::NewSharedText(reinterpret_cast<const UniChar*>(inBytes), static_cast<int32_t>(inCount));
  }
  std::vector<UniChar> units(inCount);
  for (size_t i = 0; i < inCount; ++i) units[i] = LoadLittleEndian<uint16_t>(inBytes + 2 * i);
  return VJSONValue::NewSharedText(units.data(), static_cast<int32_t>(inCount));
}

// The same as a string; a null string when the block cannot be had.
VString ReadUnits(const uint8_t* inBytes, size_t inCount) {
  VString text;
  if (inCount == 0) return text;
  const VInlineString units{static_cast<int32_t>(inCount), NewText(inBytes, inCount), static_cast<int32_t>(inCount)};
  if (units.fString == nullptr) return VString(true);
  text = VString(units);
  VJSONValue::ReleaseSharedText(units);
  return text;
}

}  // namespace

// ====================================================================== values

VError VJSONBinaryImporter::GetValue(VJSONValue& outValue) {
  if (fPosition == nullptr || fPosition >= fEnd) {
    outValue.SetUndefined();
    return VE_OK;
  }
  bool isContainer = false;
  bool isReference = false;
  fAnnounced = 0;
  VError error = _GetValue(outValue, &isContainer, &isReference);
  if (error == VE_OK && isContainer) {
    // References inside resolve against this value as it is built.
    fRoot = outValue;
    error = _GetValueContents(outValue, 1);
    fRoot.SetUndefined();
  }
  // The counts of the names are settled before the value goes out: from
  // then on other tasks may count them too.
  fNames.Clear();
  return error;
}

bool VJSONBinaryImporter::_CanStoreUnconnected(const VJSONContainer* inParent, const VJSONValue& inValue,
                                               bool inIsReference) const {
  if (inIsReference || fStamp != nullptr || inParent->GetGraph() != nullptr || inParent->HasStorageLocker()) return false;
  const VJSONContainer* child = inValue.GetObject() != nullptr ? static_cast<const VJSONContainer*>(inValue.GetObject())
                                                               : inValue.GetArray();
  return child == nullptr || child->GetGraph() == nullptr;
}

VError VJSONBinaryImporter::_GetValue(VJSONValue& ioValue, bool* outIsContainer, bool* outIsReference) {
  *outIsContainer = false;
  *outIsReference = false;
  if (!_Has(1)) return _Truncated();
  const uint8_t tag = *fPosition++;
  switch (tag) {
    case kBinaryReferenceTag: {
      if (!_Has(4)) return _Truncated();
      const uint32_t count = LoadLittleEndian<uint32_t>(fPosition);
      fPosition += 4;
      if (!_Has(size_t{count} * 2)) return _Truncated();
      const uint8_t* units = fPosition;
      fPosition += size_t{count} * 2;
      // The path's units, aligned for reading.
      std::vector<UniChar> path(count);
      for (uint32_t i = 0; i < count; ++i) path[i] = LoadLittleEndian<uint16_t>(units + 2 * i);
      *outIsReference = true;
      return _ResolveReference(path.data(), count, ioValue);
    }
    case JSON_null: ioValue.SetNull(); return VE_OK;
    case JSON_false: ioValue.SetBool(false); return VE_OK;
    case JSON_true: ioValue.SetBool(true); return VE_OK;
    case JSON_undefined: ioValue.SetUndefined(); return VE_OK;
    case JSON_string: {
      if (!_Has(4)) return _Truncated();
      const uint32_t count = LoadLittleEndian<uint32_t>(fPosition);
      fPosition += 4;
      if (!_Has(size_t{count} * 2)) return _Truncated();
      if (count > 0 && !_Charge(size_t{count} * 2)) return _TooLarge();
      UniChar* units = NewText(fPosition, count);
      fPosition += size_t{count} * 2;
      if (units == nullptr && count > 0) return vThrowError(VE_NOT_ENOUGH_MEMORY);
      ioValue.AdoptString(VInlineString{static_cast<int32_t>(count), units, static_cast<int32_t>(count)});
      return VE_OK;
    }
    case JSON_number:
    case JSON_date: {
      // A number cut short is an error, not the value left as it was.
      if (!_Has(8)) return _Truncated();
      const uint64_t bits = LoadLittleEndian<uint64_t>(fPosition);
      fPosition += 8;
      if (tag == JSON_number) {
        double number;
        std::memcpy(&number, &bits, sizeof(number));
        ioValue.SetNumber(number);
      } else {
        VTime time;
        time.FromMilliseconds(static_cast<int64_t>(bits));
        ioValue.SetTime(time);
        // A day far outside the calendar has no packed date that gives it
        // back: refused rather than read as another day.
        if (ioValue.IsDate()) {
          VTime back;
          ioValue.GetTime(back);
          VJSONValue again;
          again.SetTime(back);
          if (again.GetPackedDate() != ioValue.GetPackedDate()) return vThrowError(VE_STREAM_BAD_DATA);
        }
      }
      return VE_OK;
    }
    case JSON_object:
      if (!_Has(2)) return _Truncated();
      if (LoadLittleEndian<uint16_t>(fPosition) == kBinaryUndefinedObject) {
        ioValue.SetUndefined();
        return VE_OK;
      }
      if (!_Charge(sizeof(VJSONObject))) return _TooLarge();
      // In the reader's chunks, as arrays are.
      ioValue.AdoptObject(VJSONObject::_NewWithProperties(nullptr, nullptr, fClassUses.Take(), &fArena));
      _GiveStamp(ioValue);
      *outIsContainer = true;
      return VE_OK;
    case JSON_array: {
      if (!_Has(4)) return _Truncated();
      const uint32_t count = LoadLittleEndian<uint32_t>(fPosition);
      fPosition += 4;
      if (count == kBinaryUndefinedArray) {
        ioValue.SetUndefined();
        return VE_OK;
      }
      // Each element takes at least its tag, and so does each element the
      // open arrays around still announce: a count beyond the bytes left
      // for it is a lie that must not size the array (nested arrays each
      // claiming the whole rest would allocate the data's size squared).
      if (!_Has(count) || static_cast<size_t>(fEnd - fPosition) - count < fAnnounced) return _Truncated();
      fAnnounced += count;
      if (!_Charge(sizeof(VJSONArray) + size_t{count} * sizeof(VJSONValue))) return _TooLarge();
      // In one block with its slots, from the reader's chunks.
      ioValue.AdoptArray(VJSONArray::_NewWithNulls(count, &fArena));
      _GiveStamp(ioValue);
      *outIsContainer = true;
      return VE_OK;
    }
    default: {
      // A tag of a later form: its size counts its own four bytes.
      if (!_Has(4)) return _Truncated();
      const uint32_t size = LoadLittleEndian<uint32_t>(fPosition);
      if (size < 4 || !_Has(size)) return _Truncated();
      fPosition += size;
      return VE_OK;
    }
  }
}

VError VJSONBinaryImporter::_GetValueContents(VJSONValue& ioValue, int inDepth) {
  if (inDepth > kJSONMaxNestingDepth) return vThrowError(VE_JSON_TOO_DEEP);
  if (VJSONObject* object = ioValue.GetObject()) return _GetObjectContents(object, inDepth);
  if (VJSONArray* array = ioValue.GetArray()) return _GetArrayContents(array, inDepth);
  return VE_OK;
}

VError VJSONBinaryImporter::_GetArrayContents(VJSONArray* inArray, int inDepth) {
  if (inArray == nullptr) return _Truncated();
  const size_t count = inArray->GetCount();
  for (size_t i = 0; i < count; ++i) {
    VJSONValue value;
    bool isContainer = false;
    bool isReference = false;
    --fAnnounced;
    VError error = _GetValue(value, &isContainer, &isReference);
    // Stored before its contents are read, so that references inside reach
    // it.
    if (_CanStoreUnconnected(inArray, value, isReference))
      inArray->_SetUnconnectedAt(i, VJSONValue(value));
    else
      inArray->SetAt(i, value);
    if (error == VE_OK && isContainer) error = _GetValueContents(value, inDepth + 1);
    if (error != VE_OK) return error;
  }
  return VE_OK;
}

VError VJSONBinaryImporter::_GetObjectContents(VJSONObject* inObject, int inDepth) {
  if (inObject == nullptr) return _Truncated();
  size_t properties = 0;
  for (;;) {
    if (!_Has(2)) return _Truncated();
    const uint16_t length = LoadLittleEndian<uint16_t>(fPosition);
    fPosition += 2;
    if (length == kBinaryObjectEnd) return VE_OK;
    if (length == kBinaryObjectEndWithPayload) break;
    if (length > kBinaryLongestName) continue;
    if (!_Has(size_t{length} * 2)) return _Truncated();
    // Aligned for hashing, then shared with the earlier names of that text.
    fUnits.resize(length);
    for (size_t i = 0; i < length; ++i) fUnits[i] = LoadLittleEndian<uint16_t>(fPosition + 2 * i);
    fPosition += size_t{length} * 2;
    // The property's name and its slot: the slots grow from 4 by doubling.
    size_t newSlots = properties == 0 ? 4 : properties >= 4 && (properties & (properties - 1)) == 0 ? properties : 0;
    ++properties;
    if (!_Charge(newSlots * sizeof(VJSONObject::Property) + size_t{length} * 2)) return _TooLarge();
    const uint32_t hash = VJSONObject::HashName(fUnits.data(), length);
    const VInlineString name = fNames.Text(fUnits.data(), length, hash);
    if (name.fString == nullptr && length > 0) return vThrowError(VE_NOT_ENOUGH_MEMORY);
    VJSONValue value;
    bool isContainer = false;
    bool isReference = false;
    VError error = _GetValue(value, &isContainer, &isReference);
    if (error != VE_OK) {
      VJSONValue::ReleaseSharedText(name);
      return error;
    }
    if (!value.IsUndefined() && _CanStoreUnconnected(inObject, value, isReference)) {
      inObject->_SetUnconnectedProperty(name, hash, VJSONValue(value));
    } else {
      // An undefined value leaves no property.
      inObject->SetProperty(VString(name), value, nullptr);
      VJSONValue::ReleaseSharedText(name);
    }
    if (isContainer) {
      error = _GetValueContents(value, inDepth + 1);
      if (error != VE_OK) return error;
    }
  }
  if (!_Has(4)) return VE_OK;
  const uint32_t signature = LoadLittleEndian<uint32_t>(fPosition);
  fPosition += 4;
  if (!_Has(8)) return _Truncated();
  const uint64_t size = LoadLittleEndian<uint64_t>(fPosition);
  fPosition += 8;
  if (size > static_cast<uint64_t>(fEnd - fPosition)) return _Truncated();
  if (!_Charge(static_cast<size_t>(size))) return _TooLarge();
  const uint8_t* payload = fPosition;
  fPosition += size;
  if (signature == kBinaryClassSignature) {
    _CreateObjectWithClass(inObject, payload, static_cast<size_t>(size));
    return VE_OK;
  }
  VRefPtr<VJSONObject> classObject;
  VError error = VE_OK;
  IJSONObject* implementation = VJSONObjectFactory::Get()->CreateForSignature(
      inObject, signature, payload, static_cast<size_t>(size), classObject, &error);
  if (implementation != nullptr) inObject->_SetImplementation(implementation);
  if (classObject != nullptr) {
    if (auto* theClass = dynamic_cast<VJSONClass*>(classObject->GetImplementation())) inObject->_SetClass(theClass);
  }
  return error;
}

void VJSONBinaryImporter::_CreateObjectWithClass(VJSONObject* inObject, const uint8_t* inPayload, size_t inSize) {
  // The store's name then the class's name, each a u16 count and units.
  size_t at = 0;
  auto readName = [&](VString& outName) {
    if (inSize - at < 2) return false;
    const uint16_t count = LoadLittleEndian<uint16_t>(inPayload + at);
    at += 2;
    if (count > kBinaryLongestName || (inSize - at) / 2 < count) return false;
    outName = ReadUnits(inPayload + at, count);
    at += size_t{count} * 2;
    return !outName.IsNull();
  };
  VString owner, name;
  if (!readName(owner) || !readName(name) || name.IsEmpty()) return;
  // A class added to a store by its name has no owner's name: it is the
  // process store's.
  if (owner.IsEmpty()) {
    if (const VJSONClassStore* store = VJSONClassStore::GetProcessStore()) owner = store->GetName();
  }
  VJSONObject* classObject = VJSONClassStore::RetainProcessClassObject(owner, name);
  if (classObject == nullptr) return;
  if (auto* theClass = dynamic_cast<VJSONClass*>(classObject->GetImplementation())) {
    inObject->_SetClass(theClass);
    // Read whole: it counts as built by its class.
    inObject->SetConstructionLevel(static_cast<uint32_t>(theClass->GetInheritanceDepth()));
  }
  classObject->Release();
}

VError VJSONBinaryImporter::_ResolveReference(const UniChar* inUnits, size_t inCount, VJSONValue& outValue) {
  // "#", then "/" and a token per step, each taken in the part of the value
  // read so far: what is not there yet (a later part, the reference's own
  // place) is not found.
  VJSONValue current = fRoot;
  bool found = inCount >= 1 && inUnits[0] == '#' && (current.IsObject() || current.IsArray());
  size_t at = 1;
  if (found && at < inCount && inUnits[at] != '/') found = false;
  while (found && at < inCount) {
    const size_t begin = at + 1;
    size_t end = begin;
    while (end < inCount && inUnits[end] != '/') ++end;
    const VString token = VJSONPointerResolver::DecodeToken(inUnits + begin, end - begin);
    at = end;
    if (const VJSONObject* object = current.GetObject()) {
      current = object->GetOwnProperty(token);
    } else if (const VJSONArray* array = current.GetArray()) {
      size_t index = 0;
      found = VJSONPointerResolver::ReadIndex(token, &index) == VE_OK && array->GetAt(index, current);
    } else {
      found = false;
    }
  }
  if (!found || !(current.IsObject() || current.IsArray())) return vThrowError(VE_JSON_POINTER_NOT_FOUND);
  outValue = current;
  return VE_OK;
}

}  // namespace qorv
