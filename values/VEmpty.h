#pragma once
// The empty value: always null, equal to nothing.

#include "values/VValueSingle.h"

namespace qorv {

class VEmpty : public VValueSingle {
 public:
  VEmpty() : VValueSingle(true) {}
  VEmpty* Clone() const override { return new VEmpty(); }
  CompareResult CompareTo(const VValueSingle&, bool = false) const override { return CR_UNRELEVANT; }
};

}  // namespace qorv
