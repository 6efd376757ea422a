// The registry of components and their libraries.
#include <algorithm>
#include <cstring>
#include <vector>

#include "files/VFileError.h"
#include "memory_strings/VCppMemMgr.h"
#include "memory_strings/VMemory.h"
#include "runtime/VCriticalSection.h"
#include "xml_localization/VComponentManager.h"
#include "xml_localization/VLibrary.h"

namespace qorv {

// RegisterComponentLibrary refuses a library that lacks one of these three names;
// RetainUniqueComponent looks the last one up again for each component it creates from a library.
char kDEFAULT_MAIN_SYMBOL[kComponentSymbolCapacity] = "Main";
char kDEFAULT_GET_TYPES_SYMBOL[kComponentSymbolCapacity] = "GetNthComponentType";
char kDEFAULT_CREATE_SYMBOL[kComponentSymbolCapacity] = "CreateComponent";

namespace {

constexpr int32_t kGrowthStep = 10;
// Ends the walk over a library's types when its function never answers zero.
constexpr int32_t kMaxLibraryTypes = 65536;

// A requirement block read within its bounds: the size it declares, and
// the block the memory manager gave.
class Requirements {
 public:
  // Takes the block over: the destructor disposes of it. fBounds becomes the smaller of the
  // block's real size and the size its header declares, so a 100-byte block declaring 4000 is read
  // up to 100. With no memory manager, or a block too short for the header, fHeader stays zeroed.
  explicit Requirements(void* inBlock) : fBlock(static_cast<const uint8_t*>(inBlock)) {
    if (fBlock == nullptr) return;
    fBounds = VObject::sCppMemMgr != nullptr ? VObject::sCppMemMgr->GetPtrSize(fBlock) : 0;
    if (fBounds >= sizeof(ComponentRequirementsHeader)) {
      std::memcpy(&fHeader, fBlock, sizeof(fHeader));
      fBounds = std::min<size_t>(fBounds, fHeader.fSize);
    }
  }
  ~Requirements() { VMemory::DisposePtr(const_cast<uint8_t*>(fBlock)); }
  Requirements(const Requirements&) = delete;
  Requirements& operator=(const Requirements&) = delete;

  bool IsUsable() const {
    return fBlock != nullptr && fBounds >= 52 && fHeader.fVersion >= kComponentRequirementsVersion &&
           fHeader.fSize >= 52;
  }
  // A block too short to hold a version holds none that satisfies.
  bool HasVersion() const { return fBlock != nullptr && fBounds >= 24; }
  uint32_t GetComponentVersion() const { return fHeader.fComponentVersion; }
  // The declared count is cut to the entries that fit behind the header: a count of 5 with room
  // for 3 gives 3. The subtraction is unsigned, so call this only on a block that IsUsable
  // accepts.
  int32_t CountEntries() const {
    if (fHeader.fCount < 1) return 0;
    const size_t room = (fBounds - sizeof(ComponentRequirementsHeader)) / sizeof(ComponentRequirement);
    return static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(fHeader.fCount), room));
  }
  // inIndex counts from zero and must be below CountEntries; nothing is tested here. Copying the
  // entry out makes no demand on the block's alignment.
  ComponentRequirement GetEntry(int32_t inIndex) const {
    ComponentRequirement entry;
    std::memcpy(&entry, fBlock + sizeof(ComponentRequirementsHeader) + sizeof(entry) * static_cast<size_t>(inIndex),
                sizeof(entry));
    return entry;
  }

 private:
  const uint8_t* fBlock;
  size_t fBounds = 0;
  ComponentRequirementsHeader fHeader = {};
};

}  // namespace

// ---------------------------------------------------------------- life

bool VComponentManager::Init() {
  if (sIsInitialized) return true;
  sComponentTypes = new VArrayOf<uint32_t>(kGrowthStep);
  sComponentProcs = new VArrayOf<ComponentCreator>(kGrowthStep);
  sComponentLibraries = new VArrayOf<VLibrary*>(kGrowthStep);
  sComponentInstances = new VArrayRetainedPtrOf<CComponent*>(kGrowthStep);
  sComponentChecked = new VArrayOf<uint32_t>(kGrowthStep);
  sComponentIsAvailable = new VArrayOf<uint8_t>(kGrowthStep);
  sComponentHasRequirements = new VArrayOf<uint8_t>(kGrowthStep);
  sComponentChecking = new VArrayOf<uint32_t>(kGrowthStep);
  sKeptComponents = new VArrayRetainedPtrOf<CComponent*>(kGrowthStep);
  sAccessingTypes = new VCriticalSection;
  sAccessingInstances = new VCriticalSection;
  sAccessingChecked = new VCriticalSection;
  sAccessingChecking = new VCriticalSection;
  // Raised last, since methods such as RegisterComponentCreator take this flag as proof that the
  // tables and locks exist.
  sIsInitialized = true;
  return true;
}

void VComponentManager::DeInit() {
  sIsInitialized = false;
  auto drop = [](auto*& ioObject) {
    delete ioObject;
    ioObject = nullptr;
  };
  drop(sComponentInstances);
  drop(sKeptComponents);
  drop(sComponentTypes);
  drop(sComponentProcs);
  drop(sComponentLibraries);
  drop(sComponentChecked);
  drop(sComponentIsAvailable);
  drop(sComponentHasRequirements);
  drop(sComponentChecking);
  drop(sAccessingTypes);
  drop(sAccessingInstances);
  drop(sAccessingChecked);
  drop(sAccessingChecking);
}

// ---------------------------------------------------------------- rows

bool VComponentManager::_AppendTypeRow(uint32_t inType, ComponentCreator inCreator, VLibrary* inLibrary) {
  // A type's row is the same position in sComponentTypes, sComponentProcs and sComponentLibraries,
  // so a failed addition undoes the ones before it. FindPos, GetNth and DeleteNth count from 1,
  // and FindPos gives 0 for an absent value; the subscript operator counts from 0, hence the row -
  // 1 elsewhere. The caller holds sAccessingTypes and has already taken the library's reference
  // for the row.
  if (!sComponentTypes->AddTail(inType)) return false;
  if (!sComponentProcs->AddTail(inCreator)) {
    sComponentTypes->DeleteNth(sComponentTypes->GetCount());
    return false;
  }
  if (!sComponentLibraries->AddTail(inLibrary)) {
    sComponentTypes->DeleteNth(sComponentTypes->GetCount());
    sComponentProcs->DeleteNth(sComponentProcs->GetCount());
    return false;
  }
  return true;
}

// Later rows move down by one. The row's library reference is not released here: a caller that has
// one fetches the library first and releases it afterwards.
void VComponentManager::_RemoveTypeRow(int32_t inRow) {
  sComponentTypes->DeleteNth(inRow);
  sComponentProcs->DeleteNth(inRow);
  sComponentLibraries->DeleteNth(inRow);
}

VLibrary* VComponentManager::_LibraryOfRow(int32_t inRow, const VFilePath& inLibraryFile) {
  VLibrary* library = sComponentLibraries->GetNth(inRow);
  return library != nullptr && library->IsSameFile(inLibraryFile) ? library : nullptr;
}

bool VComponentManager::IsComponentAvailable(uint32_t inType) {
  return sIsInitialized && sComponentTypes->FindPos(inType) != 0;
}

// ---------------------------------------------------------------- creators

VError VComponentManager::RegisterComponentCreator(uint32_t inType, ComponentCreator inCreator, uint8_t inReplace) {
  if (!sIsInitialized) return VE_COMPONENT_MANAGER_NOT_INITIALIZED;
  // The types' lock is taken before the lock of the verdicts wherever both are held; the reverse
  // order could deadlock two tasks.
  StLocker types(sAccessingTypes);
  StLocker checked(sAccessingChecked);
  // An existing row keeps its library: RetainUniqueComponent asks the creator first and turns to
  // the library once the creator is gone.
  if (const int32_t row = sComponentTypes->FindPos(inType); row != 0) {
    if (inReplace == 0 && sComponentProcs->GetNth(row) == inCreator) return VE_COMPONENT_ALREADY_REGISTERED;
    (*sComponentProcs)[row - 1] = inCreator;
    return VE_OK;
  }
  if (!_AppendTypeRow(inType, inCreator, nullptr)) return VE_NOT_ENOUGH_MEMORY;
  ResetComponentRequirements(inType, 0);
  return VE_OK;
}

VError VComponentManager::UnRegisterComponentCreator(uint32_t inType, ComponentCreator inCreator) {
  if (!sIsInitialized) return VE_COMPONENT_MANAGER_NOT_INITIALIZED;
  StLocker types(sAccessingTypes);
  StLocker checked(sAccessingChecked);
  const int32_t row = sComponentTypes->FindPos(inType);
  if (row == 0 || sComponentProcs->GetNth(row) != inCreator) return VE_COMPONENT_NOT_REGISTERED;
  // A row with a library stays and creates through it from now on; one without has nothing left to
  // create with.
  if (sComponentLibraries->GetNth(row) != nullptr) {
    (*sComponentProcs)[row - 1] = nullptr;
  } else {
    _RemoveTypeRow(row);
    ResetComponentRequirements(inType, 1);
  }
  return VE_OK;
}

VError VComponentManager::UnRegisterComponentType(uint32_t inType) {
  if (!sIsInitialized) return VE_COMPONENT_MANAGER_NOT_INITIALIZED;
  StLocker types(sAccessingTypes);
  const int32_t row = sComponentTypes->FindPos(inType);
  if (row == 0) return VE_COMPONENT_NOT_FOUND;
  VLibrary* library = sComponentLibraries->GetNth(row);
  _RemoveTypeRow(row);
  // Released after the row is gone, as the last reference takes the loaded code with it.
  if (library != nullptr) library->Release();
  return VE_OK;
}

// ---------------------------------------------------------------- libraries

VError VComponentManager::RegisterComponentLibrary(const VFilePath& inLibraryFile) {
  if (!sIsInitialized) return vThrowError(VE_COMPONENT_MANAGER_NOT_INITIALIZED);
  // Needs sAccessingTypes held by the caller.
  auto isRegistered = [&inLibraryFile]() {
    for (int32_t row = 1; row <= sComponentTypes->GetCount(); ++row)
      if (_LibraryOfRow(row, inLibraryFile) != nullptr) return true;
    return false;
  };
  {
    StLocker types(sAccessingTypes);
    if (isRegistered()) return vThrowError(VE_COMPONENT_ALREADY_REGISTERED);
  }

  // Loading runs outside the locks, so other tasks can use the registry meanwhile, and the test
  // for a duplicate is made again below. This reference is the method's own and each row takes
  // another, so a return before any row exists destroys and unloads the library.
  VRefPtr<VLibrary> library = AdoptRef(new VLibrary(inLibraryFile));
  if (!library->Load()) {
    _PushRetainedError(new VFileError(inLibraryFile, VE_COMPONENT_LIBRARY_CANNOT_LOAD));
    return VE_NOT_ENOUGH_MEMORY;
  }
  auto main = reinterpret_cast<ComponentLibraryMain>(library->GetProcAddress(VString(kDEFAULT_MAIN_SYMBOL)));
  auto getNthType =
      reinterpret_cast<ComponentLibraryGetNthType>(library->GetProcAddress(VString(kDEFAULT_GET_TYPES_SYMBOL)));
  if (main == nullptr || getNthType == nullptr || library->GetProcAddress(VString(kDEFAULT_CREATE_SYMBOL)) == nullptr)
    return VE_COMPONENT_LIBRARY_INCOMPLETE;

  StLocker types(sAccessingTypes);
  StLocker checked(sAccessingChecked);
  // Another task may have registered it meanwhile.
  if (isRegistered()) return vThrowError(VE_COMPONENT_ALREADY_REGISTERED);
  main(kComponentLibraryRegistered, library.Get());
  uint32_t type = 0;
  for (int32_t position = 1; position <= kMaxLibraryTypes && getNthType(position, &type) != 0; ++position) {
    if (const int32_t row = sComponentTypes->FindPos(type); row != 0) {
      // The row takes this library; the one it named loses the row's
      // reference.
      VLibrary* old = sComponentLibraries->GetNth(row);
      // Retained before the old one is released. When the library names a type twice, old is this
      // same library and the two calls cancel out, leaving one reference for the row.
      library->Retain();
      (*sComponentLibraries)[row - 1] = library.Get();
      if (old != nullptr) old->Release();
    } else {
      library->Retain();
      // Without a row the reference goes back; the remaining types are still tried.
      if (!_AppendTypeRow(type, nullptr, library.Get())) library->Release();
    }
    ResetComponentRequirements(type, 0);
  }
  return VE_OK;
}

VError VComponentManager::UnRegisterComponentLibrary(const VFilePath& inLibraryFile) {
  if (!sIsInitialized) return VE_COMPONENT_MANAGER_NOT_INITIALIZED;
  StLocker types(sAccessingTypes);
  StLocker checked(sAccessingChecked);
  bool found = false;
  // Runs from the end, because _RemoveTypeRow moves the later rows down: with rows 2 and 3 both
  // from this library, removing 2 first would put the other at 2 while the loop went on to 3.
  for (int32_t row = sComponentTypes->GetCount(); row >= 1; --row) {
    VLibrary* library = _LibraryOfRow(row, inLibraryFile);
    if (library == nullptr) continue;
    const uint32_t type = sComponentTypes->GetNth(row);
    if (sComponentProcs->GetNth(row) != nullptr) {
      (*sComponentLibraries)[row - 1] = nullptr;
    } else {
      _RemoveTypeRow(row);
      ResetComponentRequirements(type, 1);
    }
    // Told once, at the first row found, while that row's reference still keeps the code loaded.
    if (!found) {
      if (auto main = reinterpret_cast<ComponentLibraryMain>(library->GetProcAddress(VString(kDEFAULT_MAIN_SYMBOL))))
        main(kComponentLibraryLeaving, nullptr);
      found = true;
    }
    library->Release();
  }
  return found ? VE_OK : VE_COMPONENT_NOT_REGISTERED;
}

// ---------------------------------------------------------------- instances

VError VComponentManager::RegisterComponentInstance(CComponent* inComponent) {
  if (!sIsInitialized) return VE_COMPONENT_MANAGER_NOT_INITIALIZED;
  if (inComponent == nullptr) return VE_INVALID_PARAMETER;
  StLocker instances(sAccessingInstances);
  if (sComponentInstances->FindPos(inComponent) != 0) return VE_COMPONENT_ALREADY_REGISTERED;
  if (!sComponentInstances->AddTail(inComponent)) return VE_NOT_ENOUGH_MEMORY;
  inComponent->Retain(nullptr);
  return VE_OK;
}

VError VComponentManager::UnRegisterComponentInstance(CComponent* inComponent) {
  if (!sIsInitialized) return VE_COMPONENT_MANAGER_NOT_INITIALIZED;
  if (inComponent == nullptr) return VE_INVALID_PARAMETER;
  StLocker instances(sAccessingInstances);
  const int32_t position = sComponentInstances->FindPos(inComponent);
  if (position == 0) return VE_COMPONENT_NOT_FOUND;
  sComponentInstances->DeleteNth(position);
  return VE_OK;
}

CComponent* VComponentManager::RetainComponent(uint32_t inType, uint32_t inGroup) {
  if (!sIsInitialized) return nullptr;
  // Held across the search and the creation, so two tasks asking for the same type share one
  // instance rather than creating one each.
  StLocker instances(sAccessingInstances);
  for (int32_t i = 0; i < sComponentInstances->GetCount(); ++i) {
    CComponent* component = (*sComponentInstances)[i];
    if (component == nullptr) break;
    if (component->GetComponentType() == inType && (inGroup == kAnyGroup || component->GetComponentGroup() == inGroup)) {
      component->Retain(nullptr);
      return component;
    }
  }
  CComponent* component = RetainUniqueComponent(inType, inGroup, 0);
  // The creator may have registered the component itself, and then it is not added twice. The
  // extra Retain is the list's; the first reference goes to the caller. If the addition fails, the
  // caller still gets a component, which later calls will not share.
  if (component != nullptr && sComponentInstances->FindPos(component) == 0 && sComponentInstances->AddTail(component))
    component->Retain(nullptr);
  return component;
}

CComponent* VComponentManager::RetainUniqueComponent(uint32_t inType, uint32_t inGroup, uint8_t inSkipRequirements) {
  if (!sIsInitialized) return nullptr;
  CComponent* component = nullptr;
  {
    // This lock ends before the requirements are checked. CheckComponentRequirements holds
    // sAccessingChecking while it calls back here for the types' lock, so checking under the
    // types' lock would take the two in opposite orders.
    StLocker types(sAccessingTypes);
    const int32_t row = sComponentTypes->FindPos(inType);
    if (row == 0) return nullptr;
    if (ComponentCreator creator = sComponentProcs->GetNth(row)) {
      component = creator(inType, inGroup);
    } else if (VLibrary* library = sComponentLibraries->GetNth(row)) {
      if (auto create = reinterpret_cast<ComponentCreator>(library->GetProcAddress(VString(kDEFAULT_CREATE_SYMBOL))))
        component = create(inType, inGroup);
    }
  }
  if (component == nullptr) return nullptr;
  if (inSkipRequirements != 0 || CheckComponentRequirements(component, 0)) return component;
  component->Release(nullptr);
  return nullptr;
}

bool VComponentManager::RetainComponentsOfFamily(uint32_t inGroup, VArrayOf<CComponent*>* outComponents) {
  if (outComponents == nullptr) return false;
  // The types are copied first: asking for instances under the types' lock
  // would take the two locks in the other order than RetainComponent.
  std::vector<uint32_t> types;
  {
    StLocker lock(sAccessingTypes);
    for (int32_t i = 0; i < sComponentTypes->GetCount(); ++i) types.push_back((*sComponentTypes)[i]);
  }
  for (uint32_t type : types) {
    CComponent* component = RetainComponent(type, inGroup);
    if (component != nullptr && !outComponents->AddTail(component)) component->Release(nullptr);
  }
  return true;
}

// ---------------------------------------------------------------- requirements

bool VComponentManager::CheckComponentRequirements(CComponent* inComponent, uint8_t inKeepRequiredComponents) {
  if (inComponent == nullptr) return false;
  const uint32_t type = inComponent->GetComponentType();
  {
    StLocker checked(sAccessingChecked);
    if (const int32_t row = sComponentChecked->FindPos(type); row != 0) return sComponentIsAvailable->GetNth(row) != 0;
  }
  StLocker checking(sAccessingChecking);
  // Types under check are listed so that circles end. If A needs B and B needs A, checking A
  // starts a check of B, which finds A listed: with any version allowed it goes on, otherwise it
  // creates A with inSkipRequirements set to 1 and compares only the version. The nested check
  // takes sAccessingChecking again in the same task.
  sComponentChecking->AddTail(type);
  bool verdict = false;
  bool hasRequirements = false;
  bool usable;
  {
    Requirements block(inComponent->NewRequirements());
    usable = block.IsUsable();
    if (usable) {
      verdict = true;
      const int32_t count = block.CountEntries();
      hasRequirements = count > 0;
      VArrayRetainedPtrOf<CComponent*> required(kGrowthStep);
      for (int32_t i = 0; i < count && verdict; ++i) {
        const ComponentRequirement entry = block.GetEntry(i);
        if (entry.fType == type) continue;
        bool known;
        {
          StLocker checked(sAccessingChecked);
          known = sComponentChecked->FindPos(entry.fType) != 0 || sComponentChecking->FindPos(entry.fType) != 0;
        }
        if (known && entry.fMinimumVersion == kAnyComponentVersion) continue;
        CComponent* component = RetainUniqueComponent(entry.fType, kAnyGroup, known ? 1 : 0);
        if (component == nullptr) {
          verdict = false;
          break;
        }
        if (entry.fMinimumVersion != kAnyComponentVersion) {
          Requirements own(component->NewRequirements());
          // A component of version 2 fails a minimum of 3, and the loop's test of verdict then
          // ends the walk.
          verdict = own.HasVersion() && own.GetComponentVersion() >= entry.fMinimumVersion;
        }
        if (inKeepRequiredComponents == 0 || !required.AddTail(component)) component->Release(nullptr);
      }
      // The required components live on for the rest of the process.
      if (verdict && inKeepRequiredComponents != 0) {
        // sKeptComponents gets a reference of its own, apart from the one that required holds.
        for (int32_t i = 0; i < required.GetCount(); ++i)
          if (sKeptComponents->AddTail(required[i])) required[i]->Retain(nullptr);
      }
    }
  }
  // An unusable block answers false but leaves no row, so the next component of the type is
  // checked anew.
  if (usable) {
    StLocker checked(sAccessingChecked);
    // Looked up again: two tasks can both miss the row above, and the second, after waiting for
    // sAccessingChecking, must not add another.
    if (sComponentChecked->FindPos(type) == 0 && sComponentChecked->AddTail(type)) {
      if (!sComponentIsAvailable->AddTail(verdict ? 1 : 0) || !sComponentHasRequirements->AddTail(hasRequirements)) {
        // Parallel rows or none.
        const int32_t row = sComponentChecked->GetCount();
        sComponentChecked->DeleteNth(row);
        // With 4 rows before, a failure of the first addition leaves both counts at 4 and nothing
        // more to undo; a failure of the second leaves 5 against 4, and row 5 goes.
        if (sComponentIsAvailable->GetCount() > sComponentHasRequirements->GetCount())
          sComponentIsAvailable->DeleteNth(row);
      }
    }
  }
  // Left in the list, the type would pass for one still under check in later calls.
  sComponentChecking->DeleteNth(sComponentChecking->FindPos(type));
  return verdict;
}

// The callers hold sAccessingChecked. With inUnregistering 0 it forgets a good verdict that rested
// on requirements; with another value it forgets a bad one. Other verdicts stay, so a type found
// available with an empty requirement list keeps its row in both cases.
bool VComponentManager::ResetComponentRequirements(uint32_t inType, uint8_t inUnregistering) {
  const int32_t row = sComponentChecked->FindPos(inType);
  if (row == 0) return false;
  const bool available = sComponentIsAvailable->GetNth(row) != 0;
  const bool forget =
      inUnregistering != 0 ? !available : available && sComponentHasRequirements->GetNth(row) != 0;
  if (!forget) return false;
  sComponentChecked->DeleteNth(row);
  sComponentIsAvailable->DeleteNth(row);
  sComponentHasRequirements->DeleteNth(row);
  return true;
}

}  // namespace qorv
