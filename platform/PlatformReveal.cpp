#include "platform/PlatformReveal.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/PlatformFiles.h"
#include "platform/PlatformProcesses.h"
#include "platform/PlatformSpawn.h"

namespace qorv::platform {

namespace {

// The opener's path, or why there is none to use.
int FindOpener(std::string& outOpener) {
  const char* display = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  if ((display == nullptr || *display == 0) && (wayland == nullptr || *wayland == 0)) return ENXIO;
  outOpener = FindDesktopTool("xdg-open");
  return outOpener.empty() ? ENOPKG : 0;
}

}  // namespace

int FileManagerRevealError() {
  std::string opener;
  return FindOpener(opener);
}

int RevealInFileManager(const char* inPath) {
  std::string opener;
  if (const int error = FindOpener(opener)) return error;
  if (inPath == nullptr) return EINVAL;
  std::string folder = WithoutTrailingSlashes(inPath);
  size_t slash = folder.rfind('/');
  folder = slash == 0 ? "/" : folder.substr(0, slash == std::string::npos ? 0 : slash);
  if (folder.empty()) return EINVAL;
  // The shell puts the opener in the background and ends at once, so that
  // nothing is left to collect; the new session keeps the opener out of
  // this process's group and its signals.
  SpawnedChild shell;
  if (const int error = Spawn(DetachedRequest("/bin/sh", {"sh", "-c", "\"$0\" \"$1\" &", opener, folder},
                                              DesktopHelperEnvironment()),
                              shell))
    return error;
  int status = 0;
  if (WaitForChild(shell.fPid, std::nullopt, &status) != ChildState::kEnded) return ECHILD;
  return ExitStatusOfWaitStatus(status) == 0 ? 0 : ECHILD;
}

}  // namespace qorv::platform
