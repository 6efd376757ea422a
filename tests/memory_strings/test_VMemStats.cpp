#include "memory_strings/VMemStats.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qorv
