#include "platform/PlatformSpawn.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/TempFolder.h"

using namespace qorv;
using qorv::testing::TempFolder;

namespace {

// What a descriptor of this process is open on.
std::string OpenOn(int inFD) {
  char target[256];
  const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(inFD)).c_str(), target, sizeof(target));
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
    for (std::string& line : lines) {
      const size_t end = text.find('\n');
      line = text.substr(0, end);
      text.erase(0, end == std::string::npos ? text.size() : end + 1);
    }
    const std::string* wanted[3] = {&c.fInput, &c.fOutput, &c.fError};
    for (int fd = 0; fd < 3; ++fd) {
      const bool same = *wanted[fd] == "pipe" ? lines[fd].rfind("pipe:", 0) == 0 : lines[fd] == *wanted[fd];
      EXPECT_TRUE(same) << name << ", descriptor " << fd << ": " << lines[fd];
    }
    EXPECT_EQ(lines[3], std::to_string(c.fOwnGroup ? child.fPid : getpgrp())) << name;
  }
}
