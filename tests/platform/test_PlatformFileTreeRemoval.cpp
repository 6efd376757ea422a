// The forced removal beside other users: a folder swapped for a link while
// the walk unlocks it never has its mode given to what the link names, a tree
// named in an open folder is removed there, a removal stops at a cancel, and
// at a folder where another file system is mounted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>  // renameat2
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/PlatformFiles.h"
#include "platform/PlatformFileTree.h"
#include "tests/files/FolderTestSupport.h"
#include "tests/files/OtherUserTestSupport.h"
#include "tests/platform/OpenGateTestSupport.h"

namespace qorv {
namespace {

using qorv::testing::Exists;
using qorv::testing::IsImmutable;
using qorv::testing::kNobody;
using qorv::testing::kNoGroup;
using qorv::testing::MakeNobodysFolder;
using qorv::testing::ModeOf;
using qorv::testing::Names;
using qorv::testing::NobodyCanReach;
using qorv::testing::RunAsNobody;
using qorv::testing::SetImmutable;
using qorv::testing::TempFolder;

TEST(PlatformForcedRemoval, AFolderSwappedForALinkNeverLendsItsModeToWhatTheLinkNames) {
  TempFolder temp;
  std::string reason;
  if (!NobodyCanReach(temp, reason)) GTEST_SKIP() << reason;
  // nobody's private file, and a tree of nobody's that holds a folder of
  // root's nobody may not open; another user swaps that folder with a link
  // to the private file, again and again, while nobody's forced removal
  // runs.
  const std::string home = temp / "home";
  ASSERT_TRUE(MakeNobodysFolder(home, 0700));
  const std::string secret = home + "/private";
  temp.Write("home/private", "nobody's own");
  ASSERT_EQ(chown(secret.c_str(), kNobody, kNoGroup), 0);
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const std::string tree = temp / "tree";
  ASSERT_TRUE(MakeNobodysFolder(tree));
  ASSERT_EQ(mkdir((tree + "/x").c_str(), 0700), 0);
  temp.Write("tree/x/root's", "r");
  ASSERT_EQ(symlink(secret.c_str(), (tree + "/y").c_str()), 0);

  const int folder = open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      if (renameat2(folder, "x", folder, "y", RENAME_EXCHANGE) == 0) {
        swaps.fetch_add(1, std::memory_order_relaxed);
      } else if (errno == ENOENT) {
        // The walk removed the link: another one.
        symlinkat(secret.c_str(), folder, "x");
        symlinkat(secret.c_str(), folder, "y");
      }
    }
  });
  constexpr int kAttempts = 20000;
  const int answer = RunAsNobody([&] {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      platform::RemoveTree(tree.c_str(), platform::kRemoveForced, nullptr);
      if (ModeOf(secret) != 0600) return 1;
    }
    return 0;
  });
  stop = true;
  swapper.join();
  close(folder);
  EXPECT_GT(swaps.load(), 0);
  EXPECT_EQ(answer, 0) << "the private file became " << std::oct << ModeOf(secret);
  EXPECT_EQ(ModeOf(secret), 0600u);
  EXPECT_EQ(TempFolder::Read(secret), "nobody's own");
}

TEST(PlatformForcedRemoval, AFolderOfThisUserItMayNotOpenIsOpenedRemovedAndOthersAreLeftClosed) {
  TempFolder temp;
  std::string reason;
  if (!NobodyCanReach(temp, reason)) GTEST_SKIP() << reason;
  struct Case {
    const char* what;
    uid_t owner;  // of the closed folder inside nobody's tree
    bool removed;
  };
  const Case cases[] = {
      {"nobody's own closed folder", kNobody, true},
      {"root's closed folder", 0, false},
  };
  // nobody's own folder, where it may remove what it made.
  ASSERT_TRUE(MakeNobodysFolder(temp / "home"));
  for (const Case& c : cases) {
    const std::string tree = temp / "home/tree";
    ASSERT_TRUE(MakeNobodysFolder(tree)) << c.what;
    ASSERT_EQ(mkdir((tree + "/closed").c_str(), 0755), 0);
    temp.Write("home/tree/closed/inside", "i");
    ASSERT_EQ(lchown((tree + "/closed/inside").c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chown((tree + "/closed").c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod((tree + "/closed").c_str(), 0), 0);
    const int answer = RunAsNobody([&] {
      platform::TreeFailure failure;
      const int error = platform::RemoveTree(tree.c_str(), platform::kRemoveForced, &failure);
      if (c.removed) return error == 0 ? 0 : 1;
      return error == EACCES && failure.fEntry == "closed" ? 0 : 2;
    });
    EXPECT_EQ(answer, 0) << c.what;
    EXPECT_EQ(Exists(tree), !c.removed) << c.what;
    if (!c.removed) {
      EXPECT_EQ(ModeOf(tree + "/closed"), 0u) << c.what;
      platform::RemoveTree(tree.c_str(), platform::kRemoveForced, nullptr);
    }
  }
}

// The tree is removed from the open folder it was named in, whatever that
// folder's path names by then; a path is not such a name.
TEST(PlatformForcedRemoval, RemovesATreeNamedInAnOpenFolder) {
  TempFolder temp;
  ASSERT_EQ(mkdir((temp / "install").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((temp / "install/old").c_str(), 0755), 0);
  temp.Write("install/old/file", "f");
  const int folder = open((temp / "install").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(rename((temp / "install").c_str(), (temp / "moved").c_str()), 0);
  ASSERT_EQ(mkdir((temp / "install").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((temp / "install/old").c_str(), 0755), 0);
  temp.Write("install/old/other", "o");
  EXPECT_EQ(platform::RemoveTreeAt(folder, "old/file", 0, nullptr), EINVAL);
  platform::TreeFailure failure;
  EXPECT_EQ(platform::RemoveTreeAt(folder, "old", 0, &failure), 0);
  EXPECT_TRUE(Names(temp / "moved").empty());
  EXPECT_EQ(TempFolder::Read(temp / "install/old/other"), "o");
  EXPECT_EQ(platform::RemoveTreeAt(folder, "old", 0, &failure), ENOENT);
  EXPECT_EQ(failure.fRoot, "old");
  close(folder);
}

// A cancel given while the walk opens a folder stops it there, before it
// removes anything more: that folder is whole, the folders removed before
// are the only ones gone, and every folder left is locked again as it was.
// What is left is removed by a later walk.
TEST(PlatformForcedRemoval, ACancelStopsTheRemovalBeforeItsNextEntry) {
  TempFolder temp;
  std::string reason;
  if (!temp.MountTmpfs("disk", "16m", &reason)) GTEST_SKIP() << reason;
  constexpr int kFolders = 12;
  constexpr int kFilesPerFolder = 10;
  const std::string tree = temp / "disk/tree";
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  ASSERT_TRUE(qorv::testing::MakeFoldersOfFiles(tree, kFolders, kFilesPerFolder));
  for (const std::string& name : Names(tree))
    if (!SetImmutable(tree + "/" + name, true)) GTEST_SKIP() << "no immutable flag on a tmpfs here";
  ASSERT_TRUE(SetImmutable(tree, true));
  // The tree first, then three of its folders removed whole, then the
  // cancel as the fourth is opened.
  constexpr int kCancelAt = 5;
  std::atomic<bool> cancel{false};
  std::string entered;
  qorv::testing::OpenGate gate;
  if (!gate.Start(temp / "disk", true, kCancelAt,
                  [&](const std::string& inPath) {
                    cancel.store(true);
                    entered = inPath;
                  },
                  reason))
    GTEST_SKIP() << reason;
  const int disk = open((temp / "disk").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(disk, 0);
  platform::TreeFailure failure;
  EXPECT_EQ(platform::RemoveTreeAt(disk, "tree", platform::kRemoveForced, &failure, &cancel), ECANCELED);
  gate.Stop();
  ASSERT_EQ(entered.substr(0, tree.size() + 1), tree + "/");
  EXPECT_EQ(failure.fEntry, entered.substr(tree.size() + 1));
  EXPECT_EQ(Names(tree).size(), static_cast<size_t>(kFolders - (kCancelAt - 2)));
  EXPECT_EQ(Names(entered).size(), static_cast<size_t>(kFilesPerFolder));
  EXPECT_TRUE(IsImmutable(tree));
  for (const std::string& name : Names(tree)) EXPECT_TRUE(IsImmutable(tree + "/" + name)) << name;

  EXPECT_EQ(platform::RemoveTreeAt(disk, "tree", platform::kRemoveForced, &failure), 0);
  EXPECT_FALSE(Exists(tree));
  close(disk);
}

// What is mounted in a tree is another file system's, not the tree's: the
// removal stops at its mount point and leaves it whole.
TEST(PlatformForcedRemoval, ARemovalStopsWhereAnotherFileSystemIsMountedInTheTree) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  struct Case {
    const char* fName;
    bool fBind;  // a folder of the same file system bound there, else a tmpfs
  };
  const Case cases[] = {{"a folder bound there", true}, {"a tmpfs", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    TempFolder temp;
    ASSERT_EQ(mkdir((temp / "tree").c_str(), 0755), 0);
    ASSERT_TRUE(qorv::testing::MakeFoldersOfFiles(temp / "tree", 3, 3));
    const std::string point = temp / "tree/folder 1/mounted";
    ASSERT_EQ(mkdir(point.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((temp / "precious").c_str(), 0755), 0);
    const int mounted = c.fBind ? mount((temp / "precious").c_str(), point.c_str(), nullptr, MS_BIND, nullptr)
                                : mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m");
    if (mounted != 0) GTEST_SKIP() << "mounting is refused: " << std::strerror(errno);
    temp.Write("tree/folder 1/mounted/thesis.txt", "my work");
    platform::TreeFailure failure;
    const int error = platform::RemoveTree((temp / "tree").c_str(), platform::kRemoveForced, &failure);
    const std::string left = TempFolder::Read(point + "/thesis.txt");
    umount2(point.c_str(), MNT_DETACH);
    EXPECT_EQ(error, EBUSY);
    EXPECT_EQ(failure.fEntry, "folder 1/mounted");
    EXPECT_EQ(left, "my work");
  }
}

}  // namespace
}  // namespace qorv
