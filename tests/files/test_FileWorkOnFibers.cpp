// Long file work on a fiber lets the other fibers run: copies and moves run
// on a thread while the fiber waits, long reads and writes yield between
// their pieces, and emptying a folder yields between its subfolders. Each
// case runs in a child process whose main task is a fiber, beside a second
// fiber that counts its turns; the turns it gets while the work runs are
// the proof.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "files/VFile.h"
#include "files/VFileStream.h"
#include "files/VFolder.h"
#include "runtime/IFiberScheduler.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"
#include "tests/files/FileTestSupport.h"
#include "tests/runtime/TaskTestSupport.h"
#include "tests/WaitSupport.h"

using namespace qorv;
using qorv::testing::TempFolder;

namespace {

// Two fibers, one baton: a fiber that yields or waits hands it to the
// other (a waiting one at least once, then until its flag changes).
class TwoFiberScheduler : public VScheduler_void {
 public:
  void SetFibers(VTask* inFirst, VTask* inSecond) {
    fFirst = inFirst;
    fSecond = inSecond;
  }
  void Yield() override { _SwitchToOther(); }
  void YieldNow() override { _SwitchToOther(); }
  void WaitFlag(int* ioFlag, int inValue) override {
    do {
      _SwitchToOther();
    } while (std::atomic_ref<int>(*ioFlag).load() == inValue);
  }
  void WaitFlagWithTimeout(int* ioFlag, int inValue, int) override { WaitFlag(ioFlag, inValue); }

 private:
  void _SwitchToOther() {
    VTask* current = VTask::GetCurrent();
    VTask* other = current == fFirst ? fSecond : fFirst;
    if (other != nullptr && other->GetState() == eTaskStateRunning) VTaskMgr::YieldToFiber(other);
  }

  VTask* fFirst = nullptr;
  VTask* fSecond = nullptr;
};

void Fill(const std::string& inPath, size_t inBytes) {
  std::string bytes(inBytes, '\0');
  for (size_t i = 0; i < inBytes; ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  std::ofstream(inPath, std::ios::binary) << bytes;
}

// A tree of a few folders and files under inRoot: kTreeEntries entries.
constexpr size_t kTreeEntries = 21;

void MakeTree(const std::string& inRoot) {
  for (const char* folder : {"a", "b", "c"}) {
    std::filesystem::create_directories(inRoot + "/" + folder + "/deeper");
    for (int i = 0; i < 4; ++i) Fill(inRoot + "/" + folder + "/f" + std::to_string(i), 256 * 1024);
    Fill(inRoot + "/" + folder + "/deeper/g", 64 * 1024);
  }
}

size_t CountEntries(const std::string& inRoot) {
  size_t count = 0;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(inRoot, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    ++count;
  return count;
}

// "tree" copied as "copy" beside it, whole.
bool CopiesTree(const TempFolder& inTemp, uint32_t inOptions) {
  VFolder tree(inTemp.FolderPath("tree"));
  VFolder root(inTemp.FolderPath());
  return tree.CopyTo(root, VString("copy"), nullptr, inOptions) == VE_OK &&
         CountEntries(inTemp / "copy") == kTreeEntries;
}

struct Case {
  const char* fName;
  // Makes what the work needs in the folder.
  std::function<void(const TempFolder&)> fSetUp;
  // The work on the fiber; true when it did what it should.
  std::function<bool(const TempFolder&)> fWork;
};

constexpr size_t kLong = 12 << 20;

const Case kCases[] = {
    {"a file copy", [](const TempFolder& inTemp) { Fill(inTemp / "big", 8 << 20); },
     [](const TempFolder& inTemp) {
       VFile file(inTemp.FilePath("big"));
       return file.CopyTo(inTemp.FilePath("copy"), nullptr, FCP_Overwrite) == VE_OK &&
              TempFolder::Read(inTemp / "copy") == TempFolder::Read(inTemp / "big");
     }},
    {"a file move to another folder",
     [](const TempFolder& inTemp) {
       Fill(inTemp / "big", 1 << 20);
       mkdir((inTemp / "elsewhere").c_str(), 0755);
     },
     [](const TempFolder& inTemp) {
       VFile file(inTemp.FilePath("big"));
       VFolder elsewhere(inTemp.FolderPath("elsewhere"));
       return file.Move(elsewhere, nullptr) == VE_OK && std::filesystem::exists(inTemp / "elsewhere/big");
     }},
    {"a tree copied whole", [](const TempFolder& inTemp) { MakeTree(inTemp / "tree"); },
     [](const TempFolder& inTemp) { return CopiesTree(inTemp, FCP_Overwrite); }},
    {"a tree copied entry by entry", [](const TempFolder& inTemp) { MakeTree(inTemp / "tree"); },
     [](const TempFolder& inTemp) { return CopiesTree(inTemp, FCP_Default); }},
    {"a folder move",
     [](const TempFolder& inTemp) {
       MakeTree(inTemp / "tree");
       mkdir((inTemp / "elsewhere").c_str(), 0755);
     },
     [](const TempFolder& inTemp) {
       VFolder tree(inTemp.FolderPath("tree"));
       VFolder elsewhere(inTemp.FolderPath("elsewhere"));
       return tree.Move(elsewhere, nullptr) == VE_OK && !std::filesystem::exists(inTemp / "tree") &&
              CountEntries(inTemp / "elsewhere/tree") == kTreeEntries;
     }},
    {"a long read from a file stream", [](const TempFolder& inTemp) { Fill(inTemp / "big", kLong); },
     [](const TempFolder& inTemp) {
       VFile file(inTemp.FilePath("big"));
       VFileStream stream(&file);
       std::string bytes(kLong, '\0');
       size_t read = 0;
       const bool ok = stream.OpenReading() == VE_OK && stream.GetData(bytes.data(), kLong, &read) == VE_OK &&
                       read == kLong;
       stream.CloseReading();
       return ok && bytes == TempFolder::Read(inTemp / "big");
     }},
    {"a long write to a file stream", [](const TempFolder&) {},
     [](const TempFolder& inTemp) {
       VFile file(inTemp.FilePath("written"));
       VFileStream stream(&file, FO_CreateIfNotFound);
       const std::string bytes(kLong, 'w');
       const bool ok = stream.OpenWriting() == VE_OK && stream.PutData(bytes.data(), kLong) == VE_OK;
       return stream.CloseWriting() == VE_OK && ok && TempFolder::Read(inTemp / "written") == bytes;
     }},
    {"a folder emptied", [](const TempFolder& inTemp) { MakeTree(inTemp / "tree"); },
     [](const TempFolder& inTemp) {
       VFolder tree(inTemp.FolderPath("tree"));
       return tree.DeleteContents(true) == VE_OK && std::filesystem::is_empty(inTemp / "tree");
     }},
};

// In a child whose main task is a fiber: the turns the counting fiber gets
// while the work runs.
int RunBesideACountingFiber(const Case& inCase) {
  qorv::testing::Checks check;
  TempFolder temp;
  inCase.fSetUp(temp);
  qorv::testing::FiberMainTask fibered;
  VTask* main = fibered.Main();
  check(main != nullptr);
  VRefPtr<TwoFiberScheduler> scheduler = AdoptRef(new TwoFiberScheduler);
  VTaskMgr::SetFiberScheduler(scheduler.Get());

  std::atomic<bool> stop{false};
  std::atomic<int> turns{0};
  VRefPtr<VTask> counter = AdoptRef(new VTask(0, eTaskStyleFiber, [&] {
    while (!stop.load()) {
      turns.fetch_add(1);
      VTaskMgr::YieldNow();
    }
  }));
  scheduler->SetFibers(main, counter.Get());
  // The counter runs until its first yield.
  check(counter->Run());
  const int before = turns.load();
  check(inCase.fWork(temp));
  const int during = turns.load() - before;
  check(during > 0);

  stop.store(true);
  VTaskMgr::YieldToFiber(counter.Get());
  check(counter->GetState() == eTaskStateDead);
  // The tasks go now; whoever yields on the way has nobody to hand over to.
  scheduler->SetFibers(nullptr, nullptr);
  counter = nullptr;
  check(VTaskMgr::KillAllTasks(qorv::testing::kPatienceMs));
  VTaskMgr::DeInit();
  return check.Result();
}

TEST(FileWorkOnFibers, TheOtherFibersRunWhileItGoesOn) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fName);
    qorv::testing::ExpectChildPasses([&c] { return RunBesideACountingFiber(c); });
  }
}

}  // namespace
