#pragma once
// Failures reported by the platform layer as error records: a domain and a
// code, shared by counting references. The call that reports one hands it
// over with one reference; whoever holds it last releases it.

#include <atomic>
#include <cstdint>

namespace qorv::platform {

enum class ErrorDomain {
  kOSStatus,
  kPOSIX,
  kMach,
  kCocoa,
  kOther  // a domain the toolbox has no code component for
};

class PlatformError {
 public:
  // A new record with one reference for the caller.
  static PlatformError* Create(ErrorDomain inDomain, int64_t inCode) { return new PlatformError(inDomain, inCode); }

  PlatformError(const PlatformError&) = delete;
  PlatformError& operator=(const PlatformError&) = delete;

  void Retain() const { fRefCount.fetch_add(1, std::memory_order_relaxed); }
  void Release() const {
    if (fRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  ErrorDomain GetDomain() const { return fDomain; }
  int64_t GetCode() const { return fCode; }

 private:
  PlatformError(ErrorDomain inDomain, int64_t inCode) : fDomain(inDomain), fCode(inCode) {}
  ~PlatformError() = default;

  mutable std::atomic<uint32_t> fRefCount{1};
  ErrorDomain fDomain;
  int64_t fCode;
};

}  // namespace qorv::platform
