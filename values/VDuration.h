#pragma once
// VDuration: a signed span of time counted in milliseconds (value kind 9).
// For now only what the date formatting of the international settings uses.

#include <cstdint>

#include "values/VValueSingle.h"

namespace qorv {

class VDuration : public VValueSingle {
 public:
  VDuration() = default;
  explicit VDuration(int64_t inMilliseconds) : fMilliseconds(inMilliseconds) {}
  // The copy of a null duration is not null.
  VDuration(const VDuration& inOther) : VValueSingle(), fMilliseconds(inOther.fMilliseconds) {}
  VDuration& operator=(const VDuration& inOther) {
    FromDuration(inOther);
    return *this;
  }
  ~VDuration() override = default;

  void Clear() override;
  VDuration* Clone() const override { return new VDuration(*this); }

  void FromNbMilliseconds(int64_t inMilliseconds);
  int64_t ConvertToMilliseconds() const { return fMilliseconds; }
  int64_t GetLong8OrMilliSeconds() const override { return fMilliseconds; }

  // Whole days and the remaining hours, minutes, seconds and milliseconds,
  // truncated toward zero (a negative duration has no positive field); all
  // -1 for a null duration.
  void GetDuration(int& outDays, int& outHours, int& outMinutes, int& outSeconds, int& outMilliseconds) const;

  // Copies the count into the target, whose flags stay as they were.
  void GetDuration(VDuration& outValue) const override { outValue.fMilliseconds = fMilliseconds; }
  void GetValue(VValueSingle& outValue) const override { outValue.FromDuration(*this); }
  // The count of the other duration, not its null flag.
  void FromDuration(const VDuration& inValue) override { FromNbMilliseconds(inValue.fMilliseconds); }

  // Compares the counts; null flags play no part.
  CompareResult CompareTo(const VValueSingle& inValue, bool inDiacritical = false) const override;
  CompareResult CompareTo(const VDuration& inValue) const {
    return fMilliseconds < inValue.fMilliseconds ? CR_SMALLER
                                                 : (fMilliseconds > inValue.fMilliseconds ? CR_BIGGER : CR_EQUAL);
  }

 private:
  int64_t fMilliseconds = 0;
};

}  // namespace qorv
