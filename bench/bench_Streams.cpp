// Small records through the memory streams against the C library's memory
// streams: writes of 4 to 64 bytes into a VPtrStream against fwrite into an
// open_memstream, reads from a VConstPtrStream against fread from a
// fmemopen stream. 1 MiB per run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "files/VStream.h"

namespace {

// Each pass moves the same 1 MiB through a newly opened stream, cut into records whose size is the
// benchmark's argument. Opening, closing and, for the writers, growing the memory are inside the
// loop and so are timed. The byte rate is computed from kBytes, which is exact only while the
// record size divides it: 4-byte records make 262144 calls, 64-byte ones 16384.
constexpr size_t kBytes = 1024 * 1024;

const std::vector<unsigned char>& Data() {
  static const std::vector<unsigned char> data = [] {
    std::vector<unsigned char> bytes(kBytes);
    // The cast keeps the low eight bits, so the pattern repeats every 256 bytes; i = 9 gives 279,
    // stored as 23.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 31);
    return bytes;
  }();
  return data;
}

void WriteOurs(benchmark::State& state) {
  const size_t record = static_cast<size_t>(state.range(0));
  const std::vector<unsigned char>& data = Data();
  for (auto _ : state) {
    qorv::VPtrStream stream;
    stream.OpenWriting();
    for (size_t at = 0; at + record <= kBytes; at += record) stream.PutData(data.data() + at, record);
    stream.CloseWriting();
    benchmark::DoNotOptimize(stream.GetDataPtr());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

void WritePeer(benchmark::State& state) {
  const size_t record = static_cast<size_t>(state.range(0));
  const std::vector<unsigned char>& data = Data();
  for (auto _ : state) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&buffer, &size);
    for (size_t at = 0; at + record <= kBytes; at += record) fwrite(data.data() + at, 1, record, file);
    // open_memstream sets buffer and size only on a flush or close, so the close has to come
    // before buffer is used. The memory then belongs to the caller, hence the free.
    fclose(file);
    benchmark::DoNotOptimize(buffer);
    free(buffer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

void ReadOurs(benchmark::State& state) {
  const size_t record = static_cast<size_t>(state.range(0));
  const std::vector<unsigned char>& data = Data();
  // Sized for the largest registered record, 64 bytes; a larger Arg needs a larger buffer here and
  // in ReadPeer.
  unsigned char buffer[64];
  for (auto _ : state) {
    qorv::VConstPtrStream stream(data.data(), data.size());
    stream.OpenReading();
    for (size_t at = 0; at + record <= kBytes; at += record) stream.GetData(buffer, record);
    stream.CloseReading();
    benchmark::DoNotOptimize(buffer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

void ReadPeer(benchmark::State& state) {
  const size_t record = static_cast<size_t>(state.range(0));
  // A copy of its own, because fmemopen takes a pointer to non-const memory.
  std::vector<unsigned char> data = Data();
  unsigned char buffer[64];
  for (auto _ : state) {
    FILE* file = fmemopen(data.data(), data.size(), "rb");
    for (size_t at = 0; at + record <= kBytes; at += record) benchmark::DoNotOptimize(fread(buffer, 1, record, file));
    fclose(file);
    benchmark::DoNotOptimize(buffer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

}  // namespace

BENCHMARK(WriteOurs)->Name("SmallRecordWrites/ours")->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(WritePeer)->Name("SmallRecordWrites/peer")->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(ReadOurs)->Name("SmallRecordReads/ours")->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(ReadPeer)->Name("SmallRecordReads/peer")->Arg(4)->Arg(16)->Arg(64);
