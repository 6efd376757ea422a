/*
 * Pins down how a JSON value behaves as a variant: what it shares on copy and gives up on move,
 * which inputs turn it into null, what clearing leaves, and how it converts, compares, answers
 * path lookups and becomes a typed scalar. Several tests run a table whose rows pair a value with
 * its expected answers, so one loop puts values of different kinds through the same checks.
 * Containers are reference counted, so the test that makes an array hold itself has to undo that
 * before it ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "JSONTestSupport.h"
#include "values/VBoolean.h"
#include "values/VReal.h"
#include "values/VTime.h"
#include "values/VValue.h"

namespace qorv::testing {
namespace {

TEST(JSONValue, SharesStringsAndContainersInsteadOfCopyingThem) {
  VString text("a text long enough to live in a shared block");
  const VJSONValue value(text);
  // The record is packed: its buffer pointer is read into a local.
  const UniChar* shared = value.GetInlineString().fString;
  // Equal addresses prove the sharing; comparing the texts would pass for a copied buffer too.
  EXPECT_EQ(shared, text.GetCPointer());
  const VJSONValue copy(value);
  shared = copy.GetInlineString().fString;
  EXPECT_EQ(shared, text.GetCPointer());
  EXPECT_NE(copy.GetStamp(), value.GetStamp());
  // The buffer outlives the string it came from.
  text.Clear();
  EXPECT_EQ(Text(copy.GetStringRef()), "a text long enough to live in a shared block");

  ObjectRef object = NewObject();
  {
    const VJSONValue holder(object.Get());
    VJSONValue other;
    other = holder;
    // Three owners: the local reference, holder, and other after the assignment. Leaving the block
    // drops the last two, so the count returns to 1.
    EXPECT_EQ(object->GetRefCount(), 3u);
  }
  EXPECT_EQ(object->GetRefCount(), 1u);

  // A move keeps the stamp and leaves the source's kind without payload.
  VJSONValue source(VString("moved"));
  const uint32_t stamp = source.GetStamp();
  VJSONValue target(std::move(source));
  EXPECT_EQ(target.GetStamp(), stamp);
  EXPECT_EQ(Text(target.GetStringRef()), "moved");
  EXPECT_TRUE(source.IsString());
  const int32_t length = source.GetInlineString().fLength;
  EXPECT_EQ(length, 0);
  VJSONValue array(JSON_array);
  VJSONValue taken;
  // Move assignment keeps the same rule as move construction: the source still says it is an array
  // but its pointer is null, so IsArray alone does not make GetArray usable.
  taken = std::move(array);
  EXPECT_TRUE(array.IsArray());
  EXPECT_EQ(array.GetArray(), nullptr);
  EXPECT_NE(taken.GetArray(), nullptr);
}

TEST(JSONValue, NullPartsMakeNullValues) {
  EXPECT_TRUE(VJSONValue(VString(true)).IsNull());
  EXPECT_TRUE(VJSONValue(static_cast<VJSONObject*>(nullptr)).IsNull());
  EXPECT_TRUE(VJSONValue(static_cast<VJSONArray*>(nullptr)).IsNull());
  VTime null;
  null.SetNull(true);
  EXPECT_TRUE(VJSONValue(null).IsNull());
  VJSONValue value(VString("x"));
  value.SetString(VString(true));
  EXPECT_TRUE(value.IsNull());
  value.SetObject(nullptr);
  EXPECT_TRUE(value.IsNull());
  EXPECT_TRUE(VJSONValue().IsUndefined());
  // Empty is not null: VString() stays a string, while VString(true) above becomes null.
  EXPECT_TRUE(VJSONValue(VString()).IsString());
}

TEST(JSONValue, ClearsWithinItsKind) {
  VJSONValue values[] = {VJSONValue(true), VJSONValue(VString("x")), VJSONValue(2.5), VJSONValue(JSON_object),
                         VJSONValue(JSON_array), VJSONValue(), VJSONValue(JSON_null), VJSONValue(false)};
  values[5].SetUndefined();
  // A cleared container keeps its kind but loses its payload, so it is written as null and not as
  // {} or [].
  const char* cleared[] = {"false", "\"\"", "0", "null", "null", "undefined", "null", "false"};
  for (size_t i = 0; i < sizeof(cleared) / sizeof(cleared[0]); ++i) {
    values[i].Clear();
    EXPECT_EQ(values[i].IsUndefined() ? std::string("undefined") : Json(values[i]), cleared[i]) << i;
  }
  VJSONValue date;
  date.SetDate(2024, 2, 29);
  date.Clear();
  EXPECT_TRUE(date.IsDate());
  EXPECT_EQ(date.GetPackedDate(), 0u);
}

TEST(JSONValue, ConvertsToNumbersTruthsAndTexts) {
  VJSONValue date;
  date.SetDate(2024, 2, 29);
  struct Case {
    const char* name;
    VJSONValue value;
    double number;
    bool truth;
    const char* text;
  };
  // The array row shows the joining rule: nested elements are joined with commas too, and null
  // adds no text, so [1,"a",[true,null]] ends in a comma. NaN counts as true although it is
  // written as null.
  const Case cases[] = {
      {"undefined", VJSONValue(), 0, false, ""},
      {"null", VJSONValue(JSON_null), 0, false, ""},
      {"true", VJSONValue(true), 1, true, "true"},
      {"false", VJSONValue(false), 0, false, "false"},
      {"hex", VJSONValue(VString("0x1F")), 31, true, "0x1F"},
      {"exponent", VJSONValue(VString("1e3")), 1000, true, "1e3"},
      {"empty", VJSONValue(VString("")), 0, false, ""},
      {"three", VJSONValue(3.0), 3, true, "3"},
      {"half", VJSONValue(0.5), 0.5, true, "0.5"},
      {"zero", VJSONValue(0.0), 0, false, "0"},
      {"nan", VJSONValue(std::nan("")), std::nan(""), true, "null"},
      {"object", VJSONValue(JSON_object), 0, true, "[object Object]"},
      {"array", Parse("[1,\"a\",[true,null]]"), 0, true, "1,a,true,"},
      {"date", date, 0, true, "2024-02-29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // NaN is unequal even to itself, so EXPECT_EQ would fail on a right answer.
    if (std::isnan(c.number))
      EXPECT_TRUE(std::isnan(c.value.GetNumber()));
    else
      EXPECT_EQ(c.value.GetNumber(), c.number);
    EXPECT_EQ(c.value.GetBool(), c.truth);
    // The old content must be replaced even when the result is empty, as for undefined and null.
    VString text("stale");
    EXPECT_EQ(c.value.GetString(text), VE_OK);
    EXPECT_EQ(Text(text), c.text);
  }
}

TEST(JSONValue, StopsAtAnArrayThatHoldsItself) {
  ArrayRef array = NewArray();
  array->Push(VJSONValue(1.0));
  array->Push(VJSONValue(array.Get()));
  VString text;
  ErrorCatcher errors;
  EXPECT_EQ(VJSONValue(array.Get()).GetString(text), VE_JSON_CYCLE);
  // Unlike a failed Stringify, this conversion leaves what it had gathered before it met the
  // cycle.
  EXPECT_EQ(Text(text), "1,");
  // The array owns a reference to itself; without this removal its count could not reach zero.
  array->RemoveAt(1);
}

TEST(JSONValue, ComparesByKindThenValue) {
  VCompareOptions options;
  ObjectRef a = NewObject(), b = NewObject();
  struct Case {
    VJSONValue left, right;
    CompareResult compared;
    bool deepEqual;
  };
  // Ordering and deep equality can disagree. Null and undefined order as equal but are not deeply
  // equal, while two distinct empty objects are deeply equal yet order by address. Numbers get a
  // tolerance: 1.0 and 1.0 + 1e-9 match in both. The string "1" comes before the number 1 because
  // kinds are compared first.
  const Case cases[] = {
      {VJSONValue(JSON_null), VJSONValue(), CR_EQUAL, false},
      {VJSONValue(false), VJSONValue(true), CR_SMALLER, false},
      {VJSONValue(VString("b")), VJSONValue(VString("a")), CR_BIGGER, false},
      {VJSONValue(VString("a")), VJSONValue(VString("a")), CR_EQUAL, true},
      {VJSONValue(1.0), VJSONValue(2.0), CR_SMALLER, false},
      {VJSONValue(1.0), VJSONValue(1.0 + 1e-9), CR_EQUAL, true},
      {VJSONValue(a.Get()), VJSONValue(a.Get()), CR_EQUAL, true},
      {VJSONValue(a.Get()), VJSONValue(b.Get()), a.Get() < b.Get() ? CR_SMALLER : CR_BIGGER, true},
      {VJSONValue(VString("1")), VJSONValue(1.0), CR_SMALLER, false},
      {Parse("[1,{\"x\":[2]}]"), Parse("[1,{\"x\":[2]}]"), CR_UNRELEVANT, true},
      {Parse("[1,{\"x\":[2]}]"), Parse("[1,{\"x\":[3]}]"), CR_UNRELEVANT, false},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    // CR_UNRELEVANT marks rows whose order is not checked: separately parsed containers have no
    // order fixed by their content.
    if (c.compared != CR_UNRELEVANT) {
      EXPECT_EQ(c.left.CompareTo(c.right, options), c.compared) << i;
    }
    EXPECT_EQ(c.left.DeepEqualTo(c.right, options), c.deepEqual) << i;
  }
}

TEST(JSONValue, ReadsTypedValuesUnderPaths) {
  const VJSONValue root = Parse("{\"a\":{\"b\":[true,2.9,-2.9,\"5\",1e12]}}");
  struct Case {
    const char* path;
    bool truth;
    int32_t number;
    bool isText;
  };
  // Lookups do not convert between kinds: the string "5" read as a number gives 0. Numbers are cut
  // toward zero, so -2.9 gives -2, and clamped, so 1e12 gives INT32_MAX. A missing path gives
  // false or 0 and leaves the output text alone.
  const Case cases[] = {
      {"a.b[0]", true, 0, false},  {"a.b[1]", false, 2, false},       {"a.b[2]", false, -2, false},
      {"a.b[3]", false, 0, true},  {"a.b[4]", false, INT32_MAX, false}, {"a.c", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(VJSONValue::GetBoolByPath(root, VString(c.path)), c.truth);
    EXPECT_EQ(VJSONValue::GetLongByPath(root, VString(c.path)), c.number);
    VString text("untouched");
    EXPECT_EQ(VJSONValue::GetStringByPath(root, VString(c.path), text), c.isText);
    EXPECT_EQ(Text(text), c.isText ? "5" : "untouched");
  }
  // A path is resolved from an object; with an array as root even the index of a true element
  // gives false.
  EXPECT_FALSE(VJSONValue::GetBoolByPath(Parse("[true]"), VString("0")));
}

TEST(JSONValue, MakesTypedScalars) {
  VJSONValue date;
  date.SetDate(2024, 5, 1);
  struct Case {
    VJSONValue value;
    ValueKind kind;
    const char* text;
    bool null;
  };
  const Case cases[] = {
      {VJSONValue(true), VK_BOOLEAN, "true", false},
      {VJSONValue(VString("abc")), VK_STRING, "abc", false},
      {VJSONValue(2.5), VK_REAL, "2.5", false},
      {date, VK_TIME, "", false},
      {VJSONValue(JSON_null), VK_STRING, "", true},
      {VJSONValue(JSON_object), VK_STRING, "", true},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    // The caller owns the scalar that CreateVValue returns.
    std::unique_ptr<VValueSingle> scalar(cases[i].value.CreateVValue(false));
    ASSERT_NE(scalar, nullptr);
    EXPECT_EQ(scalar->GetValueInfo()->GetKind(), cases[i].kind) << i;
    EXPECT_EQ(scalar->IsNull(), cases[i].null) << i;
    if (cases[i].kind != VK_TIME && !cases[i].null) {
      VString text;
      scalar->GetString(text);
      EXPECT_EQ(Text(text), cases[i].text) << i;
    }
  }
  // Asked with true, an array gives a text of four units ending in the unit 2, where the table's
  // calls with false give a null string for an object.
  std::unique_ptr<VValueSingle> marker(VJSONValue(JSON_array).CreateVValue(true));
  VString text;
  marker->GetString(text);
  EXPECT_EQ(text.GetLength(), 4);
  EXPECT_EQ(text.GetUniChar(4), 2);
}

}  // namespace
}  // namespace qorv::testing
