// The command-line process in a real program (the process probe run as a
// child): the quit signals, the exit code, the arguments the parser gets,
// SIGPIPE, and what the process object reads from the bundle it runs from.
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/VProcessIPC.h"
#include "app/mac/XPosixProcessIPC.h"
#include "files/mac/XMacFile.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "runtime/VTask.h"
#include "tests/ProcessLimitSupport.h"
#include "tests/app/ProbeTestSupport.h"
#include "tests/memory_strings/TempBundle.h"
#include "tests/runtime/TaskTestSupport.h"
#include "tests/runtime/test_VSystemSupport.h"

namespace qorv {
namespace {

using testing::ProbeRun;

// Turns a wait status into text, so that a failed comparison reads "exit 2" or names the signal.
// The signal names come from strsignal and can differ by platform, so expected values must be
// built with strsignal too.
std::string Describe(int inStatus) {
  if (WIFEXITED(inStatus)) return "exit " + std::to_string(WEXITSTATUS(inStatus));
  if (WIFSIGNALED(inStatus)) return std::string("signal ") + strsignal(WTERMSIG(inStatus));
  return "status " + std::to_string(inStatus);
}

const char kCtrlCLine[] = "\n (ctrl-c has been received - quit)\n\n";

TEST(VProcessIPC, QuitSignalsEndTheRunAndTheProgramExitsCleanly) {
  struct Case {
    int fSignal;
    std::string fOutput;
  };
  // SIGINT alone prints the extra line, between "ready" and "quit". The output is compared whole,
  // so a line printed for another signal would fail its row.
  const Case cases[] = {
      {SIGTERM, "ready\nquit\n"},
      {SIGINT, std::string("ready\n") + kCtrlCLine + "quit\n"},
      {SIGQUIT, "ready\nquit\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.fSignal));
    ProbeRun probe({"--mode", "wait"});
    ASSERT_TRUE(probe.Started());
    // The signal may be sent only once "ready" has been read. Sent earlier, it could meet the
    // default action and end the probe by the signal instead of with exit 0.
    ASSERT_TRUE(probe.WaitForLine("ready")) << probe.Error();
    probe.Signal(c.fSignal);
    EXPECT_EQ(Describe(probe.Wait()), "exit 0") << probe.Error();
    EXPECT_EQ(probe.Output(), c.fOutput);
  }
}

TEST(VProcessIPC, ASecondSigquitEndsTheProgramByItsDefaultAction) {
  // In this mode the probe stays alive after it has printed "quit", which leaves time for a second
  // signal.
  ProbeRun probe({"--mode", "linger"});
  ASSERT_TRUE(probe.WaitForLine("ready")) << probe.Error();
  probe.Signal(SIGQUIT);
  // Waiting for "quit" proves that the first signal was handled. Two sent at once could merge into
  // a single pending one.
  ASSERT_TRUE(probe.WaitForLine("quit")) << probe.Error();
  probe.Signal(SIGQUIT);
  EXPECT_EQ(Describe(probe.Wait()), std::string("signal ") + strsignal(SIGQUIT));
}

TEST(VProcessIPC, TheExitCodeSaysWhetherTheCommandLineWasTakenAndTheRunLeftAnError) {
  struct Case {
    std::vector<std::string> fArguments;
    std::string fStatus;
    std::string fOutputBegins;
    std::string fError;
  };
  // Exit 0 stands for a command line that was taken, help included, 1 for one that was refused,
  // and 2 for a run that left an error behind.
  const Case cases[] = {
      {{"--mode", "info"}, "exit 0", "product: ", ""},
      // The help stops the program before it runs, without failure.
      {{"--mode", "wait", "--help"}, "exit 0", "Usage: ", ""},
      {{"--mode", "wait", "--bogus"}, "exit 1", "", "error: unknown option `bogus`\n"},
      {{"--mode", "wait", "--mode"}, "exit 1", "", "error: missing value for option --mode\n"},
      {{"--mode", "raise"}, "exit 2", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fArguments.back());
    ProbeRun probe(c.fArguments);
    EXPECT_EQ(Describe(probe.Wait()), c.fStatus);
    // Only the beginning is compared, so an empty fOutputBegins accepts any output. The check for
    // "ready" then shows that the wait mode never began to run.
    EXPECT_EQ(probe.Output().substr(0, c.fOutputBegins.size()), c.fOutputBegins) << probe.Output();
    EXPECT_EQ(probe.Output().find("ready"), std::string::npos);
    EXPECT_EQ(probe.Error(), c.fError);
  }
}

TEST(VProcessIPC, ArgumentsTheSystemAddsToBundlesOpenedFromTheDesktopNeverReachTheParser) {
  struct Case {
    std::vector<std::string> fArguments;
    std::string fOutput;
  };
  // The argument is dropped wherever it stands: first, between two values, or after "--", as in
  // the last row, where the bare prefix "-psn_" is enough and nothing is left to print.
  const Case cases[] = {
      {{"-psn_0_1234567", "--mode", "args", "a"}, "a\n"},
      {{"--mode", "args", "a", "-psn_0_42", "b"}, "a\nb\n"},
      // Only the exact prefix: these are the program's own.
      {{"--mode", "args", "--", "-psn", "-psn0_1", "-PSN_0_1", "x-psn_"}, "-psn\n-psn0_1\n-PSN_0_1\nx-psn_\n"},
      {{"--mode", "args", "--", "-psn_"}, ""},
  };
  for (const Case& c : cases) {
    ProbeRun probe(c.fArguments);
    EXPECT_EQ(Describe(probe.Wait()), "exit 0") << probe.Error();
    EXPECT_EQ(probe.Output(), c.fOutput);
  }
}

TEST(VProcessIPC, ArgumentsKeepEveryByteTheyWereGiven) {
  struct Case {
    const char* fName;
    std::string fArgument;
  };
  // These bytes are not all valid UTF-8, and the text form must still lead back to them exactly.
  // ED B3 A9 would encode the surrogate U+DCE9, and C0 AF is a two-byte form of "/". When adding a
  // row, mind that a hex escape runs on over following hex digits: "\xC3gs" works because "g" is
  // none.
  const Case cases[] = {
      {"UTF-8", "/opt/Caf\xC3\xA9.app"},
      {"a byte that is not UTF-8", "/opt/Caf\xE9.app"},
      {"a sequence cut at the end", "--outdated-app=/opt/Caf\xE9"},
      {"a sequence cut before a letter", "/l\xC3gs"},
      {"the bytes of a surrogate", "/x\xED\xB3\xA9"},
      {"an overlong form", "/x\xC0\xAF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    const char* argv[] = {"updater", c.fArgument.c_str(), "-psn_0_1"};
    const std::vector<VString> arguments = VProcessIPC::BuildArguments(3, argv);
    // Three go in and two come out: the program's name stays at index 0, "-psn_0_1" is dropped,
    // and the argument under test is at index 1.
    ASSERT_EQ(arguments.size(), 2u);
    std::string bytes;
    // The conversion back must succeed as well as give the same bytes, since an argument may be a
    // path whose name is not valid UTF-8.
    EXPECT_TRUE(XMacFile::GetPosixBytesFromText(arguments[1], bytes));
    EXPECT_EQ(bytes, c.fArgument);
  }
}

TEST(VProcessIPC, TheCtrlCLineNeverGoesIntoAFileThatTookTheClosedStandardOutput) {
  testing::TempFolder folder;
  const std::string file = folder.Path() + "/taken";
  ProbeRun probe({"--mode", "detached", file});
  // With standard output closed, the probe reports on standard error, and the second argument
  // makes the wait watch that stream.
  ASSERT_TRUE(probe.WaitForLine("ready", true)) << probe.Error();
  probe.Signal(SIGINT);
  EXPECT_EQ(Describe(probe.Wait()), "exit 0");
  EXPECT_EQ(probe.Error(), "ready\nquit\n");
  // A newly opened file gets the lowest free descriptor, so it can take the number of the closed
  // standard output. A ctrl-c line written to that number would end up in this file.
  std::ifstream taken(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "");
}

TEST(VProcessIPC, WritingToAPipeNobodyReadsFailsInsteadOfEndingTheProgram) {
  // By default SIGPIPE ends a process that writes to a pipe without a reader. The exit code 0 and
  // the printed EPIPE show that the write returned an error and the program went on.
  ProbeRun probe({"--mode", "brokenpipe"});
  EXPECT_EQ(Describe(probe.Wait()), "exit 0");
  EXPECT_EQ(probe.Output(), "EPIPE\n");
}

TEST(VProcessIPC, TheLoggerAndTheFileSystemNotifierComeWithTheirStartUpFlags) {
  struct Case {
    std::optional<std::string> fFlags;
    const char* fLogger;
    const char* fNotifier;
  };
  // The two flags work independently: 0x10 brings the logger and 0x40 the file-system notifier.
  // Without the variable the probe uses its own flags, which bring both.
  const Case cases[] = {
      {std::nullopt, "yes", "yes"},
      {"0x10", "yes", "no"},
      {"0x40", "no", "yes"},
      {"0", "no", "no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fFlags.value_or("the updater's"));
    // The child inherits the environment when it starts, so this has to be set before the probe is
    // made.
    testing::ScopedEnvironment flags("QORV_PROBE_INIT_FLAGS", c.fFlags);
    ProbeRun probe({"--mode", "info"});
    EXPECT_EQ(Describe(probe.Wait()), "exit 0") << probe.Error();
    EXPECT_NE(probe.Output().find(std::string("logger: ") + c.fLogger + "\n"), std::string::npos) << probe.Output();
    EXPECT_NE(probe.Output().find(std::string("file-system notifier: ") + c.fNotifier + "\n"), std::string::npos);
  }
}

// A start-up without a system bus goes on without sleep notices: the
// notifier's failure is kept for the run's warning, not left on the main
// task as an error, and the run ends cleanly.
TEST(VProcessIPC, AStartUpWithoutSleepNoticesGoesOnAndTheRunEndsCleanly) {
  testing::ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qorvbase-test-bus");
  ProbeRun probe({"--mode", "info"});
  EXPECT_EQ(Describe(probe.Wait()), "exit 0") << probe.Error();
  // The line break directly after "start-up errors:" means that the list is empty, while "sleep
  // notifier: yes" shows that the object exists in spite of the failed connection.
  EXPECT_NE(probe.Output().find("sleep notifier: yes\ninstance: yes\nstart-up errors:\n"), std::string::npos)
      << probe.Output();
}

// Out of processes, the thread that passes quit requests on cannot start:
// the start fails and says why, where it would have ended the program.
TEST(VProcessIPC, AQuitWatcherThatCannotStartFailsTheStartTold) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to become a user of its own under a limit of processes";
  // Runs in a child because the change of user and the limit would otherwise stay with the test
  // program and hinder the tests after this one.
  testing::ExpectChildPasses([] {
    testing::Checks check;
    // The child itself already uses up the limit of one, so the next thread is refused. The limit
    // counts what a user runs, hence a user that no other process shares; it has to be in force
    // before Init.
    check(testing::BecomeUserWithProcessLimit(testing::UserOfThisProcessAlone(), 1));
    // Installed before Init, so that the error Init leaves lands in this context and can be read
    // from it.
    StErrorContextInstaller scope(true, true);
    XPosixProcessIPC ipc;
    check(!ipc.Init());
    const VErrorBase* told = scope.GetContext()->GetLast();
    VString thread;
    // The checks after this one run even when no error was found, so each of them tests the
    // pointer again before using it.
    check(told != nullptr && told->GetError() == VE_THREAD_NOT_STARTED);
    check(told != nullptr && told->GetBag()->GetAttribute(StaticKey("thread"), thread) &&
          to_string(thread) == "Quit requests");
    return check.Result();
  });
}

// The probe copied into a bundle finds the bundle from its own executable,
// the spin-lock settings beside it and the named file systems its resources
// define.
class ProbeInBundle : public ::testing::Test {
 protected:
  // copy_file makes no folders, so Contents/MacOS must already be part of the TempBundle. A failed
  // copy ends SetUp with a fatal failure, and the test body is then not run.
  void SetUp() override {
    std::filesystem::create_directories(fResources);
    std::error_code error;
    std::filesystem::copy_file(QORV_PROCESS_PROBE, fExecutable, error);
    ASSERT_FALSE(error) << error.message();
  }

  // Must stay the first member: the others are initialized from it in the order of declaration,
  // and it is destroyed last.
  testing::TempBundle fBundle{testing::TempBundle::PlistWith("CFBundleName", "Probe \xC3\x84")};
  const std::string fRoot = fBundle.GetBundle().string();
  const std::filesystem::path fExecutable = fBundle.GetBundle() / "Contents" / "MacOS" / "probe";
  const std::filesystem::path fResources = fBundle.GetBundle() / "Contents" / "Resources";
};

TEST_F(ProbeInBundle, TheProcessReadsTheBundleItRunsFrom) {
  // Written before the probe starts, beside the executable. The fraction is cut off, not rounded:
  // 77.9 is reported as 77.
  std::ofstream(fExecutable.parent_path() / "spinlock.prm") << "{\"mode\": \"alwaysSleep\", \"maxSpins\": 77.9}";
  struct Case {
    std::string fProgram;
    std::string fOutput;
  };
  const std::string resources = fRoot + "/Contents/Resources/";
  const std::string classes = "class store: qz qz.Object qz.Class qz.Function\n";
  // The same program runs twice, from the bundle and from where it was built. Outside a bundle the
  // product answers are empty, no file system is defined and the spin count is 1, because no
  // settings file is found.
  const Case cases[] = {
      {fExecutable.string(), "product: Probe \xC3\x84\nversion: \nexecutable: " + fExecutable.string() +
                                 "\nresources: " + resources + "\n" + classes +
                                 "file systems: .PRODUCT_RESOURCES=" + resources + "\nmax spins: 77\n"},
      {QORV_PROCESS_PROBE,
       "product: \nversion: \nexecutable: \nresources: null\n" + classes + "file systems:\nmax spins: 1\n"},
  };
  for (const Case& c : cases) {
    ProbeRun probe({"--mode", "info"}, c.fProgram);
    EXPECT_EQ(Describe(probe.Wait()), "exit 0") << probe.Error();
    // Further lines follow this part, so only the beginning is compared; the next check looks for
    // some of them.
    EXPECT_EQ(probe.Output().substr(0, c.fOutput.size()), c.fOutput);
    EXPECT_NE(probe.Output().find("file kinds: yes\nfile-system notifier: yes\nprogress manager: yes\n"
                                  "sleep notifier: yes\ninstance: yes\n"),
              std::string::npos)
        << probe.Output();
  }
}

TEST_F(ProbeInBundle, NamedFileSystemsComeFromTheResourcesDefinitions) {
  testing::TempFolder data;
  struct Case {
    const char* fName;
    std::string fDefinitions;
    std::string fStatus;
    std::string fFileSystems;
  };
  // Begins with a space because each entry is printed with one in front, directly after "file
  // systems:". The resources entry comes first, ahead of those from the definition file.
  const std::string resources = " .PRODUCT_RESOURCES=" + fRoot + "/Contents/Resources/";
  const std::string definitions = "[{\"name\": \"DATA\", \"path\": \"" + data.Path() +
                                  "\"}, {\"name\": \"SUB\", \"path\": \"sub\", \"parent\": \".PRODUCT_RESOURCES\"}]";
  // SUB is relative to its parent, so "sub" becomes Contents/Resources/sub/ in the bundle, and it
  // is listed although the test never makes that folder. "{}" is valid JSON without being an
  // array: it adds no file system, but does not stop the start-up either.
  const Case cases[] = {
      {"two more", definitions, "exit 0",
       resources + " DATA=" + data.Path() + "/ SUB=" + fRoot + "/Contents/Resources/sub/"},
      {"not an array", "{}", "exit 0", resources},
      // A definition file that does not read stops the start-up.
      {"not JSON", "[{", "exit 1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    // Truncating replaces the definitions of the row before, and the temporary stream closes the
    // file before the probe is started.
    std::ofstream(fResources / "fileSystems.json", std::ios::trunc) << c.fDefinitions;
    ProbeRun probe({"--mode", "info"}, fExecutable.string());
    EXPECT_EQ(Describe(probe.Wait()), c.fStatus) << probe.Error();
    if (c.fStatus == "exit 0") {
      EXPECT_NE(probe.Output().find("file systems:" + c.fFileSystems + "\n"), std::string::npos) << probe.Output();
    } else {
      // The start-up failed before the info mode could run, so not even its first line may appear.
      EXPECT_EQ(probe.Output(), "");
    }
  }
}

}  // namespace
}  // namespace qorv
