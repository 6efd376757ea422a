/*
 * Registers class objects by name in two maps, one with every entry and one with just the listed
 * ones, each holding its own reference. A store gets its three root classes first, and the process
 * store is published once they are in place. Lookups search a map under fLock and retain what they
 * find before the lock is given back. Plain pointers to the roots sit beside the maps and live on
 * the maps' references. Teardown empties everything under the lock, then cuts the links between
 * classes, whose cycles would otherwise keep them alive.
 */
#include "json/VJSONClassStore.h"

#include "json/VJSONObject.h"

namespace qorv {

// Carries the reference from the store's creation until DeInitProcessStore gives it up. Readers
// load it without a lock, which is why it is atomic.
std::atomic<VJSONClassStore*> VJSONClassStore::sProcessStore{nullptr};

namespace {

// Null both for a null object and for an object whose implementation is not a VJSONClass, so
// callers can use the result as the test for a class object.
VJSONClass* ClassOf(const VJSONObject* inClassObject) {
  return inClassObject != nullptr ? dynamic_cast<VJSONClass*>(inClassObject->GetImplementation()) : nullptr;
}

}  // namespace

VJSONClassStore::VJSONClassStore(const VString& inName) : fName(inName) {}

VJSONClassStore::~VJSONClassStore() { ReleaseDependencies(); }

// ====================================================================== the process store

VJSONClassStore* VJSONClassStore::InitProcessStore() {
  // Serialises initialisers only; GetProcessStore never waits for it.
  static std::mutex sInitLock;
  std::lock_guard<std::mutex> lock(sInitLock);
  if (VJSONClassStore* store = GetProcessStore()) return store;
  auto* store = new VJSONClassStore(VString("qz"));
  // The roots go in before the release store below, so a task that sees the pointer also sees a
  // store with its root classes.
  store->AddRootClasses();
  sProcessStore.store(store, std::memory_order_release);
  return store;
}

void VJSONClassStore::DeInitProcessStore() {
  // The exchange hands the store to one caller only; a second or concurrent call gets null and
  // returns.
  VJSONClassStore* store = sProcessStore.exchange(nullptr, std::memory_order_acq_rel);
  if (store == nullptr) return;
  // Cut here and not left to the destructor, since another holder's reference could put the
  // destructor off.
  store->ReleaseDependencies();
  store->Release();
}

VJSONObject* VJSONClassStore::RetainProcessClassObject(const VString& inStoreName, const VString& inClassName) {
  const VJSONClassStore* store = GetProcessStore();
  if (store == nullptr || !inStoreName.EqualToStringRaw(store->fName)) return nullptr;
  return store->GetClassObject(inClassName, false);
}

// ====================================================================== classes

VJSONObjectClassUses::~VJSONObjectClassUses() {
  // Gives back what was taken but not handed out. After 1500 calls of Take two batches make 2048
  // uses, so 548 go back.
  if (fClass != nullptr) fClass->UnuseClassObject(fUses);
}

VJSONClass* VJSONObjectClassUses::Take() {
  if (!fFound) {
    // Set even when no process store exists: this object looks once, and a store made later does
    // not change its null answer.
    fFound = true;
    if (VJSONClassStore* store = VJSONClassStore::GetProcessStore()) fClass = store->GetObjectClass();
  }
  if (fClass == nullptr) return nullptr;
  if (fUses == 0) {
    constexpr uint32_t kBatch = 1024;
    fClass->UseClassObject(kBatch);
    fUses = kBatch;
  }
  --fUses;
  return fClass;
}

void VJSONClassStore::AddRootClasses() {
  StLocker<VCriticalSection> lock(&fLock);
  // A store that already has its roots is left as it is.
  if (fObjectClass.load() != nullptr) return;
  // A class object of no class yet, holding its class.
  auto makeRoot = [this](const VString& inName, VJSONObject* inSuper, int32_t inDepth, VJSONObject* inClassClass) {
    auto* theClass = new VJSONClass(inName, inSuper, inDepth, nullptr, fName, 0);
    auto* classObject = new VJSONObject(inClassClass, theClass, true);
    theClass->_SetClassObject(classObject);
    // The class object holds the implementation, so the creator's reference can go; the class
    // object's own creation reference passes to the caller.
    theClass->Release();
    return classObject;
  };
  // "Object" and "Class" are both instances of "Class", which does not exist while "Object" is
  // being made. Both therefore start without a class and are linked once the two exist.
  VJSONObject* object = makeRoot(VString("Object"), nullptr, 0, nullptr);
  VJSONObject* theClass = makeRoot(VString("Class"), object, 1, nullptr);
  VJSONClass* classClass = ClassOf(theClass);
  object->_ClearClass();
  theClass->_ClearClass();
  object->_SetClass(classClass);
  theClass->_SetClass(classClass);
  // One more than the depth given to makeRoot: 0 becomes 1 for "Object", 1 becomes 2 for "Class".
  object->SetConstructionLevel(1);
  theClass->SetConstructionLevel(2);
  for (VJSONObject* root : {object, theClass}) {
    const VString& name = ClassOf(root)->GetName();
    fClasses[name] = VRefPtr<VJSONObject>(root);
    fVisibleClasses[name] = VRefPtr<VJSONObject>(root);
  }
  // Not retained: the map entries keep the object alive. From here on "Class" can be passed
  // straight to makeRoot, as "Function" does.
  fClassClass = theClass;
  VJSONObject* function = makeRoot(VString("Function"), object, 1, theClass);
  fClasses[VString("Function")] = VRefPtr<VJSONObject>(function);
  fVisibleClasses[VString("Function")] = VRefPtr<VJSONObject>(function);
  fFunctionClass = function;
  // Its prototype is an instance of "Object", as the prototypes of later
  // classes are.
  ClassOf(function)->GetPrototype()->_SetClass(ClassOf(object));
  // The functions of the roots, instances of this store's "Function".
  auto wrap = [function](VJSONClass::NativeFunction inFunction, const char* inName, VJSONClass* inOwner) {
    return std::make_pair(VString(inName),
                          AdoptRef(VJSONMemberFunction::Create(inFunction, VString(inName), inOwner, 0, function)));
  };
  // Comes last because wrap needs the finished "Function" object for each member function it
  // creates.
  ClassOf(object)->SetFunctions(std::vector<std::pair<VString, VRefPtr<VJSONObject>>>{}, nullptr, nullptr);
  ClassOf(theClass)->SetFunctions({wrap(&VJSONClass::do_new, "new", classClass)}, nullptr, &VJSONClass::GenericInstantiator);
  ClassOf(function)->SetFunctions({wrap(&VJSONMemberFunction::do_apply, "apply", ClassOf(function)),
                                   wrap(&VJSONMemberFunction::do_call, "call", ClassOf(function))},
                                  nullptr, nullptr);
  // Stored before fObjectClass, so a task that sees the "Object" class object also finds the
  // implementation behind it.
  fObjectClassImplementation.store(ClassOf(object), std::memory_order_release);
  fObjectClass.store(object, std::memory_order_release);
  // Drops the references from makeRoot; those in the two maps remain.
  object->Release();
  theClass->Release();
  function->Release();
}

void VJSONClassStore::AddClass(VJSONObject* inClassObject, uint32_t inOptions) {
  const VJSONClass* theClass = ClassOf(inClassObject);
  if (theClass == nullptr) return;
  StLocker<VCriticalSection> lock(&fLock);
  // The key comes from the class itself, so an entry's name and its class's name agree.
  fClasses[theClass->GetName()] = VRefPtr<VJSONObject>(inClassObject);
  if ((inOptions & kHiddenClass) == 0) fVisibleClasses[theClass->GetName()] = VRefPtr<VJSONObject>(inClassObject);
}

VJSONObject* VJSONClassStore::AddClass(const VString& inName, const std::vector<VJSONClass::FunctionDescriptor>& inFunctions,
                                       VJSONObject* inSuperClass, VJSONClass::NativeFunction inConstructor,
                                       VJSONClass::Instantiator inInstantiator, uint32_t inOptions) {
  VJSONObject* classObject =
      VJSONClass::Create(inName, inFunctions, inSuperClass, inConstructor, inInstantiator, VString(), inOptions);
  // inOptions has gone to VJSONClass::Create; the entry is made with 0, so kHiddenClass given here
  // does not hide the class. The maps take their own references beside the caller's.
  if (classObject != nullptr) AddClass(classObject, 0);
  return classObject;
}

void VJSONClassStore::AddComponentClass(const VString& inName, VJSONClassStore* inStore) {
  // A bare pointer is kept and no reference taken, so the component store must outlive its entry.
  fComponents.emplace(inName, inStore);
}

void VJSONClassStore::RemoveObsoleteClasses(const FileMap& inFiles, std::vector<VString>& outRemoved) {
  StLocker<VCriticalSection> lock(&fLock);
  for (auto it = fClasses.begin(); it != fClasses.end();) {
    const VJSONClass* theClass = ClassOf(it->second.Get());
    const bool listed = inFiles.find(it->first) != inFiles.end();
    const bool hasFile = theClass != nullptr && theClass->GetFile() != nullptr;
    const bool obsolete = theClass != nullptr && theClass->IsObsolete();
    // A class with a file stays while its name is in inFiles; one without a file stays while its
    // name is not. For a file-less "A", an "A" in inFiles removes it. An obsolete class goes in
    // either case.
    if ((hasFile ? !listed : listed) || obsolete) {
      if (hasFile) outRemoved.push_back(it->first);
      // it->first is the key inside fClasses, so it must be used here and above before the entry
      // is erased. The erase below yields the next entry, hence no increment on this path.
      fVisibleClasses.erase(it->first);
      it = fClasses.erase(it);
    } else {
      ++it;
    }
  }
}

// The result is not retained: callers hold fLock until they have retained it or put it in a value.
VJSONObject* VJSONClassStore::_Find(const ClassMap& inMap, const VString& inName, bool inIgnoreCase) {
  if (!inIgnoreCase) {
    const auto found = inMap.find(inName);
    return found != inMap.end() ? found->second.Get() : nullptr;
  }
  // The hash serves exact names only, so ignoring case walks the whole map. Its order is
  // unspecified, and so is the choice between "Item" and "ITEM".
  for (const auto& [name, classObject] : inMap)
    if (name.CompareToStringRawCase(inName) == CR_EQUAL) return classObject.Get();
  return nullptr;
}

VJSONObject* VJSONClassStore::GetClassObject(const VString& inName, bool inIgnoreCase) const {
  StLocker<VCriticalSection> lock(&fLock);
  VJSONObject* classObject = _Find(fClasses, inName, inIgnoreCase);
  // Retained while still locked; otherwise another task could remove the class and free it first.
  if (classObject != nullptr) classObject->Retain();
  return classObject;
}

VJSONObject* VJSONClassStore::GetVisibleClassObject(const VString& inName, bool inIgnoreCase) const {
  StLocker<VCriticalSection> lock(&fLock);
  VJSONObject* classObject = _Find(fVisibleClasses, inName, inIgnoreCase);
  if (classObject != nullptr) classObject->Retain();
  return classObject;
}

bool VJSONClassStore::EqualClassName(const VString& inFirst, const VString& inSecond, bool inIgnoreCase) {
  return inIgnoreCase ? inFirst.CompareToStringRawCase(inSecond) == CR_EQUAL : inFirst.EqualToStringRaw(inSecond);
}

void VJSONClassStore::GetClasses(ClassMap& outClasses) const {
  StLocker<VCriticalSection> lock(&fLock);
  // The copy retains each class object, so the caller can walk it without the lock.
  outClasses = fClasses;
}

void VJSONClassStore::GetVisibleClasses(ClassMap& outClasses) const {
  StLocker<VCriticalSection> lock(&fLock);
  outClasses = fVisibleClasses;
}

void VJSONClassStore::GetVisibleComponents(
    std::unordered_map<VString, VJSONClassStore*, hash_VString::hash, hash_VString::equal_to>& outComponents) const {
  StLocker<VCriticalSection> lock(&fLock);
  // Copies bare pointers; unlike GetComponentClassStore, nothing is retained for the caller.
  outComponents = fComponents;
}

VJSONClassStore* VJSONClassStore::GetComponentClassStore(const VString& inName) const {
  StLocker<VCriticalSection> lock(&fLock);
  const auto found = fComponents.find(inName);
  // A null store entered under the name counts as absent.
  if (found == fComponents.end() || found->second == nullptr) return nullptr;
  found->second->Retain();
  return found->second;
}

size_t VJSONClassStore::GetCount() const {
  StLocker<VCriticalSection> lock(&fLock);
  // Hidden classes count, component stores do not.
  return fClasses.size();
}

void VJSONClassStore::ReleaseDependencies() {
  // Outlives the locked block, so the links are cut and the objects released without fLock, and
  // each object stays alive until both loops are done. A second call finds empty maps and does
  // nothing, as when the destructor follows DeInitProcessStore.
  ClassMap classes;
  {
    StLocker<VCriticalSection> lock(&fLock);
    classes.swap(fClasses);
    fVisibleClasses.clear();
    fComponents.clear();
    fObjectClassImplementation.store(nullptr);
    fObjectClass.store(nullptr);
    fClassClass = nullptr;
    fFunctionClass = nullptr;
  }
  // The classes point at each other (through their prototypes, functions
  // and the class of their class objects): every link is cut before the
  // class objects go.
  for (const auto& [name, classObject] : classes)
    if (VJSONClass* theClass = ClassOf(classObject.Get())) theClass->ReleaseDependencies();
  for (const auto& [name, classObject] : classes) classObject->_ClearClass();
}

// ====================================================================== as an object

EJSONStatus VJSONClassStore::IJSON_GetProperty(const VJSONObject*, const VString& inName, VJSONValue& outValue,
                                               VDBLanguageContext*) {
  StLocker<VCriticalSection> lock(&fLock);
  // Searches the full map, so a hidden class is found by name though IJSON_GetPropertyNames omits
  // it. A class wins over a component of the same name.
  if (VJSONObject* classObject = _Find(fClasses, inName, false)) {
    outValue.SetObject(classObject);
    return eJSON_Handled;
  }
  const auto component = fComponents.find(inName);
  if (component != fComponents.end() && component->second != nullptr) {
    // A new wrapper for each read, so reading one component twice gives two distinct objects. The
    // value keeps its own reference and the creator's is dropped.
    auto* object = new VJSONObject(nullptr, component->second, nullptr, false);
    outValue.SetObject(object);
    object->Release();
    return eJSON_Handled;
  }
  // An unknown name is handled as undefined, not reported as an error.
  outValue.SetUndefined();
  return eJSON_Handled;
}

EJSONStatus VJSONClassStore::IJSON_SetProperty(VJSONObject*, const VString&, const VJSONValue&, VDBLanguageContext*) {
  // Classes enter through AddClass, never by assignment.
  _ThrowError(VE_JSON_NOT_WRITABLE);
  return eJSON_Failed;
}

EJSONStatus VJSONClassStore::IJSON_Clear(VJSONObject*) { return eJSON_Handled; }

bool VJSONClassStore::IJSON_IsEmpty(const VJSONObject*) { return false; }

EJSONStatus VJSONClassStore::IJSON_Stringify(const VJSONObject* inOwner, VJSONWriter&, VString& outText,
                                             VError* outError) {
  // The text is the fixed description, not JSON of the classes; the writer is not used.
  IJSON_GetDescription(inOwner, outText);
  if (outError != nullptr) *outError = VE_OK;
  return eJSON_Handled;
}

EJSONStatus VJSONClassStore::IJSON_GetPropertyNames(std::vector<VString>& ioNames) {
  StLocker<VCriticalSection> lock(&fLock);
  // Appends to whatever ioNames already holds.
  for (const auto& [name, classObject] : fVisibleClasses) ioNames.push_back(name);
  return eJSON_Handled;
}

EJSONStatus VJSONClassStore::IJSON_GetDescription(const VJSONObject*, VString& outText) {
  outText.FromCString("<<Class Store>>");
  return eJSON_Handled;
}

}  // namespace qorv
