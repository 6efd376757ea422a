#pragma once
// VTime: a calendar date and a time of day to the millisecond, held in UTC
// (value kind 8). For now only what the date formatting of the international
// settings uses: the fields, their UTC and local readings and the day-number
// arithmetic of the Gregorian calendar.

#include <cstdint>

#include "values/VValueSingle.h"

namespace qorv {

class VTime : public VValueSingle {
 public:
  // The zero date (year, month and day 0) at 0 milliseconds, not null.
  VTime() = default;
  // Same fields and null flag, dirty.
  VTime(const VTime& inOther)
      : VValueSingle(inOther.IsNull()),
        fYear(inOther.fYear),
        fMonth(inOther.fMonth),
        fDay(inOther.fDay),
        fMilliseconds(inOther.fMilliseconds) {}
  VTime& operator=(const VTime& inOther) {
    FromTime(inOther);
    return *this;
  }
  ~VTime() override = default;

  // Zero date, 0 milliseconds, not null, dirty.
  void Clear() override;
  VTime* Clone() const override;

  // Valid fields are stored and the value is not null; invalid ones give the
  // zero date and null. Year, month and day all 0 store the zero date with
  // the time of day unchecked.
  void FromUTCTime(short inYear, short inMonth, short inDay, short inHour, short inMinute, short inSecond,
                   short inMillisecond);
  // The stored fields with the time of day split; all 0 for null.
  void GetUTCTime(short& outYear, short& outMonth, short& outDay, short& outHour, short& outMinute,
                  short& outSecond, short& outMillisecond) const;
  // The same in the system's time zone, with the offset in force at the
  // value's own date; all 0 for null, the stored fields for the zero date.
  void GetLocalTime(short& outYear, short& outMonth, short& outDay, short& outHour, short& outMinute,
                    short& outSecond, short& outMillisecond) const;

  // Copies the fields and the null flag.
  void FromTime(const VTime& inValue) override;
  void GetTime(VTime& outValue) const override { outValue.FromTime(*this); }
  void GetValue(VValueSingle& outValue) const override { outValue.FromTime(*this); }

  // Year, then month, day and milliseconds; null flags play no part.
  CompareResult CompareTo(const VValueSingle& inValue, bool inDiacritical = false) const override;
  CompareResult CompareTo(const VTime& inValue) const;

  static bool IsLeapYear(short inYear);
  // Day number of a date (2000-01-01 is 2451544). Months beyond 1-12 carry
  // into the year.
  static int ComputeJulianDay(int inYear, int inMonth, int inDay);
  // 0 Sunday to 6 Saturday, for any day number.
  static int ComputeWeekDay(int inYear, int inMonth, int inDay);
  // 1 for January 1.
  static int ComputeYearDay(int inYear, int inMonth, int inDay);

 private:
  int16_t fYear = 0;
  int8_t fMonth = 0;
  int8_t fDay = 0;
  int32_t fMilliseconds = 0;  // since midnight UTC
};

}  // namespace qorv
