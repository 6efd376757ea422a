#pragma once
// What each thread keeps for the pooled memory manager: its home slot, which
// spreads threads over the instances, and a cache of free slots of each small
// size taken from its home instance, so that most small requests and frees
// take no lock. A cache serves one manager at a time; it is handed back to
// its instance (one lock per batch) when it grows too long, when the thread
// turns to another manager, and when the thread ends. Slots in a cache are
// in use for their page and free for the program: a second Free of one is
// ignored, CheckPtr refuses it, statistics count it free.
//
// A manager registers itself while it lives; a cache whose manager has gone
// is dropped without being touched.

#include <cstddef>
#include <cstdint>

#include "memory_strings/QorvAPI.h"

QORV_API_BEGIN
namespace qorv {

class VCppMemMgr;
class VMemCppImpl;
struct VMemImplSmallBlock;

class VMemThreadCache {
 public:
  // The lowest number no other live thread holds, kept for the thread's life.
  static int HomeSlot();

  // A small block (up to 8191 bytes) for the calling thread from its cache
  // for inManager, filled from its home instance when empty; null when it has none to
  // give (the caller then takes the ordinary road).
  static void* Malloc(VCppMemMgr& inManager, size_t inSize, bool inIsObject, int inTag);
  // Keeps a small block in use of inOwner when inOwner is the calling
  // thread's cache instance for this manager; false when the caller must
  // free it.
  static bool Free(const VCppMemMgr& inManager, VMemCppImpl* inOwner, VMemImplSmallBlock* inSlot);

  // The id of a new manager, live until UnregisterManager, which waits for a
  // cache being handed back to it.
  static uint64_t RegisterManager();
  static void UnregisterManager(uint64_t inManagerID);
};

}  // namespace qorv
QORV_API_END
