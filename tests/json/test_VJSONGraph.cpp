/*
 * Builds small graphs of JSON containers and checks two things about them: that memory is given
 * back once nothing outside a structure holds it, cycles included, and that containers with a
 * storage locker can be changed only by the task using them. The cycle tests count live containers
 * before and after dropping references. The locker tests take a use through VJSONUser or directly
 * on the locker, then run the same calls from other tasks and compare the error codes caught.
 * Where two tasks must meet, an atomic step counter fixes their order, so the outcome does not
 * hang on timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "JSONTestSupport.h"
#include "runtime/VTask.h"
#include "tests/runtime/TaskTestSupport.h"

namespace qorv::testing {
namespace {

// ============================================================ cycles

TEST(JSONGraph, FreesStructuresWhoseLastOutsideReferenceWent) {
  struct Case {
    const char* name;
    // Fills the caller's variable instead of returning a value, so when the function ends its own
    // locals are gone and outRoot is the one outside reference left.
    void (*make)(VJSONValue& outRoot);
  };
  const Case cases[] = {
      {"object in itself",
       [](VJSONValue& outRoot) {
         outRoot = VJSONValue(JSON_object);
         outRoot.GetObject()->SetProperty(VString("self"), outRoot);
       }},
      {"array in itself",
       [](VJSONValue& outRoot) {
         outRoot = VJSONValue(JSON_array);
         outRoot.GetArray()->Push(outRoot);
       }},
      {"two objects holding each other",
       [](VJSONValue& outRoot) {
         outRoot = VJSONValue(JSON_object);
         VJSONValue other(JSON_object);
         // The local handle to the second object dies with the lambda; from then on that object
         // lives only through "b" of the root, while its "a" points back.
         outRoot.GetObject()->SetProperty(VString("b"), other);
         other.GetObject()->SetProperty(VString("a"), outRoot);
       }},
      {"a read tree given a cycle",
       [](VJSONValue& outRoot) {
         outRoot = Parse("{\"a\":{\"b\":{\"c\":[1,{}]}},\"d\":[[],[]]}");
         // Closes the loop root, a, b, root in the middle of a tree that the parser built, rather
         // than one made by hand.
         outRoot.GetObject()->GetPropertyWithPath(VString("a.b")).GetObject()->SetProperty(VString("up"), outRoot);
       }},
      {"a read tree whose part went elsewhere first",
       [](VJSONValue& outRoot) {
         outRoot = Parse("{\"a\":{\"b\":{\"c\":{}}}}");
         const VJSONValue c = outRoot.GetObject()->GetPropertyWithPath(VString("a.b.c"));
         VJSONValue holder(JSON_array);
         // The array makes c a member of a second container before the cycle is closed. It dies at
         // the end of the lambda, so c must then leave that parent and still be freed with the
         // root.
         holder.GetArray()->Push(c);
         c.GetObject()->SetProperty(VString("root"), outRoot);
       }},
      {"a read tree whose arrays share a sibling",
       // Dropping the root queued the first holder's destruction; the
       // second holder's release then freed the queued one a second time.
       [](VJSONValue& outRoot) {
         outRoot = Parse("[[],[null],[null,null]]");
         VJSONArray* root = outRoot.GetArray();
         const VJSONValue shared = root->GetAt(0);
         root->GetAt(1).GetArray()->SetAt(0, shared);
         root->GetAt(2).GetArray()->SetAt(0, shared);
         root->GetAt(2).GetArray()->SetAt(1, shared);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must stand outside the inner block: the count is asked once while root lives, to prove that
    // it sees the containers at all, and once after root is gone.
    LiveContainers live;
    {
      VJSONValue root;
      c.make(root);
      EXPECT_GT(live.Count(), 0);
    }
    EXPECT_EQ(live.Count(), 0);
  }
}

// Here the cycle is held by slots of a living owner, not by a local handle, so freeing it has to
// be set off by the removal of a property or an element. Each of the four ways takes the last
// outside hold away through other calls.
TEST(JSONGraph, FreesACycleWhenTheSlotThatHeldItGoes) {
  LiveContainers live;
  ObjectRef owner = NewObject();
  for (int way = 0; way < 4; ++way) {
    SCOPED_TRACE(way);
    VJSONValue list(JSON_array);
    {
      VJSONValue a(JSON_object), b(JSON_object);
      a.GetObject()->SetProperty(VString("b"), b);
      b.GetObject()->SetProperty(VString("a"), a);
      // The pair is held from three slots: "x" of the owner and both elements of the list. Ways 0
      // to 2 therefore need two steps, and the cycle may go only after the second.
      owner->SetProperty(VString("x"), a);
      list.GetArray()->Push(a);
      list.GetArray()->Push(b);
    }
    owner->SetProperty(VString("list"), list);
    // Leaves the owner's property as the one reference to the array. The raw pointer taken below
    // stays valid because that property is kept until the array has been emptied.
    list.SetNull();
    const int32_t before = live.Count();
    VJSONArray* held = owner->GetProperty(VString("list")).GetArray();
    switch (way) {
      case 0:
        owner->RemoveProperty(VString("x"));
        held->RemoveAt(0, 2);
        break;
      case 1:
        owner->RemoveProperty(VString("x"));
        held->Clear();
        break;
      case 2:
        owner->SetProperty(VString("x"), VJSONValue(JSON_null));
        held->Resize(0);
        break;
      default:
        owner->ClearInternalProperties();
        break;
    }
    // At least a and b must be gone. With the owner, the array, a and b alive the count falls from
    // 4 to 2 in the first three ways, and to 1 in the last, which drops the array too; hence at
    // most, not equal.
    EXPECT_LE(live.Count(), before - 2);
    // Empties the owner so that the next way starts from the same state, with no list left over.
    owner->ClearInternalProperties();
  }
  owner = nullptr;
  EXPECT_EQ(live.Count(), 0);
}

TEST(JSONGraph, MarksCyclesOnlyWhereThereAreSome) {
  ObjectRef a = NewObject(), b = NewObject(), c = NewObject();
  a->SetProperty(VString("b"), VJSONValue(b.Get()));
  b->SetProperty(VString("c"), VJSONValue(c.Get()));
  // Storing one container in another is what gives both a graph; the chain a, b, c must end up in
  // a single one, not in one for each link.
  ASSERT_NE(a->GetGraph(), nullptr);
  EXPECT_EQ(a->GetGraph(), c->GetGraph());
  EXPECT_FALSE(a->GetGraph()->HasCycle());
  EXPECT_EQ(b->GetParentCount(), 1u);
  // The link from c back to a closes the ring, and the mark must turn on with this one store.
  c->SetProperty(VString("a"), VJSONValue(a.Get()));
  EXPECT_TRUE(a->GetGraph()->HasCycle());
  // Opens the ring again before the three references go.
  c->RemoveProperty(VString("a"));
  // A read tree stays outside any graph until a part of it is stored.
  const VJSONValue tree = Parse("{\"x\":{\"y\":[{}]}}");
  EXPECT_EQ(tree.GetObject()->GetGraph(), nullptr);
  // The parent count is right even without a graph: y's holder x has the root as its one parent.
  EXPECT_EQ(tree.GetObject()->GetProperty(VString("x")).GetObject()->GetParentCount(), 1u);
}

// ============================================================ storage lockers

TEST(JSONGraph, LetsOnlyTheTaskThatUsesASharedContainerChangeIt) {
  // The last argument gives the container a storage locker of its own, which is what makes the use
  // rules apply.
  ObjectRef object = AdoptRef(new VJSONObject(nullptr, nullptr, true));
  ArrayRef array = AdoptRef(new VJSONArray(true));
  {
    ErrorCatcher errors;
    // Nobody has taken a use yet, so even the task that created the containers is refused.
    EXPECT_FALSE(object->SetProperty(VString("a"), VJSONValue(1.0)));
    EXPECT_FALSE(array->Push(VJSONValue(1.0)));
    EXPECT_EQ(errors.Codes(), (std::vector<VError>{VE_JSON_OBJECT_NOT_IN_USE, VE_JSON_ARRAY_NOT_IN_USE}));
  }
  {
    VJSONUser user(object.Get());
    VJSONUser arrayUser(array.Get());
    EXPECT_TRUE(object->SetProperty(VString("a"), VJSONValue(1.0)));
    EXPECT_TRUE(array->Push(VJSONValue(1.0)));
    std::vector<VError> seen;
    // Runs while this task still holds both uses. The codes are copied to seen because the catcher
    // ends with the lambda.
    RunOnTask([&] {
      ErrorCatcher errors;
      object->SetProperty(VString("a"), VJSONValue(2.0));
      object->RemoveProperty(VString("a"));
      object->Clear();
      array->Push(VJSONValue(2.0));
      array->SetAt(0, VJSONValue(2.0));
      array->RemoveAt(0);
      seen = errors.Codes();
    });
    // Six calls, one error each: three on the object and three on the array, removals and Clear
    // included.
    EXPECT_EQ(seen.size(), 6u);
    for (VError error : seen) EXPECT_TRUE(error == VE_JSON_OBJECT_NOT_IN_USE || error == VE_JSON_ARRAY_NOT_IN_USE);
  }
  // Both users are gone by now, yet the text can be written: reading asks for no use. The values
  // show that none of the six refused calls left a trace.
  EXPECT_EQ(Json(VJSONValue(object.Get())), "{\"a\":1}");
  EXPECT_EQ(Json(VJSONValue(array.Get())), "[1]");
  // Reading the locker's id; the name cannot be set.
  const int32_t id = static_cast<int32_t>(object->GetStorageLocker()->GetID());
  // The id comes out negated while the container is alone under its locker; once another has
  // joined, GetSharedID is positive, as the last test checks.
  EXPECT_EQ(object->GetProperty(VString("__LockerID")).GetNumber(), -id);
  EXPECT_TRUE(object->HasOwnProperty(VString("__LockerID")));
  VJSONUser user(object.Get());
  ErrorCatcher errors;
  // The object is in use here, so the refusal comes from the name alone, and it is silent.
  EXPECT_FALSE(object->SetProperty(VString("__LockerID"), VJSONValue(5.0)));
  EXPECT_TRUE(errors.Codes().empty());
  EXPECT_EQ(static_cast<int32_t>(array->GetSharedID()), -static_cast<int32_t>(array->GetStorageLocker()->GetID()));
  EXPECT_EQ(NewArray()->GetSharedID(), 0u);
  EXPECT_TRUE(NewObject()->GetProperty(VString("__LockerID")).IsUndefined());
}

TEST(JSONGraph, NestsUsesAndMakesOtherTasksWait) {
  VRefPtr<VStorageLocker> locker = AdoptRef(new VStorageLocker);
  ASSERT_TRUE(locker->Use());
  ASSERT_TRUE(locker->Use());
  EXPECT_EQ(locker->GetUseCount(), 2u);
  // Starts as true so that a lambda that did not run could not pass for a refusal.
  bool tried = true;
  RunOnTask([&] { tried = locker->TryToUse(); });
  EXPECT_FALSE(tried);
  // Ends one of two uses. The count is still 1, so the other task must be refused a second time.
  locker->EndUse();
  RunOnTask([&] { tried = locker->TryToUse(); });
  EXPECT_FALSE(tried);
  locker->EndUse();
  EXPECT_EQ(locker->GetOwnerTaskID(), 0u);

  // A task that waits in Use goes on once the holder ends its use.
  std::atomic<int> step{0};
  RunOnTasks(2, [&](int inIndex) {
    if (inIndex == 0) {
      EXPECT_TRUE(locker->Use());
      step = 1;
      VTask::Sleep(20);
      // Written before EndUse: the waiting task can get the locker only after that, so it must
      // read 2. Had Use let it in during the sleep, it would read 1.
      step = 2;
      locker->EndUse();
    } else {
      while (step.load() == 0) VTask::Sleep(1);
      EXPECT_TRUE(locker->Use());
      EXPECT_EQ(step.load(), 2);
      locker->EndUse();
    }
  });
  EXPECT_EQ(locker->GetOwnerTaskID(), 0u);
}

TEST(JSONGraph, RefusesContainersThatCannotJoinASharedOne) {
  ObjectRef shared = AdoptRef(new VJSONObject(nullptr, nullptr, true));
  VJSONUser user(shared.Get());
  struct Case {
    const char* name;
    VJSONValue value;
    VError error;
  };
  ObjectRef engaged = AdoptRef(new VJSONObject(nullptr, nullptr, true));
  {
    VJSONUser engagedUser(engaged.Get());
    ObjectRef inner = AdoptRef(new VJSONObject(nullptr, nullptr, true));
    // Puts inner under the locker of engaged, which from then on serves two containers. Such a
    // locker cannot be merged into another, whereas one that serves a single container can.
    engaged->SetProperty(VString("inner"), VJSONValue(inner.Get()));
  }
  const VJSONValue engagedInner = engaged->GetProperty(VString("inner"));
  const Case cases[] = {
      {"plain object", VJSONValue(JSON_object), VE_JSON_NOT_SHARED},
      {"plain array", VJSONValue(JSON_array), VE_JSON_NOT_SHARED},
      {"object of another engaged locker", engagedInner, VE_JSON_OBJECT_OF_OTHER_LOCKER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorCatcher errors;
    EXPECT_FALSE(shared->SetProperty(VString("x"), c.value));
    EXPECT_EQ(errors.Codes(), std::vector<VError>{c.error});
    // A refused store must leave no half-made property behind.
    EXPECT_EQ(shared->GetCount(), 0u);
  }
  // A fresh shared object that another task uses cannot join.
  ObjectRef busy = AdoptRef(new VJSONObject(nullptr, nullptr, true));
  std::atomic<int> step{0};
  std::vector<VError> seen;
  RunOnTasks(2, [&](int inIndex) {
    if (inIndex == 0) {
      // Keeps the use until the other task has made its attempt and set step to 2.
      VJSONUser busyUser(busy.Get());
      step = 1;
      while (step.load() != 2) VTask::Sleep(1);
    } else {
      while (step.load() != 1) VTask::Sleep(1);
      ObjectRef other = AdoptRef(new VJSONObject(nullptr, nullptr, true));
      // The receiving object must be in use by this task, or the store would fail for that reason
      // and not because of busy.
      VJSONUser otherUser(other.Get());
      ErrorCatcher errors;
      other->SetProperty(VString("busy"), VJSONValue(busy.Get()));
      seen = errors.Codes();
      step = 2;
    }
  });
  EXPECT_EQ(seen, std::vector<VError>{VE_JSON_LOCKER_IN_USE_ELSEWHERE});
  ObjectRef fresh = AdoptRef(new VJSONObject(nullptr, nullptr, true));
  EXPECT_TRUE(shared->SetProperty(VString("fresh"), VJSONValue(fresh.Get())));
  // The newcomer gives up its own locker and takes the one of the object it was stored in.
  EXPECT_EQ(fresh->GetStorageLocker(), shared->GetStorageLocker());
  EXPECT_GT(static_cast<int32_t>(shared->GetSharedID()), 0);
  EXPECT_TRUE(shared->IsSharedGraph());
}

}  // namespace
}  // namespace qorv::testing
