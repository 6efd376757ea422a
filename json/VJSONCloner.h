#pragma once
// VJSONCloner: the deep copy of JSON containers. Every container is copied
// once: one met again (shared by two parents, or met inside its own copy)
// gets the copy already made, so shared parts stay shared and cycles copy
// as cycles. Modes: 0 copies everything; 1 leaves shared objects and arrays
// uncopied; 2 puts every copy under one storage locker. Made on the stack
// by one task.

#include <cstdint>
#include <unordered_map>

#include "json/VJSONGraph.h"
#include "json/VJSONValue.h"
#include "memory_strings/QorvAPI.h"

QORV_API_BEGIN
namespace qorv {

class VJSONCloner : public VObject {
 public:
  static constexpr uint32_t kCopyAll = 0;
  static constexpr uint32_t kKeepShared = 1;
  static constexpr uint32_t kShareOneLocker = 2;

  explicit VJSONCloner(uint32_t inMode = kCopyAll) : fMode(inMode) {}
  ~VJSONCloner() override;
  VJSONCloner(const VJSONCloner&) = delete;
  VJSONCloner& operator=(const VJSONCloner&) = delete;

  uint32_t GetMode() const { return fMode; }

  // A container held by the value is replaced by its copy; other values
  // stay.
  VError CloneValue(VJSONValue& ioValue);
  // A null source makes the target undefined. Past the nesting bound:
  // ('qorv', 108), the target undefined.
  VError CloneObject(const VJSONObject* inSource, VJSONValue& outTarget);
  VError CloneArray(const VJSONArray* inSource, VJSONValue& outTarget);

  // The locker of mode 2, made on first use.
  VStorageLocker* GetStorageLockerAndAssignIfNecessary();
  void SetStorageLocker(VStorageLocker* inLocker);

 private:
  VError _Clone(const void* inSource, bool inIsArray, VJSONValue& outTarget);

  std::unordered_map<const void*, VJSONValue> fCopies;
  uint32_t fMode;
  VStorageLocker* fLocker = nullptr;
  int fDepth = 0;
};

}  // namespace qorv
QORV_API_END
