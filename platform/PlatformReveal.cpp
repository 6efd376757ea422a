#include "platform/PlatformReveal.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/PlatformFiles.h"
#include "platform/PlatformProcesses.h"

extern char** environ;

namespace qorv::platform {

int RevealInFileManager(const char* inPath) {
  const char* display = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  if ((display == nullptr || *display == 0) && (wayland == nullptr || *wayland == 0)) return ENXIO;
  const char* searchPath = getenv("PATH");
  if (SearchExecutableAlongPath("xdg-open", searchPath != nullptr ? searchPath : "").empty()) return ENOPKG;
  if (inPath == nullptr) return EINVAL;
  std::string folder = WithoutTrailingSlashes(inPath);
  size_t slash = folder.rfind('/');
  folder = slash == 0 ? "/" : folder.substr(0, slash == std::string::npos ? 0 : slash);
  if (folder.empty()) return EINVAL;
  // The shell puts the opener in the background and ends at once, so that
  // nothing is left to collect; the new session keeps the opener out of
  // this process's group and its signals.
  const char* argv[] = {"/bin/sh", "-c", "xdg-open \"$1\" >/dev/null 2>&1 </dev/null &", "sh", folder.c_str(), nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid;
  int error = posix_spawn(&pid, argv[0], nullptr, &attributes, const_cast<char**>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return error;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : ECHILD;
}

}  // namespace qorv::platform
