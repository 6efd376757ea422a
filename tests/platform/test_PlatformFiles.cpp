/*
 * Exercises three low-level file helpers against real files in a temporary folder: renaming
 * without replacing, reading and writing at an offset until done, and making a path's missing
 * folders. The results are checked on disk as well as through the returned errno values. The read
 * and write test swaps in its own pread and pwrite, which share one call counter, and takes them
 * out again before checking anything.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/PlatformFiles.h"
#include "platform/PlatformPathWalk.h"
#include "tests/files/FileTestSupport.h"

using namespace qorv;
using qorv::testing::TempFolder;

namespace {

// Looks at the entry itself, so a link whose target is gone still counts as existing. Any lstat
// error counts as absent.
bool Exists(const std::string& inPath) {
  struct stat status;
  return lstat(inPath.c_str(), &status) == 0;
}

// Calls that stop after a few bytes or are interrupted, every other time.
int sCalls = 0;
// Odd calls move at most 3 bytes and even ones fail with EINTR, so 1000 bytes take 334 transfers
// with 333 interruptions between them.
ssize_t ChoppyPwrite(int inFD, const void* inData, size_t inCount, off_t inOffset) {
  if (++sCalls % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return pwrite(inFD, inData, std::min<size_t>(inCount, 3), inOffset);
}
ssize_t ChoppyPread(int inFD, void* outData, size_t inCount, off_t inOffset) {
  if (++sCalls % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return pread(inFD, outData, std::min<size_t>(inCount, 5), inOffset);
}

}  // namespace

TEST(PlatformFiles, RenamesWithoutTheFlagWhereTheFileSystemLacksIt) {
  TempFolder temp;
  temp.Write("a", "a");
  temp.Write("b", "b");
  EXPECT_EQ(platform::RenameNoReplaceWithoutFlag((temp / "a").c_str(), (temp / "b").c_str()), EEXIST);
  EXPECT_EQ(TempFolder::Read(temp / "a"), "a");
  EXPECT_EQ(TempFolder::Read(temp / "b"), "b");
  EXPECT_EQ(platform::RenameNoReplaceWithoutFlag((temp / "a").c_str(), (temp / "c").c_str()), 0);
  EXPECT_FALSE(Exists(temp / "a"));
  EXPECT_EQ(TempFolder::Read(temp / "c"), "a");
  mkdir((temp / "d1").c_str(), 0755);
  mkdir((temp / "d2").c_str(), 0755);
  // A plain rename would succeed here, since it may replace an empty folder; EEXIST shows that the
  // target is checked for.
  EXPECT_EQ(platform::RenameNoReplaceWithoutFlag((temp / "d1").c_str(), (temp / "d2").c_str()), EEXIST);
  EXPECT_EQ(platform::RenameNoReplaceWithoutFlag((temp / "d1").c_str(), (temp / "d3").c_str()), 0);
  EXPECT_TRUE(Exists(temp / "d3"));
  EXPECT_EQ(platform::RenameNoReplace((temp / "c").c_str(), (temp / "b").c_str()), EEXIST);
}

TEST(PlatformFiles, GoesOnAfterShortAndInterruptedCalls) {
  TempFolder temp;
  const std::string path = temp / "choppy";
  int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  std::string bytes(1000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  platform::SetReadWriteFunctionsForTests(&ChoppyPread, &ChoppyPwrite);
  size_t written = 0;
  int writeError = platform::WriteFullyAt(fd, bytes.data(), bytes.size(), 10, written);
  // Larger than what the file holds past offset 10, so the read must end at the end of the file,
  // with 1000 bytes and no error.
  std::string back(2000, '\0');
  size_t read = 0;
  int readError = platform::ReadFullyAt(fd, back.data(), back.size(), 10, read);
  platform::SetReadWriteFunctionsForTests(nullptr, nullptr);
  close(fd);
  EXPECT_EQ(writeError, 0);
  EXPECT_EQ(written, bytes.size());
  EXPECT_EQ(readError, 0);
  EXPECT_EQ(read, bytes.size());
  back.resize(read);
  EXPECT_EQ(back, bytes);
  // Writing at offset 10 of an empty file leaves a gap that reads back as ten zero bytes.
  EXPECT_EQ(TempFolder::Read(path), std::string(10, '\0') + bytes);
}

TEST(PlatformFiles, MakesFoldersOnlyWhereNoOtherUsersLinkLeads) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a link to another user";
  TempFolder temp;
  mkdir((temp / "secret").c_str(), 0700);
  mkdir((temp / "shared").c_str(), 0700);
  // Set apart from mkdir, whose mode the umask would cut down.
  chmod((temp / "shared").c_str(), 01777);
  ASSERT_EQ(symlink((temp / "secret").c_str(), (temp / "shared/link").c_str()), 0);
  // Changes the owner of the link itself, while the folder it leads to stays root's.
  ASSERT_EQ(lchown((temp / "shared/link").c_str(), 4242, 4242), 0);
  platform::WalkFailure failure;
  EXPECT_EQ(platform::MakeFolders(temp / "shared/link/a/b", 0755, &failure), ELOOP);
  EXPECT_EQ(failure.fPath, temp / "shared/link");
  EXPECT_TRUE(failure.fRefusedLink);
  EXPECT_FALSE(Exists(temp / "secret/a"));

  // Root's link is followed; what is in the way and is no folder is named.
  ASSERT_EQ(lchown((temp / "shared/link").c_str(), 0, 0), 0);
  EXPECT_EQ(platform::MakeFolders(temp / "shared/link/a/b/", 0750), 0);
  struct stat status;
  ASSERT_EQ(stat((temp / "secret/a/b").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  // Only bits beyond 0750 are ruled out, as the umask may have cleared more.
  EXPECT_EQ(status.st_mode & 0777 & ~0750u, 0u);
  temp.Write("secret/a/file", "f");
  EXPECT_EQ(platform::MakeFolders(temp / "secret/a/file/c", 0755, &failure), ENOTDIR);
  EXPECT_EQ(failure.fPath, temp / "secret/a/file");
}
