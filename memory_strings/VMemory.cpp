/*
 * Forwards raw block calls to the process's memory manager, and gives null for a request when no
 * manager can be had.
 */
#include "memory_strings/VMemory.h"

#include <cstring>

#include "memory_strings/VCppMemMgr.h"

namespace qorv {

void* VMemory::NewPtr(size_t inSize, int inTag) {
  VCppMemMgr* manager = VObject::GetMainMemMgr();
  return manager == nullptr ? nullptr : manager->Malloc(inSize, false, inTag, -1);
}

void* VMemory::NewPtrClear(size_t inSize, int inTag) {
  void* block = NewPtr(inSize, inTag);
  if (block != nullptr) std::memset(block, 0, inSize);
  return block;
}

void VMemory::DisposePtr(void* inBlock) {
  // Read directly, not through GetMainMemMgr, so that freeing a block does not bring a manager
  // into being.
  VCppMemMgr* manager = VObject::sCppMemMgr;
  if (inBlock != nullptr && manager != nullptr) manager->Free(inBlock);
}

void* VMemory::SetPtrSize(void* inBlock, size_t inSize) {
  VCppMemMgr* manager = VObject::GetMainMemMgr();
  return manager == nullptr ? nullptr : manager->Realloc(inBlock, inSize);
}

}  // namespace qorv
