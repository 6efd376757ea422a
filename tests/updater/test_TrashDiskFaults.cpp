// The trash on a disk that fails reads: an information the disk cannot
// give back is no information lost, and is kept as it is. On a file system
// without unnamed files: a name taken costs no sync either.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/PlatformTrash.h"
#include "tests/files/FolderTestSupport.h"
#include "tests/platform/SyncCountSupport.h"
#include "tests/updater/FaultDiskSupport.h"
#include "tests/updater/PassThroughSupport.h"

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


// Where the information cannot be written unnamed (a FUSE file system), it
// is made under each name tried, exclusively: a name taken, by an entry
// with its information or by an entry alone, still costs no sync.
TEST(TrashDiskFaults, WithoutUnnamedFilesAMoveSyncsAsOftenWhateverTheTrashHolds) {
  struct Case {
    const char* fWhat;
    int fTaken;
    bool fInformations;  // beside the entries
  };
  const Case cases[] = {
      {"an empty trash", 0, false},
      {"300 entries with their information", 300, true},
      {"300 entries alone", 300, false},
  };
  int empty = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fWhat);
    TempFolder temp;
    const std::string backing = temp / "backing";
    for (const char* folder : {"/data/Trash/files", "/data/Trash/info", "/Apps/App_old0001.app/Contents"})
      std::filesystem::create_directories(backing + folder);
    const auto nameOf = [](int inTry) {
      return "App_old0001.app" + (inTry == 1 ? std::string() : "." + std::to_string(inTry));
    };
    for (int n = 1; n <= c.fTaken; ++n) {
      ASSERT_EQ(mkdir((backing + "/data/Trash/files/" + nameOf(n)).c_str(), 0700), 0);
      if (c.fInformations) {
        std::ofstream(backing + "/data/Trash/info/" + nameOf(n) + ".trashinfo")
            << "[Trash Info]\nPath=/Elsewhere/App_old0001.app\nDeletionDate=2026-01-02T03:04:05\n";
      }
    }
    testing::NoExchangeFileSystem served;
    std::string reason;
    const std::string point = temp / "point";
    if (!served.Start(backing, point, reason)) GTEST_SKIP() << reason;
    ScopedEnvironment environment({{"XDG_DATA_HOME", (point + "/data").c_str()}});
    const std::string entry = point + "/Apps/App_old0001.app";
    std::string trashed;
    int error = -1;
    const testing::SyncCount syncs =
        testing::CountSyncCalls([&] { error = platform::MoveToTrash(entry.c_str(), &trashed); });
    if (!syncs.fCounted) GTEST_SKIP() << syncs.fWhy;
    ASSERT_EQ(error, 0) << std::strerror(error);
    EXPECT_EQ(trashed, point + "/data/Trash/files/" + nameOf(c.fTaken + 1));
    const std::string info = TempFolder::Read(point + "/data/Trash/info/" + nameOf(c.fTaken + 1) + ".trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + entry + "\nDeletionDate=", 0), 0u) << info;
    if (empty < 0) {
      EXPECT_GT(syncs.Total(), 0) << syncs.Text();
      empty = syncs.Total();
    }
    EXPECT_EQ(syncs.Total(), empty) << c.fTaken << " names taken: " << syncs.Text();
  }
}

// A move killed once its information was named and before that name was on
// the disk leaves it to the next move of the entry, which completes it: the
// entry is in the trash on the disk only with its information, whatever the
// power cut takes of what no sync wrote.
TEST(TrashDiskFaults, AnInformationAKilledMoveLeftIsOnTheDiskBeforeItsEntryMovesIn) {
  for (const char* type : {"ext4", "xfs", "btrfs"}) {
    SCOPED_TRACE(type);
    TempFolder temp;
    const std::string contents = temp / "contents";
    std::filesystem::create_directories(contents + "/Apps/App_old0001.app/Contents");
    std::filesystem::create_directories(contents + "/Apps/Made");
    std::filesystem::create_directories(contents + "/data");
    FaultDisk disk;
    std::string reason;
    const std::string point = temp / "disk";
    if (!disk.Start(temp / "served", contents, point, std::string(type) == "xfs" ? 300 : 128, reason, type)) {
      if (std::string(type) == "ext4") GTEST_SKIP() << reason;
      continue;
    }
    ScopedEnvironment environment({{"XDG_DATA_HOME", (point + "/data").c_str()}});
    // The trash's folders, on the disk.
    ASSERT_EQ(platform::MoveToTrash((point + "/Apps/Made").c_str()), 0);
    sync();
    const std::string entry = point + "/Apps/App_old0001.app";
    ASSERT_EQ(entry.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./"),
              std::string::npos);
    const std::string text = "[Trash Info]\nPath=" + entry + "\nDeletionDate=2026-01-02T03:04:05\n";
    // What the killed move did: its information written, on the disk and
    // named; the name not yet synced.
    const std::string infos = point + "/data/Trash/info";
    const int unnamed = open(infos.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(unnamed, 0) << std::strerror(errno);
    ASSERT_EQ(write(unnamed, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(fsync(unnamed), 0);
    ASSERT_EQ(linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(unnamed)).c_str(), AT_FDCWD,
                     (infos + "/App_old0001.app.trashinfo").c_str(), AT_SYMLINK_FOLLOW),
              0)
        << std::strerror(errno);
    close(unnamed);

    std::string trashed;
    ASSERT_EQ(platform::MoveToTrash(entry.c_str(), &trashed), 0);
    ASSERT_EQ(trashed, point + "/data/Trash/files/App_old0001.app");
    ASSERT_TRUE(disk.CutPower(reason)) << reason;
    struct stat status;
    if (lstat(trashed.c_str(), &status) != 0) continue;  // the move itself undone: nothing to tell
    EXPECT_EQ(TempFolder::Read(infos + "/App_old0001.app.trashinfo"), text)
        << "the entry is in the trash without its information";
  }
}
}  // namespace
}  // namespace qorv
