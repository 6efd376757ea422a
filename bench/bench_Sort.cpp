// Sorting a million elements: QSort and the arrays' Sort against std::sort,
// each from the same shuffled copy. The numeric arrays, time arrays
// included, sort through QSort.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "values/ISortable.h"
#include "values/VArrayValue.h"
#include "values/VTime.h"

using namespace qorv;

namespace {

// Each benchmark sorts a fresh copy of one shuffled input, which Shuffled builds once per element
// type. The benchmarks fetch it before their loops, so making the values is not timed. Inside the
// loop the copy puts back the unsorted order before each sort; without it, passes after the first
// would sort sorted data. The copy therefore counts in the time of both sides.
constexpr int kCount = 1000000;

template <class T>
const std::vector<T>& Shuffled() {
  static const std::vector<T> values = [] {
    std::mt19937_64 random(42);
    std::vector<T> made(kCount);
    for (T& value : made) {
      // Reals are drawn from -1e6 up to 1e6. Integers keep the low bits of the 64-bit draw, so an
      // int32_t may well be negative.
      if constexpr (std::is_floating_point_v<T>)
        value = std::uniform_real_distribution<T>(-1e6, 1e6)(random);
      else
        value = static_cast<T>(random());
    }
    return made;
  }();
  return values;
}

template <class T>
void QSort_ours(benchmark::State& state) {
  const std::vector<T>& source = Shuffled<T>();
  std::vector<T> values(source.size());
  for (auto _ : state) {
    std::copy(source.begin(), source.end(), values.begin());
    QSort(values.data(), kCount, false);
    benchmark::DoNotOptimize(values.data());
  }
}

template <class T>
void Sort_peer(benchmark::State& state) {
  const std::vector<T>& source = Shuffled<T>();
  std::vector<T> values(source.size());
  for (auto _ : state) {
    std::copy(source.begin(), source.end(), values.begin());
    std::sort(values.begin(), values.end());
    benchmark::DoNotOptimize(values.data());
  }
}

// The array's storage is filled from the same values each time.
template <class A, class T>
void ArraySort_ours(benchmark::State& state) {
  const std::vector<T>& source = Shuffled<T>();
  A array;
  array.SetCount(kCount);
  for (auto _ : state) {
    // This writes straight into the array's storage, so T must match the size and representation
    // of A's elements, and SetCount must already have made room for kCount of them.
    std::copy(source.begin(), source.end(), reinterpret_cast<T*>(array.LockAndGetData()));
    array.Sort(1, kCount, false);
    benchmark::DoNotOptimize(array.LockAndGetData());
  }
}

}  // namespace

BENCHMARK(QSort_ours<int32_t>)->Name("SortInt/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Sort_peer<int32_t>)->Name("SortInt/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(QSort_ours<double>)->Name("SortReal/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Sort_peer<double>)->Name("SortReal/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(ArraySort_ours<VArrayLong, int32_t>)->Name("ArrayLongSort/ours")->Unit(benchmark::kMillisecond);
// The int32_t and double peers run again under a second name, so that each ours entry has a peer
// with its prefix.
BENCHMARK(Sort_peer<int32_t>)->Name("ArrayLongSort/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(ArraySort_ours<VArrayReal, double>)->Name("ArrayRealSort/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Sort_peer<double>)->Name("ArrayRealSort/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(ArraySort_ours<VArrayTime, uint64_t>)->Name("ArrayTimeSort/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Sort_peer<uint64_t>)->Name("ArrayTimeSort/peer")->Unit(benchmark::kMillisecond);
