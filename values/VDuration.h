#pragma once
// VDuration: value kind 9, a signed span of time counted in milliseconds.
// Fields split toward zero, so a negative duration has no positive field.

#include <cstdint>

#include "memory_strings/QorvAPI.h"
#include "values/VScalarValue.h"

QORV_API_BEGIN
namespace qorv {

class VDuration : public VScalarValue<VDuration, int64_t> {
 public:
  static const VValueInfo_scalar<VDuration, VK_DURATION, int64_t> sInfo;

  static constexpr int64_t kSecond = 1000;
  static constexpr int64_t kMinute = 60 * kSecond;
  static constexpr int64_t kHour = 60 * kMinute;
  static constexpr int64_t kDay = 24 * kHour;

  VDuration() = default;
  explicit VDuration(int64_t inMilliseconds) : VScalarValue(inMilliseconds) {}
  VDuration(const int64_t* inData, bool inInit) : VScalarValue(inData, inInit) {}
  // The copy of a null duration is not null.
  VDuration(const VDuration& inOther) : VScalarValue(inOther.fValue) {}
  VDuration& operator=(const VDuration& inOther) {
    FromDuration(inOther);
    return *this;
  }
  ~VDuration() override = default;

  // Never null.
  VDuration* Clone() const override { return new VDuration(fValue); }

  // Whole seconds, cut to the reading's width.
  bool GetBoolean() const override { return fValue != 0; }
  int8_t GetByte() const override { return static_cast<int8_t>(fValue / kSecond); }
  int16_t GetWord() const override { return static_cast<int16_t>(fValue / kSecond); }
  int32_t GetLong() const override { return static_cast<int32_t>(fValue / kSecond); }
  int64_t GetLong8() const override { return fValue / kSecond; }
  int64_t GetLong8OrMilliSeconds() const override { return fValue; }
  double GetReal() const override { return static_cast<double>(fValue) / 1000.0; }
  // Copies the count into the target, whose flags stay as they were.
  void GetDuration(VDuration& outValue) const override { outValue.fValue = fValue; }
  // The count in milliseconds; empty for a null duration.
  void GetString(VString& outValue) const override;
  void GetValue(VValueSingle& outValue) const override { outValue.FromDuration(*this); }

  // Numbers count seconds.
  void FromBoolean(uint8_t inValue) override { FromNbMilliseconds(inValue != 0 ? kSecond : 0); }
  void FromByte(int8_t inValue) override { FromNbSeconds(inValue); }
  void FromWord(int16_t inValue) override { FromNbSeconds(inValue); }
  void FromLong(int32_t inValue) override { FromNbSeconds(inValue); }
  void FromLong8(int64_t inValue) override { FromNbSeconds(inValue); }
  void FromReal(double inValue) override { FromNbMilliseconds(TruncateReal<int64_t>(inValue * 1000.0)); }
  // The count of the other duration, not its null flag.
  void FromDuration(const VDuration& inValue) override { FromNbMilliseconds(inValue.fValue); }
  // Whole seconds; with ':' "m:s", "h:m:s" or "h:m:s:ms".
  void FromString(const VString& inValue) override;
  void FromValue(const VValueSingle& inValue) override;

  // Whole seconds; with option 0x1 the ISO 8601 form ("P1DT2H3M4.5S" as
  // "P1DT2H3M4.50000000000000S"), its seconds exact to the millisecond.
  void GetXMLString(VString& outString, uint32_t inOptions = 0) const override;
  // Whole seconds, "h:m:s" forms, or the ISO 8601 form (a year counted 360
  // days, a month 30).
  bool FromXMLString(const VString& inString) override;
  // Milliseconds.
  VError GetJSONString(VString& outString, uint32_t inOptions = 0) const override;
  VError FromJSONString(const VString& inString, uint32_t inOptions = 0) override;
  // Seconds as a number; with 0x2 milliseconds; with 0x4 the text "h:mm:ss".
  VError GetJSONValue(VJSONValue& outValue, uint32_t inOptions = 0) const override;
  VError FromJSONValue(const VJSONValue& inValue) override;
  // Appends "d:h:m:s:ms".
  void GetFormattedString(VString& outString) const;

  // Compares the counts; null flags play no part.
  CompareResult CompareTo(const VValueSingle& inValue, bool inDiacritical = false) const override;
  CompareResult CompareTo(const VDuration& inValue) const { return _CompareData(fValue, inValue.fValue); }
  bool operator==(const VDuration& inValue) const { return fValue == inValue.fValue; }
  bool operator!=(const VDuration& inValue) const { return fValue != inValue.fValue; }
  bool operator<(const VDuration& inValue) const { return fValue < inValue.fValue; }
  bool operator>(const VDuration& inValue) const { return fValue > inValue.fValue; }
  bool operator<=(const VDuration& inValue) const { return fValue <= inValue.fValue; }
  bool operator>=(const VDuration& inValue) const { return fValue >= inValue.fValue; }

  int32_t GetDay() const { return static_cast<int32_t>(fValue / kDay); }
  int32_t GetHour() const { return static_cast<int32_t>((fValue % kDay) / kHour); }
  int32_t GetMinute() const { return static_cast<int32_t>((fValue % kHour) / kMinute); }
  int32_t GetSecond() const { return static_cast<int32_t>((fValue % kMinute) / kSecond); }
  int32_t GetMillisecond() const { return static_cast<int32_t>(fValue % kSecond); }
  // The five fields; all -1 for a null duration.
  void GetDuration(int& outDays, int& outHours, int& outMinutes, int& outSeconds, int& outMilliseconds) const;

  int64_t ConvertToHours() const { return fValue / kHour; }
  int64_t ConvertToMinutes() const { return fValue / kMinute; }
  int64_t ConvertToSeconds() const { return fValue / kSecond; }
  int64_t ConvertToMilliseconds() const { return fValue; }
  double GetDecimalHour() const { return static_cast<double>(fValue) / 3600000.0; }

  void SetDuration(int inDays, int inHours, int inMinutes, int inSeconds, int inMilliseconds);
  void AddDuration(int inDays, int inHours, int inMinutes, int inSeconds, int inMilliseconds);
  void FromNbDays(int64_t inDays) { FromNbMilliseconds(_Times(inDays, kDay)); }
  void FromNbHours(int64_t inHours) { FromNbMilliseconds(_Times(inHours, kHour)); }
  void FromNbMinutes(int64_t inMinutes) { FromNbMilliseconds(_Times(inMinutes, kMinute)); }
  void FromNbSeconds(int64_t inSeconds) { FromNbMilliseconds(_Times(inSeconds, kSecond)); }
  void FromNbMilliseconds(int64_t inMilliseconds) {
    fValue = inMilliseconds;
    _Stored();
  }
  void AddDays(int inDays) { AddMilliseconds(_Times(inDays, kDay)); }
  void AddHours(int inHours) { AddMilliseconds(_Times(inHours, kHour)); }
  void AddMinutes(int inMinutes) { AddMilliseconds(_Times(inMinutes, kMinute)); }
  void AddSeconds(int inSeconds) { AddMilliseconds(_Times(inSeconds, kSecond)); }
  void AddMilliseconds(int64_t inMilliseconds) { FromNbMilliseconds(_Plus(fValue, inMilliseconds)); }
  // Replace one field, keeping the others.
  void AdjustDay(int inDay) { AddMilliseconds(_Times(int64_t(inDay) - GetDay(), kDay)); }
  void AdjustHour(int inHour) { AddMilliseconds(_Times(int64_t(inHour) - GetHour(), kHour)); }
  void AdjustMinute(int inMinute) { AddMilliseconds(_Times(int64_t(inMinute) - GetMinute(), kMinute)); }
  void AdjustSecond(int inSecond) { AddMilliseconds(_Times(int64_t(inSecond) - GetSecond(), kSecond)); }
  void AdjustMillisecond(int inMillisecond) { AddMilliseconds(int64_t(inMillisecond) - GetMillisecond()); }
  void FromDecimalHour(double inHours) { FromNbMilliseconds(TruncateReal<int64_t>(inHours * 3600000.0)); }
  void AddDecimalHour(double inHours) { AddMilliseconds(TruncateReal<int64_t>(inHours * 3600000.0)); }

  // These change only the count.
  void Add(const VDuration& inValue) { fValue = _Plus(fValue, inValue.fValue); }
  void Substract(const VDuration& inValue) { fValue = _Plus(fValue, 0 - static_cast<uint64_t>(inValue.fValue)); }
  VDuration& Multiply(double inFactor) {
    fValue = TruncateReal<int64_t>(static_cast<double>(fValue) * inFactor);
    return *this;
  }
  VDuration& Divide(double inDivisor) {
    fValue = TruncateReal<int64_t>(static_cast<double>(fValue) / inDivisor);
    return *this;
  }
  double Divide(const VDuration& inDivisor) const {
    return static_cast<double>(fValue) / static_cast<double>(inDivisor.fValue);
  }
  // By 0 the count stays.
  void Remainder(const VDuration& inDivisor);

  // Products and sums wrap instead of overflowing: counts beyond 64 bits
  // are outside what the type holds.
  static int64_t _Times(int64_t inCount, int64_t inUnit) {
    return static_cast<int64_t>(static_cast<uint64_t>(inCount) * static_cast<uint64_t>(inUnit));
  }
  static int64_t _Plus(int64_t inLeft, uint64_t inRight) {
    return static_cast<int64_t>(static_cast<uint64_t>(inLeft) + inRight);
  }

 private:
  friend class VScalarValue<VDuration, int64_t>;
};

}  // namespace qorv
QORV_API_END
