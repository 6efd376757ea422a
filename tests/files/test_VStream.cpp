// The stream front: opening rules, the sticky first error, positioning and
// ungets, binary items in both byte orders, signatures, progress, values
// with their kinds and copying one stream into another.
#include "files/VStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "memory_strings/VString.h"
#include "tests/files/StreamTestSupport.h"
#include "values/VArrayValue.h"
#include "values/VBlob.h"
#include "values/VLong.h"
#include "values/VReal.h"
#include "values/VTime.h"
#include "values/VUUID.h"
#include "values/VValueBag.h"

using namespace qorv;
using qorv::testing::Bytes;
using qorv::testing::BytesOf;
using qorv::testing::Contents;
using qorv::testing::StreamForm;
using qorv::testing::TakeLastError;
using qorv::testing::VCountingStream;
using qorv::testing::VFilledStream;
using qorv::testing::VRecordingIndicator;
using qorv::testing::Written;

namespace {

// A medium whose writes fail as a full disk does, while its flushes succeed.
class VFullDiskStream : public VPtrStream {
 protected:
  // The error goes up as the result of the write and no byte is stored. Nothing else is
  // overridden, so opening, flushing and closing stay those of VPtrStream.
  VError DoPutData(const void*, size_t) override { return vThrowError(VE_DISK_FULL); }
};

}  // namespace

// Each case gets a fresh stream over four constant bytes, is prepared by setUp, then makes one
// call. Three things are told apart: what the call returns, whether it raises an error on the
// task, and which error the stream itself remembers afterwards.
TEST(VStream, OpeningRules) {
  struct Case {
    const char* name;
    std::function<void(VStream&)> setUp;
    std::function<VError(VStream&)> call;
    VError result;
    // Returning an error is not the same as raising it: closing after a short read returns
    // VE_STREAM_EOF again but raises nothing new.
    bool raised;
    bool reading, writing;
    // A refused call need not change the stream's own error: opening twice returns
    // VE_STREAM_ALREADY_OPENED while the stream still holds VE_STREAM_EOF. Among the refused
    // openings here, just the constant block's refusal to write is also recorded in the stream.
    VError errorAfter;
  };
  const Bytes four = {1, 2, 3, 4};
  // Asks for eight bytes where four exist, which leaves the stream open for reading with
  // VE_STREAM_EOF recorded.
  auto readPastEnd = [](VStream& s) {
    s.OpenReading();
    uint8_t buffer[8];
    s.GetData(buffer, sizeof(buffer));
  };
  const Case cases[] = {
      {"reading twice keeps the stream and its error", readPastEnd, [](VStream& s) { return s.OpenReading(); },
       VE_STREAM_ALREADY_OPENED, true, true, false, VE_STREAM_EOF},
      {"writing while reading", readPastEnd, [](VStream& s) { return s.OpenWriting(); }, VE_STREAM_ALREADY_OPENED,
       true, true, false, VE_STREAM_EOF},
      {"reading a write-only stream", [](VStream& s) { s.SetWriteOnly(); }, [](VStream& s) { return s.OpenReading(); },
       VE_STREAM_NOT_OPENED_FOR_READ, true, false, false, VE_OK},
      {"writing a read-only stream", [](VStream& s) { s.SetReadOnly(); }, [](VStream& s) { return s.OpenWriting(); },
       VE_STREAM_NOT_OPENED_FOR_WRITE, true, false, false, VE_OK},
      {"closing reading of a closed stream", [](VStream&) {}, [](VStream& s) { return s.CloseReading(); },
       VE_STREAM_NOT_OPENED_FOR_READ, true, false, false, VE_OK},
      {"closing writing of a reading stream", [](VStream& s) { s.OpenReading(); },
       [](VStream& s) { return s.CloseWriting(); }, VE_STREAM_NOT_OPENED_FOR_WRITE, true, true, false, VE_OK},
      {"flushing a reading stream", [](VStream& s) { s.OpenReading(); }, [](VStream& s) { return s.Flush(); },
       VE_STREAM_NOT_OPENED_FOR_WRITE, true, true, false, VE_OK},
      {"closing keeps the error", readPastEnd, [](VStream& s) { return s.CloseReading(); }, VE_STREAM_EOF, false,
       false, false, VE_STREAM_EOF},
      {"reopening starts clean",
       [&](VStream& s) {
         // The stream has to be closed in between, or the second opening would be refused as
         // already opened. Since closing keeps the error, it is the new opening that clears it.
         readPastEnd(s);
         s.CloseReading();
       },
       [](VStream& s) { return s.OpenReading(); }, VE_OK, false, true, false, VE_OK},
      {"a constant block refuses writing", [](VStream&) {}, [](VStream& s) { return s.OpenWriting(); },
       VE_STREAM_NOT_OPENED_FOR_WRITE, true, false, false, VE_STREAM_NOT_OPENED_FOR_WRITE},
  };
  for (const Case& c : cases) {
    VConstPtrStream stream(four.data(), four.size());
    c.setUp(stream);
    // Drops whatever the setup raised, so that the check after the call sees just what the call
    // itself raises.
    TakeLastError();
    EXPECT_EQ(c.call(stream), c.result) << c.name;
    EXPECT_EQ(TakeLastError(), c.raised ? c.result : VE_OK) << c.name << ": raised or not";
    EXPECT_EQ(stream.IsReading(), c.reading) << c.name;
    EXPECT_EQ(stream.IsWriting(), c.writing) << c.name;
    EXPECT_EQ(stream.GetLastError(), c.errorAfter) << c.name;
  }
}

// After a failed read, each further operation must answer with that same error, leave the position
// alone and not reach the medium. The counters of VFilledStream prove the last point.
TEST(VStream, FirstErrorSticksWithoutTouchingTheMedium) {
  VFilledStream stream(Bytes{1, 2, 3, 4});
  uint8_t buffer[10] = {};
  size_t read = 0;
  // A short read still delivers what there is: ten bytes asked of four give read = 4 and position
  // 4 along with the error.
  EXPECT_EQ(stream.GetData(buffer, 10, &read), VE_STREAM_EOF);
  EXPECT_EQ(read, 4u);
  EXPECT_EQ(stream.GetPos(), 4);
  // Taken after the failing read, so that an equal count at the end means none of the calls below
  // got through to the medium.
  const int gets = stream.fGets, setPos = stream.fSetPos;

  int16_t words[2];
  // Starts at 2, and read still holds 4 from the short read, so the zeros checked after the loop
  // show that the refused calls reset their output counts instead of leaving stale ones.
  int32_t count = 2;
  VString text;
  int32_t item = 0;
  // The lambdas work on the shared locals by reference, and their effects are checked together
  // after the loop. An unget of zero bytes is among them because it must not clear the error,
  // unlike the real unget further down.
  const std::vector<std::pair<const char*, std::function<VError()>>> calls = {
      {"GetData", [&] { return stream.GetData(buffer, 1, &read); }},
      {"Get", [&] { return stream.Get(item); }},
      {"GetWords", [&] { return stream.GetWords(words, &count); }},
      {"SetPos", [&] { return stream.SetPos(0); }},
      {"SetPosByOffset", [&] { return stream.SetPosByOffset(-1); }},
      {"GetText", [&] { return stream.GetText(text); }},
      {"GetText with a count", [&] { return stream.GetText(text, 3); }},
      {"GetTextLine", [&] { return stream.GetTextLine(text); }},
      {"SetCharSet", [&] { return stream.SetCharSet(VTC_UTF_8); }},
      {"UngetData of nothing", [&] { return stream.UngetData(buffer, 0); }},
  };
  for (const auto& [name, call] : calls) {
    EXPECT_EQ(call(), VE_STREAM_EOF) << name;
    EXPECT_EQ(stream.GetPos(), 4) << name;
  }
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(stream.GetCharSet(), -2);
  EXPECT_EQ(stream.fGets, gets);
  EXPECT_EQ(stream.fSetPos, setPos);

  // Ungetting the bytes read is the one way back.
  EXPECT_EQ(stream.UngetData(buffer, 4), VE_OK);
  // The unget clears the recorded error as well as moving back. The read that follows asks for
  // exactly the four bytes left and succeeds: reaching the end is no error, asking beyond it is.
  EXPECT_EQ(stream.GetLastError(), VE_OK);
  uint8_t again[4] = {};
  EXPECT_EQ(stream.GetData(again, 4), VE_OK);
  EXPECT_EQ(Bytes(again, again + 4), (Bytes{1, 2, 3, 4}));
  stream.CloseReading();
  TakeLastError();
}

// A refused move must leave the position where it was and record its error in the stream. From
// position 3, an offset of -5 would give -2 and the largest int64_t would overflow the sum, so
// both are invalid parameters, while -3 lands exactly on 0.
TEST(VStream, PositioningAndUngets) {
  struct Case {
    const char* name;
    int64_t startAt;
    std::function<VError(VStream&)> call;
    // Checked twice, as the result of the call and as the error the stream keeps.
    VError recorded;
    int64_t positionAfter;
  };
  const Case cases[] = {
      {"an offset before the start", 3, [](VStream& s) { return s.SetPosByOffset(-5); }, VE_INVALID_PARAMETER, 3},
      {"an offset back to the start", 3, [](VStream& s) { return s.SetPosByOffset(-3); }, VE_OK, 0},
      {"an offset that overflows", 3,
       [](VStream& s) { return s.SetPosByOffset(std::numeric_limits<int64_t>::max()); }, VE_INVALID_PARAMETER, 3},
      {"a negative position", 3, [](VStream& s) { return s.SetPos(-1); }, VE_INVALID_PARAMETER, 3},
      {"the end of a constant block", 0, [](VStream& s) { return s.SetPos(6); }, VE_OK, 6},
      {"beyond a constant block", 2, [](VStream& s) { return s.SetPos(7); }, VE_STREAM_EOF, 2},
      {"an unget of the bytes read", 3, [](VStream& s) { return s.UngetData(nullptr, 2); }, VE_OK, 1},
      {"an unget of more than was read", 3, [](VStream& s) { return s.UngetData(nullptr, 4); },
       VE_STREAM_CANNOT_UNGET, 3},
  };
  // With six bytes, position 6 is the end and may be set, while 7 is past it and gives
  // VE_STREAM_EOF. The unget cases pass a null pointer, so on this medium the count alone decides:
  // 2 back from 3 gives 1, and 4 is more than was read.
  const Bytes six = {1, 2, 3, 4, 5, 6};
  for (const Case& c : cases) {
    // A new stream for each case, since a recorded error would make the following cases fail with
    // it.
    VConstPtrStream stream(six.data(), six.size());
    stream.OpenReading();
    stream.SetPos(c.startAt);
    EXPECT_EQ(c.call(stream), c.recorded) << c.name;
    EXPECT_EQ(stream.GetLastError(), c.recorded) << c.name;
    EXPECT_EQ(stream.GetPos(), c.positionAfter) << c.name;
    stream.CloseReading();
  }
  TakeLastError();

  // Positioning needs an open stream. Here the refusal is raised on the task as well as returned.
  VConstPtrStream closed(six.data(), six.size());
  EXPECT_EQ(closed.SetPos(1), VE_STREAM_NOT_OPENED);
  EXPECT_EQ(TakeLastError(), VE_STREAM_NOT_OPENED);
}

TEST(VStream, SetSizePullsThePositionBack) {
  VPtrStream stream;
  stream.OpenWriting();
  stream.PutData("abcdef", 6);
  // Six bytes were written, so the position is 6 and would lie past the new end. It is brought
  // back to 2.
  EXPECT_EQ(stream.SetSize(2), VE_OK);
  EXPECT_EQ(stream.GetPos(), 2);
  // A negative size is refused without touching the content: the two bytes kept by the previous
  // call are still there after closing.
  EXPECT_EQ(stream.SetSize(-1), VE_INVALID_PARAMETER);
  stream.CloseWriting();
  EXPECT_EQ(Contents(stream), BytesOf("ab"));
  TakeLastError();
}

// The same items are written with and without swapping, compared byte for byte with both expected
// layouts, then read back with the matching setting. Single items and arrays must follow the same
// order.
TEST(VStream, ItemsInBothByteOrders) {
  const int16_t words[] = {0x0102, -2};
  const int32_t longs[] = {0x01020304, -2};
  const int64_t long8s[] = {0x0102030405060708};
  const double reals[] = {1.0};
  auto write = [&](VStream& s) {
    // A single byte has no order, so it is the same in both layouts. It also puts the items after
    // it at odd offsets, which shows that nothing is padded: the whole comes to 43 bytes.
    s.Put<uint8_t>(0xAB);
    s.Put<int16_t>(0x0102);
    s.PutLong(0x01020304);
    s.Put<int64_t>(0x0102030405060708);
    s.PutWords(words, 2);
    s.PutLongs(longs, 2);
    s.PutLong8s(long8s, 1);
    s.PutReals(reals, 1);
  };
  const Bytes native = Written(write, false);
  const Bytes swapped = Written(write, true);
  const Bytes bigEndian = {0xAB, 1, 2, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 0xFF, 0xFE, 1, 2, 3, 4,
                           0xFF, 0xFF, 0xFF, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
  // Swapping is relative to the processor, not to a fixed order. These two expectations hold on a
  // little-endian processor; on a big-endian one they would change places.
  EXPECT_EQ(swapped, bigEndian);
  Bytes littleEndian = {0xAB, 2, 1, 4, 3, 2, 1, 8, 7, 6, 5, 4, 3, 2, 1, 2, 1, 0xFE, 0xFF, 4, 3, 2, 1,
                        0xFE, 0xFF, 0xFF, 0xFF, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  EXPECT_EQ(native, littleEndian);
  // If the array were swapped in place, this would read 0x04030201.
  EXPECT_EQ(longs[0], 0x01020304) << "the caller's array stays as it was";

  for (bool swap : {false, true}) {
    const Bytes& bytes = swap ? swapped : native;
    VConstPtrStream stream(bytes.data(), bytes.size());
    // The stream data does not say which order it is in, so the reader must be told before the
    // first item is read.
    stream.SetNeedSwap(swap);
    stream.OpenReading();
    uint8_t byte = 0;
    int16_t word = 0;
    int32_t long4 = 0;
    int64_t long8 = 0;
    stream.Get(byte);
    stream.Get(word);
    stream.GetLong(long4);
    stream.Get(long8);
    int16_t readWords[2] = {};
    int32_t readLongs[2] = {};
    int64_t readLong8s[1] = {};
    double readReals[1] = {};
    // Each count goes in as the number of items wanted and comes out as the number read, so
    // complete reads leave them unchanged.
    int32_t counts[4] = {2, 2, 1, 1};
    stream.GetWords(readWords, &counts[0]);
    stream.GetLongs(readLongs, &counts[1]);
    stream.GetLong8s(readLong8s, &counts[2]);
    stream.GetReals(readReals, &counts[3]);
    EXPECT_EQ(stream.GetLastError(), VE_OK);
    EXPECT_EQ(byte, 0xAB);
    EXPECT_EQ(word, 0x0102);
    EXPECT_EQ(long4, 0x01020304);
    EXPECT_EQ(long8, 0x0102030405060708);
    // The negative items catch a missed swap: -2 is 0xFFFE, and with its bytes exchanged it would
    // read as 0xFEFF, which is -257.
    EXPECT_EQ(readWords[1], -2);
    EXPECT_EQ(readLongs[1], -2);
    EXPECT_EQ(readLong8s[0], 0x0102030405060708);
    EXPECT_EQ(readReals[0], 1.0);
    EXPECT_EQ(std::vector<int32_t>(counts, counts + 4), (std::vector<int32_t>{2, 2, 1, 1}));
  }
}

TEST(VStream, ShortItemReads) {
  const Bytes five = {1, 0, 2, 0, 3};
  VConstPtrStream stream(five.data(), five.size());
  stream.OpenReading();
  int16_t words[3] = {};
  int32_t count = 3;
  // Five bytes hold two whole words and half of a third. The count comes back as 2, leaving out
  // the incomplete word, and the whole words are usable despite the error.
  EXPECT_EQ(stream.GetWords(words, &count), VE_STREAM_EOF);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(words[1], 2);
  stream.CloseReading();

  // A single item cut short keeps the bytes read and zeroes the rest.
  const Bytes two = {0x34, 0x12};
  VConstPtrStream shortStream(two.data(), two.size());
  shortStream.OpenReading();
  // Starts with all bits set so that the zeroing is visible: left alone, the upper two bytes would
  // give 0xFFFF1234 instead of 0x1234.
  int32_t item = -1;
  EXPECT_EQ(shortStream.Get(item), VE_STREAM_EOF);
  EXPECT_EQ(item, 0x1234);

  // Counts of nothing read nothing.
  VConstPtrStream none(five.data(), five.size());
  none.OpenReading();
  // A null array is acceptable with both counts, as nothing is stored, and the negative count
  // comes back as 0.
  int32_t zero = 0, negative = -4;
  EXPECT_EQ(none.GetLongs(nullptr, &zero), VE_OK);
  EXPECT_EQ(none.GetLongs(nullptr, &negative), VE_OK);
  EXPECT_EQ(negative, 0);
  // A put of nothing succeeds even though this stream is open for reading.
  EXPECT_EQ(none.PutLongs(nullptr, 0), VE_OK);
  TakeLastError();
}

TEST(VStream, SignatureInEitherByteOrder) {
  // The tag holds its first letter in the highest byte, so a little-endian processor stores it as
  // G, A, B, V. Finding V, B, A, G instead means that the data was written in the other order.
  const uint32_t signature = Tag("VBAG");
  struct Case {
    const char* name;
    Bytes bytes;
    bool swapBefore;
    VError result;
    bool swapAfter;
    int64_t position;
    // The two failures return the same result but leave different streams. A mismatch goes back to
    // 0 with no error recorded, so the data can be read again from the start; a stream that is too
    // short stays at 2 with VE_STREAM_EOF.
    VError errorAfter;
  };
  const Case cases[] = {
      {"in the processor's order", {'G', 'A', 'B', 'V', 9}, false, VE_OK, false, 4, VE_OK},
      {"in the other order turns swapping on", {'V', 'B', 'A', 'G', 9}, false, VE_OK, true, 4, VE_OK},
      {"in the processor's order turns swapping off", {'G', 'A', 'B', 'V'}, true, VE_OK, false, 4, VE_OK},
      {"a mismatch rewinds", {'X', 'B', 'A', 'G', 9}, false, VE_STREAM_BAD_SIGNATURE, false, 0, VE_OK},
      {"too short", {'V', 'B'}, false, VE_STREAM_BAD_SIGNATURE, false, 2, VE_STREAM_EOF},
  };
  for (const Case& c : cases) {
    VConstPtrStream stream(c.bytes.data(), c.bytes.size());
    stream.SetNeedSwap(c.swapBefore);
    EXPECT_EQ(stream.OpenReading(signature), c.result) << c.name;
    // Reading is open even after VE_STREAM_BAD_SIGNATURE, so a caller who gives up still has a
    // stream to close.
    EXPECT_TRUE(stream.IsReading()) << c.name;
    EXPECT_EQ(stream.NeedSwap(), c.swapAfter) << c.name;
    EXPECT_EQ(stream.GetPos(), c.position) << c.name;
    EXPECT_EQ(stream.GetLastError(), c.errorAfter) << c.name;
  }
  TakeLastError();
}

// One opening and closing make one progress session. The second half has the indicator refuse, and
// checks when the refusal takes effect and that it then sticks like other errors.
TEST(VStream, ProgressSessionsAndRefusal) {
  VRefPtr<VRecordingIndicator> indicator = AdoptRef(new VRecordingIndicator);
  VPtrStream stream;
  stream.SetProgressIndicator(indicator.Get());
  // One reference is held by this test and the other by the stream.
  EXPECT_EQ(indicator->GetRefCount(), 2u);
  stream.OpenWriting();
  stream.PutData("abcdef", 6);
  stream.PutData("gh", 2);
  stream.CloseWriting();
  stream.OpenReading();
  char buffer[8];
  stream.GetData(buffer, 3);
  stream.GetData(buffer, 5);
  stream.CloseReading();
  ASSERT_EQ(indicator->fSessions.size(), 2u);
  // The total is not known while writing, hence -1. The reading session announces the eight bytes
  // just written.
  EXPECT_EQ(indicator->fSessions[0].fMaximum, -1);
  EXPECT_EQ(indicator->fSessions[0].fTitle, "Writing to Stream");
  EXPECT_EQ(indicator->fSessions[1].fMaximum, 8);
  EXPECT_EQ(indicator->fSessions[1].fTitle, "Reading From Stream");
  // Writing 6 then 2 bytes reports 6 and 8; reading 3 then 5 reports 3 and 8. The sizes of the
  // single transfers are not what is passed on.
  EXPECT_EQ(indicator->fValues, (std::vector<int64_t>{6, 8, 3, 8})) << "the progress is the position";
  EXPECT_EQ(indicator->fEnded, 2);

  // A refusal stops reads and writes alike, once the bytes are through.
  for (bool writing : {true, false}) {
    // Starts the list afresh, so that the count checked after the third read covers this session's
    // reports alone.
    indicator->fValues.clear();
    indicator->fRefuseFromCall = 2;
    if (writing) {
      stream.OpenWriting();
      EXPECT_EQ(stream.PutData("ab", 2), VE_OK);
      // The two bytes are written before the indicator is asked, so the position is 4 although the
      // call fails. A caller must not take this error to mean that nothing was stored.
      EXPECT_EQ(stream.PutData("cd", 2), VE_STREAM_USER_ABORTED);
      EXPECT_EQ(stream.GetPos(), 4);
      EXPECT_EQ(stream.CloseWriting(), VE_STREAM_USER_ABORTED);
    } else {
      stream.OpenReading();
      EXPECT_EQ(stream.GetData(buffer, 2), VE_OK);
      EXPECT_EQ(stream.GetData(buffer, 2), VE_STREAM_USER_ABORTED);
      // This read is answered from the recorded error, without another report to the indicator.
      EXPECT_EQ(stream.GetData(buffer, 2), VE_STREAM_USER_ABORTED);
      EXPECT_EQ(indicator->fValues.size(), 2u) << "a stopped stream reports no more";
      stream.CloseReading();
    }
  }
  // A read that ends the data keeps its own error.
  indicator->fRefuseFromCall = 1;
  stream.OpenReading();
  stream.SetPos(7);
  EXPECT_EQ(stream.GetData(buffer, 4), VE_STREAM_EOF);
  stream.CloseReading();
  TakeLastError();
}

// The medium's flush would succeed, so passing its result on would hide the lost bytes. Flushing
// and closing must both answer with the error of the write.
TEST(VStream, FlushKeepsAFailedWrite) {
  VFullDiskStream stream;
  stream.OpenWriting();
  EXPECT_EQ(stream.PutData("abc", 3), VE_DISK_FULL);
  EXPECT_EQ(stream.Flush(), VE_DISK_FULL);
  EXPECT_EQ(stream.CloseWriting(), VE_DISK_FULL);
  TakeLastError();
}

// When a charset is checked depends on the state of the stream: on a closed one it is just taken
// and the next opening fails, on an open one the call itself fails.
TEST(VStream, CharSetWithoutConverter) {
  VPtrStream stream;
  EXPECT_EQ(stream.SetCharSet(VTC_UNKNOWN), VE_OK) << "checked when the stream opens";
  EXPECT_EQ(stream.OpenWriting(), VE_STREAM_CANNOT_FIND_CONVERTER);
  EXPECT_FALSE(stream.IsWriting());
  EXPECT_EQ(stream.OpenReading(), VE_STREAM_CANNOT_FIND_CONVERTER);
  EXPECT_FALSE(stream.IsReading());
  // The refused stream takes another charset and opens.
  EXPECT_EQ(stream.SetCharSet(VTC_UTF_8), VE_OK);
  EXPECT_EQ(stream.OpenWriting(), VE_OK);
  EXPECT_EQ(stream.SetCharSet(VTC_UNKNOWN), VE_STREAM_CANNOT_FIND_CONVERTER);
  // The failed change is now the stream's error, so even text that needs no special charset is
  // refused until the stream is closed.
  EXPECT_EQ(stream.PutText(VString("a")), VE_STREAM_CANNOT_FIND_CONVERTER);
  stream.CloseWriting();
  EXPECT_EQ(stream.SetCharSet(VTC_UTF_16), VE_OK);
  TakeLastError();
}

// With its second argument true, PutValue writes a two-byte kind before the value's own stream
// form, and GetValue uses that kind to choose what to build. Values of eight kinds make the round
// trip in both byte orders.
TEST(VStream, ValuesWithTheirKinds) {
  VValueBag bag;
  bag.SetAttribute(StaticKey("a"), VLong(5));
  VTime now;
  VTime::Now(now);
  VArrayLong array;
  array.AppendLong(7);
  array.AppendLong(-8);
  const VBlobWithPtr blob("xyz", 3);
  VUUID uuid;
  uuid.Regenerate();
  // Filled by a lambda because unique_ptr cannot be copied, which a braced list of elements would
  // require. The vector owns the clones.
  const std::vector<std::pair<const char*, std::unique_ptr<VValue>>> values = [&] {
    std::vector<std::pair<const char*, std::unique_ptr<VValue>>> list;
    list.emplace_back("long", new VLong(-3));
    list.emplace_back("real", new VReal(2.5));
    // The accented letter takes two bytes in UTF-8, so the number of characters differs from the
    // number of bytes.
    list.emplace_back("string", new VString("h\xC3\xA9llo"));
    list.emplace_back("time", now.Clone());
    list.emplace_back("blob", blob.Clone());
    list.emplace_back("uuid", uuid.Clone());
    list.emplace_back("array", array.Clone());
    list.emplace_back("bag", bag.Clone());
    return list;
  }();
  for (bool swap : {false, true}) {
    for (const auto& entry : values) {
      const auto& name = entry.first;
      const VValue* value = entry.second.get();
      const Bytes bytes = Written([&](VStream& s) { s.PutValue(*value, true); }, swap);
      const uint16_t kind = value->GetValueInfo()->GetKind();
      ASSERT_GE(bytes.size(), 2u) << name;
      // The kind is put together by hand, high byte first when swapped, so that a mistake shared
      // by writing and reading cannot go unnoticed. It relies on a little-endian processor.
      EXPECT_EQ(swap ? (bytes[0] << 8 | bytes[1]) : (bytes[1] << 8 | bytes[0]), kind) << name;
      EXPECT_EQ(Bytes(bytes.begin() + 2, bytes.end()), StreamForm(*value, swap)) << name;

      VConstPtrStream stream(bytes.data(), bytes.size());
      stream.SetNeedSwap(swap);
      stream.OpenReading();
      std::unique_ptr<VValue> read(stream.GetValue());
      ASSERT_NE(read, nullptr) << name;
      EXPECT_EQ(stream.GetLastError(), VE_OK) << name;
      // Reading must consume exactly what was written, or a value stored after this one would be
      // read from the wrong place.
      EXPECT_EQ(stream.GetPos(), static_cast<int64_t>(bytes.size())) << name;
      EXPECT_EQ(read->GetValueInfo()->GetKind(), kind) << name;
      // Comparing stream forms gives one test of equality that works for all the kinds listed.
      EXPECT_EQ(StreamForm(*read, swap), StreamForm(*value, swap)) << name;
    }
  }

  // An unknown kind gives no value and no error; a value cut short is
  // returned with the end of data.
  const Bytes unknown = {0x39, 0x30, 1, 2};
  VConstPtrStream unknownStream(unknown.data(), unknown.size());
  unknownStream.OpenReading();
  // A null result therefore has to be tested for itself, since the stream's error does not reveal
  // it.
  EXPECT_EQ(unknownStream.GetValue(), nullptr);
  EXPECT_EQ(unknownStream.GetLastError(), VE_OK);
  // The kind is complete but just two bytes of the number follow. The partial value belongs to the
  // caller and must be deleted like a whole one.
  const Bytes cut = {VK_LONG, 0, 1, 2};
  VConstPtrStream cutStream(cut.data(), cut.size());
  cutStream.OpenReading();
  std::unique_ptr<VValue> partial(cutStream.GetValue());
  EXPECT_NE(partial, nullptr);
  EXPECT_EQ(cutStream.GetLastError(), VE_STREAM_EOF);
  TakeLastError();
}

// Cut, byte-reversed and inflated stream forms of every kind of value give
// the stream's error or a value, never a crash or a read past the data.
TEST(VStream, HostileValueStreams) {
  VValueBag bag;
  bag.SetAttribute(StaticKey("name"), VString("text"));
  VValueBag* child = new VValueBag;
  child->SetAttribute(StaticKey("n"), VLong(1));
  bag.AddElement(StaticKey("child"), child);
  // The bag keeps its own reference to the child, so the one from its creation is given up here.
  child->Release();
  VArrayString strings;
  strings.AppendString(VString("one"));
  strings.AppendString(VString("two"));
  VArrayReal reals;
  reals.AppendReal(1.5);
  const VBlobWithPtr blob("bytes", 5);
  const VValue* values[] = {&bag, &strings, &reals, &blob};
  for (const VValue* value : values) {
    const Bytes whole = Written([&](VStream& s) { s.PutValue(*value, true); });
    std::vector<Bytes> variants;
    // Takes every proper prefix, from no bytes at all, through one that splits the kind, to one
    // that lacks just the last byte.
    for (size_t cutAt = 0; cutAt < whole.size(); ++cutAt) variants.emplace_back(whole.begin(), whole.begin() + cutAt);
    // Every 32-bit field in turn announces a count far past the data.
    for (size_t at = 2; at + 4 <= whole.size(); ++at) {
      // The offsets start at 2 to keep the kind intact, so that the damage reaches the reader of
      // that kind of value. They advance by one byte, since fields may begin at any offset.
      Bytes inflated = whole;
      // Four equal bytes read the same in both orders. This gives 2139062143, a huge but positive
      // count, and the 0xFF variant below gives -1 as a signed number.
      std::memset(inflated.data() + at, 0x7F, 4);
      variants.push_back(inflated);
      std::memset(inflated.data() + at, 0xFF, 4);
      variants.push_back(inflated);
    }
    for (const Bytes& bytes : variants) {
      for (bool swap : {false, true}) {
        VConstPtrStream stream(bytes.data(), bytes.size());
        stream.SetNeedSwap(swap);
        stream.OpenReading();
        // The result may be null, partial or even complete, and none of these is a failure here.
        // What counts is that the call returns and that the position stays within the data.
        std::unique_ptr<VValue> read(stream.GetValue());
        EXPECT_LE(stream.GetPos(), static_cast<int64_t>(bytes.size()));
      }
    }
  }
  TakeLastError();
}

TEST(VStream, ContentCopiedIntoAnotherStream) {
  Bytes bytes(10000);
  // As 7 is odd, the pattern goes through all 256 byte values before it repeats. Bytes out of
  // place change the comparison, and a lost or doubled block changes the size.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  VConstPtrStream source(bytes.data(), bytes.size());
  VPtrStream destination;
  destination.OpenWriting();
  // The source is opened and closed by the call itself, while the destination must already be open
  // and is left for the caller to close.
  EXPECT_EQ(source.PutContentInto(&destination), VE_OK);
  destination.CloseWriting();
  EXPECT_EQ(Contents(destination), bytes);
  EXPECT_FALSE(source.IsReading());

  // The source must be closed, the destination open for writing.
  source.OpenReading();
  // The destination is closed by now too, so this result also shows that the state of the source
  // is checked first.
  EXPECT_EQ(source.PutContentInto(&destination), VE_STREAM_ALREADY_OPENED);
  source.CloseReading();
  VPtrStream closed;
  EXPECT_EQ(source.PutContentInto(&closed), VE_STREAM_NOT_OPENED_FOR_WRITE);
  // A refused destination must not leave the source open, or the next attempt would fail with
  // VE_STREAM_ALREADY_OPENED.
  EXPECT_FALSE(source.IsReading());
  TakeLastError();
}

TEST(VStream, HexBytes) {
  Bytes many(700);
  std::string expected;
  for (size_t i = 0; i < many.size(); ++i) {
    // The values wrap after 255, so the 700 bytes cover each byte value at least twice and give
    // 1400 digits.
    many[i] = static_cast<uint8_t>(i);
    static const char kDigits[] = "0123456789ABCDEF";
    // The high half of the byte comes first, so 0xAB is written as A then B, in capitals.
    expected += kDigits[many[i] >> 4];
    expected += kDigits[many[i] & 15];
  }
  struct Case {
    Bytes bytes;
    std::string text;
  };
  const Case cases[] = {{{}, ""}, {{0x00, 0xAB, 0xFF, 0x10}, "00ABFF10"}, {many, expected}};
  for (const Case& c : cases) {
    // In the empty case the data pointer may be null. With a size of zero nothing may be written,
    // not even a terminator.
    EXPECT_EQ(Written([&](VStream& s) { s.PutHexBytes(c.bytes.data(), c.bytes.size()); }), BytesOf(c.text))
        << c.text.substr(0, 16);
  }
}
