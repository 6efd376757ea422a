/*
 * Resets the plain counters of a statistics object and writes its short text report to a stream.
 * The report goes out as a run of small texts: the memory figures, then the object count with one
 * line per class, then one line per block tag. The maps are written in the order of their keys,
 * and an empty map adds no lines of its own.
 */
#include "memory_strings/VMemStats.h"

#include "files/VStream.h"
#include "memory_strings/VString.h"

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

VError VMemStats::DumpToStream(VStream* inStream) const {
  // Without a stream nothing is written, and the result is still VE_OK.
  if (inStream == nullptr) return VE_OK;
  auto put = [inStream](const char* inText) { inStream->PutText(VString(inText)); };
  auto putFigure = [inStream](const char* inLabel, uint64_t inFigure) {
    VString text(inLabel);
    text.AppendULong8(inFigure);
    text.AppendCString("\n");
    inStream->PutText(text);
  };
  // "<name> : <count>   ,  mem = <bytes>"
  auto putEntry = [inStream](VString& ioText, const CountAndSize& inEntry) {
    ioText.AppendCString(" : ");
    ioText.AppendULong8(inEntry.fCount);
    ioText.AppendCString("   ,  mem = ");
    ioText.AppendULong8(inEntry.fSize);
    ioText.AppendCString("\n");
    inStream->PutText(ioText);
  };

  putFigure("Used Mem = ", fUsedMem);
  putFigure("Free Mem = ", fFreeMem);
  putFigure("Biggest Free Block = ", fBiggestFreeBlock);
  put("\n\n");
  putFigure("Nb Objects = ", fNbObjects);
  put("\n\n");
  for (const auto& [type, entry] : fObjectsByClass) {
    VString text(type.name());
    putEntry(text, entry);
  }
  put("\n\n");
  put("Blocks by Tags");
  put("\n\n");
  for (const auto& [tag, entry] : fBlocksByTag) {
    VString text;
    text.AppendOsType(tag);
    putEntry(text, entry);
  }
  return VE_OK;
}

// The long report is a debugging aid that this system never shows.
void VMemStats::Dump() const {}

}  // namespace qorv
