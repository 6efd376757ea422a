// The updater's install step, timed whole: the up-to-date bundle copied to
// a stage beside the install path and written to the disk (StageBundle),
// then exchanged with the installed bundle (SwapInStagedBundle), as the
// updater calls them, its log on the same file system made durable on the
// exchange's eve and outcome as the updater makes it. Its peers copy the same tree into the same file
// system in the same run: `cp -a` (not on the disk when it ends: the
// goal's measure), `cp -a` then `sync -f` (as sure to be on the disk) and
// `rsync -a`, and the disk's own pace for as many bytes ("disk": one file
// written straight to the disk, O_DIRECT, in 8 MiB writes by 8 threads at
// once, then fsync), the yardstick of what a durable copy can hope for.
// Trees: 1,000, 10,000 and 100,000 files of about 30 KB on average (sizes
// from 0 to 8 MiB, as a large bundle has them; 300 MB for 10,000), with
// links and extended attributes, and one file of 1 GiB.
//
// The trees are made once, in QORV_BENCH_INSTALL_DIR (by default the
// folder "install-data" beside this program), and read once into the page
// cache before the runs; each run starts after the last one's copy is
// removed and the file system written to the disk, untimed.
// QORV_BENCH_INSTALL_CASES picks cases (for instance "1000,100000,big";
// by default 1000, 10000 and big: the tree of 100,000 files takes minutes
// to make and 3 GB), QORV_BENCH_INSTALL_ITERATIONS the runs per case (3).
// Run it under `taskset -c 0,1` for two processors (scripts/bench.sh).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/VSplitableLogFile.h"
#include "bench/BenchCommands.h"
#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "install/BundleInstall.h"
#include "platform/PlatformDescriptor.h"
#include "platform/PlatformFileTree.h"
#include "platform/PlatformFiles.h"

namespace {

namespace platform = qorv::platform;
namespace install = qorv::install;

using bench_commands::Environment;
using bench_commands::Run;

// A fixed pseudo-random sequence, so that every run measures the same tree.
class Random {
 public:
  uint64_t Next() {
    uint64_t z = (fState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }

 private:
  uint64_t fState = 12345;
};

bool WriteFile(const std::string& inPath, const char* inBytes, size_t inSize) {
  const int fd = open(inPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t written = 0;
  const bool ok = platform::WriteFullyAt(fd, inBytes, inSize, 0, written) == 0;
  return close(fd) == 0 && ok;
}

// Bytes that do not compress, to take the files' contents from.
const std::vector<char>& Noise() {
  static const std::vector<char> bytes = [] {
    std::vector<char> data(8 << 20);
    Random random;
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
      const uint64_t value = random.Next();
      std::memcpy(data.data() + i, &value, 8);
    }
    return data;
  }();
  return bytes;
}

// A bundle of inFiles files in inFiles / 25 nested folders.
bool MakeBundle(const std::string& inRoot, int inFiles) {
  const std::vector<char>& noise = Noise();
  Random random;
  std::vector<std::string> folders{inRoot + "/Contents"};
  if (mkdir(inRoot.c_str(), 0755) != 0 || mkdir(folders[0].c_str(), 0755) != 0) return false;
  static const char kInfo[] = "<plist><dict/></plist>\n";
  if (!WriteFile(folders[0] + "/Info.plist", kInfo, sizeof(kInfo) - 1)) return false;
  for (int i = 1; i < std::max(inFiles / 25, 2); ++i) {
    const std::string path = folders[random.Next() % folders.size()] + "/dir" + std::to_string(i);
    if (mkdir(path.c_str(), 0755) != 0) return false;
    folders.push_back(path);
  }
  for (int i = 0; i < inFiles; ++i) {
    const std::string& folder = folders[random.Next() % folders.size()];
    // 0.24% of 4 to 8 MiB, 1% of 64 KiB to 4 MiB, the rest below 64 KiB.
    const int rank = i % 1000;
    size_t size;
    if (rank < 2 || (rank == 2 && i % 5000 < 2000))
      size = (4u << 20) + random.Next() % (4u << 20);
    else if (rank < 13)
      size = static_cast<size_t>(std::exp(std::log(65536.0) + random.Unit() * std::log(64.0)));
    else
      size = static_cast<size_t>(std::exp(random.Unit() * std::log(65536.0))) - 1;
    const std::string name = (i % 17 == 0 ? "." : "") + std::string("file") + std::to_string(i) + (i % 3 ? ".txt" : ".dat");
    const size_t at = random.Next() % (noise.size() - size + 1);
    if (!WriteFile(folder + "/" + name, noise.data() + at, size)) return false;
    if (i % 100 == 50 && symlink(name.c_str(), (folder + "/link" + std::to_string(i)).c_str()) != 0) return false;
    if (i % 97 == 0) setxattr((folder + "/" + name).c_str(), "user.origin", "bench", 5, 0);
  }
  return true;
}

// A bundle of one 1 GiB file and its Info.plist.
bool MakeLargeFileBundle(const std::string& inRoot) {
  const std::string contents = inRoot + "/Contents";
  if (mkdir(inRoot.c_str(), 0755) != 0 || mkdir(contents.c_str(), 0755) != 0) return false;
  static const char kInfo[] = "<plist><dict/></plist>\n";
  if (!WriteFile(contents + "/Info.plist", kInfo, sizeof(kInfo) - 1)) return false;
  const std::vector<char>& noise = Noise();
  const int fd = open((contents + "/large.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (int64_t at = 0; ok && at < (int64_t{1} << 30); at += static_cast<int64_t>(noise.size())) {
    size_t written = 0;
    ok = platform::WriteFullyAt(fd, noise.data(), noise.size(), at, written) == 0;
  }
  return close(fd) == 0 && ok;
}

std::string DataFolder() {
  std::string folder = Environment("QORV_BENCH_INSTALL_DIR");
  if (folder.empty()) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) std::abort();
    folder = platform::ParentPath(std::string(self, static_cast<size_t>(length))) + "/install-data";
  }
  return platform::WithoutTrailingSlashes(folder.c_str());
}

// Removes whatever is there, then writes the file system to the disk, so
// that a run never pays for the writeback of the one before.
void Clear(const std::vector<std::string>& inPaths) {
  for (const std::string& path : inPaths) platform::RemoveTree(path.c_str(), platform::kRemoveForced, nullptr);
  const int fd = open(DataFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    syncfs(fd);
    close(fd);
  }
}

// A case's source tree (made when missing) and the folders runs write in.
struct Case {
  std::string fName;
  std::string fTree;
  std::string fApplications;
  std::string fInstall;
  std::string fAside;
  std::string fCopy;
  bool fPrepared = false;
  // The bytes of the tree's regular files.
  uint64_t fBytes = 0;
};

Case NameCase(const std::string& inName) {
  Case c;
  c.fName = inName;
  const std::string folder = DataFolder() + "/" + inName;
  c.fTree = folder + "/New.app";
  c.fApplications = DataFolder() + "/Applications";
  c.fInstall = c.fApplications + "/App.app";
  c.fAside = c.fApplications + "/App_old.app";
  c.fCopy = c.fApplications + "/Copy.app";
  return c;
}

// Makes the case's tree when missing and reads it into the page cache, once
// per program, when its first benchmark runs (not when a filter leaves it
// out).
void Prepare(Case& ioCase) {
  if (ioCase.fPrepared) return;
  ioCase.fPrepared = true;
  const std::string folder = platform::ParentPath(ioCase.fTree);
  const std::string complete = folder + "/complete";
  if (access(complete.c_str(), F_OK) != 0) {
    std::fprintf(stderr, "making the tree %s\n", ioCase.fTree.c_str());
    platform::RemoveTree(folder.c_str(), platform::kRemoveForced, nullptr);
    if (platform::MakeFolders(folder, 0755) != 0) std::abort();
    const bool made =
        ioCase.fName == "big" ? MakeLargeFileBundle(ioCase.fTree) : MakeBundle(ioCase.fTree, std::atoi(ioCase.fName.c_str()));
    if (!made || !WriteFile(complete, "", 0)) std::abort();
  }
  if (platform::MakeFolders(ioCase.fApplications, 0755) != 0) std::abort();
  // The copies go when the program ends; the trees stay for the next run.
  static const bool sCleared = [] {
    std::atexit([] { platform::RemoveTree((DataFolder() + "/Applications").c_str(), platform::kRemoveForced, nullptr); });
    return true;
  }();
  (void)sCleared;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ioCase.fTree, error))
    if (entry.is_regular_file(error)) ioCase.fBytes += entry.file_size(error);
  // Read once, so that no run pays for the source's first reading.
  Run({"sh", "-c", "find \"$0\" -type f -print0 | xargs -0 cat >/dev/null", ioCase.fTree});
}

// The installed bundle the step replaces: a small one.
void MakeInstalled(const Case& inCase) {
  const std::string contents = inCase.fInstall + "/Contents";
  if (mkdir(inCase.fInstall.c_str(), 0755) != 0 || mkdir(contents.c_str(), 0755) != 0 ||
      !WriteFile(contents + "/Info.plist", "old\n", 4))
    std::abort();
}

// The updater's log, beside the bundles on their file system, kept open
// from one run to the next as a run keeps it.
qorv::VSplitableLogFile& StepLog() {
  static qorv::VSplitableLogFile* const sLog = [] {
    qorv::VFilePath path;
    qorv::XMacFile::GetFilePathFromPosixPath((DataFolder() + "/logs/").c_str(), true, path);
    auto* log = new qorv::VSplitableLogFile(qorv::VFolder(path), qorv::VString("install_log"), 1, false);
    log->SetWriteOut(true);
    if (!log->Open(true, false)) std::abort();
    return log;
  }();
  return *sLog;
}

// One record of the log, made durable.
int LogDurably(const char* inRecord) {
  StepLog().AppendString(inRecord);
  return StepLog().MakeDurable() ? 0 : StepLog().GetFailure().fError;
}

// The install step as the updater takes it, through the folders it holds
// open.
int InstallStep(const Case& inCase) {
  const platform::Descriptor source(open(inCase.fTree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const platform::Descriptor folder(open(inCase.fApplications.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!source.IsOpen() || !folder.IsOpen()) return errno;
  const std::string staged = install::BundleStagingName(platform::LastName(inCase.fInstall));
  platform::TreeFailure failure;
  if (const int error =
          install::StageBundle(source.Get(), inCase.fTree, folder.Get(), staged, install::StageRules(), &failure))
    return error;
  if (const int error = LogDurably("12 2026-01-02T03:04:05.678 [qorv.QzUP] INFO - Proceeding with up-to-date "
                                   "application install... ()\n"))
    return error;
  std::string oldBundle;
  install::BundleSwapFailure swapFailure;
  if (const int error = install::SwapInStagedBundle(folder.Get(), staged, platform::LastName(inCase.fInstall),
                                                     platform::LastName(inCase.fAside), &oldBundle, &swapFailure))
    return error;
  return LogDurably("13 2026-01-02T03:04:05.678 [qorv.QzUP] INFO - Installed /Downloads/App.app at "
                    "/Applications/App.app; the outdated application is now /Applications/App_old0001.app ()\n");
}

void Ours(benchmark::State& state, Case* inCase) {
  Prepare(*inCase);
  for (auto _ : state) {
    state.PauseTiming();
    Clear({inCase->fInstall, inCase->fAside, inCase->fCopy});
    MakeInstalled(*inCase);
    state.ResumeTiming();
    if (const int error = InstallStep(*inCase)) {
      std::fprintf(stderr, "install step: %s\n", std::strerror(error));
      state.SkipWithError("install step");
    }
  }
}

// Writes inBytes (rounded up to the page) to the new file inPath straight
// to the disk, several writes in flight, then syncs it.
bool WriteToDisk(const std::string& inPath, uint64_t inBytes) {
  constexpr int kWriters = 8;
  constexpr size_t kBlock = 8 << 20;
  static char* const sBlock = [] {
    void* block = nullptr;
    if (posix_memalign(&block, 4096, kBlock) != 0) std::abort();
    std::memcpy(block, Noise().data(), kBlock);
    return static_cast<char*>(block);
  }();
  const int fd = open(inPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_DIRECT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const uint64_t total = (inBytes + 4095) / 4096 * 4096;
  // Blocks handed out in turn.
  std::atomic<uint64_t> next{0};
  // Blocks taken beforehand, as a disk measure takes them: writes into a
  // hole of the file would wait for one another.
  std::atomic<bool> ok{fallocate(fd, 0, 0, static_cast<off_t>(total)) == 0};
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i)
    writers.emplace_back([&] {
      for (uint64_t at; ok && (at = next.fetch_add(kBlock)) < total;) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(kBlock, total - at));
        if (pwrite(fd, sBlock, count, static_cast<off_t>(at)) != static_cast<ssize_t>(count)) ok = false;
      }
    });
  for (std::thread& writer : writers) writer.join();
  ok = fsync(fd) == 0 && ok;
  return close(fd) == 0 && ok;
}

enum class Peer { kCopy, kCopySync, kRsync, kDisk };

void Peers(benchmark::State& state, Case* inCase, Peer inPeer) {
  Prepare(*inCase);
  for (auto _ : state) {
    state.PauseTiming();
    Clear({inCase->fInstall, inCase->fAside, inCase->fCopy});
    state.ResumeTiming();
    bool ok;
    if (inPeer == Peer::kDisk)
      ok = WriteToDisk(inCase->fCopy, inCase->fBytes);
    else if (inPeer == Peer::kRsync)
      ok = Run({"rsync", "-a", inCase->fTree + "/", inCase->fCopy + "/"});
    else
      ok = Run({"cp", "-a", inCase->fTree, inCase->fCopy}) && (inPeer != Peer::kCopySync || Run({"sync", "-f", inCase->fCopy}));
    if (!ok) {
      std::fprintf(stderr, "peer %d failed\n", static_cast<int>(inPeer));
      state.SkipWithError("peer");
    }
  }
}

const bool sRegistered = [] {
  std::string cases = Environment("QORV_BENCH_INSTALL_CASES");
  if (cases.empty()) cases = "1000,10000,big";
  const std::string iterationsText = Environment("QORV_BENCH_INSTALL_ITERATIONS");
  const int iterations = iterationsText.empty() ? 3 : std::max(1, std::atoi(iterationsText.c_str()));
  size_t at = 0;
  while (at <= cases.size()) {
    const size_t comma = std::min(cases.find(',', at), cases.size());
    const std::string name = cases.substr(at, comma - at);
    at = comma + 1;
    if (name.empty()) continue;
    // Kept for the program's life.
    Case* c = new Case(NameCase(name));
    const std::string suffix = name == "big" ? "/1GiB_file" : "/files:" + name;
    auto add = [&](const std::string& inName, auto&& inFunction) {
      benchmark::RegisterBenchmark(inName.c_str(), inFunction)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(iterations);
    };
    add("Install/ours" + suffix, [c](benchmark::State& s) { Ours(s, c); });
    add("Install/peer" + suffix, [c](benchmark::State& s) { Peers(s, c, Peer::kCopy); });
    add("Install/peer_cp+sync" + suffix, [c](benchmark::State& s) { Peers(s, c, Peer::kCopySync); });
    add("Install/peer_rsync" + suffix, [c](benchmark::State& s) { Peers(s, c, Peer::kRsync); });
    add("Install/peer_disk" + suffix, [c](benchmark::State& s) { Peers(s, c, Peer::kDisk); });
  }
  return true;
}();

}  // namespace
