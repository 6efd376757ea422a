#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "BagTestSupport.h"
#include "app/VProcess.h"
#include "runtime/VErrorContext.h"
#include "tests/runtime/TestProcess.h"
#include "values/VArrayValue.h"

using namespace qorv;
using namespace qorv::testing;

namespace {

constexpr StPackedDictionaryKey kChild = StaticKey("child");

// Stream bytes written by hand, in the processor's order.
class ByteWriter {
 public:
  ByteWriter& U8(uint8_t inValue) {
    fBytes.push_back(inValue);
    return *this;
  }
  ByteWriter& U16(uint16_t inValue) { return Raw(&inValue, 2); }
  ByteWriter& U32(uint32_t inValue) { return Raw(&inValue, 4); }
  ByteWriter& Text(const char* inText) { return Raw(inText, std::strlen(inText)); }
  ByteWriter& Raw(const void* inData, size_t inSize) {
    const uint8_t* data = static_cast<const uint8_t*>(inData);
    fBytes.insert(fBytes.end(), data, data + inSize);
    return *this;
  }
  ByteWriter& Header() { return U32(Tag("VBAG")).U16(1).U16(0); }
  // One attribute "a": a key section without index.
  ByteWriter& KeyA() { return U32(1).U32(2).U8(1).Text("a").U8(0); }
  // A bag's flags and one element "c" announcing a list of inCount bags,
  // which follow: 16 bytes.
  ByteWriter& ListOfC(uint32_t inCount) { return U8(2).U32(1).U32(2).U8(1).Text("c").U8(0).U32(inCount); }
  const Bytes& Get() const { return fBytes; }

 private:
  Bytes fBytes;
};

std::string BagText(const VValueBag& inBag) { return Describe(inBag); }

// Lists nested inLevels deep, each announcing as many bags as there are
// bytes after its count; the innermost bag's key bytes run past the data,
// which ends with inPadding zero bytes.
Bytes NestedListsCountingTheRest(uint32_t inLevels, uint32_t inPadding) {
  ByteWriter writer;
  writer.Header();
  for (uint32_t i = 0; i < inLevels; ++i) writer.ListOfC((inLevels - i - 1) * 16 + 9 + inPadding);
  Bytes bytes = writer.U8(1).U32(1).U32(0x7FFFFFF0).Get();
  bytes.resize(bytes.size() + inPadding, 0);
  return bytes;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));

std::atomic<bool> sWatching{false};
std::atomic<size_t> sLargest{0};

void OnMalloc(const volatile void*, size_t inSize) {
  if (!sWatching.load(std::memory_order_relaxed)) return;
  size_t seen = sLargest.load(std::memory_order_relaxed);
  while (inSize > seen && !sLargest.compare_exchange_weak(seen, inSize, std::memory_order_relaxed)) {
  }
}

void OnFree(const volatile void*) {}

// The largest single allocation made while inRun runs, seen through the
// sanitizers' hooks; nullopt when they cannot be installed.
template <class F>
std::optional<size_t> LargestAllocationDuring(F&& inRun) {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
  if (!installed) {
    inRun();
    return std::nullopt;
  }
  sLargest = 0;
  sWatching = true;
  inRun();
  sWatching = false;
  return sLargest.load();
}
#else
// Without a sanitizer allocations are not watched.
template <class F>
std::optional<size_t> LargestAllocationDuring(F&& inRun) {
  inRun();
  return std::nullopt;
}
#endif

}  // namespace

// ---------------------------------------------------------------- elements

TEST(ValueBag, AddsReplacesAndRemovesChildren) {
  BagRef bag = NewBag();
  EXPECT_TRUE(bag->IsEmpty());
  BagRef first = NewBag(), second = NewBag();
  bag->AddElement(kChild, first.Get());
  bag->AddElement(kChild, second.Get());
  bag->AddElement(kChild, nullptr);
  bag->AddElement(kChild, bag.Get());  // a bag never holds itself
  ASSERT_NE(bag->GetElements(kChild), nullptr);
  EXPECT_EQ(bag->GetElements(kChild)->GetCount(), 2);
  EXPECT_EQ(first->GetRefCount(), 2u);

  EXPECT_TRUE(bag->ReplaceElement(kChild, first.Get()));
  EXPECT_EQ(bag->GetElements(kChild)->GetCount(), 1);
  EXPECT_EQ(second->GetRefCount(), 1u);
  EXPECT_FALSE(bag->ReplaceElement(kChild, first.Get()));  // already the only child
  EXPECT_EQ(first->GetRefCount(), 2u);
  EXPECT_FALSE(bag->ReplaceElement(kChild, nullptr));
  EXPECT_EQ(bag->GetElements(kChild), nullptr);
  EXPECT_EQ(first->GetRefCount(), 1u);

  // A name whose list is empty still counts.
  bag->SetElements(kA, AdoptRef(new VBagArray).Get());
  EXPECT_FALSE(bag->IsEmpty());
  EXPECT_EQ(bag->GetElementNamesCount(), 1);
  VString name("stale");
  EXPECT_EQ(bag->GetNthElementName(0, &name), nullptr);
  EXPECT_TRUE(name.IsEmpty());
  EXPECT_NE(bag->GetNthElementName(1, &name), nullptr);
  EXPECT_TRUE(name.EqualToStringRaw(VString("a")));
  bag->RemoveElements(kA);
  EXPECT_TRUE(bag->IsEmpty());
}

TEST(ValueBag, ItsKindMakesAnEmptyBag) {
  EXPECT_EQ(VValue::ValueInfoFromValueKind(VK_BAG), &VValueBag::sInfo);
  VValue* made = VValue::NewValueFromValueKind(VK_BAG);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetValueInfo(), &VValueBag::sInfo);
  BagRef bag = AdoptRef(static_cast<VValueBag*>(made));
  EXPECT_TRUE(bag->IsEmpty());
  EXPECT_EQ(BagStream(*bag), BagStream(*NewBag()));
}

TEST(BagArray, PlacesBagsByPosition) {
  VRefPtr<VBagArray> list = AdoptRef(new VBagArray);
  BagRef a = NewBag(), b = NewBag(), c = NewBag(), d = NewBag();
  list->AddTail(a.Get());
  list->AddTail(b.Get());
  EXPECT_FALSE(list->AddTail(nullptr));
  list->AddNth(c.Get(), 0);  // first
  list->AddNth(d.Get(), 9);  // last
  ASSERT_EQ(list->GetCount(), 4);
  EXPECT_EQ(list->GetNth(1), c.Get());
  EXPECT_EQ(list->GetNth(4), d.Get());
  EXPECT_EQ(list->Find(b.Get()), 3);

  VValueBag* fresh = list->RetainNth(5);
  EXPECT_EQ(list->Find(fresh), 0);
  EXPECT_TRUE(fresh->IsEmpty());
  fresh->Release();
  VValueBag* held = list->RetainNth(2);
  EXPECT_EQ(held, a.Get());
  held->Release();

  list->SetNth(b.Get(), 1);
  EXPECT_EQ(list->GetNth(1), b.Get());
  EXPECT_EQ(c->GetRefCount(), 1u);
  list->DeleteNth(1);
  EXPECT_EQ(b->GetRefCount(), 2u);
  list->Delete(b.Get());  // the list's reference passes to us
  EXPECT_EQ(b->GetRefCount(), 2u);
  b->Release();
  EXPECT_EQ(list->GetCount(), 2);

  // A copy copies the bags.
  a->SetAttribute(kA, VLong(1));
  VRefPtr<VBagArray> copy = AdoptRef(new VBagArray(*list));
  EXPECT_NE(copy->GetNth(1), a.Get());
  EXPECT_EQ(BagText(*copy->GetNth(1)), BagText(*a));
}

TEST(ValueBag, AppendsToItsCharacterData) {
  BagRef bag = NewBag();
  bag->AppendToCData(VString("a"));
  bag->AppendToCData(VString("b"));
  VString text;
  EXPECT_TRUE(bag->GetAttribute(VValueBag::CDataAttributeName(), text));
  EXPECT_EQ(TextOf(text), "ab");

  BagRef number = NewBag();
  number->SetAttribute(VValueBag::CDataAttributeName(), VLong(7));
  number->AppendToCData(VString("b"));
  EXPECT_TRUE(number->GetAttribute(VValueBag::CDataAttributeName(), text));
  EXPECT_EQ(TextOf(text), "7b");
  // The grown text is packed when written.
  BagRef reread = NewBag();
  ASSERT_EQ(ReadBag(*reread, BagStream(*number)), VE_OK);
  EXPECT_EQ(BagText(*reread), BagText(*number));
}

TEST(ValueBag, CopiesTheWholeTree) {
  RandomBags random(5);
  BagRef bag = random.Make(3);
  bag->SetAttribute(kA, VLong(1));
  BagRef copy = AdoptRef(bag->Clone());
  EXPECT_EQ(BagText(*copy), BagText(*bag));
  copy->SetAttribute(kA, VLong(2));
  VLong value;
  bag->GetAttribute(kA, value);
  EXPECT_EQ(value.Get(), 1);
  bag->Destroy();
  EXPECT_TRUE(bag->IsEmpty());
  EXPECT_FALSE(copy->IsEmpty());
}

// ------------------------------------------------------------- stream form

TEST(ValueBagStream, HasTheFixedLayout) {
  BagRef empty = NewBag();
  const Bytes emptyBytes = BagStream(*empty);
  EXPECT_EQ(emptyBytes, ByteWriter().Header().U8(0).Get());

  BagRef bag = NewBag();
  bag->SetAttribute(kA, VLong(5));
  const Bytes big = BagStream(*bag, true);  // big-endian on this processor
  const Bytes expected = {0x56, 0x42, 0x41, 0x47, 0, 1, 0, 0, 1,    0, 0, 0, 1, 0, 0,
                          0,    2,    1,    0x61, 0, 0, 0, 0, 3, 0, 4, 0, 0, 0, 5};
  EXPECT_EQ(big, expected);
  BagRef reread = NewBag();
  EXPECT_EQ(ReadBag(*reread, big, true), VE_OK);
  EXPECT_EQ(BagText(*reread), BagText(*bag));
}

TEST(ValueBagStream, RefusesOtherSignaturesAndVersions) {
  const Bytes xbag = ByteWriter().U32(Tag("XBAG")).U16(1).U16(0).U8(0).Get();
  const Bytes version2 = ByteWriter().U32(Tag("VBAG")).U16(2).U16(0).U8(0).Get();
  const struct {
    const Bytes* bytes;
    VError error;
  } cases[] = {{&xbag, VE_BAG_BAD_SIGNATURE}, {&version2, VE_BAG_BAD_VERSION}};
  for (const auto& c : cases) {
    BagRef bag = NewBag();
    bag->SetAttribute(kA, VLong(1));
    StErrorContextInstaller errors(false);
    EXPECT_EQ(ReadBag(*bag, *c.bytes), c.error);
    EXPECT_TRUE(bag->IsEmpty());
    EXPECT_EQ(errors.GetLastError(), VE_OK);  // returned, not raised
  }
}

TEST(ValueBagStream, RoundTripsRandomBags) {
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    RandomBags random(seed);
    BagRef bag = random.Make(2);
    for (bool swap : {false, true}) {
      const Bytes bytes = BagStream(*bag, swap);
      BagRef reread = NewBag();
      ASSERT_EQ(ReadBag(*reread, bytes, swap), VE_OK) << seed;
      EXPECT_EQ(BagText(*reread), BagText(*bag)) << seed;
      EXPECT_EQ(BagStream(*reread, swap), bytes) << seed;
    }
  }
}

TEST(ValueBagStream, RefusesStreamsThatContradictThemselves) {
  const std::string deep = [] {
    // Bags nested deeper than any reader goes.
    ByteWriter writer;
    writer.Header();
    for (int i = 0; i <= VValueBag::kMaxReadDepth + 1; ++i) writer.ListOfC(1);
    writer.U8(0);
    const Bytes& bytes = writer.Get();
    return std::string(bytes.begin(), bytes.end());
  }();
  const struct {
    const char* what;
    Bytes bytes;
    VError error = VE_OK;  // any error when 0
  } cases[] = {
      {"negative key count", ByteWriter().Header().U8(1).U32(0xFFFFFFFF).U32(2).Get()},
      {"more keys than key bytes", ByteWriter().Header().U8(1).U32(3).U32(2).U8(1).Text("a").Get()},
      {"key length past the key bytes", ByteWriter().Header().U8(1).U32(1).U32(2).U8(5).Text("a").U8(0).Get()},
      {"key bytes past the data", ByteWriter().Header().U8(1).U32(1).U32(0x7FFFFFF0).U8(1).Text("a").Get()},
      {"bucket naming no slot",
       ByteWriter().Header().U8(1).U32(1).U32(2).U8(1).Text("a").U8(1).U32(1).U32(7).Get()},
      {"buckets past the data", ByteWriter().Header().U8(1).U32(1).U32(2).U8(1).Text("a").U8(1).U32(0x40000000).Get()},
      {"record past the backstore", ByteWriter().Header().U8(1).KeyA().U32(1).U16(VK_LONG).Get()},
      {"string longer than its record",
       ByteWriter().Header().U8(1).KeyA().U32(3).U16(VK_STRING).U32(0x7FFFFFFF).Get()},
      {"backstore past the data", ByteWriter().Header().U8(1).KeyA().U32(0x7FFFFFFF).Get()},
      {"negative backstore", ByteWriter().Header().U8(1).KeyA().U32(0x80000000).Get()},
      {"bag count past the data", ByteWriter().Header().U8(2).KeyA().U32(0x7FFFFFF0).U8(0).Get()},
      {"negative bag count", ByteWriter().Header().U8(2).KeyA().U32(0xFFFFFFFF).Get()},
      {"bag missing", ByteWriter().Header().U8(2).KeyA().U32(2).U8(0).Get()},
      {"nesting too deep", Bytes(deep.begin(), deep.end())},
      // A list making room for its count first would take 8 MB a level.
      {"nested bag counts near the data's end", NestedListsCountingTheRest(64, 1 << 20), VE_STREAM_EOF},
  };
  for (const auto& c : cases) {
    BagRef bag = NewBag();
    bag->SetAttribute(kB, VLong(1));
    StErrorContextInstaller errors(false);
    VError error = VE_OK;
    const std::optional<size_t> largest = LargestAllocationDuring([&] { error = ReadBag(*bag, c.bytes); });
    EXPECT_NE(error, VE_OK) << c.what;
    if (c.error != VE_OK) {
      EXPECT_EQ(error, c.error) << c.what;
    }
    EXPECT_TRUE(bag->IsEmpty()) << c.what;
    // Counts the data cannot hold are refused before anything is allocated
    // for them.
    if (largest.has_value()) {
      EXPECT_LT(*largest, 64u * 1024) << c.what;
    }
  }
}

TEST(ValueBagStream, SurvivesCutAndFlippedStreams) {
  RandomBags random(77);
  BagRef bag = random.Make(2);
  for (int i = 0; i < 12; ++i) bag->SetAttribute(StPackedDictionaryKey(VString(("k" + std::to_string(i)).c_str())), VLong(i));
  const Bytes valid = BagStream(*bag);
  std::mt19937 generator(3);
  StErrorContextInstaller errors(false);
  for (int round = 0; round < 1000; ++round) {
    Bytes bytes = valid;
    if (round % 3 == 0) {
      bytes.resize(std::uniform_int_distribution<size_t>(0, valid.size() - 1)(generator));
    } else {
      const int flips = 1 + round % 4;
      for (int f = 0; f < flips; ++f) {
        const size_t at = std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(generator);
        bytes[at] ^= static_cast<uint8_t>(1u << std::uniform_int_distribution<int>(0, 7)(generator));
      }
    }
    BagRef reread = NewBag();
    if (ReadBag(*reread, bytes) != VE_OK) {
      EXPECT_TRUE(reread->IsEmpty());
      continue;
    }
    // Whatever was accepted can be used: read, written, dumped.
    BagText(*reread);
    BagStream(*reread);
    VString text;
    reread->DumpXML(text, VString("x"), true);
    reread->GetJSONString(text);
  }
}

// A bag built to flood its dictionaries, a megabyte of it. Its attribute
// names all share their first and last eight bytes, so that they fall on
// one hash, and their stored index is turned one bucket round. Its element
// names fall on as many homes as the full index has buckets, and each sits
// one bucket before its home, so that a lookup that probes from the home
// goes all the way round. Reading it, answering for every name and writing
// it back take a few probes a name, counted rather than timed so that the
// answer is the same under any load; a pile-up costs thousands a name (both
// once took minutes).
TEST(ValueBagStream, AHostileBagReadsAndAnswersInNearLinearWork) {
  auto key = [](const std::string& inName) { return StPackedDictionaryKey(inName.data(), inName.size()); };
  auto attributeName = [](int inIndex) {
    char text[32];
    std::snprintf(text, sizeof(text), "AAAAAAAA%08XBBBBBBBB", static_cast<unsigned>(inIndex));
    return std::string(text);
  };
  constexpr int kAttributes = 17000;
  BagRef bag = NewBag();
  for (int i = 0; i < kAttributes; ++i) bag->SetAttribute(key(attributeName(i)), VLong(i));
  Bytes valid = BagStream(*bag);
  auto u32At = [](const Bytes& inBytes, size_t inAt) {
    uint32_t value;
    std::memcpy(&value, inBytes.data() + inAt, 4);
    return value;
  };
  const size_t keysAt = 9;  // past the header and the flags
  const size_t indexAt = keysAt + 8 + u32At(valid, keysAt + 4);
  ASSERT_EQ(valid[indexAt], 1);
  const uint32_t attributeBuckets = u32At(valid, indexAt + 1);

  // The element names: one for each home of a full index.
  constexpr uint32_t kElements = 20000;
  std::vector<std::string> elementNames(kElements);
  std::vector<bool> taken(kElements, false);
  for (uint32_t candidate = 0, placed = 0; placed < kElements; ++candidate) {
    const std::string name = "element" + std::to_string(candidate);
    const uint32_t home = StPackedDictionaryKey::GetHashCode(name.data(), name.size()) % kElements;
    if (taken[home]) continue;
    taken[home] = true;
    elementNames[placed++] = name;
  }
  auto elements = [&](bool inHostile) {
    ByteWriter writer;
    std::string keys;
    for (const std::string& name : elementNames) keys += static_cast<char>(name.size()) + name;
    writer.U32(kElements).U32(static_cast<uint32_t>(keys.size())).Raw(keys.data(), keys.size());
    std::vector<uint32_t> buckets(kElements);
    for (uint32_t i = 0; i < kElements; ++i) {
      const std::string& name = elementNames[i];
      const uint32_t home = StPackedDictionaryKey::GetHashCode(name.data(), name.size()) % kElements;
      buckets[inHostile ? (home + kElements - 1) % kElements : home] = i;
    }
    writer.U8(1).U32(kElements).Raw(buckets.data(), buckets.size() * 4);
    for (uint32_t i = 0; i < kElements; ++i) writer.U32(0);  // empty lists
    return writer.Get();
  };
  valid[8] = 3;  // attributes and elements
  Bytes hostile = valid;
  const Bytes laidElements = elements(false), hostileElements = elements(true);
  valid.insert(valid.end(), laidElements.begin(), laidElements.end());
  hostile.insert(hostile.end(), hostileElements.begin(), hostileElements.end());
  const auto first = hostile.begin() + static_cast<ptrdiff_t>(indexAt + 5);
  std::rotate(first, first + 4, first + 4 * static_cast<ptrdiff_t>(attributeBuckets));
  ASSERT_GT(hostile.size(), 1000000u);

  const uint64_t before = PackedDictionaryProbesForTests();
  BagRef reread = NewBag();
  ASSERT_EQ(ReadBag(*reread, hostile), VE_OK);
  int found = 0;
  VLong value;
  for (int i = 0; i < kAttributes; ++i)
    if (reread->GetAttribute(key(attributeName(i)), value) && value.Get() == i) ++found;
  for (const std::string& name : elementNames)
    if (reread->GetElements(key(name)) != nullptr) ++found;
  // Names that are not there, on the same hashes.
  for (int i = kAttributes; i < kAttributes + 1000; ++i)
    if (reread->AttributeExists(key(attributeName(i))) || reread->GetElements(key(attributeName(i))) != nullptr)
      --found;
  EXPECT_EQ(found, kAttributes + static_cast<int>(kElements));
  // Written back, both indexes are laid out as the keys place them, in the
  // bucket counts read.
  EXPECT_TRUE(BagStream(*reread) == valid);
  // Each name is read, looked up and laid out once; 1000 more are missed.
  constexpr uint64_t kProbesPerName = 16;
  const uint64_t names = kAttributes + kElements;
  EXPECT_LE(PackedDictionaryProbesForTests() - before, kProbesPerName * (3 * names + 1000));
}

TEST(ValueBagStream, ReadsTheOlderLayout) {
  VPtrStream stream;
  stream.OpenWriting();
  VArrayString names;
  names.AppendString(VString("n"));
  names.AppendString(VString("s"));
  names.WriteToStream(&stream);
  stream.PutLong(2);
  stream.PutLong(VK_LONG | 0x10000);  // only the low 16 bits name the kind
  VLong(42).WriteToStream(&stream);
  stream.PutLong(VK_STRING);
  VString("text").WriteToStream(&stream);
  VArrayString elements;
  elements.AppendString(VString("child"));
  elements.WriteToStream(&stream);
  stream.PutLong(1);
  BagRef child = NewBag();
  child->SetAttribute(kA, VLong(1));
  VRefPtr<VBagArray> list = AdoptRef(new VBagArray);
  list->AddTail(child.Get());
  list->AddTail(child.Get());
  list->WriteToStreamMinimal(&stream);
  stream.CloseWriting();

  VConstPtrStream reader(stream.GetDataPtr(), stream.GetDataSize());
  reader.OpenReading();
  BagRef bag = NewBag();
  EXPECT_EQ(bag->_ReadFromStream_v1(&reader), VE_OK);
  EXPECT_EQ(Describe(*bag), "{n=4:42;s=10:text;child[{a=4:1;}{a=4:1;}]}");
  EXPECT_EQ(reader.GetPos(), static_cast<int64_t>(stream.GetDataSize()));
}

TEST(ValueBag, DumpsItsTreeForDebuggingOnlyWithAProcess) {
  BagRef bag = NewBag();
  bag->SetAttribute(kA, VLong(5));
  BagRef child = NewBag();
  child->SetAttribute(kB, VString("x"));
  bag->AddElement(kChild, child.Get());
  char buffer[512];
  int size = sizeof(buffer);
  {
    qorv::testing::StNoProcess noProcess;
    EXPECT_EQ(bag->DebugDump(buffer, size), VTC_UTF_16);
    EXPECT_EQ(size, 0);
  }
  // The test programs run under a process object.
  ASSERT_NE(VProcess::sInstance, nullptr);
  size = sizeof(buffer);
  bag->DebugDump(buffer, size);
  VString text;
  text.FromUniString(reinterpret_cast<const UniChar*>(buffer), size / 2);
  EXPECT_EQ(to_string(text), "a = 5\n=======\n1 child :\n--\nb = x\n");
  // Cut to the buffer.
  size = 8;
  bag->DebugDump(buffer, size);
  EXPECT_EQ(size, 8);
}
