/*
 * Exercises blobs that own their bytes and read-only views over bytes held elsewhere, through
 * offset reads and writes, copies, flat, stream and JSON forms, and failed allocation. A typical
 * test fills a blob from a byte vector, acts on it and compares the content that BytesOf reads
 * back. Expected serialized bytes come from CountedForm, so the flat and stream tests share one
 * description of the layout. Null and dirty flags are often set beforehand, because the rules
 * differ on which calls change them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>

#include "json/VJSONBlob.h"
#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "memory_strings/VString.h"
#include "runtime/VTask.h"
#include "tests/memory_strings/VStringTestSupport.h"
#include "tests/values/ValueTestSupport.h"
#include "values/VBlob.h"
#include "values/VLong.h"

using namespace qorv;
using qorv::testing::Bytes;
using qorv::testing::ReadStreamForm;
using qorv::testing::StreamForm;

namespace {

// Sizes the buffer from GetSize before reading, so the read has to succeed and fill it exactly. A
// mismatch is recorded as a failure, but the bytes are still returned and the calling test goes
// on.
Bytes BytesOf(const VBlob& inBlob) {
  Bytes bytes(inBlob.GetSize());
  size_t read = 0;
  EXPECT_EQ(inBlob.GetData(bytes.data(), bytes.size(), 0, &read), VE_OK);
  EXPECT_EQ(read, bytes.size());
  return bytes;
}

// The count in the processor's order, then the bytes.
Bytes CountedForm(int32_t inCount, const Bytes& inBytes = {}) {
  // The count is not derived from inBytes, which lets tests build false forms such as a count of 4
  // followed by three bytes.
  Bytes form(4);
  std::memcpy(form.data(), &inCount, 4);
  form.insert(form.end(), inBytes.begin(), inBytes.end());
  return form;
}

}  // namespace

TEST(VBlob, NewBlobsAreEmptyAndNotNull) {
  std::unique_ptr<VValue> value(VValue::NewValueFromValueKind(VK_BLOB));
  ASSERT_NE(value, nullptr);
  // The factory returns the base type; the cast proves that VK_BLOB yields the owning class, not
  // just some blob.
  VBlobWithPtr* blob = dynamic_cast<VBlobWithPtr*>(value.get());
  ASSERT_NE(blob, nullptr);
  EXPECT_FALSE(blob->IsNull());
  EXPECT_TRUE(blob->IsDirty());
  EXPECT_EQ(blob->GetSize(), 0u);
  EXPECT_EQ(StreamForm(*blob), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(blob->GetValueInfo(), &VBlob::sInfo);
  EXPECT_FALSE(blob->CanBeEvaluated());
}

TEST(VBlob, PutAndGetData) {
  VBlobWithPtr blob;
  const uint8_t three[] = {1, 2, 3};
  // Writing 3 bytes at offset 5 of an empty blob grows it to 5 + 3 = 8.
  EXPECT_EQ(blob.PutData(three, 3, 5), VE_OK);
  EXPECT_EQ(blob.GetSize(), 8u);
  EXPECT_EQ(BytesOf(blob), (Bytes{0, 0, 0, 0, 0, 1, 2, 3}));  // the gap is zero

  // The temporary vector dies at the end of this statement, so the blob must have its own copy of
  // the six bytes.
  VBlobWithPtr six(Bytes{10, 11, 12, 13, 14, 15}.data(), 6);
  struct Case {
    size_t count;
    int32_t offset;
    VError error;
    size_t read;
  };
  // Asking for 10 bytes at offset 4 of 6 delivers the 2 that remain and reports a short read.
  // Asking for 0 bytes succeeds even at offset 9, past the end, while a negative offset delivers
  // nothing.
  const Case cases[] = {
      {10, 4, VE_BLOB_SHORT_READ, 2},
      {10, 6, VE_BLOB_SHORT_READ, 0},
      {6, 0, VE_OK, 6},
      {2, 4, VE_OK, 2},
      {1, -1, VE_BLOB_SHORT_READ, 0},
      {0, 9, VE_OK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " at " << c.offset);
    // The buffer is larger than the longest request, so out[c.read] is a valid index in each case.
    // Starting read at 99 shows that the count is written even when it is 0.
    Bytes out(16, 0xEE);
    size_t read = 99;
    EXPECT_EQ(six.GetData(out.data(), c.count, c.offset, &read), c.error);
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(out[c.read], 0xEE);  // nothing past what was read
  }

  // Writes move nothing before the start, nor read from a null pointer.
  VBlobWithPtr guarded(three, 3);
  // Going null also drops the three bytes, so a size of 0 below shows that neither refused write
  // added any.
  guarded.SetNull(true);
  EXPECT_EQ(guarded.PutData(three, 3, -1), VE_INVALID_PARAMETER);
  EXPECT_EQ(guarded.PutData(nullptr, 3, 0), VE_INVALID_PARAMETER);
  EXPECT_EQ(guarded.GetSize(), 0u);

  // A blob's own bytes can feed it.
  VBlobWithPtr self(Bytes{1, 2, 3, 4}.data(), 4);
  // The source lies in the blob's own buffer, which growing from 4 to 6 bytes may move. The
  // original 1, 2, 3, 4 must still land at offset 2.
  EXPECT_EQ(self.PutData(self.GetDataPtr(), 4, 2), VE_OK);
  EXPECT_EQ(BytesOf(self), (Bytes{1, 2, 1, 2, 3, 4}));
  EXPECT_EQ(self.FromData(static_cast<const uint8_t*>(self.GetDataPtr()) + 2, 3), VE_OK);
  EXPECT_EQ(BytesOf(self), (Bytes{1, 2, 3}));
}

TEST(VBlob, SizesFlagsAndCopies) {
  Bytes hundred(100, 7);
  VBlobWithPtr blob(hundred.data(), hundred.size());
  // Cleared first, since otherwise a SetSize that marked the blob dirty would go unnoticed.
  blob.SetDirty(false);
  EXPECT_EQ(blob.SetSize(102), VE_OK);
  EXPECT_EQ(BytesOf(blob)[101], 0);  // grown bytes are zero
  EXPECT_FALSE(blob.IsDirty());      // sizing leaves the flags
  blob.SetNull(true);
  EXPECT_EQ(blob.GetSize(), 0u);

  VBlobWithPtr cleared(hundred.data(), 10);
  // Unlike SetNull(true), Clear empties the blob without making it null.
  cleared.Clear();
  EXPECT_FALSE(cleared.IsNull());
  EXPECT_EQ(cleared.GetSize(), 0u);

  VBlobWithPtr source(hundred.data(), 5);
  source.SetNull(true);  // and so empty
  VBlobWithPtr copy(source);
  EXPECT_TRUE(copy.IsNull());
  VConstBlobWithPtr view(hundred.data(), 5);
  // The cast chooses the constructor that takes any VBlob, so a read-only view can fill an owning
  // blob.
  VBlobWithPtr fromView(static_cast<const VBlob&>(view));
  EXPECT_EQ(BytesOf(fromView), Bytes(5, 7));
  std::unique_ptr<VBlobWithPtr> clone(fromView.Clone());
  EXPECT_EQ(BytesOf(*clone), Bytes(5, 7));
  EXPECT_TRUE(clone->IsDirty());
}

TEST(VBlob, EqualityAndCopiesBetweenBlobs) {
  VBlobWithPtr a(Bytes{1, 2, 3}.data(), 3), b(Bytes{1, 2, 3}.data(), 3), c(Bytes{1, 2, 4}.data(), 3);
  // Blobs have no order: even identical bytes compare as CR_UNRELEVANT, and equality has to be
  // asked through EqualToSameKind.
  EXPECT_EQ(a.CompareTo(b), CR_UNRELEVANT);
  EXPECT_TRUE(a.EqualToSameKind(&b));
  EXPECT_FALSE(a.EqualToSameKind(&c));
  VCompareOptions options;
  EXPECT_TRUE(a.EqualToSameKindWithOptions(&b, options));
  b.SetNull(true);
  EXPECT_FALSE(a.EqualToSameKind(&b));
  VLong number(3);
  EXPECT_FALSE(a.EqualToSameKind(&number));

  VBlobWithPtr target;
  EXPECT_TRUE(target.FromValueSameKind(&c));
  EXPECT_EQ(BytesOf(target), (Bytes{1, 2, 4}));
  EXPECT_FALSE(target.FromValueSameKind(&number));
  VBlobWithPtr other;
  a.GetValue(other);
  EXPECT_EQ(BytesOf(other), (Bytes{1, 2, 3}));
  other.FromValue(c);
  EXPECT_EQ(BytesOf(other), (Bytes{1, 2, 4}));
  other.FromValue(number);  // not a blob: emptied
  EXPECT_EQ(other.GetSize(), 0u);
  a.GetValue(number);  // not a blob: untouched
  EXPECT_EQ(number.Get(), 3);
}

TEST(VBlob, FlatForms) {
  VBlobWithPtr blob(Bytes{9, 8, 7, 6, 5}.data(), 5);
  // Five bytes need 4 + 5 = 9 bytes of space, and WriteToPtr returns the address just past them.
  Bytes flat(blob.GetSpace(0));
  EXPECT_EQ(blob.WriteToPtr(flat.data()), flat.data() + 9);
  EXPECT_EQ(flat, CountedForm(5, {9, 8, 7, 6, 5}));
  EXPECT_EQ(VBlob::sInfo.GetSizeOfValueDataPtr(flat.data()), 9u);

  std::unique_ptr<VValue> loaded(VBlob::sInfo.LoadFromPtr(flat.data()));
  EXPECT_EQ(BytesOf(static_cast<VBlob&>(*loaded)), (Bytes{9, 8, 7, 6, 5}));

  // A count of 0 leaves the content; a negative one neither reads nor moves
  // backwards.
  const Bytes empty = CountedForm(0), negative = CountedForm(-3);
  EXPECT_EQ(blob.LoadFromPtr(empty.data()), empty.data() + 4);
  EXPECT_EQ(blob.GetSize(), 5u);
  EXPECT_EQ(blob.LoadFromPtr(negative.data()), negative.data() + 4);
  EXPECT_EQ(VBlob::sInfo.GetSizeOfValueDataPtr(negative.data()), 4u);

  Bytes swapped = flat;
  // Only the count is swapped, 5, 0, 0, 0 becoming 0, 0, 0, 5, and the returned address is past
  // the count, not past the content.
  EXPECT_EQ(VBlob::sInfo.ByteSwapPtr(swapped.data(), true), swapped.data() + 4);
  EXPECT_EQ(swapped, (Bytes{0, 0, 0, 5, 9, 8, 7, 6, 5}));
}

TEST(VBlob, StreamForms) {
  VBlobWithPtr blob(Bytes{1, 2, 3, 4, 5}.data(), 5);
  EXPECT_EQ(StreamForm(blob, true), (Bytes{0, 0, 0, 5, 1, 2, 3, 4, 5}));
  EXPECT_EQ(StreamForm(blob, false), CountedForm(5, {1, 2, 3, 4, 5}));

  VBlobWithPtr read;
  read.SetNull(true);
  read.SetDirty(false);
  EXPECT_EQ(ReadStreamForm(read, StreamForm(blob, true), true), VE_OK);
  EXPECT_EQ(BytesOf(read), (Bytes{1, 2, 3, 4, 5}));
  EXPECT_FALSE(read.IsDirty());  // the flags are not streamed
  // A streamed count of 0 empties the blob, whereas LoadFromPtr with a count of 0 keeps the old
  // content.
  EXPECT_EQ(ReadStreamForm(read, CountedForm(0)), VE_OK);
  EXPECT_EQ(read.GetSize(), 0u);

  // Kept in a named vector because a view refers to these bytes without copying them, so they must
  // outlive it.
  const Bytes viewed{1, 2, 3, 4, 5};
  VConstBlobWithPtr view(viewed.data(), viewed.size());
  EXPECT_EQ(StreamForm(view, true), StreamForm(blob, true));
}

TEST(VBlob, StreamCountsBeyondTheDataAreRefused) {
  struct Case {
    const char* name;
    Bytes form;
  };
  const Case cases[] = {
      {"huge", CountedForm(0x7FFFFFF0, {1, 2, 3})},
      {"one too many", CountedForm(4, {1, 2, 3})},
      {"negative", CountedForm(-2, {1, 2, 3})},
      {"no count", Bytes{5, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VTask::FlushErrors();
    VBlobWithPtr blob(Bytes{9, 9}.data(), 2);
    int64_t position = 0;
    EXPECT_EQ(ReadStreamForm(blob, c.form, false, &position), VE_STREAM_EOF);
    // With only two bytes the count itself cannot be read and the old content stays; once a count
    // is read, a failure leaves the blob empty. The std::string makes this a comparison of text,
    // not of pointers.
    EXPECT_EQ(blob.GetSize(), c.name == std::string("no count") ? 2u : 0u);
    EXPECT_EQ(position, static_cast<int64_t>(c.form.size()));
  }
  // The same count with its bytes present reads.
  VBlobWithPtr blob;
  EXPECT_EQ(ReadStreamForm(blob, CountedForm(3, {1, 2, 3})), VE_OK);
  EXPECT_EQ(BytesOf(blob), (Bytes{1, 2, 3}));
}

TEST(VBlob, StreamFormRefusesABlobItsCountCannotHold) {
  // A view claiming more than 2^31 - 1 bytes: nothing of it is read.
  VConstBlobWithPtr view(nullptr, size_t(std::numeric_limits<int32_t>::max()) + 1);
  VPtrStream stream;
  stream.OpenWriting();
  EXPECT_EQ(view.WriteToStream(&stream), VE_INVALID_PARAMETER);
  stream.CloseWriting();
  EXPECT_EQ(stream.GetDataSize(), 0u);
  VTask::FlushErrors();
}

TEST(VBlob, ReadOnlyViews) {
  Bytes bytes{4, 5, 6};
  VConstBlobWithPtr view(bytes.data(), bytes.size());
  EXPECT_EQ(view.SetSize(1), VE_BLOB_READ_ONLY);
  EXPECT_EQ(view.PutData(bytes.data(), 1, 0), VE_BLOB_READ_ONLY);
  EXPECT_EQ(view.FromData(bytes.data(), 1), VE_BLOB_READ_ONLY);
  EXPECT_EQ(ReadStreamForm(view, CountedForm(1, {9})), VE_OK);  // refused before reading
  view.Clear();
  view.SetNull(true);
  EXPECT_EQ(bytes, (Bytes{4, 5, 6}));
  EXPECT_EQ(view.GetSize(), 3u);
  // The owning blob returns the address after what it read; a view returns null. These three bytes
  // are also too few to hold a count.
  EXPECT_EQ(view.LoadFromPtr(bytes.data()), nullptr);

  Bytes flat(view.GetSpace(0));
  view.WriteToPtr(flat.data());
  EXPECT_EQ(flat, CountedForm(3, {4, 5, 6}));
  VConstBlobWithPtr other(nullptr, 0);
  EXPECT_TRUE(other.FromValueSameKind(&view));
  // Views of the same kind share the address instead of copying the bytes.
  EXPECT_EQ(other.GetDataPtr(), bytes.data());
  EXPECT_TRUE(other.IsNull());
  VBlobWithPtr owned;
  EXPECT_FALSE(other.FromValueSameKind(&owned));
  view.GetValue(owned);
  EXPECT_EQ(BytesOf(owned), bytes);
}

TEST(VBlob, JSONForms) {
  VBlobWithPtr blob(Bytes{1, 2, 3}.data(), 3);
  VJSONValue json;
  EXPECT_EQ(blob.GetJSONValue(json), VE_OK);
  ASSERT_TRUE(json.IsObject());
  VJSONBlob* jsonBlob = VJSONBlob::CastJSONObject(json.GetObject());
  ASSERT_NE(jsonBlob, nullptr);
  EXPECT_EQ(jsonBlob->GetSize(), 3u);
  // The JSON value must be the sole holder, so GetJSONValue may not keep the reference it got when
  // creating the object.
  EXPECT_EQ(jsonBlob->GetRefCount(), 1u);

  VBlobWithPtr read;
  EXPECT_EQ(read.FromJSONValue(json), VE_OK);
  EXPECT_EQ(BytesOf(read), (Bytes{1, 2, 3}));
  EXPECT_FALSE(read.IsNull());
  // Text is not a blob: the call still returns VE_OK, but the target ends up null and empty.
  EXPECT_EQ(read.FromJSONValue(VJSONValue(VString("abc"))), VE_OK);
  EXPECT_TRUE(read.IsNull());
  EXPECT_EQ(read.GetSize(), 0u);
  VRefPtr<VJSONObject> plain = AdoptRef(new VJSONObject);
  read.FromJSONValue(VJSONValue(plain.Get()));
  EXPECT_TRUE(read.IsNull());
}

TEST(VBlob, WithoutMemory) {
  qorv::testing::StNoMemory noMemory;
  VBlobWithPtr blob;
  EXPECT_EQ(blob.SetSize(10), VE_BLOB_NO_MEMORY);
  EXPECT_EQ(blob.GetSize(), 0u);
  blob.SetNull(true);
  EXPECT_EQ(blob.PutData("abc", 3, 0), VE_BLOB_NO_MEMORY);
  EXPECT_FALSE(blob.IsNull());  // cleared even so
  EXPECT_EQ(blob.GetSize(), 0u);
  EXPECT_EQ(blob.FromData("abc", 3), VE_BLOB_NO_MEMORY);
  // A constructor has no error to return, so a failed allocation shows only as a size of 0.
  VBlobWithPtr copy("abc", 3);
  EXPECT_EQ(copy.GetSize(), 0u);
  // Both promised bytes are present, so the error below comes from the allocation and not from a
  // stream that ends early.
  const Bytes form = CountedForm(2, {1, 2});
  VConstPtrStream stream(form.data(), form.size());
  stream.OpenReading();
  EXPECT_EQ(copy.ReadFromStream(&stream), VE_BLOB_NO_MEMORY);
  stream.CloseReading();
}
