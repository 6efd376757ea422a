#pragma once
// VVolumeInfo: the reference-counted record of a volume that the volume
// layer hands out; it carries nothing of its own here (the volumes
// themselves are XMacVolumes').

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"

QORV_API_BEGIN
namespace qorv {

class VVolumeInfo : public VObject, public IRefCountable {
 public:
  VVolumeInfo() = default;
  VVolumeInfo(const VVolumeInfo&) = delete;
  VVolumeInfo& operator=(const VVolumeInfo&) = delete;
};

}  // namespace qorv
QORV_API_END
