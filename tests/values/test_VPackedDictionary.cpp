/*
 * Drives a packed dictionary of attributes through lookups, updates, removals, copies and its
 * stream form, and checks both the values read back and the bytes written. The helpers fill a
 * dictionary with longs, turn it into bytes and read bytes into another one, so that a test can
 * look into the layout or alter it in between. Results depend on whether the dictionary has an
 * index, which a lookup builds from six keys on, and on whether a new value still fits the record
 * of the old one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "BagTestSupport.h"
#include "runtime/VErrorContext.h"
#include "values/VPackedDictionary.h"

using namespace qorv;
using namespace qorv::testing;

namespace {

using Attributes = VPackedDictionary_with_backstore<VPackedValue_VValueSingle>;

StPackedDictionaryKey Key(const std::string& inName) { return StPackedDictionaryKey(inName.data(), inName.size()); }

// The bytes are copied out once the stream is closed and while it still exists, so the result
// outlives it. With inWithHash false the index is left out even when the dictionary has one.
Bytes DictionaryStream(const Attributes& inDictionary, bool inWithHash = true, bool inSwap = false) {
  VPtrStream stream;
  stream.SetNeedSwap(inSwap);
  stream.OpenWriting();
  inDictionary.WriteToStream(&stream, inWithHash);
  stream.CloseWriting();
  const uint8_t* data = static_cast<const uint8_t*>(stream.GetDataPtr());
  return Bytes(data, data + stream.GetDataSize());
}

// inSwap must match the setting the bytes were written with. The error is held back until the
// stream is closed, so a failed read closes it too.
VError ReadDictionary(Attributes& ioDictionary, const Bytes& inBytes, bool inSwap = false) {
  VConstPtrStream stream(inBytes.data(), inBytes.size());
  stream.SetNeedSwap(inSwap);
  stream.OpenReading();
  VError error = ioDictionary.ReadFromStream(&stream);
  stream.CloseReading();
  return error;
}

uint32_t U32At(const Bytes& inBytes, size_t inAt) {
  uint32_t value;
  // Copied rather than read through a cast, since offsets such as 9 + keysSize need not be
  // aligned. The value is taken in the machine's order, which fits streams written without
  // swapping.
  std::memcpy(&value, inBytes.data() + inAt, 4);
  return value;
}

// The index part of a dictionary's stream form: 0 without index, else the
// bucket count.
uint32_t IndexBucketsOf(const Bytes& inBytes) {
  // The size of the key part stands at offset 4 and the part itself starts at 8. With 20 bytes of
  // keys the index flag is at 28, the bucket count at 29 and the first bucket at 33.
  const uint32_t keysSize = U32At(inBytes, 4);
  const uint8_t flag = inBytes[8 + keysSize];
  return flag == 0 ? 0 : U32At(inBytes, 9 + keysSize);
}

// The bucket naming the slot, among those from inBuckets on.
Bytes::iterator BucketOf(Bytes::iterator inBuckets, uint32_t inSlot) {
  // The scan has no end test, so the slot asked for must be in the index.
  for (;; inBuckets += 4) {
    uint32_t slot;
    std::memcpy(&slot, &*inBuckets, 4);
    if (slot == inSlot) return inBuckets;
  }
}

// Set the way bags set attributes: each key is looked up first, so that the
// index is built as soon as there are six.
Attributes WithLongs(int inCount) {
  Attributes dictionary;
  for (int i = 0; i < inCount; ++i) {
    const StPackedDictionaryKey key = Key("key" + std::to_string(i));
    // The names all differ, so SetExistingValue fails for each of them and Append does the
    // storing. The failed call still matters, as it is the lookup that builds the index.
    if (!dictionary.SetExistingValue(key, VLong(i))) dictionary.Append(key, VLong(i));
  }
  return dictionary;
}

int32_t LongOf(const Attributes& inDictionary, const std::string& inName) {
  // Two markers tell the failures apart: -999 for a key not found, -1 for a key found whose value
  // never reached the target.
  VLong value(-1);
  return inDictionary.GetValue(Key(inName), value) ? value.Get() : -999;
}

}  // namespace

TEST(PackedDictionaryKey, HashesTheWholeShortNameAndTheEndsOfALongOne) {
  EXPECT_EQ(StPackedDictionaryKey::GetHashCode("abc", 3), 57355817u);
  EXPECT_EQ(StPackedDictionaryKey::GetHashCode("", 0), 0u);
  static_assert(StPackedDictionaryKey::GetHashCode("abc", 3) == 57355817u, "usable at compile time");

  // The names differ in bytes 8 to 11 alone, "89ab" against "WXYZ". Equal hashes therefore show
  // that the middle of a 20-byte name does not enter the hash.
  const std::string left = "0123456789abcdefghij", right = "01234567WXYZcdefghij";
  EXPECT_EQ(StPackedDictionaryKey::GetHashCode(left.data(), 20), StPackedDictionaryKey::GetHashCode(right.data(), 20));
  // Equal hashes, yet two names.
  Attributes dictionary;
  // The fillers take the dictionary past six keys, so the lookups below go through the index and
  // have to compare names to tell the two equal hashes apart.
  for (int i = 0; i < 8; ++i) dictionary.Append(Key("filler" + std::to_string(i)), VLong(i));
  dictionary.Append(Key(left), VLong(100));
  dictionary.Append(Key(right), VLong(200));
  EXPECT_EQ(LongOf(dictionary, left), 100);
  EXPECT_EQ(LongOf(dictionary, right), 200);
}

TEST(PackedDictionaryKey, BuildsFromStringsWideTextsAndConstants) {
  constexpr StPackedDictionaryKey kConstant = StaticKey("\xC3\xA9t\xC3\xA9");
  const StPackedDictionaryKey fromString(VString("\xC3\xA9t\xC3\xA9"));
  const StPackedDictionaryKey fromWide(L"\u00E9t\u00E9");
  // The string and the wide text must both end up as the same five UTF-8 bytes as the literal,
  // otherwise a key stored in one way would not be found in another.
  for (const StPackedDictionaryKey* key : {&fromString, &fromWide}) {
    EXPECT_TRUE(key->Equals(kConstant.GetKey(), kConstant.GetKeyLength()));
    EXPECT_EQ(key->GetHash(), kConstant.GetHash());
  }
  // Copies of owning keys own their text; copies of borrowing keys borrow.
  StPackedDictionaryKey copy(fromString);
  EXPECT_NE(copy.GetKey(), fromString.GetKey());
  StPackedDictionaryKey borrowed(kConstant);
  EXPECT_EQ(borrowed.GetKey(), kConstant.GetKey());
  VString name;
  copy.GetName(name);
  EXPECT_TRUE(name.EqualToStringRaw(VString("\xC3\xA9t\xC3\xA9")));
}

TEST(PackedDictionary, BuildsItsIndexAtSixKeysAndGrowsItWhenFull) {
  // The counts sit on both sides of each step: 5 and 6, 11 and 12, 23 and 24. An index of 11
  // buckets serves up to 11 keys, and the twelfth key makes it grow to 23.
  const struct {
    int keys;
    uint32_t buckets;
  } cases[] = {{1, 0}, {5, 0}, {6, 11}, {11, 11}, {12, 23}, {23, 23}, {24, 41}};
  for (const auto& c : cases) {
    Attributes dictionary = WithLongs(c.keys);
    // Lookups find every key whatever the index.
    for (int i = 0; i < c.keys; ++i) EXPECT_EQ(LongOf(dictionary, "key" + std::to_string(i)), i);
    EXPECT_EQ(LongOf(dictionary, "absent"), -999);
    EXPECT_EQ(IndexBucketsOf(DictionaryStream(dictionary)), c.buckets) << c.keys << " keys";
    EXPECT_EQ(IndexBucketsOf(DictionaryStream(dictionary, false)), 0u);
  }
  // The bucket counts of the table, and its edges.
  const struct {
    size_t count, buckets;
  } sizes[] = {{0, 5}, {4, 5}, {5, 11}, {8, 11}, {9, 23}, {15127, 24473}, {15128, 39607}, {39603, 64081}};
  // A count of 9 asks for 23 buckets here, yet the dictionary of 11 keys above still has 11: the
  // size is chosen when the index is built at six keys and kept until it is full.
  for (const auto& s : sizes) EXPECT_EQ(_VHashKeyMap::_ComputeHashVectorSize(s.count), s.buckets) << s.count;
}

TEST(PackedDictionary, UpdatesInPlaceOrKeepsTheValueUntilPacked) {
  Attributes dictionary;
  dictionary.Append(Key("a"), VLong(1));
  dictionary.Append(Key("b"), VLong(2));
  const Bytes before = DictionaryStream(dictionary);

  EXPECT_TRUE(dictionary.SetExistingValue(Key("a"), VLong(7)));
  Bytes inPlace = DictionaryStream(dictionary);
  // A long over a long reuses the record, so the stream keeps its size.
  ASSERT_EQ(inPlace.size(), before.size());
  EXPECT_EQ(LongOf(dictionary, "a"), 7);

  EXPECT_FALSE(dictionary.SetExistingValue(Key("missing"), VLong(1)));
  // The string needs more room than the long's record has. The dictionary must still return it
  // before anything has been packed.
  EXPECT_TRUE(dictionary.SetExistingValue(Key("a"), VString("seven")));
  VString text;
  EXPECT_TRUE(dictionary.GetValue(Key("a"), text));
  EXPECT_TRUE(text.EqualToStringRaw(VString("seven")));
  // Written, the string takes its own record: kind 10, count 5, the units.
  const Bytes packed = DictionaryStream(dictionary);
  Attributes reread;
  ASSERT_EQ(ReadDictionary(reread, packed), VE_OK);
  // Emptied first, so that the text left from the earlier lookup cannot pass for a successful
  // read.
  text.Clear();
  EXPECT_TRUE(reread.GetValue(Key("a"), text));
  EXPECT_TRUE(text.EqualToStringRaw(VString("seven")));
  EXPECT_EQ(LongOf(reread, "b"), 2);
  // The string's record takes 2 + 4 + 10 = 16 bytes where the long's took 2 + 4 = 6, so the stream
  // grows by 10.
  EXPECT_EQ(packed.size(), before.size() + (2 + 4 + 10) - 6);

  // Copies read from packed records of their own.
  Attributes copy(dictionary);
  // This change comes after the copy was made. A copy sharing the records would now give -5 for
  // "b" as well.
  dictionary.SetExistingValue(Key("b"), VLong(-5));
  EXPECT_EQ(LongOf(copy, "b"), 2);
  EXPECT_EQ(LongOf(dictionary, "b"), -5);
}

TEST(PackedDictionary, ClearingAKeyShiftsTheOthers) {
  Attributes dictionary;
  dictionary.Append(Key("first"), VString("a long first value"));
  dictionary.Append(Key("second"), VLong(2));
  dictionary.Append(Key("third"), VString("three"));
  dictionary.Clear(Key("first"));
  // Clearing a key that is not there changes nothing, which the count of 2 confirms.
  dictionary.Clear(Key("absent"));
  ASSERT_EQ(dictionary.GetCount(), 2u);
  EXPECT_EQ(LongOf(dictionary, "second"), 2);
  VString text;
  EXPECT_TRUE(dictionary.GetValue(Key("third"), text));
  EXPECT_TRUE(text.EqualToStringRaw(VString("three")));
  VString name;
  // Slots close up after a removal: "second" has moved from position 1 to 0, so positions must not
  // be kept across a Clear.
  dictionary.GetNthKeyName(0, name);
  EXPECT_TRUE(name.EqualToStringRaw(VString("second")));

  // Removing from an indexed dictionary drops its index; it comes back.
  Attributes indexed = WithLongs(8);
  indexed.Clear(Key("key0"));
  // Seven keys remain, still enough for an index. One kept from before the removal would name
  // slots that have since moved by one.
  for (int i = 1; i < 8; ++i) EXPECT_EQ(LongOf(indexed, "key" + std::to_string(i)), i);
  EXPECT_EQ(LongOf(indexed, "key0"), -999);
}

TEST(PackedDictionary, ReadsBackWhatASwappingStreamWrote) {
  Attributes dictionary = WithLongs(7);
  dictionary.Append(Key("text"), VString("h\xC3\xA9llo"));
  dictionary.Append(Key("real"), VReal(2.5));
  const char bytes[] = {1, 2, 3};
  dictionary.Append(Key("blob"), VBlobWithPtr(bytes, 3));
  dictionary.Append(Key("flag"), VBoolean(1));
  // Both byte orders must give the same values, as long as the reader gets the same setting as the
  // writer.
  for (bool swap : {false, true}) {
    Attributes reread;
    ASSERT_EQ(ReadDictionary(reread, DictionaryStream(dictionary, true, swap), swap), VE_OK);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(LongOf(reread, "key" + std::to_string(i)), i);
    VString text;
    reread.GetValue(Key("text"), text);
    EXPECT_TRUE(text.EqualToStringRaw(VString("h\xC3\xA9llo")));
    VReal real;
    reread.GetValue(Key("real"), real);
    EXPECT_EQ(real.Get(), 2.5);
    VBlobWithPtr blob;
    reread.GetValue(Key("blob"), blob);
    ASSERT_EQ(blob.GetSize(), 3u);
    // The blob's bytes must come back in their own order in both runs; swapping them as if they
    // were numbers would show here.
    EXPECT_EQ(std::memcmp(blob.GetDataPtr(), bytes, 3), 0);
    VBoolean flag;
    reread.GetValue(Key("flag"), flag);
    EXPECT_EQ(flag.Get(), 1);
  }
}

TEST(PackedDictionary, TheFirstOfTwoEqualKeysWins) {
  Attributes dictionary = WithLongs(6);
  // Append does not look for the key, so the dictionary now holds two slots for it and counts
  // seven.
  dictionary.Append(Key("key3"), VLong(33));
  EXPECT_EQ(dictionary.GetCount(), 7u);
  EXPECT_EQ(LongOf(dictionary, "key3"), 3);
  // One Clear removes one slot, the first, and so uncovers the value of the second.
  dictionary.Clear(Key("key3"));
  EXPECT_EQ(LongOf(dictionary, "key3"), 33);
}

TEST(PackedDictionary, DropsAStoredIndexThatWouldMissKeys) {
  // Seven slots with key3 twice: the first holds 3, the later 33.
  Attributes dictionary = WithLongs(6);
  dictionary.Append(Key("key3"), VLong(33));
  const Bytes valid = DictionaryStream(dictionary);
  ASSERT_EQ(IndexBucketsOf(valid), 11u);
  // Each spoiler gets the first of the 11 buckets.
  const struct {
    const char* what;
    void (*spoil)(Bytes::iterator ioBuckets);
  } cases[] = {
      {"every bucket empty", [](Bytes::iterator ioBuckets) { std::fill_n(ioBuckets, 44, 0xFF); }},
      {"every key one bucket early",
       [](Bytes::iterator ioBuckets) { std::rotate(ioBuckets, ioBuckets + 4, ioBuckets + 44); }},
      // Every key is found, yet the later key3 comes first.
      {"the later of two equal keys first",
       [](Bytes::iterator ioBuckets) {
         // Slots 3 and 6 both hold key3. With their buckets exchanged a lookup would meet slot 6
         // first and give 33 instead of 3.
         const Bytes::iterator first = BucketOf(ioBuckets, 3);
         std::swap_ranges(first, first + 4, BucketOf(ioBuckets, 6));
       }},
  };
  for (const auto& c : cases) {
    Bytes bytes = valid;
    // Skips the 8 bytes in front, the keys, the flag byte and the 4-byte bucket count.
    c.spoil(bytes.begin() + 9 + U32At(valid, 4) + 4);
    // Makes sure that the spoiler changed something, or the case would prove nothing.
    ASSERT_NE(bytes, valid) << c.what;
    Attributes reread;
    // A wrong index is no read error: the keys and values suffice to make a new one.
    ASSERT_EQ(ReadDictionary(reread, bytes), VE_OK) << c.what;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(LongOf(reread, "key" + std::to_string(i)), i) << c.what;
    // The index was built again from the keys.
    EXPECT_EQ(DictionaryStream(reread), valid) << c.what;
  }
}

TEST(PackedDictionary, CopiesKeysHoldingNoList) {
  using Elements = VPackedDictionary<VPackedValue_VBagArray>;
  Elements elements;
  VRefPtr<VBagArray> list = AdoptRef(new VBagArray);
  list->AddTail(NewBag().Get());
  EXPECT_TRUE(elements.SetValue(kX, list.Get()));
  // A null list still makes an entry, so the key counts and the copy has to cope with a missing
  // array.
  EXPECT_TRUE(elements.SetValue(kY, nullptr));
  const Elements copy(elements);
  ASSERT_EQ(copy.GetCount(), 2u);
  EXPECT_EQ(copy.GetValue(kY), nullptr);
  ASSERT_NE(copy.GetValue(kX), nullptr);
  // The copy holds an array of its own, not another reference to the same one.
  EXPECT_NE(copy.GetValue(kX), list.Get());
  EXPECT_EQ(copy.GetValue(kX)->GetCount(), 1);
}

TEST(PackedDictionary, RefusesKeysLongerThanItsLengthByte) {
  Attributes dictionary = WithLongs(3);
  const Bytes before = DictionaryStream(dictionary);
  const std::string longName(256, 'n');
  {
    StErrorContextInstaller errors(false);
    EXPECT_FALSE(dictionary.Append(Key(longName), VLong(1)));
    EXPECT_EQ(errors.GetLastError(), VE_INVALID_PARAMETER);
  }
  // The refused Append must leave no trace, neither a partial key nor a value.
  EXPECT_EQ(DictionaryStream(dictionary), before);
  EXPECT_TRUE(dictionary.Append(Key(std::string(255, 'n')), VLong(255)));
  EXPECT_EQ(LongOf(dictionary, std::string(255, 'n')), 255);
  EXPECT_EQ(LongOf(dictionary, longName), -999);

  // A long name given as a string is kept whole: it neither finds nor
  // replaces the entry of the empty name.
  VValueBag bag;
  bag.SetAttribute(StaticKey(""), VLong(0));
  VString longText;
  // The limit counts bytes, not characters: these 100 characters take three bytes each in UTF-8.
  for (int i = 0; i < 100; ++i) longText.AppendCString("\xE2\x82\xAC");  // 300 bytes
  StErrorContextInstaller errors(false);
  EXPECT_FALSE(bag.SetAttribute(StPackedDictionaryKey(longText), VLong(1)));
  EXPECT_EQ(bag.GetAttribute(StPackedDictionaryKey(longText)), nullptr);
  VLong value(-1);
  EXPECT_TRUE(bag.GetAttribute(StaticKey(""), value));
  EXPECT_EQ(value.Get(), 0);
  EXPECT_EQ(bag.GetAttributesCount(), 1);
}

TEST(PackedDictionary, ReadsAnEmptyBlobAsEmpty) {
  Attributes dictionary;
  dictionary.Append(Key("blob"), VBlobWithPtr());
  // The target starts with three bytes, so a size of 0 shows that reading an empty blob replaces
  // the old content rather than skipping it.
  VBlobWithPtr target("old", 3);
  EXPECT_TRUE(dictionary.GetValue(Key("blob"), target));
  EXPECT_EQ(target.GetSize(), 0u);
}
