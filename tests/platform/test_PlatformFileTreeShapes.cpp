// Trees of shapes that cost a naive walk dearly: names that are hard links
// of one file, copied as such (never linked to anything outside the copy),
// and trees far deeper than the descriptors a process may hold, copied and
// removed all the same, without a walk that another user's rename could
// lead out of the tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>  // renameat2
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/PlatformFileTree.h"
#include "tests/files/FolderTestSupport.h"
#include "tests/files/TreeShapeTestSupport.h"
#include "tests/platform/OpenGateTestSupport.h"

namespace qorv {
namespace {

using qorv::testing::DescribeTree;
using qorv::testing::Exists;
using qorv::testing::BlocksOfFiles;
using qorv::testing::ChainDifference;
using qorv::testing::FileBlocks;
using qorv::testing::MakeChain;
using qorv::testing::RemoveAnyway;
using qorv::testing::ScopedDescriptorLimit;
using qorv::testing::ShowBytes;
using qorv::testing::TempFolder;
using qorv::testing::TreeDifferences;

// Names of one file in the source are names of one file in the copy, with
// the link count the source's names there give it, whichever thread copies
// which name, and a large file shared among threads too; the copy takes
// about the blocks the source takes. A name whose other names lie outside
// the source is a file of its own in the copy, linked to nothing outside.
TEST(PlatformFileTreeShapes, NamesOfOneFileAreNamesOfOneFileInTheCopy) {
  TempFolder temp;
  const std::string source = temp / "source";
  for (const char* folder : {"", "/a", "/a/b", "/c"}) ASSERT_EQ(mkdir((source + folder).c_str(), 0755), 0);
  struct Group {
    const char* first;
    off_t bytes;
    int names;
  };
  // 200 names of a small file across folders (more than a batch of one
  // thread in each), three of a file large enough to be shared.
  const Group groups[] = {{"small", 10 << 10, 200}, {"large", off_t{36} << 20, 3}};
  std::map<std::string, std::set<std::string>> expected;
  const char* folders[] = {"", "a/", "a/b/", "c/"};
  for (const Group& group : groups) {
    std::string bytes(static_cast<size_t>(group.bytes), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
    temp.Write("source/" + std::string(group.first), bytes);
    chmod((source + "/" + group.first).c_str(), 0640);
    expected[group.first].insert(group.first);
    for (int i = 1; i < group.names; ++i) {
      const std::string name = std::string(folders[i % 4]) + group.first + "-" + std::to_string(i);
      ASSERT_EQ(link((source + "/" + group.first).c_str(), (source + "/" + name).c_str()), 0) << name;
      expected[group.first].insert(name);
    }
  }
  // One name inside, one outside.
  temp.Write("outside", "shared with the outside");
  ASSERT_EQ(link((temp / "outside").c_str(), (source + "/c/inside").c_str()), 0);
  expected["c/inside"].insert("c/inside");
  qorv::testing::SetModified(source + "/small", 1400000000, 5);
  const auto described = DescribeTree(source);
  const FileBlocks sourceBlocks = BlocksOfFiles(source);
  struct stat outside;
  ASSERT_EQ(stat((temp / "outside").c_str(), &outside), 0);

  struct Case {
    const char* what;
    int threads;
    bool asFolder;  // the source given as an open folder
  };
  const Case cases[] = {
      {"the walk alone", 1, false}, {"a pool", 4, false}, {"a pool, from an open folder", 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = temp / (std::string("copy, ") + c.what);
    platform::TreeCopyOptions options{.fThreads = c.threads};
    const int folder = c.asFolder ? open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    options.fSourceFolder = folder;
    platform::TreeFailure failure;
    const int copied = platform::CopyTree(source.c_str(), target.c_str(), options, &failure);
    if (folder >= 0) close(folder);
    ASSERT_EQ(copied, 0) << failure.fStep << " " << ShowBytes(failure.fEntry) << ": " << std::strerror(copied);
    for (const std::string& difference : TreeDifferences(described, DescribeTree(target))) ADD_FAILURE() << difference;
    const FileBlocks copy = BlocksOfFiles(target);
    // About the source's blocks: not a block per name.
    EXPECT_LE(copy.fBlocks, sourceBlocks.fBlocks + 64) << "source " << sourceBlocks.fBlocks;
    std::map<std::string, std::set<std::string>> found;
    for (const auto& [file, names] : copy.fNames) {
      std::set<std::string>& group = found[*std::min_element(names.begin(), names.end(), [](auto& a, auto& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
      })];
      group.insert(names.begin(), names.end());
      struct stat status;
      ASSERT_EQ(lstat((target + "/" + names.front()).c_str(), &status), 0);
      EXPECT_EQ(status.st_nlink, names.size()) << names.front() << ": linked outside the copy";
      EXPECT_FALSE(status.st_dev == outside.st_dev && status.st_ino == outside.st_ino) << names.front();
    }
    // Told by count first: a copy of one file per name makes hundreds.
    EXPECT_EQ(found.size(), expected.size());
    if (found.size() == expected.size()) {
      EXPECT_EQ(found, expected);
    }
  }
}

// However deep the tree, the copy and the removal hold a bounded number of
// descriptors: a tree 4,096 folders deep is copied and removed, forced or
// not, under a limit of 256 descriptors, with the walk alone or a pool.
TEST(PlatformFileTreeShapes, ATreeOfAnyDepthIsCopiedAndRemovedWithFewDescriptors) {
  constexpr int kDepth = 4096;
  TempFolder temp;
  const std::string source = temp / "source";
  ASSERT_TRUE(MakeChain(source, kDepth));
  struct Case {
    const char* what;
    int threads;
    uint32_t removal;
  };
  const Case cases[] = {{"the walk alone", 1, 0}, {"a pool", 4, platform::kRemoveForced}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = temp / (std::string("copy, ") + c.what);
    platform::TreeFailure failure;
    int copied = 0;
    {
      ScopedDescriptorLimit limit(256);
      ASSERT_TRUE(limit.Kept());
      copied = platform::CopyTree(source.c_str(), target.c_str(), {.fThreads = c.threads}, &failure);
    }
    EXPECT_EQ(copied, 0) << failure.fStep << " at a depth of " << std::count(failure.fEntry.begin(), failure.fEntry.end(), '/')
                         << ": " << std::strerror(failure.fError);
    if (copied == 0) {
      EXPECT_EQ(ChainDifference(target, kDepth), "");
    }
    int removed = 0;
    {
      ScopedDescriptorLimit limit(256);
      removed = platform::RemoveTree(target.c_str(), c.removal, &failure);
    }
    EXPECT_EQ(removed, 0) << failure.fStep << " at a depth of " << std::count(failure.fEntry.begin(), failure.fEntry.end(), '/')
                          << ": " << std::strerror(failure.fError);
    EXPECT_FALSE(Exists(target));
    if (Exists(target)) RemoveAnyway(target);
  }
  EXPECT_EQ(ChainDifference(source, kDepth), "") << "the source changed";
  RemoveAnyway(source);
}

// A walk deep in a tree has closed the folders far above it; when one of
// them was moved meanwhile (another user renames a folder of the tree into
// a folder of theirs), coming back up leads to another folder: the copy and
// the removal stop there (EAGAIN) rather than copy from or remove in the
// folder the move led to. The move is made while the walk's opening of a
// deep folder waits at the gate.
TEST(PlatformFileTreeShapes, AFolderMovedAboveTheWalkDoesNotLeadItOutOfTheTree) {
  constexpr int kDepth = 40;
  constexpr int kMovedLevel = 5;
  enum Walk { kCopy, kRemoval };
  const Walk walks[] = {kCopy, kRemoval};
  for (Walk walk : walks) {
    const char* what = walk == kCopy ? "the copy" : "the removal";
    SCOPED_TRACE(what);
    TempFolder temp;
    std::string reason;
    if (!temp.MountTmpfs("disk", "16m", &reason)) GTEST_SKIP() << reason;
    const std::string tree = temp / "disk/tree";
    ASSERT_TRUE(MakeChain(tree, kDepth));
    // Another user's folder, holding a name that each level has too.
    ASSERT_EQ(mkdir((temp / "disk/elsewhere").c_str(), 0755), 0);
    temp.Write("disk/elsewhere/f", "elsewhere's own");
    std::string moved = tree;
    for (int level = 0; level < kMovedLevel; ++level) moved += "/d";
    qorv::testing::OpenGate gate;
    // Every folder on the way down is opened once: the walk is far below
    // the moved folder then.
    if (!gate.Start(temp / "disk", true, kDepth - 4,
                    [&](const std::string&) { rename(moved.c_str(), (temp / "disk/elsewhere/d").c_str()); },
                    reason))
      GTEST_SKIP() << reason;
    platform::TreeFailure failure;
    int result = 0;
    if (walk == kCopy)
      result = platform::CopyTree(tree.c_str(), (temp / "copy").c_str(), {.fThreads = 4}, &failure);
    else
      result = platform::RemoveTree(tree.c_str(), platform::kRemoveForced, &failure);
    gate.Stop();
    ASSERT_TRUE(Exists(temp / "disk/elsewhere/d")) << "moved only after the walk";
    EXPECT_EQ(result, EAGAIN) << failure.fStep << " " << failure.fEntry << ": " << std::strerror(result);
    EXPECT_EQ(TempFolder::Read(temp / "disk/elsewhere/f"), "elsewhere's own");
    EXPECT_FALSE(Exists(temp / "copy"));
    RemoveAnyway(temp / "disk/tree");
    RemoveAnyway(temp / "disk/elsewhere");
  }
}

}  // namespace
}  // namespace qorv
