#pragma once
// Block calls over the process's memory manager; the caller owns each block.

#include <cstddef>

#include "memory_strings/QorvAPI.h"

QORV_API_BEGIN
namespace qorv {

class VMemory {
 public:
  // Null on failure (or before the memory manager exists).
  static void* NewPtr(size_t inSize, int inTag);
  // The same, zero-filled.
  static void* NewPtrClear(size_t inSize, int inTag);
  // Null is ignored.
  static void DisposePtr(void* inBlock);
  // The resized block (the old one is gone), or null with the old one kept;
  // size 0 frees the block.
  static void* SetPtrSize(void* inBlock, size_t inSize);
};

}  // namespace qorv
QORV_API_END
