#pragma once
// VJSONClassStore: the registry of JSON classes by name, itself visible as a
// JSON object whose properties are its visible classes. The process keeps
// one store named "qz" with the root classes "Object", "Class" and
// "Function": every plain object is an instance of "Object", every class
// object of "Class", every function object of "Function".
//
// The process object's start-up makes the process store with
// InitProcessStore and its shutdown ends it with DeInitProcessStore. Every
// store operation but AddComponentClass takes the store's lock, so any task
// may look classes up and add them.

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "json/VJSONClass.h"
#include "memory_strings/QorvAPI.h"
#include "runtime/VCriticalSection.h"

QORV_API_BEGIN
namespace qorv {

// Uses of the process store's "Object" class for a reader that makes many
// plain objects: taken from the class in batches and handed out one by
// one, the rest given back at the end. One task uses it.
class VJSONObjectClassUses {
 public:
  VJSONObjectClassUses() = default;
  VJSONObjectClassUses(const VJSONObjectClassUses&) = delete;
  VJSONObjectClassUses& operator=(const VJSONObjectClassUses&) = delete;
  ~VJSONObjectClassUses();
  // The class of the next plain object with one use for it; null without a
  // process store.
  VJSONClass* Take();

 private:
  VJSONClass* fClass = nullptr;
  uint32_t fUses = 0;
  bool fFound = false;
};

class VJSONClassStore : public VObject, public IJSONObject {
 public:
  using ClassMap = std::unordered_map<VString, VRefPtr<VJSONObject>, hash_VString::hash, hash_VString::equal_to>;
  using FileMap = std::unordered_map<VString, VRefPtr<IFile>, hash_VString::hash, hash_VString::equal_to>;

  // Option of AddClass: the class is found by name but not listed.
  static constexpr uint32_t kHiddenClass = 0x1;

  explicit VJSONClassStore(const VString& inName);

  // ---------------------------------------------------------------- the process store
  // Makes the process's store "qz" with its root classes; the one start-up
  // call (a second call keeps the first store). The store lives until
  // DeInitProcessStore.
  static VJSONClassStore* InitProcessStore();
  // Takes the process store's classes apart and releases it.
  static void DeInitProcessStore();
  // The process store, not retained; null outside Init and DeInit.
  static VJSONClassStore* GetProcessStore() { return sProcessStore.load(std::memory_order_acquire); }
  // A class object of the process store (retained), only when inStoreName
  // is the store's name; the class is looked up with exact case.
  static VJSONObject* RetainProcessClassObject(const VString& inStoreName, const VString& inClassName);

  // ---------------------------------------------------------------- classes
  // Fills a new store with "Object", "Class" and "Function".
  void AddRootClasses();
  // Enters a class object under its class's name (replacing another of that
  // name); listed unless kHiddenClass. Objects that are no class are ignored.
  void AddClass(VJSONObject* inClassObject, uint32_t inOptions);
  // Makes a sealed class and adds it visible; the new class object with one
  // reference for the caller, or null.
  VJSONObject* AddClass(const VString& inName, const std::vector<VJSONClass::FunctionDescriptor>& inFunctions,
                        VJSONObject* inSuperClass, VJSONClass::NativeFunction inConstructor,
                        VJSONClass::Instantiator inInstantiator, uint32_t inOptions);
  // The first store entered under a name stays.
  void AddComponentClass(const VString& inName, VJSONClassStore* inStore);
  // Removes the classes whose definition files changed or are no longer in
  // inFiles, and those without file whose name is there; the names of the
  // removed classes that had a file are appended.
  void RemoveObsoleteClasses(const FileMap& inFiles, std::vector<VString>& outRemoved);

  // Retained, or null. With inIgnoreCase the first entry whose name matches
  // ignoring case is taken.
  VJSONObject* GetClassObject(const VString& inName, bool inIgnoreCase = false) const;
  VJSONObject* GetVisibleClassObject(const VString& inName, bool inIgnoreCase = false) const;
  static bool EqualClassName(const VString& inFirst, const VString& inSecond, bool inIgnoreCase);
  void GetClasses(ClassMap& outClasses) const;
  void GetVisibleClasses(ClassMap& outClasses) const;
  void GetVisibleComponents(std::unordered_map<VString, VJSONClassStore*, hash_VString::hash, hash_VString::equal_to>&
                                outComponents) const;
  VJSONClassStore* GetComponentClassStore(const VString& inName) const;
  size_t GetCount() const;
  const VString& GetName() const { return fName; }

  // The root class objects, not retained; null before AddRootClasses.
  VJSONObject* GetObjectClassObject() const { return fObjectClass.load(std::memory_order_acquire); }
  // The class behind "Object", which plain objects take.
  VJSONClass* GetObjectClass() const { return fObjectClassImplementation.load(std::memory_order_acquire); }
  VJSONObject* GetClassClassObject() const { return fClassClass; }
  VJSONObject* GetFunctionClassObject() const { return fFunctionClass; }

  // ---------------------------------------------------------------- as an object
  EJSONStatus IJSON_GetProperty(const VJSONObject* inOwner, const VString& inName, VJSONValue& outValue,
                                VDBLanguageContext* inContext) override;
  EJSONStatus IJSON_SetProperty(VJSONObject* inOwner, const VString& inName, const VJSONValue& inValue,
                                VDBLanguageContext* inContext) override;
  EJSONStatus IJSON_Clear(VJSONObject* inOwner) override;
  bool IJSON_IsEmpty(const VJSONObject* inOwner) override;
  EJSONStatus IJSON_Stringify(const VJSONObject* inOwner, VJSONWriter& inWriter, VString& outText,
                              VError* outError) override;
  EJSONStatus IJSON_GetPropertyNames(std::vector<VString>& ioNames) override;
  EJSONStatus IJSON_GetDescription(const VJSONObject* inOwner, VString& outText) override;

  // Takes the classes apart (their prototypes, tables and class links) so
  // that they can go.
  void ReleaseDependencies() override;

 protected:
  ~VJSONClassStore() override;

 private:
  static VJSONObject* _Find(const ClassMap& inMap, const VString& inName, bool inIgnoreCase);

  mutable VCriticalSection fLock;
  VString fName;
  ClassMap fClasses;
  ClassMap fVisibleClasses;
  std::unordered_map<VString, VJSONClassStore*, hash_VString::hash, hash_VString::equal_to> fComponents;
  std::atomic<VJSONObject*> fObjectClass{nullptr};
  std::atomic<VJSONClass*> fObjectClassImplementation{nullptr};
  VJSONObject* fClassClass = nullptr;
  VJSONObject* fFunctionClass = nullptr;

  static std::atomic<VJSONClassStore*> sProcessStore;
};

}  // namespace qorv
QORV_API_END
