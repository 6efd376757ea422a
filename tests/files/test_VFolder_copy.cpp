#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "files/VFile.h"
#include "files/VFolder.h"
#include "runtime/VErrorContext.h"
#include "runtime/VTask.h"
#include "tests/files/FileTestSupport.h"
#include "tests/files/FolderTestSupport.h"
#include "values/VValueBag.h"

using namespace qorv;
using qorv::testing::DescribeTree;
using qorv::testing::Exists;
using qorv::testing::FolderAt;
using qorv::testing::MakeEveryKindTree;
using qorv::testing::Names;
using qorv::testing::RunAsNobody;
using qorv::testing::TakeErrors;
using qorv::testing::TempFolder;
using qorv::testing::TreeDifferences;

namespace {

// The "destination" parameter of the last error raised on this task.
std::string LastDestination() {
  VErrorTaskContext* stack = VTask::GetErrorContext(false);
  if (stack == nullptr) return std::string();
  VErrorContext all;
  stack->GetErrors(all);
  VString destination;
  for (VErrorBase* error : all.GetErrors()) error->GetBag()->GetAttribute(StaticKey("destination"), destination);
  return to_string(destination);
}

// What a folder holds (the folder's own times change with what is made and
// removed in it).
std::map<std::string, qorv::testing::EntryState> Contents(const std::string& inFolder) {
  auto tree = DescribeTree(inFolder);
  tree.erase("");
  return tree;
}

}  // namespace

TEST(VFolderCopy, CopiesAWholeTreeFaithfully) {
  TempFolder temp;
  MakeEveryKindTree(temp / "App.app");
  mkdir((temp / "install").c_str(), 0755);
  const auto source = DescribeTree(temp / "App.app");
  VFolder* copy = nullptr;
  ASSERT_EQ(FolderAt(temp, "App.app")->CopyTo(*FolderAt(temp, "install"), &copy, FCP_Overwrite), VE_OK);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->Exists());
  copy->Release();
  for (const std::string& difference : TreeDifferences(source, DescribeTree(temp / "install/App.app")))
    ADD_FAILURE() << difference;
  EXPECT_EQ(Names(temp / "install"), std::set<std::string>{"App.app"});
  EXPECT_TRUE(TreeDifferences(source, DescribeTree(temp / "App.app")).empty());
  EXPECT_TRUE(TakeErrors().empty());
}

TEST(VFolderCopy, ReplacesADestinationOnlyWithAWholeCopy) {
  TempFolder temp;
  mkdir((temp / "new").c_str(), 0755);
  mkdir((temp / "new/Contents").c_str(), 0755);
  temp.Write("new/Contents/version", "2");
  mkdir((temp / "install").c_str(), 0755);
  mkdir((temp / "install/App").c_str(), 0755);
  temp.Write("install/App/version", "1");
  temp.Write("install/App/only old", "o");
  ASSERT_EQ(FolderAt(temp, "new")->CopyTo(*FolderAt(temp, "install"), "App", nullptr, FCP_Overwrite), VE_OK);
  EXPECT_EQ(TempFolder::Read(temp / "install/App/Contents/version"), "2");
  EXPECT_FALSE(Exists(temp / "install/App/only old"));
  EXPECT_FALSE(Exists(temp / "install/App/version"));
  EXPECT_EQ(Names(temp / "install"), std::set<std::string>{"App"});
}

TEST(VFolderCopy, MergesEntryByEntryWithoutReplacing) {
  TempFolder temp;
  mkdir((temp / "source").c_str(), 0755);
  mkdir((temp / "source/sub").c_str(), 0755);
  mkdir((temp / "source/.hidden sub").c_str(), 0755);
  temp.Write("source/a", "a");
  temp.Write("source/b", "b");
  temp.Write("source/.dot", "d");
  temp.Write("source/sub/c", "c");
  symlink("a", (temp / "source/link").c_str());
  mkdir((temp / "target").c_str(), 0755);
  mkdir((temp / "target/source").c_str(), 0755);
  temp.Write("target/source/theirs", "t");

  // Invisible entries left out; what is there stays.
  ASSERT_EQ(FolderAt(temp, "source")->CopyTo(*FolderAt(temp, "target"), nullptr, FCP_SkipInvisibles), VE_OK);
  EXPECT_EQ(Names(temp / "target/source"), (std::set<std::string>{"a", "b", "link", "sub", "theirs"}));
  char text[8] = {};
  EXPECT_EQ(readlink((temp / "target/source/link").c_str(), text, sizeof(text)), 1);

  // A file already there stops the merge at it, unless going on is asked
  // for; the first error is what the copy answers.
  temp.Write("source/b", "new b");
  temp.Write("source/z", "z");
  unlink((temp / "target/source/a").c_str());
  unlink((temp / "target/source/z").c_str());
  struct Case {
    uint32_t fOptions;
    bool fCopiesTheRest;
  };
  for (const Case& c : {Case{FCP_Default, false}, Case{FCP_ContinueOnError, true}}) {
    unlink((temp / "target/source/a").c_str());
    unlink((temp / "target/source/z").c_str());
    EXPECT_NE(FolderAt(temp, "source")->CopyTo(*FolderAt(temp, "target"), nullptr, c.fOptions), VE_OK);
    TakeErrors();
    EXPECT_EQ(TempFolder::Read(temp / "target/source/b"), "b");
    // Files come in the folder's order: only going on makes sure of all.
    if (c.fCopiesTheRest) {
      EXPECT_TRUE(Exists(temp / "target/source/a"));
      EXPECT_TRUE(Exists(temp / "target/source/z"));
    }
  }
}

TEST(VFolderCopy, RefusesToCopyAFolderIntoItself) {
  TempFolder temp;
  mkdir((temp / "a").c_str(), 0755);
  mkdir((temp / "a/sub").c_str(), 0755);
  temp.Write("a/f", "f");
  VRefPtr<VFolder> a = FolderAt(temp, "a");
  for (const char* destination : {"a", "a/sub"}) {
    VFolder* copy = reinterpret_cast<VFolder*>(1);
    EXPECT_EQ(a->CopyTo(*FolderAt(temp, destination), &copy, FCP_Overwrite), VE_FOLDER_CANNOT_COPY_INTO_ITSELF);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(LastDestination(), to_string(temp.FolderPath(destination).GetPath())) << destination;
    EXPECT_EQ(TakeErrors(), std::vector<VError>{VE_FOLDER_CANNOT_COPY_INTO_ITSELF}) << destination;
  }
  // Into a missing folder inside it: the folder is made, then met among the
  // subfolders and refused.
  EXPECT_EQ(a->CopyContentsTo(*FolderAt(temp, "a/new")), VE_FOLDER_CANNOT_COPY_INTO_ITSELF);
  TakeErrors();
  EXPECT_TRUE(Exists(temp / "a/new"));
  EXPECT_EQ(Names(temp / "a"), (std::set<std::string>{"f", "new", "sub"}));
}

// Each failure leaves the source as it was, the destination's folder
// holding only what it held (the replaced tree whole), and the error of the
// entry that failed.
TEST(VFolderCopy, LeavesNothingBehindWhenACopyFails) {
  TempFolder temp;
  chmod(temp.Path().c_str(), 0755);
  MakeEveryKindTree(temp / "App");
  temp.Write("App/Contents/unreadable", "u");
  chmod((temp / "App/Contents/unreadable").c_str(), 0600);
  chmod((temp / "App/no access").c_str(), 0644);
  mkdir((temp / "open").c_str(), 0777);
  mkdir((temp / "open/App").c_str(), 0755);
  temp.Write("open/App/old", "old");
  mkdir((temp / "closed").c_str(), 0755);
  mkdir((temp / "closed/App").c_str(), 0755);
  temp.Write("closed/App/old", "old");
  auto source = DescribeTree(temp / "App");
  const auto oldOpen = Contents(temp / "open");
  const auto oldClosed = Contents(temp / "closed");
  const VFilePath app = temp.FolderPath("App");

  auto copyAsNobody = [&](const char* inDestination) {
    const VFilePath destination = temp.FolderPath(inDestination);
    return RunAsNobody([&] {
      VFolder from(app);
      VFolder to(destination);
      VError error = from.CopyTo(to, nullptr, FCP_Overwrite);
      std::vector<VError> errors = TakeErrors();
      return error == VE_ACCESS_DENIED && errors == std::vector<VError>{MakePosixVError(EACCES), VE_ACCESS_DENIED}
                 ? 0
                 : 1;
    });
  };
  // A file the user may not read.
  EXPECT_EQ(copyAsNobody("open"), 0);
  EXPECT_TRUE(TreeDifferences(oldOpen, Contents(temp / "open")).empty());
  EXPECT_TRUE(TreeDifferences(source, DescribeTree(temp / "App")).empty());
  // A destination the user may not write in.
  chmod((temp / "App/Contents/unreadable").c_str(), 0644);
  source = DescribeTree(temp / "App");
  EXPECT_EQ(copyAsNobody("closed"), 0);
  EXPECT_TRUE(TreeDifferences(oldClosed, Contents(temp / "closed")).empty());

  // A full disk.
  std::string reason;
  if (temp.MountTmpfs("small", "1m", &reason)) {
    mkdir((temp / "small/App").c_str(), 0755);
    temp.Write("small/App/old", "old");
    const auto oldSmall = Contents(temp / "small");
    EXPECT_EQ(FolderAt(temp, "App")->CopyTo(*FolderAt(temp, "small"), nullptr, FCP_Overwrite), VE_FILE_CANNOT_COPY);
    EXPECT_EQ(TakeErrors(), (std::vector<VError>{MakePosixVError(ENOSPC), VE_FILE_CANNOT_COPY}));
    EXPECT_TRUE(TreeDifferences(oldSmall, Contents(temp / "small")).empty());
  } else {
    ADD_FAILURE() << reason;
  }

  // A size limit on files, in a child that may not write past 1 MiB.
  pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {1 << 20, 1 << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    VFolder from(app);
    VFolder to(temp.FolderPath("open"));
    VError error = from.CopyTo(to, nullptr, FCP_Overwrite);
    _exit(error == VE_FILE_CANNOT_COPY && TakeErrors() == std::vector<VError>{MakePosixVError(EFBIG), error} ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(TreeDifferences(oldOpen, Contents(temp / "open")).empty());
  EXPECT_TRUE(TreeDifferences(source, DescribeTree(temp / "App")).empty());
}

// The copy is whole but cannot take the destination's name (a sticky folder
// where another user owns the old tree): the rename's own failure, on the
// destination, naming the folder copied, and nothing left behind.
TEST(VFolderCopy, TellsTheRenamesOwnFailureWhenTheCopyCannotTakeItsPlace) {
  TempFolder temp;
  chmod(temp.Path().c_str(), 0755);
  std::filesystem::create_directories(temp / "App/Contents");
  temp.Write("App/Contents/a", "a");
  mkdir((temp / "shared").c_str(), 0755);
  chmod((temp / "shared").c_str(), 01777);
  mkdir((temp / "shared/App").c_str(), 0755);
  temp.Write("shared/App/old", "old");
  const auto oldShared = Contents(temp / "shared");
  const VFilePath app = temp.FolderPath("App");
  const VFilePath shared = temp.FolderPath("shared");
  const std::string destination = to_string(temp.FolderPath("shared/App").GetPath());
  const int result = RunAsNobody([&] {
    VFolder from(app);
    VFolder to(shared);
    if (from.CopyTo(to, nullptr, FCP_Overwrite) != VE_FOLDER_CANNOT_RENAME) return 1;
    VErrorTaskContext* stack = VTask::GetErrorContext(false);
    VErrorContext all;
    stack->GetErrors(all);
    std::vector<VError> codes;
    for (VErrorBase* error : all.GetErrors()) codes.push_back(error->GetError());
    if (codes != std::vector<VError>{MakePosixVError(EPERM), VE_FOLDER_CANNOT_RENAME}) return 2;
    VString path, source;
    all.GetErrors().back()->GetBag()->GetAttribute(StaticKey("path"), path);
    all.GetErrors().back()->GetBag()->GetAttribute(StaticKey("source"), source);
    if (to_string(path) != destination) return 3;
    return source.EqualToStringRaw(app.GetPath()) ? 0 : 4;
  });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(TreeDifferences(oldShared, Contents(temp / "shared")).empty());
}

TEST(VFolderCopy, NeverShowsAPartialTreeToAKilledCopy) {
  TempFolder temp;
  mkdir((temp / "new").c_str(), 0755);
  const std::string chunk(8 * 1024, 'n');
  for (int folder = 0; folder < 40; ++folder) {
    const std::string name = "new/f" + std::to_string(folder);
    mkdir((temp / name).c_str(), 0755);
    for (int file = 0; file < 50; ++file) temp.Write(name + "/" + std::to_string(file), chunk);
  }
  mkdir((temp / "install").c_str(), 0755);
  mkdir((temp / "install/App").c_str(), 0755);
  temp.Write("install/App/version", "old");
  const auto old = DescribeTree(temp / "install/App");
  const auto fresh = DescribeTree(temp / "new");

  pid_t child = fork();
  if (child == 0) {
    VFolder from(temp.FolderPath("new"));
    VFolder to(temp.FolderPath("install"));
    _exit(from.CopyTo(to, "App", nullptr, FCP_Overwrite) == VE_OK ? 0 : 1);
  }
  // Killed as soon as its hidden copy appears.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Names(temp / "install").size() < 2 && std::chrono::steady_clock::now() < deadline) {
    int status;
    if (waitpid(child, &status, WNOHANG) == child) {
      child = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (child > 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  // The install path names one whole tree, the old or the new; at most a
  // hidden partial copy is left beside it.
  const auto now = DescribeTree(temp / "install/App");
  EXPECT_TRUE(TreeDifferences(old, now).empty() || TreeDifferences(fresh, now).empty());
  for (const std::string& name : Names(temp / "install")) EXPECT_TRUE(name == "App" || name[0] == '.') << name;
}

// A copy or a move that stops deep in the tree names the entry where it
// stopped by its own path, and where it was going, whatever road the
// operation took to reach the two trees.
TEST(VFolderCopy, NamesTheEntryWhereACopyOrAMoveStops) {
  TempFolder temp;
  chmod(temp.Path().c_str(), 0755);
  std::string reason;
  if (!temp.MountTmpfs("other", "4m", &reason)) GTEST_SKIP() << reason;
  chmod((temp / "other").c_str(), 0777);
  struct Case {
    const char* fWhat;
    const char* fTo;  // a folder nobody may write in
    std::function<VError(const VFolder& inFrom, const VFolder& inTo)> fCall;
  };
  const Case cases[] = {
      {"a copy replacing", "here",
       [](const VFolder& inFrom, const VFolder& inTo) { return inFrom.CopyTo(inTo, nullptr, FCP_Overwrite); }},
      {"a move to another file system", "other",
       [](const VFolder& inFrom, const VFolder& inTo) { return inFrom.Move(inTo, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fWhat);
    std::filesystem::remove_all(temp / "App");
    std::filesystem::create_directories(temp / "App/Contents");
    std::filesystem::create_directories(temp / c.fTo);
    chmod((temp / c.fTo).c_str(), 0777);
    temp.Write("App/Contents/unreadable", "u");
    chmod((temp / "App/Contents/unreadable").c_str(), 0600);
    for (const char* entry : {"App", "App/Contents"}) lchown((temp / entry).c_str(), 65534, 65534);
    const VFilePath app = temp.FolderPath("App");
    const VFilePath to = temp.FolderPath(c.fTo);
    const std::string entry = temp / "App/Contents/unreadable";
    const std::string destination =
        to_string(temp.FolderPath(std::string(c.fTo) + "/App/Contents").GetPath()) + "unreadable";
    const int answer = RunAsNobody([&] {
      if (c.fCall(VFolder(app), VFolder(to)) != VE_ACCESS_DENIED) return 1;
      if (qorv::testing::LastFileErrorPath() != entry) return 2;
      return LastDestination() == destination ? 0 : 3;
    });
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(Exists(entry));
  }
}
