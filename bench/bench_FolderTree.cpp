// Whole trees: VFolder::CopyTo with FCP_Overwrite against `cp -a`,
// VFolder::Delete(true) against `rm -rf`, VFolder::MoveToTrash against
// `gio trash`, and the copy's pool of threads (1 to 8, the walk included)
// against `cp -a` again, each pair in the same run. The tree is the one
// QORV_BENCH_TREE names (scripts/bench-tree.sh makes a bundle-like tree of
// 10,000 files), else a small one made here. With QORV_BENCH_TREE_COLD=1
// (root only) the page cache is dropped before each run.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchCommands.h"
#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "platform/PlatformFileTree.h"

namespace {

namespace platform = qorv::platform;

using bench_commands::Environment;
using bench_commands::Run;

// A small bundle-like tree for runs without QORV_BENCH_TREE.
std::string MakeSmallTree(const std::string& inRoot) {
  const std::string tree = inRoot + "/Small.app";
  std::string bytes(256 * 1024, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (int folder = 0; folder < 20; ++folder) {
    const std::string path = tree + "/Contents/Resources/r" + std::to_string(folder);
    std::filesystem::create_directories(path);
    for (int file = 0; file < 50; ++file)
      std::ofstream(path + "/f" + std::to_string(file), std::ios::binary)
          .write(bytes.data(), static_cast<std::streamsize>((file * 5003) % bytes.size()));
    std::filesystem::create_symlink("f0", path + "/link");
  }
  return tree;
}

struct Setup {
  std::string fTree;     // the source tree
  std::string fScratch;  // where copies go, on the tree's file system
  bool fCold = false;
  int fIterations = 3;
};

// Kept in an object that outlives the exit handlers, which remove the
// scratch folder.
const Setup& TheSetup() {
  static const Setup* setup = [] {
    auto* made = new Setup;
    Setup& s = *made;
    s.fTree = Environment("QORV_BENCH_TREE");
    while (s.fTree.size() > 1 && s.fTree.back() == '/') s.fTree.pop_back();
    std::string parent = s.fTree.empty() ? std::filesystem::temp_directory_path().string()
                                         : std::filesystem::path(s.fTree).parent_path().string();
    std::string pattern = parent + "/qorv-bench-tree-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    s.fScratch = pattern;
    if (s.fTree.empty()) s.fTree = MakeSmallTree(s.fScratch);
    s.fCold = Environment("QORV_BENCH_TREE_COLD") == "1" && geteuid() == 0;
    const std::string iterations = Environment("QORV_BENCH_TREE_ITERATIONS");
    if (!iterations.empty()) s.fIterations = std::max(1, std::atoi(iterations.c_str()));
    // Trashed trees go to a trash on the same file system.
    setenv("XDG_DATA_HOME", (s.fScratch + "/data").c_str(), 1);
    std::atexit([] { platform::RemoveTree(TheSetup().fScratch.c_str(), platform::kRemoveForced, nullptr); });
    return made;
  }();
  return *setup;
}

void Prepare(const std::string& inRemove) {
  platform::RemoveTree(inRemove.c_str(), platform::kRemoveForced, nullptr);
  if (TheSetup().fCold) {
    sync();
    std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
  }
}

qorv::VRefPtr<qorv::VFolder> FolderOf(const std::string& inPath) {
  qorv::VFilePath path;
  qorv::XMacFile::GetFilePathFromPosixPath((inPath + "/").c_str(), true, path);
  return qorv::AdoptRef(new qorv::VFolder(path));
}

// Times inWork in each run, after inPrepare (not timed).
template <class Prepare, class Work>
void Measure(benchmark::State& state, const char* inWhat, Prepare&& inPrepare, Work&& inWork) {
  for (auto _ : state) {
    state.PauseTiming();
    inPrepare();
    state.ResumeTiming();
    if (!inWork()) state.SkipWithError(inWhat);
  }
}

// The copy's destination, free; and a tree to remove or trash, made anew.
void FreeCopy() { Prepare(TheSetup().fScratch + "/copy"); }
void MakeDoomed(const std::string& inRemove, const std::string& inCopy) {
  Prepare(inRemove);
  platform::CopyTree(TheSetup().fTree.c_str(), inCopy.c_str(), {}, nullptr);
  // Written back first: removing files still being written measures the
  // disk, not the removal.
  sync();
}

void CopyOurs(benchmark::State& state) {
  qorv::VRefPtr<qorv::VFolder> source = FolderOf(TheSetup().fTree);
  qorv::VRefPtr<qorv::VFolder> scratch = FolderOf(TheSetup().fScratch);
  Measure(state, "copy", FreeCopy,
          [&] { return source->CopyTo(*scratch, "copy", nullptr, qorv::FCP_Overwrite) == qorv::VE_OK; });
}

void CopyPeer(benchmark::State& state) {
  Measure(state, "cp -a", FreeCopy, [] { return Run({"cp", "-a", TheSetup().fTree, TheSetup().fScratch + "/copy"}); });
}

void PoolOurs(benchmark::State& state) {
  platform::TreeCopyOptions options;
  options.fThreads = static_cast<int>(state.range(0));
  const std::string copy = TheSetup().fScratch + "/copy";
  Measure(state, "copy", FreeCopy, [&] {
    return platform::CopyTreeInto(TheSetup().fTree.c_str(), copy.c_str(), true, options, nullptr) == 0;
  });
}

void DeleteOurs(benchmark::State& state) {
  const std::string copy = TheSetup().fScratch + "/doomed";
  Measure(state, "delete", [&] { MakeDoomed(copy, copy); },
          [&] { return FolderOf(copy)->Delete(true) == qorv::VE_OK; });
}

void DeletePeer(benchmark::State& state) {
  const std::string copy = TheSetup().fScratch + "/doomed";
  Measure(state, "rm -rf", [&] { MakeDoomed(copy, copy); }, [&] { return Run({"rm", "-rf", copy}); });
}

void TrashOurs(benchmark::State& state) {
  const std::string copy = TheSetup().fScratch + "/trashed";
  Measure(state, "trash", [&] { MakeDoomed(TheSetup().fScratch + "/data", copy); },
          [&] { return FolderOf(copy)->MoveToTrash() == qorv::VE_OK; });
}

void TrashPeer(benchmark::State& state) {
  const std::string copy = TheSetup().fScratch + "/trashed";
  Measure(state, "gio trash", [&] { MakeDoomed(TheSetup().fScratch + "/data", copy); },
          [&] { return Run({"gio", "trash", copy}); });
}

// Registered at start-up, so that the iterations can come from the
// environment.
const bool sRegistered = [] {
  const int iterations = TheSetup().fIterations;
  auto add = [&](const char* inName, void (*inFunction)(benchmark::State&)) {
    return benchmark::RegisterBenchmark(inName, inFunction)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(iterations);
  };
  add("TreeCopy/ours", CopyOurs);
  add("TreeCopy/peer", CopyPeer);
  for (int threads : {1, 2, 4, 8}) {
    add("TreeCopyPool/ours", PoolOurs)->Arg(threads);
    add("TreeCopyPool/peer", CopyPeer)->Arg(threads);
  }
  add("TreeDelete/ours", DeleteOurs);
  add("TreeDelete/peer", DeletePeer);
  add("TreeTrash/ours", TrashOurs);
  add("TreeTrash/peer", TrashPeer);
  return true;
}();

}  // namespace
