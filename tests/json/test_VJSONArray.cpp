#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "JSONTestSupport.h"
#include "json/VJSONCloner.h"

namespace qorv::testing {
namespace {

TEST(JSONArray, ChangesElementsAndIgnoresIndexesPastTheEnd) {
  const struct {
    const char* name;
    void (*change)(VJSONArray* ioArray);
    const char* result;
  } cases[] = {
      {"set past the end", [](VJSONArray* a) { EXPECT_TRUE(a->SetAt(5, VJSONValue(9.0))); }, "[0,1,2,3,4]"},
      {"set", [](VJSONArray* a) { a->SetAt(1, VJSONValue(9.0)); }, "[0,9,2,3,4]"},
      {"remove a run", [](VJSONArray* a) { a->RemoveAt(2, 100); }, "[0,1]"},
      {"remove past the end", [](VJSONArray* a) { a->RemoveAt(5, 1); }, "[0,1,2,3,4]"},
      {"remove none", [](VJSONArray* a) { a->RemoveAt(1, 0); }, "[0,1,2,3,4]"},
      {"shorten", [](VJSONArray* a) { a->Resize(2); }, "[0,1]"},
      {"lengthen with nulls", [](VJSONArray* a) { a->Resize(7); }, "[0,1,2,3,4,null,null]"},
      {"lengthen with strings", [](VJSONArray* a) { a->Resize(6, JSON_string); }, "[0,1,2,3,4,\"\"]"},
      {"clear", [](VJSONArray* a) { a->Clear(); }, "[]"},
      {"concatenate", [](VJSONArray* a) { a->Concatenate(*Parse("[5,[6]]").GetArray()); }, "[0,1,2,3,4,5,[6]]"},
      {"swap", [](VJSONArray* a) {
         std::vector<VJSONValue> values{VJSONValue(true), VJSONValue(JSON_null)};
         a->SwapValues(values);
         EXPECT_TRUE(values.empty());
       }, "[true,null]"},
  };
  for (const auto& c : cases) {
    const VJSONValue array = Parse("[0,1,2,3,4]");
    c.change(array.GetArray());
    EXPECT_EQ(Json(array), c.result) << c.name;
  }
  const VJSONValue array = Parse("[1]");
  EXPECT_TRUE(array.GetArray()->GetAt(1).IsUndefined());
  VJSONValue out(true);
  EXPECT_FALSE(array.GetArray()->GetAt(1, out));
  EXPECT_TRUE(out.IsUndefined());
}

TEST(JSONArray, FillsWithOneSharedContainer) {
  ArrayRef array = NewArray();
  array->Resize(3, JSON_array);
  EXPECT_EQ(array->GetAt(0).GetArray(), array->GetAt(2).GetArray());
  array->GetAt(0).GetArray()->Push(VJSONValue(1.0));
  EXPECT_EQ(Json(VJSONValue(array.Get())), "[[1],[1],[1]]");
  EXPECT_EQ(array->GetAt(1).GetArray()->GetParentCount(), 3u);
  array->RemoveAt(0, 2);
  EXPECT_EQ(array->GetAt(0).GetArray()->GetParentCount(), 1u);
}

TEST(JSONArray, JoinsItsElementsAsText) {
  const VJSONValue array = Parse("[1,null,\"\",\"a\"]");
  const struct {
    bool keepEmpty;
    bool nullAsText;
    const char* text;
  } cases[] = {{false, false, "1, a"}, {true, true, "1, null, , a"}, {true, false, "1, , a"}, {false, true, "1, null, a"}};
  for (const auto& c : cases) {
    VString text("stale");
    array.GetArray()->JoinAsString(VString(", "), text, c.keepEmpty, c.nullAsText);
    EXPECT_EQ(Text(text), c.text);
  }
}

TEST(JSONArray, FindsTheRunsOfASelection) {
  const VJSONValue array = Parse("[1,2,3,4,3]");
  EXPECT_EQ(Json(array.GetArray()->GetSelectedRows(Parse("[2,3]"))),
            "{\"ranges\":[{\"start\":1,\"end\":2},{\"start\":4,\"end\":4}]}");
  EXPECT_EQ(Json(array.GetArray()->GetSelectedRows(Parse("[]"))), "{\"ranges\":[]}");
  EXPECT_EQ(Json(array.GetArray()->GetSelectedRows(VJSONValue(2.0))), "{\"ranges\":[]}");
  // Objects are found by identity, not by content.
  const VJSONValue objects = Parse("[{},{}]");
  VJSONValue selection(JSON_array);
  selection.GetArray()->Push(objects.GetArray()->GetAt(1));
  selection.GetArray()->Push(Parse("{}"));
  EXPECT_EQ(Json(objects.GetArray()->GetSelectedRows(selection)), "{\"ranges\":[{\"start\":1,\"end\":1}]}");
}

class ByNumber : public IJSONValueComparator {
 public:
  bool IsLessThan(const VJSONValue& inFirst, const VJSONValue& inSecond) override {
    if (fThrow && inFirst.GetNumber() == 3) throw std::runtime_error("refused");
    return inFirst.GetNumber() < inSecond.GetNumber();
  }
  bool fThrow = false;
};

TEST(JSONArray, SortsWithTheCallersOrderAndSurvivesItsFailure) {
  const VJSONValue array = Parse("[5,3,\"1\",4,{},2]");
  ByNumber order;
  array.GetArray()->Sort(&order);
  EXPECT_EQ(Json(array), "[{},\"1\",2,3,4,5]");
  const VJSONValue other = Parse("[5,3,1]");
  order.fThrow = true;
  ErrorCatcher errors;
  other.GetArray()->Sort(&order);
  EXPECT_EQ(errors.Codes(), std::vector<VError>{VE_JSON_COMPARATOR_FAILED});
  EXPECT_EQ(Json(other), "[5,3,1]");
}

TEST(JSONArray, ComparesDeeplyAndClones) {
  VCompareOptions options;
  EXPECT_TRUE(Parse("[1,[2,{\"a\":3}]]").GetArray()->DeepEqualTo(Parse("[1,[2,{\"a\":3}]]").GetArray(), options));
  EXPECT_FALSE(Parse("[1,2]").GetArray()->DeepEqualTo(Parse("[2,1]").GetArray(), options));
  EXPECT_FALSE(Parse("[1]").GetArray()->DeepEqualTo(Parse("[1,1]").GetArray(), options));
  const VJSONValue source = Parse("[{\"a\":[1]},2]");
  VJSONValue copy = source;
  VJSONCloner cloner;
  ASSERT_EQ(cloner.CloneValue(copy), VE_OK);
  EXPECT_NE(copy.GetArray(), source.GetArray());
  EXPECT_NE(copy.GetArray()->GetAt(0).GetObject(), source.GetArray()->GetAt(0).GetObject());
  EXPECT_EQ(Json(copy), "[{\"a\":[1]},2]");
}

VJSONValue Chain(int inDepth) {
  VJSONValue root(JSON_array);
  VJSONValue current = root;
  for (int i = 0; i < inDepth; ++i) {
    VJSONValue child(JSON_array);
    current.GetArray()->Push(child);
    current = child;
  }
  return root;
}

TEST(JSONArray, WalksDeepStructuresWithoutRunningOutOfStack) {
  // Going: a chain far deeper than any bound is freed without recursion.
  {
    LiveContainers live;
    { const VJSONValue deep = Chain(200000); }
    EXPECT_EQ(live.Count(), 0);
  }
  // Comparing and copying stop at the bound with an error.
  const VJSONValue first = Chain(kJSONMaxNestingDepth + 5), second = Chain(kJSONMaxNestingDepth + 5);
  {
    ErrorCatcher errors;
    EXPECT_FALSE(first.DeepEqualTo(second, VCompareOptions()));
    EXPECT_EQ(errors.Codes(), std::vector<VError>{VE_JSON_TOO_DEEP});
  }
  EXPECT_TRUE(Chain(20).DeepEqualTo(Chain(20), VCompareOptions()));
  {
    ErrorCatcher errors;
    VJSONValue copy = first;
    VJSONCloner cloner;
    EXPECT_EQ(cloner.CloneValue(copy), VE_JSON_TOO_DEEP);
    VString text;
    EXPECT_EQ(first.GetString(text), VE_JSON_TOO_DEEP);
  }
}

}  // namespace
}  // namespace qorv::testing
