// The log file in a folder another user may write: a file of its own at
// its number is appended to (or emptied), whatever else that user puts at
// the names the series is about to take (links to a file of ours, dangling
// links, files, hard links, FIFOs, folders) is never opened for writing,
// emptied or deleted, and names planted ahead give way to a name of its
// own. What keeps it from writing is kept for its owner to ask.
#include "app/VSplitableLogFile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "runtime/VTaskMgr.h"
#include "tests/app/LogFailureSupport.h"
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


// ------------------------------------------------------------------ the contract

// What a test puts at a name of the series.
enum class Entry { kOwnFile, kOthersFile, kLinkToOwnFile, kHardLinkOfOwnFile, kFifo, kFolder };

// A name as listed: a name of its own, "<name>_<number>.<random>.txt", as
// "<name>_<number>.<own>.txt".
std::string Listed(const std::string& inName) {
  constexpr size_t kRandom = 10;
  const size_t dot = inName.size() >= kRandom + 6 ? inName.size() - kRandom - 5 : 0;
  if (dot == 0 || inName[dot] != '.' || !std::isdigit(static_cast<unsigned char>(inName[dot - 1])) ||
      inName.compare(inName.size() - 4, 4, ".txt") != 0)
    return inName;
  for (size_t i = dot + 1; i <= dot + kRandom; ++i) {
    if (!std::isalnum(static_cast<unsigned char>(inName[i]))) return inName;
  }
  return inName.substr(0, dot) + ".<own>.txt";
}

std::string OwnNamed(int inNumber) { return std::string(kName) + "_" + std::to_string(inNumber) + ".<own>.txt"; }

// The log folder of a test, with the files its links point to outside it.
class Series {
 public:
  Series() {
    fTemp.Write("secret", "root only\n");
    chmod((fTemp / "secret").c_str(), 0600);
    fTemp.Write("kept", "kept\n");
    fs::create_directories(fLogs);
  }

  // inEntry at the name numbered inNumber.
  void Put(int inNumber, Entry inEntry) {
    const std::string name = fLogs + "/" + LogName(inNumber);
    const std::string number = std::to_string(inNumber);
    switch (inEntry) {
      case Entry::kOwnFile:
        fTemp.Write("logs/" + LogName(inNumber), "earlier " + number + "\n");
        break;
      case Entry::kOthersFile:
        fTemp.Write("logs/" + LogName(inNumber), "other's " + number + "\n");
        EXPECT_EQ(chown(name.c_str(), qorv::testing::kNobody, qorv::testing::kNoGroup), 0);
        break;
      case Entry::kLinkToOwnFile:
        EXPECT_EQ(symlink((fTemp / "secret").c_str(), name.c_str()), 0);
        break;
      case Entry::kHardLinkOfOwnFile:
        EXPECT_EQ(link((fTemp / "kept").c_str(), name.c_str()), 0);
        break;
      case Entry::kFifo:
        EXPECT_EQ(mkfifo(name.c_str(), 0644), 0);
        break;
      case Entry::kFolder:
        EXPECT_EQ(mkdir(name.c_str(), 0755), 0);
        break;
    }
  }

  // The folder's entries by name: "link", "folder", "fifo", or "<whose>
  // file: <content>" ("own", "own linked" for a hard link, "other's"), a
  // content past 256 bytes by its size; the names as Listed.
  std::map<std::string, std::string> Listing() const {
    std::map<std::string, std::string> listing;
    for (const fs::directory_entry& entry : fs::directory_iterator(fLogs)) {
      const std::string path = entry.path().string();
      struct stat status;
      if (lstat(path.c_str(), &status) != 0) continue;
      std::string description;
      if (S_ISLNK(status.st_mode)) {
        description = "link";
      } else if (S_ISDIR(status.st_mode)) {
        description = "folder";
      } else if (S_ISFIFO(status.st_mode)) {
        description = "fifo";
      } else {
        std::string content = TempFolder::Read(path);
        if (content.size() > 256) content = std::to_string(content.size()) + " bytes";
        description = std::string(status.st_uid != geteuid() ? "other's" : status.st_nlink > 1 ? "own linked" : "own") +
                      " file: " + content;
      }
      listing[Listed(entry.path().filename().string())] = description;
    }
    return listing;
  }

  // Whether the files outside the folder are as they were.
  bool OthersIntact() const {
    return TempFolder::Read(fTemp / "secret") == "root only\n" && TempFolder::Read(fTemp / "kept") == "kept\n";
  }

  VFolder Folder() const { return VFolder(fTemp.FolderPath("logs")); }

  TempFolder fTemp;
  const std::string fLogs = fTemp / "logs";
};

// The names of the folder's entries that were opened for writing since the
// watch began (a descriptor opened for writing was closed).
class WriteWatch {
 public:
  explicit WriteWatch(const std::string& inFolder) : fFD(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fFD >= 0) inotify_add_watch(fFD, inFolder.c_str(), IN_CLOSE_WRITE);
  }
  ~WriteWatch() {
    if (fFD >= 0) close(fFD);
  }
  std::set<std::string> Written() {
    std::set<std::string> names;
    alignas(inotify_event) char buffer[16384];
    ssize_t size;
    while ((size = read(fFD, buffer, sizeof(buffer))) > 0) {
      for (ssize_t at = 0; at < size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) names.insert(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names;
  }

 private:
  int fFD;
};

TEST(VSplitableLogFile, OpensAFileOfItsOwnAtItsNumberAndNeverWritesAnythingElse) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a file to another user";
  enum class Call { kAppend, kTruncate, kFindFreeNumber, kOpenThreeTruncating, kMoveToThree };
  struct Case {
    const char* what;
    std::vector<std::pair<int, Entry>> entries;
    Call call;
    // The entries the log made or changed, as Listing tells them, once it
    // wrote "new\n" and closed; they are the only ones it wrote in.
    std::map<std::string, std::string> changed;
  };
  const auto own = [](const std::string& inContent) { return "own file: " + inContent; };
  const Case cases[] = {
      {"nothing there: the file is made", {}, Call::kAppend, {{LogName(1), own("new\n")}}},
      {"a file of its own is appended to", {{1, Entry::kOwnFile}}, Call::kAppend,
       {{LogName(1), own("earlier 1\nnew\n")}}},
      {"a file of its own is emptied when asked", {{1, Entry::kOwnFile}}, Call::kTruncate,
       {{LogName(1), own("new\n")}}},
      {"a free number is looked for past its own files",
       {{1, Entry::kOwnFile}, {2, Entry::kOwnFile}, {3, Entry::kOwnFile}}, Call::kFindFreeNumber,
       {{LogName(4), own("new\n")}}},
      {"a link to a file of its own", {{1, Entry::kLinkToOwnFile}}, Call::kAppend, {{LogName(2), own("new\n")}}},
      {"another user's file", {{1, Entry::kOthersFile}}, Call::kTruncate, {{LogName(2), own("new\n")}}},
      {"a hard link of a file of its own", {{1, Entry::kHardLinkOfOwnFile}}, Call::kTruncate,
       {{LogName(2), own("new\n")}}},
      {"a FIFO", {{1, Entry::kFifo}}, Call::kAppend, {{LogName(2), own("new\n")}}},
      {"a folder", {{1, Entry::kFolder}}, Call::kAppend, {{LogName(2), own("new\n")}}},
      {"another user's file, then a file of its own", {{1, Entry::kOthersFile}, {2, Entry::kOwnFile}}, Call::kAppend,
       {{LogName(2), own("earlier 2\nnew\n")}}},
      {"opening another number, emptying", {{3, Entry::kOwnFile}}, Call::kOpenThreeTruncating,
       {{LogName(3), own("new\n")}}},
      {"moving to another number", {{3, Entry::kOwnFile}}, Call::kMoveToThree,
       {{LogName(1), own("")}, {LogName(3), own("earlier 3\nnew\n")}}},
      {"every number it tries is taken: a name of its own",
       {{1, Entry::kLinkToOwnFile}, {2, Entry::kOthersFile}, {3, Entry::kFifo}, {4, Entry::kHardLinkOfOwnFile}},
       Call::kAppend, {{OwnNamed(4), own("new\n")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Series series;
    for (const auto& [number, entry] : c.entries) series.Put(number, entry);
    std::map<std::string, std::string> expected = series.Listing();
    for (const auto& [name, description] : c.changed) expected[name] = description;
    WriteWatch watch(series.fLogs);

    VSplitableLogFile file(series.Folder(), VString(kName), 1, false);
    switch (c.call) {
      case Call::kAppend:
        ASSERT_TRUE(file.Open(false, false));
        break;
      case Call::kTruncate:
        ASSERT_TRUE(file.Open(true, false));
        break;
      case Call::kFindFreeNumber:
        ASSERT_TRUE(file.Open(false, true));
        break;
      case Call::kOpenThreeTruncating:
        ASSERT_TRUE(file.Open(3, true));
        break;
      case Call::kMoveToThree:
        ASSERT_TRUE(file.Open(false, false));
        ASSERT_TRUE(file.SetLogNumber(3, false));
        break;
    }
    file.AppendString("new\n");
    file.Close();

    EXPECT_FALSE(file.GetFailure()) << file.GetFailure().fError;
    EXPECT_EQ(series.Listing(), expected);
    std::set<std::string> changedNames;
    for (const auto& [name, description] : c.changed) changedNames.insert(name);
    std::set<std::string> written;
    for (const std::string& name : watch.Written()) written.insert(Listed(name));
    EXPECT_EQ(written, changedNames);
    EXPECT_TRUE(series.OthersIntact());
  }
}


TEST(VSplitableLogFile, ASplitGoesOnInTheNextNumberAndKeepsTheNewestNumbers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a file to another user";
  struct Case {
    const char* what;
    std::vector<std::pair<int, Entry>> entries;
    int start;  // the number opened first
    int keep;
    // The whole folder once "one\n" went into the first file, grown past
    // 10 MiB, and "two\n" split it.
    std::map<std::string, std::string> after;
  };
  const std::string big = "own file: " + std::to_string(VSplitableLogFile::kMaxLogSize + 1) + " bytes";
  const std::string two = "own file: two\n";
  const std::vector<std::pair<int, Entry>> fourTaken = {
      {1, Entry::kLinkToOwnFile}, {2, Entry::kLinkToOwnFile}, {3, Entry::kLinkToOwnFile}, {4, Entry::kLinkToOwnFile}};
  const Case cases[] = {
      {"the next number is made", {}, 1, 50, {{LogName(1), big}, {LogName(2), two}}},
      {"a file of its own at the next number is emptied", {{2, Entry::kOwnFile}}, 1, 50,
       {{LogName(1), big}, {LogName(2), two}}},
      {"others' entries at the next numbers are passed", {{2, Entry::kLinkToOwnFile}, {3, Entry::kOthersFile}}, 1, 50,
       {{LogName(1), big}, {LogName(2), "link"}, {LogName(3), "other's file: other's 3\n"}, {LogName(4), two}}},
      {"keeping one, the file before goes", {}, 1, 1, {{LogName(2), two}}},
      {"keeping one, what others put at the numbers that go stays", {{2, Entry::kLinkToOwnFile}}, 1, 1,
       {{LogName(2), "link"}, {LogName(3), two}}},
      {"keeping two, an earlier file of its own two numbers below goes", {{1, Entry::kOwnFile}}, 2, 2,
       {{LogName(2), big}, {LogName(3), two}}},
      {"keeping two, another user's file two numbers below stays", {{1, Entry::kOthersFile}}, 2, 2,
       {{LogName(1), "other's file: other's 1\n"}, {LogName(2), big}, {LogName(3), two}}},
      {"after a name of its own, the next number's own name", fourTaken, 1, 50,
       {{LogName(1), "link"}, {LogName(2), "link"}, {LogName(3), "link"}, {LogName(4), "link"}, {OwnNamed(4), big},
        {LogName(5), two}}},
      {"keeping one, a name of its own goes with its number", fourTaken, 1, 1,
       {{LogName(1), "link"}, {LogName(2), "link"}, {LogName(3), "link"}, {LogName(4), "link"}, {LogName(5), two}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Series series;
    for (const auto& [number, entry] : c.entries) series.Put(number, entry);
    VSplitableLogFile file(series.Folder(), VString(kName), c.start, false);
    file.SetMaxLogsToKeep(c.keep);
    ASSERT_TRUE(file.Open(false, false));
    file.AppendString("one\n");
    file.Flush();
    VFilePath first;
    file.GetCurrentFilePath(first);
    std::string firstPath;
    ASSERT_TRUE(XMacFile::GetPosixBytesFromFilePath(first, firstPath));
    fs::resize_file(firstPath, VSplitableLogFile::kMaxLogSize + 1);
    file.Flush();
    file.AppendString("two\n");
    file.Close();
    EXPECT_FALSE(file.GetFailure()) << file.GetFailure().fError;
    EXPECT_EQ(series.Listing(), c.after);
    EXPECT_TRUE(series.OthersIntact());
  }
}

// A series of its own (one run's log) grows only into files it makes:
// what stands at its later numbers (an earlier run's files of the same
// name, whose first file is gone) is neither emptied, appended to nor
// deleted when the oldest files go.
TEST(VSplitableLogFile, ASeriesOfItsOwnGrowsOnlyIntoFilesItMakes) {
  struct Case {
    const char* what;
    std::vector<int> earlier;  // numbers of an earlier run's files of the name
    int keep;
    // The whole folder once "one\n" went into the first file, grown past
    // 10 MiB, and "two\n" split it.
    std::map<std::string, std::string> after;
  };
  const std::string big = "own file: " + std::to_string(VSplitableLogFile::kMaxLogSize + 1) + " bytes";
  const std::string two = "own file: two\n";
  auto earlier = [](int inNumber) { return "own file: earlier " + std::to_string(inNumber) + "\n"; };
  const Case cases[] = {
      {"the next number is made", {}, 50, {{LogName(1), big}, {LogName(2), two}}},
      {"an earlier file at the next number", {2}, 50, {{LogName(1), big}, {LogName(2), earlier(2)}, {LogName(3), two}}},
      {"earlier files at the next numbers", {2, 3, 4}, 50,
       {{LogName(1), big}, {LogName(2), earlier(2)}, {LogName(3), earlier(3)}, {LogName(4), earlier(4)},
        {LogName(5), two}}},
      {"keeping one, an earlier file at a number that goes stays", {2}, 1, {{LogName(2), earlier(2)}, {LogName(3), two}}},
      {"keeping two, an earlier file below stays", {2}, 2,
       {{LogName(1), big}, {LogName(2), earlier(2)}, {LogName(3), two}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Series series;
    for (const int number : c.earlier) series.Put(number, Entry::kOwnFile);
    VSplitableLogFile file(series.Folder(), VString(kName), 1, false);
    file.SetMaxLogsToKeep(c.keep);
    ASSERT_TRUE(file.OpenOwnSeries());
    file.AppendString("one\n");
    file.Flush();
    fs::resize_file(series.fLogs + "/" + LogName(1), VSplitableLogFile::kMaxLogSize + 1);
    file.Flush();
    file.AppendString("two\n");
    file.Close();
    EXPECT_FALSE(file.GetFailure()) << file.GetFailure().fError;
    EXPECT_EQ(series.Listing(), c.after);
  }
}

TEST(VSplitableLogFile, TheLastNumberOfASeriesIsFoundHoweverLongItIs) {
  struct Case {
    int taken;  // 1 to this are taken
    int32_t last;
  };
  const Case cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {5, 5}, {1000, 1000}, {1025, 1025}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taken);
    Series series;
    for (int number = 1; number <= c.taken; ++number)
      ASSERT_EQ(symlink("nowhere", (series.fLogs + "/" + LogName(number)).c_str()), 0);
    VSplitableLogFile file(series.Folder(), VString(kName), 1, false);
    EXPECT_EQ(file.FindLastNumber(), c.last);
  }
}


// The bytes with each run of NULs as "<n NULs>".
std::string ShownNULs(const std::string& inBytes) {
  std::string shown;
  for (size_t i = 0; i < inBytes.size();) {
    const size_t end = inBytes.find_first_not_of('\0', i);
    const size_t run = (end == std::string::npos ? inBytes.size() : end) - i;
    if (run > 0) {
      shown += "<" + std::to_string(run) + " NULs>";
      i += run;
    } else {
      shown.push_back(inBytes[i++]);
    }
  }
  return shown;
}

// What a power cut may leave at the end of the file a series goes on with:
// NULs (a size the disk kept without the bytes) and a line cut short. The
// NULs go; a file whose lines always end (SetEndsCutLine) has its cut line
// ended before the next line, so that every line after it is whole, where
// any other keeps its last bytes as its caller wrote them (a record may
// span appends); a file that ends whole is only appended to.
TEST(VSplitableLogFile, AFileCutByAPowerCutGoesOnWithWholeLines) {
  struct Case {
    const char* fName;
    std::string fLeft;
    std::string fAfter;       // once "new\n" is appended
    std::string fAfterEnded;  // the same, the cut line ended
  };
  const std::string nuls5000(5000, '\0');
  const Case cases[] = {
      {"whole", "1 a\n", "1 a\nnew\n", "1 a\nnew\n"},
      {"empty", "", "new\n", "new\n"},
      {"a line cut short", "1 a\n2 b", "1 a\n2 bnew\n", "1 a\n2 b\nnew\n"},
      {"a text with no line end", "a", "anew\n", "a\nnew\n"},
      {"NULs after a whole line", "1 a\n" + std::string(300, '\0'), "1 a\nnew\n", "1 a\nnew\n"},
      {"NULs after a cut line, past a block", "1 a\n2 b" + nuls5000, "1 a\n2 bnew\n", "1 a\n2 b\nnew\n"},
      {"only NULs, past a block", nuls5000 + nuls5000, "new\n", "new\n"},
      {"a NUL inside, kept", std::string("1 a\0b\n", 6), std::string("1 a\0b\nnew\n", 10),
       std::string("1 a\0b\nnew\n", 10)},
  };
  for (const Case& c : cases) {
    for (const bool ends : {false, true}) {
      SCOPED_TRACE(std::string(c.fName) + (ends ? ", cut lines ended" : ""));
      Series series;
      series.fTemp.Write("logs/" + LogName(1), c.fLeft);
      VSplitableLogFile file(series.Folder(), VString(kName), 1, false);
      file.SetEndsCutLine(ends);
      ASSERT_TRUE(file.Open(false, false));
      file.AppendString("new\n");
      file.Close();
      EXPECT_EQ(ShownNULs(TempFolder::Read(series.fLogs + "/" + LogName(1))),
                ShownNULs(ends ? c.fAfterEnded : c.fAfter));
      EXPECT_FALSE(file.GetFailure()) << std::strerror(file.GetFailure().fError);
    }
  }
}

// A file past 10 MiB is full: gone on with, it is not written to, whatever
// its end holds; the next line starts the next number.
TEST(VSplitableLogFile, AFullFileGoneOnWithIsNotWrittenTo) {
  struct Case {
    const char* fName;
    std::string fEnd;  // after 10 MiB of whole lines
  };
  const Case cases[] = {
      {"a whole line", "1 a\n"},
      {"a line cut short", "1 a\n2 b"},
      {"NULs after a cut line", "1 a\n2 b" + std::string(300, '\0')},
  };
  for (const Case& c : cases) {
    for (const bool ends : {false, true}) {
      SCOPED_TRACE(std::string(c.fName) + (ends ? ", cut lines ended" : ""));
      Series series;
      const std::string full = std::string(VSplitableLogFile::kMaxLogSize, 'x') + "\n" + c.fEnd;
      series.fTemp.Write("logs/" + LogName(1), full);
      VSplitableLogFile file(series.Folder(), VString(kName), 1, false);
      file.SetEndsCutLine(ends);
      ASSERT_TRUE(file.Open(false, false));
      file.AppendString("new\n");
      file.Close();
      EXPECT_TRUE(TempFolder::Read(series.fLogs + "/" + LogName(1)) == full) << "the full file was changed";
      EXPECT_EQ(TempFolder::Read(series.fLogs + "/" + LogName(2)), "new\n");
      EXPECT_FALSE(file.GetFailure()) << std::strerror(file.GetFailure().fError);
    }
  }
}

// Only an empty file the series of its own made goes: never one that holds
// a byte, one it went on with, nor whatever stands at its name instead.
TEST(VSplitableLogFile, ClosingRemovesOnlyAnEmptyFileOfItsOwnSeries) {
  enum class Then { kNothing, kLine, kReplaced, kLinked };
  struct Case {
    const char* fName;
    bool fOwnSeries;  // else gone on with
    Then fThen;
    bool fRemoved;
  };
  const Case cases[] = {
      {"empty, made by its own series", true, Then::kNothing, true},
      {"a line written", true, Then::kLine, false},
      {"another file put at its name", true, Then::kReplaced, false},
      {"a second name given to it", true, Then::kLinked, false},
      {"empty, gone on with", false, Then::kNothing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Series series;
    const std::string name = series.fLogs + "/" + LogName(1);
    if (!c.fOwnSeries) series.fTemp.Write("logs/" + LogName(1), "");
    VSplitableLogFile file(series.Folder(), VString(kName), 1, false);
    ASSERT_TRUE(c.fOwnSeries ? file.OpenOwnSeries() : file.Open(false, false));
    if (c.fThen == Then::kLine) file.AppendString("line\n");
    if (c.fThen == Then::kReplaced) {
      // Moved away whole, and an empty file of another put at its name.
      ASSERT_EQ(rename(name.c_str(), (series.fTemp / "moved").c_str()), 0);
      series.fTemp.Write("logs/" + LogName(1), "");
    }
    if (c.fThen == Then::kLinked) {
      ASSERT_EQ(link(name.c_str(), (series.fTemp / "second").c_str()), 0);
    }
    EXPECT_EQ(file.CloseRemovingIfEmpty(), c.fRemoved);
    EXPECT_EQ(fs::exists(name), !c.fRemoved);
    EXPECT_FALSE(file.IsOpen());
  }
}

TEST(VSplitableLogFile, TheFirstFailureToWriteIsKeptWithTheEntryItMet) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount file systems and act as another user";
  struct Case {
    const char* what;
    // Makes the log folder's place; answers the folder's path relative to
    // the test's folder, or empty with the reason to skip.
    std::function<std::string(TempFolder&, std::string&)> prepare;
    // Done once the file is open, before a line is written and flushed.
    std::function<void(TempFolder&)> meanwhile;
    bool opens;
    int error;
    const char* entry;  // relative to the test's folder
    uid_t linkOwner;    // of a refused link; -1 for none
  };
  const uid_t none = static_cast<uid_t>(-1);
  // Mounting and another user come last: a refusal skips what is left.
  const Case cases[] = {
      {"a file on the folder's path",
       [](TempFolder& temp, std::string&) {
         temp.Write("file", "not a folder");
         return std::string("file/logs");
       },
       nullptr, false, ENOTDIR, "file", none},
      {"the file removed", [](TempFolder&, std::string&) { return std::string("logs"); },
       [](TempFolder& temp) { fs::remove(temp / ("logs/" + LogName(1))); }, true, ENOENT,
       "logs/2026-01-02_03-04-05_log_1.txt", none},
      {"the folder removed", [](TempFolder&, std::string&) { return std::string("logs/inner"); },
       [](TempFolder& temp) { fs::remove_all(temp / "logs"); }, true, ENOENT,
       "logs/inner/2026-01-02_03-04-05_log_1.txt", none},
      {"another user's link on the folder's path, in a folder anyone may write",
       [](TempFolder& temp, std::string& reason) {
         if (!NobodyCanReach(temp, reason)) return std::string();
         mkdir((temp / "private").c_str(), 0700);
         mkdir((temp / "public").c_str(), 01777);
         chmod((temp / "public").c_str(), 01777);
         const std::string target = temp / "private";
         const std::string link = temp / "public/link";
         if (RunAsNobody([&] { return symlink(target.c_str(), link.c_str()) == 0 ? 0 : 1; }) != 0) {
           reason = "the user nobody cannot plant a link";
           return std::string();
         }
         return std::string("public/link/logs");
       },
       nullptr, false, ELOOP, "public/link", qorv::testing::kNobody},
      {"a read-only file system",
       [](TempFolder& temp, std::string& reason) {
         return qorv::testing::MountReadOnly(temp, "ro", reason) ? std::string("ro") : std::string();
       },
       nullptr, false, EROFS, "ro/2026-01-02_03-04-05_log_1.txt", none},
      {"a full file system",
       [](TempFolder& temp, std::string& reason) {
         if (!temp.MountTmpfs("full", "64k", &reason)) return std::string();
         if (qorv::testing::FillUp(temp / "full")) return std::string("full");
         reason = "cannot fill a small file system";
         return std::string();
       },
       nullptr, true, ENOSPC, "full/2026-01-02_03-04-05_log_1.txt", none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    std::string reason;
    VTaskMgr::PurgeDeadTasks();
    const std::string folder = c.prepare(temp, reason);
    if (folder.empty()) GTEST_SKIP() << reason;
    VSplitableLogFile file(VFolder(temp.FolderPath(folder)), VString(kName), 1, false);
    EXPECT_FALSE(file.GetFailure());
    EXPECT_EQ(file.Open(false, false), c.opens);
    if (c.meanwhile) c.meanwhile(temp);
    file.AppendString("a line\n");
    file.Flush();
    // Later failures leave the first one be.
    std::error_code ignored;
    fs::remove_all(temp / folder, ignored);
    file.AppendString("another line\n");
    file.Flush();
    const VLogFileFailure& failure = file.GetFailure();
    EXPECT_EQ(failure.fError, c.error) << std::strerror(failure.fError);
    EXPECT_EQ(failure.fPath, temp / c.entry);
    EXPECT_EQ(failure.fRefusedLink, c.linkOwner != none);
    EXPECT_EQ(failure.fLinkOwner, c.linkOwner);
    file.Close();
    // Nothing was made beyond a refused link.
    EXPECT_FALSE(fs::exists(temp / "private/logs"));
  }
}

}  // namespace
}  // namespace qorv
