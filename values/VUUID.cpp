/*
 * Holds a 16-byte identifier and converts it to and from text, raw bytes, streams and JSON. The
 * setters first put the new bytes into fBytes and then call _GotValue, which settles the null
 * flag, marks the value dirty and brings the cached text into line. Whether a value of 16 zero
 * bytes counts as null depends on the way in: raw bytes derive the flag from their content, while
 * text and stream reads set it to not null. Comparisons, the descriptor's included, end in
 * CompareBytes and look at the bytes alone.
 */
#include "values/VUUID.h"

#include <algorithm>
#include <cstring>

#include "files/VStream.h"
#include "json/VJSONValue.h"
#include "memory_strings/VString.h"
#include "values/mac/XMacUUID.h"

namespace qorv {

const VUUID_info VUUID::sInfo;
const VUUID VUUID::sNullUUID;

namespace {

// Upper case matters: IsUUIDString refuses a-f, so lower-case digits here would make GetString's
// own output fail that test.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Gives -1 for anything but a hexadecimal digit. FromString skips such characters, while
// FromBuffer counts them as 0.
int HexValue(UniChar inUnit) {
  if (inUnit >= '0' && inUnit <= '9') return inUnit - '0';
  if (inUnit >= 'A' && inUnit <= 'F') return inUnit - 'A' + 10;
  if (inUnit >= 'a' && inUnit <= 'f') return inUnit - 'a' + 10;
  return -1;
}

bool AllZero(const uint8_t* inBytes) {
  for (int i = 0; i < 16; ++i)
    if (inBytes[i] != 0) return false;
  return true;
}

}  // namespace

VUUID::VUUID(bool inGenerate) : VValueSingle(!inGenerate), fBytes{} {
  // A failed generation leaves zeros, still not null.
  if (inGenerate) _Generate();
}

VUUID::VUUID(const VUUIDBuffer& inBuffer) : VValueSingle(AllZero(inBuffer.fBytes)) {
  std::memcpy(fBytes, inBuffer.fBytes, sizeof(fBytes));
}

// Delegating first gives zeroed bytes and a null flag, which FromBuffer reads back when the text
// has an unusable length: 20 characters leave the new UUID null.
VUUID::VUUID(const char* inText) : VUUID() { FromBuffer(inText); }

// Each UUID deletes its own fCachedString, so sharing the pointer would free it twice.
VUUID::VUUID(const VUUID& inOther) : VValueSingle(inOther.IsNull()) {
  std::memcpy(fBytes, inOther.fBytes, sizeof(fBytes));
}

VUUID::~VUUID() { delete fCachedString; }

const VValueInfo* VUUID::GetValueInfo() const { return &sInfo; }

void VUUID::Clear() {
  std::memset(fBytes, 0, sizeof(fBytes));
  _GotValue(true);
}

// The null flag of the clone is derived from the bytes, and the cached text is not carried over.
// The caller owns the result.
VUUID* VUUID::Clone() const {
  VUUIDBuffer buffer;
  ToBuffer(buffer);
  return new VUUID(buffer);
}

// Call it after fBytes is written, since the cached text is rebuilt from the bytes. The dirty bit
// is set here as well because SetNull returns early when the null state stays the same, although
// the bytes may have changed.
void VUUID::_GotValue(bool inIsNull) {
  SetNull(inIsNull);
  fFlags |= kDirtyFlag;
  _RefreshCachedString();
}

void VUUID::_SetBytes(const uint8_t* inBytes) {
  std::memcpy(fBytes, inBytes, sizeof(fBytes));
  _GotValue(AllZero(fBytes));
}

void VUUID::_RefreshCachedString() const {
  // Costs nothing until somebody has asked for the text once.
  if (fCachedString == nullptr) return;
  GetString(*fCachedString);
  fCachedString->SetNull(IsNull());
}

// SetNull calls this with the flag already flipped, so IsNull gives the new state. Turning not
// null keeps the bytes, which lets setters fill fBytes before they call _GotValue(false).
void VUUID::DoNullChanged() {
  if (!IsNull()) return;
  std::memset(fBytes, 0, sizeof(fBytes));
  if (fCachedString != nullptr) fCachedString->SetNull(true);
}

// ---------------------------------------------------------------- setters

void VUUID::_Generate() {
  // Works in a local buffer, so a failed generation leaves fBytes as they were.
  VUUIDBuffer buffer;
  if (XMacUUID::Generate(&buffer)) std::memcpy(fBytes, buffer.fBytes, sizeof(fBytes));
}

void VUUID::Regenerate() {
  _Generate();
  _GotValue(false);
}

void VUUID::FromBuffer(const VUUIDBuffer& inBuffer) { _SetBytes(inBuffer.fBytes); }

void VUUID::FromBuffer(const char* inText) {
  // A null pointer counts as empty text, which ends as 16 zero bytes and a null UUID.
  const size_t length = inText != nullptr ? std::strlen(inText) : 0;
  uint8_t bytes[16];
  // Starting from the present bytes makes a length of 17 to 31, or above 32, store the same value
  // again.
  std::memcpy(bytes, fBytes, sizeof(bytes));
  if (length <= 16) {
    std::memset(bytes, 0, sizeof(bytes));
    if (length > 0) std::memcpy(bytes, inText, length);
  } else if (length == 32) {
    for (int i = 0; i < 16; ++i) {
      const int high = HexValue(static_cast<uint8_t>(inText[2 * i]));
      const int low = HexValue(static_cast<uint8_t>(inText[2 * i + 1]));
      // The first digit is the high half: "4F" gives 4 << 4 | 15 = 0x4F. A character that is no
      // digit counts as 0, so "G7" gives 0x07.
      bytes[i] = static_cast<uint8_t>(((high < 0 ? 0 : high) << 4) | (low < 0 ? 0 : low));
    }
  }
  _SetBytes(bytes);
}

void VUUID::ToBuffer(VUUIDBuffer& outBuffer) const { std::memcpy(outBuffer.fBytes, fBytes, sizeof(fBytes)); }

// Digits are gathered in a local array, so a text that runs out early leaves no half-written
// value. In "{1a-2B" the brace and the dash are skipped and the first two bytes become 0x1A and
// 0x2B.
void VUUID::FromString(const VString& inString) {
  uint8_t bytes[16] = {};
  int digits = 0;
  const int length = inString.GetLength();
  for (int position = 1; position <= length && digits < 32; ++position) {
    const int value = HexValue(inString.GetUniChar(position));
    if (value < 0) continue;
    if (digits % 2 == 0)
      bytes[digits / 2] = static_cast<uint8_t>(value << 4);
    else
      bytes[digits / 2] = static_cast<uint8_t>(bytes[digits / 2] | value);
    ++digits;
  }
  // "12-34" has only four digits, so its five characters are stored as bytes, followed by eleven
  // spaces.
  if (digits < 32) {
    BuildFromAnsiString(inString);
    return;
  }
  std::memcpy(fBytes, bytes, sizeof(fBytes));
  _GotValue(false);
}

void VUUID::BuildFromAnsiString(const VString& inString) {
  char text[17];
  const size_t length = inString.ToBlock(text, sizeof(text), VTC_UTF_8, true, false);
  // Laying the spaces first pads short text: "abc" becomes three letters and thirteen spaces. The
  // min below keeps the copy within 16 bytes.
  std::memset(fBytes, ' ', sizeof(fBytes));
  std::memcpy(fBytes, text, std::min(length, sizeof(fBytes)));
  _GotValue(false);
}

// Copies the flag instead of deriving it, so 16 zero bytes that are not null stay not null.
void VUUID::FromVUUID(const VUUID& inValue) {
  std::memcpy(fBytes, inValue.fBytes, sizeof(fBytes));
  _GotValue(inValue.IsNull());
}

// The source does the conversion and writes into this object; a VUUID source comes back through
// FromVUUID.
void VUUID::FromValue(const VValueSingle& inValue) { inValue.GetVUUID(*this); }

bool VUUID::FromValueSameKind(const VValue* inValue) {
  // The cast yields null for a null pointer as well as for another class, and this value is then
  // left unchanged.
  const VUUID* other = dynamic_cast<const VUUID*>(inValue);
  if (other == nullptr) return false;
  FromVUUID(*other);
  return true;
}

// ---------------------------------------------------------------- readers

void VUUID::GetString(VString& outString) const {
  char text[33];
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = kHexDigits[fBytes[i] >> 4];
    text[2 * i + 1] = kHexDigits[fBytes[i] & 0x0F];
  }
  text[32] = 0;
  outString.FromCString(text);
}

bool VUUID::IsUUIDString(const VString& inString, bool inAllowNull) {
  if (inString.GetLength() != 32) return false;
  bool allZero = true;
  for (int position = 1; position <= 32; ++position) {
    const UniChar unit = inString.GetUniChar(position);
    if (!((unit >= '0' && unit <= '9') || (unit >= 'A' && unit <= 'F'))) return false;
    if (unit != '0') allZero = false;
  }
  return inAllowNull || !allZero;
}

const VString* VUUID::GetCachedConvertedString(bool inCreate) const {
  if (fCachedString == nullptr && inCreate) {
    // The pointer must be set before the refresh, which returns at once when there is no string.
    // This object keeps ownership, so the returned pointer is valid no longer than the UUID.
    fCachedString = new VString;
    _RefreshCachedString();
  }
  return fCachedString;
}

// ---------------------------------------------------------- flat and stream

const void* VUUID::LoadFromPtr(const void* inData, bool) {
  // The flat form has no null flag; 16 zero bytes stand for null.
  _SetBytes(static_cast<const uint8_t*>(inData));
  return static_cast<const uint8_t*>(inData) + 16;
}

// inMax is not consulted, so the caller must provide 16 writable bytes, the amount GetSpace
// reports.
void* VUUID::WriteToPtr(void* ioData, bool, size_t) const {
  std::memcpy(ioData, fBytes, sizeof(fBytes));
  return static_cast<uint8_t*>(ioData) + 16;
}

size_t VUUID::GetSpace(uint64_t&, size_t) const { return 16; }

VError VUUID::ReadFromStream(VStream* ioStream, int32_t) {
  // Zeroed first so that a short read leaves defined bytes. The value is replaced even when the
  // read fails, so callers must look at the returned error.
  uint8_t bytes[16] = {};
  ioStream->GetData(bytes, sizeof(bytes));
  std::memcpy(fBytes, bytes, sizeof(fBytes));
  _GotValue(false);
  return ioStream->GetLastError();
}

VError VUUID::WriteToStream(VStream* ioStream, int32_t inParam) const {
  VValueSingle::WriteToStream(ioStream, inParam);
  return ioStream->PutData(fBytes, sizeof(fBytes));
}

// ------------------------------------------------------------------- JSON

VError VUUID::GetJSONString(VString& outString, uint32_t inOptions) const {
  VString digits;
  GetString(digits);
  return digits.GetJSONString(outString, inOptions);
}

VError VUUID::GetJSONValue(VJSONValue& outValue, uint32_t) const {
  // Writing JSON null instead of 32 zeros lets FromJSONValue restore the null state; zeros read
  // through FromString would come back not null.
  if (IsNull()) {
    outValue.SetNull();
  } else {
    VString digits;
    GetString(digits);
    outValue.SetString(digits);
  }
  return VE_OK;
}

VError VUUID::FromJSONValue(const VJSONValue& inValue) {
  if (inValue.IsNull()) {
    _GotValue(true);
  } else {
    VString text;
    inValue.GetString(text);
    FromString(text);
  }
  return VE_OK;
}

// ------------------------------------------------------------- comparisons

CompareResult VUUID::CompareBytes(const void* inLeft, const void* inRight) {
  // memcmp promises only the sign of its result, hence the mapping to the three codes.
  const int order = std::memcmp(inLeft, inRight, 16);
  return order < 0 ? CR_SMALLER : (order > 0 ? CR_BIGGER : CR_EQUAL);
}

// The cast is unchecked: inValue must be a VUUID. CompareTo tests the kind before it comes here.
CompareResult VUUID::CompareToSameKind(const VValue* inValue, bool) const {
  return CompareBytes(fBytes, static_cast<const VUUID*>(inValue)->fBytes);
}

CompareResult VUUID::CompareToSameKindPtr(const void* inPtrToValueData, bool) const {
  return CompareBytes(fBytes, inPtrToValueData);
}

CompareResult VUUID::CompareToSameKindWithOptions(const VValue* inValue, const VCompareOptions&) const {
  return CompareToSameKind(inValue);
}

CompareResult VUUID::CompareToSameKindPtrWithOptions(const void* inPtrToValueData, const VCompareOptions&) const {
  return CompareBytes(fBytes, inPtrToValueData);
}

CompareResult VUUID::CompareTo(const VValueSingle& inValue, bool) const {
  if (inValue.GetValueInfo()->GetKind() != VK_UUID) return CR_UNRELEVANT;
  return CompareToSameKind(&inValue);
}

bool VUUID::operator==(const VUUID& inOther) const { return CompareBytes(fBytes, inOther.fBytes) == CR_EQUAL; }

bool VUUID::operator<(const VUUID& inOther) const { return CompareBytes(fBytes, inOther.fBytes) == CR_SMALLER; }

// -------------------------------------------------------------- descriptor

VValue* VUUID_info::LoadFromPtr(const void* inData, bool) const {
  VUUIDBuffer buffer;
  std::memcpy(buffer.fBytes, inData, sizeof(buffer.fBytes));
  return new VUUID(buffer);
}

CompareResult VUUID_info::CompareTwoPtrToData(const void* inPtr1, const void* inPtr2, bool) const {
  return VUUID::CompareBytes(inPtr1, inPtr2);
}

// With a fixed size there is no shorter beginning to match, so the whole 16 bytes are compared.
CompareResult VUUID_info::CompareTwoPtrToDataBegining(const void* inPtr1, const void* inPtr2, bool) const {
  return VUUID::CompareBytes(inPtr1, inPtr2);
}

CompareResult VUUID_info::CompareTwoPtrToDataWithOptions(const void* inPtr1, const void* inPtr2,
                                                         const VCompareOptions&) const {
  return VUUID::CompareBytes(inPtr1, inPtr2);
}

}  // namespace qorv
