#pragma once
// The toolbox's ordinary recursive lock. For now a plain recursive mutex
// owned by the thread; ownership by task comes with the task layer.

#include <mutex>

namespace qorv {

class VCriticalSection {
 public:
  VCriticalSection() = default;
  VCriticalSection(const VCriticalSection&) = delete;
  VCriticalSection& operator=(const VCriticalSection&) = delete;

  // Waits while another thread holds the lock; always true.
  bool Lock();
  // True when the lock was free or is already held by the caller; never waits.
  bool TryToLock();
  // Releases one level; always true.
  bool Unlock();

 private:
  std::recursive_mutex fMutex;
};

// Holds a lock for the life of the scope.
template <class T>
class StLocker {
 public:
  explicit StLocker(T* inLock) : fLock(inLock) {
    if (fLock != nullptr) fLock->Lock();
  }
  ~StLocker() {
    if (fLock != nullptr) fLock->Unlock();
  }
  StLocker(const StLocker&) = delete;
  StLocker& operator=(const StLocker&) = delete;

 private:
  T* fLock;
};

}  // namespace qorv
