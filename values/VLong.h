#pragma once
// Signed 32-bit (VLong) and 64-bit (VLong8) integer values. For now only
// what bag attributes need: setting, reading, converting and comparing.

#include <cstdint>

#include "memory_strings/VString.h"
#include "values/VValueSingle.h"

namespace qorv {

template <class T>
class VIntegerValue : public VValueSingle {
 public:
  VIntegerValue() = default;
  explicit VIntegerValue(T inValue) : fValue(inValue) {}

  T Get() const { return fValue; }
  void Set(T inValue) { fValue = inValue; }
  void Clear() override { fValue = 0; }

  bool GetBoolean() const override { return fValue != 0; }
  int32_t GetLong() const override { return static_cast<int32_t>(fValue); }
  int64_t GetLong8() const override { return fValue; }
  double GetReal() const override { return static_cast<double>(fValue); }
  void GetString(VString& outValue) const override {
    outValue.Clear();
    outValue.FromLong8(fValue);
  }

  void FromBoolean(bool inValue) override { fValue = inValue ? 1 : 0; }
  void FromByte(int8_t inValue) override { fValue = inValue; }
  void FromWord(int16_t inValue) override { fValue = inValue; }
  void FromLong(int32_t inValue) override { fValue = static_cast<T>(inValue); }
  void FromLong8(int64_t inValue) override { fValue = static_cast<T>(inValue); }
  void FromReal(double inValue) override { fValue = static_cast<T>(inValue); }
  void FromValue(const VValueSingle& inValue) override { fValue = static_cast<T>(inValue.GetLong8()); }

  CompareResult CompareTo(const VValueSingle& inValue, bool = false) const override {
    const int64_t other = inValue.GetLong8();
    return fValue < other ? CR_SMALLER : (fValue > other ? CR_BIGGER : CR_EQUAL);
  }

 protected:
  T fValue = 0;
};

class VLong : public VIntegerValue<int32_t> {
 public:
  using VIntegerValue::VIntegerValue;
  VLong* Clone() const override { return new VLong(*this); }
  void GetValue(VValueSingle& outValue) const override { outValue.FromLong(fValue); }
};

class VLong8 : public VIntegerValue<int64_t> {
 public:
  using VIntegerValue::VIntegerValue;
  VLong8* Clone() const override { return new VLong8(*this); }
  void GetValue(VValueSingle& outValue) const override { outValue.FromLong8(fValue); }
};

}  // namespace qorv
