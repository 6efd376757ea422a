/*
 * Implements classes as JSON objects: a VJSONClass sits behind a class object and holds a
 * prototype, function and accessor tables, an optional constructor and an instantiator. Create
 * links a class to its superclass, then SetFunctions fills the tables once, starting from a copy
 * of the superclass's, so a superclass must be filled before its subclasses. Making an instance
 * runs the instantiator and then the nearest constructor, while the instance's construction level
 * records how far up the chain constructors have run. Native functions are wrapped by
 * VJSONMemberFunction, and the super objects look members up from the scope class's superclass at
 * call time.
 */
#include "json/VJSONClass.h"

#include "json/VJSONArray.h"
#include "json/VJSONClassStore.h"
#include "json/VJSONCloner.h"
#include "json/VJSONFileAccess.h"
#include "json/VJSONFunctionContext.h"
#include "json/VJSONObject.h"
#include "runtime/VErrorContext.h"

namespace qorv {

const VString VJSONClass::sFunctionProperty_local("local");
const VString VJSONClass::sFunctionProperty_exposed("exposed");
const VString VJSONClass::sFunctionProperty_eventName("eventName");
const VString VJSONClass::sFunctionProperty_resultType("resultType");
const VString VJSONClass::sFunctionProperty_resultTypeCode("resultTypeCode");
const VString VJSONClass::sFunctionProperty_resultClass("resultClass");
const VString VJSONClass::sClassProperty_aliases("aliases");
const VString VJSONClass::sAliasProperty_name("name");
const VString VJSONClass::sAliasProperty_path("path");
const VString VJSONClass::sClassProperty_properties("properties");
std::atomic<uint32_t> VJSONClass::sSequenceID{0};

namespace {

const VString kName("name");
const VString kSuperclass("superclass");
const VString kPrototype("__prototype");
const VString kFile("__file");
const VString kFinal("final");
const VString kID("_id");
const VString kHidden("__hidden");
const VString kDescription("_description");

// The attributes a class answers for itself and lets nobody write or remove; the set and remove
// methods below both ask here.
bool IsClassAttribute(const VString& inName) {
  return inName.EqualToStringRaw(kPrototype) || inName.EqualToStringRaw(kName) || inName.EqualToStringRaw(kSuperclass) ||
         inName.EqualToStringRaw(kFile);
}

// Gives null both for a null object and for one whose implementation is not a class, so callers
// can test the two cases at once.
VJSONClass* ClassOf(const VJSONObject* inClassObject) {
  return inClassObject != nullptr ? dynamic_cast<VJSONClass*>(inClassObject->GetImplementation()) : nullptr;
}

// Reads one of the root class objects through a pointer to the store's getter. Without a process
// store the answer is null, which callers pass on as "no class" or "no superclass".
VJSONObject* ProcessRootClass(VJSONObject* (VJSONClassStore::*inGetter)() const) {
  VJSONClassStore* store = VJSONClassStore::GetProcessStore();
  return store != nullptr ? (store->*inGetter)() : nullptr;
}

// Sets an own property of a shared object, taking its locker in use.
void SetSharedProperty(VJSONObject* inObject, const VString& inName, const VJSONValue& inValue) {
  VJSONUser user(inObject);
  inObject->SetOwnProperty(inName, inValue);
}

}  // namespace

// ====================================================================== construction

VJSONClass::VJSONClass(const VString& inName, VJSONObject* inSuperClass, int32_t inDepth, IFile* inFile,
                       const VString& inOwnerName, uint32_t inOptions)
    : fName(inName),
      fOwnerName(inOwnerName),
      fSuperClass(ClassOf(inSuperClass)),
      fSuperClassObject(inSuperClass),
      fDepth(inDepth),
      fSequenceID(sSequenceID.fetch_add(1) + 1),
      fFile(inFile),
      fOptions(inOptions) {
  // fSuperClass is a plain pointer into the superclass object's implementation; this count on the
  // object is what keeps it valid. The sequence number was taken with fetch_add, which returns the
  // old value, hence the + 1: the first class gets 1.
  if (fSuperClassObject != nullptr) fSuperClassObject->Retain();
  RetainJSONFile(fFile);
  // The time IsObsolete later compares with the file's. A class without a file, or whose file's
  // time cannot be read, is stamped with the present.
  if (fFile == nullptr || GetJSONFileTime(fFile, fTimeStamp) != VE_OK) VTime::Now(fTimeStamp);
  fPrototype = new VJSONObject(nullptr, nullptr, true);
}

VJSONClass::~VJSONClass() {
  ReleaseDependencies();
  ReleaseJSONFile(fFile);
}

void VJSONClass::ReleaseDependencies() {
  // The tables hold plain pointers without counts, so they are emptied before the objects that
  // keep their functions alive are released.
  fFunctions.clear();
  fGetters.clear();
  fSetters.clear();
  fGetterOrder.clear();
  ReleaseRefCountable(&fPrototype);
  ReleaseRefCountable(&fGetterObject);
  ReleaseRefCountable(&fSetterObject);
  ReleaseRefCountable(&fConstructor);
  ReleaseRefCountable(&fReadOnlyFunction);
  ReleaseRefCountable(&fWriteOnlyFunction);
  // Cleared before the superclass object goes, since that release may destroy what it points to.
  fSuperClass = nullptr;
  ReleaseRefCountable(&fSuperClassObject);
}

VJSONObject* VJSONClass::Create(const VString& inName, VJSONObject* inSuperClass, IFile* inFile,
                                const VString& inOwnerName, uint32_t inOptions) {
  // A class made without a superclass descends from the process store's Object class. When there
  // is none yet, the class becomes a root with depth 0.
  VJSONObject* superClass = inSuperClass != nullptr ? inSuperClass : ProcessRootClass(&VJSONClassStore::GetObjectClassObject);
  int32_t depth = 0;
  if (superClass != nullptr) {
    const VJSONClass* theSuper = ClassOf(superClass);
    if (theSuper == nullptr) {
      _ThrowError(VE_JSON_SUPER_NOT_A_CLASS);
      return nullptr;
    }
    // Depth counts the steps from the root: 0 for the root, 1 for its direct subclass. The
    // construction level of instances is measured on the same scale, so the two can be compared.
    depth = theSuper->GetInheritanceDepth() + 1;
  }
  auto* theClass = new VJSONClass(inName, superClass, depth, inFile, inOwnerName, inOptions);
  auto* classObject = new VJSONObject(ProcessRootClass(&VJSONClassStore::GetClassClassObject), theClass, true);
  // The class needs its object for the use counting below. After the Release that follows, the
  // class object is the holder of the implementation, and the caller owns the one reference to the
  // class object.
  theClass->_SetClassObject(classObject);
  theClass->Release();
  return classObject;
}

VJSONObject* VJSONClass::Create(const VString& inName, const std::vector<FunctionDescriptor>& inFunctions,
                                VJSONObject* inSuperClass, NativeFunction inConstructor, Instantiator inInstantiator,
                                const VString& inOwnerName, uint32_t inOptions) {
  VJSONObject* classObject = Create(inName, inSuperClass, nullptr, inOwnerName, inOptions);
  // Create has already raised the error when the superclass was unsuitable; ClassOf then gives
  // null and the null is simply returned.
  if (VJSONClass* theClass = ClassOf(classObject)) theClass->SetFunctions(inFunctions, inConstructor, inInstantiator);
  return classObject;
}

void VJSONClass::SetFunctions(const std::vector<FunctionDescriptor>& inFunctions, NativeFunction inConstructor,
                              Instantiator inInstantiator) {
  if (fFunctionsSet != 0) return;
  std::vector<std::pair<VString, VRefPtr<VJSONObject>>> functions;
  // With kClassAllFinal the final option is added to each function's own options, whatever its
  // descriptor says.
  const uint32_t allFinal = (fOptions & kClassAllFinal) != 0 ? kFunctionFinal : 0;
  for (const FunctionDescriptor& descriptor : inFunctions)
    functions.emplace_back(descriptor.fName,
                           AdoptRef(VJSONMemberFunction::Create(descriptor.fFunction, descriptor.fName, this,
                                                                descriptor.fOptions | allFinal)));
  VRefPtr<VJSONObject> constructor;
  if (inConstructor != nullptr)
    constructor = AdoptRef(VJSONMemberFunction::CreateWithFullName(inConstructor, VString("constructor"), this, true));
  SetFunctions(functions, constructor.Get(), inInstantiator);
}

void VJSONClass::SetFunctions(const std::vector<std::pair<VString, VRefPtr<VJSONObject>>>& inFunctions,
                              VJSONObject* inConstructor, Instantiator inInstantiator) {
  // The tables are filled once; a later call changes nothing. This matters because subclasses copy
  // the tables and would not see a change made afterwards.
  if (fFunctionsSet != 0) return;
  if (inConstructor != fConstructor) {
    // The new constructor is retained before the old one is released.
    if (inConstructor != nullptr) inConstructor->Retain();
    ReleaseRefCountable(&fConstructor);
    fConstructor = inConstructor;
  }
  fInstantiator = inInstantiator;
  // Inheritance is by copy: the subclass starts with the superclass's entries, and its own
  // functions then replace those of the same name. Lookups therefore need one table and no walk up
  // the chain. A class that is its own superclass has nothing to copy.
  if (fSuperClass != nullptr && fSuperClass != this) {
    fFunctions = fSuperClass->fFunctions;
    fGetters = fSuperClass->fGetters;
    fSetters = fSuperClass->fSetters;
    fGetterOrder = fSuperClass->fGetterOrder;
  }
  // Files an accessor in two places: as a property of the holder object, which keeps it alive, and
  // as a plain pointer in the table, which serves the lookups. The holder is made on first need,
  // with a locker of its own, since SetSharedProperty takes that locker in use.
  auto addAccessor = [this](VJSONObject*& ioHolder, Table& ioTable, const VString& inProperty, VJSONObject* inFunction) {
    if (ioHolder == nullptr) {
      auto* locker = new VStorageLocker;
      locker->MakeStatic();
      ioHolder = new VJSONObject(nullptr, nullptr, locker, false);
      locker->Release();
    }
    SetSharedProperty(ioHolder, inProperty, VJSONValue(inFunction));
    // The order list grows only for getters and only for a new name, so a getter that overrides an
    // inherited one keeps the inherited place. The test must come before the table entry is
    // written, or each name would look known.
    if (&ioTable == &fGetters && fGetters.find(inProperty) == fGetters.end()) fGetterOrder.push_back(inProperty);
    ioTable[inProperty] = inFunction;
  };
  for (const auto& [name, function] : inFunctions) {
    if (function == nullptr) continue;
    if (fPrototype != nullptr) SetSharedProperty(fPrototype, name, VJSONValue(function.Get()));
    // The table takes no count; the prototype, given the same function just above, keeps it alive
    // after the caller's list is gone.
    fFunctions[name] = function.Get();
    const int32_t space = name.FindUniChar(' ');
    // A name with a space is a prefix and a property: "get size" is filed as a getter of "size"
    // and has "get" as its eventName. Other prefixes get the eventName alone. The function also
    // stays in fFunctions under its full name.
    if (space > 1) {
      const VString prefix = name.Before(space);
      const VString property = name.After(space);
      SetSharedProperty(function.Get(), sFunctionProperty_eventName, VJSONValue(prefix));
      if (prefix.EqualToUSASCIICString("get"))
        addAccessor(fGetterObject, fGetters, property, function.Get());
      else if (prefix.EqualToUSASCIICString("set"))
        addAccessor(fSetterObject, fSetters, property, function.Get());
    }
  }
  // An accessor without its twin gets the class's error function.
  for (const VString& property : fGetterOrder)
    if (fSetters.find(property) == fSetters.end()) addAccessor(fSetterObject, fSetters, property, _ErrorFunction(true, property));
  std::vector<VString> writeOnly;
  for (const auto& [property, function] : fSetters)
    if (fGetters.find(property) == fGetters.end()) writeOnly.push_back(property);
  for (const VString& property : writeOnly) addAccessor(fGetterObject, fGetters, property, _ErrorFunction(false, property));
  fFunctionsSet = 1;
}

VJSONObject* VJSONClass::_ErrorFunction(bool inForSetter, const VString& inName) {
  // The reference picks one of two members, so the function made below is stored in the class and
  // reused. A class has at most one of each kind, and its full name carries the first property
  // that needed it: after "size" and then "type", both share "set size".
  VJSONObject*& function = inForSetter ? fReadOnlyFunction : fWriteOnlyFunction;
  if (function == nullptr) {
    function = VJSONMemberFunction::Create(inForSetter ? &do_errorReadOnlyAttribute : &do_errorWriteOnlyAttribute,
                                           VString(inForSetter ? "set " : "get ") + inName, this, kFunctionFinal);
  }
  return function;
}

// ====================================================================== reading

namespace {

VJSONObject* FindIn(const std::unordered_map<VString, VJSONObject*, hash_VString::hash, hash_VString::equal_to>& inTable,
                    const VString& inName) {
  if (inTable.empty()) return nullptr;
  const auto found = inTable.find(inName);
  return found != inTable.end() ? found->second : nullptr;
}

}  // namespace

VJSONObject* VJSONClass::FindFunction(const VString& inName) const { return FindIn(fFunctions, inName); }
VJSONObject* VJSONClass::FindGetter(const VString& inName) const { return FindIn(fGetters, inName); }
VJSONObject* VJSONClass::FindSetter(const VString& inName) const { return FindIn(fSetters, inName); }

void VJSONClass::GetGetterNames(std::vector<VString>& ioNames) const {
  ioNames.insert(ioNames.end(), fGetterOrder.begin(), fGetterOrder.end());
}

bool VJSONClass::IsFunctionHidden(VJSONObject* inFunction) {
  // Reads the mark VJSONMemberFunction::Create sets for kFunctionHidden. A null function counts as
  // not hidden.
  return inFunction != nullptr && inFunction->GetOwnProperty(kHidden).IsTrue();
}

// A class is out of date when its file has vanished or is newer than fTimeStamp, or when this
// holds for a class above it. A file that exists but whose time cannot be read does not count
// against it.
bool VJSONClass::IsObsolete() const {
  if (fFile != nullptr) {
    StErrorContextInstaller silent(false, true);
    VTime fileTime;
    if (GetJSONFileTime(fFile, fileTime) != VE_OK) {
      if (!JSONFileExists(fFile)) return true;
    } else if (fTimeStamp < fileTime) {
      return true;
    }
  }
  // The test against this ends the recursion at a class that is its own superclass.
  return fSuperClass != nullptr && fSuperClass != this && fSuperClass->IsObsolete();
}

void VJSONClass::UseClassObject(uint32_t inUses) {
  // The class object gets one reference for all uses together. fetch_add returns the old count, so
  // only the call that moves it from 0 retains: uses of 2 and then 3 make a count of 5 but one
  // Retain.
  if (inUses != 0 && fUseCount.fetch_add(inUses) == 0 && fClassObject != nullptr) fClassObject->Retain();
}

void VJSONClass::UnuseClassObject(uint32_t inUses) {
  // The old count equals inUses exactly when the count falls to 0: with 5 uses, giving back 2 and
  // then 3 releases on the second call. Uses must be given back in the same number as they were
  // taken, or the reference is dropped at the wrong time. The release comes last because it may
  // destroy this class.
  if (inUses != 0 && fUseCount.fetch_sub(inUses) == inUses && fClassObject != nullptr) fClassObject->Release();
}

// ====================================================================== instances

VJSONObject* VJSONClass::GenericInstantiator(VJSONObject* inClassObject, IJSONFunctionContext*) {
  // Makes a plain object of the class with no implementation behind it; the caller receives its
  // reference.
  return new VJSONObject(inClassObject, nullptr, nullptr, false);
}

VJSONObject* VJSONClass::CreateInstance(VJSONObject* inClassObject, IJSONFunctionContext* ioContext) {
  // A class whose functions are not set yet answers null without raising an error, unlike one that
  // has no instantiator.
  if (fFunctionsSet == 0) return nullptr;
  if (fInstantiator == nullptr) {
    _ThrowError(VE_JSON_NO_INSTANTIATOR);
    return nullptr;
  }
  VJSONObject* instance = fInstantiator(inClassObject, ioContext);
  if (instance != nullptr) ConstructInstance(instance, ioContext);
  return instance;
}

// Runs only the nearest constructor, going up from this class; those above it are reached when
// that constructor calls super. The level is set first so that CallConstructor can tell afterwards
// whether the super call was made.
void VJSONClass::ConstructInstance(VJSONObject* inInstance, IJSONFunctionContext* ioContext) {
  std::vector<VJSONClass*> chain;
  for (VJSONClass* theClass = this; theClass != nullptr; theClass = theClass->fSuperClass) {
    chain.push_back(theClass);
    // A class that is its own superclass is the end of the chain; without this the loop would not
    // stop.
    if (theClass->fSuperClass == theClass) break;
  }
  uint32_t level = 0;
  // Counts from the root down the classes that have no constructor and so need no work. For Object
  // (0) without one, A (1) and B (2) with one each, the level starts at 1: Object counts as done,
  // A and B are still to run.
  for (auto it = chain.rbegin(); it != chain.rend() && (*it)->fConstructor == nullptr; ++it) ++level;
  inInstance->SetConstructionLevel(level);
  inInstance->SetConstructing(true);
  for (VJSONClass* theClass : chain) {
    if (theClass->fConstructor != nullptr) {
      theClass->CallConstructor(inInstance, ioContext);
      break;
    }
  }
  // The level now equals the depth and the constructing mark is off. CallSuperConstructor
  // recognises this state as finished and refuses a super call made later.
  inInstance->SetConstructionLevel(static_cast<uint32_t>(fDepth));
  inInstance->SetConstructing(false);
}

EJSONStatus VJSONClass::CallConstructor(VJSONObject* inInstance, IJSONFunctionContext* ioContext) {
  // eJSON_NotHandled means there is nothing to run here, which lets CallSuperConstructor go on to
  // the next class up.
  if (fConstructor == nullptr || fConstructor->GetImplementation() == nullptr) return eJSON_NotHandled;
  EJSONStatus status;
  if (ioContext != nullptr) {
    // With a caller's context the new one is derived from it; without one the constructor gets a
    // context with no parameters. In both, this is the instance.
    VJSONFunctionContext context(inInstance, nullptr, ioContext);
    status = fConstructor->GetImplementation()->IJSON_CallAsFunction(fConstructor, context);
  } else {
    VJSONFunctionContext context(inInstance, nullptr, nullptr, nullptr, nullptr);
    status = fConstructor->GetImplementation()->IJSON_CallAsFunction(fConstructor, context);
  }
  if (status != eJSON_Handled) return status;
  // The classes below the construction level are constructed; a super
  // class with a constructor met before them was skipped.
  for (const VJSONClass* theClass = this; theClass != nullptr; theClass = theClass->fSuperClass) {
    // Take A (1) and B (2), both with constructors, and a level of 1. If B called super, the level
    // is now 2 and the walk stops at A, since 1 is less than 2. If it did not, the level is still
    // 1, A is reached and its constructor is reported as skipped.
    if (static_cast<uint32_t>(theClass->fDepth) < inInstance->GetConstructionLevel()) break;
    if (theClass != this && theClass->fConstructor != nullptr) {
      _ThrowError(VE_JSON_SUPER_CONSTRUCTOR_NOT_CALLED);
      return eJSON_Failed;
    }
    if (theClass->fSuperClass == theClass) break;
  }
  return status;
}

EJSONStatus VJSONClass::CallSuperConstructor(IJSONFunctionContext* ioContext) {
  VJSONObject* instance = ioContext != nullptr ? ioContext->GetThisObject() : nullptr;
  VJSONClass* scope = ioContext != nullptr ? ioContext->GetScopeClass() : nullptr;
  // A super call needs an instance, a class whose function is running, and a class above that one;
  // a root class at depth 0 has none.
  if (instance == nullptr || scope == nullptr || scope->fDepth == 0) {
    _ThrowError(VE_JSON_SUPER_CONSTRUCTOR_MISUSED);
    return eJSON_Failed;
  }
  const uint32_t scopeDepth = static_cast<uint32_t>(scope->fDepth);
  // The scope class lies above the level, so constructors below it are still to run. The first one
  // found going up is called, and it is responsible for those above itself.
  if (scopeDepth > instance->GetConstructionLevel()) {
    for (VJSONClass* theClass = scope->fSuperClass; theClass != nullptr && theClass != scope;
         theClass = theClass->fSuperClass) {
      if (static_cast<uint32_t>(theClass->fDepth) < instance->GetConstructionLevel()) break;
      const EJSONStatus status = theClass->CallConstructor(instance, ioContext);
      // A class without a constructor is passed over. With A (1) and C (3) having constructors and
      // B (2) none, the super call in C gets eJSON_NotHandled from B, runs A's and sets the level
      // to 3, so that the check on C's constructor does not stop at A.
      if (status != eJSON_NotHandled) {
        instance->SetConstructionLevel(scopeDepth);
        return status;
      }
      if (theClass->fSuperClass == theClass) break;
    }
    instance->SetConstructionLevel(scopeDepth);
    return eJSON_NotHandled;
  }
  // Nothing is left to run for this scope. During construction that is fine, for a repeated super
  // call or when no class above has a constructor, and the call does nothing. Once the instance is
  // finished, the call is an error.
  const VJSONClass* instanceClass = instance->GetClass();
  if ((instanceClass != nullptr && instance->GetConstructionLevel() != static_cast<uint32_t>(instanceClass->fDepth)) ||
      instance->IsConstructing())
    return eJSON_Handled;
  _ThrowError(VE_JSON_SUPER_CONSTRUCTOR_MISUSED);
  return eJSON_Failed;
}

VError VJSONClass::FinalizeInstance(VJSONObject* inInstance) {
  const VJSONClass* instanceClass = inInstance != nullptr ? inInstance->GetClass() : nullptr;
  if (instanceClass == nullptr) return VE_OK;
  // Marks the instance as constructed without running a constructor. If its class or one above has
  // a constructor, the loop raises an error naming the nearest such class, because that
  // constructor was left out.
  inInstance->SetConstructionLevel(static_cast<uint32_t>(instanceClass->fDepth));
  for (const VJSONClass* theClass = instanceClass; theClass != nullptr; theClass = theClass->fSuperClass) {
    if (theClass->fConstructor != nullptr) return vThrowError(VE_JSON_CONSTRUCTOR_NOT_RUN, &theClass->fName);
    if (theClass->fSuperClass == theClass) break;
  }
  return VE_OK;
}

// ====================================================================== native functions

EJSONStatus VJSONClass::do_new(const VJSONObject*, IJSONFunctionContext* ioContext) {
  // The class comes from the call's this object. The first parameter is no help:
  // IJSON_CallAsFunction passes the function object itself there.
  VJSONObject* classObject = ioContext->GetThisObject();
  VJSONClass* theClass = ClassOf(classObject);
  VJSONObject* instance = nullptr;
  if (theClass != nullptr && theClass->AreFunctionsSet()) {
    if (theClass->fInstantiator == nullptr) {
      _ThrowError(VE_JSON_NO_INSTANTIATOR);
    } else {
      instance = theClass->fInstantiator(classObject, ioContext);
      if (instance != nullptr) theClass->ConstructInstance(instance, ioContext);
    }
  }
  VJSONValue result;
  result.SetObject(instance);
  // SetObject took a reference of its own, so the one from the instantiator is given back. The
  // status is eJSON_Handled even when no instance was made.
  if (instance != nullptr) instance->Release();
  ioContext->SetResult(result, 5);
  return eJSON_Handled;
}

EJSONStatus VJSONClass::do_errorReadOnlyAttribute(const VJSONObject*, IJSONFunctionContext*) {
  _ThrowError(VE_JSON_READ_ONLY);
  return eJSON_Failed;
}

EJSONStatus VJSONClass::do_errorWriteOnlyAttribute(const VJSONObject*, IJSONFunctionContext* ioContext) {
  // Reading a write-only property is no error: the answer is undefined. Writing a read-only one,
  // in contrast, raises.
  ioContext->SetResult(VJSONValue(), 5);
  return eJSON_Handled;
}

EJSONStatus VJSONClass::do_errorOverridingFinalFunction(const VJSONObject* inThis, IJSONFunctionContext*) {
  VString description;
  // Here inThis is the function object being called, so its _description gives the full name, such
  // as "Blob.slice", for the error text.
  if (inThis != nullptr) inThis->GetProperty(kDescription).GetString(description);
  _ThrowError(VE_JSON_FINAL_FUNCTION_OVERRIDDEN, &description);
  return eJSON_Failed;
}

// ====================================================================== as an object

EJSONStatus VJSONClass::IJSON_GetProperty(const VJSONObject*, const VString& inName, VJSONValue& outValue,
                                          VDBLanguageContext*) {
  if (inName.EqualToStringRaw(kPrototype)) {
    outValue.SetObject(fPrototype);
  } else if (inName.EqualToStringRaw(kName)) {
    outValue.SetString(fName);
  } else if (inName.EqualToStringRaw(kSuperclass)) {
    if (fSuperClassObject != nullptr)
      outValue.SetObject(fSuperClassObject);
    else
      outValue.SetNull();
  } else if (inName.EqualToStringRaw(kFile)) {
    // Without a file outValue stays as it came in, and the property still counts as handled.
    if (fFile != nullptr) outValue.SetString(GetJSONFilePathWithFileSystem(fFile));
  } else if (inName.EqualToStringRaw(kID)) {
    outValue.SetNumber(fSequenceID);
  } else {
    return eJSON_NotHandled;
  }
  return eJSON_Handled;
}

EJSONStatus VJSONClass::IJSON_GetPropertyNames(std::vector<VString>& ioNames) {
  // Only these two are listed; the prototype, the file and the number are answered when asked for
  // by name.
  ioNames.push_back(kName);
  ioNames.push_back(kSuperclass);
  return eJSON_Handled;
}

EJSONStatus VJSONClass::IJSON_GetDescription(const VJSONObject*, VString& outText) {
  outText = VString("Class: ") + fName;
  return eJSON_Handled;
}

EJSONStatus VJSONClass::IJSON_SetProperty(VJSONObject*, const VString& inName, const VJSONValue&, VDBLanguageContext*) {
  // Other names are left to the caller through eJSON_NotHandled, so a class object can still take
  // properties of its own.
  if (!IsClassAttribute(inName)) return eJSON_NotHandled;
  _ThrowError(VE_JSON_READ_ONLY);
  return eJSON_Failed;
}

EJSONStatus VJSONClass::IJSON_RemoveProperty(VJSONObject*, const VString& inName) {
  if (!IsClassAttribute(inName)) return eJSON_NotHandled;
  _ThrowError(VE_JSON_READ_ONLY);
  return eJSON_Failed;
}

// A class is not cloned; the refusal raises no error here and leaves outError untouched.
EJSONStatus VJSONClass::IJSON_Clone(const VJSONObject*, VJSONCloner&, VJSONValue&, VError*) { return eJSON_Failed; }

// ====================================================================== member functions

VJSONObject* VJSONMemberFunction::CreateWithFullName(VJSONClass::NativeFunction inFunction, const VString& inFullName,
                                                     VJSONClass* inOwner, bool inShared, VJSONObject* inFunctionClass) {
  auto* implementation = new VJSONMemberFunction(inFunction, inFullName, inOwner);
  // Without a class from the caller, the function object belongs to the process store's Function
  // class, the one IsObjectAFormula tests for.
  VJSONObject* functionClass =
      inFunctionClass != nullptr ? inFunctionClass : ProcessRootClass(&VJSONClassStore::GetFunctionClassObject);
  auto* function = new VJSONObject(functionClass, implementation, inShared);
  implementation->Release();
  return function;
}

VJSONObject* VJSONMemberFunction::Create(VJSONClass::NativeFunction inFunction, const VString& inName,
                                         VJSONClass* inOwner, uint32_t inOptions, VJSONObject* inFunctionClass) {
  // Builds names such as "Blob.slice"; without an owner the name starts with the point.
  // Constructors do not come this way and are called just "constructor".
  const VString fullName = (inOwner != nullptr ? inOwner->GetName() : VString()) + VString(".") + inName;
  VJSONObject* function = CreateWithFullName(inFunction, fullName, inOwner, true, inFunctionClass);
  if ((inOptions & VJSONClass::kFunctionFinal) != 0) SetSharedProperty(function, kFinal, VJSONValue(true));
  if ((inOptions & VJSONClass::kFunctionHidden) != 0) SetSharedProperty(function, kHidden, VJSONValue(true));
  return function;
}

EJSONStatus VJSONMemberFunction::IJSON_GetProperty(const VJSONObject*, const VString& inName, VJSONValue& outValue,
                                                   VDBLanguageContext*) {
  if (!inName.EqualToStringRaw(kDescription)) return eJSON_NotHandled;
  outValue.SetString(fFullName);
  return eJSON_Handled;
}

EJSONStatus VJSONMemberFunction::IJSON_SetProperty(VJSONObject*, const VString&, const VJSONValue&, VDBLanguageContext*) {
  _ThrowError(VE_JSON_READ_ONLY);
  return eJSON_Failed;
}

// Answers as done while removing nothing, in keeping with the refusal to write or remove
// properties.
EJSONStatus VJSONMemberFunction::IJSON_Clear(VJSONObject*) { return eJSON_Handled; }

bool VJSONMemberFunction::IJSON_IsEmpty(const VJSONObject*) { return false; }

EJSONStatus VJSONMemberFunction::IJSON_RemoveProperty(VJSONObject*, const VString&) {
  _ThrowError(VE_JSON_READ_ONLY);
  return eJSON_Failed;
}

EJSONStatus VJSONMemberFunction::IJSON_Stringify(const VJSONObject* inOwner, VJSONWriter&, VString& outText,
                                                 VError* outError) {
  // A function has no JSON text, so its description stands in for it, without quotes added here.
  IJSON_GetDescription(inOwner, outText);
  if (outError != nullptr) *outError = VE_OK;
  return eJSON_Handled;
}

EJSONStatus VJSONMemberFunction::IJSON_Clone(const VJSONObject* inOwner, VJSONCloner& inCloner, VJSONValue& outValue,
                                             VError* outError) {
  VJSONObject* functionClass = inOwner->GetClassObject();
  // The copy calls the same native function under the same name but has no owner, so
  // IJSON_GetFunctionClassOwner answers null for it. It is shared only when the cloner works in
  // the mode kShareOneLocker.
  VJSONObject* copy = CreateWithFullName(fFunction, fFullName, nullptr,
                                         inCloner.GetMode() == VJSONCloner::kShareOneLocker, functionClass);
  VError error;
  {
    // The block ends the use of the copy before the code below may release it; otherwise the user
    // would still refer to a destroyed object.
    VJSONUser user(copy);
    error = inOwner->CloneProperties(inCloner, copy);
  }
  if (error != VE_OK) {
    copy->Release();
    if (outError != nullptr) *outError = error;
    return eJSON_Failed;
  }
  outValue.SetObject(copy);
  copy->Release();
  return eJSON_Handled;
}

EJSONStatus VJSONMemberFunction::IJSON_GetPropertyNames(std::vector<VString>&) { return eJSON_NotHandled; }

EJSONStatus VJSONMemberFunction::IJSON_GetDescription(const VJSONObject*, VString& outText) {
  outText = VString("<<Native Function: ") + fFullName + VString(" >>");
  return eJSON_Handled;
}

EJSONStatus VJSONMemberFunction::IJSON_CallAsFunction(VJSONObject* inOwner, IJSONFunctionContext& ioContext) {
  // The native function gets the function object as its first argument; the object it is called on
  // must be read from the context.
  return fFunction != nullptr ? fFunction(inOwner, &ioContext) : eJSON_NotHandled;
}

VJSONClass* VJSONMemberFunction::IJSON_GetFunctionClassOwner(const VJSONObject*) { return fOwner; }

namespace {

// Calls a function object in a context of its own and hands its result to
// the caller's context; a function that declines raises -10729.
EJSONStatus CallWithOwnContext(VJSONObject* inFunction, const VJSONValue& inThis, std::vector<VJSONValue>* inParameters,
                               IJSONFunctionContext* ioCaller, unsigned char inLegacyKind) {
  // The function gets its own this and parameters but shares the caller's base and language
  // contexts. Its result lands in this context first and is copied to the caller's, even when the
  // status is a failure.
  VJSONFunctionContext context(inThis.GetObject(), inThis.GetArray(), inParameters, ioCaller->GetBaseContext(),
                               ioCaller->GetLanguageContext(), inLegacyKind);
  const EJSONStatus status = inFunction->GetImplementation()->IJSON_CallAsFunction(inFunction, context);
  VJSONValue result;
  context.GetResult(result);
  ioCaller->SetResult(result, context.GetResultLegacyValueKind());
  if (status == eJSON_NotHandled) _ThrowError(VE_JSON_NOT_CALLABLE);
  return status;
}

}  // namespace

// Calls the this function with parameter 1 as its this and the elements of the array in parameter
// 2 as its parameters. The kind passed at the end comes to 261 - 256 = 5, the same as do_call
// passes.
EJSONStatus VJSONMemberFunction::do_apply(const VJSONObject*, IJSONFunctionContext* ioContext) {
  VJSONObject* function = ioContext->GetThisObject();
  if (function == nullptr || function->GetImplementation() == nullptr) {
    _ThrowError(VE_JSON_NOT_CALLABLE);
    ioContext->SetResult(VJSONValue(), 5);
    return eJSON_Failed;
  }
  const VJSONValue thisValue = ioContext->GetParam(1);
  std::vector<VJSONValue> parameters;
  // A second parameter that is missing or no array leaves the list empty, and the function is
  // called without parameters.
  if (const VJSONArray* arguments = ioContext->GetParam(2).GetArray()) arguments->GetValues(parameters);
  // The legacy kind 261 of the callers of "apply", held in one byte.
  return CallWithOwnContext(function, thisValue, &parameters, ioContext, static_cast<unsigned char>(261 & 0xFF));
}

EJSONStatus VJSONMemberFunction::do_call(const VJSONObject*, IJSONFunctionContext* ioContext) {
  VJSONObject* function = ioContext->GetThisObject();
  if (function == nullptr || function->GetImplementation() == nullptr) {
    _ThrowError(VE_JSON_NOT_CALLABLE);
    return eJSON_Failed;
  }
  std::vector<VJSONValue>* callerParameters = nullptr;
  if (ioContext->GetParametersAsJSONValues(&callerParameters) == eJSON_NotHandled) {
    _ThrowError(VE_JSON_NOT_CALLABLE);
    return eJSON_NotHandled;
  }
  VJSONValue thisValue;
  std::vector<VJSONValue> parameters;
  if (callerParameters != nullptr && !callerParameters->empty()) {
    // The first parameter becomes this and the rest move down by one: a call with (x, 1, 2) runs
    // the function on x with (1, 2). With no parameters, this stays undefined. The values are
    // copied, so the caller's list is not changed.
    thisValue = callerParameters->front();
    parameters.assign(callerParameters->begin() + 1, callerParameters->end());
  }
  return CallWithOwnContext(function, thisValue, &parameters, ioContext, 5);
}

// ====================================================================== super

VJSONObject* VJSONSuper::CreateObject() {
  auto* implementation = new VJSONSuper;
  auto* object = new VJSONObject(nullptr, implementation, nullptr, false);
  implementation->Release();
  return object;
}

EJSONStatus VJSONSuper::IJSON_GetProperty(const VJSONObject*, const VString& inName, VJSONValue& outValue,
                                          VDBLanguageContext*) {
  // Each name is answered with a new member object, even one that no superclass has. The search
  // waits until the member is called, because only then is the scope class known from the context.
  VJSONObject* member = VJSONSuperMember::CreateObject(inName);
  outValue.SetObject(member);
  member->Release();
  return eJSON_Handled;
}

EJSONStatus VJSONSuper::IJSON_SetProperty(VJSONObject*, const VString&, const VJSONValue&, VDBLanguageContext*) {
  _ThrowError(VE_JSON_NOT_WRITABLE);
  return eJSON_Failed;
}

EJSONStatus VJSONSuper::IJSON_RemoveProperty(VJSONObject*, const VString&) {
  _ThrowError(VE_JSON_NOT_WRITABLE);
  return eJSON_Failed;
}

EJSONStatus VJSONSuper::IJSON_Clone(const VJSONObject*, VJSONCloner&, VJSONValue& outValue, VError*) {
  // The implementation holds no state of its own, so a fresh object serves as the clone.
  VJSONObject* copy = CreateObject();
  outValue.SetObject(copy);
  copy->Release();
  return eJSON_Handled;
}

EJSONStatus VJSONSuper::IJSON_GetDescription(const VJSONObject*, VString& outText) {
  outText.FromCString("<<Super>>");
  return eJSON_Handled;
}

VJSONObject* VJSONSuperMember::CreateObject(const VString& inName) {
  auto* implementation = new VJSONSuperMember(inName);
  auto* object = new VJSONObject(nullptr, implementation, nullptr, false);
  implementation->Release();
  return object;
}

EJSONStatus VJSONSuperMember::IJSON_CallAsFunction(VJSONObject*, IJSONFunctionContext& ioContext) {
  // The search starts above the class whose function is running, not above the instance's class.
  // Were it the latter, a function of B calling super on an instance of a subclass C would find
  // B's function again and never end.
  VJSONClass* scope = ioContext.GetScopeClass();
  if (scope == nullptr) {
    _ThrowError(VE_JSON_NO_SCOPE_CLASS);
    return eJSON_Failed;
  }
  VJSONValue member;
  for (VJSONClass* theClass = scope->GetSuperClass(); theClass != nullptr && theClass->GetPrototype() != nullptr;
       theClass = theClass->GetSuperClass()) {
    member = theClass->GetPrototype()->GetProperty(fName);
    // Stops at the nearest class that has the member, or at a class that is its own superclass. A
    // null value also ends the search, since only undefined means not found, and it is then
    // refused as not a function.
    if (!member.IsUndefined() || theClass->GetSuperClass() == theClass) break;
  }
  if (member.IsUndefined()) {
    _ThrowError(VE_JSON_NOT_CALLABLE);
    return eJSON_Failed;
  }
  VJSONObject* function = member.GetObject();
  if (function == nullptr || function->GetImplementation() == nullptr) {
    _ThrowError(VE_JSON_NOT_A_FUNCTION);
    return eJSON_Failed;
  }
  // The function found runs on the object the calling function was working on, not on the super
  // object, with a context derived from the caller's.
  VJSONFunctionContext context(ioContext.GetScopeThisObject(), nullptr, &ioContext);
  return function->GetImplementation()->IJSON_CallAsFunction(function, context);
}

EJSONStatus VJSONSuperMember::IJSON_SetProperty(VJSONObject*, const VString&, const VJSONValue&, VDBLanguageContext*) {
  _ThrowError(VE_JSON_NOT_WRITABLE);
  return eJSON_Failed;
}

EJSONStatus VJSONSuperMember::IJSON_RemoveProperty(VJSONObject*, const VString&) {
  _ThrowError(VE_JSON_NOT_WRITABLE);
  return eJSON_Failed;
}

EJSONStatus VJSONSuperMember::IJSON_Clone(const VJSONObject*, VJSONCloner&, VJSONValue& outValue, VError*) {
  // The name is all a member holds, so a new member with the same name is a full copy; it looks
  // its function up again when called.
  VJSONObject* copy = CreateObject(fName);
  outValue.SetObject(copy);
  copy->Release();
  return eJSON_Handled;
}

EJSONStatus VJSONSuperMember::IJSON_GetDescription(const VJSONObject*, VString& outText) {
  outText = VString("<<Super member: ") + fName + VString(">>");
  return eJSON_Handled;
}

// ====================================================================== formulas

bool IsObjectAFormula(const VJSONObject* inObject) {
  VJSONObject* functionClass = ProcessRootClass(&VJSONClassStore::GetFunctionClassObject);
  // Without a process store or its Function class nothing can be recognised as a formula, and the
  // answer is false.
  if (inObject == nullptr || functionClass == nullptr) return false;
  return inObject->IsInstanceOf(ClassOf(functionClass));
}

bool IsObjectAFormula(const VJSONValue& inValue) { return IsObjectAFormula(inValue.GetObject()); }

}  // namespace qorv
