#include "runtime/mac/XBSDSystem.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "memory_strings/StStringConverter.h"
#include "memory_strings/VString.h"
#include "platform/PlatformProcesses.h"

namespace qorv {

namespace {

// The full path of the program inName names; empty when there is none.
std::string FindExecutable(std::string_view inName) {
  // A NUL inside would end the name early for the system, naming another
  // program.
  if (inName.empty() || inName.find('\0') != std::string_view::npos) return {};
  if (inName.find('/') != std::string_view::npos) {
    std::string found;
    if (char* resolved = realpath(std::string(inName).c_str(), nullptr)) {
      if (platform::IsExecutableFile(resolved)) found = resolved;
      std::free(resolved);
    }
    return found;
  }
  const char* path = std::getenv("PATH");
  return path != nullptr ? platform::SearchExecutableAlongPath(inName, path) : std::string();
}

}  // namespace

bool XBSDSystem::SearchExecutablePath(const VString& inName, VString& outPath) {
  StStringConverter<char> name(inName, VTC_UTF_8, eCRM_NONE);
  const std::string found = name.IsOK() ? FindExecutable(std::string_view(name.GetCPointer(), name.GetSize())) : "";
  if (found.empty()) {
    outPath.Clear();
    return false;
  }
  outPath.FromCString(found.c_str());
  return true;
}

VError XBSDSystem::CreateSymbolicLink(const char* inTarget, const char* inLinkPath) {
  if (symlink(inTarget, inLinkPath) == 0) return VE_OK;
  return vThrowError(MakePosixVError(errno));
}

}  // namespace qorv
