// The trash on a disk that fails reads: an information the disk cannot
// give back is no information lost, and is kept as it is.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/PlatformTrash.h"
#include "tests/files/FolderTestSupport.h"
#include "tests/updater/FaultDiskSupport.h"

namespace qorv {
namespace {

using qorv::testing::FaultDisk;
using qorv::testing::ScopedEnvironment;
using qorv::testing::TempFolder;

TEST(TrashDiskFaults, AnInformationTheDiskCannotReadIsKeptAndTheErrorTold) {
  TempFolder temp;
  const std::string contents = temp / "contents";
  std::filesystem::create_directories(contents + "/Apps/v1.5/Contents");
  std::filesystem::create_directories(contents + "/data");
  FaultDisk disk;
  std::string reason;
  const std::string point = temp / "disk";
  if (!disk.Start(temp / "served", contents, point, 32, reason)) GTEST_SKIP() << reason;
  ScopedEnvironment environment({{"XDG_DATA_HOME", (point + "/data").c_str()}});
  std::string trashed;
  ASSERT_EQ(platform::MoveToTrash((point + "/Apps/v1.5").c_str(), &trashed), 0);
  const std::string info = point + "/data/Trash/info/" + std::filesystem::path(trashed).filename().string() +
                           ".trashinfo";
  const std::string written = TempFolder::Read(info);
  // Nothing of the disk in memory but its folders and the entries' status:
  // only the information's bytes are to be read from the disk.
  ASSERT_TRUE(disk.Remount(reason)) << reason;
  struct stat entry;
  struct stat before;
  ASSERT_EQ(lstat(trashed.c_str(), &entry), 0);
  ASSERT_EQ(lstat(info.c_str(), &before), 0);
  for (const char* folder : {"/data/Trash/files", "/data/Trash/info", "/Apps"})
    for ([[maybe_unused]] const auto& listed : std::filesystem::directory_iterator(point + folder)) {
    }
  disk.SetFaults(FaultDisk::kRead);
  bool made = true;
  const int error =
      platform::CompleteTrashInformation((point + "/Apps").c_str(), {entry.st_dev, entry.st_ino}, nullptr, &made);
  disk.SetFaults(FaultDisk::kNone);
  EXPECT_EQ(error, EIO) << std::strerror(error);
  EXPECT_FALSE(made);
  struct stat after;
  ASSERT_EQ(lstat(info.c_str(), &after), 0) << "the information is gone";
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(TempFolder::Read(info), written);
}

}  // namespace
}  // namespace qorv
