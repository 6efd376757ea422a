// Copies that keep what they may and no more: set-id bits only with the
// owner and group they were given for, extended attributes on every kind of
// entry, and a file swapped for a pipe never holding the copy up.
#include "platform/PlatformFileCopy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "platform/PlatformFileTree.h"
#include "tests/files/FolderTestSupport.h"
#include "tests/files/OtherUserTestSupport.h"
#include "tests/WaitSupport.h"

namespace qorv {
namespace {

using qorv::testing::DescribeTree;
using qorv::testing::kNobody;
using qorv::testing::kNoGroup;
using qorv::testing::MakeNobodysFolder;
using qorv::testing::ModeOf;
using qorv::testing::NobodyCanReach;
using qorv::testing::RunAsNobody;
using qorv::testing::TempFolder;
using qorv::testing::TreeDifferences;

TEST(PlatformFileCopy, SetIdBitsStayOnlyWithTheOwnerAndGroupTheyWereGivenFor) {
  TempFolder temp;
  std::string reason;
  if (!NobodyCanReach(temp, reason)) GTEST_SKIP() << reason;
  struct Case {
    const char* what;
    uid_t owner;
    gid_t group;
    mode_t mode;
    mode_t copied;  // the mode of nobody's copy
  };
  const Case cases[] = {
      {"root's set-uid program", 0, 0, 04755, 0755},
      {"root's set-gid program of nobody's group", 0, kNoGroup, 02755, 0755},
      {"root's set-uid and set-gid program", 0, 0, 06755, 0755},
      {"nobody's program of root's group", kNobody, 0, 06755, 04755},
      {"nobody's own program", kNobody, kNoGroup, 06755, 06755},
      {"a sticky file of root's", 0, 0, 01755, 01755},
  };
  const std::string source = temp / "source";
  ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
  const std::string copies = temp / "copies";
  ASSERT_TRUE(MakeNobodysFolder(copies));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = source + "/program";
    temp.Write("source/program", "#!/bin/sh\n");
    ASSERT_EQ(chown(file.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    // A folder of the same owner and mode around it, for the tree copy.
    ASSERT_EQ(chown(source.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(source.c_str(), c.mode & ~S_ISUID), 0);
    const int answer = RunAsNobody([&] {
      if (platform::CopyFileEntry(file.c_str(), (copies + "/file").c_str()) != 0) return 1;
      return platform::CopyTree(source.c_str(), (copies + "/tree").c_str(), {}, nullptr) == 0 ? 0 : 2;
    });
    ASSERT_EQ(answer, 0);
    EXPECT_EQ(ModeOf(copies + "/file"), c.copied);
    EXPECT_EQ(ModeOf(copies + "/tree/program"), c.copied);
    EXPECT_EQ(ModeOf(copies + "/tree"), c.copied & ~S_ISUID);
    platform::RemoveTree((copies + "/file").c_str(), 0, nullptr);
    platform::RemoveTree((copies + "/tree").c_str(), platform::kRemoveForced, nullptr);
  }
}

TEST(PlatformFileCopy, ExtendedAttributesGoWithEveryKindOfEntry) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, for attributes outside \"user.\"";
  TempFolder temp;
  const std::string source = temp / "source";
  ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
  temp.Write("source/file", "f");
  ASSERT_EQ(mkdir((source + "/folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink("file", (source + "/link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (source + "/dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((source + "/pipe").c_str(), 0640), 0);
  for (const char* entry : {"file", "folder", "link", "dangling", "pipe"}) {
    const std::string path = source + "/" + entry;
    if (lsetxattr(path.c_str(), "trusted.qorv", entry, strlen(entry), 0) != 0)
      GTEST_SKIP() << "the temporary folder's file system keeps no \"trusted.\" attributes on " << entry;
  }
  for (const char* entry : {"file", "folder"}) setxattr((source + "/" + entry).c_str(), "user.qorv", "u", 1, 0);
  ASSERT_EQ(platform::CopyTree(source.c_str(), (temp / "copy").c_str(), {}, nullptr), 0);
  EXPECT_EQ(TreeDifferences(DescribeTree(source), DescribeTree(temp / "copy")), std::vector<std::string>());
  // One entry alone, a link.
  ASSERT_EQ(platform::CopyFileEntry((source + "/link").c_str(), (temp / "link").c_str()), 0);
  char value[16] = {};
  EXPECT_EQ(lgetxattr((temp / "link").c_str(), "trusted.qorv", value, sizeof(value)), 4);
  EXPECT_STREQ(value, "link");
}

TEST(PlatformFileCopy, AFileSwappedForAPipeNeverHoldsTheTreeCopyUp) {
  TempFolder temp;
  const std::string source = temp / "source";
  ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
  temp.Write("source/file", "bytes");
  ASSERT_EQ(mkfifo((source + "/other").c_str(), 0644), 0);
  const int folder = open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  // The pipe and the file change names while the copies run.
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load(std::memory_order_relaxed)) renameat2(folder, "file", folder, "other", RENAME_EXCHANGE);
  });
  constexpr int kCopies = 1000;
  platform::TreeCopyOptions options;
  options.fThreads = 1;
  std::atomic<int> done{0};
  auto copies = std::async(std::launch::async, [&] {
    for (int i = 0; i < kCopies; ++i) {
      // A copy may fail when the entry it lists has changed kind by the
      // time it copies it; it must never wait.
      const std::string target = temp / "copy";
      platform::CopyTree(source.c_str(), target.c_str(), options, nullptr);
      platform::RemoveTree(target.c_str(), platform::kRemoveForced, nullptr);
      done.fetch_add(1);
    }
  });
  // A copy that makes no progress within the suite's patience is stuck on
  // the pipe (far beyond what any load makes a copy take): a writer lets it
  // go, and it is counted.
  int stuck = 0;
  for (int seen = -1; copies.wait_for(qorv::testing::kPatience) != std::future_status::ready;) {
    if (done.load() != seen) {
      seen = done.load();
      continue;
    }
    ++stuck;
    stop = true;
    for (const char* name : {"file", "other"}) {
      const int writer = openat(folder, name, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) close(writer);
    }
  }
  stop = true;
  swapper.join();
  close(folder);
  EXPECT_EQ(stuck, 0) << "after " << done.load() << " copies";
  EXPECT_EQ(done.load(), kCopies);
}

}  // namespace
}  // namespace qorv
