#pragma once
// A UTF-16 unit as the toolbox's texts hold it: the layer below the toolbox
// takes those texts as this plain type, without knowing the toolbox.

#include <cstdint>

namespace qorv::platform {

using UniChar = uint16_t;

}  // namespace qorv::platform
