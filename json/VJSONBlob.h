#pragma once
// VJSONBlob: the implementation behind a blob object, an immutable run of
// bytes held by a JSON object of the class "Blob" (which joins the process
// store "qz" on first use). Blobs share their bytes through a counted
// SharedBuffer, so a slice copies nothing. A blob answers "size" and its
// bytes by index, refuses every property write (('QzRT', -10702)), clones
// as itself and writes itself into the binary form under 'JBlb'.
//
// A blob never changes after it is made, so blobs over one buffer may live
// on different tasks; the buffer's count is atomic.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "json/IJSONObject.h"
#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"

QORV_API_BEGIN
namespace qorv {

class IJSONFunctionContext;
class VJSONObject;

// A counted block of bytes: one system block, its header before the data.
class SharedBuffer {
 public:
  // Null when the block cannot be had; the first form leaves the bytes
  // unset. One count for the caller.
  static SharedBuffer* Create(size_t inSize);
  static SharedBuffer* Create(const void* inData, size_t inSize);

  void Retain() { fCount.fetch_add(1, std::memory_order_relaxed); }
  void Release();

  uint8_t* GetData() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* GetData() const { return reinterpret_cast<const uint8_t*>(this + 1); }
  size_t GetSize() const { return static_cast<size_t>(fSize); }

 private:
  SharedBuffer() = default;

  uint64_t fSize = 0;
  std::atomic<uint32_t> fCount{1};
  uint32_t fPad = 0;
};

class VJSONBlob : public VObject, public IJSONObject {
 public:
  // The four-character code of a blob in the binary form.
  static constexpr uint32_t kSignature = 0x4A426C62;  // 'JBlb'

  // The blob holds [inStart, inEnd) of the buffer's bytes (retained; null
  // for an empty blob).
  VJSONBlob(SharedBuffer* inBuffer, size_t inStart, size_t inEnd);

  // The class object "Blob" of the process store, made on first use (and
  // again for a new process store); not retained; null without a process
  // store.
  static VJSONObject* GetClass();
  // A new blob object holding a copy of the bytes, with one reference for
  // the caller; size 0 gives an empty blob. When the copy cannot be made,
  // ('qorv', 100) is raised and the answer is null.
  static VJSONObject* Create(const void* inData, size_t inSize);
  // A new blob object over bytes [inFrom, inTo) of this one, sharing them;
  // negative offsets count from the end, both are held within the blob,
  // and inTo at or before inFrom gives an empty blob.
  VJSONObject* CreateSlice(int64_t inFrom, int64_t inTo) const;
  // The blob behind the object (or the call's this object); null for any
  // other.
  static VJSONBlob* CastJSONObject(const VJSONObject* inObject);
  static VJSONBlob* GetThis(IJSONFunctionContext* inContext);

  const void* GetData() const { return fBuffer != nullptr ? fBuffer->GetData() + fStart : nullptr; }
  size_t GetSize() const { return static_cast<size_t>(fEnd - fStart); }

  // The instantiator of "Blob": no parameter gives an empty blob, one a
  // copy of that blob parameter's bytes; another count raises
  // ('QzRT', 58).
  static VJSONObject* do_instantiate(VJSONObject* inClassObject, IJSONFunctionContext* ioContext);
  // "slice"(from = 0, to = size).
  static EJSONStatus do_slice(const VJSONObject* inThis, IJSONFunctionContext* ioContext);
  // The reader of the binary form's 'JBlb' payload: the bytes copied into a
  // new blob, its class "Blob" in ioClassObject; null with ('qorv', 100)
  // when they cannot be copied.
  static IJSONObject* CreateIJSONObject(VJSONObject* inObject, uint32_t inSignature, const void* inData, size_t inSize,
                                        VRefPtr<VJSONObject>& ioClassObject, VError* outError);

  bool IJSON_IsSharable(const VJSONObject* inOwner, bool& outJoinLocker) override;
  EJSONStatus IJSON_GetProperty(const VJSONObject* inOwner, const VString& inName, VJSONValue& outValue,
                                VDBLanguageContext* inContext) override;
  EJSONStatus IJSON_SetProperty(VJSONObject* inOwner, const VString& inName, const VJSONValue& inValue,
                                VDBLanguageContext* inContext) override;
  EJSONStatus IJSON_GetPropertyNames(std::vector<VString>& ioNames) override;
  EJSONStatus IJSON_GetDescription(const VJSONObject* inOwner, VString& outText) override;
  EJSONStatus IJSON_WriteToBuffer(VMemoryBuffer<1024, 2, 1048576>& ioBuffer, VError* outError) override;
  uint32_t IJSON_GetBinarySignature() override { return kSignature; }
  EJSONStatus IJSON_GetPropertyByIndex(const VJSONObject* inOwner, size_t inIndex, VJSONValue& outValue) override;
  EJSONStatus IJSON_GetCountPropertiesByIndex(const VJSONObject* inOwner, size_t& outCount) override;
  EJSONStatus IJSON_Clone(const VJSONObject* inOwner, VJSONCloner& inCloner, VJSONValue& outValue,
                          VError* outError) override;

  // The name of the size property.
  static const VString key_size;

 protected:
  ~VJSONBlob() override;

 private:
  // A new object of the class "Blob" holding the blob (whose reference it
  // takes over).
  static VJSONObject* _Wrap(VJSONBlob* inBlob);

  SharedBuffer* fBuffer;
  uint64_t fStart;
  uint64_t fEnd;
};

}  // namespace qorv
QORV_API_END
