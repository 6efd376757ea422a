#include "memory_strings/VMemStats.h"

namespace qorv {

void VMemStats::Clear() {
  fFreeMem = 0;
  fUsedMem = 0;
  fNbPagesSmallBlocks = 0;
  fNbObjects = 0;
  fNbSmallBlocks = 0;
  fNbFreeSmallBlocks = 0;
  fNbUsedSmallBlocks = 0;
  fNbBigBlocks = 0;
  fNbFreeBigBlocks = 0;
  fNbUsedBigBlocks = 0;
  fBiggestBlock = 0;
  fBiggestFreeBlock = 0;
}

// The long report is a debugging aid that this system never shows.
void VMemStats::Dump() const {}

}  // namespace qorv
