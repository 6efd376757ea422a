/*
 * Turns a JSON value into tagged little-endian bytes appended to the caller's buffer. The public
 * calls set fBuffer and start a recursion in which _StreamValue hands containers to _StreamObject
 * or _StreamArray, and these hand their members back to it. Each container first passes
 * _StreamReference, which records its place in fParts and, when it could be met again, in
 * fWritten; a second meeting writes the path of the first instead of the contents, and this also
 * ends cycles. The parts hold bare pointers to property names, so those names must stay in place
 * while paths can still be built.
 */
#include "json/VJSONBinaryWriter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "json/VJSONArray.h"
#include "json/VJSONBinaryForm.h"
#include "json/VJSONClass.h"
#include "json/VJSONObject.h"
#include "json/VJSONPropertyIterator.h"
#include "runtime/VTaskMgr.h"
#include "values/VTime.h"

namespace qorv {

namespace {

// Less stack than this left and no object is entered.
constexpr size_t kLeastFreeStack = 10240;

}  // namespace

// ====================================================================== bytes

bool VJSONBinaryWriter::_Put(const void* inBytes, size_t inSize) {
  // The buffer grows just when the new end passes its allocated size. On a failed enlargement
  // nothing is copied and the data size stays as it was.
  Buffer& buffer = *fBuffer;
  const size_t end = buffer.GetDataSize() + inSize;
  if (end > buffer.GetAllocatedSize() && !buffer._EnlargeAmortized(end)) return false;
  // The bytes go behind the current data, into memory already allocated, and the data size moves
  // over them afterwards.
  std::memcpy(static_cast<char*>(buffer.GetDataPtr()) + buffer.GetDataSize(), inBytes, inSize);
  return buffer.SetDataSize(end);
}

// The low byte goes first on every machine: 0x1234 is put as 34 12.
bool VJSONBinaryWriter::_PutU16(uint16_t inNumber) {
  uint8_t bytes[2];
  StoreLittleEndian(bytes, inNumber);
  return _Put(bytes, sizeof(bytes));
}

bool VJSONBinaryWriter::_PutU32(uint32_t inNumber) {
  uint8_t bytes[4];
  StoreLittleEndian(bytes, inNumber);
  return _Put(bytes, sizeof(bytes));
}

bool VJSONBinaryWriter::_PutU64(uint64_t inNumber) {
  uint8_t bytes[8];
  StoreLittleEndian(bytes, inNumber);
  return _Put(bytes, sizeof(bytes));
}

bool VJSONBinaryWriter::_PutUnits(const UniChar* inUnits, size_t inCount) {
  if (inCount == 0) return true;
  // On a little-endian machine the units already lie in memory as the form wants them, so they go
  // out in one copy; otherwise each is put by itself.
  if constexpr (std::endian::native == std::endian::little) return _Put(inUnits, inCount * sizeof(UniChar));
  for (size_t i = 0; i < inCount; ++i)
    if (!_PutU16(inUnits[i])) return false;
  return true;
}

// ====================================================================== paths

void VJSONBinaryWriter::BuildPathPointerString(const std::vector<PathPart>& inParts, int32_t inPart, VString& outPath) {
  // Follows fParent from the part up to the root, which is left out, then writes the steps in
  // reverse. With part 0 the root, part 1 its property "a/b" and part 2 the element 2 of that, the
  // chain is 2, 1 and the path "#/a~1b/2". The root alone gives "#".
  std::vector<int32_t> chain;
  for (int32_t part = inPart; part >= 0 && inParts[static_cast<size_t>(part)].fParent >= 0;
       part = inParts[static_cast<size_t>(part)].fParent)
    chain.push_back(part);
  outPath.FromCString("#");
  for (auto step = chain.rbegin(); step != chain.rend(); ++step) {
    const PathPart& part = inParts[static_cast<size_t>(*step)];
    outPath.AppendUniChar('/');
    if (part.fIsIndex) {
      outPath.AppendLong8(static_cast<int64_t>(part.fIndex));
      continue;
    }
    const UniChar* units = part.fName;
    for (int32_t i = 0; i < part.fNameLength; ++i) {
      // '~' and '/' would be read as an escape and a step, so they are escaped. Each unit is
      // looked at once, so the '~' of an escape just written is not escaped again.
      if (units[i] == '~') {
        outPath.AppendCString("~0");
      } else if (units[i] == '/') {
        outPath.AppendCString("~1");
      } else {
        outPath.AppendUniChar(units[i]);
      }
    }
  }
}

// True when the container is dealt with: a reference was written, or failed to be, and outError
// tells which. False when the caller must write the contents; outPart is then the container's
// index in fParts, to be passed on as the parent of its members, and outError is left alone.
bool VJSONBinaryWriter::_StreamReference(const VJSONContainer* inContainer, int32_t inParent,
                                         const VInlineString* inName, uint32_t inIndex, int32_t* outPart,
                                         VError* outError) {
  const auto part = static_cast<int32_t>(fParts.size());
  // A container held once, outside any shared graph, has one way to it:
  // it cannot be met again, so it needs no entry in the record.
  const bool once = inContainer->GetRefCount() == 1 && !inContainer->IsSharedGraph();
  // Such a container still gets its part below, because the paths of containers inside it lead
  // through it.
  if (!once) {
    // Looks up and records in one step. The number stored is the index that the push below will
    // give the part, so nothing may be pushed to fParts in between.
    const auto [found, added] = fWritten.try_emplace(inContainer, part);
    if (!added) {
      VString path;
      BuildPathPointerString(fParts, found->second, path);
      // The tag, a count of units and the units: "#/a" becomes FF, 03 00 00 00 and six bytes of
      // text.
      const bool written = _PutByte(kBinaryReferenceTag) && _PutU32(static_cast<uint32_t>(path.GetLength())) &&
                           _PutUnits(path.GetCPointer(), static_cast<size_t>(path.GetLength()));
      *outError = written ? VE_OK : vThrowError(VE_NOT_ENOUGH_MEMORY);
      return true;
    }
  }
  // Recorded before the contents, so that the container met again inside
  // itself is written as a reference to its own path.
  if (inName != nullptr)
    fParts.push_back(PathPart{inParent, inName->fString, inName->fString != nullptr ? inName->fLength : 0, 0, false});
  else
    fParts.push_back(PathPart{inParent, nullptr, 0, inIndex, true});
  *outPart = part;
  return false;
}

// ====================================================================== values

VError VJSONBinaryWriter::StreamValue(const VJSONValue& inValue, Buffer& ioBuffer) {
  // Parent -1 marks the root, whose name and index then never show in a path. After an error the
  // bytes put so far remain in the buffer.
  fBuffer = &ioBuffer;
  return _StreamValue(inValue, -1, nullptr, 0, 0);
}

VError VJSONBinaryWriter::StreamObject(const VJSONObject* inObject, Buffer& ioBuffer) {
  fBuffer = &ioBuffer;
  return _StreamObject(inObject, -1, nullptr, 0, 0);
}

VError VJSONBinaryWriter::StreamArray(const VJSONArray* inArray, Buffer& ioBuffer) {
  fBuffer = &ioBuffer;
  return _StreamArray(inArray, -1, nullptr, 0, 0);
}

VError VJSONBinaryWriter::_StreamValue(const VJSONValue& inValue, int32_t inParent, const VInlineString* inName,
                                       uint32_t inIndex, int inDepth) {
  bool written = true;
  switch (inValue.GetType()) {
    case JSON_null:
    case JSON_false:
    case JSON_true:
    // The type's own number is the tag, and these four have no body.
    case JSON_undefined: written = _PutByte(static_cast<uint8_t>(inValue.GetType())); break;
    case JSON_string: {
      const VInlineString& text = inValue.GetInlineString();
      // A null text counts as empty whatever its length field says: the tag and a count of 0.
      const auto count = static_cast<size_t>(text.fString != nullptr ? text.fLength : 0);
      written = _PutByte(JSON_string) && _PutU32(static_cast<uint32_t>(count)) && _PutUnits(text.fString, count);
      break;
    }
    case JSON_number: {
      const double number = inValue.GetNumber();
      uint64_t bits;
      // The bits are copied, not converted, so nothing is rounded: 1.0 is put as 00 00 00 00 00 00
      // F0 3F.
      std::memcpy(&bits, &number, sizeof(bits));
      written = _PutByte(JSON_number) && _PutU64(bits);
      break;
    }
    case JSON_date: {
      VTime time;
      inValue.GetTime(time);
      // The cast keeps the bits of a negative count of milliseconds, and the reader casts them
      // back to a signed number.
      written = _PutByte(JSON_date) && _PutU64(static_cast<uint64_t>(time.GetMilliseconds()));
      break;
    }
    case JSON_object: return _StreamObject(inValue.GetObject(), inParent, inName, inIndex, inDepth);
    case JSON_array: return _StreamArray(inValue.GetArray(), inParent, inName, inIndex, inDepth);
    default: break;
  }
  return written ? VE_OK : vThrowError(VE_NOT_ENOUGH_MEMORY);
}

VError VJSONBinaryWriter::_StreamArray(const VJSONArray* inArray, int32_t inParent, const VInlineString* inName,
                                       uint32_t inIndex, int inDepth) {
  if (inArray == nullptr) return _PutByte(JSON_null) ? VE_OK : vThrowError(VE_NOT_ENOUGH_MEMORY);
  int32_t part = -1;
  VError referenced = VE_OK;
  // Asked before the depth is checked, so a container already recorded can be referred to at any
  // depth and a cycle ends here, not at the bound.
  if (_StreamReference(inArray, inParent, inName, inIndex, &part, &referenced)) return referenced;
  // The root has depth 0, so the deepest array let through has depth kJSONMaxNestingDepth - 1. The
  // reader counts the root as 1 and accepts the same level.
  if (inDepth >= kJSONMaxNestingDepth) return vThrowError(VE_JSON_TOO_DEEP);
  // A shared array is copied under its lock; a private one read in place.
  std::vector<VJSONValue> copies;
  if (inArray->IsSharedGraph()) inArray->GetValues(copies);
  const std::span<const VJSONValue> values = inArray->IsSharedGraph() ? std::span<const VJSONValue>(copies) : inArray->_GetValues();
  // The count is taken from the span the loop walks, so for a shared array it matches the elements
  // even if another task changes the array meanwhile.
  if (!_PutByte(JSON_array) || !_PutU32(static_cast<uint32_t>(values.size()))) return vThrowError(VE_NOT_ENOUGH_MEMORY);
  for (size_t i = 0; i < values.size(); ++i) {
    const VError error = _StreamValue(values[i], part, nullptr, static_cast<uint32_t>(i), inDepth + 1);
    if (error != VE_OK) return error;
  }
  return VE_OK;
}

VError VJSONBinaryWriter::_StreamObject(const VJSONObject* inObject, int32_t inParent, const VInlineString* inName,
                                        uint32_t inIndex, int inDepth) {
  if (inObject == nullptr) return _PutByte(JSON_null) ? VE_OK : vThrowError(VE_NOT_ENOUGH_MEMORY);
  IJSONObject* implementation = inObject->GetImplementation();
  if (implementation != nullptr) {
    // The implementation may stand for another value.
    VJSONValue value(const_cast<VJSONObject*>(inObject));
    implementation->IJSON_GetValueToWriteToBuffer(value);
    // Counted as a level, so that implementations standing for each other
    // without end meet the nesting bound.
    if (value.GetObject() != inObject) {
      if (inDepth >= kJSONMaxNestingDepth) return vThrowError(VE_JSON_TOO_DEEP);
      // The other value takes over the parent, name and index, so paths lead to it as if it stood
      // in the object itself. The object it replaces is not recorded, as this comes before
      // _StreamReference.
      return _StreamValue(value, inParent, inName, inIndex, inDepth + 1);
    }
  }
  int32_t part = -1;
  VError referenced = VE_OK;
  if (_StreamReference(inObject, inParent, inName, inIndex, &part, &referenced)) return referenced;
  // The free stack is checked as well as the depth, so on a small stack an object can be refused
  // with the same error well before the nesting bound.
  if (inDepth >= kJSONMaxNestingDepth || VTaskMgr::GetCurrentFreeStackSize() < kLeastFreeStack)
    return vThrowError(VE_JSON_TOO_DEEP);
  // Zero means that the implementation adds no payload of its own: the object then ends with the
  // plain mark or with its class's names.
  const uint32_t signature = implementation != nullptr ? implementation->IJSON_GetBinarySignature() : 0;
  if (!_PutByte(JSON_object)) return vThrowError(VE_NOT_ENOUGH_MEMORY);
  for (VJSONPropertyConstOrderedIterator it(inObject, signature != 0 ? 3 : 2); it.IsValid(); it.Next()) {
    const VJSONObject::Property* own = it.GetOwnProperty();
    VError error = VE_OK;
    if (own != nullptr) {
      // An own property as it is stored: its name's units, its value.
      const VInlineString& name = own->fName;
      const auto length = static_cast<size_t>(name.fString != nullptr ? name.fLength : 0);
      // A longer length would be taken by the reader as a mark instead of a name.
      if (length > static_cast<size_t>(kBinaryLongestName)) return vThrowError(VE_INVALID_PARAMETER);
      if (!_PutU16(static_cast<uint16_t>(length)) || !_PutUnits(name.fString, length))
        return vThrowError(VE_NOT_ENOUGH_MEMORY);
      error = _StreamValue(own->fValue, part, &name, 0, inDepth + 1);
    } else {
      // A name the implementation gives: kept while the writer lives.
      const VString& name = fNames.emplace_back(it.GetName());
      if (name.GetLength() > kBinaryLongestName) return vThrowError(VE_INVALID_PARAMETER);
      if (!_PutU16(static_cast<uint16_t>(name.GetLength())) ||
          !_PutUnits(name.GetCPointer(), static_cast<size_t>(name.GetLength())))
        return vThrowError(VE_NOT_ENOUGH_MEMORY);
      // A view of the kept string. If the value is a container, its part copies the pointer and
      // length, so the view may go but the string must stay.
      const VInlineString units{name.GetLength(), const_cast<UniChar*>(name.GetCPointer()), name.GetLength()};
      error = _StreamValue(inObject->GetProperty(name), part, &units, 0, inDepth + 1);
    }
    if (error != VE_OK) return error;
  }
  if (signature == 0) {
    const VJSONClass* theClass = inObject->GetClass();
    // A base class named "Object" is written like no class at all, with the bare end mark.
    if (theClass == nullptr || (theClass->GetName().EqualToUSASCIICString("Object") && theClass->GetInheritanceDepth() == 0))
      return _PutU16(kBinaryObjectEnd) ? VE_OK : vThrowError(VE_NOT_ENOUGH_MEMORY);
    const VString& owner = theClass->GetOwnerName();
    const VString& name = theClass->GetName();
    // Both names are cut to the longest count the reader accepts for them.
    const auto ownerLength = static_cast<size_t>(std::min(owner.GetLength(), int32_t{kBinaryLongestName}));
    const auto nameLength = static_cast<size_t>(std::min(name.GetLength(), int32_t{kBinaryLongestName}));
    // The size covers the two u16 counts and the units, not the signature or itself: names of 2
    // and 3 units give 4 + 2 * 5 = 14.
    const bool written = _PutU16(kBinaryObjectEndWithPayload) && _PutU32(kBinaryClassSignature) &&
                         _PutU64(4 + 2 * (ownerLength + nameLength)) && _PutU16(static_cast<uint16_t>(ownerLength)) &&
                         _PutUnits(owner.GetCPointer(), ownerLength) && _PutU16(static_cast<uint16_t>(nameLength)) &&
                         _PutUnits(name.GetCPointer(), nameLength);
    return written ? VE_OK : vThrowError(VE_NOT_ENOUGH_MEMORY);
  }
  if (!_PutU16(kBinaryObjectEndWithPayload) || !_PutU32(signature)) return vThrowError(VE_NOT_ENOUGH_MEMORY);
  VError error = VE_OK;
  // The reader expects an 8-byte size right after the signature. When the implementation reports
  // the payload as handled, nothing more is added here, so it must have put both the size and the
  // bytes.
  switch (implementation->IJSON_WriteToBuffer(*fBuffer, &error)) {
    case eJSON_Handled: return VE_OK;
    // A size of 0 stands for an empty payload, so the reader goes on directly behind it.
    case eJSON_NotHandled: return _PutU64(0) ? VE_OK : vThrowError(VE_NOT_ENOUGH_MEMORY);
    // An error set by the implementation is passed on as it is; without one, the general error is
    // raised.
    default: return error != VE_OK ? error : vThrowError(VE_JSON_NO_BINARY_FORM);
  }
}

}  // namespace qorv
