/*
 * Holds raw bytes as a value, in an owned buffer or as a view of outside memory, and copies them
 * out to memory, flat records, streams and JSON. Both kinds hand their pointer and size to shared
 * static helpers that do the copying and writing. Flat and stream forms start with a signed 32-bit
 * count, so 5 bytes take 9. In an owned blob PutData and FromData clear the null flag and set the
 * dirty one, while SetSize touches neither; other methods rely on that difference.
 */
#include "values/VBlob.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "files/VStream.h"
#include "json/VJSONBlob.h"
#include "json/VJSONObject.h"

namespace qorv {

const VBlob_info VBlob::sInfo;

namespace {

// Copied with memcpy because the record may start at an address not aligned for int32_t. The count
// can come out negative, so callers test its sign before converting it to size_t.
int32_t ReadCount(const void* inData) {
  int32_t count;
  std::memcpy(&count, inData, sizeof(count));
  return count;
}

// Whether [inData, inData + inCount) lies inside the block.
bool IsInside(const void* inData, size_t inCount, const void* inBlock, size_t inBlockSize) {
  const uint8_t* data = static_cast<const uint8_t*>(inData);
  const uint8_t* block = static_cast<const uint8_t*>(inBlock);
  // std::less orders pointers from unrelated blocks too, which a bare < does not guarantee. In a
  // block of 10 bytes, 4 bytes from offset 6 are inside, 5 are not.
  return inBlock != nullptr && inCount > 0 && !std::less<const uint8_t*>()(data, block) &&
         !std::less<const uint8_t*>()(block + inBlockSize, data + inCount);
}

}  // namespace

// -------------------------------------------------------------------- VBlob

const VValueInfo* VBlob::GetValueInfo() const { return &sInfo; }

// A read-only view refuses FromData, so Clear leaves it as it was.
void VBlob::Clear() { FromData(nullptr, 0); }

// Resizes before copying, so inData must not point into this blob's own bytes; VBlobWithPtr
// overrides it to allow that.
VError VBlob::FromData(const void* inData, size_t inCount) {
  VError error = SetSize(inCount);
  if (error != VE_OK || inCount == 0) return error;
  return PutData(inData, inCount, 0);
}

// Uses SetSize rather than Clear: Clear ends in FromData, which would take the null flag away
// again.
void VBlob::DoNullChanged() {
  if (IsNull()) SetSize(0);
}

VError VBlob::_CopyOut(const uint8_t* inBytes, size_t inSize, void* outData, size_t inCount, int32_t inOffset,
                       size_t* outRead) {
  // With 10 bytes, offset 7 and inCount 5, three bytes are copied, outRead gets 3 and the answer
  // is VE_BLOB_SHORT_READ. Asking for 0 bytes succeeds at any offset.
  size_t count = 0;
  // A negative offset reads nothing rather than before the bytes.
  if (inOffset >= 0 && static_cast<size_t>(inOffset) < inSize)
    count = std::min(inCount, inSize - static_cast<size_t>(inOffset));
  if (count > 0) std::memcpy(outData, inBytes + inOffset, count);
  if (outRead != nullptr) *outRead = count;
  return count == inCount ? VE_OK : VE_BLOB_SHORT_READ;
}

// The caller provides inSize + 4 bytes, the figure GetSpace gives. The result points just past the
// record, where the next one can go.
void* VBlob::_WriteFlat(const uint8_t* inBytes, size_t inSize, void* ioData) {
  uint8_t* data = static_cast<uint8_t*>(ioData);
  const int32_t count = static_cast<int32_t>(inSize);
  std::memcpy(data, &count, sizeof(count));
  if (inSize > 0) std::memcpy(data + 4, inBytes, inSize);
  return data + 4 + inSize;
}

VError VBlob::_WriteToStream(const uint8_t* inBytes, size_t inSize, VStream* ioStream) {
  // The count has 31 bits: a longer blob would be read back as another one.
  if (inSize > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    _ThrowError(VE_INVALID_PARAMETER);
    return VE_INVALID_PARAMETER;
  }
  VError error = _WriteStreamItem(ioStream, static_cast<int32_t>(inSize));
  if (error != VE_OK) return error;
  if (inBytes != nullptr && inSize > 0) error = ioStream->PutData(inBytes, inSize);
  return error;
}

// Goes through the target's virtual FromData, so a target that is a view stays unchanged. Values
// of other kinds are left alone.
void VBlob::_GiveTo(const uint8_t* inBytes, size_t inSize, VValueSingle& outValue) {
  if (outValue.GetValueInfo()->GetKind() != VK_BLOB) return;
  if (VBlob* blob = dynamic_cast<VBlob*>(&outValue)) blob->FromData(inBytes, inSize);
}

// ------------------------------------------------------------- VBlobWithPtr

VBlobWithPtr::VBlobWithPtr(const void* inData, size_t inCount) {
  if (inCount > 0 && fBuffer.SetAllocatedSize(inCount)) fBuffer.PutData(0, inData, inCount);
}

VBlobWithPtr::VBlobWithPtr(const VBlobWithPtr& inOther) : VBlob(inOther), fBuffer(inOther.fBuffer) {
  fFlags |= kDirtyFlag;
}

VBlobWithPtr::VBlobWithPtr(const VBlob& inSource) {
  SetNull(inSource.IsNull());
  const size_t size = inSource.GetSize();
  // The data size is set before the copy because GetData writes straight into the block, which
  // does not move the buffer's own count. Reading through the virtual GetData lets a view serve as
  // source.
  if (!inSource.IsNull() && size > 0 && fBuffer.SetAllocatedSize(size) && fBuffer.SetDataSize(size))
    inSource.GetData(fBuffer.GetDataPtr(), size, 0, nullptr);
}

VError VBlobWithPtr::SetSize(size_t inSize) {
  // Read before the resize, as it marks where new bytes begin: going from 3 to 8 bytes zeroes
  // bytes 3 to 7.
  const size_t oldSize = fBuffer.GetDataSize();
  if (inSize != fBuffer.GetAllocatedSize() && !fBuffer.SetAllocatedSize(inSize)) return VE_BLOB_NO_MEMORY;
  fBuffer.SetDataSize(inSize);
  // New bytes are zero rather than what the heap held.
  if (inSize > oldSize) std::memset(static_cast<uint8_t*>(fBuffer.GetDataPtr()) + oldSize, 0, inSize - oldSize);
  return VE_OK;
}

VError VBlobWithPtr::GetData(void* outData, size_t inCount, int32_t inOffset, size_t* outRead) const {
  return _CopyOut(static_cast<const uint8_t*>(fBuffer.GetDataPtr()), fBuffer.GetDataSize(), outData, inCount, inOffset,
                  outRead);
}

VError VBlobWithPtr::PutData(const void* inData, size_t inCount, int32_t inOffset) {
  if (inOffset < 0 || (inData == nullptr && inCount > 0)) return VE_INVALID_PARAMETER;
  const size_t offset = static_cast<size_t>(inOffset);
  // The gap is measured from the old end: with 4 bytes held, writing 3 at offset 10 gives 13
  // bytes, with 4 to 9 zeroed.
  const size_t oldSize = fBuffer.GetDataSize();
  // The buffer copies bytes that come from its own block safely across its
  // growth.
  const bool stored =
      inCount > 0 ? fBuffer.PutData(offset, inData, inCount) : (offset <= oldSize || fBuffer.SetDataSize(offset));
  // Bytes skipped over are zero.
  if (stored && offset > oldSize)
    std::memset(static_cast<uint8_t*>(fBuffer.GetDataPtr()) + oldSize, 0, offset - oldSize);
  SetNull(false);
  fFlags |= kDirtyFlag;
  return stored ? VE_OK : VE_BLOB_NO_MEMORY;
}

VError VBlobWithPtr::FromData(const void* inData, size_t inCount) {
  VError error = VE_OK;
  if (inData == nullptr && inCount > 0) {
    error = VE_INVALID_PARAMETER;
  } else {
    // Bytes from this very blob are moved to its start before the block is
    // resized under them.
    const bool own = IsInside(inData, inCount, fBuffer.GetDataPtr(), fBuffer.GetDataSize());
    // The ranges may overlap, hence memmove: taking 6 bytes from offset 2 shifts bytes 2 to 7 down
    // to 0 to 5. An own range is never longer than the block, so the resize that follows can only
    // shrink it and keeps them.
    if (own) std::memmove(fBuffer.GetDataPtr(), inData, inCount);
    if (inCount != fBuffer.GetAllocatedSize() && !fBuffer.SetAllocatedSize(inCount)) {
      error = VE_BLOB_NO_MEMORY;
    } else {
      fBuffer.SetDataSize(inCount);
      // Own bytes are already in place, and inData may point into a block the resize has given up.
      if (inCount > 0 && !own) std::memcpy(fBuffer.GetDataPtr(), inData, inCount);
    }
  }
  SetNull(false);
  fFlags |= kDirtyFlag;
  return error;
}

bool VBlobWithPtr::EqualToSameKind(const VValue* inValue, bool) const {
  const VBlobWithPtr* other = dynamic_cast<const VBlobWithPtr*>(inValue);
  if (other == nullptr || other->IsNull() || other->GetSize() != GetSize()) return false;
  // Sizes are equal by now; two empty blobs match without handing memcmp pointers that may be
  // null.
  return GetSize() == 0 || std::memcmp(fBuffer.GetDataPtr(), other->fBuffer.GetDataPtr(), GetSize()) == 0;
}

bool VBlobWithPtr::EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions&) const {
  return EqualToSameKind(inValue);
}

bool VBlobWithPtr::FromValueSameKind(const VValue* inValue) {
  const VBlobWithPtr* other = dynamic_cast<const VBlobWithPtr*>(inValue);
  if (other == nullptr) return false;
  fBuffer = other->fBuffer;
  // Set after the buffer is copied, so that a null source leaves this blob without bytes.
  SetNull(other->IsNull());
  fFlags |= kDirtyFlag;
  // An empty result from a non-empty source is how a failed buffer copy is noticed.
  return !(GetSize() == 0 && other->GetSize() != 0);
}

void VBlobWithPtr::GetValue(VValueSingle& outValue) const {
  _GiveTo(static_cast<const uint8_t*>(fBuffer.GetDataPtr()), fBuffer.GetDataSize(), outValue);
}

void VBlobWithPtr::FromValue(const VValueSingle& inValue) {
  Clear();
  // Clear has already dropped the null flag, so a value of another kind leaves an empty blob, not
  // a null one.
  if (inValue.GetValueInfo()->GetKind() != VK_BLOB) return;
  if (const VBlobWithPtr* other = dynamic_cast<const VBlobWithPtr*>(&inValue))
    PutData(other->fBuffer.GetDataPtr(), other->GetSize(), 0);
}

const void* VBlobWithPtr::LoadFromPtr(const void* inData, bool) {
  const int32_t count = ReadCount(inData);
  const uint8_t* bytes = static_cast<const uint8_t*>(inData) + 4;
  if (count <= 0) return bytes;
  FromData(bytes, static_cast<size_t>(count));
  // With a count of 5 the next record starts at inData + 9.
  return bytes + count;
}

void* VBlobWithPtr::WriteToPtr(void* ioData, bool, size_t) const {
  return _WriteFlat(static_cast<const uint8_t*>(fBuffer.GetDataPtr()), fBuffer.GetDataSize(), ioData);
}

size_t VBlobWithPtr::GetSpace(uint64_t&, size_t) const { return fBuffer.GetDataSize() + 4; }

VError VBlobWithPtr::ReadFromStream(VStream* ioStream, int32_t) {
  const int32_t count = _ReadStreamItem<int32_t>(ioStream);
  // The count means nothing if reading it failed, so the stream's error is tested before the count
  // is.
  if (ioStream->GetLastError() != VE_OK) return ioStream->GetLastError();
  if (count < 0 || count > GetStreamBytesLeft(ioStream)) {
    SetSize(0);
    return RefuseStreamCount(ioStream);
  }
  VError error = SetSize(static_cast<size_t>(count));
  if (error != VE_OK || count == 0) return error;
  return ioStream->GetData(fBuffer.GetDataPtr(), static_cast<size_t>(count));
}

VError VBlobWithPtr::WriteToStream(VStream* ioStream, int32_t inParam) const {
  VBlob::WriteToStream(ioStream, inParam);
  return _WriteToStream(static_cast<const uint8_t*>(fBuffer.GetDataPtr()), fBuffer.GetDataSize(), ioStream);
}

VError VBlobWithPtr::GetJSONValue(VJSONValue& outValue, uint32_t) const {
  VJSONObject* blob = VJSONBlob::Create(fBuffer.GetDataPtr(), fBuffer.GetDataSize());
  outValue.SetObject(blob);
  if (blob == nullptr) return VE_NOT_ENOUGH_MEMORY;
  // Drops the reference Create gave, now that outValue holds the object; doing so before SetObject
  // could destroy it.
  blob->Release();
  return VE_OK;
}

VError VBlobWithPtr::FromJSONValue(const VJSONValue& inValue) {
  Clear();
  const VJSONBlob* blob = VJSONBlob::CastJSONObject(inValue.GetObject());
  if (blob == nullptr) {
    // Must follow Clear, which resets the null flag. A value that is no blob is not an error here.
    SetNull(true);
    return VE_OK;
  }
  return PutData(blob->GetData(), blob->GetSize(), 0);
}

// -------------------------------------------------------- VConstBlobWithPtr

bool VConstBlobWithPtr::FromValueSameKind(const VValue* inValue) {
  const VConstBlobWithPtr* other = dynamic_cast<const VConstBlobWithPtr*>(inValue);
  if (other == nullptr) return false;
  // Both views now share the same bytes, which must outlive this one too. A null source does not
  // empty the view, since its SetSize refuses.
  fData = other->fData;
  fSize = other->fSize;
  SetNull(other->IsNull());
  fFlags |= kDirtyFlag;
  return true;
}

VError VConstBlobWithPtr::WriteToStream(VStream* ioStream, int32_t inParam) const {
  VBlob::WriteToStream(ioStream, inParam);
  return _WriteToStream(fData, fSize, ioStream);
}

// -------------------------------------------------------------- descriptor

VValue* VBlob_info::LoadFromPtr(const void* inData, bool) const {
  // The bytes are copied, so the record need not outlive the new blob. A zero or negative count
  // gives an empty blob that is not null.
  VBlobWithPtr* blob = new VBlobWithPtr;
  const int32_t count = ReadCount(inData);
  if (count >= 1) blob->FromData(static_cast<const uint8_t*>(inData) + 4, static_cast<size_t>(count));
  return blob;
}

void* VBlob_info::ByteSwapPtr(void* inData, bool) const {
  uint8_t* bytes = static_cast<uint8_t*>(inData);
  std::reverse(bytes, bytes + 4);
  return bytes + 4;
}

size_t VBlob_info::GetSizeOfValueDataPtr(const void* inData) const {
  const int32_t count = ReadCount(inData);
  // Clamped before the cast, as -1 would turn into a huge size_t. A count of -1 gives 4, a count
  // of 5 gives 9.
  return static_cast<size_t>(std::max(count, 0)) + 4;
}

}  // namespace qorv
