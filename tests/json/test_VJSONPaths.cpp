/*
 * Runs property paths such as "a.b[2].c" through VJSONObject: first the splitting of the text by
 * ExtractPath, then the writes, reads and change stamps that follow a path into nested objects and
 * arrays. Tables of cases hold the inputs and the expected outcomes. Within a test the reads rely
 * on the tree left by the writes before them, so the order of the calls matters. An ErrorCatcher
 * set up before a call collects the codes it raises for comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JSONTestSupport.h"

namespace qorv::testing {
namespace {

TEST(JSONPaths, SplitsPathsIntoNamesAndIndexes) {
  const struct {
    const char* path;
    // An index comes out as plain text without its brackets, "2" for "[2]", and blanks around a
    // name are dropped.
    std::vector<std::string> parts;  // those read, also before an error
    VError error;
  } cases[] = {
      {"a.b[2].c", {"a", "b", "2", "c"}, VE_OK},
      {" a . b ", {"a", "b"}, VE_OK},
      {"list[0][1]", {"list", "0", "1"}, VE_OK},
      {"a..b", {"a", ""}, VE_JSON_PATH_EMPTY_PART},
      {"a[]", {"a", ""}, VE_JSON_PATH_EMPTY_PART},
      {"", {""}, VE_JSON_PATH_EMPTY_PART},
      {"a[1", {"a", "1"}, VE_JSON_PATH_BRACKET_NOT_CLOSED},
      {"a.[0]", {"a", ""}, VE_JSON_PATH_EMPTY_PART},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<VString> parts;
    ErrorCatcher errors;
    EXPECT_EQ(VJSONObject::ExtractPath(VString(c.path), parts), c.error);
    std::vector<std::string> texts;
    for (const VString& part : parts) texts.push_back(Text(part));
    EXPECT_EQ(texts, c.parts);
    // A good path raises nothing. A bad one raises exactly one error, the same as the code
    // returned.
    EXPECT_EQ(errors.Codes(), c.error == VE_OK ? std::vector<VError>{} : std::vector<VError>{c.error});
  }
}

TEST(JSONPaths, ReadsAndWritesThroughObjectsAndArrays) {
  ObjectRef root = NewObject();
  // Missing containers are made on the way: x as an object, list as an array because an index
  // follows. Index 2 counts from zero, so two nulls fill the places before it.
  EXPECT_TRUE(root->SetPropertyWithPath(VString("x.list[2].name"), VJSONValue(VString("n"))));
  EXPECT_EQ(Json(VJSONValue(root.Get())), "{\"x\":{\"list\":[null,null,{\"name\":\"n\"}]}}");
  EXPECT_TRUE(root->SetPropertyWithPath(VString("x.list[0]"), VJSONValue(1.0)));
  // Reports success, yet the length read below is still 3: a negative index does not lengthen the
  // array.
  EXPECT_TRUE(root->SetPropertyWithPath(VString("x.list[-1].y"), VJSONValue(1.0)));
  const struct {
    const char* path;
    const char* value;
  } reads[] = {
      {"x.list.length", "3"}, {"x.list.LENGTH", "3"}, {"x.list[2].name", "\"n\""}, {"x.list.7", "undefined"},
      {"x.list[-1]", "undefined"}, {"x.list[0].y", "undefined"}, {"x.nothing.deeper", "undefined"},
  };
  for (const auto& r : reads) {
    const VJSONValue value = root->GetPropertyWithPath(VString(r.path));
    EXPECT_EQ(value.IsUndefined() ? std::string("undefined") : Json(value), r.value) << r.path;
  }
  // A path without parts leads nowhere further and gives the object itself.
  EXPECT_EQ(root->GetPropertyWithPath(std::vector<VString>{}).GetObject(), root.Get());
}

TEST(JSONPaths, RefusesToEnterWhatIsNoContainer) {
  const VJSONValue root = Parse("{\"n\":5}");
  const struct {
    const char* path;
    VError error;
    const char* previous;
  } cases[] = {
      {"n.k", VE_JSON_PATH_NAME_ON_NON_OBJECT, "n"},
      {"n.0", VE_JSON_PATH_INDEX_ON_NON_ARRAY, "n"},
  };
  for (const auto& c : cases) {
    ErrorCatcher errors;
    EXPECT_FALSE(root.GetObject()->SetPropertyWithPath(VString(c.path), VJSONValue(true)));
    EXPECT_EQ(errors.Codes(), std::vector<VError>{c.error});
    // The parameter p1 names the part that could not be entered, here n, which holds the number 5.
    EXPECT_EQ(errors.Parameter(c.error, "p1"), c.previous);
  }
  EXPECT_EQ(Json(root), "{\"n\":5}");
  // A path cannot make an array grow without bound.
  ErrorCatcher errors;
  EXPECT_FALSE(root.GetObject()->SetPropertyWithPath(VString("big[999999999]"), VJSONValue(true)));
  // The array is made before its index is refused, so an empty one stays in the object. The check
  // after this therefore reads a alone.
  EXPECT_EQ(root.GetProperty(VString("big")).GetArray()->GetCount(), 0u);
  EXPECT_TRUE(root.GetObject()->SetPropertiesWithPaths({{VString("a.b"), VJSONValue(1.0)}, {VString("c"), VJSONValue(2.0)}}));
  EXPECT_EQ(Json(root.GetProperty(VString("a"))), "{\"b\":1}");
}

TEST(JSONPaths, ReadsAndTouchesStamps) {
  const VJSONValue root = Parse("{\"a\":{\"b\":1},\"list\":[1,2,3]}");
  VJSONObject* object = root.GetObject();
  EXPECT_EQ(object->GetPropertyStampWithPath(VString("list.length")), 3u);
  // Zero means that nothing was found at the path, which is why the loop below first requires a
  // stamp other than zero.
  EXPECT_EQ(object->GetPropertyStampWithPath(VString("nothing")), 0u);
  for (const char* path : {"a", "a.b", "list.1"}) {
    const uint32_t before = object->GetPropertyStampWithPath(VString(path));
    EXPECT_NE(before, 0u) << path;
    object->TouchPropertyStampWithPath(VString(path));
    EXPECT_NE(object->GetPropertyStampWithPath(VString(path)), before) << path;
  }
  // A stamp object counts the changes of the objects that share it.
  VRefPtr<VJSONStamp> stamp = AdoptRef(new VJSONStamp);
  // Counting starts here, so the touches in the loop above are not included. One set, one removal
  // and one touch make 3.
  object->SetJSONStamp(stamp.Get());
  object->SetProperty(VString("c"), VJSONValue(1.0));
  object->RemoveProperty(VString("c"));
  object->TouchPropertyStamp(VString("a"));
  EXPECT_EQ(stamp->GetCount(), 3u);
}

}  // namespace
}  // namespace qorv::testing
