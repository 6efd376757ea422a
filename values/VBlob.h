#pragma once
// Blobs: values of kind 11 holding raw bytes. VBlobWithPtr owns a growable
// buffer and is what a new kind-11 value is; VConstBlobWithPtr views bytes
// that someone else keeps alive. Flat and stream forms: a 32-bit count,
// then the bytes. Blobs have no order. Their errors are returned, never
// raised.

#include <cstdint>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VMemoryBuffer.h"
#include "values/VValueSingle.h"

QORV_API_BEGIN
namespace qorv {

class VBlob_info;

// No memory block could be had.
constexpr VError VE_BLOB_NO_MEMORY = MakeVError(kCOMPONENT_QORV, 100);
// Fewer bytes than asked were there.
constexpr VError VE_BLOB_SHORT_READ = MakeVError(kCOMPONENT_QORV, 200);
// The blob is a read-only view.
constexpr VError VE_BLOB_READ_ONLY = MakeVError(kCOMPONENT_QORV, 204);

class VBlob : public VValueSingle {
 public:
  static const VBlob_info sInfo;

  VBlob() = default;

  const VValueInfo* GetValueInfo() const override;
  // Empties the blob: FromData(nullptr, 0).
  void Clear() override;
  VBlob* Clone() const override = 0;
  using VValue::GetSpace;
  size_t GetSpace(uint64_t& ioCounter, size_t inMax = 0) const override = 0;
  bool CanBeEvaluated() const override { return false; }
  size_t GetFullSpaceOnDisk(uint64_t&) const override { return GetSize(); }
  // Both subclasses have their own flat form.
  const void* LoadFromPtr(const void*, bool = false) override { return nullptr; }
  void* WriteToPtr(void*, bool = false, size_t = 0) const override { return nullptr; }
  // Blobs do not convert to other kinds, nor compare.
  void GetValue(VValueSingle&) const override {}
  void FromValue(const VValueSingle&) override {}
  CompareResult CompareTo(const VValueSingle&, bool = false) const override { return CR_UNRELEVANT; }

  virtual size_t GetSize() const = 0;
  virtual VError SetSize(size_t inSize) = 0;
  // Copies min(inCount, size - inOffset) bytes; *outRead (when given) gets
  // that number. VE_BLOB_SHORT_READ when it is less than inCount.
  virtual VError GetData(void* outData, size_t inCount, int32_t inOffset, size_t* outRead = nullptr) const = 0;
  virtual VError PutData(const void* inData, size_t inCount, int32_t inOffset) = 0;
  // Replaces the whole content.
  virtual VError FromData(const void* inData, size_t inCount);

 protected:
  // A blob made null loses its bytes.
  void DoNullChanged() override;

  // What both subclasses do over their bytes.
  static VError _CopyOut(const uint8_t* inBytes, size_t inSize, void* outData, size_t inCount, int32_t inOffset,
                         size_t* outRead);
  static void* _WriteFlat(const uint8_t* inBytes, size_t inSize, void* ioData);
  static VError _WriteToStream(const uint8_t* inBytes, size_t inSize, VStream* ioStream);
  static void _GiveTo(const uint8_t* inBytes, size_t inSize, VValueSingle& outValue);
};

class VBlobWithPtr : public VBlob {
 public:
  // Empty, not null.
  VBlobWithPtr() = default;
  // A copy of the bytes; empty when no block can be had.
  VBlobWithPtr(const void* inData, size_t inCount);
  VBlobWithPtr(const VBlobWithPtr& inOther);
  // The source's bytes and null flag.
  explicit VBlobWithPtr(const VBlob& inSource);
  VBlobWithPtr& operator=(const VBlobWithPtr&) = delete;
  ~VBlobWithPtr() override = default;

  VBlobWithPtr* Clone() const override { return new VBlobWithPtr(*this); }

  size_t GetSize() const override { return fBuffer.GetDataSize(); }
  const void* GetDataPtr() const { return fBuffer.GetDataPtr(); }
  // Sizes the block exactly; new bytes are zero. Flags stay.
  VError SetSize(size_t inSize) override;
  VError GetData(void* outData, size_t inCount, int32_t inOffset, size_t* outRead = nullptr) const override;
  // Grows with a margin when needed; bytes skipped over are zero. Clears the
  // null flag, sets the dirty one, even when the block cannot grow. A
  // negative offset is refused with VE_INVALID_PARAMETER.
  VError PutData(const void* inData, size_t inCount, int32_t inOffset) override;
  VError FromData(const void* inData, size_t inCount) override;

  // False when the other is missing, null or not a VBlobWithPtr.
  bool EqualToSameKind(const VValue* inValue, bool inDiacritical = false) const override;
  bool EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const override;
  bool FromValueSameKind(const VValue* inValue) override;
  // Only to and from other blobs.
  void GetValue(VValueSingle& outValue) const override;
  void FromValue(const VValueSingle& inValue) override;

  const void* LoadFromPtr(const void* inData, bool inRefOnly = false) override;
  void* WriteToPtr(void* ioData, bool inRefOnly = false, size_t inMax = 0) const override;
  using VValue::GetSpace;
  size_t GetSpace(uint64_t& ioCounter, size_t inMax = 0) const override;
  // A count the stream cannot hold is refused as the end of data it is:
  // nothing is allocated for it and the blob is left empty.
  VError ReadFromStream(VStream* ioStream, int32_t inParam = 0) override;
  VError WriteToStream(VStream* ioStream, int32_t inParam = 0) const override;

  // A JSON object of class Blob holding a copy of the bytes.
  VError GetJSONValue(VJSONValue& outValue, uint32_t inOptions = 0) const override;
  // The bytes of a JSON blob; any other JSON value makes the blob null.
  VError FromJSONValue(const VJSONValue& inValue) override;

 private:
  VMemoryBuffer<1024, 2, 1048576> fBuffer;
};

class VConstBlobWithPtr : public VBlob {
 public:
  // A view of the bytes, which are neither copied nor freed.
  VConstBlobWithPtr(const void* inData, size_t inCount) : fData(static_cast<const uint8_t*>(inData)), fSize(inCount) {}
  VConstBlobWithPtr(const VConstBlobWithPtr& inOther) : VBlob(inOther), fData(inOther.fData), fSize(inOther.fSize) {
    fFlags |= kDirtyFlag;
  }
  VConstBlobWithPtr& operator=(const VConstBlobWithPtr&) = delete;

  VConstBlobWithPtr* Clone() const override { return new VConstBlobWithPtr(*this); }

  size_t GetSize() const override { return fSize; }
  const void* GetDataPtr() const { return fData; }
  // Every change answers VE_BLOB_READ_ONLY.
  VError SetSize(size_t) override { return VE_BLOB_READ_ONLY; }
  VError GetData(void* outData, size_t inCount, int32_t inOffset, size_t* outRead = nullptr) const override {
    return _CopyOut(fData, fSize, outData, inCount, inOffset, outRead);
  }
  VError PutData(const void*, size_t, int32_t) override { return VE_BLOB_READ_ONLY; }
  VError FromData(const void*, size_t) override { return VE_BLOB_READ_ONLY; }
  VError ReadFromStream(VStream*, int32_t = 0) override { return VE_BLOB_READ_ONLY; }

  bool FromValueSameKind(const VValue* inValue) override;
  void GetValue(VValueSingle& outValue) const override { _GiveTo(fData, fSize, outValue); }

  void* WriteToPtr(void* ioData, bool = false, size_t = 0) const override { return _WriteFlat(fData, fSize, ioData); }
  using VValue::GetSpace;
  size_t GetSpace(uint64_t&, size_t = 0) const override { return fSize + 4; }
  VError WriteToStream(VStream* ioStream, int32_t inParam = 0) const override;

 private:
  const uint8_t* fData;
  size_t fSize;
};

// Makes VBlobWithPtr values; compares nothing (blobs have no order).
class VBlob_info : public VValueInfo_default<VBlobWithPtr, VK_BLOB> {
 public:
  VValue* LoadFromPtr(const void* inData, bool inRefOnly = false) const override;
  // Swaps the count; the bytes are raw.
  void* ByteSwapPtr(void* inData, bool inFromNative) const override;
  size_t GetSizeOfValueDataPtr(const void* inData) const override;
};

}  // namespace qorv
QORV_API_END
