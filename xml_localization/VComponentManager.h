#pragma once
// The component manager: the process's registry of components, and the
// choice of the language a bundle is localized in.
//
// A component implements CComponent and is known by a four-character type
// and group. The registry learns how to make the components of a type from
// a creator function the program registers, or from a component library
// (a VLibrary exporting "Main", "GetNthComponentType" and
// "CreateComponent"). It hands out shared instances (RetainComponent) or
// new ones (RetainUniqueComponent), and checks the requirements a component
// declares on other types, caching the verdict per type.
//
// Guarantees beyond the plain registry:
// - A requirement block is read within its bounds: no entry past the size
//   it declares, nor past the block the memory manager gave.
// - The shared instances hold a reference on each component listed, so a
//   component handed out and released by every caller stays valid while
//   listed (until unregistered, or DeInit).
// - A library is found by its path whichever rows lie before it, rows
//   served by a creator alone included.
// - A library listing more than 65,536 types is read no further.
//
// Any task may call the registry between Init and DeInit, which run alone at
// start-up and shutdown. Creators run while the types' lock is held: they
// may ask the registry for other components, not register any.

#include <cstddef>
#include <cstdint>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VIntlMgr.h"
#include "runtime/VError.h"
#include "xml_localization/VComponentManagerArrays.h"

QORV_API_BEGIN
namespace qorv {

class VCriticalSection;
class VFilePath;
class VFolder;
class VLibrary;

// Errors of the registry ('qorv').
constexpr VError VE_COMPONENT_MANAGER_NOT_INITIALIZED = MakeVError(kCOMPONENT_QORV, 1000);
constexpr VError VE_COMPONENT_NOT_REGISTERED = MakeVError(kCOMPONENT_QORV, 1001);
constexpr VError VE_COMPONENT_ALREADY_REGISTERED = MakeVError(kCOMPONENT_QORV, 1002);
constexpr VError VE_COMPONENT_NOT_FOUND = MakeVError(kCOMPONENT_QORV, 1003);
constexpr VError VE_COMPONENT_LIBRARY_INCOMPLETE = MakeVError(kCOMPONENT_QORV, 1004);
constexpr VError VE_COMPONENT_LIBRARY_CANNOT_LOAD = MakeVError(kCOMPONENT_QORV, 1008);

// The requirement block a component gives (native byte order): a header,
// then fCount entries. Accepted from version 0x10000 and 52 bytes on.
struct ComponentRequirementsHeader {
  int32_t fVersion;
  uint32_t fSize;                // of the whole block, in bytes
  uint8_t fUnread1[12];
  uint32_t fComponentVersion;    // compared with other components' minimums
  uint8_t fUnread2[16];
  int32_t fCount;                // entries; below 1 means none
};
struct ComponentRequirement {
  uint32_t fType;
  uint32_t fMinimumVersion;      // kAnyComponentVersion: presence alone
};
static_assert(sizeof(ComponentRequirementsHeader) == 44 && sizeof(ComponentRequirement) == 8);
constexpr int32_t kComponentRequirementsVersion = 0x10000;
constexpr uint32_t kAnyComponentVersion = 0xFFFFFFFF;

// What a component is to the registry. Components count their own
// references and go when the last one is released.
class CComponent {
 public:
  // The argument is a debugging aid; the registry passes null.
  virtual int32_t Retain(const char* inDebugInfo = nullptr) = 0;
  virtual int32_t Release(const char* inDebugInfo = nullptr) = 0;
  // A new block (VMemory::NewPtr; the caller disposes of it with
  // VMemory::DisposePtr), or null when the component declares none.
  virtual void* NewRequirements() = 0;
  virtual uint32_t GetComponentType() const = 0;
  virtual uint32_t GetComponentGroup() const = 0;

 protected:
  ~CComponent() = default;
};

// A new component with one reference, or null.
using ComponentCreator = CComponent* (*)(uint32_t inType, uint32_t inGroup);
// The entry points of a component library.
using ComponentLibraryMain = void (*)(uint32_t inMessage, VLibrary* inLibrary);
// Non-zero while inPosition (from 1) names a type, written to *outType.
using ComponentLibraryGetNthType = int32_t (*)(int32_t inPosition, uint32_t* outType);

// Their names (a program may change them, up to 63 bytes, before it
// registers libraries).
constexpr size_t kComponentSymbolCapacity = 64;
extern char kDEFAULT_MAIN_SYMBOL[kComponentSymbolCapacity];
extern char kDEFAULT_GET_TYPES_SYMBOL[kComponentSymbolCapacity];
extern char kDEFAULT_CREATE_SYMBOL[kComponentSymbolCapacity];
// The messages "Main" gets: right after the registration (with the
// library), and before the library is dropped (with null).
constexpr uint32_t kComponentLibraryRegistered = Tag("regs");
constexpr uint32_t kComponentLibraryLeaving = Tag("leav");

class VComponentManager {
 public:
  // Matches any group when the shared instances are searched.
  static constexpr uint32_t kAnyGroup = Tag("BBBB");

  // Creates the registry; a second call answers true at once.
  static bool Init();
  // Forgets the registry. Libraries of rows left are not released (their
  // components may live on); the shared instances and the components kept
  // for requirements are.
  static void DeInit();
  static bool IsInitialized() { return sIsInitialized; }

  // A new row for a type not known, served by the creator. For a known
  // type, 1002 when the row has that creator already and inReplace is 0;
  // otherwise the row's creator is replaced.
  static VError RegisterComponentCreator(uint32_t inType, ComponentCreator inCreator, uint8_t inReplace);
  // 1001 when the type's row has not that creator. A row that also names a
  // library stays, served by it.
  static VError UnRegisterComponentCreator(uint32_t inType, ComponentCreator inCreator);
  // Removes the type's row (releasing its library); 1003 without one.
  static VError UnRegisterComponentType(uint32_t inType);
  // Loads the library and adds a row for each type it lists (a known type's
  // row takes the library, keeping its creator); "Main" is told
  // kComponentLibraryRegistered. Raised and returned: 1002 for a library
  // registered already; 1008 (as a file error, returning ('qorv', 100)) for
  // one that does not load. 1004, not raised, for one lacking an entry
  // point. A library listing no type is unloaded again.
  static VError RegisterComponentLibrary(const VFilePath& inLibraryFile);
  // Drops the library from every row (a row left without creator goes);
  // "Main" is told kComponentLibraryLeaving. 1001 when no row has it.
  static VError UnRegisterComponentLibrary(const VFilePath& inLibraryFile);
  // Lists a shared instance (retained); 3 for null, 1002 when listed.
  static VError RegisterComponentInstance(CComponent* inComponent);
  // 3 for null, 1003 when not listed.
  static VError UnRegisterComponentInstance(CComponent* inComponent);

  // The first shared instance of the type (and group, unless kAnyGroup)
  // with one more reference; else a new one, listed as shared; else null.
  static CComponent* RetainComponent(uint32_t inType, uint32_t inGroup);
  // A new component with one reference, refused (null) when its
  // requirements are not met unless inSkipRequirements.
  static CComponent* RetainUniqueComponent(uint32_t inType, uint32_t inGroup, uint8_t inSkipRequirements);
  // Appends a shared instance of the group for each type that gives one;
  // false for a null list.
  static bool RetainComponentsOfFamily(uint32_t inGroup, VArrayOf<CComponent*>* outComponents);
  // The type has a row. No lock taken.
  static bool IsComponentAvailable(uint32_t inType);

  // Whether the component's requirements are met: each required type gives
  // a component whose version is at least the minimum. The verdict is kept
  // per type, unless the component's block is unusable (then false and
  // nothing kept). Types under check are not checked again. With
  // inKeepRequiredComponents a met check keeps the required components
  // alive until DeInit.
  static bool CheckComponentRequirements(CComponent* inComponent, uint8_t inKeepRequiredComponents);
  // Forgets the type's verdict: while registering (inUnregistering 0) one
  // found available with requirements, while unregistering one found
  // unavailable. True when it was forgotten.
  static bool ResetComponentRequirements(uint32_t inType, uint8_t inUnregistering);

  // The dialect to localize the bundle in this folder in (DC_NONE for a
  // missing folder or no known language). With inPreferredLanguage 0, the
  // user's preferred localization of the process's main bundle when it has
  // any; otherwise inPreferredLanguage (English for 0) when the bundle has
  // a ".lproj" folder for it, else English when it has one, else the
  // language of its last ".lproj" folder by name. With
  // inGotoResourceFolder the ".lproj" folders are looked for in the
  // folder's "Contents/Resources". Any task may ask.
  static DialectCode GetLocalizationLanguage(VFolder* inFolder, bool inGotoResourceFolder,
                                             DialectCode inPreferredLanguage);

 private:
  // Removes row k of the three type arrays.
  static void _RemoveTypeRow(int32_t inRow);
  static bool _AppendTypeRow(uint32_t inType, ComponentCreator inCreator, VLibrary* inLibrary);
  // The row's library when it is the file's, else null.
  static VLibrary* _LibraryOfRow(int32_t inRow, const VFilePath& inLibraryFile);

  static inline bool sIsInitialized = false;
  // One row per type: the type, its creator (or null) and its library (or
  // null, else one reference held).
  static inline VArrayOf<uint32_t>* sComponentTypes = nullptr;
  static inline VArrayOf<ComponentCreator>* sComponentProcs = nullptr;
  static inline VArrayOf<VLibrary*>* sComponentLibraries = nullptr;
  // Retained.
  static inline VArrayRetainedPtrOf<CComponent*>* sComponentInstances = nullptr;
  // One row per checked type: the type, its verdict, whether it listed
  // requirements.
  static inline VArrayOf<uint32_t>* sComponentChecked = nullptr;
  static inline VArrayOf<uint8_t>* sComponentIsAvailable = nullptr;
  static inline VArrayOf<uint8_t>* sComponentHasRequirements = nullptr;
  static inline VArrayOf<uint32_t>* sComponentChecking = nullptr;
  // Required components kept by checks, retained.
  static inline VArrayRetainedPtrOf<CComponent*>* sKeptComponents = nullptr;
  // Taken in this order: instances, types, checked; checking before
  // types and checked.
  static inline VCriticalSection* sAccessingTypes = nullptr;
  static inline VCriticalSection* sAccessingInstances = nullptr;
  static inline VCriticalSection* sAccessingChecked = nullptr;
  static inline VCriticalSection* sAccessingChecking = nullptr;
};

}  // namespace qorv
QORV_API_END
