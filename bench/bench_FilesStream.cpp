// Buffered file streams: small records (4 to 64 bytes) written and read
// through a VFileStream against stdio's fwrite and fread on a FILE, each on
// a file of its own in the temporary folder, both with 32 KiB buffers. The
// streams stay open: the records, not the opening and syncing of files, are
// measured.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/VFile.h"
#include "files/VFileStream.h"
#include "files/mac/XMacFile.h"

namespace {

// Records per iteration: 16 KiB of data at 4 bytes each, which fits one 32 KiB buffer, but 256 KiB
// at 64 bytes, which takes several.
constexpr int kRecords = 4096;

// TMPDIR counts only when it is an absolute path, else /tmp is used. The process id keeps runs at
// the same time apart, and inName keeps the benchmarks of one run apart.
std::string TempPath(const char* inName) {
  const char* folder = getenv("TMPDIR");
  return std::string(folder != nullptr && folder[0] == '/' ? folder : "/tmp") + "/qorv-bench-" +
         std::to_string(getpid()) + "-" + inName;
}

// The caller owns the new object and gives it up with Release().
qorv::VFile* NewFile(const std::string& inPath) {
  qorv::VFilePath path;
  qorv::XMacFile::GetFilePathFromPosixPath(inPath.c_str(), false, path);
  return new qorv::VFile(path);
}

std::vector<char> Record(size_t inSize) {
  std::vector<char> record(inSize);
  // The letters start again after z, so a 64-byte record holds the alphabet twice and then a to l.
  for (size_t i = 0; i < inSize; ++i) record[i] = static_cast<char>('a' + i % 26);
  return record;
}

// Makes the file exactly as long as one iteration reads, kRecords * size bytes, so that no read
// meets the end of the file.
void Prepare(const std::string& inPath, size_t inBytes) {
  FILE* file = std::fopen(inPath.c_str(), "wb");
  std::vector<char> bytes(inBytes, 'r');
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

void WriteOurs(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string path = TempPath("write-ours");
  qorv::VFile* file = NewFile(path);
  // Nothing prepares this file beforehand, hence the option to create it.
  qorv::VFileStream stream(file, qorv::FO_CreateIfNotFound);
  stream.OpenWriting();
  const std::vector<char> record = Record(size);
  for (auto _ : state) {
    // Back to the start each time, so the file stays at kRecords * size bytes however many
    // iterations run.
    stream.SetPos(0);
    for (int i = 0; i < kRecords; ++i) stream.PutData(record.data(), size);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRecords * static_cast<int64_t>(size));
  stream.CloseWriting();
  file->Release();
  unlink(path.c_str());
}

void WritePeer(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string path = TempPath("write-peer");
  FILE* file = std::fopen(path.c_str(), "w+b");
  // setvbuf must come before any other operation on the stream. With a null buffer stdio allocates
  // its own, here of the same size as VFileStream's default.
  std::setvbuf(file, nullptr, _IOFBF, qorv::VFileStream::kDefaultBufferSize);
  const std::vector<char> record = Record(size);
  for (auto _ : state) {
    // Besides rewinding, fseek writes out what is still buffered, so that cost falls within the
    // timed loop.
    std::fseek(file, 0, SEEK_SET);
    for (int i = 0; i < kRecords; ++i) std::fwrite(record.data(), 1, size, file);
  }
  // Widened to 64 bits before the multiplication, since the total over many iterations can pass
  // what an int holds.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRecords * static_cast<int64_t>(size));
  std::fclose(file);
  unlink(path.c_str());
}

void ReadOurs(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string path = TempPath("read-ours");
  Prepare(path, kRecords * size);
  qorv::VFile* file = NewFile(path);
  qorv::VFileStream stream(file);
  stream.OpenReading();
  std::vector<char> record(size);
  for (auto _ : state) {
    // Rewinds to read the same bytes again; without it the second iteration would start at the end
    // of the file.
    stream.SetPos(0);
    for (int i = 0; i < kRecords; ++i) stream.GetData(record.data(), size);
    benchmark::DoNotOptimize(record.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRecords * static_cast<int64_t>(size));
  stream.CloseReading();
  file->Release();
  unlink(path.c_str());
}

void ReadPeer(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string path = TempPath("read-peer");
  Prepare(path, kRecords * size);
  FILE* file = std::fopen(path.c_str(), "rb");
  std::setvbuf(file, nullptr, _IOFBF, qorv::VFileStream::kDefaultBufferSize);
  std::vector<char> record(size);
  for (auto _ : state) {
    std::fseek(file, 0, SEEK_SET);
    for (int i = 0; i < kRecords; ++i) std::fread(record.data(), 1, size, file);
    benchmark::DoNotOptimize(record.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRecords * static_cast<int64_t>(size));
  std::fclose(file);
  unlink(path.c_str());
}

// Arg gives the record size in bytes, which the functions read as state.range(0). Both sides take
// the same sizes so that their rows pair up.
BENCHMARK(WriteOurs)->Name("FileStreamWrite/ours")->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(WritePeer)->Name("FileStreamWrite/peer")->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(ReadOurs)->Name("FileStreamRead/ours")->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(ReadPeer)->Name("FileStreamRead/peer")->Arg(4)->Arg(16)->Arg(64);

}  // namespace
