// A component library for the component manager's tests, built as a shared
// library of its own. Built with QORV_TEST_COMPONENT_empty it lists no type.
// It tells the test program what happens to it through two functions the
// program exports.
//
// Types, all of version 1 unless said, and what they require:
// 'tstA' (group 'grp1'): 'tstB' at version 2 at least.
// 'tstB' (group 'grp1'): version 3, nothing.
// 'tstC' (group 'grp2'): gives no requirement block.
// 'tstD': 'tstE', which nobody makes.
// 'tstF': 'tstB'; its block claims 1000 entries and 4096 bytes but holds one.
// 'tstG': 'tstB' at version 9 at least.
// 'tstM' and 'tstN': each other.
#include <atomic>
#include <cstring>

#include "memory_strings/VMemory.h"
#include "xml_localization/VComponentManager.h"

extern "C" void QorvTestComponentMessage(uint32_t inMessage, void* inLibrary);
extern "C" void QorvTestComponentLife(int inDelta);

namespace {

using qorv::CComponent;
using qorv::ComponentRequirement;
using qorv::ComponentRequirementsHeader;
using qorv::Tag;

struct Requirement {
  uint32_t fType;
  uint32_t fMinimum;
};

// A block of the given entries; inClaimedCount and inClaimedSize, when not
// 0, are what the header says instead of the truth.
void* NewBlock(uint32_t inVersion, std::initializer_list<Requirement> inEntries, int32_t inClaimedCount = 0,
               uint32_t inClaimedSize = 0) {
  const size_t size = sizeof(ComponentRequirementsHeader) + sizeof(ComponentRequirement) * inEntries.size();
  const size_t allocated = size < 52 ? 52 : size;
  auto* block = static_cast<uint8_t*>(qorv::VMemory::NewPtrClear(allocated, Tag("test")));
  if (block == nullptr) return nullptr;
  ComponentRequirementsHeader header = {};
  header.fVersion = qorv::kComponentRequirementsVersion;
  header.fSize = inClaimedSize != 0 ? inClaimedSize : static_cast<uint32_t>(allocated);
  header.fComponentVersion = inVersion;
  header.fCount = inClaimedCount != 0 ? inClaimedCount : static_cast<int32_t>(inEntries.size());
  std::memcpy(block, &header, sizeof(header));
  size_t at = sizeof(header);
  for (const Requirement& entry : inEntries) {
    const ComponentRequirement requirement = {entry.fType, entry.fMinimum};
    std::memcpy(block + at, &requirement, sizeof(requirement));
    at += sizeof(requirement);
  }
  return block;
}

class TestComponent final : public CComponent {
 public:
  TestComponent(uint32_t inType, uint32_t inGroup) : fType(inType), fGroup(inGroup) { QorvTestComponentLife(1); }

  int32_t Retain(const char*) override { return ++fCount; }
  int32_t Release(const char*) override {
    const int32_t count = --fCount;
    if (count == 0) delete this;
    return count;
  }
  void* NewRequirements() override {
    constexpr uint32_t kAny = qorv::kAnyComponentVersion;
    switch (fType) {
      case Tag("tstA"):
        return NewBlock(1, {{Tag("tstB"), 2}});
      case Tag("tstB"):
        return NewBlock(3, {});
      case Tag("tstD"):
        return NewBlock(1, {{Tag("tstE"), kAny}});
      case Tag("tstF"):
        return NewBlock(1, {{Tag("tstB"), kAny}}, 1000, 4096);
      case Tag("tstG"):
        return NewBlock(1, {{Tag("tstB"), 9}});
      case Tag("tstM"):
        return NewBlock(1, {{Tag("tstN"), kAny}});
      case Tag("tstN"):
        return NewBlock(1, {{Tag("tstM"), kAny}});
      default:
        return nullptr;
    }
  }
  uint32_t GetComponentType() const override { return fType; }
  uint32_t GetComponentGroup() const override { return fGroup; }

 private:
  ~TestComponent() { QorvTestComponentLife(-1); }

  std::atomic<int32_t> fCount{1};
  const uint32_t fType;
  const uint32_t fGroup;
};

#ifdef QORV_TEST_COMPONENT_empty
constexpr uint32_t kTypes[] = {0};
constexpr int kTypeCount = 0;
#else
constexpr uint32_t kTypes[] = {Tag("tstA"), Tag("tstB"), Tag("tstC"), Tag("tstD"),
                               Tag("tstF"), Tag("tstG"), Tag("tstM"), Tag("tstN")};
constexpr int kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);
#endif

}  // namespace

extern "C" __attribute__((visibility("default"))) void Main(uint32_t inMessage, qorv::VLibrary* inLibrary) {
  QorvTestComponentMessage(inMessage, inLibrary);
}

extern "C" __attribute__((visibility("default"))) int32_t GetNthComponentType(int32_t inPosition, uint32_t* outType) {
  if (inPosition < 1 || inPosition > kTypeCount) return 0;
  *outType = kTypes[inPosition - 1];
  return 1;
}

extern "C" __attribute__((visibility("default"))) CComponent* CreateComponent(uint32_t inType, uint32_t inGroup) {
  for (int i = 0; i < kTypeCount; ++i) {
    if (kTypes[i] != inType) continue;
    const uint32_t group = inType == Tag("tstA") || inType == Tag("tstB") ? Tag("grp1")
                           : inType == Tag("tstC")                        ? Tag("grp2")
                                                                          : inGroup;
    return new TestComponent(inType, group);
  }
  return nullptr;
}
