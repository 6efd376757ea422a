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

// Live blocks changed at random, one step at a time, through any allocator:
// inAllocate(size), inFree(block) and inResize(block, size) stand for it.
class RandomBlocks {
 public:
  RandomBlocks(unsigned inSeed, size_t inLargest, size_t inMostLive)
      : fRandom(inSeed), fLargest(inLargest), fMostLive(inMostLive) {}

  // A new block (while fewer than the most are live), a block freed, or one
  // reallocated to another size; an empty text when all went well, else
  // what went wrong.
  template <typename Allocate, typename Free, typename Resize>
  std::string Step(Allocate inAllocate, Free inFree, Resize inResize) {
    unsigned action = fRandom() % 10;
    if (fLive.empty() || (action < 5 && fLive.size() < fMostLive)) {
      size_t size = RandomRequest(fRandom, fLargest);
      auto* data = static_cast<unsigned char*>(inAllocate(size));
      if (data == nullptr) return "no block of " + std::to_string(size) + " bytes";
      PoolBlock block{data, size, static_cast<unsigned char>(fRandom())};
      FillBlock(block);
      fLive.push_back(block);
      return {};
    }
    PoolBlock block = TakeAny();
    if (!BlockIntact(block)) return "a block of " + std::to_string(block.fSize) + " bytes was overwritten";
    if (action < 8) {
      inFree(block.fData);
      return {};
    }
    // Not 0, which would free the block.
    size_t size = RandomRequest(fRandom, fLargest) + 1;
    auto* moved = static_cast<unsigned char*>(inResize(block.fData, size));
    if (moved == nullptr) return "no block of " + std::to_string(size) + " bytes to move to";
    if (!BlockIntact({moved, block.fSize, block.fFill}, size)) return "a moved block lost its bytes";
    PoolBlock grown{moved, size, static_cast<unsigned char>(fRandom())};
    FillBlock(grown);
    fLive.push_back(grown);
    return {};
  }

  // A live block, no longer counted live.
  PoolBlock TakeAny() {
    size_t at = fRandom() % fLive.size();
    PoolBlock block = fLive[at];
    fLive[at] = fLive.back();
    fLive.pop_back();
    return block;
  }

  std::mt19937& GetRandom() { return fRandom; }
  std::vector<PoolBlock>& GetLive() { return fLive; }

 private:
  std::mt19937 fRandom;
  size_t fLargest;
  size_t fMostLive;
  std::vector<PoolBlock> fLive;
};

}  // namespace qorv::testing
