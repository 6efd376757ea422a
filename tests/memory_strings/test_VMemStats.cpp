/*
 * Checks a record of memory figures: clearing resets the counters but leaves the maps alone, and
 * dumping writes a fixed text report. Report captures the dump through an in-memory stream, and
 * the tests compare it byte for byte. A change to the spacing, blank lines or order of the report
 * therefore fails here.
 */
#include "memory_strings/VMemStats.h"

#include <gtest/gtest.h>

#include <string>

#include "files/VStream.h"

namespace qorv {
namespace {

TEST(VMemStats, ClearZeroesTheFiguresAndKeepsTheMaps) {
  VMemStats stats;
  stats.fFreeMem = 1;
  stats.fUsedMem = 2;
  stats.fNbPagesSmallBlocks = 3;
  stats.fNbObjects = 4;
  stats.fNbSmallBlocks = 5;
  stats.fNbFreeSmallBlocks = 6;
  stats.fNbUsedSmallBlocks = 7;
  stats.fNbBigBlocks = 8;
  stats.fNbFreeBigBlocks = 9;
  stats.fNbUsedBigBlocks = 10;
  stats.fBiggestBlock = 11;
  stats.fBiggestFreeBlock = 12;
  // One entry goes into each map, so a size of 1 after Clear tells a kept map from an emptied one.
  stats.fBlocksByTag[Tag("memb")] = {1, 1024};
  stats.fObjectsByClass[typeid(VMemStats)] = {2, 64};
  stats.fSmallBlocksBySize[16] = {3, 4};
  stats.Clear();
  const uint64_t figures[] = {stats.fFreeMem,         stats.fUsedMem,          stats.fNbPagesSmallBlocks,
                              stats.fNbObjects,       stats.fNbSmallBlocks,    stats.fNbFreeSmallBlocks,
                              stats.fNbUsedSmallBlocks, stats.fNbBigBlocks,    stats.fNbFreeBigBlocks,
                              stats.fNbUsedBigBlocks, stats.fBiggestBlock,     stats.fBiggestFreeBlock};
  for (uint64_t figure : figures) EXPECT_EQ(figure, 0u);
  EXPECT_EQ(stats.fBlocksByTag.size(), 1u);
  EXPECT_EQ(stats.fObjectsByClass.size(), 1u);
  EXPECT_EQ(stats.fSmallBlocksBySize.size(), 1u);
}

// The stream is closed before its bytes are read, and the text is built from pointer and size, so
// it does not rely on a terminator.
std::string Report(const VMemStats& inStats) {
  VPtrStream stream;
  stream.OpenWriting();
  EXPECT_EQ(inStats.DumpToStream(&stream), VE_OK);
  stream.CloseWriting();
  return std::string(static_cast<const char*>(stream.GetDataPtr()), stream.GetDataSize());
}

TEST(VMemStats, ReportListsTheFiguresClassesAndTagsInOrder) {
  VMemStats stats;
  stats.fUsedMem = 1048576;
  stats.fFreeMem = 0;
  // This is 2^64 - 1. A signed or 32-bit conversion in the dump would print something else.
  stats.fBiggestFreeBlock = 18446744073709551615u;
  stats.fNbObjects = 3;
  stats.fNbBigBlocks = 99;  // not in the short report
  stats.fObjectsByClass[typeid(int)] = {2, 8};
  // Tags go in as str, memb, arr but are expected back as arr, memb, str, so the report must not
  // follow insertion order.
  stats.fBlocksByTag[Tag("str ")] = {5, 640};
  stats.fBlocksByTag[Tag("memb")] = {1, 1024};
  stats.fBlocksByTag[Tag("arr ")] = {4294967295u, 0};
  const std::string expected = std::string() +
                               "Used Mem = 1048576\n"
                               "Free Mem = 0\n"
                               "Biggest Free Block = 18446744073709551615\n"
                               "\n\n"
                               "Nb Objects = 3\n"
                               "\n\n" +
                               typeid(int).name() +
                               " : 2   ,  mem = 8\n"
                               "\n\nBlocks by Tags\n\n"
                               "arr  : 4294967295   ,  mem = 0\n"
                               "memb : 1   ,  mem = 1024\n"
                               "str  : 5   ,  mem = 640\n";
  EXPECT_EQ(Report(stats), expected);
}

TEST(VMemStats, EmptyReportAndNoStream) {
  VMemStats stats;
  EXPECT_EQ(Report(stats),
            "Used Mem = 0\nFree Mem = 0\nBiggest Free Block = 0\n\n\nNb Objects = 0\n\n\n\n\nBlocks by Tags\n\n");
  // A null stream counts as success: there is nothing to write and no error is returned.
  EXPECT_EQ(stats.DumpToStream(nullptr), VE_OK);
}

}  // namespace
}  // namespace qorv
