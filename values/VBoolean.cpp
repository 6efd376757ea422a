/*
 * Turns a boolean byte into durations, strings, XML and JSON and back. Readings into another value
 * go through the generic GetValue, and those from one through _SetFrom, which takes only the
 * source's truth as 0 or 1. The JSON text methods reuse the XML ones, so the accepted words are
 * kept in one place.
 */
#include "values/VBoolean.h"

#include "json/VJSONValue.h"
#include "memory_strings/VString.h"
#include "values/VDuration.h"

namespace qorv {

const VValueInfo_scalar<VBoolean, VK_BOOLEAN, uint8_t> VBoolean::sInfo;

void VBoolean::GetDuration(VDuration& outValue) const { GetValue(outValue); }

void VBoolean::GetString(VString& outValue) const { GetValue(outValue); }

void VBoolean::FromDuration(const VDuration& inValue) { _SetFrom(inValue); }

void VBoolean::FromString(const VString& inValue) { _SetFrom(inValue); }

void VBoolean::GetXMLString(VString& outString, uint32_t) const {
  outString.FromCString(fValue != 0 ? "true" : "false");
}

bool VBoolean::FromXMLString(const VString& inString) {
  auto isWord = [&inString](const char* inWord) {
    int length = 0;
    for (; inWord[length] != 0; ++length) {
      UniChar unit = inString.GetUniChar(length + 1);
      if (unit >= 'A' && unit <= 'Z') unit = static_cast<UniChar>(unit + ('a' - 'A'));
      if (unit != static_cast<UniChar>(inWord[length])) return false;
    }
    // A longer text such as "true1" passes the loop, so its length must match as well.
    return inString.GetLength() == length;
  };
  if (isWord("1") || isWord("true")) {
    _Set(1);
  } else if (isWord("0") || isWord("false")) {
    _Set(0);
  } else {
    return false;
  }
  return true;
}

VError VBoolean::GetJSONString(VString& outString, uint32_t inOptions) const {
  GetXMLString(outString, inOptions);
  return VE_OK;
}

VError VBoolean::FromJSONString(const VString& inString, uint32_t) {
  // FromXMLString leaves the old byte in place when it refuses a text, so the 0 has to be stored
  // here.
  if (!FromXMLString(inString)) _Set(0);
  return VE_OK;
}

VError VBoolean::GetJSONValue(VJSONValue& outValue, uint32_t) const {
  if (IsNull())
    outValue.SetNull();
  else
    outValue.SetBool(fValue != 0);
  return VE_OK;
}

VError VBoolean::FromJSONValue(const VJSONValue& inValue) {
  // The null state comes from the JSON value, so byte and flags are set by hand instead of through
  // _Set.
  fValue = inValue.GetBool() ? 1 : 0;
  SetNull(inValue.IsNull());
  fFlags |= kDirtyFlag;
  return VE_OK;
}

CompareResult VBoolean::CompareTo(const VValueSingle& inValue, bool) const {
  return _CompareData(fValue, inValue.GetBoolean() ? 1 : 0);
}

}  // namespace qorv
