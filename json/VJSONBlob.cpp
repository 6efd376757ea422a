/*
 * Builds blob objects: immutable byte runs over a counted SharedBuffer, wrapped in JSON objects of
 * the class "Blob". Create copies the caller's bytes once; CreateSlice then makes further blobs
 * over the same buffer with other bounds, and the buffer is freed when its last blob lets go.
 * Scripts come in through do_instantiate and do_slice, the binary form through CreateIJSONObject
 * and IJSON_WriteToBuffer. GetClass remakes the class object under a lock when the process store
 * no longer holds the one remembered here.
 */
#include "json/VJSONBlob.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "json/VJSONClassStore.h"
#include "json/VJSONFunctionContext.h"
#include "json/VJSONObject.h"

namespace qorv {

const VString VJSONBlob::key_size("size");

// ====================================================================== shared buffers

SharedBuffer* SharedBuffer::Create(size_t inSize) {
  // Without this test the sum could wrap, and a huge request would get a block too small even for
  // its header.
  if (inSize > SIZE_MAX - sizeof(SharedBuffer)) return nullptr;
  void* block = std::malloc(sizeof(SharedBuffer) + inSize);
  if (block == nullptr) return nullptr;
  // The header is built in place and starts with a count of 1, the caller's. As the block came
  // from malloc, Release must end it with an explicit destructor call and free, not delete.
  auto* buffer = ::new (block) SharedBuffer;
  buffer->fSize = inSize;
  return buffer;
}

SharedBuffer* SharedBuffer::Create(const void* inData, size_t inSize) {
  SharedBuffer* buffer = Create(inSize);
  // The size test lets callers pass null data with size 0, which memcpy does not permit even for
  // no bytes.
  if (buffer != nullptr && inSize > 0) std::memcpy(buffer->GetData(), inData, inSize);
  return buffer;
}

void SharedBuffer::Release() {
  // fetch_sub gives the count before the subtraction, so 1 means this was the last holder. The
  // acquire-release order makes what other tasks did with the block visible before it is freed.
  if (fCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    this->~SharedBuffer();
    std::free(this);
  }
}

// ====================================================================== the class

namespace {

// The class object "Blob" (retained), remade when the process store no
// longer holds it. Kept to the end of the process: released among the
// statics at exit, it would take containers apart after the thread's own
// state is gone.
std::mutex sBlobClassLock;
VJSONObject* sBlobClass = nullptr;

}  // namespace

VJSONObject* VJSONBlob::GetClass() {
  VJSONClassStore* store = VJSONClassStore::GetProcessStore();
  if (store == nullptr) return nullptr;
  static const VString kName("Blob");
  std::lock_guard<std::mutex> lock(sBlobClassLock);
  // GetClassObject hands out a counted reference, needed here only for comparing addresses, so it
  // is dropped at once. The comparison holds because sBlobClass keeps its own count: no other
  // object can come to live at that address meanwhile.
  VJSONObject* known = store->GetClassObject(kName);
  const bool current = known != nullptr && known == sBlobClass;
  if (known != nullptr) known->Release();
  if (!current) {
    if (sBlobClass != nullptr) sBlobClass->Release();
    sBlobClass = store->AddClass(kName, {{VString("slice"), &VJSONBlob::do_slice, 0}}, nullptr, nullptr,
                                 &VJSONBlob::do_instantiate, 0);
  }
  return sBlobClass;
}

// ====================================================================== blobs

VJSONBlob::VJSONBlob(SharedBuffer* inBuffer, size_t inStart, size_t inEnd)
    : fBuffer(inBuffer), fStart(inStart), fEnd(inEnd) {
  // The blob takes a count of its own, so a creator that also holds one must still release it.
  if (fBuffer != nullptr) fBuffer->Retain();
}

VJSONBlob::~VJSONBlob() {
  if (fBuffer != nullptr) fBuffer->Release();
}

VJSONObject* VJSONBlob::_Wrap(VJSONBlob* inBlob) {
  auto* object = new VJSONObject(GetClass(), inBlob, nullptr, false);
  // The new object now holds the blob; dropping the creator's count leaves the object as its one
  // owner.
  inBlob->Release();
  return object;
}

VJSONObject* VJSONBlob::Create(const void* inData, size_t inSize) {
  // An empty blob carries no buffer at all, so GetData answers null for it and readers must look
  // at the size first.
  if (inSize == 0) return _Wrap(new VJSONBlob(nullptr, 0, 0));
  SharedBuffer* buffer = SharedBuffer::Create(inData, inSize);
  if (buffer == nullptr) {
    _ThrowError(VE_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* blob = new VJSONBlob(buffer, 0, inSize);
  // The count goes 1 at creation, 2 with the blob, and back to 1 here, which leaves the blob as
  // sole holder.
  buffer->Release();
  return _Wrap(blob);
}

VJSONObject* VJSONBlob::CreateSlice(int64_t inFrom, int64_t inTo) const {
  const auto size = static_cast<int64_t>(GetSize());
  // Turns an offset into a place within 0 to size. With size 10, -3 becomes 7, -20 becomes 0 and
  // 20 becomes 10. Comparing before adding keeps even INT64_MIN from overflowing.
  auto place = [size](int64_t inOffset) {
    if (inOffset < 0) return inOffset < -size ? int64_t{0} : size + inOffset;
    return inOffset > size ? size : inOffset;
  };
  const int64_t from = place(inFrom);
  const int64_t to = place(inTo);
  if (to <= from) return _Wrap(new VJSONBlob(nullptr, 0, 0));
  // The places are relative to this blob, so fStart is added: bytes 2 to 5 of a blob starting at
  // 100 are 102 to 105 of the buffer. A slice of a slice thus refers straight to the buffer.
  return _Wrap(new VJSONBlob(fBuffer, fStart + static_cast<uint64_t>(from), fStart + static_cast<uint64_t>(to)));
}

VJSONBlob* VJSONBlob::CastJSONObject(const VJSONObject* inObject) {
  return inObject != nullptr ? dynamic_cast<VJSONBlob*>(inObject->GetImplementation()) : nullptr;
}

VJSONBlob* VJSONBlob::GetThis(IJSONFunctionContext* inContext) {
  return inContext != nullptr ? CastJSONObject(inContext->GetThisObject()) : nullptr;
}

// ====================================================================== functions

VJSONObject* VJSONBlob::do_instantiate(VJSONObject*, IJSONFunctionContext* ioContext) {
  const int count = ioContext != nullptr ? ioContext->GetParamCount() : 0;
  if (count == 0) return Create(nullptr, 0);
  if (count != 1) {
    _ThrowError(VE_JSON_WRONG_PARAM_COUNT);
    return nullptr;
  }
  // Parameters count from 1. Create copies the bytes, so the new blob does not depend on the
  // parameter's memory.
  const IJSONFunctionContext::BlobParam bytes = ioContext->GetBlobParam(1, false);
  return Create(bytes.fData, bytes.fSize);
}

EJSONStatus VJSONBlob::do_slice(const VJSONObject*, IJSONFunctionContext* ioContext) {
  const VJSONBlob* blob = GetThis(ioContext);
  if (blob == nullptr) return eJSON_Failed;
  // Truncated toward zero, held within the 64-bit range (NaN gives 0).
  auto offset = [](double inNumber) {
    if (!(inNumber == inNumber)) return int64_t{0};
    // Converting a double outside the 64-bit range is undefined in C++, so numbers from 9.2e18 on,
    // just under 2^63, are pinned first. CreateSlice then brings them within the blob.
    if (inNumber >= 9.2e18) return INT64_MAX;
    if (inNumber <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(inNumber);
  };
  double from = 0;
  double to = static_cast<double>(blob->GetSize());
  ioContext->GetNumberOptParam(1, &from);
  ioContext->GetNumberOptParam(2, &to);
  VJSONObject* slice = blob->CreateSlice(offset(from), offset(to));
  VJSONValue result;
  // AdoptObject takes over the reference CreateSlice returned, so no Release follows.
  result.AdoptObject(slice);
  ioContext->SetResult(result, 5);
  return eJSON_Handled;
}

IJSONObject* VJSONBlob::CreateIJSONObject(VJSONObject*, uint32_t, const void* inData, size_t inSize,
                                          VRefPtr<VJSONObject>& ioClassObject, VError* outError) {
  SharedBuffer* buffer = nullptr;
  if (inSize > 0) {
    buffer = SharedBuffer::Create(inData, inSize);
    if (buffer == nullptr) {
      if (outError != nullptr) *outError = vThrowError(VE_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  ioClassObject.Set(GetClass());
  auto* blob = new VJSONBlob(buffer, 0, inSize);
  // As in Create, the blob has its own count by now. The caller receives the bare implementation,
  // not an object around it, and its one reference.
  if (buffer != nullptr) buffer->Release();
  return blob;
}

// ====================================================================== as an object

bool VJSONBlob::IJSON_IsSharable(const VJSONObject*, bool& outJoinLocker) {
  outJoinLocker = false;
  return false;
}

EJSONStatus VJSONBlob::IJSON_GetProperty(const VJSONObject*, const VString& inName, VJSONValue& outValue,
                                         VDBLanguageContext*) {
  if (!inName.EqualToStringRaw(key_size)) return eJSON_NotHandled;
  outValue.SetNumber(static_cast<double>(GetSize()));
  return eJSON_Handled;
}

EJSONStatus VJSONBlob::IJSON_SetProperty(VJSONObject*, const VString&, const VJSONValue&, VDBLanguageContext*) {
  _ThrowError(VE_JSON_READ_ONLY);
  return eJSON_Failed;
}

EJSONStatus VJSONBlob::IJSON_GetPropertyNames(std::vector<VString>& ioNames) {
  ioNames.push_back(key_size);
  return eJSON_Handled;
}

EJSONStatus VJSONBlob::IJSON_GetDescription(const VJSONObject*, VString& outText) {
  char text[32];
  // 32 characters are enough: a 64-bit size has at most 20 digits, and " bytes" with the closing
  // zero adds 7.
  std::snprintf(text, sizeof(text), "%zu bytes", GetSize());
  outText.FromCString(text);
  return eJSON_Handled;
}

EJSONStatus VJSONBlob::IJSON_WriteToBuffer(VMemoryBuffer<1024, 2, 1048576>& ioBuffer, VError* outError) {
  // The size, little-endian like the rest of the form, then the bytes.
  uint8_t size[8];
  const uint64_t count = GetSize();
  // Shifting makes the order independent of the machine: 258 gives 2, 1 and six zeros.
  for (int i = 0; i < 8; ++i) size[i] = static_cast<uint8_t>(count >> (8 * i));
  if (!ioBuffer.AddData(size, sizeof(size)) || (count > 0 && !ioBuffer.AddData(GetData(), GetSize()))) {
    const VError error = vThrowError(VE_NOT_ENOUGH_MEMORY);
    if (outError != nullptr) *outError = error;
    return eJSON_Failed;
  }
  return eJSON_Handled;
}

EJSONStatus VJSONBlob::IJSON_GetPropertyByIndex(const VJSONObject*, size_t inIndex, VJSONValue& outValue) {
  if (inIndex >= GetSize()) {
    _ThrowError(VE_JSON_INDEX_OUT_OF_RANGE);
    return eJSON_Failed;
  }
  // Reading through uint8_t keeps the answer within 0 to 255, whatever the sign of plain char.
  outValue.SetNumber(static_cast<const uint8_t*>(GetData())[inIndex]);
  return eJSON_Handled;
}

EJSONStatus VJSONBlob::IJSON_GetCountPropertiesByIndex(const VJSONObject*, size_t& outCount) {
  outCount = GetSize();
  return eJSON_Handled;
}

EJSONStatus VJSONBlob::IJSON_Clone(const VJSONObject* inOwner, VJSONCloner&, VJSONValue& outValue, VError*) {
  // Blobs never change: the clone is the blob itself.
  outValue.SetObject(const_cast<VJSONObject*>(inOwner));
  return eJSON_Handled;
}

}  // namespace qorv
