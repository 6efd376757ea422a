#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/PlatformFileTree.h"
#include "platform/PlatformFiles.h"
#include "tests/files/FileTestSupport.h"
#include "tests/files/FolderTestSupport.h"

using namespace qorv;
using qorv::testing::DescribeTree;
using qorv::testing::Exists;
using qorv::testing::MakeEveryKindTree;
using qorv::testing::ModeOf;
using qorv::testing::Names;
using qorv::testing::RunAsNobody;
using qorv::testing::SetImmutable;
using qorv::testing::ShowBytes;
using qorv::testing::TempFolder;
using qorv::testing::TreeDifferences;

TEST(PlatformFileTree, CopiesEveryKindOfEntryWithAnyPool) {
  TempFolder temp;
  MakeEveryKindTree(temp / "source");
  const auto source = DescribeTree(temp / "source");
  for (int threads : {1, 2, 4, 9}) {
    const std::string target = temp / ("copy " + std::to_string(threads));
    platform::TreeCopyOptions options;
    options.fThreads = threads;
    platform::TreeFailure failure;
    ASSERT_EQ(platform::CopyTree((temp / "source").c_str(), target.c_str(), options, &failure), 0)
        << threads << " threads: " << failure.fStep << " " << ShowBytes(failure.fEntry);
    for (const std::string& difference : TreeDifferences(source, DescribeTree(target)))
      ADD_FAILURE() << threads << " threads: " << difference;
  }
  // The source was only read.
  EXPECT_TRUE(TreeDifferences(source, DescribeTree(temp / "source")).empty());
}

TEST(PlatformFileTree, LeavesDotNamesOutOnRequest) {
  TempFolder temp;
  MakeEveryKindTree(temp / "source");
  platform::TreeCopyOptions options;
  options.fSkipDotNames = true;
  ASSERT_EQ(platform::CopyTree((temp / "source").c_str(), (temp / "copy").c_str(), options, nullptr), 0);
  EXPECT_FALSE(Exists(temp / "copy/.dotfile"));
  EXPECT_FALSE(Exists(temp / "copy/.hidden folder"));
  EXPECT_TRUE(Exists(temp / "copy/Contents/Info.plist"));
}

TEST(PlatformFileTree, NeverCopiesIntoAnExistingPathOrIntoItself) {
  TempFolder temp;
  mkdir((temp / "source").c_str(), 0755);
  mkdir((temp / "source/sub").c_str(), 0755);
  temp.Write("source/sub/f", "f");
  mkdir((temp / "taken").c_str(), 0755);
  temp.Write("taken/mine", "m");
  platform::TreeFailure failure;
  EXPECT_EQ(platform::CopyTree((temp / "source").c_str(), (temp / "taken").c_str(), {}, &failure), EEXIST);
  EXPECT_EQ(failure.fStep, platform::TreeFailure::kMakeFolder);
  // Someone else's folder is not removed for a failed copy.
  EXPECT_EQ(TempFolder::Read(temp / "taken/mine"), "m");
  // A copy made inside its own source does not copy itself again.
  ASSERT_EQ(platform::CopyTree((temp / "source").c_str(), (temp / "source/sub/copy").c_str(), {}, nullptr), 0);
  EXPECT_EQ(TempFolder::Read(temp / "source/sub/copy/sub/f"), "f");
  EXPECT_FALSE(Exists(temp / "source/sub/copy/sub/copy"));
}

TEST(PlatformFileTree, PutsACopyInPlaceOnlyWhenWhole) {
  TempFolder temp;
  mkdir((temp / "new").c_str(), 0755);
  temp.Write("new/version", "2");
  mkdir((temp / "install").c_str(), 0755);
  mkdir((temp / "install/App").c_str(), 0755);
  temp.Write("install/App/version", "1");
  temp.Write("install/App/old only", "o");
  const std::string app = temp / "install/App";

  // Without replacing, an existing destination is refused before anything
  // is copied.
  platform::TreeFailure failure;
  EXPECT_EQ(platform::CopyTreeInto((temp / "new").c_str(), app.c_str(), false, {}, &failure), EEXIST);
  EXPECT_EQ(failure.fStep, platform::TreeFailure::kPlace);
  EXPECT_EQ(Names(temp / "install"), std::set<std::string>{"App"});

  for (bool sync : {false, true}) {
    platform::TreeCopyOptions options;
    options.fSync = sync;
    ASSERT_EQ(platform::CopyTreeInto((temp / "new").c_str(), app.c_str(), true, options, &failure), 0);
    EXPECT_EQ(TempFolder::Read(app + "/version"), "2");
    EXPECT_FALSE(Exists(app + "/old only"));
    // Neither the hidden copy nor the replaced tree is left.
    EXPECT_EQ(Names(temp / "install"), std::set<std::string>{"App"});
  }
  ASSERT_EQ(platform::CopyTreeInto((temp / "new").c_str(), (temp / "install/Fresh").c_str(), false, {}, nullptr), 0);
  EXPECT_EQ(TempFolder::Read(temp / "install/Fresh/version"), "2");
}

TEST(PlatformFileTree, ExchangesTwoNamesWithOrWithoutTheFlag) {
  using Exchange = int (*)(const char*, const char*);
  const Exchange ways[] = {&platform::ExchangePaths, &platform::ExchangePathsWithoutFlag};
  for (Exchange exchange : ways) {
    TempFolder temp;
    mkdir((temp / "a").c_str(), 0755);
    temp.Write("a/in a", "a");
    temp.Write("b", "file b");
    ASSERT_EQ(exchange((temp / "a").c_str(), (temp / "b").c_str()), 0);
    EXPECT_EQ(TempFolder::Read(temp / "a"), "file b");
    EXPECT_EQ(TempFolder::Read(temp / "b/in a"), "a");
    EXPECT_EQ(Names(temp.Path()), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(exchange((temp / "a").c_str(), (temp / "missing").c_str()), ENOENT);
    EXPECT_EQ(TempFolder::Read(temp / "a"), "file b");
  }
}

TEST(PlatformFileTree, SyncsFoldersAndNamesHiddenSiblings) {
  TempFolder temp;
  temp.Write("file", "f");
  EXPECT_EQ(platform::SyncFolder(temp.Path().c_str()), 0);
  EXPECT_EQ(platform::SyncFolder((temp / "file").c_str()), ENOTDIR);
  EXPECT_EQ(platform::SyncFolder((temp / "missing").c_str()), ENOENT);
  struct Case {
    std::string fPath;
    std::string fFolder;
    std::string fPrefix;
  };
  const Case cases[] = {
      {"/x/Bundle.app", "/x/", ".Bundle.app."},
      {"/x/Bundle.app/", "/x/", ".Bundle.app."},
      {"relative", "", ".relative."},
      {"/x/" + std::string(250, 'n'), "/x/", "." + std::string(200, 'n') + "."},
  };
  for (const Case& c : cases) {
    const std::string hidden = platform::HiddenSiblingPath(c.fPath);
    EXPECT_EQ(hidden.substr(0, c.fFolder.size() + c.fPrefix.size()), c.fFolder + c.fPrefix) << c.fPath;
    EXPECT_EQ(hidden.size(), c.fFolder.size() + c.fPrefix.size() + 8) << c.fPath;
    EXPECT_NE(platform::HiddenSiblingPath(c.fPath), hidden) << c.fPath;
  }
}

TEST(PlatformFileTree, RemovesTreesAndStopsWhereItMust) {
  TempFolder temp;
  MakeEveryKindTree(temp / "tree");
  EXPECT_EQ(platform::RemoveTree((temp / "tree").c_str(), 0, nullptr), 0);
  EXPECT_FALSE(Exists(temp / "tree"));
  EXPECT_EQ(platform::RemoveTree((temp / "tree").c_str(), 0, nullptr), ENOENT);

  // A link goes alone, never what it points to.
  mkdir((temp / "kept").c_str(), 0755);
  temp.Write("kept/f", "f");
  symlink("kept", (temp / "link").c_str());
  EXPECT_EQ(platform::RemoveTree((temp / "link").c_str(), 0, nullptr), 0);
  EXPECT_FALSE(Exists(temp / "link"));
  EXPECT_EQ(TempFolder::Read(temp / "kept/f"), "f");

  // Contents only: the folder stays.
  EXPECT_EQ(platform::RemoveTree((temp / "kept").c_str(), platform::kRemoveContentsOnly, nullptr), 0);
  EXPECT_TRUE(Names(temp / "kept").empty());
}

TEST(PlatformFileTree, ForcesLockedEntriesAndPutsBackWhatItOpened) {
  TempFolder temp;
  chmod(temp.Path().c_str(), 0755);
  mkdir((temp / "tree").c_str(), 0755);
  mkdir((temp / "tree/closed").c_str(), 0755);
  temp.Write("tree/closed/f", "f");
  mkdir((temp / "tree/closed/sticky").c_str(), 01777);
  temp.Write("tree/closed/sticky/root's", "r");
  mkdir((temp / "tree/second").c_str(), 0755);
  temp.Write("tree/second/g", "g");
  const std::string tree = temp / "tree";
  std::filesystem::path root(tree);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.path().filename() != "root's" && entry.path().filename() != "sticky")
      lchown(entry.path().c_str(), 65534, 65534);
  lchown(tree.c_str(), 65534, 65534);
  chmod((temp / "tree/closed").c_str(), 0500);
  chmod((temp / "tree/second").c_str(), 0);

  // Another user may not remove root's file in a sticky folder: the forced
  // walk fails there and gives the folders it opened their modes back.
  int answer = RunAsNobody([&] {
    platform::TreeFailure failure;
    int error = platform::RemoveTree(tree.c_str(), platform::kRemoveForced, &failure);
    if (error != EPERM && error != EACCES) return 1;
    if (failure.fEntry != "closed/sticky/root's" && failure.fEntry != "closed/sticky") return 2;
    if (ModeOf(tree + "/closed") != 0500) return 3;
    return 0;
  });
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(TempFolder::Read(tree + "/closed/sticky/root's"), "r");

  // A locked file stops an unforced walk, and the forced walk of a user who
  // may not unlock it; root's forced walk removes everything.
  unlink((tree + "/closed/sticky/root's").c_str());
  if (SetImmutable(tree + "/closed/f", true)) {
    EXPECT_EQ(platform::RemoveTree(tree.c_str(), 0, nullptr), EPERM);
    EXPECT_TRUE(Exists(tree + "/closed/f"));
    answer = RunAsNobody([&] {
      return platform::RemoveTree(tree.c_str(), platform::kRemoveForced, nullptr) == EPERM ? 0 : 1;
    });
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(Exists(tree + "/closed/f"));
  }
  EXPECT_EQ(platform::RemoveTree(tree.c_str(), platform::kRemoveForced, nullptr), 0);
  EXPECT_FALSE(Exists(tree));
}
