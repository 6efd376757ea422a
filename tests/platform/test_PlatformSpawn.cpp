/*
 * Starts real programs and checks, from what /proc tells about them, which streams, process group
 * and descriptors they received, and in which folders a desktop tool is looked for. One test has a
 * shell write its streams and group to a report file, read once the shell has ended. The next puts
 * listing scripts in place of the started programs and reads their answers through named pipes,
 * each opened for reading before its script starts. The last changes this process's PATH and then
 * puts it back.
 */
#include "platform/PlatformSpawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform/PlatformNotification.h"
#include "platform/PlatformOpenApplication.h"
#include "platform/PlatformProcesses.h"
#include "platform/PlatformReveal.h"
#include "tests/TempFolder.h"
#include "tests/files/OtherUserTestSupport.h"

using namespace qorv;
using qorv::testing::TempFolder;

namespace {

// What a descriptor of this process is open on.
std::string OpenOn(int inFD) {
  char target[256];
  const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(inFD)).c_str(), target, sizeof(target));
  // readlink adds no null byte and cuts a longer target at 256 bytes, so the string takes the
  // returned length; 0 and -1 both read as closed.
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : "<closed>";
}

}  // namespace

TEST(PlatformSpawn, GivesUnpipedStreamsToNullOrTheParentAndTheGroupAsked) {
  // Where each standard stream of the child goes, and which process group
  // it is in.
  struct Case {
    bool fPipeInput;
    bool fPipeOutput;
    bool fNullUnpiped;
    bool fOwnGroup;
    std::string fInput, fOutput, fError;  // "pipe" for any pipe
  };
  const std::string parentInput = OpenOn(0), parentOutput = OpenOn(1), parentError = OpenOn(2);
  const Case cases[] = {
      {true, true, false, true, "pipe", "pipe", "pipe"},
      {true, true, true, false, "pipe", "pipe", "pipe"},
      {false, true, true, false, "/dev/null", "pipe", "pipe"},
      {false, false, true, true, "/dev/null", "/dev/null", "/dev/null"},
      {false, false, false, false, parentInput, parentOutput, parentError},
  };
  TempFolder temp;
  const std::string report = temp / "report";
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.fPipeInput) + std::to_string(c.fPipeOutput) +
                             std::to_string(c.fNullUnpiped) + std::to_string(c.fOwnGroup);
    platform::SpawnRequest request;
    request.fProgram = "/bin/sh";
    // $$ stays the main shell's id inside $( ), where descriptor 1 is the substitution's own pipe,
    // so /proc/$$ shows the streams the shell was given. Field 5 of stat is the process group;
    // cutting at spaces finds it because the name in field 2, (sh), holds none.
    request.fArguments = {"sh", "-c",
                          "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); c=$(readlink /proc/$$/fd/2); "
                          "g=$(cut -d' ' -f5 /proc/$$/stat); printf '%s\\n' \"$a\" \"$b\" \"$c\" \"$g\" > '" +
                              report + "'"};
    request.fPipeInput = c.fPipeInput;
    request.fPipeOutput = c.fPipeOutput;
    request.fNullUnpiped = c.fNullUnpiped;
    request.fOwnProcessGroup = c.fOwnGroup;
    platform::SpawnedChild child;
    ASSERT_EQ(platform::Spawn(request, child), 0) << name;
    int status = 0;
    EXPECT_EQ(platform::WaitForChild(child.fPid, platform::DeadlineAfter(10000), &status),
              platform::ChildState::kEnded)
        << name;
    for (int* fd : {&child.fInput, &child.fOutput, &child.fError}) platform::CloseDescriptor(*fd);

    std::string lines[4];
    std::string text = TempFolder::Read(report);
    // Each turn takes one line off the front. Without a newline it takes the rest and empties the
    // text, so a short report leaves empty lines that fail the checks below.
    for (std::string& line : lines) {
      const size_t end = text.find('\n');
      line = text.substr(0, end);
      text.erase(0, end == std::string::npos ? text.size() : end + 1);
    }
    const std::string* wanted[3] = {&c.fInput, &c.fOutput, &c.fError};
    for (int fd = 0; fd < 3; ++fd) {
      // A pipe's link reads like pipe:[81234], a number not known beforehand, so only its start is
      // compared. A stream of the parent's is compared whole: if it is a pipe, it must be the same
      // one.
      const bool same = *wanted[fd] == "pipe" ? lines[fd].rfind("pipe:", 0) == 0 : lines[fd] == *wanted[fd];
      EXPECT_TRUE(same) << name << ", descriptor " << fd << ": " << lines[fd];
    }
    EXPECT_EQ(lines[3], std::to_string(c.fOwnGroup ? child.fPid : getpgrp())) << name;
  }
}

namespace {

// A stand-in program: a script that becomes "ls" listing the descriptors
// it was given into the pipe "<path>.fds".
void MakeDescriptorLister(const std::string& inPath) {
  // exec keeps the descriptors, so ls lists what the script was given, except that descriptor 1 is
  // now the named pipe. Opening that pipe for writing blocks until a reader has it open.
  std::ofstream(inPath) << "#!/bin/sh\nexec /bin/ls -l /proc/self/fd > '" + inPath + ".fds'\n";
  chmod(inPath.c_str(), 0755);
  mkfifo((inPath + ".fds").c_str(), 0600);
}

// The descriptors a lister reports through its pipe, opened (inPipe) before
// it starts: each number and what it was open on, but the listing's own.
// Waits at most 10 s for the lister to start.
std::map<int, std::string> ListedDescriptors(int inPipe, std::string& outText) {
  outText.clear();
  // Before the first writer comes, poll waits. Once the writer has closed, poll reports it though
  // only POLLIN is asked for, and read gives 0, which ends the loop. A timeout or a failed poll
  // ends it with the text so far.
  for (pollfd ready = {inPipe, POLLIN, 0}; poll(&ready, 1, 10000) > 0;) {
    char block[4096];
    const ssize_t got = read(inPipe, block, sizeof(block));
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;
    if (got > 0) outText.append(block, static_cast<size_t>(got));
  }
  std::map<int, std::string> descriptors;
  std::istringstream lines(outText);
  for (std::string line; std::getline(lines, line);) {
    // A line ending in "12:00 2 -> /dev/null" gives the number 2: the arrow is found first, then
    // the last space before the number. The line with the total has no arrow and is skipped.
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const size_t number = line.rfind(' ', arrow - 1);
    const std::string target = line.substr(arrow + 4);
    // The folder the listing reads.
    if (target.starts_with("/proc/") && target.ends_with("/fd")) continue;
    descriptors[std::stoi(line.substr(number + 1, arrow - number - 1))] = target;
  }
  return descriptors;
}

}  // namespace

TEST(PlatformSpawn, EveryChildTheToolboxStartsGetsOnlyTheThreeStandardDescriptors) {
  TempFolder temp;
  std::string reason;
  if (!qorv::testing::NobodyCanReach(temp, reason)) GTEST_SKIP() << reason;
  // Open here, inherited by the forked user: no child may receive it.
  temp.Write("secret", "root only");
  chmod((temp / "secret").c_str(), 0600);
  // Without O_CLOEXEC this descriptor survives an exec, so a start that does not close it shows it
  // in the listing.
  const int secret = open((temp / "secret").c_str(), O_RDONLY);
  ASSERT_GT(secret, STDERR_FILENO);
  const std::string bin = temp / "bin";
  ASSERT_TRUE(qorv::testing::MakeNobodysFolder(bin));
  struct Case {
    const char* what;
    std::string program;  // the stand-in's path
    std::function<bool()> start;
  };
  const std::string bundle = bin + "/Lister.app";
  const Case cases[] = {
      {"a spawned program", bin + "/program",
       [&] {
         platform::SpawnRequest request;
         request.fProgram = bin + "/program";
         request.fArguments = {request.fProgram};
         platform::SpawnedChild child;
         if (platform::Spawn(request, child) != 0) return false;
         for (int* fd : {&child.fInput, &child.fOutput, &child.fError}) platform::CloseDescriptor(*fd);
         // This wait has no deadline. It can end because the named pipe already has its reader,
         // and the short listing stays in the pipe's buffer until it is read after the start.
         return platform::WaitForChild(child.fPid, std::nullopt, nullptr) == platform::ChildState::kEnded;
       }},
      {"the file manager's opener", bin + "/xdg-open",
       [&] {
         setenv("PATH", bin.c_str(), 1);
         setenv("DISPLAY", ":99", 1);
         return platform::RevealInFileManager((temp / "secret").c_str()) == 0;
       }},
      {"a notice's dialog", bin + "/zenity",
       [&] {
         platform::Notice notice;
         notice.fHeader = "header";
         return platform::RunNoticeDialog(bin + "/zenity", notice) == 0;
       }},
      {"an application bundle", bundle + "/Contents/MacOS/Lister",
       [&] { return platform::OpenApplicationBundle(bundle, {}, nullptr) == 0; }},
  };
  std::filesystem::create_directories(bundle + "/Contents/MacOS");
  for (const Case& c : cases) MakeDescriptorLister(c.program);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(bin))
    ASSERT_EQ(lchown(entry.path().c_str(), qorv::testing::kNobody, qorv::testing::kNoGroup), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Open before the start, so that no lister waits for its reader.
    const int listing = open((c.program + ".fds").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(listing, 0);
    EXPECT_EQ(qorv::testing::RunAsNobody([&] { return c.start() ? 0 : 1; }), 0);
    std::string text;
    const std::map<int, std::string> descriptors = ListedDescriptors(listing, text);
    close(listing);
    std::set<int> numbers;
    for (const auto& [number, target] : descriptors) {
      numbers.insert(number);
      EXPECT_NE(target, temp / "secret") << number;
    }
    // Equality also fails on a missing standard stream, or on an empty listing from a lister that
    // never ran.
    EXPECT_EQ(numbers, (std::set<int>{0, 1, 2})) << text;
  }
  close(secret);
}

TEST(PlatformSpawn, TheDesktopsToolsOfRootComeFromTheSystemsFoldersOnly) {
  TempFolder temp;
  std::string reason;
  if (!qorv::testing::NobodyCanReach(temp, reason)) GTEST_SKIP() << reason;
  // A tool of that name only in a folder a user put on PATH, and a shell
  // in the system's folders too.
  const std::string bin = temp / "bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  MakeDescriptorLister(bin + "/qorv-test-tool");
  MakeDescriptorLister(bin + "/sh");
  const std::string systemShell = platform::SearchExecutableAlongPath("sh", platform::kSystemPath);
  ASSERT_FALSE(systemShell.empty());
  struct Case {
    const char* tool;
    bool asNobody;
    std::string expected;
  };
  // sh is in both places and shows which one wins: the system's for root, the one on PATH for
  // nobody. The other tool is only on PATH, so root gets an empty answer.
  const Case cases[] = {
      {"qorv-test-tool", false, ""},
      {"sh", false, systemShell},
      {"qorv-test-tool", true, bin + "/qorv-test-tool"},
      {"sh", true, bin + "/sh"},
  };
  const char* path = getenv("PATH");
  const std::string saved = path != nullptr ? path : "";
  // Until PATH is put back only EXPECT is used: a failed ASSERT would leave the test with the
  // changed PATH still set.
  setenv("PATH", bin.c_str(), 1);
  for (const Case& c : cases) {
    const std::string expected = c.expected;
    const std::string tool = c.tool;
    // For nobody the lookup's answer comes back only as an exit code, so the comparison is made
    // inside.
    auto look = [&] { return platform::FindDesktopTool(tool) == expected ? 0 : 1; };
    EXPECT_EQ(c.asNobody ? qorv::testing::RunAsNobody(look) : look(), 0)
        << c.tool << (c.asNobody ? " as nobody" : " as root") << " found " << platform::FindDesktopTool(tool);
  }
  setenv("PATH", saved.c_str(), 1);
}
