/*
 * Exercises the writer that turns a process's log records into numbered text files, from the
 * choice of file name to the bytes of a finished line. Most tests use one fixture: a started
 * logger, a process object bound to it and a temporary folder. A record goes into the logger, a
 * flush or the writer's stop delivers it to the file, and the file is then read back and taken
 * apart with a regular expression. Other tests call the writer's static functions directly,
 * without a file. The order start, log, deliver, read matters throughout, since a queued record
 * may not be in the file yet.
 */
#include "app/VLog4jMsgFileLogger.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <regex.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/VSplitableLogFile.h"
#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "runtime/VErrorBase.h"
#include "runtime/VTaskMgr.h"
#include "tests/ClockSupport.h"
#include "tests/TempFolder.h"
#include "tests/app/LogFailureSupport.h"
#include "tests/app/LoggerTestSupport.h"
#include "tests/runtime/TaskTestSupport.h"
#include "values/VBoolean.h"
#include "values/VLong.h"

using namespace qorv;
using qorv::testing::TempFolder;
using qorv::testing::NamedProcess;
using qorv::testing::TextOf;
using namespace std::string_literals;

namespace fs = std::filesystem;

namespace {

// The base name of a series, without number or extension: file 1 of it is
// "2026-01-02_03-04-05_log_1.txt". Expected names are spelled out in several case tables, so a
// change here must be made there too.
constexpr const char* kName = "2026-01-02_03-04-05_log";

// A POSIX extended regular expression.
class Pattern {
 public:
  // An expression that does not compile leaves fOK false; Match then returns false for any text
  // instead of throwing.
  explicit Pattern(const char* inExpression) : fOK(regcomp(&fRegex, inExpression, REG_EXTENDED) == 0) {}
  ~Pattern() {
    // regfree may only be given an expression that regcomp compiled.
    if (fOK) regfree(&fRegex);
  }
  // A copy would share the memory regcomp allocated, and both destructors would free it.
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Whether the whole text matches; the groups from 1 go to outGroups.
  bool Match(const std::string& inText, std::vector<std::string>* outGroups = nullptr) const {
    // Slot 0 is the whole match, which leaves room for 15 groups; kLine uses 11. regexec looks for
    // a match anywhere in the text, so an expression must carry ^ and $ to cover all of it. The
    // text is passed as a C string and thus ends at its first NUL byte.
    regmatch_t groups[16];
    if (!fOK || regexec(&fRegex, inText.c_str(), 16, groups, 0) != 0) return false;
    if (outGroups != nullptr) {
      outGroups->clear();
      // A group that took no part in the match has the offset -1 and is stored as an empty string,
      // so that the later groups keep their places: group n is always at index n - 1.
      for (size_t i = 1; i <= fRegex.re_nsub && i < 16; ++i)
        outGroups->push_back(groups[i].rm_so < 0 ? std::string()
                                                 : inText.substr(static_cast<size_t>(groups[i].rm_so),
                                                                 static_cast<size_t>(groups[i].rm_eo - groups[i].rm_so)));
    }
    return true;
  }

 private:
  regex_t fRegex;
  bool fOK;
};

// "<sequence> <UTC time> [<source>] <LEVEL> - <message>".
const Pattern kLine(
    "^([0-9]+) ([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})\\.([0-9]{3}) \\[([^]]*)\\] "
    "(DUMP|TRACE|ASSERT|DEBUG|INFO|WARN|ERROR|FATAL) - (.*)$");

// One log line in parts. The time holds whole seconds; the milliseconds of the text are not kept.
struct Line {
  uint64_t sequence;
  std::time_t time;
  std::string source, level, message;
};

// A line taken apart; the time in seconds since the epoch.
bool ParseLine(const std::string& inText, Line& outLine) {
  // The groups are shifted by one: match[0] is the sequence number, match[1] to match[6] run from
  // the year to the second, match[7] is the milliseconds, left unread, and match[8] to match[10]
  // are source, level and message. When the text does not match, outLine stays untouched.
  std::vector<std::string> match;
  if (!kLine.Match(inText, &match)) return false;
  outLine.sequence = std::stoull(match[0]);
  std::tm fields{};
  // std::tm counts years from 1900 and months from 0, so 2026-01 becomes 126 and 0.
  fields.tm_year = std::stoi(match[1]) - 1900;
  fields.tm_mon = std::stoi(match[2]) - 1;
  fields.tm_mday = std::stoi(match[3]);
  fields.tm_hour = std::stoi(match[4]);
  fields.tm_min = std::stoi(match[5]);
  fields.tm_sec = std::stoi(match[6]);
  // timegm takes the fields as UTC; mktime would read them in the local time zone and shift the
  // result on a machine set to another one.
  outLine.time = timegm(&fields);
  outLine.source = match[8];
  outLine.level = match[9];
  outLine.message = match[10];
  return true;
}

// Line feeds are removed, other bytes are kept, carriage returns and NULs included. A last line
// without a line feed counts as a line, and a file that cannot be opened gives no lines.
std::vector<std::string> ReadLines(const fs::path& inFile) {
  std::vector<std::string> lines;
  std::ifstream stream(inFile, std::ios::binary);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// A line that does not parse is kept and marked rather than skipped, so the result has one entry
// for each line and a stray one shows up in comparisons: "earlier 1" becomes "unreadable: earlier
// 1".
std::vector<std::string> Messages(const fs::path& inFile) {
  std::vector<std::string> messages;
  for (const std::string& text : ReadLines(inFile)) {
    Line line;
    messages.push_back(ParseLine(text, line) ? line.message : "unreadable: " + text);
  }
  return messages;
}


// A process with a started logger, and a temporary log folder.
class LogFiles : public ::testing::Test {
 protected:
  // The logger runs before the process object that is given its address. If the folder check
  // fails, gtest leaves out the test body but still runs TearDown, which then meets a logger not
  // started and an empty fProcess.
  void SetUp() override {
    ASSERT_FALSE(fTemp.Path().empty());
    fFolder = fTemp.Path();
    fLogger.Start();
    fProcess.emplace("Product", &fLogger);
  }
  void TearDown() override {
    // The reader task ends before the process it reports to.
    fLogger.Stop();
    fProcess.reset();
  }

  // The folder at a path relative to the test's folder.
  VFolder Folder(const std::string& inRelative = "") const {
    return VFolder(fTemp.FolderPath(inRelative));
  }
  // A file system of 64 KiB on the folder of that name; false, with the
  // reason, when mounting is refused.
  bool MountSmallFileSystem(const std::string& inRelative, std::string& outReason) {
    return fTemp.MountTmpfs(inRelative, "64k", &outReason);
  }
  fs::path File(int inNumber, const std::string& inName = kName) const {
    return fFolder / (inName + "_" + std::to_string(inNumber) + ".txt");
  }
  // The numbers of inName's files in the folder.
  std::set<int> Numbers(const std::string& inName = kName) const {
    // What stands between the prefix and the four characters of ".txt" is read as the number:
    // "2026-01-02_03-04-05_log_51.txt" gives 51. std::stoi throws when that part does not begin
    // with a number, as in "..._log_run02_1.txt", so this cannot be used on a folder holding such
    // names for the same base name.
    std::set<int> numbers;
    for (const fs::directory_entry& entry : fs::directory_iterator(fFolder)) {
      const std::string file = entry.path().filename().string();
      const std::string prefix = inName + "_";
      if (file.rfind(prefix, 0) == 0 && file.size() > prefix.size() + 4)
        numbers.insert(std::stoi(file.substr(prefix.size(), file.size() - prefix.size() - 4)));
    }
    return numbers;
  }
  // Logs one record and delivers it at once.
  void Log(const std::string& inMessage, EMessageLevel inLevel = EML_Information) {
    // A message logged this way has no shown attributes, so it ends in the file with empty
    // parentheses: "now" is read back as "now ()".
    fLogger.LogMessage(inLevel, VString(inMessage.c_str()), VString("test"));
    // Without the flush the record could still be queued when the test reads the file, grows it or
    // changes the writer's state.
    fLogger.Flush();
  }
  // The file grows to inSize bytes (sparse), as if much had been written.
  static void Grow(const fs::path& inFile, uintmax_t inSize) { fs::resize_file(inFile, inSize); }

  fs::path fFolder;
  TempFolder fTemp;
  VLogger fLogger;
  // Optional, so that SetUp can create it after the logger has started, and a test can take it
  // away early. Declared after fLogger, it is also destroyed before it.
  std::optional<NamedProcess> fProcess;
};

// ------------------------------------------------------------------ names

TEST(VLog4jFileNames, NamesJoinTheBaseNameTheNumberAndTheExtension) {
  // An empty extension stands for ".txt".
  struct Case {
    const char* name;
    int number;
    const char* extension;
    const char* expected;
  };
  const Case cases[] = {
      {kName, 1, "", "2026-01-02_03-04-05_log_1.txt"},
      {kName, 51, "", "2026-01-02_03-04-05_log_51.txt"},
      {"x", 7, ".log", "x_7.log"},
      {"", 0, "", "_0.txt"},
  };
  for (const Case& c : cases) {
    VString name;
    VSplitableLogFile::BuildLogFileNameWithExt(VString(c.name), c.number, VString(c.extension), name);
    EXPECT_EQ(TextOf(name), c.expected);
    // BuildLogFileName takes no extension, so it can only be compared where the default one is
    // expected.
    if (c.extension[0] == 0) {
      VLog4jMsgFileLogger::BuildLogFileName(VString(c.name), c.number, name);
      EXPECT_EQ(TextOf(name), c.expected);
    }
  }
}

TEST_F(LogFiles, TheFirstFileOfASeriesIsNumberedOneInAFolderMadeForIt) {
  // Neither of the two levels exists yet, and the name has a space and two-byte UTF-8 letters, so
  // this covers nested creation and the conversion of the path as well.
  const std::string relative = "made/for it \xC3\xA9t\xC3\xA9";
  const fs::path folder = fFolder / relative;
  VLog4jMsgFileLogger writer(Folder(relative), VString(kName));
  EXPECT_FALSE(writer.IsStarted());
  writer.Start();
  ASSERT_TRUE(writer.IsStarted());
  EXPECT_TRUE(writer._IsStarted());
  EXPECT_TRUE(fs::is_regular_file(folder / "2026-01-02_03-04-05_log_1.txt"));
  EXPECT_EQ(writer.GetLogMaxNumberToKeep(), 50);
  VString name;
  writer.GetLogName(name);
  EXPECT_EQ(TextOf(name), kName);
  writer.Stop();
  EXPECT_FALSE(writer.IsStarted());
  EXPECT_FALSE(writer._IsStarted());
  // The limit of 50 belongs to a running writer: stopping sets it back to 0.
  EXPECT_EQ(writer.GetLogMaxNumberToKeep(), 0);
}

// The writer goes on with the last of the numbers that follow each other from 1. With files 1 and
// 3 that is 1, because 2 is missing; with file 2 alone a new file 1 is made. A link ends the run
// but is never written through: with file 1 and a link at 2, the writer takes the new number 3
// rather than going back to 1.
TEST_F(LogFiles, StartingAgainAppendsToTheLastFileOfTheSeries) {
  struct Case {
    std::set<int> existing;  // earlier files of this process's user
    std::set<int> links;     // links planted at these numbers
    int started;
  };
  const Case cases[] = {{{}, {}, 1},      {{1}, {}, 1}, {{1, 2, 3}, {}, 3}, {{1, 3}, {}, 1},
                        {{2}, {}, 1},     {{1}, {2}, 3}, {{1, 2}, {3}, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.existing) + " and links at " + ::testing::PrintToString(c.links));
    // The entries are gathered first and removed afterwards, because it is unspecified what a
    // directory iterator shows of changes made while it runs.
    std::vector<fs::path> earlier;
    for (const fs::directory_entry& entry : fs::directory_iterator(fFolder)) earlier.push_back(entry.path());
    for (const fs::path& entry : earlier) fs::remove(entry);
    for (int number : c.existing) std::ofstream(File(number)) << "earlier " << number << "\n";
    // The links lead to file 1. A writer that followed one would add its line there, and the check
    // of file 1 below would find it.
    for (int number : c.links) fs::create_symlink(File(1), File(number));
    VLog4jMsgFileLogger writer(Folder(), VString(kName));
    writer.Start();
    Log("now");
    VFilePath started;
    writer.GetLogFilePath(started);
    writer.Stop();
    for (int number : c.existing) {
      std::vector<std::string> messages{"unreadable: earlier " + std::to_string(number)};
      // Only the file the writer went on with gains a line, after the one it had; the other
      // earlier files must read as before.
      if (number == c.started) messages.push_back("now ()");
      EXPECT_EQ(Messages(File(number)), messages) << number;
    }
    // When the number was free, the file is new and holds nothing but the logged line.
    if (c.existing.count(c.started) == 0) {
      EXPECT_EQ(Messages(File(c.started)), std::vector<std::string>{"now ()"}) << c.started;
    }
    for (int number : c.links) EXPECT_TRUE(fs::is_symlink(File(number))) << number;
    std::string path;
    XMacFile::GetPosixBytesFromFilePath(started, path);
    EXPECT_EQ(path, File(c.started).string());
  }
}

// A file whose last line was cut short (a power cut, another program's
// write) keeps its bytes as they are, unless its writer is told that its
// own lines always end one: its next line then starts a line of its own.
TEST_F(LogFiles, ALineCutShortIsEndedOnlyWhenTheWriterIsToldTo) {
  struct Case {
    const char* fName;
    bool fEnds;
    const char* fBefore;  // what precedes the line logged
  };
  const Case cases[] = {
      {"as it is", false, "earlier\ncut"},
      {"told to end it", true, "earlier\ncut\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    // In the first case there is nothing to remove; fs::remove then returns false without
    // throwing.
    fs::remove(File(1));
    std::ofstream(File(1)) << "earlier\ncut";
    VLog4jMsgFileLogger writer(Folder(), VString(kName));
    // Set before Start, so that it already holds when the writer takes up the existing file.
    writer.SetEndsCutLine(c.fEnds);
    writer.Start();
    ASSERT_TRUE(writer.IsStarted());
    Log("now");
    writer.Stop();
    std::ifstream file(File(1));
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The character right after this text must be a digit, which tells the two cases apart. Left
    // as it is, the cut line runs straight into the sequence number, "cut" and then its digits;
    // told to end it, the writer puts one line feed between them.
    const std::string before = c.fBefore;
    // Then the line's sequence number.
    EXPECT_TRUE(text.starts_with(before) && text.size() > before.size() && std::isdigit(text[before.size()]) &&
                text.ends_with(" - now ()\n"))
        << text;
  }
}

// The second writer finds file 1 already there and appends to it instead of moving to number 2.
// Neither may overwrite or break up the other's line.
TEST_F(LogFiles, TwoWritersOfOneNameStartedTogetherShareItsFile) {
  VLog4jMsgFileLogger first(Folder(), VString(kName));
  VLog4jMsgFileLogger second(Folder(), VString(kName));
  first.Start();
  second.Start();
  ASSERT_TRUE(first.IsStarted());
  ASSERT_TRUE(second.IsStarted());
  // Both listen to this process's logger: the file gets the line twice,
  // each whole.
  Log("both");
  first.Stop();
  second.Stop();
  EXPECT_EQ(Numbers(), (std::set<int>{1}));
  EXPECT_EQ(Messages(File(1)), (std::vector<std::string>{"both ()", "both ()"}));
}

// A series of its own (one run's log) begins in a file no one else made:
// the name's first file when it is free, else the first of the names of
// later runs of its second, "<name>_run02" to "<name>_run99", then a name
// of its own. What stood at the names is left as it was.
TEST_F(LogFiles, ASeriesOfItsOwnBeginsInAFileNoOneElseMade) {
  const std::string run = std::string(kName) + "_run";
  // Lists the first file of the runs 1 to inLast: taken("", 3) gives the names ending in
  // "_log_1.txt", "_log_run02_1.txt" and "_log_run03_1.txt". A non-empty inFirst replaces the
  // first entry.
  auto taken = [&](const std::string& inFirst, int inLast) {
    std::vector<std::string> names = {std::string(kName) + "_1.txt"};
    for (int number = 2; number <= inLast; ++number) {
      char name[16];
      std::snprintf(name, sizeof(name), "%02d_1.txt", number);
      names.push_back(run + name);
    }
    if (!inFirst.empty()) names[0] = inFirst;
    return names;
  };
  struct Case {
    const char* what;
    std::vector<std::string> files;  // files of this user's, each "earlier"
    std::vector<std::string> links;  // links planted to "mine"
    const char* started;             // the file the writer wrote; "<own>": a name of its own
  };
  // Only a run's file number 1 counts as taken: an existing "_2.txt" does not keep the writer from
  // "_1.txt". The last case plants 99 links, the plain name and run02 to run99, which uses up the
  // numbered runs and leaves just the name of its own.
  const Case cases[] = {
      {"a free name", {}, {}, "2026-01-02_03-04-05_log_1.txt"},
      {"an earlier run's first file", taken("", 1), {}, "2026-01-02_03-04-05_log_run02_1.txt"},
      {"an earlier run's later file only", {std::string(kName) + "_2.txt"}, {}, "2026-01-02_03-04-05_log_1.txt"},
      {"two earlier runs", taken("", 2), {}, "2026-01-02_03-04-05_log_run03_1.txt"},
      {"a link at the first name", {}, taken("", 1), "2026-01-02_03-04-05_log_run02_1.txt"},
      {"ten earlier runs", taken("", 10), {}, "2026-01-02_03-04-05_log_run11_1.txt"},
      {"every name of a run taken", {}, taken("", 99), "2026-01-02_03-04-05_log_run-<own>_1.txt"},
  };
  // The links point to this file. It stays through all cases, and the check after the loop shows
  // that no writer wrote through a link.
  std::ofstream(fFolder / "mine") << "mine\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<fs::path> earlier;
    for (const fs::directory_entry& entry : fs::directory_iterator(fFolder))
      if (entry.path().filename() != "mine") earlier.push_back(entry.path());
    for (const fs::path& entry : earlier) fs::remove(entry);
    for (const std::string& file : c.files) std::ofstream(fFolder / file) << "earlier\n";
    for (const std::string& link : c.links) fs::create_symlink("mine", fFolder / link);
    VLog4jMsgFileLogger writer(Folder(), VString(kName));
    writer.StartOwn();
    ASSERT_TRUE(writer.IsStarted());
    Log("now");
    VFilePath started;
    writer.GetLogFilePath(started);
    VString name;
    // Read while the writer still runs. For a later run the name includes the suffix, such as
    // "_run02", and the check below joins it with "_1.txt" to get the file's name.
    writer.GetLogName(name);
    writer.Stop();
    std::string path;
    XMacFile::GetPosixBytesFromFilePath(started, path);
    const std::string file = fs::path(path).filename().string();
    EXPECT_EQ(fs::path(path).parent_path(), fFolder);
    const std::string expected = c.started;
    const size_t own = expected.find("<own>");
    if (own == std::string::npos) {
      EXPECT_EQ(file, expected);
    } else {
      // Ten letters or digits nobody could foresee.
      EXPECT_EQ(file.substr(0, own), expected.substr(0, own)) << file;
      // The placeholder "<own>" has five characters and stands for ten, hence the five more.
      EXPECT_EQ(file.size(), expected.size() + 5) << file;
      EXPECT_EQ(file.substr(file.size() - 6), "_1.txt") << file;
    }
    // The name the series goes on under.
    EXPECT_EQ(TextOf(name) + "_1.txt", file);
    EXPECT_EQ(Messages(path), std::vector<std::string>{"now ()"});
    // The files and links that blocked a name must still be there, unchanged.
    for (const std::string& other : c.files) EXPECT_EQ(ReadLines(fFolder / other), std::vector<std::string>{"earlier"});
    for (const std::string& link : c.links) EXPECT_TRUE(fs::is_symlink(fFolder / link)) << link;
  }
  EXPECT_EQ(ReadLines(fFolder / "mine"), std::vector<std::string>{"mine"});
}

// Two writers of one name, each on a series of its own, as two runs that
// start in the same second: each writes its own file, numbered from 1.
TEST_F(LogFiles, TwoWritersOfOneNameOnSeriesOfTheirOwnWriteTwoFiles) {
  VLog4jMsgFileLogger first(Folder(), VString(kName));
  VLog4jMsgFileLogger second(Folder(), VString(kName));
  first.StartOwn();
  second.StartOwn();
  ASSERT_TRUE(first.IsStarted());
  ASSERT_TRUE(second.IsStarted());
  Log("both");
  first.Stop();
  second.Stop();
  std::set<std::string> names;
  // The full names are compared here because Numbers() would throw on "run02_1", which does not
  // begin with a number.
  for (const fs::directory_entry& entry : fs::directory_iterator(fFolder)) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"2026-01-02_03-04-05_log_1.txt", "2026-01-02_03-04-05_log_run02_1.txt"}));
  // Both writers listen to the same logger, so the one record is written once into each file.
  EXPECT_EQ(Messages(File(1)), std::vector<std::string>{"both ()"});
  EXPECT_EQ(Messages(File(1, std::string(kName) + "_run02")), std::vector<std::string>{"both ()"});
}

TEST_F(LogFiles, NamesPlantedAheadCannotStopAStart) {
  // Links to a file of this user's at the first 100,001 names.
  constexpr int kPlanted = 100001;
  std::ofstream(fFolder / "mine") << "mine\n";
  // A descriptor opened with O_PATH is enough as the base for symlinkat, and the folder's path
  // need not be resolved again for each of the 100,001 links.
  const int folder = open(fFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  int planted = 0;
  for (int number = 1; number <= kPlanted; ++number) {
    char name[64];
    std::snprintf(name, sizeof(name), "%s_%d.txt", kName, number);
    // Successes are counted and checked once after the loop; a single link missing would leave a
    // free number and change the names expected below.
    planted += symlinkat("mine", folder, name) == 0 ? 1 : 0;
  }
  close(folder);
  ASSERT_EQ(planted, kPlanted);
  struct Case {
    const char* what;
    int number;  // given to Start; 0 for Start()
    const char* file;  // the one the writer wrote, in the folder
  };
  // Going on with the series passes all planted numbers and takes the next one, 100002. Started at
  // a given number, the writer does not search that far: it ends at number 4 with an unforeseeable
  // part between the number and the extension.
  const Case cases[] = {
      {"going on with the series", 0, "2026-01-02_03-04-05_log_100002.txt"},
      {"at the first number", 1, "2026-01-02_03-04-05_log_4.<own>.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VLog4jMsgFileLogger writer(Folder(), VString(kName));
    if (c.number == 0)
      writer.Start();
    else
      writer.Start(c.number);
    ASSERT_TRUE(writer.IsStarted());
    Log(c.what);
    VFilePath started;
    writer.GetLogFilePath(started);
    writer.Stop();
    std::string path;
    XMacFile::GetPosixBytesFromFilePath(started, path);
    const std::string name = fs::path(path).filename().string();
    const std::string expected = c.file;
    const size_t own = expected.find("<own>");
    if (own == std::string::npos) {
      EXPECT_EQ(name, expected);
    } else {
      // A name of its own: ten letters or digits nobody could foresee.
      EXPECT_EQ(name.substr(0, own), expected.substr(0, own)) << name;
      EXPECT_EQ(name.size(), expected.size() + 5) << name;
      EXPECT_EQ(name.substr(name.size() - 4), ".txt") << name;
    }
    // The line must be in a regular file the writer made, not in "mine" reached by way of a link.
    EXPECT_FALSE(fs::is_symlink(path)) << path;
    EXPECT_EQ(Messages(path), std::vector<std::string>{std::string(c.what) + " ()"});
    // Takes away the file just written, so that the next case finds nothing but the planted links
    // and "mine" again.
    fs::remove(path);
  }
  EXPECT_EQ(ReadLines(fFolder / "mine"), std::vector<std::string>{"mine"});
}

TEST_F(LogFiles, AWriterThatCannotWriteStaysStopped) {
  std::ofstream(fFolder / "a file") << "not a folder";
  struct Case {
    const char* what;
    const char* folder;
    const char* name;
  };
  // The first two cases fail on the folder, the third has a usable folder, the test's own, but an
  // empty base name. Its files would begin with "_", which is what Numbers("") looks for.
  const Case cases[] = {
      {"a file in place of the folder", "a file", kName},
      {"a folder below a file", "a file/logs", kName},
      {"no name", "", ""},
  };
  for (const Case& c : cases) {
    VLog4jMsgFileLogger writer(Folder(c.folder), VString(c.name));
    writer.Start();
    EXPECT_FALSE(writer.IsStarted()) << c.what;
    EXPECT_FALSE(writer._IsStarted()) << c.what;
    EXPECT_TRUE(Numbers(c.name).empty()) << c.what;
    // Stopping a writer that never started must be harmless too.
    writer.Stop();
  }
  // A process without logger: nothing would ever reach the file.
  fProcess.reset();
  // This process object is given no logger. The fixture's own was removed just before, and
  // TearDown's second reset of the empty optional does nothing.
  NamedProcess bare("Product");
  VLog4jMsgFileLogger writer(Folder(), VString(kName));
  writer.Start();
  EXPECT_FALSE(writer.IsStarted());
  EXPECT_TRUE(Numbers().empty());
}

TEST_F(LogFiles, AWriterThatMayNotWriteInItsFolderStaysStopped) {
  fs::create_directories(fFolder / "locked");
  // Mode 0711: other users can pass through the folder to "locked" but cannot create files.
  // Without the execute bit on the outer folder, the child would already fail on the way there and
  // not at the folder under test.
  fs::permissions(fFolder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(fFolder / "locked", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // In a child process that has become the user nobody. The threads of
  // tasks that ended are joined first, so that the child inherits none.
  VTaskMgr::PurgeDeadTasks();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Groups first, user last: once the user ID is given up, the process no longer has the right
    // to change its groups. The status 125 is kept for this failure, so that the parent can tell
    // it from the writer's result and skip the test.
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
      _exit(125);
    VLog4jMsgFileLogger writer(Folder("locked"), VString(kName));
    writer.Start();
    // _exit ends the child without running destructors or exit handlers. A normal return would go
    // on with the test run in a second process and clean up the temporary folder the parent still
    // uses.
    _exit(writer.IsStarted() ? 1 : 0);
  }
  int status = 0;
  // A signal can interrupt the wait before the child has ended, in which case it is simply
  // repeated.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 125) GTEST_SKIP() << "cannot become the user nobody";
  // 0 means the writer stayed stopped, 1 that it started in spite of the permissions.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::is_empty(fFolder / "locked"));
}

TEST_F(LogFiles, AFullDiskCostsLinesButNotTheWriter) {
  std::string reason;
  if (!MountSmallFileSystem("small", reason)) GTEST_SKIP() << reason;
  // The messages alone come to 2000 * 100 = 200,000 bytes, about three times the 65,536 the file
  // system holds, so the disk is sure to fill up on the way.
  constexpr int kRecords = 2000;
  {
    VLog4jMsgFileLogger writer(Folder("small"), VString(kName));
    writer.Start();
    ASSERT_TRUE(writer.IsStarted());
    const std::string text(100, 'x');
    for (int i = 0; i < kRecords; ++i) {
      fLogger.LogMessage(EML_Information, VString(text.c_str()), VString("test"));
      // Delivers the queue after each hundred records, at i = 99, 199 and so on, instead of
      // leaving all 2000 waiting for the stop.
      if (i % 100 == 99) fLogger.Flush();
    }
    writer.Stop();
  }
  // What fitted: lines numbered without gap, the last one perhaps cut.
  const std::vector<std::string> lines = ReadLines(fFolder / "small" / (std::string(kName) + "_1.txt"));
  // At least two lines are needed for one to be checked, as the loop below leaves out the last.
  ASSERT_GT(lines.size(), 1u);
  EXPECT_LT(lines.size(), static_cast<size_t>(kRecords));
  uint64_t previous = 0;
  // The last line is not parsed, since the space may have run out in the middle of it. Writing i +
  // 1 < size avoids the wrap-around that size - 1 would have on an empty list.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    Line line;
    ASSERT_TRUE(ParseLine(lines[i], line)) << lines[i];
    if (i > 0) {
      EXPECT_EQ(line.sequence, previous + 1);
    }
    previous = line.sequence;
  }
  // The logger goes on.
  Log("after");
}

// A failure can come at the start or while records are written. Either way the handler is called
// once, although three records follow, and GetFailure still gives the same error and path after
// the stop.
TEST_F(LogFiles, TheFirstFailureIsKeptAndToldOnce) {
  std::ofstream(fFolder / "a file") << "not a folder";
  struct Case {
    const char* what;
    const char* folder;
    // Done once started, before records are logged.
    std::function<void()> meanwhile;
    bool starts;
    int error;
    const char* entry;  // relative to the test's folder
  };
  // The path told is the entry that caused the failure: for "a file/logs" that is "a file", the
  // non-folder in the way, not the folder asked for. Where the writer had started, it is the log
  // file itself.
  const Case cases[] = {
      {"a folder below a file", "a file/logs", nullptr, false, ENOTDIR, "a file"},
      {"its file removed", "removed", [this] { fs::remove(fFolder / "removed" / (std::string(kName) + "_1.txt")); },
       true, ENOENT, "removed/2026-01-02_03-04-05_log_1.txt"},
      {"a full disk", "small", [this] { ASSERT_TRUE(qorv::testing::FillUp((fFolder / "small").string())); }, true, ENOSPC,
       "small/2026-01-02_03-04-05_log_1.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string reason;
    // Skipping leaves the whole test, not just this case; as "small" is the last case, the others
    // have run by then.
    if (std::string(c.folder) == "small" && !MountSmallFileSystem("small", reason)) GTEST_SKIP() << reason;
    std::vector<VLogFileFailure> told;
    VLog4jMsgFileLogger writer(Folder(c.folder), VString(kName));
    // The handler is set before Start, because the first case already fails there. It refers to
    // the local list told, which is declared before the writer and so outlives it.
    writer.SetFailureHandler([&told](const VLogFileFailure& inFailure) { told.push_back(inFailure); });
    writer.Start();
    EXPECT_EQ(writer.IsStarted(), c.starts);
    if (c.meanwhile) c.meanwhile();
    for (int i = 0; i < 3; ++i) Log("record " + std::to_string(i));
    writer.Flush();
    writer.Stop();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].fError, c.error) << std::strerror(told[0].fError);
    EXPECT_EQ(told[0].fPath, (fFolder / c.entry).string());
    VLogFileFailure kept;
    EXPECT_TRUE(writer.GetFailure(kept));
    EXPECT_EQ(kept.fError, c.error);
    EXPECT_EQ(kept.fPath, told[0].fPath);
  }
}

// ------------------------------------------------------------------ lines

TEST_F(LogFiles, LinesReadSequenceTimeSourceLevelAndMessage) {
  // Debug records are enabled at the logger, so that the missing DEBUG line is the writer's own
  // doing.
  fLogger.WithDebug(true);
  VLog4jMsgFileLogger writer(Folder(), VString(kName));
  writer.Start();
  // Both bounds are cut to whole seconds, like Line::time. A line written at 10.95 after a start
  // at 10.90 therefore compares 10 with 10 and passes.
  const std::time_t before = static_cast<std::time_t>(qorv::testing::SystemClockSeconds());
  struct Case {
    EMessageLevel level;
    const char* levelName;  // null: the writer drops it
  };
  const Case cases[] = {{EML_Information, "INFO"}, {EML_Debug, nullptr}, {EML_Warning, "WARN"},
                        {EML_Error, "ERROR"},      {EML_Fatal, "FATAL"}};
  for (const Case& c : cases) Log("level " + std::to_string(c.level), c.level);
  writer.Stop();
  const std::time_t after = static_cast<std::time_t>(qorv::testing::SystemClockSeconds());

  const std::vector<std::string> lines = ReadLines(File(1));
  size_t index = 0;
  uint64_t previous = 0;
  for (const Case& c : cases) {
    if (c.levelName == nullptr) continue;
    ASSERT_LT(index, lines.size());
    Line line;
    ASSERT_TRUE(ParseLine(lines[index], line)) << lines[index];
    EXPECT_EQ(line.level, c.levelName) << lines[index];
    EXPECT_EQ(line.source, "test") << lines[index];
    EXPECT_EQ(line.message, "level " + std::to_string(c.level) + " ()") << lines[index];
    EXPECT_GE(line.time, before) << lines[index];
    EXPECT_LE(line.time, after) << lines[index];
    if (index > 0) {
      // This also holds from INFO to WARN, with the dropped debug record between them: a record
      // the writer drops uses up no sequence number.
      EXPECT_EQ(line.sequence, previous + 1) << lines[index];
    }
    previous = line.sequence;
    ++index;
  }
  // No line may be left over, for instance one for the debug record.
  EXPECT_EQ(index, lines.size());
}

// The source is the record's, or the process's name when it has none, followed by a dot and the
// component if there is one. The message is "[number] text (attributes)", where the bracket
// appears only with an error code and the parentheses always do. An empty text leaves its two
// spaces standing, as in "[4]  ()".
TEST(VLog4jRecords, ARecordGivesItsSourceLevelAndMessageWithItsShownAttributes) {
  NamedProcess process("Product");
  struct Case {
    const char* what;
    std::function<void(VValueBag&)> fill;
    const char* source;
    EMessageLevel level;
    const char* message;
  };
  const Case cases[] = {
      {"message and source only",
       [](VValueBag& r) {
         ILoggerBagKeys::message.Set(r, "hello");
         ILoggerBagKeys::source.Set(r, "src");
       },
       "src", EML_Information, "hello ()"},
      {"no source: the process's",
       [](VValueBag& r) { ILoggerBagKeys::message.Set(r, "hello"); }, "Product", EML_Information, "hello ()"},
      {"an error code: its component and its number",
       [](VValueBag& r) {
         ILoggerBagKeys::message.Set(r, "failed");
         ILoggerBagKeys::source.Set(r, "src");
         ILoggerBagKeys::level.Set(r, EML_Error);
         ILoggerBagKeys::error_code.Set(r, static_cast<int64_t>(MakeVError(kCOMPONENT_QORV, 4)));
       },
       "src.qorv", EML_Error, "[4] failed ()"},
      {"a negative error number",
       [](VValueBag& r) {
         ILoggerBagKeys::source.Set(r, "src");
         // The component's four characters move to the source and the signed number goes in the
         // brackets, giving "src.UPQz" and "[-5]".
         ILoggerBagKeys::error_code.Set(r, static_cast<int64_t>(MakeVError(Tag("UPQz"), -5)));
       },
       "src.UPQz", EML_Information, "[-5]  ()"},
      {"the low 32 bits of the code, signed",
       [](VValueBag& r) {
         ILoggerBagKeys::source.Set(r, "src");
         // INT32_MIN + 1 is -2147483647. Read as unsigned, or together with the component's bits,
         // the number would come out differently.
         ILoggerBagKeys::error_code.Set(r, static_cast<int64_t>(MakeVError(kCOMPONENT_QORV, INT32_MIN + 1)));
       },
       "src.qorv", EML_Information, "[-2147483647]  ()"},
      {"a component given wins over the code's",
       [](VValueBag& r) {
         ILoggerBagKeys::source.Set(r, "src");
         ILoggerBagKeys::error_code.Set(r, static_cast<int64_t>(MakeVError(kCOMPONENT_QORV, 4)));
         ILoggerBagKeys::component_signature.Set(r, static_cast<int32_t>(Tag("QzUP")));
       },
       "src.QzUP", EML_Information, "[4]  ()"},
      {"a component given as 0 is none",
       [](VValueBag& r) {
         ILoggerBagKeys::source.Set(r, "src");
         ILoggerBagKeys::error_code.Set(r, static_cast<int64_t>(MakeVError(kCOMPONENT_QORV, 4)));
         // A component that is present but 0 still overrides the one in the error code, so the
         // source stays plain "src".
         ILoggerBagKeys::component_signature.Set(r, 0);
       },
       "src", EML_Information, "[4]  ()"},
      {"an empty source takes the component alone",
       [](VValueBag& r) {
         ILoggerBagKeys::source.Set(r, "");
         ILoggerBagKeys::component_signature.Set(r, static_cast<int32_t>(Tag("QzUP")));
       },
       "QzUP", EML_Information, " ()"},
      {"shown attributes in the record's order",
       [](VValueBag& r) {
         ILoggerBagKeys::source.Set(r, "src");
         // The line number is set before the file name and is shown first. Source, message and
         // level have places of their own in the line and are not repeated among the attributes.
         ILoggerBagKeys::line_number.Set(r, 12);
         ILoggerBagKeys::file_name.Set(r, "f.src");
         ILoggerBagKeys::message.Set(r, "assert");
         ILoggerBagKeys::level.Set(r, EML_Assert);
       },
       "src", EML_Assert, "assert (lineNumber=12, fileName=f.src)"},
      {"every mapped name, and an unknown key under its own",
       [](VValueBag& r) {
         // The names shown differ in part from the keys: ms_spent appears as "executionTime" and
         // user_id as "UUID". jobId has no mapping and keeps its own name.
         ILoggerBagKeys::source.Set(r, "src");
         ILoggerBagKeys::task_id.Set(r, 3);
         ILoggerBagKeys::task_name.Set(r, "t");
         ILoggerBagKeys::socket.Set(r, int64_t{9});
         ILoggerBagKeys::local_addr.Set(r, "la");
         ILoggerBagKeys::local_port.Set(r, 1);
         ILoggerBagKeys::peer_addr.Set(r, "pa");
         ILoggerBagKeys::peer_port.Set(r, 2);
         ILoggerBagKeys::ms_timeout.Set(r, 4);
         ILoggerBagKeys::count_bytes_asked.Set(r, 5);
         ILoggerBagKeys::count_bytes_sent.Set(r, 6);
         ILoggerBagKeys::count_bytes_received.Set(r, 7);
         ILoggerBagKeys::ms_spent.Set(r, 8);
         ILoggerBagKeys::dump_offset.Set(r, 10);
         ILoggerBagKeys::dump_buffer.Set(r, "db");
         ILoggerBagKeys::stack_crawl.Set(r, "a <- b");
         ILoggerBagKeys::user_id.Set(r, "u");
         ILoggerBagKeys::jobId.Set(r, "j");
       },
       "src", EML_Information,
       " (task=3, taskName=t, socket=9, localAddr=la, localPort=1, peerAddr=pa, peerPort=2, timeout=4, asked=5, "
       "sent=6, received=7, executionTime=8, offset=10, data=db, stackCrawl=a <- b, UUID=u, jobId=j)"},
      {"line feeds inside a value",
       [](VValueBag& r) {
         ILoggerBagKeys::source.Set(r, "src");
         // In an attribute's value each line feed becomes " ; ", the final one included, so
         // "one\ntwo\n" ends in "two ; ". Line feeds in the message or the source are escaped
         // instead.
         ILoggerBagKeys::stack_crawl.Set(r, "one\ntwo\n");
       },
       "src", EML_Information, " (stackCrawl=one ; two ; )"},
  };
  for (const Case& c : cases) {
    // The bag is reference counted: it is created with new and given up with Release, not deleted.
    VValueBag* record = new VValueBag;
    c.fill(*record);
    // The outputs start with values that no case expects, EML_Dump included, so an output the call
    // fails to set is noticed.
    VString source("stale");
    VString message("stale");
    EMessageLevel level = EML_Dump;
    VLog4jMsgFileLogger::GetLogInfosFromBag(record, source, level, message);
    record->Release();
    EXPECT_EQ(TextOf(source), c.source) << c.what;
    EXPECT_EQ(level, c.level) << c.what;
    EXPECT_EQ(TextOf(message), c.message) << c.what;
  }
}

TEST(VLog4jRecords, LevelNamesCoverTheEightLevelsAndReadInfoOtherwise) {
  // Indexed by the level's value, so the order here must be that of the enumeration, with EML_Dump
  // first.
  const char* const names[] = {"DUMP", "TRACE", "ASSERT", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
  for (int level = EML_Dump; level <= EML_Fatal; ++level)
    EXPECT_STREQ(VLog4jMsgFileLogger::GetMessageLevelName(static_cast<EMessageLevel>(level)), names[level]);
  for (int level : {-1, 8, 36})
    EXPECT_STREQ(VLog4jMsgFileLogger::GetMessageLevelName(static_cast<EMessageLevel>(level)), "INFO") << level;
}

TEST_F(LogFiles, AnErrorLineShowsItsComponentAndTheLowHalfOfItsCode) {
  VLog4jMsgFileLogger writer(Folder(), VString(kName));
  writer.Start();
  VErrorBase* error = new VErrorUserGenerated(MakeVError(kCOMPONENT_QORV, 4), VString("it failed"));
  fLogger.LogErrorIfNecessary(error);
  error->Release();
  writer.Stop();
  const std::vector<std::string> lines = ReadLines(File(1));
  ASSERT_EQ(lines.size(), 1u);
  Line line;
  ASSERT_TRUE(ParseLine(lines[0], line)) << lines[0];
  EXPECT_EQ(line.level, "ERROR");
  // The error brings no source of its own: the process's name stands in and the component of the
  // error code is appended.
  EXPECT_EQ(line.source, "Product.qorv");
  // The number and name of the task vary from run to run, so only their form is checked.
  EXPECT_TRUE(Pattern("^\\[4\\] it failed \\(task=-?[0-9]+, taskName=.*\\)$").Match(line.message)) << line.message;
}

// Each call of Log flushes, so no record is still queued when the writer is paused or resumed, and
// each one meets the state it was logged in.
TEST_F(LogFiles, PausedWritersAndTheWritersMaskDropRecords) {
  fLogger.WithDebug(true);
  VLog4jMsgFileLogger writer(Folder(), VString(kName));
  writer.Start();
  Log("debug", EML_Debug);
  Log("kept");
  writer.Pause();
  EXPECT_TRUE(writer.IsPaused());
  Log("while paused");
  writer.Resume();
  Log("resumed");
  writer.Stop();
  EXPECT_EQ(Messages(File(1)), (std::vector<std::string>{"kept ()", "resumed ()"}));
}

// ------------------------------------------------------------------ stopping

TEST_F(LogFiles, StoppingWritesEveryQueuedRecordAndNothingAfterwards) {
  // Held by pointer, so that the test can choose the moment of destruction and read the file after
  // it.
  VLog4jMsgFileLogger* writer = new VLog4jMsgFileLogger(Folder(), VString(kName));
  writer->Start();
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) {
    fLogger.LogMessage(EML_Information, VString(std::to_string(i).c_str()), VString("test"));
    expected.push_back(std::to_string(i) + " ()");
  }
  // No flush: the stop delivers them.
  writer->Stop();
  EXPECT_EQ(Messages(File(1)), expected);
  Log("after the stop");
  // A record logged while the writer is stopped is lost to the file for good: it is not written
  // after the restart below either, as the expected list shows.
  EXPECT_EQ(Messages(File(1)).size(), 50u);
  // Started again (going on in its file), then destroyed: the destructor
  // stops it the same way.
  writer->Start();
  fLogger.LogMessage(EML_Information, VString("last"), VString("test"));
  // "last" has not been flushed at this point, so the destructor has to deliver it before it lets
  // go of the file.
  delete writer;
  expected.push_back("last ()");
  EXPECT_EQ(Messages(File(1)), expected);
  Log("after the end");
  EXPECT_EQ(Messages(File(1)), expected);
  EXPECT_EQ(Numbers(), std::set<int>{1});
}

// ------------------------------------------------------------------ the series

TEST_F(LogFiles, AFilePast10MiBContinuesInTheNextNumber) {
  VLog4jMsgFileLogger writer(Folder(), VString(kName));
  writer.Start();
  // Exactly 10 MiB is not past it.
  Grow(File(1), 10485760);
  writer.Flush();
  // 10 MiB is 10 * 1024 * 1024 = 10,485,760 bytes. At exactly that size the file still takes "a",
  // which carries it past the limit; "b" is then the first line of file 2.
  Log("a");
  EXPECT_FALSE(fs::exists(File(2)));
  EXPECT_GT(fs::file_size(File(1)), 10485760u);
  Log("b");
  writer.Stop();
  EXPECT_EQ(Messages(File(2)), std::vector<std::string>{"b ()"});
  EXPECT_EQ(Numbers(), (std::set<int>{1, 2}));
}

TEST_F(LogFiles, TheSeriesKeepsItsNewest50Files) {
  // A series with another base name in the same folder. It must neither count towards the 50 files
  // nor be deleted.
  const std::string other = "2026-01-01_00-00-00_log";
  std::ofstream(File(1, other)) << "an earlier run\n";
  VLog4jMsgFileLogger writer(Folder(), VString(kName));
  writer.Start();
  for (int number = 1; number <= 50; ++number) {
    Log("into " + std::to_string(number));
    // One byte past the limit. The size of a sparse file counts in full, so fifty splits need
    // hardly any disk space.
    Grow(File(number), 10485761);
    // Written past the end; the next line starts the next file.
    Log("last of " + std::to_string(number));
  }
  Log("into 51");
  writer.Stop();
  // Starting file 51 removes file 51 - 50 = 1, which leaves 2 to 51, exactly 50 files.
  std::set<int> expected;
  for (int number = 2; number <= 51; ++number) expected.insert(number);
  EXPECT_EQ(Numbers(), expected);
  EXPECT_EQ(Messages(File(51)), std::vector<std::string>{"into 51 ()"});
  EXPECT_EQ(Numbers(other), std::set<int>{1});
}

TEST_F(LogFiles, ASeriesStartedAgainGoesOnWithItsFiles) {
  for (int number : {1, 2, 3, 5}) std::ofstream(File(number)) << "earlier " << number << "\n";
  VLog4jMsgFileLogger writer(Folder(), VString(kName));
  writer.Start();
  // Set after Start, because starting a writer sets the limit to 50.
  writer.SetLogMaxNumberToKeep(2);
  EXPECT_EQ(writer.GetLogMaxNumberToKeep(), 2);
  // Appends to 3, the last of the numbers that follow each other, then
  // splits into 4 (made), 5 (emptied) and 6.
  for (int number : {3, 4, 5}) {
    Log("into " + std::to_string(number));
    Grow(File(number), 10485761);
    Log("last of " + std::to_string(number));
  }
  // The split into 4 deletes 2, the one into 5 deletes 3 and the one into 6 deletes 4. File 1 is
  // never two below a file being started, so it remains and three files are left despite the limit
  // of 2.
  Log("into 6");
  writer.Stop();
  // Each split deleted the file two numbers below the one it started.
  EXPECT_EQ(Numbers(), (std::set<int>{1, 5, 6}));
  EXPECT_EQ(Messages(File(1)), std::vector<std::string>{"unreadable: earlier 1"});
  // 5 emptied, then grown past 10 MiB before its last line.
  const std::vector<std::string> five = Messages(File(5));
  ASSERT_EQ(five.size(), 2u);
  EXPECT_EQ(five[0], "into 5 ()");
  // The growth left a stretch of NUL bytes between the first line's end and this one, and they
  // count as the start of the line. It therefore does not parse, and Messages returns the raw text
  // with its mark; only the end can be compared.
  EXPECT_TRUE(five[1].ends_with(" INFO - last of 5 ()"));
  EXPECT_EQ(Messages(File(6)), std::vector<std::string>{"into 6 ()"});
}

// ------------------------------------------------------------------ tasks

TEST_F(LogFiles, SequenceNumbersHaveNoGapsUnderFourWritingTasks) {
  constexpr int kTasks = 4;
  constexpr int kEach = 500;
  VLog4jMsgFileLogger writer(Folder(), VString(kName));
  writer.Start();
  // The tasks write to one logger at the same time, and any of them may flush while the others
  // log.
  qorv::testing::RunOnTasks(kTasks, [this](int inIndex) {
    for (int i = 0; i < kEach; ++i) {
      fLogger.LogMessage(EML_Information, VString((std::to_string(inIndex) + ":" + std::to_string(i)).c_str()),
                         VString("task"));
      // Often enough that the ring never drops a record.
      if (i % 50 == 49) fLogger.Flush();
    }
  });
  writer.Stop();
  const std::vector<std::string> lines = ReadLines(File(1));
  // 4 * 500 = 2000 lines: not one record is lost.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kTasks * kEach));
  // The number expected next from each task. Lines of different tasks may mix in any order, but
  // within a task none may be missing, doubled or out of turn.
  std::vector<int> nextOfTask(kTasks, 0);
  uint64_t previous = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    Line line;
    ASSERT_TRUE(ParseLine(lines[i], line)) << lines[i];
    if (i > 0) {
      ASSERT_EQ(line.sequence, previous + 1) << lines[i];
    }
    previous = line.sequence;
    // Each task's records in its order.
    const int task = std::stoi(line.message);
    ASSERT_EQ(line.message, std::to_string(task) + ":" + std::to_string(nextOfTask[task]) + " ()");
    ++nextOfTask[task];
  }
}

}  // namespace

namespace {

// Appends the UTF-16 units one by one instead of converting a text, so that lone surrogates and
// NULs can be put into a record.
VString Units(std::u16string_view inUnits) {
  VString text;
  for (const char16_t unit : inUnits) text.AppendUniChar(unit);
  return text;
}

// The units a line's text stands for: its escapes undone, the rest UTF-8.
std::u16string ReadBack(const std::string& inText) {
  // Plain bytes are collected and decoded together, because one character can take several bytes
  // in UTF-8.
  std::string bytes;
  std::u16string units;
  // Has to run before a unit from an escape is added, and once more at the end; otherwise the text
  // before an escape would land after it or be lost.
  auto flush = [&] {
    VString decoded;
    decoded.FromBlock(bytes.data(), bytes.size(), VTC_UTF_8);
    units.append(reinterpret_cast<const char16_t*>(decoded.GetCPointer()), static_cast<size_t>(decoded.GetLength()));
    bytes.clear();
  };
  for (size_t i = 0; i < inText.size(); ++i) {
    // A backslash at the very end has nothing to escape and is taken as it is.
    if (inText[i] != '\\' || i + 1 == inText.size()) {
      bytes.push_back(inText[i]);
      continue;
    }
    flush();
    const char kind = inText[++i];
    switch (kind) {
      case 'n': units.push_back(u'\n'); break;
      case 'r': units.push_back(u'\r'); break;
      case '0': units.push_back(u'\0'); break;
      case 'x':
        // The two hex digits are a byte that was not valid UTF-8, held in the record as 0xDC00
        // plus the byte: "\xE9" gives 0xDC00 + 0xE9 = 0xDCE9. Skipping two characters leaves i on
        // the last digit, and the loop then steps past it.
        units.push_back(static_cast<char16_t>(0xDC00 + std::stoi(inText.substr(i + 1, 2), nullptr, 16)));
        i += 2;
        break;
      case 'u':
        units.push_back(static_cast<char16_t>(std::stoi(inText.substr(i + 1, 4), nullptr, 16)));
        i += 4;
        break;
      // Covers the doubled backslash, which stands for a single one.
      default: units.push_back(static_cast<char16_t>(kind)); break;
    }
  }
  flush();
  return units;
}

}  // namespace

TEST_F(LogFiles, EveryRecordIsOneLineOfValidUTF8WhateverItsTexts) {
  struct Case {
    const char* what;
    std::u16string source;
    std::u16string message;
    std::string key;  // of one more attribute, shown; empty for none
    std::u16string value;
    const char* line;  // after the sequence number and the time
  };
  // The suffix s on the first message keeps the text after its NUL, where a plain literal would
  // end. The literal with 0x9B is split in two because the "1" after it would otherwise be read as
  // another hex digit.
  const Case cases[] = {
      {"line ends and a NUL in the message", u"s", u"a\nb\rc\0d"s, "", u"", "[s] INFO - a\\nb\\rc\\0d ()"},
      {"a line feed in the source", u"s\nt", u"m", "", u"", "[s\\nt] INFO - m ()"},
      {"line ends in a key and its value", u"s", u"m", "k\ny\r", u"x\ry\nz", "[s] INFO - m (k\\ny\\r=x\\ry ; z)"},
      {"a byte of a file name that is not UTF-8", u"s", u"Caf\xDCE9.app", "", u"", "[s] INFO - Caf\\xE9.app ()"},
      {"lone surrogates", u"s", u"a\xD800\x62\xDC00", "", u"", "[s] INFO - a\\uD800b\\uDC00 ()"},
      {"a pair of surrogates and accents", u"s\xE9", u"\xD83D\xDE00 caf\xE9", "", u"",
       "[s\xC3\xA9] INFO - \xF0\x9F\x98\x80 caf\xC3\xA9 ()"},
      {"backslashes that look like escapes", u"s\\n", u"\\n\n\\xE9\xDCE9\\uD800\\\\", "", u"",
       "[s\\\\n] INFO - \\\\n\\n\\\\xE9\\xE9\\\\uD800\\\\\\\\ ()"},
      {"a backslash in a key and its value", u"s", u"m", "k\\", u"\\r", "[s] INFO - m (k\\\\=\\\\r)"},
      {"terminal escapes: a window title, clearing, the cursor up", u"s", u"\x1B]0;owned\x07\x1B[2J\x1B[1A", "", u"",
       "[s] INFO - \\u001B]0;owned\\u0007\\u001B[2J\\u001B[1A ()"},
      {"a vertical tab, a form feed and the separators", u"s", u"a\vb\fc\x1C\x1D\x1E\x1F", "", u"",
       "[s] INFO - a\\u000Bb\\u000Cc\\u001C\\u001D\\u001E\\u001F ()"},
      {"a tab stays a tab", u"s", u"a\tb", "", u"", "[s] INFO - a\tb ()"},
      {"DEL and the second set of controls", u"s", u"a\x7F\x85\x9B" u"1m", "", u"",
       "[s] INFO - a\\u007F\\u0085\\u009B1m ()"},
      {"line and paragraph separators", u"s", u"a\u2028Update successful\u2029c", "", u"",
       "[s] INFO - a\\u2028Update successful\\u2029c ()"},
      {"controls in the source", u"s\x0B\x85", u"m", "", u"", "[s\\u000B\\u0085] INFO - m ()"},
      {"controls in a key and its value", u"s", u"m", "k\x1B", u"v\u2028\x0Cw", "[s] INFO - m (k\\u001B=v\\u2028\\u000Cw)"},
  };
  VLog4jMsgFileLogger writer(Folder(), VString(kName));
  writer.Start();
  for (const Case& c : cases) {
    VValueBag* record = new VValueBag;
    ILoggerBagKeys::source.Set(*record, Units(c.source));
    ILoggerBagKeys::message.Set(*record, Units(c.message));
    // The key is passed as bytes with their length, so that line ends, controls and backslashes
    // get into it as they stand.
    if (!c.key.empty()) record->SetAttribute(StPackedDictionaryKey(c.key.data(), c.key.size()), Units(c.value));
    fLogger.LogBag(record);
    record->Release();
  }
  fLogger.Flush();
  writer.Stop();
  std::ifstream stream(File(1), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  // Lone surrogates have no valid UTF-8 form, so this fails if one is written out without an
  // escape.
  EXPECT_TRUE(qorv::testing::IsValidUTF8(text)) << text;
  const std::vector<std::string> lines = ReadLines(File(1));
  // The loop below pairs line i with case i, which only works if each record gave exactly one
  // line.
  ASSERT_EQ(lines.size(), std::size(cases)) << text;
  // One line a record for a reader that splits wherever any line boundary
  // stands, too.
  EXPECT_EQ(qorv::testing::SplitLinesEverywhere(text), lines);
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    // The first " [" opens the source, since neither the sequence number nor the time contains a
    // bracket. The comparison begins one character later, at the bracket, and so leaves out the
    // two parts that vary.
    const size_t source = lines[i].find(" [");
    ASSERT_NE(source, std::string::npos) << lines[i];
    EXPECT_EQ(lines[i].substr(source + 1), cases[i].line);
    // The source and the message read back to the record's texts.
    const size_t end = lines[i].find("] ", source);
    const size_t message = lines[i].find(" - ", end);
    ASSERT_NE(message, std::string::npos) << lines[i];
    // The offset 2 skips the space and the bracket. Reading back shows that the escaping loses
    // nothing: a real line feed and a backslash followed by "n" stay distinct.
    EXPECT_TRUE(ReadBack(lines[i].substr(source + 2, end - source - 2)) == cases[i].source);
    const std::string written = lines[i].substr(message + 3);
    // Without attributes the message is followed by " ()", the three characters cut off here.
    // Cases with an attribute are not read back; a line feed in a value turns into " ; ", which
    // cannot be told from the same characters in the text.
    if (cases[i].key.empty()) {
      EXPECT_TRUE(ReadBack(written.substr(0, written.size() - 3)) == cases[i].message);
    }
  }
}
