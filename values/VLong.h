#pragma once
// The integer values: VByte (kind 2, 8 bits), VWord (kind 3, 16 bits),
// VLong (kind 4, 32 bits) and VLong8 (kind 5, 64 bits), all signed.
// Conversions to a narrower kind keep the low bits; a real becomes an
// integer truncated toward zero and saturated (at 32 bits for the three
// narrow kinds, then cut to their width).

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VString.h"
#include "values/VDuration.h"
#include "values/VScalarValue.h"

QORV_API_BEGIN
namespace qorv {

template <class T, class D, class S = D>
class VIntegerValue : public VScalarValue<T, D, S> {
  using Base = VScalarValue<T, D, S>;

 public:
  using Base::Base;

  bool GetBoolean() const override { return fValue != 0; }
  int8_t GetByte() const override { return static_cast<int8_t>(fValue); }
  int16_t GetWord() const override { return static_cast<int16_t>(fValue); }
  int32_t GetLong() const override { return static_cast<int32_t>(fValue); }
  int64_t GetLong8() const override { return fValue; }
  double GetReal() const override { return static_cast<double>(fValue); }
  void GetDuration(VDuration& outValue) const override { _GiveTo(outValue); }
  void GetString(VString& outValue) const override { _GiveTo(outValue); }
  void GetValue(VValueSingle& outValue) const override { _GiveTo(outValue); }

  void FromBoolean(uint8_t inValue) override { _Set(static_cast<D>(inValue)); }
  void FromByte(int8_t inValue) override { _Set(static_cast<D>(inValue)); }
  void FromWord(int16_t inValue) override { _Set(static_cast<D>(inValue)); }
  void FromLong(int32_t inValue) override { _Set(static_cast<D>(inValue)); }
  void FromLong8(int64_t inValue) override { _Set(static_cast<D>(inValue)); }
  void FromReal(double inValue) override {
    if constexpr (sizeof(D) == sizeof(int64_t))
      _Set(TruncateReal<int64_t>(inValue));
    else
      _Set(static_cast<D>(TruncateReal<int32_t>(inValue)));
  }
  void FromDuration(const VDuration& inValue) override { _SetFrom(inValue); }
  void FromString(const VString& inValue) override {
    const VValueSingle& source = inValue;
    if constexpr (sizeof(D) == sizeof(int16_t)) {
      // The string's 16-bit reading is 0 out of range; its 32-bit one keeps
      // the low bits that a word wants.
      fValue = static_cast<D>(source.GetLong());
    } else if constexpr (sizeof(D) == sizeof(int64_t)) {
      if (!source.IsNull()) fValue = source.GetLong8();
    } else {
      fValue = _ReadFrom(source);
    }
    this->_StoredFrom(source);
  }
  void FromValue(const VValueSingle& inValue) override { _SetFrom(inValue); }

  VError GetJSONValue(VJSONValue& outValue, uint32_t = 0) const override;
  // floor of the JSON number when it fits the kind's reading width (64 bits
  // for VLong8, 32 for the others), else 0.
  VError FromJSONValue(const VJSONValue& inValue) override;

  CompareResult CompareTo(const VValueSingle& inValue, bool = false) const override {
    if constexpr (sizeof(D) == sizeof(int64_t))
      return Base::_CompareData(fValue, inValue.GetLong8());
    else
      return Base::_CompareData(static_cast<int32_t>(fValue), inValue.GetLong());
  }

 protected:
  using Base::fValue;

  void _Set(D inValue) {
    fValue = inValue;
    this->_Stored();
  }
  void _SetFrom(const VValueSingle& inSource) {
    fValue = _ReadFrom(inSource);
    this->_StoredFrom(inSource);
  }
  // Bytes and words read another value's word, longs its long, long8s its
  // long8.
  static D _ReadFrom(const VValueSingle& inSource) {
    if constexpr (sizeof(D) <= sizeof(int16_t))
      return static_cast<D>(inSource.GetWord());
    else if constexpr (sizeof(D) == sizeof(int32_t))
      return inSource.GetLong();
    else
      return inSource.GetLong8();
  }
  // Bytes and words hand a word, longs a long, long8s a long8.
  void _GiveTo(VValueSingle& outValue) const {
    if constexpr (sizeof(D) <= sizeof(int16_t))
      outValue.FromWord(fValue);
    else if constexpr (sizeof(D) == sizeof(int32_t))
      outValue.FromLong(fValue);
    else
      outValue.FromLong8(fValue);
  }
};

class VByte : public VIntegerValue<VByte, int8_t, int16_t> {
 public:
  static const VValueInfo_scalar<VByte, VK_BYTE, int8_t> sInfo;
  using VIntegerValue::VIntegerValue;
  VByte* Clone() const override { return _Clone(); }
};

class VWord : public VIntegerValue<VWord, int16_t> {
 public:
  static const VValueInfo_scalar<VWord, VK_WORD, int16_t> sInfo;
  using VIntegerValue::VIntegerValue;
  VWord* Clone() const override { return _Clone(); }
};

class VLong : public VIntegerValue<VLong, int32_t> {
 public:
  static const VValueInfo_scalar<VLong, VK_LONG, int32_t> sInfo;
  using VIntegerValue::VIntegerValue;
  VLong* Clone() const override { return _Clone(); }
};

class VLong8 : public VIntegerValue<VLong8, int64_t> {
 public:
  static const VValueInfo_scalar<VLong8, VK_LONG8, int64_t> sInfo;
  using VIntegerValue::VIntegerValue;
  VLong8* Clone() const override { return _Clone(); }
};

}  // namespace qorv
QORV_API_END
