#pragma once
// The JSON class system. A class is itself a JSON object (its class object)
// whose implementation is a VJSONClass: a name, a super class, member
// functions (native functions wrapped as function objects), a constructor,
// accessors ("get x" and "set x" functions) and an instantiator that makes
// new instances. Classes live in a VJSONClassStore (VJSONClassStore.h).
//
// A class is built on one task in two steps, constructed and then given its
// functions once (SetFunctions), which seals it; its tables are only read
// afterwards, from any task. The count of objects that use a class is
// atomic; the class object lives while one does. Errors are 'QzRT' ones.

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/IJSONObject.h"
#include "json/VJSONValue.h"
#include "memory_strings/QorvAPI.h"
#include "values/VTime.h"

QORV_API_BEGIN
namespace qorv {

class VJSONClassStore;

class VJSONClass : public VObject, public IJSONObject {
 public:
  using NativeFunction = EJSONStatus (*)(const VJSONObject* inThis, IJSONFunctionContext* ioContext);
  using Instantiator = VJSONObject* (*)(VJSONObject* inClassObject, IJSONFunctionContext* ioContext);

  // Options of a function: final, and hidden.
  static constexpr uint32_t kFunctionFinal = 0x1;
  static constexpr uint32_t kFunctionHidden = 0x2;
  // Option of a class: every member function is final.
  static constexpr uint32_t kClassAllFinal = 0x2;

  struct FunctionDescriptor {
    VString fName;
    NativeFunction fFunction = nullptr;
    uint32_t fOptions = 0;
  };

  VJSONClass(const VString& inName, VJSONObject* inSuperClass, int32_t inDepth, IFile* inFile,
             const VString& inOwnerName, uint32_t inOptions);

  // A new class object (one reference): a shared instance of the process
  // store's "Class" holding the class. A null super class means "Object".
  // Null with -10747 when the super class object is no class.
  static VJSONObject* Create(const VString& inName, VJSONObject* inSuperClass, IFile* inFile,
                             const VString& inOwnerName, uint32_t inOptions);
  static VJSONObject* Create(const VString& inName, const std::vector<FunctionDescriptor>& inFunctions,
                             VJSONObject* inSuperClass, NativeFunction inConstructor, Instantiator inInstantiator,
                             const VString& inOwnerName, uint32_t inOptions);

  // Seals the class with its functions; a second call does nothing.
  void SetFunctions(const std::vector<FunctionDescriptor>& inFunctions, NativeFunction inConstructor,
                    Instantiator inInstantiator);
  void SetFunctions(const std::vector<std::pair<VString, VRefPtr<VJSONObject>>>& inFunctions,
                    VJSONObject* inConstructor, Instantiator inInstantiator);

  // ---------------------------------------------------------------- reading
  const VString& GetName() const { return fName; }
  const VString& GetOwnerName() const { return fOwnerName; }
  VJSONClass* GetSuperClass() const { return fSuperClass; }
  VJSONObject* GetSuperClassObject() const { return fSuperClassObject; }
  VJSONObject* GetClassObject() const { return fClassObject; }
  VJSONObject* GetPrototype() const { return fPrototype; }
  VJSONObject* GetConstructor() const { return fConstructor; }
  Instantiator GetInstantiator() const { return fInstantiator; }
  int32_t GetInheritanceDepth() const { return fDepth; }
  uint32_t GetSequenceID() const { return fSequenceID; }
  IFile* GetFile() const { return fFile; }
  const VTime& GetTimeStamp() const { return fTimeStamp; }
  uint32_t GetOptions() const { return fOptions; }
  bool AreFunctionsSet() const { return fFunctionsSet != 0; }
  uint32_t GetUseCount() const { return fUseCount.load(); }

  // Function objects of the tables (own and inherited), not retained; null
  // when the name is not there.
  VJSONObject* FindFunction(const VString& inName) const;
  VJSONObject* FindGetter(const VString& inName) const;
  VJSONObject* FindSetter(const VString& inName) const;
  bool HasGetters() const { return !fGetters.empty(); }
  bool HasSetters() const { return !fSetters.empty(); }
  // The property names of the getters, own and inherited, in table order.
  void GetGetterNames(std::vector<VString>& ioNames) const;

  static bool IsFunctionHidden(VJSONObject* inFunction);

  // ---------------------------------------------------------------- instances
  static VJSONObject* GenericInstantiator(VJSONObject* inClassObject, IJSONFunctionContext* ioContext);
  // A new instance (one reference), constructed; null when the class is not
  // sealed, or has no instantiator (-10749).
  VJSONObject* CreateInstance(VJSONObject* inClassObject, IJSONFunctionContext* ioContext);
  // Runs the constructors of the class chain on the instance.
  void ConstructInstance(VJSONObject* inInstance, IJSONFunctionContext* ioContext);
  EJSONStatus CallConstructor(VJSONObject* inInstance, IJSONFunctionContext* ioContext);
  // For a constructor: runs the super classes' constructors.
  static EJSONStatus CallSuperConstructor(IJSONFunctionContext* ioContext);
  // For instances made without their constructors: -10751 when a class of
  // the chain has one.
  static VError FinalizeInstance(VJSONObject* inInstance);

  // A class whose definition file changed or went, or whose super class is
  // obsolete.
  bool IsObsolete() const;

  // Objects call these when they take or give up the class: the class
  // object lives while one object uses the class.
  void UseClassObject(uint32_t inUses = 1);
  void UnuseClassObject(uint32_t inUses = 1);

  // ---------------------------------------------------------------- native functions
  static EJSONStatus do_new(const VJSONObject* inThis, IJSONFunctionContext* ioContext);
  static EJSONStatus do_errorReadOnlyAttribute(const VJSONObject* inThis, IJSONFunctionContext* ioContext);
  static EJSONStatus do_errorWriteOnlyAttribute(const VJSONObject* inThis, IJSONFunctionContext* ioContext);
  static EJSONStatus do_errorOverridingFinalFunction(const VJSONObject* inThis, IJSONFunctionContext* ioContext);

  // ---------------------------------------------------------------- as an object
  EJSONStatus IJSON_GetProperty(const VJSONObject* inOwner, const VString& inName, VJSONValue& outValue,
                                VDBLanguageContext* inContext) override;
  EJSONStatus IJSON_GetPropertyNames(std::vector<VString>& ioNames) override;
  EJSONStatus IJSON_GetDescription(const VJSONObject* inOwner, VString& outText) override;
  EJSONStatus IJSON_SetProperty(VJSONObject* inOwner, const VString& inName, const VJSONValue& inValue,
                                VDBLanguageContext* inContext) override;
  EJSONStatus IJSON_RemoveProperty(VJSONObject* inOwner, const VString& inName) override;
  EJSONStatus IJSON_Clone(const VJSONObject* inOwner, VJSONCloner& inCloner, VJSONValue& outValue,
                          VError* outError) override;

  // Drops what may point back at the class (prototype, tables, functions,
  // super class), so that a store's classes can go at its end.
  void ReleaseDependencies() override;

  // Names given to properties of classes and functions.
  static const VString sFunctionProperty_local;
  static const VString sFunctionProperty_exposed;
  static const VString sFunctionProperty_eventName;
  static const VString sFunctionProperty_resultType;
  static const VString sFunctionProperty_resultTypeCode;
  static const VString sFunctionProperty_resultClass;
  static const VString sClassProperty_aliases;
  static const VString sAliasProperty_name;
  static const VString sAliasProperty_path;
  static const VString sClassProperty_properties;

  // Counts classes made, for their sequence numbers.
  static std::atomic<uint32_t> sSequenceID;

 protected:
  ~VJSONClass() override;

 private:
  friend class VJSONClassStore;
  using Table = std::unordered_map<VString, VJSONObject*, hash_VString::hash, hash_VString::equal_to>;

  // The read-only (or write-only) stand-in accessor, made once per class.
  VJSONObject* _ErrorFunction(bool inForSetter, const VString& inName);
  void _SetClassObject(VJSONObject* inClassObject) { fClassObject = inClassObject; }

  VString fName;
  VString fOwnerName;
  VJSONClass* fSuperClass = nullptr;
  VJSONObject* fSuperClassObject = nullptr;
  VJSONObject* fClassObject = nullptr;
  VJSONObject* fPrototype = nullptr;
  VJSONObject* fGetterObject = nullptr;
  VJSONObject* fSetterObject = nullptr;
  VJSONObject* fConstructor = nullptr;
  Instantiator fInstantiator = &GenericInstantiator;
  Table fFunctions;
  Table fGetters;
  Table fSetters;
  // The getter names in table order.
  std::vector<VString> fGetterOrder;
  VJSONObject* fReadOnlyFunction = nullptr;
  VJSONObject* fWriteOnlyFunction = nullptr;
  int32_t fDepth;
  uint32_t fSequenceID;
  IFile* fFile = nullptr;
  VTime fTimeStamp;
  uint8_t fFunctionsSet = 0;
  uint32_t fOptions;
  std::atomic<uint32_t> fUseCount{0};
};

// A native function as a function object's implementation.
class VJSONMemberFunction : public VObject, public IJSONObject {
 public:
  VJSONMemberFunction(VJSONClass::NativeFunction inFunction, const VString& inFullName, VJSONClass* inOwner)
      : fFunction(inFunction), fFullName(inFullName), fOwner(inOwner) {}

  // A new function object (one reference), shared, an instance of
  // inFunctionClass or else of the process store's "Function"; its full
  // name is the owner's name, "." and inName. Options 0x1 "final", 0x2
  // "__hidden".
  static VJSONObject* Create(VJSONClass::NativeFunction inFunction, const VString& inName, VJSONClass* inOwner,
                             uint32_t inOptions, VJSONObject* inFunctionClass = nullptr);
  // A function object whose full name is exactly inFullName.
  static VJSONObject* CreateWithFullName(VJSONClass::NativeFunction inFunction, const VString& inFullName,
                                         VJSONClass* inOwner, bool inShared, VJSONObject* inFunctionClass = nullptr);

  const VString& GetFullName() const { return fFullName; }
  VJSONClass::NativeFunction GetFunction() const { return fFunction; }

  EJSONStatus IJSON_GetProperty(const VJSONObject* inOwner, const VString& inName, VJSONValue& outValue,
                                VDBLanguageContext* inContext) override;
  EJSONStatus IJSON_SetProperty(VJSONObject* inOwner, const VString& inName, const VJSONValue& inValue,
                                VDBLanguageContext* inContext) override;
  EJSONStatus IJSON_Clear(VJSONObject* inOwner) override;
  bool IJSON_IsEmpty(const VJSONObject* inOwner) override;
  EJSONStatus IJSON_RemoveProperty(VJSONObject* inOwner, const VString& inName) override;
  EJSONStatus IJSON_Stringify(const VJSONObject* inOwner, VJSONWriter& inWriter, VString& outText,
                              VError* outError) override;
  EJSONStatus IJSON_Clone(const VJSONObject* inOwner, VJSONCloner& inCloner, VJSONValue& outValue,
                          VError* outError) override;
  EJSONStatus IJSON_GetPropertyNames(std::vector<VString>& ioNames) override;
  EJSONStatus IJSON_GetDescription(const VJSONObject* inOwner, VString& outText) override;
  EJSONStatus IJSON_CallAsFunction(VJSONObject* inOwner, IJSONFunctionContext& ioContext) override;
  VJSONClass* IJSON_GetFunctionClassOwner(const VJSONObject* inOwner) override;

  // "apply" and "call" of the "Function" class.
  static EJSONStatus do_apply(const VJSONObject* inThis, IJSONFunctionContext* ioContext);
  static EJSONStatus do_call(const VJSONObject* inThis, IJSONFunctionContext* ioContext);

 private:
  VJSONClass::NativeFunction fFunction;
  VString fFullName;
  VJSONClass* fOwner;
};

// "super" inside a member function: reading any property gives a super
// member of that name.
class VJSONSuper : public VObject, public IJSONObject {
 public:
  static VJSONObject* CreateObject();

  EJSONStatus IJSON_GetProperty(const VJSONObject* inOwner, const VString& inName, VJSONValue& outValue,
                                VDBLanguageContext* inContext) override;
  EJSONStatus IJSON_SetProperty(VJSONObject* inOwner, const VString& inName, const VJSONValue& inValue,
                                VDBLanguageContext* inContext) override;
  EJSONStatus IJSON_RemoveProperty(VJSONObject* inOwner, const VString& inName) override;
  EJSONStatus IJSON_Clone(const VJSONObject* inOwner, VJSONCloner& inCloner, VJSONValue& outValue,
                          VError* outError) override;
  EJSONStatus IJSON_GetDescription(const VJSONObject* inOwner, VString& outText) override;
};

// Calling it runs the nearest super class's function of its name on the
// caller's this object.
class VJSONSuperMember : public VObject, public IJSONObject {
 public:
  explicit VJSONSuperMember(const VString& inName) : fName(inName) {}
  static VJSONObject* CreateObject(const VString& inName);

  EJSONStatus IJSON_CallAsFunction(VJSONObject* inOwner, IJSONFunctionContext& ioContext) override;
  EJSONStatus IJSON_SetProperty(VJSONObject* inOwner, const VString& inName, const VJSONValue& inValue,
                                VDBLanguageContext* inContext) override;
  EJSONStatus IJSON_RemoveProperty(VJSONObject* inOwner, const VString& inName) override;
  EJSONStatus IJSON_Clone(const VJSONObject* inOwner, VJSONCloner& inCloner, VJSONValue& outValue,
                          VError* outError) override;
  EJSONStatus IJSON_GetDescription(const VJSONObject* inOwner, VString& outText) override;

 private:
  VString fName;
};

// True for a function object (an instance of the process store's
// "Function").
bool IsObjectAFormula(const VJSONObject* inObject);
bool IsObjectAFormula(const VJSONValue& inValue);

}  // namespace qorv
QORV_API_END
