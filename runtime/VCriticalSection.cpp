#include "runtime/VCriticalSection.h"

namespace qorv {

bool VCriticalSection::Lock() {
  fMutex.lock();
  return true;
}

bool VCriticalSection::TryToLock() { return fMutex.try_lock(); }

bool VCriticalSection::Unlock() {
  fMutex.unlock();
  return true;
}

}  // namespace qorv
