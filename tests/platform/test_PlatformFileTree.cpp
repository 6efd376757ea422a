#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/PlatformFileTree.h"
#include "platform/PlatformFiles.h"
#include "tests/files/FileTestSupport.h"
#include "tests/files/FolderTestSupport.h"
#include "tests/platform/OpenGateTestSupport.h"
#include "tests/ProcessLimitSupport.h"
#include "tests/runtime/TaskTestSupport.h"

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

// Bytes that tell where they stand in their file, so that a piece copied to
// the wrong place is seen.
char ByteAt(off_t inOffset) { return static_cast<char>(1 + ((inOffset * 2654435761u) >> 13) % 251); }

// Large files are copied by several threads at once, chunk by chunk, and
// written back as they go: each comes out byte for byte, with its holes
// still holes (before, across and after chunk borders, at either end), its
// attributes, mode and times.
TEST(PlatformFileTree, SharesALargeFileAmongThreadsKeepingItsBytesAndHoles) {
  constexpr off_t kMiB = off_t{1} << 20;
  struct Piece {
    off_t from, to;  // data; the rest is a hole
  };
  struct Case {
    const char* name;
    off_t size;
    std::vector<Piece> data;
  };
  const Case cases[] = {
      {"dense with an odd tail", 33 * kMiB + 5, {{0, 33 * kMiB + 5}}},
      {"holes across chunk borders and at the end",
       48 * kMiB,
       {{0, 4096}, {8 * kMiB - 100, 8 * kMiB + 100}, {20 * kMiB, 30 * kMiB + 7}, {40 * kMiB - 1, 40 * kMiB}}},
      {"a hole first", 33 * kMiB, {{32 * kMiB + 3, 33 * kMiB}}},
  };
  // The bytes at offset n are those at n modulo a prime, which no chunk
  // size divides.
  constexpr off_t kPeriod = 1048573;
  std::string pattern(2 * kPeriod, '\0');
  for (off_t at = 0; at < 2 * kPeriod; ++at) pattern[static_cast<size_t>(at)] = ByteAt(at % kPeriod);
  TempFolder temp;
  ASSERT_EQ(mkdir((temp / "source").c_str(), 0755), 0);
  for (const Case& c : cases) {
    const std::string path = temp / ("source/" + std::string(c.name));
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
    ASSERT_GE(fd, 0) << c.name;
    for (const Piece& piece : c.data) {
      for (off_t at = piece.from; at < piece.to;) {
        const size_t count = static_cast<size_t>(std::min(piece.to - at, kPeriod));
        ASSERT_EQ(pwrite(fd, pattern.data() + at % kPeriod, count, at), static_cast<ssize_t>(count)) << c.name;
        at += static_cast<off_t>(count);
      }
    }
    ASSERT_EQ(ftruncate(fd, c.size), 0) << c.name;
    ASSERT_EQ(fsetxattr(fd, "user.piece", c.name, std::strlen(c.name), 0), 0) << c.name;
    close(fd);
    qorv::testing::SetModified(path, 1400000000, 42);
  }
  const auto source = DescribeTree(temp / "source");
  const platform::TreeCopyOptions options{.fStartWriteback = true, .fThreads = 4};
  platform::TreeFailure failure;
  ASSERT_EQ(platform::CopyTree((temp / "source").c_str(), (temp / "copy").c_str(), options, &failure), 0)
      << failure.fStep << " " << ShowBytes(failure.fEntry);
  for (const std::string& difference : TreeDifferences(source, DescribeTree(temp / "copy")))
    ADD_FAILURE() << difference;
  for (const Case& c : cases) {
    struct stat original;
    struct stat copy;
    ASSERT_EQ(stat((temp / ("source/" + std::string(c.name))).c_str(), &original), 0);
    ASSERT_EQ(stat((temp / ("copy/" + std::string(c.name))).c_str(), &copy), 0);
    // No hole filled: about the blocks of the original.
    EXPECT_LE(copy.st_blocks, original.st_blocks + 64) << c.name;
  }
}

// Trees of many folders, each with more files than one thread takes at
// once, around and between their subfolders: every entry comes out as it
// was, each folder given its mode and times after all its entries were in,
// whatever the pool.
TEST(PlatformFileTree, CopiesManyFoldersOfManyFilesWithAnyPool) {
  TempFolder temp;
  const std::string root = temp / "source";
  std::vector<std::string> folders{""};
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  for (int i = 1; i < 40; ++i) {
    const std::string folder = (folders[static_cast<size_t>(i) / 3].empty() ? "" : folders[static_cast<size_t>(i) / 3] + "/") +
                               "folder " + std::to_string(i);
    ASSERT_EQ(mkdir((root + "/" + folder).c_str(), 0755), 0) << folder;
    folders.push_back(folder);
  }
  const mode_t fileModes[] = {0644, 0755, 0600, 0444, 0640};
  int count = 0;
  for (const std::string& folder : folders) {
    const std::string path = folder.empty() ? root : root + "/" + folder;
    for (int i = 0; i < 45; ++i, ++count) {
      const std::string file = path + "/file " + std::to_string(i);
      temp.Write((folder.empty() ? "source/" : "source/" + folder + "/") + "file " + std::to_string(i),
                 std::string(static_cast<size_t>(count % 300), ByteAt(count)));
      chmod(file.c_str(), fileModes[count % 5]);
      if (count % 7 == 0) setxattr(file.c_str(), "user.n", &count, sizeof(count), 0);
      qorv::testing::SetModified(file, 1300000000 + count, count);
    }
  }
  // Deepest first, so that the times stay; some folders closed to all but
  // reading.
  for (size_t i = folders.size(); i-- > 1;) {
    const std::string path = root + "/" + folders[i];
    chmod(path.c_str(), i % 4 == 0 ? 0555 : 0750);
    qorv::testing::SetModified(path, 1200000000 + static_cast<time_t>(i), 7);
  }
  const auto source = DescribeTree(root);
  for (int threads : {2, 5, 8}) {
    for (bool writeback : {false, true}) {
      const std::string target = temp / ("copy " + std::to_string(threads) + (writeback ? " written back" : ""));
      const platform::TreeCopyOptions options{.fStartWriteback = writeback, .fThreads = threads};
      platform::TreeFailure failure;
      ASSERT_EQ(platform::CopyTree(root.c_str(), target.c_str(), options, &failure), 0)
          << target << ": " << failure.fStep << " " << ShowBytes(failure.fEntry);
      for (const std::string& difference : TreeDifferences(source, DescribeTree(target)))
        ADD_FAILURE() << target << ": " << difference;
      platform::RemoveTree(target.c_str(), platform::kRemoveForced, nullptr);
    }
  }
}

// Several copies at once, each with a pool of its own, of a tree deeper
// than the walk holds open whose every folder has more files than one
// batch: each folder is let go of by the walk and by the jobs of its
// batches, on as many threads, in whatever order the machine gives, and
// the last of them alone may free it. Bounded by the work, not by time,
// so that under the sanitizers every handover is watched.
TEST(PlatformFileTree, ManyCopiesAtOnceOfAWideDeepTreeComeOutWhole) {
  constexpr int kDepth = 20;  // more than the walk holds open
  constexpr int kLeavesPerLevel = 2;
  constexpr int kFilesPerFolder = 40;  // more than a batch
  constexpr int kPools[] = {2, 3, 5, 8};
  constexpr int kRounds = 2;
  TempFolder temp;
  std::string level = "source";
  ASSERT_EQ(mkdir((temp / level).c_str(), 0755), 0);
  for (int depth = 0; depth < kDepth; ++depth) {
    std::vector<std::string> folders{level};
    for (int leaf = 0; leaf < kLeavesPerLevel; ++leaf) {
      folders.push_back(level + "/leaf " + std::to_string(leaf));
      ASSERT_EQ(mkdir((temp / folders.back()).c_str(), 0750), 0) << folders.back();
    }
    for (const std::string& folder : folders) {
      for (int file = 0; file < kFilesPerFolder; ++file)
        temp.Write(folder + "/file " + std::to_string(file), std::string(static_cast<size_t>(file), ByteAt(depth)));
    }
    level += "/level " + std::to_string(depth);
    ASSERT_EQ(mkdir((temp / level).c_str(), 0755), 0) << level;
  }
  const auto source = DescribeTree(temp / "source");
  for (int round = 0; round < kRounds; ++round) {
    int results[std::size(kPools)] = {};
    platform::TreeFailure failures[std::size(kPools)];
    std::vector<std::thread> copies;
    for (size_t i = 0; i < std::size(kPools); ++i) {
      copies.emplace_back([&, i] {
        const platform::TreeCopyOptions options{.fThreads = kPools[i]};
        results[i] = platform::CopyTree((temp / "source").c_str(), (temp / ("copy " + std::to_string(i))).c_str(),
                                        options, &failures[i]);
      });
    }
    for (std::thread& copy : copies) copy.join();
    for (size_t i = 0; i < std::size(kPools); ++i) {
      const std::string target = temp / ("copy " + std::to_string(i));
      const std::string name = "round " + std::to_string(round) + ", " + std::to_string(kPools[i]) + " threads";
      ASSERT_EQ(results[i], 0) << name << ": " << failures[i].fStep << " " << ShowBytes(failures[i].fEntry);
      for (const std::string& difference : TreeDifferences(source, DescribeTree(target)))
        ADD_FAILURE() << name << ": " << difference;
      ASSERT_EQ(platform::RemoveTree(target.c_str(), platform::kRemoveForced, nullptr), 0) << name;
    }
  }
}

// Out of processes, a copy's pool has only the threads the limit leaves it,
// none at all at 1, nor a pacer: the walk copies what they would have, the
// shares of a large file too, and the copy comes out whole.
TEST(PlatformFileTree, ACopyGoesOnWithTheThreadsItCanStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to become a user of its own under a limit of processes";
  for (const rlim_t limit : {1, 2, 3, 5}) {
    SCOPED_TRACE("RLIMIT_NPROC " + std::to_string(limit));
    qorv::testing::ExpectChildPasses([limit] {
      qorv::testing::Checks check;
      TempFolder temp;
      const uid_t user = qorv::testing::UserOfThisProcessAlone();
      check(mkdir((temp / "source").c_str(), 0755) == 0);
      for (int folder = 0; folder < 3; ++folder) {
        for (int file = 0; file < 70; ++file)
          temp.Write("source/" + std::string(folder, 'f') + (folder > 0 ? "/" : "") + "file " + std::to_string(file),
                     std::string(static_cast<size_t>(file), ByteAt(file)));
        if (folder < 2) check(mkdir((temp / ("source/" + std::string(folder + 1, 'f'))).c_str(), 0755) == 0);
      }
      temp.Write("source/f/large", std::string(size_t{33} << 20, 'L'));
      for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.Path()))
        check(lchown(entry.path().c_str(), user, user) == 0);
      check(lchown(temp.Path().c_str(), user, user) == 0);
      const auto source = DescribeTree(temp / "source");
      check(qorv::testing::BecomeUserWithProcessLimit(user, limit));
      const platform::TreeCopyOptions options{.fStartWriteback = true, .fThreads = 8};
      check(platform::CopyTree((temp / "source").c_str(), (temp / "copy").c_str(), options, nullptr) == 0);
      check(TreeDifferences(source, DescribeTree(temp / "copy")).empty());
      return check.Result();
    });
  }
}

TEST(PlatformFileTree, ACancelledCopyLeavesNothing) {
  TempFolder temp;
  MakeEveryKindTree(temp / "source");
  const std::atomic<bool> cancel{true};
  for (bool writeback : {false, true}) {
    const platform::TreeCopyOptions options{.fStartWriteback = writeback, .fCancel = &cancel};
    EXPECT_EQ(platform::CopyTree((temp / "source").c_str(), (temp / "copy").c_str(), options, nullptr), ECANCELED);
    EXPECT_FALSE(Exists(temp / "copy"));
  }
}

// The regular files under a folder.
size_t CountFiles(const std::string& inFolder) {
  size_t count = 0;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(inFolder, error), end; !error && it != end; it.increment(error))
    if (it->is_regular_file(error)) ++count;
  return count;
}

// A copy cancelled late and asked to leave what it made answers without
// removing it, and no thread starts a file once the cancel is given: at most
// one file per thread, already under way, is added after it. The cancel is
// given while the copy's source open of a file waits at the gate, so the
// copy is surely under way then.
TEST(PlatformFileTree, ACancelledCopyAskedToLeaveItStopsInEveryThreadAndLeavesWhatItMade) {
  TempFolder temp;
  std::string reason;
  if (!temp.MountTmpfs("source", "64m", &reason)) GTEST_SKIP() << reason;
  ASSERT_TRUE(qorv::testing::MakeFoldersOfFiles(temp / "source", 20, 100));
  constexpr int kCancelAt = 250;
  for (int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const std::string target = temp / ("copy " + std::to_string(threads));
    std::atomic<bool> cancel{false};
    size_t madeAtCancel = 0;
    qorv::testing::OpenGate gate;
    if (!gate.Start(temp / "source", false, kCancelAt,
                    [&](const std::string&) {
                      cancel.store(true);
                      madeAtCancel = CountFiles(target);
                    },
                    reason))
      GTEST_SKIP() << reason;
    const platform::TreeCopyOptions options{.fThreads = threads, .fCancel = &cancel, .fLeaveOnCancel = true};
    platform::TreeFailure failure;
    const int result = platform::CopyTree((temp / "source").c_str(), target.c_str(), options, &failure);
    gate.Stop();
    ASSERT_GE(gate.Counted(), kCancelAt);
    EXPECT_EQ(result, ECANCELED);
    EXPECT_EQ(failure.fError, ECANCELED);
    const size_t made = CountFiles(target);
    EXPECT_LE(made, madeAtCancel + static_cast<size_t>(threads));
    EXPECT_GT(made, 0u);
  }
}

// The source given as an open folder is what is copied, whatever its name
// names by then: here a link to a secret folder, put in its place. A
// descriptor that was listed to its end already still gives every entry.
TEST(PlatformFileTree, CopiesTheSourceFolderHeldOpenWhateverItsNameNamesNow) {
  TempFolder temp;
  ASSERT_EQ(mkdir((temp / "secret").c_str(), 0700), 0);
  temp.Write("secret/key", "secret");
  ASSERT_EQ(mkdir((temp / "source").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((temp / "source/sub").c_str(), 0755), 0);
  temp.Write("source/file", "f");
  temp.Write("source/sub/inner", "i");
  const auto expected = DescribeTree(temp / "source");
  struct Case {
    const char* what;
    int flags;
    bool listed;  // listed to its end through the same open file first
  };
  const Case cases[] = {
      {"a descriptor only for *at calls", O_PATH, false},
      {"a descriptor listed to its end", O_RDONLY, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int folder = open((temp / "source").c_str(), c.flags | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    if (c.listed) {
      DIR* listing = fdopendir(fcntl(folder, F_DUPFD_CLOEXEC, 0));
      ASSERT_NE(listing, nullptr);
      while (readdir(listing) != nullptr) {
      }
      closedir(listing);
    }
    ASSERT_EQ(rename((temp / "source").c_str(), (temp / "elsewhere").c_str()), 0);
    ASSERT_EQ(symlink((temp / "secret").c_str(), (temp / "source").c_str()), 0);
    const std::string target = temp / "copy";
    const platform::TreeCopyOptions options{.fSourceFolder = folder};
    platform::TreeFailure failure;
    EXPECT_EQ(platform::CopyTree((temp / "source").c_str(), target.c_str(), options, &failure), 0)
        << failure.fStep << " " << ShowBytes(failure.fEntry);
    close(folder);
    EXPECT_EQ(TreeDifferences(expected, DescribeTree(target)), std::vector<std::string>());
    EXPECT_FALSE(Exists(target + "/key"));
    platform::RemoveTree(target.c_str(), platform::kRemoveForced, nullptr);
    ASSERT_EQ(unlink((temp / "source").c_str()), 0);
    ASSERT_EQ(rename((temp / "elsewhere").c_str(), (temp / "source").c_str()), 0);
  }
}

// The copy's root is made as a name in the open folder, not at a path: the
// folder's path renamed and made again meanwhile changes nothing, and a copy
// that fails is removed from the open folder too.
TEST(PlatformFileTree, MakesTheCopyInTheOpenFolderWhateverItsPathNamesNow) {
  TempFolder temp;
  MakeEveryKindTree(temp / "source");
  const auto expected = DescribeTree(temp / "source");
  ASSERT_EQ(mkdir((temp / "install").c_str(), 0755), 0);
  const int folder = open((temp / "install").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(rename((temp / "install").c_str(), (temp / "moved").c_str()), 0);
  ASSERT_EQ(mkdir((temp / "install").c_str(), 0755), 0);

  platform::TreeFailure failure;
  const platform::TreeCopyOptions options{.fTargetParent = folder};
  ASSERT_EQ(platform::CopyTree((temp / "source").c_str(), "App", options, &failure), 0)
      << failure.fStep << " " << ShowBytes(failure.fEntry);
  EXPECT_EQ(TreeDifferences(expected, DescribeTree(temp / "moved/App")), std::vector<std::string>());
  EXPECT_TRUE(Names(temp / "install").empty());

  const std::atomic<bool> cancel{true};
  const platform::TreeCopyOptions cancelled{.fCancel = &cancel, .fTargetParent = folder};
  EXPECT_EQ(platform::CopyTree((temp / "source").c_str(), "Stopped", cancelled, &failure), ECANCELED);
  EXPECT_EQ(Names(temp / "moved"), std::set<std::string>{"App"});
  // A path is not a name in the folder.
  EXPECT_EQ(platform::CopyTree((temp / "source").c_str(), "sub/App", options, &failure), EINVAL);
  EXPECT_EQ(platform::CopyTreeInto((temp / "source").c_str(), "App", true, options, &failure), EINVAL);
  close(folder);
}

// A file of inBytes bytes of data (no hole), written a mebibyte at a time.
void WriteDenseFile(const std::string& inPath, off_t inBytes) {
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = ByteAt(static_cast<off_t>(i));
  const int fd = open(inPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0) << inPath;
  for (off_t at = 0; at < inBytes; at += static_cast<off_t>(block.size())) {
    const size_t count = static_cast<size_t>(std::min<off_t>(inBytes - at, static_cast<off_t>(block.size())));
    ASSERT_EQ(pwrite(fd, block.data(), count, at), static_cast<ssize_t>(count)) << inPath;
  }
  close(fd);
}

// A cancel that comes while a large file is being copied stops the copy
// between two of its chunks rather than after the whole file; the copy is
// removed. The cancel is given as soon as the copy of the file exists.
TEST(PlatformFileTree, ACancelDuringALargeFileStopsTheCopyAndRemovesIt) {
  TempFolder temp;
  ASSERT_EQ(mkdir((temp / "source").c_str(), 0755), 0);
  WriteDenseFile(temp / "source/large", off_t{128} << 20);
  for (int threads : {1, 4}) {
    const std::string target = temp / ("copy " + std::to_string(threads));
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    std::thread watcher([&] {
      struct stat status;
      while (!done.load() && stat((target + "/large").c_str(), &status) != 0) std::this_thread::yield();
      cancel.store(true);
    });
    const platform::TreeCopyOptions options{.fStartWriteback = true, .fThreads = threads, .fCancel = &cancel};
    platform::TreeFailure failure;
    const int result = platform::CopyTree((temp / "source").c_str(), target.c_str(), options, &failure);
    done.store(true);
    watcher.join();
    EXPECT_EQ(result, ECANCELED) << threads << " threads";
    EXPECT_FALSE(Exists(target)) << threads << " threads";
  }
}

// A chunk that cannot be written (a full file system), whichever thread
// copies it, fails the copy, names the file and leaves no copy.
TEST(PlatformFileTree, AFailedChunkOfALargeFileFailsTheCopy) {
  TempFolder temp;
  std::string reason;
  if (!temp.MountTmpfs("disk", "24m", &reason)) GTEST_SKIP() << reason;
  ASSERT_EQ(mkdir((temp / "source").c_str(), 0755), 0);
  WriteDenseFile(temp / "source/large", off_t{40} << 20);
  for (int threads : {1, 4}) {
    for (bool writeback : {false, true}) {
      const std::string target = temp / ("disk/copy " + std::to_string(threads) + (writeback ? " written back" : ""));
      const platform::TreeCopyOptions options{.fStartWriteback = writeback, .fThreads = threads};
      platform::TreeFailure failure;
      EXPECT_EQ(platform::CopyTree((temp / "source").c_str(), target.c_str(), options, &failure), ENOSPC) << target;
      EXPECT_EQ(failure.fStep, platform::TreeFailure::kCopyEntry) << target;
      EXPECT_EQ(failure.fEntry, "large") << target;
      EXPECT_FALSE(Exists(target)) << target;
    }
  }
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
