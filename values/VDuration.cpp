#include "values/VDuration.h"

namespace qorv {

namespace {
constexpr int64_t kSecond = 1000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;
}  // namespace

void VDuration::Clear() { FromNbMilliseconds(0); }

void VDuration::FromNbMilliseconds(int64_t inMilliseconds) {
  fMilliseconds = inMilliseconds;
  SetNull(false);
  SetDirty(true);
}

void VDuration::GetDuration(int& outDays, int& outHours, int& outMinutes, int& outSeconds,
                            int& outMilliseconds) const {
  if (IsNull()) {
    outDays = outHours = outMinutes = outSeconds = outMilliseconds = -1;
    return;
  }
  outDays = static_cast<int>(fMilliseconds / kDay);
  outHours = static_cast<int>((fMilliseconds % kDay) / kHour);
  outMinutes = static_cast<int>((fMilliseconds % kHour) / kMinute);
  outSeconds = static_cast<int>((fMilliseconds % kMinute) / kSecond);
  outMilliseconds = static_cast<int>(fMilliseconds % kSecond);
}

CompareResult VDuration::CompareTo(const VValueSingle& inValue, bool) const {
  VDuration other;
  inValue.GetDuration(other);
  return CompareTo(other);
}

}  // namespace qorv
