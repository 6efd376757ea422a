/*
 * Pins down the two binary forms of a string: the stream form, with a negated count in front of
 * the units, and the flat form in memory, with a positive count. Written and ReadFrom take a
 * stream through opening, transfer and closing, while PutInt and PutUnits build records by hand,
 * among them the older stream form and records with false counts. VSizelessStream stands for media
 * that cannot report a size, where the reader has nothing to check a count against. The flat tests
 * use the string's own calls first and then the type descriptor, which works on raw pointers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "files/VStream.h"
#include "memory_strings/VString.h"
#include "tests/memory_strings/VStringTestSupport.h"

using namespace qorv;
using qorv::testing::Show;
using qorv::testing::TakeLastError;
using In = qorv::VStringInspector;
using Bytes = std::vector<uint8_t>;

namespace {

// The swap flag is set before anything is written, and the bytes are copied out because the
// stream, with its block, ends with this function.
Bytes Written(const VString& inString, bool inSwap) {
  VPtrStream stream;
  stream.SetNeedSwap(inSwap);
  EXPECT_EQ(stream.OpenWriting(), VE_OK);
  EXPECT_EQ(inString.WriteToStream(&stream), VE_OK);
  stream.CloseWriting();
  const uint8_t* data = static_cast<const uint8_t*>(stream.GetDataPtr());
  return Bytes(data, data + stream.GetDataSize());
}

// Little-endian 32-bit field.
void PutInt(Bytes& ioBytes, int32_t inValue) {
  uint8_t raw[4];
  // Copies the machine's own byte order, so the field is little-endian where the machine is.
  std::memcpy(raw, &inValue, 4);
  ioBytes.insert(ioBytes.end(), raw, raw + 4);
}

// Widens each char to two bytes, low byte first: "abc" gives 8 bytes with the terminator and 6
// without.
void PutUnits(Bytes& ioBytes, const char* inText, bool inTerminated) {
  for (const char* p = inText;; ++p) {
    if (*p == 0 && !inTerminated) break;
    ioBytes.push_back(static_cast<uint8_t>(*p));
    ioBytes.push_back(0);
    if (*p == 0) break;
  }
}

struct ReadResult {
  VError error;
  int64_t position;
};

// When a stream is passed in, the data comes from it and inBytes goes unread; the caller sets its
// swap flag beforehand, since the stream is opened here.
ReadResult ReadFrom(const Bytes& inBytes, VString& ioString, VStream* inStream = nullptr) {
  VConstPtrStream constStream(inBytes.data(), inBytes.size());
  VStream* stream = inStream != nullptr ? inStream : &constStream;
  stream->OpenReading();
  VError error = ioString.ReadFromStream(stream);
  // The position is taken while the stream is still open for reading.
  ReadResult result{error, stream->GetPos()};
  stream->CloseReading();
  TakeLastError();
  return result;
}

// A medium that cannot tell its size, like a pipe.
class VSizelessStream : public VStream {
 public:
  explicit VSizelessStream(const Bytes& inBytes) : fBytes(inBytes) {}

 protected:
  VError DoPutData(const void*, size_t) override { return VE_STREAM_NOT_OPENED_FOR_WRITE; }
  VError DoGetData(void* outData, size_t* ioCount) override {
    size_t pos = static_cast<size_t>(GetPos());
    // A position at or past the end counts as nothing left; without that test the unsigned
    // subtraction could wrap to a huge count.
    size_t count = std::min(*ioCount, pos < fBytes.size() ? fBytes.size() - pos : 0);
    if (count > 0) std::memcpy(outData, fBytes.data() + pos, count);
    // Must be worked out before the requested count is overwritten. With 6 bytes left, a request
    // for 8 delivers 6 and reports the end, while a request for exactly 6 succeeds.
    bool shortRead = count < *ioCount;
    *ioCount = count;
    return shortRead ? VE_STREAM_EOF : VE_OK;
  }
  int64_t DoGetSize() override { return -1; }
  VError DoSetSize(int64_t) override { return VE_STREAM_NOT_OPENED_FOR_WRITE; }

 private:
  Bytes fBytes;
};

}  // namespace

TEST(VStringStream, GoldenBytes) {
  EXPECT_EQ(Written(VString(), false), (Bytes{0, 0, 0, 0}));
  // A null string is written like an empty one, so the difference does not survive the stream.
  EXPECT_EQ(Written(VString(true), false), (Bytes{0, 0, 0, 0}));
  // The count 2 is stored as -2, FE FF FF FF with the low byte first, and the units follow without
  // a terminator.
  EXPECT_EQ(Written(VString("ab"), false), (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0x61, 0x00, 0x62, 0x00}));
  EXPECT_EQ(Written(VString("ab"), true), (Bytes{0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x61, 0x00, 0x62}));
  // Only 8 bytes are written for "ab", so this size is not the exact length of the record.
  EXPECT_EQ(VString("ab").GetSizeInStream(), 14u);
  EXPECT_EQ(VString().GetSizeInStream(), 4u);
}

TEST(VStringStream, RoundTripsInBothByteOrders) {
  for (bool swap : {false, true}) {
    // The last character is a surrogate pair: swapping turns the bytes within each unit but keeps
    // the order of the two units.
    VString original = qorv::testing::U(u"h\u00e9llo \U0001F600");
    Bytes bytes = Written(original, swap);
    VConstPtrStream stream(bytes.data(), bytes.size());
    stream.SetNeedSwap(swap);
    // Starts null, so the read also has to clear the null flag.
    VString read(true);
    ReadFrom(bytes, read, &stream);
    EXPECT_TRUE(read.EqualToStringRaw(original)) << swap;
    EXPECT_FALSE(read.IsNull());
  }
}

TEST(VStringStream, ReadsTheOlderForm) {
  struct Case {
    const char* name;
    int32_t code;
    const char* expected;
    // Prefix and code take 8 bytes. Four units of 2 bytes then end at 16, and the skip of P + 1 =
    // 4 bytes ends at 12.
    int64_t position;
  };
  // P = 3: with codes 1 and 2 four units follow, the last the terminator;
  // with any other code P + 1 bytes are skipped and the string kept.
  const Case cases[] = {
      {"code 1", 1, "abc", 16},
      {"code 2", 2, "abc", 16},
      {"code 9", 9, "keep", 12},
  };
  for (const Case& c : cases) {
    Bytes bytes;
    PutInt(bytes, 3);
    PutInt(bytes, c.code);
    PutUnits(bytes, "abc", true);
    VString s("keep");
    ReadResult result = ReadFrom(bytes, s);
    EXPECT_EQ(Show(s), c.expected) << c.name;
    EXPECT_EQ(result.position, c.position) << c.name;
    EXPECT_EQ(result.error, VE_OK) << c.name;
  }
}

TEST(VStringStream, ZeroPrefixOrNothingToReadClears) {
  VString s("text");
  EXPECT_EQ(ReadFrom(Bytes{0, 0, 0, 0}, s).error, VE_OK);
  EXPECT_EQ(s.GetLength(), 0);
  EXPECT_FALSE(s.IsNull());

  // With not even a prefix to read, the call fails and still empties the string.
  VString t("text");
  EXPECT_EQ(ReadFrom(Bytes{}, t).error, VE_STREAM_EOF);
  EXPECT_EQ(t.GetLength(), 0);
}

// A length prefix is trusted only as far as the stream has bytes: a false
// count ends in the stream's end-of-data error, never in a wrapped size or
// a block sized by the prefix.
TEST(VStringStream, FalseLengthPrefixesEndInAStreamErrorWithoutHugeBlocks) {
  struct Case {
    const char* name;
    // Negative values announce the current form and positive ones the older. INT32_MIN is special
    // because its negation does not fit into 32 bits.
    int32_t prefix;
    int32_t code;  // older form only
  };
  const Case cases[] = {
      {"smallest int", INT32_MIN, 0},
      {"huge", -0x7FFFFFFF, 0},
      {"older form, P + 1 overflows", 0x7FFFFFFF, 1},
      {"older form, doubled size overflows", 0x40000000, 2},
      {"older form skipped past the end", 0x7FFFFFFF, 9},
  };
  for (const Case& c : cases) {
    Bytes bytes;
    PutInt(bytes, c.prefix);
    // Only the older form has a code after its prefix.
    if (c.prefix > 0) PutInt(bytes, c.code);
    PutUnits(bytes, "tail", false);

    VString s("before");
    ReadResult result = ReadFrom(bytes, s);
    EXPECT_EQ(result.error, VE_STREAM_EOF) << c.name;
    // Four units really follow, so the block has to stay near that size whatever the prefix
    // claims.
    EXPECT_LE(In::MaxLength(s), 16) << c.name;
    // The units that did arrive are kept despite the error; a skipped record leaves the old text.
    EXPECT_EQ(Show(s), c.code == 9 ? "before" : "tail") << c.name;

    // A medium without a size cannot tell that a skip passes its end.
    if (c.code == 9) continue;
    VSizelessStream sizeless(bytes);
    VString t("before");
    result = ReadFrom(bytes, t, &sizeless);
    EXPECT_EQ(result.error, VE_STREAM_EOF) << c.name;
    // Without a stream size the block may exceed the text, but it stays far below the claimed
    // counts of a thousand million units and more.
    EXPECT_LE(In::MaxLength(t), 40000) << c.name;
    EXPECT_EQ(Show(t), "tail") << c.name;
  }
}

TEST(VStringStream, SizelessStreamsReadLongTextsInChunks) {
  VString original;
  // 100000 units are well over the 40000 allowed as a first block above, so the text has to be
  // gathered from several reads.
  for (int i = 0; i < 100000; ++i) original.AppendUniChar(static_cast<UniChar>('a' + i % 26));
  Bytes bytes = Written(original, false);
  VSizelessStream stream(bytes);
  VString read;
  EXPECT_EQ(ReadFrom(bytes, read, &stream).error, VE_OK);
  EXPECT_TRUE(read.EqualToStringRaw(original));
}

TEST(VStringStream, ShortOlderRecordKeepsOnlyTheUnitsRead) {
  Bytes bytes;
  // A prefix of 5 announces six units with the terminator, but only two follow.
  PutInt(bytes, 5);
  PutInt(bytes, 1);
  PutUnits(bytes, "ab", false);
  VString s;
  EXPECT_EQ(ReadFrom(bytes, s).error, VE_STREAM_EOF);
  EXPECT_EQ(Show(s), "ab");
}

// ---------------------------------------------------------------- flat form

TEST(VStringFlat, WritesCountAndUnitsWithinTheLimit) {
  VString s("0123456789");
  uint64_t counter = 0;
  // Four bytes of count and ten units of two bytes make 24. A limit of 0 means no limit; a limit
  // of 12 leaves 8 bytes, room for four units.
  EXPECT_EQ(s.GetSpace(counter, 0), 24u);
  EXPECT_EQ(s.GetSpace(counter, 12), 12u);

  uint8_t buffer[32];
  // The fill pattern shows any write beyond the returned end.
  std::memset(buffer, 0xEE, sizeof(buffer));
  uint8_t* end = static_cast<uint8_t*>(s.WriteToPtr(buffer, false, 12));
  EXPECT_EQ(end, buffer + 12);
  int32_t count = 0;
  std::memcpy(&count, buffer, 4);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(buffer[12], 0xEE);

  // Less room than the count itself: nothing is written.
  EXPECT_EQ(s.WriteToPtr(buffer + 20, false, 2), buffer + 20);
  EXPECT_EQ(buffer[20], 0xEE);

  VString loaded(true);
  EXPECT_EQ(loaded.LoadFromPtr(buffer), buffer + 12);
  EXPECT_EQ(Show(loaded), "0123");
  EXPECT_FALSE(loaded.IsNull());
}

TEST(VStringFlat, DescriptorReadsSwapsAndComparesFlatForms) {
  uint8_t form1[64], form2[64];
  VString("abc").WriteToPtr(form1);
  // The odd start address also requires that count and units be read without assuming alignment.
  VString("ABCD").WriteToPtr(form2 + 1);  // flat forms have no padding
  const VString_info& info = VString::sInfo;
  EXPECT_EQ(info.GetSizeOfValueDataPtr(form1), 10u);

  // Makes a new value that the caller has to delete.
  VValue* loaded = info.LoadFromPtr(form2 + 1);
  EXPECT_EQ(Show(*static_cast<VString*>(loaded)), "ABCD");
  delete loaded;

  // The letters decide before their case: "abc" is the shorter.
  EXPECT_EQ(info.CompareTwoPtrToData(form1, form2 + 1, true), CR_SMALLER);
  EXPECT_EQ(info.CompareTwoPtrToData(form1, form2 + 1, false), CR_SMALLER);
  // Only the first form is cut to the length of the second.
  EXPECT_EQ(info.CompareTwoPtrToDataBegining(form2 + 1, form1, false), CR_EQUAL);
  EXPECT_EQ(info.CompareTwoPtrToDataBegining(form1, form2 + 1, false), CR_SMALLER);
  VCompareOptions options;
  // The comparison with options takes its collator from here, not from the current task by itself.
  options.SetIntlManager(VTask::GetCurrentIntlManager());
  options.SetBeginsWith(true);
  EXPECT_EQ(info.CompareTwoPtrToDataWithOptions(form2 + 1, form1, options), CR_EQUAL);

  uint8_t copy[64];
  std::memcpy(copy, form1, sizeof(copy));
  // The flag says whether the form is in native order before the swap, which decides if the count
  // is read before or after it is turned. Misread, a count of 3 would become 0x03000000 and the
  // swap would run far past the form.
  EXPECT_EQ(info.ByteSwapPtr(form1, true), form1 + 10);
  EXPECT_EQ(form1[3], 3);  // the count is now big-endian
  EXPECT_EQ(info.ByteSwapPtr(form1, false), form1 + 10);
  EXPECT_EQ(std::memcmp(form1, copy, 10), 0);

  int32_t negative = -5;
  std::memcpy(form1, &negative, 4);
  VString fromNegative("x");
  // A negative count loads as an empty string, and only the four count bytes are passed over.
  EXPECT_EQ(fromNegative.LoadFromPtr(form1), form1 + 4);
  EXPECT_EQ(fromNegative.GetLength(), 0);
  EXPECT_EQ(info.GetSizeOfValueDataPtr(form1), 4u);
}
