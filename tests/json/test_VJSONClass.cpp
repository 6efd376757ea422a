/*
 * Registers classes with native functions in the process store, then makes instances, calls
 * members and checks results and errors. The natives get their parameters and leave their results
 * through a function context, and several also add a name to gCalls, so a test can check which ran
 * and in what order; it must clear that list first. Super calls need to know the running function,
 * which ScopedContext tells them. The tests share one store, so each class they add has a name of
 * its own. ErrorCatcher objects gather the errors raised in their scope.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JSONTestSupport.h"
#include "json/VJSONBlob.h"
#include "json/VJSONClass.h"
#include "json/VJSONFunctionContext.h"

namespace qorv::testing {
namespace {

VJSONClassStore* Store() { return VJSONClassStore::GetProcessStore(); }

// Which native functions ran, in order.
std::vector<std::string> gCalls;

// Leaves the name both in gCalls and as the call's result.
EJSONStatus Record(const char* inName, IJSONFunctionContext* ioContext) {
  gCalls.push_back(inName);
  ioContext->SetResult(VJSONValue(VString(inName)));
  return eJSON_Handled;
}

// Registered below as "get size", which makes it the accessor that answers the property "size".
EJSONStatus GetSize(const VJSONObject*, IJSONFunctionContext* ioContext) {
  ioContext->SetResult(VJSONValue(42.0));
  return eJSON_Handled;
}

// Parameters count from 1. Without any, the string is empty and the result is "hello ", which the
// "apply" test relies on.
EJSONStatus Greet(const VJSONObject*, IJSONFunctionContext* ioContext) {
  const VString who = ioContext->GetStringParam(1);
  ioContext->SetResult(VJSONValue(VString("hello ") + who));
  return eJSON_Handled;
}

// An embedding caller's context: it knows which function runs on which
// object, as the toolbox's own contexts do not.
class ScopedContext : public VJSONFunctionContext {
 public:
  // Both pointers are kept as they are, without a reference, so the objects must outlive the
  // context.
  ScopedContext(VJSONObject* inThis, VJSONObject* inFunction)
      : VJSONFunctionContext(inThis, nullptr, nullptr, nullptr, nullptr), fThis(inThis), fFunction(inFunction) {}
  VJSONObject* GetScopeThisObject() const override { return fThis; }
  VJSONObject* GetScopeFunctionObject() const override { return fFunction; }

 private:
  VJSONObject* fThis;
  VJSONObject* fFunction;
};

TEST(JSONClassStore, HoldsTheRootClasses) {
  ObjectRef object = AdoptRef(Store()->GetClassObject(VString("Object")));
  ASSERT_NE(object, nullptr);
  EXPECT_NE(AdoptRef(Store()->GetClassObject(VString("Class"))).Get(), nullptr);
  EXPECT_NE(AdoptRef(Store()->GetClassObject(VString("Function"))).Get(), nullptr);
  // Names match by case unless the second argument is true: "object" finds nothing here, and finds
  // the class "Object" on the next line.
  EXPECT_EQ(AdoptRef(Store()->GetClassObject(VString("object"))).Get(), nullptr);
  EXPECT_EQ(AdoptRef(Store()->GetClassObject(VString("object"), true)).Get(), object.Get());
  EXPECT_EQ(Text(Store()->GetName()), "qz");
  VJSONValue storeObject;
  // With the store as the implementation of a JSON object, reading a property looks up the class
  // of that name.
  storeObject.AdoptObject(new VJSONObject(nullptr, Store(), nullptr, false));
  VString description;
  storeObject.GetObject()->GetDescription(description);
  EXPECT_EQ(Text(description), "<<Class Store>>");
  EXPECT_EQ(storeObject.GetProperty(VString("Object")).GetObject(), object.Get());
  // Plain objects are instances of "Object"; classes of "Class".
  EXPECT_TRUE(NewObject()->IsInstanceOf(object.Get()));
  EXPECT_TRUE(object->IsInstanceOf(AdoptRef(Store()->GetClassObject(VString("Class"))).Get()));
  ErrorCatcher errors;
  // The argument must be a class object; a plain one gives false and one error.
  EXPECT_FALSE(NewObject()->IsInstanceOf(NewObject().Get()));
  EXPECT_EQ(errors.Codes(), std::vector<VError>{VE_JSON_NOT_A_CLASS});
  // The first name picks the store: "other" gives null, while "qz", the process store's own name,
  // gives the same class object as a direct lookup.
  EXPECT_EQ(VJSONClassStore::RetainProcessClassObject(VString("other"), VString("Object")), nullptr);
  EXPECT_EQ(AdoptRef(VJSONClassStore::RetainProcessClassObject(VString("qz"), VString("Object"))).Get(), object.Get());
}

TEST(JSONClass, AnswersAccessorsAndRefusesWritingAReadOnlyOne) {
  // The prefix "get " makes an accessor: reading "size" runs GetSize at once, while reading
  // "greet" gives the function itself. No setter goes with it, so writing "size" fails.
  std::vector<VJSONClass::FunctionDescriptor> functions{{VString("get size"), &GetSize, 0}, {VString("greet"), &Greet, 0}};
  ObjectRef classObject =
      AdoptRef(Store()->AddClass(VString("Sized"), functions, nullptr, nullptr, &VJSONClass::GenericInstantiator, 0));
  ASSERT_NE(classObject, nullptr);
  // A class is two objects: the JSON object scripts see, and the VJSONClass that is its
  // implementation. CreateInstance is called on the second and takes the first.
  VJSONClass* theClass = dynamic_cast<VJSONClass*>(classObject->GetImplementation());
  // The superclass was given as null, which puts the class right below "Object", so its depth is
  // 1.
  EXPECT_EQ(theClass->GetInheritanceDepth(), 1);
  ObjectRef instance = AdoptRef(theClass->CreateInstance(classObject.Get(), nullptr));
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->GetProperty(VString("size")).GetNumber(), 42);
  EXPECT_FALSE(instance->IsEmpty());
  EXPECT_FALSE(instance->IsGenericObject());
  {
    ErrorCatcher errors;
    EXPECT_FALSE(instance->SetProperty(VString("size"), VJSONValue(1.0)));
    EXPECT_EQ(errors.Codes(), std::vector<VError>{VE_JSON_READ_ONLY});
  }
  // A member function called through the object.
  const VJSONValue greet = instance->GetProperty(VString("greet"));
  ASSERT_TRUE(IsObjectAFormula(greet));
  std::vector<VJSONValue> arguments{VJSONValue(VString("you"))};
  VJSONValue result;
  // The function read from the object is not bound to it, so the object is passed again as the one
  // to run on.
  EXPECT_EQ(greet.GetObject()->CallAsFunction(instance.Get(), nullptr, &arguments, result), eJSON_Handled);
  EXPECT_EQ(Json(result), "\"hello you\"");
  VString description;
  greet.GetObject()->GetDescription(description);
  EXPECT_EQ(Text(description), "<<Native Function: Sized.greet >>");
  // "new" of the class, and the class's own properties.
  const VJSONValue made = classObject->GetProperty(VString("new"));
  ASSERT_TRUE(IsObjectAFormula(made));
  // "new" runs on the class object, and its result is the instance.
  EXPECT_EQ(made.GetObject()->CallAsFunction(classObject.Get(), nullptr, nullptr, result), eJSON_Handled);
  EXPECT_TRUE(result.GetObject()->IsInstanceOf(classObject.Get()));
  EXPECT_EQ(Json(classObject->GetProperty(VString("name"))), "\"Sized\"");
  EXPECT_EQ(classObject->GetProperty(VString("superclass")).GetObject(), Store()->GetObjectClassObject());
  ErrorCatcher errors;
  VJSONUser user(classObject.Get());
  // The class answers "name" itself and refuses to have it replaced, while a name it does not use
  // can be set.
  EXPECT_FALSE(classObject->SetProperty(VString("name"), VJSONValue(1.0)));
  EXPECT_TRUE(classObject->SetProperty(VString("other"), VJSONValue(1.0)));
  EXPECT_FALSE(IsObjectAFormula(VJSONValue(instance.Get())));
  // A second SetFunctions keeps the first ones.
  theClass->SetFunctions(std::vector<VJSONClass::FunctionDescriptor>{}, nullptr, nullptr);
  // Had the empty list been taken, "greet" would be gone.
  EXPECT_NE(theClass->FindFunction(VString("greet")), nullptr);
}

EJSONStatus ConstructBase(const VJSONObject*, IJSONFunctionContext* ioContext) { return Record("base", ioContext); }

EJSONStatus ConstructMiddle(const VJSONObject*, IJSONFunctionContext* ioContext) { return Record("middle", ioContext); }

// A constructor that runs its super constructor first: it finds its class
// through the function its caller says is running.
VJSONObject* gDerivedConstructor = nullptr;
// The nested context has the scope as its parent, and that is how CallSuperConstructor learns the
// object and the running function. gDerivedConstructor must therefore be set before an instance of
// Derived is made. The name is added after the super call, so it follows those of the constructors
// above. Only eJSON_Failed counts as a failure; a super call that is not handled still lets this
// one succeed.
EJSONStatus ConstructDerived(const VJSONObject*, IJSONFunctionContext* ioContext) {
  ScopedContext scope(ioContext->GetThisObject(), gDerivedConstructor);
  VJSONFunctionContext nested(ioContext->GetThisObject(), nullptr, &scope);
  const EJSONStatus status = VJSONClass::CallSuperConstructor(&nested);
  gCalls.push_back("derived");
  return status == eJSON_Failed ? eJSON_Failed : eJSON_Handled;
}

TEST(JSONClass, RunsConstructorsDownTheChain) {
  ObjectRef base = AdoptRef(Store()->AddClass(VString("Base"), {}, nullptr, &ConstructBase, &VJSONClass::GenericInstantiator, 0));
  ObjectRef middle =
      AdoptRef(Store()->AddClass(VString("Middle"), {}, base.Get(), &ConstructMiddle, &VJSONClass::GenericInstantiator, 0));
  ObjectRef derived =
      AdoptRef(Store()->AddClass(VString("Derived"), {}, middle.Get(), &ConstructDerived, &VJSONClass::GenericInstantiator, 0));
  auto classOf = [](const ObjectRef& inObject) { return dynamic_cast<VJSONClass*>(inObject->GetImplementation()); };
  // Set before the first CreateInstance, since ConstructDerived reads it while it runs.
  gDerivedConstructor = classOf(derived)->GetConstructor();
  // Middle does not call its super constructor: Base's was skipped.
  gCalls.clear();
  {
    ErrorCatcher errors;
    ObjectRef instance = AdoptRef(classOf(derived)->CreateInstance(derived.Get(), nullptr));
    ASSERT_NE(instance, nullptr);
    // Derived runs Middle's constructor, which adds "middle" and returns without going on to Base,
    // then adds "derived". The missing "base" is reported as one error, yet the instance is still
    // made.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"middle", "derived"}));
    EXPECT_EQ(errors.Codes(), std::vector<VError>{VE_JSON_SUPER_CONSTRUCTOR_NOT_CALLED});
    // One level for each class below "Object": Base 1, Middle 2, Derived 3. Base counts although
    // its constructor did not run.
    EXPECT_EQ(instance->GetConstructionLevel(), 3u);
  }
  // With only constructor-less classes above it, a constructor needs none.
  ObjectRef plain = AdoptRef(Store()->AddClass(VString("Plain"), {}, nullptr, &ConstructBase, &VJSONClass::GenericInstantiator, 0));
  gCalls.clear();
  ErrorCatcher errors;
  ObjectRef instance = AdoptRef(classOf(plain)->CreateInstance(plain.Get(), nullptr));
  EXPECT_EQ(gCalls, std::vector<std::string>{"base"});
  EXPECT_TRUE(errors.Codes().empty());
  // After construction, the super constructor is refused.
  ScopedContext scope(instance.Get(), classOf(plain)->GetConstructor());
  // The scope names a valid object and constructor, so the refusal comes from the instance being
  // complete already.
  EXPECT_EQ(VJSONClass::CallSuperConstructor(&scope), eJSON_Failed);
  EXPECT_EQ(errors.Last(), VE_JSON_SUPER_CONSTRUCTOR_MISUSED);
  // Here the error is the returned code.
  EXPECT_EQ(VJSONClass::FinalizeInstance(instance.Get()), VE_JSON_CONSTRUCTOR_NOT_RUN);
}

EJSONStatus Speak(const VJSONObject*, IJSONFunctionContext* ioContext) { return Record("base speaks", ioContext); }

TEST(JSONClass, ReachesSuperMembersAndCallsThroughApplyAndCall) {
  ObjectRef animal = AdoptRef(
      Store()->AddClass(VString("Animal"), {{VString("speak"), &Speak, 0}}, nullptr, nullptr, &VJSONClass::GenericInstantiator, 0));
  {
    // A member of the prototype that is no function.
    VJSONObject* prototype = dynamic_cast<VJSONClass*>(animal->GetImplementation())->GetPrototype();
    VJSONUser user(prototype);
    // A number on the prototype is found by the lookup through super, so calling it fails
    // otherwise than calling a name that is nowhere.
    prototype->SetOwnProperty(VString("legs"), VJSONValue(4.0));
  }
  // Dog brings no function of its own, so "speak" can only come from Animal.
  ObjectRef dog = AdoptRef(Store()->AddClass(VString("Dog"), {}, animal.Get(), nullptr, &VJSONClass::GenericInstantiator, 0));
  VJSONClass* dogClass = dynamic_cast<VJSONClass*>(dog->GetImplementation());
  ObjectRef rex = AdoptRef(dogClass->CreateInstance(dog.Get(), nullptr));
  // A function of Dog (its scope) reaches Animal's "speak" through super.
  ObjectRef dogFunction = AdoptRef(VJSONMemberFunction::Create(&Speak, VString("bark"), dogClass, 0));
  // The search for super members starts above the class of the running function, here Dog, which
  // "bark" was created with.
  ScopedContext scope(rex.Get(), dogFunction.Get());
  // This object knows neither an instance nor a class. Reading a member gives an object that only
  // carries the name, and the search happens when it is called, with the context of that call.
  ObjectRef super = AdoptRef(VJSONSuper::CreateObject());
  const VJSONValue speak = super->GetProperty(VString("speak"));
  gCalls.clear();
  // Called on the implementation, which takes a context directly, so that the scope reaches it.
  EXPECT_EQ(speak.GetObject()->GetImplementation()->IJSON_CallAsFunction(speak.GetObject(), scope), eJSON_Handled);
  EXPECT_EQ(gCalls, std::vector<std::string>{"base speaks"});
  const struct {
    const char* member;
    // "fly" is nowhere above Dog, while "legs" is there but is the number 4.
    VError error;
  } refused[] = {{"fly", VE_JSON_NOT_CALLABLE}, {"legs", VE_JSON_NOT_A_FUNCTION}};
  for (const auto& r : refused) {
    ErrorCatcher errors;
    // Reading works for both names; the failure comes with the call.
    const VJSONValue member = super->GetProperty(VString(r.member));
    EXPECT_EQ(member.GetObject()->GetImplementation()->IJSON_CallAsFunction(member.GetObject(), scope), eJSON_Failed);
    EXPECT_EQ(errors.Codes(), std::vector<VError>{r.error});
  }
  {
    ErrorCatcher errors;
    VJSONFunctionContext unscoped(rex.Get(), nullptr, nullptr, nullptr, nullptr);
    // The same member object that worked above fails now, because this context has an object but
    // no running function to take a class from.
    EXPECT_EQ(speak.GetObject()->GetImplementation()->IJSON_CallAsFunction(speak.GetObject(), unscoped), eJSON_Failed);
    EXPECT_EQ(errors.Codes(), std::vector<VError>{VE_JSON_NO_SCOPE_CLASS});
  }
  // "apply" with a non-array second parameter calls without parameters.
  const VJSONValue greetFunction = VJSONValue(AdoptRef(VJSONMemberFunction::Create(&Greet, VString("greet"), dogClass, 0)).Get());
  const VJSONValue apply = greetFunction.GetProperty(VString("apply"));
  ASSERT_TRUE(IsObjectAFormula(apply));
  // The first argument is the object to run on and the elements of the array become the
  // parameters, so "rex" is parameter 1 of Greet.
  std::vector<VJSONValue> arguments{VJSONValue(rex.Get()), Parse("[\"rex\"]")};
  VJSONValue result;
  ErrorCatcher errors;
  EXPECT_EQ(apply.GetObject()->CallAsFunction(greetFunction.GetObject(), nullptr, &arguments, result), eJSON_Handled);
  EXPECT_EQ(Json(result), "\"hello rex\"");
  arguments[1] = VJSONValue(5.0);
  apply.GetObject()->CallAsFunction(greetFunction.GetObject(), nullptr, &arguments, result);
  EXPECT_EQ(Json(result), "\"hello \"");
  const VJSONValue call = greetFunction.GetProperty(VString("call"));
  // "call" takes the parameters one by one after the object, so "again" is parameter 1.
  arguments = {VJSONValue(rex.Get()), VJSONValue(VString("again"))};
  EXPECT_EQ(call.GetObject()->CallAsFunction(greetFunction.GetObject(), nullptr, &arguments, result), eJSON_Handled);
  EXPECT_EQ(Json(result), "\"hello again\"");
}

TEST(JSONFunctionContext, ReadsTypedParametersAndSaysWhichWereWrong) {
  VJSONValue blob;
  blob.AdoptObject(VJSONBlob::Create("xyz", 3));
  // Counted from 1, as the reads below do: 3.9, -3.9, "s", 1.0, an object, an array and a blob.
  std::vector<VJSONValue> parameters{VJSONValue(3.9), VJSONValue(-3.9), VJSONValue(VString("s")), VJSONValue(1.0),
                                     Parse("{}"), Parse("[]"), blob};
  VJSONFunctionContext context(nullptr, nullptr, &parameters, nullptr, nullptr);
  EXPECT_EQ(context.GetParamCount(), 7);
  // 0 and 8 lie just outside the range 1 to 7 and read as undefined.
  EXPECT_TRUE(context.GetParam(0).IsUndefined());
  EXPECT_TRUE(context.GetParam(8).IsUndefined());
  ErrorCatcher errors;
  EXPECT_EQ(context.GetLongParam(1), 3);
  // Fractions are cut towards zero; rounding down would give -4.
  EXPECT_EQ(context.GetLongParam(2), -3);
  EXPECT_EQ(Text(context.GetStringParam(3)), "s");
  EXPECT_NE(context.GetObjectParam(5), nullptr);
  EXPECT_NE(context.GetArrayParam(6), nullptr);
  const IJSONFunctionContext::BlobParam bytes = context.GetBlobParam(7, false);
  EXPECT_TRUE(bytes.fFound);
  EXPECT_EQ(std::string(static_cast<const char*>(bytes.fData), bytes.fSize), "xyz");
  double number = -1;
  // A parameter that is absent leaves the caller's variable alone, so a default put there
  // beforehand stays. One that is present but no number is an error, as the table below shows.
  EXPECT_FALSE(context.GetNumberOptParam(9, &number));
  EXPECT_EQ(number, -1);
  // With true, a parameter of another type is just not found; with false, as in the table, the
  // same string raises an error.
  EXPECT_FALSE(context.GetBlobParam(3, true).fFound);
  EXPECT_TRUE(errors.Codes().empty());
  // False although no error was raised, so a clean error list does not stand for this answer.
  EXPECT_FALSE(context.IsParamsValid());

  // Each read asks for a type the parameter does not have and must raise exactly one error. Most
  // give a neutral value besides, but the boolean read of 1.0 still answers true. Arrays and blobs
  // share the error code of objects.
  const struct {
    const char* name;
    void (*read)(const IJSONFunctionContext&);
    VError error;
  } wrong[] = {
      {"number", [](const IJSONFunctionContext& c) { EXPECT_EQ(c.GetNumberParam(3), 0); }, VE_JSON_PARAM_NOT_NUMBER},
      {"optional number", [](const IJSONFunctionContext& c) { EXPECT_FALSE(c.GetNumberOptParam(3, nullptr)); },
       VE_JSON_PARAM_NOT_NUMBER},
      {"boolean", [](const IJSONFunctionContext& c) { EXPECT_TRUE(c.GetBoolParam(4)); }, VE_JSON_PARAM_NOT_BOOLEAN},
      {"string", [](const IJSONFunctionContext& c) { EXPECT_TRUE(c.GetStringParam(1).IsEmpty()); }, VE_JSON_PARAM_NOT_STRING},
      {"object", [](const IJSONFunctionContext& c) { EXPECT_EQ(c.GetObjectParam(6), nullptr); }, VE_JSON_PARAM_NOT_OBJECT},
      {"array", [](const IJSONFunctionContext& c) { EXPECT_EQ(c.GetArrayParam(5), nullptr); }, VE_JSON_PARAM_NOT_OBJECT},
      {"blob", [](const IJSONFunctionContext& c) { EXPECT_FALSE(c.GetBlobParam(3, false).fFound); }, VE_JSON_PARAM_NOT_OBJECT},
  };
  for (const auto& w : wrong) {
    SCOPED_TRACE(w.name);
    // A catcher for each row, so that one row's error cannot count for the next.
    ErrorCatcher caught;
    w.read(context);
    EXPECT_EQ(caught.Codes(), std::vector<VError>{w.error});
  }
  // A nested context reads and answers through its parent.
  VJSONFunctionContext nested(nullptr, nullptr, &context);
  EXPECT_EQ(nested.GetParamCount(), 7);
  // The result set on the nested context lands in the parent, where it is read below. The 9 given
  // with it does not come back: both contexts answer 5.
  nested.SetResult(VJSONValue(true), 9);
  VJSONValue result;
  context.GetResult(result);
  EXPECT_TRUE(result.IsTrue());
  EXPECT_EQ(context.GetResultLegacyValueKind(), 5);
  EXPECT_EQ(nested.GetResultLegacyValueKind(), 5);
}

}  // namespace
}  // namespace qorv::testing
