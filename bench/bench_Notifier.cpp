// The change notifier against raw inotify, the system call it stands on:
// the time from a file write to the handler's call, the changes reported
// per second on a tree of 10,000 folders, and the time and heap bytes per
// folder of starting a watch on that tree. The peer reads the kernel's
// events and nothing more: it neither lists folders nor tells what changed,
// so the ratios show what those cost. For the write to the call, the peer
// has the notifier's shape: a reader thread hands each event to the
// writing thread.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "files/VFileSystemNotifier.h"
#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "runtime/VTask.h"
#include "tests/TempFolder.h"

namespace {

using qorv::VFileSystemNotifier;

constexpr int kFolders = 10000;
constexpr int kChangesPerRound = 1000;

// 100 folders of 100 folders.
const std::string& Tree() {
  static qorv::testing::TempFolder scratch;
  static const std::string root = [] {
    const std::string path = scratch.Path() + "/tree";
    mkdir(path.c_str(), 0755);
    for (int i = 0; i < 100; ++i) {
      const std::string outer = path + "/" + std::to_string(i);
      mkdir(outer.c_str(), 0755);
      for (int j = 0; j < kFolders / 100 - 1; ++j) mkdir((outer + "/" + std::to_string(j)).c_str(), 0755);
    }
    return path;
  }();
  return root;
}

// The folders of the tree, in a scattered order.
const std::vector<std::string>& TreeFolders() {
  static const std::vector<std::string> folders = [] {
    std::vector<std::string> all;
    for (int i = 0; i < 100; ++i) {
      const std::string outer = Tree() + "/" + std::to_string(i);
      all.push_back(outer);
      for (int j = 0; j < kFolders / 100 - 1; ++j) all.push_back(outer + "/" + std::to_string(j));
    }
    std::vector<std::string> scattered;
    for (size_t k = 0; k < all.size(); ++k) scattered.push_back(all[(k * 7919) % all.size()]);
    return scattered;
  }();
  return folders;
}

qorv::VFolder FolderOf(const std::string& inPosix) {
  qorv::VFilePath path;
  qorv::XMacFile::GetFilePathFromPosixPath((inPosix + "/").c_str(), true, path);
  return qorv::VFolder(path);
}

class Counter : public VFileSystemNotifier::IEventHandler {
 public:
  void OnFileSystemEvents(const std::vector<qorv::VFilePath>& inPaths, VFileSystemNotifier::EventKind) override {
    fCount += inPaths.size();
  }
  void OnFileSystemWatchError(const qorv::VFilePath&, qorv::VError) override {}
  size_t fCount = 0;
};

// Executes the main task's messages until the handler counted inTarget.
void WaitFor(const Counter& inCounter, size_t inTarget) {
  while (inCounter.fCount < inTarget) qorv::VTask::ExecuteMessagesWithTimeout(1, false);
}

// Raw inotify: one watch per folder, paths by watch.
class RawTreeWatch {
 public:
  explicit RawTreeWatch(const std::string& inRoot) : fFD(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    std::vector<std::string> pending{inRoot};
    while (!pending.empty()) {
      std::string folder = std::move(pending.back());
      pending.pop_back();
      const int watch = inotify_add_watch(fFD, folder.c_str(), IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM |
                                                                   IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW);
      if (watch >= 0) fPaths[watch] = folder;
      for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_directory() && !entry.is_symlink()) pending.push_back(entry.path().string());
    }
  }
  ~RawTreeWatch() { close(fFD); }

  // Reads until inCount events came, the folder of each looked up; false
  // when a wait for them took longer than inTimeoutMs.
  bool Read(size_t inCount, int inTimeoutMs = -1) {
    alignas(inotify_event) char buffer[64 * 1024];
    size_t seen = 0;
    while (seen < inCount) {
      pollfd ready = {fFD, POLLIN, 0};
      if (poll(&ready, 1, inTimeoutMs) <= 0) return false;
      const ssize_t count = read(fFD, buffer, sizeof(buffer));
      for (const char* at = buffer; count > 0 && at < buffer + count;) {
        const inotify_event& event = *reinterpret_cast<const inotify_event*>(at);
        at += sizeof(inotify_event) + event.len;
        auto path = fPaths.find(event.wd);
        benchmark::DoNotOptimize(path);
        ++seen;
      }
    }
    return true;
  }

 private:
  int fFD;
  std::unordered_map<int, std::string> fPaths;
};

void WriteToCallbackOurs(benchmark::State& state) {
  qorv::testing::TempFolder scratch;
  const std::string file = scratch.Path() + "/f";
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  VFileSystemNotifier notifier;
  Counter counter;
  const qorv::VFolder folder = FolderOf(scratch.Path());
  notifier.StartWatchingForChanges(folder, VFileSystemNotifier::kAllKinds, &counter, 0);
  WaitFor(counter, 0);
  for (auto _ : state) {
    const size_t before = counter.fCount;
    if (pwrite(fd, "x", 1, 0) != 1) state.SkipWithError("cannot write");
    WaitFor(counter, before + 1);
  }
  notifier.StopWatchingForChanges(folder, &counter);
  close(fd);
}

// The peer has the notifier's shape: a reader thread waits on inotify and
// hands each event to the benchmark's thread.
void WriteToCallbackPeer(benchmark::State& state) {
  qorv::testing::TempFolder scratch;
  const std::string file = scratch.Path() + "/f";
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  RawTreeWatch watch(scratch.Path());
  std::mutex lock;
  std::condition_variable handed;
  size_t events = 0;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      if (!watch.Read(1, 20)) continue;
      std::lock_guard guard(lock);
      ++events;
      handed.notify_one();
    }
  });
  for (auto _ : state) {
    std::unique_lock guard(lock);
    const size_t before = events;
    if (pwrite(fd, "x", 1, 0) != 1) state.SkipWithError("cannot write");
    handed.wait(guard, [&] { return events > before; });
  }
  stop.store(true);
  reader.join();
  close(fd);
}

// Each round makes a file in each of 1000 folders of the tree, waits until
// they are reported, removes them and waits again: 2000 changes.
std::string RoundPath(int inRound, int inIndex) {
  const std::vector<std::string>& folders = TreeFolders();
  return folders[(inRound * kChangesPerRound + inIndex) % folders.size()] + "/file" + std::to_string(inRound);
}

template <class Wait>
void Round(int inRound, Wait&& inWait) {
  for (int i = 0; i < kChangesPerRound; ++i)
    close(open(RoundPath(inRound, i).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  inWait();
  for (int i = 0; i < kChangesPerRound; ++i) unlink(RoundPath(inRound, i).c_str());
  inWait();
}

void TreeEventsOurs(benchmark::State& state) {
  VFileSystemNotifier notifier;
  Counter counter;
  const qorv::VFolder folder = FolderOf(Tree());
  notifier.StartWatchingForChanges(folder, VFileSystemNotifier::kAllKinds, &counter, 0);
  int round = 0;
  size_t expected = 0;
  for (auto _ : state) {
    Round(round++, [&] {
      expected += kChangesPerRound;
      WaitFor(counter, expected);
    });
  }
  state.SetItemsProcessed(state.iterations() * 2 * kChangesPerRound);
  notifier.StopWatchingForChanges(folder, &counter);
}

void TreeEventsPeer(benchmark::State& state) {
  RawTreeWatch watch(Tree());
  int round = 0;
  for (auto _ : state) Round(round++, [&] { watch.Read(kChangesPerRound); });
  state.SetItemsProcessed(state.iterations() * 2 * kChangesPerRound);
}

size_t HeapInUse() { return mallinfo2().uordblks; }

void StartOnTreeOurs(benchmark::State& state) {
  const qorv::VFolder folder = FolderOf(Tree());
  Counter counter;
  double bytes = 0;
  for (auto _ : state) {
    VFileSystemNotifier notifier;
    const size_t before = HeapInUse();
    notifier.StartWatchingForChanges(folder, VFileSystemNotifier::kAllKinds, &counter, 0);
    bytes = static_cast<double>(HeapInUse() - before);
    notifier.StopWatchingForChanges(folder, &counter);
  }
  state.counters["heap_bytes_per_folder"] = bytes / kFolders;
}

void StartOnTreePeer(benchmark::State& state) {
  double bytes = 0;
  for (auto _ : state) {
    const size_t before = HeapInUse();
    RawTreeWatch watch(Tree());
    bytes = static_cast<double>(HeapInUse() - before);
  }
  state.counters["heap_bytes_per_folder"] = bytes / kFolders;
}

BENCHMARK(WriteToCallbackOurs)->Name("NotifierWriteToCallback/ours")->UseRealTime();
BENCHMARK(WriteToCallbackPeer)->Name("NotifierWriteToCallback/peer")->UseRealTime();
BENCHMARK(TreeEventsOurs)->Name("NotifierTreeOf10000Folders/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TreeEventsPeer)->Name("NotifierTreeOf10000Folders/peer")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(StartOnTreeOurs)->Name("NotifierStartOnTree/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(StartOnTreePeer)->Name("NotifierStartOnTree/peer")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
