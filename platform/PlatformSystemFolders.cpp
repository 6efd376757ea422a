#include "platform/PlatformSystemFolders.h"

#include <sys/stat.h>

#include <cstdlib>

namespace qorv::platform {

std::string GetTemporaryFolder() {
  std::string folder = "/tmp";
  const char* variable = getenv("TMPDIR");
  struct stat status;
  if (variable != nullptr && variable[0] == '/' && stat(variable, &status) == 0 && S_ISDIR(status.st_mode))
    folder = variable;
  if (folder.back() != '/') folder.push_back('/');
  return folder;
}

}  // namespace qorv::platform
