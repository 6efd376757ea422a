/*
 * Exercises a growable byte buffer that keeps its used size apart from its allocated size. Growth
 * through _EnlargeAmortized changes only the capacity, while AddData, PutData and SetDataSize also
 * affect the used bytes. SetAllocatedSize and assignment set an exact capacity instead. Several
 * tests record the block pointer and capacity first, then compare them to show that a call left
 * the buffer untouched.
 */
#include "memory_strings/VMemoryBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

namespace qorv {
namespace {

using Buffer = VMemoryBuffer<>;

constexpr size_t kMax = std::numeric_limits<size_t>::max();

// Only the used bytes are read, so unused capacity does not show up in comparisons. An empty
// buffer with a null block gives an empty string.
std::string Content(const Buffer& inBuffer) {
  return std::string(static_cast<const char*>(inBuffer.GetDataPtr()), inBuffer.GetDataSize());
}

TEST(VMemoryBuffer, EnlargeAddsHalfTheRequestCappedAndRoundsToTheGranule) {
  struct Case {
    size_t fRequest;
    size_t fCapacity;
  };
  // The capacity is request + min(request / 2, 1 MiB) + 1023, cut down to a multiple of 1024. For
  // 1000 that is 2523, which holds two whole granules, hence 2048.
  const Case cases[] = {
      {1, 1024},                // 1 + 0 + 1023
      {1000, 2048},             // 1000 + 500 + 1023 = 2523
      {1024, 2048},             // 1024 + 512 + 1023 = 2559
      {4194304, 5242880},       // the step is capped at 1 MiB
      {3000000, 4048896},       // 3000000 + 1048576 + 1023, rounded down
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fRequest);
    Buffer buffer;
    ASSERT_TRUE(buffer._EnlargeAmortized(c.fRequest));
    EXPECT_EQ(buffer.GetAllocatedSize(), c.fCapacity);
    EXPECT_EQ(buffer.GetDataSize(), 0u);
    EXPECT_NE(buffer.GetDataPtr(), nullptr);
  }
}

TEST(VMemoryBuffer, EnlargingToNoMoreThanTheCapacityKeepsTheBlock) {
  Buffer buffer;
  ASSERT_TRUE(buffer.AddData("keep me", 7));
  const void* block = buffer.GetDataPtr();
  size_t capacity = buffer.GetAllocatedSize();
  // Requests at or below the capacity must neither move the block nor shrink it. The last one,
  // equal to the capacity, checks the boundary.
  for (size_t request : {size_t{0}, size_t{1}, size_t{7}, capacity}) {
    SCOPED_TRACE(request);
    EXPECT_TRUE(buffer._EnlargeAmortized(request));
    EXPECT_EQ(buffer.GetDataPtr(), block);
    EXPECT_EQ(buffer.GetAllocatedSize(), capacity);
    EXPECT_EQ(Content(buffer), "keep me");
  }
  Buffer empty;
  // Asking a new buffer for nothing succeeds without allocating, so the pointer stays null.
  EXPECT_TRUE(empty._EnlargeAmortized(0));
  EXPECT_EQ(empty.GetDataPtr(), nullptr);
  EXPECT_TRUE(empty.AddData(nullptr, 0));
}

TEST(VMemoryBuffer, SizesThatOverflowAreRefusedAndChangeNothing) {
  Buffer buffer;
  ASSERT_TRUE(buffer.AddData("abc", 3));
  const void* block = buffer.GetDataPtr();
  size_t capacity = buffer.GetAllocatedSize();
  EXPECT_FALSE(buffer._EnlargeAmortized(kMax));
  // The request itself fits in size_t, but adding the growth step of 1 MiB goes past the maximum.
  // The sum has to be checked, not just the request.
  EXPECT_FALSE(buffer._EnlargeAmortized(kMax - 1000));
  EXPECT_FALSE(buffer.SetDataSize(kMax));
  // The end offset, kMax - 1 + 2, wraps round to 0, so an unchecked sum would look as if it
  // fitted.
  EXPECT_FALSE(buffer.PutData(kMax - 1, "xy", 2));
  // A null source is refused when a length comes with it. With length 0 it is accepted, as the
  // previous test shows.
  EXPECT_FALSE(buffer.AddData(nullptr, 4));
  EXPECT_EQ(buffer.GetDataPtr(), block);
  EXPECT_EQ(buffer.GetAllocatedSize(), capacity);
  EXPECT_EQ(Content(buffer), "abc");
}

TEST(VMemoryBuffer, AppendedBytesSurviveEveryGrowth) {
  Buffer buffer;
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    // Lengths run unevenly from 1 up to at most 977: i = 75 gives 976 bytes and i = 76 gives 12.
    // Appends thus meet the end of the capacity at varied offsets, and the changing letter reveals
    // misplaced bytes.
    std::string chunk(static_cast<size_t>(i * 13 % 977) + 1, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(buffer.AddData(chunk.data(), chunk.size()));
    expected += chunk;
  }
  EXPECT_EQ(Content(buffer), expected);
  EXPECT_GE(buffer.GetAllocatedSize(), buffer.GetDataSize());
}

TEST(VMemoryBuffer, AppendingItsOwnBytesWhileGrowing) {
  // The growth moves the block that the bytes are read from.
  Buffer buffer;
  ASSERT_TRUE(buffer.AddData("0123456789", 10));
  // Trimming the capacity to the 10 used bytes forces the next append to grow while its source
  // lies in the old block.
  ASSERT_TRUE(buffer.SetAllocatedSize(10));
  ASSERT_TRUE(buffer.AddData(buffer.GetDataPtr(), buffer.GetDataSize()));
  EXPECT_EQ(Content(buffer), "01234567890123456789");
  // The source is again inside the buffer: the bytes "234" from offset 2 replace "567" at offset
  // 15. The end, 18, is below the size of 20, so the size does not change.
  ASSERT_TRUE(buffer.PutData(15, static_cast<const char*>(buffer.GetDataPtr()) + 2, 3));
  EXPECT_EQ(Content(buffer), "01234567890123423489");
}

TEST(VMemoryBuffer, PutDataWritesAtAnOffset) {
  Buffer buffer;
  ASSERT_TRUE(buffer.PutData(0, "hello world", 11));
  ASSERT_TRUE(buffer.PutData(6, "there", 5));
  EXPECT_EQ(Content(buffer), "hello there");
  // An offset equal to the used size is valid and acts as an append.
  ASSERT_TRUE(buffer.PutData(11, "!", 1));
  EXPECT_EQ(Content(buffer), "hello there!");
  ASSERT_TRUE(buffer.SetDataSize(5));
  EXPECT_EQ(Content(buffer), "hello");
}

// Assignment does not use the amortised step: a 5000-byte target given "short" ends with a
// capacity of 5, and an empty source leaves no block at all.
TEST(VMemoryBuffer, AssignmentMakesTheCapacityTheSourceSize) {
  struct Case {
    const char* fName;
    std::string fTarget;
    std::string fSource;
  };
  const Case cases[] = {
      {"empty target", "", "source bytes"},
      {"bigger target", std::string(5000, 'x'), "short"},
      {"smaller target", "ab", std::string(3000, 'y')},
      {"empty source", "something", ""},
      {"both empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Buffer target;
    Buffer source;
    ASSERT_TRUE(target.AddData(c.fTarget.data(), c.fTarget.size()));
    ASSERT_TRUE(source.AddData(c.fSource.data(), c.fSource.size()));
    target = source;
    EXPECT_EQ(Content(target), c.fSource);
    EXPECT_EQ(target.GetAllocatedSize(), c.fSource.size());
    EXPECT_EQ(target.GetDataPtr() == nullptr, c.fSource.empty());
    EXPECT_EQ(Content(source), c.fSource);
  }
}

TEST(VMemoryBuffer, CopiesOwnTheirBlocks) {
  Buffer original;
  ASSERT_TRUE(original.AddData("shared?", 7));
  Buffer copy(original);
  EXPECT_NE(copy.GetDataPtr(), original.GetDataPtr());
  EXPECT_EQ(Content(copy), "shared?");
  // The alias makes this a real self-assignment. Releasing the target's block before reading the
  // source would lose the text.
  const Buffer& self = copy;
  copy = self;
  EXPECT_EQ(Content(copy), "shared?");
  ASSERT_TRUE(copy.PutData(0, "S", 1));
  EXPECT_EQ(Content(original), "shared?");
}

TEST(VMemoryBuffer, SetAllocatedSizeCutsTheUsedBytes) {
  Buffer buffer;
  ASSERT_TRUE(buffer.AddData("abcdef", 6));
  ASSERT_TRUE(buffer.SetAllocatedSize(3));
  EXPECT_EQ(Content(buffer), "abc");
  EXPECT_EQ(buffer.GetAllocatedSize(), 3u);
  // A capacity of 0 gives the block up, so the pointer becomes null and the used size follows it
  // to 0.
  ASSERT_TRUE(buffer.SetAllocatedSize(0));
  EXPECT_EQ(buffer.GetDataPtr(), nullptr);
  EXPECT_EQ(buffer.GetDataSize(), 0u);
}

}  // namespace
}  // namespace qorv
