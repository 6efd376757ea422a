/*
 * Exercises a JSON object through its public calls: storage order, lookup, clearing, merging, deep
 * comparison, cloning, class names and iterators. A typical test builds an object with NewObject
 * or Parse, changes it, then compares the member names in stored order, through Names, or the text
 * written by Json. The steps inside a test build on each other, so a new change in the middle
 * alters what the later checks expect. Where a test makes an object reach itself, it removes the
 * looping property before it ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JSONTestSupport.h"
#include "json/VJSONCloner.h"
#include "json/VJSONPropertyIterator.h"
#include "values/VValue.h"

namespace qorv::testing {
namespace {

// Reads the stored property list directly instead of going through an iterator, so the order
// checks do not depend on the iterators tested further down.
std::vector<std::string> Names(const VJSONObject* inObject) {
  std::vector<std::string> names;
  for (const VJSONObject::Property& property : inObject->_GetOwnProperties()) names.push_back(Text(property.GetName()));
  return names;
}

TEST(JSONObject, KeepsTheOrderInWhichNamesCameIn) {
  ObjectRef object = NewObject();
  for (const char* name : {"a", "b", "c"}) object->SetProperty(VString(name), VJSONValue(1.0));
  // Removal closes the gap and keeps the rest in order: a, b, c becomes b, c. Then d goes to the
  // end, and setting b again changes its value to 3 without moving it.
  object->RemoveProperty(VString("a"));
  object->SetProperty(VString("d"), VJSONValue(2.0));
  object->SetProperty(VString("b"), VJSONValue(3.0));
  EXPECT_EQ(Names(object.Get()), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(Json(VJSONValue(object.Get())), "{\"b\":3,\"c\":1,\"d\":2}");
  // An undefined value removes, also a name that is not there.
  EXPECT_TRUE(object->SetProperty(VString("c"), VJSONValue()));
  EXPECT_TRUE(object->SetProperty(VString("zz"), VJSONValue()));
  EXPECT_EQ(Names(object.Get()), (std::vector<std::string>{"b", "d"}));
  // The empty name is a name like any other.
  object->SetProperty(VString(""), VJSONValue(true));
  EXPECT_TRUE(object->GetProperty(VString()).IsTrue());
}

TEST(JSONObject, FindsAndRemovesAmongManyMembers) {
  ObjectRef object = NewObject();
  constexpr int kCount = 5000;
  for (int i = 0; i < kCount; ++i)
    object->SetProperty(VString(("n" + std::to_string(i)).c_str()), VJSONValue(static_cast<double>(i)));
  // Takes out the even numbers, so 2500 odd ones remain and their positions shift: n1 moves from 1
  // to 0, n4999 from 4999 to 2499. Lookup by name has to follow these moves.
  for (int i = 0; i < kCount; i += 2) object->RemoveProperty(VString(("n" + std::to_string(i)).c_str()));
  ASSERT_EQ(object->GetCount(), static_cast<size_t>(kCount / 2));
  for (int i = 0; i < kCount; ++i) {
    // Asks for the removed names too. They must read as undefined and not find a neighbour that
    // moved into their place.
    const VJSONValue value = object->GetProperty(VString(("n" + std::to_string(i)).c_str()));
    if (i % 2 == 0)
      ASSERT_TRUE(value.IsUndefined()) << i;
    else
      ASSERT_EQ(value.GetNumber(), i);
  }
  EXPECT_EQ(Text(object->_GetOwnProperties()[0].GetName()), "n1");
  EXPECT_EQ(Text(object->_GetOwnProperties().back().GetName()), "n4999");
}

TEST(JSONObject, ClearsPropertiesToTheEmptyValueOfTheirKind) {
  const VJSONValue value = Parse("{\"t\":true,\"f\":false,\"s\":\"x\",\"n\":5,\"o\":{},\"a\":[1],\"z\":null}");
  VJSONObject* object = value.GetObject();
  // Added on its own because it is parsed with a different second argument from the text above and
  // has to be a date.
  object->SetProperty(VString("d"), Parse("\"2024-05-01\"", 0x80));
  // The list includes a name the object does not have: clearing it must not create it, which the
  // last check confirms.
  for (const char* name : {"t", "f", "s", "n", "o", "a", "z", "d", "absent"}) object->ClearProperty(VString(name));
  const VJSONValue date = object->GetProperty(VString("d"));
  // A cleared date stays a date, with a packed value of 0, whereas a cleared object or array turns
  // into null.
  EXPECT_TRUE(date.IsDate());
  EXPECT_EQ(date.GetPackedDate(), 0u);
  // Leaves just the seven parsed members for the text comparison.
  object->RemoveProperty(VString("d"));
  EXPECT_EQ(Json(value), "{\"t\":false,\"f\":false,\"s\":\"\",\"n\":0,\"o\":null,\"a\":null,\"z\":null}");
  EXPECT_FALSE(object->HasOwnProperty(VString("absent")));
}

TEST(JSONObject, MergesInOrderAndSaysWhenASetFails) {
  const VJSONValue target = Parse("{\"a\":1,\"b\":2}");
  const VJSONValue source = Parse("{\"c\":3,\"a\":9}");
  // With true, a name already in the target keeps its value: a stays 1, and only c is new and goes
  // to the end.
  EXPECT_EQ(target.GetObject()->MergeWith(source.GetObject(), true), VE_OK);
  EXPECT_EQ(Json(target), "{\"a\":1,\"b\":2,\"c\":3}");
  // With false the source wins: a becomes 9 but keeps its first place.
  EXPECT_EQ(target.GetObject()->MergeWith(source.GetObject(), false), VE_OK);
  EXPECT_EQ(Json(target), "{\"a\":9,\"b\":2,\"c\":3}");
  // A shared object this task does not hold refuses the merge.
  ObjectRef shared = AdoptRef(new VJSONObject(nullptr, nullptr, true));
  ErrorCatcher errors;
  EXPECT_EQ(shared->MergeWith(source.GetObject(), false), VE_JSON_OBJECT_NOT_IN_USE);
  // The refusal comes before anything is copied, so no partial merge is left behind.
  EXPECT_EQ(shared->GetCount(), 0u);
}

TEST(JSONObject, ComparesDeeplyWhateverTheOrderAndTheCycles) {
  VCompareOptions options;
  EXPECT_TRUE(Parse("{\"a\":1,\"b\":[2,{\"c\":3}]}").DeepEqualTo(Parse("{\"b\":[2,{\"c\":3}],\"a\":1}"), options));
  // An extra member, another name under the same count, and null against false each have to count
  // as a difference.
  EXPECT_FALSE(Parse("{\"a\":1}").DeepEqualTo(Parse("{\"a\":1,\"b\":2}"), options));
  EXPECT_FALSE(Parse("{\"a\":1}").DeepEqualTo(Parse("{\"b\":1}"), options));
  EXPECT_FALSE(Parse("{\"a\":null}").DeepEqualTo(Parse("{\"a\":false}"), options));
  // Two distinct structures each holding itself compare without end.
  ObjectRef first = NewObject(), second = NewObject();
  for (VJSONObject* object : {first.Get(), second.Get()}) {
    object->SetProperty(VString("v"), VJSONValue(1.0));
    object->SetProperty(VString("self"), VJSONValue(object));
  }
  // Following self leads back to the same pair, so v decides the answer: equal at 1 and 1,
  // different once second holds 2.
  EXPECT_TRUE(first->DeepEqualTo(second.Get(), options));
  second->SetProperty(VString("v"), VJSONValue(2.0));
  EXPECT_FALSE(first->DeepEqualTo(second.Get(), options));
  // A reference-counted object that holds itself would keep its count above zero, so both loops
  // are opened before the references go.
  first->RemoveProperty(VString("self"));
  second->RemoveProperty(VString("self"));
}

TEST(JSONObject, ClonesSharedPartsOnceAndCyclesAsCycles) {
  const VJSONValue source = Parse("{\"list\":[1,2],\"o\":{\"x\":1}}");
  VJSONObject* object = source.GetObject();
  // Makes one array reachable under two names, then lets o.up lead back to the root, so the source
  // has both a shared part and a cycle.
  object->SetProperty(VString("again"), object->GetProperty(VString("list")));
  object->GetProperty(VString("o")).GetObject()->SetProperty(VString("up"), source);
  // Starts out as the same object as the source. CloneValue works in place and replaces it with
  // the clone.
  VJSONValue copy = source;
  VJSONCloner cloner;
  ASSERT_EQ(cloner.CloneValue(copy), VE_OK);
  VJSONObject* cloned = copy.GetObject();
  ASSERT_NE(cloned, object);
  EXPECT_EQ(Names(cloned), (std::vector<std::string>{"list", "o", "again"}));
  EXPECT_NE(cloned->GetProperty(VString("list")).GetArray(), object->GetProperty(VString("list")).GetArray());
  // One source array must give one cloned array, reached under both names, and not one copy for
  // each name.
  EXPECT_EQ(cloned->GetProperty(VString("list")).GetArray(), cloned->GetProperty(VString("again")).GetArray());
  // The cycle has to close on the clone. If it led to the source, changes through the copy would
  // reach the original.
  EXPECT_EQ(cloned->GetPropertyWithPath(VString("o.up")).GetObject(), cloned);
  EXPECT_EQ(cloned->GetClass(), object->GetClass());
  EXPECT_TRUE(copy.DeepEqualTo(source, VCompareOptions()));
  object->GetProperty(VString("o")).GetObject()->RemoveProperty(VString("up"));
  cloned->GetProperty(VString("o")).GetObject()->RemoveProperty(VString("up"));
  // Mode 1 keeps a shared object as it is.
  ObjectRef shared = AdoptRef(new VJSONObject(nullptr, nullptr, true));
  VJSONValue held(shared.Get());
  VJSONCloner keeping(VJSONCloner::kKeepShared);
  ASSERT_EQ(keeping.CloneValue(held), VE_OK);
  EXPECT_EQ(held.GetObject(), shared.Get());
}

TEST(JSONObject, NamesItsClassAndSaysWhenItIsEmpty) {
  VString name;
  NewObject()->GetClassName(name);
  EXPECT_EQ(Text(name), "Object");
  ObjectRef shared = AdoptRef(new VJSONObject(nullptr, nullptr, true));
  // Without a class the name depends on whether the object is shared, hence "Shared Object" here.
  shared->_ClearClass();
  shared->GetClassName(name);
  EXPECT_EQ(Text(name), "Shared Object");
  ObjectRef plain = AdoptRef(new VJSONObject(nullptr, nullptr, nullptr, false));
  plain->_ClearClass();
  EXPECT_TRUE(plain->IsEmpty());
  EXPECT_TRUE(plain->IsGenericObject());
  plain->SetProperty(VString("a"), VJSONValue(true));
  EXPECT_FALSE(plain->IsEmpty());
  VString description;
  EXPECT_EQ(plain->GetDescription(description), VE_OK);
  EXPECT_EQ(Text(description), "{\"a\":true}");
}

TEST(JSONObject, IteratesOwnPropertiesInInsertionOrder) {
  ObjectRef object = NewObject();
  // Each value repeats its name, so a pair put together wrongly would show up in the text, as in
  // "c=a".
  for (const char* name : {"c", "a", "b"}) object->SetProperty(VString(name), VJSONValue(VString(name)));
  std::vector<std::string> names;
  for (VJSONPropertyConstOrderedIterator it(object.Get(), 3); it.IsValid(); it.Next())
    names.push_back(Text(it.GetName()) + "=" + Text(it.GetValue().GetStringRef()));
  EXPECT_EQ(names, (std::vector<std::string>{"c=c", "a=a", "b=b"}));
  // An undefined value through the iterator leaves an own property there.
  for (VJSONPropertyIterator it(object.Get()); it.IsValid(); it.Next()) it.SetValue(VJSONValue());
  EXPECT_EQ(object->GetCount(), 3u);
  // The second pass shows that the three members are still reachable after being set to undefined,
  // and can be given values again in their old order.
  for (VJSONPropertyIterator it(object.Get()); it.IsValid(); it.Next()) it.SetValue(VJSONValue(1.0));
  EXPECT_EQ(Json(VJSONValue(object.Get())), "{\"c\":1,\"a\":1,\"b\":1}");
  names.clear();
  // Checks the number of names alone; the order is left open for this iterator.
  for (VJSONPropertyConstIterator it(object.Get()); it.IsValid(); it.Next()) names.push_back(Text(it.GetName()));
  EXPECT_EQ(names.size(), 3u);
}

}  // namespace
}  // namespace qorv::testing
