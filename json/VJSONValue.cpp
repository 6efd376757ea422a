#include "json/VJSONValue.h"

#include <cmath>

#include "json/VJSONImporter.h"
#include "values/VReal.h"
#include "values/VTime.h"

namespace qorv {

VJSONValue::VJSONValue(JSONType inType) : fType(inType) {
  if (inType == JSON_object) fObject = new VJSONObject;
  if (inType == JSON_array) fArray = new VJSONArray;
}

VJSONValue::VJSONValue(VJSONObject* inObject) { SetObject(inObject); }

VJSONValue::VJSONValue(const VJSONValue& inOther)
    : VObject(inOther), fType(inOther.fType), fNumber(inOther.fNumber), fDate(inOther.fDate), fString(inOther.fString),
      fObject(inOther.fObject), fArray(inOther.fArray) {
  if (fObject) fObject->Retain();
  if (fArray) fArray->Retain();
}

VJSONValue& VJSONValue::operator=(const VJSONValue& inOther) {
  if (this != &inOther) {
    if (inOther.fObject) inOther.fObject->Retain();
    if (inOther.fArray) inOther.fArray->Retain();
    _Reset(inOther.fType);
    fNumber = inOther.fNumber;
    fDate = inOther.fDate;
    fString = inOther.fString;
    fObject = inOther.fObject;
    fArray = inOther.fArray;
  }
  return *this;
}

VJSONValue::~VJSONValue() {
  ReleaseRefCountable(&fObject);
  ReleaseRefCountable(&fArray);
}

bool VJSONValue::GetBool() const {
  switch (fType) {
    case JSON_true:
    case JSON_object:
    case JSON_array:
      return true;
    case JSON_number:
      return fNumber != 0.0;
    case JSON_string:
      return !fString.IsEmpty();
    case JSON_date:
      return fDate != 0;
    default:
      return false;
  }
}

double VJSONValue::GetNumber() const {
  switch (fType) {
    case JSON_true:
      return 1.0;
    case JSON_number:
      return fNumber;
    case JSON_string:
      if (fString.GetLength() >= 2 && fString.GetUniChar(1) == '0' &&
          (fString.GetUniChar(2) == 'x' || fString.GetUniChar(2) == 'X'))
        return static_cast<double>(fString.GetHexLong());
      return fString.GetReal();
    default:
      return 0.0;
  }
}

bool VJSONValue::GetDate(short* outYear, short* outMonth, short* outDay) const {
  const bool isDate = fType == JSON_date;
  *outYear = isDate ? static_cast<short>(fDate >> 16) : 0;
  *outMonth = isDate ? static_cast<short>((fDate >> 8) & 0xFF) : 0;
  *outDay = isDate ? static_cast<short>(fDate & 0xFF) : 0;
  return isDate;
}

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
  fDate = (static_cast<uint32_t>(static_cast<uint16_t>(inYear)) << 16) |
          (static_cast<uint32_t>(static_cast<uint8_t>(inMonth)) << 8) | static_cast<uint8_t>(inDay);
}

void VJSONValue::GetString(VString& outString) const {
  switch (fType) {
    case JSON_false:
      outString.FromCString("false");
      break;
    case JSON_true:
      outString.FromCString("true");
      break;
    case JSON_string:
      outString.FromString(fString);
      break;
    case JSON_number:
      // Whole numbers that a double holds exactly print without a fraction.
      if (std::isfinite(fNumber) && std::fabs(fNumber) <= 9007199254740991.0 && std::trunc(fNumber) == fNumber)
        outString.FromLong8(static_cast<int64_t>(fNumber));
      else
        outString.FromReal(fNumber);
      break;
    case JSON_object:
      outString.FromCString("[object Object]");
      break;
    case JSON_date: {
      short year, month, day;
      GetDate(&year, &month, &day);
      VTime midnight;
      midnight.FromUTCTime(year, month, day, 0, 0, 0, 0);
      midnight.GetJSONString(outString, 0x200);
      break;
    }
    default:
      outString.Clear();
      break;
  }
}

void VJSONValue::SetString(const VString& inString) {
  if (inString.IsNull()) {
    SetNull();
    return;
  }
  _Reset(JSON_string);
  fString = inString;
}

void VJSONValue::SetObject(VJSONObject* inObject) {
  if (inObject) inObject->Retain();
  _Reset(inObject ? JSON_object : JSON_null);
  fObject = inObject;
}

void VJSONValue::SetArray(VJSONArray* inArray) {
  if (inArray) inArray->Retain();
  _Reset(inArray ? JSON_array : JSON_null);
  fArray = inArray;
}

VError VJSONValue::Stringify(VString& outString, uint32_t) const {
  outString.Clear();
  VString text;
  switch (fType) {
    case JSON_false:
    case JSON_true:
      GetString(outString);
      break;
    case JSON_number:
      VReal::RealToJSONString(fNumber, outString);
      break;
    case JSON_string:
      return fString.GetJSONString(outString, 1);
    case JSON_date:
      GetString(text);
      return text.GetJSONString(outString, 1);
    case JSON_object: {
      outString.AppendUniChar('{');
      for (size_t i = 0; i < fObject->GetPropertyCount(); ++i) {
        const auto& [name, value] = fObject->GetNthProperty(i);
        if (i > 0) outString.AppendUniChar(',');
        name.GetJSONString(text, 1);
        outString.AppendString(text);
        outString.AppendUniChar(':');
        value.Stringify(text, 0);
        outString.AppendString(text);
      }
      outString.AppendUniChar('}');
      break;
    }
    case JSON_array:
      outString.AppendUniChar('[');
      for (size_t i = 0; i < fArray->GetCount(); ++i) {
        if (i > 0) outString.AppendUniChar(',');
        fArray->GetAt(i).Stringify(text, 0);
        outString.AppendString(text);
      }
      outString.AppendUniChar(']');
      break;
    default:
      outString.FromCString("null");
      break;
  }
  return VE_OK;
}

VError VJSONValue::ParseFromString(const VString& inText, bool, bool) {
  VJSONImporter importer(inText, 0);
  return importer.Parse(*this);
}

void VJSONValue::_Reset(JSONType inType) {
  ReleaseRefCountable(&fObject);
  ReleaseRefCountable(&fArray);
  fString.Clear();
  fNumber = 0.0;
  fDate = 0;
  fType = inType;
}

VJSONValue VJSONObject::GetProperty(const VString& inName) const {
  for (const auto& [name, value] : fProperties)
    if (name.EqualToStringRaw(inName)) return value;
  return VJSONValue();
}

void VJSONObject::SetProperty(const VString& inName, const VJSONValue& inValue) {
  for (auto it = fProperties.begin(); it != fProperties.end(); ++it) {
    if (it->first.EqualToStringRaw(inName)) {
      if (inValue.IsUndefined())
        fProperties.erase(it);
      else
        it->second = inValue;
      return;
    }
  }
  if (!inValue.IsUndefined()) fProperties.emplace_back(inName, inValue);
}

namespace {

// Splits at every inSeparator, keeping empty pieces; with inTrim each piece
// loses the spaces around it.
void SplitKeepingEmpty(const VString& inText, UniChar inSeparator, bool inTrim, std::vector<VString>& outPieces) {
  outPieces.clear();
  const UniChar* text = inText.GetCPointer();
  const int length = inText.GetLength();
  int start = 0;
  for (int i = 0; i <= length; ++i) {
    if (i < length && text[i] != inSeparator) continue;
    int from = start, to = i;
    if (inTrim) {
      while (from < to && text[from] == ' ') ++from;
      while (to > from && text[to - 1] == ' ') --to;
    }
    outPieces.emplace_back();
    outPieces.back().FromUniString(text + from, to - from);
    start = i + 1;
  }
}

}  // namespace

VError VJSONObject::ExtractPath(const VString& inPath, std::vector<VString>& outParts) {
  outParts.clear();
  std::vector<VString> dotParts, bracketParts;
  SplitKeepingEmpty(inPath, '.', true, dotParts);
  VError error = VE_OK;
  for (const VString& dotPart : dotParts) {
    if (dotPart.FindUniChar('[') == 0) {
      outParts.push_back(dotPart);
      if (dotPart.IsEmpty()) error = VE_JSON_PATH_EMPTY_PART;
    } else {
      SplitKeepingEmpty(dotPart, '[', true, bracketParts);
      for (size_t i = 0; i < bracketParts.size() && error == VE_OK; ++i) {
        VString part = bracketParts[i];
        if (part.IsEmpty()) {
          error = VE_JSON_PATH_EMPTY_PART;
        } else if (i > 0) {
          if (part.GetUniChar(part.GetLength()) != ']') {
            error = VE_JSON_PATH_BRACKET_NOT_CLOSED;
          } else {
            part.Truncate(part.GetLength() - 1);
            if (part.IsEmpty()) error = VE_JSON_PATH_EMPTY_PART;
          }
        }
        outParts.push_back(part);
      }
    }
    if (error != VE_OK) {
      _ThrowError(error);
      return error;
    }
  }
  return VE_OK;
}

VJSONValue VJSONObject::GetPropertyWithPath(const VString& inPath) const {
  std::vector<VString> parts;
  if (ExtractPath(inPath, parts) != VE_OK) return VJSONValue();
  return GetPropertyWithPath(parts);
}

VJSONValue VJSONObject::GetPropertyWithPath(const std::vector<VString>& inParts) const {
  VJSONValue current(const_cast<VJSONObject*>(this));
  for (const VString& part : inParts) {
    VJSONObject* object = current.GetObject();
    // Arrays are not held yet; anything but an object ends the walk.
    if (object == nullptr) return VJSONValue();
    VJSONValue next = object->GetProperty(part);
    current = next;
  }
  return current;
}

}  // namespace qorv
