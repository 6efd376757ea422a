// The binary form of JSON values: its exact bytes, what it keeps that text
// cannot, the factory of native payloads, and data it must refuse.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator, whose header not every compiler ships.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "JSONTestSupport.h"
#include "json/VJSONBinaryImporter.h"
#include "json/VJSONBinaryWriter.h"
#include "json/VJSONBlob.h"
#include "json/VJSONClass.h"
#include "json/VJSONObjectFactory.h"
#include "values/VValueBag.h"
#include "values/VTime.h"

namespace qorv::testing {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Write(const VJSONValue& inValue, VError* outError = nullptr) {
  VJSONBinaryWriter writer(64);
  VJSONBinaryWriter::Buffer buffer;
  ErrorCatcher errors;
  const VError error = writer.StreamValue(inValue, buffer);
  if (outError != nullptr)
    *outError = error;
  else
    EXPECT_EQ(error, VE_OK);
  const auto* data = static_cast<const uint8_t*>(buffer.GetDataPtr());
  return Bytes(data, data + buffer.GetDataSize());
}

VError Read(const Bytes& inBytes, VJSONValue& outValue) {
  ErrorCatcher errors;
  VJSONBinaryImporter reader(inBytes.data(), inBytes.size());
  return reader.GetValue(outValue);
}

VJSONValue ReadBack(const Bytes& inBytes) {
  VJSONValue value;
  EXPECT_EQ(Read(inBytes, value), VE_OK);
  return value;
}

// Units of an ASCII text, little-endian.
Bytes Units(const std::string& inText) {
  Bytes bytes;
  for (char c : inText) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(0);
  }
  return bytes;
}

Bytes operator+(Bytes inFirst, const Bytes& inSecond) {
  inFirst.insert(inFirst.end(), inSecond.begin(), inSecond.end());
  return inFirst;
}

TEST(JSONBinary, WritesTheFormByteForByte) {
  ArrayRef one = NewArray();
  one->Push(VJSONValue(1.0));
  VJSONValue twice(JSON_array);
  twice.GetArray()->Push(VJSONValue(one.Get()));
  twice.GetArray()->Push(VJSONValue(one.Get()));
  ObjectRef self = NewObject();
  self->SetProperty(VString("self"), VJSONValue(self.Get()));
  ObjectRef escaped = NewObject();
  ObjectRef inner = NewObject();
  escaped->SetProperty(VString("a/b~"), VJSONValue(inner.Get()));
  escaped->SetProperty(VString("again"), VJSONValue(inner.Get()));
  const struct {
    const char* name;
    VJSONValue value;
    Bytes bytes;
  } cases[] = {
      {"string", VJSONValue(VString("ab")), Bytes{3, 2, 0, 0, 0} + Units("ab")},
      {"empty object", VJSONValue(JSON_object), Bytes{5, 0xFF, 0xFF}},
      {"object", Parse("{\"x\":null}"), Bytes{5, 1, 0} + Units("x") + Bytes{0, 0xFF, 0xFF}},
      {"array met twice", twice,
       Bytes{6, 2, 0, 0, 0, 6, 1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0xFF, 3, 0, 0, 0} + Units("#/0")},
      {"object in itself", VJSONValue(self.Get()),
       Bytes{5, 4, 0} + Units("self") + Bytes{0xFF, 1, 0, 0, 0} + Units("#") + Bytes{0xFF, 0xFF}},
      {"escaped path", VJSONValue(escaped.Get()),
       Bytes{5, 4, 0} + Units("a/b~") + Bytes{5, 0xFF, 0xFF, 5, 0} + Units("again") + Bytes{0xFF, 8, 0, 0, 0} +
           Units("#/a~1b~0") + Bytes{0xFF, 0xFF}},
      {"undefined", VJSONValue(), Bytes{7}},
  };
  for (const auto& c : cases) EXPECT_EQ(Write(c.value), c.bytes) << c.name;
}

TEST(JSONBinary, KeepsWhatTextCannot) {
  // Dates, undefined elements, containers met twice and cycles come back as
  // they were: shared containers shared, cycles closed.
  VJSONValue root = Parse("{\"list\":[1,\"two\",true,null,{\"deep\":[[],{}]}],\"n\":-0.5}");
  VJSONValue date;
  date.SetDate(2024, 2, 29);
  root.GetObject()->SetProperty(VString("date"), date);
  root.GetProperty(VString("list")).GetArray()->Push(VJSONValue());
  VJSONValue shared = Parse("{\"s\":1}");
  root.GetObject()->SetProperty(VString("first"), shared);
  root.GetObject()->SetProperty(VString("second"), shared);
  root.GetObject()->SetProperty(VString("me"), root);

  const VJSONValue back = ReadBack(Write(root));
  const VJSONObject* object = back.GetObject();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(Json(back.GetProperty(VString("list"))), "[1,\"two\",true,null,{\"deep\":[[],{}]},null]");
  EXPECT_TRUE(back.GetProperty(VString("list")).GetArray()->GetAt(5).IsUndefined());
  EXPECT_EQ(back.GetProperty(VString("n")).GetNumber(), -0.5);
  short year, month, day;
  EXPECT_TRUE(back.GetProperty(VString("date")).GetDate(&year, &month, &day));
  EXPECT_EQ(year * 10000 + month * 100 + day, 20240229);
  EXPECT_EQ(back.GetProperty(VString("first")).GetObject(), back.GetProperty(VString("second")).GetObject());
  EXPECT_EQ(back.GetProperty(VString("me")).GetObject(), object);
}

TEST(JSONBinary, KeepsTheClassOfAnObject) {
  VJSONClassStore* store = VJSONClassStore::InitProcessStore();
  ASSERT_NE(store, nullptr);
  VRefPtr<VJSONObject> classObject = AdoptRef(store->AddClass(VString("Point"), {}, nullptr, nullptr, nullptr, 0));
  ASSERT_NE(classObject, nullptr);
  VJSONValue point;
  point.AdoptObject(new VJSONObject(classObject.Get()));
  point.GetObject()->SetProperty(VString("x"), VJSONValue(2.0));
  const Bytes bytes = Write(point);
  // FD FF, '****', the size, the owner (empty for a class added by name,
  // which the reader takes for the process store) and "Point".
  const Bytes tail = Bytes{0xFD, 0xFF, 0x2A, 0x2A, 0x2A, 0x2A, 14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0} + Units("Point");
  ASSERT_GE(bytes.size(), tail.size());
  EXPECT_EQ(Bytes(bytes.end() - static_cast<ptrdiff_t>(tail.size()), bytes.end()), tail);
  const VJSONValue back = ReadBack(bytes);
  ASSERT_NE(back.GetObject(), nullptr);
  EXPECT_TRUE(back.GetObject()->IsInstanceOf(classObject.Get()));
  EXPECT_EQ(back.GetProperty(VString("x")).GetNumber(), 2);
  // A class the store does not know leaves a plain object.
  Bytes unknown = bytes;
  unknown[unknown.size() - 2] = 'X';
  const VJSONValue plain = ReadBack(unknown);
  EXPECT_FALSE(plain.GetObject()->IsInstanceOf(classObject.Get()));
  EXPECT_EQ(plain.GetProperty(VString("x")).GetNumber(), 2);
}

TEST(JSONBinary, RebuildsNativePayloadsThroughTheFactory) {
  VJSONValue blob;
  blob.AdoptObject(VJSONBlob::Create("hello", 5));
  const Bytes bytes = Write(blob);
  EXPECT_EQ(bytes, (Bytes{5, 0xFD, 0xFF, 0x62, 0x6C, 0x42, 0x4A, 5, 0, 0, 0, 0, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'}));
  const VJSONValue back = ReadBack(bytes);
  const VJSONBlob* read = VJSONBlob::CastJSONObject(back.GetObject());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(read->GetData()), read->GetSize()), "hello");
  VString className;
  back.GetObject()->GetClassName(className);
  EXPECT_EQ(Text(className), "Blob");

  // A signature nobody registered: a plain object, its payload skipped.
  constexpr uint32_t kOther = 0x54455354;  // 'TEST'
  const Bytes other = Bytes{5, 1, 0} + Units("k") + Bytes{2, 0xFD, 0xFF, 0x54, 0x53, 0x45, 0x54, 2, 0, 0, 0, 0, 0, 0, 0, 7, 9, 2};
  VJSONValue value;
  EXPECT_EQ(Read(other, value), VE_OK);
  EXPECT_EQ(Json(value), "{\"k\":true}");
  EXPECT_EQ(value.GetObject()->GetImplementation(), nullptr);
  // Registered, it makes the object's implementation from the payload.
  static Bytes sSeen;
  VJSONObjectFactory* factory = VJSONObjectFactory::Get();
  factory->RegisterSignature(kOther, [](VJSONObject*, uint32_t, const void* inPayload, size_t inSize,
                                        VRefPtr<VJSONObject>&, VError*) -> IJSONObject* {
    const auto* bytes = static_cast<const uint8_t*>(inPayload);
    sSeen.assign(bytes, bytes + inSize);
    return new VJSONBlob(nullptr, 0, 0);
  });
  EXPECT_TRUE(factory->IsSignatureSupported(kOther));
  EXPECT_EQ(Read(other, value), VE_OK);
  EXPECT_EQ(sSeen, (Bytes{7, 9}));
  EXPECT_NE(VJSONBlob::CastJSONObject(value.GetObject()), nullptr);
  factory->UnRegisterSignature(kOther);
  EXPECT_FALSE(factory->IsSignatureSupported(kOther));
}

TEST(JSONBinary, RefusesDataThatLiesOrEndsTooSoon) {
  const Bytes string = Bytes{3, 2, 0, 0, 0} + Units("ab");
  Bytes deep;
  for (int i = 0; i < 100000; ++i) deep.insert(deep.end(), {6, 1, 0, 0, 0});
  const struct {
    const char* name;
    Bytes bytes;
    VError error;
  } cases[] = {
      {"string longer than the data", Bytes{3, 9, 0, 0, 0} + Units("abcdefgh"), VE_STREAM_EOF},
      {"string count beyond any data", Bytes{3, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0}, VE_STREAM_EOF},
      {"number cut short", Bytes{4, 0, 0, 0, 0, 0, 0xF0}, VE_STREAM_EOF},
      {"date cut short", Bytes{8, 1, 2, 3}, VE_STREAM_EOF},
      {"date no calendar holds", Bytes{8, 0, 1, 0, 0, 0, 0, 0, 0}, VE_STREAM_BAD_DATA},
      {"array count beyond the data", Bytes{6, 0xF0, 0xFF, 0xFF, 0xFF, 0}, VE_STREAM_EOF},
      {"object without its end", Bytes{5, 1, 0} + Units("a") + Bytes{2}, VE_STREAM_EOF},
      {"payload size beyond the data", Bytes{5, 0xFD, 0xFF, 1, 2, 3, 4, 0xFF, 0, 0, 0, 0, 0, 0, 0}, VE_STREAM_EOF},
      {"unknown tag cut short", Bytes{0x20, 9, 0, 0, 0, 1}, VE_STREAM_EOF},
      {"nesting past the bound", deep, VE_JSON_TOO_DEEP},
      {"reference to a later element", Bytes{6, 2, 0, 0, 0, 0xFF, 3, 0, 0, 0} + Units("#/1") + Bytes{6, 0, 0, 0, 0},
       VE_JSON_POINTER_NOT_FOUND},
      {"reference to its own place", Bytes{5, 1, 0} + Units("a") + Bytes{0xFF, 3, 0, 0, 0} + Units("#/a") + Bytes{0xFF, 0xFF},
       VE_JSON_POINTER_NOT_FOUND},
      {"reference to a number", Bytes{6, 2, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 3, 0, 0, 0} + Units("#/0"),
       VE_JSON_POINTER_NOT_FOUND},
      {"reference at the top", Bytes{0xFF, 1, 0, 0, 0} + Units("#"), VE_JSON_POINTER_NOT_FOUND},
  };
  for (const auto& c : cases) {
    VJSONValue value;
    EXPECT_EQ(Read(c.bytes, value), c.error) << c.name;
  }
  // Every cut of a whole form fails cleanly, and the whole form reads.
  VJSONValue root = Parse("{\"a\":[1,\"x\",{\"b\":null}],\"c\":{}}");
  root.GetObject()->SetProperty(VString("again"), root.GetProperty(VString("a")));
  const Bytes whole = Write(root);
  for (size_t size = 1; size < whole.size(); ++size) {
    VJSONValue value;
    EXPECT_EQ(Read(Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(size)), value), VE_STREAM_EOF) << size;
  }
  EXPECT_EQ(Json(ReadBack(whole)), Json(root));
  // Tags of a later form are skipped with their size; no data is undefined.
  EXPECT_EQ(Json(ReadBack(Bytes{6, 2, 0, 0, 0, 0x20, 6, 0, 0, 0, 1, 2, 2})), "[null,true]");
  EXPECT_TRUE(ReadBack(Bytes{}).IsUndefined());
  EXPECT_EQ(Json(ReadBack(string)), "\"ab\"");
}

TEST(JSONBinary, FreesContainersSharedThroughReferencesOnce) {
  // An array held by the root, then by later arrays through references:
  // dropping the value freed one of those arrays twice.
  const Bytes toFirst = Bytes{0xFF, 3, 0, 0, 0} + Units("#/0");
  const Bytes shared = Bytes{6, 3, 0, 0, 0, 6, 0, 0, 0, 0, 6, 1, 0, 0, 0} + toFirst + Bytes{6, 2, 0, 0, 0} + toFirst + toFirst;
  {
    const VJSONValue back = ReadBack(shared);
    const VJSONArray* root = back.GetArray();
    ASSERT_NE(root, nullptr);
    const VJSONArray* first = root->GetAt(0).GetArray();
    EXPECT_EQ(root->GetAt(1).GetArray()->GetAt(0).GetArray(), first);
    EXPECT_EQ(root->GetAt(2).GetArray()->GetAt(1).GetArray(), first);
    EXPECT_EQ(Write(back), shared);
  }
  // A cycle through arrays read before it: [[[#/0]]].
  const Bytes cycle = Bytes{6, 1, 0, 0, 0, 6, 1, 0, 0, 0, 6, 1, 0, 0, 0} + toFirst;
  {
    const VJSONValue back = ReadBack(cycle);
    const VJSONArray* first = back.GetArray()->GetAt(0).GetArray();
    EXPECT_EQ(first->GetAt(0).GetArray()->GetAt(0).GetArray(), first);
    EXPECT_EQ(Write(back), cycle);
  }
  // The same cut short, as the fuzzer found it: the part read is freed once.
  const Bytes cut = Bytes{6, 0x16, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 6, 2, 0, 0, 0} + Bytes{0xFF, 3, 0, 0, 0} +
                    Units("#/5") + Bytes{0, 6, 0x0A, 0, 0, 0, 0, 0} + Bytes{0xFF, 3, 0, 0, 0} + Units("#/5") +
                    Bytes{0xFF, 3, 0, 0, 0} + Units("#/5");
  VJSONValue value;
  EXPECT_EQ(Read(cut, value), VE_STREAM_EOF);
}

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(JSONBinary, CountsOfNestedArraysShareTheBytesLeft) {
  // Each array claims every byte after its count: alone each claim fits,
  // together they would size 500 arrays of 128K slots (a gigabyte) before
  // the data runs out.
  constexpr size_t kLevels = 500;
  constexpr size_t kPadding = 128 * 1024;
  Bytes bytes;
  for (size_t level = 0; level < kLevels; ++level) {
    const auto rest = static_cast<uint32_t>((kLevels - level - 1) * 5 + kPadding);
    bytes.insert(bytes.end(), {6, static_cast<uint8_t>(rest), static_cast<uint8_t>(rest >> 8),
                               static_cast<uint8_t>(rest >> 16), static_cast<uint8_t>(rest >> 24)});
  }
  bytes.resize(bytes.size() + kPadding, JSON_null);
  const long before = PeakKilobytes();
  VJSONValue value;
  EXPECT_EQ(Read(bytes, value), VE_STREAM_EOF);
  EXPECT_LT(PeakKilobytes() - before, 256 * 1024);
  // The same counts, each leaving room for the others, read whole.
  Bytes honest;
  for (size_t level = 0; level < kLevels; ++level) honest.insert(honest.end(), {6, static_cast<uint8_t>(level + 1 < kLevels ? 2 : 0), 0, 0, 0});
  honest.resize(honest.size() + kLevels - 1, JSON_true);
  ASSERT_EQ(Read(honest, value), VE_OK);
  EXPECT_EQ(value.GetArray()->GetAt(1).GetBool(), true);
}

namespace {

// The bytes the allocator holds for the program now.
size_t HeldBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace

// What a form holds stays within the reader's bound of its size. Items
// dear for their bytes read whole, a million of them: empty objects (3
// bytes, some 180 in memory), objects holding a null under a one-unit name,
// nulls (1 byte in a slot of 16). Objects of 8 bytes each holding an empty
// object under an empty name pass the bound: refused, holding no more than
// it on the way.
TEST(JSONBinary, HoldsNoMoreThanItsBoundOfTheDataSize) {
  struct Case {
    const char* fName;
    Bytes fItem;
    uint32_t fCount;
    VError fResult;
  };
  const Case cases[] = {
      {"empty objects", {JSON_object, 0xFF, 0xFF}, 1000000, VE_OK},
      {"objects holding a null", {JSON_object, 1, 0, 'a', 0, JSON_null, 0xFF, 0xFF}, 300000, VE_OK},
      {"nulls", {JSON_null}, 1000000, VE_OK},
      {"numbers", {JSON_number, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, 300000, VE_OK},
      {"objects holding an empty object", {JSON_object, 0, 0, JSON_object, 0xFF, 0xFF, 0xFF, 0xFF}, 300000,
       VE_NOT_ENOUGH_MEMORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Bytes form{6};
    for (int shift = 0; shift < 32; shift += 8) form.push_back(static_cast<uint8_t>(c.fCount >> shift));
    for (uint32_t i = 0; i < c.fCount; ++i) form.insert(form.end(), c.fItem.begin(), c.fItem.end());
    const size_t bound = form.size() * VJSONBinaryImporter::kBytesPerDataByte;
    const size_t before = HeldBytes();
    VJSONValue value;
    EXPECT_EQ(Read(form, value), c.fResult);
    EXPECT_LT(HeldBytes() - before, bound);
    ASSERT_TRUE(value.IsArray());
    if (c.fResult == VE_OK) {
      EXPECT_EQ(value.GetArray()->GetCount(), c.fCount);
    }
  }
}

TEST(JSONBinary, RefusesWhatItCannotWrite) {
  VJSONValue deep(JSON_object);
  VJSONValue at = deep;
  for (int i = 0; i < kJSONMaxNestingDepth + 1; ++i) {
    VJSONValue child(JSON_object);
    at.GetObject()->SetProperty(VString("a"), child);
    at = child;
  }
  VError error = VE_OK;
  Write(deep, &error);
  EXPECT_EQ(error, VE_JSON_TOO_DEEP);
  // An implementation that stands for a new object of its kind each time.
  struct Forwarder : IJSONObject {
    void IJSON_GetValueToWriteToBuffer(VJSONValue& ioValue) override {
      auto* next = new Forwarder;
      ioValue.AdoptObject(new VJSONObject(nullptr, next));
      next->Release();
    }
  };
  auto* forwarder = new Forwarder;
  VJSONValue endless;
  endless.AdoptObject(new VJSONObject(nullptr, forwarder));
  forwarder->Release();
  Write(endless, &error);
  EXPECT_EQ(error, VE_JSON_TOO_DEEP);
  VJSONValue longName(JSON_object);
  longName.GetObject()->SetProperty(VString(std::string(32768, 'n').c_str()), VJSONValue(true));
  Write(longName, &error);
  EXPECT_EQ(error, VE_INVALID_PARAMETER);
}

// A value read is another task's to use as soon as the reader hands it
// out, while the reader lives on: that task copies and drops the names of
// its members as the reader goes away, and each name keeps its exact count.
TEST(JSONBinary, HandsOutValuesWhoseNamesOtherTasksMayCount) {
  const Bytes bytes = Write(Parse("{\"name\":1,\"other\":[{\"name\":2}]}"));
  for (int round = 0; round < 2000; ++round) {
    auto* reader = new VJSONBinaryImporter(bytes.data(), bytes.size());
    VJSONValue value;
    ASSERT_EQ(reader->GetValue(value), VE_OK);
    const VJSONObject::Property& member = value.GetObject()->_GetOwnProperties()[0];
    std::atomic<int> stage{0};
    std::thread user([&] {
      stage = 1;
      while (stage.load() == 1) {
        const VString copy = member.GetName();
        ASSERT_EQ(copy.GetLength(), 4);
      }
    });
    while (stage.load() == 0) std::this_thread::yield();
    delete reader;
    stage = 2;
    user.join();
    // Held by this member and by the one nested inside.
    ASSERT_EQ(*VJSONValue::SharedTextCount(member.fName), 2u) << "round " << round;
  }
}

TEST(JSONBinary, TravelsInTextAsACarrier) {
  // What text refuses (a cycle, a blob) is written as the carrier and read
  // back as the value; a carrier that does not read is the importer's error.
  VJSONValue cyclic = Parse("{\"name\":\"loop\"}");
  cyclic.GetObject()->SetProperty(VString("me"), cyclic);
  VString text;
  EXPECT_EQ(cyclic.Stringify(text, 0x801), VE_OK);
  EXPECT_TRUE(Text(text).rfind("{\"__PRIVATE_BINARY_OBJECT\":\"", 0) == 0) << Text(text);
  const VJSONValue back = Parse(Text(text));
  ASSERT_NE(back.GetObject(), nullptr);
  EXPECT_EQ(back.GetProperty(VString("me")).GetObject(), back.GetObject());
  EXPECT_EQ(Text(back.GetProperty(VString("name")).GetStringRef()), "loop");

  VJSONValue blob;
  blob.AdoptObject(VJSONBlob::Create("xyz", 3));
  EXPECT_EQ(blob.Stringify(text, 0x801), VE_OK);
  const VJSONValue readBlob = Parse(Text(text));
  const VJSONBlob* read = VJSONBlob::CastJSONObject(readBlob.GetObject());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetSize(), 3u);

  EXPECT_EQ(Json(Parse("{\"__PRIVATE_BINARY_OBJECT\":\"AwIAAABhAGIA\"}")), "\"ab\"");
  VError error = VE_OK;
  // A string announcing 9 units with 2 there.
  Parse("{\"__PRIVATE_BINARY_OBJECT\":\"AwkAAABhAGIA\"}", 0, &error);
  EXPECT_EQ(error, VE_STREAM_EOF);

  // Read into a value bag, the carrier ({"k":true} here) gives the bag its
  // contents; one that ends too soon is the reading's error.
  VValueBag bag;
  EXPECT_EQ(bag.FromJSONString(VString("{\"a\":{\"__PRIVATE_BINARY_OBJECT\":\"BQEAawAC//8=\"}}")), VE_OK);
  VString bagText;
  bag.GetJSONString(bagText);
  EXPECT_EQ(Text(bagText), "{\"a\":{\"k\":true}}");
  ErrorCatcher errors;
  VValueBag cut;
  EXPECT_EQ(cut.FromJSONString(VString("{\"a\":{\"__PRIVATE_BINARY_OBJECT\":\"BQEAawADCQAAAA==\"}}")), VE_STREAM_EOF);
}

}  // namespace
}  // namespace qorv::testing
