// A file's questions and its whole content, asked of a file eight folders
// deep in the temporary folder: VFile::Exists, GetSize with
// GetTimeAttributes, and GetContent against stat() and against fopen,
// fread and fclose on the same path. Our file layer walks the path a name
// at a time (a link another user planted on the way is never followed): this
// is what that walk costs against the system's one call.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files/VFile.h"
#include "files/mac/XMacFile.h"
#include "memory_strings/VMemoryBuffer.h"
#include "values/VTime.h"

namespace {

constexpr size_t kContentSize = 4096;

std::string gFolder;

// A file of kContentSize bytes at the end of eight new folders, made once
// and removed at the exit.
const std::string& FilePath() {
  static const std::string path = [] {
    const char* temp = getenv("TMPDIR");
    gFolder = std::string(temp != nullptr && temp[0] == '/' ? temp : "/tmp") + "/qorv-bench-queries-" +
              std::to_string(getpid());
    std::string deepest = gFolder;
    mkdir(gFolder.c_str(), 0755);
    for (int level = 0; level < 8; ++level) {
      deepest += "/level" + std::to_string(level);
      mkdir(deepest.c_str(), 0755);
    }
    const std::string file = deepest + "/notes.txt";
    FILE* out = std::fopen(file.c_str(), "wb");
    const std::vector<char> bytes(kContentSize, 'q');
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    std::atexit([] { std::filesystem::remove_all(gFolder); });
    return file;
  }();
  return path;
}

qorv::VFile* NewFile() {
  qorv::VFilePath path;
  qorv::XMacFile::GetFilePathFromPosixPath(FilePath().c_str(), false, path);
  return new qorv::VFile(path);
}

void ExistsOurs(benchmark::State& state) {
  qorv::VFile* file = NewFile();
  for (auto _ : state) benchmark::DoNotOptimize(file->Exists());
  file->Release();
}

void ExistsPeer(benchmark::State& state) {
  const std::string& path = FilePath();
  struct stat status;
  for (auto _ : state) benchmark::DoNotOptimize(stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode));
}

void SizeAndTimesOurs(benchmark::State& state) {
  qorv::VFile* file = NewFile();
  int64_t size = 0;
  qorv::VTime modified;
  for (auto _ : state) {
    file->GetSize(&size);
    file->GetTimeAttributes(&modified, nullptr, nullptr);
    benchmark::DoNotOptimize(size);
  }
  file->Release();
}

// Two calls, as a program asking the two questions makes them.
void SizeAndTimesPeer(benchmark::State& state) {
  const std::string& path = FilePath();
  struct stat status;
  for (auto _ : state) {
    stat(path.c_str(), &status);
    benchmark::DoNotOptimize(status.st_size);
    stat(path.c_str(), &status);
    benchmark::DoNotOptimize(status.st_mtim);
  }
}

void ContentOurs(benchmark::State& state) {
  qorv::VFile* file = NewFile();
  for (auto _ : state) {
    qorv::VMemoryBuffer<1024, 2, 1048576> content;
    file->GetContent(content);
    benchmark::DoNotOptimize(content.GetDataPtr());
  }
  file->Release();
}

void ContentPeer(benchmark::State& state) {
  const std::string& path = FilePath();
  std::vector<char> content(kContentSize);
  for (auto _ : state) {
    FILE* in = std::fopen(path.c_str(), "rb");
    benchmark::DoNotOptimize(std::fread(content.data(), 1, content.size(), in));
    std::fclose(in);
  }
}

BENCHMARK(ExistsOurs)->Name("FileExists/ours");
BENCHMARK(ExistsPeer)->Name("FileExists/peer");
BENCHMARK(SizeAndTimesOurs)->Name("FileSizeAndTimes/ours");
BENCHMARK(SizeAndTimesPeer)->Name("FileSizeAndTimes/peer");
BENCHMARK(ContentOurs)->Name("FileContent/ours");
BENCHMARK(ContentPeer)->Name("FileContent/peer");

}  // namespace
