#pragma once
// Abstract root of the typed arrays; elements are addressed by 1-based
// position.

#include "memory_strings/QorvAPI.h"
#include "values/VValue.h"

QORV_API_BEGIN
namespace qorv {

class VDuration;
class VTime;

class VValueMultiple : public VValue {
 public:
  VValueMultiple* Clone() const override { return nullptr; }
  bool CanBeEvaluated() const override { return false; }

  // No array overrides it: every array answers the generic kind here.
  virtual ValueKind GetValueKind() const { return VK_UNDEFINED; }
  virtual int32_t GetCount() const = 0;

  // Narrow setters widen step by step down to FromReal, so an array that
  // stores reals only needs to override that one.
  virtual void FromBoolean(uint8_t inValue, int32_t inIndex) { FromWord(inValue, inIndex); }
  virtual void FromByte(int8_t inValue, int32_t inIndex) { FromLong(inValue, inIndex); }
  virtual void FromWord(int16_t inValue, int32_t inIndex) { FromLong(inValue, inIndex); }
  virtual void FromLong(int32_t inValue, int32_t inIndex) { FromReal(static_cast<double>(inValue), inIndex); }
  virtual void FromLong8(int64_t inValue, int32_t inIndex) { FromReal(static_cast<double>(inValue), inIndex); }
  virtual void FromReal(double, int32_t) {}
  virtual void FromString(const VString&, int32_t) {}
  virtual void FromDuration(const VDuration&, int32_t) {}
  virtual void FromTime(const VTime&, int32_t) {}
  virtual CompareResult CompareTo(const VValueSingle&, bool, int32_t) const { return CR_UNRELEVANT; }
};

}  // namespace qorv
QORV_API_END
