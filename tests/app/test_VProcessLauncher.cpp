// Child processes started for real: the command-line splitter, what reaches
// the child (arguments, environment, folder, signals, descriptors), output
// larger than a pipe, exit statuses, time-outs and the children left
// running.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/VProcessLauncher.h"
#include "files/VFilePath.h"
#include "files/mac/XMacFile.h"
#include "runtime/VErrorContext.h"
#include "tests/app/CommandLineTestSupport.h"
#include "tests/WaitSupport.h"
#include "tests/runtime/test_VSystemSupport.h"

namespace qorv {
namespace {

using qorv::testing::TempFolder;
using qorv::testing::UTF8;

// The byte count goes along with the pointer, so a NUL inside the string does not cut the text
// short.
VString Text(const std::string& inUTF8) { return VString(inUTF8.data(), inUTF8.size(), VTC_UTF_8); }

// Copies by size instead of stopping at a NUL, so binary output from a child can be compared byte
// for byte.
std::string BytesOf(const VProcessLauncher::Buffer& inBuffer) {
  return std::string(static_cast<const char*>(inBuffer.GetDataPtr()), inBuffer.GetDataSize());
}

struct Outcome {
  VError fError = VE_OK;
  // A value no child can exit with. A test that still finds 12345 here knows the launcher never
  // wrote a status, which is how a failed start is told from an exit code of 0.
  int fStatus = 12345;
  std::string fOutput;
  std::string fErrorOutput;
};

// The input buffer is handed over even when the input is empty, so these runs differ from ones
// that pass a null input. Environment and folder stay null unless a test gives them.
Outcome Execute(const std::string& inCommandLine, const std::string& inInput = std::string(),
                const VProcessLauncher::Environment* inEnvironment = nullptr, const VFilePath* inFolder = nullptr) {
  Outcome outcome;
  VProcessLauncher::Buffer input, output, error;
  input.AddData(inInput.data(), inInput.size());
  StErrorContextInstaller errors(false, true);
  outcome.fError = VProcessLauncher::ExecuteCommandLine(Text(inCommandLine), 0, &input, &output, &error, inEnvironment,
                                                        inFolder, &outcome.fStatus);
  outcome.fOutput = BytesOf(output);
  outcome.fErrorOutput = BytesOf(error);
  return outcome;
}

// The line of /proc/<pid>/status that begins with the key, or empty.
std::string StatusLine(const std::string& inStatus, const std::string& inKey) {
  std::istringstream lines(inStatus);
  std::string line;
  while (std::getline(lines, line)) {
    // rfind with start position 0 can match only at the beginning of the line, so a key that turns
    // up later in a line is not taken.
    if (line.rfind(inKey, 0) == 0) return line;
  }
  return std::string();
}

// Whether the process is gone or a zombie, waiting for it with the tests'
// patience.
bool EndsSoon(pid_t inPid) {
  return testing::Eventually([inPid] {
    const std::string text = testing::ReadWhole("/proc/" + std::to_string(inPid) + "/stat");
    // The program name stands in parentheses and may hold a ')' itself, so the last one is looked
    // for. The state letter comes two bytes after it: in "42 (sleep) Z 1" the ')' is at 9 and the
    // 'Z' at 11. An empty text means that the process has no entry left.
    const size_t close = text.rfind(')');
    return text.empty() || (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z');
  });
}

// Also true for a zombie, whose /proc entry stays until its parent has waited for it. After
// EndsSoon this therefore tells a child that has merely ended from one that was reaped.
bool Exists(pid_t inPid) { return access(("/proc/" + std::to_string(inPid)).c_str(), F_OK) == 0; }

void WriteScript(const std::string& inPath, const std::string& inBody) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement. Linux
  // refuses to run a file that is still open for writing.
  std::ofstream(inPath) << "#!/bin/sh\n" << inBody << "\n";
  // A file made by ofstream has no execute permission, and without it the script could not be
  // started.
  chmod(inPath.c_str(), 0755);
}

// ---------------------------------------------------------------- splitting

TEST(VProcessLauncher, SplitsCommandLinesByItsQuotingRules) {
  struct Case {
    const char* fName;
    std::string fLine;
    std::vector<std::string> fArguments;
  };
  // Only spaces separate arguments. A quote mark opens a quoted argument at the start of a word
  // and is an ordinary character further in: a"b c" gives a"b and c". A backslash keeps the
  // character after it, inside quotes and outside, and is dropped when nothing follows. A closing
  // mark ends the argument even without a space, so "abc"def gives abc and def.
  const Case cases[] = {
      {"quoted path with a space", "open -a \"/Applications/My App.app\"", {"open", "-a", "/Applications/My App.app"}},
      {"runs of spaces", "  a   b  ", {"a", "b"}},
      {"single quotes", "'single quoted' x", {"single quoted", "x"}},
      {"two marks give an empty argument", "\"\" x ''", {"", "x", ""}},
      {"marks inside a word are ordinary", "a\"b c\"", {"a\"b", "c\""}},
      {"escaped mark inside quotes", "\"a\\\"b\" c", {"a\"b", "c"}},
      {"escaped space outside quotes", "a\\ b", {"a b"}},
      {"escaped backslash", "back\\\\slash", {"back\\slash"}},
      {"backslash at the very end", "x\\", {"x"}},
      {"the other mark inside quotes", "\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
      {"escaped single mark", "'it\\'s'", {"it's"}},
      {"unterminated quote runs to the end", "\"open end x", {"open end x"}},
      {"a closing mark ends the argument", "\"abc\"def", {"abc", "def"}},
      {"tabs are ordinary", "a\tb", {"a\tb"}},
      {"non-ASCII", "\"Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\" \xF0\x9F\x98\x80",
       {"Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80"}},
      {"empty", "", {}},
      {"spaces only", "   ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    std::vector<VString> arguments;
    VProcessLauncher::SplitCommandLine(Text(c.fLine), arguments);
    std::vector<std::string> texts;
    // Converted to UTF-8 strings so that a failed comparison prints readable text.
    for (const VString& argument : arguments) texts.push_back(UTF8(argument));
    EXPECT_EQ(texts, c.fArguments);
  }
}

// Ties the two functions together: whatever AppendQuotedArgument writes, SplitCommandLine must
// read back unchanged. The list holds what is easily lost on the way: an empty argument, lone
// quote marks, trailing backslashes, and leading, trailing and doubled spaces.
TEST(VProcessLauncher, QuotedArgumentsSplitBackWhole) {
  const std::vector<std::string> arguments = {
      "plain", "My App.app", "say \"hi\"", "it's", "back\\slash\\", "", "-", "\"", "'", "\\\"",
      "trailing space ", " leading", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE3\x83\x91\xE3\x82\xB9", "a  b",
      "--args=\"x y\"", "tab\there"};
  VString line;
  // Nothing here puts a space between the arguments, so AppendQuotedArgument has to separate them
  // itself.
  for (const std::string& argument : arguments) VProcessLauncher::AppendQuotedArgument(line, Text(argument));
  std::vector<VString> split;
  VProcessLauncher::SplitCommandLine(line, split);
  std::vector<std::string> texts;
  for (const VString& argument : split) texts.push_back(UTF8(argument));
  EXPECT_EQ(texts, arguments) << UTF8(line);
}

// ---------------------------------------------------------------- running

TEST(VProcessLauncher, ArgumentsReachTheChildWhole) {
  const std::vector<std::string> arguments = {
      // Three UTF-8 bytes for each unit of the Japanese text.
      "My App.app", "say \"hi\"", "it's", "back\\slash", "", "-x", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
      "\xF0\x9F\x98\x80 emoji", "a  b"};
  VString command("/usr/bin/printf");
  // The child receives a backslash and an n, which printf itself turns into a line end, so the
  // backslash has to survive quoting and splitting. printf repeats its format for each argument
  // left over: the nine below give nine lines, with "<>" for the empty one.
  VProcessLauncher::AppendQuotedArgument(command, VString("<%s>\\n"));
  for (const std::string& argument : arguments) VProcessLauncher::AppendQuotedArgument(command, Text(argument));

  const Outcome outcome = Execute(UTF8(command));
  ASSERT_EQ(outcome.fError, VE_OK);
  std::string expected;
  for (const std::string& argument : arguments) expected += "<" + argument + ">\n";
  EXPECT_EQ(outcome.fOutput, expected);
  EXPECT_EQ(outcome.fStatus, 0);
}

TEST(VProcessLauncher, ReportsExitStatusesAndMissingPrograms) {
  struct Case {
    const char* fName;
    const char* fLine;
    bool fStarts;
    int fStatus;
  };
  // Expected statuses: the exit code for a child that exits, -127 for one ended by a signal, and
  // the untouched 12345 where no child started. No shell reads the command line before sh does, so
  // $$ is that sh's own process ID.
  const Case cases[] = {
      {"success", "/bin/true", true, 0},
      {"exit code", "/bin/sh -c \"exit 3\"", true, 3},
      {"killed by a signal", "/bin/sh -c \"kill -KILL $$\"", true, -127},
      {"name found along PATH", "sh -c \"exit 7\"", true, 7},
      {"missing absolute program", "/no/such/program", false, 12345},
      {"missing bare name", "qorv-no-such-program", false, 12345},
      {"empty command line", "", false, 12345},
      {"not executable", "/etc/passwd", false, 12345},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    const Outcome outcome = Execute(c.fLine);
    if (c.fStarts) {
      EXPECT_EQ(outcome.fError, VE_OK);
    } else {
      // Just the error's component is compared, so the rows may fail with different POSIX codes.
      EXPECT_EQ(ComponentOfVError(outcome.fError), kCOMPONENT_POSIX) << std::hex << outcome.fError;
    }
    EXPECT_EQ(outcome.fStatus, c.fStatus);
  }
}

TEST(VProcessLauncher, BareNamesAreLookedUpAlongPathOnly) {
  TempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const std::string here = folder.Path() + "/here";
  const std::string listed = folder.Path() + "/listed";
  mkdir(here.c_str(), 0755);
  mkdir(listed.c_str(), 0755);
  WriteScript(here + "/qorvprog", "echo here");
  WriteScript(here + "/qorvonlyhere", "echo here");
  WriteScript(listed + "/qorvprog", "echo listed");

  // With a null buffer getcwd allocates the string, which is why it is freed at the end. The
  // working folder belongs to the whole test program and has to be put back for later tests.
  char* previous = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(here.c_str()), 0);
  {
    qorv::testing::ScopedEnvironment path("PATH", listed + ":/usr/bin:/bin");
    // Both folders hold a qorvprog, so the answer "listed" shows that the current folder was not
    // searched first.
    EXPECT_EQ(Execute("qorvprog").fOutput, "listed\n");
    // This program exists in the current folder but in none of the folders on PATH, so the start
    // has to fail.
    EXPECT_EQ(ComponentOfVError(Execute("qorvonlyhere").fError), kCOMPONENT_POSIX);
    // A path with a folder in it is a path.
    EXPECT_EQ(Execute("./qorvonlyhere").fOutput, "here\n");
    // Relative to our folder, whatever the child's.
    VFilePath elsewhere;
    XMacFile::GetFilePathFromPosixPath(listed.c_str(), true, elsewhere);
    // The child's folder, "listed", holds no qorvonlyhere. The start can succeed only if the path
    // is resolved against the parent's folder.
    const Outcome moved = Execute("./qorvonlyhere", std::string(), nullptr, &elsewhere);
    EXPECT_EQ(moved.fOutput, "here\n");
  }
  ASSERT_EQ(chdir(previous), 0);
  free(previous);
}

// The text for tr is unescaped in stages: the C++ literal '\\\\0' is '\\0' in the command line,
// the splitter makes it '\0', sh removes the single quotes, and tr reads \0 as the NUL byte. The
// closing wait keeps sh alive until the background pipeline has written everything.
TEST(VProcessLauncher, ReadsOutputLargerThanAPipeFromBothStreams) {
  // Both streams at once, far past what a pipe holds.
  const Outcome both = Execute(
      "/bin/sh -c \"head -c 3000000 /dev/zero | tr '\\\\0' o & head -c 2000000 /dev/zero | tr '\\\\0' e >&2; wait\"");
  ASSERT_EQ(both.fError, VE_OK);
  // Compared as truth values: a failure would print megabytes.
  EXPECT_EQ(both.fOutput.size(), 3000000u);
  EXPECT_TRUE(both.fOutput == std::string(3000000, 'o'));
  EXPECT_EQ(both.fErrorOutput.size(), 2000000u);
  EXPECT_TRUE(both.fErrorOutput == std::string(2000000, 'e'));

  // An echoing child fed more than a pipe holds: its input and output are
  // exchanged together, or both sides would wait on each other.
  std::string input;
  // Counting lines differ from one another, so a lost, doubled or swapped block shows up, which a
  // repeated letter would hide. The loop stops at 1,500,003 bytes, with 230158 as its last line.
  for (int i = 0; input.size() < 1500000; ++i) input += std::to_string(i) + "\n";
  const Outcome echoed = Execute("/bin/cat", input);
  ASSERT_EQ(echoed.fError, VE_OK);
  EXPECT_EQ(echoed.fOutput.size(), input.size());
  EXPECT_TRUE(echoed.fOutput == input);

  // Output nobody keeps is read all the same.
  StErrorContextInstaller errors(false, true);
  int status = -1;
  EXPECT_EQ(VProcessLauncher::ExecuteCommandLine(VString("/bin/sh -c \"head -c 1000000 /dev/zero\""), 0, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr, &status),
            VE_OK);
  // A zero status shows that head could write its whole million bytes. Left with a full pipe it
  // would hang, and with a closed one it would fail.
  EXPECT_EQ(status, 0);
}

TEST(VProcessLauncher, EnvironmentAndFolderAreTheChildsOwn) {
  TempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  VProcessLauncher::Environment environment;
  environment[VString("QORV_A")] = Text("caf\xC3\xA9 au lait");
  environment[VString("QORV_EMPTY")] = VString();
  // The child gets exactly these.
  Outcome outcome = Execute("/usr/bin/env", std::string(), &environment);
  // The comparison is exact, so a variable added by the launcher would fail it, and so would
  // another order of the two. An empty value still gives an entry.
  EXPECT_EQ(outcome.fOutput, "QORV_A=caf\xC3\xA9 au lait\nQORV_EMPTY=\n");

  // Entries without a name leave the parent's environment.
  qorv::testing::ScopedEnvironment mine("QORV_PARENT", std::string("yes"));
  VProcessLauncher::Environment unnamed;
  unnamed[VString()] = VString("lost");
  outcome = Execute("/usr/bin/env", std::string(), &unnamed);
  // Searched for rather than compared, since the rest of the parent's environment is there as
  // well.
  EXPECT_NE(outcome.fOutput.find("QORV_PARENT=yes\n"), std::string::npos);

  // A name holding '=' would set another variable: refused.
  VProcessLauncher::Environment forged;
  // Joined as name=value this would read PATH=/evil:x=1. A program splits at the first '=', so it
  // would see PATH with the value "/evil:x=1".
  forged[VString("PATH=/evil:x")] = VString("1");
  EXPECT_EQ(Execute("/usr/bin/env", std::string(), &forged).fError, MakePosixVError(EINVAL));

  // A folder whose name is no UTF-8 is reached all the same.
  const std::string latin1 = folder.Path() + "/caf\xE9 ";
  // The byte E9 followed by a space is not valid UTF-8, and the space at the end must not be
  // trimmed either.
  ASSERT_EQ(mkdir(latin1.c_str(), 0700), 0);
  for (const std::string& place : {folder.Path(), latin1}) {
    VFilePath where;
    XMacFile::GetFilePathFromPosixPath(place.c_str(), true, where);
    // /bin/pwd asks the system for its folder, so the output shows the bytes the child really
    // ended up with, not the text it was given.
    EXPECT_EQ(Execute("/bin/pwd", std::string(), nullptr, &where).fOutput, place + "\n");
  }
}

TEST(VProcessLauncher, ChildStartsWithDefaultSignalsItsOwnGroupAndOnlyItsStreams) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction oldPipe {}, oldUsr1 {};
  // Ignored signals and the blocked mask both survive an exec. Without a reset by the launcher,
  // SIGPIPE, SIGUSR1 and SIGUSR2 would show up in the child's status below.
  sigaction(SIGPIPE, &ignore, &oldPipe);
  sigaction(SIGUSR1, &ignore, &oldUsr1);
  sigset_t blocked, previousMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
  // A descriptor the child must not inherit.
  const int leaked = open("/dev/null", O_RDONLY);

  VProcessLauncher launcher;
  launcher.SetBinaryPath(VString("/bin/cat"));
  launcher.AddArgument(VString("/proc/self/status"));
  ASSERT_EQ(launcher.Start(), VE_OK);
  std::string status;
  // The handler appends because the output may come in several pieces.
  launcher.ReadFromChildAndShutdown([&](const void* inData, size_t inSize) {
    status.append(static_cast<const char*>(inData), inSize);
  }, nullptr);
  // The ordinary signals, 1 to 31. (glibc leaves its own two internal
  // signals, 32 and 33, ignored in a spawned child.)
  const std::string ignored = StatusLine(status, "SigIgn:");
  ASSERT_FALSE(ignored.empty());
  // "SigIgn:" and its tab are 8 characters, and the hexadecimal mask follows. Signal n is bit n-1:
  // an inherited SIGUSR1 (10) would show as 0x200 and SIGPIPE (13) as 0x1000. The constant keeps
  // bits 0 to 30.
  EXPECT_EQ(std::stoull(ignored.substr(8), nullptr, 16) & 0x7fffffffu, 0u) << ignored;
  EXPECT_EQ(StatusLine(status, "SigBlk:"), "SigBlk:\t0000000000000000");

  launcher.SetBinaryPath(VString("/bin/cat"));
  // The launcher is started a second time, so the first run's argument has to go, or cat would
  // print that file too.
  launcher.ClearArguments();
  launcher.AddArgument(VString("/bin/cat"));
  launcher.AddArgument(VString("/proc/self/stat"));
  ASSERT_EQ(launcher.Start(), VE_OK);
  std::string stat;
  launcher.ReadFromChildAndShutdown(
      [&](const void* inData, size_t inSize) { stat.append(static_cast<const char*>(inData), inSize); }, nullptr);
  // "pid (name) state ppid pgrp ...": the child leads its own group.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state, ppid, group;
  fields >> state >> ppid >> group;
  EXPECT_EQ(group, std::to_string(launcher.GetPid()));

  // exec puts ls in the place of sh, so no descriptor of the shell's can be listed. The one opened
  // above has no close-on-exec flag and would appear as a further number if the launcher let it
  // through.
  const Outcome descriptors = Execute("/bin/sh -c \"exec ls /proc/self/fd\"");
  // ls's own listing of the folder is the fourth.
  EXPECT_EQ(descriptors.fOutput, "0\n1\n2\n3\n");

  close(leaked);
  // The mask and the signal actions belong to the test program, and a later test counts on SIGPIPE
  // having its default action.
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  sigaction(SIGUSR1, &oldUsr1, nullptr);
}

TEST(VProcessLauncher, WorksWhenTheParentClosedItsStandardStreams) {
  // The updater closes its standard streams before it restarts the
  // application; the pipes then get descriptors 0 to 2.
  const pid_t tester = fork();
  ASSERT_GE(tester, 0);
  // Done in a forked process, so the test program keeps its own streams. A new descriptor gets the
  // lowest free number, which is what brings the pipes down to 0, 1 and 2.
  if (tester == 0) {
    close(0);
    close(1);
    close(2);
    VProcessLauncher::Buffer output, error;
    int status = -1;
    const VError result = VProcessLauncher::ExecuteCommandLine(
        VString("/bin/sh -c \"echo out; echo err >&2; read line; echo got $line\""), 0, nullptr, &output, &error,
        nullptr, nullptr, &status);
    // With no input given, read meets the end at once and leaves line empty, so the shell prints
    // "got" alone.
    const bool good = result == VE_OK && status == 0 && BytesOf(output) == "out\ngot\n" && BytesOf(error) == "err\n";
    // The streams are closed, so the exit code carries the result to the parent. _exit also skips
    // the exit handlers and buffered output copied from the test program by the fork.
    _exit(good ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(tester, &status, 0), tester);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// ---------------------------------------------------------------- talking to a child

TEST(VProcessLauncher, WritesWaitsAndReadsStepByStep) {
  VProcessLauncher launcher;
  char buffer[64];
  EXPECT_FALSE(launcher.IsRunning());
  // Before a start, writing and reading answer -1, not 0, because 0 means that a running child has
  // nothing to read yet.
  EXPECT_EQ(launcher.WriteToChild("x", 1, false), -1);
  EXPECT_EQ(launcher.ReadFromChild(buffer, sizeof(buffer)), -1);

  launcher.CreateArgumentsFromFullCommandLine(VString("/bin/cat"));
  ASSERT_EQ(launcher.Start(), VE_OK);
  EXPECT_TRUE(launcher.IsRunning());
  EXPECT_EQ(launcher.ReadFromChild(nullptr, 10), -1);
  EXPECT_EQ(launcher.ReadFromChild(buffer, 0), -1);
  // cat has been sent nothing, so its output is certainly empty, and the read has to return
  // instead of waiting.
  EXPECT_EQ(launcher.ReadFromChild(buffer, sizeof(buffer)), 0);  // nothing yet
  // The last argument closes the child's input after the write. cat ends only when its input does,
  // so without it the loop below would never see the end.
  EXPECT_EQ(launcher.WriteToChild("ping\n", 5, true), 5);
  EXPECT_EQ(launcher.WriteToChild("late", 4, false), -1);  // input closed

  std::string got;
  long read = 0;
  while (read >= 0) {
    const int ready = launcher.WaitForData();
    // Bit 0 stands for the output stream. It has to be set at the end of the stream as well as for
    // data, since the last round wakes up only to read the -1 that ends the loop.
    ASSERT_NE(ready & 1, 0) << ready;
    read = launcher.ReadFromChild(buffer, sizeof(buffer));
    if (read > 0) got.append(buffer, static_cast<size_t>(read));
  }
  EXPECT_EQ(got, "ping\n");
  EXPECT_EQ(launcher.Shutdown(false, false), VE_OK);
  // Once the child has ended, its error stream has ended too.
  EXPECT_EQ(launcher.ReadErrorFromChild(buffer, sizeof(buffer)), -1);
  EXPECT_FALSE(launcher.IsRunning());
  EXPECT_EQ(launcher.GetExitStatus(), 0);
}

TEST(VProcessLauncher, WritingToAChildThatStoppedReadingRaisesNoSignal) {
  // SIGPIPE keeps its default action here: it would end the test program.
  VProcessLauncher launcher;
  launcher.SetBinaryPath(VString("/bin/true"));
  ASSERT_EQ(launcher.Start(), VE_OK);
  // 1,048,576 bytes, well over the 64 KiB a Linux pipe holds by default. /bin/true reads none of
  // it, so the write cannot complete.
  const std::string data(1 << 20, 'x');
  const int written = launcher.WriteToChild(data.data(), static_cast<unsigned int>(data.size()), true);
  // Holds for a partial count as well as for -1. How much gets in depends on when the child ends.
  EXPECT_LT(written, static_cast<int>(data.size()));
  EXPECT_EQ(launcher.Shutdown(false, false), VE_OK);
  EXPECT_EQ(launcher.GetExitStatus(), 0);
}

TEST(VProcessLauncher, ReadsBothStreamsThroughHandlers) {
  VProcessLauncher launcher;
  launcher.CreateArgumentsFromFullCommandLine(VString("/bin/sh -c \"echo one; echo two >&2; exit 5\""));
  ASSERT_EQ(launcher.Start(), VE_OK);
  std::string output, error;
  EXPECT_EQ(launcher.ReadFromChildAndShutdown(
                [&](const void* inData, size_t inSize) { output.append(static_cast<const char*>(inData), inSize); },
                [&](const void* inData, size_t inSize) { error.append(static_cast<const char*>(inData), inSize); }),
            VE_OK);
  EXPECT_EQ(output, "one\n");
  EXPECT_EQ(error, "two\n");
  // A nonzero exit code is no error of the launcher's: the call above still answers VE_OK, and the
  // code is asked for separately.
  EXPECT_EQ(launcher.GetExitStatus(), 5);
}

// ---------------------------------------------------------------- ends

TEST(VProcessLauncher, AChildPastItsWaitTimeOutIsKilledWithItsGroup) {
  VProcessLauncher launcher;
  // The background sleep stays in the group of sh, as a shell run this way has no job control. $!
  // is its process ID, printed so that the test can follow it.
  launcher.CreateArgumentsFromFullCommandLine(VString("/bin/sh -c \"sleep 30 & echo $!; wait\""));
  launcher.SetWaitClosingChildProcess(300);
  ASSERT_EQ(launcher.Start(), VE_OK);
  std::string line;
  char buffer[64];
  // The number may arrive in pieces, so reading goes on until its line end is there. A shorter
  // text would name another process.
  while (line.find('\n') == std::string::npos) {
    ASSERT_NE(launcher.WaitForData(), 0);
    const long read = launcher.ReadFromChild(buffer, sizeof(buffer));
    ASSERT_GE(read, 0);
    line.append(buffer, static_cast<size_t>(read));
  }
  const pid_t grandchild = std::stoi(line);

  StErrorContextInstaller errors(false, true);
  EXPECT_EQ(launcher.Shutdown(false, false), VE_PROCESS_TIMED_OUT);
  EXPECT_EQ(errors.GetLastError(), VE_PROCESS_TIMED_OUT);
  // Killed: a child waited for to its end would have exited by itself.
  EXPECT_EQ(launcher.GetExitStatus(), -127);
  EXPECT_FALSE(launcher.IsRunning());
  // The sleep is a child of sh, not of this program, so it cannot be waited for with waitpid. Its
  // /proc entry is watched instead.
  EXPECT_TRUE(EndsSoon(grandchild));
}

// A child held back (stopped) holds no run that gave it a limit: it is
// killed past the limit, its input fed and its output read as far as it
// got.
TEST(VProcessLauncher, ACommandLinePastItsLimitIsKilled) {
  StErrorContextInstaller errors(false, true);
  VProcessLauncher::Buffer input;
  input.AddData("fed", 3);
  VProcessLauncher::Buffer output;
  int status = 0;
  // The final argument is the limit. The stopped shell keeps its output open without ending, so
  // reading until the end would never return. SIGKILL ends a stopped process too, and "after" is
  // never printed because nothing lets the shell go on.
  const VError result = VProcessLauncher::ExecuteCommandLine(
      VString("/bin/sh -c \"echo before; kill -STOP $$; echo after\""), 0, &input, &output, nullptr, nullptr,
      nullptr, &status, nullptr, nullptr, false, false, 300);
  EXPECT_EQ(result, VE_PROCESS_TIMED_OUT);
  EXPECT_EQ(std::string(static_cast<const char*>(output.GetDataPtr()), output.GetDataSize()), "before\n");
  EXPECT_EQ(status, -127);
}

TEST(VProcessLauncher, ForcedShutdownStopsTheChild) {
  VProcessLauncher launcher;
  launcher.CreateArgumentsFromFullCommandLine(VString("/bin/sleep 30"));
  launcher.SetWaitClosingChildProcess(0);
  ASSERT_EQ(launcher.Start(), VE_OK);
  const pid_t child = launcher.GetPid();
  // A kill that was asked for is a success, unlike the one after a time-out, which answers
  // VE_PROCESS_TIMED_OUT.
  EXPECT_EQ(launcher.Shutdown(true, false), VE_OK);
  // Killed: a child waited for to its end would have exited by itself.
  EXPECT_EQ(launcher.GetExitStatus(), -127);
  // No entry at all, not even a zombie's: the shutdown has also reaped the child.
  EXPECT_FALSE(Exists(child));
}

TEST(VProcessLauncher, KillProcessRefusesOurOwnGroup) {
  // To kill(), 0 means the caller's own process group and -1 every process it may signal. Passing
  // either on could end the test program itself.
  EXPECT_FALSE(VProcessLauncher::KillProcess(0));
  EXPECT_FALSE(VProcessLauncher::KillProcess(-1));
  VProcessLauncher launcher;
  launcher.CreateArgumentsFromFullCommandLine(VString("/bin/sleep 30"));
  ASSERT_EQ(launcher.Start(), VE_OK);
  EXPECT_TRUE(VProcessLauncher::KillProcess(launcher.GetPid()));
  // The child was killed from outside the launcher, yet shutting down is no error. The signal
  // shows only in the exit status.
  EXPECT_EQ(launcher.Shutdown(false, false), VE_OK);
  EXPECT_EQ(launcher.GetExitStatus(), -127);
}

TEST(VProcessLauncher, AChildLeftRunningIsReapedByALaterStart) {
  StErrorContextInstaller errors(false, true);
  VProcessLauncher* launcher = nullptr;
  VProcessLauncher::Buffer input;
  input.AddData("fed", 3);
  // read takes "fed" and meets the end of the input. The semicolon lets the shell go on to its
  // sleep although no line end came, so it is still running when the call returns.
  ASSERT_EQ(VProcessLauncher::ExecuteCommandLine(VString("/bin/sh -c \"read x; sleep 0.5\""),
                                                 VProcessLauncher::kExecuteWithoutWaiting, &input, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, &launcher),
            VE_OK);
  ASSERT_NE(launcher, nullptr);
  // Kept now, because the launcher is deleted before the child is looked for. The call hands the
  // launcher out through its last argument, and the test has to delete it.
  const pid_t child = launcher->GetPid();
  EXPECT_TRUE(launcher->IsRunning());
  // Without waiting, its end is left to a later start.
  delete launcher;
  ASSERT_TRUE(EndsSoon(child));
  EXPECT_TRUE(Exists(child));  // a zombie
  int status = -1;
  // Any start will do: this one has nothing to do with the earlier child, yet must collect it. The
  // check after it finds the zombie's entry gone.
  EXPECT_EQ(VProcessLauncher::ExecuteCommandLine(VString("/bin/true"), 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 &status),
            VE_OK);
  EXPECT_FALSE(Exists(child));
}

}  // namespace
}  // namespace qorv
