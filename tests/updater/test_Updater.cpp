// The updater end to end: the built Updater.app run on bundles of the
// sample application in a temporary folder, as an application runs it,
// with the faults made for real (an unreadable file as the user nobody, a
// full disk, a program that cannot start, a killed updater).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/updater/UpdaterFixture.h"

namespace qorv {
namespace {

using qorv::testing::DescribeTree;
using qorv::testing::EntryState;
using qorv::testing::Exists;
using qorv::testing::kNoSleepNotices;
using qorv::testing::kSame;
using qorv::testing::MakeSampleBundle;
using qorv::testing::Names;
using qorv::testing::ReadFile;
using qorv::testing::RunOptions;
using qorv::testing::RunProgram;
using qorv::testing::RunResult;
using qorv::testing::TempFolder;
using qorv::testing::TreeDifferences;
using qorv::testing::UpdaterProgram;
using qorv::testing::UpdaterTest;
using qorv::testing::WaitForText;
using Tree = qorv::testing::Tree;

// Whether the text has the form: '#' a digit, '_' itself, anything else
// the same character.
bool HasForm(const std::string& inText, const std::string& inForm) {
  if (inText.size() != inForm.size()) return false;
  for (size_t i = 0; i < inText.size(); ++i) {
    if (inForm[i] == '#' ? !std::isdigit(static_cast<unsigned char>(inText[i])) : inText[i] != inForm[i]) return false;
  }
  return true;
}

// "0:<group>:<groups>" of a caller this process (root) starts: a run as
// root restarts the application as root when its caller was root.
std::string CallersIdentity() {
  std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
  groups.resize(static_cast<size_t>(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
  std::string text = std::to_string(getuid()) + ":" + std::to_string(getgid()) + ":";
  for (size_t i = 0; i < groups.size(); ++i) text += (i > 0 ? "," : "") + std::to_string(groups[i]);
  return text;
}

TEST_F(UpdaterTest, UpdatesAndRestartsAsAnApplicationAsks) {
  fTemp.Write("link.RiRere", "server");
  // Version 1 runs and quits during the wait: once the run has told its
  // caller that it waits, whatever time the run took to start.
  qorv::testing::BackgroundProgram caller({fInstalled + "/Contents/MacOS/sample"},
                                          {{"SAMPLE_APP_LIFETIME_MS", std::to_string(qorv::testing::kPatienceMs)}});
  ASSERT_TRUE(WaitForText(fTemp / "Applications/sample-app-record.txt", "version 1 "));
  pid_t updater = -1;
  RunOptions options;
  options.fPid = &updater;
  options.fUntilOutput = "waitquit,-1\n";
  options.fDetach = true;
  RunResult run = Update({"--pid", std::to_string(caller.Pid()), "--log-dir", fTemp / "logs", "--caller-log", "1",
                          "--restart-params", fTemp / "link.RiRere", "--restart-headless"},
                         true, options);
  ASSERT_GT(updater, 0);
  kill(caller.Pid(), SIGTERM);
  caller.Wait();
  int status = 0;
  ASSERT_EQ(waitpid(updater, &status, 0), updater);
  run.fExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  EXPECT_EQ(run.fExit, 0) << run.fError << LogText();
  EXPECT_EQ(run.fOutput, "waitquit,-1\n");
  EXPECT_EQ(run.fError, "");

  EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame);
  EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fUpToDate)), kSame);
  // The old bundle is in the trash, whole, under its aside name.
  EXPECT_EQ(Trashed(), std::vector<std::string>{"App_old0001.app"});
  EXPECT_EQ(TreeDifferences(fOld, DescribeTree(fTemp / "data/Trash/files/App_old0001.app")), kSame);
  EXPECT_EQ(Names(fTemp / "Applications"), (std::set<std::string>{"App.app", "sample-app-record.txt"}));
  // Version 2 ran with the restart parameters and --headless.
  ASSERT_TRUE(WaitForText(fTemp / "Applications/sample-app-record.txt", "version 2 "));
  const std::string record = Record();
  EXPECT_EQ(record.substr(record.rfind(" arguments")), " arguments 2\n  " + fTemp / "link.RiRere" + "\n  --headless\n");

  const std::vector<std::string> expected = {
      "INFO - Waiting for external process to quit ()",
      "INFO - Waiting for process " + std::to_string(caller.Pid()) + " to quit ()",
      "INFO - Process " + std::to_string(caller.Pid()) + " has quit. Proceeding. ()",
      "INFO - Proceeding with up-to-date application install... ()",
      "INFO - Installed " + fUpToDate + " at " + fInstalled + "; the outdated application is now " +
          fTemp / "Applications/App_old0001.app ()",
      "INFO - Proceeding with up-to-date application restart... ()",
      "INFO - Restarting installed application (open -a \"" + fInstalled + "\" --args \"" + fTemp / "link.RiRere" +
          "\" --headless)... ()",
      "INFO - The application restarts as root (" + CallersIdentity() +
          ") in the run's own environment, at / with umask 022 ()",
      "INFO - Updated application restarted, returned 0 ()",
      "INFO - Up-to-date application restarted ()",
      "INFO - Moved " + fTemp / "Applications/App_old0001.app" +
          " to the trash: " + fTemp / "data/Trash/files/App_old0001.app ()",
  };
  std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), expected.size() + 3) << LogText();
  EXPECT_EQ(lines[0].rfind(kNoSleepNotices, 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("INFO - Updater starting - ", 0), 0u) << lines[1];
  EXPECT_EQ(lines.back().rfind("INFO - Update successful - ", 0), 0u) << lines.back();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end() - 1), expected);
}

// The sample application a run restarted still runs, from the install
// folder, after the updater has ended: the fixture makes nothing anew, and
// removes nothing, until it has ended.
TEST_F(UpdaterTest, TheBundlesAreMadeAnewOnlyOnceTheRestartedApplicationHasEnded) {
  RunOptions options;
  options.fEnvironment.emplace("SAMPLE_APP_LIFETIME_MS", "1500");
  const RunResult run = Update({"--pid=-1"}, true, options);
  ASSERT_EQ(run.fExit, 0) << run.fError;
  Remake("App.app");
  EXPECT_EQ(qorv::testing::ProgramsRunningFrom(fTemp.Path()), std::vector<pid_t>{});
}

TEST_F(UpdaterTest, LogLinesAreNumberedAndTimed) {
  const RunResult run = Update({"--pid=-1", "--log-dir", fTemp / "logs/deeper"});
  EXPECT_EQ(run.fExit, 0) << run.fError;
  EXPECT_EQ(run.fOutput, "");
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(fTemp / "logs/deeper"))
    files.push_back(entry.path().filename().string());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(HasForm(files[0], "####-##-##_##-##-##_log_1.txt")) << files[0];
  const std::string text = ReadFile(fTemp / ("logs/deeper/" + files[0]));
  std::istringstream lines(text);
  std::string line;
  unsigned long previous = 0;
  // "<number> <UTC time> [Updater.QzUP] INFO - <message> ()", after the
  // warning that there are no sleep notices.
  for (bool first = true; std::getline(lines, line); first = false) {
    SCOPED_TRACE(line);
    const size_t space = line.find(' ');
    ASSERT_NE(space, std::string::npos);
    const unsigned long number = std::stoul(line.substr(0, space));
    EXPECT_GT(number, previous);
    previous = number;
    EXPECT_TRUE(HasForm(line.substr(space + 1, 24), "####-##-##T##:##:##.### "));
    if (first) {
      EXPECT_EQ(line.substr(space + 25), "[Updater.qorv] " + kNoSleepNotices + " ()");
      continue;
    }
    EXPECT_EQ(line.substr(space + 25, 22), "[Updater.QzUP] INFO - ");
    EXPECT_EQ(line.substr(line.size() - 3), " ()");
  }
  EXPECT_NE(text.find("INFO - Skipping process wait (negative pid) ()"), std::string::npos);
}

// Without a system bus there are no sleep notices: the log says so once, as
// a warning in the user's language, before the run's first line, and the
// update goes on; a successful run logs no error.
TEST_F(UpdaterTest, WithoutSleepNoticesTheLogWarnsOnceAndTheUpdateGoesOn) {
  struct Case {
    const char* fLanguage;
    std::map<std::string, std::string> fEnvironment;
    const char* fWarning;
  };
  const Case cases[] = {
      {"English", {{"LANGUAGE", "en"}}, "Sleep and wake notices cannot be received: the system bus is not available."},
      {"French",
       {{"LANGUAGE", "fr"}, {"LANG", "fr_FR.UTF-8"}, {"LC_ALL", "fr_FR.UTF-8"}},
       "Les avis de mise en veille et de réveil ne peuvent pas être reçus : le bus système n'est pas disponible."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fLanguage);
    Remake("App.app");
    RunOptions options;
    options.fEnvironment = c.fEnvironment;
    const RunResult run = Update({"--pid=-1", "--log-dir", fTemp / "logs"}, true, options);
    EXPECT_EQ(run.fExit, 0) << run.fError;
    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 3u) << LogText();
    EXPECT_EQ(lines[0].rfind(std::string("WARN - [1150] ") + c.fWarning, 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("INFO - Updater starting - ", 0), 0u) << lines[1];
    EXPECT_EQ(lines.back().rfind("INFO - Update successful - ", 0), 0u) << lines.back();
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].find("WARN - "), std::string::npos) << lines[i];
    for (const std::string& line : lines) EXPECT_EQ(line.find("ERROR - "), std::string::npos) << line;
  }
}

TEST_F(UpdaterTest, TheCallerLineIsWrittenOnlyWhenAsked) {
  struct Case {
    std::vector<std::string> fArgs;
    const char* fOutput;
  };
  const Case cases[] = {
      {{"--pid=-1", "--caller-log", "yes"}, "waitquit,-1\n"},
      {{"--pid=-1", "--caller-log="}, ""},
      {{"--pid=-1"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fArgs.back());
    const RunResult run = Update(c.fArgs);
    EXPECT_EQ(run.fExit, 0) << run.fError;
    EXPECT_EQ(run.fOutput, c.fOutput);
    // The next update installs over what this one did.
    std::filesystem::remove_all(fTemp / "data");
  }
}

TEST_F(UpdaterTest, AsideNamesAlreadyTakenAreSkipped) {
  std::filesystem::create_directories(fTemp / "Applications/App_old0001.app");
  const RunResult run = Update({"--pid=-1"});
  EXPECT_EQ(run.fExit, 0) << run.fError;
  EXPECT_EQ(Trashed(), std::vector<std::string>{"App_old0002.app"});
  EXPECT_TRUE(Exists(fTemp / "Applications/App_old0001.app"));
  EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame);
}

TEST_F(UpdaterTest, RefusedBundlesChangeNothing) {
  struct Case {
    const char* fName;
    std::string fOutdated;
    std::string fUpToDate;
    std::vector<std::string> fErrors;  // beginnings of error lines of the log, newest first
  };
  const std::string missing = fTemp / "Nowhere/App.app";
  MakeSampleBundle(fInstalled + "/Contents/Resources/Inner.app", "3");
  fOld = DescribeTree(fInstalled);
  const Case cases[] = {
      {"same bundle", fInstalled, fInstalled, {"The application to update ("}},
      {"nested", fInstalled, fInstalled + "/Contents/Resources/Inner.app", {"The application to update ("}},
      {"outdated missing", missing, fUpToDate,
       {"The application to update at " + missing + " cannot be updated: there is no folder there."}},
      {"up-to-date missing", fInstalled, missing,
       {"The up-to-date application at " + missing + " cannot be installed: there is no folder there."}},
      {"both missing", missing, missing + "2",
       {"The up-to-date application at " + missing + "2 cannot be installed: there is no folder there.",
        "The application to update at " + missing + " cannot be updated: there is no folder there."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    std::filesystem::remove_all(fTemp / "logs");
    const RunResult run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs", c.fOutdated, c.fUpToDate},
                                 false);
    EXPECT_EQ(run.fExit, 2);
    EXPECT_EQ(run.fError, "");
    // The dump of the errors, newest first.
    const std::vector<std::string> lines = LogLines();
    size_t previous = 0;
    for (const std::string& text : c.fErrors) {
      const auto line = std::find_if(lines.begin(), lines.end(), [&text](const std::string& inLine) {
        return inLine.rfind("ERROR - " + text, 0) == 0;
      });
      ASSERT_NE(line, lines.end()) << text << "\n" << LogText();
      EXPECT_GE(static_cast<size_t>(line - lines.begin()), previous);
      previous = static_cast<size_t>(line - lines.begin());
    }
    // The outcome follows; each error is logged once more after it, by the
    // process logger.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& inLine) { return inLine.rfind("INFO - Update failed - ", 0) == 0; }),
              1);
    ExpectNothingChanged();
  }
}

TEST_F(UpdaterTest, ClientCustomizationWritesTheLinkAndTheExecuteBits) {
  chmod((fUpToDate + "/Contents/MacOS/sample").c_str(), 0700);
  fTemp.Write("client.json",
              R"({"ServerPlatform":"linux","BuildIPAdress":"192.168.1.9","BuildIPPort":"4040","PublishName":"Sales",)"
              R"("BuildCacheFolderNameClient":"SalesCache"})");
  const RunResult run = Update({"--pid=-1", "--client-info", fTemp / "client.json"});
  EXPECT_EQ(run.fExit, 0) << run.fError;
  const std::string link =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><database_shortcut is_remote=\"true\" server_database_name=\"Sales\""
      " server_path=\"192.168.1.9:4040\" cache_folder_name=\"SalesCache\" remote_shared_resources=\"false\"/>";
  EXPECT_EQ(ReadFile(fInstalled + "/Contents/Database/ZarerevEdoziv.Rirere"), link);
  EXPECT_EQ(qorv::testing::ModeOf(fInstalled + "/Contents/MacOS/sample"), 0711u);
  // A customization that fails stops the update before the wait.
  fTemp.Write("bad.json", R"({"ServerPlatform":1})");
  MakeSampleBundle(fTemp / "Downloads/Other.app", "3");
  const Tree installed = DescribeTree(fInstalled);
  const RunResult refused = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs", "--client-info",
                                    fTemp / "bad.json", fInstalled, fTemp / "Downloads/Other.app"},
                                   false);
  EXPECT_EQ(refused.fExit, 2);
  EXPECT_TRUE(Logged("ERROR - The client customization file " + fTemp / "bad.json" +
                     " cannot be used. It holds no JSON object with a text \"ServerPlatform\". ()"))
      << LogText();
  EXPECT_FALSE(Logged("INFO - Waiting for external process to quit ()"));
  EXPECT_EQ(TreeDifferences(installed, DescribeTree(fInstalled)), kSame);
}

TEST_F(UpdaterTest, AnUnreadableFileRollsTheInstallBack) {
  // Everything belongs to nobody but one file of the up-to-date bundle.
  chmod(fTemp.Path().c_str(), 0755);
  std::string reason;
  if (!UseUpdaterForNobody(reason)) GTEST_SKIP() << reason;
  std::filesystem::create_directories(fTemp / "logs");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fTemp.Path()))
    lchown(entry.path().c_str(), 65534, 65534);
  lchown(fTemp.Path().c_str(), 65534, 65534);
  fTemp.Write("Downloads/App.app/Contents/Resources/secret.bin", "only root reads this");
  chmod((fUpToDate + "/Contents/Resources/secret.bin").c_str(), 0600);
  fOld = DescribeTree(fInstalled);
  fNew = DescribeTree(fUpToDate);
  RunOptions options;
  options.fAsNobody = true;
  const RunResult run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"}, true, options);
  if (run.fError.find("setpriv") != std::string::npos) GTEST_SKIP() << run.fError;
  EXPECT_EQ(run.fExit, 2) << run.fError;
  // Only a copy beside it was made: the outdated bundle never moved.
  EXPECT_FALSE(Logged("INFO - Rolling back up-to-date application install ()")) << LogText();
  EXPECT_TRUE(Logged("ERROR - Up-to-date application install failed ()"));
  EXPECT_TRUE(Logged("ERROR - The up-to-date application could not be installed; the application was kept as it "
                     "was. ()"));
  // The file by its whole path, and why.
  EXPECT_TRUE(Logged("ERROR - Access to " + fUpToDate + "/Contents/Resources/secret.bin was refused. (" +
                     std::strerror(EACCES) + ") ()"))
      << LogText();
  ExpectNothingChanged();
}

// A state folder named inside one of the bundles (the user's variable
// pointing into the application) is never made there: the installed
// bundle is the up-to-date one, byte for byte, and what runs note lives
// in a folder that is neither bundle.
TEST_F(UpdaterTest, AStateFolderNamedInsideABundleIsNeverMadeThere) {
  chmod(fTemp.Path().c_str(), 0755);
  std::string reason;
  if (!UseUpdaterForNobody(reason)) GTEST_SKIP() << reason;
  struct Case {
    const char* fName;
    std::string fStateHome;
  };
  const Case cases[] = {
      {"in the outdated bundle", fInstalled + "/Contents"},
      {"in the up-to-date bundle", fUpToDate + "/Contents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake("App.app");
    std::filesystem::create_directories(fTemp / "logs");
    std::filesystem::create_directories(fTemp / "home");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fTemp.Path()))
      lchown(entry.path().c_str(), 65534, 65534);
    lchown(fTemp.Path().c_str(), 65534, 65534);
    fOld = DescribeTree(fInstalled);
    fNew = DescribeTree(fUpToDate);
    RunOptions options;
    options.fAsNobody = true;
    options.fEnvironment = {{"XDG_STATE_HOME", c.fStateHome}};
    const RunResult run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"}, true, options);
    if (run.fError.find("setpriv") != std::string::npos) GTEST_SKIP() << run.fError;
    EXPECT_EQ(run.fExit, 0) << run.fError << LogText();
    EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame) << LogText();
    EXPECT_FALSE(Exists(fUpToDate + "/Contents/qorv-updater"));
    WaitForRestartedApplications();
  }
}

// The state folder is only looked in, for what earlier versions kept there:
// a run makes nothing in the user's home.
TEST_F(UpdaterTest, ARunMakesNoStateFolder) {
  const std::string home = fTemp / "state-home";
  std::filesystem::create_directories(home);
  fStateFolder = home + "/.local/state/qorv-updater";
  const RunResult run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
  EXPECT_EQ(run.fExit, 0) << run.fError << LogText();
  EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame) << LogText();
  EXPECT_EQ(Names(home), std::set<std::string>{}) << LogText();
  WaitForRestartedApplications();
  fStateFolder.clear();
}

TEST_F(UpdaterTest, AnInstallFolderItsUserMayNotListIsStillUpdated) {
  chmod(fTemp.Path().c_str(), 0755);
  std::string reason;
  if (!UseUpdaterForNobody(reason)) GTEST_SKIP() << reason;
  std::filesystem::create_directories(fTemp / "logs");
  std::filesystem::create_directories(fTemp / "data");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fTemp.Path()))
    lchown(entry.path().c_str(), 65534, 65534);
  lchown(fTemp.Path().c_str(), 65534, 65534);
  fNew = DescribeTree(fUpToDate);
  // Write and search, no read: the stage is still made, written to the disk
  // and swapped in there.
  chmod((fTemp / "Applications").c_str(), 0333);
  RunOptions options;
  options.fAsNobody = true;
  const RunResult run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"}, true, options);
  chmod((fTemp / "Applications").c_str(), 0755);
  if (run.fError.find("setpriv") != std::string::npos) GTEST_SKIP() << run.fError;
  EXPECT_EQ(run.fExit, 0) << run.fError << LogText();
  EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame);
  EXPECT_EQ(Trashed(), std::vector<std::string>{"App_old0001.app"});
}

TEST_F(UpdaterTest, AFullDiskRollsTheInstallBack) {
  std::string reason;
  // Room for the outdated bundle, not for the up-to-date one.
  if (!fTemp.MountTmpfs("disk", "4m", &reason)) GTEST_SKIP() << reason;
  fInstalled = fTemp / "disk/App.app";
  MakeSampleBundle(fInstalled, "1");
  fTemp.Write("Downloads/App.app/Contents/Resources/big.bin", std::string(8 * 1024 * 1024, 'x'));
  fOld = DescribeTree(fInstalled);
  fNew = DescribeTree(fUpToDate);
  const RunResult run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
  EXPECT_EQ(run.fExit, 2) << run.fError;
  EXPECT_TRUE(Logged("ERROR - Up-to-date application install failed ()")) << LogText();
  ExpectNothingChanged();
  EXPECT_EQ(Names(fTemp / "disk"), std::set<std::string>{"App.app"});
}

TEST_F(UpdaterTest, AFailedRestartKeepsTheNewBundleAndTheOldAside) {
  // A program that looks runnable, whose interpreter is missing.
  fTemp.Write("Downloads/App.app/Contents/MacOS/sample", "#!/nonexistent/interpreter\n");
  fNew = DescribeTree(fUpToDate);
  const RunResult run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"});
  EXPECT_EQ(run.fExit, 2) << run.fError;
  EXPECT_TRUE(Logged("ERROR - Failed to restart updated application (returned error 120 - exit status 1) ()"))
      << LogText();
  EXPECT_TRUE(Logged("ERROR - Up-to-date application restart failed ()"));
  EXPECT_TRUE(Logged("ERROR - The application was updated but could not be restarted: " + fInstalled +
                     "/Contents/MacOS/sample could not be started: its interpreter /nonexistent/interpreter is "
                     "missing. The previous version is kept at " + fTemp / "Applications/App_old0001.app" +
                     qorv::testing::kUntilTheNextUpdate + " ()"))
      << LogText();
  EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame);
  EXPECT_EQ(TreeDifferences(fOld, DescribeTree(fTemp / "Applications/App_old0001.app")), kSame);
  EXPECT_TRUE(Trashed().empty());
}

TEST_F(UpdaterTest, ATrashThatRefusesTheOldBundleDeletesItAndFailsTheRun) {
  std::string reason;
  if (!fTemp.MountTmpfs("disk", "16m", &reason)) GTEST_SKIP() << reason;
  fInstalled = fTemp / "disk/App.app";
  MakeSampleBundle(fInstalled, "1");
  // Neither the home trash nor one on the bundle's disk can be made.
  const std::string diskTrash = ".Trash-" + std::to_string(getuid());
  fTemp.Write("no-data", "a file");
  fTemp.Write("disk/" + diskTrash, "a file");
  RunOptions options;
  options.fEnvironment = {{"XDG_DATA_HOME", fTemp / "no-data"}};
  const RunResult run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"}, true, options);
  EXPECT_EQ(run.fExit, 2) << run.fError;
  EXPECT_TRUE(Logged("INFO - Up-to-date application restarted ()")) << LogText();
  // Each trash tried, and why it refused.
  EXPECT_TRUE(Logged("ERROR - " + fTemp / "disk/App_old0001.app" + " could not be moved to the trash: " +
                     fTemp / "no-data/Trash (on another file system); " + fTemp / ("disk/" + diskTrash) +
                     " (not a folder). ()"))
      << LogText();
  // The new bundle is installed; the old one is gone, not left aside.
  EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame);
  for (const std::string& name : Names(fTemp / "disk"))
    EXPECT_TRUE(name == "App.app" || name == diskTrash || name == "sample-app-record.txt") << name;
}

TEST_F(UpdaterTest, FailureNoticesAndSilence) {
  struct Case {
    const char* fName;
    std::vector<std::string> fArgs;
    bool fNotice;
  };
  const std::string missing = fTemp / "Nowhere.app";
  const std::string blocked = fTemp / "file/logs";
  fTemp.Write("file", "not a folder");
  const Case cases[] = {
      {"failure", {"--pid=-1", missing, fUpToDate}, true},
      {"silent failure", {"--pid=-1", "--silent", missing, fUpToDate}, false},
      {"log folder cannot be made, even silent", {"--pid=-1", "--silent", "--log-dir", blocked, fInstalled, fUpToDate},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    const RunResult run = Update(c.fArgs, false);
    EXPECT_EQ(run.fExit, 2);
    // Nobody can answer here: the notice is written out. Without a log to
    // show it asks nothing, and no answer is told.
    EXPECT_EQ(run.fError.find(" cannot be ") != std::string::npos, c.fNotice) << run.fError;
    EXPECT_EQ(run.fError.find("(answered"), std::string::npos) << run.fError;
    // Without a log file there is no log to point to.
    EXPECT_EQ(run.fError.find("log file"), std::string::npos) << run.fError;
  }
  // The update was not attempted without its log.
  ExpectNothingChanged();
  EXPECT_FALSE(Exists(blocked));
}

TEST_F(UpdaterTest, TheNoticeTellsWhereTheLogIs) {
  const RunResult run = Update({"--pid=-1", "--log-dir", fTemp / "logs", fTemp / "Nowhere.app", fUpToDate}, false);
  EXPECT_EQ(run.fExit, 2);
  EXPECT_NE(run.fError.find("The application to update at " + fTemp / "Nowhere.app" +
                            " cannot be updated: there is no folder there."),
            std::string::npos)
      << run.fError;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(fTemp / "logs")) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(run.fError.find("More information is in the log file '" + files[0] + "'."), std::string::npos)
      << run.fError;
}

TEST_F(UpdaterTest, TextsFollowTheUsersLanguage) {
  RunOptions options;
  // A display, so that the notice asks whether to show the log folder.
  options.fEnvironment = {
      {"LANGUAGE", "fr"}, {"LANG", "fr_FR.UTF-8"}, {"LC_ALL", "fr_FR.UTF-8"}, qorv::testing::kADisplay};
  const RunResult run =
      Update({"--pid=-1", "--log-dir", fTemp / "logs", fTemp / "Nowhere.app", fUpToDate}, false, options);
  EXPECT_EQ(run.fExit, 2);
  EXPECT_NE(LogText().find("L'application à mettre à jour située à " + fTemp / "Nowhere.app" +
                           " ne peut pas être mise à jour : il n'y a pas de dossier à cet endroit."),
            std::string::npos)
      << LogText();
  EXPECT_NE(run.fError.find("Le fichier journal « "), std::string::npos) << run.fError;
  if (!qorv::testing::HasFileManagerOpener()) GTEST_SKIP() << "no xdg-open in the system's folders: nothing asked";
  EXPECT_NE(run.fError.find(" en dit plus. Ouvrir le dossier des journaux ?\n"), std::string::npos) << run.fError;
  // The answer taken for nobody is named in the run's language too.
  EXPECT_NE(run.fError.find("(réponse « Non » : personne à qui demander)"), std::string::npos) << run.fError;
}

TEST_F(UpdaterTest, ExitCodes) {
  struct Case {
    const char* fName;
    std::vector<std::string> fArgs;
    int fExit;
    const char* fOutput;  // a part of standard output
    const char* fError;   // a part of standard error
  };
  const Case cases[] = {
      {"version", {"--version"}, 0, "0.1.0\n", ""},
      {"help", {"--help"}, 0, "Qz Updater", ""},
      {"unknown option", {"--frobnicate", fInstalled, fUpToDate}, 1, "", "error: unknown option `frobnicate`"},
      {"one bundle", {fInstalled}, 1, "", "not enough arguments"},
      {"no bundles", {}, 1, "", "mismatched value for option --uptodate-app"},
      {"failed update", {"--pid=-1", "--silent", fInstalled, fInstalled}, 2, "", ""},
      {"update", {"--pid=-1", fInstalled, fUpToDate}, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    const RunResult run = Update(c.fArgs, false);
    EXPECT_EQ(run.fExit, c.fExit) << run.fError;
    EXPECT_NE(run.fOutput.find(c.fOutput), std::string::npos) << run.fOutput;
    EXPECT_NE(run.fError.find(c.fError), std::string::npos) << run.fError;
  }
}

// What a user is told, by command line: the exit code, standard error
// (the refusals, or the notice written out for nobody to answer) and the
// log, where the dump of the errors comes before the outcome.
TEST_F(UpdaterTest, WhatAUserIsToldOfARefusal) {
  struct Case {
    const char* fName;
    std::vector<std::string> fArgs;
    int fExit;
    std::string fError;                  // standard error, whole, when fExact; else parts of it
    bool fExact;
    std::vector<std::string> fNotice;    // parts of the notice, on standard error
    std::vector<std::string> fLogged;    // ERROR records, each before "Update failed"
  };
  const std::string tryHelp = "error: Try 'updater --help' for more information.\n";
  fTemp.Write("New.app", "a file, no bundle");
  const std::string file = fTemp / "New.app";
  const std::string logs = fTemp / "logs";
  const std::string sameOrNested = "The application to update (" + fInstalled +
                                   ") and the up-to-date application are the same folder, or one lies inside the "
                                   "other.";
  const Case cases[] = {
      {"no arguments", {}, 1,
       "error: mismatched value for option --uptodate-app\n\nerror: mismatched value for option --outdated-app\n\n"
       "error: OUTDATED-APP and UPTODATE-APP are missing: give the application to update, then the up-to-date one\n" +
           tryHelp,
       true,
       {}, {}},
      {"pid not a number", {"--pid", "abc", fInstalled, fUpToDate}, 1,
       "error: invalid value for argument '--pid' got \"abc\" expected a signed integral\n"
       "error: --pid takes the number of the process to wait for, such as --pid 1234.\n" + tryHelp,
       true, {}, {}},
      {"unknown option", {"--frobnicate", fInstalled, fUpToDate}, 1, "error: unknown option `frobnicate`\n" + tryHelp,
       true, {}, {}},
      {"up-to-date bundle is a file", {"--pid=-1", "--log-dir", logs, fInstalled, file}, 2, "", false,
       {"The up-to-date application at " + file + " cannot be installed: there is a file there, not a folder."},
       {"The up-to-date application at " + file + " cannot be installed: there is a file there, not a folder."}},
      {"the same bundle twice", {"--pid=-1", "--log-dir", logs, fInstalled, fInstalled}, 2, "", false,
       {"The up-to-date application could not be installed; the application was kept as it was.", sameOrNested},
       {sameOrNested}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    std::filesystem::remove_all(logs);
    const RunResult run = Update(c.fArgs, false);
    EXPECT_EQ(run.fExit, c.fExit) << run.fError;
    EXPECT_EQ(run.fOutput, "");
    if (c.fExact) {
      EXPECT_EQ(run.fError, c.fError);
    }
    for (const std::string& part : c.fNotice) {
      EXPECT_NE(run.fError.find(part), std::string::npos) << part << "\n" << run.fError;
    }
    if (c.fExit == 1) {
      EXPECT_FALSE(Exists(logs));
    }
    const std::vector<std::string> lines = c.fLogged.empty() ? std::vector<std::string>() : LogLines();
    const auto failed = std::find_if(lines.begin(), lines.end(), [](const std::string& inLine) {
      return inLine.rfind("INFO - Update failed - ", 0) == 0;
    });
    for (const std::string& text : c.fLogged) {
      const auto first = std::find_if(lines.begin(), lines.end(), [&text](const std::string& inLine) {
        return inLine.rfind("ERROR - " + text, 0) == 0;
      });
      EXPECT_LT(first, failed) << text << "\n" << LogText();
    }
    ExpectNothingChanged();
  }
}

// Words a new user took the wrong way, and what they say instead.
TEST_F(UpdaterTest, WordsSayWhatHappened) {
  struct Case {
    const char* fName;
    std::vector<std::string> fArgs;
    bool fLog;                 // the log's words, else standard error's
    std::string fBefore;       // what misled: said no more
    std::string fAfter;
  };
  const std::string logs = fTemp / "logs";
  const std::string broken = fTemp / "Broken/App.app";
  qorv::testing::MakeSampleBundle(broken, "2");
  fTemp.Write("Broken/App.app/Contents/MacOS/sample", "#!/nonexistent/interpreter\n");
  // An id above the largest the kernel gives.
  const std::string gone = "4194305";
  const Case cases[] = {
      {"a restart whose helper ends with 1", {"--pid=-1", "--log-dir", logs, fInstalled, broken}, true,
       "returned error 0 - exit status 1", "Failed to restart updated application (returned error 120 - exit status 1)"},
      {"no arguments", {}, false, "", "OUTDATED-APP and UPTODATE-APP are missing"},
      {"one argument", {fInstalled}, false, "", "UPTODATE-APP is missing"},
      {"a caller id no process has", {"--pid", gone, "--log-dir", logs, fInstalled, fUpToDate}, true,
       "taken as having quit", "No process had the id " + gone + " when the update started ()"},
      // No display to show the log folder: where the log is, and nothing
      // asked (the question, and the answer taken for nobody, where there
      // is one: UpdaterFaults.TheLogFolderIsOfferedOnlyWhereItCanBeShown).
      {"a failed run with a log it cannot show", {"--pid=-1", "--log-dir", logs, fInstalled, fInstalled}, false,
       "Open the log folder?", "_log_1.txt'.\n"},
      // Nothing to show, nothing asked, no answer.
      {"a failed run with no log to show", {"--pid=-1", fInstalled, fInstalled}, false, "(answered",
       "one lies inside the other.\n"},
      {"no --pid", {"--log-dir", logs, fInstalled, fUpToDate}, true, "",
       "INFO - No --pid was given: no caller to wait for ()\n"},
      {"a negative pid", {"--pid=-1", "--log-dir", logs, fInstalled, fUpToDate}, true, "No --pid was given",
       "INFO - Skipping process wait (negative pid) ()\n"},
      // One prefix for each line the updater writes there.
      {"a refusal and its hint", {"--frobnicate", fInstalled, fUpToDate}, false, "\nTry",
       "error: unknown option `frobnicate`\nerror: Try 'updater --help' for more information.\n"},
      {"a pid that is no number", {"--pid=abc", fInstalled, fUpToDate}, false, "\n--pid",
       "error: invalid value for argument '--pid' got \"abc\" expected a signed integral\n"
       "error: --pid takes the number"},
      // A run that goes on says so, by its first word too.
      {"a caller id no process has, told while the caller listens", {"--pid", gone, fInstalled, fUpToDate}, false,
       "error: no process", "warning: no process had the id " + gone + " when the update started (the update goes on)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake("App.app");
    const RunResult run = Update(c.fArgs, false);
    const std::string told = c.fLog ? LogText() : run.fError;
    if (!c.fBefore.empty()) {
      EXPECT_EQ(told.find(c.fBefore), std::string::npos) << told;
    }
    EXPECT_NE(told.find(c.fAfter), std::string::npos) << told;
  }
}

// Each line on standard error says by its first word what it is: "error: "
// for what fails the run (the exit code is not 0), "warning: " for what the
// run goes on after, whatever its exit code then is.
TEST_F(UpdaterTest, AWarningIsToldAsAWarningWithTheExitCodeItHas) {
  struct Case {
    const char* fName;
    std::vector<std::string> fArgs;
    int fExit;
    std::string fLine;  // a whole line of standard error
  };
  // An id above the largest the kernel gives.
  const std::string gone = "4194305";
  const std::string noProcess =
      "warning: no process had the id " + gone + " when the update started (the update goes on)";
  const Case cases[] = {
      {"a caller id no process has", {"--pid", gone, fInstalled, fUpToDate}, 0, noProcess},
      {"a caller id no process has, in a run that then fails", {"--pid", gone, fInstalled, fTemp / "Nowhere.app"}, 2,
       noProcess},
      {"a refusal", {"--frobnicate", fInstalled, fUpToDate}, 1, "error: unknown option `frobnicate`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake("App.app");
    const RunResult run = Update(c.fArgs, false);
    EXPECT_EQ(run.fExit, c.fExit) << run.fError;
    std::vector<std::string> lines;
    std::istringstream error(run.fError);
    for (std::string line; std::getline(error, line);) lines.push_back(line);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.fLine), lines.end()) << run.fError;
    if (c.fExit == 0) {
      for (const std::string& line : lines) EXPECT_NE(line.rfind("error: ", 0), 0u) << line;
    }
  }
}

TEST_F(UpdaterTest, PathsWithAnyCharacterRoundTrip) {
  const std::string folder = fTemp / "Apps with spaces/It's \"quoted\" \\ and ünïcødé";
  fInstalled = folder + "/Säm ple \"App\" 'x' \\.app";
  fUpToDate = fTemp / "Down loads/Säm ple \"App\" 'x' \\.app";
  MakeSampleBundle(fInstalled, "1");
  MakeSampleBundle(fUpToDate, "2");
  fNew = DescribeTree(fUpToDate);
  const std::string parameters = fTemp / "pa \"ra\" \\ms ü.RiRere";
  fTemp.Write("pa \"ra\" \\ms ü.RiRere", "x");
  const RunResult run = Update({"--pid=-1", "--restart-params", parameters, "--log-dir", fTemp / "lo gs"});
  EXPECT_EQ(run.fExit, 0) << run.fError;
  EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame);
  ASSERT_TRUE(WaitForText(folder + "/sample-app-record.txt", "version 2 "));
  const std::string record = ReadFile(folder + "/sample-app-record.txt");
  EXPECT_EQ(record.substr(record.rfind(" arguments")), " arguments 1\n  " + parameters + "\n");
  EXPECT_EQ(Trashed(), std::vector<std::string>{"Säm ple \"App\" 'x' \\_old0001.app"});
}

TEST_F(UpdaterTest, AKilledWaitLeavesTheInstallAsItWas) {
  qorv::testing::BackgroundProgram caller({"/bin/sleep", "30"}, {});
  pid_t updater = -1;
  RunOptions options;
  options.fPid = &updater;
  options.fUntilOutput = "waitquit,-1\n";
  options.fDetach = true;
  Update({"--pid", std::to_string(caller.Pid()), "--caller-log", "1"}, true, options);
  ASSERT_GT(updater, 0);
  kill(updater, SIGKILL);
  waitpid(updater, nullptr, 0);
  ExpectNothingChanged();
  // A later run goes through.
  const RunResult run = Update({"--pid=-1"});
  EXPECT_EQ(run.fExit, 0) << run.fError;
  EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame);
}

// The wait's minute, divided by 60 so that it passes in a second.
TEST_F(UpdaterTest, ACallerThatNeverQuitsFailsTheUpdateAfterTheWholeWait) {
  qorv::testing::BackgroundProgram caller({"/bin/sleep", "90"}, {});
  RunOptions options;
  options.fEnvironment.emplace("QORV_UPDATER_TIME_DIVISOR", "60");
  const RunResult run =
      Update({"--pid", std::to_string(caller.Pid()), "--silent", "--log-dir", fTemp / "logs"}, true, options);
  EXPECT_EQ(run.fExit, 2);
  EXPECT_TRUE(Logged("ERROR - Process " + std::to_string(caller.Pid()) +
                     " still exists after maximum wait time. Giving up. ()"))
      << LogText();
  EXPECT_TRUE(Logged("ERROR - External process wait failed ()"));
  ExpectNothingChanged();
}

}  // namespace
}  // namespace qorv
