#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BagTestSupport.h"
#include "runtime/VErrorContext.h"
#include "values/VBagLoader.h"

using namespace qorv;
using namespace qorv::testing;

namespace {

constexpr StPackedDictionaryKey kItem = StaticKey("item");
constexpr StPackedDictionaryKey kID = StaticKey("id");

std::vector<std::string> KeyTexts(const std::vector<StPackedDictionaryKey>& inKeys) {
  std::vector<std::string> texts;
  for (const auto& key : inKeys) texts.emplace_back(key.GetKey(), key.GetKeyLength());
  return texts;
}

std::string NamesOf(const VValueBag& inBag) {
  std::string names;
  VString name;
  for (int i = 1; i <= inBag.GetElementNamesCount(); ++i) {
    inBag.GetNthElementName(i, &name);
    names += to_string(name);
  }
  return names;
}

BagRef WithNames(std::initializer_list<const StPackedDictionaryKey*> inNames) {
  BagRef bag = NewBag();
  for (const StPackedDictionaryKey* name : inNames) bag->AddElement(*name, NewBag().Get());
  return bag;
}

class Item : public IBaggable {
 public:
  explicit Item(VError inResult) : fResult(inResult) {}
  VError SaveToBag(VValueBag& ioBag, VString& outKind) const override {
    ioBag.SetAttribute(kID, VLong(9));
    outKind = VString("item");
    return fResult;
  }
  VError fResult;
};

}  // namespace

TEST(ValueBagPaths, SplitsPathsAtSlashes) {
  const struct {
    const char* path;
    std::vector<std::string> keys;
  } cases[] = {{"a//b/", {"a", "", "b"}}, {"/a", {"", "a"}}, {"", {}}, {"a", {"a"}}, {"\xC3\xA9/b", {"\xC3\xA9", "b"}}};
  for (const auto& c : cases) {
    std::vector<StPackedDictionaryKey> keys, borrowed;
    VValueBag::GetKeysFromPath(VString(c.path), keys);
    VValueBag::GetKeysFromUTF8PathNoCopy(c.path, borrowed);
    EXPECT_EQ(KeyTexts(keys), c.keys) << c.path;
    EXPECT_EQ(KeyTexts(borrowed), c.keys) << c.path;
  }
}

TEST(ValueBagPaths, WalksAndMakesPaths) {
  BagRef bag = NewBag();
  EXPECT_EQ(bag->GetUniqueElementByPath(std::vector<StPackedDictionaryKey>{}), bag.Get());
  const std::vector<StPackedDictionaryKey> xy = {kX, kY};
  VValueBag* made = bag->GetElementByPathAndCreateIfDontExists(xy);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(bag->GetUniqueElementByPath(VString("x/y")), made);
  EXPECT_EQ(bag->GetElementByPathAndCreateIfDontExists(xy), made);
  EXPECT_EQ(bag->GetElements(kX)->GetCount(), 1);

  BagRef empty = NewBag();
  empty->SetElements(kX, AdoptRef(new VBagArray).Get());
  EXPECT_EQ(empty->GetUniqueElementByPath(VString("x/y")), nullptr);

  // A step that cannot be made stops the walk: nothing lands a level too
  // high.
  std::vector<StPackedDictionaryKey> tooLong = {kX, StPackedDictionaryKey(std::string(300, 'n').c_str(), 300), kZ};
  StErrorContextInstaller errors(false);
  EXPECT_EQ(bag->GetElementByPathAndCreateIfDontExists(tooLong), nullptr);
  EXPECT_EQ(bag->GetUniqueElementByPath(VString("x/z")), nullptr);
  EXPECT_FALSE(bag->ReplaceElementByPath(tooLong, NewBag().Get()));
}

// Paths of more steps than the readers take are refused: the tree they
// would make could be neither read back nor walked without going as deep.
TEST(ValueBagPaths, RefusesPathsDeeperThanTheReadersTake) {
  const struct {
    size_t steps;
    bool made;
  } cases[] = {{VValueBag::kMaxReadDepth, true}, {VValueBag::kMaxReadDepth + 1, false}, {100000, false}};
  for (const auto& c : cases) {
    std::string text;
    for (size_t i = 0; i < c.steps; ++i) text += i == 0 ? "a" : "/a";
    std::vector<StPackedDictionaryKey> path;
    VValueBag::GetKeysFromUTF8PathNoCopy(text.c_str(), path);
    ASSERT_EQ(path.size(), c.steps);
    BagRef bag = NewBag();
    StErrorContextInstaller errors;
    VValueBag* leaf = bag->GetElementByPathAndCreateIfDontExists(path);
    EXPECT_EQ(leaf != nullptr, c.made) << c.steps;
    EXPECT_EQ(bag->ReplaceElementByPath(path, NewBag().Get()), c.made) << c.steps;
    if (!c.made) {
      EXPECT_EQ(errors.GetLastError(), VE_INVALID_PARAMETER) << c.steps;
      EXPECT_TRUE(bag->IsEmpty()) << c.steps;
      continue;
    }
    // The deepest tree a path makes is read back whole.
    BagRef reread = NewBag();
    ASSERT_EQ(ReadBag(*reread, BagStream(*bag)), VE_OK);
    EXPECT_NE(reread->GetUniqueElementByPath(path), nullptr);
  }
}

// A chain of bags deeper than any stack, made a child at a time, goes when
// its last reference goes.
TEST(ValueBag, ReleasesAChainOfAnyDepth) {
  BagRef root = NewBag();
  VValueBag* bag = root.Get();
  for (int i = 0; i < 100000; ++i) {
    BagRef child = NewBag();
    bag->AddElement(kA, child.Get());
    bag = child.Get();
  }
  // Held from outside, a bag deep down outlives the chain.
  BagRef kept(bag);
  kept->SetAttribute(kX, VLong(7));
  root = nullptr;
  EXPECT_EQ(kept->GetRefCount(), 1u);
  VLong value;
  EXPECT_TRUE(kept->GetAttribute(kX, value));
  EXPECT_EQ(value.Get(), 7);
  // A bag on the stack lets its children go the same way.
  {
    VValueBag local;
    VValueBag* last = &local;
    for (int i = 0; i < 100000; ++i) {
      BagRef child = NewBag();
      last->AddElement(kA, child.Get());
      last = child.Get();
    }
  }
}

TEST(ValueBagPaths, ReplacesAndRemovesByPath) {
  BagRef bag = NewBag();
  const std::vector<StPackedDictionaryKey> xy = {kX, kY};
  EXPECT_FALSE(bag->ReplaceElementByPath({}, NewBag().Get()));
  EXPECT_TRUE(bag->ReplaceElementByPath(xy, nullptr));  // nothing there: nothing removed
  EXPECT_TRUE(bag->IsEmpty());
  BagRef leaf = NewBag();
  EXPECT_TRUE(bag->ReplaceElementByPath(xy, leaf.Get()));
  EXPECT_EQ(bag->GetUniqueElementByPath(VString("x/y")), leaf.Get());
  EXPECT_TRUE(bag->ReplaceElementByPath(xy, nullptr));
  EXPECT_EQ(bag->GetUniqueElementByPath(VString("x/y")), nullptr);
  EXPECT_NE(bag->GetUniqueElementByPath(VString("x")), nullptr);
  EXPECT_TRUE(bag->ReplaceElementByPath({kX}, leaf.Get()));
  EXPECT_EQ(bag->GetUniqueElementByPath(VString("x")), leaf.Get());
}

TEST(ValueBagPaths, FindsTheOneChildWithAnAttribute) {
  BagRef bag = NewBag();
  BagRef twelve = NewBag(), other = NewBag(), bare = NewBag();
  twelve->SetAttribute(kID, VLong(12));
  other->SetAttribute(kID, VLong(13));
  bag->AddElement(kItem, twelve.Get());
  bag->AddElement(kItem, other.Get());
  bag->AddElement(kItem, bare.Get());

  VValueBag* found = bag->RetainUniqueElementWithAttribute(kItem, kID, VString("12"));
  EXPECT_EQ(found, twelve.Get());
  if (found != nullptr) found->Release();
  // The child without the attribute matches the empty text.
  found = bag->RetainUniqueElementWithAttribute(kItem, kID, VString(""));
  EXPECT_EQ(found, bare.Get());
  if (found != nullptr) found->Release();
  EXPECT_EQ(bag->RetainUniqueElementWithAttribute(kItem, kID, VString("99")), nullptr);
  EXPECT_EQ(bag->RetainUniqueElementWithAttribute(kX, kID, VString("12")), nullptr);
  BagRef again = NewBag();
  again->SetAttribute(kID, VLong(12));
  bag->AddElement(kItem, again.Get());
  EXPECT_EQ(bag->RetainUniqueElementWithAttribute(kItem, kID, VString("12")), nullptr);

  VString name("stale");
  EXPECT_EQ(bag->GetUniqueElementAnyKind(name), nullptr);
  EXPECT_TRUE(name.IsEmpty());
  BagRef single = NewBag();
  single->AddElement(kC, twelve.Get());
  EXPECT_EQ(single->GetUniqueElementAnyKind(name), twelve.Get());
  EXPECT_EQ(TextOf(name), "c");
}

TEST(ValueBagMerges, UnionAppendsWhereOverrideMerges) {
  auto make = [](const StPackedDictionaryKey& inKey, int inValue) {
    BagRef bag = NewBag();
    BagRef child = NewBag();
    child->SetAttribute(inKey, VLong(inValue));
    bag->AddElement(kC, child.Get());
    bag->SetAttribute(inKey, VLong(inValue));
    return bag;
  };
  BagRef overridden = make(kA, 1), merged = make(kA, 1);
  BagRef other = make(kB, 2);
  EXPECT_TRUE(overridden->Override(other.Get()));
  EXPECT_EQ(Describe(*overridden), "{a=4:1;b=4:2;c[{a=4:1;b=4:2;}]}");
  EXPECT_TRUE(merged->UnionClone(other.Get()));
  EXPECT_EQ(Describe(*merged), "{a=4:1;b=4:2;c[{a=4:1;}{b=4:2;}]}");
  // The other's children were copied, not shared.
  EXPECT_NE(merged->GetElements(kC)->GetNth(2), other->GetElements(kC)->GetNth(1));
  EXPECT_TRUE(merged->UnionClone(nullptr));
  EXPECT_TRUE(merged->Override(nullptr));
}

TEST(ValueBagMerges, MergingABagIntoItselfOrItsChildEnds) {
  RandomBags random(9);
  BagRef base = random.Make(2);
  base->SetAttribute(kA, VString("top"));
  BagRef only = NewBag();
  only->SetAttribute(kB, VLong(1));
  base->AddElement(kX, only.Get());

  // The expected results: the same merges from copies taken beforehand.
  struct Case {
    const char* what;
    bool override;
    bool intoChild;
  } cases[] = {{"union into itself", false, false},
               {"override of itself", true, false},
               {"union into its child", false, true},
               {"override of its child", true, true}};
  for (const Case& c : cases) {
    BagRef bag = AdoptRef(base->Clone());
    BagRef expected = AdoptRef(base->Clone());
    VValueBag* target = c.intoChild ? bag->GetUniqueElementByPath(VString("x")) : bag.Get();
    VValueBag* expectedTarget = c.intoChild ? expected->GetUniqueElementByPath(VString("x")) : expected.Get();
    BagRef snapshot = AdoptRef(expected->Clone());
    if (c.override) {
      EXPECT_TRUE(target->Override(bag.Get())) << c.what;
      expectedTarget->Override(snapshot.Get());
    } else {
      EXPECT_TRUE(target->UnionClone(bag.Get())) << c.what;
      expectedTarget->UnionClone(snapshot.Get());
    }
    EXPECT_EQ(Describe(*bag), Describe(*expected)) << c.what;
  }

  // Children shared between the two trees merge as well.
  BagRef shared = NewBag();
  shared->SetAttribute(kA, VLong(1));
  shared->AddElement(kY, NewBag().Get());
  shared->AddElement(kY, NewBag().Get());
  BagRef left = NewBag(), right = NewBag();
  left->AddElement(kC, shared.Get());
  right->AddElement(kC, shared.Get());
  EXPECT_TRUE(left->Override(right.Get()));
  EXPECT_EQ(shared->GetElements(kY)->GetCount(), 4);
}

TEST(ValueBagOrdering, PutsListedNamesInOrderAfterTheOthers) {
  static const VValueBag::StBagElementsOrdering kOrderings[] = {
      {&kA, {&kX, &kY, nullptr}},
      {&kX, {&kB, &kC, nullptr}},
      {nullptr, {nullptr}},
  };
  BagRef bag = WithNames({&kY, &kX, &kZ});
  bag->SortElements(kA, kOrderings);
  EXPECT_EQ(NamesOf(*bag), "zxy");

  // Only neighbours are compared: z ranks 0.
  BagRef kept = WithNames({&kY, &kZ, &kX});
  kept->SortElements(kA, kOrderings);
  EXPECT_EQ(NamesOf(*kept), "yzx");

  // Children are sorted by their own element's ordering.
  BagRef parent = NewBag();
  BagRef child = WithNames({&kC, &kB});
  parent->AddElement(kY, NewBag().Get());
  parent->AddElement(kX, child.Get());
  parent->SortElements(kA, kOrderings);
  EXPECT_EQ(NamesOf(*parent), "xy");
  EXPECT_EQ(NamesOf(*child), "bc");

  BagRef unknown = WithNames({&kY, &kX});
  unknown->SortElements(kZ, kOrderings);
  unknown->SortElements(kA, nullptr);
  EXPECT_EQ(NamesOf(*unknown), "yx");
}

TEST(ValueBag, AddsElementsMadeByObjects) {
  BagRef bag = NewBag();
  EXPECT_EQ(bag->AddElement(static_cast<const IBaggable*>(nullptr)), VE_OK);
  Item item(VE_OK);
  EXPECT_EQ(bag->AddElement(&item), VE_OK);
  EXPECT_EQ(Describe(*bag), "{item[{id=4:9;}]}");
  Item failing(VE_UNIMPLEMENTED);
  EXPECT_EQ(bag->AddElement(&failing), VE_UNIMPLEMENTED);
  EXPECT_EQ(bag->GetElements(kItem)->GetCount(), 1);
}

TEST(BagLoader, GivesLoadedBagsNewUUIDsConsistently) {
  const VUUID old(true);
  BagRef first = NewBag(), second = NewBag(), none = NewBag();
  first->SetAttribute(BagKeys::uuid, old);
  second->SetAttribute(BagKeys::uuid, old);

  VBagLoader regenerating(true, false);
  VUUID one, two, fresh;
  EXPECT_TRUE(regenerating.GetUUID(*first, one));
  EXPECT_TRUE(regenerating.GetUUID(*second, two));
  EXPECT_TRUE(one == two);
  EXPECT_FALSE(one == old);
  EXPECT_FALSE(regenerating.GetUUID(*none, fresh));
  EXPECT_FALSE(fresh.IsNull());
  VUUID resolved(old);
  EXPECT_TRUE(regenerating.ResolveUUID(resolved));
  EXPECT_TRUE(resolved == one);
  VUUID unknown(true), unchanged(unknown);
  EXPECT_FALSE(regenerating.ResolveUUID(unknown));
  EXPECT_TRUE(unknown == unchanged);

  VBagLoader keeping(false, false);
  VUUID kept;
  EXPECT_TRUE(keeping.GetUUID(*first, kept));
  EXPECT_TRUE(kept == old);
  EXPECT_TRUE(keeping.ResolveUUID(kept));
  EXPECT_TRUE(kept == old);
  EXPECT_TRUE(BagKeys::uuid.Get(*none).IsNull());
  EXPECT_TRUE(BagKeys::uuid.Get(*first) == old);
}
