/*
 * Defines the descriptors of the four integer kinds and their JSON number conversions, written
 * once as templates.
 */
#include "values/VLong.h"

#include <cmath>
#include <limits>

#include "json/VJSONValue.h"

namespace qorv {

const VValueInfo_scalar<VWord, VK_WORD, int16_t> VWord::sInfo;
const VValueInfo_scalar<VLong, VK_LONG, int32_t> VLong::sInfo;
const VValueInfo_scalar<VLong8, VK_LONG8, int64_t> VLong8::sInfo;
const VValueInfo_scalar<VByte, VK_BYTE, int8_t> VByte::sInfo;

template <class T, class D, class S>
VError VIntegerValue<T, D, S>::GetJSONValue(VJSONValue& outValue, uint32_t) const {
  if (this->IsNull())
    outValue.SetNull();
  else
    outValue.SetNumber(static_cast<double>(fValue));
  return VE_OK;
}

template <class T, class D, class S>
VError VIntegerValue<T, D, S>::FromJSONValue(const VJSONValue& inValue) {
  using Reading = std::conditional_t<sizeof(D) == sizeof(int64_t), int64_t, int32_t>;
  // Rounds down where FromReal cuts toward zero: -1.5 becomes -2 here and -1 there.
  const double whole = std::floor(inValue.GetNumber());
  // The upper bound 2^(bits-1) is exact as a double; NaN fails both tests.
  constexpr double kLower = static_cast<double>(std::numeric_limits<Reading>::min());
  // The range is tested at the reading's width and the low bits are kept afterwards: 300 read into
  // a VByte gives 44.
  fValue = whole >= kLower && whole < -kLower ? static_cast<D>(static_cast<Reading>(whole)) : D(0);
  this->SetNull(inValue.IsNull());
  this->fFlags |= VValue::kDirtyFlag;
  return VE_OK;
}

// The two template bodies above are visible only here, so each integer class needs its own line.
template class VIntegerValue<VByte, int8_t, int16_t>;
template class VIntegerValue<VWord, int16_t>;
template class VIntegerValue<VLong, int32_t>;
template class VIntegerValue<VLong8, int64_t>;

}  // namespace qorv
