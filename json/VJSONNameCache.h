#pragma once
// VJSONNameCache: the texts of the property names a reader meets, shared by
// every object that uses a name again, so that a document of many objects
// of few names allocates each name once. A small table by hash of the
// last names met; each slot holds one count on its text and a reserve of
// counts taken in advance, handed out one by one without touching the
// shared count. One reader (one task) uses it, and empties it before it
// hands out the values that use its texts: until then no other task can
// reach them, so their counts change without locked arithmetic. The table,
// once made, is kept by Clear for the next reader of the thread.

#include <cstdint>
#include <vector>

#include "json/VJSONValue.h"
#include "memory_strings/QorvAPI.h"

QORV_API_BEGIN
namespace qorv {

class VJSONNameCache {
 public:
  VJSONNameCache() = default;
  ~VJSONNameCache() { Clear(); }
  VJSONNameCache(const VJSONNameCache&) = delete;
  VJSONNameCache& operator=(const VJSONNameCache&) = delete;

  // The text of the name (inHash from VJSONObject::HashName) as a shared
  // buffer with one count for the caller; no buffer for an empty name, or
  // when memory runs out.
  VInlineString Text(const UniChar* inUnits, int32_t inCount, uint32_t inHash);
  // Gives every count back; the table stays made.
  void Clear();
  // Swaps the tables of two emptied caches.
  void Swap(VJSONNameCache& ioOther) { fSlots.swap(ioOther.fSlots); }

 private:
  struct Slot {
    VInlineString fText{0, nullptr, 0};
    uint32_t fHash = 0;
    int32_t fReserve = 0;
  };
  // Counts of the last text put out of its slot: given back at the next
  // one, once the count's line, asked for in advance, has come in.
  void _Settle();
  VInlineString fEvicted{0, nullptr, 0};
  uint32_t fEvictedCounts = 0;
  std::vector<Slot> fSlots;
};

}  // namespace qorv
QORV_API_END
