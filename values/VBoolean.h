#pragma once
// VBoolean: value kind 1, one byte, 0 false and any other value true. The
// byte is kept as it was set through FromBoolean or FromByte; the flat form
// writes it as 1 or 0.

#include "memory_strings/QorvAPI.h"
#include "values/VScalarValue.h"

QORV_API_BEGIN
namespace qorv {

class VBoolean : public VScalarValue<VBoolean, uint8_t, uint16_t> {
 public:
  static const VValueInfo_scalar<VBoolean, VK_BOOLEAN, uint8_t> sInfo;

  VBoolean() = default;
  explicit VBoolean(uint8_t inValue) : VScalarValue(inValue) {}
  // 1 for any nonzero byte at *inData; 0 when inInit is set.
  VBoolean(const uint8_t* inData, bool inInit) : VScalarValue(inInit ? 0 : (*inData != 0 ? 1 : 0)) {}

  VBoolean* Clone() const override { return _Clone(); }

  bool GetBoolean() const override { return fValue != 0; }
  int8_t GetByte() const override { return static_cast<int8_t>(fValue); }
  int16_t GetWord() const override { return fValue; }
  int32_t GetLong() const override { return fValue; }
  int64_t GetLong8() const override { return fValue; }
  double GetReal() const override { return fValue; }
  void GetDuration(VDuration& outValue) const override;
  void GetString(VString& outValue) const override;
  void GetValue(VValueSingle& outValue) const override { outValue.FromBoolean(fValue); }

  void FromBoolean(uint8_t inValue) override { _Set(inValue); }
  void FromByte(int8_t inValue) override { _Set(static_cast<uint8_t>(inValue)); }
  void FromWord(int16_t inValue) override { _Set(inValue != 0); }
  void FromLong(int32_t inValue) override { _Set(inValue != 0); }
  void FromLong8(int64_t inValue) override { _Set(inValue != 0); }
  void FromReal(double inValue) override { _Set(inValue != 0.0); }
  void FromDuration(const VDuration& inValue) override;
  void FromString(const VString& inValue) override;
  void FromValue(const VValueSingle& inValue) override { _SetFrom(inValue); }

  // "true" or "false".
  void GetXMLString(VString& outString, uint32_t inOptions = 0) const override;
  // Only "1", "0", and true and false in any ASCII case; any other text
  // answers false and changes nothing.
  bool FromXMLString(const VString& inString) override;
  VError GetJSONString(VString& outString, uint32_t inOptions = 0) const override;
  // As the XML form; a text it refuses gives false.
  VError FromJSONString(const VString& inString, uint32_t inOptions = 0) override;
  VError GetJSONValue(VJSONValue& outValue, uint32_t inOptions = 0) const override;
  VError FromJSONValue(const VJSONValue& inValue) override;

  // The stored byte against the other value's truth: equal gives 0,
  // otherwise a nonzero byte is the bigger.
  CompareResult CompareTo(const VValueSingle& inValue, bool inDiacritical = false) const override;

 private:
  friend class VScalarValue<VBoolean, uint8_t, uint16_t>;

  void _Set(uint8_t inValue) {
    fValue = inValue;
    _Stored();
  }
  void _SetFrom(const VValueSingle& inSource) {
    fValue = inSource.GetBoolean() ? 1 : 0;
    _StoredFrom(inSource);
  }

  static uint8_t _DatumOfFlat(uint8_t inDatum) { return inDatum != 0; }
  static uint8_t _FlatOfDatum(uint8_t inDatum) { return inDatum != 0; }
  static uint8_t _DatumOfStreamItem(uint16_t inItem) { return inItem != 0; }
  static CompareResult _CompareData(uint8_t inLeft, uint8_t inRight) {
    return inLeft == inRight ? CR_EQUAL : (inLeft != 0 ? CR_BIGGER : CR_SMALLER);
  }
  static CompareResult _CompareDataWithOptions(uint8_t inLeft, uint8_t inRight, const VCompareOptions&) {
    return inLeft < inRight ? CR_SMALLER : (inLeft > inRight ? CR_BIGGER : CR_EQUAL);
  }
};

}  // namespace qorv
QORV_API_END
