// The log file on a disk that loses what it was not made to keep: after a
// power cut a reader of a file that writes out each flush finds whole
// lines, never NULs, and every line up to the last time the file was made
// durable; a disk that refuses is a failure kept. On each file system the
// test disk can be made with.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/VSplitableLogFile.h"
#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "tests/files/FolderTestSupport.h"
#include "tests/updater/FaultDiskSupport.h"

namespace qorv {
namespace {

using qorv::testing::FaultDisk;
using qorv::testing::Names;
using qorv::testing::ReadFile;
using qorv::testing::TempFolder;

constexpr const char* kName = "2026-01-02_03-04-05_log";

VFolder FolderAt(const std::string& inPath) {
  VFilePath path;
  XMacFile::GetFilePathFromPosixPath(inPath.c_str(), true, path);
  return VFolder(path);
}

std::string Line(int inNumber) {
  return std::to_string(inNumber) + " 2026-01-02T03:04:05.678 [qorv] INFO - record " + std::to_string(inNumber) +
         " of a run that goes on and on ()\n";
}

// The journal of the disk committed, as the file system does every few
// seconds and any other program's fsync makes it do.
void CommitTheJournal(const std::string& inPoint) {
  const int fd = open((inPoint + "/commit-marker").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(fsync(fd), 0) << std::strerror(errno);
  close(fd);
}

// A disk of the type with an empty file system; false with the reason.
bool StartDisk(FaultDisk& ioDisk, const TempFolder& inTemp, const std::string& inType, std::string& outReason) {
  std::filesystem::create_directories(inTemp / "contents");
  return ioDisk.Start(inTemp / "served", inTemp / "contents", inTemp / "disk", inType == "ext4" ? 32 : 300, outReason,
                      inType);
}

TEST(LogFileDiskFaults, APowerCutLeavesWholeLinesUpToTheLastDurableOneAndNoNULs) {
  for (const char* type : {"ext4", "xfs", "btrfs"}) {
    SCOPED_TRACE(type);
    TempFolder temp;
    FaultDisk disk;
    std::string reason;
    if (!StartDisk(disk, temp, type, reason)) {
      if (std::string(type) == "ext4") GTEST_SKIP() << reason;
      std::printf("%s: skipped: %s\n", type, reason.c_str());
      continue;
    }
    const std::string logs = temp / "disk/logs";
    std::string written;
    {
      // Made by the walk, as a first run makes it.
      VSplitableLogFile file(FolderAt(logs), VString(kName), 1, false);
      file.SetWriteOut(true);
      ASSERT_TRUE(file.Open(false, false));
      // Records delivered one by one, made durable after the sixth.
      for (int i = 1; i <= 15; ++i) {
        file.AppendString(Line(i).c_str());
        file.Flush();
        written += Line(i);
        if (i == 6) {
          EXPECT_TRUE(file.MakeDurable());
        }
      }
      EXPECT_FALSE(file.GetFailure());
    }
    // Closed (the disk cannot be let go of while a file of it is open).
    CommitTheJournal(temp / "disk");
    ASSERT_TRUE(disk.CutPower(reason)) << reason;
    ASSERT_EQ(Names(logs), std::set<std::string>{std::string(kName) + "_1.txt"});
    const std::string text = ReadFile(logs + "/" + kName + "_1.txt");
    EXPECT_EQ(text.find('\0'), std::string::npos) << text.size() << " bytes, NULs from " << text.find('\0');
    // Whole lines, in order: the durable ones and maybe more.
    std::string durable;
    for (int i = 1; i <= 6; ++i) durable += Line(i);
    EXPECT_GE(text.size(), durable.size());
    EXPECT_EQ(written.compare(0, text.size(), text), 0) << text;
    EXPECT_TRUE(text.empty() || text.back() == '\n') << text;
  }
}

// What the disk refuses is the file's failure, kept with the file it met:
// a write-out that fails at a flush, a sync that fails when made durable.
TEST(LogFileDiskFaults, ADiskThatRefusesIsAFailureKept) {
  struct Case {
    const char* fName;
    int fFaults;
    bool fFlushed;  // the flush's failure, else the sync's
  };
  const Case cases[] = {
      {"writes refused", FaultDisk::kWrite, true},
      {"flushes refused", FaultDisk::kFlush, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    TempFolder temp;
    FaultDisk disk;
    std::string reason;
    if (!StartDisk(disk, temp, "ext4", reason)) GTEST_SKIP() << reason;
    const std::string logs = temp / "disk/logs";
    VSplitableLogFile file(FolderAt(logs), VString(kName), 1, false);
    file.SetWriteOut(true);
    ASSERT_TRUE(file.Open(false, false));
    file.AppendString(Line(1).c_str());
    EXPECT_TRUE(file.MakeDurable());
    disk.SetFaults(c.fFaults);
    file.AppendString(Line(2).c_str());
    file.Flush();
    EXPECT_EQ(file.GetFailure().fError, c.fFlushed ? EIO : 0) << std::strerror(file.GetFailure().fError);
    EXPECT_FALSE(file.MakeDurable());
    EXPECT_EQ(file.GetFailure().fError, EIO) << std::strerror(file.GetFailure().fError);
    EXPECT_EQ(file.GetFailure().fPath, logs + "/" + kName + "_1.txt");
    disk.SetFaults(FaultDisk::kNone);
    file.Close();
  }
}

}  // namespace
}  // namespace qorv
