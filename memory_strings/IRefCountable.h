#pragma once
// Reference counting of shared objects, and the owning holder VRefPtr.

#include <atomic>
#include <cstdint>
#include <utility>

#include "memory_strings/QorvAPI.h"

QORV_API_BEGIN
namespace qorv {

class IRefCountable {
 public:
  IRefCountable() : fRefCount(1) {}
  // A copy is a new object: its creator holds its one reference.
  IRefCountable(const IRefCountable&) : fRefCount(1) {}
  IRefCountable& operator=(const IRefCountable&) { return *this; }
  virtual ~IRefCountable() = default;

  // Both return the new count. The label is ignored by the counting.
  virtual uint32_t Retain(const char* inLabel = nullptr) const;
  virtual uint32_t Release(const char* inLabel = nullptr) const;

  // A class holding references that may point back at it drops them here.
  virtual void ReleaseDependencies() {}

  uint32_t GetRefCount() const { return fRefCount.load(std::memory_order_seq_cst); }

  // A new reference unless the last one already went: for registries that
  // find objects their owners may be releasing at the same moment. A count
  // that reached 0 never comes back.
  bool RetainIfAlive() const;

 protected:
  // Runs in the thread whose Release brought the count to 0.
  virtual void DoOnRefCountZero();

 private:
  mutable std::atomic<uint32_t> fRefCount;
};

// Releases a possibly null object.
template <class T>
inline void ReleaseRefCountable(T** ioObject) {
  if (*ioObject != nullptr) {
    (*ioObject)->Release();
    *ioObject = nullptr;
  }
}

// Holds one reference to a counted object. Made from a plain pointer it
// retains; Adopt (or the VRefPtr(ptr, adopt) form) takes over a reference
// the caller already owns.
template <class T>
class VRefPtr {
 public:
  struct AdoptTag {};
  static constexpr AdoptTag adopt{};

  VRefPtr() = default;
  VRefPtr(std::nullptr_t) {}
  explicit VRefPtr(T* inObject) : fObject(inObject) {
    if (fObject) fObject->Retain();
  }
  VRefPtr(T* inObject, AdoptTag) : fObject(inObject) {}
  VRefPtr(const VRefPtr& inOther) : VRefPtr(inOther.fObject) {}
  VRefPtr(VRefPtr&& inOther) noexcept : fObject(std::exchange(inOther.fObject, nullptr)) {}
  template <class U>
  VRefPtr(const VRefPtr<U>& inOther) : VRefPtr(static_cast<T*>(inOther.Get())) {}
  ~VRefPtr() {
    if (fObject) fObject->Release();
  }

  VRefPtr& operator=(const VRefPtr& inOther) {
    Set(inOther.fObject);
    return *this;
  }
  VRefPtr& operator=(VRefPtr&& inOther) noexcept {
    if (this != &inOther) Adopt(std::exchange(inOther.fObject, nullptr));
    return *this;
  }
  VRefPtr& operator=(std::nullptr_t) {
    Clear();
    return *this;
  }

  // Holds inObject, retained; the previous object is released.
  void Set(T* inObject) {
    if (inObject) inObject->Retain();
    Adopt(inObject);
  }
  // Holds inObject without retaining it; the previous object is released.
  void Adopt(T* inObject) {
    T* old = std::exchange(fObject, inObject);
    if (old) old->Release();
  }
  void Clear() { Adopt(nullptr); }
  // Gives up the reference to the caller.
  [[nodiscard]] T* Forget() { return std::exchange(fObject, nullptr); }

  T* Get() const { return fObject; }
  T* operator->() const { return fObject; }
  T& operator*() const { return *fObject; }
  explicit operator bool() const { return fObject != nullptr; }
  bool operator==(const VRefPtr& inOther) const { return fObject == inOther.fObject; }
  bool operator==(const T* inOther) const { return fObject == inOther; }

 private:
  T* fObject = nullptr;
};

// Wraps a reference the caller already owns (a new object, a Create... or
// Retain... result).
template <class T>
VRefPtr<T> AdoptRef(T* inObject) {
  return VRefPtr<T>(inObject, VRefPtr<T>::adopt);
}

}  // namespace qorv
QORV_API_END
