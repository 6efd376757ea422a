// What a run as root that a user started tells of the bundles it is given,
// and which bundle it installs over which, played by real processes: B
// asks through a process of root's, as sudo starts the run; C keeps its
// home out of B's reach. What B cannot reach is told as that alone, the
// same whatever lies there; over an application it installs only a version
// of that application that is not older. Root's own service and a user's
// own run install as they always did.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/files/OtherUserTestSupport.h"
#include "tests/updater/RootRunFixture.h"

namespace qorv {
namespace {

using qorv::testing::kB;
using qorv::testing::kRoot;
using qorv::testing::kUserB;
using qorv::testing::kUserC;
using qorv::testing::ReadFile;
using qorv::testing::RunOptions;
using qorv::testing::RunResult;
using qorv::testing::UpdaterRootRun;
using qorv::testing::UpdaterTest;

using Information = std::map<std::string, std::string>;

// The bundle's Contents/Info.plist holds exactly these strings.
void WriteInformation(const std::string& inBundle, const Information& inStrings) {
  std::ofstream plist(inBundle + "/Contents/Info.plist", std::ios::trunc);
  plist << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
  for (const auto& [key, value] : inStrings) plist << "<key>" << key << "</key><string>" << value << "</string>";
  plist << "</dict></plist>\n";
}

// The path and the entry, the folder and everything in it, the user's.
void Own(const std::string& inPath, uid_t inUser) {
  std::error_code error;
  if (std::filesystem::is_directory(inPath, error)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(inPath))
      ASSERT_EQ(lchown(entry.path().c_str(), inUser, inUser), 0) << entry.path();
  }
  ASSERT_EQ(lchown(inPath.c_str(), inUser, inUser), 0) << inPath;
}

// The lines of a text that hold "ERROR", each with the path given replaced
// by "<path>", without the task that raised it.
std::vector<std::string> ErrorLines(const std::string& inText, const std::string& inPath) {
  std::vector<std::string> lines;
  std::istringstream text(inText);
  std::string line;
  while (std::getline(text, line)) {
    if (line.find("ERROR") == std::string::npos) continue;
    if (const size_t task = line.find(" (task="); task != std::string::npos) line.erase(task);
    for (size_t at = line.find(inPath); at != std::string::npos; at = line.find(inPath, at))
      line.replace(at, inPath.size(), "<path>");
    lines.push_back(line);
  }
  return lines;
}

// A path given as either bundle where B, who asked for the run, cannot look:
// in C's home, which only C may enter (also through a link of root's that
// leads there), or a folder of C's that only C may enter in a folder B may
// search. B is told the same words whatever lies there: in C's home, that
// B cannot reach the path, never who owns what is there; of C's folder,
// whose it is (B may see that), never what it holds.
// Nothing root read there (that it holds no information, the program its
// information names) reaches the words or the log; nothing changes.
TEST_F(UpdaterRootRun, WhatTheAskerCannotLookIntoIsToldTheSameWhateverLiesThere) {
  std::string reason;
  if (!qorv::testing::NobodyCanReach(fTemp, reason)) GTEST_SKIP() << reason;
  enum class There { kNothing, kFile, kEmptyFolder, kFolderWithoutInformation, kBundleWithoutItsProgram, kBundle };
  struct Case {
    const char* fName;
    bool fInCsHome;  // else C's own folder, in a folder B may search
    There fThere;
    // Given as a link of root's, in a folder of root's B may search, to
    // the place: root follows it, B could not.
    bool fThroughLink = false;
  };
  const Case cases[] = {
      {"in C's home: nothing", true, There::kNothing},
      {"in C's home: a file", true, There::kFile},
      {"in C's home: a folder without Contents/Info.plist", true, There::kFolderWithoutInformation},
      {"in C's home: a bundle whose program is missing", true, There::kBundleWithoutItsProgram},
      {"in C's home: a whole bundle of C's", true, There::kBundle},
      {"in C's home through a link of root's: nothing", true, There::kNothing, true},
      {"in C's home through a link of root's: a folder without Contents/Info.plist", true,
       There::kFolderWithoutInformation, true},
      {"in C's home through a link of root's: a bundle whose program is missing", true,
       There::kBundleWithoutItsProgram, true},
      {"in C's home through a link of root's: a whole bundle of C's", true, There::kBundle, true},
      {"C's folder: empty", false, There::kEmptyFolder},
      {"C's folder: without Contents/Info.plist", false, There::kFolderWithoutInformation},
      {"C's folder: a bundle whose program is missing", false, There::kBundleWithoutItsProgram},
      {"C's folder: a whole bundle", false, There::kBundle},
  };
  const std::string b = std::to_string(kUserB);
  const std::string c = std::to_string(kUserC);
  for (const bool outdated : {true, false}) {
    // The words of the first case of each place, which every other one gives.
    std::map<bool, std::vector<std::string>> first;
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(outdated ? "the outdated path, " : "the up-to-date path, ") + k.fName);
      Remake("App.app");
      for (const char* folder : {"b", "c", "errors", "shared"}) std::filesystem::remove_all(fTemp / folder);
      std::filesystem::create_directories(fTemp / "b");
      Own(fTemp / "b", kUserB);
      const std::string path = fTemp / "c/App.app";
      std::filesystem::create_directories(fTemp / "c");
      if (k.fThere == There::kFile) std::ofstream(path) << "not a bundle\n";
      if (k.fThere == There::kEmptyFolder) std::filesystem::create_directories(path);
      if (k.fThere == There::kFolderWithoutInformation) std::filesystem::create_directories(path + "/Contents/MacOS");
      if (k.fThere == There::kBundleWithoutItsProgram || k.fThere == There::kBundle)
        qorv::testing::MakeSampleBundle(path, "3");
      if (k.fThere == There::kBundleWithoutItsProgram)
        WriteInformation(path, {{"CFBundleExecutable", "hidden-program"}, {"CFBundleShortVersionString", "3"}});
      const std::string closed = k.fInCsHome ? fTemp / "c" : path;
      Own(closed, kUserC);
      ASSERT_EQ(chmod(closed.c_str(), 0700), 0);
      std::string given = path;
      if (k.fThroughLink) {
        given = fTemp / "shared/App.app";
        std::filesystem::create_directories(fTemp / "shared");
        std::filesystem::create_symlink(path, given);
      }
      (outdated ? fInstalled : fUpToDate) = given;
      fOld = qorv::testing::DescribeTree(fInstalled);
      fNew = qorv::testing::DescribeTree(fUpToDate);
      const auto run = RunAskedForByB({"--log-dir", fTemp / "b/logs", "--caller-log", "1"});
      const std::string log = LogText("b/logs");
      ASSERT_TRUE(run.fExit) << ErrorOutput() << log;
      EXPECT_EQ(*run.fExit, 2) << log;
      EXPECT_FALSE(run.fWaited) << log;
      if (k.fInCsHome) {
        EXPECT_NE(log.find("ERROR - " + given + " cannot be reached by user " + b +
                           ", who started this run as root: a folder above it may not be searched by that user, and "
                           "such a run touches only what that user may reach."),
                  std::string::npos)
            << log;
      }
      // Nothing root saw where B cannot look; C only as the owner of what
      // B may see.
      for (const std::string& text : {log, ErrorOutput()}) {
        EXPECT_EQ(text.find("hidden-program"), std::string::npos) << text;
        EXPECT_EQ(text.find("Info.plist"), std::string::npos) << text;
        if (k.fInCsHome) {
          EXPECT_EQ(text.find(" " + c), std::string::npos) << text;
        }
      }
      if (!k.fInCsHome) {
        EXPECT_NE(log.find(" " + c), std::string::npos) << log;
      }
      const std::vector<std::string> told = ErrorLines(log, given);
      first.emplace(k.fInCsHome, told);
      EXPECT_EQ(told, first.at(k.fInCsHome));
      EXPECT_EQ(qorv::testing::TreeDifferences(fNew, qorv::testing::DescribeTree(fUpToDate)), qorv::testing::kSame);
      EXPECT_EQ(qorv::testing::TreeDifferences(fOld, qorv::testing::DescribeTree(fInstalled)), qorv::testing::kSame);
    }
  }
}

// Which application each bundle is, and its version, as the cases of the
// same-application rule give them.
struct SameApplicationCase {
  const char* fName;
  Information fInstalled;
  Information fUpToDate;
  // What a run B asked for says, before the wait; nullptr: it installs.
  const char* fRefusal;
};

const Information kApp1 = {{"CFBundleIdentifier", "org.example.app"}, {"CFBundleShortVersionString", "1.0"}};
const Information kApp2 = {{"CFBundleIdentifier", "org.example.app"}, {"CFBundleShortVersionString", "2.0"}};

const SameApplicationCase kSameApplicationCases[] = {
    {"a newer version", kApp1, kApp2, nullptr},
    {"the same version", kApp2, kApp2, nullptr},
    {"another identifier",
     kApp1,
     {{"CFBundleIdentifier", "org.example.other"}, {"CFBundleShortVersionString", "2.0"}},
     "is not the application <installed> (CFBundleIdentifier \"org.example.other\" instead of \"org.example.app\")"},
    {"no identifier where the installed one has one",
     kApp1,
     {{"CFBundleShortVersionString", "2.0"}},
     "is not the application <installed> (CFBundleIdentifier none instead of \"org.example.app\")"},
    {"another program where the installed one has no identifier",
     {{"CFBundleShortVersionString", "1.0"}},
     {{"CFBundleExecutable", "other"}, {"CFBundleShortVersionString", "2.0"}},
     "is not the application <installed> (CFBundleExecutable \"other\" instead of \"sample\")"},
    {"another name where the installed one has no identifier",
     {{"CFBundleName", "App"}, {"CFBundleShortVersionString", "1.0"}},
     {{"CFBundleName", "Other"}, {"CFBundleShortVersionString", "2.0"}},
     "is not the application <installed> (CFBundleName \"Other\" instead of \"App\")"},
    {"an identifier where the installed one has none, the same program and name",
     {{"CFBundleName", "App"}, {"CFBundleShortVersionString", "1.0"}},
     {{"CFBundleName", "App"}, {"CFBundleIdentifier", "org.example.app"}, {"CFBundleShortVersionString", "2.0"}},
     nullptr},
    {"an older version",
     kApp2,
     kApp1,
     "is an older version of <installed> (CFBundleShortVersionString 1.0, the installed one 2.0)"},
    {"1.9 over 1.10",
     {{"CFBundleIdentifier", "org.example.app"}, {"CFBundleShortVersionString", "1.10"}},
     {{"CFBundleIdentifier", "org.example.app"}, {"CFBundleShortVersionString", "1.9"}},
     "is an older version of <installed> (CFBundleShortVersionString 1.9, the installed one 1.10)"},
    {"1.10 over 1.9",
     {{"CFBundleIdentifier", "org.example.app"}, {"CFBundleShortVersionString", "1.9"}},
     {{"CFBundleIdentifier", "org.example.app"}, {"CFBundleShortVersionString", "1.10"}},
     nullptr},
    {"an older build with a newer short version",
     {{"CFBundleIdentifier", "org.example.app"}, {"CFBundleVersion", "200"}, {"CFBundleShortVersionString", "2.0"}},
     {{"CFBundleIdentifier", "org.example.app"}, {"CFBundleVersion", "100"}, {"CFBundleShortVersionString", "3.0"}},
     "is an older version of <installed> (CFBundleVersion 100, the installed one 200)"},
    // A build key no dotted number begins carries no version: the next
    // key tells.
    {"an older short version where the builds are no numbers",
     {{"CFBundleIdentifier", "org.example.app"}, {"CFBundleVersion", "build-200"}, {"CFBundleShortVersionString", "2.0"}},
     {{"CFBundleIdentifier", "org.example.app"}, {"CFBundleVersion", "build-100"}, {"CFBundleShortVersionString", "1.0"}},
     "is an older version of <installed> (CFBundleShortVersionString 1.0, the installed one 2.0)"},
    {"no version where the installed one has one", kApp2, {{"CFBundleIdentifier", "org.example.app"}}, nullptr},
    // The updater's own bundle, as installed (its information is the
    // updater's): a sudo rule names its program for every user.
    {"another application over the updater's own bundle",
     {},
     kApp2,
     "is not the application <installed> (CFBundleExecutable \"sample\" instead of \"updater\")"},
};

// The bundles of a case, as fInstalled and fUpToDate: the sample
// application with the case's information (the updater's own where the
// case gives the installed one none), its program named by it.
void MakeCaseBundles(const SameApplicationCase& inCase, const std::string& inInstalled, const std::string& inUpToDate,
                     const std::string& inUpdaterApp) {
  for (const auto& [path, strings] : {std::pair{inInstalled, inCase.fInstalled}, {inUpToDate, inCase.fUpToDate}}) {
    std::filesystem::remove_all(path);
    Information information = strings;
    if (information.empty()) {
      qorv::testing::MakeSampleBundle(path, "1", "updater");
      std::filesystem::copy_file(inUpdaterApp + "/Contents/Info.plist", path + "/Contents/Info.plist",
                                 std::filesystem::copy_options::overwrite_existing);
      continue;
    }
    information.emplace("CFBundleExecutable", "sample");
    qorv::testing::MakeSampleBundle(path, information.count("CFBundleShortVersionString") != 0
                                              ? information["CFBundleShortVersionString"]
                                              : std::string("0"),
                                    information["CFBundleExecutable"]);
    WriteInformation(path, information);
  }
}

std::string Expected(const char* inRefusal, const std::string& inInstalled) {
  std::string text = inRefusal;
  const size_t at = text.find("<installed>");
  return text.replace(at, 11, inInstalled);
}

// A run B asked for installs over an application of root's only a version
// of that application that is not older: another application (the updater's
// own installed bundle included) or an older version is refused before the
// wait, saying which, and nothing changes. Root's own service installs each
// as it always did.
TEST_F(UpdaterRootRun, ARunAUserStartedInstallsOnlyTheSameApplicationNeverAnOlderOne) {
  std::string reason;
  if (!qorv::testing::NobodyCanReach(fTemp, reason)) GTEST_SKIP() << reason;
  const std::string b = std::to_string(kUserB);
  for (const bool bAsks : {true, false}) {
    for (const SameApplicationCase& k : kSameApplicationCases) {
      SCOPED_TRACE(std::string(bAsks ? "B through sudo: " : "root's service: ") + k.fName);
      Remake("App.app");
      std::filesystem::remove_all(fTemp / "b");
      std::filesystem::create_directories(fTemp / "b");
      Own(fTemp / "b", kUserB);
      MakeCaseBundles(k, fInstalled, fUpToDate, fUpdaterApp);
      fOld = qorv::testing::DescribeTree(fInstalled);
      fNew = qorv::testing::DescribeTree(fUpToDate);
      const std::string logs = bAsks ? "b/logs" : "logs";
      std::optional<int> exit;
      bool waited = false;
      if (bAsks) {
        const auto run = RunAskedForByB({"--log-dir", fTemp / logs, "--caller-log", "1"});
        exit = run.fExit;
        waited = run.fWaited;
      } else {
        const RunResult run = RunAsRoot({"--log-dir", fTemp / logs, "--caller-log", "1", "--pid=-1"},
                                        {{"LANG", "C.UTF-8"}}, "/");
        exit = run.fExit;
        waited = run.fOutput.find("waitquit,-1") != std::string::npos;
      }
      const std::string log = LogText(logs);
      ASSERT_TRUE(exit) << ErrorOutput() << log;
      if (!bAsks || k.fRefusal == nullptr) {
        EXPECT_EQ(*exit, 0) << ErrorOutput() << log;
        EXPECT_TRUE(waited) << log;
        EXPECT_EQ(qorv::testing::TreeDifferences(fNew, qorv::testing::DescribeTree(fInstalled)),
                  qorv::testing::kSame)
            << log;
        continue;
      }
      EXPECT_EQ(*exit, 2) << log;
      EXPECT_FALSE(waited) << log;
      const std::string words = fUpToDate + " " + Expected(k.fRefusal, fInstalled) + ": a run as root that user " + b +
                                " started installs over an application only a version of that application that is "
                                "not older.";
      EXPECT_NE(log.find("ERROR - " + words), std::string::npos) << words << "\n" << log;
      ExpectNothingChanged();
    }
  }
}

// A user's own run (not root) installs each bundle as it always did: what
// it replaces is its own to replace whatever it holds.
TEST_F(UpdaterTest, AUsersOwnRunInstallsAnyBundleItMayAsBefore) {
  chmod(fTemp.Path().c_str(), 0755);
  std::string reason;
  const std::string updaterApp = fUpdaterApp;
  if (!UseUpdaterForNobody(reason)) GTEST_SKIP() << reason;
  for (const SameApplicationCase& k : kSameApplicationCases) {
    SCOPED_TRACE(k.fName);
    Remake("App.app");
    MakeCaseBundles(k, fInstalled, fUpToDate, updaterApp);
    std::filesystem::create_directories(fTemp / "logs");
    std::filesystem::create_directories(fTemp / "data");
    for (const char* folder : {"Applications", "Downloads", "logs", "data"}) Own(fTemp / folder, 65534);
    fOld = qorv::testing::DescribeTree(fInstalled);
    fNew = qorv::testing::DescribeTree(fUpToDate);
    RunOptions options;
    options.fAsNobody = true;
    const RunResult run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"}, true, options);
    if (run.fError.find("setpriv") != std::string::npos) GTEST_SKIP() << run.fError;
    EXPECT_EQ(run.fExit, 0) << run.fError << LogText();
    EXPECT_EQ(qorv::testing::TreeDifferences(fNew, qorv::testing::DescribeTree(fInstalled)), qorv::testing::kSame)
        << LogText();
  }
}

}  // namespace
}  // namespace qorv
