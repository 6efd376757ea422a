#pragma once
// VTime: value kind 8, a calendar date and a time of day to the millisecond,
// held in UTC; local time exists only in the local setters, readers and
// texts. All arithmetic runs on day numbers (2000-01-01 is 2451544) and on
// the millisecond scale, day number x 86400000 + milliseconds of the day.
// The zero date (year, month and day 0) is not null and may carry a time of
// day; a null value reads as zeros.

#include <cstdint>

#include "memory_strings/QorvAPI.h"
#include "values/VValueSingle.h"

QORV_API_BEGIN
namespace qorv {

class VDuration;

enum VTimeInitParam { eInitWithZero = 0, eInitWithCurrentTime = 1 };

class VTime : public VValueSingle {
 public:
  static const VValueInfo_scalar<VTime, VK_TIME, uint64_t> sInfo;

  // The zero date at 0 milliseconds, not null.
  VTime() = default;
  // eInitWithCurrentTime: now; any other value the zero date.
  explicit VTime(VTimeInitParam inInit);
  // Same fields and null flag.
  VTime(const VTime& inOther)
      : VValueSingle(inOther.IsNull()),
        fYear(inOther.fYear),
        fMonth(inOther.fMonth),
        fDay(inOther.fDay),
        fMilliseconds(inOther.fMilliseconds) {}
  // The fields of a stamp, not null.
  explicit VTime(uint64_t inStamp) { _SetStamp(inStamp); }
  // The stamp at *inData, or the zero date when inInit is set.
  VTime(const uint64_t* inData, bool inInit) {
    if (!inInit) _SetStamp(*inData);
  }
  // Copies the fields and the null flag (the dirty flag changes only with it).
  VTime& operator=(const VTime& inOther) {
    FromTime(inOther);
    return *this;
  }
  ~VTime() override = default;

  // ------------------------------------------------------------ value model
  const VValueInfo* GetValueInfo() const override;
  // Zero date, 0 milliseconds, not null, dirty.
  void Clear() override;
  VTime* Clone() const override;

  // Field comparisons; options, the diacritical flag and null flags play no
  // part. The flat forms hold stamps.
  CompareResult CompareToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const override;
  CompareResult CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
                                                const VCompareOptions& inOptions) const override;
  CompareResult CompareToSameKind(const VValue* inValue, bool inDiacritical = false) const override;
  CompareResult CompareToSameKindPtr(const void* inPtrToValueData, bool inDiacritical = false) const override;
  bool FromValueSameKind(const VValue* inValue) override;

  // Flat form: the stamp, native order.
  const void* LoadFromPtr(const void* inData, bool inRefOnly = false) override;
  void* WriteToPtr(void* ioData, bool inRefOnly = false, size_t inMax = 0) const override;
  using VValue::GetSpace;
  size_t GetSpace(uint64_t& ioCounter, size_t inMax = 0) const override;
  // Stream form: year (16 bits), month, day (8 bits each), milliseconds (32
  // bits), each in the stream's byte order. Neither flag is read or written.
  VError ReadFromStream(VStream* ioStream, int32_t inParam = 0) override;
  VError WriteToStream(VStream* ioStream, int32_t inParam = 0) const override;

  // The millisecond scale (-1 for null, 0 for the zero date).
  int64_t GetLong8OrMilliSeconds() const override { return GetMilliseconds(); }
  // The stamp as a number.
  double GetReal() const override { return static_cast<double>(GetStamp()); }
  void GetTime(VTime& outValue) const override { outValue.FromTime(*this); }
  void GetValue(VValueSingle& outValue) const override { outValue.FromTime(*this); }
  // The system-formatted date and time in UTC.
  void GetString(VString& outString) const override;

  // Copies the fields and the null flag.
  void FromTime(const VTime& inValue) override;
  // Runs of digits: year, month, day, hour, minute, second, millisecond;
  // "d!m!y" with '!' separators.
  void FromString(const VString& inString) override;
  void FromValue(const VValueSingle& inValue) override;

  // The RFC 3339 text of GetRfc3339String.
  void GetXMLString(VString& outString, uint32_t inOptions = 0) const override;
  // RFC 3339; "!!text!!" is RFC 3339 between markers; text holding a '!'
  // goes to FromString.
  bool FromXMLString(const VString& inString) override;
  // UTC RFC 3339 with milliseconds; 0x200: the date alone at midnight; 0x1
  // adds quotation marks, 0x1000 "!!" markers.
  VError GetJSONString(VString& outString, uint32_t inOptions = 0) const override;
  VError FromJSONString(const VString& inString, uint32_t inOptions = 0) override;
  // JSON null for null; 0x1 a JSON date (the UTC date alone), otherwise the
  // JSON text as a string.
  VError GetJSONValue(VJSONValue& outValue, uint32_t inOptions = 0) const override;
  VError FromJSONValue(const VJSONValue& inValue) override;

  // The fields' order: year, month, day, milliseconds.
  CompareResult CompareTo(const VValueSingle& inValue, bool inDiacritical = false) const override;
  CompareResult CompareTo(const VTime& inValue) const;
  bool operator==(const VTime& inValue) const { return CompareTo(inValue) == CR_EQUAL; }
  bool operator!=(const VTime& inValue) const { return CompareTo(inValue) != CR_EQUAL; }
  bool operator<(const VTime& inValue) const { return CompareTo(inValue) == CR_SMALLER; }
  bool operator>(const VTime& inValue) const { return CompareTo(inValue) == CR_BIGGER; }
  bool operator<=(const VTime& inValue) const { return CompareTo(inValue) != CR_BIGGER; }
  bool operator>=(const VTime& inValue) const { return CompareTo(inValue) != CR_SMALLER; }

  // ---------------------------------------------------------------- setters
  // Valid fields are stored and the value is not null; invalid ones give the
  // zero date and null. Year, month and day all 0 store the zero date with
  // the time of day unchecked.
  void FromUTCTime(short inYear, short inMonth, short inDay, short inHour, short inMinute, short inSecond,
                   short inMillisecond);
  // Local fields, converted with the zone's rules at that date.
  void FromLocalTime(short inYear, short inMonth, short inDay, short inHour, short inMinute, short inSecond,
                     short inMillisecond);
  void FromStamp(uint64_t inStamp);
  // -1 gives null, 0 the zero date.
  void FromMilliseconds(int64_t inMilliseconds);
  // The date of a day number at 0 milliseconds, not null.
  void FromJulianDay(int inJulianDay);
  // A date checked with the Julian calendar's leap years, then set from the
  // day number of the same fields read as Gregorian.
  void FromJulianDate(short inYear, short inMonth, short inDay);
  // The current UTC date and time, unchecked, not null.
  void FromSystemTime();
  static void Now(VTime& outTime);
  // Today's local midnight plus the milliseconds.
  void FromToday(int inMilliseconds = 0);
  // Null when the value is the zero date.
  void NullIfZero();

  // Each changes one local field and converts back; days, hours, minutes,
  // seconds and milliseconds beyond their ranges roll into the next fields.
  void SetLocalYear(int inYear);
  void SetLocalMonth(int inMonth);
  void SetLocalDay(int inDay);
  void SetLocalHour(int inHour);
  void SetLocalMinute(int inMinute);
  void SetLocalSecond(int inSecond);
  void SetLocalMillisecond(int inMillisecond);

  // ---------------------------------------------------------------- readers
  // The stored fields with the time of day split; all 0 for null.
  void GetUTCTime(short& outYear, short& outMonth, short& outDay, short& outHour, short& outMinute, short& outSecond,
                  short& outMillisecond) const;
  // The same in the system's time zone, with the offset in force at the
  // value's own date; all 0 for null, the stored fields for the zero date.
  void GetLocalTime(short& outYear, short& outMonth, short& outDay, short& outHour, short& outMinute, short& outSecond,
                    short& outMillisecond) const;
  int GetLocalYear() const { return _GetLocalField(0); }
  int GetLocalMonth() const { return _GetLocalField(1); }
  int GetLocalDay() const { return _GetLocalField(2); }
  int GetLocalHour() const { return _GetLocalField(3); }
  int GetLocalMinute() const { return _GetLocalField(4); }
  int GetLocalSecond() const { return _GetLocalField(5); }
  int GetLocalMillisecond() const { return _GetLocalField(6); }
  VDuration GetLocalDurationSinceMidnight() const;
  // Seconds since 1970-01-01 00:00 UTC (milliseconds with inMilliseconds);
  // 0 for null.
  int64_t GetLocalUnixTime(bool inMilliseconds = false) const;
  // Year in bits 48-63, month 40-47, day 32-39, milliseconds 0-31.
  uint64_t GetStamp() const;
  int64_t GetMilliseconds() const;
  // -1 for null.
  int GetJulianDay() const;
  // The date in the Julian calendar; zeros for null.
  void GetJulianDate(short& outYear, short& outMonth, short& outDay) const;
  // 0 Sunday to 6 Saturday; -1 for null.
  int GetWeekDay() const;
  // 1 for January 1; -1 for null.
  int GetYearDay() const;

  // ------------------------------------------------------------- arithmetic
  // On the millisecond scale, where null counts -1 and a result of -1 is
  // null.
  void Add(const VDuration& inDuration);
  void Substract(const VDuration& inDuration);
  void AddMilliseconds(int64_t inMilliseconds);
  void AddSeconds(int inSeconds);
  void AddMinutes(int inMinutes);
  void AddHours(int inHours);
  void AddDays(int inDays);
  // This value's scale minus the other's.
  void Substract(const VTime& inOther, VDuration& outDuration) const;
  // Calendar units: the day stays as it is, unchecked.
  void AddMonths(int inMonths);
  void AddYears(int inYears);

  static bool CheckDate(short inYear, short inMonth, short inDay);
  static bool IsLeapYear(short inYear);
  // Day number of a date (2000-01-01 is 2451544). Months beyond 1-12 carry
  // into the year.
  static int ComputeJulianDay(int inYear, int inMonth, int inDay);
  // 0 Sunday to 6 Saturday, for any day number.
  static int ComputeWeekDay(int inYear, int inMonth, int inDay);
  // 1 for January 1.
  static int ComputeYearDay(int inYear, int inMonth, int inDay);

  // ------------------------------------------------------------ text forms
  // RFC 3339. Options: 1 UTC with "Z"; 2 local time, no suffix; neither:
  // local time and the zone's offset at that date ("+02:00"); 4 the time
  // alone; 8 the date alone; 16 the date printed as zeros; 32 no
  // milliseconds (the offset form has none). Null gives
  // "0000-00-00T00:00:00Z".
  void GetRfc3339String(VString& outString, uint32_t inOptions = 1) const;
  // Full date and time ("Z", an offset, or local without either), a date
  // alone (UTC when it has 10 characters), a time of day or a number of
  // seconds (the zero date at that time). False, and null, for a text not
  // understood.
  bool FromRfc3339String(const VString& inString);
  // "Sat, 01 Jan 2000 00:00:00 GMT".
  void GetRfc822String(VString& outString) const;
  // Day, month name, year, hour, minute, second, read as UTC.
  void FromRfc822String(const VString& inString);
  // The system formatter's short date, a space and its short time, in UTC
  // or in the system's zone; empty for null.
  void FormatByOS(VString& outString, bool inUTC) const;
  void FormatByOS(VString& outDate, VString& outTime, bool inUTC) const;
  // Local "yyyy-mm-dd hh:mm:ss:mmm"; empty for null.
  void GetStringLocalTime(VString& outString) const;
  // "d!m!y"; a null string for null.
  void toSimpleDateString(VString& outString) const;
  // The compiler's __DATE__ ("Mmm dd yyyy") and __TIME__ ("hh:mm:ss"), read
  // as local time; the joined text is cut at 255 bytes, and a number beyond
  // 16 bits fails its field.
  void FromCompilerDateTime(const char* inDate, const char* inTime);

 private:
  void _SetStamp(uint64_t inStamp);
  void _SetFields(int inYear, int inMonth, int inDay, int64_t inMilliseconds);
  void _FromJulianDay(int64_t inJulianDay);
  // Sets the seven local fields back through the zone, or null when they are
  // not a valid date and time.
  void _FromLocalFields(const int16_t* inFields);
  void _GetLocalFields(int16_t* outFields) const;
  int _GetLocalField(int inIndex) const;
  void _SetLocalTimeOfDay(int inField, int64_t inAmount);
  int64_t _JulianDay() const;

  int16_t fYear = 0;
  int8_t fMonth = 0;
  int8_t fDay = 0;
  int32_t fMilliseconds = 0;  // since midnight UTC
};

}  // namespace qorv
QORV_API_END
