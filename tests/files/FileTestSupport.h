#pragma once
// Helpers of the file tests: a temporary folder per test (removed whatever
// the test left locked or unreadable in it), small mounted file systems,
// other users and other processes, all for real.

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "files/VFileError.h"
#include "files/VFilePath.h"
#include "files/mac/XMacFile.h"
#include "memory_strings/VString.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "runtime/VTask.h"
#include "tests/TempFolder.h"
#include "tests/memory_strings/VStringTestSupport.h"

namespace qorv::testing {

using qorv::testing::Show;

// A text of UTF-16 units, NUL units and lone surrogates included.
inline VString TextOfUnits(const std::u16string& inUnits) {
  VString text;
  text.FromUniString(reinterpret_cast<const UniChar*>(inUnits.data()), static_cast<int>(inUnits.size()));
  return text;
}

// Bytes shown with every byte outside printable ASCII as \xHH.
inline std::string ShowBytes(const std::string& inBytes) {
  std::string out;
  for (unsigned char c : inBytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

// Errors raised on this thread's task since the last call: their codes,
// oldest first.
inline std::vector<VError> TakeErrors() {
  std::vector<VError> codes;
  VTask* task = VTask::GetCurrent();
  VErrorTaskContext* stack = VTask::GetErrorContext(false);
  if (stack != nullptr) {
    VErrorContext all;
    stack->GetErrors(all);
    for (VErrorBase* error : all.GetErrors()) codes.push_back(error->GetError());
  }
  task->FlushErrors();
  return codes;
}

// The POSIX path of the last file error raised on this task (errors kept).
inline std::string LastFileErrorPath() {
  VErrorTaskContext* stack = VTask::GetErrorContext(false);
  if (stack == nullptr) return std::string();
  VErrorContext all;
  stack->GetErrors(all);
  std::string path;
  for (VErrorBase* error : all.GetErrors()) {
    if (auto* fileError = dynamic_cast<VFileError*>(error)) {
      VString posix;
      fileError->GetPath().GetPosixPath(posix);
      path = to_string(posix);
    }
  }
  return path;
}

// Runs the work in a child process as the user nobody and answers its exit
// code (the work's answer), or -1 when the child could not run it. The child
// stays dumpable, as a program that user starts is, so that its own
// /proc/self/fd is open to it.
inline int RunAsNobody(const std::function<int()>& inWork) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0 ||
        prctl(PR_SET_DUMPABLE, 1) != 0)
      _exit(125);
    _exit(inWork());
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The current folder of the process, changed for the scope.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::string& inPath) : fBefore(std::filesystem::current_path()) {
    std::filesystem::current_path(inPath);
  }
  ~ScopedCurrentFolder() {
    std::error_code error;
    std::filesystem::current_path(fBefore, error);
  }
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  std::filesystem::path fBefore;
};

}  // namespace qorv::testing
