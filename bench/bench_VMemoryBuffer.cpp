// Growing a byte buffer by appending chunks up to 4 MiB: the amortized
// memory buffer against std::vector<char>.
#include <benchmark/benchmark.h>

#include <vector>

#include "memory_strings/VMemoryBuffer.h"

namespace {

// Each pass starts from an empty buffer and appends equal chunks until it holds kTotal bytes, so
// every regrowth on the way is timed; neither side reserves space in advance. The registered chunk
// sizes divide kTotal, which keeps the byte rate exact: 64-byte chunks take 65536 appends,
// 65536-byte ones only 64.
constexpr size_t kTotal = 4 * 1024 * 1024;

void GrowthOurs(benchmark::State& state) {
  std::vector<char> chunk(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    qorv::VMemoryBuffer<> buffer;
    for (size_t size = 0; size < kTotal; size += chunk.size()) buffer.AddData(chunk.data(), chunk.size());
    benchmark::DoNotOptimize(buffer.GetDataPtr());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotal));
}

void GrowthPeer(benchmark::State& state) {
  std::vector<char> chunk(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    std::vector<char> buffer;
    for (size_t size = 0; size < kTotal; size += chunk.size()) buffer.insert(buffer.end(), chunk.begin(), chunk.end());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotal));
}

BENCHMARK(GrowthOurs)->Name("MemoryBufferGrowth/ours")->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(GrowthPeer)->Name("MemoryBufferGrowth/peer")->Arg(64)->Arg(4096)->Arg(65536);

}  // namespace
