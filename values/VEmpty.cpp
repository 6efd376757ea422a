/*
 * Defines the descriptor of VEmpty and the method that returns it.
 */
#include "values/VEmpty.h"

namespace qorv {

const VEmpty_info VEmpty::sInfo;

const VValueInfo* VEmpty::GetValueInfo() const { return &sInfo; }

}  // namespace qorv
