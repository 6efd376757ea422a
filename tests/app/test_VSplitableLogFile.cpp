// The log file in a folder another user may write: whatever that user puts
// at the names the series is about to take (links to a file of ours,
// dangling links, files, folders), the log never writes through them,
// never empties them, and goes on in a file of its own.
#include "app/VSplitableLogFile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "files/VFolder.h"
#include "runtime/VTaskMgr.h"
#include "tests/files/OtherUserTestSupport.h"

namespace qorv {
namespace {

using qorv::testing::MakeNobodysFolder;
using qorv::testing::NobodyCanReach;
using qorv::testing::RunAsNobody;
using qorv::testing::TempFolder;

namespace fs = std::filesystem;

constexpr const char* kName = "2026-01-02_03-04-05_log";

// The mode of a file this process makes with inMode.
mode_t MadeWith(mode_t inMode) {
  const mode_t mask = umask(0);
  umask(mask);
  return inMode & ~mask;
}

std::string LogName(int inNumber) { return std::string(kName) + "_" + std::to_string(inNumber) + ".txt"; }

enum class Plant { kLinkToSecret, kDanglingLink, kFile, kFolder };

// What is at a path, not following a link: its kind and its bytes (a
// link's text, a file's content).
std::string Look(const std::string& inPath) {
  struct stat status;
  if (lstat(inPath.c_str(), &status) != 0) return "nothing";
  if (S_ISLNK(status.st_mode)) return "link to " + fs::read_symlink(inPath).string();
  if (S_ISDIR(status.st_mode)) return "folder";
  std::string content = TempFolder::Read(inPath);
  // A file grown past 10 MiB is told by its start and size.
  if (content.size() > 256) content = content.substr(0, 64) + "... (" + std::to_string(content.size()) + " bytes)";
  return "file " + std::to_string(status.st_mode & 07777) + " of " + std::to_string(status.st_uid) + ": " + content;
}

TEST(VSplitableLogFile, EntriesPlantedAtItsNamesAreSteppedOverNeverWrittenThrough) {
  struct Case {
    const char* what;
    Plant plant;
    // Planted at the name the split takes, not at the first one.
    bool atSplit;
  };
  const Case cases[] = {
      {"a link to root's file at the first name", Plant::kLinkToSecret, false},
      {"a dangling link into root's folder at the first name", Plant::kDanglingLink, false},
      {"another user's file at the first name", Plant::kFile, false},
      {"a folder at the first name", Plant::kFolder, false},
      {"a link to root's file at the split's name", Plant::kLinkToSecret, true},
      {"a dangling link into root's folder at the split's name", Plant::kDanglingLink, true},
      {"another user's file at the split's name", Plant::kFile, true},
      {"a folder at the split's name", Plant::kFolder, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    std::string reason;
    if (!NobodyCanReach(temp, reason)) GTEST_SKIP() << reason;
    // Root's own: a file only root may read, and a folder only root may
    // enter; the log folder belongs to nobody.
    const std::string secret = temp / "secret";
    temp.Write("secret", "root only\n");
    chmod(secret.c_str(), 0600);
    mkdir((temp / "private").c_str(), 0700);
    const std::string logs = temp / "logs";
    ASSERT_TRUE(MakeNobodysFolder(logs));
    const int plantedNumber = c.atSplit ? 2 : 1;
    const std::string planted = logs + "/" + LogName(plantedNumber);
    VTaskMgr::PurgeDeadTasks();
    const int answer = RunAsNobody([&] {
      switch (c.plant) {
        case Plant::kLinkToSecret:
          return symlink(secret.c_str(), planted.c_str()) == 0 ? 0 : 1;
        case Plant::kDanglingLink:
          return symlink((temp / "private/made by root").c_str(), planted.c_str()) == 0 ? 0 : 1;
        case Plant::kFile: {
          const int fd = open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
          const bool written = fd >= 0 && write(fd, "nobody's\n", 9) == 9;
          if (fd >= 0) close(fd);
          return written ? 0 : 1;
        }
        case Plant::kFolder:
          return mkdir(planted.c_str(), 0755) == 0 ? 0 : 1;
      }
      return 1;
    });
    ASSERT_EQ(answer, 0);
    const std::string before = Look(planted);

    VSplitableLogFile file(VFolder(temp.FolderPath("logs")), VString(kName), 1, false);
    ASSERT_TRUE(file.Open(false, false));
    file.AppendString("first line\n");
    file.Flush();
    if (c.atSplit) {
      ASSERT_EQ(file.GetLogNumber(), 1u);
      fs::resize_file(logs + "/" + LogName(1), VSplitableLogFile::kMaxLogSize + 1);
      file.Flush();
      file.AppendString("after the split\n");
      file.Flush();
    }
    const uint32_t last = file.GetLogNumber();
    file.Close();

    EXPECT_EQ(last, c.atSplit ? 3u : 2u);
    EXPECT_EQ(Look(secret), "file 384 of 0: root only\n");
    EXPECT_EQ(Look(temp / "private/made by root"), "nothing");
    EXPECT_EQ(Look(planted), before);
    // Each line in a file the log made itself.
    const std::string lastFile = logs + "/" + LogName(static_cast<int>(last));
    if (c.atSplit) {
      EXPECT_EQ(Look(lastFile), "file " + std::to_string(MadeWith(0644)) + " of 0: after the split\n");
      EXPECT_EQ(TempFolder::Read(logs + "/" + LogName(1)).substr(0, 11), "first line\n");
    } else {
      EXPECT_EQ(Look(lastFile), "file " + std::to_string(MadeWith(0644)) + " of 0: first line\n");
    }
  }
}

TEST(VSplitableLogFile, TheSplitDeletesOnlyFilesItMadeAndNeverTheOneItOpens) {
  TempFolder temp;
  const VFolder folder(temp.FolderPath("logs"));
  VSplitableLogFile file(folder, VString(kName), 1, false);
  file.SetMaxLogsToKeep(1);
  ASSERT_TRUE(file.Open(false, false));
  const std::string logs = temp / "logs";
  // Taken by others before the split: 2 (a file) and 3 (a link to 1).
  const int other = open((logs + "/" + LogName(2)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(other, 0);
  ASSERT_EQ(write(other, "other\n", 6), 6);
  close(other);
  symlink(LogName(1).c_str(), (logs + "/" + LogName(3)).c_str());
  for (int round = 0; round < 2; ++round) {
    file.AppendString("line\n");
    file.Flush();
    fs::resize_file(logs + "/" + LogName(static_cast<int>(file.GetLogNumber())), VSplitableLogFile::kMaxLogSize + 1);
    file.Flush();
  }
  file.AppendString("last\n");
  file.Close();
  // 1 went when 4 started (keeping one), 4 when 5 started; 2 and 3 stay.
  EXPECT_EQ(file.GetLogNumber(), 5u);
  EXPECT_EQ(Look(logs + "/" + LogName(1)), "nothing");
  const std::string mine = "file " + std::to_string(MadeWith(0644)) + " of " + std::to_string(geteuid()) + ": ";
  EXPECT_EQ(Look(logs + "/" + LogName(2)), mine + "other\n");
  EXPECT_EQ(Look(logs + "/" + LogName(3)), "link to " + LogName(1));
  EXPECT_EQ(Look(logs + "/" + LogName(4)), "nothing");
  EXPECT_EQ(Look(logs + "/" + LogName(5)), mine + "last\n");
}

}  // namespace
}  // namespace qorv
