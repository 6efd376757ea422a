/*
 * Collects 16 bytes from getrandom in a local buffer, resuming after short reads and signals, and
 * copies them out only once complete.
 */
#include "platform/PlatformUUID.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace qorv::platform {

bool CreateRandomUUID(uint8_t outBytes[16]) {
  uint8_t bytes[16];
  size_t filled = 0;
  while (filled < sizeof(bytes)) {
    ssize_t got = getrandom(bytes + filled, sizeof(bytes) - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(got);
  }
  // A random 0xFF becomes 0x4F here and 0xBF below.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 10
  std::memcpy(outBytes, bytes, sizeof(bytes));
  return true;
}

}  // namespace qorv::platform
