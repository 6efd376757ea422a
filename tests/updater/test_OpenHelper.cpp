// The restart helper "open" as the updater runs it: the bundle's program
// starts detached with the arguments, and the helper answers at once; a
// program that cannot start is told by a non-zero exit and a message.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PlatformOpenApplication.h"
#include "tests/WaitSupport.h"
#include "tests/updater/UpdaterRunSupport.h"

namespace qorv {
namespace {

using qorv::testing::MakeSampleBundle;
using qorv::testing::OpenHelper;
using qorv::testing::ReadFile;
using qorv::testing::RunOptions;
using qorv::testing::RunProgram;
using qorv::testing::TempFolder;
using qorv::testing::WaitForText;

// The pid the sample recorded on its first line.
pid_t RecordedPid(const std::string& inRecord) {
  const std::string text = ReadFile(inRecord);
  const size_t at = text.find(" pid ");
  return at == std::string::npos ? -1 : static_cast<pid_t>(std::stol(text.substr(at + 5)));
}

TEST(OpenHelper, StartsTheBundlesProgramDetachedWithItsArguments) {
  TempFolder temp;
  MakeSampleBundle(temp / "My App.app", "7");
  RunOptions options;
  // Longer than the patience: the helper that waited for it would find it gone.
  options.fEnvironment["SAMPLE_APP_LIFETIME_MS"] = std::to_string(qorv::testing::kBeyondPatienceMs);
  const auto run = RunProgram({OpenHelper(), "-a", temp / "My App.app", "--args", "/p q/r.RiRere", "", "--headless"},
                              options);
  EXPECT_EQ(run.fExit, 0) << run.fError;
  EXPECT_EQ(run.fError, "");
  const std::string record = temp / "sample-app-record.txt";
  ASSERT_TRUE(WaitForText(record, "--headless\n"));
  EXPECT_EQ(ReadFile(record).substr(ReadFile(record).find(" arguments")),
            " arguments 3\n  /p q/r.RiRere\n  \n  --headless\n");
  const pid_t pid = RecordedPid(record);
  ASSERT_GT(pid, 0);
  struct Ender {
    pid_t fPid;
    ~Ender() { kill(fPid, SIGKILL); }
  } ender{pid};
  // The helper did not wait for the application.
  EXPECT_EQ(kill(pid, 0), 0);
  // In a session of its own, its streams on /dev/null.
  EXPECT_EQ(getsid(pid), pid);
  for (int fd : {0, 1, 2}) {
    std::error_code error;
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error),
              "/dev/null")
        << fd;
  }
}

TEST(OpenHelper, FindsTheProgramByTheBundlesName) {
  TempFolder temp;
  MakeSampleBundle(temp / "Named.app", "1", "Named", false);
  EXPECT_EQ(platform::BundleExecutablePath(temp / "Named.app/"), temp / "Named.app/Contents/MacOS/Named");
  RunOptions options;
  options.fEnvironment["SAMPLE_APP_LIFETIME_MS"] = "0";
  const auto run = RunProgram({OpenHelper(), "-a", temp / "Named.app"}, options);
  EXPECT_EQ(run.fExit, 0) << run.fError;
  EXPECT_TRUE(WaitForText(temp / "sample-app-record.txt", "version 1 "));
  EXPECT_TRUE(qorv::testing::WaitForProgramsFrom(temp.Path()));
}

TEST(OpenHelper, RefusalsAreToldByExitAndMessage) {
  TempFolder temp;
  MakeSampleBundle(temp / "NoExec.app", "1");
  chmod((temp / "NoExec.app/Contents/MacOS/sample").c_str(), 0644);
  struct Case {
    const char* fName;
    std::vector<std::string> fArgs;
    const char* fError;  // a part of the message
  };
  const Case cases[] = {
      {"no bundle", {"-a", temp / "Missing.app"}, "No such file or directory"},
      {"program not executable", {"-a", temp / "NoExec.app"}, "Permission denied"},
      {"no -a", {temp / "NoExec.app"}, "usage:"},
      {"something else than --args", {"-a", temp / "NoExec.app", "x"}, "usage:"},
      {"empty bundle", {"-a", ""}, "usage:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    std::vector<std::string> args = {OpenHelper()};
    args.insert(args.end(), c.fArgs.begin(), c.fArgs.end());
    // Not even as root may a file without execute bits run.
    const auto run = RunProgram(args);
    EXPECT_EQ(run.fExit, 1);
    EXPECT_NE(run.fError.find(c.fError), std::string::npos) << run.fError;
  }
}

}  // namespace
}  // namespace qorv
