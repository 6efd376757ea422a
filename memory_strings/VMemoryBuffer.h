#pragma once
// Growable byte block owned by its holder, allocated from the memory
// manager with the tag 'memb'. Growth is amortized: a request gets a margin
// of 1/kDivisor of itself (at most kMaxStep), rounded to kGranule.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VCppMemMgr.h"
#include "memory_strings/VObject.h"

QORV_API_BEGIN
namespace qorv {

template <size_t kGranule = 1024, size_t kDivisor = 2, size_t kMaxStep = 1048576>
class VMemoryBuffer : public VObject {
  static_assert(kGranule > 0 && kDivisor > 0, "a granule and a divisor of 0 make no growth rule");

 public:
  VMemoryBuffer() : fMemMgr(VObject::GetMainMemMgr()) {}
  VMemoryBuffer(const VMemoryBuffer& inOther) : VObject(inOther), fMemMgr(VObject::GetMainMemMgr()) { *this = inOther; }
  ~VMemoryBuffer() override {
    if (fData != nullptr) fMemMgr->Free(fData);
  }

  // Makes this a copy of the other's used bytes, in a block of exactly that
  // size. When the block cannot be had nothing is copied and the buffer
  // keeps what it had.
  VMemoryBuffer& operator=(const VMemoryBuffer& inOther) {
    if (this == &inOther) return *this;
    size_t size = inOther.fDataSize;
    if (size != fAllocatedSize && !SetAllocatedSize(size)) return *this;
    if (size > 0) std::memcpy(fData, inOther.fData, size);
    fDataSize = size;
    return *this;
  }

  VCppMemMgr* GetMemMgr() const { return fMemMgr; }
  void* GetDataPtr() { return fData; }
  const void* GetDataPtr() const { return fData; }
  size_t GetDataSize() const { return fDataSize; }
  size_t GetAllocatedSize() const { return fAllocatedSize; }

  // Grows the capacity to at least inNeeded bytes, with the margin; when
  // that much cannot be had, to exactly inNeeded. False (and nothing
  // changed) when neither can. The used size stays.
  bool _EnlargeAmortized(size_t inNeeded) {
    // Already big enough: asking the manager for less would cut under the
    // used bytes, and for 0 would free the block.
    if (inNeeded <= fAllocatedSize) return true;
    if (fMemMgr == nullptr) return false;
    size_t step = std::min(inNeeded / kDivisor, kMaxStep);
    if (inNeeded > std::numeric_limits<size_t>::max() - step - (kGranule - 1)) return false;
    size_t capacity = (inNeeded + step + kGranule - 1) / kGranule * kGranule;
    return Reallocate(capacity) || Reallocate(inNeeded);
  }

  // Makes the capacity exactly inSize (0 frees the block); the used size is
  // cut to it. False, with nothing changed, when the block cannot be had.
  bool SetAllocatedSize(size_t inSize) {
    if (inSize == fAllocatedSize) return true;
    if (inSize == 0) {
      if (fData != nullptr) fMemMgr->Free(fData);
      fData = nullptr;
      fDataSize = 0;
      fAllocatedSize = 0;
      return true;
    }
    if (fMemMgr == nullptr || !Reallocate(inSize)) return false;
    fDataSize = std::min(fDataSize, inSize);
    return true;
  }

  // Sets the used size, growing the block when needed (new bytes are not
  // cleared).
  bool SetDataSize(size_t inSize) {
    if (!_EnlargeAmortized(inSize)) return false;
    fDataSize = inSize;
    return true;
  }

  // Writes the bytes at the offset, growing the block when needed; the used
  // size becomes the end of the bytes when that is larger.
  bool PutData(size_t inOffset, const void* inData, size_t inSize) {
    if (inSize == 0) return true;
    if (inData == nullptr || inOffset > std::numeric_limits<size_t>::max() - inSize) return false;
    size_t end = inOffset + inSize;
    const char* source = static_cast<const char*>(inData);
    if (end > fAllocatedSize) {
      // The bytes may come from this very block, which growing moves.
      const char* block = static_cast<const char*>(fData);
      bool ownBytes = block != nullptr && !std::less<const char*>()(source, block) &&
                      std::less<const char*>()(source, block + fAllocatedSize);
      size_t sourceOffset = ownBytes ? static_cast<size_t>(source - block) : 0;
      if (!_EnlargeAmortized(end)) return false;
      if (ownBytes) source = static_cast<const char*>(fData) + sourceOffset;
    }
    std::memmove(static_cast<char*>(fData) + inOffset, source, inSize);
    fDataSize = std::max(fDataSize, end);
    return true;
  }

  // Appends the bytes after the used ones.
  bool AddData(const void* inData, size_t inSize) { return PutData(fDataSize, inData, inSize); }

 private:
  bool Reallocate(size_t inSize) {
    // Held alone, the block may grow in place instead of being copied.
    void* block = fData != nullptr ? fMemMgr->ResizeBlock(fData, inSize)
                                   : fMemMgr->Malloc(inSize, false, static_cast<int>(Tag("memb")), -1);
    if (block == nullptr) return false;
    fData = block;
    fAllocatedSize = inSize;
    return true;
  }

  VCppMemMgr* fMemMgr;
  void* fData = nullptr;
  size_t fDataSize = 0;
  size_t fAllocatedSize = 0;
};

}  // namespace qorv
QORV_API_END
