#pragma once
// Statistics of the block memory manager and their text report.

#include <cstdint>
#include <map>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VTypes.h"
#include "runtime/VError.h"

QORV_API_BEGIN
namespace qorv {

class VStream;

class VMemStats {
 public:
  struct CountAndSize {
    uint32_t fCount = 0;
    uint64_t fSize = 0;
  };
  struct UsedAndFree {
    uint32_t fUsed = 0;
    uint32_t fFree = 0;
  };
  struct FullAndPartial {
    uint32_t fFull = 0;
    uint32_t fPartial = 0;
  };
  // A region of the pooled allocator visited while counting.
  struct Region {
    const void* fAddress = nullptr;
    int16_t fMarker = 0;
    int16_t fInstance = 0;
  };

  // Zeroes the figures from fFreeMem to fBiggestFreeBlock; the maps stay.
  void Clear();

  // Writes the short report with VStream::PutText; returns VE_OK.
  VError DumpToStream(VStream* inStream) const;
  void Dump() const;

  uint64_t fFreeMem = 0;
  uint64_t fUsedMem = 0;
  uint32_t fNbPagesSmallBlocks = 0;
  uint32_t fNbObjects = 0;
  uint32_t fNbSmallBlocks = 0;
  uint32_t fNbFreeSmallBlocks = 0;
  uint32_t fNbUsedSmallBlocks = 0;
  uint32_t fNbBigBlocks = 0;
  uint32_t fNbFreeBigBlocks = 0;
  uint32_t fNbUsedBigBlocks = 0;
  uint64_t fBiggestBlock = 0;
  uint64_t fBiggestFreeBlock = 0;

  std::map<std::type_index, CountAndSize> fObjectsByClass;
  std::map<OsType, CountAndSize> fBlocksByTag;
  std::map<uint64_t, UsedAndFree> fSmallBlocksBySize;
  std::map<uint64_t, UsedAndFree> fOtherBigBlocksBySize;
  std::map<uint64_t, FullAndPartial> fAllocationPagesBySize;

  // Filled only by the pooled allocator's statistics.
  std::vector<Region> fRegions;
  std::map<const void*, const std::type_info*> fClassByVTable;
};

}  // namespace qorv
QORV_API_END
