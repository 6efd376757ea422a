#pragma once
// VReal: value kind 6, an IEEE 754 double. Two reals are equal when closer
// than an epsilon (1e-6, or the comparison options').

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VString.h"
#include "values/VDuration.h"
#include "values/VScalarValue.h"

QORV_API_BEGIN
namespace qorv {

class VReal : public VScalarValue<VReal, double> {
 public:
  // Compares flat forms under the options: NaN before every number, the
  // options' epsilon unless they ask for strict (diacritical) comparison.
  class VValueInfo_real;
  static const VValueInfo_real sInfo;

  using VScalarValue::VScalarValue;

  VReal* Clone() const override { return _Clone(); }

  bool GetBoolean() const override { return fValue != 0.0; }
  int8_t GetByte() const override { return static_cast<int8_t>(TruncateReal<int32_t>(fValue)); }
  int16_t GetWord() const override { return static_cast<int16_t>(TruncateReal<int32_t>(fValue)); }
  int32_t GetLong() const override { return TruncateReal<int32_t>(fValue); }
  int64_t GetLong8() const override { return TruncateReal<int64_t>(fValue); }
  double GetReal() const override { return fValue; }
  void GetDuration(VDuration& outValue) const override { outValue.FromReal(fValue); }
  void GetString(VString& outValue) const override { outValue.FromReal(fValue); }
  void GetValue(VValueSingle& outValue) const override { outValue.FromReal(fValue); }

  void FromBoolean(uint8_t inValue) override { _Set(inValue); }
  void FromByte(int8_t inValue) override { _Set(inValue); }
  void FromWord(int16_t inValue) override { _Set(inValue); }
  void FromLong(int32_t inValue) override { _Set(inValue); }
  void FromLong8(int64_t inValue) override { _Set(static_cast<double>(inValue)); }
  void FromReal(double inValue) override { _Set(inValue); }
  void FromDuration(const VDuration& inValue) override { _SetFrom(inValue); }
  // A null string makes the value null and keeps the number.
  void FromString(const VString& inValue) override {
    if (!inValue.IsNull()) fValue = inValue.GetReal();
    _StoredFrom(inValue);
  }
  void FromValue(const VValueSingle& inValue) override { _SetFrom(inValue); }

  void GetXMLString(VString& outString, uint32_t = 0) const override { RealToXMLString(fValue, outString); }
  // The whole text must be a number ("," taken for "."); otherwise false and
  // nothing changes. The empty text gives 0.
  bool FromXMLString(const VString& inString) override;
  VError GetJSONString(VString& outString, uint32_t = 0) const override {
    RealToJSONString(fValue, outString);
    return VE_OK;
  }
  // As the XML form; a text it refuses gives 0.
  VError FromJSONString(const VString& inString, uint32_t = 0) override;
  VError GetJSONValue(VJSONValue& outValue, uint32_t = 0) const override;
  // JSON null makes the value null and keeps the number.
  VError FromJSONValue(const VJSONValue& inValue) override;

  CompareResult CompareTo(const VValueSingle& inValue, bool = false) const override {
    return CompareRealsWithEpsilon(fValue, inValue.GetReal(), kEpsilon);
  }

  // Whole numbers within 2^53 as integers ("-12"), otherwise 14 significant
  // digits ("1E+20", "0.1") with a '.' whatever the locale; "NaN", "INF",
  // "-INF".
  static void RealToXMLString(double inValue, VString& outString);
  // The same, with "null" for NaN and infinities.
  static void RealToJSONString(double inValue, VString& outString);

  static constexpr double kEpsilon = 1e-6;

 private:
  friend class VScalarValue<VReal, double>;

  void _Set(double inValue) {
    fValue = inValue;
    _Stored();
  }
  void _SetFrom(const VValueSingle& inSource) {
    fValue = inSource.GetReal();
    _StoredFrom(inSource);
  }

  static CompareResult _CompareData(double inLeft, double inRight) {
    return CompareRealsWithEpsilon(inLeft, inRight, kEpsilon);
  }
  static CompareResult _CompareDataWithOptions(double inLeft, double inRight, const VCompareOptions& inOptions) {
    return CompareRealsWithEpsilon(inLeft, inRight, inOptions.GetEpsilon());
  }
};

class VReal::VValueInfo_real : public VValueInfo_scalar<VReal, VK_REAL, double> {
 public:
  CompareResult CompareTwoPtrToDataWithOptions(const void* inPtr1, const void* inPtr2,
                                               const VCompareOptions& inOptions) const override;
};

// A packed decimal number as a double: a 32-bit decimal exponent, a sign
// byte (0 zero, 255 negative), a 32-bit digit count and the digits two per
// byte (0 to 99).
double MAPM_FloatToReal(const void* inNumber);

}  // namespace qorv
QORV_API_END
