#pragma once
// What the test component libraries and the test program's own components
// share: a component counting its references that tells a hook of its
// birth and death, and requirement blocks built as components build them.

#include <atomic>
#include <cstring>
#include <initializer_list>

#include "memory_strings/VMemory.h"
#include "xml_localization/VComponentManager.h"

namespace qorv::testing {

class CountedComponent : public CComponent {
 public:
  using LifeHook = void (*)(int inDelta);

  CountedComponent(uint32_t inType, uint32_t inGroup, LifeHook inLife)
      : fType(inType), fGroup(inGroup), fLife(inLife) {
    fLife(1);
  }
  int32_t Retain(const char*) override { return ++fCount; }
  int32_t Release(const char*) override {
    const int32_t count = --fCount;
    if (count == 0) delete this;
    return count;
  }
  uint32_t GetComponentType() const override { return fType; }
  uint32_t GetComponentGroup() const override { return fGroup; }

 protected:
  virtual ~CountedComponent() { fLife(-1); }

 private:
  std::atomic<int32_t> fCount{1};
  const uint32_t fType;
  const uint32_t fGroup;
  const LifeHook fLife;
};

// A block of the memory manager holding the header and the entries, at
// least 52 bytes; inClaimedCount and inClaimedSize, when not 0, are what
// its header says instead of the truth.
inline void* NewRequirementBlock(uint32_t inComponentVersion, std::initializer_list<ComponentRequirement> inEntries,
                                 int32_t inFormatVersion = kComponentRequirementsVersion, int32_t inClaimedCount = 0,
                                 uint32_t inClaimedSize = 0) {
  const size_t size = sizeof(ComponentRequirementsHeader) + sizeof(ComponentRequirement) * inEntries.size();
  const size_t allocated = size < 52 ? 52 : size;
  auto* block = static_cast<uint8_t*>(VMemory::NewPtrClear(allocated, Tag("test")));
  if (block == nullptr) return nullptr;
  ComponentRequirementsHeader header = {};
  header.fVersion = inFormatVersion;
  header.fSize = inClaimedSize != 0 ? inClaimedSize : static_cast<uint32_t>(allocated);
  header.fComponentVersion = inComponentVersion;
  header.fCount = inClaimedCount != 0 ? inClaimedCount : static_cast<int32_t>(inEntries.size());
  std::memcpy(block, &header, sizeof(header));
  size_t at = sizeof(header);
  for (const ComponentRequirement& entry : inEntries) {
    std::memcpy(block + at, &entry, sizeof(entry));
    at += sizeof(entry);
  }
  return block;
}

}  // namespace qorv::testing
