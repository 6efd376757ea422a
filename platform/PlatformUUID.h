#pragma once
// New identifiers on Linux: random (version 4, RFC 4122 variant) UUIDs from
// the kernel's random source.

#include <cstdint>

namespace qorv::platform {

// Fills the 16 bytes with a new random UUID; false, bytes untouched, when
// the kernel gives no random bytes.
bool CreateRandomUUID(uint8_t outBytes[16]);

}  // namespace qorv::platform
