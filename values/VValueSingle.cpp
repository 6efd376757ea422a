/*
 * Gives a scalar value its default behaviour: the getters clear their target, and the JSON and XML
 * text forms pass through GetString and FromString, so a subclass that overrides those two gets
 * both. Conversion creates a value of the wanted kind and lets the virtual GetValue fill it. The
 * stream helpers under the typed templates move one item at a time and reverse its bytes when the
 * stream asks for a swap.
 */
#include "values/VValueSingle.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "app/VProcess.h"
#include "files/VStream.h"
#include "json/VJSONValue.h"
#include "memory_strings/VString.h"
#include "values/VDuration.h"
#include "values/VTime.h"
#include "values/VUUID.h"

namespace qorv {

CharSet VValueSingle::DebugDump(char* ioBuffer, int& ioSize) const {
  // Values dumped while the process starts or ends tell nothing: their texts
  // may need services that are not there.
  if (VProcess::sInstance == nullptr) {
    ioSize = 0;
    return VTC_UTF_16;
  }
  // ioSize counts bytes both ways: room on entry, bytes written on return. With 9 bytes of room at
  // most 4 units are copied and 8 is returned; a negative size counts as 0. No terminator is
  // added, so the reader must go by ioSize.
  VString text;
  GetString(text);
  int units = std::min(text.GetLength(), std::max(ioSize, 0) / 2);
  std::memcpy(ioBuffer, text.GetCPointer(), static_cast<size_t>(units) * sizeof(UniChar));
  ioSize = units * static_cast<int>(sizeof(UniChar));
  return VTC_UTF_16;
}

VError VValueSingle::FromJSONString(const VString& inJSONString, uint32_t) {
  FromString(inJSONString);
  return VE_OK;
}

VError VValueSingle::GetJSONString(VString& outJSONString, uint32_t) const {
  GetString(outJSONString);
  return VE_OK;
}

VError VValueSingle::FromJSONValue(const VJSONValue&) {
  // The old content is dropped even though the call reports an error.
  Clear();
  return VE_UNIMPLEMENTED;
}

VError VValueSingle::GetJSONValue(VJSONValue& outJSONValue, uint32_t) const {
  outJSONValue.SetNull();
  return VE_UNIMPLEMENTED;
}

void VValueSingle::GetDuration(VDuration& outValue) const { outValue.Clear(); }
void VValueSingle::GetTime(VTime& outValue) const { outValue.Clear(); }
void VValueSingle::GetString(VString& outValue) const { outValue.Clear(); }
void VValueSingle::GetVUUID(VUUID& outValue) const { outValue.Clear(); }
void VValueSingle::GetValue(VValueSingle& outValue) const { outValue.Clear(); }

void VValueSingle::GetXMLString(VString& outString, uint32_t) const { GetString(outString); }

bool VValueSingle::FromXMLString(const VString& inString) {
  FromString(inString);
  return true;
}

VValueSingle* VValueSingle::ConvertTo(ValueKind inKind) const {
  std::unique_ptr<VValue> value(NewValueFromValueKind(inKind));
  // Ownership leaves the unique_ptr only after the scalar test, so a value of another sort is
  // destroyed here and not leaked.
  if (!value || value->IsVValueSingle() == nullptr) return nullptr;
  VValueSingle* single = value.release()->IsVValueSingle();
  GetValue(*single);
  // Set after the value, so that the flag matches this value's whatever GetValue did to it.
  single->SetNull(IsNull());
  return single;
}

VValueSingle* VValueSingle::ConvertVValueToJSONScalar(const VValueSingle& inValue,
                                                      bool inDurationInMilliseconds) {
  const ValueKind kind = inValue.GetValueInfo()->GetKind();
  auto newReal = [](double inReal, bool inNull) -> VValueSingle* {
    std::unique_ptr<VValue> value(NewValueFromValueKind(VK_REAL));
    if (!value || value->IsVValueSingle() == nullptr) return nullptr;
    VValueSingle* real = value.release()->IsVValueSingle();
    real->FromReal(inReal);
    real->SetNull(inNull);
    return real;
  };
  VValueSingle* result = nullptr;
  switch (kind) {
    case 2: case 3: case 4: case 5: case 7: case 16:
      result = newReal(inValue.GetReal(), inValue.IsNull());
      break;
    case 13: case 14: case 17: case 19: case 20: {
      VString* text = new VString;
      text->FromValue(inValue);
      result = text;
      break;
    }
    case VK_DURATION: {
      double milliseconds = static_cast<double>(inValue.GetLong8OrMilliSeconds());
      // 1500 ms becomes 1500.0 when milliseconds are wanted, otherwise 1.5.
      result = newReal(inDurationInMilliseconds ? milliseconds : milliseconds / 1000.0, inValue.IsNull());
      break;
    }
    default:
      break;
  }
  // Kinds without a case, and a real that could not be created, fall back to a copy of the same
  // kind. The caller owns either result.
  return result != nullptr ? result : inValue.Clone();
}

void VValueSingle::_GetStreamBytes(VStream* ioStream, void* outItem, size_t inSize) {
  std::memset(outItem, 0, inSize);
  ioStream->GetData(outItem, inSize);
  if (ioStream->NeedSwap()) std::reverse(static_cast<uint8_t*>(outItem), static_cast<uint8_t*>(outItem) + inSize);
}

VError VValueSingle::_PutStreamBytes(VStream* ioStream, const void* inItem, size_t inSize) {
  // Works on a copy, so the caller's item keeps its byte order. Eight bytes are enough because
  // _WriteStreamItem refuses larger types at compile time.
  uint8_t bytes[sizeof(uint64_t)];
  std::memcpy(bytes, inItem, inSize);
  if (ioStream->NeedSwap()) std::reverse(bytes, bytes + inSize);
  return ioStream->PutData(bytes, inSize);
}

int32_t VValueSingle::ValueKindToJsonType(ValueKind inKind) {
  switch (inKind) {
    case VK_BOOLEAN: return JSON_true;
    case VK_REAL: return JSON_number;
    case VK_TIME: return JSON_date;
    case VK_STRING: return JSON_string;
    default: return JSON_null;
  }
}

}  // namespace qorv
