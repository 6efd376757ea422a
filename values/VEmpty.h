/*
 * Provides a value that fits the common VValueSingle interface while carrying no data of its own.
 */
#pragma once
// VEmpty: value kind 0, always null, equal to nothing, without data.

#include "memory_strings/QorvAPI.h"
#include "values/VValueSingle.h"

QORV_API_BEGIN
namespace qorv {

// Declared ahead because sInfo names this type, while its definition needs VEmpty first.
class VEmpty_info;

class VEmpty : public VValueSingle {
 public:
  static const VEmpty_info sInfo;

  VEmpty() : VValueSingle(true) {}
  const VValueInfo* GetValueInfo() const override;
  VEmpty* Clone() const override { return new VEmpty(); }
  bool CanBeEvaluated() const override { return false; }
  CompareResult CompareTo(const VValueSingle&, bool = false) const override { return CR_UNRELEVANT; }
};

class VEmpty_info : public VValueInfo_default<VEmpty, VK_EMPTY> {};

}  // namespace qorv
QORV_API_END
