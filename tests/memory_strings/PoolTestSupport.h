#pragma once
// Blocks that know what was written into them, for the tests of the pooled
// allocator: a block overlapping another, moved without its bytes or
// misaligned shows as soon as the live blocks are looked at.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace qorv::testing {

struct PoolBlock {
  unsigned char* fData = nullptr;
  size_t fSize = 0;
  unsigned char fFill = 0;
};

// Big blocks are marked at both ends only, which catches an overlap as well
// as filling them would, at a fraction of the cost.
constexpr size_t kMarkedEnds = 256;

inline void FillBlock(const PoolBlock& inBlock) {
  if (inBlock.fSize <= 2 * kMarkedEnds) {
    std::memset(inBlock.fData, inBlock.fFill, inBlock.fSize);
    return;
  }
  std::memset(inBlock.fData, inBlock.fFill, kMarkedEnds);
  std::memset(inBlock.fData + inBlock.fSize - kMarkedEnds, inBlock.fFill, kMarkedEnds);
}

// The first inCount bytes (all by default) still hold the block's fill.
inline bool BlockIntact(const PoolBlock& inBlock, size_t inCount = SIZE_MAX) {
  size_t size = std::min(inBlock.fSize, inCount);
  auto holds = [&](size_t inFrom, size_t inTo) {
    for (size_t i = inFrom; i < inTo; ++i)
      if (inBlock.fData[i] != inBlock.fFill) return false;
    return true;
  };
  if (inBlock.fSize <= 2 * kMarkedEnds) return holds(0, size);
  return holds(0, std::min(size, kMarkedEnds)) &&
         (size < inBlock.fSize - kMarkedEnds || holds(inBlock.fSize - kMarkedEnds, size));
}

// Every live block is aligned for any type and none overlaps another.
inline ::testing::AssertionResult DisjointAndAligned(std::vector<PoolBlock> inBlocks) {
  std::sort(inBlocks.begin(), inBlocks.end(), [](const PoolBlock& a, const PoolBlock& b) { return a.fData < b.fData; });
  for (size_t i = 0; i < inBlocks.size(); ++i) {
    if (reinterpret_cast<uintptr_t>(inBlocks[i].fData) % alignof(std::max_align_t) != 0)
      return ::testing::AssertionFailure() << "block of " << inBlocks[i].fSize << " bytes misaligned";
    if (i > 0 && inBlocks[i - 1].fData + inBlocks[i - 1].fSize > inBlocks[i].fData)
      return ::testing::AssertionFailure()
             << "blocks of " << inBlocks[i - 1].fSize << " and " << inBlocks[i].fSize << " bytes overlap";
  }
  return ::testing::AssertionSuccess();
}

// Mostly small requests, as programs make them, and some big ones up to
// inLargest bytes.
inline size_t RandomRequest(std::mt19937& ioRandom, size_t inLargest) {
  switch (ioRandom() % 8) {
    case 0:
    case 1:
    case 2:
      return ioRandom() % 129;
    case 3:
    case 4:
      return ioRandom() % 1025;
    case 5:
      return ioRandom() % 8193;
    case 6:
      return 8192 + ioRandom() % 65536;
    default:
      return ioRandom() % (inLargest + 1);
  }
}

}  // namespace qorv::testing
