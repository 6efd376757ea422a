// Listing a folder of 10,000 files: the file iterator, which makes a file
// object (native path, POSIX path) for each entry, against
// std::filesystem::directory_iterator, which makes a path for each.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/VFSObjectIterator.h"
#include "files/VFolder.h"
#include "files/mac/XMacFile.h"

namespace {

constexpr int kFiles = 10000;

// A folder of kFiles small files, made once, removed at exit (kept in a
// string that outlives the exit handlers).
const std::string& Folder() {
  static const std::string* folder = [] {
    auto* pattern = new std::string((std::filesystem::temp_directory_path() / "qorv-bench-iterator-XXXXXX").string());
    if (mkdtemp(pattern->data()) == nullptr) std::abort();
    for (int i = 0; i < kFiles; ++i)
      std::ofstream(*pattern + "/file " + std::to_string(i) + ".dat") << i;
    std::atexit([] {
      std::error_code error;
      std::filesystem::remove_all(Folder(), error);
    });
    return pattern;
  }();
  return *folder;
}

void IterateOurs(benchmark::State& state) {
  qorv::VFilePath path;
  qorv::XMacFile::GetFilePathFromPosixPath((Folder() + "/").c_str(), true, path);
  qorv::VRefPtr<qorv::VFolder> folder = qorv::AdoptRef(new qorv::VFolder(path));
  for (auto _ : state) {
    int count = 0;
    for (qorv::VFileIterator it(folder.Get(), qorv::FI_WANT_FILES); it; ++it) ++count;
    if (count != kFiles) state.SkipWithError("not every file was listed");
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFiles);
}

void IteratePeer(benchmark::State& state) {
  const std::filesystem::path folder(Folder());
  for (auto _ : state) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      benchmark::DoNotOptimize(entry.path().native().data());
      ++count;
    }
    if (count != kFiles) state.SkipWithError("not every file was listed");
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFiles);
}

BENCHMARK(IterateOurs)->Name("FolderIterator/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(IteratePeer)->Name("FolderIterator/peer")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
