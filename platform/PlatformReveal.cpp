#include "platform/PlatformReveal.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/PlatformProcesses.h"

extern char** environ;

namespace qorv::platform {

bool RevealInFileManager(const char* inPath) {
  const char* display = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  if ((display == nullptr || *display == 0) && (wayland == nullptr || *wayland == 0)) return false;
  const char* searchPath = getenv("PATH");
  if (inPath == nullptr || SearchExecutableAlongPath("xdg-open", searchPath != nullptr ? searchPath : "").empty())
    return false;
  std::string folder(inPath);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  size_t slash = folder.rfind('/');
  folder = slash == 0 ? "/" : folder.substr(0, slash == std::string::npos ? 0 : slash);
  if (folder.empty()) return false;
  // The shell puts the opener in the background and ends at once, so that
  // nothing is left to collect.
  const char* argv[] = {"/bin/sh", "-c", "xdg-open \"$1\" >/dev/null 2>&1 </dev/null &", "sh", folder.c_str(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qorv::platform
