#pragma once
// Base of the scalar values, through which values of different kinds
// convert into one another and compare.

#include <cmath>
#include <cstdint>
#include <limits>

#include "memory_strings/QorvAPI.h"
#include "values/VValue.h"

QORV_API_BEGIN
namespace qorv {

// A double to an integer: truncated toward zero, saturated at the bounds,
// NaN giving 0.
template <class I>
I TruncateReal(double inValue) {
  static_assert(std::is_integral_v<I> && std::is_signed_v<I>, "a signed integer type");
  if (std::isnan(inValue)) return 0;
  // The bounds as doubles: the upper one is 2^(bits-1), one past the largest.
  constexpr double kUpper = -static_cast<double>(std::numeric_limits<I>::min());
  if (inValue >= kUpper) return std::numeric_limits<I>::max();
  if (inValue <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  return static_cast<I>(inValue);
}

class VDuration;
class VTime;
class VUUID;

class VValueSingle : public VValue {
 public:
  VValueSingle() = default;
  explicit VValueSingle(bool inIsNull) : VValue(inIsNull) {}

  CharSet DebugDump(char* ioBuffer, int& ioSize) const override;

  const VValueSingle* IsVValueSingle() const override { return this; }
  VValueSingle* IsVValueSingle() override { return this; }

  VError FromJSONString(const VString& inJSONString, uint32_t inOptions = 0) override;
  VError GetJSONString(VString& outJSONString, uint32_t inOptions = 0) const override;
  VError FromJSONValue(const VJSONValue& inJSONValue) override;
  VError GetJSONValue(VJSONValue& outJSONValue, uint32_t inOptions = 0) const override;

  bool CanBeStreamed() const override { return true; }

  VValueSingle* Clone() const override = 0;

  // Conversions to other kinds; the base answers zero, false or clears the
  // target.
  virtual bool GetBoolean() const { return false; }
  virtual int8_t GetByte() const { return 0; }
  virtual int16_t GetWord() const { return 0; }
  virtual int32_t GetLong() const { return 0; }
  virtual int64_t GetLong8() const { return 0; }
  virtual int64_t GetLong8OrMilliSeconds() const { return GetLong8(); }
  virtual double GetReal() const { return 0.0; }
  virtual void GetDuration(VDuration& outValue) const;
  virtual void GetTime(VTime& outValue) const;
  virtual void GetString(VString& outValue) const;
  virtual void GetVUUID(VUUID& outValue) const;
  virtual void GetValue(VValueSingle& outValue) const;

  // Setters from other kinds; the base ignores them.
  virtual void FromBoolean(uint8_t) {}
  virtual void FromByte(int8_t) {}
  virtual void FromWord(int16_t) {}
  virtual void FromLong(int32_t) {}
  virtual void FromLong8(int64_t) {}
  virtual void FromReal(double) {}
  virtual void FromDuration(const VDuration&) {}
  virtual void FromTime(const VTime&) {}
  virtual void FromString(const VString&) {}
  virtual void FromVUUID(const VUUID&) {}
  virtual void FromValue(const VValueSingle&) {}

  virtual void GetXMLString(VString& outString, uint32_t inOptions = 0) const;
  virtual bool FromXMLString(const VString& inString);

  // Compares with a value of any kind, converted to this value's kind.
  virtual CompareResult CompareTo(const VValueSingle& inValue, bool inDiacritical = false) const = 0;
  virtual bool EqualTo(const VValueSingle& inValue, bool inDiacritical = false) const {
    return CompareTo(inValue, inDiacritical) == CR_EQUAL;
  }

  // A new value of the kind holding this value converted, with this value's
  // null flag; null when the kind has no scalar descriptor.
  VValueSingle* ConvertTo(ValueKind inKind) const;

  // A new value fit to be a JSON scalar.
  static VValueSingle* ConvertVValueToJSONScalar(const VValueSingle& inValue, bool inDurationInMilliseconds);
  // The JSON type of a kind (0 for kinds without a JSON scalar form).
  static int32_t ValueKindToJsonType(ValueKind inKind);

 protected:
  // One binary item in the stream's byte order. Reading fills a zeroed
  // item, so a failed read gives 0; the stream keeps the error.
  template <class T>
  static T _ReadStreamItem(VStream* ioStream) {
    static_assert(sizeof(T) <= sizeof(uint64_t), "one item of at most 64 bits");
    T item{};
    _GetStreamBytes(ioStream, &item, sizeof(T));
    return item;
  }
  template <class T>
  static VError _WriteStreamItem(VStream* ioStream, T inItem) {
    static_assert(sizeof(T) <= sizeof(uint64_t), "one item of at most 64 bits");
    return _PutStreamBytes(ioStream, &inItem, sizeof(T));
  }

 private:
  static void _GetStreamBytes(VStream* ioStream, void* outItem, size_t inSize);
  static VError _PutStreamBytes(VStream* ioStream, const void* inItem, size_t inSize);
};

}  // namespace qorv
QORV_API_END
