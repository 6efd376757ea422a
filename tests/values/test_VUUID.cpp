/*
 * Exercises a UUID value through two views, its 32-digit text and its 16 raw bytes, which small
 * helpers extract so that expectations read as plain strings and byte vectors. Null is checked
 * separately from the bytes, because sixteen zeros may or may not count as null depending on how
 * they were set. The cases go from creation and parsing through ordering, stream and flat forms to
 * the cached text and the string and JSON conversions. Each test builds its own values and leaves
 * nothing behind for the next.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "memory_strings/VString.h"
#include "tests/values/ValueTestSupport.h"
#include "values/VLong.h"
#include "values/VUUID.h"

using namespace qorv;
using qorv::testing::Bytes;
using qorv::testing::ReadStreamForm;
using qorv::testing::StreamForm;
using qorv::testing::TextOf;

namespace {

std::string DigitsOf(const VUUID& inUUID) {
  VString text;
  inUUID.GetString(text);
  return TextOf(text);
}

Bytes BytesOf(const VUUID& inUUID) {
  VUUIDBuffer buffer;
  inUUID.ToBuffer(buffer);
  return Bytes(buffer.fBytes, buffer.fBytes + 16);
}

// inBytes must hold exactly 16 bytes: std::copy does not check the room in the buffer, and a
// shorter vector would not fill it.
VUUID FromBytes(Bytes inBytes) {
  VUUIDBuffer buffer;
  std::copy(inBytes.begin(), inBytes.end(), buffer.fBytes);
  return VUUID(buffer);
}

// Upper case without braces or dashes is the spelling GetString produces, so output can be
// compared with this text directly.
const char kSample[] = "6B29FC40CA471067B31D00DD010662DA";

}  // namespace

TEST(VUUID, NullAndNewIdentifiers) {
  VUUID null;
  EXPECT_TRUE(null.IsNull());
  EXPECT_EQ(DigitsOf(null), std::string(32, '0'));
  EXPECT_TRUE(VUUID::sNullUUID.IsNull());
  EXPECT_TRUE(VUUID(false).IsNull());

  std::set<std::string> seen;
  // Repeating gives wrong fixed bits many chances to show, and the set exposes any duplicate.
  for (int i = 0; i < 64; ++i) {
    VUUID fresh(true);
    EXPECT_FALSE(fresh.IsNull());
    const Bytes bytes = BytesOf(fresh);
    EXPECT_EQ(bytes[6] >> 4, 4);       // version 4
    // The mask keeps the top two bits, so any byte from 0x80 to 0xBF passes.
    EXPECT_EQ(bytes[8] & 0xC0, 0x80);  // the RFC 4122 variant
    EXPECT_TRUE(VUUID::IsUUIDString(VString(DigitsOf(fresh).c_str())));
    seen.insert(DigitsOf(fresh));
  }
  EXPECT_EQ(seen.size(), 64u);

  std::unique_ptr<VValue> generated(VValue::NewValueFromValueKind(VK_UUID));
  ASSERT_NE(generated, nullptr);
  EXPECT_TRUE(generated->IsNull());
  EXPECT_TRUE(generated->IsDirty());
  EXPECT_EQ(generated->GetValueInfo(), &VUUID::sInfo);
}

TEST(VUUID, TextForms) {
  VUUID uuid;
  // Braces and dashes are skipped while the 32 digits are gathered.
  uuid.FromString(VString("{6B29FC40-CA47-1067-B31D-00DD010662DA}"));
  EXPECT_EQ(DigitsOf(uuid), kSample);
  VUUID lower;
  lower.FromString(VString("6b29fc40ca471067b31d00dd010662da"));
  EXPECT_TRUE(lower == uuid);
  VUUID longer;
  // Digits after the 32nd are ignored.
  longer.FromString(VString("6B29FC40CA471067B31D00DD010662DAFFFFFFFF"));
  EXPECT_TRUE(longer == uuid);

  // Fewer than 32 digits: the text's own bytes, padded with spaces.
  VUUID text;
  text.FromString(VString("xyz"));
  EXPECT_FALSE(text.IsNull());
  Bytes expected(16, ' ');
  expected[0] = 'x';
  expected[1] = 'y';
  expected[2] = 'z';
  EXPECT_EQ(BytesOf(text), expected);
  text.FromString(VString(""));
  EXPECT_EQ(BytesOf(text), Bytes(16, ' '));
  // Only 16 of these characters are hex digits (0 to f), too few for a UUID, so the first 16
  // characters are stored as they are, '0' as 0x30, and the rest is cut.
  text.FromString(VString("0123456789abcdefghijklmnopqrstuvwxyz"));
  EXPECT_EQ(BytesOf(text), Bytes({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'}));
  // Even 32 zeros are a value once read from text.
  text.FromString(VString(std::string(32, '0').c_str()));
  EXPECT_FALSE(text.IsNull());

  struct Case {
    std::string text;
    bool allowNull;
    bool result;
  };
  // The check is stricter than FromString: lower case and dashes, which FromString reads, are
  // refused here. Thirty-two zeros pass only when null is allowed.
  const Case cases[] = {
      {kSample, false, true},
      {std::string(32, '0'), false, false},
      {std::string(32, '0'), true, true},
      {"6b29fc40ca471067b31d00dd010662da", false, false},
      {std::string(kSample).substr(1), false, false},
      {std::string(kSample) + "0", false, false},
      {"6B29FC40-CA47-1067-B31D-00DD010662DA", false, false},
      {"", true, false},
  };
  for (const Case& c : cases) EXPECT_EQ(VUUID::IsUUIDString(VString(c.text.c_str()), c.allowNull), c.result) << c.text;
}

TEST(VUUID, FromBufferTexts) {
  VUUID uuid(kSample);
  EXPECT_EQ(DigitsOf(uuid), kSample);
  // The length decides the reading: 4 bytes are copied raw and padded with zeros, 20 leave the
  // value alone, and 32 are parsed as hex digits.
  uuid.FromBuffer("ABCD");
  EXPECT_EQ(BytesOf(uuid), Bytes({0x41, 0x42, 0x43, 0x44, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  uuid.FromBuffer("01234567890123456789");  // 20 bytes: unchanged
  EXPECT_EQ(BytesOf(uuid), Bytes({0x41, 0x42, 0x43, 0x44, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  uuid.FromBuffer("");
  EXPECT_TRUE(uuid.IsNull());
  uuid.FromBuffer("zz29fc40ca471067b31d00dd010662da");  // bad digits count 0
  EXPECT_EQ(DigitsOf(uuid), "0029FC40CA471067B31D00DD010662DA");
}

TEST(VUUID, OrderAndComparisons) {
  Bytes low(16, 0), high(16, 0);
  // The first byte weighs most: a 1 in byte 0 outranks a 1 in byte 15.
  low[15] = 1;
  high[0] = 1;
  EXPECT_TRUE(FromBytes(low) < FromBytes(high));
  Bytes seven(16, 0), eight(16, 0);
  // 0x80 is 128 unsigned but -128 as a signed char, which would reverse this order.
  seven[0] = 0x7F;
  eight[0] = 0x80;
  EXPECT_TRUE(FromBytes(seven) < FromBytes(eight));  // unsigned bytes
  const VUUID a = FromBytes(seven), b = FromBytes(eight);
  EXPECT_EQ(a.CompareToSameKind(&b), CR_SMALLER);
  EXPECT_EQ(b.CompareToSameKindPtr(seven.data()), CR_BIGGER);
  VCompareOptions options;
  EXPECT_EQ(a.CompareToSameKindWithOptions(&a, options), CR_EQUAL);
  EXPECT_EQ(VUUID::sInfo.CompareTwoPtrToData(seven.data(), eight.data()), CR_SMALLER);
  EXPECT_EQ(a.CompareTo(b), CR_SMALLER);
  // A text is not parsed for the comparison, even when it spells a valid UUID.
  EXPECT_EQ(a.CompareTo(VString(kSample)), CR_UNRELEVANT);
  EXPECT_EQ(a.CompareTo(VLong(1)), CR_UNRELEVANT);
  VUUID nullCopy(a);
  nullCopy.SetNull(true);
  EXPECT_TRUE(nullCopy != a);  // a null UUID has zero bytes
}

TEST(VUUID, StreamAndFlatForms) {
  const VUUID uuid(kSample);
  const Bytes bytes = BytesOf(uuid);
  EXPECT_EQ(StreamForm(uuid, true), bytes);  // never swapped
  EXPECT_EQ(StreamForm(uuid, false), bytes);

  VUUID read;
  EXPECT_EQ(ReadStreamForm(read, Bytes(16, 0)), VE_OK);
  EXPECT_FALSE(read.IsNull());  // read from a stream: not null, even all zero
  // Cloning does not carry the non-null state over: the copy of an all-zero value comes out null.
  std::unique_ptr<VUUID> clone(read.Clone());
  EXPECT_TRUE(clone->IsNull());
  EXPECT_EQ(ReadStreamForm(read, Bytes(3, 1)), VE_STREAM_EOF);

  Bytes flat(uuid.GetSpace(0));
  EXPECT_EQ(uuid.WriteToPtr(flat.data()), flat.data() + 16);
  EXPECT_EQ(flat, bytes);
  std::unique_ptr<VValue> loaded(VUUID::sInfo.LoadFromPtr(flat.data()));
  EXPECT_TRUE(static_cast<VUUID&>(*loaded) == uuid);
  const Bytes zeros(16, 0);
  VUUID fromZeros(kSample);
  // Unlike the stream reader, loading the flat form turns sixteen zeros into null.
  EXPECT_EQ(fromZeros.LoadFromPtr(zeros.data()), zeros.data() + 16);
  EXPECT_TRUE(fromZeros.IsNull());
  EXPECT_EQ(VUUID::sInfo.GetSizeOfValueDataPtr(nullptr), 16u);
}

TEST(VUUID, CachedTextFollowsTheValue) {
  VUUID uuid(kSample);
  EXPECT_EQ(uuid.GetCachedConvertedString(false), nullptr);
  // The pointer is kept to the end of the test: each later change must update or null this same
  // string, not replace it.
  const VString* cached = uuid.GetCachedConvertedString(true);
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(TextOf(*cached), kSample);
  uuid.Regenerate();
  EXPECT_EQ(TextOf(*cached), DigitsOf(uuid));
  EXPECT_NE(TextOf(*cached), kSample);
  uuid.Clear();
  EXPECT_TRUE(cached->IsNull());
  uuid.FromVUUID(VUUID(kSample));
  EXPECT_FALSE(cached->IsNull());
  EXPECT_EQ(TextOf(*cached), kSample);
  uuid.SetNull(true);
  EXPECT_TRUE(cached->IsNull());
  EXPECT_EQ(BytesOf(uuid), Bytes(16, 0));

  VUUID copy(uuid);  // the cache is not copied
  EXPECT_EQ(copy.GetCachedConvertedString(false), nullptr);
}

TEST(VUUID, ConversionsAndJSON) {
  const VUUID uuid(kSample);
  VString text;
  text.FromVUUID(uuid);
  EXPECT_EQ(TextOf(text), kSample);
  VUUID back;
  text.GetVUUID(back);
  EXPECT_TRUE(back == uuid);
  VUUID target;
  target.FromValue(text);
  EXPECT_TRUE(target == uuid);
  // Cleared first, so that the equality below can only come from FromValueSameKind.
  target.Clear();
  EXPECT_TRUE(target.FromValueSameKind(&uuid));
  EXPECT_TRUE(target == uuid);

  EXPECT_EQ(uuid.GetJSONString(text, 0x1), VE_OK);
  EXPECT_EQ(TextOf(text), std::string("\"") + kSample + "\"");
  VJSONValue json;
  uuid.GetJSONValue(json);
  EXPECT_EQ(TextOf(json.GetStringRef()), kSample);
  // json still holds the sample text, so this shows that a null UUID overwrites it.
  VUUID::sNullUUID.GetJSONValue(json);
  EXPECT_TRUE(json.IsNull());
  VUUID read;
  read.FromJSONValue(VJSONValue(VString(kSample)));
  EXPECT_TRUE(read == uuid);
  read.FromJSONValue(VJSONValue(JSON_null));
  EXPECT_TRUE(read.IsNull());
}
