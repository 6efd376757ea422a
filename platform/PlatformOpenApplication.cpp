#include "platform/PlatformOpenApplication.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/PlatformBundle.h"

namespace qorv::platform {

namespace {

std::string WithoutTrailingSlashes(const std::string& inPath) {
  std::string path(inPath);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// In the forked child: only calls that are safe between fork and exec.
[[noreturn]] void RunInChild(int inReport, const char* inProgram, char* const* inArgv) {
  setsid();
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (null > 2) close(null);
  }
  execv(inProgram, inArgv);
  const int error = errno;
  ssize_t written;
  do {
    written = write(inReport, &error, sizeof(error));
  } while (written < 0 && errno == EINTR);
  _exit(127);
}

}  // namespace

std::string BundleExecutablePath(const std::string& inBundlePath) {
  const std::string bundle = WithoutTrailingSlashes(inBundlePath);
  if (bundle.empty()) return std::string();
  std::optional<std::string> program = GetBundleInfoString(bundle, "CFBundleExecutable");
  if (!program || program->empty() || program->find('/') != std::string::npos) {
    const size_t slash = bundle.rfind('/');
    std::string name = slash == std::string::npos ? bundle : bundle.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    program = name;
  }
  return bundle + "/Contents/MacOS/" + *program;
}

int OpenApplicationBundle(const std::string& inBundlePath, const std::vector<std::string>& inArguments,
                          std::string* outWhat) {
  auto fail = [outWhat](int inError, const std::string& inWhat) {
    if (outWhat != nullptr) *outWhat = inWhat;
    return inError;
  };
  const std::string program = BundleExecutablePath(inBundlePath);
  if (program.empty()) return fail(ENOENT, "no program");

  // Everything the child needs is made before the fork.
  std::vector<char*> argv;
  argv.reserve(inArguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : inArguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return fail(errno, "pipe");
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return fail(error, "fork");
  }
  if (child == 0) {
    close(report[0]);
    RunInChild(report[1], program.c_str(), argv.data());
  }
  close(report[1]);
  // The pipe closes without a word when the exec succeeded.
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof(error));
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof(error))) {
    // The child ended without becoming the program: collect it.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(error != 0 ? error : EIO, "exec " + program);
  }
  return 0;
}

}  // namespace qorv::platform
