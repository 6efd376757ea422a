#include "app/VProcess.h"

#include "runtime/VSystem.h"

namespace qorv {

VProcess::VProcess() : fLastIdleTime(VSystem::GetCurrentTime()) {}

bool VProcess::HasSomeActivityTokens(uint32_t inMilliseconds) const {
  StLocker<VCriticalSection> lock(&fTokenLock);
  // The wrapping clock's difference stays right across the wrap.
  return !fTokens.empty() || VSystem::GetCurrentTime() - fLastIdleTime < inMilliseconds;
}

void VProcess::_RegisterActivityToken(VActivityToken* inToken) {
  StLocker<VCriticalSection> lock(&fTokenLock);
  fTokens.insert(inToken);
}

void VProcess::_UnregisterActivityToken(VActivityToken* inToken) {
  StLocker<VCriticalSection> lock(&fTokenLock);
  // A token that never got in here leaves the idle time alone.
  if (fTokens.erase(inToken) != 0 && fTokens.empty()) fLastIdleTime = VSystem::GetCurrentTime();
}

}  // namespace qorv
