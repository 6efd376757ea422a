/*
 * Changes real files under temporary folders and compares what a VFileSystemNotifier tells its
 * handlers with what was done. Deliveries are queued as messages on the task that started the
 * watch, so the handler of a running watch hears nothing until the test executes messages, which
 * PumpUntil and PumpUntilQuiet do. Recorder keeps the calls, and its Flat list or Replay makes
 * them comparable whatever their grouping. StReaderHold stops the reading of system events so that
 * their queue can overflow. Tests that need scarce watches or threads run their body through a
 * helper and return a number, 0 for success and another for the step that failed.
 */
#include "files/VFileSystemNotifier.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "files/VFileError.h"
#include "files/VFolder.h"
#include "files/mac/XMacFileSystemNotification.h"
#include "runtime/VSystem.h"
#include "runtime/VTask.h"
#include "tests/WaitSupport.h"
#include "tests/files/FileTestSupport.h"
#include "tests/files/NotifierTestSupport.h"
#include "tests/runtime/TestProcess.h"

using namespace qorv;
using qorv::testing::MakeFolders;
using qorv::testing::TakeErrors;
using qorv::testing::TempFolder;
using qorv::testing::Touch;
using EventKind = VFileSystemNotifier::EventKind;

namespace {

// The kinds are bits that a watch combines; in the strings made by Flat, 1 is modified, 2 created
// and 4 deleted.
constexpr EventKind kModified = VFileSystemNotifier::kFileModified;
constexpr EventKind kCreated = VFileSystemNotifier::kFileCreated;
constexpr EventKind kDeleted = VFileSystemNotifier::kFileDeleted;
constexpr EventKind kAll = VFileSystemNotifier::kAllKinds;

std::string PosixOf(const VFilePath& inPath) {
  VString posix;
  inPath.GetPosixPath(posix);
  return to_string(posix);
}

// Records the calls it gets, paths relative to the watched folder.
class Recorder : public VFileSystemNotifier::IEventHandler {
 public:
  struct Call {
    EventKind fKind;
    std::vector<std::string> fPaths;
  };

  // The slash added to the root keeps a sibling such as "/t/ab" from matching the root "/t/a", and
  // leaves the relative paths without a leading slash.
  explicit Recorder(const std::string& inRoot) : fRoot(inRoot + "/") {}

  void OnFileSystemEvents(const std::vector<VFilePath>& inPaths, EventKind inKind) override {
    Call call{inKind, {}};
    for (const VFilePath& path : inPaths) {
      const std::string posix = PosixOf(path);
      // With the root "/t/w/", "/t/w/d/x" becomes "d/x". A path outside the root is kept whole, so
      // a wrong one shows up in a comparison.
      call.fPaths.push_back(posix.compare(0, fRoot.size(), fRoot) == 0 ? posix.substr(fRoot.size()) : posix);
    }
    fCalls.push_back(std::move(call));
    if (fOnCall) fOnCall();
  }
  void OnFileSystemWatchError(const VFilePath& inFolder, VError inError) override {
    const std::string posix = PosixOf(inFolder);
    fErrors.emplace_back(posix.compare(0, fRoot.size(), fRoot) == 0 ? posix.substr(fRoot.size()) : posix, inError);
  }

  size_t CountPaths() const {
    size_t count = 0;
    for (const Call& call : fCalls) count += call.fPaths.size();
    return count;
  }
  // Every reported change as "kind:path", sorted.
  std::vector<std::string> Flat() const {
    std::vector<std::string> flat;
    for (const Call& call : fCalls)
      for (const std::string& path : call.fPaths) flat.push_back(std::to_string(call.fKind) + ":" + path);
    std::sort(flat.begin(), flat.end());
    return flat;
  }

  std::string fRoot;
  std::vector<Call> fCalls;
  std::vector<std::pair<std::string, VError>> fErrors;
  std::function<void()> fOnCall;
};

// Executes the calling task's messages until the condition holds; false
// once the tests' patience ran out.
bool PumpUntil(const std::function<bool()>& inCondition) {
  const uint32_t start = VSystem::GetCurrentTime();
  const auto patience = static_cast<uint32_t>(std::chrono::milliseconds(qorv::testing::kPatience).count());
  while (!inCondition()) {
    // Unsigned subtraction gives the right time even if the counter wraps: from 0xFFFFFFF0 to 0x10
    // is 32.
    if (VSystem::GetCurrentTime() - start > patience) return false;
    VTask::ExecuteMessagesWithTimeout(5, false);
  }
  return true;
}

// Executes messages until no new change came for inQuietMs.
void PumpUntilQuiet(const Recorder& inRecorder, uint32_t inQuietMs) {
  size_t seen = inRecorder.CountPaths();
  uint32_t since = VSystem::GetCurrentTime();
  const uint32_t start = since;
  // Each new path restarts the quiet time. The cap of 20000 ms from the start ends the loop even
  // if changes never stop coming.
  while (VSystem::GetCurrentTime() - since < inQuietMs && VSystem::GetCurrentTime() - start < 20000) {
    VTask::ExecuteMessagesWithTimeout(5, false);
    if (inRecorder.CountPaths() != seen) {
      seen = inRecorder.CountPaths();
      since = VSystem::GetCurrentTime();
    }
  }
}

// Every entry below the folder, relative, folders ending with '/';
// ".DS_Store" left out.
std::set<std::string> ListTree(const std::string& inRoot) {
  std::set<std::string> entries;
  for (auto it = std::filesystem::recursive_directory_iterator(inRoot); it != std::filesystem::end(it); ++it) {
    if (it->path().filename() == ".DS_Store") continue;
    std::string relative = std::filesystem::relative(it->path(), inRoot).string();
    // is_directory follows links, so a link to a folder has to be told apart; the notifier reports
    // it without a slash, and the iterator does not descend into it either.
    if (it->is_directory() && !it->is_symlink()) relative += '/';
    entries.insert(relative);
  }
  return entries;
}

// Replays the calls on what the tree held: each creation must be new, each
// deletion and modification of an entry known. The first inconsistency is
// returned in outProblem.
std::set<std::string> Replay(std::set<std::string> ioModel, const Recorder& inRecorder, std::string& outProblem) {
  for (const Recorder::Call& call : inRecorder.fCalls) {
    for (const std::string& path : call.fPaths) {
      const bool known = ioModel.count(path) != 0;
      // True for a creation of a known entry, and for a deletion or modification of an unknown
      // one. Only the first problem is kept, as later ones may merely follow from it, but the
      // model is updated all the same.
      if ((call.fKind == kCreated) == known && outProblem.empty())
        outProblem = std::to_string(call.fKind) + ":" + path + (known ? " known already" : " unknown");
      if (call.fKind == kCreated) ioModel.insert(path);
      if (call.fKind == kDeleted) ioModel.erase(path);
    }
  }
  return ioModel;
}

// While one exists and is not released, the reader of system events waits in the hook. The flag is
// static because the hook is a plain function without an object, so two holds at once would share
// it.
class StReaderHold {
 public:
  StReaderHold() {
    // Set before the hook is installed; a reader that came through in between would otherwise not
    // wait.
    sHeld.store(true);
    XMacFileSystemNotification::SetBeforeReadingForTests(&Wait);
  }
  ~StReaderHold() {
    // Lets a waiting reader go before the hook is removed, also when a test leaves early without
    // calling Release.
    Release();
    XMacFileSystemNotification::SetBeforeReadingForTests(nullptr);
  }
  void Release() { sHeld.store(false); }

 private:
  static void Wait() {
    while (sHeld.load()) usleep(1000);
  }
  static inline std::atomic<bool> sHeld{false};
};

}  // namespace

TEST(VFileSystemNotifier, StartsAndStopsWatchesByFolderAndHandler) {
  TempFolder temp;
  VFolder folder(temp.FolderPath());
  Recorder first(temp.Path()), second(temp.Path());
  VFileSystemNotifier notifier;
  // A watch is known by its folder and handler together: the same pair is refused a second time,
  // while another handler on the same folder gets a watch of its own.
  EXPECT_EQ(notifier.StartWatchingForChanges(folder, kAll, &first, 10), VE_OK);
  EXPECT_EQ(notifier.StartWatchingForChanges(folder, kAll, &first, 10), VE_FOLDER_ALREADY_WATCHED);
  EXPECT_EQ(notifier.StartWatchingForChanges(folder, kAll, &second, 10), VE_OK);
  EXPECT_EQ(notifier.CountWatches(), 2u);

  // Each handler of the folder hears of its changes.
  Touch(temp / "new");
  EXPECT_TRUE(PumpUntil([&] { return first.CountPaths() == 1 && second.CountPaths() == 1; }));
  EXPECT_EQ(first.Flat(), std::vector<std::string>{"2:new"});

  EXPECT_EQ(notifier.StopWatchingForChanges(folder, &first), VE_OK);
  EXPECT_EQ(notifier.StopWatchingForChanges(folder, &first), VE_FOLDER_NOT_FOUND);
  EXPECT_EQ(notifier.StopWatchingForChanges(VFolder(temp.FolderPath("other")), &second), VE_FOLDER_NOT_FOUND);
  EXPECT_EQ(notifier.StopWatchingForChanges(folder, &second), VE_OK);
  EXPECT_EQ(notifier.StopWatchingForChanges(folder, &second), VE_FOLDER_NOT_FOUND);
  EXPECT_EQ(notifier.CountWatches(), 0u);

  EXPECT_EQ(notifier.StartWatchingForChanges(folder, kAll, nullptr, 10), VE_INVALID_PARAMETER);
  EXPECT_EQ(notifier.StartWatchingForChanges(folder, 0, &first, 10), VE_INVALID_PARAMETER);
  TakeErrors();
  // A folder that is not there: the system's failure, returned and pushed.
  EXPECT_EQ(notifier.StartWatchingForChanges(VFolder(temp.FolderPath("missing")), kAll, &first, 10),
            MakePosixVError(ENOENT));
  EXPECT_EQ(TakeErrors(), std::vector<VError>{MakePosixVError(ENOENT)});
  EXPECT_EQ(notifier.CountWatches(), 0u);
}

TEST(VFileSystemNotifier, ReportsEachKindOfChangeAsAsked) {
  struct Case {
    const char* fName;
    EventKind fKinds;
    // Runs before the watch starts, so nothing it does may be reported.
    std::function<void(const TempFolder&)> fSetUp;
    std::function<void(const TempFolder&)> fChange;
    std::vector<std::string> fReported;  // sorted
  };
  auto none = [](const TempFolder&) {};
  // A rename shows as a creation of the new name and a deletion of the old one, each left out if
  // its kind was not asked for. For folders the same is reported for every entry inside. Writing
  // "two" over "one" keeps the size at 3, so a change of size cannot be what reveals it.
  const Case cases[] = {
      {"a file made", kAll, none, [](const TempFolder& t) { Touch(t / "f"); }, {"2:f"}},
      {"a file written again at once, at the same size",
       kAll,
       [](const TempFolder& t) { Touch(t / "f", "one"); },
       [](const TempFolder& t) { Touch(t / "f", "two"); },
       {"1:f"}},
      {"a file removed", kAll, [](const TempFolder& t) { Touch(t / "f"); },
       [](const TempFolder& t) { unlink((t / "f").c_str()); }, {"4:f"}},
      {"a rename, deletions not asked for",
       kCreated | kModified,
       [](const TempFolder& t) { Touch(t / "a"); },
       [](const TempFolder& t) { rename((t / "a").c_str(), (t / "b").c_str()); },
       {"2:b"}},
      {"a rename", kAll, [](const TempFolder& t) { Touch(t / "a"); },
       [](const TempFolder& t) { rename((t / "a").c_str(), (t / "b").c_str()); }, {"2:b", "4:a"}},
      {"a folder made with entries at once",
       kAll,
       none,
       [](const TempFolder& t) {
         MakeFolders(t.Path(), {"d", "d/e"});
         // The entries can be there before the new folder is itself watched, so the notifier has
         // to find them without an event of their own, and still report each only once.
         Touch(t / "d/x");
         Touch(t / "d/e/y");
       },
       {"2:d/", "2:d/e/", "2:d/e/y", "2:d/x"}},
      {"a folder tree removed",
       kAll,
       [](const TempFolder& t) {
         MakeFolders(t.Path(), {"d", "d/e"});
         Touch(t / "d/x");
         Touch(t / "d/e/y");
       },
       [](const TempFolder& t) { std::filesystem::remove_all(t / "d"); },
       {"4:d/", "4:d/e/", "4:d/e/y", "4:d/x"}},
      {"a folder renamed in the tree",
       kAll,
       [](const TempFolder& t) {
         MakeFolders(t.Path(), {"d"});
         Touch(t / "d/x");
       },
       [](const TempFolder& t) { rename((t / "d").c_str(), (t / "e").c_str()); },
       {"2:e/", "2:e/x", "4:d/", "4:d/x"}},
      {"folder times and .DS_Store are never reported",
       kAll,
       [](const TempFolder& t) { MakeFolders(t.Path(), {"d"}); },
       [](const TempFolder& t) {
         Touch(t / ".DS_Store");
         Touch(t / "d/.DS_Store");
         utimensat(AT_FDCWD, (t / "d").c_str(), nullptr, 0);
         // The test waits for this one; made last, it shows that the changes before it were passed
         // over.
         Touch(t / "z");
       },
       {"2:z"}},
      {"a link to a folder is an entry",
       kAll,
       [](const TempFolder& t) { MakeFolders(t.Path(), {"d"}); },
       [](const TempFolder& t) {
         symlink((t / "d").c_str(), (t / "link").c_str());
         // Made in the real folder, so it must appear as "d/x" only and not again as "link/x".
         Touch(t / "d/x");
       },
       {"2:d/x", "2:link"}},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    c.fSetUp(temp);
    VFolder folder(temp.FolderPath());
    Recorder recorder(temp.Path());
    VFileSystemNotifier notifier;
    ASSERT_EQ(notifier.StartWatchingForChanges(folder, c.fKinds, &recorder, 20), VE_OK) << c.fName;
    c.fChange(temp);
    EXPECT_TRUE(PumpUntil([&] { return recorder.CountPaths() >= c.fReported.size(); })) << c.fName;
    // Reaching the expected count is not enough: the quiet time after it gives a surplus report
    // the chance to arrive and fail the comparison.
    PumpUntilQuiet(recorder, 100);
    EXPECT_EQ(recorder.Flat(), c.fReported) << c.fName;
  }
}

TEST(VFileSystemNotifier, DeliversRunsOfOneKindOnce) {
  TempFolder temp;
  Recorder recorder(temp.Path());
  // Built by hand without a notifier, so the test decides when changes are added and delivered. It
  // holds a counted reference, given up at the end.
  auto* data = new VFileSystemNotifier::VChangeData(temp.FolderPath(), kAll, &recorder, VTask::GetCurrent(), nullptr);
  using Change = VFileSystemNotifier::VChangeData::Change;
  std::vector<Change> changes;
  // Neighbours of one kind share a call, and a repeated path within a run is dropped: a and b form
  // the first call, c the second, and d, d and e the third as d and e. The deletion of d starts a
  // fourth, since the order between kinds has to be kept.
  const std::pair<EventKind, const char*> order[] = {{kCreated, "a"}, {kCreated, "b"}, {kModified, "c"},
                                                     {kCreated, "d"}, {kCreated, "d"}, {kCreated, "e"},
                                                     {kDeleted, "d"}};
  for (const auto& [kind, name] : order) changes.push_back({temp.FilePath(name), kind});
  // True tells the caller to post a delivery; while one is pending the answer is false, so only
  // one message is under way.
  EXPECT_TRUE(data->AddChanges(std::move(changes), {}));
  // A delivery is pending: later changes join it.
  EXPECT_FALSE(data->AddChanges({{temp.FilePath("f"), kDeleted}}, {}));
  VFileSystemNotifier::EventSignaledCallback(data);
  ASSERT_EQ(recorder.fCalls.size(), 4u);
  const std::vector<std::pair<EventKind, std::vector<std::string>>> expected = {
      {kCreated, {"a", "b"}}, {kModified, {"c"}}, {kCreated, {"d", "e"}}, {kDeleted, {"d", "f"}}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(recorder.fCalls[i].fKind, expected[i].first) << i;
    EXPECT_EQ(recorder.fCalls[i].fPaths, expected[i].second) << i;
  }
  // Delivered, the next change posts again.
  EXPECT_TRUE(data->AddChanges({{temp.FilePath("g"), kCreated}}, {}));
  data->Release();
}

TEST(VFileSystemNotifier, GathersChangesForTheLatency) {
  TempFolder temp;
  VFolder folder(temp.FolderPath());
  Recorder recorder(temp.Path());
  VFileSystemNotifier notifier;
  // The bound at the end grows with the time taken: 650 ms allow 1 + 650 / 300, that is 3 calls.
  constexpr uint32_t kLatencyMs = 300;
  ASSERT_EQ(notifier.StartWatchingForChanges(folder, kAll, &recorder, kLatencyMs), VE_OK);
  const uint32_t start = VSystem::GetCurrentTime();
  for (int i = 0; i < 100; ++i) Touch(temp / ("f" + std::to_string(i)));
  EXPECT_TRUE(PumpUntil([&] { return recorder.CountPaths() == 100; }));
  // Calls come a latency apart at least: one, and one more for each latency
  // the machine took meanwhile, however loaded.
  EXPECT_LE(recorder.fCalls.size(), 1 + (VSystem::GetCurrentTime() - start) / kLatencyMs);
}

TEST(VFileSystemNotifier, NeverCallsAHandlerOnceStopped) {
  TempFolder temp;
  VFileSystemNotifier notifier;
  VFolder folder(temp.FolderPath());
  auto* recorder = new Recorder(temp.Path());
  ASSERT_EQ(notifier.StartWatchingForChanges(folder, kAll, recorder, 0), VE_OK);
  // The wait for this change only looks at the queue: PumpUntil would execute the delivery and
  // leave nothing to stop.
  Touch(temp / "f");
  // The delivery is queued on this task, not yet run.
  ASSERT_TRUE(qorv::testing::Eventually([] { return VTask::GetCurrent()->IsAnyMessagePending(); }));
  EXPECT_EQ(notifier.StopWatchingForChanges(folder, recorder), VE_OK);
  // The handler may go at once: the queued delivery finds the watch
  // stopped (the address checker would see a call).
  delete recorder;
  VTask::ExecuteMessagesWithTimeout(50, false);
}

TEST(VFileSystemNotifier, LetsAHandlerStopItsOwnWatch) {
  TempFolder temp;
  // Made before the watch, so that removing it later is a deletion the handler would get in a
  // second call.
  Touch(temp / "old");
  VFolder folder(temp.FolderPath());
  Recorder recorder(temp.Path());
  VFileSystemNotifier notifier;
  // The stop releases the notifier's reference while the delivery still
  // uses the watch.
  recorder.fOnCall = [&] { EXPECT_EQ(notifier.StopWatchingForChanges(folder, &recorder), VE_OK); };
  // The latency of 100 ms gathers the creation and the deletion into one delivery, which would
  // make two calls, one for each kind.
  ASSERT_EQ(notifier.StartWatchingForChanges(folder, kAll, &recorder, 100), VE_OK);
  Touch(temp / "new");
  unlink((temp / "old").c_str());
  EXPECT_TRUE(PumpUntil([&] { return !recorder.fCalls.empty(); }));
  VTask::ExecuteMessagesWithTimeout(200, false);
  // The deletion, delivered with the creation, never reaches it.
  EXPECT_EQ(recorder.fCalls.size(), 1u);
  EXPECT_EQ(notifier.CountWatches(), 0u);
}

TEST(VFileSystemNotifier, RunsHandlersWithoutItsLock) {
  TempFolder temp;
  VFolder folder(temp.FolderPath());
  VFolder other(temp.FolderPath("other"));
  MakeFolders(temp.Path(), {"other"});
  Recorder recorder(temp.Path()), otherRecorder(temp.Path());
  VFileSystemNotifier notifier;
  bool otherTaskGotIn = false;
  VTask* otherTask = nullptr;
  recorder.fOnCall = [&] {
    // The call is recorded before the hook runs, so the first one finds a count of 1. Later calls
    // must not start another task.
    if (recorder.fCalls.size() != 1) return;
    // Another task takes the notifier's lock while the handler runs.
    otherTask = new VTask(0, eTaskStylePreemptive, [&] { notifier.CountWatches(); });
    otherTask->Run();
    // The wait has a limit: if the lock were held, the other task would block in CountWatches and
    // this would return false instead of hanging.
    otherTaskGotIn = otherTask->WaitForDeath(qorv::testing::kPatienceMs);
    // And the handler may start a watch of its own.
    EXPECT_EQ(notifier.StartWatchingForChanges(other, kAll, &otherRecorder, 0), VE_OK);
  };
  ASSERT_EQ(notifier.StartWatchingForChanges(folder, kAll, &recorder, 0), VE_OK);
  Touch(temp / "f");
  EXPECT_TRUE(PumpUntil([&] { return !recorder.fCalls.empty(); }));
  EXPECT_TRUE(otherTaskGotIn);
  // Had it waited for the handler, it ends now that the handler returned.
  if (otherTask != nullptr) {
    // The task uses the notifier on this test's stack, so it must have ended before the test
    // returns.
    while (!otherTask->WaitForDeath(1000)) {
    }
    otherTask->Release();
  }
  Touch(temp / "other/g");
  EXPECT_TRUE(PumpUntil([&] { return otherRecorder.CountPaths() == 1; }));
  EXPECT_EQ(notifier.CountWatches(), 2u);
}

TEST(VFileSystemNotifier, ReportsTheRemovalOfTheWatchedFolder) {
  TempFolder temp;
  MakeFolders(temp.Path(), {"w", "w/d"});
  Touch(temp / "w/d/x");
  VFolder folder(temp.FolderPath("w"));
  Recorder recorder(temp / "w");
  VFileSystemNotifier notifier;
  ASSERT_EQ(notifier.StartWatchingForChanges(folder, kAll, &recorder, 20), VE_OK);
  std::filesystem::remove_all(temp / "w");
  // The watched folder itself is not reported, only the two entries below it.
  EXPECT_TRUE(PumpUntil([&] { return recorder.CountPaths() == 2; }));
  PumpUntilQuiet(recorder, 100);
  EXPECT_EQ(recorder.Flat(), (std::vector<std::string>{"4:d/", "4:d/x"}));
  // The watch outlives its folder and still has to be stopped.
  EXPECT_EQ(notifier.StopWatchingForChanges(folder, &recorder), VE_OK);
}

// A storm of creations, renames and deletions across a tree: replayed on
// what the tree held, the reported changes give what it holds now.
class VFileSystemNotifierStorm : public ::testing::TestWithParam<bool> {};

TEST_P(VFileSystemNotifierStorm, LosesNoChange) {
  const bool overflow = GetParam();
  TempFolder temp;
  const std::string root = temp / "tree";
  MakeFolders(temp.Path(), {"tree"});
  for (int f = 0; f < 10; ++f) {
    const std::string folder = "f" + std::to_string(f);
    MakeFolders(root, {folder, folder + "/sub"});
    for (int i = 0; i < 10; ++i) Touch(root + "/" + folder + "/" + std::to_string(i), "x");
  }
  // Taken before the watch starts, with nothing changing in between, so the reported changes apply
  // exactly to this state.
  const std::set<std::string> before = ListTree(root);
  VFolder folder(temp.FolderPath("tree"));
  Recorder recorder(root);
  VFileSystemNotifier notifier;
  ASSERT_EQ(notifier.StartWatchingForChanges(folder, kAll, &recorder, 30), VE_OK);

  // Declared after the notifier and thus destroyed before it: the reader is let go before the
  // notifier ends, also when the test is skipped.
  std::unique_ptr<StReaderHold> hold;
  if (overflow) {
    // The system's queue is filled while the reader is held: the changes
    // below are events lost.
    hold = std::make_unique<StReaderHold>();
    long queued = 16384;
    if (FILE* limit = fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
      if (fscanf(limit, "%ld", &queued) != 1) queued = 16384;
      fclose(limit);
    }
    if (queued > 200000) GTEST_SKIP() << "the kernel queues " << queued << " events: too many to overflow quickly";
    const std::string scratch = root + "/f3/scratch";
    // A round makes at least a creation and a deletion, so half the limit and 100 more rounds
    // overflow it: for 16384, 8292 rounds give 16584 events or more. The file is gone at the end
    // and leaves no trace in the tree.
    for (long i = 0; i < queued / 2 + 100; ++i) {
      Touch(scratch);
      unlink(scratch.c_str());
    }
  }
  // In each folder files 0 to 4 move to the next folder's "sub", 5 to 7 are deleted, 8 is left
  // alone and 9 is written again. The last folder's files go to f0, as (9 + 1) % 10 is 0.
  for (int f = 0; f < 10; ++f) {
    const std::string folder = root + "/f" + std::to_string(f);
    for (int i = 0; i < 10; ++i) Touch(folder + "/new" + std::to_string(i));
    for (int i = 0; i < 5; ++i)
      rename((folder + "/" + std::to_string(i)).c_str(),
             (root + "/f" + std::to_string((f + 1) % 10) + "/sub/moved" + std::to_string(f) + "_" + std::to_string(i))
                 .c_str());
    for (int i = 5; i < 8; ++i) unlink((folder + "/" + std::to_string(i)).c_str());
    Touch(folder + "/9", "written");
    MakeFolders(folder, {"made", "made/deeper"});
    Touch(folder + "/made/deeper/leaf");
  }
  rename((root + "/f0/sub").c_str(), (root + "/f1/made/sub0").c_str());
  // Also removes the files that f1 moved into f2/sub.
  std::filesystem::remove_all(root + "/f2");
  if (hold) hold->Release();
  const std::set<std::string> after = ListTree(root);
  EXPECT_TRUE(PumpUntil([&] {
    std::string problem;
    return Replay(before, recorder, problem) == after;
  }));
  PumpUntilQuiet(recorder, 150);
  std::string problem;
  EXPECT_EQ(Replay(before, recorder, problem), after);
  // The right end state could hide a wrong report on the way, so the first inconsistency is
  // checked too.
  EXPECT_EQ(problem, "");
  EXPECT_TRUE(recorder.fErrors.empty());
}

// With false the events are read as they come; with true the queue overflows first, and the
// notifier has to find the lost changes without their events.
INSTANTIATE_TEST_SUITE_P(WithAndWithoutLostEvents, VFileSystemNotifierStorm, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& inInfo) {
                           return inInfo.param ? std::string("AfterARescan") : std::string("AsItComes");
                         });

TEST(VFileSystemNotifier, RefusesTreesPastTheWatchLimitAndReportsFoldersItCannotWatch) {
  TempFolder temp;
  MakeFolders(temp.Path(), {"small", "big", "big/a", "big/b", "big/c"});
  const int result = qorv::testing::RunWithWatchLimit(3, [&]() {
    Recorder recorder(temp / "small");
    VFileSystemNotifier notifier;
    // Four folders do not fit under three watches: no watch at all.
    if (notifier.StartWatchingForChanges(VFolder(temp.FolderPath("big")), kAll, &recorder, 0) !=
        MakePosixVError(ENOSPC))
      return 1;
    if (notifier.CountWatches() != 0) return 2;
    VTask::FlushErrors();
    VFolder small(temp.FolderPath("small"));
    if (notifier.StartWatchingForChanges(small, kAll, &recorder, 20) != VE_OK) return 3;
    // The folder itself takes one of the three watches, so two of the new folders get theirs and
    // one fails. All three are still reported as created.
    MakeFolders(temp / "small", {"x", "y", "z"});
    if (!PumpUntil([&] { return recorder.CountPaths() == 3 && recorder.fErrors.size() == 1; })) return 4;
    if (recorder.fErrors[0].second != MakePosixVError(ENOSPC)) return 5;
    return notifier.StopWatchingForChanges(small, &recorder) == VE_OK ? 0 : 6;
  });
  if (result == qorv::testing::kCannotLimitWatches)
    GTEST_SKIP() << "no user namespace of its own with a watch limit here";
  EXPECT_EQ(result, 0);
}

// A handler of changes alone: a folder that cannot be watched is told in
// the process's log, and the rest of the tree is watched on.
class ChangesOnly : public VFileSystemNotifier::IEventHandler {
 public:
  // OnFileSystemWatchError is left to the base class, whose answer is what the test below looks
  // at.
  void OnFileSystemEvents(const std::vector<VFilePath>& inPaths, EventKind) override { fCount += inPaths.size(); }
  size_t fCount = 0;
};

class MessageLogger : public qorv::testing::TestLogger {
 public:
  void LogMessage(EMessageLevel inLevel, const VString& inMessage, const VString& inSource) override {
    fMessages.push_back(std::to_string(inLevel) + " " + to_string(inMessage) + " [" + to_string(inSource) + "]");
  }
  std::vector<std::string> fMessages;
};

TEST(VFileSystemNotifier, AHandlerOfChangesAloneLeavesFoldersItCannotWatchToTheLog) {
  TempFolder temp;
  MakeFolders(temp.Path(), {"small"});
  const std::string small = temp / "small";
  const int result = qorv::testing::RunWithWatchLimit(3, [&]() {
    MessageLogger logger;
    qorv::testing::TestProcess process(&logger);
    ChangesOnly handler;
    VFileSystemNotifier notifier;
    VFolder folder(temp.FolderPath("small"));
    if (notifier.StartWatchingForChanges(folder, kAll, &handler, 20) != VE_OK) return 1;
    // Three more folders, two more watches.
    MakeFolders(small, {"x", "y", "z"});
    if (!PumpUntil([&] { return handler.fCount == 3 && logger.fMessages.size() == 1; })) return 2;
    const std::string& message = logger.fMessages[0];
    // Which of the three folders goes without a watch is not fixed, so only the path up to its
    // name is compared.
    const std::string begins = std::to_string(EML_Warning) + " The folder " + small + "/";
    if (message.compare(0, begins.size(), begins) != 0) return 3;
    if (message.find(" cannot be watched, its changes go unseen (Error code: 28 (POSX)) [fileSystemNotifier]") ==
        std::string::npos)
      return 4;
    // The watched folders still report.
    Touch(small + "/a");
    if (!PumpUntil([&] { return handler.fCount == 4; })) return 5;
    return notifier.StopWatchingForChanges(folder, &handler) == VE_OK ? 0 : 6;
  });
  if (result == qorv::testing::kCannotLimitWatches)
    GTEST_SKIP() << "no user namespace of its own with a watch limit here";
  EXPECT_EQ(result, 0);
}

TEST(VFileSystemNotifier, KeepsNoWatchWhoseReaderCannotRun) {
  TempFolder temp;
  chmod(temp.Path().c_str(), 0755);
  qorv::testing::JoinDeadTasks();
  const int result = qorv::testing::RunAsNobody([&]() {
    // No thread more for this user.
    const rlimit none = {0, 0};
    // The system counts threads against RLIMIT_NPROC, and with 0 no new one can be started. The
    // limit does not bind a privileged user, hence the other account.
    if (setrlimit(RLIMIT_NPROC, &none) != 0) return 10;
    Recorder recorder(temp.Path());
    VFileSystemNotifier notifier;
    const VError error = notifier.StartWatchingForChanges(VFolder(temp.FolderPath()), kAll, &recorder, 0);
    // The error of the failed thread start comes back from StartWatchingForChanges, and no watch
    // may stay behind without a reader.
    if (error != MakePosixVError(EAGAIN)) return 1;
    return notifier.CountWatches() == 0 ? 0 : 2;
  });
  EXPECT_EQ(result, 0);
}
