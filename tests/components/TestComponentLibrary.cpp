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
#include "tests/components/CountedComponent.h"
#include "xml_localization/VComponentManager.h"

extern "C" void QorvTestComponentMessage(uint32_t inMessage, void* inLibrary);
extern "C" void QorvTestComponentLife(int inDelta);

namespace {

using qorv::CComponent;
using qorv::Tag;
using qorv::testing::NewRequirementBlock;

class TestComponent final : public qorv::testing::CountedComponent {
 public:
  TestComponent(uint32_t inType, uint32_t inGroup) : CountedComponent(inType, inGroup, &QorvTestComponentLife) {}

  void* NewRequirements() override {
    constexpr uint32_t kAny = qorv::kAnyComponentVersion;
    switch (GetComponentType()) {
      case Tag("tstA"):
        return NewRequirementBlock(1, {{Tag("tstB"), 2}});
      case Tag("tstB"):
        return NewRequirementBlock(3, {});
      case Tag("tstD"):
        return NewRequirementBlock(1, {{Tag("tstE"), kAny}});
      case Tag("tstF"):
        return NewRequirementBlock(1, {{Tag("tstB"), kAny}}, qorv::kComponentRequirementsVersion, 1000, 4096);
      case Tag("tstG"):
        return NewRequirementBlock(1, {{Tag("tstB"), 9}});
      case Tag("tstM"):
        return NewRequirementBlock(1, {{Tag("tstN"), kAny}});
      case Tag("tstN"):
        return NewRequirementBlock(1, {{Tag("tstM"), kAny}});
      default:
        return nullptr;
    }
  }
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
