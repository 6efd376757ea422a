// The registry of components: creators, shared instances, component
// libraries (tests/components/TestComponentLibrary.cpp, built as shared
// libraries) and requirement checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/components/CountedComponent.h"
#include "tests/files/FileTestSupport.h"
#include "tests/xml_localization/ComponentTestSupport.h"
#include "xml_localization/VComponentManager.h"
#include "xml_localization/VLibrary.h"

using namespace qorv;
using qorv::testing::CopyLibrary;
using qorv::testing::FilePathOf;
using qorv::testing::IsLoadedNow;
using qorv::testing::TakeErrors;
using qorv::testing::TempFolder;

namespace {

// Each entry is a message and the library pointer that came with it, in order of arrival. SetUp
// empties the list, so a test can count from zero.
std::vector<std::pair<uint32_t, void*>> sLibraryMessages;
std::atomic<int> sLibraryComponents{0};

}  // namespace

// What the test component libraries tell the program.
extern "C" __attribute__((visibility("default"))) void QorvTestComponentMessage(uint32_t inMessage, void* inLibrary) {
  sLibraryMessages.emplace_back(inMessage, inLibrary);
}
// C linkage keeps the name unmangled and default visibility exports it; the separately built
// libraries need both to bind to these two functions. The sum is the number of living library
// components as long as each one takes back at its end what it added at its start.
extern "C" __attribute__((visibility("default"))) void QorvTestComponentLife(int inDelta) {
  sLibraryComponents += inDelta;
}

namespace {

using VCM = VComponentManager;

constexpr uint32_t kLocal = Tag("locl");
constexpr uint32_t kGroup1 = Tag("grp1");
constexpr uint32_t kGroup2 = Tag("grp2");

std::atomic<int> sLocalComponents{0};
// Counts the calls of NewRequirements. A check answered from a stored verdict leaves it unchanged,
// which is how the tests tell a stored answer from a new one.
std::atomic<int> sRequirementQueries{0};

// A component of the test program itself, with a requirement block of the
// format version asked (0: no block) and, when given, one requirement.
class LocalComponent final : public qorv::testing::CountedComponent {
 public:
  LocalComponent(uint32_t inType, uint32_t inGroup)
      : CountedComponent(inType, inGroup, [](int inDelta) { sLocalComponents += inDelta; }) {}
  void* NewRequirements() override {
    // Counted before the early return, so that a query which yields no block is counted as well.
    ++sRequirementQueries;
    if (sBlockVersion == 0) return nullptr;
    // With no required type the block is valid but empty, which means that the requirements are
    // met.
    if (sRequiredType == 0) return qorv::testing::NewRequirementBlock(1, {}, sBlockVersion);
    return qorv::testing::NewRequirementBlock(1, {{sRequiredType, kAnyComponentVersion}}, sBlockVersion);
  }

  // These settings are static and read at each query, so they apply to every LocalComponent of
  // whatever type, including those already made. SetUp puts them back for each test.
  static inline int32_t sBlockVersion = kComponentRequirementsVersion;
  static inline uint32_t sRequiredType = 0;
};

CComponent* CreateLocal(uint32_t inType, uint32_t inGroup) { return new LocalComponent(inType, inGroup); }
// Does the same as CreateLocal but has another address, and the address is what the registry
// compares when a creator is replaced or unregistered.
CComponent* CreateOtherLocal(uint32_t inType, uint32_t inGroup) { return new LocalComponent(inType, inGroup); }

// The four-character code of a text of four characters.
uint32_t TagOf(const char* inText) {
  // The first character goes into the highest byte: "tstA" becomes 0x74737441. The casts to
  // unsigned char keep a character above 127 from spreading its sign into the higher bytes. The
  // text must have at least four characters, as there is no check of its length.
  return static_cast<uint32_t>(static_cast<unsigned char>(inText[0])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(inText[1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(inText[2])) << 8 | static_cast<unsigned char>(inText[3]);
}

// The registry for each test; what a test registered goes with it.
class ComponentRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed Init ends SetUp here, and the body of the test is then not run.
    ASSERT_TRUE(VCM::Init());
    sLibraryMessages.clear();
    LocalComponent::sBlockVersion = kComponentRequirementsVersion;
    LocalComponent::sRequiredType = 0;
    sRequirementQueries = 0;
  }
  void TearDown() override {
    // DeInit has to come before the counts are compared: the registry holds references on shared
    // instances, and these components would otherwise still be alive. Anything left after it is a
    // reference that a test forgot to release.
    VCM::DeInit();
    EXPECT_EQ(sLocalComponents.load(), 0);
    EXPECT_EQ(sLibraryComponents.load(), 0);
    // Clears the errors a test left behind, so that the next one does not find them in its own
    // list.
    TakeErrors();
  }

  // A copy of a test library of its own.
  std::string Library(const char* inName, const char* inOriginal = qorv::testing::FullComponentLibrary()) {
    // Each test loads its own file, so IsLoadedNow on this path tells about this copy alone.
    const std::string path = fTemp / inName;
    CopyLibrary(inOriginal, path);
    return path;
  }

  // Members of the fixture are destroyed after TearDown, so the copied libraries are still on disk
  // while DeInit runs.
  TempFolder fTemp;
};

// A set, so that the comparison does not depend on the order in which components are found. No
// references are taken or released.
std::set<uint32_t> TypesOf(const VArrayOf<CComponent*>& inComponents) {
  std::set<uint32_t> types;
  for (int32_t i = 0; i < inComponents.GetCount(); ++i) types.insert(inComponents[i]->GetComponentType());
  return types;
}

}  // namespace

TEST(ComponentRegistryBeforeInit, RefusesEverything) {
  // The test is outside the fixture because SetUp would call Init. It relies on every fixture test
  // having called DeInit.
  ASSERT_FALSE(VCM::IsInitialized());
  CComponent* component = CreateLocal(kLocal, kGroup1);
  EXPECT_EQ(VCM::RegisterComponentCreator(kLocal, CreateLocal, 0), VE_COMPONENT_MANAGER_NOT_INITIALIZED);
  EXPECT_EQ(VCM::UnRegisterComponentCreator(kLocal, CreateLocal), VE_COMPONENT_MANAGER_NOT_INITIALIZED);
  EXPECT_EQ(VCM::UnRegisterComponentType(kLocal), VE_COMPONENT_MANAGER_NOT_INITIALIZED);
  EXPECT_EQ(VCM::UnRegisterComponentLibrary(FilePathOf("/x.so")), VE_COMPONENT_MANAGER_NOT_INITIALIZED);
  EXPECT_EQ(VCM::RegisterComponentInstance(component), VE_COMPONENT_MANAGER_NOT_INITIALIZED);
  EXPECT_EQ(VCM::UnRegisterComponentInstance(component), VE_COMPONENT_MANAGER_NOT_INITIALIZED);
  EXPECT_EQ(VCM::RetainComponent(kLocal, kGroup1), nullptr);
  EXPECT_EQ(VCM::RetainUniqueComponent(kLocal, kGroup1, 1), nullptr);
  EXPECT_FALSE(VCM::IsComponentAvailable(kLocal));
  // Empties the list of errors, so that the next check sees only what RegisterComponentLibrary
  // raises.
  TakeErrors();
  // Only the library's registration raises it.
  EXPECT_EQ(VCM::RegisterComponentLibrary(FilePathOf("/x.so")), VE_COMPONENT_MANAGER_NOT_INITIALIZED);
  EXPECT_EQ(TakeErrors(), std::vector<VError>{VE_COMPONENT_MANAGER_NOT_INITIALIZED});
  component->Release();
}

TEST_F(ComponentRegistry, RegistersReplacesAndDropsCreators) {
  EXPECT_EQ(VCM::RegisterComponentCreator(kLocal, CreateLocal, 0), VE_OK);
  EXPECT_TRUE(VCM::IsComponentAvailable(kLocal));
  // With 0 as the last argument the same creator is refused a second time; with 1 it is accepted.
  // A different creator replaces the first one even with 0.
  EXPECT_EQ(VCM::RegisterComponentCreator(kLocal, CreateLocal, 0), VE_COMPONENT_ALREADY_REGISTERED);
  EXPECT_EQ(VCM::RegisterComponentCreator(kLocal, CreateLocal, 1), VE_OK);
  EXPECT_EQ(VCM::RegisterComponentCreator(kLocal, CreateOtherLocal, 0), VE_OK);
  // CreateLocal was replaced, so type and creator no longer match, and the registration of
  // CreateOtherLocal stays untouched.
  EXPECT_EQ(VCM::UnRegisterComponentCreator(kLocal, CreateLocal), VE_COMPONENT_NOT_REGISTERED);
  EXPECT_EQ(VCM::UnRegisterComponentCreator(kLocal, CreateOtherLocal), VE_OK);
  // One unregistering was enough after three successful registrations: replacing a creator does
  // not pile up entries for the type.
  EXPECT_FALSE(VCM::IsComponentAvailable(kLocal));
  EXPECT_EQ(VCM::UnRegisterComponentCreator(kLocal, CreateOtherLocal), VE_COMPONENT_NOT_REGISTERED);
  // Unregistering by type gives another error than unregistering by creator when the type is
  // unknown.
  EXPECT_EQ(VCM::UnRegisterComponentType(kLocal), VE_COMPONENT_NOT_FOUND);
  EXPECT_EQ(VCM::RegisterComponentCreator(kLocal, CreateLocal, 0), VE_OK);
  EXPECT_EQ(VCM::UnRegisterComponentType(kLocal), VE_OK);
  EXPECT_FALSE(VCM::IsComponentAvailable(kLocal));
  EXPECT_EQ(VCM::RetainUniqueComponent(kLocal, kGroup1, 1), nullptr);
}

TEST_F(ComponentRegistry, SharesInstancesItHoldsReferencesOn) {
  ASSERT_EQ(VCM::RegisterComponentCreator(kLocal, CreateLocal, 0), VE_OK);
  CComponent* shared = VCM::RetainComponent(kLocal, kGroup1);
  ASSERT_NE(shared, nullptr);
  // Every caller lets go: the list's own reference keeps it alive.
  shared->Release();
  // The pointer in 'shared' stays valid after the release only because of the list's reference,
  // and the comparisons below depend on that.
  EXPECT_EQ(sLocalComponents.load(), 1);
  CComponent* again = VCM::RetainComponent(kLocal, kGroup1);
  EXPECT_EQ(again, shared);
  // kAnyGroup matches the instance already there instead of making another one; at this point
  // kGroup1 has the only one.
  CComponent* any = VCM::RetainComponent(kLocal, VCM::kAnyGroup);
  EXPECT_EQ(any, shared);
  // Another group: a new shared instance.
  CComponent* other = VCM::RetainComponent(kLocal, kGroup2);
  EXPECT_NE(other, shared);
  EXPECT_EQ(other->GetComponentGroup(), kGroup2);
  // Unique ones are never shared.
  CComponent* unique = VCM::RetainUniqueComponent(kLocal, kGroup1, 0);
  EXPECT_NE(unique, shared);
  unique->Release();
  // Each RetainComponent gave its caller a reference, also when it returned an instance that
  // already existed. After this the list holds the last ones.
  for (CComponent* component : {again, any, other}) component->Release();

  EXPECT_EQ(VCM::RegisterComponentInstance(nullptr), VE_INVALID_PARAMETER);
  // RetainComponent already put the instance into the list when it made it, so the program cannot
  // add it again.
  EXPECT_EQ(VCM::RegisterComponentInstance(shared), VE_COMPONENT_ALREADY_REGISTERED);
  EXPECT_EQ(VCM::UnRegisterComponentInstance(nullptr), VE_INVALID_PARAMETER);
  EXPECT_EQ(VCM::UnRegisterComponentInstance(shared), VE_OK);
  // Unregistering dropped the last reference on the kGroup1 instance. The one still counted is
  // that of kGroup2.
  EXPECT_EQ(sLocalComponents.load(), 1);
  EXPECT_EQ(VCM::UnRegisterComponentInstance(shared), VE_COMPONENT_NOT_FOUND);

  // An instance registered by the program is shared too, and kept.
  CComponent* mine = CreateLocal(Tag("mine"), kGroup1);
  EXPECT_EQ(VCM::RegisterComponentInstance(mine), VE_OK);
  mine->Release();
  // No creator was registered for 'mine', so only the instance list can supply it. The list took a
  // reference of its own, which is why the test could release its one before this call.
  CComponent* found = VCM::RetainComponent(Tag("mine"), kGroup1);
  EXPECT_EQ(found, mine);
  found->Release();
  // The rest goes with DeInit.
}

TEST_F(ComponentRegistry, LoadsALibraryAsksForItsComponentsAndUnloadsIt) {
  const std::string path = Library("libfull.so");
  ASSERT_EQ(VCM::RegisterComponentLibrary(FilePathOf(path)), VE_OK);
  // The library is told once about its registration, not once for each of its types.
  ASSERT_EQ(sLibraryMessages.size(), 1u);
  EXPECT_EQ(sLibraryMessages[0].first, kComponentLibraryRegistered);
  EXPECT_NE(sLibraryMessages[0].second, nullptr);
  EXPECT_TRUE(IsLoadedNow(path));
  for (const char* type : {"tstA", "tstB", "tstC", "tstD", "tstF", "tstG", "tstM", "tstN"})
    EXPECT_TRUE(VCM::IsComponentAvailable(TagOf(type))) << type;
  EXPECT_EQ(VCM::RegisterComponentLibrary(FilePathOf(path)), VE_COMPONENT_ALREADY_REGISTERED);
  EXPECT_EQ(TakeErrors(), std::vector<VError>{VE_COMPONENT_ALREADY_REGISTERED});

  VArrayOf<CComponent*> family;
  // Without an array to fill, the call fails and hands out no references.
  EXPECT_FALSE(VCM::RetainComponentsOfFamily(kGroup1, nullptr));
  EXPECT_TRUE(VCM::RetainComponentsOfFamily(kGroup1, &family));
  // Those whose requirements are met.
  EXPECT_EQ(TypesOf(family), (std::set<uint32_t>{Tag("tstA"), Tag("tstB"), Tag("tstF"), Tag("tstM"), Tag("tstN")}));
  for (int32_t i = 0; i < family.GetCount(); ++i) {
    // Each component has two references, one of the shared list and one of the family array, and
    // VArrayOf does not release what it holds. Unregistering first leaves the array's reference,
    // so the pointer is still good for Release.
    EXPECT_EQ(VCM::UnRegisterComponentInstance(family[i]), VE_OK);
    family[i]->Release();
  }
  // No component may outlive its library: its code, the destructor included, goes away when the
  // library is unloaded.
  EXPECT_EQ(sLibraryComponents.load(), 0);

  ASSERT_EQ(VCM::UnRegisterComponentLibrary(FilePathOf(path)), VE_OK);
  ASSERT_EQ(sLibraryMessages.size(), 2u);
  // The leaving message carries a null pointer in place of the library, unlike the registration
  // message.
  EXPECT_EQ(sLibraryMessages[1], std::make_pair(kComponentLibraryLeaving, static_cast<void*>(nullptr)));
  EXPECT_FALSE(VCM::IsComponentAvailable(Tag("tstA")));
  EXPECT_FALSE(IsLoadedNow(path));
  EXPECT_EQ(VCM::UnRegisterComponentLibrary(FilePathOf(path)), VE_COMPONENT_NOT_REGISTERED);
}

TEST_F(ComponentRegistry, ChecksRequirementsWithinTheirBlocks) {
  ASSERT_EQ(VCM::RegisterComponentLibrary(FilePathOf(Library("libfull.so"))), VE_OK);
  struct Case {
    const char* fType;
    bool fMet;
  };
  // 'tstM' and 'tstN' show that a circle of requirements ends and counts as met, and 'tstF' that
  // the entries are read within the real size of the block, whatever its header claims.
  const Case cases[] = {
      {"tstA", true},   // 'tstB' at version 3, 2 asked for
      {"tstB", true},   // nothing required
      {"tstC", false},  // no block
      {"tstD", false},  // requires a type nobody makes
      {"tstF", true},   // its block claims more entries and bytes than it has
      {"tstG", false},  // 'tstB' at version 9 asked for
      {"tstM", true},   // 'tstM' and 'tstN' require each other
      {"tstN", true},
  };
  for (const Case& c : cases) {
    // The last argument 0 asks for the requirement check, and a component that fails it is not
    // handed out: the result is null and there is nothing to release.
    CComponent* component = VCM::RetainUniqueComponent(TagOf(c.fType), kGroup1, 0);
    EXPECT_EQ(component != nullptr, c.fMet) << c.fType;
    if (component != nullptr) component->Release();
    // Skipping the check gives one whatever it requires.
    CComponent* skipped = VCM::RetainUniqueComponent(TagOf(c.fType), kGroup1, 1);
    ASSERT_NE(skipped, nullptr) << c.fType;
    // The component made without the check gets the same verdict when it is checked afterwards, so
    // skipping affects only the making.
    EXPECT_EQ(VCM::CheckComponentRequirements(skipped, 0), c.fMet) << c.fType;
    skipped->Release();
  }
  EXPECT_FALSE(VCM::CheckComponentRequirements(nullptr, 0));
  // Checks with 0 as the last argument leave no required component behind, so the library can be
  // unloaded.
  EXPECT_EQ(sLibraryComponents.load(), 0);
  ASSERT_EQ(VCM::UnRegisterComponentLibrary(FilePathOf(fTemp / "libfull.so")), VE_OK);
}

TEST_F(ComponentRegistry, KeepsVerdictsOfUsableBlocksOnly) {
  ASSERT_EQ(VCM::RegisterComponentCreator(kLocal, CreateLocal, 0), VE_OK);
  struct Case {
    const char* fName;
    int32_t fBlockVersion;  // 0: no block
    bool fMet;
    int fQueriesOfTwoChecks;
  };
  // Two checks are made in each row. A usable block is queried once, as the second check finds the
  // stored verdict; without one nothing is stored and the second check asks again, which makes 2.
  const Case cases[] = {
      {"a usable block", kComponentRequirementsVersion, true, 1},
      {"no block", 0, false, 2},
      {"an old block", 0xFFFF, false, 2},
  };
  for (const Case& c : cases) {
    LocalComponent::sBlockVersion = c.fBlockVersion;
    // Set to zero for each row, since the expected numbers count from the start of the row.
    sRequirementQueries = 0;
    // A new row forgets a verdict with requirements only: start afresh.
    VCM::DeInit();
    VCM::Init();
    // DeInit dropped the creator along with the verdicts, so it has to be registered anew.
    ASSERT_EQ(VCM::RegisterComponentCreator(kLocal, CreateLocal, 0), VE_OK);
    // Made directly and not through the registry, so no requirement query happens before the two
    // checks being counted.
    CComponent* component = CreateLocal(kLocal, kGroup1);
    EXPECT_EQ(VCM::CheckComponentRequirements(component, 0), c.fMet) << c.fName;
    EXPECT_EQ(VCM::CheckComponentRequirements(component, 0), c.fMet) << c.fName;
    EXPECT_EQ(sRequirementQueries.load(), c.fQueriesOfTwoChecks) << c.fName;
    component->Release();
  }
}

TEST_F(ComponentRegistry, KeepsRequiredComponentsWhenAsked) {
  ASSERT_EQ(VCM::RegisterComponentCreator(Tag("need"), CreateLocal, 0), VE_OK);
  // The setting applies to every LocalComponent, so the 'need' component requires its own type as
  // well. That is a circle of one, and the check still succeeds.
  LocalComponent::sRequiredType = Tag("need");
  ASSERT_EQ(VCM::RegisterComponentCreator(kLocal, CreateLocal, 0), VE_OK);
  CComponent* component = CreateLocal(kLocal, kGroup1);
  // The last argument 1 makes the registry keep the components it makes for the check; with 0 they
  // would not stay.
  EXPECT_TRUE(VCM::CheckComponentRequirements(component, 1));
  component->Release();
  // The 'need' component made for the check lives on until DeInit.
  EXPECT_EQ(sLocalComponents.load(), 1);
}

TEST_F(ComponentRegistry, ForgetsVerdictsAsTypesComeAndGo) {
  // 'locl' requires 'need', which is not there yet.
  LocalComponent::sRequiredType = Tag("need");
  ASSERT_EQ(VCM::RegisterComponentCreator(kLocal, CreateLocal, 0), VE_OK);
  // The refusal also stores the verdict that 'locl' is unavailable, which the resets below work
  // on.
  EXPECT_EQ(VCM::RetainUniqueComponent(kLocal, kGroup1, 0), nullptr);
  // Unregistering forgets an unavailable verdict, registering an available
  // one with requirements; anything else is kept.
  EXPECT_FALSE(VCM::ResetComponentRequirements(kLocal, 0));
  // The last argument is 0 for a type being registered and 1 for one being unregistered. The
  // result tells whether a verdict was forgotten, so the same call gives false the second time.
  EXPECT_TRUE(VCM::ResetComponentRequirements(kLocal, 1));
  EXPECT_FALSE(VCM::ResetComponentRequirements(kLocal, 1));
  ASSERT_EQ(VCM::RegisterComponentCreator(Tag("need"), CreateLocal, 0), VE_OK);
  // The unavailable verdict is gone, so the requirements are evaluated again, now with 'need'
  // registered, and an available verdict is stored.
  CComponent* component = VCM::RetainUniqueComponent(kLocal, kGroup1, 0);
  ASSERT_NE(component, nullptr);
  component->Release();
  // The available verdict is kept on unregistering and forgotten on registering, the reverse of
  // the unavailable one above.
  EXPECT_FALSE(VCM::ResetComponentRequirements(kLocal, 1));
  EXPECT_TRUE(VCM::ResetComponentRequirements(kLocal, 0));
}

TEST_F(ComponentRegistry, FindsLibrariesPastRowsServedByCreatorsAlone) {
  const std::string path = Library("libfull.so");
  // A row without library before the library's rows, and one after them.
  ASSERT_EQ(VCM::RegisterComponentCreator(Tag("crt1"), CreateLocal, 0), VE_OK);
  ASSERT_EQ(VCM::RegisterComponentLibrary(FilePathOf(path)), VE_OK);
  ASSERT_EQ(VCM::RegisterComponentCreator(Tag("crt2"), CreateLocal, 0), VE_OK);
  // The list has to be empty before the repeated registration, whose error would otherwise stay
  // mixed with older ones.
  TakeErrors();
  EXPECT_EQ(VCM::RegisterComponentLibrary(FilePathOf(path)), VE_COMPONENT_ALREADY_REGISTERED);
  // The refused second registration does not reach the library: the one message is from the first.
  EXPECT_EQ(sLibraryMessages.size(), 1u);

  // A creator takes over a library's type, and leaves it to the library
  // when it goes.
  ASSERT_EQ(VCM::RegisterComponentCreator(Tag("tstB"), CreateLocal, 0), VE_OK);
  // The two counters tell who made the component: here the local one rises, and after the creator
  // is gone the library's does. The last argument 1 leaves requirements out of the matter.
  CComponent* local = VCM::RetainUniqueComponent(Tag("tstB"), kGroup1, 1);
  EXPECT_EQ(sLocalComponents.load(), 1);
  local->Release();
  ASSERT_EQ(VCM::UnRegisterComponentCreator(Tag("tstB"), CreateLocal), VE_OK);
  EXPECT_TRUE(VCM::IsComponentAvailable(Tag("tstB")));
  CComponent* fromLibrary = VCM::RetainUniqueComponent(Tag("tstB"), kGroup1, 1);
  EXPECT_EQ(sLibraryComponents.load(), 1);
  // Must come before the library is unregistered, because the release runs code of the library.
  fromLibrary->Release();

  ASSERT_EQ(VCM::UnRegisterComponentLibrary(FilePathOf(path)), VE_OK);
  EXPECT_FALSE(IsLoadedNow(path));
  // Unregistering the library removes only its own types. The creators registered before and after
  // it remain, while 'tstB', which is back with the library, goes.
  EXPECT_TRUE(VCM::IsComponentAvailable(Tag("crt1")));
  EXPECT_TRUE(VCM::IsComponentAvailable(Tag("crt2")));
  EXPECT_FALSE(VCM::IsComponentAvailable(Tag("tstB")));
}

TEST_F(ComponentRegistry, TellsWhyALibraryIsRefused) {
  // A library that lists no type is told of its registration and unloaded.
  const std::string empty = Library("libempty.so", qorv::testing::EmptyComponentLibrary());
  // Having no types is not an error, yet nothing of the library is kept, so unregistering it
  // afterwards finds nothing. It gets the registration message only, without a leaving one.
  EXPECT_EQ(VCM::RegisterComponentLibrary(FilePathOf(empty)), VE_OK);
  ASSERT_EQ(sLibraryMessages.size(), 1u);
  EXPECT_EQ(sLibraryMessages[0].first, kComponentLibraryRegistered);
  EXPECT_FALSE(IsLoadedNow(empty));
  EXPECT_EQ(VCM::UnRegisterComponentLibrary(FilePathOf(empty)), VE_COMPONENT_NOT_REGISTERED);

  // A library without the entry point by the name the registry asks for.
  char saved[sizeof(kDEFAULT_CREATE_SYMBOL)];
  // The symbol name is a writable array shared by the whole program. It is saved in full and put
  // back right after the one call, before any further check, so that later tests find the real
  // entry point.
  std::memcpy(saved, kDEFAULT_CREATE_SYMBOL, sizeof(saved));
  std::strcpy(kDEFAULT_CREATE_SYMBOL, "Missing");
  TakeErrors();
  const std::string full = Library("libfull.so");
  // A missing entry point is reported by the return value alone; no error is raised, and the
  // library is unloaded again.
  EXPECT_EQ(VCM::RegisterComponentLibrary(FilePathOf(full)), VE_COMPONENT_LIBRARY_INCOMPLETE);
  std::memcpy(kDEFAULT_CREATE_SYMBOL, saved, sizeof(saved));
  EXPECT_TRUE(TakeErrors().empty());
  EXPECT_FALSE(IsLoadedNow(full));
  EXPECT_FALSE(VCM::IsComponentAvailable(Tag("tstA")));

  // A file that does not load: the loader's error, then the registry's.
  EXPECT_EQ(VCM::RegisterComponentLibrary(FilePathOf(fTemp / "missing.so")), VE_NOT_ENOUGH_MEMORY);
  // The returned value differs from both raised errors, so a caller who wants the cause has to
  // look at the list of errors.
  EXPECT_EQ(TakeErrors(), (std::vector<VError>{VE_LIBRARY_CANNOT_LOAD, VE_COMPONENT_LIBRARY_CANNOT_LOAD}));
}

TEST(ComponentArrays, AddAndRemoveAtClampedPositions) {
  // The constructor's 2 is no upper limit, as four values go in. AddNth takes the value first and
  // the position second, with positions counted from 1. The steps give 2, then 1 2, then 1 2 4,
  // and 3 at position 3 completes 1 2 3 4.
  VArrayOf<uint32_t> array(2);
  EXPECT_TRUE(array.AddNth(2, 5));   // past the end: appended
  EXPECT_TRUE(array.AddNth(1, -3));  // before the start: first
  EXPECT_TRUE(array.AddTail(4));
  EXPECT_TRUE(array.AddNth(3, 3));
  ASSERT_EQ(array.GetCount(), 4);
  // The index operator counts from 0, unlike GetNth, AddNth and FindPos, which count from 1.
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(array[i], static_cast<uint32_t>(i + 1));
  EXPECT_EQ(array.FindPos(3), 3);
  // 0 is no valid position and so can stand for "not found".
  EXPECT_EQ(array.FindPos(9), 0);
  // Positions 0 and 5 lie outside the four elements and change nothing. Deleting position 2 leaves
  // 1 3 4, so GetNth(2) is 3, and a position past the end reads as 0.
  array.DeleteNth(0);
  array.DeleteNth(5);
  array.DeleteNth(2);
  EXPECT_EQ(array.GetCount(), 3);
  EXPECT_EQ(array.GetNth(2), 3u);
  EXPECT_EQ(array.GetNth(9), 0u);

  // The second argument makes the array refuse a value it already has: AddTail returns false and
  // the count stays at 1.
  VArrayOf<uint32_t> unique(10, true);
  EXPECT_TRUE(unique.AddTail(7));
  EXPECT_FALSE(unique.AddTail(7));
  EXPECT_EQ(unique.GetCount(), 1);
}

TEST(ComponentArrays, ReleaseTheReferencesTheyHold) {
  CComponent* first = CreateLocal(kLocal, kGroup1);
  CComponent* second = CreateLocal(kLocal, kGroup1);
  {
    // The array takes over the references from CreateLocal, so the test does not release them
    // itself. DeleteNth(1) releases 'first', the end of the scope releases 'second', and the null
    // entry between them is passed over.
    VArrayRetainedPtrOf<CComponent*> held;
    held.AddTail(first);
    held.AddTail(nullptr);
    held.AddTail(second);
    held.DeleteNth(1);
    EXPECT_EQ(sLocalComponents.load(), 1);
  }
  EXPECT_EQ(sLocalComponents.load(), 0);
}

TEST(ComponentArrays, IteratorsWalkBothWays) {
  VArrayOf<uint32_t> array;
  for (uint32_t value : {10u, 20u, 30u}) array.AddTail(value);
  VArrayIteratorOf<uint32_t> it(&array);
  // -1 is the state before any step. Current then shows the first element without moving, so the
  // first Next still gives 10.
  EXPECT_EQ(it.GetPos(), -1);
  EXPECT_EQ(it.Current(), 10u);
  EXPECT_EQ(it.Next(), 10u);
  EXPECT_EQ(it.Next(), 20u);
  EXPECT_EQ(it.Next(), 30u);
  // Past the last element Next gives 0 and the position becomes 0, where Current gives 0 too. An
  // element that is itself 0 cannot be told from the end by the value alone.
  EXPECT_EQ(it.Next(), 0u);
  EXPECT_EQ(it.GetPos(), 0);
  EXPECT_EQ(it.Current(), 0u);
  // From -1 the walk can start in either direction: Next begins at the first element, Previous at
  // the last.
  it.SetPos(-1);
  EXPECT_EQ(it.Previous(), 30u);
  EXPECT_EQ(it.Previous(), 20u);
  EXPECT_EQ(it.Previous(), 10u);
  EXPECT_EQ(it.Previous(), 0u);
  // A position past the three elements becomes 0 and is not moved to the last one. Valid positions
  // count from 1, so position 2 is 20.
  it.SetPos(7);
  EXPECT_EQ(it.GetPos(), 0);
  it.SetPos(2);
  EXPECT_EQ(it.Current(), 20u);
  // An iterator without an array acts like one over an empty array and gives 0.
  VArrayIteratorOf<uint32_t> none(nullptr);
  EXPECT_EQ(none.First(), 0u);
  EXPECT_EQ(none.Next(), 0u);
}
