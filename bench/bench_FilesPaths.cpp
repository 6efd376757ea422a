// File paths: typical absolute POSIX paths to native paths and back, the
// conversion every file and folder object makes. Printed in ns per path
// (no peer does this conversion).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "files/VFilePath.h"
#include "files/mac/XMacFile.h"

namespace {

// Built on the first call, which both benchmarks make before their timed loop. The list mixes a
// path ending in a slash and one with two-byte UTF-8 characters among plain ASCII ones.
const std::vector<std::string>& TypicalPaths() {
  static const std::vector<std::string> paths = {
      "/home/me/Applications/Tool.app/Contents/Resources/en.lproj/Localizable.strings",
      "/opt/apps/Tool.app/Contents/MacOS/Tool",
      "/tmp/qrv_0123456789ABCDEF0123456789ABCDEF",
      "/home/me/Library/Logs/Tool/2024-01-02_03-04-05_log_1.txt",
      "/usr/share/doc/",
      "/home/me/Documents/caf\xC3\xA9 r\xC3\xA9sum\xC3\xA9.txt",
  };
  return paths;
}

void PosixToNativeToPosix(benchmark::State& state) {
  const std::vector<std::string>& paths = TypicalPaths();
  // Kept outside the loops so that its storage can serve again, while each path object is built
  // and destroyed inside the timed part.
  std::string back;
  for (auto _ : state) {
    for (const std::string& posix : paths) {
      qorv::VFilePath path;
      qorv::XMacFile::GetFilePathFromPosixPath(posix.c_str(), false, path);
      qorv::XMacFile::GetPosixBytesFromFilePath(path, back);
      benchmark::DoNotOptimize(back.data());
    }
  }
  const double perPath = static_cast<double>(paths.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
  // Rate and invert together turn paths per second into seconds per path, printed with an SI
  // prefix: 6 paths in 1,000,000 iterations over 3 s are 2,000,000 per second, inverted 500n.
  state.counters["ns/path"] =
      benchmark::Counter(perPath * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

// Times the first direction alone, down to the native string, with no VFilePath made.
void PosixToNative(benchmark::State& state) {
  const std::vector<std::string>& paths = TypicalPaths();
  for (auto _ : state) {
    for (const std::string& posix : paths) {
      qorv::VString native;
      qorv::XMacFile::PosixFullPathToHFS(posix.c_str(), false, native);
      benchmark::DoNotOptimize(native.GetCPointer());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
}

BENCHMARK(PosixToNativeToPosix)->Name("FilePath/PosixToNativeToPosix");
BENCHMARK(PosixToNative)->Name("FilePath/PosixToNative");

}  // namespace
