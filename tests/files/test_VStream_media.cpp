// The memory media: a caller's constant block, a growable block of the
// stream's own, and a blob.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "files/VStream.h"
#include "tests/files/StreamTestSupport.h"
#include "values/VBlob.h"

using namespace qorv;
using qorv::testing::Bytes;
using qorv::testing::BytesOf;
using qorv::testing::Contents;
using qorv::testing::TakeLastError;

namespace {

// A blob that claims more bytes than a 32-bit offset reaches, without
// holding them: it records the offsets it is asked for.
class VHugeBlob : public VBlob {
 public:
  static constexpr size_t kSize = size_t{3} << 30;
  std::vector<int32_t> fOffsets;

  VHugeBlob* Clone() const override { return nullptr; }
  using VValue::GetSpace;
  size_t GetSpace(uint64_t&, size_t = 0) const override { return 0; }
  size_t GetSize() const override { return kSize; }
  VError SetSize(size_t) override { return VE_OK; }
  VError GetData(void* outData, size_t inCount, int32_t inOffset, size_t* outRead = nullptr) const override {
    const_cast<VHugeBlob*>(this)->fOffsets.push_back(inOffset);
    std::memset(outData, 'h', inCount);
    if (outRead != nullptr) *outRead = inCount;
    return VE_OK;
  }
  VError PutData(const void*, size_t, int32_t inOffset) override {
    fOffsets.push_back(inOffset);
    return VE_OK;
  }
};

}  // namespace

TEST(VConstPtrStream, ReadsTheCallersBlock) {
  const Bytes four = {1, 2, 3, 4};
  VConstPtrStream stream(four.data(), four.size());
  const VStreamUnderlyingData data = stream.GetUnderlyingData();
  EXPECT_TRUE(data.fIsMemoryBlock);
  EXPECT_EQ(data.fData, four.data());
  EXPECT_EQ(data.fSize, 4u);

  stream.OpenReading();
  uint8_t buffer[10] = {};
  size_t read = 0;
  EXPECT_EQ(stream.GetData(buffer, 10, &read), VE_STREAM_EOF);
  EXPECT_EQ(read, 4u);
  EXPECT_EQ(TakeLastError(), VE_STREAM_EOF) << "the medium raises the end of data";
  EXPECT_EQ(stream.GetData(buffer, 1, &read), VE_STREAM_EOF);
  EXPECT_EQ(stream.UngetData(buffer, 4), VE_OK);
  uint8_t again[4] = {};
  EXPECT_EQ(stream.GetData(again, 4), VE_OK);
  EXPECT_EQ(Bytes(again, again + 4), four);
  EXPECT_EQ(stream.SetSize(1), VE_STREAM_NOT_OPENED_FOR_WRITE);
  stream.CloseReading();
  TakeLastError();

  // An empty block reads as the end of data at once.
  VConstPtrStream empty(nullptr, 0);
  empty.OpenReading();
  EXPECT_EQ(empty.GetData(buffer, 1, &read), VE_STREAM_EOF);
  EXPECT_EQ(read, 0u);
  TakeLastError();
}

TEST(VPtrStream, GrowsWithZeroedBytes) {
  struct Case {
    const char* name;
    std::function<void(VStream&)> change;
    size_t size;
    std::string kept;  // the bytes before the zeros
  };
  const Case cases[] = {
      {"cut and grown again",
       [](VStream& s) {
         s.SetSize(1);
         s.SetSize(40);
       },
       40, "a"},
      {"a position past the end", [](VStream& s) { s.SetPos(2000); }, 2000, "abc"},
      {"a write past the end",
       [](VStream& s) {
         s.SetPos(300);
         s.PutData("z", 1);
       },
       301, "abc"},
      {"emptied and grown",
       [](VStream& s) {
         s.SetSize(0);
         s.SetSize(5000);
       },
       5000, ""},
  };
  for (const Case& c : cases) {
    // The block held other bytes before it was cut to "abc".
    VPtrStream stream;
    stream.OpenWriting();
    const Bytes filler(3000, 0xA5);
    stream.PutData(filler.data(), filler.size());
    stream.SetSize(3);
    stream.SetPos(0);
    stream.PutData("abc", 3);
    c.change(stream);
    EXPECT_EQ(stream.GetLastError(), VE_OK) << c.name;
    stream.CloseWriting();
    Bytes expected(c.size, 0);
    std::copy(c.kept.begin(), c.kept.end(), expected.begin());
    if (c.size == 301) expected[300] = 'z';
    EXPECT_EQ(Contents(stream), expected) << c.name;
  }
}

TEST(VPtrStream, WritesAndReadsBack) {
  VPtrStream stream;
  EXPECT_EQ(stream.GetUnderlyingData().fSize, 0u);
  stream.OpenWriting();
  for (int i = 0; i < 1000; ++i) stream.PutLong(i);
  EXPECT_EQ(stream.CloseWriting(), VE_OK);
  EXPECT_EQ(stream.GetDataSize(), 4000u);
  EXPECT_EQ(stream.GetUnderlyingData().fData, stream.GetDataPtr());

  stream.OpenReading();
  std::vector<int32_t> longs(1001);
  int32_t count = 1001;
  EXPECT_EQ(stream.GetLongs(longs.data(), &count), VE_STREAM_EOF);
  EXPECT_EQ(count, 1000);
  EXPECT_EQ(longs[999], 999);
  stream.CloseReading();

  // Writing again starts over the old bytes in place.
  stream.OpenWriting();
  stream.PutLong(-1);
  stream.CloseWriting();
  EXPECT_EQ(stream.GetDataSize(), 4000u);
  TakeLastError();
}

TEST(VBlobStream, OwnBlobOrTheCallers) {
  VBlobStream own;
  own.OpenWriting();
  own.PutData("hello", 5);
  own.SetPos(8);
  own.PutData("!", 1);
  EXPECT_EQ(own.CloseWriting(), VE_OK);
  const VBlobWithPtr* ownBlob = dynamic_cast<VBlobWithPtr*>(own.GetBlob());
  ASSERT_NE(ownBlob, nullptr);
  const uint8_t* bytes = static_cast<const uint8_t*>(ownBlob->GetDataPtr());
  EXPECT_EQ(Bytes(bytes, bytes + ownBlob->GetSize()), (Bytes{'h', 'e', 'l', 'l', 'o', 0, 0, 0, '!'}));

  VBlobWithPtr callers("abc", 3);
  {
    VBlobStream stream(&callers);
    stream.OpenReading();
    char read[3];
    EXPECT_EQ(stream.GetData(read, 3), VE_OK);
    EXPECT_EQ(std::string(read, 3), "abc");
    EXPECT_EQ(stream.GetData(read, 1), VE_STREAM_EOF);
    stream.CloseReading();
  }
  EXPECT_EQ(callers.GetSize(), 3u) << "the caller's blob outlives the stream";

  // A read-only blob refuses the writes.
  const char text[] = "const";
  VConstBlobWithPtr view(text, 5);
  VBlobStream viewStream(&view);
  viewStream.OpenWriting();
  EXPECT_EQ(viewStream.PutData("x", 1), VE_BLOB_READ_ONLY);
  EXPECT_EQ(TakeLastError(), VE_BLOB_READ_ONLY);
}

TEST(VBlobStream, RefusesPositionsPastThirtyTwoBits) {
  VHugeBlob blob;
  VBlobStream stream(&blob);
  stream.OpenReading();
  char buffer[16];
  EXPECT_EQ(stream.SetPos(int64_t{INT32_MAX} + 1), VE_INVALID_PARAMETER);
  stream.CloseReading();

  stream.OpenReading();
  EXPECT_EQ(stream.SetPos(INT32_MAX - 9), VE_OK);
  EXPECT_EQ(stream.GetData(buffer, 16), VE_OK);
  EXPECT_EQ(stream.GetData(buffer, 1), VE_INVALID_PARAMETER) << "the next offset would wrap";
  stream.CloseReading();

  stream.OpenWriting();
  stream.SetPos(INT32_MAX - 4);
  EXPECT_EQ(stream.PutData("12345678", 8), VE_INVALID_PARAMETER);
  EXPECT_EQ(stream.GetPos(), INT32_MAX - 4);
  stream.CloseWriting();
  stream.OpenWriting();
  stream.SetPos(INT32_MAX - 4);
  EXPECT_EQ(stream.PutData("1234", 4), VE_OK);
  EXPECT_EQ(stream.SetSize(int64_t{INT32_MAX} + 1), VE_INVALID_PARAMETER);
  stream.CloseWriting();

  for (int32_t offset : blob.fOffsets) EXPECT_GE(offset, 0);
  EXPECT_EQ(blob.fOffsets, (std::vector<int32_t>{INT32_MAX - 9, INT32_MAX - 4}));
  TakeLastError();
}
