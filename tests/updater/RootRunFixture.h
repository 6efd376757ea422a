#pragma once
// The fixture of the end-to-end tests of runs as root that users start:
// users B and C played by ids nothing else uses, and the updater, without
// the tests' seams, run as root in a mount namespace of its own, by the test
// or through a chain of processes as sudo starts it.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/updater/CallerProcessSupport.h"
#include "tests/updater/UpdaterFixture.h"

namespace qorv::testing {

// Users C and B, with groups of their own, ids nothing else uses.
inline constexpr uid_t kUserC = 4310;
inline const TestIdentity kC = {kUserC, kUserC, {4311, 4312}};
inline constexpr uid_t kUserB = 4320;
inline const TestIdentity kB = {kUserB, kUserB, {4321}};
// The last process of a chain: root's, as sudo is.
inline const TestIdentity kRoot = {0, 0, {}};
// The umask of the run's caller, set where the updater starts.
inline constexpr const char* kCallersUmask = "007";

// Updater.app, without the seams of the tests, run as root in a mount
// namespace of its own where root's home is an empty file system and the
// temporary folder a mount of its own: whatever the run does to root's
// home or to the top of the install folder's mount stays in the test's
// reach and leaves nothing on the machine.
class UpdaterRootRun : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the updater as root and play other users";
    std::string reason;
    if (InPrivateRootHome(fTemp.Path(), reason).empty()) GTEST_SKIP() << reason;
    fRootHome = RootHome();
    // A run for a user may become that user, who must reach the restart
    // helper wherever the checkout lies.
    fUpdaterApp = BundleForNobody(PlainUpdaterApp(), reason);
    if (fUpdaterApp.empty()) GTEST_SKIP() << reason;
  }

  // The words of a command run as root: the umask kCallersUmask, the working
  // folder inFolder, and the standard streams inClosed names ("<&-", "2>&-")
  // closed.
  std::vector<std::string> CommandWords(const std::vector<std::string>& inCommand, const std::string& inFolder,
                                        std::string_view inClosed = {}) {
    std::string reason;
    std::vector<std::string> args = InPrivateRootHome(fTemp.Path(), reason, kCallersUmask, inFolder);
    if (!inClosed.empty()) args.insert(args.end(), {"/bin/sh", "-c", "exec \"$@\" " + std::string(inClosed), "sh"});
    args.insert(args.end(), inCommand.begin(), inCommand.end());
    return args;
  }
  // The command of the run: the arguments, then the bundles.
  std::vector<std::string> RunCommand(const std::vector<std::string>& inArgs) const {
    std::vector<std::string> command = {fUpdaterApp + "/Contents/MacOS/updater"};
    command.insert(command.end(), inArgs.begin(), inArgs.end());
    command.push_back(fInstalled);
    command.push_back(fUpToDate);
    return command;
  }
  std::vector<std::string> RunWords(const std::vector<std::string>& inArgs, const std::string& inFolder,
                                    std::string_view inClosed = {}) {
    return CommandWords(RunCommand(inArgs), inFolder, inClosed);
  }

  // The run, started by the test: its environment is exactly inEnvironment
  // (with the display removed).
  RunResult RunAsRoot(const std::vector<std::string>& inArgs, const std::map<std::string, std::string>& inEnvironment,
                      const std::string& inFolder, RunOptions inOptions = {}, std::string_view inClosed = {}) {
    return RunCommandAsRoot(RunCommand(inArgs), inEnvironment, inFolder, std::move(inOptions), inClosed);
  }
  // The same for any command.
  RunResult RunCommandAsRoot(const std::vector<std::string>& inCommand,
                             const std::map<std::string, std::string>& inEnvironment, const std::string& inFolder,
                             RunOptions inOptions = {}, std::string_view inClosed = {}) {
    // Nothing of the test's own environment but what the case gives.
    for (const std::string& text : EnvironmentWith({}))
      inOptions.fEnvironment.emplace(text.substr(0, text.find('=')), "");
    for (const auto& [name, value] : inEnvironment) inOptions.fEnvironment[name] = value;
    return RunProgram(CommandWords(inCommand, inFolder, inClosed), inOptions);
  }

  // The run asked for through the chain of processes (the first is the
  // caller, in inCallersEnvironment and inCallersState; the last root's: a tool
  // inLastExecutedBy executed, when given), in exactly inEnvironment; its standard error goes to the file "errors".
  // The exit code, once the caller quit in the run's wait; nullopt when the
  // run did not get there.
  std::optional<int> RunAskedFor(const std::vector<TestIdentity>& inChain,
                                 std::vector<std::string> inArgs,
                                 const std::map<std::string, std::string>& inEnvironment, const std::string& inFolder,
                                 std::string_view inClosed = {}, std::optional<uid_t> inLastExecutedBy = {},
                                 const std::map<std::string, std::string>& inCallersEnvironment = {},
                                 const CallerState& inCallersState = {}) {
    inArgs.push_back("--pid={caller}");
    const auto texts = [](const std::map<std::string, std::string>& inVariables) {
      std::vector<std::string> environment;
      for (const auto& [name, value] : inVariables) environment.push_back(name + "=" + value);
      return environment;
    };
    AskedRun run(inChain, RunWords(inArgs, inFolder, inClosed), texts(inEnvironment), fTemp / "errors",
                                inLastExecutedBy, texts(inCallersEnvironment), inCallersState);
    fAskingChain = run.Processes();
    if (!run.Start() || !run.WaitForOutput("waitquit,-1\n")) return std::nullopt;
    run.QuitCaller();
    return run.WaitForRun();
  }

  // The run B asks for through a process of root's, as sudo starts it, in
  // the environment LANG=C.UTF-8, its caller B's process, which quits once
  // the run waits for it; its standard error goes to the file "errors".
  struct AskedResult {
    std::optional<int> fExit;  // nullopt: the run never ended
    bool fWaited = false;      // it got to its wait
  };
  AskedResult RunAskedForByB(std::vector<std::string> inArgs) {
    inArgs.push_back("--pid={caller}");
    AskedRun run({kB, kRoot}, RunWords(inArgs, "/"), {"LANG=C.UTF-8"}, fTemp / "errors");
    AskedResult result;
    if (!run.Start()) return result;
    result.fWaited = run.WaitForOutput("waitquit,-1\n");
    if (result.fWaited) run.QuitCaller();
    result.fExit = run.WaitForRun();
    return result;
  }

  std::string ErrorOutput() const { return ReadFile(fTemp / "errors"); }

  // The log folder as a sticky folder everyone may write: a run as root
  // that a user started makes its log with that user's rights.
  void MakeLogFolderForAnyone() {
    std::filesystem::create_directories(fTemp / "logs");
    ASSERT_EQ(chmod((fTemp / "logs").c_str(), 01777), 0);
  }

  // Where the mount's own trash puts the old bundle.
  std::string MountTrashed() const { return fTemp / ".Trash-0/files/App_old0001.app"; }

  std::string fRootHome;
  // The processes of the last RunAskedFor's chain, the caller first.
  std::vector<pid_t> fAskingChain;
};

}  // namespace qorv::testing
