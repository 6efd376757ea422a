/*
 * Holds one JSON value as a type and a payload, and copies, converts, compares and writes it.
 * Numbers and packed dates lie in the value itself, while strings, objects and arrays are counted
 * references. The Set methods and copy assignment take a count of their own, the Adopt methods
 * take over the caller's, and _Dispose gives it back. Shared texts carry their count in the same
 * block as their units, changed atomically, so that several values can hold one buffer. Parsing
 * and writing are handed to the importer and the writers.
 */
#include "json/VJSONValue.h"

#include <atomic>
#include <cmath>

#include "json/VJSONAlter.h"
#include "json/VJSONArray.h"
#include "json/VJSONBinaryWriter.h"
#include "json/VJSONImporter.h"
#include "json/VJSONObject.h"
#include "json/VJSONWriter.h"
#include "memory_strings/VCppMemMgr.h"
#include "runtime/VErrorContext.h"
#include "values/VBoolean.h"
#include "values/VReal.h"
#include "values/VTime.h"

namespace qorv {

std::atomic<uint32_t> VJSONValue::sStamp{1};
const VInlineString VJSONValue::sNoText{0, nullptr, 0};

const VJSONValue VJSONValue::sUndefined(JSON_undefined);
const VJSONValue VJSONValue::sNull(JSON_null);
const VJSONValue VJSONValue::sTrue(JSON_true);
const VJSONValue VJSONValue::sFalse(JSON_false);
const VJSONValue VJSONValue::sLastType(JSON_bound);
const VString VJSONValue::sUndefinedString("undefined");
const VString VJSONValue::sNullString("null");
const VString VJSONValue::sTrueString("true");
const VString VJSONValue::sFalseString("false");
const VString VJSONValue::sObjectString("[object Object]");

namespace {

// The count slot of a shared buffer: after the text, its terminator and a
// pad unit that keeps the count aligned.
std::atomic_ref<uint32_t> CountOf(const VInlineString& inText) {
  return std::atomic_ref<uint32_t>(*VJSONValue::SharedTextCount(inText));
}

}  // namespace

// ====================================================================== stamps

void VJSONValue::_ReserveStamps(StampBlock& ioBlock) {
  // Takes 256 stamps from the shared counter at once, so that tasks rarely meet on it. With the
  // counter at 1 the block gets fNext 1 and fEnd 257, where the next block begins. Relaxed order
  // is enough, as only the numbers must differ and no other data depends on them.
  constexpr uint32_t kBlock = 256;
  const uint32_t first = sStamp.fetch_add(kBlock, std::memory_order_relaxed);
  ioBlock.fNext = first;
  ioBlock.fEnd = first + kBlock;
  // 0 means "no stamp" to the readers of stamps.
  if (ioBlock.fNext == 0) ++ioBlock.fNext;
}

// ====================================================================== shared texts

UniChar* VJSONValue::NewSharedText(const UniChar* inUnits, int32_t inCount, uint32_t inCounts) {
  // Gives null for an empty text, without a memory manager and when the allocation fails, so the
  // caller must check. inCounts is the number of holders the new buffer starts with.
  VCppMemMgr* manager = VObject::GetMainMemMgr();
  if (inCount <= 0 || manager == nullptr) return nullptr;
  // Room for the text, its terminator, a pad where needed and two units for the count, rounded
  // down to an even number. 5 characters give 8 units: text in 0 to 4, terminator in 5, count in 6
  // and 7. 4 characters also give 8, with unit 5 as the pad.
  const size_t units = (static_cast<size_t>(inCount) + 4) & ~size_t{1};
  auto* block = static_cast<UniChar*>(manager->Malloc(units * sizeof(UniChar), false, Tag("strX"), -1));
  if (block == nullptr) return nullptr;
  std::memcpy(block, inUnits, static_cast<size_t>(inCount) * sizeof(UniChar));
  block[inCount] = 0;
  // Nobody else knows the block yet, so the store needs no ordering.
  CountOf(VInlineString{inCount, block, inCount}).store(inCounts, std::memory_order_relaxed);
  return block;
}

// Agrees with the size NewSharedText allocates: with two-byte units a capacity of 5 gives 6 units
// and the count, 16 bytes.
size_t VJSONValue::SharedTextBytes(int32_t inCapacity) {
  // The units, the terminator and a pad unit, then the count.
  return ((static_cast<size_t>(inCapacity) + 2) & ~size_t{1}) * sizeof(UniChar) + sizeof(uint32_t);
}

// Takes over a block that the caller has filled, with room for SharedTextBytes(inCapacity) bytes.
// inLength must not exceed inCapacity, or the terminator could land in the count. The caller
// becomes the one holder.
VInlineString VJSONValue::AdoptSharedText(UniChar* inBlock, int32_t inLength, int32_t inCapacity) {
  const VInlineString text{inLength, inBlock, inCapacity};
  inBlock[inLength] = 0;
  CountOf(text).store(1, std::memory_order_relaxed);
  return text;
}

// Relaxed order is enough because the caller's own hold keeps the buffer alive during the call.
void VJSONValue::RetainSharedText(const VInlineString& inText) {
  if (inText.fString != nullptr) CountOf(inText).fetch_add(1, std::memory_order_relaxed);
}

void VJSONValue::ReleaseSharedText(const VInlineString& inText) {
  if (inText.fString == nullptr) return;
  // The only count: no other holder can count up meanwhile, so the buffer
  // goes without a locked subtraction.
  std::atomic_ref<uint32_t> count = CountOf(inText);
  // The acquire side makes the other holders' last accesses finish before the buffer is freed.
  if (count.load(std::memory_order_acquire) == 1 || count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    if (VCppMemMgr* manager = VObject::sCppMemMgr) manager->Free(inText.fString);
  }
}

// Settles several holders in one atomic step. fetch_sub gives the count before the subtraction, so
// the buffer is freed when that equals the number taken away: a count of 3 with a delta of -3
// returns 3 and frees.
void VJSONValue::AddSharedTextCounts(const VInlineString& inText, int32_t inDelta) {
  if (inText.fString == nullptr || inDelta == 0) return;
  if (inDelta > 0) {
    CountOf(inText).fetch_add(static_cast<uint32_t>(inDelta), std::memory_order_relaxed);
  } else if (CountOf(inText).fetch_sub(static_cast<uint32_t>(-inDelta), std::memory_order_acq_rel) ==
             static_cast<uint32_t>(-inDelta)) {
    if (VCppMemMgr* manager = VObject::sCppMemMgr) manager->Free(inText.fString);
  }
}

// Reads and writes the count in two separate steps, which is correct only while no other task can
// reach the buffer. inCount must not exceed the present count: the unsigned difference would wrap
// to a huge number and the buffer would never be freed.
void VJSONValue::SubtractPrivateTextCounts(const VInlineString& inText, uint32_t inCount) {
  if (inText.fString == nullptr || inCount == 0) return;
  std::atomic_ref<uint32_t> count = CountOf(inText);
  const uint32_t left = count.load(std::memory_order_relaxed) - inCount;
  if (left != 0) {
    count.store(left, std::memory_order_relaxed);
  } else if (VCppMemMgr* manager = VObject::sCppMemMgr) {
    manager->Free(inText.fString);
  }
}

// Takes over the caller's count without adding one, so the caller must not release the text
// afterwards.
void VJSONValue::AdoptString(const VInlineString& inText) {
  _Reset(JSON_string);
  fString = inText;
}

// The caller's reference passes to this value, unlike in SetObject, which adds its own. A null
// pointer becomes JSON null, so that the object type does not stand without an object.
void VJSONValue::AdoptObject(VJSONObject* inObject) {
  _Reset(inObject != nullptr ? JSON_object : JSON_null);
  fObject = inObject;
}

void VJSONValue::AdoptArray(VJSONArray* inArray) {
  _Reset(inArray != nullptr ? JSON_array : JSON_null);
  fArray = inArray;
}

// ====================================================================== construction

VJSONValue::VJSONValue(JSONType inType) : fType(inType), fStamp(NextStamp()) {
  // The payload is cleared first, so a string made this way has no buffer and length 0, which the
  // text functions accept as empty.
  _ClearPayload();
  if (inType == JSON_object)
    fObject = new VJSONObject();
  else if (inType == JSON_array)
    fArray = new VJSONArray();
}

VJSONValue::VJSONValue(const VString& inString) : fType(JSON_string), fStamp(NextStamp()) {
  _ClearPayload();
  // A null VString becomes JSON null, while an empty one stays a string.
  if (inString.IsNull())
    fType = JSON_null;
  else
    fString.fString = inString.RetainBuffer(&fString.fLength, &fString.fMaxLength);
}

VJSONValue::VJSONValue(const VInlineString& inString) : fType(JSON_string), fStamp(NextStamp()) {
  fString = inString;
  RetainSharedText(fString);
}

VJSONValue::VJSONValue(VJSONObject* inObject) : fType(inObject ? JSON_object : JSON_null), fStamp(NextStamp()) {
  _ClearPayload();
  fObject = inObject;
  if (inObject) inObject->Retain();
}

VJSONValue::VJSONValue(VJSONArray* inArray) : fType(inArray ? JSON_array : JSON_null), fStamp(NextStamp()) {
  _ClearPayload();
  fArray = inArray;
  if (inArray) inArray->Retain();
}

VJSONValue::VJSONValue(const VTime& inTime) : fType(JSON_null), fStamp(NextStamp()) {
  _ClearPayload();
  SetTime(inTime);
}

VJSONValue& VJSONValue::operator=(const VJSONValue& inOther) {
  if (this == &inOther) return *this;
  // The old payload moves into a local that lives until the return. inOther may be an element of
  // the very array this value holds, and releasing that array first would destroy inOther before
  // it is copied.
  VJSONValue old(std::move(*this));
  fType = inOther.fType;
  _CopyPayload(inOther);
  if (_HoldsReference()) _RetainPayload();
  fStamp = NextStamp();
  return *this;
}

void VJSONValue::_RetainPayload() {
  switch (fType) {
    case JSON_string: RetainSharedText(fString); break;
    case JSON_object:
      if (fObject) fObject->Retain();
      break;
    case JSON_array:
      if (fArray) fArray->Retain();
      break;
    default: break;
  }
}

void VJSONValue::_Dispose() {
  switch (fType) {
    case JSON_string: ReleaseSharedText(fString); break;
    case JSON_object:
      if (fObject) fObject->Release();
      break;
    case JSON_array:
      if (fArray) fArray->Release();
      break;
    default: break;
  }
  // Clearing the payload keeps a second call from releasing the same reference again. The type is
  // left as it was, so the caller has to set it if the value lives on.
  _ClearPayload();
}

// ====================================================================== setters

void VJSONValue::SetString(const VString& inString) {
  if (inString.IsNull()) {
    SetNull();
    return;
  }
  if (fType == JSON_string && fString.fString != nullptr && fString.fString == inString.GetCPointer() &&
      fString.fLength == inString.GetLength())
    return;
  VInlineString text{0, nullptr, 0};
  // The new count is taken before _Reset drops the old one: both may refer to the same buffer with
  // different lengths, and this value may be its last holder.
  text.fString = inString.RetainBuffer(&text.fLength, &text.fMaxLength);
  _Reset(JSON_string);
  fString = text;
}

void VJSONValue::SetString(const VInlineString& inString) {
  if (fType == JSON_string && fString.fString == inString.fString && fString.fLength == inString.fLength) return;
  RetainSharedText(inString);
  _Reset(JSON_string);
  fString = inString;
}

void VJSONValue::SetObject(VJSONObject* inObject) {
  if (inObject == nullptr) {
    SetNull();
    return;
  }
  if (fType == JSON_object && fObject == inObject) return;
  // Retained before the old payload goes, since the object may be alive only through the container
  // that this value is about to release.
  inObject->Retain();
  _Reset(JSON_object);
  fObject = inObject;
}

void VJSONValue::SetArray(VJSONArray* inArray) {
  if (inArray == nullptr) {
    SetNull();
    return;
  }
  if (fType == JSON_array && fArray == inArray) return;
  inArray->Retain();
  _Reset(JSON_array);
  fArray = inArray;
}

// Only the UTC calendar day is kept. 23:30 on 5 March in a zone five hours behind UTC is stored as
// 6 March.
void VJSONValue::SetTime(const VTime& inTime) {
  if (inTime.IsNull()) {
    SetNull();
    return;
  }
  short year, month, day, hour, minute, second, millisecond;
  inTime.GetUTCTime(year, month, day, hour, minute, second, millisecond);
  SetDate(year, month, day);
}

void VJSONValue::SetDate(short inYear, short inMonth, short inDay) {
  _Reset(JSON_date);
  // Year in the upper 16 bits, month in the next 8, day in the lowest 8: 2024-03-05 becomes
  // 0x07E80305. The casts to unsigned types come first so that a negative year or a large byte
  // does not spread its sign over the neighbouring fields.
  fDate = (static_cast<uint32_t>(static_cast<uint16_t>(inYear)) << 16) |
          (static_cast<uint32_t>(static_cast<uint8_t>(inMonth)) << 8) | static_cast<uint8_t>(inDay);
}

// Strings, numbers and dates keep their type and lose their content, true becomes false, and
// containers become null. Null, undefined and false stay as they are.
void VJSONValue::Clear() {
  switch (fType) {
    case JSON_true: fType = JSON_false; break;
    case JSON_string:
    case JSON_number:
    case JSON_date: _Reset(fType); break;
    case JSON_object:
    case JSON_array: _Reset(JSON_null); break;
    default: break;
  }
}

// ====================================================================== getters

double VJSONValue::GetNumber() const {
  switch (fType) {
    case JSON_true: return 1.0;
    case JSON_number: return fNumber;
    case JSON_string: {
      const VString text(fString, true);
      // GetUniChar counts from 1, so the length test guards the read of the second character. Text
      // starting with 0x or 0X is read as hexadecimal, other text as a real.
      if (text.GetLength() >= 2 && text.GetUniChar(1) == '0' && (text.GetUniChar(2) == 'x' || text.GetUniChar(2) == 'X'))
        return static_cast<double>(text.GetHexLong());
      return text.GetReal();
    }
    default: return 0.0;
  }
}

// Strings count by length and not by meaning, so "false" and "0" both give true. Containers are
// true even when they are empty.
bool VJSONValue::GetBool() const {
  switch (fType) {
    case JSON_true:
    case JSON_object:
    case JSON_array: return true;
    case JSON_string: return fString.fLength > 0;
    case JSON_number: return fNumber != 0.0;
    case JSON_date: return fDate != 0;
    default: return false;
  }
}

// Null and undefined give an empty text here, not their JSON words. ioVisited matters for arrays
// alone and is passed on to them.
VError VJSONValue::GetString(VString& outString, std::unordered_set<const VJSONArray*>* ioVisited) const {
  switch (fType) {
    case JSON_false: outString.FromString(sFalseString); break;
    case JSON_true: outString.FromString(sTrueString); break;
    case JSON_string: outString.FromString(VString(fString)); break;
    case JSON_number: VReal::RealToJSONString(fNumber, outString); break;
    case JSON_object: outString.FromString(sObjectString); break;
    case JSON_array:
      if (fArray == nullptr) {
        outString.Clear();
        break;
      }
      return fArray->GetString(outString, ioVisited);
    case JSON_date: {
      // A date has no time of day, so it is written through a VTime set to midnight UTC.
      VTime midnight;
      GetTime(midnight);
      return midnight.GetJSONString(outString, 0x200);
    }
    default: outString.Clear(); break;
  }
  return VE_OK;
}

// Does not convert: a number gives a default VString here, where GetString would give its digits.
VString VJSONValue::GetStringRef() const { return fType == JSON_string ? VString(fString) : VString(); }

// Strings are parsed by VTime, dates become midnight UTC, and other types give a null time.
void VJSONValue::GetTime(VTime& outTime) const {
  if (fType == JSON_date) {
    outTime.FromUTCTime(static_cast<short>(fDate >> 16), static_cast<short>((fDate >> 8) & 0xFF),
                        static_cast<short>(fDate & 0xFF), 0, 0, 0, 0);
  } else if (fType == JSON_string) {
    outTime.FromString(VString(fString, true));
  } else {
    outTime.Clear();
    outTime.SetNull(true);
  }
}

// Unlike GetTime, this does not parse strings: whatever is not a date gives three zeros and false.
// The three pointers must not be null.
bool VJSONValue::GetDate(short* outYear, short* outMonth, short* outDay) const {
  const bool isDate = fType == JSON_date;
  *outYear = isDate ? static_cast<short>(fDate >> 16) : 0;
  *outMonth = isDate ? static_cast<short>((fDate >> 8) & 0xFF) : 0;
  *outDay = isDate ? static_cast<short>(fDate & 0xFF) : 0;
  return isDate;
}

// The caller owes a Release for a result that is not null.
VJSONObject* VJSONValue::RetainObject() const {
  VJSONObject* object = GetObject();
  if (object) object->Retain();
  return object;
}

VJSONArray* VJSONValue::RetainArray() const {
  VJSONArray* array = GetArray();
  if (array) array->Retain();
  return array;
}

VJSONValue VJSONValue::GetProperty(const VString& inName) const {
  if (VJSONObject* object = GetObject()) return object->GetProperty(inName, nullptr);
  return sUndefined;
}

// Const because the value itself stays the same; the change goes to the object it refers to and
// shows in other values holding that object. Without an object nothing happens.
void VJSONValue::SetProperty(const VString& inName, const VJSONValue& inValue) const {
  if (VJSONObject* object = GetObject()) object->SetProperty(inName, inValue, nullptr);
}

// The caller owns the result. Without markers an object or array gives the same VString(true) as
// null does, so the caller cannot tell them apart.
VValueSingle* VJSONValue::CreateVValue(bool inWithContainerMarkers) const {
  static const UniChar kObjectMarker[] = {1, 2, 3, 1, 0};
  static const UniChar kArrayMarker[] = {1, 2, 3, 2, 0};
  switch (fType) {
    case JSON_false:
    case JSON_true: return new VBoolean(fType == JSON_true ? 1 : 0);
    case JSON_string: return new VString(fString);
    case JSON_number: return new VReal(fNumber);
    case JSON_date: {
      auto* time = new VTime;
      GetTime(*time);
      return time;
    }
    case JSON_object:
      if (fObject != nullptr && fObject->GetImplementation() != nullptr) {
        VValue* value = fObject->GetImplementation()->IJSON_CreateVValue();
        // An implementation may return a value that is not a VValueSingle; it is deleted here and
        // the object is treated like one without an implementation.
        if (auto* single = dynamic_cast<VValueSingle*>(value)) return single;
        delete value;
      }
      return inWithContainerMarkers ? new VString(kObjectMarker) : new VString(true);
    case JSON_array: return inWithContainerMarkers ? new VString(kArrayMarker) : new VString(true);
    default: return new VString(true);
  }
}

// ====================================================================== paths

namespace {

VJSONValue ValueAtPath(const VJSONValue& inRoot, const VString& inPath) {
  const VJSONObject* root = inRoot.GetObject();
  return root != nullptr ? root->GetPropertyWithPath(inPath, nullptr) : VJSONValue();
}

}  // namespace

bool VJSONValue::GetBoolByPath(const VJSONValue& inRoot, const VString& inPath) {
  return ValueAtPath(inRoot, inPath).IsTrue();
}

// The type is checked before the conversion, so a string such as "12" gives 0, although GetNumber
// would read it as 12.
int32_t VJSONValue::GetLongByPath(const VJSONValue& inRoot, const VString& inPath) {
  const VJSONValue value = ValueAtPath(inRoot, inPath);
  if (!value.IsNumber()) return 0;
  // Truncated toward zero, held within the 32-bit range; NaN gives 0.
  const double number = value.GetNumber();
  // The tests come before the cast because casting NaN or a double outside the range is undefined
  // in C++. NaN needs its own test, as it fails both comparisons below. 3e9 gives INT32_MAX.
  if (std::isnan(number)) return 0;
  if (number >= 2147483647.0) return INT32_MAX;
  if (number <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(number);
}

bool VJSONValue::GetStringByPath(const VJSONValue& inRoot, const VString& inPath, VString& outString) {
  const VJSONValue value = ValueAtPath(inRoot, inPath);
  // On false outString keeps what it held.
  if (!value.IsString()) return false;
  outString.FromString(value.GetStringRef());
  return true;
}

// ====================================================================== comparison

CompareResult VJSONValue::CompareTo(const VJSONValue& inOther, const VCompareOptions& inOptions) const {
  // Values of different types are not converted but ordered by the position of their type in
  // JSONType; only null and undefined count as equal to each other.
  if (fType != inOther.fType) {
    const bool bothEmpty = (fType == JSON_null || fType == JSON_undefined) &&
                           (inOther.fType == JSON_null || inOther.fType == JSON_undefined);
    if (bothEmpty) return CR_EQUAL;
    return fType < inOther.fType ? CR_SMALLER : CR_BIGGER;
  }
  switch (fType) {
    case JSON_null:
    case JSON_false:
    case JSON_true:
    case JSON_undefined: return CR_EQUAL;
    case JSON_string: {
      const VString mine(fString, true);
      const VString theirs(inOther.fString, true);
      return mine.CompareToSameKindWithOptions(&theirs, inOptions);
    }
    case JSON_number: return VReal::sInfo.CompareTwoPtrToDataWithOptions(&fNumber, &inOther.fNumber, inOptions);
    case JSON_object: {
      // Objects compare by address, so two objects with equal content differ, and their order says
      // nothing about the content. DeepEqualTo compares the content.
      const auto mine = reinterpret_cast<uintptr_t>(fObject);
      const auto theirs = reinterpret_cast<uintptr_t>(inOther.fObject);
      return mine == theirs ? CR_EQUAL : (mine < theirs ? CR_SMALLER : CR_BIGGER);
    }
    case JSON_array: {
      const auto mine = reinterpret_cast<uintptr_t>(fArray);
      const auto theirs = reinterpret_cast<uintptr_t>(inOther.fArray);
      return mine == theirs ? CR_EQUAL : (mine < theirs ? CR_SMALLER : CR_BIGGER);
    }
    // The packed form puts the year above the month and the month above the day, so one integer
    // comparison orders dates: 0x07E80305 comes before 0x07E80401.
    case JSON_date: return fDate == inOther.fDate ? CR_EQUAL : (fDate < inOther.fDate ? CR_SMALLER : CR_BIGGER);
    default: return CR_UNRELEVANT;
  }
}

bool VJSONValue::DeepEqualTo(const VJSONValue& inOther, const VCompareOptions& inOptions) const {
  // One state serves the whole comparison and is handed down through the nested arrays and
  // objects.
  VJSONDeepCompareState state;
  return DeepEqualTo(inOther, inOptions, state);
}

bool VJSONValue::DeepEqualTo(const VJSONValue& inOther, const VCompareOptions& inOptions,
                             VJSONDeepCompareState& ioState) const {
  // Stricter than CompareTo: null and undefined are different here.
  if (fType != inOther.fType) return false;
  if (fType == JSON_array) {
    // A missing array equals only another missing one; past this line both pointers can be used.
    if (fArray == nullptr || inOther.fArray == nullptr) return fArray == inOther.fArray;
    return fArray->_DeepEqualTo(inOther.fArray, inOptions, ioState);
  }
  if (fType == JSON_object) {
    if (fObject == nullptr || inOther.fObject == nullptr) return fObject == inOther.fObject;
    return fObject->_DeepEqualTo(inOther.fObject, inOptions, ioState);
  }
  return CompareTo(inOther, inOptions) == CR_EQUAL;
}

// ====================================================================== text

VError VJSONValue::Stringify(VString& outString, uint32_t inOptions) const {
  constexpr uint32_t kBinaryFallback = 0x800;
  if ((inOptions & kBinaryFallback) == 0) {
    VJSONWriter writer(inOptions);
    return writer.StringifyValue(*this, outString);
  }
  // Refuse what text cannot carry, then carry the binary form instead.
  VJSONWriter writer(inOptions | 0x18100);
  StErrorContextInstaller errors(true, true);
  VError error = writer.StringifyValue(*this, outString);
  // These four refusals lead on to the binary form. Any other result returns here, including VE_OK
  // with the text already written.
  if (error != VE_JSON_CYCLE && error != VE_JSON_BINARY_OBJECT_REFUSED && error != VE_JSON_NON_GENERIC_OBJECT_REFUSED &&
      error != VE_JSON_OBJECT_MET_TWICE)
    return error;
  // The refusal is being dealt with, so what it left in the local error context is cleared.
  if (VErrorContext* context = errors.GetContext()) context->Flush();
  VMemoryBuffer<1024, 2, 1048576> bytes;
  VJSONBinaryWriter binary(64);
  error = binary.StreamValue(*this, bytes);
  if (error != VE_OK) return error;
  VString base64;
  base64.EncodeBase64(bytes.GetDataPtr(), bytes.GetDataSize(), false);
  VJSONValue carrier;
  // The binary form travels as base64 in a single property of a small object, which the writer can
  // put out as ordinary JSON text.
  VJSONAlter(carrier, VString(kJSONBinaryCarrierName), base64);
  return writer.StringifyValue(carrier, outString);
}

VError VJSONValue::ParseFromString(const VString& inText, bool inDates, bool inNonAmbiguousDates) {
  // inNonAmbiguousDates has an effect only together with inDates. LoadFromFile with dates uses the
  // same options as this method does without inNonAmbiguousDates.
  const uint32_t options = !inDates ? 0 : (inNonAmbiguousDates ? 0x240 : 0xC0);
  return VJSONImporter::ParseString(inText, *this, options);
}

VError VJSONValue::LoadFromFile(IFile* inFile, bool inDates) {
  return VJSONImporter::ParseFile(inFile, *this, inDates ? 0xC0 : 0);
}

VError VJSONValue::SaveToFile(IFile* inFile, uint32_t inOptions) const {
  return VJSONWriter::StringifyValueToFile(inFile, *this, inOptions);
}

}  // namespace qorv
