// The built updater cannot be turned against its user: what others plant
// in its log folder is never written through, and what its caller leaves
// open is let go of at its start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/files/FolderTestSupport.h"
#include "tests/updater/UpdaterRunSupport.h"

namespace qorv {
namespace {

using qorv::testing::BackgroundProgram;
using qorv::testing::MakeSampleBundle;
using qorv::testing::ReadFile;
using qorv::testing::RunOptions;
using qorv::testing::RunProgram;
using qorv::testing::RunResult;
using qorv::testing::TempFolder;
using qorv::testing::UpdaterProgram;

// Version 1 installed and version 2 downloaded.
class UpdaterSecurity : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeSampleBundle(fInstalled, "1");
    MakeSampleBundle(fUpToDate, "2");
    fTemp.Write("secret", "root only\n");
    chmod(fSecret.c_str(), 0600);
  }
  void TearDown() override {
    EXPECT_TRUE(qorv::testing::WaitForProgramsFrom(fTemp.Path()))
        << "an application restarted by the updater still runs";
  }

  std::vector<std::string> UpdaterArgs(const std::vector<std::string>& inOptions) const {
    std::vector<std::string> args = {UpdaterProgram()};
    args.insert(args.end(), inOptions.begin(), inOptions.end());
    args.push_back(fInstalled);
    args.push_back(fUpToDate);
    return args;
  }
  RunOptions Options() const {
    RunOptions options;
    options.fEnvironment = {{"XDG_DATA_HOME", fTemp / "data"}, {"SAMPLE_APP_LIFETIME_MS", "0"}};
    return options;
  }

  TempFolder fTemp;
  const std::string fInstalled = fTemp / "Applications/App.app";
  const std::string fUpToDate = fTemp / "Downloads/App.app";
  const std::string fSecret = fTemp / "secret";
};

TEST_F(UpdaterSecurity, ARunLogsIntoAFileOfItsOwnWhateverTakesTheNamesOfItsSecond) {
  // For every second the run may start in: an earlier run's first file,
  // and a link to a file of root's where the second file would be.
  const std::string logs = fTemp / "logs";
  std::filesystem::create_directories(logs);
  const std::time_t now = std::time(nullptr);
  for (std::time_t second = now - 2; second < now + 120; ++second) {
    std::tm local{};
    localtime_r(&second, &local);
    char name[64];
    std::strftime(name, sizeof(name), "%Y-%m-%d_%H-%M-%S_log", &local);
    fTemp.Write("logs/" + std::string(name) + "_1.txt", "an earlier run\n");
    ASSERT_EQ(symlink(fSecret.c_str(), (logs + "/" + name + "_2.txt").c_str()), 0);
  }
  const RunResult run = RunProgram(UpdaterArgs({"--pid=-1", "--silent", "--log-dir", logs}), Options());
  EXPECT_EQ(run.fExit, 0) << run.fError;
  EXPECT_EQ(ReadFile(fSecret), "root only\n");
  std::vector<std::string> own;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_symlink()) continue;
    const std::string text = ReadFile(entry.path().string());
    if (text == "an earlier run\n") continue;
    own.push_back(name);
    EXPECT_NE(text.find("INFO - Update successful - "), std::string::npos) << text;
  }
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].substr(own[0].size() - 6), "_3.txt") << own[0];
}

TEST_F(UpdaterSecurity, WhatTheCallerLeftOpenIsLetGoOfAtTheStart) {
  // The caller runs until told; the updater waits for it, holding only
  // what it opened itself.
  BackgroundProgram caller({"/bin/sleep", "60"}, {});
  ASSERT_GT(caller.Pid(), 0);
  RunOptions options = Options();
  options.fUntilOutput = "waitquit,-1\n";
  options.fDetach = true;
  pid_t updater = -1;
  options.fPid = &updater;
  // A descriptor of root's file, open (not close-on-exec) as the updater
  // starts, as a caller may leave one.
  std::vector<std::string> args = {"/bin/sh", "-c", "exec 7<\"$0\" && exec \"$@\"", fSecret};
  const std::vector<std::string> updaterArgs =
      UpdaterArgs({"--pid", std::to_string(caller.Pid()), "--caller-log", "1", "--log-dir", fTemp / "logs"});
  args.insert(args.end(), updaterArgs.begin(), updaterArgs.end());
  const RunResult started = RunProgram(args, options);
  ASSERT_GT(updater, 0) << started.fError;
  ASSERT_EQ(started.fOutput, "waitquit,-1\n") << started.fError;
  std::vector<std::string> held;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(updater) + "/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target == fSecret) held.push_back(entry.path().filename().string());
  }
  EXPECT_TRUE(held.empty()) << "the updater holds the caller's file at descriptor " << held.front();
  // The caller quits; the update goes on and ends.
  kill(caller.Pid(), SIGKILL);
  caller.Wait();
  int status = 0;
  while (waitpid(updater, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(ReadFile(fInstalled + "/Contents/Resources/version.txt").find("2"), std::string::npos);
}

}  // namespace
}  // namespace qorv
