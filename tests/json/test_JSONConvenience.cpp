#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JSONTestSupport.h"
#include "json/VJSONAlter.h"
#include "json/VJSONArrayReader.h"
#include "json/VJSONArrayWriter.h"
#include "json/VJSONIter.h"
#include "json/VJSONSingleObjectWriter.h"
#include "values/VBoolean.h"
#include "values/VLong.h"
#include "values/VTime.h"

namespace qorv::testing {
namespace {

TEST(JSONArrayWriter, BuildsArraysAndOpensThemAgain) {
  VJSONArrayWriter writer;
  VString text;
  writer.GetArray(text, true);
  EXPECT_EQ(Text(text), "[]");
  writer.AddLong(1);
  writer.AddBool(false);
  writer.Close();
  writer.GetArray(text, true);
  EXPECT_EQ(Text(text), "[1,false]");
  writer.AddLong(2);
  writer.AddString(VString("a\"b"));
  writer.AddString(static_cast<const char*>(nullptr));
  const int32_t longs[] = {3, 4};
  const char bools[] = {1, 0};
  const double reals[] = {0.5};
  writer.AddLongs(longs, 2);
  writer.AddLongs(nullptr, 5);
  writer.AddBools(bools, 2);
  writer.AddReals(reals, 1);
  writer.AddStrings({VString("x")});
  VJSONArrayWriter inner;
  inner.AddLong(9);
  writer.AddJSONArray(inner);
  writer.GetArray(text, false);
  EXPECT_EQ(Text(text), "[1,false,2,\"a\\\"b\",3,4,true,false,0.5,\"x\",[9]]");
  inner.GetArray(text, true);
  EXPECT_EQ(Text(text), "[]");
  writer.GetArray(text, true);
  EXPECT_EQ(Text(text), "[]");
}

TEST(JSONSingleObjectWriter, WritesNamedMembers) {
  VJSONSingleObjectWriter writer;
  EXPECT_FALSE(writer.AddMember(VString(""), VLong(1)));
  EXPECT_TRUE(writer.AddMember(VString("a"), VLong(1)));
  EXPECT_TRUE(writer.AddMember(VString("b"), VBoolean(1)));
  VString text;
  writer.GetObject(text);
  EXPECT_EQ(Text(text), "{\"a\":1,\"b\":true}");
  EXPECT_TRUE(writer.AddMember(VString("c\"\n"), VString("x")));
  writer.GetObject(text);
  EXPECT_EQ(Text(text), "{\"a\":1,\"b\":true,\"c\\\"\\n\":\"x\"}");
  EXPECT_EQ(Text(Parse(Text(text)).GetObject()->_GetOwnProperties()[2].GetName()), "c\"\n");
}

TEST(JSONArrayReader, ReadsFlatArraysAndKeepsItsFailure) {
  const struct {
    const char* text;
    VError status;
    std::vector<std::string> elements;
  } cases[] = {
      {"[1, \"a\", [2, 3], true]", VE_OK, {"1", "a", "true"}},
      {"  x [ 4 ,5 ] y", VE_OK, {"4", "5"}},
      {"", VE_JSON_IMPORT_FAILED, {}},
      {"[1, 2", VE_JSON_IMPORT_FAILED, {}},
      {"[1, [2, 3]", VE_JSON_IMPORT_FAILED, {}},
      {"no array", VE_JSON_IMPORT_FAILED, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const VJSONArrayReader reader{VString(c.text)};
    VError status = VE_OK;
    EXPECT_EQ(reader.GetCountOfElements(&status), c.elements.size());
    EXPECT_EQ(status, c.status);
    std::vector<VString> strings{VString("kept")};
    EXPECT_EQ(reader.ToArrayString(strings, true), c.status);
    std::vector<std::string> texts;
    for (size_t i = 1; i < strings.size(); ++i) texts.push_back(Text(strings[i]));
    EXPECT_EQ(texts, c.elements);
  }
  const VJSONArrayReader numbers{VString("[1, 2.5, true, \"7\"]")};
  int32_t longs[4] = {};
  double reals[4] = {};
  char bools[4] = {};
  EXPECT_EQ(numbers.ToArrayLong(longs), VE_OK);
  EXPECT_EQ(numbers.ToArrayReal(reals), VE_OK);
  EXPECT_EQ(numbers.ToArrayBool(bools), VE_OK);
  EXPECT_EQ(longs[3], 7);
  EXPECT_EQ(reals[1], 2.5);
  EXPECT_EQ(std::string(bools, 4), std::string("\0\0\1\0", 4));
  const VJSONArrayReader failed{VString("[1")};
  longs[0] = 99;
  EXPECT_EQ(failed.ToArrayLong(longs), VE_JSON_IMPORT_FAILED);
  EXPECT_EQ(longs[0], 99);
}

TEST(JSONAlter, SetsAndRemovesByPath) {
  VJSONValue target(5.0);
  VJSONAlter(target, VString("a.b"), true);
  VJSONAlter(target, VString("n"), 3);
  VJSONAlter(target, VString("s"), "text");
  VJSONArray* list = nullptr;
  VJSONAlter(target, VString("list"), JSON_array, &list);
  ASSERT_NE(list, nullptr);
  list->Push(VJSONValue(1.0));
  VTime time;
  time.FromUTCTime(2024, 5, 1, 10, 20, 30, 0);
  VJSONAlter(target, VString("t"), time);
  EXPECT_EQ(Json(target), "{\"a\":{\"b\":true},\"n\":3,\"s\":\"text\",\"list\":[1],\"t\":\"2024-05-01T10:20:30.000Z\"}");
  VJSONAlter(target, VString("n"));
  EXPECT_FALSE(target.GetObject()->HasOwnProperty(VString("n")));
}

TEST(JSONIter, StepsThroughNamesAndElementRanges) {
  const VJSONValue array = Parse("[0,1,2,3,4]");
  const struct {
    int32_t start;
    int32_t end;
    bool toEnd;
    const char* values;
  } ranges[] = {{-2, 0, true, "34"}, {1, 3, false, "12"}, {0, -1, false, "0123"}, {-9, 2, false, "01"}, {3, 1, false, ""}};
  for (const auto& r : ranges) {
    VRefPtr<VJSONIter> it = AdoptRef(new VJSONIter(array.GetArray(), r.start, r.end, r.toEnd));
    std::string seen;
    for (VJSONValue value; it->NextValue(value);) seen += Json(value);
    EXPECT_EQ(seen, r.values) << r.start << " " << r.end;
  }
  const VJSONValue object = Parse("{\"c\":1,\"a\":2}");
  VRefPtr<VJSONIter> names = AdoptRef(new VJSONIter(object.GetObject(), 0, 0, false));
  std::string seen;
  for (VJSONValue value; names->NextValue(value);) seen += Text(value.GetStringRef());
  EXPECT_EQ(seen, "ca");
}

}  // namespace
}  // namespace qorv::testing
