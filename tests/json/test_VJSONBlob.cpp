// Blobs: immutable bytes in a JSON object of the class "Blob", slices that
// share them, and what the object answers and refuses.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "JSONTestSupport.h"
#include "json/VJSONBlob.h"
#include "json/VJSONCloner.h"
#include "json/VJSONFunctionContext.h"

namespace qorv::testing {
namespace {

// Gives "<no blob>" when the cast yields null, so a comparison can tell a missing blob from an
// empty one, which gives "". The size is passed on, so a zero byte inside a blob would not end the
// string.
std::string BytesOf(const VJSONObject* inObject) {
  const VJSONBlob* blob = VJSONBlob::CastJSONObject(inObject);
  if (blob == nullptr) return "<no blob>";
  return std::string(static_cast<const char*>(blob->GetData()), blob->GetSize());
}

// The value takes over the reference that Create returns, so callers release nothing.
VJSONValue Blob(const std::string& inBytes) {
  VJSONValue value;
  value.AdoptObject(VJSONBlob::Create(inBytes.data(), inBytes.size()));
  return value;
}

// A negative bound has the size added and is then held within the blob: of ten bytes, -3 becomes 7
// and gives "789", -100 stops at 0, and 100 stops at 10. A start past its end, as 4 to 2, gives an
// empty blob and no failure.
TEST(JSONBlob, SlicesShareTheBytesAndCountFromTheEnd) {
  const VJSONValue ten = Blob("0123456789");
  const VJSONBlob* blob = VJSONBlob::CastJSONObject(ten.GetObject());
  ASSERT_NE(blob, nullptr);
  const struct {
    int64_t from;
    int64_t to;
    const char* bytes;
  } cases[] = {
      {-3, 10, "789"}, {4, 2, ""},    {0, 100, "0123456789"}, {-100, 3, "012"},
      {2, -2, "234567"}, {10, 10, ""}, {5, 6, "5"},
  };
  for (const auto& c : cases) {
    VJSONValue slice;
    slice.AdoptObject(blob->CreateSlice(c.from, c.to));
    EXPECT_EQ(BytesOf(slice.GetObject()), c.bytes) << c.from << ", " << c.to;
  }
  // A slice of a slice counts from its own start, over the same bytes.
  VJSONValue middle;
  // These are the bytes "234567", so in the slice below -1 counts from a size of 6: 1 to 5,
  // "3456".
  middle.AdoptObject(blob->CreateSlice(2, 8));
  const VJSONBlob* middleBlob = VJSONBlob::CastJSONObject(middle.GetObject());
  VJSONValue inner;
  inner.AdoptObject(middleBlob->CreateSlice(1, -1));
  EXPECT_EQ(BytesOf(inner.GetObject()), "3456");
  // Comparing addresses shows that nothing was copied: the starts add up, 2 + 1 = 3 bytes into the
  // first blob.
  EXPECT_EQ(static_cast<const char*>(VJSONBlob::CastJSONObject(inner.GetObject())->GetData()),
            static_cast<const char*>(blob->GetData()) + 3);
  // Blobs over one buffer may go on another thread.
  std::thread([held = inner]() {}).join();
  // The thread's copy of the value is gone by now, and the bytes must outlast it for the holder
  // here.
  EXPECT_EQ(BytesOf(inner.GetObject()), "3456");
}

TEST(JSONBlob, AnswersItsSizeAndBytesAndRefusesChanges) {
  const VJSONValue blob = Blob("ab\xff");
  VJSONObject* object = blob.GetObject();
  EXPECT_EQ(object->GetProperty(VString("size")).GetNumber(), 3);
  EJSONStatus status = eJSON_NotHandled;
  EXPECT_EQ(object->GetCountPropertiesByIndex(&status), 3u);
  // The byte 0xFF must read as 255; read through a signed char it would be -1.
  EXPECT_EQ(object->GetPropertyByIndex(2, &status).GetNumber(), 255);
  {
    ErrorCatcher errors;
    // Index 3 is one past the end. The undefined value alone would not show a failure, hence the
    // status and the error.
    EXPECT_TRUE(object->GetPropertyByIndex(3, &status).IsUndefined());
    EXPECT_EQ(status, eJSON_Failed);
    EXPECT_EQ(errors.Last(), VE_JSON_INDEX_OUT_OF_RANGE);
  }
  {
    ErrorCatcher errors;
    // Both a name the blob answers itself and a name it does not have are refused.
    EXPECT_FALSE(object->SetProperty(VString("size"), VJSONValue(1.0)));
    EXPECT_FALSE(object->SetProperty(VString("other"), VJSONValue(1.0)));
    EXPECT_EQ(errors.Last(), VE_JSON_READ_ONLY);
  }
  VString text;
  object->GetDescription(text);
  EXPECT_EQ(Text(text), "3 bytes");
  // The temporary value keeps its object alive until the end of the statement, so the bare pointer
  // holds for this call.
  Blob("").GetObject()->GetDescription(text);
  EXPECT_EQ(Text(text), "0 bytes");
  EXPECT_EQ(Blob("").GetProperty(VString("size")).GetNumber(), 0);
  VString name;
  object->GetClassName(name);
  EXPECT_EQ(Text(name), "Blob");
  // A copy of a blob is the blob itself.
  VJSONCloner cloner(VJSONCloner::kCopyAll);
  VJSONValue copy;
  EXPECT_EQ(object->Clone(copy, cloner), VE_OK);
  EXPECT_EQ(copy.GetObject(), object);
}

TEST(JSONBlob, IsMadeAndSlicedThroughItsClass) {
  VJSONObject* blobClass = VJSONBlob::GetClass();
  ASSERT_NE(blobClass, nullptr);
  // GetClassObject hands out a reference that the caller owns, hence AdoptRef.
  VRefPtr<VJSONObject> listed = AdoptRef(VJSONClassStore::GetProcessStore()->GetClassObject(VString("Blob")));
  EXPECT_EQ(listed.Get(), blobClass);
  const VJSONValue source = Blob("hello");
  const struct {
    const char* name;
    std::vector<VJSONValue> parameters;
    const char* bytes;
    VError error;
  } cases[] = {
      {"no parameter", {}, "", VE_OK},
      {"a blob", {source}, "hello", VE_OK},
      {"two", {source, source}, "<no blob>", VE_JSON_WRONG_PARAM_COUNT},
  };
  for (const auto& c : cases) {
    // The context wants a vector it may change, and the table is const.
    std::vector<VJSONValue> parameters = c.parameters;
    VJSONFunctionContext context(nullptr, nullptr, &parameters, nullptr, nullptr);
    ErrorCatcher errors;
    VJSONValue made;
    made.AdoptObject(VJSONBlob::do_instantiate(blobClass, &context));
    // No parameter makes an empty blob, while two make none at all, so the expected texts "" and
    // "<no blob>" must stay distinct.
    EXPECT_EQ(BytesOf(made.GetObject()), c.bytes) << c.name;
    EXPECT_EQ(errors.Last(), c.error) << c.name;
  }
  // "slice" found through the class, called on the blob.
  VJSONObject* slice = source.GetObject()->GetProperty(VString("slice")).GetObject();
  ASSERT_NE(slice, nullptr);
  // On "hello" this is 1 to 5 - 1 = 4, "ell"; without arguments the slice below covers the whole
  // blob.
  std::vector<VJSONValue> arguments = {VJSONValue(1.0), VJSONValue(-1.0)};
  VJSONValue result;
  EXPECT_EQ(slice->CallAsFunction(source.GetObject(), nullptr, &arguments, result), eJSON_Handled);
  EXPECT_EQ(BytesOf(result.GetObject()), "ell");
  EXPECT_EQ(slice->CallAsFunction(source.GetObject(), nullptr, nullptr, result), eJSON_Handled);
  EXPECT_EQ(BytesOf(result.GetObject()), "hello");
  VJSONValue plain(JSON_object);
  // The function works on the object it is called on, so one that is no blob makes it fail.
  EXPECT_EQ(slice->CallAsFunction(plain.GetObject(), nullptr, nullptr, result), eJSON_Failed);
}

}  // namespace
}  // namespace qorv::testing
